/*
 * Converts the gum surface to and from a mesh whose 16-bit vertex labels hold the tooth number in
 * the low byte and the flags above it, and adds or removes a closing base. All of it rests on one
 * order: base points come after every scanned point. from_mesh refuses a mesh that breaks this,
 * close_with_base appends at the end, and scanned_vertices and without_base use the first base
 * point as the place to cut.
 */
#include "qva_algo/gingiva/surface.hpp"

#include <algorithm>
#include <cmath>

#include "qva_algo/scan_base/scan_base.hpp"

namespace qva_algo::gingiva {

namespace {

bool faces_fit(const std::vector<Face>& faces, size_t n) {
  return std::all_of(faces.begin(), faces.end(), [n](const Face& f) { return f[0] < n && f[1] < n && f[2] < n; });
}

}  // namespace

// Sizes, triangle indices and coordinates are all checked before anything is copied, so a surface
// that comes back has full-length arrays and finite points.
GumResult<GumSurface> GumSurface::from_mesh(const qv_mesh::TriMesh& mesh) {
  const size_t n = mesh.vertices.size();
  if (!mesh.vertex_labels || mesh.vertex_labels->size() != n)
    return std::unexpected(GingivaError::invalid("the gingiva mesh has no vertex flags"));
  if (!faces_fit(mesh.faces, n)) return std::unexpected(GingivaError::invalid("a triangle refers to a missing vertex"));
  for (const auto& p : mesh.vertices)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
      return std::unexpected(GingivaError::invalid("the gingiva mesh has a point that is not finite"));
  GumSurface s;
  s.vertices.reserve(n);
  for (const auto& p : mesh.vertices) s.vertices.push_back({double(p[0]), double(p[1]), double(p[2])});
  s.faces = mesh.faces;
  s.labels.resize(n);
  s.on_margin.resize(n);
  s.under_crown.resize(n);
  s.papilla.resize(n);
  s.base.resize(n);
  bool in_base = false;
  for (size_t i = 0; i < n; ++i) {
    const uint16_t l = (*mesh.vertex_labels)[i];
    s.labels[i] = l & 0xFFu;
    s.on_margin[i] = (l & kMarginBit) != 0;
    s.under_crown[i] = (l & kUnderCrownBit) != 0;
    s.papilla[i] = (l & kPapillaBit) != 0;
    s.base[i] = (l & kBaseBit) != 0;
    // Once a base point has been seen, every later one must be base too: the sequence scanned,
    // base, scanned is refused.
    if (in_base && !s.base[i])
      return std::unexpected(GingivaError::invalid("the base of the gingiva is not after its other points"));
    in_base = in_base || s.base[i];
  }
  return s;
}

// Positions are narrowed to float, so a round trip through from_mesh may change them slightly. A
// flag array that is too short counts as unset for the points it lacks.
qv_mesh::TriMesh GumSurface::to_mesh() const {
  std::vector<qv_mesh::Vec3f> v;
  v.reserve(vertices.size());
  for (const Vec3& p : vertices) v.push_back({float(p[0]), float(p[1]), float(p[2])});
  qv_mesh::TriMesh m(std::move(v), faces);
  std::vector<uint16_t> packed(vertices.size());
  for (size_t i = 0; i < packed.size(); ++i) {
    // A label beyond 8 bits would spill into the flags; only its low byte is kept.
    uint16_t l = i < labels.size() ? uint16_t(labels[i] & 0xFFu) : 0;
    if (i < base.size() && base[i]) l |= kBaseBit;
    if (i < papilla.size() && papilla[i]) l |= kPapillaBit;
    if (i < on_margin.size() && on_margin[i]) l |= kMarginBit;
    if (i < under_crown.size() && under_crown[i]) l |= kUnderCrownBit;
    packed[i] = l;
  }
  m.vertex_labels = std::move(packed);
  return m;
}

GumSurface GumSurface::without_base() const& {
  GumSurface copy = *this;
  return std::move(copy).without_base();
}

// Cuts every array at the first base point and drops each triangle that touches the base,
// including those joining it to the gum, so the surface is open again. Arrays are only shortened,
// never filled up.
GumSurface GumSurface::without_base() && {
  const size_t k = scanned_vertices();
  if (k == vertices.size()) return std::move(*this);
  vertices.resize(k);
  for (auto* flags : {&on_margin, &under_crown, &papilla, &base})
    if (flags->size() > k) flags->resize(k);
  if (labels.size() > k) labels.resize(k);
  std::erase_if(faces, [k](const Face& f) { return f[0] >= k || f[1] >= k || f[2] >= k; });
  return std::move(*this);
}

// Appends the points of the base and takes over all triangles of the closed solid. Returns the
// builder's count of open edges, or 0 with the surface unchanged when it made no base.
GumResult<size_t> GumSurface::close_with_base(double height) {
  std::vector<qv_mesh::Vec3f> v;
  v.reserve(vertices.size());
  for (const Vec3& p : vertices) v.push_back({float(p[0]), float(p[1]), float(p[2])});
  const qv_mesh::TriMesh mesh(std::move(v), faces);
  auto based = scan_base::make_base(mesh, Vec3{0.0, 0.0, 1.0}, height);
  if (!based) return std::unexpected(GingivaError::invalid("the base of the gingiva: " + based.error().message()));
  if (!*based) return size_t{0};
  const scan_base::Based& b = **based;
  const size_t n = vertices.size(), total = b.mesh.vertices.size();
  vertices.reserve(total);
  // Only the new points are copied. The scanned ones keep their double precision, which relies on
  // the builder leaving them first and in the same order.
  for (size_t i = n; i < total; ++i) {
    const auto& p = b.mesh.vertices[i];
    vertices.push_back({double(p[0]), double(p[1]), double(p[2])});
  }
  // The base builder hands the solid over already wound outwards.
  faces = b.mesh.faces;
  // Resizing fills only the added entries. The arrays must already have one entry per scanned
  // point, or missing base entries would mark scanned points as base.
  labels.resize(total, 0);
  on_margin.resize(total, false);
  under_crown.resize(total, false);
  papilla.resize(total, false);
  base.resize(total, true);
  return b.open_edges;
}

// Without a base point the search ends at the size of base, so that array needs one entry per
// vertex.
size_t GumSurface::scanned_vertices() const {
  const auto it = std::find(base.begin(), base.end(), true);
  return std::min(size_t(it - base.begin()), vertices.size());
}

}  // namespace qva_algo::gingiva
