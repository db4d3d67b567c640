/*
 * Builds a sorted table of mesh edges with their face counts and chains the sides that have one
 * face into boundary loops. The constructor fills the edge table first, then looks up each face
 * side in it to collect the directed boundary sides. These are sorted by start vertex, and the
 * loop walk depends on that grouping. Degenerate sides, with both ends equal, are left out
 * throughout.
 */
#include <algorithm>

#include "../sparse/contract.hpp"
#include "qv_geom/holefill.hpp"

namespace qv_geom::holefill {
namespace {

constexpr size_t kFacePiece = 4096;
constexpr uint32_t kNone = 0xFFFFFFFFu;

// The sides (f0, f1), (f1, f2), (f2, f0) of a face, without degenerate ones.
template <class F>
void face_sides(const Face& f, F&& emit) {
  for (int s = 0; s < 3; ++s) {
    const uint32_t a = f[s], b = f[(s + 1) % 3];
    if (a != b) emit(a, b);
  }
}

std::vector<uint64_t> face_edge_keys(std::span<const Face> faces) {
  return qv_jobs::par_flat_map<uint64_t>(faces.size(), kFacePiece, [&](size_t i, std::vector<uint64_t>& out) {
    face_sides(faces[i], [&](uint32_t a, uint32_t b) { out.push_back(edge_key(a, b)); });
  });
}

}  // namespace

Edges::Edges(std::span<const Face> faces, size_t vc) : vertex_count(vc) {
  for (const Face& f : faces)
    for (uint32_t v : f) QV_REQUIRE(v < vc, "face index within the vertex count");

  std::vector<uint64_t> keys = face_edge_keys(faces);
  qv_jobs::par_sort(keys.begin(), keys.end());
  edges.reserve(keys.size() / 2 + 1);
  face_counts.reserve(keys.size() / 2 + 1);
  for (uint64_t k : keys) {
    if (!edges.empty() && edges.back() == k) ++face_counts.back();
    else {
      edges.push_back(k);
      face_counts.push_back(1);
    }
  }

  // face_boundary_sides
  boundary = qv_jobs::par_flat_map<std::pair<uint32_t, uint32_t>>(
      faces.size(), kFacePiece, [&](size_t i, std::vector<std::pair<uint32_t, uint32_t>>& out) {
        // The pair keeps the direction in which its face runs, unlike the undirected key, so that
        // sides can be followed from end to start. The lookup needs the finished edge table.
        face_sides(faces[i], [&](uint32_t a, uint32_t b) {
          if (face_count(a, b) == 1) out.emplace_back(a, b);
        });
      });
  // Puts the sides leaving one vertex next to each other, with ascending targets.
  qv_jobs::par_sort(boundary.begin(), boundary.end());
}

// An edge that is not in the table gives 0.
uint32_t Edges::face_count(uint32_t a, uint32_t b) const {
  const uint64_t k = edge_key(a, b);
  auto it = std::lower_bound(edges.begin(), edges.end(), k);
  return it != edges.end() && *it == k ? face_counts[size_t(it - edges.begin())] : 0;
}

// Uses each boundary side once. Open chains are returned along with closed loops, so the number of
// loops includes them.
std::vector<std::vector<uint32_t>> Edges::boundary_loops() const {
  std::vector<uint32_t> first(vertex_count, kNone), remaining(vertex_count, 0);
  for (size_t i = 0; i < boundary.size(); ++i) {
    const uint32_t s = boundary[i].first;
    if (first[s] == kNone) first[s] = uint32_t(i);
    ++remaining[s];
  }
  // Leaves v by its unused half-edge with the largest target.
  auto take = [&](uint32_t v) {
    // Counts down before reading, so the last side goes first: with first 4 and remaining 2, entry
    // 5 is taken, then entry 4. The caller must make sure that a side remains.
    --remaining[v];
    return boundary[first[v] + remaining[v]].second;
  };
  std::vector<std::vector<uint32_t>> loops;
  for (size_t i = 0; i < boundary.size(); ++i) {
    const uint32_t s = boundary[i].first;
    if (remaining[s] == 0) continue;
    std::vector<uint32_t> loop{s};
    uint32_t v = take(s);
    // Only the return to s closes the loop; a vertex where several loops touch can therefore occur
    // more than once in it. The walk ends because every step uses up a side.
    while (v != s) {
      loop.push_back(v);
      if (remaining[v] == 0) break;  // dead end: an open chain
      v = take(v);
    }
    loops.push_back(std::move(loop));
  }
  return loops;
}

}  // namespace qv_geom::holefill
