#pragma once
// The generated gingiva of one arch: the scanned gum with a membrane in
// place of the crowns, and optionally a flat base closing it into a solid.
// Vertices of the scan come first and the base's vertices last.
//
// Stored in the case as a mesh whose 16-bit vertex labels pack the tooth
// number (bits 0-7) and the flags: base (12), papilla (13), on_margin (14),
// under_crown (15).
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qva_algo/gingiva/params.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::gingiva {

using Face = std::array<uint32_t, 3>;

inline constexpr uint16_t kBaseBit = 1u << 12;
inline constexpr uint16_t kPapillaBit = 1u << 13;
inline constexpr uint16_t kMarginBit = 1u << 14;
inline constexpr uint16_t kUnderCrownBit = 1u << 15;

struct GumSurface {
  std::vector<Vec3> vertices;
  std::vector<Face> faces;
  std::vector<uint16_t> labels;    // tooth under whose crown or on whose margin; 0 gum and base
  std::vector<bool> on_margin;     // made by the cut along a margin
  std::vector<bool> under_crown;   // a scan vertex moved onto the membrane
  std::vector<bool> papilla;       // a membrane vertex between two teeth
  std::vector<bool> base;          // added by close_with_base; a tail of the list

  // Refuses a mesh without one label per vertex, a face naming a missing
  // vertex, a non-finite coordinate and base vertices that are not a tail.
  static GumResult<GumSurface> from_mesh(const qv_mesh::TriMesh& mesh);
  qv_mesh::TriMesh to_mesh() const;

  // The vertices before the base and the faces among them.
  GumSurface without_base() const&;
  GumSurface without_base() &&;

  // Closes the surface on a flat base `height` mm below it along -z; the
  // open edges the base closed (0 when nothing was open). Unchanged on error.
  GumResult<size_t> close_with_base(double height);

  // Index of the first base vertex, else the vertex count.
  size_t scanned_vertices() const;
  size_t size() const { return vertices.size(); }
  bool operator==(const GumSurface&) const = default;
};

}  // namespace qva_algo::gingiva
