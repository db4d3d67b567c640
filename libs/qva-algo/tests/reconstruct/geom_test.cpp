/*
 * Checks the mesh geometry routines on inputs small enough to work out by hand, and the faster
 * searches against slow reference answers. Edges, normals, scalar helpers, boundary loops and
 * level-set cuts are compared with exact values, including empty, degenerate and NaN input and
 * indices out of range. Crossing search and nearest-point search run on random data, where brute
 * force or a fresh search supplies the expected result. Those results must also be identical under
 * the different thread counts tried, so random generators are seeded with constants.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/reconstruct/geom.hpp"

namespace {

using namespace qva_algo::reconstruct::geom;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Unit cube with outward faces.
struct Cube {
  std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  std::vector<Face> f{{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                      {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
};

TEST(ReconGeom, EdgesNormalsVolume) {
  const std::vector<Face> two{{0, 1, 2}, {2, 1, 3}};
  // Six triangle sides minus the shared side 1-2 counted once gives 5.
  EXPECT_EQ(unique_edges(two).size(), 5u);
  // A repeated corner is not dropped: it yields the self-edge (3, 3), and the two sides 3-5 and
  // 5-3 merge into one.
  EXPECT_EQ(unique_edges(std::vector<Face>{{3, 3, 5}}), (std::vector<Edge>{{3, 3}, {3, 5}}));
  EXPECT_EQ(*edge_degree({}, 3), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_FALSE(edge_degree(std::vector<Edge>{{0, 3}}, 3));

  Cube c;
  EXPECT_DOUBLE_EQ(*signed_volume(c.v, c.f), 1.0);
  std::vector<Face> rev;
  // Swapping two corners turns each face inside out, which changes only the sign of the volume.
  for (const Face& f : c.f) rev.push_back({f[0], f[2], f[1]});
  EXPECT_DOUBLE_EQ(*signed_volume(c.v, rev), -1.0);
  EXPECT_FALSE(signed_volume(std::span(c.v).first(7), c.f));

  std::vector<Vec3> pts = c.v;
  pts.push_back({5, 5, 5});  // used by no face
  // The second face has zero area, so it must add nothing to the normal of vertex 0 and get a zero
  // normal itself, not NaN.
  const std::vector<Face> with_flat{{0, 1, 2}, {0, 1, 1}};
  auto n = vertex_normals(pts, with_flat);
  ASSERT_TRUE(n);
  EXPECT_EQ((*n)[8], (Vec3{0, 0, 0}));
  EXPECT_EQ((*n)[0], (Vec3{0, 0, 1}));
  auto tn = tri_normals(pts, with_flat);
  EXPECT_EQ(tn->first[1], (Vec3{0, 0, 0}));
  // The second list holds areas: half of a unit square is 0.5.
  EXPECT_EQ(tn->second[0], 0.5);
}

TEST(ReconGeom, PlaneAndScalars) {
  const std::vector<Vec3> plane{{1, 0, 0.0}, {-1, 0, 0.0}, {0, 2, 0.0}, {0, -2, 0.0}, {1, 1, 0.0}};
  const Vec3 n = plane_normal(plane, {0, 0, 0});
  // A plane has two unit normals, so only the size of the z component is fixed, not its sign.
  EXPECT_NEAR(std::fabs(n[2]), 1.0, 1e-12);
  EXPECT_EQ(mean({}), (Vec3{0, 0, 0}));
  EXPECT_TRUE(std::isnan(median({})));
  // With an even count the two middle values are averaged: (2 + 3) / 2 = 2.5.
  EXPECT_EQ(median(std::vector<double>{3, 1, 2, 4}), 2.5);
  EXPECT_EQ(median(std::vector<double>{3, kNaN, 1}), 3.0);  // NaN sorts last

  const std::vector<double> xp{0, 1, 1, 2}, fp{0, 10, 20, 30};
  EXPECT_EQ(interp1(1.0, xp, fp), 20.0);  // the last of equal positions
  // Outside the positions the end values are held; nothing is extrapolated.
  EXPECT_EQ(interp1(-5, xp, fp), 0.0);
  EXPECT_EQ(interp1(2, xp, fp), 30.0);
  EXPECT_EQ(interp1(1.5, xp, fp), 25.0);
  EXPECT_TRUE(std::isnan(interp1(0.5, {}, {})));
  EXPECT_EQ(interp1(5, xp, std::vector<double>{0, 10}), 10.0);  // positions beyond the values are not used

  const std::vector<double> sx{0.25, 0.75}, sv{1.0, 3.0};
  // With period 1 the sample at 0.75 also stands at -0.25, so 0.0 lies midway between the values 3
  // and 1 and gives 2. 1.0 wraps to 0.0, and -0.75 wraps to 0.25, which is a sample itself.
  const auto q = interp_periodic(std::vector<double>{0.0, 1.0, -0.75}, sx, sv, 1.0);
  EXPECT_EQ(q, (std::vector<double>{2.0, 2.0, 1.0}));
  EXPECT_TRUE(std::isnan(interp_periodic(std::vector<double>{0.5}, {}, {}, 1.0)[0]));

  const double pi = 3.141592653589793;
  // A jump of 3.5 is more than pi, so a full turn is taken off; the next two lines show that a
  // jump of exactly pi either way is left alone.
  EXPECT_EQ(unwrap(std::vector<double>{0, 3.5}), (std::vector<double>{0, 3.5 - 6.283185307179586}));
  EXPECT_EQ(unwrap(std::vector<double>{0, pi}), (std::vector<double>{0, pi}));
  EXPECT_EQ(unwrap(std::vector<double>{0, -pi}), (std::vector<double>{0, -pi}));
  EXPECT_TRUE(unwrap({}).empty());

  std::vector<size_t> ten(10);
  for (size_t i = 0; i < 10; ++i) ten[i] = 100 + i;
  // Picks are spread evenly and include both ends: indices 0, 3, 6 and 9.
  EXPECT_EQ(subsample(ten, 4), (std::vector<size_t>{100, 103, 106, 109}));
  // The middle pick falls at index 1.5 and is rounded down to 1, giving 6 and not 7.
  EXPECT_EQ(subsample(std::vector<size_t>{5, 6, 7, 8}, 3), (std::vector<size_t>{5, 6, 8}));
  EXPECT_EQ(subsample(ten, 1), (std::vector<size_t>{100}));
  EXPECT_TRUE(subsample(ten, 0).empty());
  EXPECT_EQ(subsample(ten, 20), ten);

  const std::vector<double> vals{1.0, 0.0, 4.0};
  // A vertex without edges is blended towards 0, so each pass at 0.5 halves it: 4 becomes 2, then
  // 1.
  EXPECT_EQ(*smooth_scalar(vals, {}, 2, 0.5), (std::vector<double>{0.25, 0.0, 1.0}));
  EXPECT_EQ(*smooth_scalar(vals, std::vector<Edge>{{0, 1}}, 0, 0.5), vals);
  // Both ends read the values from before the pass: 1 and 0 each become 0.5. Updating in place
  // would give 0.25 for the second.
  EXPECT_EQ(*smooth_scalar(vals, std::vector<Edge>{{0, 1}}, 1, 0.5), (std::vector<double>{0.5, 0.5, 2.0}));
  EXPECT_FALSE(smooth_scalar(vals, std::vector<Edge>{{0, 3}}, 1, 0.5));
}

TEST(ReconGeom, ThinWallsAndDistances) {
  const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
  EXPECT_DOUBLE_EQ(point_triangle_distance({0.2, 0.2, 0.7}, a, b, c), 0.7);
  // All three corners coincide, so the distance falls back to that of a point: 3, 4, 5.
  EXPECT_DOUBLE_EQ(point_triangle_distance({3, 4, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}), 5.0);
  // Two opposite-facing triangles 0.04 apart.
  const std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0.04}, {0, 1, 0.04}, {1, 0, 0.04}};
  const std::vector<Face> f{{0, 1, 2}, {3, 4, 5}};
  // The gap of 0.04 is within a limit of 0.05 but beyond 0.03, and both faces of a thin pair are
  // marked.
  EXPECT_EQ(*thin_faces(v, f, 0.05), (std::vector<bool>{true, true}));
  EXPECT_EQ(*thin_faces(v, f, 0.03), (std::vector<bool>{false, false}));
  // Sharing a vertex: never partners.
  const std::vector<Face> shared{{0, 1, 2}, {0, 4, 5}};
  EXPECT_EQ(*thin_faces(v, shared, 0.05), (std::vector<bool>{false, false}));
  EXPECT_TRUE(thin_faces(v, {}, 0.05)->empty());
}

TEST(ReconGeom, SelfIntersections) {
  // Two triangles piercing each other, one far away, and a fold sharing a vertex.
  const std::vector<Vec3> v{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0.5, 0.5, -1}, {0.5, 0.5, 1}, {1.5, 1.5, 0},
                            {10, 0, 0}, {11, 0, 0}, {10, 1, 0}};
  const std::vector<Face> f{{0, 1, 2}, {3, 4, 5}, {6, 7, 8}};
  // The edge from vertex 3 to vertex 4 runs straight down through the first triangle at (0.5, 0.5,
  // 0). The pair is listed once, lower face first.
  EXPECT_EQ(*self_intersecting_pairs(v, f), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}}));
  // One crossing pair gives 2 here, not 1.
  EXPECT_EQ(*self_intersections(v, f), 2u);
  EXPECT_EQ(*self_intersections(v, std::vector<Face>{{0, 1, 2}}), 0u);
  // These two do overlap along a line starting at vertex 0, but faces with a common vertex index
  // are left out of the search.
  const std::vector<Face> folded{{0, 1, 2}, {0, 4, 3}};  // share vertex 0
  EXPECT_TRUE(self_intersecting_pairs(v, folded)->empty());
  // Coplanar overlap is not a crossing.
  const std::vector<Vec3> flat{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0.5, 0.5, 0}, {3, 0.5, 0}, {0.5, 3, 0}};
  EXPECT_TRUE(self_intersecting_pairs(flat, std::vector<Face>{{0, 1, 2}, {3, 4, 5}})->empty());
  // Touching at one point counts; so do boxes whose x ranges only touch.
  const std::vector<Vec3> touch{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {2, 0, 1}, {2, 0, -1}};
  EXPECT_EQ(self_intersecting_pairs(touch, std::vector<Face>{{0, 1, 2}, {3, 4, 5}})->size(), 1u);
  // A NaN face is never reported.
  std::vector<Vec3> nan_v = v;
  nan_v[4][0] = kNaN;
  EXPECT_TRUE(self_intersecting_pairs(nan_v, f)->empty());
  EXPECT_FALSE(self_intersecting_pairs(std::span(v).first(5), f));
}

TEST(ReconGeom, CrossingsFollowMovedVertices) {
  std::vector<Vec3> v{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0.5, 0.5, -1}, {0.5, 0.5, 1}, {1.5, 1.5, 0},
                      {0.3, 0.3, 5}, {0.4, 0.3, 5}, {0.3, 0.4, 5}, {9, 9, 9}};
  const std::vector<Face> f{{0, 1, 2}, {3, 4, 5}, {6, 7, 8}};
  // Keeps the pairs between calls; after a change, moved() gets the new positions and the indices
  // that changed and brings the pairs up to date.
  auto x = Crossings::create(v, f);
  ASSERT_TRUE(x);
  EXPECT_EQ(x->pairs, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}}));
  ASSERT_TRUE(x->moved(v, std::vector<size_t>{}));
  ASSERT_TRUE(x->moved(v, std::vector<size_t>{9}));  // a vertex of no face
  EXPECT_EQ(x->pairs.size(), 1u);
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-1.5, 2.5);
  for (int step = 0; step < 40; ++step) {
    // Draws from the nine vertices that faces use; vertex 9 belongs to none.
    const size_t w = rng() % 9;
    v[w] = {u(rng), u(rng), u(rng) * 0.5};
    // The vertex stays NaN until it is drawn again, because line by line v[w] is otherwise
    // replaced whole.
    if (step == 10) v[w][0] = kNaN;  // drops out, then comes back
    ASSERT_TRUE(x->moved(v, std::vector<size_t>{w}));
    // Compares after each step, so an error in the bookkeeping shows at the move that caused it.
    EXPECT_EQ(x->pairs, *self_intersecting_pairs(v, f)) << step;
  }
  EXPECT_FALSE(x->moved(v, std::vector<size_t>{10}));
}

// A soup of `n` small separate triangles in a 5 mm cube.
std::pair<std::vector<Vec3>, std::vector<Face>> soup(uint64_t seed, uint32_t n) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> at(0, 5), off(-0.4, 0.4);
  std::vector<Vec3> v;
  std::vector<Face> f;
  for (uint32_t i = 0; i < n; ++i) {
    // Values in braces are evaluated left to right, so one seed gives one soup.
    const Vec3 c{at(rng), at(rng), at(rng)};
    for (int k = 0; k < 3; ++k) v.push_back({c[0] + off(rng), c[1] + off(rng), c[2] + off(rng)});
    // Each triangle owns its three vertices, so within the soup no pair is skipped for a shared
    // index.
    f.push_back({3 * i, 3 * i + 1, 3 * i + 2});
  }
  return {std::move(v), std::move(f)};
}

TEST(ReconGeom, SweepMatchesAllPairsOnAnyThreadCount) {
  // A soup of small triangles, more than one sweep chunk of them.
  auto [v, f] = soup(5, 800);
  f.push_back({0, 4, 8});  // shares vertices with faces 0, 1 and 2
  std::vector<std::pair<uint32_t, uint32_t>> all;
  // Tests each pair with a < b in rising order; the sweep must return its pairs in this same order
  // to compare equal.
  for (uint32_t a = 0; a < f.size(); ++a)
    for (uint32_t b = a + 1; b < f.size(); ++b) {
      bool shared = false;
      for (uint32_t x : f[a])
        for (uint32_t y : f[b]) shared = shared || x == y;
      // Mirrors the search's own rule that faces with a common vertex are not reported.
      if (shared) continue;
      const std::array<Vec3, 3> ta{v[f[a][0]], v[f[a][1]], v[f[a][2]]}, tb{v[f[b][0]], v[f[b][1]], v[f[b][2]]};
      if (tri_tri(ta, tb)) all.emplace_back(a, b);
    }
  // Without a single crossing the comparisons below would match empty lists.
  ASSERT_FALSE(all.empty());
  const auto runs = qv_jobs::under_thread_counts([&] { return *self_intersecting_pairs(v, f); });
  EXPECT_EQ(runs[0], all);
  EXPECT_EQ(runs[1], all);
  EXPECT_EQ(runs[2], all);
}

// Many faces of a soup moved at once, as a fairing moves a whole region:
// the kept pairs are a fresh search's, on any thread count.
TEST(ReconGeom, CrossingsFollowLargeMovesOnAnyThreadCount) {
  auto [v, f] = soup(7, 900);
  f.push_back({0, 4, 8});
  std::uniform_real_distribution<double> off(-0.4, 0.4);
  // Positions and generator are created inside the callback, so each thread count starts from the
  // same mesh and replays the same moves.
  const auto runs = qv_jobs::under_thread_counts([&] {
    std::vector<Vec3> p = v;
    std::mt19937_64 r(9);
    auto x = *Crossings::create(p, f);
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> seen;
    // A third of the soup, one vertex, every vertex, a NaN and back.
    for (size_t step = 0; step < 5; ++step) {
      std::vector<size_t> moved;
      // Step 0 takes the first corner of each soup triangle, so moving a third of the vertices
      // touches all the faces.
      for (size_t w = 0; w < p.size(); ++w)
        if ((step == 0 && w % 3 == 0) || (step == 1 && w == 5) || step == 2 || (step >= 3 && w == 7)) moved.push_back(w);
      for (size_t w : moved) p[w] = {p[w][0] + off(r), p[w][1] + off(r), p[w][2]};
      if (step == 3) p[7][1] = kNaN;
      // A refused move ends the run early; the size check after the runs then fails, as fewer than
      // five steps were recorded.
      if (!x.moved(p, moved)) return seen;
      EXPECT_EQ(x.pairs, *self_intersecting_pairs(p, f)) << step;
      seen.push_back(x.pairs);
    }
    return seen;
  });
  ASSERT_EQ(runs[0].size(), 5u);
  EXPECT_FALSE(runs[0][2].empty());
  EXPECT_EQ(runs[1], runs[0]);
  EXPECT_EQ(runs[2], runs[0]);
}

TEST(ReconGeom, KdTreeMatchesBruteForce) {
  std::mt19937_64 rng(11);
  // There are at most 7 * 7 = 49 different positions for 600 points, so equal distances are common
  // and the choice among them matters.
  std::uniform_int_distribution<int> grid(0, 6);
  std::vector<Vec3> t(600);
  for (Vec3& p : t) p = {double(grid(rng)), double(grid(rng)) * 0.5, 1.0};  // many equal keys
  const KdTree tree = KdTree::create(t);
  std::uniform_real_distribution<double> u(-1, 7);
  std::vector<Vec3> queries(700);
  for (Vec3& q : queries) q = {u(rng), u(rng), u(rng)};
  queries[0] = t[17];
  for (const Vec3& q : queries) {
    size_t best = 0;
    double bd = kInf;
    for (size_t i = 0; i < t.size(); ++i) {
      const double dx = t[i][0] - q[0], dy = t[i][1] - q[1], dz = t[i][2] - q[2];
      // Exact equality is expected below, so the order of these additions matters: another
      // grouping could round differently.
      const double d2 = (dx * dx + dy * dy) + dz * dz;
      // The strict comparison keeps the lowest index among equal distances, and the tree has to
      // choose the same one.
      if (d2 < bd) bd = d2, best = i;
    }
    const auto hit = tree.nearest(q);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->first, best);
    EXPECT_EQ(hit->second, std::sqrt(bd));
  }
  const auto runs = qv_jobs::under_thread_counts([&] { return min_distances(queries, t); });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
  EXPECT_EQ(runs[0][0], 0.0);
  EXPECT_EQ(min_distances(queries, {}), std::vector<double>(queries.size(), kInf));
  EXPECT_TRUE(min_distances({}, t).empty());
  EXPECT_FALSE(KdTree::create({}).nearest({0, 0, 0}));
  // No distance to a NaN point compares as smaller, so the starting values come back: the largest
  // index and infinity. An empty tree gives no result at all, so callers must tell the two apart.
  const auto nan_hit = tree.nearest({kNaN, 0, 0});
  EXPECT_EQ(nan_hit->first, static_cast<size_t>(-1));
  EXPECT_EQ(nan_hit->second, kInf);
}

TEST(ReconGeom, Topology) {
  using Loops = std::vector<std::vector<uint32_t>>;
  EXPECT_EQ(boundary_loops(std::vector<Face>{{4, 7, 9}}), (Loops{{4, 7, 9}}));
  const std::vector<Face> two{{0, 1, 2}, {2, 1, 3}};
  const auto adj = face_adjacency(two);
  // The second index is the side, from corner k to the next: side 1 of face 0 and side 0 of face 1
  // are both the edge 1-2.
  EXPECT_EQ(adj[0][1], 1u);
  EXPECT_EQ(adj[1][0], 0u);
  EXPECT_FALSE(adj[0][0]);
  // The shared edge drops out and the rest is followed in face direction: 0 to 1, 1 to 3, 3 to 2
  // and back to 0.
  EXPECT_EQ(boundary_loops(two), (Loops{{0, 1, 3, 2}}));
  const Cube c;
  EXPECT_TRUE(boundary_loops(c.f).empty());
  for (const auto& a : face_adjacency(c.f))
    for (const auto& e : a) EXPECT_TRUE(e);
  const std::vector<Face> bowtie{{0, 1, 2}, {0, 3, 4}};
  EXPECT_EQ(boundary_loops(bowtie), (Loops{{0, 1, 2}, {0, 3, 4}}));
  // Touching at vertex 0 does not join the two faces; of two equally large components the first
  // one wins.
  EXPECT_EQ(largest_face_component(bowtie), (std::vector<bool>{true, false}));
  const std::vector<Face> three_on_edge{{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
  for (const auto& a : face_adjacency(three_on_edge))
    for (const auto& e : a) EXPECT_FALSE(e);
  // The edge 0-1 has three faces, so it is neither a link nor a boundary. The sides 1-2, 2-0, 0-3
  // and 3-1 close a loop; what remains, 1-4 and 4-0, stays open and is not reported.
  EXPECT_EQ(boundary_loops(three_on_edge), (Loops{{1, 2, 0, 3}}));
  const std::vector<Face> fan{{0, 1, 2}, {0, 2, 3}, {0, 3, 1}};
  EXPECT_EQ(boundary_loops(fan), (Loops{{1, 2, 3}}));
  const std::vector<Face> twins{{0, 1, 2}, {0, 1, 2}};
  EXPECT_TRUE(boundary_loops(twins).empty());
  EXPECT_TRUE(largest_face_component({}).empty());

  const std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
  auto k = compact(v, std::vector<Face>{{4, 1, 3}});
  ASSERT_TRUE(k);
  EXPECT_EQ(k->kept, (std::vector<size_t>{1, 3, 4}));
  // Used vertices keep their rising order, so 1, 3 and 4 become 0, 1 and 2, and face (4, 1, 3)
  // becomes (2, 0, 1).
  EXPECT_EQ(k->faces, (std::vector<Face>{{2, 0, 1}}));
  EXPECT_EQ(k->vertices[2], v[4]);
  EXPECT_FALSE(compact(v, std::vector<Face>{{0, 1, 5}}));
}

TEST(ReconGeom, LevelSetCut) {
  const std::vector<Vec3> v{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
  const std::vector<Face> f{{0, 1, 2}};
  // The sign changes on edges 0-1 and 0-2, each at 1 / (1 + 1) = 0.5. The new vertices 3 and 4 cut
  // off the lone corner as the first face, and the remaining four-sided part is split in two.
  auto one = cut_mesh(v, f, std::vector<double>{1, -1, -1}, 0.12);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->edge_a, (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(one->edge_b, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(one->edge_t, (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(one->faces, (std::vector<Face>{{0, 3, 4}, {3, 1, 2}, {3, 2, 4}}));
  EXPECT_EQ(one->positive, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(one->vertices[3], (Vec3{1, 0, 0}));

  // Now the lone corner is the negative vertex 2, and its face still comes first. Cut edges are
  // stored lower vertex first, hence 0 and 1 in edge_a.
  auto two = cut_mesh(v, f, std::vector<double>{1, 1, -1}, 0.12);
  EXPECT_EQ(two->faces, (std::vector<Face>{{2, 3, 4}, {3, 0, 1}, {3, 1, 4}}));
  EXPECT_EQ(two->positive, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(two->edge_a, (std::vector<uint32_t>{0, 1}));

  // The crossing would lie at 0.9 / (0.9 + 0.1) = 0.9, but it must stay 0.12 away from both ends,
  // so it moves to 0.88.
  auto clamped = cut_mesh(v, f, std::vector<double>{0.9, -0.1, -0.1}, 0.12);
  EXPECT_EQ(clamped->edge_t[0], 0.88);
  // Zero counts as positive: (0, 1, 1) is not split; (0, -1, -1) is, at the clamp.
  EXPECT_TRUE(cut_mesh(v, f, std::vector<double>{-0.0, 1, 1}, 0.12)->edge_t.empty());
  EXPECT_EQ(cut_mesh(v, f, std::vector<double>{0, -1, -1}, 0.12)->edge_t, (std::vector<double>{0.12, 0.12}));
  auto all = cut_mesh(v, f, std::vector<double>{-1, -2, -3}, 0.12);
  EXPECT_EQ(all->faces, f);
  EXPECT_EQ(all->positive, (std::vector<bool>{false}));
  // Two faces sharing the cut edge share its vertex.
  const std::vector<Vec3> sq{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  // Edges 0-1, 0-2 and 2-3 are cut, which makes three new vertices; a separate copy of the
  // diagonal's vertex per face would make four.
  auto shared = cut_mesh(sq, std::vector<Face>{{0, 1, 2}, {0, 2, 3}}, std::vector<double>{1, -1, -1, 1}, 0.0);
  EXPECT_EQ(shared->vertices.size(), 4u + 3u);
  EXPECT_FALSE(cut_mesh(v, f, std::vector<double>{1, 1}, 0.12));
  // A margin of 0.6 from both ends leaves no room on an edge, and it is refused even though no
  // edge here needs cutting.
  EXPECT_FALSE(cut_mesh(v, f, std::vector<double>{1, 1, 1}, 0.6));
  EXPECT_TRUE(cut_mesh(v, {}, {}, 0.12)->faces.empty());
}

}  // namespace
