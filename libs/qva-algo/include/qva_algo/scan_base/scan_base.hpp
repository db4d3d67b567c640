#pragma once
// Closing an open arch scan on a flat base: faces that make edges
// non-manifold are dropped, holes are filled, every rim gets a straight
// wall down to a plane `height` below the scan along the occlusal direction
// and a flat bottom. The closed mesh starts with the scan's own vertices and
// kept faces, so the scan can be taken back out with `open_part`.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qva_algo/vec.hpp"
#include "qva_model/scan_base.hpp"

namespace qva_algo::scan_base {

using qv_mesh::TriMesh;
using qva_model::ClosedBy;
using qva_model::ScanBase;

inline constexpr double kMinHeight = 0.5;
inline constexpr double kMaxHeight = 20.0;

enum class BaseErrorKind : uint8_t { Height, Direction, Scan };

struct BaseError {
  BaseErrorKind kind = BaseErrorKind::Scan;
  double height = 0.0;  // Height

  static BaseError bad_height(double h) { return {BaseErrorKind::Height, h}; }
  static BaseError direction() { return {BaseErrorKind::Direction, 0.0}; }
  static BaseError scan() { return {BaseErrorKind::Scan, 0.0}; }

  std::string message() const;
  std::string debug() const;
  bool operator==(const BaseError& o) const;
};

struct Based {
  TriMesh mesh;
  // Per vertex after the scan's own: the scan vertex it was derived from.
  std::vector<uint32_t> sources;
  size_t open_edges = 0;         // of the input
  double level = 0.0;            // base plane position along the direction
  size_t dropped_faces = 0;      // by the repair of non-manifold edges
  size_t open_after = 0;         // edges of the closed mesh with one face
  size_t nonmanifold_after = 0;  // edges of the closed mesh with three or more
  ScanBase record;
};

// Some edge with two distinct ends is used by exactly one face.
bool is_open(const TriMesh& mesh);

// Unit direction from the gum side of an arch scan towards the biting
// surfaces.
std::expected<Vec3, BaseError> occlusal_direction(const TriMesh& mesh);

// None when the scan had neither an open nor a non-manifold edge. The
// direction points from the base towards the scan; 0.5 <= height <= 20 mm.
std::expected<std::optional<Based>, BaseError> make_base(const TriMesh& mesh, const Vec3& direction, double height);

// The scan inside a mesh closed by make_base, exactly as it was given
// (less the faces the repair dropped); none when the record does not fit
// the mesh, an attribute array too short for it included.
std::optional<TriMesh> open_part(const TriMesh& closed, const ScanBase& record);

// Sum of a·(b×c) / 6 in 64-bit floats; positive for outward winding.
// Faces naming a missing vertex are skipped.
double signed_volume(const TriMesh& mesh);

}  // namespace qva_algo::scan_base
