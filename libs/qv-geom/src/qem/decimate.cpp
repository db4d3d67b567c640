// Decimation entry: input checks, face target, choice of run.
#include <cmath>
#include <cstring>
#include <limits>

#include "qv_base/numtext.hpp"
#include "qv_geom/qem.hpp"

namespace qv_geom::qem {

namespace {

// Builds parameter presets and checks a mesh, its reference and the parameters before a Decimator
// is created from them. Each failed check returns an error at once, so the later steps can rely on
// a non-empty mesh with finite vertices. The decimator then runs either whole or by cells, and
// finish turns it into the result.
bool non_negative(double x) { return !std::isnan(x) && x >= 0.0; }

}  // namespace

// Only the ratio limits this preset: the infinite max_error passes the checks, and target_faces is
// ignored while a ratio is set. The ratio itself is checked in decimate_against.
DecimateParams to_fraction(double ratio, bool keep_labels) {
  DecimateParams p;
  p.ratio = ratio;
  p.tolerance = std::nullopt;
  p.target_faces = 0;
  p.max_error = std::numeric_limits<double>::infinity();
  p.boundary_weight = 100.0;
  p.max_valence = 0;
  p.max_normal_angle_deg = 0.0;
  p.max_edge = 0.0;
  p.keep_boundary = true;
  p.keep_labels = keep_labels;
  p.check_midpoints = false;
  return p;
}

DecimateParams to_tolerance(double tolerance) {
  DecimateParams p = to_fraction(1.0, true);
  // With the ratio left at 1.0 the target would be the full face count; cleared, it falls back to
  // target_faces, which is 0 and allows the partitioned run.
  p.ratio = std::nullopt;
  p.tolerance = tolerance;
  p.max_valence = 16;
  return p;
}

GeomResult<Decimation> decimate(const TriMesh& mesh, const DecimateParams& params) {
  // Passing the same object twice makes the addresses equal, which skips the comparison with the
  // reference.
  return decimate_against(mesh, mesh, params);
}

GeomResult<Decimation> decimate_against(const TriMesh& mesh, const TriMesh& reference, const DecimateParams& params) {
  if (auto ok = mesh.check(); !ok) return std::unexpected(GeomError::from_mesh(ok.error()));
  if (mesh.faces.empty()) return std::unexpected(GeomError::invalid("mesh has no triangles"));
  for (const auto& v : mesh.vertices)
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
      return std::unexpected(GeomError::invalid("vertex not finite"));
  // Written as a negated range so that NaN, which fails every comparison, is rejected.
  if (params.ratio && !(*params.ratio > 0.0 && *params.ratio <= 1.0))
    return std::unexpected(GeomError::invalid("ratio " + qv_base::num_plain(*params.ratio) + " not in (0, 1]"));
  if (params.tolerance && !(std::isfinite(*params.tolerance) && *params.tolerance >= 0.0))
    return std::unexpected(GeomError::invalid("tolerance " + qv_base::num_plain(*params.tolerance) + " invalid"));
  if (!non_negative(params.max_error) || !non_negative(params.boundary_weight) ||
      !non_negative(params.max_normal_angle_deg) || !non_negative(params.max_edge))
    return std::unexpected(GeomError::invalid(
        "max_error, boundary_weight, max_normal_angle_deg and max_edge must be numbers (>= 0)"));
  if (&reference != &mesh) {
    // Triangles must match in order and corner order too, since the faces are compared byte by
    // byte.
    const bool same = reference.faces.size() == mesh.faces.size() &&
                      reference.vertices.size() == mesh.vertices.size() &&
                      (mesh.faces.empty() || std::memcmp(reference.faces.data(), mesh.faces.data(),
                                                         mesh.faces.size() * sizeof(Face)) == 0);
    if (!same) return std::unexpected(GeomError::invalid("the reference must have the triangles of the mesh"));
    // Without a tolerance the bound is 0, so the positions must coincide.
    const float bound = params.tolerance ? float(*params.tolerance) : 0.0f;
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
      const auto& a = mesh.vertices[i];
      const auto& b = reference.vertices[i];
      const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
      // The reference was not checked for finite vertices; a NaN there makes d NaN, which fails
      // the comparison and is rejected.
      const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (!(d <= bound))
        return std::unexpected(GeomError::invalid("a vertex lies farther than the tolerance from the reference"));
    }
  }
  // Rounds up: 10 faces at ratio 0.25 give 3. A valid ratio therefore yields at least 1 and never
  // leads to the partitioned run.
  const size_t target = params.ratio ? size_t(std::ceil(double(mesh.faces.size()) * *params.ratio))
                                     : params.target_faces;
  auto dec = Decimator::create(mesh, reference, params);
  if (!dec) return std::unexpected(std::move(dec.error()));
  // The partitioned run takes no face count, so a target needs the single run; meshes below
  // kPartitionFaces use it as well.
  if (target != 0 || dec->live_faces < kPartitionFaces) dec->run(target, params.max_error);
  else dec->run_partitioned(params.max_error);
  return std::move(*dec).finish(mesh);
}

}  // namespace qv_geom::qem
