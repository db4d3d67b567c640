/*
 * Holds the vector arithmetic, bounding box, error values and triangle mesh queries that the rest
 * of the library builds on. Normals and areas start from one unnormalized cross product per face,
 * which is then scaled, measured or summed per vertex. Errors are plain values: a factory sets the
 * kind and the fields that kind uses, and the two text functions switch on the kind to read them
 * back. The consistency check covers face indices and attribute lengths, while the per-face
 * accessors index directly and rely on valid faces. Edge, component and validation queries pass
 * the mesh on to other types and keep no cached result.
 */
#include "qv_mesh/mesh.hpp"

#include <cmath>

#include <fmt/format.h>

namespace qv_mesh {

Vec3f sub(const Vec3f& a, const Vec3f& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

Vec3f cross(const Vec3f& a, const Vec3f& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

float dot(const Vec3f& a, const Vec3f& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Tests the reciprocal length instead of the length, which covers several cases at once. A zero
// vector, or one so small that its squares underflow, gives infinity; a NaN stays NaN; and a
// squared length that overflows gives r = 0. All of them return the zero vector, so no NaN or
// infinity reaches the caller.
Vec3f normalize_or_zero(const Vec3f& v) {
  const float r = 1.0f / std::sqrt(dot(v, v));
  if (std::isfinite(r) && r > 0.0f) return {v[0] * r, v[1] * r, v[2] * r};
  return {0.0f, 0.0f, 0.0f};
}

std::optional<Aabb> Aabb::from_points(std::span<const Vec3f> points) {
  if (points.empty()) return std::nullopt;
  // Both corners start at the first point, so no sentinel values are needed and a single point
  // gives a box of zero size.
  Aabb b{points[0], points[0]};
  for (size_t i = 1; i < points.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      if (points[i][k] < b.min[k]) b.min[k] = points[i][k];
      if (points[i][k] > b.max[k]) b.max[k] = points[i][k];
    }
  return b;
}

MeshError MeshError::index_out_of_range(uint64_t face, uint32_t index, uint64_t vertex_count) {
  MeshError e;
  e.kind = MeshErrorKind::IndexOutOfRange;
  e.face = face;
  e.index = index;
  e.vertex_count = vertex_count;
  return e;
}
MeshError MeshError::attribute_length(std::string_view name, uint64_t expected, uint64_t found) {
  MeshError e;
  e.kind = MeshErrorKind::AttributeLength;
  e.name = name;
  e.expected = expected;
  e.found = found;
  return e;
}
MeshError MeshError::format_error(std::string_view format, std::string reason) {
  MeshError e;
  e.kind = MeshErrorKind::Format;
  e.format = format;
  e.reason = std::move(reason);
  return e;
}
MeshError MeshError::unsupported_format(std::string text) {
  MeshError e;
  e.kind = MeshErrorKind::UnsupportedFormat;
  e.text = std::move(text);
  return e;
}
MeshError MeshError::io_error(std::error_code ec) {
  MeshError e;
  e.kind = MeshErrorKind::Io;
  e.io = ec;
  return e;
}
MeshError MeshError::not_implemented(std::string_view what) {
  MeshError e;
  e.kind = MeshErrorKind::NotImplemented;
  e.text = std::string(what);
  return e;
}

// Text for users. Each case reads just the fields its factory filled in, so a new kind needs a
// factory and a case both here and in debug().
std::string MeshError::message() const {
  switch (kind) {
    case MeshErrorKind::IndexOutOfRange:
      return fmt::format("triangle {} references vertex {}, but the mesh has {} vertices", face, index,
                         vertex_count);
    case MeshErrorKind::AttributeLength:
      return fmt::format("attribute `{}` has {} entries, expected {}", name, found, expected);
    case MeshErrorKind::Format:
      return fmt::format("invalid {} data: {}", format, reason);
    case MeshErrorKind::UnsupportedFormat:
      return fmt::format("unsupported mesh format: {}", text);
    case MeshErrorKind::Io:
      return io.message();
    case MeshErrorKind::NotImplemented:
      return fmt::format("not implemented yet: {}", text);
  }
  // Reached only if kind holds a value outside the listed cases.
  return {};
}

// Structured text that shows the field names. Doubled braces are fmt's escape for a literal brace.
std::string MeshError::debug() const {
  switch (kind) {
    case MeshErrorKind::IndexOutOfRange:
      return fmt::format("IndexOutOfRange {{ face: {}, index: {}, vertex_count: {} }}", face, index, vertex_count);
    case MeshErrorKind::AttributeLength:
      return fmt::format("AttributeLength {{ name: \"{}\", expected: {}, found: {} }}", name, expected, found);
    case MeshErrorKind::Format:
      return fmt::format("Format {{ format: \"{}\", reason: \"{}\" }}", format, reason);
    case MeshErrorKind::UnsupportedFormat:
      return fmt::format("UnsupportedFormat(\"{}\")", text);
    case MeshErrorKind::Io:
      return fmt::format("Io(Os {{ code: {}, message: \"{}\" }})", io.value(), io.message());
    case MeshErrorKind::NotImplemented:
      return fmt::format("NotImplemented(\"{}\")", text);
  }
  return {};
}

// Stops at the first problem, with face indices tested before attribute lengths. With 4 vertices
// the indices 0 to 3 pass and 4 is reported with its face. An absent attribute is valid; a present
// one needs exactly one entry per vertex or per face.
MeshResult<void> TriMesh::check() const {
  const uint64_t nv = vertices.size();
  for (size_t f = 0; f < faces.size(); ++f)
    for (uint32_t idx : faces[f])
      if (idx >= nv) return std::unexpected(MeshError::index_out_of_range(f, idx, nv));
  if (normals && normals->size() != nv)
    return std::unexpected(MeshError::attribute_length("normals", nv, normals->size()));
  if (vertex_labels && vertex_labels->size() != nv)
    return std::unexpected(MeshError::attribute_length("vertex_labels", nv, vertex_labels->size()));
  if (face_labels && face_labels->size() != faces.size())
    return std::unexpected(MeshError::attribute_length("face_labels", faces.size(), face_labels->size()));
  if (vertex_colors && vertex_colors->size() != nv)
    return std::unexpected(MeshError::attribute_length("vertex_colors", nv, vertex_colors->size()));
  return {};
}

// Precondition: f is a valid face and its three indices are in range, since nothing is tested
// here. The normal and area methods below inherit this.
std::array<Vec3f, 3> TriMesh::triangle(size_t f) const {
  const Face& t = faces[f];
  return {vertices[t[0]], vertices[t[1]], vertices[t[2]]};
}

// The length is twice the triangle's area and the direction follows the winding. For (0,0,0),
// (1,0,0), (0,1,0) it is (0,0,1), so face_area gives 0.5. A collapsed triangle gives zero.
Vec3f TriMesh::face_normal_raw(size_t f) const {
  auto [a, b, c] = triangle(f);
  return cross(sub(b, a), sub(c, a));
}

Vec3f TriMesh::face_normal(size_t f) const { return normalize_or_zero(face_normal_raw(f)); }

float TriMesh::face_area(size_t f) const {
  Vec3f n = face_normal_raw(f);
  return 0.5f * std::sqrt(dot(n, n));
}

float TriMesh::area() const {
  float s = 0.0f;
  for (size_t f = 0; f < faces.size(); ++f) s += face_area(f);
  return s;
}

// Covers all vertices, including those no face uses; an empty vertex list gives nullopt.
std::optional<Aabb> TriMesh::aabb() const { return Aabb::from_points(vertices); }

std::vector<Vec3f> TriMesh::compute_vertex_normals() const {
  std::vector<Vec3f> acc(vertices.size(), Vec3f{0, 0, 0});
  const size_t nv = vertices.size();
  for (size_t f = 0; f < faces.size(); ++f) {
    // A face naming a missing vertex adds nothing (it would read and write
    // past the buffers).
    const Face& face = faces[f];
    if (face[0] >= nv || face[1] >= nv || face[2] >= nv) continue;
    // The normal is added unnormalized, so larger faces weigh more in the vertex average.
    const Vec3f n = face_normal_raw(f);
    for (uint32_t v : face)
      for (int k = 0; k < 3; ++k) acc[v][k] += n[k];
  }
  // A vertex that no face uses, or whose normals cancel out, ends with a zero normal.
  for (auto& n : acc) n = normalize_or_zero(n);
  return acc;
}

void TriMesh::update_normals() { normals = compute_vertex_normals(); }

// Payload only, counted from element sizes and not from capacity: 4 vertices and 2 faces give 48 +
// 24 = 72 bytes, and vertex labels add 8.
uint64_t TriMesh::approx_bytes() const {
  uint64_t b = 12 * uint64_t(vertices.size()) + 12 * uint64_t(faces.size());
  if (normals) b += 12 * uint64_t(normals->size());
  if (vertex_labels) b += 2 * uint64_t(vertex_labels->size());
  if (face_labels) b += 2 * uint64_t(face_labels->size());
  if (vertex_colors) b += 4 * uint64_t(vertex_colors->size());
  return b;
}

// Built anew on each call, so callers with several edge queries should keep the result.
EdgeAdjacency TriMesh::edge_adjacency() const { return EdgeAdjacency::build(*this); }

std::vector<std::vector<uint32_t>> TriMesh::boundary_loops() const { return edge_adjacency().boundary_loops(); }

std::vector<std::vector<uint32_t>> TriMesh::connected_components() const {
  // The qualified name is needed because the member function hides the free one.
  return qv_mesh::connected_components(*this);
}

ValidationReport TriMesh::validate() const { return ValidationReport::of(*this); }

}  // namespace qv_mesh
