/*
 * Checks the menu as plain data, then the rule that tells whether the work behind a leaf is done.
 * The first test compares nodes, leaves, command descriptions and steps by id, order and count, so
 * one new entry can change several of its numbers. The second runs a table of small cases through
 * `done::leaf_done`. The helpers between them build those cases from scan roles and an optional
 * aligners state, without loading a mesh.
 */
#include <gtest/gtest.h>

#include "../fixtures.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_module/menu/done.hpp"
#include "qva_module/menu/tree.hpp"

namespace {

using namespace qva_module;
using qva_module_test::fdi;
using qv_case::RoleSource;
using qv_case::ScanRole;

TEST(MenuTree, WalksFindAndDescriptions) {
  const auto all = tree::all_nodes();
  // The first entries fix the order of the walk: a group comes right before its children, so
  // import-scans follows aligners.case and precedes the next root.
  ASSERT_EQ(all.size(), 21u);
  EXPECT_EQ(all[0]->id, "aligners.case");
  EXPECT_EQ(all[1]->id, "aligners.case.import-scans");
  EXPECT_EQ(all[2]->id, "aligners.auto");
  EXPECT_EQ(all[3]->id, "aligners.teeth");
  EXPECT_EQ(tree::leaves().size(), 15u);
  for (const auto* n : all) {
    // Both text keys follow from the id. The nine characters of "aligners." are cut off and dots
    // become dashes, so aligners.case.import-scans needs aligners-menu-case-import-scans and
    // aligners-desc-case-import-scans.
    const std::string path = std::string(n->id.substr(9));
    std::string dashed = path;
    std::replace(dashed.begin(), dashed.end(), '.', '-');
    EXPECT_EQ(n->label_key, "aligners-menu-" + dashed);
    EXPECT_EQ(n->desc_key, "aligners-desc-" + dashed);
  }
  ASSERT_NE(tree::find("aligners.planning"), nullptr);
  EXPECT_FALSE(tree::find("aligners.planning")->is_leaf());
  EXPECT_EQ(tree::find("aligners.planning.setup.line"), nullptr);  // a tool

  const auto descs = tree::command_descs();
  // The descriptions include tools, such as manual-brush, which are not nodes of the tree; this
  // count is therefore separate from the 21 above. Position 19 is fixed as well, so a command put
  // in earlier shifts it.
  ASSERT_EQ(descs.size(), 24u);
  EXPECT_EQ(descs.back().id, "aligners.occlusion.bite-registration.three-points");
  EXPECT_EQ(descs[19].id, "aligners.preparation.segmentation.manual-brush");
  EXPECT_EQ(descs[19].shortcut, "B");

  const auto menu = tree::menu_tree();
  ASSERT_EQ(menu.roots.size(), 6u);
  // The steps must come in working order, from import to review. Export and visits are leaves too,
  // but no steps.
  EXPECT_EQ(menu.step_ids(), (std::vector<std::string_view>{
                                 "aligners.case.import-scans", "aligners.teeth.find",
                                 "aligners.preparation.segmentation.automatic", "aligners.teeth.build",
                                 "aligners.diagnosis.space-analysis", "aligners.occlusion.align",
                                 "aligners.planning.setup.automatic", "aligners.planning.aligners",
                                 "aligners.review.classify"}));
  const auto* import = menu.find("aligners.case.import-scans");
  ASSERT_TRUE(import && import->scan_roles);
  EXPECT_EQ(import->scan_roles->size(), 3u);
  EXPECT_EQ(menu.find("aligners.output.export-all")->input, qv_module_api::LeafInput::folder("dir"));
  EXPECT_EQ(menu.find("aligners.followup.visits")->input, qv_module_api::LeafInput::scan_file("scan"));
  EXPECT_TRUE(menu.duplicate_ids().empty());
  // A leaf without a registered command is a stub, and so is a group of
  // such leaves.
  for (const auto* n : all)
    if (n->is_leaf()) {
      // Compared as an equality, this works both ways: registering a command must lift the stub
      // status of its leaf, and removing it must bring the status back.
      EXPECT_EQ(n->status() == tree::Status::Stub, !commands::is_registered(n->id)) << n->id;
    }
}

// Explicit is the default because most rows are about which scans exist; the rows about a role not
// yet settled pass Provisional.
qv_case::Scan scan(ScanRole role, RoleSource source = RoleSource::Explicit) {
  qv_case::Scan s;
  s.role = role;
  s.role_source = source;
  return s;
}

// Without a state the aligners module is not set on the case at all. That is a different input
// from a default state, and the rows use both: `std::nullopt` for the first, `State{}` for the
// second.
qv_case::CaseState with(std::vector<qv_case::Scan> scans, std::optional<qva_model::AlignersState> s) {
  qv_case::CaseState c(qv_case::Case::make("P"));
  c.case_.scans = std::move(scans);
  if (s) c.set_module("aligners", qv_case::ModuleState::make<qva_model::AlignersState>(std::move(*s)));
  return c;
}

qva_model::Seed seed(uint8_t n) { return {fdi(n), {}}; }
// The tooth is shifted along x and not turned, as (0, 0, 0, 1) is the identity rotation.
qva_model::Stage stage(uint32_t i, uint8_t tooth, double x) {
  qva_model::Stage s;
  s.index = i;
  s.poses[fdi(tooth)] = qv_case::Pose::make({x, 0, 0}, {0, 0, 0, 1});
  return s;
}

// Much of the table asks whether each scanned arch is covered. With both scans, seeds on 11 and 28
// leave the lower arch without one, and adding 31 completes it; with no scans, the same seeds
// count for nothing.
TEST(LeafDone, Table) {
  using State = qva_model::AlignersState;
  const auto both = std::vector{scan(ScanRole::Upper), scan(ScanRole::Lower)};
  State upper_seeds;
  upper_seeds.seeds = {seed(11), seed(28)};
  State both_seeds = upper_seeds;
  both_seeds.seeds.push_back(seed(31));
  State bite = both_seeds;
  bite.bite_registered = true;
  State labels;
  // The key alone matters here: an empty reference under Upper is enough for the upper arch to
  // count as labelled.
  labels.labels[ScanRole::Upper] = {};
  State stages_upper;  // stages move no lower tooth
  stages_upper.stages = {stage(1, 11, 0.5)};
  State stages_both = stages_upper;
  stages_both.stages.push_back(stage(1, 31, 0.5));
  State visits;
  visits.visits.emplace_back();
  State review;
  review.review.push_back({});

  struct Row {
    const char* id;
    qv_case::CaseState state;
    bool done;
  };
  // For the occlusion leaf, a single upper scan is done without a bite, as there is nothing to
  // align it with, but its role must be explicit. With both scans the bite has to be registered.
  // The last rows show that a group and a tool are not done either, whatever the state holds.
  const Row rows[] = {
      {"aligners.case.import-scans", with({scan(ScanRole::Bite)}, std::nullopt), false},
      {"aligners.case.import-scans", with({scan(ScanRole::Upper), scan(ScanRole::Lower, RoleSource::Provisional)}, std::nullopt), false},
      {"aligners.case.import-scans", with({scan(ScanRole::Upper), scan(ScanRole::Bite, RoleSource::Provisional)}, std::nullopt), false},
      {"aligners.case.import-scans", with(both, std::nullopt), true},
      {"aligners.teeth.find", with(both, upper_seeds), false},
      {"aligners.teeth.find", with(both, both_seeds), true},
      {"aligners.preparation.numbering.automatic", with(both, both_seeds), true},
      {"aligners.teeth.find", with({}, both_seeds), false},
      {"aligners.occlusion.align", with({scan(ScanRole::Upper)}, std::nullopt), true},
      {"aligners.occlusion.align", with({scan(ScanRole::Upper, RoleSource::Provisional)}, bite), false},
      {"aligners.occlusion.align", with(both, both_seeds), false},
      {"aligners.occlusion.align", with(both, bite), true},
      {"aligners.occlusion.align", with({}, bite), false},
      {"aligners.preparation.segmentation.automatic", with({scan(ScanRole::Upper)}, labels), true},
      {"aligners.preparation.segmentation.automatic", with(both, labels), false},
      {"aligners.planning.aligners", with(both, stages_upper), false},
      {"aligners.planning.aligners", with(both, stages_both), true},
      {"aligners.review.classify", with({scan(ScanRole::Upper)}, review), true},
      {"aligners.review.classify", with({scan(ScanRole::Lower)}, review), false},
      {"aligners.followup.visits", with({}, visits), true},
      {"aligners.followup.visits", with(both, State{}), false},
      {"aligners.teeth.build", with(both, State{}), false},
      {"aligners.output.export-all", with(both, bite), false},
      {"aligners.teeth", with(both, bite), false},
      {"aligners.preparation.numbering.place-seeds", with(both, bite), false},
  };
  for (const auto& r : rows) EXPECT_EQ(done::leaf_done(r.state, r.id), r.done) << r.id;
}

}  // namespace
