/*
 * Checks the geometry behind the print models and shells, first on ArchPrint directly and then
 * through the commands. ArchPrint::make collects the teeth, gum and stumps of one arch, and
 * stage() then gives the placed teeth and the deformed gum for a stage number. The tests share one
 * upper-arch case that is built once, and get their variants by copying it with a changed
 * AlignersState. The command tests read the JSON report or the text of the refusal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/gingiva/deform.hpp"
#include "qva_module/commands/shell.hpp"
#include "qva_testkit/print_case.hpp"

namespace {

using namespace qva_module::commands::shell;
using qv_case::ScanRole;
using qv_json::Value;
using qva_model::AlignersState;

// Built on the first call and shared by the tests, hence const; use with() to get a changed copy.
const qv_case::CaseState& upper_case() {
  static const qv_case::CaseState c = qva_testkit::print_case::print_case({{Arch::Upper}, 6'000, 3, 2});
  return c;
}
// Needs a case that has Aligners data, as the pointer is not checked. The reference points into
// the case and must not outlive it.
const AlignersState& state_of(const qv_case::CaseState& c) { return *c.module_data<AlignersState>("aligners"); }
qv_case::CaseState with(const qv_case::CaseState& base, const AlignersState& s) {
  qv_case::CaseState c = base;
  c.set_module("aligners", qv_case::ModuleState::make<AlignersState>(s));
  return c;
}

Fdi fdi(uint8_t n) { return *Fdi::try_from(n); }

TEST(ArchPrint, PlacesTeethAtTheirStageDeltasAndMovesTheGumWithThem) {
  const auto& c = upper_case();
  const auto& s = state_of(c);
  // Everything a stage holds, for 1, 2 and 8 threads.
  const auto runs = qv_jobs::under_thread_counts([&] {
    auto a = ArchPrint::make(c, s, Arch::Upper);
    std::vector<StageGeometry> out;
    // In each run, index 0 is stage 0, the rest position, and index 1 is stage 2.
    for (uint32_t k : {0u, 2u}) out.push_back(a.value()->stage(s.stages, k));
    return out;
  });
  // Compared for exact equality, without a tolerance: the number of threads must not change even
  // the last bit of a coordinate.
  for (size_t i = 1; i < runs.size(); ++i)
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(runs[i][k].teeth, runs[0][k].teeth);
      EXPECT_EQ(runs[i][k].gum, runs[0][k].gum);
      EXPECT_EQ(runs[i][k].deltas, runs[0][k].deltas);
    }
  auto made = ArchPrint::make(c, s, Arch::Upper);
  // Two things are tested: make() can fail with an error, or succeed with a null pointer when the
  // arch has nothing to print.
  ASSERT_TRUE(made && *made) << (made ? "none" : made.error().message());
  const ArchPrint& a = **made;
  EXPECT_EQ(a.gum_mask().size(), a.gum().faces.size());
  EXPECT_GT(std::count(a.gum_mask().begin(), a.gum_mask().end(), true), 0);

  const StageGeometry& rest = runs[0][0];
  EXPECT_TRUE(rest.deltas.empty());  // no stage moves anything at 0
  const StageGeometry& g = runs[0][1];
  ASSERT_EQ(g.fdis.size(), a.teeth().size());
  double moved = 0.0;
  for (size_t i = 0; i < g.fdis.size(); ++i) {
    const Fdi t = g.fdis[i];
    const Pose r = a.rest().at(t);
    // A stage move is given in the tooth's own frame, so it is wrapped as rest * move * inverse
    // rest to act on case coordinates. For example, if the tooth's frame is turned 90 degrees
    // about z, a move of 1 along its x axis becomes a move of 1 along y in the case.
    const qv_case::Mat4 d = r.compose(qva_testkit::print_case::stage_move(t, 2).compose(r.inverse())).to_mat4();
    EXPECT_EQ(g.deltas.at(t), d);
    const auto& at_rest = a.teeth().at(t);
    ASSERT_EQ(g.teeth[i].faces, at_rest.faces);
    for (size_t v = 0; v < at_rest.vertices.size(); ++v) {
      const auto& p = at_rest.vertices[v];
      const double x = p[0], y = p[1], z = p[2];
      // The matrix is stored by columns, so the translation sits in elements 12 to 14. The sum is
      // done in double and rounded to float once at the end; the exact comparison below depends on
      // that.
      const qv_mesh::Vec3f want{float(d[0] * x + d[4] * y + d[8] * z + d[12]),
                                float(d[1] * x + d[5] * y + d[9] * z + d[13]),
                                float(d[2] * x + d[6] * y + d[10] * z + d[14])};
      ASSERT_EQ(g.teeth[i].vertices[v], want) << t.get();
      moved = std::max(moved, double(std::hypot(want[0] - p[0], want[1] - p[1], want[2] - p[2])));
    }
    EXPECT_EQ(g.stumps[i].indices, a.stumps().at(t));
  }
  // Guards against a case whose teeth hardly move, on which the checks above would pass without
  // proving much.
  EXPECT_GT(moved, 0.2);
  // The gum keeps its faces (no tear) and moves with the teeth, blended.
  EXPECT_EQ(g.gum.faces, rest.gum.faces);
  EXPECT_EQ(g.gum.validate().boundary_edges, rest.gum.validate().boundary_edges);
  double gum_moved = 0.0;
  for (size_t v = 0; v < g.gum.vertices.size(); ++v) {
    const auto &p = g.gum.vertices[v], &q = rest.gum.vertices[v];
    gum_moved = std::max(gum_moved, double(std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2])));
  }
  EXPECT_GT(gum_moved, 0.0);
  // A loose bound: blending may not throw a gum point further than twice the largest movement of a
  // tooth point.
  EXPECT_LE(gum_moved, 2.0 * moved);
}

TEST(ArchPrint, StagesToothFramesAndMissingInputs) {
  const auto& c = upper_case();
  AlignersState s = state_of(c);
  const Fdi a = fdi(11), b = fdi(21);
  // A stage need not list every tooth. Poses are gathered up to the number asked for and the
  // latest one for each tooth wins, so the order of the two entries numbered 5 matters.
  s.stages = {{3, {{a, Pose::make({1, 0, 0}, {0, 0, 0, 1})}, {b, Pose::make({2, 0, 0}, {0, 0, 0, 1})}}, {}},
              {5, {{b, Pose::make({3, 0, 0}, {0, 0, 0, 1})}}, {}},
              {5, {{b, Pose::make({4, 0, 0}, {0, 0, 0, 1})}}, {}},
              {7, {{fdi(41), Pose::make({9, 0, 0}, {0, 0, 0, 1})}}, {}}};
  const auto p5 = local_poses(s.stages, Arch::Upper, 5);
  EXPECT_EQ(p5.at(a).t[0], 1.0);  // kept from stage 3
  EXPECT_EQ(p5.at(b).t[0], 4.0);  // the later of two stages 5
  // Stage 7 holds only tooth 41, a lower one, so for the upper arch any number past 5 gives the
  // poses of stage 5.
  EXPECT_EQ(local_poses(s.stages, Arch::Upper, 99), p5);
  EXPECT_FALSE(local_poses(s.stages, Arch::Upper, 99).contains(fdi(41)));
  // Before the first stage, 3, there are no poses at all, which means that the teeth are at rest.
  EXPECT_TRUE(local_poses(s.stages, Arch::Upper, 2).empty());
  EXPECT_TRUE(local_poses({}, Arch::Upper, 2).empty());

  // A tooth without a frame stays at rest with no stump.
  s.tooth_frames.erase(a);
  auto made = ArchPrint::make(with(c, s), s, Arch::Upper);
  ASSERT_TRUE(made && *made);
  const StageGeometry g = (*made)->stage(s.stages, 5);
  const size_t i = size_t(std::find(g.fdis.begin(), g.fdis.end(), a) - g.fdis.begin());
  // The tooth must still be listed: losing its frame costs it the movement and the stump, not its
  // place among the teeth.
  ASSERT_LT(i, g.fdis.size());
  EXPECT_EQ(g.teeth[i], (*made)->teeth().at(a));
  EXPECT_TRUE(g.stumps[i].indices.empty());
  EXPECT_EQ(g.stumps[i].placement, qva_algo::shell::kIdentity);
  EXPECT_FALSE(g.deltas.contains(a));

  // An arch with nothing to print is no error: make() succeeds and holds null. The same goes for
  // an arch whose gum is gone.
  EXPECT_FALSE(ArchPrint::make(with(c, s), s, Arch::Lower).value());  // no lower scan, crowns or gum
  AlignersState no_gum = s;
  no_gum.gingiva.clear();
  EXPECT_FALSE(ArchPrint::make(with(c, no_gum), no_gum, Arch::Upper).value());
  AlignersState lost = s;
  // An empty reference leads to no mesh in the store. Unlike a crown that is not listed, one that
  // is listed but cannot be found is an error of the case.
  lost.crowns[b] = qv_case::BlobRef{};
  auto missing = ArchPrint::make(with(c, lost), lost, Arch::Upper);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, qv_command::CommandError::Kind::Case);
  AlignersState flat = s;
  qv_mesh::TriMesh plain = *c.blobs.require(s.gingiva.at(ScanRole::Upper)).value();
  plain.vertex_labels.reset();
  qv_case::CaseState cc = with(c, flat);
  // The new mesh goes into the store of cc, while its reference is set only in flat. That is
  // enough, since make() takes the state from its second argument and the meshes from the case.
  flat.gingiva[ScanRole::Upper] = cc.blobs.insert(plain);
  auto unflagged = ArchPrint::make(cc, flat, Arch::Upper);
  ASSERT_FALSE(unflagged);
  EXPECT_EQ(unflagged.error().message(), "failed: invalid input: the gingiva mesh has no vertex flags");
}

// Returns a null value both for a refusal and for an unknown id. The error text is written only on
// a refusal, so after a success it still holds whatever an earlier call left there.
Value run(const char* id, const qv_case::CaseState& c, const Value& p, std::string* err = nullptr) {
  for (const auto& command : specs())
    if (command.id == id) {
      auto r = command.run(c, p, qv_jobs::JobCtx::detached());
      if (!r) {
        if (err) *err = r.error().message();
        return Value();
      }
      EXPECT_TRUE(r->first.module_data<AlignersState>("aligners"));
      return r->second;
    }
  return Value();
}

TEST(ShellCommands, BuildCheckAndReportEachStage) {
  const auto& c = upper_case();
  const Value coarse = {{"stages", {1}},          {"model_voxel_mm", 0.5}, {"shell_voxel_mm", 0.5},
                        {"tolerance_mm", 0.05},   {"clearance_mm", 0.1},   {"thickness_mm", nullptr}};
  const Value shell = run("aligners.production.shell.automatic", c, coarse);
  ASSERT_TRUE(shell.is_object());
  // The null thickness_mm and the missing gum_clearance_mm take their defaults, 1.0 and 0.3, and
  // the report shows the values in use.
  EXPECT_EQ(shell["design"], Value({{"clearance_mm", 0.1}, {"gum_clearance_mm", 0.3}, {"thickness_mm", 1.0}}));
  const Value& st = shell["upper"]["1"];
  std::set<std::string> keys;
  for (const auto& [k, _] : st.items()) keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::string>{"model", "report", "shell", "wall_mm"}));
  EXPECT_EQ(st["model"]["watertight"], true);
  EXPECT_EQ(st["shell"]["watertight"], true);
  // The target is the clearance plus the thickness: 0.1 + 1.0 = 1.1.
  EXPECT_EQ(st["wall_mm"]["target"], 1.1);
  // Only the outer side counts: from the middle of the wall out.
  EXPECT_GE(st["wall_mm"]["min"].get<double>(), 0.6);
  EXPECT_LE(st["wall_mm"]["min"].get<double>(), 1.1);
  EXPECT_GE(st["wall_mm"]["max"].get<double>(), 1.1);
  EXPECT_EQ(st["report"]["model_voxel_mm"], 0.5);


  // Stage numbers beyond the last are dropped; the arch object stays.
  Value beyond = coarse;
  beyond["stages"] = {40};
  EXPECT_EQ(run("aligners.production.base-labels", c, beyond)["upper"], Value::object());

  std::string err;
  Value lower = coarse;
  lower["arch"] = "lower";
  // Naming an arch without 3D teeth gives a refusal for that arch; when none is named and none has
  // teeth, the message below speaks of all of them.
  EXPECT_TRUE(run("aligners.production.base-labels", c, lower, &err).is_null());
  EXPECT_EQ(err, "invalid: the lower arch has no 3D teeth: run 3D teeth first");
  EXPECT_TRUE(run("aligners.production.base-labels", qv_case::CaseState(qv_case::Case::make("E")), coarse, &err)
                  .is_null());
  EXPECT_EQ(err, "invalid: the case has no Aligners data");
  AlignersState bare = state_of(c);
  bare.gingiva.clear();
  EXPECT_TRUE(run("aligners.production.base-labels", with(c, bare), coarse, &err).is_null());
  EXPECT_EQ(err, "invalid: no arch has 3D teeth: run 3D teeth first");
  EXPECT_TRUE(run("aligners.production.base-labels", c, {{"voxel", 1}}, &err).is_null());
  EXPECT_TRUE(err.starts_with("invalid: parameters: ")) << err;
  Value thin = coarse;
  thin["thickness_mm"] = 0.5;
  // At 0.3 mm a 0.5 mm wall is only about 1.7 voxels thick and is refused; the 1.0 mm wall at 0.5
  // mm above is 2 voxels thick and passes.
  thin["shell_voxel_mm"] = 0.3;
  EXPECT_TRUE(run("aligners.production.shell.automatic", c, thin, &err).is_null());
  EXPECT_TRUE(err.starts_with("invalid: the wall")) << err;
  // Checked before any arch is looked at: a case without 3D teeth gets the
  // parameter's refusal, not the missing teeth.
  for (const Value& bad : {thin, Value{{"gum_clearance_mm", 1.5}}, Value{{"base_height_mm", 0}}}) {
    EXPECT_TRUE(run("aligners.production.shell.automatic", with(c, bare), bad, &err).is_null());
    EXPECT_TRUE(err.starts_with("invalid: ") && err.find("3D teeth") == std::string::npos) << bad.dump() << ": " << err;
  }
}

}  // namespace
