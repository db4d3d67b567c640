#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>

#include "qv_geom/bvh.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/shell/faces.hpp"
#include "qva_algo/shell/measure.hpp"

namespace qva_algo::shell {
namespace {

using qv_mesh::TriMesh;
using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

// Random triangles in a box, some sharing vertices with earlier ones.
TriMesh soup(size_t faces, uint32_t seed, float extent, float size) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> c(0.0f, extent), d(-size, size);
  TriMesh m;
  for (size_t f = 0; f < faces; ++f) {
    const Vec3f base{c(rng), c(rng), c(rng)};
    qv_mesh::Face face{};
    for (int k = 0; k < 3; ++k) {
      if (k == 0 && f > 0 && rng() % 5 == 0) {
        face[k] = static_cast<uint32_t>(rng() % m.vertices.size());
        continue;
      }
      face[k] = static_cast<uint32_t>(m.vertices.size());
      m.vertices.push_back({base[0] + d(rng), base[1] + d(rng), base[2] + d(rng)});
    }
    m.faces.push_back(face);
  }
  return m;
}

Pairs all_pairs(const TriMesh& m) {
  using D3 = std::array<double, 3>;
  const auto corner = [&](uint32_t f, int k) {
    const Vec3f& p = m.vertices[m.faces[f][k]];
    return D3{p[0], p[1], p[2]};
  };
  const auto edges = [&](uint32_t a, uint32_t b) {
    for (int k = 0; k < 3; ++k) {
      const D3 o = corner(a, k), e = corner(a, (k + 1) % 3);
      if (segment_crosses(o, {e[0] - o[0], e[1] - o[1], e[2] - o[2]}, corner(b, 0), corner(b, 1), corner(b, 2)))
        return true;
    }
    return false;
  };
  Pairs out;
  for (uint32_t i = 0; i < m.faces.size(); ++i)
    for (uint32_t j = i + 1; j < m.faces.size(); ++j) {
      bool shared = false;
      for (uint32_t a : m.faces[i])
        for (uint32_t b : m.faces[j]) shared = shared || a == b;
      if (!shared && (edges(i, j) || edges(j, i))) out.emplace_back(i, j);
    }
  return out;
}

TEST(CrossingPairs, EqualsTheAllPairsTestOnRandomSoups) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    const TriMesh m = soup(900, seed, 8.0f, 0.8f);
    const Pairs want = all_pairs(m);
    EXPECT_GT(want.size(), 20u);
    const auto got = qv_jobs::under_thread_counts([&] { return crossing_pairs(m); });
    for (const Pairs& g : got) EXPECT_EQ(g, want) << "seed " << seed;
  }
}

TEST(CrossingPairs, SharedVerticesCoplanarFacesAndPiercing) {
  TriMesh m;
  m.vertices = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0.2f, 0.2f, 0}, {1.5f, 0.2f, 0}, {0.2f, 1.5f, 0},
                {0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {1.5f, 1.5f, 0}};
  m.faces = {{0, 1, 2}, {3, 4, 5}, {0, 6, 7}, {8, 6, 7}, {6, 7, 3}};
  // 0 and 1 coplanar (not reported); 2 shares vertex 0 with 0 and 4 shares
  // vertex 3 with 1 (skipped, though they pierce); 3 pierces 0 and 1; 2
  // pierces 1 and 4 pierces 0.
  EXPECT_EQ(crossing_pairs(m), (Pairs{{0, 3}, {0, 4}, {1, 2}, {1, 3}}));
  EXPECT_TRUE(crossing_pairs(TriMesh{}).empty());
  TriMesh one;
  one.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  one.faces = {{0, 1, 2}};
  EXPECT_TRUE(crossing_pairs(one).empty());
}

TEST(CrossingPairs, LargeAndNonFiniteFacesEqualTheAllPairsTest) {
  TriMesh m = soup(600, 11, 6.0f, 0.7f);
  const uint32_t v = static_cast<uint32_t>(m.vertices.size());
  // One face across the whole soup, one with a NaN corner (its other edge
  // still crosses) and one with an infinite corner.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  m.vertices.insert(m.vertices.end(), {{-1, -1, 3}, {9, -1, 3}, {-1, 9, 3}, {2, 2, -1}, {2, 2, 7}, {nan, 0, 0},
                                       {3, 3, -1}, {3, 3, 7}, {inf, 0, 0}});
  m.faces.insert(m.faces.end(), {{v, v + 1, v + 2}, {v + 3, v + 4, v + 5}, {v + 6, v + 7, v + 8}});
  const Pairs want = all_pairs(m);
  EXPECT_GT(want.size(), 30u);
  for (const Pairs& g : qv_jobs::under_thread_counts([&] { return crossing_pairs(m); })) EXPECT_EQ(g, want);
}

TEST(CrossingPairs, TaskSplitDoesNotChangeTheResult) {
  for (size_t n : {1023u, 1024u}) {
    const TriMesh m = soup(n, 7, 6.0f, 0.7f);
    EXPECT_EQ(crossing_pairs(m), all_pairs(m)) << n;
  }
}

TEST(CrossingPairs, TouchingKeepsThePairsWithAMarkedFace) {
  TriMesh wild = soup(600, 11, 6.0f, 0.7f);
  const uint32_t v = static_cast<uint32_t>(wild.vertices.size());
  wild.vertices.insert(wild.vertices.end(), {{2, 2, -1}, {2, 2, 7}, {std::numeric_limits<float>::quiet_NaN(), 0, 0}});
  wild.faces.push_back({v, v + 1, v + 2});
  // Faces in order along x: a run of them is a thin slice, as a slab is.
  TriMesh along = soup(900, 5, 8.0f, 0.8f);
  std::stable_sort(along.faces.begin(), along.faces.end(), [&](const auto& a, const auto& b) {
    return along.vertices[a[1]][0] < along.vertices[b[1]][0];
  });
  for (const TriMesh& m : {soup(900, 5, 8.0f, 0.8f), wild, along}) {
    const Pairs all = all_pairs(m);
    const size_t n = m.faces.size();
    // None, the faces at one end (most faces lie outside their box), two
    // runs of faces (a box each), every seventh face (too many runs for a box
    // each), and all.
    const std::function<bool(size_t)> rules[] = {
        [](size_t) { return false; },
        [&](size_t f) { return m.vertices[m.faces[f][0]][0] < 1.0f; },
        [&](size_t f) { return (f >= n / 5 && f < n / 5 + 40) || (f >= n / 2 && f < n / 2 + 30); },
        [](size_t f) { return f % 7 == 3; },
        [](size_t) { return true; }};
    for (const auto& rule : rules) {
      std::vector<uint8_t> marked(n);
      for (size_t f = 0; f < n; ++f) marked[f] = rule(f);
      Pairs want;
      for (const auto& p : all)
        if (marked[p.first] || marked[p.second]) want.push_back(p);
      for (const Pairs& g : qv_jobs::under_thread_counts([&] { return crossing_pairs_touching(m, marked); }))
        EXPECT_EQ(g, want);
    }
  }
}

TEST(WallDistances, PerVertexDistancesInOrder) {
  TriMesh w;
  w.vertices = {{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}};
  w.faces = {{0, 1, 2}, {0, 2, 3}};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  TriMesh s;
  s.vertices = {{0, 0, 0.5f}, {1, 1, 0}, {nan, 0, 0}, {0, 0, -2}};
  const auto d = wall_distances(s, w);
  ASSERT_TRUE(d.has_value());
  ASSERT_EQ(d->size(), 4u);
  EXPECT_NEAR((*d)[0], 0.5, 1e-6);
  EXPECT_EQ((*d)[1], 0.0);
  EXPECT_TRUE(std::isinf((*d)[2]));
  EXPECT_NEAR((*d)[3], 2.0, 1e-6);
  const auto none = wall_distances(s, TriMesh{});
  ASSERT_TRUE(none.has_value());
  for (double x : *none) EXPECT_TRUE(std::isinf(x));
  EXPECT_TRUE(wall_distances(TriMesh{}, w)->empty());
  TriMesh broken = w;
  broken.faces.push_back({0, 1, 9});
  EXPECT_EQ(wall_distances(s, broken).error().kind, ShellError::Kind::Geometry);
}

TEST(DeviationStats, PercentileIndexAndMaximum) {
  // a: a plate; b: the same plate with one vertex lifted.
  TriMesh a;
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 25; ++j) a.vertices.push_back({float(i), float(j), 0});
  for (uint32_t i = 0; i + 1 < 20; ++i)
    for (uint32_t j = 0; j + 1 < 25; ++j) {
      const uint32_t v = i * 25 + j;
      a.faces.push_back({v, v + 25, v + 26});
      a.faces.push_back({v, v + 26, v + 1});
    }
  TriMesh b = a;
  b.vertices[250][2] = 0.5f;
  b.vertices.push_back({100, 100, 100});  // unused: never measured
  const auto s = deviation_stats(a, b);
  ASSERT_TRUE(s.has_value());
  EXPECT_FLOAT_EQ(static_cast<float>(s->max), 0.5f);
  // 1000 distances, two of them not 0: the lifted vertex of b (0.5) and the
  // flat vertex of a under it (1/sqrt(6) from the tent); entry 998 is the second.
  EXPECT_NEAR(s->p999, 1.0 / std::sqrt(6.0), 1e-6);
  // With the tree of a from the caller: each side still measured against the other.
  const auto a_tree = qv_geom::bvh::Bvh::build(a);
  ASSERT_TRUE(a_tree.has_value());
  const auto t = deviation_stats(a, b, *a_tree);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->max, s->max);
  EXPECT_EQ(t->p999, s->p999);
  EXPECT_EQ(deviation_stats(TriMesh{}, TriMesh{})->max, 0.0);
}

TEST(FaceRules, CompactionNumbersByFirstUse) {
  const std::vector<Vec3f> src = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
  DenseCompaction dense(src.size());
  HashCompaction hash;
  const qv_mesh::Face faces[] = {{4, 2, 2}, {2, 0, 4}};
  std::vector<qv_mesh::Face> d, h;
  for (const auto& f : faces) {
    d.push_back(compact_face(f, src, dense));
    h.push_back(compact_face(f, src, hash));
  }
  EXPECT_EQ(d, (std::vector<qv_mesh::Face>{{0, 1, 1}, {1, 2, 0}}));
  EXPECT_EQ(h, d);
  EXPECT_EQ(dense.out, (std::vector<Vec3f>{{4, 0, 0}, {2, 0, 0}, {0, 0, 0}}));
  EXPECT_EQ(hash.out, dense.out);
  const qv_case::Mat4 shift = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5, 0, -1, 1};
  DenseCompaction moved(src.size());
  moved.transform = &shift;
  compact_face({3, 3, 1}, src, moved);
  EXPECT_EQ(moved.out, (std::vector<Vec3f>{{3.5f, 0, -1}, {1.5f, 0, -1}}));
  const uint32_t table[] = {7, 8, 9, 10, 11};
  EXPECT_EQ(remap_face({4, 0, 2}, table), (qv_mesh::Face{11, 7, 9}));
}

// Keys spread by a good hash, and packed into a few slots by one that keeps
// only 3 bits, so that probe runs grow long and wrap past the table's end.
struct EightSlots {
  size_t operator()(uint32_t v) const { return (v * 5u) & 7u; }
};

template <class Hash>
void first_index_matches_a_map(uint32_t seed, size_t inserts) {
  std::mt19937 rng(seed);
  FirstIndex<uint32_t, Hash> index;
  std::map<uint32_t, uint32_t> want;
  for (size_t n = 0; n < inserts; ++n) {
    // Repeats, a key that is all ones, and keys far apart.
    const uint32_t key = n % 7 == 0 ? UINT32_MAX : (rng() % 3 == 0 ? uint32_t(rng() % 64) : uint32_t(rng()));
    const uint32_t next = uint32_t(want.size());
    const auto [value, added] = index.try_emplace(key, next);
    const auto [it, fresh] = want.try_emplace(key, next);
    ASSERT_EQ(added, fresh) << n;
    ASSERT_EQ(value, it->second) << n;
  }
}

TEST(FaceRules, FirstIndexKeepsTheFirstNumberOfEachKey) {
  first_index_matches_a_map<IndexHash>(1, 20000);
  first_index_matches_a_map<EightSlots>(2, 3000);
  FirstIndex<uint32_t, IndexHash> reserved;
  reserved.reserve(100);
  EXPECT_EQ(reserved.try_emplace(5, 0), (std::pair<uint32_t, bool>{0, true}));
  EXPECT_EQ(reserved.try_emplace(5, 1), (std::pair<uint32_t, bool>{0, false}));
}

}  // namespace
}  // namespace qva_algo::shell
