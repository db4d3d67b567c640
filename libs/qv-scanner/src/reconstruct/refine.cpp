// Stop pose refinement: passes of equal tilt aligned as rigid bodies, stops
// judged against the volume, conflicting ones rescued or dropped, two
// sweeps of leave-one-out re-tracking, and the re-anchoring to the table.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "qv_geom/icp.hpp"
#include "qv_jobs/parallel.hpp"
#include "qv_scanner/reconstruct/reconstruct.hpp"
#include "../constants.hpp"

namespace qv_scanner::reconstruct {

namespace {

using tracking::TrackParams;
using qv_scanner::detail::kNaN;
constexpr double kDeg = tracking::kDegPerRad;

// Undecided means too little overlap to tell. Such a stop is fused all the same; only Conflicts
// leads to a rescue or a rejection.
enum class Verdict : uint8_t { Agrees = 0, Conflicts = 1, Undecided = 2 };

const TrackParams kAlign{8, 200, 3000, 0.002, {0.8f, 0.4f, 0.25f}, 0.2f, 0.35f, 2.0f, 2.0f, 200, 4.0f, 30.0f};
// The two rescue sets differ only in the braced triple: the first goes from 2.0 down to 0.8, and
// the second continues from 0.5 to 0.25, starting at the pose the first one found.
const TrackParams kRescue1{8, 200, 10000, 0.002, {2.0f, 1.2f, 0.8f}, 0.2f, 0.35f, 3.0f, 3.0f, 400, 4.0f, 30.0f};
const TrackParams kRescue2{8, 200, 10000, 0.002, {0.5f, 0.35f, 0.25f}, 0.2f, 0.35f, 3.0f, 3.0f, 400, 4.0f, 30.0f};
const TrackParams kSweep{8, 200, 10000, 0.002, {0.8f, 0.4f, 0.25f}, 0.2f, 0.35f, 2.0f, 2.0f, 400, 4.0f, 30.0f};

// With 4000 points, 300 pairs are below the tenth required (400), so the verdict is Undecided.
// With 2000 pairs, agreement takes at least 1000 close ones, at most 200 behind and a median of at
// most 0.2 mm. rescue() repeats these limits in its own test, so the two have to change together.
Verdict judge(const Agreement& a) {
  const double pairs = static_cast<double>(a.pairs);
  if (a.pairs < 200 || 0.1 * static_cast<double>(a.points) > pairs) return Verdict::Undecided;
  if (0.5 * pairs > static_cast<double>(a.close) || !(a.median_mm <= 0.2) || static_cast<double>(a.behind) > 0.1 * pairs)
    return Verdict::Conflicts;
  return Verdict::Agrees;
}

bool finite_pose(const Rigid& r) {
  for (const auto& c : r.cols)
    for (float v : c)
      if (!std::isfinite(v)) return false;
  for (float v : r.t)
    if (!std::isfinite(v)) return false;
  return true;
}

double len3(const Vec3d& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
Vec3d sub(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// In the camera frame of the sample; an empty sample gives the origin.
Vec3d sample_centroid(const tracking::FrameSample& s) {
  Vec3d c{0, 0, 0};
  for (const auto& p : s.points) c = {c[0] + p[0], c[1] + p[1], c[2] + p[2]};
  if (!s.points.empty()) {
    const double n = static_cast<double>(s.points.size());
    c = {c[0] / n, c[1] / n, c[2] / n};
  }
  return c;
}

// Unit quaternion (x, y, z, w) of a rotation matrix, trace-based with four branches.
std::array<double, 4> quat_of(const RigidD& d) {
  // The matrix is stored by columns, so the indices are swapped to read it as row, column.
  auto m = [&](int r, int c) { return d.matrix[c][r]; };
  const double tr = m(0, 0) + m(1, 1) + m(2, 2);
  std::array<double, 4> q;
  // Each branch divides by a term built from the trace or the largest diagonal entry, which keeps
  // s well away from zero. A half turn about x has the diagonal 1, -1, -1 and trace -1, so the
  // next branch runs with s = 4 and gives (1, 0, 0, 0).
  if (tr > 0.0) {
    const double s = std::sqrt(tr + 1.0) * 2.0;
    q = {(m(2, 1) - m(1, 2)) / s, (m(0, 2) - m(2, 0)) / s, (m(1, 0) - m(0, 1)) / s, 0.25 * s};
  } else if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
    const double s = std::sqrt(1.0 + m(0, 0) - m(1, 1) - m(2, 2)) * 2.0;
    q = {0.25 * s, (m(0, 1) + m(1, 0)) / s, (m(0, 2) + m(2, 0)) / s, (m(2, 1) - m(1, 2)) / s};
  } else if (m(1, 1) > m(2, 2)) {
    const double s = std::sqrt(1.0 + m(1, 1) - m(0, 0) - m(2, 2)) * 2.0;
    q = {(m(0, 1) + m(1, 0)) / s, 0.25 * s, (m(1, 2) + m(2, 1)) / s, (m(0, 2) - m(2, 0)) / s};
  } else {
    const double s = std::sqrt(1.0 + m(2, 2) - m(0, 0) - m(1, 1)) * 2.0;
    q = {(m(0, 2) + m(2, 0)) / s, (m(1, 2) + m(2, 1)) / s, 0.25 * s, (m(1, 0) - m(0, 1)) / s};
  }
  return q;
}

// Expects a unit quaternion; any other length would scale the result. The braces below are
// columns, not rows.
RigidD rotation_of_quat(double x, double y, double z, double w) {
  RigidD r;
  r.matrix[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)};
  r.matrix[1] = {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)};
  r.matrix[2] = {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)};
  return r;
}

// Maps a float to an integer that sorts the same way. Bit patterns of negative floats grow with
// magnitude, so their lower 31 bits are flipped: -2.0f then sorts below -1.0f, and -0.0f gets -1,
// just under +0.0f at 0. NaN gets a fixed place too, so the sort using this key has a consistent
// order.
int32_t total_key(float v) {
  const int32_t b = std::bit_cast<int32_t>(v);
  return b < 0 ? static_cast<int32_t>(b ^ 0x7FFFFFFF) : b;
}

// Stops of nearly equal tilt, handled as one rigid group. tilt is that of the first stop that
// opened the group, and stops holds indices into poses and prepared.
struct Pass {
  float tilt;
  std::vector<size_t> stops;
  PassReport report;
};

}  // namespace

// Changes poses in place, and a cancelled run may leave them partly changed. The volume is built
// pass by pass, each new pass being aligned to and judged against what is already there. Two
// sweeps then take out one stop at a time and track it again, and a last common correction moves
// the whole set back towards the table poses.
ScanResult<RefineOutcome> refine(const std::vector<std::optional<Prepared>>& prepared, std::vector<Rigid>& poses,
                                 const std::optional<rig::RigGeometry>& G,
                                 const std::optional<std::pair<float, float>>& wa, const Cancel& cancel) {
  const size_t n = poses.size();
  auto cancelled = [&] { return cancel && cancel(); };
  const auto cancel_error = [] { return std::unexpected(ScanError::of(ScanErrorKind::Cancelled)); };
  // The pose the rig geometry predicts for a stop from its angles. It stays empty without geometry
  // or world angles, and for stops that are not usable.
  std::vector<std::optional<Rigid>> table(n);
  for (size_t i = 0; i < n && i < prepared.size(); ++i)
    if (G && wa && prepared[i])
      table[i] = table_pose(*G, wa->first, wa->second, prepared[i]->rotate_deg, prepared[i]->tilt_deg);
  // One fixed sample per stop, in camera coordinates, so the same points can be judged under any
  // candidate pose.
  const auto check = qv_jobs::par_map(n, 1, [&](size_t i) -> std::optional<tracking::FrameSample> {
    if (i >= prepared.size() || !prepared[i]) return std::nullopt;
    return samples(*prepared[i], 4000);
  });
  const std::vector<Rigid> original = poses;
  // Kept in the fusion frame: poses are used directly here, without world_from_fusion.
  TsdfVolume vol({0.25f, 1.0f, 1e9f});
  RefineOutcome out;
  out.rms_before_mm.assign(n, kNaN);
  out.rms_mm.assign(n, kNaN);
  out.rejected.assign(n, false);
  std::vector<bool> rescued(n, false);
  auto has = [&](size_t i) { return i < prepared.size() && prepared[i].has_value(); };
  // Uses the pose stored at the time of the call, so poses[i] has to be updated before adding. The
  // sweeps later remove the stop with the same stored pose.
  auto add = [&](size_t i) {
    const auto& p = *prepared[i];
    vol.integrate_weighted(p.depth, p.weights, p.intrinsics, to_mat4(poses[i]));
  };
  auto verdict = [&](size_t i, const Rigid& pose) {
    if (!has(i) || !check[i]) return Verdict::Undecided;
    return judge(agreement(vol, *prepared[i], *check[i], pose));
  };

  // Passes of equal tilt, least tilted (then larger) first.
  std::vector<Pass> passes;
  for (size_t i = 0; i < n; ++i) {
    if (!has(i)) continue;
    const float t = prepared[i]->tilt_deg;
    // Compared with the tilt that opened the pass, not with its latest member: after 30.00, a stop
    // at 30.04 joins, but one at 30.08 opens a new pass.
    auto it = std::find_if(passes.begin(), passes.end(), [&](const Pass& p) { return std::fabs(p.tilt - t) <= 0.05f; });
    if (it == passes.end()) {
      passes.push_back({t, {i}, {}});
    } else {
      it->stops.push_back(i);
    }
  }
  // The order decides which pass becomes the reference, since the first one is added without
  // alignment or judgement. Tilts of -30 and 30 tie, and the pass with more stops goes first.
  std::stable_sort(passes.begin(), passes.end(), [](const Pass& a, const Pass& b) {
    const float fa = std::fabs(a.tilt), fb = std::fabs(b.tilt);
    if (fa != fb) return fa < fb;
    return a.stops.size() > b.stops.size();
  });

  // Finds one correction T, in the fusion frame, that moves all stops of the pass together and so
  // keeps their relative poses. Every early return leaves the poses untouched, because T is
  // applied only at the end.
  auto align_pass = [&](Pass& pass) {
    std::vector<size_t> idx;
    std::vector<tracking::FrameSample> smp;
    std::vector<RigidD> pose_d;
    for (size_t i : pass.stops) {
      idx.push_back(i);
      smp.push_back(samples(*prepared[i], 3000));
      pose_d.push_back(to_d(poses[i]));
    }
    if (idx.empty()) return;
    RigidD T;
    std::vector<tracking::ModelView> views;
    // Goes from coarse to fine. The views are made anew for each scale from the latest T and then
    // stay fixed during the inner iterations.
    for (double scale : {3.0, 1.5, 0.8, 0.4, 0.25}) {
      views.clear();
      for (size_t j = 0; j < idx.size(); ++j)
        views.push_back(tracking::ModelView::create(vol, prepared[idx[j]]->intrinsics, to_f(T.after(pose_d[j])), kAlign));
      for (int it = 0; it < 6; ++it) {
        std::vector<Vec3d> src, dst, nrm;
        std::vector<double> w;
        for (size_t j = 0; j < idx.size(); ++j) {
          for (const auto& pr : views[j].pairs(smp[j], T.after(pose_d[j]), scale)) {
            const Vec3d d = sub(pr.target, pr.point);
            const double r = (d[0] * pr.normal[0] + d[1] * pr.normal[1] + d[2] * pr.normal[2]) / scale;
            src.push_back(pr.point);
            dst.push_back(pr.target);
            nrm.push_back(pr.normal);
            // Distances along the normal are weighted by how they compare with the scale: at scale
            // 0.4 a distance of 0.2 gives r = 0.5 and weight 0.75 * 0.75 = 0.5625, while a
            // distance of 0.4 or more counts for nothing. A smaller scale therefore shuts out
            // outliers more strictly.
            w.push_back(std::fabs(r) < 1.0 ? (1 - r * r) * (1 - r * r) : 0.0);
          }
        }
        if (src.size() < 200) return;
        auto step = qv_geom::icp::point_to_plane_solve(src, dst, nrm, std::span<const double>(w), 0.002);
        if (!step) return;
        // The pairs are in the fusion frame with T already applied, so the new step goes on the
        // left.
        T = step->transform.after(T);
        if (qv_geom::icp::rotation_angle(step->transform) < 1e-6 && len3(step->transform.translation) < 1e-5) break;
      }
    }
    // The shift is measured at the centre of the sampled points, because T's own translation also
    // depends on how far the surface lies from the origin.
    Vec3d c{0, 0, 0};
    double count = 0;
    for (size_t j = 0; j < idx.size(); ++j)
      for (const auto& p : smp[j].points) {
        const Vec3d q = pose_d[j].apply({p[0], p[1], p[2]});
        c = {c[0] + q[0], c[1] + q[1], c[2] + q[2]};
        count += 1;
      }
    if (count > 0) c = {c[0] / count, c[1] / count, c[2] / count};
    const double angle = qv_geom::icp::rotation_angle(T) * kDeg;
    const double shift = len3(sub(T.apply(c), c));
    if (angle > 5.0 || shift > 5.0) return;
    auto cost = [&](const RigidD& X) {
      double sum = 0;
      for (size_t j = 0; j < idx.size(); ++j) sum += views[j].fit(smp[j], X.after(pose_d[j]), 0.25).cost;
      return sum;
    };
    // Both costs use the views of the last scale, so they are comparable. The correction must
    // lower the cost by more than 0.1 percent: from 100 it has to get below 99.9.
    if (cost(T) < 0.999 * cost(RigidD{})) {
      for (size_t j = 0; j < idx.size(); ++j) {
        poses[idx[j]] = to_f(T.after(pose_d[j]));
        // The table pose moves with the stop. Otherwise the sweep limits would count the
        // correction of the whole pass as an error of the single stop, and the final re-anchoring
        // would pull against it.
        if (table[idx[j]]) table[idx[j]] = to_f(T.after(to_d(*table[idx[j]])));
      }
      ++out.passes_corrected;
      pass.report.corrected_deg = static_cast<float>(angle);
      pass.report.corrected_mm = static_cast<float>(shift);
    }
  };

  // Tracks a conflicting stop again in two runs and returns a pose only if it passes every test
  // below; the caller stores it. The first run needs just a finite result, the second must also
  // report success.
  auto rescue = [&](size_t i) -> std::optional<Rigid> {
    const auto& p = *prepared[i];
    const auto s = samples(p, 10000);
    const Rigid P = poses[i];
    const auto v1 = tracking::ModelView::create(vol, p.intrinsics, P, kRescue1);
    const auto r1 = tracking::track_in_view(v1, s, P, kRescue1);
    if (!finite_pose(r1.pose)) return std::nullopt;
    const auto v2 = tracking::ModelView::create(vol, p.intrinsics, r1.pose, kRescue2);
    const auto r2 = tracking::track_in_view(v2, s, r1.pose, kRescue2);
    if (!finite_pose(r2.pose) || !r2.ok) return std::nullopt;
    const Rigid N = r2.pose;
    const RigidD Pd = to_d(P), Nd = to_d(N);
    // A result more than 3 degrees or 3 mm from the starting pose is refused, the distance being
    // taken at the sample centroid.
    if (qv_geom::icp::rotation_angle(inverse_d(Pd).after(Nd)) * kDeg > 3.0) return std::nullopt;
    const Vec3d c = sample_centroid(s);
    if (len3(sub(Nd.apply(c), Pd.apply(c))) > 3.0) return std::nullopt;
    if (!check[i]) return std::nullopt;
    const Agreement a = agreement(vol, p, *check[i], N);
    const double pairs = static_cast<double>(a.pairs);
    // The same limits as an Agrees verdict, so an undecided result does not count as rescued.
    if (a.pairs >= 200 && 0.1 * static_cast<double>(a.points) <= pairs && 0.5 * pairs <= static_cast<double>(a.close) &&
        static_cast<double>(a.behind) <= 0.1 * pairs && a.median_mm <= 0.2)
      return N;
    return std::nullopt;
  };

  for (size_t k = 0; k < passes.size(); ++k) {
    Pass& pass = passes[k];
    if (cancelled()) return cancel_error();
    pass.report.tilt_deg = pass.tilt;
    pass.report.stops = pass.stops.size();
    // The reference pass goes in as it is, since there is no surface yet to compare it with.
    if (k == 0) {
      for (size_t i : pass.stops) add(i);
      continue;
    }
    align_pass(pass);
    std::vector<Verdict> vs;
    // The whole pass is judged before any of its stops is added, so the verdicts rest on earlier
    // passes alone.
    for (size_t i : pass.stops) vs.push_back(verdict(i, poses[i]));
    const size_t decidable = std::count_if(vs.begin(), vs.end(), [](Verdict v) { return v != Verdict::Undecided; });
    const size_t agreeing = std::count(vs.begin(), vs.end(), Verdict::Agrees);
    // Undecided stops have no vote. With 8 decidable stops, 3 agreeing reject the pass and 4 keep
    // it; with none decidable the pass is kept.
    if (decidable > 0 && 0.5 * static_cast<double>(decidable) > static_cast<double>(agreeing)) {
      for (size_t i : pass.stops) out.rejected[i] = true;
      pass.report.rejected = true;
      continue;
    }
    for (size_t j = 0; j < pass.stops.size(); ++j) {
      const size_t i = pass.stops[j];
      if (cancelled()) return cancel_error();
      if (vs[j] != Verdict::Conflicts) {
        add(i);
      } else if (auto N = rescue(i)) {
        poses[i] = *N;
        // A rescued stop no longer follows its table pose, so the sweeps use the limits relative
        // to its current pose for it, and it is left out of the re-anchoring.
        table[i].reset();
        rescued[i] = true;
        ++pass.report.rescued_stops;
        add(i);
      } else {
        // Never added to the volume, which is why the sweeps have to skip rejected stops instead
        // of removing them.
        out.rejected[i] = true;
      }
    }
  }

  for (int sweep = 0; sweep < 2; ++sweep) {
    for (size_t i = 0; i < n; ++i) {
      if (!has(i) || out.rejected[i]) continue;
      if (cancelled()) return cancel_error();
      const auto& p = *prepared[i];
      const Rigid P = poses[i];
      // Takes out the stop's own contribution, so it is compared with the other stops and not with
      // itself. The pose has to be the one it was added with, or traces of it would remain in the
      // volume.
      vol.deintegrate_weighted(p.depth, p.weights, p.intrinsics, to_mat4(P));
      const auto s = samples(p, 10000);
      const auto view = tracking::ModelView::create(vol, p.intrinsics, P, kSweep);
      const auto before = view.fit(s, to_d(P), 0.25);
      const auto r = tracking::track_in_view(view, s, P, kSweep);
      const Rigid N = r.pose;
      bool plausible = r.ok;
      if (plausible) {
        // With a table pose, the new pose is limited by its total deviation from the table, so
        // small steps cannot add up over the sweeps. Without one, the limit is on this step alone.
        if (G && table[i]) {
          const auto c = stop_correction(*G, *table[i], N, p.tilt_deg);
          plausible = std::fabs(c.about_deg) <= 1.5 && c.off_axis_deg <= 1.0 && c.shift_mm <= 1.5;
        } else {
          const RigidD M = inverse_d(to_d(P)).after(to_d(N));
          plausible = qv_geom::icp::rotation_angle(M) * kDeg <= 1.0 && len3(M.translation) <= 1.0;
        }
      }
      double rms = before.rms_mm;
      if (plausible) {
        const auto after = view.fit(s, to_d(N), 0.25);
        // Old and new pose are measured in the same view and at the same scale. If the gain is 0.1
        // percent or less, the stop keeps its pose and its earlier residual.
        if (after.cost < 0.999 * before.cost) {
          poses[i] = N;
          rms = after.rms_mm;
        }
      }
      // The residual before refinement comes from the first sweep, while rms_mm is overwritten by
      // the second.
      if (sweep == 0) out.rms_before_mm[i] = static_cast<float>(before.rms_mm);
      out.rms_mm[i] = static_cast<float>(rms);
      // Tested while the stop is still out of the volume, and only in the last sweep, after its
      // pose has had both chances to settle. A conflicting stop is simply not put back.
      if (sweep == 1 && check[i] && judge(agreement(vol, p, *check[i], poses[i])) == Verdict::Conflicts) {
        out.rejected[i] = true;
        continue;
      }
      // Puts the stop back at its possibly new pose before the next one is taken out.
      add(i);
    }
  }

  for (auto& pass : passes) {
    pass.report.rejected_stops = static_cast<uint64_t>(
        std::count_if(pass.stops.begin(), pass.stops.end(), [&](size_t i) { return out.rejected[i]; }));
    out.passes.push_back(pass.report);
  }
  std::stable_sort(out.passes.begin(), out.passes.end(),
                   [](const PassReport& a, const PassReport& b) { return total_key(a.tilt_deg) < total_key(b.tilt_deg); });
  // Counted before the re-anchoring below, which moves the whole set and would make nearly every
  // stop look refined.
  for (size_t i = 0; i < n; ++i)
    if (!out.rejected[i] && !(poses[i] == original[i])) ++out.refined;

  // Averages how far the refined poses have drifted from their table poses and applies that one
  // correction to all poses, rejected and rescued ones included. Relative poses do not change, so
  // the fit between stops is kept.
  if (G && wa) {
    const Vec3f pf = G->tilt(wa->second).apply(G->axis_point);
    const Vec3d p{pf[0], pf[1], pf[2]};
    Vec3d wsum{0, 0, 0}, dsum{0, 0, 0};
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!table[i] || out.rejected[i] || rescued[i]) continue;
      // The fusion-frame motion that would carry the refined pose back onto its table pose.
      const RigidD D = to_d(*table[i]).after(inverse_d(to_d(poses[i])));
      const auto q = quat_of(D);
      const Vec3d v{q[0], q[1], q[2]};
      const double vl = len3(v);
      Vec3d omega{0, 0, 0};
      // Turns the quaternion into a rotation vector, axis times angle, which can be averaged by
      // components for small rotations. Below the limit the rotation counts as zero, which avoids
      // dividing by a vanishing length.
      if (vl >= 1e-8) {
        const double a = 2.0 * std::atan2(vl, q[3]);
        omega = {v[0] / vl * a, v[1] / vl * a, v[2] / vl * a};
      }
      // The drift is measured at a point on the tilted axis, so the translation average does not
      // depend on the distance to the origin.
      const Vec3d d = sub(D.apply(p), p);
      for (int c = 0; c < 3; ++c) {
        wsum[c] += omega[c];
        dsum[c] += d[c];
      }
      ++k;
    }
    if (k > 0) {
      const double kd = static_cast<double>(k);
      const Vec3d wm{wsum[0] / kd, wsum[1] / kd, wsum[2] / kd}, dm{dsum[0] / kd, dsum[1] / kd, dsum[2] / kd};
      const double ang = len3(wm);
      RigidD R;
      if (ang > 0.0) {
        const double s = std::sin(ang / 2) / ang;
        R = rotation_of_quat(wm[0] * s, wm[1] * s, wm[2] * s, std::cos(ang / 2));
      }
      RigidD C = R;
      const Vec3d rp = R.rotate(p);
      // Chosen so that C moves p by exactly the mean displacement: R * p + (p - R * p + dm) = p +
      // dm.
      C.translation = {p[0] - rp[0] + dm[0], p[1] - rp[1] + dm[1], p[2] - rp[2] + dm[2]};
      for (auto& pose : poses) pose = to_f(C.after(to_d(pose)));
    }
  }
  return out;
}

}  // namespace qv_scanner::reconstruct
