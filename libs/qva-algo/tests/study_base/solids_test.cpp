/*
 * Exercises the mesh steps that turn a scan into a solid: choosing which vertices to protect,
 * walling the kept sheet down to a floor, closing it, and dropping loose pieces. Small shapes with
 * known areas, volumes and counts stand in for scans, so expected values can be worked out by
 * hand. Closed results go through solid_topology, which counts open edges and tunnels. The last
 * case covers the solid warning and the merging of two separately built outputs.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qv_mesh/solid.hpp"
#include "qva_algo/study_base/solids.hpp"

namespace qva_algo::study_base {
namespace {

using qv_mesh::Face;
using qv_mesh::TriMesh;

// An open height-field sheet of n x n cells over [-s, s]^2 with a bump.
TriMesh sheet(int n, double s) {
  TriMesh m;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const double x = -s + 2 * s * i / n, y = -s + 2 * s * j / n;
      m.vertices.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(3 * std::exp(-(x * x + y * y) / 20))});
    }
  const auto at = [&](int i, int j) { return static_cast<uint32_t>(j * (n + 1) + i); };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      m.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return m;
}

std::vector<Vec3> points_of(const TriMesh& m) {
  std::vector<Vec3> out;
  for (const auto& v : m.vertices) out.push_back({v[0], v[1], v[2]});
  return out;
}

TEST(StudyBasePieces, ProtectionDiscsAndPalate) {
  // Gum vertices 8 mm (16 cells) from a tooth cell centre are protected, beyond not.
  const std::vector<Vec3> pts = {{0.25, 0.25, 0}, {8.25, 0.25, 0}, {8.75, 0.25, 0}, {0.25, -7.75, 0}};
  const std::vector<uint16_t> labels = {11, 0, 0, 0};
  // With cells of 0.5 mm, x = 8.25 lies 16 cells from the tooth and is inside the reach of 8 mm; x
  // = 8.75 lies 17 cells away and is not.
  EXPECT_EQ(protect(pts, labels, false, 8.0), (std::vector<bool>{true, true, false, true}));
  // The upper palate inside the teeth's hull is kept; the lower floor of the mouth not.
  const std::vector<Vec3> arch = {{-30, 0, 0}, {30, 0, 0}, {0, 30, 0}, {0, 12, 0}};
  const std::vector<uint16_t> al = {16, 26, 11, 0};
  // The nearest tooth is 18 mm away and the reach is 1 mm, so only the hull rule for the upper
  // arch can protect this vertex.
  EXPECT_TRUE(protect(arch, al, true, 1.0)[3]);
  EXPECT_FALSE(protect(arch, al, false, 1.0)[3]);
  // Tooth cells kilometres apart take the sparse search: the same answer.
  std::vector<Vec3> spread = pts;
  std::vector<uint16_t> spread_labels = labels;
  spread.push_back({5e6, 5e6, 0});
  spread_labels.push_back(12);
  spread.push_back({5e6 + 8.25, 5e6 + 0.25, 0});
  spread_labels.push_back(0);
  EXPECT_EQ(protect(spread, spread_labels, false, 8.0), (std::vector<bool>{true, true, false, true, true, true}));
  // An empty hull contains everything. For a real one the border counts as inside and NaN as
  // outside.
  EXPECT_TRUE(in_convex({}, {5, 5}));
  const std::vector<Vec2> sq = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  EXPECT_TRUE(in_convex(sq, {1, 0.5}));
  EXPECT_FALSE(in_convex(sq, {1.01, 0.5}));
  EXPECT_FALSE(in_convex(sq, {std::nan(""), 0.5}));
}

TEST(StudyBasePieces, WalledSheetClosesOnItsFloor) {
  const TriMesh s = sheet(20, 10);
  const auto pts = points_of(s);
  std::vector<bool> prot(pts.size(), true);
  const Walled w = walled_anatomy(pts, s.faces, prot, -5.0);
  ASSERT_EQ(w.floor_loops.size(), 1u);
  // The rim of a 20 by 20 sheet has 4 · 20 = 80 vertices, and each gets one partner on the floor.
  EXPECT_EQ(w.floor_loops[0].size(), 80u);
  EXPECT_TRUE(w.floor_faces.empty());
  // Compared exactly: the floor vertices must lie at the given height, not near it, for the cap to
  // be flat.
  for (uint32_t v : w.floor_loops[0]) EXPECT_EQ(w.mesh.vertices[v][2], -5.0f);
  const auto t = qv_mesh::solid_topology(closed_on_floor(w));
  EXPECT_EQ(t.boundary_edges, 0u);
  EXPECT_EQ(t.non_manifold_edges, 0u);
  EXPECT_EQ(t.genus, std::optional<int64_t>(0));
  EXPECT_GT(t.volume, 0.0);
  // Only the protected middle of an open sheet is kept.
  std::vector<bool> mid(pts.size(), false);
  // The grid step is 1, so this keeps the vertices from -5 to 5. The new rim runs through the
  // middle of the sheet and must be walled as well.
  for (size_t i = 0; i < pts.size(); ++i) mid[i] = std::abs(pts[i][0]) < 6 && std::abs(pts[i][1]) < 6;
  const Walled part = walled_anatomy(pts, s.faces, mid, -5.0);
  EXPECT_LT(part.mesh.faces.size(), w.mesh.faces.size());
  EXPECT_EQ(qv_mesh::solid_topology(closed_on_floor(part)).boundary_edges, 0u);
}

TEST(StudyBasePieces, ClosedScanKeepsItsFloorAndWeldsDuplicates) {
  // A closed box standing on its flat base: kept whole, the base listed as floor.
  const std::vector<Vec2> sq = {{-5, -5}, {5, -5}, {5, 5}, {-5, 5}};
  const TriMesh box = prism(sq, 0, 4);
  const auto pts = points_of(box);
  // Nothing is protected, yet the whole box stays. It has no open rim to wall, so its base remains
  // at 0 and is not moved to -3.
  const Walled w = walled_anatomy(pts, box.faces, std::vector<bool>(pts.size(), false), -3);
  EXPECT_EQ(w.mesh.faces.size(), box.faces.size());
  EXPECT_TRUE(w.floor_loops.empty());
  EXPECT_EQ(w.floor_faces.size(), 2u);
  for (const Face& f : w.floor_faces)
    for (uint32_t v : f) EXPECT_EQ(w.mesh.vertices[v][2], 0.0f);
  // A duplicate of vertex 0 (bit-identical) collapses a face onto two corners; -0.0 stays apart.
  std::vector<Vec3> dup = pts;
  dup.push_back(pts[0]);
  std::vector<Face> faces = box.faces;
  // After welding, this face has corners 0, 0 and 1. It has no area and must go, which leaves the
  // face count of the plain box.
  faces.push_back({0, static_cast<uint32_t>(dup.size() - 1), 1});
  EXPECT_EQ(walled_anatomy(dup, faces, std::vector<bool>(dup.size(), false), -3).mesh.faces.size(),
            box.faces.size());
}

TEST(StudyBasePieces, PrismFacesOnMainPieceAndMoves) {
  const std::vector<Vec2> ccw = {{0, 0}, {4, 0}, {4, 3}, {0, 3}};
  std::vector<Vec2> cw(ccw.rbegin(), ccw.rend());
  const TriMesh a = prism(ccw, -1, 2);
  EXPECT_EQ(a.vertices.size(), 8u);
  // Two caps of 2 triangles and 4 sides of 2 triangles make 12 faces.
  EXPECT_EQ(a.faces.size(), 2u * 2 + 2u * 4);
  const auto t = qv_mesh::solid_topology(a);
  EXPECT_EQ(t.genus, std::optional<int64_t>(0));
  EXPECT_NEAR(t.volume, 36.0, 1e-4);
  // A clockwise ring must give the same positive volume, so prism has to correct the direction
  // itself.
  EXPECT_EQ(qv_mesh::solid_topology(prism(cw, -1, 2)).volume, t.volume);

  const FaceMeasure top = faces_on(a, {0, 0, 1}, 2, 0.1);
  EXPECT_NEAR(top.area, 12.0, 1e-9);
  EXPECT_NEAR(top.offset, 2.0, 1e-9);
  const double tilt = 10.1 * 0.017453292519943295;
  // The offset tolerance of 100 cannot exclude a face here, so the 10.1 degree tilt must. With no
  // match the expected offset, 7, comes back with area 0.
  const FaceMeasure none = faces_on(a, {std::sin(tilt), 0, std::cos(tilt)}, 7, 100);
  EXPECT_EQ(none.area, 0.0);
  EXPECT_EQ(none.offset, 7.0);

  // A negative shell beside the main body is dropped; a 4 % piece too, 5.2 % kept.
  const auto join = [](std::vector<TriMesh> parts) {
    TriMesh m;
    for (const TriMesh& p : parts) {
      const auto base = static_cast<uint32_t>(m.vertices.size());
      m.vertices.insert(m.vertices.end(), p.vertices.begin(), p.vertices.end());
      // Face indices count from the start of their own part, so they are shifted by the vertices
      // already joined.
      for (Face f : p.faces) m.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
    }
    return m;
  };
  const TriMesh body = prism(std::vector<Vec2>{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 0, 10);  // 1000
  TriMesh inverted = prism(std::vector<Vec2>{{20, 0}, {25, 0}, {25, 5}, {20, 5}}, 0, 10);
  // Swapping two corners turns the shell inside out. Its size is 250, a quarter of the body, so it
  // is dropped for its sign and not for being small.
  for (Face& f : inverted.faces) std::swap(f[1], f[2]);
  const TriMesh four = prism(std::vector<Vec2>{{30, 0}, {32, 0}, {32, 2}, {30, 2}}, 0, 10);   // 40
  const TriMesh five = prism(std::vector<Vec2>{{40, 0}, {42, 0}, {42, 2.6}, {40, 2.6}}, 0, 10);  // 52
  MainPiece mp = main_piece(join({body, inverted, four, five}));
  EXPECT_EQ(mp.dropped, 2u);
  EXPECT_EQ(mp.mesh.faces.size(), body.faces.size() + five.faces.size());
  // Two boxes of 8 vertices remain, so the vertices of dropped pieces must be removed as well.
  EXPECT_EQ(mp.mesh.vertices.size(), 16u);
  EXPECT_EQ(main_piece(body).dropped, 0u);

  // The matrix is stored by columns, with the translation in the last four values: (0, 0, -1)
  // moves to (5, 6, 6).
  const Mat4 shift = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  EXPECT_EQ(moved(a, shift).vertices[0], (qv_mesh::Vec3f{5, 6, 6}));
}

TEST(StudyBasePieces, SolidCheckAndMerge) {
  std::vector<Warning> warnings;
  const TriMesh box = prism(std::vector<Vec2>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0, 1);
  solid_check(box, 0, "upper", warnings);
  EXPECT_TRUE(warnings.empty());
  TriMesh open = box;
  // Taking away one triangle opens its three edges but leaves the box in one piece.
  open.faces.pop_back();
  solid_check(open, 0, "lower", warnings);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].detail,
            "the lower study model is not one clean solid: 1 pieces, 3 open edges, 0 edges of more than two faces, 0 "
            "tunnels the scan does not have");

  ArchReport a;
  EXPECT_EQ(a.tunnels_made(), 0u);  // not closed: no genus
  // Tunnels made are the genus minus those listed for the scan, 3 - 1 = 2.
  a.genus = 3;
  a.tunnels.resize(1);
  EXPECT_EQ(a.tunnels_made(), 2u);
  a.genus = 1;
  EXPECT_EQ(a.tunnels_made(), 0u);

  Output first, second;
  first.report.arches["upper"].height_mm = 1;
  first.report.warnings = {{"single_arch", "upper", "x"}, {"height_raised", "upper", "a"}};
  second.report.arches["lower"].height_mm = 2;
  second.report.warnings = {{"no_canine", "lower", "b"}, {"single_arch", "lower", "y"}};
  first.upper = box;
  second.lower = open;
  // The merge drops the single_arch warning from both sides, since two arches are now present, and
  // keeps the rest with those of the first output in front. Both outputs are moved from and should
  // not be read afterwards.
  const Output m = apart(std::move(first), std::move(second));
  EXPECT_EQ(m.report.arches.size(), 2u);
  EXPECT_FALSE(m.report.paired);
  ASSERT_EQ(m.report.warnings.size(), 2u);
  EXPECT_EQ(m.report.warnings[0].code, "height_raised");
  EXPECT_EQ(m.report.warnings[1].code, "no_canine");
  EXPECT_TRUE(m.upper && m.lower);
}

}  // namespace
}  // namespace qva_algo::study_base
