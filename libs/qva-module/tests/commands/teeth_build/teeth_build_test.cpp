/*
 * Checks the command that builds the closed teeth and the gum of an arch as a chain of smaller
 * steps. A first build of a small lower arch is made once and cached; the rebuild and cancel tests
 * start from its result. The rebuild test edits labels the way a brush stroke would and then
 * compares crowns, frames, gum and planned poses before and after. The rest covers refusals,
 * cancelling in the middle of a step, and the helper that clears the plan of an arch. The module
 * loader has to run before the cached build is first asked for, because that build goes through
 * the registry.
 */
#include <gtest/gtest.h>

#include "../../fixtures.hpp"
#include "../teeth_cases.hpp"
#include "qv_mesh/solid.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_module/commands/teeth_build.hpp"
#include "qva_module/module.hpp"

namespace {

using namespace qva_module_test;
using qv_command::CommandError;
using qv_json::Value;
namespace tb = qva_module::commands::teeth_build;
using qva_algo::anatomy::Arch;

qv_command::CommandResult<qv_module_api::RunOutput> build(const qv_case::CaseState& s, const char* p,
                                                          const qv_jobs::JobCtx& ctx = qv_jobs::JobCtx::detached()) {
  return qva_module::commands::find("aligners.teeth.build")->execute(s, Value::parse(p), ctx);
}

// The ids in the order the reply lists them, so that a test can compare the whole chain at once.
std::vector<std::string> ids(const Value& out) {
  std::vector<std::string> v;
  for (const auto& s : out.at("steps")) v.push_back(s.at("id").get<std::string>());
  return v;
}

// The first build of a lower arch with five labelled teeth (fewer teeth to
// close keeps the tests short).
const std::set<uint8_t> kTeeth{34, 35, 36, 45, 46};
// Runs on the first call and is kept for the rest of the process. If the build fails, the unbuilt
// case and a null reply are returned, so there is a value to hand out even though the expectation
// has already failed.
const qv_module_api::RunOutput& first_build() {
  static const qv_module_api::RunOutput out = [] {
    auto c = labelled_pair({ScanRole::Lower});
    // Repeats the numbers of kTeeth, whose size the first test compares with the result; change
    // both together.
    only_teeth(c, ScanRole::Lower, {34, 35, 36, 45, 46});
    auto r = build(c, "null");
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r ? *r : qv_module_api::RunOutput{c, nullptr};
  }();
  return out;
}
const qv_case::CaseState& lower_built() { return first_build().first; }

TEST(TeethBuild, FirstBuildClosesEveryToothAndTheGum) {
  qva_module::loader();
  const auto& c = lower_built();
  const auto& s = aligners(c);
  EXPECT_EQ(s.crowns.size(), kTeeth.size());
  EXPECT_TRUE(s.gingiva.contains(ScanRole::Lower));
  EXPECT_TRUE(s.teeth_basis.contains(ScanRole::Lower));
  EXPECT_TRUE(s.dirty.empty());
  const Value& out = first_build().second;
  // With nothing built yet, one automatic step closes all the teeth, then come the gum and the
  // space analysis.
  EXPECT_EQ(ids(out), (std::vector<std::string>{"aligners.preparation.reconstruction.automatic",
                                                "aligners.preparation.gingiva", "aligners.diagnosis.space-analysis"}));
  EXPECT_EQ(out.at("steps")[0].at("step"), 0);
  EXPECT_EQ(out.at("arches").at("lower").at("mode"), "all");
  EXPECT_EQ(out.at("steps")[0].at("output").at("lower").at("teeth").size(), kTeeth.size());
  // Here "teeth" is a plain count, while in the output of the step above it is a collection with
  // one entry per tooth.
  EXPECT_EQ(out.at("arches").at("lower").at("teeth"), kTeeth.size());
  EXPECT_EQ(out.at("arches").at("lower").at("rebuilt"), Value::parse("[34, 35, 36, 45, 46]"));
  EXPECT_EQ(out.at("arches").at("lower").at("gingiva"), true);
  // The upper scan has no colours: left out with the reason.
  EXPECT_EQ(out.at("arches").at("upper"),
            (Value{{"built", false}, {"reason", "the upper arch has no tooth colours: run Separate teeth and gum first"}}));
  EXPECT_EQ(out.at("removed"), Value::array());
  EXPECT_EQ(out.at("diagnosis"), true);
}

TEST(TeethBuild, ParameterAndArchRefusals) {
  qva_module::loader();
  const auto lower = labelled_pair({ScanRole::Lower});
  // The text is the start of the expected message. 19, 0 and 90 get through parsing and are
  // refused as tooth numbers, whereas 300 already fails as a parameter. Tooth 11 alone selects the
  // upper arch, which has no colours in this case.
  const struct {
    const char* params;
    const char* text;
  } cases[] = {
      {R"({"teeth":[]})", "no tooth to build again"},
      {R"({"teeth":[19]})", "19 is not a tooth number"},
      {R"({"teeth":[0]})", "0 is not a tooth number"},
      {R"({"teeth":[90]})", "90 is not a tooth number"},
      {R"({"arch":"upper","teeth":[31]})", "tooth 31 is in the lower arch, which was not asked for"},
      {R"({"arch":"upper"})", "the upper arch has no tooth colours"},
      {R"({"teeth":[11]})", "the upper arch has no tooth colours"},
      {R"({"teeth":[300]})", "parameters: "},
      {R"({"arch":"both"})", "parameters: "},
      {R"({"tooth":[31]})", "parameters: "},
  };
  for (const auto& k : cases) {
    auto r = build(lower, k.params);
    ASSERT_FALSE(r.has_value()) << k.params;
    EXPECT_EQ(r.error().kind, CommandError::Kind::Invalid) << k.params;
    EXPECT_TRUE(r.error().text.starts_with(k.text)) << r.error().text;
  }
  // Nothing separated: the reconstruction's own reason, worded as its step.
  auto none = build(pair_case(true), "null");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text, "Stopped at Close all the 3D teeth: no arch has tooth colours: run Separate teeth and gum first")
      << none.error().text;
}

// A brush stroke moves the part of 46 next to 45 onto 45: both are corrected
// by hand and only they are closed again.
TEST(TeethBuild, RebuildAfterABrushStrokeKeepsTheOtherSolids) {
  qva_module::loader();
  // A copy, so the edits below do not reach the cached case that other tests use.
  qv_case::CaseState c = lower_built();
  AlignersState s = aligners(c);
  // Copies the mesh out of the store; the edited copy goes back in as a new blob further down.
  auto labels = **c.blobs.require(s.labels.at(ScanRole::Lower));
  auto& vl = *labels.vertex_labels;
  // Collected before any label changes. Vertices that move to 45 therefore do not pull their own
  // neighbours along, and the stroke stays within a distance of 1 from the original tooth.
  std::vector<size_t> of45;
  for (size_t i = 0; i < vl.size(); ++i)
    if (vl[i] == 45) of45.push_back(i);
  size_t moved = 0;
  for (size_t i = 0; i < vl.size(); ++i) {
    if (vl[i] != 46) continue;
    const auto& p = labels.vertices[i];
    for (size_t j : of45) {
      const auto& q = labels.vertices[j];
      const float dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
      // Compares the squared distance with the squared radius of 1, which needs no square root.
      if (dx * dx + dy * dy + dz * dz < 1.0f) {
        vl[i] = 45, ++moved;
        break;
      }
    }
  }
  // Guards the test itself: if the two teeth were too far apart in the fixture, nearly nothing
  // would move and the checks below would prove little.
  ASSERT_GT(moved, 20u);
  s.labels[ScanRole::Lower] = c.blobs.insert(std::move(labels));
  // With null parameters the build takes its teeth from this set, so 45 and 46 are closed again
  // and the others are left alone.
  s.dirty = {fdi(45), fdi(46)};
  s.setup.poses[fdi(46)] = turn_z(3.0, {0.2, 0, 0});
  // 45 gets both a lock and a pose, to see that the rebuild treats the two differently.
  s.setup.locked = {fdi(45)};
  s.setup.poses[fdi(45)] = turn_z(1.0, {0, 0, 0});
  s.setup.poses[fdi(31)] = turn_z(2.0, {0, 0, 0});
  put(c, s);

  auto r = build(c, "null");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const Value& out = r->second;
  // The frames are measured first, since the labels have changed. Each of the two dirty teeth then
  // has its own rebuild step, while the gum and the analysis run once at the end.
  EXPECT_EQ(ids(out), (std::vector<std::string>{"aligners.teeth.frames", "aligners.preparation.reconstruction.rebuild-tooth",
                                                "aligners.preparation.reconstruction.rebuild-tooth",
                                                "aligners.preparation.gingiva", "aligners.diagnosis.space-analysis"}));
  EXPECT_EQ(out.at("arches").at("lower").at("mode"), "some");
  EXPECT_EQ(out.at("arches").at("lower").at("rebuilt"), Value::parse("[45, 46]"));
  const auto& after = aligners(r->first);
  for (const auto& [t, b] : s.crowns) {
    if (t == fdi(45) || t == fdi(46)) {
      EXPECT_NE(after.crowns.at(t), b) << int(t.get());
      EXPECT_FALSE(r->first.blobs.require(b).has_value()) << "the replaced solid of " << int(t.get()) << " left the store";
      auto m = *r->first.blobs.require(after.crowns.at(t));
      // A new key alone does not prove a good solid, so the mesh is also checked for open edges.
      EXPECT_EQ(qv_mesh::solid_topology(*m).boundary_edges, 0u);
    } else {
      // An equal key means that the same stored solid is still in use, not one built again to the
      // same shape.
      EXPECT_EQ(after.crowns.at(t), b) << int(t.get());
      EXPECT_EQ(after.tooth_frames.at(t), s.tooth_frames.at(t)) << int(t.get());
    }
  }
  // The gum is made anew for the whole arch even though just two of its teeth were rebuilt.
  EXPECT_NE(after.gingiva.at(ScanRole::Lower), s.gingiva.at(ScanRole::Lower));
  // The locked tooth keeps its lock and loses its pose; the moved tooth keeps
  // a pose; a tooth not built again keeps its own.
  EXPECT_TRUE(after.setup.locked.contains(fdi(45)));
  EXPECT_FALSE(after.setup.poses.contains(fdi(45)));
  EXPECT_TRUE(after.setup.poses.contains(fdi(46)));
  EXPECT_EQ(after.setup.poses.at(fdi(31)), s.setup.poses.at(fdi(31)));
  EXPECT_TRUE(after.dirty.empty());
  // A partial rebuild drops single poses but does not count as clearing the setup.
  EXPECT_FALSE(out.at("setup_cleared").get<bool>());
}

TEST(TeethBuild, CancellingDuringAStepLeavesTheCaseAsItWas) {
  qva_module::loader();
  const auto ctx = qv_jobs::JobCtx::detached();
  // Starts as a failure of another kind than Cancelled, so the last check cannot pass unless the
  // build has assigned its own result.
  qv_command::CommandResult<qv_module_api::RunOutput> r = std::unexpected(CommandError::failed(""));
  {
    // Waits for progress above zero under the label of the automatic step, so the cancel lands
    // inside the work and not before it. The watch and the build must share the same ctx.
    Watch w(ctx, [](const qv_jobs::Progress& p) {
      return p.label == std::optional<std::string>("aligners-cmd-reconstruction-automatic") && p.fraction > 0.0f;
    });
    r = build(lower_built(), R"({"arch":"lower"})", ctx);
  }
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, CommandError::Kind::Cancelled);
}

TEST(TeethBuild, ClearingThePlanOfAnArch) {
  AlignersState s;
  // Each part of the plan has upper teeth (11, 12, 21), and the poses, the reductions and stage 2
  // also have lower ones (31, 41), so clearing one arch shows what is left of the other.
  s.setup.poses = {{fdi(11), {}}, {fdi(31), {}}};
  s.setup.locked = {fdi(12)};
  s.setup.ipr = {{{fdi(11), fdi(21)}, 0.1}, {{fdi(31), fdi(41)}, 0.1}};
  // Stage 1 poses just tooth 11, stage 2 poses 11 and 31.
  s.stages = {{1, {{fdi(11), {}}}, {}}, {2, {{fdi(11), {}}, {fdi(31), {}}}, {}}};
  s.staging_collisions[ScanRole::Upper] = {};
  AlignersState some = s;
  // Clears the stage poses of tooth 11 alone and leaves the setup as it is. Stage 1 ends up empty
  // but stays in the list, because stage 2 still has a pose for 31.
  const auto c1 = tb::clear_plan(some, Arch::Upper, {false, {fdi(11)}});
  EXPECT_FALSE(c1.setup);
  EXPECT_TRUE(c1.stages);
  EXPECT_EQ(some.setup, s.setup);
  ASSERT_EQ(some.stages.size(), 2u);
  EXPECT_TRUE(some.stages[0].poses.empty());
  EXPECT_EQ(some.stages[1].poses.size(), 1u);
  AlignersState all = s;
  // Clearing the whole upper arch removes the pose of 11, the lock of 12 and the pair 11-21. The
  // pose of 31 and the pair 31-41 remain, hence the two sizes of 1.
  const auto c2 = tb::clear_plan(all, Arch::Upper, {true, {}});
  EXPECT_TRUE(c2.setup);
  EXPECT_EQ(all.setup.poses.size(), 1u);
  EXPECT_TRUE(all.setup.locked.empty());
  EXPECT_EQ(all.setup.ipr.size(), 1u);
  // The lower arch too: no stage keeps a pose, so all stages go.
  EXPECT_TRUE(tb::clear_plan(all, Arch::Lower, {true, {}}).stages);
  EXPECT_TRUE(all.stages.empty());
  // Collision results without stages do not count as cleared stages, so the flag stays false.
  AlignersState only_collisions;
  only_collisions.staging_collisions[ScanRole::Upper] = {};
  EXPECT_FALSE(tb::clear_plan(only_collisions, Arch::Upper, {false, {}}).stages);
}

}  // namespace
