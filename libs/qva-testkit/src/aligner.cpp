/*
 * Splits a labelled arch into one compact mesh per tooth and samples its crowns for the occlusal
 * points of an aligner. The samples take their points from the vertex labels and the tooth meshes
 * from the face labels, so the arch must carry both; label 0 is gum and is left out.
 */
#include "qva_testkit/aligner.hpp"

#include <map>

namespace qva_testkit {

std::vector<qv_mesh::TriMesh> tooth_meshes(const ArchFixture& arch) {
  std::map<uint16_t, qv_mesh::TriMesh> teeth;
  const qv_mesh::TriMesh& m = arch.mesh;
  for (size_t f = 0; f < m.faces.size(); ++f) {
    const uint16_t l = (*m.face_labels)[f];
    if (l == 0) continue;
    qv_mesh::TriMesh& t = teeth[l];
    // The full vertex list is copied so that the arch's face indices stay valid until the
    // renumbering.
    if (t.vertices.empty()) t.vertices = m.vertices;  // compacted below
    t.faces.push_back(m.faces[f]);
  }
  std::vector<qv_mesh::TriMesh> out;
  for (auto& [l, t] : teeth) {
    std::vector<uint32_t> map(t.vertices.size(), UINT32_MAX);
    std::vector<qv_mesh::Vec3f> verts;
    for (auto& f : t.faces)
      for (uint32_t& v : f) {
        // UINT32_MAX marks a vertex not met yet; the first face to use it gives it the next index.
        if (map[v] == UINT32_MAX) {
          map[v] = uint32_t(verts.size());
          verts.push_back(t.vertices[v]);
        }
        v = map[v];
      }
    out.push_back(qv_mesh::TriMesh(std::move(verts), std::move(t.faces)));
  }
  return out;
}

qva_algo::aligner_bite::occlusal::ArchSamples aligner_samples(const ArchFixture& arch) {
  namespace oc = qva_algo::aligner_bite::occlusal;
  oc::ArchSamples s;
  const std::vector<qv_mesh::TriMesh> teeth = tooth_meshes(arch);
  std::map<uint16_t, std::vector<qva_algo::Vec3>> crowns;
  const qv_mesh::TriMesh& m = arch.mesh;
  for (size_t v = 0; v < m.vertices.size(); ++v)
    if (const uint16_t l = (*m.vertex_labels)[v]; l != 0)
      crowns[l].push_back({double(m.vertices[v][0]), double(m.vertices[v][1]), double(m.vertices[v][2])});
  for (const auto& [l, pts] : crowns) {
    for (const qva_algo::Vec3& c : oc::crown_cells(pts, 0.2)) {
      s.cells.push_back(c);
      // Pushed in step with the cells, so equal indices belong together.
      s.cell_labels.push_back(l);
    }
    s.covered.push_back(l);
  }
  oc::LabelledPoints mp = oc::model_points(teeth, s.cells, s.cell_labels);
  s.occlusal_points = std::move(mp.points);
  s.occlusal_labels = std::move(mp.labels);
  return s;
}

}  // namespace qva_testkit
