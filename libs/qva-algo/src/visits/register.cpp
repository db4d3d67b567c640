/*
 * Finds the rigid transform that lays a control scan over the expected model, then applies it to
 * the scan. The search runs from coarse to fine: arch frames of both meshes give four starting
 * poses, a point-to-point fit picks among them, and a point-to-plane fit refines the winner.
 * Between the two fits the orientation of the scan normals is settled, because the fine fit
 * rejects pairs by normal direction. The resulting sign travels with the transform, and
 * registered_scan needs both.
 */
#include "qva_algo/visits/register.hpp"

#include <cmath>
#include <limits>

#include "qv_geom/icp.hpp"
#include "qva_algo/autoseed/arch_frame.hpp"
#include "../limits.hpp"

namespace qva_algo::visits {

namespace {

using qva_algo::detail::kInf;
constexpr size_t kCoarseTarget = 40000;
constexpr size_t kCoarseSource = 4000;
constexpr size_t kFineSource = 15000;
constexpr size_t kRegistrationIterations = 40;
// Share of the candidate pairs, nearest first, that takes part in a step; the far tail is left out
// as probable non-overlap.
constexpr double kKeep = 0.7;
constexpr size_t kMinPairs = 12;
constexpr double kRmsTol = 1e-7;
constexpr double kMinCos = 0.5000000000000001;  // cos 60°
constexpr double kBandDepthMm = 6.0;

Mat4 to_mat4(const qv_geom::icp::Transform& t) {
  Mat4 m = identity4();
  // Both sides are indexed column first: column c starts at element 4 * c, and the translation
  // fills elements 12 to 14.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m[4 * c + r] = t.matrix[c][r];
  for (int r = 0; r < 3; ++r) m[12 + r] = t.translation[r];
  return m;
}

Mat4 diag(double a, double b, double c) { return {a, 0, 0, 0, 0, b, 0, 0, 0, 0, c, 0, 0, 0, 0, 1}; }

}  // namespace

// Each round moves the source by the current transform, pairs it with the target, drops the far
// tail, solves for one step and puts that step in front. The returned rms is measured before the
// last step, so it belongs to the pose one step earlier than the returned transform. An infinite
// rms means that no round got as far as measuring one.
IcpFit icp(std::span<const Vec3> source, std::optional<std::span<const Vec3>> source_normals, const Target& target,
           const Mat4& init, size_t iterations, double keep) {
  Mat4 m = init;
  double prev = kInf;
  if (iterations == 0) return {init, kInf};
  const auto& tn = target.normals();
  const bool planar = source_normals.has_value() && tn.has_value();
  const std::vector<Vec3>& tp = target.points();
  size_t completed = 0;
  std::vector<size_t> cand;
  std::vector<double> cd;
  std::vector<int64_t> keys;
  std::vector<Vec3> p, t, n;
  std::vector<std::pair<uint32_t, double>> pairs;
  Target::Tracks tracks;
  for (;;) {
    const std::vector<Vec3> moved = xform(m, source);
    // Each point moved by one step since its last answer.
    pairs = target.nearest(moved, tracks);
    cand.clear();
    for (size_t i = 0; i < source.size(); ++i) {
      if (planar) {
        const size_t j = pairs[i].first;
        if (j >= tn->size() || i >= source_normals->size()) continue;
        const double c = dot((*tn)[j], rotate_vector(m, (*source_normals)[i]));
        // Written as a negation so that a NaN cosine is dropped too.
        if (!(c >= kMinCos)) continue;
      }
      cand.push_back(i);
    }
    if (cand.size() < kMinPairs) return {m, prev};
    cd.resize(cand.size());
    for (size_t k = 0; k < cand.size(); ++k) cd[k] = pairs[cand[k]].second;
    // The cut is taken over the candidates that passed the normal test, so with keep = 0.7 and
    // 1000 candidates about 700 stay, however many were rejected before.
    const double tau = quantile(cd, keep, keys);
    ++completed;
    p.resize(cand.size());
    t.resize(cand.size());
    n.resize(planar ? cand.size() : 0);
    size_t kept = 0;
    double sq = 0.0;
    for (size_t k = 0; k < cand.size(); ++k) {
      const size_t i = cand[k];
      const double d = pairs[i].second;
      // A query without a nearest point (+inf) has no pair to use.
      if (!(d <= tau) || !std::isfinite(d)) continue;
      const size_t j = pairs[i].first;
      p[kept] = moved[i];
      t[kept] = tp[j];
      if (planar) {
        n[kept] = (*tn)[j];
        // The planar residual counts only the offset along the target normal: an offset of (3, 0,
        // 4) against normal (0, 0, 1) gives 4, although the points are 5 apart.
        const double r = dot((*tn)[j], sub(tp[j], moved[i]));
        sq += r * r;
      } else {
        sq += d * d;
      }
      ++kept;
    }
    p.resize(kept);
    t.resize(kept);
    if (planar) n.resize(kept);
    if (p.empty()) return {m, prev};
    const double rms = std::sqrt(sq / static_cast<double>(p.size()));
    auto step = planar ? qv_geom::icp::point_to_plane_step(p, t, n) : qv_geom::icp::kabsch(p, t, std::nullopt, false);
    if (!step) return {m, rms};
    // The step was solved on points already moved by m, so it must multiply from the left.
    m = mul4(to_mat4(*step), m);
    // prev starts at infinity, so the first round cannot pass the convergence test.
    if (std::abs(prev - rms) < kRmsTol || completed >= iterations) return {m, rms};
    prev = rms;
  }
}

VisitResult<ScanRegistration> register_scan(const MeshRef& expected, const MeshRef& scan) {
  if (auto c = expected.check("expected model"); !c) return std::unexpected(c.error());
  if (auto c = scan.check("control scan"); !c) return std::unexpected(c.error());
  const std::vector<Vec3> ne = vertex_normals(expected.vertices, expected.faces);
  const std::vector<Vec3> nc = vertex_normals(scan.vertices, scan.faces);
  auto fe = autoseed::arch_frame(expected.vertices, expected.faces, kBandDepthMm);
  if (!fe) return std::unexpected(VisitError::arch_frame("plan", fe.error().message()));
  auto fc = autoseed::arch_frame(scan.vertices, scan.faces, kBandDepthMm);
  if (!fc) return std::unexpected(VisitError::arch_frame("control scan", fc.error().message()));

  const Target coarse_target =
      Target::make(pick(expected.vertices, sub_idx(expected.vertices.size(), kCoarseTarget)), std::nullopt);
  const std::vector<Vec3> coarse_src = pick(scan.vertices, sub_idx(scan.vertices.size(), kCoarseSource));
  const Mat4 back = rigid_inverse(*fc);
  // The identity and the half turns about z, x and y. Each has determinant +1, so no start mirrors
  // the scan.
  const Mat4 flips[4] = {diag(1, 1, 1), diag(-1, -1, 1), diag(1, -1, -1), diag(-1, 1, -1)};
  IcpFit best{};
  for (int k = 0; k < 4; ++k) {
    // Read from right to left: scan into its own arch frame, flip there, then out through the
    // frame of the expected model.
    const Mat4 start = mul4(mul4(*fe, flips[k]), back);
    IcpFit fit = icp(coarse_src, std::nullopt, coarse_target, start, kRegistrationIterations, kKeep);
    // The first fit is taken unconditionally, since best holds no real result yet; on a tie the
    // earlier start stays.
    if (k == 0 || fit.rms_mm < best.rms_mm) best = fit;
  }

  const std::vector<size_t> idx = sub_idx(scan.vertices.size(), kFineSource);
  const std::vector<Vec3> fine_src = pick(scan.vertices, idx);
  const Target fine_target =
      Target::make(std::vector<Vec3>(expected.vertices.begin(), expected.vertices.end()), ne);

  const std::vector<Vec3> moved = xform(best.transform, fine_src);
  const auto pairs = fine_target.nearest(moved);
  std::vector<double> d(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) d[i] = pairs[i].second;
  const double med = quantile(d, 0.5);
  std::vector<double> close;
  // Only the closer half of the pairs votes, and the median of their normal products decides, so a
  // few badly paired points cannot turn the sign.
  for (size_t i = 0; i < pairs.size(); ++i)
    if (d[i] <= med) close.push_back(dot(ne[pairs[i].first], rotate_vector(best.transform, nc[idx[i]])));
  int sign = 1;
  if (!close.empty()) sign = quantile(close, 0.5) >= 0.0 ? 1 : -1;

  std::vector<Vec3> src_normals(idx.size());
  for (size_t i = 0; i < idx.size(); ++i) src_normals[i] = scale(nc[idx[i]], static_cast<double>(sign));
  const IcpFit fine =
      icp(fine_src, std::span<const Vec3>(src_normals), fine_target, best.transform, kRegistrationIterations, kKeep);
  // Infinite here means the first fine round found too few pairs within 60° or none at a finite
  // distance.
  if (!std::isfinite(fine.rms_mm)) return std::unexpected(VisitError::registration("the scan does not overlap the plan"));
  return ScanRegistration{fine.transform, fine.rms_mm, sign};
}

RegisteredScan registered_scan(const ScanRegistration& reg, const MeshRef& scan) {
  RegisteredScan out;
  out.points = xform(reg.transform, scan.vertices);
  // Normals are rebuilt from the moved points, so the sign has to be applied again here.
  out.normals = vertex_normals(out.points, scan.faces);
  const double s = static_cast<double>(reg.normal_sign);
  for (Vec3& n : out.normals) n = scale(n, s);
  return out;
}

}  // namespace qva_algo::visits
