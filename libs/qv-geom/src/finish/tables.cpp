// Adjacency tables of cleaning and denoising, built by sorting, not hashing.
#include <algorithm>

#include "qv_geom/finish.hpp"
#include "qv_jobs/parallel.hpp"

namespace qv_geom::finish {

// Builds the lists by counting, summing and placing. Faces (0, 1, 2) and (2, 1, 3) give the
// offsets 0, 1, 3, 5, 6, so vertex 1 owns entries 1 and 2, faces 0 and 1. Faces are placed in
// ascending order within each list.
VertexFaces vertex_faces(const TriMesh& mesh) {
  const size_t nv = mesh.vertices.size();
  VertexFaces out;
  out.offsets.assign(nv + 1, 0);
  // Counting one place higher makes the running sum below yield the start of each list.
  for (const Face& t : mesh.faces)
    for (uint32_t v : t) ++out.offsets[v + 1];
  for (size_t i = 1; i <= nv; ++i) out.offsets[i] += out.offsets[i - 1];
  // A copy is advanced while placing, because the offsets themselves must stay at the starts.
  std::vector<uint32_t> cursor(out.offsets.begin(), out.offsets.end());
  out.faces.assign(out.offsets[nv], 0);
  for (size_t f = 0; f < mesh.faces.size(); ++f)
    for (uint32_t v : mesh.faces[f]) out.faces[cursor[v]++] = uint32_t(f);
  return out;
}

namespace {

struct SideKey {
  uint64_t key;
  uint32_t slot;
};

uint64_t key_of(uint32_t a, uint32_t b) {
  return a < b ? (uint64_t(a) << 32) | b : (uint64_t(b) << 32) | a;
}

}  // namespace

// Sorts all face sides by edge, so that equal edges lie together and one pass can number and count
// them.
EdgeCounts edge_counts(std::span<const Face> faces) {
  std::vector<SideKey> sides = qv_jobs::par_flat_map<SideKey>(faces.size(), 1024, [&](size_t f, auto& out) {
    const Face& t = faces[f];
    for (uint32_t k = 0; k < 3; ++k) out.push_back({key_of(t[k], t[(k + 1) % 3]), uint32_t(3 * f + k)});
  });
  qv_jobs::par_sort(sides.begin(), sides.end(), [](const SideKey& a, const SideKey& b) {
    return a.key != b.key ? a.key < b.key : a.slot < b.slot;
  });
  EdgeCounts out;
  out.edges.reserve(3 * faces.size() / 2 + 1);
  out.face_edges.assign(faces.size(), {0, 0, 0});
  for (const SideKey& s : sides) {
    if (!out.edges.empty() && out.edges.back().key == s.key) ++out.edges.back().count;
    else out.edges.push_back({s.key, 1});
    // The slot leads back to the side it came from: slot 7 is side 1 of face 2.
    out.face_edges[s.slot / 3][s.slot % 3] = uint32_t(out.edges.size() - 1);
  }
  return out;
}

// Side k joins corners k and k + 1, so both ends of a side used by a single face are flagged.
std::vector<bool> border_vertices(const TriMesh& mesh) {
  const EdgeCounts ec = edge_counts(mesh.faces);
  std::vector<bool> flags(mesh.vertices.size(), false);
  for (size_t f = 0; f < mesh.faces.size(); ++f)
    for (int k = 0; k < 3; ++k)
      if (ec.edges[ec.face_edges[f][k]].count == 1) {
        flags[mesh.faces[f][k]] = true;
        flags[mesh.faces[f][(k + 1) % 3]] = true;
      }
  return flags;
}

}  // namespace qv_geom::finish
