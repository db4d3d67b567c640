// The finishing pipeline: clean, fill holes, denoise, decimate against the
// surface before denoising, final statistics.
#include <chrono>
#include <cmath>
#include <limits>

#include "qv_base/numtext.hpp"
#include "qv_geom/denoise.hpp"
#include "qv_geom/finish.hpp"
#include "qv_geom/holefill.hpp"
#include "qv_geom/qem.hpp"

namespace qv_geom::finish {

namespace {

// Measures from its construction on the steady clock, which adjustments of the system time do not
// affect.
class Timer {
 public:
  Timer() : start_(std::chrono::steady_clock::now()) {}
  float seconds() const {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
    // Whole seconds and the remainder are converted apart and then added: 2500000000 ns gives 2 +
    // 0.5.
    return float(double(ns.count() / 1000000000) + double(ns.count() % 1000000000) / 1e9);
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

std::string num(float v) { return qv_base::num_plain(v); }

}  // namespace

// Works on a cleaned copy and leaves the input alone. Each stage first reports progress, then asks
// for cancellation, and a cancelled run returns an error without a partial mesh. Both callbacks
// are called without a test, so they must hold a callable target.
GeomResult<Finished> finish_mesh(const TriMesh& input, const FinishParams& params,
                                 const std::function<void(FinishStage)>& progress,
                                 const std::function<bool()>& cancel) {
  const float fraction = params.min_island_fraction;
  // The negated range test also refuses NaN, which fails both comparisons.
  if (!(fraction >= 0.0f && fraction <= 1.0f))
    return std::unexpected(GeomError::invalid("min_island_fraction " + num(fraction) + " not in [0, 1]"));
  // The error limit is checked only when optimising, since no other stage reads it.
  if (params.optimise && !(params.max_error_mm > 0.0f && params.max_error_mm <= 1.0f))
    return std::unexpected(GeomError::invalid("max_error_mm " + num(params.max_error_mm) + " not in (0, 1]"));
  const bool denoise_ok = std::isfinite(params.denoise_mm) && params.denoise_mm >= 0.0f;
  const bool normal_ok = params.max_normal_deg >= 0.0f && params.max_normal_deg < 90.0f;
  const bool edge_ok = std::isfinite(params.max_edge_mm) && params.max_edge_mm >= 0.0f;
  if (!denoise_ok || !normal_ok || !edge_ok)
    return std::unexpected(GeomError::invalid("denoise_mm " + num(params.denoise_mm) + " (>= 0), max_normal_deg " +
                                              num(params.max_normal_deg) + " ([0, 90)) or max_edge_mm " +
                                              num(params.max_edge_mm) + " (>= 0) out of range"));
  if (auto ok = input.check(); !ok) return std::unexpected(GeomError::from_mesh(ok.error()));

  Finished out;
  FinishReport& report = out.report;
  report.faces_before = input.faces.size();

  progress(FinishStage::Clean);
  if (cancel()) return std::unexpected(GeomError::cancelled());
  TriMesh mesh;
  {
    const Timer t;
    mesh = clean(input, params.min_island_fraction, report);
    report.clean_s = t.seconds();
  }
  // The later stages are given at least one face; an empty result of cleaning is reported as
  // invalid input.
  if (mesh.faces.empty()) return std::unexpected(GeomError::invalid("nothing left after cleaning"));

  progress(FinishStage::FillHoles);
  if (cancel()) return std::unexpected(GeomError::cancelled());
  {
    const Timer t;
    if (params.fill_holes) {
      holefill::FillParams fp;
      // Zero stands for no limit on the length of a hole's rim.
      fp.max_edges = params.max_hole_edges == 0 ? std::numeric_limits<size_t>::max() : params.max_hole_edges;
      fp.refine = true;
      fp.fair = true;
      fp.fair_curvature = true;
      auto filled = holefill::fill_holes(mesh, fp);
      if (!filled) return std::unexpected(std::move(filled.error()));
      mesh = std::move(filled->mesh);
      report.holes_filled = filled->holes_filled;
    }
    report.holes_s = t.seconds();
  }

  progress(FinishStage::Optimise);
  if (cancel()) return std::unexpected(GeomError::cancelled());
  {
    const Timer stage;
    if (params.optimise) {
      // Copied after the holes are filled and before denoising moves anything, so the decimation
      // is held to this surface and the filled patches belong to it.
      const TriMesh reference = mesh;
      const Timer dt;
      // Denoising may use at most two thirds of the permitted error, which leaves a third for
      // decimation. With max_error_mm 0.3 the cap is 0.2 at most; a denoise_mm of 0.05 stays 0.05,
      // and 0 skips the step.
      const float c = std::min(params.denoise_mm, 2.0f * params.max_error_mm / 3.0f);
      if (c > 0.0f) {
        denoise::DenoiseParams dp{4, 8, 0.35f, c};
        auto moved = denoise::denoise(mesh, dp);
        if (!moved) return std::unexpected(std::move(moved.error()));
        report.denoise_max_mm = *moved;
      }
      report.denoise_s = dt.seconds();
      // Asked again here, so that a cancellation during denoising takes effect before the
      // decimation starts.
      if (cancel()) return std::unexpected(GeomError::cancelled());
      qem::DecimateParams dec;
      // The tolerance is the limit that is meant to act: the ratio is empty, the face target zero
      // and max_error infinite.
      dec.ratio = std::nullopt;
      dec.tolerance = double(params.max_error_mm);
      dec.target_faces = 0;
      dec.max_error = std::numeric_limits<double>::infinity();
      dec.boundary_weight = 100.0;
      dec.max_valence = 12;
      dec.max_normal_angle_deg = double(params.max_normal_deg);
      dec.max_edge = double(params.max_edge_mm);
      dec.keep_boundary = true;
      dec.keep_labels = false;
      dec.check_midpoints = true;
      auto result = qem::decimate_against(mesh, reference, dec);
      if (!result) return std::unexpected(std::move(result.error()));
      mesh = std::move(result->mesh);
      // This is the requested limit, not a measured distance.
      report.max_error_mm = params.max_error_mm;
    }
    report.optimise_s = stage.seconds();
  }
  if (cancel()) return std::unexpected(GeomError::cancelled());

  mesh.update_normals();
  // The statistics describe the final mesh, so the edge table is built after decimation. It also
  // serves the loop count and the non-manifold count below.
  const holefill::Edges edges(mesh.faces, mesh.vertices.size());
  report.boundary_loops = edges.boundary_loops().size();
  // One loop is taken to be the outer rim of an open scan: three loops count as two holes left,
  // one loop as none. The test for zero keeps the unsigned subtraction from wrapping.
  report.holes_left = report.boundary_loops == 0 ? 0 : report.boundary_loops - 1;
  report.non_manifold_edges = size_t(std::count_if(edges.face_counts.begin(), edges.face_counts.end(),
                                                   [](uint32_t c) { return c >= 3; }));
  report.components = mesh.connected_components().size();
  // The sizes must be read before the mesh is moved into the result.
  report.faces_after = mesh.faces.size();
  report.vertices = mesh.vertices.size();
  out.mesh = std::move(mesh);
  return out;
}

}  // namespace qv_geom::finish
