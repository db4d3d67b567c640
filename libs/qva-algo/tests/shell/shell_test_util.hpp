/*
 * Builds teeth as vertex and face arrays, either synthetic closed shapes or pieces of a labelled
 * mesh, and passes them on as embrasure::Tooth through view(). A Solid goes the other way:
 * closed_fault inspects its directed edges, and to_mesh turns it into a float mesh.
 */
#pragma once
// Helpers of the bridge and fill tests: boxes as teeth, teeth cut from the
// scan-like arch fixture, and a closedness check of a solid.
#include <map>
#include <string>
#include <vector>

#include "qva_algo/shell/embrasure/fills.hpp"
#include "qva_testkit/arch.hpp"

namespace shell_test {

using namespace qva_algo;
using namespace qva_algo::shell;
using qv_case::Fdi;

struct OwnedTooth {
  Fdi fdi;
  std::vector<Vec3> vertices;
  std::vector<Tri> faces;
  embrasure::Tooth view() const { return {fdi, vertices, faces}; }
};

// n must be a valid tooth number that fits in 8 bits, because the result is dereferenced without a
// check.
inline Fdi fdi(unsigned n) { return *Fdi::try_from(uint8_t(n)); }

// Closed outward box [lo, hi].
inline OwnedTooth box(unsigned n, const Vec3& lo, const Vec3& hi) {
  OwnedTooth t{fdi(n), {}, {}};
  // Bit 0 of k picks x, bit 1 y and bit 2 z, so corner 5 is (hi x, lo y, hi z). The face table
  // relies on this numbering, and lo must be below hi on each axis for the faces to point outward.
  for (int k = 0; k < 8; ++k) t.vertices.push_back({k & 1 ? hi[0] : lo[0], k & 2 ? hi[1] : lo[1], k & 4 ? hi[2] : lo[2]});
  t.faces = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
             {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  return t;
}

// Closed outward UV sphere.
inline OwnedTooth sphere(unsigned n, const Vec3& c, double r, uint32_t rings = 24, uint32_t segs = 32) {
  OwnedTooth t{fdi(n), {}, {}};
  t.vertices.push_back({c[0], c[1], c[2] - r});
  // Only the rings between the poles are made here: the defaults give 23 rings of 32 points plus 2
  // poles, 738 vertices.
  for (uint32_t i = 1; i < rings; ++i) {
    const double th = -1.5707963267948966 + 3.141592653589793 * i / rings;
    for (uint32_t j = 0; j < segs; ++j) {
      const double ph = 6.283185307179586 * j / segs;
      t.vertices.push_back({c[0] + r * std::cos(th) * std::cos(ph), c[1] + r * std::cos(th) * std::sin(ph),
                            c[2] + r * std::sin(th)});
    }
  }
  t.vertices.push_back({c[0], c[1], c[2] + r});
  const uint32_t top = uint32_t(t.vertices.size() - 1);
  // Ring i counts from 1 because vertex 0 is the lower pole. The modulo closes the seam: with 32
  // segments, at(1, 32) is vertex 1 again.
  auto at = [&](uint32_t i, uint32_t j) { return 1 + (i - 1) * segs + j % segs; };
  for (uint32_t j = 0; j < segs; ++j) t.faces.push_back({0, at(1, j + 1), at(1, j)});
  for (uint32_t i = 1; i + 1 < rings; ++i)
    for (uint32_t j = 0; j < segs; ++j) {
      t.faces.push_back({at(i, j), at(i, j + 1), at(i + 1, j + 1)});
      t.faces.push_back({at(i, j), at(i + 1, j + 1), at(i + 1, j)});
    }
  for (uint32_t j = 0; j < segs; ++j) t.faces.push_back({top, at(rings - 1, j), at(rings - 1, j + 1)});
  return t;
}

// Every tooth of the fixture cut out of the scan by its face label, with its
// own compacted vertices, in label order.
inline std::vector<OwnedTooth> fixture_teeth(const qva_testkit::ArchFixture& fx) {
  std::map<uint16_t, OwnedTooth> by;
  // One map per label, so a vertex on the border of two teeth is copied into both.
  std::map<uint16_t, std::map<uint32_t, uint32_t>> remap;
  const auto& m = fx.mesh;
  for (size_t f = 0; f < m.faces.size(); ++f) {
    const uint16_t l = (*m.face_labels)[f];
    if (l == 0) continue;
    auto& t = by.try_emplace(l, OwnedTooth{fdi(l), {}, {}}).first->second;
    auto& rm = remap[l];
    Tri tri{};
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = m.faces[f][k];
      // The size taken before the push is the index the new vertex will get. A first face (40, 41,
      // 57) becomes (0, 1, 2), and a following (41, 57, 60) becomes (1, 2, 3).
      auto [it, fresh] = rm.try_emplace(v, uint32_t(t.vertices.size()));
      if (fresh) t.vertices.push_back({double(m.vertices[v][0]), double(m.vertices[v][1]), double(m.vertices[v][2])});
      tri[k] = it->second;
    }
    t.faces.push_back(tri);
  }
  std::vector<OwnedTooth> out;
  for (auto& [l, t] : by) out.push_back(std::move(t));
  return out;
}

inline std::vector<embrasure::Tooth> views(const std::vector<OwnedTooth>& teeth) {
  std::vector<embrasure::Tooth> v;
  for (const auto& t : teeth) v.push_back(t.view());
  return v;
}

// Empty when every directed edge is matched by exactly one opposite edge.
inline std::string closed_fault(const Solid& s) {
  std::map<std::pair<uint32_t, uint32_t>, int> e;
  for (const Tri& f : s.faces)
    for (int k = 0; k < 3; ++k) {
      if (f[k] >= s.vertices.size()) return "index out of range";
      // Direction matters: two neighbours wound alike cross their shared edge in opposite
      // directions, as box faces {0, 2, 3} and {0, 3, 1} do with 3-0 and 0-3.
      ++e[{f[k], f[(k + 1) % 3]}];
    }
  for (const auto& [k, n] : e) {
    // Turning over a single face of a closed solid ends up here; turning over all of them does
    // not, so inward solids pass.
    if (n != 1) return "edge used twice in one direction";
    auto it = e.find({k.second, k.first});
    if (it == e.end() || it->second != 1) return "open edge";
  }
  return {};
}

inline qv_mesh::TriMesh to_mesh(const Solid& s) {
  std::vector<qv_mesh::Vec3f> v;
  for (const Vec3& p : s.vertices) v.push_back({float(p[0]), float(p[1]), float(p[2])});
  return qv_mesh::TriMesh(v, std::vector<qv_mesh::Face>(s.faces.begin(), s.faces.end()));
}

}  // namespace shell_test
