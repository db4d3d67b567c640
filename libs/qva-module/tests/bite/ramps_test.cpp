// The stage bite context, the bite with the aligners worn and the ramps.
#include <pthread.h>

#include <cstdio>
#include <thread>

#include "qva_algo/staging/vectors.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_module/commands/bite/ramps.hpp"
#include "support.hpp"

namespace {

using namespace bite_test;
namespace cr = qva_module::commands::ramps;
using qva_model::Ramp;
using qva_model::RampKind;

// Dereferences without a check: pass valid FDI numbers only.
Fdi tooth(uint8_t n) { return *Fdi::try_from(n); }

// Tooth 11 moves 0.1 mm a stage over stages 1 to 10; 21 has poses but no
// frame; 31 moves at stage 3 only.
kit::BiteCase staged() {
  // Stages start at 1 here, so stage k sits at `stages[k - 1]`, which is why a test below reads
  // `stages[9]` for stage 10.
  kit::BiteCase bc = kit::make();
  for (uint32_t k = 1; k <= 10; ++k) {
    qva_model::Stage st;
    st.index = k;
    st.poses[tooth(11)] = Pose::make({0.1 * k, 0.0, 0.0}, {0, 0, 0, 1});
    st.poses[tooth(21)] = Pose::make({0.0, 0.1 * k, 0.0}, {0, 0, 0, 1});
    if (k == 3) st.poses[tooth(31)] = Pose::make({0.0, 0.0, 0.2}, {0, 0, 0, 1});
    bc.s.stages.push_back(st);
  }
  bc.s.tooth_frames.erase(tooth(21));
  return bc;
}

TEST(StageDeltas, LastPoseUpToTheStageOfToothsWithFrames) {
  const kit::BiteCase bc = staged();
  // No stage is numbered 0, so there is no pose to take and no tooth has moved.
  EXPECT_TRUE(cr::stage_deltas(bc.s, Arch::Upper, 0).empty());
  // Stage 15 lies past the plan, so the last pose, that of stage 10, still applies. The result
  // must equal the one for stage 10 and differ from stage 9, where tooth 11 stands at 0.9 instead
  // of 1.0.
  const auto d15 = cr::stage_deltas(bc.s, Arch::Upper, 15);
  ASSERT_EQ(d15.size(), 1u);  // 21 has no frame
  const auto rest = qva_algo::teeth::rest_pose(bc.s.tooth_frames.at(tooth(11)));
  // The delta is the move in world space from the tooth's rest pose to its stage pose, not the
  // stored pose itself.
  EXPECT_EQ(d15.at(tooth(11)), qva_algo::staging::world_delta(rest, bc.s.stages[9].poses.at(tooth(11))).to_mat4());
  EXPECT_EQ(cr::stage_deltas(bc.s, Arch::Upper, 10), d15);
  EXPECT_NE(cr::stage_deltas(bc.s, Arch::Upper, 9), d15);
  // Tooth 31 has its single pose at stage 3. At stage 2 it has not moved yet; at stage 7 the pose
  // of stage 3 still holds.
  EXPECT_EQ(cr::stage_deltas(bc.s, Arch::Lower, 2).size(), 0u);
  EXPECT_EQ(cr::stage_deltas(bc.s, Arch::Lower, 7).size(), 1u);
  EXPECT_EQ(cr::n_stages(bc.s), 10u);
}

TEST(StageBite, PlacesCoversAndRefusesQuietly) {
  kit::BiteCase bc = staged();
  // The first side of the upper aligner ends at tooth 16 and the other has no end. So 17 is left
  // out, 16 itself is covered, and 27 on the open side is covered too.
  bc.s.aligner_end[ScanRole::Upper] = {tooth(16), std::nullopt};
  bc.s.aligner_bite.ramps.ramps = {
      qva_algo::ramps::manual_ramp(tooth(11), {0, 0, 0}, {0, 1, 0}, {3, 2, 1.5}, 0.1, 0.75)};
  const CaseState c = bc.with_state();
  const auto sb = cr::StageBite::create(c).value();
  ASSERT_TRUE(sb.lower() && sb.upper() && sb.relation());
  const auto cov = sb.covered(Arch::Upper);
  EXPECT_EQ(std::find(cov.begin(), cov.end(), 17), cov.end());
  EXPECT_NE(std::find(cov.begin(), cov.end(), 16), cov.end());
  EXPECT_NE(std::find(cov.begin(), cov.end(), 27), cov.end());
  // The end tooth is included. With the end at 17, tooth 18 lies beyond it, while 28 is on the
  // side without an end.
  EXPECT_TRUE(cr::covered(tooth(17), {tooth(17), std::nullopt}));
  EXPECT_FALSE(cr::covered(tooth(18), {tooth(17), std::nullopt}));
  EXPECT_TRUE(cr::covered(tooth(28), {tooth(17), std::nullopt}));
  // Open crowns from the coloured scan, one per tooth.
  EXPECT_EQ(sb.upper()->crowns.size(), kit::fixture_pair().upper.teeth.size());

  // Ramps switched off: no solids; on: only on their own arch.
  EXPECT_TRUE(sb.ramps(Arch::Upper, 5).empty());
  // A copy, so that `bc` keeps its ramps switched off for the cases further down.
  kit::BiteCase on = bc;
  on.s.aligner_bite.ramps.enabled = true;
  const auto sb_on = cr::StageBite::create(on.with_state()).value();
  EXPECT_EQ(sb_on.ramps(Arch::Upper, 5).size(), 1u);
  EXPECT_TRUE(sb_on.ramps(Arch::Lower, 5).empty());
  // Given the upper tooth's ramp directly, the lower model has no such tooth and gets no ramp
  // points.
  const auto placed = cr::place(*sb_on.lower(), {}, on.s.aligner_bite.ramps.ramps, true);
  EXPECT_TRUE(placed.ramp_points.empty());

  const auto b = sb.bite(0, 0);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->report.stages, (std::array<uint32_t, 2>{0, 0}));

  // One arch: nothing placed; a lower arch that cannot be modelled is absent.
  kit::Options one;
  one.lower = false;
  // Creation succeeds with one arch; the queries then answer with nothing instead of failing.
  const auto single = cr::StageBite::create(kit::make(one).with_state()).value();
  EXPECT_FALSE(single.bite(0, 0));
  EXPECT_TRUE(single.covered(Arch::Upper).empty());
  EXPECT_TRUE(single.ramps(Arch::Upper, 0).empty());
  kit::BiteCase stale = bc;
  // One vertex cannot match the lower scan, so the lower arch gets no model and no bite can be
  // placed. The upper coverage is still answered, unlike in the case with a single scan.
  stale.s.labels[ScanRole::Lower] = stale.state.blobs.insert(qv_mesh::TriMesh({{0, 0, 0}}, {}));
  const auto half = cr::StageBite::create(stale.with_state()).value();
  EXPECT_FALSE(half.lower());
  EXPECT_FALSE(half.bite(0, 0));
  EXPECT_FALSE(half.covered(Arch::Upper).empty());
}

// One context asked for a stage pair from three threads at once gives
// what it gives on one thread.
TEST(StageBite, ServesSeveralThreadsAtOnce) {
  const CaseState c = staged().with_state();
  // One constant object shared by all the threads, so `bite`, `covered` and `ramps` have to be
  // callable at the same time without a lock by the caller.
  const auto sb = cr::StageBite::create(c).value();
  const std::array<std::array<uint32_t, 2>, 1> pairs{{{3, 10}}};
  std::array<qva_algo::aligner_bite::occlusal::Report, 1> serial;
  for (size_t i = 0; i < pairs.size(); ++i) serial[i] = sb.bite(pairs[i][0], pairs[i][1]).value().report;
  // Each thread writes to its own row, so no lock is needed. A bite that fails leaves its entry
  // empty, and the comparison with the serial report then fails.
  std::array<std::array<std::optional<qva_algo::aligner_bite::occlusal::Report>, 1>, 3> got;
  std::array<size_t, 3> covered{};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      // Linux allows 15 characters in a thread name; "qv-test-0" has 9.
      pthread_setname_np(pthread_self(), ("qv-test-" + std::to_string(t)).c_str());
      for (size_t k = 0; k < pairs.size(); ++k) {
        // Each thread starts at another pair once the list has several. With the single pair here
        // the index is 0 for all three.
        const size_t i = (k + t) % pairs.size();
        if (auto b = sb.bite(pairs[i][0], pairs[i][1])) got[t][i] = b->report;
      }
      // No ramps are switched on in this case, so the second term adds nothing and the sum must
      // equal the coverage alone.
      covered[t] = sb.covered(Arch::Lower).size() + sb.ramps(Arch::Upper, 3).size();
    });
  // The results may be read only after every thread has been joined.
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < 3; ++t) {
    for (size_t i = 0; i < pairs.size(); ++i) EXPECT_TRUE(got[t][i] == serial[i]) << t << " " << i;
    EXPECT_EQ(covered[t], sb.covered(Arch::Lower).size());
  }
}

TEST(BiteWithAligners, ReportsAndKeepsTheSettingsUsed) {
  const CaseState c = staged().with_state();
  const auto r = run("aligners.occlusion.bite-with-aligners", c, Value{{"stage", 40}});
  ASSERT_TRUE(r) << r.error().message();
  const Value& out = r->second;
  std::printf("bite with aligners: %s\n", out.dump().c_str());
  // Stage 40 is cut to the plan's last stage, 10, for both arches.
  EXPECT_EQ(out["stages"], Value::array({10, 10}));
  for (const char* k : {"occlusal_thickness_mm", "thickness_mode", "closing", "contacts_right", "contacts_left",
                        "bilateral", "text", "contacts", "contact_gap_min_mm", "ramps", "excluded_nodes"})
    EXPECT_TRUE(out.contains(k)) << k;
  EXPECT_EQ(out["ramps"], 0);
  // The smallest gap is null exactly when there are no contacts, so a reader must not expect a
  // number there.
  EXPECT_EQ(out["contacts"].get<size_t>() == 0, out["contact_gap_min_mm"].is_null());
  // The defaults used are the stored ones: the case is not changed.
  EXPECT_EQ(data(r->first), data(c));

  // Settings that are given get stored in the case unless `save` is false, as the run after this
  // one shows.
  const auto manual = run("aligners.occlusion.bite-with-aligners", c, Value{{"mode", "manual"}, {"thickness_mm", 2}});
  ASSERT_TRUE(manual) << manual.error().message();
  EXPECT_EQ(data(manual->first).aligner_bite.occlusal.mode, qva_model::OcclusalMode::Manual);
  EXPECT_EQ(data(manual->first).aligner_bite.occlusal.thickness_mm, 2.0);
  const auto unsaved = run("aligners.occlusion.bite-with-aligners", c, Value{{"mode", "same"}, {"save", false}});
  ASSERT_TRUE(unsaved);
  EXPECT_EQ(data(unsaved->first), data(c));

  // Two rows break two limits at once and so fix the order of the checks: the hinge is reported
  // before the equilibration limit, and that limit before the teeth per side. The first row, 2.01,
  // is just over the 2 accepted above.
  const struct {
    Value params;
    std::string text;
  } bad[] = {
      {Value{{"thickness_mm", 2.01}}, "thickness_mm must be between 0.3 and 2"},
      {Value{{"hinge_posterior_mm", 30}, {"equilibrate_max_mm", 2}}, "hinge_posterior_mm must be between 40 and 120"},
      {Value{{"equilibrate_max_mm", 0.04}, {"equilibrate_teeth_per_side", 0}},
       "equilibrate_max_mm must be between 0.05 and 1"},
      {Value{{"equilibrate_teeth_per_side", 7}}, "equilibrate_teeth_per_side must be between 1 and 6"},
  };
  for (const auto& b : bad) {
    const auto e = run("aligners.occlusion.bite-with-aligners", c, b.params);
    ASSERT_FALSE(e) << b.params.dump();
    EXPECT_EQ(e.error().text, b.text);
  }
  const auto unknown = run("aligners.occlusion.bite-with-aligners", c, Value{{"thickness", 1}});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().text.starts_with("parameters: ")) << unknown.error().text;
  // One arch: no range check, nothing measured.
  kit::Options one;
  one.upper = false;
  // A thickness of 9 would be refused with two arches, but a single arch ends the command before
  // the limits are checked.
  const auto o = run("aligners.occlusion.bite-with-aligners", kit::make(one).with_state(), Value{{"thickness_mm", 9}});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->second["reason"], "one_arch");
}

TEST(BiteRamps, ProposesOnTheUpperIncisorsOfADeepBite) {
  kit::BiteCase bc = kit::make();
  const Ramp manual = qva_algo::ramps::manual_ramp(tooth(13), {0, 0, 0}, {0, 1, 0}, {3, 2, 1.5}, 0.1, 0.75);
  // A proposal left from an earlier run, on a tooth that is not proposed now. It has to go, while
  // the manual ramp it was copied from has to stay.
  Ramp old_auto = manual;
  old_auto.kind = RampKind::Auto;
  old_auto.fdi = tooth(23);
  bc.s.aligner_bite.ramps.ramps = {manual, old_auto};
  const CaseState c = bc.with_state();

  // The pair's incisors overlap by more than the stored 4 mm: a deep bite.
  const auto deep = run("aligners.occlusion.bite-ramps", c);
  ASSERT_TRUE(deep) << deep.error().message();
  std::printf("ramps at 4 mm: overbite %s, teeth %s\n", deep->second["overbite_mm"].dump().c_str(),
              deep->second["teeth"].dump().c_str());
  EXPECT_GT(deep->second["overbite_mm"].get<double>(), 4.0);
  ASSERT_TRUE(deep->second.contains("proposed"));
  std::vector<int> teeth;
  for (const auto& r : deep->second["proposed"]) teeth.push_back(r["tooth"].get<int>());
  // Proposals come with the two central incisors first and the lateral ones after them. The
  // `teeth` list further down is in number order instead.
  EXPECT_EQ(teeth, (std::vector<int>{11, 21, 12, 22}));
  const auto& stored = data(deep->first).aligner_bite.ramps;
  EXPECT_TRUE(stored.enabled);
  // One manual ramp and four new proposals make five; a sixth would mean that the old proposal on
  // 23 was kept.
  ASSERT_EQ(stored.ramps.size(), 5u);
  EXPECT_EQ(stored.ramps[0], manual);  // the hand-placed ramp stays first, the old proposal goes
  EXPECT_EQ(deep->second["teeth"], Value::array({11, 12, 13, 21, 22}));
  EXPECT_EQ(deep->second["stages"], Value::array({0, 0}));
  EXPECT_EQ(deep->second["reason"], "");

  // Kept off when asked.
  const auto off = run("aligners.occlusion.bite-ramps", c, Value{{"enabled", false}});
  ASSERT_TRUE(off);
  EXPECT_FALSE(data(off->first).aligner_bite.ramps.enabled);
  EXPECT_EQ(data(off->first).aligner_bite.ramps.ramps.size(), 5u);

  // Under an 8 mm threshold nothing is proposed and nothing removed.
  const auto none = run("aligners.occlusion.bite-ramps", c, Value{{"overbite_min_mm", 8}});
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(none->second.contains("proposed"));
  EXPECT_FALSE(none->second["reason"].get<std::string>().empty());
  // The old proposal stays as well: earlier ones are replaced only when there are new ones to take
  // their place.
  EXPECT_EQ(data(none->first).aligner_bite.ramps.ramps, bc.s.aligner_bite.ramps.ramps);
  EXPECT_EQ(none->second["enabled"], false);
  // The threshold is stored even when it leads to no proposal.
  EXPECT_EQ(data(none->first).aligner_bite.ramps.overbite_min_mm, 8.0);
}

TEST(BiteRamps, AddRemoveSetAndTheirRefusals) {
  const CaseState c = kit::make().with_state();
  // The normal has length 2, so it must be scaled to 1 before use.
  const Value add{{"action", "add"}, {"tooth", 11}, {"point", {1, 2, 3}}, {"normal", {0, 0, 2}}};
  const auto added = run("aligners.occlusion.bite-ramps", c, add);
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(added->second["added"]["kind"], "manual");
  EXPECT_EQ(added->second["enabled"], true);
  const auto& pos = added->second["added"]["position"];
  // The ramp is lifted off the crown by the clearance plus the shell thickness, to the outside of
  // the aligner. Without scaling the normal, this offset would be twice as large.
  EXPECT_NEAR(pos[2].get<double>(), 3.0 + data(c).settings.clearance_mm + data(c).settings.shell_thickness_mm, 1e-12);

  // Without a tooth, `remove` takes all the ramps, here the one just added.
  const auto removed = run("aligners.occlusion.bite-ramps", added->first, Value{{"action", "remove"}});
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->second["removed"], 1);
  EXPECT_TRUE(removed->second["teeth"].empty());
  // A valid tooth without a ramp is no error: the command succeeds and reports 0 removed.
  const auto none = run("aligners.occlusion.bite-ramps", added->first, Value{{"action", "remove"}, {"tooth", 21}});
  EXPECT_EQ(none->second["removed"], 0);
  // 8 is the upper limit and is itself accepted; the table below refuses 8.5.
  const auto set = run("aligners.occlusion.bite-ramps", c, Value{{"action", "set"}, {"width_mm", 8}});
  ASSERT_TRUE(set);
  EXPECT_EQ(data(set->first).aligner_bite.ramps.width_mm, 8.0);

  // The rows also fix the order of the checks. A height of 5 is reported before the invalid tooth
  // 19, and tooth 19 is reported as invalid once everything else is in order. Tooth 18 is a valid
  // number but has no crown here, and a normal of length 1e-10 counts as zero.
  const struct {
    Value params;
    std::string text;
  } bad[] = {
      {Value{{"action", "set"}, {"width_mm", 8.5}}, "width_mm must be between 0.5 and 8 mm"},
      {Value{{"action", "add"}, {"tooth", 19}, {"height_mm", 5}}, "height_mm must be between 0.2 and 4 mm"},
      {Value{{"action", "add"}, {"tooth", 19}, {"point", {0, 0, 0}}, {"normal", {0, 0, 1}}},
       "invalid FDI tooth number: 19"},
      {Value{{"action", "remove"}, {"tooth", 9}}, "invalid FDI tooth number: 9"},
      {Value{{"action", "add"}, {"tooth", 11}}, "add needs tooth, point and normal"},
      {Value{{"action", "add"}, {"tooth", 11}, {"point", {0, 0, 0}}, {"normal", {0, 0, 1e-10}}},
       "the normal must not be zero"},
      {Value{{"action", "add"}, {"tooth", 18}, {"point", {0, 0, 0}}, {"normal", {0, 0, 1}}},
       "the tooth 18 has no crown in the case"},
  };
  for (const auto& b : bad) {
    const auto e = run("aligners.occlusion.bite-ramps", c, b.params);
    ASSERT_FALSE(e) << b.params.dump();
    EXPECT_EQ(e.error().text, b.text);
  }
  EXPECT_FALSE(run("aligners.occlusion.bite-ramps", c, Value{{"action", "grow"}}));
  EXPECT_FALSE(run("aligners.occlusion.bite-ramps", c, Value{{"size", 1}}));
  // The action may also be written as an object whose single key is its name, with null as the
  // value.
  EXPECT_TRUE(run("aligners.occlusion.bite-ramps", c, Value{{"action", Value{{"set", nullptr}}}}));
}

}  // namespace
