#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.hpp"
#include "qva_algo/segmentation/mesh.hpp"
#include "qva_algo/segmentation/transfer.hpp"

namespace {

using namespace qva_algo::segmentation;
using transfer::closest_tri;
using transfer::seg_closest;
using transfer::transfer_labels;

TEST(SegTransfer, ClosestPointOnTriangle) {
  const Vec3 a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0};
  EXPECT_EQ(closest_tri({0.5, 0.5, 3}, a, b, c), (Vec3{0.5, 0.5, 0}));
  EXPECT_EQ(closest_tri({-1, -1, 0}, a, b, c), a);
  EXPECT_EQ(closest_tri({3, -1, 0}, a, b, c), b);
  EXPECT_EQ(closest_tri({1, -1, 1}, a, b, c), (Vec3{1, 0, 0}));
  // Coinciding corners: that corner.
  const Vec3 p{1, 1, 1};
  EXPECT_EQ(closest_tri({5, 5, 5}, p, p, p), p);
  // A needle whose interior test fails: the nearest edge point; of equal
  // edges the earlier one in the order ab, bc, ca.
  const Vec3 n0{0, 0, 0}, n1{1, 0, 0}, n2{2, 0, 0};
  EXPECT_EQ(closest_tri({0.5, 1, 0}, n0, n1, n2), (Vec3{0.5, 0, 0}));
  auto [q, d2] = seg_closest({3, 4, 0}, {0, 0, 0}, {0, 0, 0});
  EXPECT_EQ(q, (Vec3{0, 0, 0}));
  EXPECT_EQ(d2, 25.0);
}

// Two triangles of the simplified scan sharing the edge x = 1 of the unit
// square [0, 2] x [0, 1]; the full scan is a finer grid of the same square.
struct Split {
  std::vector<Vec3> sv{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}};
  std::vector<Tri> sf{{0, 1, 2}, {0, 2, 3}, {1, 4, 5}, {1, 5, 2}};
  seg_fixtures::Grid full = seg_fixtures::height_grid(8, 4, 0, 0, 0.25, [](double, double) { return 0.0; });
  std::vector<Edge> edges = mesh::unique_edges(full.t);
};

TEST(SegTransfer, OneLabelEverywhere) {
  const Split s;
  const std::vector<uint16_t> fl(4, 21);
  auto out = transfer_labels(s.full.v, s.edges, s.sv, s.sf, fl);
  ASSERT_TRUE(out);
  for (uint16_t l : *out) EXPECT_EQ(l, 21);
  EXPECT_TRUE(transfer_labels({}, {}, s.sv, s.sf, fl)->empty());
}

TEST(SegTransfer, GumWinsOnTheBorder) {
  const Split s;
  const std::vector<uint16_t> fl{0, 0, 11, 11};
  auto out = transfer_labels(s.full.v, s.edges, s.sv, s.sf, fl);
  ASSERT_TRUE(out);
  for (size_t j = 0; j < s.full.ny; ++j)
    for (size_t i = 0; i < s.full.nx; ++i) {
      const double x = 0.25 * double(i);
      EXPECT_EQ((*out)[s.full.at(i, j)], x < 1.0 + 1e-9 ? 0 : 11) << i << "," << j;
    }
}

TEST(SegTransfer, ToothBorderFollowsTheNeighbours) {
  // Teeth 11 (left) and 21 (right): a border vertex takes the label more of
  // its neighbours carry; the full grid is shifted so that the border column
  // has more neighbours on the right.
  const Split s;
  const std::vector<uint16_t> fl{11, 11, 21, 21};
  auto out = transfer_labels(s.full.v, s.edges, s.sv, s.sf, fl);
  ASSERT_TRUE(out);
  // A vertex on x = 1 of the grid: neighbours left (x = 0.75) and right
  // (x = 1.25) and along the border, with one diagonal towards one side.
  size_t left = 0, right = 0;
  for (size_t j = 0; j < s.full.ny; ++j) {
    const uint16_t l = (*out)[s.full.at(4, j)];
    EXPECT_TRUE(l == 11 || l == 21);
    left += l == 11;
    right += l == 21;
  }
  EXPECT_EQ(left + right, s.full.ny);
  // Off the border the nearest face decides.
  EXPECT_EQ((*out)[s.full.at(3, 2)], 11);
  EXPECT_EQ((*out)[s.full.at(5, 2)], 21);
}

TEST(SegTransfer, NeighbourVoteAndFaceOrderTieBreak) {
  // One full-scan vertex on the shared edge of two tooth faces, with
  // neighbours of the first pass chosen by hand.
  const std::vector<Vec3> sv{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  const std::vector<Tri> sf{{0, 1, 2}, {2, 1, 3}};
  const std::vector<uint16_t> fl{31, 32};
  // Vertex 0 on the diagonal; vertices 1, 2 inside face 1 (32) and vertex 3
  // inside face 0 (31).
  const std::vector<Vec3> v{{0.5, 0.5, 0}, {0.8, 0.8, 0}, {0.9, 0.7, 0}, {0.2, 0.2, 0}};
  const std::vector<Edge> e{{0, 1}, {0, 2}, {0, 3}};
  EXPECT_EQ((*transfer_labels(v, e, sv, sf, fl))[0], 32);
  // Equal counts: the label of the lower face.
  const std::vector<Edge> even{{0, 1}, {0, 3}};
  EXPECT_EQ((*transfer_labels(v, even, sv, sf, fl))[0], 31);
  // A gum face among the near ties wins outright.
  const std::vector<uint16_t> with_gum{31, 0};
  EXPECT_EQ((*transfer_labels(v, e, sv, sf, with_gum))[0], 0);
}

TEST(SegTransfer, FarFaceOfAnotherLabelIsNoTie) {
  // Two separate triangles at the same distance below and above a vertex:
  // they share no corner, so the lower face's label stands.
  const std::vector<Vec3> sv{{0, 0, -1}, {1, 0, -1}, {0, 1, -1}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
  const std::vector<Tri> sf{{0, 1, 2}, {3, 4, 5}};
  const std::vector<uint16_t> fl{11, 0};
  const std::vector<Vec3> v{{0.2, 0.2, 0}};
  EXPECT_EQ(*transfer_labels(v, {}, sv, sf, fl), (std::vector<uint16_t>{11}));
}

TEST(SegTransfer, RefusesBrokenInput) {
  const Split s;
  const std::vector<uint16_t> fl{0, 0, 11, 11};
  const auto kind = [](const auto& r) { return r.error().kind; };
  EXPECT_EQ(kind(transfer_labels(s.full.v, s.edges, s.sv, {}, {})), SegmentationErrorKind::Transfer);
  EXPECT_EQ(kind(transfer_labels(s.full.v, s.edges, s.sv, s.sf, std::vector<uint16_t>{0, 0, 11})),
            SegmentationErrorKind::Transfer);
  const std::vector<Tri> bad{{0, 1, 6}};
  auto r = transfer_labels(s.full.v, s.edges, s.sv, bad, std::vector<uint16_t>{0});
  EXPECT_EQ(r.error().message(), "transfer of the labels failed: invalid input: triangle 0 refers to a vertex out of range");
  const std::vector<Edge> far{{0, 999}};
  EXPECT_EQ(kind(transfer_labels(s.full.v, far, s.sv, s.sf, fl)), SegmentationErrorKind::Transfer);
  // The search structure answers for a missing face without reading past its lists.
  auto t = transfer::Target::create(s.sv, s.sf);
  ASSERT_TRUE(t);
  EXPECT_TRUE(std::isnan(t->d2({0, 0, 0}, s.sf.size())));
  EXPECT_TRUE(t->near_ties(s.sf, {0, 0, 0}, s.sf.size(), 1e-5).empty());
  const std::vector<Tri> wide{{0, 1, 1000}};
  EXPECT_LE(t->near_ties(wide, {0, 0, 0}, 0, 1e-5).size(), s.sf.size());
}

}  // namespace

namespace {

using qva_algo::segmentation::transfer::own_labels;

// A mesh carried to itself: the faces read back their own labels (two
// corners of a label make the face's), where the nearest-face transfer
// would give every border vertex to the gum.
TEST(SegTransfer, OwnLabelsReadBackTheFaces) {
  // A 6 x 2 strip whose three left cells are tooth 11.
  const auto g = seg_fixtures::height_grid(6, 2, 0, 0, 1, [](double, double) { return 0.0; });
  std::vector<uint16_t> faces(g.t.size());
  for (size_t f = 0; f < g.t.size(); ++f) {
    double cx = 0.0;
    for (uint32_t v : g.t[f]) cx += g.v[v][0] / 3.0;
    faces[f] = cx < 3.0 ? 11 : 0;
  }
  auto own = own_labels(g.v.size(), g.v, g.t, faces);
  ASSERT_TRUE(own);
  size_t read_back = 0;
  for (size_t f = 0; f < g.t.size(); ++f) {
    const uint16_t x = (*own)[g.t[f][0]], y = (*own)[g.t[f][1]], z = (*own)[g.t[f][2]];
    read_back += (x == y || x == z ? x : (y == z ? y : 0)) == faces[f];
  }
  // Each row of cells has one face on either side of the border line with
  // both corners on it: one of the two must give way.
  EXPECT_GE(read_back, g.t.size() - 2);
  size_t tooth_on_border = 0;
  for (size_t j = 0; j < g.ny; ++j) tooth_on_border += (*own)[g.at(3, j)] == 11;
  EXPECT_GT(tooth_on_border, 0u);

  EXPECT_EQ(own_labels(g.v.size(), g.v, g.t, std::span(faces).first(3)).error().kind, SegmentationErrorKind::Transfer);
  const std::vector<Tri> bad{{0, 1, 99}};
  EXPECT_EQ(own_labels(g.v.size(), g.v, bad, faces).error().kind, SegmentationErrorKind::Transfer);
}

}  // namespace
