/*
 * Finds the pose that puts a bite scan on one arch. A prior pose is only refined and returned;
 * otherwise starting poses are scored coarsely, the best are refined, and one of the refined fits
 * is selected. Wider and costlier searches run only while no fit passes check_fit, and they add to
 * the same list of fits, so earlier results stay in the running. Cancellation is tested between
 * the stages, before a list cut short can be taken for a failed search.
 */
#include <algorithm>
#include <cmath>

#include "qva_algo/bite/bite.hpp"
#include "common.hpp"

namespace qva_algo::bite {

using namespace occlusion;

namespace {

using detail::cancelled;
BiteError cancel_error() { return BiteError::of(BiteErrorKind::Cancelled); }

// Tells whether the scan's normals agree with the arch's (1) or point the other way (-1) at the
// given pose. Without any point within 3 mm it assumes 1.
double normal_sign_from_init(const BiteArch& arch, const BiteScan& scan, const Mat4& p) {
  const Mat3 R = rot_of(p);
  std::vector<double> dist, dots;
  for (uint32_t i : sub_idx(scan.points.size(), 2000)) {
    const auto hit = arch.widened_surface.nearest(apply_point(p, scan.points[i]), 3.0);
    if (!hit) continue;
    dist.push_back(hit->distance);
    const Vec3 n = i < scan.normals.size() ? scan.normals[i] : Vec3{0, 0, 0};
    dots.push_back(dot(mul(R, n), arch.widened_surface.target.face_normals[hit->face]));
  }
  if (dist.empty()) return 1.0;
  const double dm = median(dist);
  std::vector<double> kept;
  for (size_t k = 0; k < dist.size(); ++k)
    if (dist[k] <= dm) kept.push_back(dots[k]);
  return median(kept) >= 0.0 ? 1.0 : -1.0;
}

// Keeps the middle 60 % of the points, measured across the scan's long axis within its surface,
// and so cuts off the upper and lower edge strips.
std::vector<uint32_t> core_band(const BiteScan& scan) {
  const BiteFrame f = bite_frame(scan);
  const Vec3 h = normalize(cross(f.normal, f.axis));
  std::vector<double> u(scan.points.size());
  for (size_t i = 0; i < u.size(); ++i) u[i] = dot(sub(scan.points[i], f.origin), h);
  const double q20 = quantile(u, 0.2), q80 = quantile(u, 0.8);
  std::vector<uint32_t> band;
  for (size_t i = 0; i < u.size(); ++i)
    if (q20 <= u[i] && u[i] <= q80) band.push_back(static_cast<uint32_t>(i));
  return band;
}

Fit make_fit(const BiteArch& arch, const BiteScan& scan, const Refinement& r, double sign) {
  Fit f{metrics(arch, scan, r.pose, sign), r.pose, sign};
  f.metrics.icp_overlap = r.overlap ? round_to(*r.overlap, 1000.0) : 0.0;
  return f;
}

// Candidates best first into at most three fine fits, none closer than
// 1 mm to a kept one over the sample.
void refine_into(const BiteArch& arch, const BiteScan& scan, const std::vector<Candidate>& cands,
                 std::span<const Vec3> sample, std::vector<Fit>& fits, const qv_jobs::CancelToken* cancel) {
  if (cands.empty()) return;
  const double half = cands.front().score * 0.5;
  std::vector<Mat4> kept;
  for (const Candidate& c : cands) {
    // The break relies on the best-first order: with a best score of 0.8, nothing after the first
    // score below 0.4 can qualify.
    if (kept.size() >= 3 || c.score < half || cancelled(cancel)) break;
    // Without a sample, poses cannot be compared, so only the best one is refined.
    if (sample.empty() && kept.size() == 1) continue;
    bool dup = false;
    for (const Mat4& k : kept)
      if (disagreement(c.pose, k, sample) < 1.0) {
        dup = true;
        break;
      }
    if (dup) continue;
    // Duplicates are judged by the coarse poses, and only within this call. Two fits in the list
    // may thus end in the same place, which select_fit allows for by its distance test.
    kept.push_back(c.pose);
    fits.push_back(make_fit(arch, scan, fine(arch, scan, c.pose, c.sign, 20000), c.sign));
  }
}

bool any_passes(const std::vector<Fit>& fits, const std::string& arch_name, const std::string& scan_name) {
  // check_fit returns an error when a fit fails, so an empty result means a pass.
  for (const Fit& f : fits)
    if (!check_fit(f.metrics, arch_name, scan_name)) return true;
  return false;
}

}  // namespace

std::expected<Fit, BiteError> fit(const BiteArch& arch, const BiteScan& scan, const std::optional<Mat4>& prior,
                                  const std::optional<Mat4>& reference, uint8_t side, const std::string& arch_name,
                                  const qv_jobs::CancelToken* cancel) {
  if (cancelled(cancel)) return std::unexpected(cancel_error());
  // This path skips the hypotheses and select_fit, so its result comes back without a check_fit
  // test and the caller has to judge the metrics.
  if (prior) {
    const double sign = normal_sign_from_init(arch, scan, *prior);
    std::vector<Vec3> pts, nrm;
    for (uint32_t i : sub_idx(scan.points.size(), 1500)) {
      pts.push_back(scan.points[i]);
      nrm.push_back(scale(scan.normals[i], sign));
    }
    const Refinement r = run_icp(pts, nrm, arch.widened_surface, *prior, 30, 3.0, 60.0, true, 0.2);
    // With no overlap the ICP pose means nothing, so the fine fit starts from the prior itself.
    const Mat4 start = r.overlap ? r.pose : *prior;
    return make_fit(arch, scan, fine(arch, scan, start, sign, 20000), sign);
  }

  std::vector<Candidate> cands;
  const auto full = hypotheses_full(arch, scan);
  if (!full.empty()) {
    std::optional<Candidate> best = coarse_full(arch, scan, full, cancel);
    if (reference) {
      const auto alt = coarse_full(arch, scan, hypotheses_prior(arch, scan, *reference, side), cancel);
      // On equal scores the pose from the reference wins.
      if (alt && (!best || alt->score >= best->score)) best = alt;
    }
    if (best) cands.push_back(*best);
  } else if (reference) {
    cands = coarse(arch, scan, hypotheses_prior(arch, scan, *reference, side), false, cancel);
  }
  // Also catches a long scan or a reference that gave no candidate.
  if (cands.empty()) cands = coarse(arch, scan, hypotheses_free(arch, scan, false), false, cancel);
  if (cancelled(cancel)) return std::unexpected(cancel_error());

  std::vector<Vec3> sample;
  for (uint32_t i : sub_idx(scan.points.size(), 500)) sample.push_back(scan.points[i]);
  std::vector<Fit> fits;
  refine_into(arch, scan, cands, sample, fits, cancel);
  if (cancelled(cancel)) return std::unexpected(cancel_error());

  if (!any_passes(fits, arch_name, scan.name)) {
    refine_into(arch, scan, coarse(arch, scan, hypotheses_free(arch, scan, true), true, cancel), sample, fits, cancel);
    if (cancelled(cancel)) return std::unexpected(cancel_error());
  }
  if (!any_passes(fits, arch_name, scan.name)) {
    const auto band = core_band(scan);
    // The band must hold enough points and leave some out; the whole scan has already been tried.
    if (band.size() >= 100 && band.size() < scan.points.size()) {
      BiteScan sub = BiteScan::from_parts(scan.name, subsample<Vec3>(scan.points, band),
                                          subsample<Vec3>(scan.normals, band), subsample<double>(scan.weights, band));
      // The band only serves to find candidates. Refinement uses the full scan, so that areas stay
      // comparable with those of the earlier fits.
      refine_into(arch, scan, coarse(arch, sub, hypotheses_free(arch, sub, true), true, cancel), sample, fits, cancel);
      if (cancelled(cancel)) return std::unexpected(cancel_error());
    }
  }

  return select_fit(fits, sample, arch_name, scan.name);
}

std::expected<Fit, BiteError> select_fit(const std::vector<Fit>& fits, std::span<const Vec3> sample,
                                         const std::string& arch_name, const std::string& scan_name) {
  std::optional<size_t> best;
  for (size_t i = 0; i < fits.size(); ++i) {
    if (check_fit(fits[i].metrics, arch_name, scan_name)) continue;
    // A later fit must beat the current one by more than 20 % in area, so the order of the list
    // matters: from areas 100, 115 and 125 the third is taken, as 115 does not exceed 120.
    if (!best || fits[i].metrics.area_mm2 > 1.2 * fits[*best].metrics.area_mm2) best = i;
  }
  if (!best) {
    // A failing fit is returned as a value so that its metrics can explain the failure; getting a
    // fit does not mean that it passed.
    if (!fits.empty()) return fits.front();
    BiteError e = BiteError::of(BiteErrorKind::NoAlignment);
    e.scan = scan_name;
    e.arch = arch_name;
    return std::unexpected(e);
  }
  for (size_t i = 0; i < fits.size(); ++i) {
    if (i == *best || check_fit(fits[i].metrics, arch_name, scan_name)) continue;
    const double d = disagreement(fits[i].pose, fits[*best].pose, sample);
    // A rival counts only if it passes, covers nearly as much and lies elsewhere: against a best
    // area of 100, one of 90 placed 2 mm away makes the result ambiguous, while one 0.5 mm away is
    // the same place.
    if (fits[i].metrics.area_mm2 >= 0.85 * fits[*best].metrics.area_mm2 && d >= 1.0) {
      BiteError e = BiteError::of(BiteErrorKind::Ambiguous);
      e.scan = scan_name;
      e.arch = arch_name;
      e.a = std::round(d * 10.0) / 10.0;
      return std::unexpected(e);
    }
  }
  return fits[*best];
}

}  // namespace qva_algo::bite
