// Stand-alone mesh edits: Taubin smoothing, small-component removal and
// face-subset compaction.
#include <algorithm>
#include <cmath>

#include "qv_geom/repair.hpp"
#include "qv_mesh/topology.hpp"

namespace qv_geom::repair {

using qv_mesh::Face;
using qv_mesh::Vec3f;

// Only a cancel callback can make the other overload return nothing, so with none given the
// dereference is valid.
TriMesh taubin_smooth(const TriMesh& mesh, uint32_t iterations, float lambda, float mu) {
  return *taubin_smooth(mesh, iterations, lambda, mu, nullptr);
}

// Each iteration moves the vertices once by lambda and once by mu, whose signs and sizes are taken
// as given. Cancel is asked before each iteration, and a cancelled run returns no mesh at all.
std::optional<TriMesh> taubin_smooth(const TriMesh& mesh, uint32_t iterations, float lambda, float mu,
                                     const std::function<bool()>& cancel) {
  TriMesh out = mesh;
  const size_t nv = out.vertices.size();
  if (iterations == 0 || nv == 0) return out;
  std::vector<std::vector<uint32_t>> nb(nv), border(nv);
  {
    const qv_mesh::EdgeAdjacency adj = mesh.edge_adjacency();
    for (const auto& [edge, faces] : adj.iter()) {
      nb[edge.lo].push_back(edge.hi);
      nb[edge.hi].push_back(edge.lo);
      if (faces.size() == 1) {
        border[edge.lo].push_back(edge.hi);
        border[edge.hi].push_back(edge.lo);
      }
    }
  }
  for (size_t v = 0; v < nv; ++v) {
    // A vertex on an open border is averaged over its border neighbours alone, so the rim is
    // smoothed along itself and not pulled into the surface.
    if (!border[v].empty()) nb[v] = std::move(border[v]);
    // Float sums depend on the order of their terms; sorting frees the result from the order in
    // which the adjacency yields its edges.
    std::sort(nb[v].begin(), nb[v].end());
  }
  std::vector<Vec3f> scratch(nv, Vec3f{0, 0, 0});
  // A pass reads the old positions and writes to scratch, so no vertex sees a neighbour already
  // moved in the same pass.
  auto pass = [&](float f) {
    const std::vector<Vec3f>& p = out.vertices;
    for (size_t v = 0; v < nv; ++v) {
      // Without neighbours there is no mean to divide for, but the position must still be copied,
      // because scratch becomes the vertex list.
      if (nb[v].empty()) {
        scratch[v] = p[v];
        continue;
      }
      Vec3f s{0, 0, 0};
      for (uint32_t u : nb[v])
        for (int k = 0; k < 3; ++k) s[k] += p[u][k];
      const float n = float(nb[v].size());
      for (int k = 0; k < 3; ++k) scratch[v][k] = (s[k] / n - p[v][k]) * f + p[v][k];
    }
    std::swap(out.vertices, scratch);
  };
  for (uint32_t i = 0; i < iterations; ++i) {
    if (cancel && cancel()) return std::nullopt;
    pass(lambda);
    pass(mu);
  }
  if (out.normals) out.update_normals();
  return out;
}

std::pair<TriMesh, size_t> remove_small_components(const TriMesh& mesh, float min_fraction) {
  const auto components = mesh.connected_components();
  if (components.empty()) return {keep_faces(mesh, std::vector<bool>(mesh.faces.size(), false)), 0};
  // NaN and negative fractions become 0, which removes nothing.
  const float fraction = std::isnan(min_fraction) ? 0.0f : std::max(min_fraction, 0.0f);
  // The first component listed sets the scale: at a fraction of 0.25 and 200 faces t is 50, so a
  // component of 49 faces goes and one of 50 stays.
  const float t = fraction * float(components[0].size());
  std::vector<bool> keep(mesh.faces.size(), false);
  size_t removed = 0;
  for (const auto& c : components) {
    if (t > float(c.size())) {
      ++removed;
    } else {
      for (uint32_t f : c) keep[f] = true;
    }
  }
  return {keep_faces(mesh, keep), removed};
}

// Needs one entry in keep per face. Kept faces and the vertices they use stay in their original
// order, and vertices used by no kept face are dropped.
TriMesh keep_faces(const TriMesh& mesh, const std::vector<bool>& keep) {
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  const size_t nv = mesh.vertices.size();
  std::vector<uint32_t> number(nv, kNone);
  std::vector<uint32_t> used;
  std::vector<Face> faces;
  std::vector<uint16_t> face_labels;
  for (size_t f = 0; f < mesh.faces.size(); ++f) {
    if (!keep[f]) continue;
    Face t = mesh.faces[f];
    for (uint32_t& c : t) {
      if (number[c] == kNone) {
        number[c] = uint32_t(used.size());
        used.push_back(c);
      }
      c = number[c];
    }
    faces.push_back(t);
    if (mesh.face_labels) face_labels.push_back((*mesh.face_labels)[f]);
  }
  // Corners were numbered by first use and are now renumbered by original index. A single kept
  // face {7, 2, 5} first becomes {0, 1, 2}; sorted is {2, 5, 7}, so it ends as {2, 0, 1}.
  std::vector<uint32_t> sorted = used;
  std::sort(sorted.begin(), sorted.end());
  std::vector<uint32_t> position(nv, kNone);
  for (size_t i = 0; i < sorted.size(); ++i) position[sorted[i]] = uint32_t(i);
  for (Face& t : faces)
    for (uint32_t& c : t) c = position[used[c]];
  // Every vertex attribute is gathered through the same sorted list, which keeps them aligned with
  // the new indices.
  auto gather = [&](const auto& src) {
    std::remove_cvref_t<decltype(src)> dst;
    dst.reserve(sorted.size());
    for (uint32_t v : sorted) dst.push_back(src[v]);
    return dst;
  };
  TriMesh out(gather(mesh.vertices), std::move(faces));
  if (mesh.normals) out.normals = gather(*mesh.normals);
  if (mesh.vertex_labels) out.vertex_labels = gather(*mesh.vertex_labels);
  if (mesh.vertex_colors) out.vertex_colors = gather(*mesh.vertex_colors);
  if (mesh.face_labels) out.face_labels = std::move(face_labels);
  return out;
}

}  // namespace qv_geom::repair
