/*
 * Tests how an aligner shell is thinned on its biting side to follow a bite, using a 6 mm box as
 * the tooth so that distances are known exactly. A bite and the shell's inner points give a limit
 * height per cell; that limit becomes a closed solid, then a cutter field taken from the shell
 * field, or it lowers the vertices of a shell mesh directly. The cases share one bite and one
 * parameter set from the helpers. Field values are negative inside the material, for shells and
 * cutters alike. Several calls take the model by a name that is copied first, so that results do
 * not depend on earlier calls.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qv_geom/sdf/grid.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/aligner_bite/occlusal/shaping.hpp"
#include "qva_testkit/solids.hpp"

namespace ab = qva_algo::aligner_bite;
namespace oc = qva_algo::aligner_bite::occlusal;
using ab::kInf;
using qva_algo::Vec3;
using qva_algo::anatomy::Arch;
using qva_testkit::box;

namespace {

const ab::Mat4 kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Distance from p to the box [0, 6]^2 x [-2, 0].
double box_distance(const Vec3& p) {
  // Each axis gives the overshoot past the nearer face, or 0 between the faces, so any point
  // inside the box has distance 0. For (3, 3, 0.45) only z counts and the result is 0.45.
  const double dx = std::max({0.0 - p[0], 0.0, p[0] - 6.0});
  const double dy = std::max({0.0 - p[1], 0.0, p[1] - 6.0});
  const double dz = std::max({-2.0 - p[2], 0.0, p[2] - 0.0});
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A bite at occlusal thickness 0.5 whose lower surface puts the aligner on
// top over the box of tooth 46.
oc::Bite box_bite() {
  oc::Bite b;
  ab::Surface s;
  s.grid = ab::Grid::make({-3, -3}, {9, 9}, 0.25);  // 49 x 49
  s.top = ab::Raster<double>::filled(49, 49, -kInf);
  s.labels = ab::Raster<ab::Label>::filled(49, 49, 0);
  s.mask = ab::Raster<bool>::filled(49, 49, false);
  // Index 12 is -3 + 12 * 0.25 = 0 and index 36 is 6, so the raised cells match the box's
  // footprint exactly.
  for (size_t i = 12; i <= 36; ++i)
    for (size_t j = 12; j <= 36; ++j) {
      // Clearance 0.1 plus thickness 0.5 over the box top at z = 0. Changing either here or in
      // box_params breaks the 0.6 that the tests expect.
      s.top.set(i, j, 0.6);
      s.labels.set(i, j, 46);
      s.mask.set(i, j, true);
    }
  s.full = s.top;
  s.floor = s.top;
  s.thickness = 0.5;
  // Both arches get the same surface.
  b.surfaces = {s, s};
  b.thickness = 0.5;
  b.relation = kIdentity;
  return b;
}

oc::ShapingParams box_params() {
  oc::ShapingParams p;
  p.clearance_mm = 0.1;
  // With the clearance, the unshaped shell reaches from 0.1 to 0.85 above the tooth, so a bite at
  // 0.5 leaves 0.25 mm to take off.
  p.shell_thickness_mm = 0.75;
  p.occlusal.min_thickness_mm = 0.5;
  return p;
}

}  // namespace

TEST(AlignerShaping, SmoothingOfASingleGroundCell) {
  ab::Raster<double> g = ab::Raster<double>::filled(15, 15, 0.0);
  g.set(7, 7, 0.9);
  const auto s = oc::smooth_grind(g);
  // The ground cell first spreads its 0.9 to its four direct neighbours, then two 3 x 3 means
  // follow, with weights 9, 6 and 4 (of 81) for a cell itself, a direct and a diagonal neighbour.
  // The centre gets 0.9 * (9 + 4 * 6) / 81 = 3.3 / 9.
  EXPECT_NEAR(s.at(7, 7), 3.3 / 9, 1e-12);
  EXPECT_NEAR(s.at(8, 7), 2.6 / 9, 1e-12);
  EXPECT_NEAR(s.at(8, 8), 2.0 / 9, 1e-12);
  size_t nonzero = 0;
  for (double v : s.values) nonzero += v != 0.0;
  // A plus of five cells widened by two on each side is a 7 x 7 square without its corners: 49 -
  // 4.
  EXPECT_EQ(nonzero, 45u);
  // At the border the outside counts 0 and the sum is still divided by 9:
  // a corner of an even raster keeps (4 + 6 + 6 + 9) / 81 of it.
  EXPECT_NEAR(oc::smooth_grind(ab::Raster<double>::filled(5, 5, 1.0)).at(0, 0), 25.0 / 81, 1e-12);
}

TEST(AlignerShaping, LimitAndShapingTest) {
  oc::Bite b = box_bite();
  auto p = box_params();
  EXPECT_TRUE(oc::needs_shaping(b, Arch::Lower, p));
  b.thickness = 0.75 - 1e-6;
  EXPECT_FALSE(oc::needs_shaping(b, Arch::Lower, p));  // strict after subtracting 1e-6
  b.equilibration = ab::Equilibration{};
  b.equilibration->fixed_grind = ab::Raster<double>::filled(49, 49, 0.0);
  // Grind that is zero everywhere must not ask for shaping.
  b.equilibration->moving_grind = ab::Raster<double>::filled(49, 49, 0.0);
  EXPECT_FALSE(oc::needs_shaping(b, Arch::Lower, p));
  // One slightly ground cell is enough, and only for its own arch: the fixed grind belongs to the
  // lower arch here.
  b.equilibration->fixed_grind.set(20, 20, 0.0002);
  EXPECT_TRUE(oc::needs_shaping(b, Arch::Lower, p));
  EXPECT_FALSE(oc::needs_shaping(b, Arch::Upper, p));

  // Starts again from a bite without grind and with thickness 0.5.
  b = box_bite();
  std::vector<Vec3> inner;
  for (double x = 0; x <= 6.0; x += 0.2)
    for (double y = 0; y <= 6.0; y += 0.2) inner.push_back({x, y, 0.1});
  const std::vector<ab::Label> covered{46};
  const oc::ShapingLimit lim = oc::shape_limit(inner, b, Arch::Lower, covered, p);
  // The kept thickness is the smaller of the minimum and the bite's own thickness: 0.5 here, 0.4
  // once the bite is set to 0.4. The limit is the inner height plus that, 0.1 + 0.5.
  EXPECT_EQ(lim.kept_thickness_mm, 0.5);
  EXPECT_NEAR(lim.heights.at(24, 24), 0.6, 1e-9);
  EXPECT_EQ(lim.heights.at(5, 5), kInf);  // off the mask
  // Without covered teeth or inner points nothing is limited, and plus infinity in every cell says
  // so.
  EXPECT_EQ(oc::shape_limit(inner, b, Arch::Lower, {}, p).heights.values, std::vector<double>(49 * 49, kInf));
  EXPECT_EQ(oc::shape_limit({}, b, Arch::Lower, covered, p).heights.values, std::vector<double>(49 * 49, kInf));
  b.thickness = 0.4;
  EXPECT_EQ(oc::shape_limit(inner, b, Arch::Lower, covered, p).kept_thickness_mm, 0.4);
  // Ground by 0.3 mm in one cell at bite thickness 0.7: the smoothed grind
  // (1.1 / 9) comes off the 0.8 mm outer surface, never below 0.6.
  b.thickness = 0.7;
  b.equilibration = ab::Equilibration{};
  b.equilibration->fixed_grind = ab::Raster<double>::filled(49, 49, 0.0);
  b.equilibration->fixed_grind.set(24, 24, 0.3);
  const oc::ShapingLimit ground = oc::shape_limit(inner, b, Arch::Lower, covered, p);
  EXPECT_NEAR(ground.heights.at(24, 24), 0.8 - 1.1 / 9, 1e-9);
  // Four cells away in both directions is beyond the reach of the smoothing, which ends at three.
  EXPECT_NEAR(ground.heights.at(20, 20), 0.8, 1e-9);
  // Smoothing 3.0 still leaves about 1.22 at the centre, far more than the 0.2 available, so the
  // floor of 0.1 + 0.5 decides.
  b.equilibration->fixed_grind.set(24, 24, 3.0);
  EXPECT_NEAR(oc::shape_limit(inner, b, Arch::Lower, covered, p).heights.at(24, 24), 0.6, 1e-9);
}

TEST(AlignerSolids, EnvelopeSolidOfASurfaceFromPoints) {
  const ab::Grid g = ab::Grid::make({0, 0}, {4, 4}, 0.25);
  std::vector<Vec3> pts;
  std::vector<ab::Label> labels;
  for (double x = 1; x <= 3; x += 0.25)
    for (double y = 1; y <= 3; y += 0.25) {
      pts.push_back({x, y, 1.0});
      labels.push_back(x < 2 ? 16 : 15);
    }
  const std::vector<ab::Label> covered{16};
  // x = 1 to 1.75 is the covered tooth 16 and x = 2 to 3 the bare 15. Cell (12, 8) is x = 3, 1.25
  // mm from the nearest covered point.
  const ab::Surface s = ab::occlusal_surface(pts, labels, covered, 0.1, 0.75, 0.3, 0.5, g);
  EXPECT_DOUBLE_EQ(s.top.at(4, 8), 1.4);  // covered: 0.1 + 0.3 over the tooth
  EXPECT_EQ(s.top.at(12, 8), 1.0);        // uncovered 15 bare, away from 16
  EXPECT_EQ(s.labels.at(12, 8), 15);
  EXPECT_FALSE(s.mask.at(12, 8));
  // A deeper cut than the aligner's reduction: limited where it goes below full.
  std::vector<double> depth(s.top.size(), 0.2);
  // The depth is taken off the top, 1.4 - 0.2 = 1.2. Cells off the mask stay NaN whatever the
  // depth says.
  const auto lim = ab::limit_heights(s, &depth);
  EXPECT_DOUBLE_EQ(lim.at(4, 8), 1.2);
  EXPECT_TRUE(std::isnan(lim.at(12, 8)));
  const auto solid = oc::envelope_solid(s, 1.0);
  ASSERT_TRUE(solid);
  float lo = 1e9f;
  for (const auto& v : solid->vertices) lo = std::min(lo, v[2]);
  EXPECT_NEAR(lo, 0.0f, 1e-6);  // lowest top (1.0) minus the depth
}

TEST(AlignerSolids, HeightSolidsTable) {
  const ab::Grid g = ab::Grid::make({0, 0}, {1, 1}, 0.5);
  struct Case {
    ab::Raster<double> h;
    bool some;
    size_t vertices, faces;
  };
  const ab::Raster<double> nine{{1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, 3};
  ab::Raster<double> hole = ab::Raster<double>::filled(5, 5, 1.0);
  hole.set(2, 2, kInf);
  // A block needs four finite corners to give any solid, so a single row or a 2 x 2 with missing
  // corners gives none. For the nine cells, four blocks give 16 faces over top and bottom and the
  // eight border edges 16 more.
  for (const Case& c : {Case{ab::Raster<double>{{1, 1, 1, 1}, 2, 2}, true, 8, 12}, Case{nine, true, 18, 32},
                        Case{ab::Raster<double>{{1, 1, 1}, 1, 3}, false, 0, 0},
                        Case{ab::Raster<double>{{1, -kInf, -kInf, 1}, 2, 2}, false, 0, 0},
                        Case{hole, true, 48, 12 * 2 + 12 * 2 + 16 * 2 + 8 * 2}}) {
    const auto s = oc::height_solid(c.h, g, 2.0);
    ASSERT_EQ(bool(s), c.some);
    if (!s) continue;
    EXPECT_EQ(s->vertices.size(), c.vertices);
    EXPECT_EQ(s->faces.size(), c.faces);
    ASSERT_TRUE(s->check());
    // Closed: every edge used once in each direction.
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    for (const auto& f : s->faces)
      for (int k = 0; k < 3; ++k) ++edges[{f[size_t(k)], f[size_t((k + 1) % 3)]}];
    // A directed edge whose reverse is absent would be an open border or a face turned the wrong
    // way.
    for (const auto& [e, n] : edges) EXPECT_EQ(edges.count({e.second, e.first}), 1u);
  }
  // The lowest height, 1, less the depth of 2.
  EXPECT_EQ(oc::height_solid(nine, g, 2.0)->vertices[4][2], -1.0f);
  // Diagonal split: the smaller height difference.
  auto split = [&](double h11) {
    return oc::height_solid(ab::Raster<double>{{0, 0, 1, h11}, 2, 2}, g, 1.0)->faces[0];
  };
  EXPECT_EQ(split(0.1), (qv_mesh::Face{0, 1, 2}));
  EXPECT_EQ(split(2.0), (qv_mesh::Face{0, 1, 3}));
  EXPECT_EQ(split(1.0), (qv_mesh::Face{0, 1, 2}));
  oc::ShapingLimit lim{ab::Raster<double>::filled(3, 3, 0.5), g, 0.5};
  // The cutter starts at the limit height and rises by the given amount: 0.5 to 5.5.
  const auto cut = oc::cut_solid(lim, 5.0);
  ASSERT_TRUE(cut);
  float lo = 1e9f, hi = -1e9f;
  for (const auto& v : cut->vertices) {
    lo = std::min(lo, v[2]);
    hi = std::max(hi, v[2]);
  }
  EXPECT_EQ(lo, 0.5f);
  EXPECT_EQ(hi, 5.5f);
  EXPECT_GT(cut->face_normal(0)[2], 0.0f - 2.0f);
  EXPECT_GT(cut->area(), 0.0f);
}

// The cutter keeps clearance + kept thickness (0.6 mm) free around the
// teeth, sampled in its field, with the model at the shell's voxel and at
// another one.
TEST(AlignerCutter, KeepsTheProtectionZone) {
  const qv_mesh::TriMesh teeth = box({0, 0, -2}, {6, 6, 0});
  const oc::Bite b = box_bite();
  const auto p = box_params();
  const std::vector<ab::Label> covered{46};
  struct Case {
    float model_voxel, shell_voxel;
  };
  for (const Case& c : {Case{0.2f, 0.2f}, Case{0.2f, 0.15f}}) {
    SCOPED_TRACE(c.shell_voxel);
    auto model = qv_geom::sdf::SdfGrid::from_mesh(teeth, c.model_voxel, 1.5f);
    ASSERT_TRUE(model);
    auto at_shell = qv_geom::sdf::SdfGrid::from_mesh(teeth, c.shell_voxel, 1.5f);
    ASSERT_TRUE(at_shell);
    auto shell = at_shell->shell(0.1f, 0.85f);
    ASSERT_TRUE(shell);
    // A copy, so that the stand-alone call further down starts from the same model.
    auto m2 = *model;
    const auto cutter = oc::shape_cutter(m2, 0.1, b, Arch::Lower, covered, p, kIdentity, {}, *shell);
    ASSERT_TRUE(cutter) << cutter.error().message();
    ASSERT_TRUE(*cutter);
    // The cutter must take the shell's voxel size, even where the model has another.
    EXPECT_EQ((*cutter)->grid.voxel_size, c.shell_voxel);
    EXPECT_GT((*cutter)->limited_cells, 500u);
    size_t near = 0, cut = 0;
    for (double x = -1.0; x <= 7.0; x += 0.25)
      for (double y = -1.0; y <= 7.0; y += 0.25)
        for (double z = -0.5; z <= 2.0; z += 0.125) {
          const Vec3 q{x, y, z};
          const float v = (*cutter)->grid.sample({float(x), float(y), float(z)});
          const double d = box_distance(q);
          // One voxel of slack allows for the error of a sampled distance field.
          if (d < 0.6 - c.shell_voxel) {
            ++near;
            EXPECT_GE(v, 0.0f) << x << " " << y << " " << z;
          }
          // The cutter is sampled where the shell has its blocks: its band of 1.5 mm.
          if (x > 1 && x < 5 && y > 1 && y < 5 && z > 0.6 + 2 * c.shell_voxel && z < 1.4) {
            ++cut;
            EXPECT_LT(v, 0.0f) << x << " " << y << " " << z;
          }
        }
    // Guards against a loop that passes because it checked nothing.
    EXPECT_GT(near, 1000u);
    EXPECT_GT(cut, 100u);
    // The stand-alone form leaves the shell thinner on top.
    auto m3 = *model;
    auto shaped = *shell;
    const auto n = oc::shape_field(shaped, m3, 0.1, b, Arch::Lower, covered, p, kIdentity, {});
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, (*cutter)->limited_cells);
    // The top now ends near 0.6, so 0.45 is still material and 0.8 is not, while the original
    // shell reaches 0.85.
    EXPECT_LT(shaped.sample({3, 3, 0.45f}), 0.0f);
    EXPECT_GT(shaped.sample({3, 3, 0.8f}), 0.0f);
    EXPECT_LT(shell->sample({3, 3, 0.8f}), 0.0f);
  }
}

TEST(AlignerCutter, NoCutterCasesLeaveTheFieldsAlone) {
  const qv_mesh::TriMesh teeth = box({0, 0, -2}, {6, 6, 0});
  auto model = *qv_geom::sdf::SdfGrid::from_mesh(teeth, 0.2f, 1.5f);
  auto shell = *model.shell(0.1f, 0.85f);
  oc::Bite b = box_bite();
  auto p = box_params();
  const std::vector<ab::Label> covered{46};
  // A keep box over the whole tooth: no limited cell, no cutter.
  const std::vector<oc::KeepBox> keep{{{-1, -1, 0}, {7, 7, 0}}};
  auto m = model;
  const auto kept = oc::shape_cutter(m, 0.1, b, Arch::Lower, covered, p, kIdentity, keep, shell);
  ASSERT_TRUE(kept);
  // The call succeeded with an empty result, which is different from the error below.
  EXPECT_FALSE(*kept);
  // Lengths that would size the rasters beyond reason are refused.
  auto huge = p;
  huge.shell_thickness_mm = 1.0e6;
  m = model;
  const auto refused = oc::shape_cutter(m, 0.1, b, Arch::Lower, covered, huge, kIdentity, {}, shell);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid input: shell_thickness_mm must be between 0 and 5 mm, got 1000000");
  // The bite is now as thick as the shell, so no shaping is needed and both fields must come back
  // bit for bit.
  b.thickness = 0.75;
  m = model;
  auto s2 = shell;
  const auto n = oc::shape_field(s2, m, 0.1, b, Arch::Lower, covered, p, kIdentity, {});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_EQ(m.store.values, model.store.values);
  EXPECT_EQ(s2.store.values, shell.store.values);
}

TEST(AlignerShapedShell, LowersTheOuterTopAndKeepsTheTeethCovered) {
  const qv_mesh::TriMesh teeth = box({0, 0, -2}, {6, 6, 0});
  auto field = *qv_geom::sdf::SdfGrid::from_mesh(teeth, 0.2f, 1.5f);
  qv_mesh::TriMesh shell = field.shell(0.1f, 0.85f)->to_mesh();
  shell.vertex_labels = std::vector<uint16_t>(shell.vertices.size(), 46);
  const oc::Bite b = box_bite();
  const auto p = box_params();
  const std::vector<ab::Label> covered{46};
  const oc::ShapedShell s = oc::shape_shell(shell, teeth, b, Arch::Lower, covered, p);
  // Faces and vertex count are unchanged, so index i means the same vertex before and after; the
  // loop below relies on this.
  EXPECT_EQ(s.mesh.faces, shell.faces);
  EXPECT_EQ(s.mesh.vertices.size(), shell.vertices.size());
  EXPECT_FALSE(s.mesh.normals);
  EXPECT_EQ(s.mesh.vertex_labels, shell.vertex_labels);
  EXPECT_GT(s.lowered, 100u);
  ASSERT_TRUE(s.thickness_stats);
  EXPECT_NEAR(s.thickness_stats->second, 0.5, 0.05);  // 0.6 over the inner top at 0.1
  size_t moved = 0;
  for (size_t i = 0; i < shell.vertices.size(); ++i) {
    const auto& a = shell.vertices[i];
    const auto& c = s.mesh.vertices[i];
    // Vertices move straight down only, and an unmoved one keeps its exact z, which makes the
    // count comparable with the reported one.
    EXPECT_EQ(a[0], c[0]);
    EXPECT_EQ(a[1], c[1]);
    if (a[2] == c[2]) continue;
    ++moved;
    EXPECT_LT(c[2], a[2]);
    EXPECT_GE(c[2], 0.6f - 1e-3f);  // never closer than clearance + kept thickness
  }
  EXPECT_EQ(moved, s.lowered);
  oc::Bite unshaped = b;
  unshaped.thickness = 0.75;
  // The unshaped call gets a mesh that has normals, whereas the shaped result carried none.
  shell.update_normals();
  const oc::ShapedShell same = oc::shape_shell(shell, teeth, unshaped, Arch::Lower, covered, p);
  EXPECT_EQ(same.mesh, shell);
  EXPECT_EQ(same.lowered, 0u);
  EXPECT_FALSE(same.thickness_stats);
}

// A cutter made for part of the shell and then covering all of it holds, on
// every voxel of the shell, what the cutter made for the whole shell holds.
TEST(AlignerCutter, CoverSamplesAsTheWholeShellWould) {
  const qv_mesh::TriMesh teeth = box({0, 0, -2}, {6, 6, 0});
  const auto model = *qv_geom::sdf::SdfGrid::from_mesh(teeth, 0.2f, 1.5f);
  const auto shell = *model.shell(0.1f, 0.85f);
  const oc::Bite b = box_bite();
  const std::vector<ab::Label> covered{46};
  auto part = shell;
  {
    std::vector<qv_geom::sdf::IVec3> blocks;
    qv_geom::sdf::Values values;
    for (size_t n = 0; n < shell.store.blocks.size(); ++n) {
      // Keeps only the blocks at x index 0 or 1 and below, so the first cutter is made without
      // seeing the rest of the shell.
      if (shell.store.blocks[n][0] > 1) continue;
      blocks.push_back(shell.store.blocks[n]);
      const float* v = shell.store.block_values(uint32_t(n));
      // A block holds 8 * 8 * 8 = 512 values, copied in the same order as the block list.
      values.insert(values.end(), v, v + 512);
    }
    // If no block had been dropped, the comparison would prove nothing.
    ASSERT_LT(blocks.size(), shell.store.blocks.size());
    part.store = qv_geom::sdf::Store(std::move(blocks), std::move(values), {});
  }
  auto m1 = model, m2 = model;
  auto whole = oc::shape_cutter(m1, 0.1, b, Arch::Lower, covered, box_params(), kIdentity, {}, shell);
  auto grown = oc::shape_cutter(m2, 0.1, b, Arch::Lower, covered, box_params(), kIdentity, {}, part);
  ASSERT_TRUE(whole && *whole && grown && *grown);
  ASSERT_TRUE((*grown)->cover(shell));
  size_t inside = 0;
  for (const auto& k : shell.store.blocks)
    for (int32_t s = 0; s < 512; ++s) {
      // Turns a position in the block into a voxel, x running fastest: s = 75 is 3 + 1 * 8 + 1 *
      // 64, so (3, 1, 1).
      const qv_geom::sdf::IVec3 v{8 * k[0] + (s & 7), 8 * k[1] + ((s >> 3) & 7), 8 * k[2] + (s >> 6)};
      // Exact equality: growing the cutter must repeat the same arithmetic, not just come close.
      ASSERT_EQ((*grown)->grid.voxel(v), (*whole)->grid.voxel(v)) << v[0] << " " << v[1] << " " << v[2];
      inside += (*whole)->grid.voxel(v) < 0.0f;
    }
  EXPECT_GT(inside, 1000u);
  // Covering again samples nothing new.
  const auto values = (*grown)->grid.store.values;
  ASSERT_TRUE((*grown)->cover(shell));
  EXPECT_EQ((*grown)->grid.store.values, values);
}

TEST(AlignerCutter, SameCutterOnAnyThreadCount) {
  const qv_mesh::TriMesh teeth = box({0, 0, -2}, {6, 6, 0});
  const auto model = *qv_geom::sdf::SdfGrid::from_mesh(teeth, 0.25f, 1.5f);
  const auto shell = *model.shell(0.1f, 0.85f);
  const oc::Bite b = box_bite();
  const std::vector<ab::Label> covered{46};
  const auto runs = qv_jobs::under_thread_counts([&] {
    // Copied inside the run, so each thread count starts from the same model.
    auto m = model;
    auto c = oc::shape_cutter(m, 0.1, b, Arch::Lower, covered, box_params(), kIdentity, {}, shell);
    // The block list is compared too, since the values only have a place through the order of the
    // blocks.
    return std::pair{(*c)->grid.store.values, (*c)->grid.store.blocks};
  });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}
