#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "qv_geom/holefill.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "solver_fixtures.hpp"

namespace {

using namespace qv_geom::holefill;
using qv_geom::sparse::CsrMatrix;
using qv_geom::sparse::Triplet;
using qv_geom::testing::grid;
using qv_mesh::TriMesh;
using Loops = std::vector<std::vector<uint32_t>>;

const FillParams kPlain{std::numeric_limits<size_t>::max(), false, false, false};

std::vector<Vec3f> circle(size_t n, float r) {
  std::vector<Vec3f> p(n);
  for (size_t i = 0; i < n; ++i) {
    const double a = 2.0 * M_PI * double(i) / double(n);
    p[i] = {float(r * std::cos(a)), float(r * std::sin(a)), 0.0f};
  }
  return p;
}

std::vector<uint32_t> iota_loop(size_t n) {
  std::vector<uint32_t> l(n);
  for (size_t i = 0; i < n; ++i) l[i] = uint32_t(i);
  return l;
}

// --- Edges ---------------------------------------------------------------

TEST(Edges, TableAndLoopsOfSmallMeshes) {
  const Edges one(std::vector<Face>{{0, 1, 2}}, 3);
  EXPECT_EQ(one.face_counts, (std::vector<uint32_t>{1, 1, 1}));
  EXPECT_EQ(one.boundary, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {1, 2}, {2, 0}}));
  EXPECT_EQ(one.boundary_loops(), (Loops{{0, 1, 2}}));

  const Edges two(std::vector<Face>{{0, 1, 2}, {0, 2, 3}}, 4);
  EXPECT_EQ(two.face_count(0, 2), 2u);
  EXPECT_EQ(two.face_count(2, 0), 2u);
  EXPECT_EQ(two.face_count(1, 3), 0u);
  EXPECT_EQ(two.boundary_loops(), (Loops{{0, 1, 2, 3}}));

  // Three faces on one edge; a face with a repeated corner counts {4, 5} twice.
  const Edges odd(std::vector<Face>{{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {4, 4, 5}}, 6);
  EXPECT_EQ(odd.face_count(0, 1), 3u);
  EXPECT_EQ(odd.face_count(4, 5), 2u);
  EXPECT_EQ(odd.face_count(4, 4), 0u);
  for (const auto& [a, b] : odd.boundary) EXPECT_FALSE((a == 0 && b == 1) || (a == 1 && b == 0) || a == b);

  const Edges none(std::vector<Face>{}, 0);
  EXPECT_TRUE(none.edges.empty() && none.boundary.empty() && none.boundary_loops().empty());

  // Closed octahedron: no border.
  const std::vector<Face> octa{{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                               {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  const Edges closed(octa, 6);
  EXPECT_TRUE(closed.boundary.empty());
  EXPECT_TRUE(closed.boundary_loops().empty());
  for (uint32_t c : closed.face_counts) EXPECT_EQ(c, 2u);
}

TEST(Edges, WalksAtPinchesAndDeadEnds) {
  // Two triangles touching at vertex 0: the walk from 0 leaves by the
  // largest target first.
  const Edges pinch(std::vector<Face>{{0, 1, 2}, {0, 3, 4}}, 5);
  EXPECT_EQ(pinch.boundary_loops(), (Loops{{0, 3, 4}, {0, 1, 2}}));
  // Inconsistent orientation: open chains, each one entry.
  const Edges flipped(std::vector<Face>{{0, 1, 2}, {0, 3, 2}}, 4);
  EXPECT_EQ(flipped.boundary_loops(), (Loops{{0, 3, 2}, {0, 1, 2}}));
}

TEST(Edges, BuildIsThreadInvariant) {
  const TriMesh m = grid(120, 90, {245, 246, 500, 1207, 1208, 3005});
  const auto runs = qv_jobs::under_thread_counts([&] {
    const Edges e(m.faces, m.vertices.size());
    return std::make_tuple(e.edges, e.face_counts, e.boundary, e.boundary_loops());
  });
  for (const auto& r : runs) EXPECT_EQ(r, runs[0]);
  EXPECT_EQ(std::get<3>(runs[0]).size(), 5u);  // the border and four holes
}

// --- patch -----------------------------------------------------------------

TEST(Patch, SmallLoops) {
  const std::vector<Vec3f> p{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const Edges empty(std::vector<Face>{}, 4);
  auto tri = patch(p, empty, std::vector<uint32_t>{0, 1, 2}, {}, kPlain);
  ASSERT_TRUE(tri);
  EXPECT_EQ(tri->boundary, (std::vector<uint32_t>{2, 1, 0}));
  EXPECT_EQ(tri->faces, (std::vector<Face>{{2, 1, 0}}));

  // Equal diagonals: the first apex wins. Patch positions (0, 1, 3), (1, 2, 3).
  auto quad = patch(p, empty, std::vector<uint32_t>{0, 1, 2, 3}, {}, kPlain);
  ASSERT_TRUE(quad);
  EXPECT_EQ(quad->faces, (std::vector<Face>{{3, 2, 0}, {2, 1, 0}}));

  EXPECT_FALSE(patch(p, empty, std::vector<uint32_t>{0, 1}, {}, kPlain));
  // Both diagonals already in the mesh.
  const Edges diag(std::vector<Face>{{0, 2, 4}, {1, 3, 4}}, 5);
  std::vector<Vec3f> p5 = p;
  p5.push_back({5, 5, 5});
  EXPECT_FALSE(patch(p5, diag, std::vector<uint32_t>{0, 1, 2, 3}, {}, kPlain));
  // Non-finite positions give no finite weight.
  std::vector<Vec3f> bad = p;
  bad[1][0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(patch(bad, empty, std::vector<uint32_t>{0, 1, 2, 3}, {}, kPlain));
}

TEST(Patch, TriangulationMethodSwitchesAbove160) {
  for (size_t n : {size_t{50}, size_t{160}, size_t{161}, size_t{300}}) {
    const auto p = circle(n, 10.0f);
    auto r = patch(p, Edges(std::vector<Face>{}, n), iota_loop(n), {}, kPlain);
    ASSERT_TRUE(r) << n;
    EXPECT_TRUE(r->vertices.empty());
    ASSERT_EQ(r->faces.size(), n - 2);
    // Every loop side is used once, opposite to the loop's direction, and
    // every diagonal twice in opposite directions: a consistent disc.
    std::map<std::pair<uint32_t, uint32_t>, int> half;
    for (const Face& f : r->faces)
      for (int k = 0; k < 3; ++k) ++half[{f[k], f[(k + 1) % 3]}];
    for (const auto& [e, c] : half) EXPECT_EQ(c, 1);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t j = uint32_t((i + 1) % n);
      EXPECT_TRUE(half.count({j, i}) && !half.count({i, j}));
    }
    // The table-based method starts from the closing pair of the reversed
    // loop; ear clipping starts with one corner and its two neighbours.
    const Face& f = r->faces[0];
    auto adjacent = [&](uint32_t a, uint32_t b) { return (a + 1) % n == b || (b + 1) % n == a; };
    EXPECT_EQ(adjacent(f[0], f[1]) && adjacent(f[1], f[2]), n > 160) << n;
  }
}

TEST(Patch, EarClippingSkipsExistingDiagonals) {
  const size_t n = 200;
  const auto p = circle(n, 10.0f);
  // Mesh edges joining the neighbours of every even corner: those ears are
  // never clipped first.
  std::vector<Face> faces;
  for (uint32_t i = 0; i < n; i += 2) faces.push_back({uint32_t((i + n - 1) % n), uint32_t((i + 1) % n), uint32_t(n)});
  std::vector<Vec3f> pos = p;
  pos.push_back({0, 0, 50});
  const Edges e(faces, n + 1);
  auto r = patch(pos, e, iota_loop(n), {}, kPlain);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->faces.size(), n - 2);
  for (const Face& f : r->faces)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(e.face_count(f[k], f[(k + 1) % 3]), 0u);
}

// --- refine ----------------------------------------------------------------

TEST(Refine, FlipsObtuseDiagonalUnlessItExists) {
  // a = 0, b = 1 share the diagonal; w = 2, x = 3 face it with obtuse angles.
  const std::vector<Vec3f> p{{0, 0, 0}, {2, 0, 0}, {1, 0.3f, 0}, {1, -0.3f, 0}};
  const std::vector<uint32_t> border{0, 3, 1, 2};
  std::vector<Face> tris{{0, 1, 2}, {1, 0, 3}};
  std::vector<Vec3f> added;
  refine(p, Edges(std::vector<Face>{}, 4), border, tris, added);
  EXPECT_TRUE(added.empty());
  EXPECT_EQ(tris, (std::vector<Face>{{0, 3, 2}, {3, 1, 2}}));

  std::vector<Face> kept{{0, 1, 2}, {1, 0, 3}};
  refine(p, Edges(std::vector<Face>{{2, 3, 5}}, 6), border, kept, added);
  EXPECT_EQ(kept, (std::vector<Face>{{0, 1, 2}, {1, 0, 3}}));

  // Folded configuration: the flip would turn one new triangle against the
  // pair's normal, so it is refused.
  const std::vector<Vec3f> q{{0, 0, 0}, {2, 0, 0}, {1.3f, 0.4f, 0.4f}, {0.3f, 0.4f, 0.8f}};
  std::vector<Face> fold{{0, 1, 2}, {1, 0, 3}};
  refine(q, Edges(std::vector<Face>{}, 4), border, fold, added);
  EXPECT_EQ(fold, (std::vector<Face>{{0, 1, 2}, {1, 0, 3}}));
}

TEST(Refine, SplitsToBorderSizeWithinTheLimit) {
  // A small hole needs nothing.
  const std::vector<Vec3f> sq{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  std::vector<Face> t{{3, 2, 0}, {2, 1, 0}};
  std::vector<Vec3f> added;
  refine(sq, Edges(std::vector<Face>{}, 4), std::vector<uint32_t>{3, 2, 1, 0}, t, added);
  EXPECT_TRUE(added.empty());

  for (size_t n : {size_t{40}, size_t{300}}) {
    const auto p = circle(n, float(n) / 6.0f);  // border edges of about 1
    auto r = patch(p, Edges(std::vector<Face>{}, n), iota_loop(n), {}, {n, true, false, false});
    ASSERT_TRUE(r);
    // Each split adds one vertex and two triangles.
    EXPECT_EQ(r->faces.size(), n - 2 + 2 * r->vertices.size());
    EXPECT_LE(r->faces.size(), 64 * n + 256);
    EXPECT_GT(r->vertices.size(), n / 4);
    for (const Vec3f& v : r->vertices) EXPECT_LT(std::hypot(v[0], v[1]), float(n) / 6.0f);
  }
}

// --- fairing -----------------------------------------------------------------

TEST(Fair, SingleVertexInPlanarRing) {
  auto ring = circle(6, 1.0f);
  std::vector<Face> tris;
  for (uint32_t i = 0; i < 6; ++i) tris.push_back({i, (i + 1) % 6, 6});
  std::vector<Vec3f> added{{0.3f, 0.2f, 0.0f}};
  fair(ring, tris, added, std::vector<uint32_t>{5, 4, 3, 2, 1, 0}, {}, true);
  EXPECT_NEAR(added[0][0], 0.0f, 1e-6f);
  EXPECT_NEAR(added[0][1], 0.0f, 1e-6f);
  EXPECT_EQ(added[0][2], 0.0f);
}

TEST(Fair, CurvatureContinuesTheSurroundingSurface) {
  // A bowl with a 4 x 4 hole at its bottom: the membrane stays at the height
  // of the rim, the curvature solve dips below it.
  auto bowl = [](float x, float y) { return 0.05f * ((x - 8) * (x - 8) + (y - 8) * (y - 8)); };
  std::set<uint32_t> hole;
  for (uint32_t y = 6; y < 10; ++y)
    for (uint32_t x = 6; x < 10; ++x) hole.insert(y * 16 + x);
  const TriMesh m = grid(16, 16, hole, bowl);
  auto lowest_new = [&](bool curvature) {
    auto r = fill_holes(m, {100, true, true, curvature});
    EXPECT_TRUE(r);
    EXPECT_EQ(r->holes_filled, 1u);
    float low = 1e9f;
    for (size_t v = m.vertices.size(); v < r->mesh.vertices.size(); ++v) low = std::min(low, r->mesh.vertices[v][2]);
    return low;
  };
  const float rim = bowl(6, 8);  // lowest rim height: 0.2
  EXPECT_GE(lowest_new(false), rim - 1e-4f);
  EXPECT_LT(lowest_new(true), rim - 0.05f);
}

TEST(ConjugateGradient3, ColumnsStopOnTheirOwn) {
  // Empty system.
  std::vector<Row3> none;
  conjugate_gradient3(CsrMatrix::identity(0), {}, none);
  EXPECT_TRUE(none.empty());

  // Column 2 starts with a zero residual and keeps its start values.
  const size_t n = 50;
  std::vector<Triplet> t;
  for (size_t i = 0; i < n; ++i) {
    t.push_back({i, i, 3.0});
    if (i > 0) t.push_back({i, i - 1, -1.0});
    if (i + 1 < n) t.push_back({i, i + 1, -1.0});
  }
  const CsrMatrix a = *CsrMatrix::from_triplets(n, t);
  std::vector<Row3> b(n), x(n, Row3{0.0, 0.0, 7.0});
  for (size_t i = 0; i < n; ++i) b[i] = {1.0, std::sin(double(i)), 7.0 * (3.0 - (i > 0) - (i + 1 < n))};
  conjugate_gradient3(a, b, x);
  std::vector<Row3> ax(n);
  mul_vec3(a, x, ax);
  for (size_t i = 0; i < n; ++i) {
    EXPECT_NEAR(ax[i][0], b[i][0], 1e-5);
    EXPECT_NEAR(ax[i][1], b[i][1], 1e-5);
    EXPECT_EQ(x[i][2], 7.0);
  }

  // A curvature that is not positive stops a column at once.
  const CsrMatrix zero{1, {0, 1}, {0}, {0.0}};
  std::vector<Row3> x1{{1.0, 2.0, 3.0}};
  conjugate_gradient3(zero, std::vector<Row3>{{5.0, 5.0, 5.0}}, x1);
  EXPECT_EQ(x1[0], (Row3{1.0, 2.0, 3.0}));
}

TEST(ConjugateGradient3, LargeSystemsAreThreadInvariant) {
  // 40000 rows: every row loop and dot product runs in chunks.
  const size_t n = 40000;
  std::vector<Triplet> t;
  for (size_t i = 0; i < n; ++i) {
    t.push_back({i, i, 4.0});
    if (i > 0) t.push_back({i, i - 1, -1.0});
    if (i + 1 < n) t.push_back({i, i + 1, -1.0});
  }
  const CsrMatrix a = *CsrMatrix::from_triplets(n, t);
  std::vector<Row3> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = {std::sin(double(i) * 0.01), 1.0, std::cos(double(i))};
  const auto runs = qv_jobs::under_thread_counts([&] {
    std::vector<Row3> x(n, Row3{0.0, 0.0, 0.0});
    conjugate_gradient3(a, b, x);
    return x;
  });
  for (const auto& r : runs) EXPECT_TRUE(std::memcmp(r.data(), runs[0].data(), n * sizeof(Row3)) == 0);
  EXPECT_NEAR(runs[0][n / 2][1], 0.5, 1e-5);

  const auto dots = qv_jobs::under_thread_counts([&] { return dot3(b, std::span<const Row3>(b).first(n - 5)); });
  for (const auto& d : dots) EXPECT_EQ(d, dots[0]);
  EXPECT_NEAR(dots[0][1], double(n - 5), 1e-9);
}

TEST(FactorSolve3, SolvesWithinItsBudgetAndRefusesTheRest) {
  // The normal equations of a Dirichlet grid Laplacian, as fairing makes
  // them: 38 x 38 unknowns, where the iteration still converges.
  const size_t side = 38, n = side * side;
  std::vector<Triplet> lap;
  for (size_t y = 0; y < side; ++y)
    for (size_t x = 0; x < side; ++x) {
      const size_t i = y * side + x;
      lap.push_back({i, i, -1.0});
      for (auto [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
        const long nx = long(x) + dx, ny = long(y) + dy;
        if (nx >= 0 && ny >= 0 && nx < long(side) && ny < long(side))
          lap.push_back({i, size_t(ny) * side + size_t(nx), 0.25});
      }
    }
  std::map<std::pair<size_t, size_t>, double> ltl;
  std::map<size_t, std::vector<std::pair<size_t, double>>> rows;
  for (const Triplet& t : lap) rows[t.row].emplace_back(t.col, t.value);
  for (const auto& [r, terms] : rows)
    for (const auto& [a, wa] : terms)
      for (const auto& [c, wc] : terms) ltl[{a, c}] += wa * wc;
  std::vector<Triplet> t;
  for (const auto& [ac, v] : ltl) t.push_back({ac.first, ac.second, v});
  const CsrMatrix a = *CsrMatrix::from_triplets(n, t);
  std::vector<Row3> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = {std::sin(double(i)), double(i % side) * 0.01, i % 7 == 0 ? 1.0 : 0.0};

  auto x = factor_solve3(a, b, kMaxFactorEntries);
  ASSERT_TRUE(x);
  std::vector<Row3> ax(n), iterated(n, Row3{0.0, 0.0, 0.0});
  mul_vec3(a, *x, ax);
  conjugate_gradient3(a, b, iterated);
  double worst_residual = 0.0, worst_gap = 0.0, scale = 0.0;
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      worst_residual = std::max(worst_residual, std::abs(ax[i][c] - b[i][c]));
      worst_gap = std::max(worst_gap, std::abs((*x)[i][c] - iterated[i][c]));
      scale = std::max(scale, std::abs((*x)[i][c]));
    }
  EXPECT_LT(worst_residual, 1e-9);
  EXPECT_LT(worst_gap, 1e-4 * scale);

  // A path needs no fill-in: n - 1 entries below the diagonal, exactly.
  std::vector<Triplet> path;
  for (size_t i = 0; i < 10; ++i) {
    path.push_back({i, i, 2.5});
    if (i > 0) path.push_back({i, i - 1, -1.0});
    if (i + 1 < 10) path.push_back({i, i + 1, -1.0});
  }
  const CsrMatrix p = *CsrMatrix::from_triplets(10, path);
  const std::vector<Row3> ones(10, Row3{1.0, 1.0, 1.0});
  EXPECT_TRUE(factor_solve3(p, ones, 9));
  EXPECT_FALSE(factor_solve3(p, ones, 8));
  EXPECT_FALSE(factor_solve3(a, b, 10 * n));  // the grid's factor fills in
  EXPECT_FALSE(factor_solve3(p, std::vector<Row3>(9, Row3{}), 100));  // one right-hand side short
  const CsrMatrix singular{2, {0, 1, 2}, {0, 1}, {1.0, 0.0}};
  EXPECT_FALSE(factor_solve3(singular, std::vector<Row3>(2, Row3{1.0, 1.0, 1.0}), 100));
  auto empty = factor_solve3(CsrMatrix::identity(0), {}, 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// --- fill_holes ----------------------------------------------------------------

// Every directed side at most once and every undirected edge in at most two
// faces; returns the boundary half-edge count.
size_t check_consistent(const TriMesh& m) {
  EXPECT_TRUE(m.check());
  std::map<std::pair<uint32_t, uint32_t>, int> half;
  for (const Face& f : m.faces)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(++half[std::make_pair(f[k], f[(k + 1) % 3])], 1);
  return Edges(m.faces, m.vertices.size()).boundary.size();
}

TEST(FillHoles, ClosedMeshAndSingleBorderStayAsTheyAre) {
  TriMesh octa({{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
               {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}});
  octa.normals = std::vector<Vec3f>(6, Vec3f{9, 9, 9});
  auto r = fill_holes(octa, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->holes_filled, 0u);
  EXPECT_EQ(r->mesh, octa);  // normals not recomputed

  const TriMesh open = grid(4, 4);
  auto s = fill_holes(open, {});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->holes_filled, 0u);
  EXPECT_EQ(s->mesh, open);
}

TEST(FillHoles, ScanWithHolesGetsThemClosedWithAttributes) {
  std::set<uint32_t> holes{26, 33, 124};  // three single cells
  for (uint32_t y = 3; y < 6; ++y)
    for (uint32_t x = 5; x < 8; ++x) holes.insert(y * 12 + x + 12);  // one 3 x 3 block
  TriMesh m = grid(12, 12, holes, [](float x, float y) { return 0.02f * x * y; });
  const size_t nv = m.vertices.size(), nf = m.faces.size();
  m.vertex_labels = std::vector<uint16_t>(nv, 7);
  m.face_labels = std::vector<uint16_t>(nf, 3);
  m.vertex_colors = std::vector<qv_mesh::Rgba>(nv);
  for (size_t v = 0; v < nv; ++v) m.vertex_colors->at(v) = {uint8_t(v * 37), uint8_t(v), 200, uint8_t(v % 2)};
  m.normals = std::vector<Vec3f>(nv, Vec3f{0, 0, 0});

  auto r = fill_holes(m, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->holes_filled, 4u);
  const TriMesh& out = r->mesh;
  EXPECT_EQ(check_consistent(out), 48u);  // only the outer border is left
  EXPECT_GT(out.vertices.size(), nv);     // the block got inner vertices
  for (size_t v = nv; v < out.vertices.size(); ++v) EXPECT_EQ((*out.vertex_labels)[v], 0);
  for (size_t f = nf; f < out.faces.size(); ++f) EXPECT_EQ((*out.face_labels)[f], 0);
  for (size_t f = 0; f < nf; ++f) EXPECT_EQ(out.faces[f], m.faces[f]);
  EXPECT_EQ(*out.normals, out.compute_vertex_normals());

  // New vertices take the rounded mean colour of the block's 12 border vertices.
  std::set<uint32_t> border;
  for (size_t f = nf; f < out.faces.size(); ++f)
    for (uint32_t v : out.faces[f])
      if (v < nv) border.insert(v);
  std::array<uint64_t, 4> sum{};
  size_t count = 0;
  for (uint32_t v : border)
    if (m.vertices[v][0] >= 5 && m.vertices[v][0] <= 8 && m.vertices[v][1] >= 4 && m.vertices[v][1] <= 7) {
      ++count;
      for (int c = 0; c < 4; ++c) sum[c] += (*m.vertex_colors)[v][c];
    }
  ASSERT_EQ(count, 12u);
  for (size_t v = nv; v < out.vertices.size(); ++v)
    for (int c = 0; c < 4; ++c) EXPECT_EQ((*out.vertex_colors)[v][c], (sum[c] + 6) / 12);
}

TEST(FillHoles, SizeLimit) {
  const TriMesh m = grid(6, 6, {8, 26});
  for (auto [limit, filled] : {std::pair<size_t, size_t>{0, 0}, {3, 0}, {4, 2}, {100, 2}}) {
    auto r = fill_holes(m, {limit, true, true, true});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->holes_filled, filled) << limit;
  }
}

TEST(FillHoles, LargestLoopAndPinchedLoopsStayOpen) {
  // Two congruent triangles: the later loop counts as the largest.
  const TriMesh two({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {{0, 1, 2}, {3, 4, 5}});
  auto r = fill_holes(two, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->holes_filled, 1u);
  EXPECT_EQ(r->mesh.faces.back(), (Face{2, 1, 0}));

  // Two holes touching at a corner walk as one loop through it twice: never
  // filled, never the largest. The separate hole is filled.
  const TriMesh pinch = grid(8, 8, {9, 18, 45});
  auto p = fill_holes(pinch, {});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->holes_filled, 1u);
  EXPECT_EQ(check_consistent(p->mesh), 32u + 8u);
}

TEST(FillHoles, BadMeshIsRefused) {
  const TriMesh m({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  auto r = fill_holes(m, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, qv_geom::GeomErrorKind::Mesh);
  EXPECT_EQ(r.error().mesh, qv_mesh::MeshError::index_out_of_range(1, 3, 3));
}

TEST(FillHoles, LargeHoleInATiltedPlaneStaysInThePlane) {
  // The least-squares minimum keeps an affine surface affine in every
  // coordinate; an iteration stopped early leaves each column with its own
  // error and the patch off the plane. The hole gets about 12,000 new vertices.
  auto plane = [](float x, float y) { return 0.3f * x - 0.2f * y + 1.0f; };
  std::set<uint32_t> hole;
  for (uint32_t y = 8; y < 108; ++y)
    for (uint32_t x = 8; x < 108; ++x) hole.insert(y * 116 + x);
  const TriMesh m = grid(116, 116, hole, plane);
  const auto runs = qv_jobs::under_thread_counts([&] { return fill_holes(m, {}).value(); });
  const TriMesh& out = runs[0].mesh;
  EXPECT_EQ(runs[0].holes_filled, 1u);
  EXPECT_EQ(check_consistent(out), 4u * 116);
  ASSERT_GE(out.vertices.size() - m.vertices.size(), kFactorRows);
  float worst = 0.0f;
  for (size_t v = m.vertices.size(); v < out.vertices.size(); ++v) {
    const Vec3f& p = out.vertices[v];
    EXPECT_TRUE(p[0] > 8.0f && p[0] < 108.0f && p[1] > 8.0f && p[1] < 108.0f) << v;
    worst = std::max(worst, std::abs(p[2] - plane(p[0], p[1])));
  }
  EXPECT_LT(worst, 1e-4f);
  for (const auto& r : runs) EXPECT_TRUE(r.mesh == out);
}

TEST(FillHoles, ResultIsThreadInvariant) {
  std::set<uint32_t> holes;
  for (uint32_t k = 0; k < 12; ++k) {
    const uint32_t x0 = 3 + (k % 4) * 10, y0 = 3 + (k / 4) * 10, s = 1 + k % 5;
    for (uint32_t y = y0; y < y0 + s; ++y)
      for (uint32_t x = x0; x < x0 + s + k % 2; ++x) holes.insert(y * 44 + x);
  }
  const TriMesh m = grid(44, 34, holes, [](float x, float y) { return std::sin(x * 0.3f) + 0.1f * y; });
  const auto runs = qv_jobs::under_thread_counts([&] { return fill_holes(m, {}).value(); });
  EXPECT_EQ(runs[0].holes_filled, 12u);
  EXPECT_EQ(check_consistent(runs[0].mesh), 2u * (44 + 34));
  for (const auto& r : runs) {
    EXPECT_EQ(r.holes_filled, runs[0].holes_filled);
    EXPECT_TRUE(r.mesh == runs[0].mesh);
  }
}

}  // namespace
