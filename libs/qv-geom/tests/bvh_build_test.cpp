#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include <gtest/gtest.h>

#include "geom_support.hpp"
#include "qv_geom/bvh.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "non_finite.hpp"

using qv_geom::bvh::Bvh;
using qv_geom::bvh::Node;
using namespace geom_test;

namespace {

using geom_values::kNaN;
using geom_values::kInf;

Bvh checked_build(const TriMesh& m) {
  auto r = Bvh::build(m);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return std::move(*r);
}

std::vector<uint32_t> ids_of(const Bvh& t) {
  std::vector<uint32_t> ids;
  for (const auto& x : t.tris()) ids.push_back(x.id);
  return ids;
}

// Walks the tree and checks every structural invariant the queries rely on.
// Returns the depth of the deepest leaf.
uint32_t check_tree(const Bvh& t, const TriMesh& m) {
  const auto& nodes = t.nodes();
  const size_t n = t.tris().size();
  EXPECT_EQ(nodes.empty(), n == 0);
  if (nodes.empty()) return 0;

  size_t next_item = 0;
  uint32_t deepest = 0;
  // Returns the end of the subtree in the node list.
  auto walk = [&](auto&& self, size_t i, uint32_t depth, Node& box) -> size_t {
    const Node& nd = nodes.at(i);
    box = Node{{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}, 0, 0};
    auto grow = [&](const Vec3f& lo, const Vec3f& hi) {
      for (int k = 0; k < 3; ++k) {
        box.min[k] = std::min(box.min[k], lo[k]);
        box.max[k] = std::max(box.max[k], hi[k]);
      }
    };
    size_t end;
    if (nd.count > 0) {
      EXPECT_LE(nd.count, 8u);
      EXPECT_EQ(nd.offset, next_item);
      next_item += nd.count;
      deepest = std::max(deepest, depth);
      for (uint32_t k = nd.offset; k < nd.offset + nd.count; ++k)
        for (const Vec3f& c : t.tris().at(k).corners) grow(c, c);
      end = i + 1;
    } else {
      Node lb, rb;
      const size_t left_end = self(self, i + 1, depth + 1, lb);
      EXPECT_EQ(i + nd.offset, left_end);
      end = self(self, i + nd.offset, depth + 1, rb);
      grow(lb.min, lb.max);
      grow(rb.min, rb.max);
      // Runs of more than 8 items are never leaves: checked through the
      // leaf counts above and the coverage below.
    }
    EXPECT_EQ(nd.min, box.min) << "node " << i;
    EXPECT_EQ(nd.max, box.max) << "node " << i;
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(std::isfinite(nd.min[k]) && std::isfinite(nd.max[k]));
    }
    return end;
  };
  Node root;
  EXPECT_EQ(walk(walk, 0, 0, root), nodes.size());
  EXPECT_EQ(next_item, n);
  const uint32_t log2n = uint32_t(std::ceil(std::log2(double(n))));
  EXPECT_LE(deepest, 40 + log2n);

  // Every indexed face once, with its own corners in corner order.
  std::vector<uint32_t> ids = ids_of(t);
  std::sort(ids.begin(), ids.end());
  EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end()) == ids.end());
  for (size_t k = 0; k < n; ++k) {
    const auto& f = m.faces.at(t.tris()[k].id);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(t.tris()[k].corners[c], m.vertices[f[c]]);
  }
  return deepest;
}

}  // namespace

TEST(BvhBuild, EmptyIndexes) {
  EXPECT_TRUE(checked_build(TriMesh{}).empty());
  TriMesh bad({{0, 0, 0}, {1, 0, 0}, {0, kNaN, 0}, {kInf, 0, 0}}, {{0, 1, 2}, {3, 1, 0}});
  Bvh t = checked_build(bad);
  EXPECT_TRUE(t.empty());
  EXPECT_TRUE(t.tris().empty());
  // Unused vertices are never read.
  TriMesh unused({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {kNaN, kNaN, kNaN}}, {{0, 1, 2}});
  EXPECT_EQ(ids_of(checked_build(unused)), std::vector<uint32_t>{0});
}

TEST(BvhBuild, ReportsTheLowestBadFace) {
  TriMesh m({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 1, 3}});
  auto r = Bvh::build(m);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "invalid input: triangle 1 refers to a vertex out of range");

  // Many faces, several bad ones far apart: always the lowest.
  TriMesh big = bumpy_sphere(200, 200, 5.0f, 1);  // 80000 faces
  const uint32_t nv = uint32_t(big.vertices.size());
  big.faces[70000][1] = nv + 5;
  big.faces[9001][2] = nv;
  big.faces[19000][0] = std::numeric_limits<uint32_t>::max();
  for (const auto& msg : qv_jobs::under_thread_counts([&] { return Bvh::build(big).error().message(); }))
    EXPECT_EQ(msg, "invalid input: triangle 9001 refers to a vertex out of range");
}

TEST(BvhBuild, SmallShapes) {
  // One finite triangle among skipped ones keeps its own face index.
  TriMesh one({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {kNaN, 0, 0}}, {{0, 1, 3}, {0, 1, 2}});
  Bvh t1 = checked_build(one);
  ASSERT_EQ(t1.nodes().size(), 1u);
  EXPECT_EQ(t1.nodes()[0].offset, 0u);
  EXPECT_EQ(t1.nodes()[0].count, 1u);
  EXPECT_EQ(ids_of(t1), std::vector<uint32_t>{1});

  // Two triangles far apart: still one leaf.
  TriMesh two({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {100, 0, 0}, {101, 0, 0}, {100, 1, 0}}, {{0, 1, 2}, {3, 4, 5}});
  Bvh t2 = checked_build(two);
  ASSERT_EQ(t2.nodes().size(), 1u);
  EXPECT_EQ(t2.nodes()[0].count, 2u);

  // Three to eight triangles with one centroid: one leaf.
  for (uint32_t n = 3; n <= 8; ++n) {
    TriMesh m;
    // Two shapes with the same box, so the same centroid.
    m.vertices = {{-1, -1, -1}, {1, 1, 1}, {0, 0, 0}, {1, -1, -1}, {-1, 1, 1}};
    for (uint32_t i = 0; i < n; ++i) m.faces.push_back(i % 2 ? Face{0, 1, 2} : Face{3, 4, 2});
    Bvh t = checked_build(m);
    ASSERT_EQ(t.nodes().size(), 1u) << n;
    EXPECT_EQ(t.nodes()[0].count, n);
  }

  // A degenerate triangle is indexed with a zero-size box.
  TriMesh point({{2, 3, 4}}, {{0, 0, 0}});
  Bvh tp = checked_build(point);
  ASSERT_EQ(tp.nodes().size(), 1u);
  EXPECT_EQ(tp.nodes()[0].min, (Vec3f{2, 3, 4}));
  EXPECT_EQ(tp.nodes()[0].max, (Vec3f{2, 3, 4}));
}

TEST(BvhBuild, CoincidentCentroidsHalveWithoutReordering) {
  TriMesh m = unit_triangle();
  for (int i = 1; i < 20; ++i) m.faces.push_back({0, 1, 2});
  Bvh t = checked_build(m);
  ASSERT_EQ(t.nodes().size(), 7u);
  std::vector<uint32_t> expect(20);
  std::iota(expect.begin(), expect.end(), 0u);
  EXPECT_EQ(ids_of(t), expect);
  const auto& n = t.nodes();
  EXPECT_EQ(n[0].count, 0u);
  EXPECT_EQ(n[0].offset, 4u);
  for (size_t i : {2, 3, 5, 6}) EXPECT_EQ(n[i].count, 5u) << i;
  EXPECT_EQ(n[2].offset, 0u);
  EXPECT_EQ(n[3].offset, 5u);
  EXPECT_EQ(n[5].offset, 10u);
  EXPECT_EQ(n[6].offset, 15u);
  check_tree(t, m);
}

TEST(BvhBuild, InvariantsAndThreadCountInvariance) {
  // Large enough for the fork-join path and the chunked scans of large runs;
  // with skipped faces in between.
  TriMesh sphere = bumpy_sphere(160, 250, 10.0f, 7);
  sphere.vertices[500][1] = kNaN;
  TriMesh soupy = soup(20000, 0.3, 5.0, 3);
  for (const TriMesh* m : {&sphere, &soupy}) {
    auto runs = qv_jobs::under_thread_counts([&] { return checked_build(*m); });
    check_tree(runs[0], *m);
    for (size_t r = 1; r < runs.size(); ++r) {
      EXPECT_EQ(runs[r].nodes(), runs[0].nodes());
      EXPECT_EQ(runs[r].tris(), runs[0].tris());
    }
  }
  EXPECT_LT(checked_build(sphere).tris().size(), sphere.faces.size());
}

// The tree's shape is pinned: ray answers are only checked against brute
// force up to ties, so a build that moves a single box bound must show here.
TEST(BvhBuild, TreesAreUnchanged) {
  auto digest = [](const Bvh& t) {
    uint64_t h = 0xcbf29ce484222325ull;
    auto bytes = [&](const void* p, size_t n) {
      const auto* b = static_cast<const unsigned char*>(p);
      for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
    };
    bytes(t.nodes().data(), t.nodes().size() * sizeof(qv_geom::bvh::Node));
    for (const auto& x : t.tris()) bytes(&x.id, sizeof(uint32_t));
    return h;
  };
  TriMesh sphere = bumpy_sphere(160, 250, 10.0f, 7);
  sphere.vertices[500][1] = kNaN;
  const TriMesh soupy = soup(20000, 0.3, 5.0, 3);
  // Box bounds of -0 and +0 compare equal: which one a node keeps depends on
  // the order its items are scanned in, and the digest sees the sign.
  TriMesh zeros = soup(20000, 0.3, 5.0, 5);
  for (size_t v = 0; v < zeros.vertices.size(); ++v)
    if (v % 3 != 2) zeros.vertices[v][v % 3] = (v / 3) % 2 ? -0.0f : 0.0f;
  const std::pair<const TriMesh*, uint64_t> cases[] = {
      {&sphere, 0xf18ed99056d1ca48ull}, {&soupy, 0xa92539f44fdfefdfull}, {&zeros, 0xdb37134ba8adb356ull}};
  for (const auto& [m, want] : cases) {
    const auto got = qv_jobs::under_thread_counts([&] { return digest(checked_build(*m)); });
    for (uint64_t g : got) EXPECT_EQ(g, want) << std::hex << g;
  }
}

TEST(BvhBuild, DepthStaysBoundedOnDegenerateInput) {
  // Triangles whose centroids crowd geometrically towards 0 defeat the
  // surface-area split; the median fallback keeps the depth bounded.
  TriMesh m;
  for (uint32_t i = 0; i < 3000; ++i) {
    const float x = std::ldexp(1.0f, -int(i % 120));
    const uint32_t b = uint32_t(m.vertices.size());
    m.vertices.push_back({x, 0, 0});
    m.vertices.push_back({x, 1e-3f * float(i), 0});
    m.vertices.push_back({x, 0, 1e-3f});
    m.faces.push_back({b, b + 1, b + 2});
  }
  check_tree(checked_build(m), m);
}
