/*
 * Checks the arch model, the crown surface, the height raster and the small occlusion rules on
 * inputs that can be worked out by hand: points on a line, a closed box, a three-point raster. The
 * arch tests go from refused input to the points, landmarks and frames derived from a good one.
 * The surface test winds the same box both ways and expects the same answers. The tests share
 * helpers but no state, so each can run alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qva_algo/occlusion/occlusion.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::occlusion;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Vertex i stands at x = i, so a coordinate read back from a result tells which index was picked.
std::vector<Vec3> line(size_t n) {
  std::vector<Vec3> v;
  for (size_t i = 0; i < n; ++i) v.push_back({double(i), 0, 0});
  return v;
}

TEST(ArchModel, RefusesBadInput) {
  auto m = ArchModel::from_arch(Arch::Lower, identity4(), line(10), {}, std::vector<uint16_t>(9, 11), {});
  EXPECT_EQ(m.error(), "9 labels for 10 vertices");
  m = ArchModel::from_arch(Arch::Lower, identity4(), line(10), {{0, 1, 10}}, std::vector<uint16_t>(10, 11), {});
  EXPECT_EQ(m.error(), "triangle index out of range");
  // Index 9 is the last of ten vertices, so this passes where 10 was refused.
  EXPECT_TRUE(ArchModel::from_arch(Arch::Lower, identity4(), line(10), {{0, 1, 9}}, std::vector<uint16_t>(10, 11), {}));
  // The accepted geometry again, with label 0 throughout: 0 does not count as a tooth.
  m = ArchModel::from_arch(Arch::Lower, identity4(), line(10), {{0, 1, 9}}, std::vector<uint16_t>(10, 0), {});
  EXPECT_EQ(m.error(), "the scan has no labelled tooth");
}

TEST(ArchModel, CrownsPointsAndLandmarks) {
  const auto m = *ArchModel::from_arch(Arch::Lower, identity4(), line(3), {}, {21, 11, 21}, {});
  // Ordered by label first, then by index: the 11 at vertex 1, then the 21s at 0 and 2.
  EXPECT_EQ(m.crown_indices(), (std::vector<uint32_t>{1, 0, 2}));
  std::vector<uint16_t> labels(11, 31);
  const auto big = *ArchModel::from_arch(Arch::Lower, identity4(), line(11), {}, labels, {});
  // Three of eleven points, spread evenly with both ends kept: indices 0, 5 and 10.
  auto pts = big.crown_points(3).first;
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_EQ(pts[1][0], 5.0);
  EXPECT_EQ(pts[2][0], 10.0);
  EXPECT_EQ(big.crown_points(1).first.size(), 1u);
  EXPECT_EQ(big.crown_points(20).first.size(), 11u);
  const Fdi f31 = *Fdi::try_from(31), f41 = *Fdi::try_from(41), f46 = *Fdi::try_from(46);
  const auto lm = *ArchModel::from_arch(Arch::Lower, identity4(), line(3), {}, {31, 31, 31},
                                        {{f31, {1, 0, 0}}, {f41, {3, 0, 0}}, {f46, {0, 5, 0}}});
  // The two incisors average to x = (1 + 3) / 2 = 2; the single molar stands for itself.
  EXPECT_EQ(lm.landmarks().incisors, (Vec3{2, 0, 0}));
  EXPECT_EQ(lm.landmarks().molars, (Vec3{0, 5, 0}));
  // From case coordinates and back.
  const Mat4 frame = make_rt(axis_angle({0, 0, 1}, 0.3), {4, 5, 6});
  const auto fc = *ArchModel::from_case(Arch::Lower, frame, line(3), {}, {31, 31, 31}, {});
  const auto back = fc.case_vertices();
  for (size_t i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[i][k], line(3)[i][k], 1e-12);
}

// A closed box of labelled triangles, wound outwards or inwards.
struct Box {
  std::vector<Vec3> v{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 2}, {2, 0, 2}, {2, 2, 2}, {0, 2, 2}};
  std::vector<Tri> t{{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                     {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  std::vector<uint16_t> l = std::vector<uint16_t>(8, 36);
};

TEST(CrownSurface, RewindsAndSignsDistances) {
  Box out;
  Box in;
  // Swapping two corners reverses a face, so this box starts with its normals pointing inwards.
  for (auto& f : in.t) std::swap(f[1], f[2]);
  for (const Box* box : {&out, &in}) {
    const auto s = CrownSurface::create(box->v, box->t, box->l);
    ASSERT_TRUE(s);
    for (size_t f = 0; f < s->triangles().size(); ++f) {
      const auto& tr = s->triangles()[f];
      // Faces with all corners at z = 2 form the top, whose normal must point up for either
      // winding.
      if (box->v[tr[0]][2] == 2 && box->v[tr[1]][2] == 2 && box->v[tr[2]][2] == 2) {
        EXPECT_GT(s->normals()[f][2], 0);
      }
    }
    EXPECT_NEAR(s->signed_distance({1, 1, 2.2}, 0.5), 0.2, 1e-6);
    EXPECT_NEAR(s->signed_distance({1, 1, 1.8}, 0.5), -0.2, 1e-6);
    EXPECT_EQ(s->signed_distance({1, 1, 5}, 0.5), kInf);
    EXPECT_FALSE(s->nearest_distance({1, 1, 5}, 0.5));
    // The top lies 18 below the first point and 40.5 below the second: the downward search ends
    // somewhere between.
    EXPECT_TRUE(s->height_below({1, 1, 20}));
    EXPECT_FALSE(s->height_below({1, 1, 42.5}));
    const auto [count, deepest] = penetration(*s, std::vector<Vec3>{{1, 1, 1.5}, {1, 1, 2.1}, {1, 1, 3}});
    // The count is not of inside points alone: z = 1.5 is 0.5 deep, z = 2.1 is 0.1 outside yet
    // counted, and z = 3 is left out.
    EXPECT_EQ(count, 2u);
    EXPECT_NEAR(deepest, 0.5, 1e-6);
  }
  Box gum;
  gum.l.assign(8, 0);
  // With one labelled vertex no triangle has more than one labelled corner, which leaves no crown
  // to build.
  gum.l[0] = 36;
  EXPECT_FALSE(CrownSurface::create(gum.v, gum.t, gum.l));
}

TEST(TopSurface, CellsAndBudget) {
  const auto t = *TopSurface::create(std::vector<Vec3>{{0, 0, 1}, {0.2, 0.1, 3}, {1, 1, 2}}, 0.5);
  EXPECT_EQ(t.x0, -1.0);
  EXPECT_EQ(t.y0, -1.0);
  EXPECT_EQ(t.nx, 6u);
  EXPECT_EQ(t.ny, 6u);
  // The origin lies two cells before the smallest point, so x = 0 and x = 0.2 both give column 2
  // (1.0 / 0.5 and 1.2 / 0.5, truncated). The shared cell holds the greater height, 3.
  EXPECT_EQ(t.heights[2 * 6 + 2], 3.0);
  EXPECT_EQ(t.heights[4 * 6 + 4], 2.0);
  EXPECT_EQ(t.lookup(-1.2, 0.0), std::nullopt);  // column 0 by truncation, an empty cell
  const auto e = *TopSurface::create({}, 0.5);
  EXPECT_EQ(e.nx * e.ny, 4u);
  // A point 10 m away would ask for 4e8 cells: refused, not allocated.
  EXPECT_FALSE(TopSurface::create(std::vector<Vec3>{{0, 0, 0}, {10000, 10000, 0}}, 0.5));
  EXPECT_FALSE(TopSurface::create(std::vector<Vec3>{{0, 0, 0}, {kInf, 0, 0}}, 0.5));
}

TEST(OcclusionRules, ParamsReader) {
  auto r = [](const char* text) { return read_params(*qv_json::parse(text)); };
  EXPECT_EQ(*r("{}"), (Params{true, 2.5, 2.5}));
  EXPECT_EQ(*r(R"({"search": false})"), (Params{false, 2.5, 2.5}));
  // An array fills the fields by position, and those it does not reach keep their defaults.
  EXPECT_EQ(*r("[false, 3.0]"), (Params{false, 3.0, 2.5}));
  EXPECT_FALSE(r("[true, 1, 2, 3]"));
  EXPECT_FALSE(r(R"({"search": 1})"));
  // The key is overjet_mm; an unknown name is an error instead of a silent default.
  EXPECT_FALSE(r(R"({"overjet": 2})"));
  EXPECT_FALSE(r("3"));
  const auto s = params_schema();
  EXPECT_EQ(s["title"], "Params");
  EXPECT_EQ(s["properties"]["overjet_mm"]["default"], 2.5);
}

TEST(OcclusionRules, ColoursAndFacing) {
  EXPECT_EQ(contact_color(-0.1), (Rgba{0.90f, 0.05f, 0.05f, 1.0f}));
  EXPECT_EQ(contact_color(0.5), (Rgba{0.93f, 0.91f, 0.84f, 1.0f}));
  EXPECT_EQ(contact_color(std::nan("")), (Rgba{0.93f, 0.91f, 0.84f, 1.0f}));
  EXPECT_EQ(contact_color(-1.0), (Rgba{0.80f, 0.00f, 0.60f, 1.0f}));
  const Mat4 lower = identity4();
  // A half turn about y, so the upper z axis points down at the lower arch.
  auto upper_at = [](double z) { return make_rt({{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, {0, 0, z}); };
  EXPECT_TRUE(in_occlusion(lower, upper_at(10)));
  EXPECT_FALSE(in_occlusion(lower, upper_at(10.01)));
  EXPECT_TRUE(in_occlusion(lower, upper_at(-2)));
  EXPECT_FALSE(in_occlusion(lower, identity4()));
  const Mat4 up = upper_at(4);
  EXPECT_EQ(relation(lower, up), up);
  const std::vector<qv_mesh::Vec3f> pts{{1, 2, 3}};
  // x and z change sign, then z moves by 4: -3 + 4 = 1.
  EXPECT_EQ(transform_positions(pts, up)[0], (qv_mesh::Vec3f{-1, 2, 1}));
  EXPECT_TRUE(valid_fdi(55));
  // Quadrant 1 is on the right, but 19 is no tooth, so the answer is still false.
  EXPECT_FALSE(right_side(19));
  EXPECT_FALSE(right_side(56));
  EXPECT_TRUE(right_side(46));
  EXPECT_FALSE(right_side(36));
}

}  // namespace
