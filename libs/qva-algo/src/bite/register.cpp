/*
 * Places the upper arch against the lower one from one or two bite scans. Each scan is fitted to
 * the lower arch, the points explained by that arch are removed, and the rest is fitted to the
 * upper arch. Two successful scans are compared and then refined together. The resulting relation
 * is checked for facing and penetration, which can reject it, and lesser doubts are collected as
 * reasons that set the verdict to review.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "qva_algo/bite/bite.hpp"
#include "qva_algo/evidence.hpp"
#include "common.hpp"

namespace qva_algo::bite {

using namespace occlusion;

namespace {

using detail::param_or;
using detail::cancelled;

// Counts positions 4 to 8 in permanent teeth and 4 and 5 in milk teeth (50 and up): 36 and 75
// qualify, 33 and 73 do not.
bool posterior(uint16_t t) {
  if (!valid_fdi(t)) return false;
  const unsigned u = t % 10;
  return t >= 50 ? (u == 4 || u == 5) : (u >= 4 && u <= 8);
}

// The flag records that the lower fit had passed before the scan failed; it decides which error is
// reported when no scan succeeds.
struct Failure {
  size_t index;
  BiteError error;
  bool lower_accepted;
};

}  // namespace

// True when both arches have an accepted back tooth on the given side. The lower and the upper
// tooth may come from different scans.
bool posterior_sides(std::span<const Registered> registered, bool right) {
  auto has = [&](const FitMetrics& m) {
    for (const auto& [t, a] : m.teeth)
      if (posterior(t) && right_side(t) == right) return true;
    return false;
  };
  bool lower = false, upper = false;
  for (const Registered& r : registered) {
    lower = lower || has(r.lower.metrics);
    upper = upper || has(r.upper.metrics);
  }
  return lower && upper;
}

std::expected<Registration, BiteError> register_bite(const BiteArch& lower, const BiteArch& upper,
                                                     std::span<const BiteScan> scans, const Priors& priors,
                                                     const qv_jobs::CancelToken* cancel) {
  if (scans.empty()) return std::unexpected(BiteError::message_of("import at least one buccal bite scan"));
  if (scans.size() > 2)
    return std::unexpected(
        BiteError::message_of("at most two bite scans (the two sides, or two takes of the same teeth)"));
  const Mat4& LF = lower.model.frame;
  const Mat4& UF = upper.model.frame;
  const double min_area = param_or("bite_min_area", 90.0);

  std::vector<Registered> regs;
  std::vector<Failure> failures;
  // Gets one entry per scan, whether it succeeds or fails, so that the poses in the result line up
  // with the input scans. A new exit from the loop body must keep this up.
  std::vector<std::optional<Mat4>> poses;
  for (size_t i = 0; i < scans.size(); ++i) {
    if (cancelled(cancel)) return std::unexpected(BiteError::of(BiteErrorKind::Cancelled));
    const BiteScan& scan = scans[i];
    auto fail = [&](BiteError e, bool accepted, std::optional<Mat4> t) {
      failures.push_back({i, std::move(e), accepted});
      poses.push_back(t);
    };
    // The priors belong to the first scan alone; the second is searched without one. Side 2 means
    // that no side is known yet.
    auto lf = fit(lower, scan, i == 0 ? priors.lower : std::nullopt, std::nullopt, 2, "lower", cancel);
    if (!lf) {
      if (lf.error().kind == BiteErrorKind::Cancelled) return std::unexpected(lf.error());
      fail(lf.error(), false, std::nullopt);
      continue;
    }
    if (auto e = check_fit(lf->metrics, "lower", scan.name)) {
      fail(*e, false, std::nullopt);
      continue;
    }
    // Takes scan points through the lower arch's local frame into its original coordinates, where
    // the remaining points of both scans can later be joined.
    const Mat4 T = mul4(LF, lf->pose);
    const Mat3 TR = rot_of(T);
    std::vector<Vec3> rp, rn;
    std::vector<double> rw;
    for (size_t k = 0; k < scan.points.size(); ++k) {
      // The surface lies in the local frame, so the test uses the fitted pose and not T. Points
      // within 0.5 of the lower arch are taken as its own and dropped.
      if (lower.full_surface.nearest(apply_point(lf->pose, scan.points[k]), 0.5)) continue;
      rp.push_back(apply_point(T, scan.points[k]));
      // The sign is applied here, so the remainder carries normals already turned the right way
      // for the lower fit. Normals and weights are read by point index and must match the points
      // in number.
      rn.push_back(mul(TR, scale(scan.normals[k], lf->sign)));
      rw.push_back(scan.weights[k]);
    }
    BiteScan rest = BiteScan::from_parts(scan.name, std::move(rp), std::move(rn), std::move(rw));
    if (min_area > rest.area) {
      fail(BiteError::message_of(fmt::format(
               "'{}' does not contain the upper teeth: the bite scan must include both arches in contact", scan.name)),
           true, T);
      continue;
    }
    std::optional<Mat4> uprior;
    // The prior expects raw scan points, but the remainder has already been moved by T, so T is
    // undone first.
    if (i == 0 && priors.upper) uprior = mul4(*priors.upper, rigid_inverse(T));
    Mat4 H = identity4();
    // Together with the next line, a half turn about the y axis: (x, y, z) becomes (-x, y, -z).
    // This makes the upper arch face the lower one in the starting guess.
    H[0] = -1.0;
    H[10] = -1.0;
    const Mat4 G = mul4(H, rigid_inverse(LF));
    auto uf = fit(upper, rest, uprior, G, side(lf->metrics), "upper", cancel);
    if (!uf) {
      if (uf.error().kind == BiteErrorKind::Cancelled) return std::unexpected(uf.error());
      fail(uf.error(), true, T);
      continue;
    }
    if (auto e = check_fit(uf->metrics, "upper", scan.name)) {
      fail(*e, true, T);
      continue;
    }
    regs.push_back({*lf, *uf, std::move(rest)});
    poses.push_back(T);
  }
  if (regs.empty()) {
    // Prefers the error of a scan that did reach the lower arch, as it got further. The list can't
    // be empty here, because each scan ends up either registered or failed.
    for (const Failure& f : failures)
      if (f.lower_accepted) return std::unexpected(f.error);
    return std::unexpected(failures.front().error);
  }
  if (cancelled(cancel)) return std::unexpected(BiteError::of(BiteErrorKind::Cancelled));

  std::vector<Vec3> agree;
  for (uint32_t k : sub_idx(upper.crown.size(), 4000)) agree.push_back(upper.model.vertices[upper.crown[k]]);
  std::optional<double> agreement;
  // The largest distance between the places where the two scans put the same upper crown points.
  if (regs.size() == 2)
    agreement = disagreement(relation_of(LF, regs[0].upper.pose), relation_of(LF, regs[1].upper.pose), agree);

  Mat4 P = regs[0].upper.pose;
  if (regs.size() == 2) {
    const size_t best = regs[1].upper.metrics.area_mm2 > regs[0].upper.metrics.area_mm2 ? 1 : 0;
    std::vector<Vec3> jp, jn;
    std::vector<double> jw;
    for (const Registered& r : regs) {
      jp.insert(jp.end(), r.scan.points.begin(), r.scan.points.end());
      // Each scan may have its own sign, so it is applied before joining, and the joint refinement
      // runs with 1.0.
      for (const auto& n : r.scan.normals) jn.push_back(scale(n, r.upper.sign));
      jw.insert(jw.end(), r.scan.weights.begin(), r.scan.weights.end());
    }
    const BiteScan joint = BiteScan::from_parts(scans[0].name, std::move(jp), std::move(jn), std::move(jw));
    const Refinement r = fine(upper, joint, regs[best].upper.pose, 1.0, 30000);
    // If the joint refinement fails, the pose of the scan with the larger upper contact area is
    // used.
    P = r.overlap ? r.pose : regs[best].upper.pose;
  }

  Registration out;
  // P leads from the lower arch's coordinates to the upper's local frame. Its inverse after that
  // of UF therefore carries the original upper mesh onto the lower, which stays where it is.
  out.upper_move = mul4(rigid_inverse(P), rigid_inverse(UF));
  const Mat4 reg_upper = mul4(out.upper_move, UF);
  out.relation = mul4(rigid_inverse(LF), reg_upper);
  const double facing = dot(column(LF, 2), column(reg_upper, 2));

  const auto surface = CrownSurface::create(lower.model.vertices, lower.model.triangles, lower.model.labels);
  if (!surface) return std::unexpected(BiteError::message_of("the lower arch has no crown"));
  auto up = upper.model.crown_points(std::nullopt);
  // Moves the upper crown into the lower's local frame, where the surface lies; both the
  // penetration and the opening below depend on this.
  for (auto& p : up.first) p = apply_point(out.relation, p);
  const auto sampled = subsample<Vec3>(up.first, sub_idx(up.first.size(), 15000));
  const auto [contacts, depth] = penetration(*surface, sampled);

  // Opposed occlusal axes give -1, so the limit allows about 26 degrees of tilt. A value of -0.5
  // is reported as 60 degrees apart.
  if (facing > -0.9) {
    BiteError e = BiteError::of(BiteErrorKind::Rejected);
    e.text = fmt::format("the registered arches do not face each other (occlusal planes {:.0f} degrees apart)",
                         std::acos(std::clamp(-facing, -1.0, 1.0)) * 180.0 / std::numbers::pi);
    return std::unexpected(e);
  }
  const double pen_max = param_or("bite_penetration_max", 1.0);
  if (depth > pen_max) {
    BiteError e = BiteError::of(BiteErrorKind::Rejected);
    e.text = fmt::format("interpenetration of {:.2f} mm between the arches (at most {:.1f} mm is plausible)", depth,
                         pen_max);
    return std::unexpected(e);
  }
  const auto lp = lower.model.crown_points(std::nullopt);
  const double opening = contact_offset(lp.first, *surface, up.first, up.second).first;

  const double rms_good = param_or("bite_rms_good", 0.1), coh = param_or("bite_coherence", 0.7);
  const double teeth_v = param_or("bite_teeth", 4.0);
  const uint64_t min_teeth = teeth_v > 0.0 ? static_cast<uint64_t>(teeth_v) : 0;
  // An alias into the result: the verdict below is good just when this list is empty, so every
  // reason has to be added before it is set.
  auto& R = out.reasons;
  for (const Registered& r : regs)
    for (const auto& [m, an] : {std::pair{&r.lower.metrics, "lower"}, std::pair{&r.upper.metrics, "upper"}}) {
      if (m->rms_mm > rms_good) R.push_back(fmt::format("rms_above_good:{}:{}", r.scan.name, an));
      if (m->n_teeth < min_teeth) R.push_back(fmt::format("few_teeth:{}:{}", r.scan.name, an));
      if (m->coherence < coh) R.push_back(fmt::format("low_coherence:{}:{}", r.scan.name, an));
    }
  for (const Failure& f : failures) R.push_back("scan_ignored:" + scans[f.index].name);
  const bool rs = posterior_sides(regs, true), ls = posterior_sides(regs, false);
  // No side with back teeth in both arches gives front_only; exactly one gives one_side_only.
  if (!rs && !ls)
    R.push_back("front_only");
  else if (rs != ls)
    R.push_back("one_side_only");
  if (agreement && *agreement > param_or("bite_agreement", 0.1)) R.push_back("scans_disagree");
  if (depth > param_or("bite_penetration_warn", 0.1)) R.push_back("interpenetration");
  // A negative opening means that the arches are apart, hence the minus sign on the limit.
  if (opening < -param_or("bite_gap_warn", 0.1)) R.push_back("arches_not_in_contact");

  for (const Registered& r : regs) {
    ScanReport s;
    s.scan = r.scan.name;
    const uint8_t sd = side(r.lower.metrics);
    if (sd == 0)
      s.side = "left";
    else if (sd == 1)
      s.side = "right";
    else if (!r.lower.metrics.teeth.empty())
      s.side = "both";
    s.lower = r.lower.metrics;
    s.upper = r.upper.metrics;
    out.scans.push_back(std::move(s));
  }
  for (const Failure& f : failures) out.ignored.push_back({scans[f.index].name, f.error.message()});
  if (agreement) out.agreement_mm = round_to(*agreement, 1000.0);
  out.penetration_mm = round_to(depth, 1000.0);
  out.contact_points = contacts;
  out.opening_at_contact_mm = round_to(opening, 1000.0);
  out.facing = round_to(facing, 1000.0);
  out.verdict = R.empty() ? "good" : "to_review";
  // Scans without an accepted lower fit get the identity as a placeholder.
  for (const auto& p : poses) out.scan_poses.push_back(p.value_or(identity4()));
  return out;
}

}  // namespace qva_algo::bite
