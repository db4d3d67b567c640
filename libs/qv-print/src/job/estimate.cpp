/*
 * Estimates volume, print time and vat fill for a job. Mesh volume comes either from a signed sum
 * over triangles or, where bodies may overlap, from slicing on a fine grid. Times and fill levels
 * use the machine parameters when they are given and simpler rules when they are not.
 */
#include <algorithm>
#include <cmath>

#include "qv_print/job/job.hpp"
#include "qv_print/slice/slice.hpp"

namespace qv_print::job {

namespace {
uint32_t clamp_u32(double v) {
  // Written as a negation so that NaN also ends up as 0; converting it to an integer would be
  // undefined.
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return uint32_t(v);
}
}  // namespace

// Sums the signed volumes of the tetrahedra between the origin and each triangle. On a closed mesh
// with outward faces the parts outside cancel; inward faces give a negative result, and
// overlapping bodies count twice.
double mesh_volume_mm3(const qv_mesh::TriMesh& mesh) {
  double sum = 0.0;
  for (const auto& f : mesh.faces) {
    const auto& a = mesh.vertices[f[0]];
    const auto& b = mesh.vertices[f[1]];
    const auto& c = mesh.vertices[f[2]];
    const double ax = a[0], ay = a[1], az = a[2], bx = b[0], by = b[1], bz = b[2], cx = c[0], cy = c[1], cz = c[2];
    sum += (ax * (by * cz - bz * cy) + ay * (bz * cx - bx * cz) + az * (bx * cy - by * cx)) / 6.0;
  }
  return sum;
}

JobResult<double> union_volume_mm3(const qv_mesh::TriMesh& mesh) {
  const auto box = mesh.aabb();
  if (!box) return 0.0;
  const double ex = double(box->max[0] - box->min[0]), ey = double(box->max[1] - box->min[1]);
  // Counts 0.1 mm cells plus one spare on either side: 10 mm needs 100 + 2 = 102. NaN is caught
  // first because clamp would pass it on to the integer cast.
  auto cells = [](double e) {
    const double n = std::ceil(e / 0.1);
    const double c = std::isnan(n) ? 0.0 : std::clamp(n, 0.0, 4294967295.0);
    return uint64_t(c) + 2;
  };
  const uint64_t nx = cells(ex), ny = cells(ey);
  qv_mesh::TriMesh shifted = mesh;
  // Moves the lower corner one cell in from the grid edge, into the spare border; z stays as it
  // is.
  const float dx = 0.1f - box->min[0], dy = 0.1f - box->min[1];
  for (auto& v : shifted.vertices) {
    v[0] += dx;
    v[1] += dy;
  }
  profile::PrinterProfile p;
  p.id = "union";
  p.machine_name = "union";
  // Beyond 32 bits the slicer's own limit refuses the grid.
  p.resolution_x = uint32_t(std::min<uint64_t>(nx, 0xFFFFFFFFu));
  p.resolution_y = uint32_t(std::min<uint64_t>(ny, 0xFFFFFFFFu));
  p.pixel_pitch_x_um = 100.0;
  p.pixel_pitch_y_um = 100.0;
  p.build_mm = {float(double(nx) * 0.1), float(double(ny) * 0.1), std::max(box->max[2], 0.0f) + 1.0f};
  p.layer_min_um = 50;
  p.layer_max_um = 50;
  p.validated = true;
  const std::reference_wrapper<const qv_mesh::TriMesh> list[] = {std::cref(shifted)};
  // The callback discards the layers, since just the volume returned by the slicer is wanted.
  auto r = slice::slice_plate(list, p, 50, [](uint32_t, slice::SlicedLayer) -> goo::GooResult<void> { return {}; });
  if (!r) return std::unexpected(JobError::of_goo(std::move(r.error())));
  return *r;
}

uint32_t preheat_s(const std::optional<machine::MachineParams>& m) {
  if (!m) return 0;
  // Assumes a start at 20 degrees and a rise of 1/18 degree per second: a target of 60 gives 40 *
  // 18 = 720 s.
  return clamp_u32(std::round(std::max(m->preheat_target_c - 20.0, 0.0) / (1.0 / 18.0)));
}

// Without a machine, 100 layers with 5 bottom layers of 30 s, 2 s otherwise and 1 s rest give 5 *
// 31 + 95 * 3 = 440 s. With one, preheating and release motion are added.
uint32_t estimate_time_s(const goo::JobSettings& s, const std::optional<machine::MachineParams>& m,
                         machine::ReleaseMode mode, uint32_t layers) {
  auto exposure = [&](uint32_t i) { return i < s.bottom_layers ? double(s.bottom_exposure_s) : double(s.exposure_s); };
  double t = 0.0;
  if (!m) {
    for (uint32_t i = 0; i < layers; ++i) t += exposure(i) + double(s.rest_s);
  } else {
    const machine::Release& r = mode == machine::ReleaseMode::Slow ? m->slow : m->fast;
    t = double(preheat_s(m));
    for (uint32_t i = 0; i < layers; ++i) {
      // Counts the release's own first layers, which is independent of bottom_layers used for the
      // exposure.
      const bool first = i < r.first_layers;
      const double motion = first ? r.first_ms : r.after_ms;
      const double wait = (m->first_layers_rest_s > 0.0 && first) ? m->first_layers_rest_s : double(s.rest_s);
      t += exposure(i) + wait + (motion + m->estimate_correction_ms) / 1000.0;
    }
  }
  return clamp_u32(std::round(t));
}

double resin_left_ml(const std::optional<machine::MachineParams>& m) {
  if (!m) return 0.0;
  // Cubic millimetres to millilitres: a 2 mm level in a 200 by 100 mm vat leaves 40 ml.
  return m->vat_min_level_mm * m->vat_size_mm[0] * m->vat_size_mm[1] / 1000.0;
}

bool vat_overflows(const machine::MachineParams& m, double volume_ml) {
  return volume_ml + resin_left_ml(m) > m.vat_max_ml;
}

}  // namespace qv_print::job
