#include "qv_scanner/sim/typodont.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "qv_jobs/thread_counts.hpp"

namespace qv_scanner::sim {
namespace {

using namespace typodont;

const qv_mesh::TriMesh& upper_arch() {
  static const qv_mesh::TriMesh m = typodont_arch(true);
  return m;
}

TEST(Typodont, GridCountsAndOrigin) {
  struct Case {
    bool upper;
    float ox, oy;
    uint32_t nx, ny;
    size_t vertices, faces;
  };
  for (const Case& c : {Case{true, -31.500f, -19.199f, 253, 236, 59708, 118440},
                        Case{false, -29.740f, -18.423f, 239, 224, 53536, 106148}}) {
    const auto curve = arch_curve(c.upper ? 1.0f : 0.92f);
    const Grid g = grid(curve);
    EXPECT_NEAR(g.origin[0], c.ox, 5e-4f);
    EXPECT_NEAR(g.origin[1], c.oy, 5e-4f);
    EXPECT_EQ(g.nx, c.nx);
    EXPECT_EQ(g.ny, c.ny);
    const auto m = c.upper ? upper_arch() : typodont_arch(false);
    EXPECT_EQ(m.vertices.size(), c.vertices);
    EXPECT_EQ(m.faces.size(), c.faces);
    ASSERT_TRUE(m.normals.has_value());
    EXPECT_EQ(m.normals->size(), c.vertices);
    EXPECT_FALSE(m.vertex_labels || m.face_labels || m.vertex_colors);
    EXPECT_TRUE(m.check());
    // Counter-clockwise from +z: every face normal points up.
    for (size_t f = 0; f < m.faces.size(); f += 97) EXPECT_GT(m.face_normal(f)[2], 0.0f);
  }
}

TEST(Typodont, CurveLengthsAndCrownPlaces) {
  const auto up = arch_curve(1.0f);
  const auto lo = arch_curve(0.92f);
  EXPECT_NEAR(up.arc.back(), 101.76f, 0.01f);
  EXPECT_NEAR(lo.arc.back(), 93.61f, 0.01f);
  EXPECT_EQ(up.points[400][0], 0.0f);
  EXPECT_EQ(up.points[400][1], 30.0f);
  struct Case {
    bool upper;
    float incisor_x, incisor_y, molar_x, molar_y;
  };
  for (const Case& c : {Case{true, 3.77f, 29.56f, 21.78f, -4.19f}, Case{false, 2.27f, 27.43f, 20.11f, -3.17f}}) {
    const auto teeth = place_teeth(c.upper ? up : lo, c.upper);
    ASSERT_EQ(teeth.size(), 14u);
    EXPECT_NEAR(teeth[0].center[0], -c.incisor_x, 0.01f);
    EXPECT_NEAR(teeth[1].center[0], c.incisor_x, 0.01f);
    EXPECT_NEAR(teeth[1].center[1], c.incisor_y, 0.01f);
    EXPECT_NEAR(teeth[12].center[0], -c.molar_x, 0.01f);
    EXPECT_NEAR(teeth[13].center[0], c.molar_x, 0.01f);
    EXPECT_NEAR(teeth[13].center[1], c.molar_y, 0.01f);
    // Normals point away from the origin (buccal side).
    for (const Tooth& t : teeth) EXPECT_GT(t.normal[0] * t.center[0] + t.normal[1] * t.center[1], 0.0f);
  }
}

TEST(Typodont, CrownHeightsAtTheirCentres) {
  // 7.5 + crown height, less the groove depth; both arches alike.
  const float expected[7] = {16.0f, 15.5f, 17.0f, 13.6f, 13.6f, 11.9f, 11.6f};
  for (bool upper : {true, false}) {
    const auto curve = arch_curve(upper ? 1.0f : 0.92f);
    const auto teeth = place_teeth(curve, upper);
    for (size_t i = 0; i < teeth.size(); ++i)
      EXPECT_NEAR(height_at(curve, teeth, teeth[i].center[0], teeth[i].center[1]), expected[i / 2], 1e-4f)
          << (upper ? "upper" : "lower") << " crown " << i;
    // Beyond the second molars only the gum crest remains.
    for (size_t end : {size_t{0}, kCurveSegments})
      EXPECT_NEAR(height_at(curve, teeth, curve.points[end][0], curve.points[end][1]), 9.0f, 1e-5f);
    // A footprint ends in a step: across the arch, just inside the ellipse
    // the crown stands on its 7.5 mm base, just outside only the gum remains.
    for (const Tooth& t : teeth) {
      auto at = [&](float f) {
        return std::array<float, 2>{t.center[0] + f * t.half_depth_mm * t.normal[0],
                                    t.center[1] + f * t.half_depth_mm * t.normal[1]};
      };
      const auto in = at(0.99f), out = at(1.01f);
      EXPECT_GE(height_at(curve, teeth, in[0], in[1]), 7.5f);
      const float gum_only = height_at(curve, {}, out[0], out[1]);
      EXPECT_EQ(height_at(curve, teeth, out[0], out[1]), gum_only);
    }
  }
}

TEST(Typodont, MirrorSymmetricWithAFlatBorder) {
  const auto& m = upper_arch();
  const size_t nx = 253, ny = 236;
  float worst = 0.0f;
  size_t off = 0;
  for (size_t r = 0; r < ny; ++r)
    for (size_t c = 0; c < nx; ++c) {
      const auto& a = m.vertices[r * nx + c];
      const auto& b = m.vertices[r * nx + (nx - 1 - c)];
      EXPECT_NEAR(a[0], -b[0], 1e-4f);
      EXPECT_EQ(a[1], b[1]);
      worst = std::max(worst, std::fabs(a[2] - b[2]));
      off += std::fabs(a[2] - b[2]) > 1e-3f;
    }
  // The two halves are built from opposite ends of the curve, so rounding
  // differs a little; it shows most where a crown flank is steep.
  EXPECT_LT(worst, 0.05f);
  EXPECT_LT(off, m.vertices.size() / 100);
  for (size_t c = 0; c < nx; ++c) {
    EXPECT_EQ(m.vertices[c][2], 0.0f);
    EXPECT_EQ(m.vertices[(ny - 1) * nx + c][2], 0.0f);
  }
  for (size_t r = 0; r < ny; ++r) {
    EXPECT_EQ(m.vertices[r * nx][2], 0.0f);
    EXPECT_EQ(m.vertices[r * nx + nx - 1][2], 0.0f);
  }
  // The arch's inside, far from the curve and under no crown, is flat.
  EXPECT_EQ(m.vertices[126 * nx + 126][2], 0.0f);  // near (0, 12.3)
}

TEST(Typodont, IdenticalUnderAnyThreadCount) {
  const auto runs = qv_jobs::under_thread_counts([] { return typodont_arch(false); });
  ASSERT_EQ(runs.size(), 3u);
  for (const auto& r : runs) {
    EXPECT_TRUE(r.vertices == runs[0].vertices);
    EXPECT_TRUE(r.faces == runs[0].faces);
    EXPECT_TRUE(*r.normals == *runs[0].normals);
  }
}

}  // namespace
}  // namespace qv_scanner::sim
