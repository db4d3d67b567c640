#pragma once
// Topology repair of an open crown patch: the edge table, counts of
// boundary loops and genus, pinched vertices, and the removal of handles
// (tunnels through the scanned crown) along short non-separating loops.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qva_algo/reconstruct/geom.hpp"

namespace qva_algo::reconstruct::handles {

using geom::Face;
using geom::Vec3;

inline constexpr uint32_t kNone = 0xFFFFFFFFu;

// One entry per undirected edge, sorted by (low, high) vertex.
struct Edges {
  std::vector<std::array<uint32_t, 2>> edges;
  std::vector<std::array<uint32_t, 2>> faces;  // the two lowest faces; kNone second for a border edge
  std::vector<uint32_t> count;

  static Edges of(std::span<const Face> faces);
};

struct Topology {
  std::vector<uint32_t> loop_of_edge;  // kNone for edges not on the border
  int64_t twice_genus = 0;             // E - F - B - V + 2
  size_t loops = 0;
};

// Union-find step with path halving; the smaller root wins. True when the
// two were apart.
bool unite(std::vector<uint32_t>& parents, uint32_t a, uint32_t b);
uint32_t find_root(std::vector<uint32_t>& parents, uint32_t x);

// Faces of every fan but the largest at a vertex where several fans meet.
std::vector<bool> pinched(std::span<const Face> faces, const Edges& edges);
// Drops pinched fans and every face outside the largest component until
// nothing changes.
void tidy(std::vector<Face>& faces);
Topology topology(std::span<const Face> faces, const Edges& edges, size_t vertex_count);
double area(std::span<const Vec3> positions, std::span<const Face> faces);

struct Cut {
  std::vector<Vec3> positions;
  std::vector<Face> faces;
  std::vector<uint32_t> kept;
  std::vector<std::vector<uint32_t>> holes;
  size_t handles = 0;
};

// The repaired patch, or none when it needs no repair or cannot be
// repaired (the caller keeps its own).
std::optional<Cut> cut(std::span<const Vec3> positions, std::span<const Face> faces);

// ---- loop search ----------------------------------------------------------

struct Paths {
  std::vector<double> dist;
  std::vector<uint32_t> parent;  // edge index
  std::vector<uint32_t> depth;
};

struct Loop {
  double length = 0.0;
  std::vector<uint32_t> vertices;
};

struct Graph {
  std::vector<double> length;
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> adjacency;
  const Edges* edges = nullptr;

  static Graph create(std::span<const Vec3> positions, const Edges& edges);
  uint32_t other(uint32_t e, uint32_t v) const {
    const auto& ab = edges->edges[e];
    return ab[0] == v ? ab[1] : ab[0];
  }
  Paths paths(uint32_t source) const;
  Loop cycle(uint32_t edge, const Paths& p) const;
  std::vector<Loop> greedy(uint32_t root, size_t face_count, const Topology& topo) const;
};

// Farthest-point sampling over the candidates (ascending), at most `wanted`.
std::vector<uint32_t> spread(std::span<const Vec3> positions, std::span<const uint32_t> candidates, size_t wanted);

// At most 8 handle loops, the most promising first.
std::vector<std::vector<uint32_t>> shortest_loops(std::span<const Vec3> positions, std::span<const Face> faces,
                                                  const Edges& edges, const Topology& topo);

}  // namespace qva_algo::reconstruct::handles
