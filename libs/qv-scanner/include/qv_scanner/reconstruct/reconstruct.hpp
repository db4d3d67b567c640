#pragma once
// The stop-and-capture reconstruction: the kept stops are cropped, limited
// to the region over the platter, weighted, optionally refined against each
// other (`refine`), fused into a fine volume at the requested resolution and
// extracted as a mesh, with a report of what happened and how long it took.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qv_scanner/reconstruct/report.hpp"
#include "qv_scanner/reconstruct/stops.hpp"

namespace qv_scanner::reconstruct {

struct ReconstructOptions {
  float resolution_mm = 0.1f;
  float min_weight = 1.0f;
  bool refine = true;
};

enum class ReconstructStage : uint8_t { Refine, Fuse, Extract };

struct RefineOutcome {
  std::vector<float> rms_before_mm;
  std::vector<float> rms_mm;
  std::vector<bool> rejected;
  std::vector<PassReport> passes;
  uint64_t refined = 0;
  uint64_t passes_corrected = 0;
};

struct Reconstruction {
  qv_mesh::TriMesh mesh;
  std::vector<Rigid> poses;
  std::vector<float> rms_mm;
  std::vector<bool> rejected;
  ReconstructionReport report;
};

using Cancel = std::function<bool()>;
using Progress = std::function<void(ReconstructStage)>;

// The prepared stop (crop, region of interest, weights), or none without a usable pixel.
std::optional<Prepared> prepare(const KeptStop& s, const Rigid& world_from_fusion,
                                const std::optional<std::pair<float, float>>& roi_mm);

// Refines the poses in place, pass by pass and stop by stop; fails only when cancelled.
ScanResult<RefineOutcome> refine(const std::vector<std::optional<Prepared>>& prepared, std::vector<Rigid>& poses,
                                 const std::optional<rig::RigGeometry>& geometry,
                                 const std::optional<std::pair<float, float>>& world_angles_deg, const Cancel& cancel);

ScanResult<Reconstruction> reconstruct(const KeptStops& kept, const ReconstructOptions& options,
                                       const Progress& progress, const Cancel& cancel);

}  // namespace qv_scanner::reconstruct
