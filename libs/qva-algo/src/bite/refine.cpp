/*
 * Refines guessed poses of a bite scan on an arch with ICP. Hypotheses enter the coarse searches,
 * which align small samples to the widened surface and rank the results by overlap score; the fine
 * step then settles one pose on the crown surface itself. All of them go through one ICP wrapper,
 * where a missing overlap means that the alignment failed. A sign of -1 stands for a scan whose
 * normals must be flipped.
 */
#include <algorithm>
#include <cmath>

#include "qv_jobs/parallel.hpp"
#include "qva_algo/bite/bite.hpp"
#include "common.hpp"

namespace qva_algo::bite {

using namespace occlusion;

namespace {

qv_geom::icp::Transform to_transform(const Mat4& m) {
  qv_geom::icp::Transform t;
  for (int c = 0; c < 3; ++c) t.matrix[c] = column(m, c);
  t.translation = trans_of(m);
  return t;
}
Mat4 to_mat(const qv_geom::icp::Transform& t) {
  return make_rt(from_columns(t.matrix[0], t.matrix[1], t.matrix[2]), t.translation);
}

// Both vectors keep the same length, with a zero vector for a missing normal, because run_icp
// refuses inputs of unequal size.
struct Sample {
  std::vector<Vec3> points;
  std::vector<Vec3> normals;  // times the sign
};
Sample sample_of(const BiteScan& scan, size_t k, double sign) {
  Sample s;
  for (uint32_t i : sub_idx(scan.points.size(), k)) {
    s.points.push_back(scan.points[i]);
    s.normals.push_back(i < scan.normals.size() ? scale(scan.normals[i], sign) : Vec3{0, 0, 0});
  }
  return s;
}
double rot_angle_between(const Mat4& a, const Mat4& b) {
  const Mat3 ra = rot_of(a), rb = rot_of(b);
  double tr = 0.0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) tr += ra[r][c] * rb[r][c];
  // The trace of the relative rotation is 1 + 2 cos(angle): 3 gives 0 degrees, 1 gives 90. The
  // clamp keeps rounding just past 3 from turning acos into NaN.
  return std::acos(std::clamp((tr - 1.0) / 2.0, -1.0, 1.0));
}
using detail::cancelled;

}  // namespace

// Callers must test the overlap before they trust the pose. Bad input or an ICP error hands back
// the initial pose, while too few pairs hands back the pose reached so far, in both cases without
// an overlap.
Refinement run_icp(std::span<const Vec3> points, std::span<const Vec3> normals, const Surface& surface,
                   const Mat4& init, size_t max_iterations, double max_pair_distance, double max_normal_angle_deg,
                   bool point_to_plane, double min_overlap) {
  qv_geom::icp::IcpOptions o{};
  o.max_normal_angle_deg = max_normal_angle_deg;
  o.trim = qv_geom::icp::PairTrim::automatic(min_overlap);
  o.max_iterations = max_iterations;
  o.max_pair_distance = max_pair_distance;
  o.rms_tol = 0.0;
  o.mse_tol = 1e-9;
  o.rotation_tol = 1e-5;
  o.translation_tol = 1e-4;
  o.min_pairs = 12;
  o.init = to_transform(init);
  o.point_to_plane = point_to_plane;
  if (points.empty() || normals.size() != points.size()) return {init, std::nullopt};
  auto r = qv_geom::icp::icp(points, normals, surface.target, o);
  if (!r) return {init, std::nullopt};
  if (r->too_few_pairs) return {to_mat(r->transform), std::nullopt};
  return {to_mat(r->transform), r->overlap};
}

// Returns distinct poses with the best score first, possibly none. A cancelled run returns what it
// has so far and no error, so the caller has to check the token itself.
std::vector<Candidate> coarse(const BiteArch& arch, const BiteScan& scan, std::span<const Hypothesis> hyps, bool wide,
                              const qv_jobs::CancelToken* cancel) {
  const Sample small_p = sample_of(scan, 200, 1.0), small_m = sample_of(scan, 200, -1.0);
  struct Scored {
    double score;
    Mat4 pose;
    double sign;
  };
  // Each hypothesis on its own; a cancelled run skips the rest.
  auto icp_all = [&](std::span<const Hypothesis> hs, size_t iterations, const Sample& plus, const Sample& minus) {
    // Failed or skipped hypotheses keep an empty slot, so that result i still belongs to
    // hypothesis i; the selection below relies on this.
    return qv_jobs::par_map(hs.size(), 1, [&](size_t i) -> std::optional<Scored> {
      if (cancelled(cancel)) return std::nullopt;
      const Hypothesis& h = hs[i];
      const Sample& s = h.sign < 0 ? minus : plus;
      // The wide search matches points to planes, the narrow one points to points.
      const Refinement r = run_icp(s.points, s.normals, arch.widened_surface, h.pose, iterations, 4.0, 60.0, wide, 0.2);
      if (!r.overlap) return std::nullopt;
      return Scored{overlap_score(arch.widened_surface, s.points, s.normals, r.pose, 0.5), r.pose, h.sign};
    });
  };
  // The best `keep` of the scored, in their original order.
  auto best_of = [](const std::vector<std::optional<Scored>>& scored, size_t keep) {
    std::vector<size_t> idx;
    for (size_t i = 0; i < scored.size(); ++i)
      if (scored[i]) idx.push_back(i);
    // Equal scores favour the earlier hypothesis. Sorting the survivors back by index keeps that
    // tie rule intact through the later rounds.
    std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return scored[a]->score > scored[b]->score; });
    if (idx.size() > keep) idx.resize(keep);
    std::sort(idx.begin(), idx.end());
    return idx;
  };
  // The wide search turns thousands of hypotheses, most of them far off.
  // A glance at each (a few iterations on a small sample) keeps the most
  // promising; they start again from their own pose with the scoring
  // sample, and only the best few hundred of those run all iterations.
  // The glance costs a tenth of the first iterations on every hypothesis.
  constexpr size_t kGlancePoints = 50, kGlanceIterations = 3, kGlanceKeep = 1024;
  constexpr size_t kWideKeep = 512, kWideFirst = 4, kWideIterations = 15;
  std::vector<std::optional<Scored>> scored;
  // With 1024 hypotheses or fewer the glance could drop none for its limit, so it is skipped.
  if (wide && hyps.size() > kGlanceKeep) {
    const Sample glance_p = sample_of(scan, kGlancePoints, 1.0), glance_m = sample_of(scan, kGlancePoints, -1.0);
    std::vector<Hypothesis> promising;
    for (size_t i : best_of(icp_all(hyps, kGlanceIterations, glance_p, glance_m), kGlanceKeep))
      promising.push_back(hyps[i]);
    const auto first = icp_all(promising, kWideFirst, small_p, small_m);
    std::vector<Hypothesis> next;
    // Unlike the glance, this round hands on its refined poses: 4 iterations are done, and the 11
    // left bring the total to 15.
    for (size_t i : best_of(first, kWideKeep)) next.push_back({first[i]->pose, first[i]->sign});
    scored = icp_all(next, kWideIterations - kWideFirst, small_p, small_m);
  } else {
    scored = icp_all(hyps, wide ? kWideIterations : 8, small_p, small_m);
  }
  std::vector<Scored> list;
  for (auto& s : scored)
    if (s) list.push_back(*s);
  std::stable_sort(list.begin(), list.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  // The limit counts distinct poses tried, including those whose refinement below fails.
  const size_t limit = wide ? 16 : 8;
  const Sample large_p = sample_of(scan, 1500, 1.0), large_m = sample_of(scan, 1500, -1.0);
  std::vector<Mat4> kept;
  std::vector<Candidate> out;
  for (const Scored& s : list) {
    if (cancelled(cancel)) break;
    bool dup = false;
    for (const Mat4& k : kept)
      if (norm(sub(trans_of(k), trans_of(s.pose))) < 1.0 && rot_angle_between(k, s.pose) < 0.08726646259971647) {
        dup = true;
        break;
      }
    if (dup) continue;
    kept.push_back(s.pose);
    const Sample& l = s.sign < 0 ? large_m : large_p;
    const Refinement r = run_icp(l.points, l.normals, arch.widened_surface, s.pose, 20, 1.5, 60.0, true, 0.2);
    if (r.overlap)
      out.push_back({r.pose, s.sign, overlap_score(arch.widened_surface, l.points, l.normals, r.pose, 0.25)});
    if (kept.size() >= limit) break;
  }
  std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  return out;
}

// Tries the hypotheses one after another and keeps a single winner, the earlier one on a tie.
// Cancelling returns the best so far, which may be empty.
std::optional<Candidate> coarse_full(const BiteArch& arch, const BiteScan& scan, std::span<const Hypothesis> hyps,
                                     const qv_jobs::CancelToken* cancel) {
  const Sample sp = sample_of(scan, 1000, 1.0), sm = sample_of(scan, 1000, -1.0);
  std::optional<Candidate> best;
  for (const Hypothesis& h : hyps) {
    if (cancelled(cancel)) break;
    const Sample& s = h.sign < 0 ? sm : sp;
    const Refinement r = run_icp(s.points, s.normals, arch.widened_surface, h.pose, 25, 5.0, 60.0, true, 0.2);
    if (!r.overlap) continue;
    const double sc = overlap_score(arch.widened_surface, s.points, s.normals, r.pose, 0.3);
    if (!best || sc > best->score) best = Candidate{r.pose, h.sign, sc};
  }
  return best;
}

// Two passes with pair distances of 1.0 and then 0.5: the first pulls the scan in, the second
// drops pairs that are still far off. If the second fails, the result of the first stands; if the
// first fails, the given pose comes back without an overlap.
Refinement fine(const BiteArch& arch, const BiteScan& scan, const Mat4& pose, double sign, size_t max_points) {
  const Sample s = sample_of(scan, max_points, sign);
  const Refinement r1 = run_icp(s.points, s.normals, arch.crown_surface, pose, 40, 1.0, 45.0, true, 0.1);
  if (!r1.overlap) return {pose, std::nullopt};
  const Refinement r2 = run_icp(s.points, s.normals, arch.crown_surface, r1.pose, 30, 0.5, 45.0, true, 0.1);
  if (!r2.overlap) return r1;
  return r2;
}

}  // namespace qva_algo::bite
