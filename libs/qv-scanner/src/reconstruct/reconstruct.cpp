// The stop-and-capture reconstruction.
#include "qv_scanner/reconstruct/reconstruct.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "qv_base/numtext.hpp"
#include "qv_jobs/parallel.hpp"
#include "../constants.hpp"

namespace qv_scanner::reconstruct {

namespace {

using qv_scanner::detail::kNaN;
using Clock = std::chrono::steady_clock;

// Whole seconds and the remainder are converted separately: 2.5 s becomes 2 plus 500000000 / 1e9.
float seconds_since(Clock::time_point t) {
  const auto d = Clock::now() - t;
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d - s);
  return static_cast<float>(s.count()) + static_cast<float>(ns.count()) / 1e9f;
}

ScanError params(std::string m) { return ScanError::of(ScanErrorKind::InvalidParams, std::move(m)); }

}  // namespace

// Yields the cropped depth with its weights, or nothing when the stop has no crop or no pixel ends
// up with a positive weight. The region of interest is a cylinder around the world z axis, given
// as radius and height, and is tested with the pose as kept, before any refinement.
std::optional<Prepared> prepare(const KeptStop& s, const Rigid& world_from_fusion,
                                const std::optional<std::pair<float, float>>& roi_mm) {
  auto crop = s.crop();
  if (!crop) return std::nullopt;
  const CameraIntrinsics& k = crop->intrinsics;
  if (roi_mm) {
    const auto [r, h] = *roi_mm;
    const Rigid world_from_camera = world_from_fusion.after(s.pose);
    for (size_t i = 0; i < crop->depth.size(); ++i) {
      const float z = crop->depth[i];
      if (!std::isfinite(z)) continue;
      const float x = static_cast<float>(i % k.width), y = static_cast<float>(i / k.width);
      // Back-projects the pixel with the crop's own intrinsics, whose centre is already shifted to
      // match crop coordinates. With cx = 100, fx = 1000 and z = 300, column 150 lies at x = 50 /
      // 1000 * 300 = 15.
      const Vec3f w = world_from_camera.apply({(x - k.cx) / k.fx * z, (y - k.cy) / k.fy * z, z});
      // The floor is -1 rather than 0, so surface down to 1 mm below the plane is kept. The
      // negated test also clears a pixel whose world position came out as NaN.
      if (!(w[0] * w[0] + w[1] * w[1] <= r * r && w[2] >= -1.0f && w[2] <= h)) crop->depth[i] = kNaN;
    }
  }
  // Has to follow the cut above, so that the weights are derived from the depth that will really
  // be fused.
  auto weights = qv_geom::tsdf::depth_weights(crop->depth, k, {2, 3, 4.0f, 75.0f, 200.0f});
  if (std::none_of(weights.begin(), weights.end(), [](float w) { return w > 0.0f; })) return std::nullopt;
  return Prepared{std::move(crop->depth), std::move(weights), k, s.rotate_deg, s.tilt_deg};
}

// Runs refine, fuse and extract in that order. The returned poses, residuals and rejection flags
// are indexed like kept.stops, including stops that were not usable. The poses stay in the fusion
// frame, while the mesh is in the world frame.
ScanResult<Reconstruction> reconstruct(const KeptStops& kept, const ReconstructOptions& o, const Progress& progress,
                                       const Cancel& cancel) {
  // Both limits are allowed, and the negated form refuses NaN as well.
  if (!(o.resolution_mm >= 0.05f && o.resolution_mm <= 1.0f))
    return std::unexpected(params(fmt::format("resolution_mm {} not in [{}, {}]", qv_base::num_plain(o.resolution_mm),
                                              qv_base::num_plain(0.05f), qv_base::num_plain(1.0f))));
  if (!(std::isfinite(o.min_weight) && o.min_weight >= 0.0f))
    return std::unexpected(params(fmt::format("min_weight {} must be >= 0", qv_base::num_plain(o.min_weight))));
  if (kept.stops.empty()) return std::unexpected(ScanError::of(ScanErrorKind::ScanNoStops));
  const auto run_start = Clock::now();
  std::optional<rig::RigGeometry> geometry;
  // Without a calibration, geometry stays empty and refine works without table poses.
  if (kept.calibration) geometry = rig::RigGeometry::from_calibration(*kept.calibration);
  // Unusable stops keep an empty slot instead of being removed, because later steps pair
  // prepared[i] with poses[i] and rejected[i].
  const auto prepared = qv_jobs::par_map(kept.stops.size(), 1, [&](size_t i) {
    return prepare(kept.stops[i], kept.world_from_fusion, kept.roi_mm);
  });
  const uint64_t usable = static_cast<uint64_t>(std::count_if(prepared.begin(), prepared.end(), [](const auto& p) { return p.has_value(); }));
  ReconstructionReport report;
  report.resolution_mm = o.resolution_mm;
  report.stops = usable;
  if (usable == 0) return std::unexpected(ScanError::of(ScanErrorKind::Empty, "stops without measurements"));
  std::vector<Rigid> poses;
  // refine edits poses in place, so it gets a copy and the kept stops remain as they were.
  for (const auto& s : kept.stops) poses.push_back(s.pose);
  // These starting values are also the result when refinement is turned off: poses as kept, NaN
  // residuals and nothing rejected.
  std::vector<float> rms(kept.stops.size(), kNaN);
  std::vector<bool> rejected(kept.stops.size(), false);
  auto announce = [&](ReconstructStage s) {
    if (progress) progress(s);
  };
  auto cancelled = [&] { return cancel && cancel(); };

  announce(ReconstructStage::Refine);
  if (cancelled()) return std::unexpected(ScanError::of(ScanErrorKind::Cancelled));
  const auto refine_start = Clock::now();
  if (o.refine) {
    auto r = refine(prepared, poses, geometry, kept.world_angles_deg, cancel);
    if (!r) return std::unexpected(std::move(r.error()));
    report.refined = r->refined;
    report.passes = r->passes.size();
    report.passes_corrected = r->passes_corrected;
    report.pass_details = r->passes;
    for (const auto& p : r->passes) {
      report.rejected_passes += p.rejected;
      report.rescued_stops += p.rescued_stops;
    }
    // Rejected stops still carry a residual from refine. Turning it into NaN makes mean() skip
    // them, so the averages describe the stops that get fused.
    auto mask = [&](const std::vector<float>& v) {
      std::vector<float> m(std::min(v.size(), r->rejected.size()));
      for (size_t i = 0; i < m.size(); ++i) m[i] = r->rejected[i] ? kNaN : v[i];
      return m;
    };
    const auto before = mask(r->rms_before_mm), after = mask(r->rms_mm);
    report.mean_rms_before_mm = mean(before);
    report.mean_rms_mm = mean(after);
    rms = after;
    rejected = r->rejected;
  }
  uint64_t rejected_usable = 0;
  for (size_t i = 0; i < std::min(rejected.size(), kept.stops.size()); ++i)
    if (prepared[i] && rejected[i]) ++rejected_usable;
  report.rejected_stops = rejected_usable;
  // With 12 stops kept, 10 usable and 2 of those rejected, the report says 8 stops and carries the
  // warning. If all 10 were rejected, the run ends with an error.
  report.stops = usable - rejected_usable;
  if (rejected_usable > 0) report.warning = "scan-views-rejected";
  if (rejected_usable == usable) return std::unexpected(ScanError::of(ScanErrorKind::Empty, "stops that agree with each other"));
  report.refine_s = seconds_since(refine_start);

  announce(ReconstructStage::Fuse);
  const auto fuse_start = Clock::now();
  std::optional<qv_geom::tsdf::TsdfVolume> volume;
  // A new volume at the requested resolution; the one inside refine has a fixed resolution and is
  // in the fusion frame. The second value is four times the resolution but at least 0.3: 0.05
  // gives 0.3 and 0.25 gives 1.0.
  volume.emplace(qv_geom::tsdf::TsdfParams{o.resolution_mm, std::max(4.0f * o.resolution_mm, 0.3f), 1e9f});
  const size_t m = std::min({kept.stops.size(), prepared.size(), rejected.size()});
  for (size_t j = 0; j < m; ++j) {
    if (cancelled()) return std::unexpected(ScanError::of(ScanErrorKind::Cancelled));
    if (!prepared[j] || rejected[j]) continue;
    // Applying world_from_fusion here is what puts the mesh into world coordinates.
    volume->integrate_weighted(prepared[j]->depth, prepared[j]->weights, prepared[j]->intrinsics,
                               to_mat4(kept.world_from_fusion.after(poses[j])));
  }
  report.fuse_s = seconds_since(fuse_start);
  report.blocks = volume->block_count();
  // Computed in double before narrowing: 1000 blocks give 4128000 / 1048576, about 3.94.
  report.memory_mb = static_cast<float>(static_cast<double>(report.blocks) * 4128.0 / 1048576.0);

  announce(ReconstructStage::Extract);
  if (cancelled()) return std::unexpected(ScanError::of(ScanErrorKind::Cancelled));
  const auto extract_start = Clock::now();
  qv_mesh::TriMesh mesh = volume->extract_mesh_with(o.min_weight);
  // Frees the volume as soon as the mesh exists; the block count had to be read before this.
  volume.reset();
  report.extract_s = seconds_since(extract_start);
  // A volume with blocks can still give no faces, for instance when min_weight is above what the
  // stops contributed.
  if (mesh.faces.empty()) return std::unexpected(ScanError::of(ScanErrorKind::Empty, "mesh"));
  report.vertices = mesh.vertices.size();
  report.faces = mesh.faces.size();
  report.seconds = seconds_since(run_start);
  return Reconstruction{std::move(mesh), std::move(poses), std::move(rms), std::move(rejected), std::move(report)};
}

}  // namespace qv_scanner::reconstruct
