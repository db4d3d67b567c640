// The membrane solve and the interdental flags.
#include <gtest/gtest.h>

#include <cmath>

#include "meshes.hpp"
#include "qva_algo/gingiva/gum.hpp"

namespace {

using namespace qva_algo::gingiva;
using qva_algo::Vec3;

// Passed as the cancel callback; returning false lets a solve run to its end.
const auto never = [] { return false; };

// The four fixed neighbours sum to zero, so only the weak pull of 1e-4 towards the vertex's own
// height of 1 remains. Its row reads 4.0001 z = 1e-4, giving z of about 0.000025. The depth has
// the same row with a right side of 1, about 0.25.
TEST(Membrane, OneFreeVertexExactly) {
  const std::vector<Vec3> v = {{0, 0, 1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  const std::vector<Edge> e = {{0, 1}, {0, 2}, {0, 3}, {0, 4}};
  const std::vector<bool> free = {true, false, false, false, false};
  auto m = solve_membrane(v, e, free, never);
  ASSERT_TRUE(m);
  // `free` maps each solved row back to its vertex index; positions and depths use the same order.
  ASSERT_EQ(m->free, std::vector<uint32_t>{0});
  EXPECT_NEAR(m->positions[0][0], 0.0, 1e-18);
  EXPECT_NEAR(m->positions[0][1], 0.0, 1e-18);
  EXPECT_NEAR(m->positions[0][2], 1e-4 / 4.0001, 1e-16);
  EXPECT_NEAR(m->depth[0], 1.0 / 4.0001, 1e-15);
}

TEST(Membrane, TwoFreeVerticesExactly) {
  // 0 and 1 free and joined; 0 sees 2, 3, 4 and 1 sees 5, 6, 7; an edge
  // between two fixed vertices changes nothing.
  const std::vector<Vec3> v = {{0, 0, 5},  {1, 0, -3}, {-1, 1, 0}, {-1, -1, 1}, {-2, 0, 2},
                               {2, 1, -1}, {2, -1, 3}, {3, 0, 1}};
  const std::vector<Edge> e = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 5}, {1, 6}, {1, 7}, {2, 3}};
  const std::vector<bool> free = {true, true, false, false, false, false, false, false};
  auto sys = membrane_system(v, e, free);
  ASSERT_TRUE(sys);
  const double eps = 1e-4;
  // The diagonal is the number of neighbours plus eps, and a free neighbour adds -1 off the
  // diagonal. Fixed neighbours go to the right side, so the matrix holds only four values.
  EXPECT_EQ(sys->matrix.get(0, 0), 4 + eps);
  EXPECT_EQ(sys->matrix.get(1, 1), 4 + eps);
  EXPECT_EQ(sys->matrix.get(0, 1), -1.0);
  EXPECT_EQ(sys->matrix.get(1, 0), -1.0);
  EXPECT_EQ(sys->matrix.vals.size(), 4u);
  // Sums of the fixed neighbours' positions: in x, vertex 0 has -1 - 1 - 2 = -4 and vertex 1 has 2
  // + 2 + 3 = 7.
  const Vec3 sa = {-4, 0, 3}, sb = {7, 0, 3};
  for (int c = 0; c < 3; ++c) {
    EXPECT_DOUBLE_EQ(sys->rhs[c][0], sa[c] + eps * v[0][c]);
    EXPECT_DOUBLE_EQ(sys->rhs[c][1], sb[c] + eps * v[1][c]);
    EXPECT_EQ(sys->start[c][0], v[0][c]);
  }
  // The fourth column is the depth: a load of 1 per free vertex, no contribution from fixed
  // neighbours, and a start at 0 rather than at a scanned position.
  EXPECT_EQ(sys->rhs[3], (std::vector<double>{1, 1}));
  EXPECT_EQ(sys->start[3], (std::vector<double>{0, 0}));

  auto m = solve_membrane(v, e, free, never);
  ASSERT_TRUE(m);
  // The matrix [d, -1; -1, d] has the inverse [d, 1; 1, d] / (d * d - 1), which gives the closed
  // forms below. Both depths reduce to 1 / (d - 1), about 0.3333, more than the 0.25 of a lone
  // free vertex.
  const double d = 4 + eps, det = d * d - 1;
  for (int c = 0; c < 3; ++c) {
    const double ra = sys->rhs[c][0], rb = sys->rhs[c][1];
    EXPECT_NEAR(m->positions[0][c], (d * ra + rb) / det, 1e-12);
    EXPECT_NEAR(m->positions[1][c], (ra + d * rb) / det, 1e-12);
  }
  EXPECT_NEAR(m->depth[0], (d + 1) / det, 1e-12);
  EXPECT_NEAR(m->depth[1], (d + 1) / det, 1e-12);
}

TEST(Membrane, EmptyCancelledAndBadInput) {
  const gingiva_test::Grid g = gingiva_test::grid(6, 6, 1.0);
  const auto e = qva_algo::reconstruct::geom::unique_edges(g.f);
  // With nothing free the solve succeeds with empty lists instead of failing.
  auto none = solve_membrane(g.v, e, std::vector<bool>(g.v.size(), false), never);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->free.empty() && none->positions.empty() && none->depth.empty());

  std::vector<bool> inner(g.v.size(), false);
  // Frees the inner 5 x 5 vertices of the 7 x 7 grid; the border ring stays fixed.
  for (size_t j = 1; j < 6; ++j)
    for (size_t i = 1; i < 6; ++i) inner[g.at(i, j)] = true;
  int asked = 0;
  // Cancels at the first question, which must give the cancelled error and no partial membrane.
  auto stop = solve_membrane(g.v, e, inner, [&] { return ++asked == 1; });
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error(), GingivaError::cancelled());
  // The flat border holds a flat membrane; the depth peaks in the middle.
  auto flat = solve_membrane(g.v, e, inner, never);
  ASSERT_TRUE(flat);
  double top = 0;
  for (size_t k = 0; k < flat->free.size(); ++k) {
    EXPECT_NEAR(flat->positions[k][2], 0.0, 1e-9);
    top = std::max(top, flat->depth[k]);
  }
  // Free vertices keep ascending index order, so (3, 3) is row 2, column 2 of the inner block: 2 *
  // 5 + 2 = 12.
  EXPECT_EQ(flat->depth[12], top);  // vertex (3, 3)
  EXPECT_EQ(flat->free[12], g.at(3, 3));

  EXPECT_EQ(solve_membrane(g.v, e, std::vector<bool>(3, true), never).error().message(),
            "invalid input: 3 flags for 49 vertices");
  // The grid has 49 vertices, so index 60 must be refused.
  const std::vector<Edge> beyond = {{0, 60}};
  EXPECT_FALSE(solve_membrane(g.v, beyond, inner, never));
}

TEST(Interdental, FlagsBetweenTwoTeeth) {
  // A 13 x 5 strip: columns 0-1 gum, 2-5 tooth 11, the col 6 gum between
  // the teeth, 7-10 tooth 21, 11-13 gum.
  const gingiva_test::Grid g = gingiva_test::grid(13, 4, 1.0);
  const auto e = qva_algo::reconstruct::geom::unique_edges(g.f);
  const size_t n = g.v.size();
  std::vector<uint16_t> labels(n, 0);
  for (size_t j = 0; j <= 4; ++j)
    for (size_t i = 2; i <= 10; ++i) labels[g.at(i, j)] = i <= 5 ? 11 : i >= 7 ? 21 : 0;
  // Asking for n + 4 flags stands for a surface with four vertices more than there are labels;
  // those extra flags must be false.
  const std::vector<bool> f = interdental(labels, e, n + 4);
  ASSERT_EQ(f.size(), n + 4);
  for (size_t i = n; i < n + 4; ++i) EXPECT_FALSE(f[i]);
  size_t flagged = 0;
  for (size_t j = 0; j <= 4; ++j)
    for (size_t i = 0; i <= 13; ++i) {
      // Only the gum column between the teeth may be flagged. Tooth vertices and the outer gum,
      // which borders a single tooth, must stay clear.
      const bool at_contact = i == 6;
      if (!at_contact) {
        EXPECT_FALSE(f[g.at(i, j)]) << i << "," << j;
      }
      flagged += f[g.at(i, j)];
    }
  EXPECT_TRUE(f[g.at(6, 2)]);
  EXPECT_GT(flagged, 0u);

  // One tooth: its own field is the union, nothing is between teeth.
  std::vector<uint16_t> one = labels;
  // Relabelling 21 as 11 keeps the shape and the gap, so only the number of distinct teeth changes
  // the answer.
  for (auto& l : one)
    if (l == 21) l = 11;
  const auto single = interdental(one, e, n);
  EXPECT_EQ(single, std::vector<bool>(n, false));
  EXPECT_EQ(interdental(std::vector<uint16_t>(n, 0), e, n), std::vector<bool>(n, false));
  // A lone tooth vertex without edges fades to 1/64.
  const std::vector<uint16_t> lone = {11, 21};
  EXPECT_EQ(interdental(lone, {}, 2), std::vector<bool>(2, false));
}

}  // namespace
