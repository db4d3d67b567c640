// Cleaning of a raw scan: repeated and degenerate faces, non-manifold edges,
// fins, non-manifold vertices, islands and spikes; one compaction at the end.
#include <cmath>

#include "qv_geom/finish.hpp"
#include "qv_geom/repair.hpp"
#include "qv_jobs/parallel.hpp"

namespace qv_geom::finish {

namespace {

bool finite(const qv_mesh::Vec3f& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

}  // namespace

TriMesh clean(const TriMesh& input, float min_island_fraction, FinishReport& report) {
  TriMesh mesh = input;

  // 1. Repeated faces.
  report.degenerate_removed += remove_repeated_faces(mesh);

  // 2. Zero-area faces. A face with a non-finite corner or area goes too:
  // nothing after cleaning can work with such geometry.
  {
    const std::vector<uint8_t> ok = qv_jobs::par_map(mesh.faces.size(), 4096, [&](size_t f) -> uint8_t {
      const Face& t = mesh.faces[f];
      if (!finite(mesh.vertices[t[0]]) || !finite(mesh.vertices[t[1]]) || !finite(mesh.vertices[t[2]])) return 0;
      const float a = mesh.face_area(f);
      return std::isfinite(a) && a > 1e-12f;
    });
    const std::vector<bool> keep(ok.begin(), ok.end());
    const size_t removed = size_t(std::count(keep.begin(), keep.end(), false));
    if (removed > 0) retain_faces(mesh, keep);
    report.degenerate_removed += removed;
  }

  // 3. Faces on non-manifold edges; 4. fins, at most two passes.
  {
    EdgeCounts ec = edge_counts(mesh.faces);
    const size_t nf = mesh.faces.size();
    std::vector<bool> keep(nf, true);
    auto drop = [&](size_t f) {
      keep[f] = false;
      for (uint32_t e : ec.face_edges[f]) --ec.edges[e].count;
    };
    std::vector<size_t> picked;
    for (size_t f = 0; f < nf; ++f)
      for (uint32_t e : ec.face_edges[f])
        if (ec.edges[e].count > 2) {
          picked.push_back(f);
          break;
        }
    for (size_t f : picked) drop(f);
    report.nonmanifold_fixed += picked.size();
    for (int pass = 0; pass < 2; ++pass) {
      picked.clear();
      for (size_t f = 0; f < nf; ++f) {
        if (!keep[f]) continue;
        int border = 0;
        for (uint32_t e : ec.face_edges[f]) border += ec.edges[e].count == 1;
        if (border >= 2) picked.push_back(f);
      }
      if (picked.empty()) break;
      for (size_t f : picked) drop(f);
      report.fins_removed += picked.size();
    }
    if (std::find(keep.begin(), keep.end(), false) != keep.end()) retain_faces(mesh, keep);
  }

  // 6. Non-manifold vertices.
  report.nonmanifold_fixed += repair::split_nonmanifold_vertices(mesh);

  // 7. Islands.
  {
    const auto components = mesh.connected_components();
    report.islands_removed = 0;
    if (!components.empty()) {
      const float t = min_island_fraction * float(components[0].size());
      std::vector<bool> keep(mesh.faces.size(), false);
      for (size_t c = 0; c < components.size(); ++c) {
        if (c == 0 || float(components[c].size()) >= t) {
          for (uint32_t f : components[c]) keep[f] = true;
        } else {
          ++report.islands_removed;
        }
      }
      if (report.islands_removed > 0) retain_faces(mesh, keep);
    }
  }

  // 8. Spikes.
  report.spikes_fixed = repair::fix_spikes(mesh);

  // 9.
  compact(mesh);
  return mesh;
}

}  // namespace qv_geom::finish
