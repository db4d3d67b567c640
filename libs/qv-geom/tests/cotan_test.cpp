/*
 * Checks the edge list, cotangent weights, Laplacians, vertex masses and harmonic solve, mostly on
 * triangles small enough to work out by hand. The edge list drives the rest: weights are given in
 * its order, and the Laplacian puts their negatives off the diagonal and their sums on it. Bad
 * mesh data must come back as an error value, while a broken calling contract must end the
 * process.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qv_geom/cotan.hpp"
#include "solver_fixtures.hpp"

namespace {

using namespace qv_geom::cotan;
using qv_geom::cotan::Edge;  // not the cloud tests' qv_geom::cloud::Edge
using qv_geom::GeomErrorKind;
using qv_mesh::TriMesh;

// Expands the sparse matrix through get(), so the tests can compare entries without knowing which
// are stored.
std::vector<std::vector<double>> dense(const qv_geom::sparse::CsrMatrix& m) {
  std::vector<std::vector<double>> d(m.n, std::vector<double>(m.n, 0.0));
  for (size_t i = 0; i < m.n; ++i)
    for (size_t j = 0; j < m.n; ++j) d[i][j] = m.get(i, j);
  return d;
}

TEST(Cotan, RightTriangle) {
  const TriMesh m({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  const auto e = unique_edges(m);
  // Edges come sorted, lower index first; the weights below follow this order.
  EXPECT_EQ(e, (std::vector<Edge>{{0, 1}, {0, 2}, {1, 2}}));
  // The right angle at vertex 0 faces (1, 2): cot 0, raised to the clamp.
  EXPECT_EQ(*cotan_weights(m, e, 0.05, 10.0), (std::vector<double>{0.5, 0.5, 0.05}));
  const auto l = dense(*cotan_laplacian(m));
  // The diagonal is the sum of the weights at the vertex: 0.5 + 0.5 here, and 0.5 + 0.05 at
  // vertices 1 and 2.
  EXPECT_NEAR(l[0][0], 1.0, 1e-15);
  EXPECT_NEAR(l[1][1], 0.55, 1e-15);
  EXPECT_NEAR(l[2][2], 0.55, 1e-15);
  EXPECT_EQ(l[0][1], -0.5);
  EXPECT_EQ(l[0][2], -0.5);
  EXPECT_EQ(l[1][2], -0.05);
  EXPECT_EQ(l[2][1], -0.05);
  const auto u = dense(*uniform_laplacian(m));
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 3; ++j) EXPECT_EQ(u[i][j], i == j ? 2.0 : -1.0);
  const auto mass = mass_barycentric(m);
  // The area 0.5 is shared equally by three corners, giving 1/6.
  for (double v : *mass) EXPECT_DOUBLE_EQ(v, 1.0 / 6.0);
}

TEST(Cotan, DegenerateFacesStayFinite) {
  const TriMesh collinear({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}});
  const auto e = unique_edges(collinear);
  // Edges (0, 1) and (1, 2) face a zero angle, whose cotangent is unbounded, so they stop at 10;
  // edge (0, 2) faces the 180 degree angle at vertex 1 and is raised to 0.05.
  EXPECT_EQ(*cotan_weights(collinear, e, 0.05, 10.0), (std::vector<double>{10.0, 0.05, 10.0}));
  EXPECT_EQ(*mass_barycentric(collinear), (std::vector<double>{0.0, 0.0, 0.0}));

  // A repeated corner gives the edge (a, a); its diagonal terms cancel.
  const TriMesh rep({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {1, 1, 2}});
  const auto re = unique_edges(rep);
  EXPECT_EQ(re, (std::vector<Edge>{{0, 1}, {0, 2}, {1, 1}, {1, 2}}));
  const auto l = dense(*uniform_laplacian(rep));
  EXPECT_EQ(l[1][1], 2.0);
  EXPECT_EQ(l[0][1], -1.0);
}

TEST(Cotan, EmptyAndFacelessMeshes) {
  const TriMesh empty;
  EXPECT_TRUE(unique_edges(empty).empty());
  EXPECT_EQ(cotan_laplacian(empty)->n, 0u);
  EXPECT_TRUE(mass_barycentric(empty)->empty());

  const TriMesh points({{0, 0, 0}, {1, 0, 0}, {5, 5, 5}}, {});
  for (const auto& l : {*cotan_laplacian(points), *uniform_laplacian(points)}) {
    // Without faces each row still stores its diagonal, as an explicit zero.
    EXPECT_EQ(l.row_ptr, (std::vector<size_t>{0, 1, 2, 3}));
    EXPECT_EQ(l.cols, (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(l.vals, (std::vector<double>{0.0, 0.0, 0.0}));
  }
  EXPECT_EQ(*mass_barycentric(points), (std::vector<double>{0.0, 0.0, 0.0}));
}

TEST(Cotan, LaplacianIsSymmetricWithZeroRowSums) {
  const auto mesh = qv_geom::testing::grid(6, 5, {7, 8}, [](float x, float y) { return 0.3f * x * y - 0.1f * x * x; });
  const auto l = dense(*cotan_laplacian(mesh));
  for (size_t i = 0; i < l.size(); ++i) {
    double row = 0.0;
    for (size_t j = 0; j < l.size(); ++j) {
      // Exact equality: both entries must carry the same weight, not two separately rounded ones.
      EXPECT_EQ(l[i][j], l[j][i]);
      if (i != j) {
        // Either the vertices share no edge, or the entry is a negated weight inside the clamp
        // range.
        EXPECT_TRUE(l[i][j] == 0.0 || (l[i][j] <= -0.05 && l[i][j] >= -10.0));
      }
      row += l[i][j];
    }
    EXPECT_NEAR(row, 0.0, 1e-12);
  }
}

TEST(Cotan, HarmonicFieldOfEqualValuesIsConstant) {
  const auto mesh = qv_geom::testing::grid(8, 8, {}, [](float x, float y) { return std::sin(x) * std::cos(y); });
  std::vector<double> f(mesh.vertices.size(), 0.0);
  // The values are fixed at three vertices only. The zeros elsewhere in f must not act as
  // constraints, or the solution would not be 2.5 throughout.
  f[0] = f[80] = f[40] = 2.5;
  const std::vector<std::vector<double>> fields{f};
  auto s = harmonic_field(mesh, std::vector<size_t>{0, 80, 40}, fields, {2000, 1e-12});
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->converged);
  for (double v : s->solutions[0]) EXPECT_NEAR(v, 2.5, 1e-9);
  // The 81 vertices have indices 0 to 80, so 81 is the first one refused.
  auto bad = harmonic_field(mesh, std::vector<size_t>{81}, fields, {10, 1e-6});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "fixed index 81 out of range (81 unknowns)");
}

TEST(Cotan, OutOfRangeFacesAreRefused) {
  const TriMesh m({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 1, 3}});
  const std::string text = "face 1 vertex index must be below 3, got 3";
  const auto e = unique_edges(m);  // reads no positions
  EXPECT_EQ(e.size(), 5u);
  EXPECT_EQ(cotan_weights(m, e, 0.05, 10.0).error().text, text);
  EXPECT_EQ(cotan_laplacian(m).error().text, text);
  EXPECT_EQ(uniform_laplacian(m).error().text, text);
  EXPECT_EQ(mass_barycentric(m).error().text, text);
  EXPECT_EQ(harmonic_field(m, {}, {}, {10, 1e-6}).error().text, text);
  // Sorted, the edges are (0, 1), (0, 2), (1, 2), (1, 3), (2, 3); number 3 is the first to name
  // the absent vertex 3.
  const auto l = laplacian_from_edges(3, e, std::vector<double>(e.size(), 1.0));
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().kind, GeomErrorKind::InvalidInput);
  EXPECT_EQ(l.error().text, "edge 3 vertex index must be below 3, got 3");
}

TEST(CotanDeath, ProgrammingContracts) {
  const TriMesh m({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  const std::vector<Edge> e{{0, 1}, {0, 2}, {1, 2}};
  EXPECT_DEATH(laplacian_from_edges(3, e, std::vector<double>{1.0}), "one weight per edge");
  // The list lacks edge (0, 2), which the triangle needs.
  EXPECT_DEATH(cotan_weights(m, std::vector<Edge>{{0, 1}, {1, 2}}, 0.05, 10.0),
               "triangle edge missing from the edge list");
  EXPECT_DEATH(cotan_weights(m, e, 1.0, 0.5), "lower clamp");
}

}  // namespace
