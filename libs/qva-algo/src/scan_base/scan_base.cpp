/*
 * Closes an open scan by adding a flat base, and can take that base off again. make_base() repairs
 * the mesh, fills the holes, copies the rim vertices onto a plane below the lowest point, and
 * joins rim and plane with walls and a cap. The scan's vertices and the kept faces come first in
 * the result and additions are appended; ScanBase records the two counts, and open_part() depends
 * on that order.
 */
#include "qva_algo/scan_base/scan_base.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_base/numtext.hpp"
#include "qv_jobs/parallel.hpp"
#include "qv_mesh/solid.hpp"
#include "qva_algo/autoseed/arch_frame.hpp"
#include "qva_algo/frame.hpp"
#include "qva_algo/scan_base/filling.hpp"
#include "qva_algo/scan_base/openings.hpp"
#include "common.hpp"

namespace qva_algo::scan_base {
namespace {

constexpr uint32_t kUnmapped = 0xFFFFFFFFu;
// Added vertices and faces are numbered in 32 bits after the scan's own.
constexpr size_t kMaxElements = size_t(1) << 30;

using detail::to64;

bool finite(const Vec3f& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

std::vector<uint64_t> sorted_keys(const TriMesh& m) {
  std::vector<uint64_t> keys;
  keys.reserve(m.faces.size() * 3);
  for (const Face& f : m.faces)
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = f[k], b = f[(k + 1) % 3];
      if (a != b) keys.push_back(edge_key(a, b));
    }
  qv_jobs::par_sort(keys.begin(), keys.end());
  return keys;
}

// The scan check of every entry point: faces, finite points, indices in
// range, attribute arrays of the right length, numbers that fit 32 bits.
bool valid_scan(const TriMesh& m) {
  if (m.faces.empty() || m.vertices.size() > kMaxElements || m.faces.size() > kMaxElements) return false;
  for (const Vec3f& p : m.vertices)
    if (!finite(p)) return false;
  return m.check().has_value();
}

}  // namespace

std::string BaseError::message() const {
  switch (kind) {
    case BaseErrorKind::Height:
      return "the base height must be between 0.5 and 20 mm (got " + qv_base::num_plain(height) + ")";
    case BaseErrorKind::Direction:
      return "the occlusal direction is not a valid direction";
    case BaseErrorKind::Scan:
      break;
  }
  return "the scan is empty or has an invalid point";
}

std::string BaseError::debug() const {
  switch (kind) {
    case BaseErrorKind::Height:
      return "Height(" + qv_base::num_debug(height) + ")";
    case BaseErrorKind::Direction:
      return "Direction";
    case BaseErrorKind::Scan:
      break;
  }
  return "Scan";
}

// The height matters just for the Height kind. The total order lets a NaN height equal itself,
// which == would not.
bool BaseError::operator==(const BaseError& o) const {
  if (kind != o.kind) return false;
  return kind != BaseErrorKind::Height || std::strong_order(height, o.height) == 0;
}

// After sorting, equal keys are neighbours, so a key that stands alone is an edge with one face
// side. An edge shared by three faces does not make the mesh open.
bool is_open(const TriMesh& mesh) {
  const auto keys = sorted_keys(mesh);
  for (size_t i = 0; i < keys.size();) {
    size_t j = i + 1;
    while (j < keys.size() && keys[j] == keys[i]) ++j;
    if (j - i == 1) return true;
    i = j;
  }
  return false;
}

// Adds up the signed tetrahedra between the origin and each face, with the common factor 1/6
// applied at the end. A closed mesh whose faces wind outward gives a positive value; for an open
// mesh the result depends on where the origin lies. Faces with an index out of range are skipped.
double signed_volume(const TriMesh& mesh) {
  const size_t nv = mesh.vertices.size();
  double s = 0.0;
  for (const Face& f : mesh.faces) {
    if (f[0] >= nv || f[1] >= nv || f[2] >= nv) continue;
    s += dot(to64(mesh.vertices[f[0]]), cross(to64(mesh.vertices[f[1]]), to64(mesh.vertices[f[2]])));
  }
  return s / 6.0;
}

std::expected<Vec3, BaseError> occlusal_direction(const TriMesh& mesh) {
  if (!valid_scan(mesh)) return std::unexpected(BaseError::scan());
  std::vector<Vec3> points(mesh.vertices.size());
  for (size_t i = 0; i < points.size(); ++i) points[i] = to64(mesh.vertices[i]);
  const auto axis = autoseed::occlusal_axis(points, mesh.faces);
  if (!axis) return std::unexpected(BaseError::scan());
  return axis->first;
}

// Problems are reported in the order height, direction, scan, and the negated range test refuses a
// NaN height too. An empty optional is no error: the scan had no open edge and lost no face, so
// there is nothing to close.
std::expected<std::optional<Based>, BaseError> make_base(const TriMesh& mesh, const Vec3& direction, double height) {
  if (!(height >= kMinHeight && height <= kMaxHeight)) return std::unexpected(BaseError::bad_height(height));
  const Vec3 n = normalize(direction);
  if (!std::isfinite(n[0]) || !std::isfinite(n[1]) || !std::isfinite(n[2]) || n == Vec3{0, 0, 0})
    return std::unexpected(BaseError::direction());
  if (!valid_scan(mesh)) return std::unexpected(BaseError::scan());

  const Openings open = openings(mesh.vertices, mesh.faces, n);
  const size_t dropped = size_t(std::count(open.keep.begin(), open.keep.end(), false));
  if (open.open_edges == 0 && dropped == 0) return std::optional<Based>{};
  const std::vector<bool> rim = borders(open);

  std::vector<Face> kept;
  kept.reserve(mesh.faces.size() - dropped);
  for (size_t f = 0; f < mesh.faces.size(); ++f)
    if (open.keep[f]) kept.push_back(mesh.faces[f]);
  Filling fill;
  // Starting from the scan's own vertices keeps their indices valid in the cycles and the kept
  // faces.
  fill.vertices = mesh.vertices;
  fill.edges.reserve(kept.size() * 2);
  for (const Face& f : kept)
    for (int k = 0; k < 3; ++k)
      if (f[k] != f[(k + 1) % 3]) fill.edges.insert(edge_key(f[k], f[(k + 1) % 3]));

  // Holes that touch another opening go to the exact filler one by one;
  // the simple ones to the kernel's hole filler together.
  std::vector<uint32_t> uses(mesh.vertices.size(), 0);
  for (const Cycle& c : open.cycles)
    for (uint32_t v : c.vertices) ++uses[v];
  std::vector<size_t> simple;
  for (size_t i = 0; i < open.cycles.size(); ++i) {
    if (rim[i]) continue;
    const auto& c = open.cycles[i].vertices;
    if (std::any_of(c.begin(), c.end(), [&](uint32_t v) { return uses[v] >= 2; })) fill.least_area(c);
    else simple.push_back(i);
  }
  // The result lists the holes still to be filled, as indices into open.cycles.
  auto left = fill.patch(kept, open, rim, simple);
  if (!left) return std::unexpected(BaseError::scan());
  for (size_t h : *left) fill.least_area(open.cycles[h].vertices);

  // The plane lies height below the lowest point along n, searched after filling so that added
  // points count too. With the lowest at -3 and a height of 5, level is -8. NaN distances are
  // ignored.
  double low = std::numeric_limits<double>::infinity();
  for (const Vec3f& p : fill.vertices)
    if (const double d = dot(n, to64(p)); !std::isnan(d)) low = std::min(low, d);
  const double level = low - height;

  const size_t filled_vertices = fill.vertices.size();
  std::vector<Vec3f> vertices = std::move(fill.vertices);
  std::vector<uint32_t> sources = std::move(fill.sources);
  std::vector<uint32_t> copy(filled_vertices, kUnmapped);
  for (size_t i = 0; i < open.cycles.size(); ++i) {
    if (!rim[i]) continue;
    for (uint32_t r : open.cycles[i].vertices) {
      if (copy[r] != kUnmapped) continue;
      copy[r] = uint32_t(vertices.size());
      sources.push_back(r);
      const Vec3 p = to64(vertices[r]);
      // Shifts p along n until its distance is level: from 2 to -8 subtracts 10 n. sources grows
      // in step with vertices, because the colour loop below reads one source for each added
      // vertex.
      const Vec3 q = sub(p, scale(n, dot(n, p) - level));
      vertices.push_back({float(q[0]), float(q[1]), float(q[2])});
    }
  }

  std::vector<Face> faces = std::move(kept);
  // Must be read before anything is appended, since open_part() cuts the face list at this count.
  const size_t kept_count = faces.size();
  faces.insert(faces.end(), fill.faces.begin(), fill.faces.end());
  for (size_t i = 0; i < open.cycles.size(); ++i) {
    if (!rim[i]) continue;
    const auto& c = open.cycles[i].vertices;
    const size_t k = c.size();
    for (size_t j = 1; j <= k; ++j) {
      const uint32_t a = c[j - 1], b = c[j % k];
      // The kept face runs from a to b, so the wall has to run from b to a for both to wind the
      // same way. The second triangle leaves a bottom edge from copy[a] to copy[b]; j % k joins
      // the last vertex to the first.
      faces.push_back({b, a, copy[a]});
      faces.push_back({b, copy[a], copy[b]});
    }
  }
  const auto [u, v] = plane_axes(n);
  std::vector<uint32_t> ring;
  std::vector<Vec2> flat;
  for (size_t i = 0; i < open.cycles.size(); ++i) {
    if (!rim[i]) continue;
    const auto& c = open.cycles[i].vertices;
    // The cap must run the bottom edges against the walls, from copy[b] to copy[a], hence the
    // reversed ring.
    ring.assign(c.rbegin(), c.rend());
    flat.clear();
    for (uint32_t& r : ring) {
      r = copy[r];
      const Vec3 q = to64(vertices[r]);
      flat.push_back({dot(u, q), dot(v, q)});
    }
    for (const Face& t : ear_clip(flat)) faces.push_back({ring[t[0]], ring[t[1]], ring[t[2]]});
  }

  const size_t nv_in = mesh.vertices.size();
  Based out;
  out.mesh = TriMesh(std::move(vertices), std::move(faces));
  TriMesh& m = out.mesh;
  if (mesh.vertex_labels) {
    m.vertex_labels = *mesh.vertex_labels;
    m.vertex_labels->resize(m.vertices.size(), 0);
  }
  if (mesh.vertex_colors) {
    m.vertex_colors = *mesh.vertex_colors;
    m.vertex_colors->reserve(m.vertices.size());
    for (uint32_t s : sources) m.vertex_colors->push_back((*mesh.vertex_colors)[s]);
  }
  if (mesh.face_labels) {
    // Labels of dropped faces are skipped to stay aligned with the kept ones; fill, walls and cap
    // get 0.
    std::vector<uint16_t> labels;
    labels.reserve(m.faces.size());
    for (size_t f = 0; f < mesh.faces.size(); ++f)
      if (open.keep[f]) labels.push_back((*mesh.face_labels)[f]);
    labels.resize(m.faces.size(), 0);
    m.face_labels = std::move(labels);
  }
  // A negative volume means that the faces wind inward, so every face is turned round. The flag
  // goes into the record so that open_part() can undo it.
  const bool flipped = signed_volume(m) < 0.0;
  if (flipped)
    for (Face& f : m.faces) std::swap(f[1], f[2]);
  if (mesh.normals) {
    // Computed after the flip, so the added vertices get normals from the final winding. The
    // scan's own normals are kept, negated if the faces were turned.
    const auto computed = m.compute_vertex_normals();
    std::vector<Vec3f> normals = *mesh.normals;
    if (flipped)
      for (Vec3f& x : normals) x = {-x[0], -x[1], -x[2]};
    normals.insert(normals.end(), computed.begin() + std::ptrdiff_t(nv_in), computed.end());
    m.normals = std::move(normals);
  }
  const qv_mesh::SolidTopology topo = qv_mesh::solid_topology(m);
  out.sources = std::move(sources);
  out.open_edges = open.open_edges;
  out.level = level;
  out.dropped_faces = dropped;
  out.open_after = size_t(topo.boundary_edges);
  out.nonmanifold_after = size_t(topo.non_manifold_edges);
  out.record = ScanBase{uint32_t(nv_in), uint32_t(kept_count), flipped, ClosedBy::Import};
  return std::optional<Based>{std::move(out)};
}

// Cuts the recorded number of vertices and faces off the front and undoes the flip. Faces dropped
// by the repair do not come back. A mesh or attribute array shorter than the record gives nullopt,
// and so does a face in the front part that uses a vertex beyond it, because such a mesh no longer
// matches the record.
std::optional<TriMesh> open_part(const TriMesh& closed, const ScanBase& record) {
  const size_t nv = record.vertices, nf = record.faces;
  if (closed.vertices.size() < nv || closed.faces.size() < nf) return std::nullopt;
  if ((closed.normals && closed.normals->size() < nv) || (closed.vertex_labels && closed.vertex_labels->size() < nv) ||
      (closed.vertex_colors && closed.vertex_colors->size() < nv) ||
      (closed.face_labels && closed.face_labels->size() < nf))
    return std::nullopt;
  std::vector<Face> faces(closed.faces.begin(), closed.faces.begin() + std::ptrdiff_t(nf));
  for (Face& f : faces) {
    if (f[0] >= nv || f[1] >= nv || f[2] >= nv) return std::nullopt;
    if (record.flipped) std::swap(f[1], f[2]);
  }
  TriMesh part(std::vector<Vec3f>(closed.vertices.begin(), closed.vertices.begin() + std::ptrdiff_t(nv)),
               std::move(faces));
  if (closed.normals) {
    part.normals.emplace(closed.normals->begin(), closed.normals->begin() + std::ptrdiff_t(nv));
    if (record.flipped)
      for (Vec3f& x : *part.normals) x = {-x[0], -x[1], -x[2]};
  }
  if (closed.vertex_labels)
    part.vertex_labels.emplace(closed.vertex_labels->begin(), closed.vertex_labels->begin() + std::ptrdiff_t(nv));
  if (closed.vertex_colors)
    part.vertex_colors.emplace(closed.vertex_colors->begin(), closed.vertex_colors->begin() + std::ptrdiff_t(nv));
  if (closed.face_labels)
    part.face_labels.emplace(closed.face_labels->begin(), closed.face_labels->begin() + std::ptrdiff_t(nf));
  return part;
}

}  // namespace qva_algo::scan_base
