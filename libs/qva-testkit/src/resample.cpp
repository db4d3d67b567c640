/*
 * Derives new fixtures from an existing one: a coarser mesh, a finer mesh, or a mesh cut off part
 * way through a tooth. Each result starts as a copy of the source and changes just the mesh, so
 * seeds and teeth carry over as they were. Decimation and subdivision rebuild their labels by
 * position through relabel, while the cut keeps the labels it has and renumbers vertices with
 * compact. The source must carry vertex labels, since relabel and cut_behind read them directly.
 */
#include "qva_testkit/resample.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "qv_geom/qem.hpp"
#include "qva_algo/reconstruct/geom.hpp"

namespace qva_testkit {

namespace {

using qva_algo::Vec3;

Vec3 wide(const qv_mesh::Vec3f& p) { return {p[0], p[1], p[2]}; }

// Vertex labels from the nearest vertex of the fixture, face labels from
// them; normals dropped (the surface changed).
void relabel(qv_mesh::TriMesh& m, const ArchFixture& f) {
  std::vector<Vec3> pts;
  pts.reserve(f.mesh.vertices.size());
  for (const auto& p : f.mesh.vertices) pts.push_back(wide(p));
  const auto tree = qva_algo::reconstruct::geom::KdTree::create(pts);
  const auto& from = *f.mesh.vertex_labels;
  std::vector<uint16_t> vl(m.vertices.size(), 0);
  // A vertex for which the tree finds nothing keeps label 0.
  for (size_t v = 0; v < m.vertices.size(); ++v)
    if (const auto nv = tree.nearest(wide(m.vertices[v]))) vl[v] = from[nv->first];
  std::vector<uint16_t> fl(m.faces.size(), 0);
  for (size_t i = 0; i < m.faces.size(); ++i) {
    const auto& t = m.faces[i];
    const uint16_t a = vl[t[0]], b = vl[t[1]], c = vl[t[2]];
    // Majority of the corners: 11, 12, 12 gives 12, while three different labels give 0.
    fl[i] = a == b || a == c ? a : b == c ? b : 0;
  }
  m.vertex_labels = std::move(vl);
  m.face_labels = std::move(fl);
  m.normals.reset();
  m.vertex_colors.reset();
}

// Only the vertices that faces use, in their old order.
void compact(qv_mesh::TriMesh& m) {
  // The maximum marks an unused vertex and 0 a used one, until the loop below replaces each 0 with
  // the new index. If faces use 0, 2 and 3 of four vertices, the map ends as 0, max, 1, 2.
  std::vector<uint32_t> map(m.vertices.size(), std::numeric_limits<uint32_t>::max());
  for (const auto& t : m.faces)
    for (uint32_t v : t) map[v] = 0;
  std::vector<qv_mesh::Vec3f> kept;
  std::vector<uint16_t> labels;
  for (size_t v = 0; v < m.vertices.size(); ++v) {
    if (map[v]) continue;
    map[v] = static_cast<uint32_t>(kept.size());
    kept.push_back(m.vertices[v]);
    if (m.vertex_labels) labels.push_back((*m.vertex_labels)[v]);
  }
  for (auto& t : m.faces)
    for (uint32_t& v : t) v = map[v];
  m.vertices = std::move(kept);
  if (m.vertex_labels) m.vertex_labels = std::move(labels);
  m.normals.reset();
  m.vertex_colors.reset();
}

}  // namespace

std::expected<ArchFixture, FixtureError> decimated(const ArchFixture& f, uint64_t faces) {
  if (faces < kMinFaces || faces > kMaxFaces) return std::unexpected(FixtureError{FixtureErrorKind::FaceBudget, faces});
  // A budget at or above the present count returns an unchanged copy, so the ratio below stays
  // under 1.
  if (faces >= f.mesh.faces.size()) return f;
  // Positions and faces alone go into the decimation; relabel restores the labels afterwards.
  qv_mesh::TriMesh m(f.mesh.vertices, f.mesh.faces);
  const double ratio = static_cast<double>(faces) / static_cast<double>(f.mesh.faces.size());
  auto r = qv_geom::qem::decimate(m, qv_geom::qem::to_fraction(ratio, false));
  if (!r) return std::unexpected(FixtureError{FixtureErrorKind::FaceBudget, faces});
  ArchFixture out = f;
  out.mesh = std::move(r->mesh);
  relabel(out.mesh, f);
  return out;
}

ArchFixture subdivided(const ArchFixture& f) {
  ArchFixture out = f;
  qv_mesh::TriMesh& m = out.mesh;
  m.faces.clear();
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> mid;
  const auto at = [&](uint32_t a, uint32_t b) {
    // The sorted key lets both faces on an edge find the same midpoint whichever way they run
    // along it, so no crack opens between them.
    const auto key = std::minmax(a, b);
    auto [it, fresh] = mid.try_emplace(key, static_cast<uint32_t>(m.vertices.size()));
    if (fresh) {
      const auto& p = f.mesh.vertices[a];
      const auto& q = f.mesh.vertices[b];
      m.vertices.push_back({(p[0] + q[0]) * 0.5f, (p[1] + q[1]) * 0.5f, (p[2] + q[2]) * 0.5f});
    }
    return it->second;
  };
  for (const auto& t : f.mesh.faces) {
    const uint32_t a = at(t[0], t[1]), b = at(t[1], t[2]), c = at(t[2], t[0]);
    // Three corner triangles and the middle one, all wound like their parent.
    m.faces.insert(m.faces.end(), {qv_mesh::Face{t[0], a, c}, {a, t[1], b}, {c, b, t[2]}, {a, b, c}});
  }
  relabel(m, f);
  return out;
}

ArchFixture cut_behind(const ArchFixture& f, Fdi tooth, double keep) {
  const qva_model::Seed* self = nullptr;
  const qva_model::Seed* mesial = nullptr;
  const unsigned pos = qva_algo::anatomy::position(tooth);
  for (const auto& s : f.seeds) {
    if (s.fdi == tooth) self = &s;
    // The neighbour one position nearer the midline in the same quadrant: for 46 that is 45.
    if (s.fdi.get() / 10 == tooth.get() / 10 && qva_algo::anatomy::position(s.fdi) + 1 == pos) mesial = &s;
  }
  if (!self || !mesial) return f;
  // Distal along the arch, in the occlusal plane (z is occlusal).
  Vec3 d{self->position[0] - mesial->position[0], self->position[1] - mesial->position[1], 0.0};
  const double len = std::hypot(d[0], d[1]);
  if (!(len > 0.0)) return f;
  d = {d[0] / len, d[1] / len, 0.0};
  const auto along = [&](const qv_mesh::Vec3f& p) {
    // Signed distance from the tooth's own seed, growing distally.
    return (p[0] - self->position[0]) * d[0] + (p[1] - self->position[1]) * d[1];
  };
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  const auto& vl = *f.mesh.vertex_labels;
  for (size_t v = 0; v < f.mesh.vertices.size(); ++v)
    if (vl[v] == tooth.get()) {
      lo = std::min(lo, along(f.mesh.vertices[v]));
      hi = std::max(hi, along(f.mesh.vertices[v]));
    }
  // Also catches a tooth without vertices, where lo is still infinite and hi minus infinite.
  if (!(hi > lo)) return f;
  // With lo -5, hi 5 and keep 0.3 the cut lies at -2; keep 1 puts it at the tooth's distal end.
  const double cut = lo + std::clamp(keep, 0.0, 1.0) * (hi - lo);
  const bool side = self->position[0] > 0.0;
  ArchFixture out = f;
  qv_mesh::TriMesh& m = out.mesh;
  std::vector<qv_mesh::Face> faces;
  std::vector<uint16_t> fl;
  for (size_t i = 0; i < m.faces.size(); ++i) {
    bool gone = false;
    for (uint32_t v : m.faces[i]) {
      const auto& p = m.vertices[v];
      // The cutting plane is endless, so the test on the sign of x spares the other half of the
      // arch. One corner past the cut is enough to drop a face.
      gone = gone || ((p[0] > 0.0) == side && along(p) > cut);
    }
    if (gone) continue;
    faces.push_back(m.faces[i]);
    if (m.face_labels) fl.push_back((*m.face_labels)[i]);
  }
  m.faces = std::move(faces);
  if (m.face_labels) m.face_labels = std::move(fl);
  compact(m);
  return out;
}

}  // namespace qva_testkit
