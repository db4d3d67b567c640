/*
 * Measures how far the last stop has drifted from the first after a full turn, spreads that error
 * over the stops, and removes samples that recur as background. The volume is rebuilt from the
 * stored samples only if poses or samples changed. A nonzero F.integrated ends the work after the
 * measurement, before any stop is altered. Without rig geometry, or with a start index past the
 * last stop, the result is empty.
 */
#include "qv_scanner/session/loop.hpp"

#include <cmath>

#include "qv_scanner/reconstruct/stops.hpp"
#include "qv_scanner/rig/calib.hpp"
#include "qv_scanner/rig/fit.hpp"

namespace qv_scanner::session {

LoopClosure close_loop(Fusion& F, const std::optional<rig::RigGeometry>& G, float v, uint64_t f) {
  LoopClosure out;
  const uint64_t n = F.stops.size();
  if (!G || f >= n) return out;
  const StopRecord& first = F.stops[f];
  const uint64_t U = n - f - 1;
  {
    const StopRecord& L = F.stops.back();
    // Either turning direction counts: 0 to 359.5 degrees is 0.5 off a full turn and passes.
    if (U >= 3 && std::fabs(std::fabs(L.rotate_deg - first.rotate_deg) - 360.0f) <= 1.0f &&
        std::fabs(L.tilt_deg - first.tilt_deg) <= 0.1f) {
      // Holds the first stop alone, so the last one is not matched against its own neighbours.
      qv_geom::tsdf::TsdfVolume vol(Fusion::volume_params(v));
      vol.integrate(first.depth(), first.intrinsics, to_mat4(first.pose));
      const auto params = reconstruct::stop_track_params();
      const auto s = sample(L.depth(), L.intrinsics, params, &*G, L.tilt_deg);
      const auto r = tracking::track_frame(vol, s, L.intrinsics, L.pose, params);
      if (r.ok) {
        const auto [point, dir] = G->axis_at(L.tilt_deg);
        const RigidD M = inverse_d(to_d(L.pose)).after(to_d(r.pose));
        out.error_deg = static_cast<float>(rig::angle_about(M.matrix, {dir[0], dir[1], dir[2]}) * tracking::kDegPerRad);
      }
    }
  }
  if (F.integrated != 0) return out;

  bool corrected = false;
  const float e = out.error_deg.value_or(0.0f);
  if (std::fabs(e) >= 0.02f && std::fabs(e) <= 3.0f) {
    const Rigid t = G->tilt(first.tilt_deg);
    const Vec3f a = t.apply(G->axis_point), d = t.rotate(G->axis_dir);
    for (uint64_t k = f; k < n; ++k) {
      const float j = static_cast<float>(k - f);
      // A linear share: with U = 4 and e = 0.8 the stops turn by 0, 0.2, 0.4, 0.6 and 0.8 degrees.
      // A nonzero e implies U >= 3, so the divisor is not zero.
      F.stops[k].pose = F.stops[k].pose.after(rig::about(a, d, j * e / static_cast<float>(U)));
    }
    corrected = true;
  }
  if (n - f >= 8) {
    std::vector<rig::DepthImage> images;
    for (uint64_t k = f; k < n; ++k) images.push_back(std::make_shared<const std::vector<float>>(F.stops[k].depth()));
    const rig::Background B = rig::Background::from_frames_with(images, 1.5f, 0.85f);
    uint64_t total = 0, matched = 0;
    for (uint64_t k = f; k < n; ++k) {
      total += F.stops[k].sample_count();
      for (const auto& [i, z] : *F.stops[k].samples) matched += B.is_background(i, z);
    }
    // If more than 30 percent of the samples match, nothing is removed.
    if (matched > 0 && static_cast<float>(matched) <= 0.3f * static_cast<float>(total)) {
      for (uint64_t k = f; k < n; ++k) {
        // A fresh list: holders of the old one (kept stops handed out) keep theirs.
        auto kept = std::make_shared<std::vector<StopSample>>();
        for (const auto& [i, z] : *F.stops[k].samples)
          if (!B.is_background(i, z)) kept->push_back({i, z});
        F.stops[k].samples = std::move(kept);
      }
      out.removed_px = matched;
    }
  }
  if (out.removed_px > 0 || corrected) {
    qv_geom::tsdf::TsdfVolume vol(Fusion::volume_params(v));
    // Stops before f belong to the volume too, so the rebuild covers them all.
    for (const auto& s : F.stops) vol.integrate(s.depth(), s.intrinsics, to_mat4(s.pose));
    F.volume = std::move(vol);
    F.pose = F.stops.back().pose;
    out.rebuilt = true;
  }
  return out;
}

}  // namespace qv_scanner::session
