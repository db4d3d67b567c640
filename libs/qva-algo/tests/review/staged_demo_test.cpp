// The review of a staged demonstration case: the scan-like moderate arch
// measured by the teeth step and diagnosed, its setup undoing the
// generator's malposition, staged, then classified, decided and classified
// again.
#include <gtest/gtest.h>

#include <cstdio>

#include "../diagnosis/demo_measures.hpp"
#include "../staging/demo_setup.hpp"
#include "qva_algo/diagnosis/edit.hpp"
#include "qva_algo/review/review.hpp"
#include "qva_algo/rotation.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::review;
namespace dt = qva_algo::diagnosis::testing;
using staging::testing::frame_of;

// The staging moves of a fixture's teeth from their truth frames: each tooth
// goes back from where the generator put it to its place on the ideal arch.
std::vector<staging::ToothMove> fixture_moves(const qva_testkit::ArchFixture& fx) {
  std::vector<staging::ToothMove> out;
  for (const qva_model::Seed& seed : fx.seeds) {
    const Fdi f = seed.fdi;
    const qva_testkit::ToothTruth& tt = fx.teeth.at(f);
    const Mat3 m = rotation::quat_to_matrix(tt.frame.pose.q);
    const Vec3 t = tt.frame.pose.t;
    const demo::ToothTruth& truth = tt.malposition;
    const Mat3 axes = mul(m, transpose(demo::local_rotation(truth.rotation_deg, truth.tip_deg, truth.torque_deg)));
    const Vec3 yh{axes[0][1], axes[1][1], 0.0};
    const Vec3 t0 = sub(sub(t, scale(normalize(yh), truth.shift_mm)), Vec3{0.0, 0.0, truth.vertical_mm});
    const qv_case::Mat4 rest = frame_of(m, t);
    const qv_case::Mat4 delta = staging::mat4_mul(frame_of(axes, t0), staging::rigid_inverse(rest));
    std::vector<Vec3> crown;
    for (const Vec3& p : demo::tooth_mesh(f, 48).vertices)
      if (p[2] >= 0.0) crown.push_back(p);
    // Mesial: the tooth x axis pointing towards the neighbour nearer the
    // midline (for a central, towards x = 0).
    const Vec3 x_axis{m[0][0], m[1][0], m[2][0]};
    Vec3 towards{-t[0], 0.0, 0.0};
    for (const qva_model::Seed& s : fx.seeds)
      if (anatomy::quadrant(s.fdi) == anatomy::quadrant(f) && anatomy::position(s.fdi) + 1 == anatomy::position(f))
        towards = sub(s.position, seed.position);
    const int8_t md = dot(x_axis, towards) > 0.0 ? 1 : -1;
    out.push_back(staging::ToothMove::from_delta(f, rest, delta, std::move(crown), md));
  }
  return out;
}

TEST(ReviewStagedDemo, ClassifyDecideStageAgain) {
  const anatomy::Arch arch = anatomy::Arch::Lower;
  const ScanRole role = ScanRole::Lower;
  const auto measured = dt::measured_arch(arch, demo::Severity::Moderate);

  // Diagnosis stored as the planning commands store it.
  AlignersState s;
  s.tooth_geometry = measured.measures;
  const diagnosis::ArchInput in{&measured.measures, &measured.crowns, arch};
  const auto dx = diagnosis::run(std::span(&in, 1), {}).value();
  const diagnosis::ArchDiagnosis& d = dx.arches.at(arch);
  s.diagnosis.arches[role] = {d.space.available, d.space.required, d.little};
  s.diagnosis.details[role] = {d.largest_space, d.midline_offset, d.catcat_score};
  s.diagnosis.complexity_score = diagnosis::edit::complexity_score(s);
  EXPECT_EQ(s.diagnosis.complexity_score, double(d.catcat_score));

  // First classification: no setup yet, two records per tooth.
  auto classify = [&] {
    auto input = arch_input(s, role);
    EXPECT_TRUE(input);
    s.review = store(s.review, build_records(*input));
  };
  classify();
  EXPECT_EQ(s.review.size(), 3u + 2u * 14u);
  const ReviewRecord* pattern = nullptr;
  for (const ReviewRecord& r : s.review)
    if (r.kind == ReviewKind::StagingPattern) pattern = &r;
  ASSERT_TRUE(pattern);
  // Crowding of the moderate arch is above 3 mm: structured.
  EXPECT_EQ(pattern->computed, "structured");

  // Setup and stages from the staging of the same teeth.
  staging::StagingInput sin;
  sin.moves = fixture_moves(measured.fixture);
  ASSERT_EQ(sin.moves.size(), 14u);
  sin.complexity.crowding_mm = std::max(0.0, -d.space.discrepancy);
  const staging::Plan plan = staging::run(sin, staging::Params{}).value();
  for (const auto& mv : sin.moves) s.setup.poses[mv.fdi] = staging::pose_from_q(mv.final_q);
  for (uint32_t k = 1; k <= plan.aligners; ++k) {
    qva_model::Stage st;
    st.index = k;
    for (const auto& [f, qs] : plan.stage_q) st.poses[f] = staging::pose_from_q(qs.at(std::min<size_t>(k, qs.size() - 1)));
    s.stages.push_back(std::move(st));
  }

  // Clinician decisions on the first list survive where their basis holds.
  for (ReviewRecord& r : s.review)
    if (r.kind == ReviewKind::Segmentation) {
      ASSERT_TRUE(decide(r, Decision::confirm(), 1000));
    }
  for (ReviewRecord& r : s.review)
    if (r.kind == ReviewKind::StagingPattern) {
      ASSERT_TRUE(decide(r, Decision::set("max_velocity"), 1001));
    }

  classify();
  EXPECT_EQ(s.review.size(), 3u + 4u * 14u);
  Counts c = counts(s.review);
  std::printf("staged lower moderate: %u aligners, %zu records: %llu pending, %llu accepted, %llu modified, %llu notes\n",
              plan.aligners, s.review.size(), (unsigned long long)c.pending, (unsigned long long)c.accepted,
              (unsigned long long)c.modified, (unsigned long long)c.notes);
  EXPECT_EQ(c.accepted, 14u);
  EXPECT_EQ(c.modified, 1u);
  EXPECT_EQ(pattern_override(s, role, plan.pattern), Pattern::MaxVelocity);

  uint32_t max_aligners = 0, risky = 0;
  for (const ReviewRecord& r : s.review) {
    if (r.kind != ReviewKind::MovementRisk) continue;
    const auto& a = r.detail["aligners"];
    ASSERT_TRUE(a.is_number()) << r.key();
    max_aligners = std::max(max_aligners, a.get<uint32_t>());
    EXPECT_EQ(a.get<uint32_t>(), plan.stats.at(*r.fdi).moving_stages) << r.key();
    risky += r.computed != "low";
    std::printf("  %s %s flags %s attachment %s\n", r.key().c_str(), r.computed.c_str(), r.detail["flags"].dump().c_str(),
                s.review_value(role, ReviewKind::Attachment, r.fdi).value_or("?").data());
  }
  // Delays shift movements: no tooth moves in every aligner of the plan.
  EXPECT_GT(max_aligners, 0u);
  EXPECT_LE(max_aligners, plan.aligners);
  EXPECT_GT(risky, 0u);

  // Bulk confirmation leaves only the flagged tooth types pending.
  const uint32_t confirmed = decide_all(s.review, 2000);
  c = counts(s.review);
  EXPECT_EQ(confirmed + 15u, s.review.size());
  EXPECT_EQ(c.pending, c.notes);
  for (const ReviewRecord& r : s.review) EXPECT_TRUE(r.status != ReviewStatus::Pending || r.note);
}

}  // namespace
