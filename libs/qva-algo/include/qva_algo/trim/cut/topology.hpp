#pragma once
// Topology of plain face lists for the hole and handle repair (half-edges,
// edge keys, pieces across two-face edges, the border-aware genus), and the
// mesh helpers of the trim (largest piece, closed-mesh genus, boxes,
// sub-meshes, warped copies).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qva_algo/trim/warp.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::trim {

namespace holes {

using Face = std::array<uint32_t, 3>;
using HalfEdge = std::array<uint32_t, 2>;
using Edge = std::array<uint32_t, 2>;      // [smaller, larger]
using FacePair = std::array<uint32_t, 2>;  // [first, second]

// 3F half-edges: all (c0, c1), then all (c1, c2), then all (c2, c0), so
// half-edge i belongs to face i mod F.
std::vector<HalfEdge> face_edges(std::span<const Face> faces);
// min(a, b) * (n + 1) + max(a, b): ascending keys are ascending edges.
inline uint64_t key(uint32_t a, uint32_t b, size_t n) {
  const uint64_t lo = a < b ? a : b;
  const uint64_t hi = a < b ? b : a;
  return lo * (static_cast<uint64_t>(n) + 1) + hi;
}

struct EdgesTwoFaces {
  std::vector<Edge> edges;                    // ascending key order
  std::vector<std::optional<FacePair>> pairs;  // present when exactly two faces meet
};
EdgesTwoFaces edges_two_faces(std::span<const Face> faces, size_t vertex_count);
// Union-find labels: every node gets the smallest node index of its component.
std::vector<size_t> components(size_t node_count, std::span<const std::array<uint32_t, 2>> pairs);
// Faces joined only across edges shared by exactly two faces.
std::vector<size_t> face_pieces(std::span<const Face> faces, size_t vertex_count);
size_t piece_count(std::span<const Face> faces, size_t vertex_count);
// Piece- and border-aware genus: round(P - 0.5 (F + U - E)), U the used
// vertices; a disc counts 1 (half a border rounds up). Not the closed-mesh
// formula of trim::genus.
int64_t genus(size_t vertex_count, std::span<const Face> faces);

}  // namespace holes

// Keeps the largest piece (faces joined through shared vertices); the mesh
// comes back untouched when it has at most one piece.
std::pair<qv_mesh::TriMesh, size_t> largest_piece(qv_mesh::TriMesh mesh);
// Closed-mesh genus (E - V - F + 2) / 2 truncated, V counting every vertex;
// the whole mesh is taken as one closed piece. See holes::genus for the
// border- and piece-aware count.
int64_t genus(const qv_mesh::TriMesh& mesh);
struct Box {
  Vec3 min{};
  Vec3 max{};
  bool operator==(const Box&) const = default;
};
std::optional<Box> bounds(const qv_mesh::TriMesh& first, const qv_mesh::TriMesh& second);
// The given faces with their vertices renumbered in first-use order.
qv_mesh::TriMesh faces_of(const qv_mesh::TriMesh& mesh, std::span<const qv_mesh::Face> faces);
// The mesh mapped into the warped space (positions and faces only); without
// a warp a full copy.
qv_mesh::TriMesh warped_mesh(const warp::PathWarp* warp, const qv_mesh::TriMesh& mesh);

}  // namespace qva_algo::trim
