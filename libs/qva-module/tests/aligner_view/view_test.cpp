/*
 * Checks the two commands that fill the aligner view, `show` and `exact`, and the builds behind
 * them. The first fixture puts a fake builder behind both commands, so its tests can count builds
 * and read the requests and options that reached it. A test makes a staged plan, puts it into a
 * case, runs a command and then feeds the returned case into the next one, since cached bases
 * travel in the case and not in the fixture. The second fixture runs the real builds on one small
 * case shared by its tests.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "qv_i18n/i18n.hpp"
#include "qva_module/commands/aligner_view/aligner_view.hpp"
#include "qv_project/read.hpp"
#include "qv_project/write.hpp"
#include "qva_module/codec/codec.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_module/module.hpp"
#include "qva_testkit/print_case.hpp"

namespace {

namespace av = qva_module::commands::aligner_view;
using qv_case::ScanRole;
using qv_json::Value;
using qva_algo::anatomy::Arch;
using qva_model::AlignerBase;
using qva_model::AlignersState;
using qva_model::Quality;

// Dereferences without a check, so the case must already hold aligner state. The result refers to
// data reached through the case: keep that case alive while using it.
const AlignersState& state_of(const qv_case::CaseState& c) {
  return *c.module_data<AlignersState>(qva_model::kAlignersModuleId);
}

// Takes the case by value and returns the changed copy, so one starting case can serve several
// scenarios in a test.
qv_case::CaseState with(qv_case::CaseState c, const AlignersState& s) {
  c.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(s));
  return c;
}

// Teeth 11 and 31 move at every stage up to `upper` and `lower`.
AlignersState staged(uint32_t upper, uint32_t lower, Quality q = Quality::Standard) {
  AlignersState s;
  s.settings.quality = q;
  // Runs from stage 0 through the larger of the two limits, and `std::min` freezes an arch after
  // its own last stage. With `staged(4, 0)` tooth 11 stands at 0.4 in stage 4 while tooth 31 stays
  // at 0 in all five stages: the lower arch has poses but no movement. With `staged(3, 5)` tooth
  // 11 stays at 0.3 from stage 3 to stage 5.
  for (uint32_t k = 0; k <= std::max(upper, lower); ++k) {
    qva_model::Stage st;
    st.index = k;
    st.poses[*qv_case::Fdi::try_from(11)] = qv_case::Pose::make({0.1 * std::min(k, upper), 0, 0}, {0, 0, 0, 1});
    st.poses[*qv_case::Fdi::try_from(31)] = qv_case::Pose::make({0.1 * std::min(k, lower), 0, 0}, {0, 0, 0, 1});
    s.stages.push_back(st);
  }
  return s;
}

// A stand-in for the real builds: a distinct tetrahedron per call, and a
// record of what was asked.
struct FakeBuilder {
  // One entry per builder call, however many aligners it asked for, so `calls.size()` counts
  // builds and `back()` is the latest request.
  std::vector<std::vector<av::ViewRequest>> calls;
  std::vector<av::ViewBuildOptions> options;
  // Raised before each mesh and never reset, so no two aligners of one fake have the same vertices
  // and each can be told apart in the blob store.
  float shift = 0;
  // The returned function holds a pointer to this object, which must outlive it and stay in place.
  // It reports success whatever it is asked and ignores the job context.
  av::Builder fn() {
    return [this](const qv_case::CaseState&, const AlignersState&, const std::vector<av::ViewRequest>& r,
                  const av::ViewBuildOptions& o, const qv_jobs::JobCtx&) -> av::BuildResult {
      calls.push_back(r);
      options.push_back(o);
      std::vector<av::ViewAligner> out;
      for (const auto& [arch, stage] : r) {
        shift += 1;
        // The four faces matter: tests read them as the reported face count and use them to find
        // these meshes in the store. The 0.5 comes back as the build's `seconds`.
        out.push_back({qv_mesh::TriMesh({{shift, 0, 0}, {shift + 1, 0, 0}, {shift, 1, 0}, {shift, 0, 1}},
                                        {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}),
                       0.5, stage, arch});
      }
      return std::pair{std::move(out), std::vector<av::Note>{}};
    };
  }
};

// Keeps the stored order, so comparing the result also checks the order of the bases.
std::vector<std::pair<std::string, uint32_t>> stages_of(const qv_case::CaseState& c) {
  std::vector<std::pair<std::string, uint32_t>> out;
  for (const auto& b : state_of(c).aligner_view.bases) out.emplace_back(std::string(qv_case::scan_role_name(b.arch)), b.stage);
  return out;
}

// GoogleTest makes a fresh fixture for each test, so the counts in `fake` start at zero every
// time.
class AlignerViewTest : public ::testing::Test {
 protected:
  // Error texts are compared in English, so the language is set before each test.
  void SetUp() override { (void)qv_i18n::set_language(qv_i18n::Lang::En); }
  qv_jobs::JobCtx ctx = qv_jobs::JobCtx::detached();
  FakeBuilder fake;
  // `show` and `exact` share one fake, so `fake.calls` counts the builds of both commands
  // together.
  auto show(const qv_case::CaseState& c, Value p) { return av::show_with(c, p, ctx, fake.fn()); }
  auto exact(const qv_case::CaseState& c, Value p) { return av::exact_with(c, p, ctx, fake.fn()); }
};

// Hiding succeeds without aligner state and leaves an empty, hidden view in the returned case,
// which is why `state_of` can read it. Showing the same case is refused, as there is nothing to
// build from.
TEST_F(AlignerViewTest, HideOnACaseWithoutAlignerState) {
  const qv_case::CaseState empty{qv_case::Case::make("P1")};
  auto r = show(empty, Value{{"show", false}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->second, (Value{{"show", false}, {"dropped", 0}}));
  EXPECT_EQ(state_of(r->first).aligner_view, (qva_model::AlignerView{false, {}}));
  EXPECT_EQ(show(empty, Value()).error().text, "there are no aligners yet: run Aligners first");
}

TEST_F(AlignerViewTest, StagesAreCappedAndOnlyStagedArchesBuilt) {
  const auto c = with(qv_case::CaseState{qv_case::Case::make("P1")}, staged(4, 0));
  auto r = show(c, Value{{"stage", 9}});
  ASSERT_TRUE(r);
  // Stage 9 is cut to 4, the last stage of the plan. The lower arch is left out because tooth 31
  // never moves in `staged(4, 0)`.
  EXPECT_EQ(fake.calls, (std::vector<std::vector<av::ViewRequest>>{{{Arch::Upper, 4}}}));
  // The answer repeats the stage that was asked for; the capped one appears in the `built` and
  // `bases` entries.
  EXPECT_EQ(r->second["stage"], 9);
  ASSERT_EQ(r->second["built"].size(), 1u);
  EXPECT_EQ(r->second["built"][0]["stage"], 4);
  EXPECT_EQ(r->second["built"][0]["arch"], "upper");
  EXPECT_EQ(r->second["built"][0]["closed"], true);
  EXPECT_EQ(r->second["built"][0]["faces"], 4);
  EXPECT_EQ(r->second["kept"], Value::array());
  // These are the quick settings at standard quality; an exact build at the same quality uses 0.1
  // and 0.01 instead.
  EXPECT_EQ(r->second["bases"], Value::array({Value{{"arch", "upper"}, {"stage", 4}, {"exact", false}, {"voxel_mm", 0.3},
                                                    {"tolerance_mm", 0.04}, {"seconds", 0.5}}}));
  EXPECT_TRUE(state_of(r->first).aligner_view.shown);
  EXPECT_TRUE(r->first.blobs.contains(state_of(r->first).aligner_view.bases[0].mesh));
}

TEST_F(AlignerViewTest, ShowingTwiceBuildsNothingTheSecondTime) {
  const auto c = with(qv_case::CaseState{qv_case::Case::make("P1")}, staged(3, 5));
  auto first = show(c, Value{{"stage", 2}});
  ASSERT_TRUE(first);
  // Both arches go into a single builder call, upper before lower, so the count below is 1 and not
  // 2.
  EXPECT_EQ(fake.calls.back(), (std::vector<av::ViewRequest>{{Arch::Upper, 2}, {Arch::Lower, 2}}));
  // Must start from the returned case: `c` itself has no bases, and showing it again would build
  // again.
  auto second = show(first->first, Value{{"stage", 2}});
  ASSERT_TRUE(second);
  EXPECT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(second->second["built"], Value::array());
  EXPECT_EQ(second->second["kept"],
            Value::array({Value{{"arch", "upper"}, {"stage", 2}}, Value{{"arch", "lower"}, {"stage", 2}}}));
  EXPECT_EQ(second->second["bases"].size(), 2u);
}

// The build count tells whether a cached base was accepted. It goes 1 for the first exact build,
// stays 1 for the quick show and for the same quality given by name, then 2 for high quality and 3
// on going back to the plan's standard quality.
TEST_F(AlignerViewTest, WhichCachedBasesSatisfyARequest) {
  const auto c = with(qv_case::CaseState{qv_case::Case::make("P1")}, staged(3, 0));
  auto ex = exact(c, Value{{"stage", 2}});
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->second["built"][0]["voxel_mm"], 0.1);
  EXPECT_EQ(ex->second["built"][0]["tolerance_mm"], 0.01);
  // A quick show is satisfied by the exact base; an exact one at another quality is not.
  ASSERT_TRUE(show(ex->first, Value{{"stage", 2}}));
  EXPECT_EQ(fake.calls.size(), 1u);
  ASSERT_TRUE(exact(ex->first, Value{{"stage", 2}, {"quality", "standard"}}));
  EXPECT_EQ(fake.calls.size(), 1u);
  auto high = exact(ex->first, Value{{"stage", 2}, {"quality", "high"}});
  ASSERT_TRUE(high);
  EXPECT_EQ(fake.calls.size(), 2u);
  EXPECT_EQ(fake.options.back().voxel_mm, 0.08);
  // The new exact base replaced the other of the same stage.
  EXPECT_EQ(stages_of(high->first), (std::vector<std::pair<std::string, uint32_t>>{{"upper", 2}}));
  // Without a quality the plan's own applies, here standard. The stored base was made at high, and
  // finer does not count as equal, so a third build runs.
  auto after_high = exact(high->first, Value{{"stage", 2}});
  ASSERT_TRUE(after_high);
  EXPECT_EQ(fake.calls.size(), 3u);

  // Starts again from `c`, which has no bases: the quick build is call 4 and the exact one call 5.
  auto quick = show(c, Value{{"stage", 1}});
  ASSERT_TRUE(quick);
  ASSERT_TRUE(exact(quick->first, Value{{"stage", 1}}));
  EXPECT_EQ(fake.calls.size(), 5u);  // a quick base does not satisfy an exact request
}

// At quality light an arch keeps two bases: the farthest from the new
// stage goes, the oldest of equally far ones.
TEST_F(AlignerViewTest, EvictionKeepsTheNearestBases) {
  struct Case {
    std::vector<uint32_t> before;
    uint32_t build;
    std::vector<uint32_t> after;
  };
  // Lists run from oldest to newest. Building 5 over {1, 8} compares distances 4 and 3, so 1 goes.
  // Over {7, 3} both are 2 away and the older 7 goes; with the order swapped it is 3 that goes,
  // which shows that age breaks the tie and not the stage number.
  const std::vector<Case> cases = {
      {{1, 8}, 5, {8, 5}},
      {{7, 3}, 5, {3, 5}},
      {{3, 7}, 5, {7, 5}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.build);
    qv_case::CaseState c = with(qv_case::CaseState{qv_case::Case::make("P1")}, staged(10, 0, Quality::Light));
    // The case is replaced after each show so that bases pile up in the given order. The plan has
    // 10 stages, so none of these numbers is capped.
    for (uint32_t st : k.before) c = show(c, Value{{"stage", st}})->first;
    auto r = show(c, Value{{"stage", k.build}});
    ASSERT_TRUE(r);
    std::vector<uint32_t> got;
    for (const auto& b : state_of(r->first).aligner_view.bases) got.push_back(b.stage);
    EXPECT_EQ(got, k.after);
    // Only the meshes of kept bases stay in the store.
    size_t meshes = 0;
    // Counts the fake's tetrahedra by their four faces; a leftover mesh of an evicted base would
    // make the count too high.
    for (const auto& [ref, m] : r->first.blobs.iter()) meshes += m->faces.size() == 4;
    EXPECT_EQ(meshes, k.after.size());
  }
}

TEST_F(AlignerViewTest, APlanChangeDropsEveryOlderBase) {
  AlignersState s = staged(4, 4);
  auto first = show(with(qv_case::CaseState{qv_case::Case::make("P1")}, s), Value{{"stage", 1}});
  ASSERT_TRUE(first);
  AlignersState moved = state_of(first->first);
  // Only tooth 11 at stage 2 changes, from 0.2 to 0.5. The bases kept so far are for stage 1, and
  // one of them is the lower arch, yet both must go: the key covers the plan as a whole, not the
  // single stage or arch.
  moved.stages[2].poses[*qv_case::Fdi::try_from(11)] = qv_case::Pose::make({0.5, 0, 0}, {0, 0, 0, 1});
  // Copied before the second show, because the state that comes back no longer lists this base.
  const auto old_ref = moved.aligner_view.bases[0].mesh;
  auto second = show(with(first->first, moved), Value{{"stage", 3}});
  ASSERT_TRUE(second);
  EXPECT_EQ(stages_of(second->first), (std::vector<std::pair<std::string, uint32_t>>{{"upper", 3}, {"lower", 3}}));
  EXPECT_FALSE(second->first.blobs.contains(old_ref));
  // A change that does not shape the aligners keeps the key.
  AlignersState visited = state_of(second->first);
  visited.settings.wear_hours = 20;
  visited.review.push_back({});
  EXPECT_EQ(av::view_key(second->first, visited), av::view_key(second->first, state_of(second->first)));
}

TEST_F(AlignerViewTest, HidingKeepsMeshesReferencedElsewhere) {
  auto r = show(with(qv_case::CaseState{qv_case::Case::make("P1")}, staged(2, 2)), Value());
  ASSERT_TRUE(r);
  AlignersState s = state_of(r->first);
  const auto upper = s.aligner_view.bases[0].mesh, lower = s.aligner_view.bases[1].mesh;
  // Gives the upper mesh a second user. Hiding must then drop the base but leave the mesh, or the
  // study model would point at nothing.
  s.study_models[ScanRole::Upper] = upper;
  auto hidden = show(with(r->first, s), Value{{"show", false}});
  ASSERT_TRUE(hidden);
  // Counts bases taken out of the view, not meshes deleted: both bases go, though one mesh stays.
  EXPECT_EQ(hidden->second["dropped"], 2);
  EXPECT_TRUE(hidden->first.blobs.contains(upper));
  EXPECT_FALSE(hidden->first.blobs.contains(lower));
}

TEST_F(AlignerViewTest, PreviewDetailAndParameters) {
  AlignersState s = staged(2, 0, Quality::Draft);
  s.settings.shell_thickness_mm = 0.5;
  const auto c = with(qv_case::CaseState{qv_case::Case::make("P1")}, s);
  ASSERT_TRUE(show(c, Value()));
  EXPECT_DOUBLE_EQ(fake.options.back().voxel_mm, 0.225);
  EXPECT_EQ(fake.options.back().tolerance_mm, 0.08);
  // An array gives the parameters by position, first `show`, then `stage`.
  ASSERT_TRUE(show(c, Value::array({true, 1})));
  EXPECT_EQ(fake.calls.back(), (std::vector<av::ViewRequest>{{Arch::Upper, 1}}));
  // A negative stage, text in place of a boolean and an unknown key are all refused as parameter
  // errors.
  for (const Value& bad : {Value{{"stage", -1}}, Value{{"show", "yes"}}, Value{{"stages", 1}}})
    EXPECT_TRUE(show(c, bad).error().text.starts_with("parameters: ")) << bad.dump();
  EXPECT_TRUE(exact(c, Value{{"quality", "best"}}).error().text.starts_with("parameters: "));
  // The plan is at draft, so the standard quality seen by the builder comes from the word "final"
  // and not from the settings.
  EXPECT_TRUE(exact(c, Value{{"quality", "final"}}));
  EXPECT_EQ(fake.options.back().quality, Quality::Standard);

  auto cancelled = qv_jobs::JobCtx::detached();
  // Cancelled before the call. The fake never looks at the context, so the error has to come from
  // the command itself.
  cancelled.cancel_token().cancel();
  EXPECT_EQ(av::show_with(c, Value(), cancelled, fake.fn()).error().kind, qv_command::CommandError::Kind::Cancelled);
}

TEST_F(AlignerViewTest, KeptAlignersSurviveSaveAndReopen) {
  auto r = show(with(qv_case::CaseState{qv_case::Case::make("P1")}, staged(2, 2)), Value{{"stage", 1}});
  ASSERT_TRUE(r);
  // The process id keeps test processes running side by side from writing the same file.
  const auto path = std::filesystem::temp_directory_path() / ("qv-view-" + std::to_string(::getpid()) + ".qvprj");
  ASSERT_TRUE(qv_project::save(path, qv_project::Project::make({"1", "c"}, "2026-01-01T00:00:00Z", r->first)));
  qv_project::ModuleCodecs codecs;
  // Registered under the id the state is stored under, so that the loader can match the saved
  // state to its codec.
  codecs.register_codec(std::string(qva_model::kAlignersModuleId), qva_module::codec::codec());
  auto loaded = qv_project::load(path, codecs);
  // Removed before the assertions so that a failed load leaves no file behind. `remove` just
  // returns false when the backup does not exist.
  std::filesystem::remove(path);
  std::filesystem::remove(path.string() + ".bak");
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->issues.empty());
  const auto& reopened = loaded->project.state;
  EXPECT_EQ(state_of(reopened).aligner_view, state_of(r->first).aligner_view);
  for (const auto& b : state_of(reopened).aligner_view.bases) EXPECT_TRUE(reopened.blobs.contains(b.mesh));
  // Kept bases count only while their key matches the plan, so the absence of a new build shows
  // that the key survived the round trip too.
  auto again = show(reopened, Value{{"stage", 1}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->second["built"], Value::array());
  EXPECT_EQ(fake.calls.size(), 1u);
}

// --- the real builds, on a small staged case at a coarse voxel -------------

class ViewBuildTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The tests share this case and only read it; each command
  // returns a changed copy.
  static void SetUpTestSuite() {
    qva_testkit::print_case::PrintCaseOptions o;
    o.stages = 2;
    o.arches = {Arch::Lower};
    demo = new qv_case::CaseState(qva_testkit::print_case::print_case(o));
  }
  static void TearDownTestSuite() { delete demo; }
  void SetUp() override { (void)qv_i18n::set_language(qv_i18n::Lang::En); }
  static qv_case::CaseState* demo;
  // A voxel of 0.5 mm is the largest that `view_aligners` accepts, which keeps the real builds
  // short.
  av::ViewBuildOptions coarse{false, Quality::Draft, 0.5, 0.08};
};
qv_case::CaseState* ViewBuildTest::demo = nullptr;

// One real run (the builds dominate the test time): the same pair twice,
// then the built aligner kept by the show command and carried by the scene.
TEST_F(ViewBuildTest, BuildsInRequestOrderAndTheSceneCarriesTheAligner) {
  const auto& s = state_of(*demo);
  auto ctx = qv_jobs::JobCtx::detached();
  // A repeated request is not merged: two results come back, and their equal faces show that the
  // build is repeatable.
  const std::vector<av::ViewRequest> req = {{Arch::Lower, 2}, {Arch::Lower, 2}};
  auto r = av::view_aligners(*demo, s, req, coarse, ctx);
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_EQ(r->first.size(), 2u);
  for (size_t i = 0; i < req.size(); ++i) {
    EXPECT_EQ(r->first[i].arch, req[i].first);
    EXPECT_EQ(r->first[i].stage, req[i].second);
    EXPECT_GT(r->first[i].mesh.faces.size(), 100u);
    EXPECT_GT(r->first[i].seconds, 0.0);
  }
  EXPECT_EQ(r->first[0].mesh.faces, r->first[1].mesh.faces);
  EXPECT_FLOAT_EQ(ctx.progress().fraction, 1.0f);

  // An empty request is a success with no aligners, not an error.
  auto none = av::view_aligners(*demo, s, {}, coarse, ctx);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->first.empty());

  // The show command keeps the built aligner of the capped stage...
  const av::Builder built = [&](const qv_case::CaseState&, const AlignersState&, const std::vector<av::ViewRequest>& q,
                                const av::ViewBuildOptions&, const qv_jobs::JobCtx&) -> av::BuildResult {
    // The plan ends at stage 2, so asking for stage 7 must arrive here as 2. The aligner built
    // above is handed back to save another real build.
    EXPECT_EQ(q, (std::vector<av::ViewRequest>{{Arch::Lower, 2}}));
    return std::pair{std::vector<av::ViewAligner>{r->first[0]}, r->second};
  };
  auto shown = av::show_with(*demo, Value{{"stage", 7}}, ctx, built);
  ASSERT_TRUE(shown) << shown.error().text;
  EXPECT_EQ(shown->second["built"][0]["stage"], 2);
  EXPECT_TRUE(shown->second["notes"].is_array());
  const auto& view = state_of(shown->first).aligner_view;
  ASSERT_EQ(view.bases.size(), 1u);
  // ...and the module's scene carries it back to stage 1 with the teeth:
  // same faces, moved vertices.
  qva_module::AlignersModule module;
  const auto stored = shown->first.mesh(view.bases[0].mesh);
  const auto at1 = module.scene_at(shown->first, 1);
  const qv_scene::SceneEntry* moved = nullptr;
  // The entry is found by its faces, since carrying the aligner from stage 2 to stage 1 changes
  // its vertices but not how they are joined.
  for (const auto& e : at1)
    if (e.mesh && e.mesh->faces == stored->faces) moved = &e;
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved->mesh->vertices, stored->vertices);
}

TEST_F(ViewBuildTest, RefusesBeforeBuilding) {
  const auto& s = state_of(*demo);
  auto ctx = qv_jobs::JobCtx::detached();
  // One value below the range, one above it and NaN. Comparisons with NaN are false, so a check
  // written as "below or above" would let it through.
  for (double voxel : {0.01, 0.6, std::nan("")}) {
    av::ViewBuildOptions o = coarse;
    o.voxel_mm = voxel;
    auto r = av::view_aligners(*demo, s, {{Arch::Lower, 1}}, o, ctx);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("voxel_mm must be between 0.04 and 0.5, got ")) << r.error().text;
  }
  // The error names a menu entry, so the expected text is put together from the same translation.
  const std::string teeth = qv_i18n::tr("aligners-menu-teeth-build");
  // Only the lower arch is staged and has crowns: the upper one is named.
  auto upper = av::view_aligners(*demo, s, {{Arch::Lower, 1}, {Arch::Upper, 1}}, coarse, ctx);
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error().text, "the upper arch has no 3D teeth: run " + teeth + " first");
  // Labelled teeth without closed crowns.
  AlignersState open = s;
  // Works on a copy, as `s` belongs to the shared case. The labels stay, so only the missing
  // crowns can cause the refusal.
  open.crowns.clear();
  auto lower = av::view_aligners(*demo, open, {{Arch::Lower, 1}}, coarse, ctx);
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error().text, "the lower arch has no 3D teeth: run " + teeth + " first");
  // The same context went through all the refusals above, so zero progress shows that none of them
  // had begun to build.
  EXPECT_EQ(ctx.progress().fraction, 0.0f);

  auto cancelled = qv_jobs::JobCtx::detached();
  cancelled.cancel_token().cancel();
  auto c = av::view_aligners(*demo, s, {{Arch::Lower, 1}, {Arch::Lower, 2}}, coarse, cancelled);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, qv_command::CommandError::Kind::Cancelled);
}

}  // namespace
