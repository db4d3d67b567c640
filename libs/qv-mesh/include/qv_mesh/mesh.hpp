#pragma once
// The triangle mesh value type, its bounding box and the mesh library's error.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qv_mesh {

using Vec3f = std::array<float, 3>;
using Face = std::array<uint32_t, 3>;
using Rgba = std::array<uint8_t, 4>;

// Normalise-or-zero: scaled by 1/|v| when that reciprocal is finite and
// positive, else the zero vector.
Vec3f normalize_or_zero(const Vec3f& v);
Vec3f sub(const Vec3f& a, const Vec3f& b);
Vec3f cross(const Vec3f& a, const Vec3f& b);
float dot(const Vec3f& a, const Vec3f& b);

struct Aabb {
  Vec3f min{};
  Vec3f max{};
  // Absent for an empty sequence.
  static std::optional<Aabb> from_points(std::span<const Vec3f> points);
  bool operator==(const Aabb&) const = default;
};

enum class MeshErrorKind { IndexOutOfRange, AttributeLength, Format, UnsupportedFormat, Io, NotImplemented };

struct MeshError {
  MeshErrorKind kind = MeshErrorKind::Format;
  // IndexOutOfRange
  uint64_t face = 0;
  uint32_t index = 0;
  uint64_t vertex_count = 0;
  // AttributeLength (name is a static text)
  std::string_view name;
  uint64_t expected = 0;
  uint64_t found = 0;
  // Format: short format name ("STL", "OBJ", "PLY", "QVM1", "mesh") and reason.
  // UnsupportedFormat and NotImplemented keep their single text in `text`.
  std::string_view format;
  std::string reason;
  std::string text;
  // Io: the operating-system error and, where one is known, the path or
  // operation text the error is shown with.
  std::error_code io;

  static MeshError index_out_of_range(uint64_t face, uint32_t index, uint64_t vertex_count);
  static MeshError attribute_length(std::string_view name, uint64_t expected, uint64_t found);
  static MeshError format_error(std::string_view format, std::string reason);
  static MeshError unsupported_format(std::string text);
  static MeshError io_error(std::error_code ec);
  static MeshError not_implemented(std::string_view what);

  // Display text.
  std::string message() const;
  // Debug form: the variant name and its fields.
  std::string debug() const;
  bool operator==(const MeshError&) const = default;
};

template <class T>
using MeshResult = std::expected<T, MeshError>;

struct EdgeAdjacency;
struct ValidationReport;
namespace io {
enum class Units : uint8_t;
}

struct TriMesh {
  std::vector<Vec3f> vertices;
  std::vector<Face> faces;
  std::optional<std::vector<Vec3f>> normals;
  std::optional<std::vector<uint16_t>> vertex_labels;
  std::optional<std::vector<uint16_t>> face_labels;
  std::optional<std::vector<Rgba>> vertex_colors;

  TriMesh() = default;
  TriMesh(std::vector<Vec3f> v, std::vector<Face> f) : vertices(std::move(v)), faces(std::move(f)) {}

  MeshResult<void> check() const;

  std::array<Vec3f, 3> triangle(size_t face) const;
  Vec3f face_normal_raw(size_t face) const;
  Vec3f face_normal(size_t face) const;
  float face_area(size_t face) const;
  float area() const;
  std::optional<Aabb> aabb() const;
  // Faces naming a vertex out of range are left out.
  std::vector<Vec3f> compute_vertex_normals() const;
  void update_normals();
  uint64_t approx_bytes() const;
  // Multiplies every position by the unit's factor to millimetres
  // (defined with the mesh file layer, qv_mesh/io.hpp).
  void scale_to_mm(io::Units units);

  // Topology and validation (topology.hpp, validate.hpp).
  EdgeAdjacency edge_adjacency() const;
  std::vector<std::vector<uint32_t>> boundary_loops() const;
  std::vector<std::vector<uint32_t>> connected_components() const;
  ValidationReport validate() const;

  bool operator==(const TriMesh&) const = default;
};

}  // namespace qv_mesh

// The complete types returned by the topology and validation members.
#include "qv_mesh/topology.hpp"
#include "qv_mesh/validate.hpp"
