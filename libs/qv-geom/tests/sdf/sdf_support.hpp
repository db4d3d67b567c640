/*
 * Makes small triangle meshes and sparse grids for the distance-field tests and measures them.
 * Meshes from icosphere and box can be joined by append and judged in two separate ways: topology
 * counts edge uses in memory, while admesh_clean writes an STL file, runs the external admesh
 * program and picks numbers out of its report. Grids from grid_of are compared by same_grid down
 * to the bits of their floats. The functions share no state, and only the admesh path touches
 * files.
 */
#pragma once
// Meshes, topology checks and an STL writer for the distance-field tests.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "qv_geom/sdf/grid.hpp"
#include "qv_mesh/io.hpp"
#include "qv_mesh/mesh.hpp"

namespace sdf_test {

using qv_geom::sdf::IVec3;
using qv_geom::sdf::SdfGrid;
using qv_mesh::Face;
using qv_mesh::TriMesh;
using qv_mesh::Vec3f;

// Subdivided icosahedron projected on a sphere, outward winding.
inline TriMesh icosphere(float radius, int levels, Vec3f centre = {0, 0, 0}) {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<std::array<double, 3>> v = {{-1, t, 0}, {1, t, 0},  {-1, -t, 0}, {1, -t, 0},
                                          {0, -1, t}, {0, 1, t},  {0, -1, -t}, {0, 1, -t},
                                          {t, 0, -1}, {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
  std::vector<Face> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                         {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                         {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                         {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  for (int l = 0; l < levels; ++l) {
    // Midpoints by edge, fresh for each level. The two faces at an edge must get the same vertex
    // id, or the sphere would fall apart into triangles with boundary edges. One level turns 12
    // vertices and 20 faces into 42 and 80.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> mid;
    auto m = [&](uint32_t a, uint32_t b) {
      auto key = std::minmax(a, b);
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      v.push_back({(v[a][0] + v[b][0]) / 2, (v[a][1] + v[b][1]) / 2, (v[a][2] + v[b][2]) / 2});
      return mid[key] = uint32_t(v.size() - 1);
    };
    std::vector<Face> nf;
    for (const Face& q : f) {
      const uint32_t a = m(q[0], q[1]), b = m(q[1], q[2]), c = m(q[2], q[0]);
      nf.push_back({q[0], a, c});
      nf.push_back({q[1], b, a});
      nf.push_back({q[2], c, b});
      nf.push_back({a, b, c});
    }
    f = std::move(nf);
  }
  TriMesh out;
  for (auto& p : v) {
    // Projection waits until all levels are done, so midpoints are taken on the flat icosahedron
    // faces in double and narrowed to float once.
    const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    out.vertices.push_back({float(p[0] / l * radius + centre[0]), float(p[1] / l * radius + centre[1]),
                            float(p[2] / l * radius + centre[2])});
  }
  out.faces = std::move(f);
  return out;
}

// Axis-aligned box, outward winding.
inline TriMesh box(Vec3f lo, Vec3f hi) {
  TriMesh m;
  // Bit 0 of i picks x, bit 1 y and bit 2 z: corner 5 (binary 101) is (hi, lo, hi). The face table
  // relies on this numbering, and its winding is outward when lo is below hi on each axis.
  for (int i = 0; i < 8; ++i)
    m.vertices.push_back({(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]});
  m.faces = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
             {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  return m;
}

// Joins b to a copy of a without welding: coincident vertices keep separate ids. With flip, b
// turns inside out and its volume changes sign, as for a cavity.
inline TriMesh append(TriMesh a, const TriMesh& b, bool flip = false) {
  const uint32_t base = uint32_t(a.vertices.size());
  a.vertices.insert(a.vertices.end(), b.vertices.begin(), b.vertices.end());
  for (Face f : b.faces) {
    if (flip) std::swap(f[1], f[2]);
    a.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
  }
  return a;
}

// A closed mesh turned inside out still passes closed_oriented; only the sign of volume shows it.
struct Topology {
  size_t boundary_edges = 0;     // used by one face
  size_t nonmanifold_edges = 0;  // used by more than two faces
  size_t misoriented_edges = 0;  // a directed edge used twice
  size_t degenerate_faces = 0;   // repeated vertex id
  double volume = 0.0;
  bool closed_oriented() const {
    return boundary_edges == 0 && nonmanifold_edges == 0 && misoriented_edges == 0 && degenerate_faces == 0;
  }
};

inline Topology topology(const TriMesh& m) {
  Topology t;
  std::map<std::pair<uint32_t, uint32_t>, int> directed;
  std::map<std::pair<uint32_t, uint32_t>, int> undirected;
  for (const Face& f : m.faces) {
    if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2]) ++t.degenerate_faces;
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = f[k], b = f[(k + 1) % 3];
      // Two faces wound alike cross their shared edge in opposite directions, (1, 2) and (2, 1):
      // two directed counts of 1 and one undirected count of 2. A flipped neighbour gives a
      // directed count of 2 instead.
      ++directed[{a, b}];
      ++undirected[std::minmax(a, b)];
    }
    const auto& a = m.vertices[f[0]];
    const auto& b = m.vertices[f[1]];
    const auto& c = m.vertices[f[2]];
    // Signed volume of the tetrahedron from the origin to the face. The sum is the enclosed
    // volume, wherever the origin lies, provided the mesh is closed.
    t.volume += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) +
                 double(a[1]) * (double(b[2]) * c[0] - double(b[0]) * c[2]) +
                 double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) /
                6.0;
  }
  for (auto& [e, n] : undirected) {
    if (n == 1) ++t.boundary_edges;
    if (n > 2) ++t.nonmanifold_edges;
  }
  for (auto& [e, n] : directed)
    if (n > 1) ++t.misoriented_edges;
  return t;
}

// Runs admesh on the mesh; returns its report, or an empty text when admesh is missing.
inline std::string admesh_report(const TriMesh& m, const std::string& name) {
  if (std::system("command -v admesh > /dev/null 2>&1") != 0) return {};
  const std::string stl = "/tmp/qv_sdf_" + name + "_" + std::to_string(::getpid()) + ".stl";
  const std::string txt = stl + ".txt";
  // Failures return a text, because an empty one stands for a missing admesh. These texts hold
  // none of the labels, so admesh_clean then lists every check as failed.
  if (!qv_mesh::io::write(stl, m, qv_mesh::io::MeshFormat::Stl)) return "STL write failed";
  const std::string cmd = "admesh " + stl + " > " + txt + " 2>&1";
  if (std::system(cmd.c_str()) != 0) return "admesh failed";
  std::ifstream in(txt);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(stl.c_str());
  std::remove(txt.c_str());
  return all;
}

// A number printed after `label` in an admesh report, or -1.
inline double admesh_value(const std::string& report, const std::string& label) {
  const auto p = report.find(label);
  if (p == std::string::npos) return -1;
  const auto colon = report.find(':', p);
  return std::atof(report.c_str() + colon + 1);
}

// admesh finds one closed, consistently oriented part of positive volume
// and repairs nothing. Returns false when admesh is missing.
inline bool admesh_clean(const TriMesh& m, const std::string& name, std::string& why) {
  // The return value tells only whether admesh was found; the verdict is in why, which is empty
  // when all checks pass and left untouched on false.
  const std::string report = admesh_report(m, name);
  if (report.empty()) return false;
  why.clear();
  for (const char* label : {"Total disconnected facets", "Degenerate facets", "Edges fixed", "Facets removed",
                            "Facets added", "Facets reversed", "Backwards edges", "Normals fixed"})
    if (admesh_value(report, label) != 0) why += std::string(label) + " not 0; ";
  if (admesh_value(report, "Number of parts") != 1) why += "not one part; ";
  if (!(admesh_value(report, "Volume") > 0)) why += "volume not positive; ";
  if (!why.empty()) why += "\n" + report;
  return true;
}

// Grid with explicit blocks for small hand-made fields.
inline SdfGrid grid_of(float voxel, float band, std::vector<IVec3> blocks, std::vector<float> values,
                       std::vector<IVec3> tiles = {}, bool exact = false) {
  SdfGrid g;
  g.voxel_size = voxel;
  g.band = band;
  g.exact = exact;
  g.store = qv_geom::sdf::Store(std::move(blocks), std::move(values), tiles);
  return g;
}

// Stricter than == for zeros, as 0.0 and -0.0 differ, and looser for NaN, where equal bits match.
inline bool same_bits(float a, float b) { return std::memcmp(&a, &b, 4) == 0; }

inline bool same_grid(const SdfGrid& a, const SdfGrid& b) {
  if (!same_bits(a.voxel_size, b.voxel_size) || !same_bits(a.band, b.band) || a.exact != b.exact) return false;
  // Sizes are compared before memcmp, which would otherwise read past the shorter array. Blocks
  // have to match in order, tiles only as sorted lists.
  if (a.store.blocks != b.store.blocks || a.store.values.size() != b.store.values.size()) return false;
  if (std::memcmp(a.store.values.data(), b.store.values.data(), a.store.values.size() * 4) != 0) return false;
  return a.store.sorted_tiles() == b.store.sorted_tiles();
}

}  // namespace sdf_test
