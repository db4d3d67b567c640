#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "qva_algo/stamp/refine.hpp"
#include "qva_algo/stamp/stamp.hpp"

namespace qva_algo::stamp {
namespace {

using refine::Refiner;

qv_mesh::TriMesh square() {
  // Unit square split along the diagonal 0-2, the two triangles sharing it.
  qv_mesh::TriMesh m({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  m.vertex_labels = std::vector<uint16_t>{1, 2, 3, 4};
  m.face_labels = std::vector<uint16_t>{5, 6};
  return m;
}

const auto kAlways = [](const refine::Vec3&, const refine::Vec3&, const refine::Vec3&) { return true; };

double longest_edge(const qv_mesh::TriMesh& m) {
  double l = 0;
  for (const auto& f : m.faces)
    for (int e = 0; e < 3; ++e) {
      const auto &a = m.vertices[f[e]], &b = m.vertices[f[(e + 1) % 3]];
      l = std::max(l, std::hypot(double(a[0]) - b[0], double(a[1]) - b[1], double(a[2]) - b[2]));
    }
  return l;
}

// Adds and removes against an ordered map: removal moves later entries of a
// probe run back, across the table's end too, and must lose none of them.
TEST(StampRefine, EdgeMapKeepsEveryEntryThroughRemovals) {
  refine::EdgeMap m;
  std::map<uint64_t, uint32_t> ref;
  uint64_t x = 12345;
  auto next = [&] { return x = x * 6364136223846793005ull + 1442695040888963407ull; };
  const uint64_t kTop = ~uint64_t(0);
  for (int step = 0; step < 20000; ++step) {
    // Few distinct keys, so runs collide and wrap; the all-ones key too.
    const uint64_t k = (next() >> 58) == 0 ? kTop : Refiner::key(uint32_t(next() >> 56), uint32_t(next() >> 61));
    if ((next() >> 62) == 0) {
      m.erase(k);
      ref.erase(k);
    } else {
      ++m[k].count;
      ++ref[k];
    }
    if (step % 97 == 0) {
      ASSERT_EQ(m.size(), ref.size());
      for (const auto& [key, n] : ref) {
        const refine::Edge* e = m.find(key);
        ASSERT_NE(e, nullptr) << key;
        EXPECT_EQ(e->count, n);
      }
    }
  }
  EXPECT_EQ(m.find(Refiner::key(7, 7) + 1000000), nullptr);
}

TEST(StampRefine, ConformingSplitsAndLimits) {
  {  // Nothing marked: the source comes back, without normals or face labels.
    Refiner r(square());
    r.refine(0.1, kAlways);
    auto m = std::move(r).into_mesh();
    EXPECT_EQ(m.vertices, square().vertices);
    EXPECT_EQ(m.faces, square().faces);
    EXPECT_EQ(m.vertex_labels, square().vertex_labels);
    EXPECT_FALSE(m.face_labels);
    EXPECT_FALSE(m.normals);
  }
  {  // One marked triangle splits the shared diagonal in both.
    Refiner r(square());
    r.activate(0);
    r.refine(1.2, kAlways);
    auto m = std::move(r).into_mesh();
    EXPECT_EQ(m.faces.size(), 4u);
    EXPECT_LE(longest_edge(m), 1.0 + 1e-9);
    EXPECT_TRUE(m.validate().boundary_edges == 4 && m.validate().non_manifold_edges == 0);
    // The midpoint takes the label of the first corner of the split edge in
    // the order of the triangle on top of the path: (0, 1, 2) splits 2-0.
    EXPECT_EQ(m.vertex_labels->back(), 3);
  }
  {  // An edge exactly max_edge long stays.
    Refiner r(square());
    r.activate(0);
    r.refine(std::sqrt(2.0), kAlways);
    EXPECT_EQ(r.triangles.size(), 2u);
  }
  {  // A border longest edge splits only its triangle.
    qv_mesh::TriMesh m({{0, 0, 0}, {4, 0, 0}, {2, 1, 0}, {2, -3, 0}}, {{0, 1, 2}, {1, 0, 3}});
    Refiner r(m);
    r.activate(0);
    r.refine(3.9, kAlways);
    EXPECT_EQ(r.triangles.size(), 4u);  // 0-1 is shared: both split
    qv_mesh::TriMesh open({{0, 0, 0}, {4, 0, 0}, {2, 1, 0}}, {{0, 1, 2}});
    Refiner o(open);
    o.activate(0);
    o.refine(3.9, kAlways);
    EXPECT_EQ(o.triangles.size(), 2u);
  }
  {  // Equal longest edges 1-2 and 2-0: the greater key (1, 2) wins.
    qv_mesh::TriMesh m({{0, 0, 0}, {2, 0, 0}, {1, 3, 0}}, {{0, 1, 2}});
    Refiner r(m);
    EXPECT_EQ(r.longest(0).first, 1);
  }
  {  // A non-manifold edge stops the path and clears the flag.
    qv_mesh::TriMesh m({{0, 0, 0}, {4, 0, 0}, {2, 1, 0}, {2, -1, 0}, {2, 0, 1}}, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
    Refiner r(m);
    r.activate(0);
    r.refine(1.0, kAlways);
    EXPECT_EQ(r.triangles.size(), 3u);
    EXPECT_FALSE(r.active[0]);
  }
  {  // 257 triangles on one edge: an 8-bit count would wrap to a border
    // edge and split one of them; the path must stop instead.
    qv_mesh::TriMesh m;
    m.vertices = {{0, 0, 0}, {10, 0, 0}};
    for (uint32_t k = 0; k < 257; ++k) {
      const float a = 0.02f * float(k);
      m.vertices.push_back({5, std::cos(a), std::sin(a)});
      m.faces.push_back({0, 1, k + 2});
    }
    Refiner r(m);
    ASSERT_NE(r.edges.find(Refiner::key(0, 1)), nullptr);
    EXPECT_EQ(r.edges.find(Refiner::key(0, 1))->count, 257u);
    r.activate(0);
    r.refine(6.0, kAlways);
    EXPECT_EQ(r.triangles.size(), 257u);
    EXPECT_FALSE(r.active[0]);
  }
  {  // Opposite normals at the ends: the midpoint keeps the first end's.
    qv_mesh::TriMesh m({{0, 0, 0}, {2, 0, 0}, {1, 0.1, 0}}, {{0, 1, 2}});
    Refiner r(m);
    r.normals[0] = {0, 0, 1};
    r.normals[1] = {0, 0, -1};
    r.split(0, 1);
    EXPECT_EQ(r.normals.back(), (refine::Vec3{0, 0, 1}));
    r.split(0, 1);  // gone: nothing happens
    EXPECT_EQ(r.splits, 1u);
  }
  {  // A triangle repeating an index stays out of the edge map.
    qv_mesh::TriMesh m({{0, 0, 0}, {5, 0, 0}, {0, 5, 0}}, {{0, 1, 2}, {0, 0, 1}});
    Refiner r(m);
    ASSERT_NE(r.edges.find(Refiner::key(0, 1)), nullptr);
    EXPECT_EQ(r.edges.find(Refiner::key(0, 1))->count, 1u);
    r.activate(1);
    r.refine(1.0, kAlways);
  }
}

TEST(StampField, SignedDistance) {
  const std::vector<Vec2> pts = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const std::vector<Tri> tris = {{0, 1, 2}, {0, 2, 3}};
  auto f = field::TextField::make(pts, tris, 0.025);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->segments.size(), 4u);
  EXPECT_EQ(f->signed_distance(-50, 0.5), 0.025);   // off the grid
  EXPECT_EQ(f->signed_distance(0.5, 0.5), -0.025);  // deep inside
  EXPECT_NEAR(f->signed_distance(0.5, 0.99), -0.01, 1e-12);
  EXPECT_NEAR(f->signed_distance(0.5, 1.01), 0.01, 1e-12);
  EXPECT_NEAR(f->signed_distance(1.0, 0.5), -0.0, 1e-12);  // on an edge: inside
  EXPECT_LE(f->signed_distance(1.0, 0.5), 0.0);
  // A zero-length segment measures to its end point.
  auto z = field::TextField::make(std::vector<Vec2>{{0, 0}, {0, 0}, {1, 0}}, std::vector<Tri>{{0, 1, 2}}, 0.5);
  ASSERT_TRUE(z);
  EXPECT_NEAR(z->signed_distance(0, 0.1), -0.0, 0.11);
}

TEST(StampSolid, PrismsAndProbes) {
  const std::vector<Vec3> P = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 0}};
  const std::vector<Vec3> N(4, Vec3{0, 0, 1});
  // A degenerate text triangle (collinear corners) adds nothing.
  const std::vector<Tri> tris = {{0, 1, 2}, {0, 1, 1}, {0, 2, 1}};
  auto s = text_solid(P, N, tris, 0.08, Kind::Model);
  EXPECT_EQ(s.vertices.size(), 12u);
  EXPECT_EQ(s.faces.size(), 16u);
  const auto rep = s.validate();
  EXPECT_EQ(rep.boundary_edges, 0u);
  // Every prism faces outward, the inverted one included.
  for (size_t k = 0; k < 2; ++k) {
    double v = 0;
    for (size_t i = 8 * k; i < 8 * k + 8; ++i) {
      const auto &a = s.vertices[s.faces[i][0]], &b = s.vertices[s.faces[i][1]], &c = s.vertices[s.faces[i][2]];
      v += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
    }
    EXPECT_NEAR(v / 6, 0.5 * 0.38, 1e-6);
  }
  const std::vector<Vec2> V = {{0, 0}, {2, 0}, {0, 2}, {0, 0.5}};
  const std::vector<Tri> T = {{0, 1, 3}, {0, 1, 2}, {0, 1, 3}};
  auto deep = deep_points(V, T);
  ASSERT_EQ(deep.size(), 3u);
  EXPECT_EQ(deep[0].idx, (Tri{0, 1, 2}));
  EXPECT_EQ(deep[1].idx, (Tri{0, 1, 3}));  // equal keys keep their order
  const std::vector<Vec3> P2 = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0.5, 0}};
  std::vector<Vec3> N2(4, Vec3{0, 0, 1});
  auto up = probes(deep, P2, N2, 0.08, Kind::Model);
  auto down = probes(deep, P2, N2, 0.08, Kind::Shell);
  EXPECT_NEAR(up[0][2], 0.04, 1e-12);
  EXPECT_NEAR(down[0][2], -0.04, 1e-12);
  N2.assign(4, Vec3{0, 0, 0});
  EXPECT_EQ(probes(deep, P2, N2, 0.08, Kind::Model)[0][2], 0.0);
}

TEST(StampSearch, FramesAndCandidates) {
  EXPECT_FALSE(place::manual_frame({0, 0, 1}, {0, 0, 2}));
  EXPECT_FALSE(place::manual_frame({0, 0, 0}, {0, 1, 0}));
  auto f = place::manual_frame({0, 0, 2}, {0, 1, 1});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->dir, (Vec3{0, 0, -1}));
  EXPECT_EQ(f->up, (Vec3{0, 1, 0}));
  EXPECT_EQ(f->right, (Vec3{1, 0, 0}));  // read from the side the normal points to
  // Lingual points from the tooth to the arch centre, buccal away from it.
  auto l = place::tooth_frame({1, 0, 0}, {0, 5, 0}, {0, 0, 0}, Face::Lingual, Read::Inside);
  EXPECT_EQ(l.dir, (Vec3{0, -1, 0}));
  EXPECT_EQ(l.up, (Vec3{0, 0, -1}));
  auto b = place::tooth_frame({1, 0, 0}, {0, 5, 0}, {0, 0, 0}, Face::Buccal, Read::Outside);
  EXPECT_EQ(b.dir, (Vec3{0, 1, 0}));
  auto g = place::arange(6.0, 0.2);
  ASSERT_EQ(g.size(), 61u);
  EXPECT_EQ(g[30], 0.0);
  EXPECT_EQ(g[31], 0.20000000000000018);

  // Window choice: the column nearest u = 0 (the first on ties), the middle
  // of its first longest run of rows.
  place::FaceMap fm;
  fm.u_values = g;
  fm.v_values = g;
  fm.mask.assign(61 * 61, false);
  for (int j : {10, 11, 12, 13}) fm.mask[29 + 61 * j] = fm.mask[31 + 61 * j] = true;
  EXPECT_EQ(place::fit_in(fm, 0, 0, 0), (std::pair<size_t, size_t>{29, 11}));
  for (int j : {10, 11, 20, 21, 22}) fm.mask[30 + 61 * j] = true;
  EXPECT_EQ(place::fit_in(fm, 0, 0, 0), (std::pair<size_t, size_t>{30, 21}));
  // A window of 2 x 2 steps either side needs 5 x 5 set flags.
  EXPECT_FALSE(place::fit_in(fm, 0.4, 0.4, 0.2));
  for (int j = 40; j < 45; ++j)
    for (int i = 40; i < 45; ++i) fm.mask[i + 61 * j] = true;
  EXPECT_EQ(place::fit_in(fm, 0.4, 0.4, 0.2), (std::pair<size_t, size_t>{42, 42}));
  // Half a width of 31 steps never fits the 61 columns.
  fm.mask.assign(61 * 61, true);
  EXPECT_FALSE(place::fit_in(fm, 12.0, 0, 0.2));

  Input in;
  in.arch = Arch::Lower;
  for (uint8_t t : {35, 36, 37, 45, 46, 47}) {
    ToothSite s;
    s.tooth = *Fdi::try_from(t);
    s.points.assign(t == 45 ? 19 : 20, Vec3{double(t), 0, 0});
    in.sites.push_back(s);
  }
  std::vector<int> order;
  for (const auto* s : candidates(in, ToothChoice::M7L)) order.push_back(s->tooth.get());
  EXPECT_EQ(order, (std::vector<int>{37, 46, 36, 47, 35}));  // 45 has 19 points
  in.teeth = std::set<uint8_t>{36, 47};
  order.clear();
  for (const auto* s : candidates(in, ToothChoice::M6R)) order.push_back(s->tooth.get());
  EXPECT_EQ(order, (std::vector<int>{36, 47}));
  const Vec3 c = arch_center(in.sites);
  EXPECT_NEAR(c[0], (35 + 36 + 37 + 46 + 47) / 5.0, 1e-12);
  EXPECT_EQ(no_tooth({}), "no suitable tooth in the stage");
  EXPECT_EQ(no_tooth({"16: a", "26: b"}), "16: a; 26: b");
}

}  // namespace
}  // namespace qva_algo::stamp
