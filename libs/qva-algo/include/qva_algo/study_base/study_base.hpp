#pragma once
// Study models: both arch scans set on trimmed ABO or European bases in one
// common frame, each closed into one solid in a distance field and measured
// against its design.
#include <chrono>
#include <functional>
#include <optional>

#include "qva_algo/study_base/design.hpp"
#include "qva_algo/study_base/frame.hpp"
#include "qva_algo/study_base/outline.hpp"
#include "qva_algo/study_base/params.hpp"
#include "qva_algo/study_base/solids.hpp"
#include "qva_algo/study_base/report.hpp"

namespace qva_algo::study_base {

// Dense voxels of a model's box at voxel_mm beyond which a run is refused.
inline constexpr double kMaxBoxVoxels = 2.0e9;
// The protection disc is searched cell by cell: its radius is bounded.
inline constexpr double kMaxSulcusReachMm = 50.0;

// The arch's clock, injectable so tests see fixed times.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct Heights {
  double depth = 0.0;      // D: base plane below the occlusal plane
  double thickness = 0.0;  // T
};

struct Model {
  ArchReport report;
  qv_mesh::TriMesh mesh;  // world coordinates
};

// The study model of one prepared arch.
Result<Model> build_model(const Prepared& arch, const Heights& heights, const Designed& design,
                          const Common& common, const Params& params, std::vector<Warning>& warnings,
                          const Clock& clock);

Result<Output> run(const std::optional<ArchInput>& upper, const std::optional<ArchInput>& lower,
                   const Params& params, const Clock& clock = {});

}  // namespace qva_algo::study_base
