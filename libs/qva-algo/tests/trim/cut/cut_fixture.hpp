/*
 * Builds indexed triangle surfaces whose neighbouring faces share vertex indices, so that a closed
 * surface has no seams. The torus and sphere are generated with a consistent winding and then
 * turned outward as a whole, while the cube unions and the tetrahedron are wound outward directly.
 * Coordinates stay in double until mesh() narrows them to float; append() and shift() put several
 * pieces into one surface.
 */
#pragma once
// Small closed surfaces for the trim cutting tests: a parametric torus, a
// UV sphere, the boundary of a union of unit cubes (frames with holes give
// any genus), and the test kit's axis-aligned box.
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qva_algo/trim/cut/topology.hpp"
#include "qva_testkit/solids.hpp"

namespace qva_algo::trim::cut_test {

using holes::Face;

struct Surface {
  std::vector<Vec3> v;
  std::vector<Face> f;
  qv_mesh::TriMesh mesh() const {
    std::vector<qv_mesh::Vec3f> p;
    for (const auto& x : v) p.push_back({float(x[0]), float(x[1]), float(x[2])});
    return qv_mesh::TriMesh(std::move(p), std::vector<qv_mesh::Face>(f.begin(), f.end()));
  }
  // The vertex count is read before the insertion, since the appended faces must be moved past the
  // vertices already here. Vertices are not merged, so touching pieces stay separate components.
  void append(const Surface& o) {
    const auto base = uint32_t(v.size());
    v.insert(v.end(), o.v.begin(), o.v.end());
    for (auto t : o.f) f.push_back({t[0] + base, t[1] + base, t[2] + base});
  }
  void shift(double dx) {
    for (auto& x : v) x[0] += dx;
  }
};

// The sum of a · (b × c) over the faces is six times the signed volume, and a negative sum means
// the faces point inward. One decision is made for the whole surface, so it must already be closed
// and wound consistently.
inline void orient_outward(Surface& s) {
  double vol = 0.0;
  for (const auto& t : s.f) {
    const auto &a = s.v[t[0]], &b = s.v[t[1]], &c = s.v[t[2]];
    vol += a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
  }
  if (vol < 0)
    for (auto& t : s.f) std::swap(t[1], t[2]);
}

// Vertex (i, j) has index i * nv + j, and the modulo in id joins the last ring to the first
// without doubled vertices. Both counts must be at least 3. With 4 by 3 there are 12 vertices, 36
// edges and 24 faces, an Euler number of 0.
inline Surface torus(double R, double r, uint32_t nu, uint32_t nv) {
  Surface s;
  for (uint32_t i = 0; i < nu; ++i)
    for (uint32_t j = 0; j < nv; ++j) {
      const double u = 2 * M_PI * i / nu, w = 2 * M_PI * j / nv;
      s.v.push_back({(R + r * std::cos(w)) * std::cos(u), (R + r * std::cos(w)) * std::sin(u), r * std::sin(w)});
    }
  auto id = [&](uint32_t i, uint32_t j) { return (i % nu) * nv + (j % nv); };
  for (uint32_t i = 0; i < nu; ++i)
    for (uint32_t j = 0; j < nv; ++j) {
      s.f.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
      s.f.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
    }
  orient_outward(s);
  return s;
}

// Index 0 is the north pole, then come nlat - 1 rings of nlon vertices, then the south pole: 4 by
// 6 gives 20 vertices, the last at 19, and 36 faces. The id helper holds only for rings 1 to nlat
// - 1.
inline Surface sphere(double r, uint32_t nlat, uint32_t nlon) {
  Surface s;
  s.v.push_back({0, 0, r});
  for (uint32_t i = 1; i < nlat; ++i)
    for (uint32_t j = 0; j < nlon; ++j) {
      const double t = M_PI * i / nlat, p = 2 * M_PI * j / nlon;
      s.v.push_back({r * std::sin(t) * std::cos(p), r * std::sin(t) * std::sin(p), r * std::cos(t)});
    }
  s.v.push_back({0, 0, -r});
  const auto south = uint32_t(s.v.size() - 1);
  auto id = [&](uint32_t i, uint32_t j) { return 1 + (i - 1) * nlon + (j % nlon); };
  for (uint32_t j = 0; j < nlon; ++j) s.f.push_back({0, id(1, j), id(1, j + 1)});
  for (uint32_t i = 1; i + 1 < nlat; ++i)
    for (uint32_t j = 0; j < nlon; ++j) {
      s.f.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
      s.f.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
    }
  // Here j + 1 comes before j, so that the last ring's edges run against those of the band above.
  // A single flip in orient_outward could not repair a cap wound the other way.
  for (uint32_t j = 0; j < nlon; ++j) s.f.push_back({south, id(nlat - 1, j + 1), id(nlat - 1, j)});
  orient_outward(s);
  return s;
}

// Boundary of a union of unit cubes at integer cells, each face split into
// n x n quads; outward oriented.
inline Surface cubes(const std::set<std::array<int, 3>>& cells, int n = 1) {
  Surface s;
  std::map<std::array<int, 3>, uint32_t> ids;  // lattice points at 1/n
  // Corners are looked up by integer lattice position, so neighbouring quads get the same index
  // without comparing floating-point values. With n = 2, lattice 3 is coordinate 1.5.
  auto vid = [&](int x, int y, int z) {
    const std::array<int, 3> k{x, y, z};
    auto it = ids.find(k);
    if (it != ids.end()) return it->second;
    const auto i = uint32_t(s.v.size());
    s.v.push_back({double(x) / n, double(y) / n, double(z) / n});
    ids.emplace(k, i);
    return i;
  };
  for (const auto& c : cells)
    for (int a = 0; a < 3; ++a)
      for (int side = 0; side < 2; ++side) {
        auto nb = c;
        nb[a] += side ? 1 : -1;
        // A wall between two filled cells is inside the solid and is skipped. Two adjacent cells
        // at n = 1 leave 10 squares, so 20 triangles on 12 vertices.
        if (cells.contains(nb)) continue;
        const int b = (a + 1) % 3, d = (a + 2) % 3;
        for (int p = 0; p < n; ++p)
          for (int q = 0; q < n; ++q) {
            auto corner = [&](int dp, int dq) {
              std::array<int, 3> l{c[0] * n, c[1] * n, c[2] * n};
              l[a] += side ? n : 0;
              l[b] += p + dp;
              l[d] += q + dq;
              return vid(l[0], l[1], l[2]);
            };
            const uint32_t v00 = corner(0, 0), v10 = corner(1, 0), v11 = corner(1, 1), v01 = corner(0, 1);
            // (b, d, a) is right-handed: counter-clockwise seen from +a.
            if (side) {
              s.f.push_back({v00, v10, v11});
              s.f.push_back({v00, v11, v01});
            } else {
              s.f.push_back({v00, v11, v10});
              s.f.push_back({v00, v01, v11});
            }
          }
      }
  return s;
}

// A flat frame of cells w x h, one cell thick, with single-cell holes.
inline Surface frame(int w, int h, const std::set<std::array<int, 2>>& holes, int n = 1) {
  std::set<std::array<int, 3>> cells;
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y)
      if (!holes.contains({x, y})) cells.insert({x, y, 0});
  return cubes(cells, n);
}

inline Surface tetrahedron() {
  Surface s;
  s.v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  s.f = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  return s;
}

using qva_testkit::box;

}  // namespace qva_algo::trim::cut_test
