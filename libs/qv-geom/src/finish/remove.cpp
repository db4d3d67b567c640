// Face and vertex removal by flags, and the removal of repeated faces.
#include <algorithm>

#include "qv_geom/finish.hpp"
#include "qv_jobs/parallel.hpp"

namespace qv_geom::finish {

// Filters the labels by the same flags, so that they stay aligned with the faces. Vertices are not
// touched; those left without a face remain until compact runs.
void retain_faces(TriMesh& mesh, const std::vector<bool>& keep) {
  pick(mesh.faces, keep);
  if (mesh.face_labels) pick(*mesh.face_labels, keep);
}

void compact(TriMesh& mesh) {
  const size_t nv = mesh.vertices.size();
  std::vector<bool> used(nv, false);
  for (const Face& t : mesh.faces)
    for (uint32_t v : t) used[v] = true;
  if (std::find(used.begin(), used.end(), false) == used.end()) return;
  // Used vertices are numbered in their old order: with vertices 0 and 2 used, corner 2 becomes 1.
  // Unused ones keep the filler, which no face can pick up.
  std::vector<uint32_t> index(nv, 0xFFFFFFFFu);
  uint32_t next = 0;
  for (size_t v = 0; v < nv; ++v)
    if (used[v]) index[v] = next++;
  for (Face& t : mesh.faces)
    for (uint32_t& v : t) v = index[v];
  pick(mesh.vertices, used);
  if (mesh.normals) pick(*mesh.normals, used);
  if (mesh.vertex_labels) pick(*mesh.vertex_labels, used);
  if (mesh.vertex_colors) pick(*mesh.vertex_colors, used);
}

// Keeps one face per set of three corners, whatever the winding. Faces that repeat a corner get no
// key, so their flag stays false and they are removed and counted as well.
size_t remove_repeated_faces(TriMesh& mesh) {
  struct FaceKey {
    std::array<uint32_t, 3> sorted;
    uint32_t face;
  };
  const auto& faces = mesh.faces;
  std::vector<FaceKey> keys = qv_jobs::par_filter_map(faces.size(), 1024, [&](size_t f) -> std::optional<FaceKey> {
    const Face& t = faces[f];
    if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) return std::nullopt;
    std::array<uint32_t, 3> s = t;
    std::sort(s.begin(), s.end());
    return FaceKey{s, uint32_t(f)};
  });
  qv_jobs::par_sort(keys.begin(), keys.end(), [](const FaceKey& a, const FaceKey& b) {
    // The tie on the face number makes the earliest copy survive: (4, 2, 7) as face 3 and (7, 4,
    // 2) as face 9 both sort to (2, 4, 7), and face 3 stays.
    return a.sorted != b.sorted ? a.sorted < b.sorted : a.face < b.face;
  });
  std::vector<bool> keep(faces.size(), false);
  for (size_t i = 0; i < keys.size(); ++i)
    if (i == 0 || keys[i].sorted != keys[i - 1].sorted) keep[keys[i].face] = true;
  const size_t removed = size_t(std::count(keep.begin(), keep.end(), false));
  if (removed > 0) retain_faces(mesh, keep);
  return removed;
}

}  // namespace qv_geom::finish
