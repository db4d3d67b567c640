/*
 * Runs the print check on small solids whose counts are known beforehand, most of them a cube or
 * torus with one defect added, and compares the record it returns: edge counts, pieces, genus,
 * volume, thickness and the ordered problem list. Further tests call the steps beneath it
 * directly, such as welding, the degenerate test, thickness sampling and crossing pairs, where one
 * number decides. The last ones require equal output for different thread counts, an unchanged
 * volume after a move, and agreement with admesh on the same STL files.
 */
#include "qva_algo/printcheck/check.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>

#include "../trim/cut/cut_fixture.hpp"
#include "meshes.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qv_json/json.hpp"
#include "qv_mesh/io.hpp"

namespace qva_algo::printcheck {
namespace {

using namespace printcheck_test;

// Keeps order and repeats, so comparing the result with a list also pins the order in which
// problems are raised.
std::vector<Code> codes(const PrintCheck& c) {
  std::vector<Code> out;
  for (const Problem& p : c.problems) out.push_back(p.code);
  return out;
}

TriMesh flipped_cube() {
  TriMesh m = cube();
  // Reversing one face makes it run each of its three edges the same way as its neighbour: three
  // flipped edges, while the surface stays closed.
  std::swap(m.faces[3][1], m.faces[3][2]);
  return m;
}

TriMesh two_cubes() {
  TriMesh m = cube();
  add_box(m, {20, 0, 0}, {30, 10, 10});
  return m;
}

// A fin on one edge of the cube: that edge has three faces, two of them
// running it the same way, and the fin's own two edges are open.
TriMesh finned_cube() {
  TriMesh m = cube();
  const Face f = m.faces[0];
  const Vec3f& a = m.vertices[f[0]];
  const Vec3f& b = m.vertices[f[1]];
  const Vec3f& c = m.vertices[f[2]];
  const Vec3f u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  // The cross product of two edges is normal to face 0; s below scales it to a length of 5, which
  // puts the fin's tip 5 mm off the middle of edge a-b.
  const Vec3f n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const float s = 5.0f / std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // The new point is computed before the vector grows. Afterwards a, b and c may dangle, so they
  // must not be read below this line; f is a copy and stays valid.
  m.vertices.push_back({(a[0] + b[0]) / 2 + s * n[0], (a[1] + b[1]) / 2 + s * n[1], (a[2] + b[2]) / 2 + s * n[2]});
  // Running the edge from f[1] to f[0] repeats the direction of the face across it, which makes
  // the one flipped edge of this mesh.
  m.faces.push_back({f[1], f[0], uint32_t(m.vertices.size() - 1)});
  return m;
}

// More vertices than one block of the edge count, the flip among the last.
TriMesh flipped_torus() {
  // 96 x 48 gives the 4608 vertices expected in the table.
  TriMesh m = torus(10, 3, 96, 48);
  std::swap(m.faces.back()[1], m.faces.back()[2]);
  return m;
}

TriMesh one_triangle() { return TriMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}); }

struct Case {
  const char* name;
  TriMesh mesh;
  uint64_t vertices, boundary, nonmanifold, flipped, pieces;
  std::optional<int64_t> genus;
  // A negative volume means it is not compared, as in the rows where a reversed face or a faceted
  // round shape gives no simple number.
  double volume;
  std::vector<Code> problems;
};

TEST(PrintCheck, ShapesGiveTheirCountsAndProblemsInOrder) {
  // Genus follows from the Euler characteristic: the cube has 8 - 18 + 12 = 2, hence genus 0, and
  // the torus 288 - 864 + 576 = 0, hence genus 1. For several pieces it is the piece count minus
  // half the characteristic: two cubes give 2 - 4 / 2 = 0. The open rows have no genus.
  const std::vector<Case> cases = {
      {"cube", cube(), 8, 0, 0, 0, 1, 0, 1000.0, {}},
      {"soup", soup(cube()), 8, 0, 0, 0, 1, 0, 1000.0, {}},
      {"flipped", flipped_cube(), 8, 0, 0, 3, 1, 0, -1, {Code::FlippedEdges}},
      {"torus", torus(10, 3, 24, 12), 288, 0, 0, 0, 1, 1, -1, {Code::Genus}},
      {"two cubes", two_cubes(), 16, 0, 0, 0, 2, 0, 2000.0, {Code::Pieces}},
      {"fin", finned_cube(), 9, 2, 1, 1, 1, std::nullopt, 1000.0,
       {Code::BoundaryEdges, Code::NonManifoldEdges, Code::FlippedEdges}},
      {"flipped torus", flipped_torus(), 4608, 0, 0, 3, 1, 1, -1, {Code::FlippedEdges, Code::Genus}},
      {"triangle", one_triangle(), 3, 3, 0, 0, 1, std::nullopt, 0.0, {Code::BoundaryEdges, Code::NonPositiveVolume}},
  };
  CheckOptions opt;
  opt.min_thickness_mm = 0.5;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const PrintCheck c = check(k.mesh, opt);
    EXPECT_EQ(c.triangles, k.mesh.faces.size());
    EXPECT_EQ(c.vertices, k.vertices);
    EXPECT_EQ(c.boundary_edges, k.boundary);
    EXPECT_EQ(c.nonmanifold_edges, k.nonmanifold);
    EXPECT_EQ(c.flipped_edges, k.flipped);
    EXPECT_EQ(c.pieces, k.pieces);
    EXPECT_EQ(c.genus, k.genus);
    if (k.volume >= 0) {
      EXPECT_NEAR(c.volume_mm3, k.volume, 1e-6);
    }
    // This holds for the fin as well: faces that meet along a shared edge do not count as
    // crossing.
    EXPECT_EQ(c.self_intersections, 0u);
    EXPECT_EQ(codes(c), k.problems);
    EXPECT_EQ(c.ok, k.problems.empty());
    // Thickness needs an inside to measure through, so open meshes and those without positive
    // volume get no value.
    EXPECT_EQ(c.min_thickness_mm.has_value(), k.boundary == 0 && c.volume_mm3 > 0);
  }
  // The limit of 0.5 does not cap the reading: the full 10 mm comes back although no problem is
  // raised.
  EXPECT_NEAR(*check(cube(), opt).min_thickness_mm, 10.0, 1e-3);
}

// The genus problem points at the holes: on the torus the loop around its
// hole, centred on the axis; on a slab with two bored holes, one place by
// each hole.
TEST(PrintCheck, GenusProblemNamesThePlacesOfTheHandles) {
  CheckOptions opt;
  const PrintCheck t = check(torus(10, 3, 24, 12), opt);
  ASSERT_EQ(codes(t), std::vector<Code>{Code::Genus});
  EXPECT_EQ(t.problems[0].count, 1);
  ASSERT_EQ(t.problems[0].at.size(), 1u);
  // The torus is centred on the origin, so a place in its hole lies near zero, whereas a point on
  // the tube would be about 7 or more away.
  const Vec3d p = t.problems[0].at[0];
  EXPECT_LT(std::hypot(p[0], p[1], p[2]), 0.5);

  // 7 x 3 cells of 4 mm, 4 mm thick, holes at cells (1, 1) and (5, 1).
  std::set<std::array<int, 3>> cells;
  // Leaves out two of the 21 cells, so each hole is closed in by solid cells on its four sides.
  for (int x = 0; x < 7; ++x)
    for (int y = 0; y < 3; ++y)
      if (y != 1 || (x != 1 && x != 5)) cells.insert({x, y, 0});
  TriMesh slab = trim::cut_test::cubes(cells, 2).mesh();
  for (auto& v : slab.vertices)
    for (float& x : v) x *= 4.0f;
  const PrintCheck s = check(slab, opt);
  ASSERT_EQ(codes(s), std::vector<Code>{Code::Genus});
  EXPECT_EQ(s.problems[0].count, 2);
  const auto& at = s.problems[0].at;
  ASSERT_EQ(at.size(), 2u);
  // Cell (1, 1) spans 4 to 8 mm, so its centre is at 6, and cell (5, 1) is centred at 22; both are
  // at half height, 2. The holes are 16 mm apart, so one place cannot be within 4.5 mm of both.
  for (const Vec3d hole : {Vec3d{6, 6, 2}, Vec3d{22, 6, 2}}) {
    double best = 1e9;
    for (const Vec3d& q : at) best = std::min(best, std::hypot(q[0] - hole[0], q[1] - hole[1], q[2] - hole[2]));
    EXPECT_LE(best, 4.5) << hole[0];
  }
  // A solid of genus 0 gets no places whatever genus it is given.
  const TriMesh c = cube();
  EXPECT_TRUE(hole_places(c.vertices, c.faces, 3).empty());
}

TEST(PrintCheck, EmptyAndMissingVerticesGiveOnlyEmpty) {
  const TriMesh no_faces({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}, {});
  const TriMesh bad = TriMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}}, {{0, 1, 2}, {0, 7, 3}});
  for (const TriMesh* m : {&no_faces, &bad}) {
    const PrintCheck c = check(*m, CheckOptions{});
    EXPECT_EQ(codes(c), std::vector<Code>{Code::Empty});
    EXPECT_FALSE(c.ok);
    // Vertices are still counted after welding: five distinct ones in the bad mesh, and two in the
    // other, where the last two coincide.
    EXPECT_EQ(c.vertices, m == &bad ? 5u : 2u);
    // These stay zero because an empty or broken mesh ends the check before edges and pieces are
    // looked at.
    EXPECT_EQ(c.boundary_edges + c.pieces + c.degenerate, 0u);
    EXPECT_FALSE(c.genus || c.self_intersections || c.fits_plate || c.min_thickness_mm);
    const std::string j = qv_json::dump(to_json(c));
    EXPECT_NE(j.find("\"genus\":null"), std::string::npos) << j;
    EXPECT_NE(j.find("\"problems\":[{\"code\":\"empty\"}]"), std::string::npos) << j;
    EXPECT_NE(j.find("\"volume_mm3\":0.0"), std::string::npos) << j;
  }
  // Index 7 is beyond the five vertices; welding marks that corner instead of reading past the
  // array.
  EXPECT_EQ(weld(bad.vertices, bad.faces).faces[1][1], kMissing);
}

TEST(PrintCheck, WeldKeepsSignedZeroTogetherAndLastBitsApart) {
  // The closest float above 1, which a weld with any tolerance would merge with it.
  const float next = std::nextafter(1.0f, 2.0f);
  const std::vector<Vec3f> p = {{0, 0, 0}, {-0.0f, 0, 0}, {1, 0, 0}, {next, 0, 0}, {1, 0, 0}};
  const Welded w = weld(p, std::vector<Face>{{0, 1, 2}, {2, 3, 4}});
  EXPECT_EQ(w.positions.size(), 3u);
  // New numbers follow first appearance: both zeros become 0, 1 becomes 1, its neighbour becomes
  // 2, and the repeated 1 maps back to 1.
  EXPECT_EQ(w.faces[0], (Face{0, 0, 1}));
  EXPECT_EQ(w.faces[1], (Face{1, 2, 1}));
}

TEST(PrintCheck, DegenerateFacesAndTheirEdges) {
  // (a, a, b): degenerate, and only (a, b) / (b, a) enter the edge tables.
  const TriMesh m({{0, 0, 0}, {1, 0, 0}}, {{0, 0, 1}});
  const PrintCheck c = check(m, CheckOptions{});
  EXPECT_EQ(c.degenerate, 1u);
  // The two remaining directions of (a, b) cancel, so the edge is neither open nor flipped.
  EXPECT_EQ(c.boundary_edges, 0u);
  EXPECT_EQ(c.flipped_edges, 0u);
  // The cross product of length exactly 1e-10 is not degenerate, a hair below is.
  const std::vector<Vec3f> p = {{0, 0, 0}, {1, 0, 0}, {0, 1e-10f, 0}};
  // The float nearest to 1e-10 is not the double 1e-10, so the expected answer is derived from the
  // rounded value. The other side has length 1, which makes this the length of the cross product.
  const double len = double(1e-10f);
  EXPECT_EQ(degenerate(p, Face{0, 1, 2}), !(len >= 1e-10));
  const std::vector<Vec3f> nan_p = {{0, 0, 0}, {1, 0, 0}, {0, std::nanf(""), 0}};
  // A NaN length fails every ordered comparison, so the test has to read as "not at least the
  // limit" for such a face to count as degenerate.
  EXPECT_TRUE(degenerate(nan_p, Face{0, 1, 2}));
}

TEST(PrintCheck, PlateFitTurnsTheFootprintButNeverTheHeight) {
  struct Fit {
    Vec3f size;
    Vec3d plate;
    bool fits;
  };
  // A size equal to the plate fits. The second box fits only when turned: 60 against 100 and 150
  // against 200. The third has ample room sideways but is 10 high under a limit of 5.
  for (const Fit& f : {Fit{{10, 10, 10}, {10, 10, 10}, true}, Fit{{150, 60, 10}, {100, 200, 50}, true},
                       Fit{{10, 10, 10}, {200, 200, 5}, false}}) {
    TriMesh m;
    add_box(m, {0, 0, 0}, {f.size[0], f.size[1], f.size[2]});
    CheckOptions o;
    o.build_plate_mm = f.plate;
    const PrintCheck c = check(m, o);
    EXPECT_EQ(c.fits_plate, f.fits);
    EXPECT_EQ(c.ok, f.fits);
    if (!f.fits) {
      EXPECT_EQ(c.problems.back().code, Code::DoesNotFit);
      EXPECT_EQ(c.problems.back().plate_mm, f.plate);
    }
  }
  CheckOptions none;
  none.build_plate_mm.reset();
  // Without a plate there is no verdict at all, which is different from a verdict of false.
  EXPECT_FALSE(check(cube(), none).fits_plate);
}

TEST(PrintCheck, WallOfHalfAMillimetreIsMeasured) {
  CheckOptions o;
  o.min_thickness_mm = 0.6;
  const PrintCheck c = check(hollow_box(10, 0.5f), o);
  ASSERT_TRUE(c.min_thickness_mm);
  EXPECT_NEAR(*c.min_thickness_mm, 0.5, 1e-3);
  ASSERT_FALSE(c.problems.empty());
  // The thickness problem comes after the one for pieces, which the separate inner and outer
  // surfaces raise as well.
  EXPECT_EQ(c.problems.back().code, Code::TooThin);
  EXPECT_EQ(c.problems.back().limit_mm, 0.6);
  // A limit below the wall (and one equal to what was found) raises nothing.
  o.min_thickness_mm = 0.4;
  EXPECT_EQ(codes(check(hollow_box(10, 0.5f), o)), std::vector<Code>{Code::Pieces});
  // Uses the measured value, which may differ slightly from 0.5, to show that only a strictly
  // thinner wall is reported.
  o.min_thickness_mm = *c.min_thickness_mm;
  EXPECT_EQ(codes(check(hollow_box(10, 0.5f), o)), std::vector<Code>{Code::Pieces});
}

TEST(PrintCheck, ThinReadingsJoinedToTheProbedFaceDoNotCount) {
  // Every wall of a 10 mm cube is below a 20 mm limit, and the opposite face
  // is reachable within 40 mm over the surface: nothing counts.
  CheckOptions o;
  o.min_thickness_mm = 20.0;
  EXPECT_FALSE(check(cube(), o).min_thickness_mm);
  // Apart from the probe, the separate inner wall of a hollow box is not joined.
  o.min_thickness_mm = 3.0;
  EXPECT_NEAR(*check(hollow_box(10, 0.5f), o).min_thickness_mm, 0.5, 1e-3);
}

TEST(PrintCheck, SampleStride) {
  const TriMesh t = torus(10, 3, 50, 10);  // 1000 faces
  // Thickness works on welded corners, and the tree is built from the same arrays so that face
  // numbers agree between them.
  const Welded w = weld(t.vertices, t.faces);
  auto bvh = qv_geom::bvh::Bvh::build(TriMesh(w.positions, w.faces));
  ASSERT_TRUE(bvh);
  // Budgets 0 and 1 both probe face 0 only; the result equals that of a
  // one-face budget, and more samples never give a thicker minimum.
  const auto one = min_thickness(w.positions, w.faces, *bvh, 0.1, 1);
  EXPECT_EQ(min_thickness(w.positions, w.faces, *bvh, 0.1, 0), one);
  // A budget above the 1000 faces probes them all, so no smaller sample can find a thinner spot.
  const auto all = min_thickness(w.positions, w.faces, *bvh, 0.1, 20000);
  const auto third = min_thickness(w.positions, w.faces, *bvh, 0.1, 300);
  ASSERT_TRUE(all && third && one);
  EXPECT_LE(*all, *third);
  EXPECT_LE(*third, *one);
  // Flat facets cut inside the round tube of diameter 6, so the reading may fall a little short of
  // it.
  EXPECT_NEAR(*all, 6.0, 0.5);  // across the faceted tube
}

TEST(PrintCheck, NonFiniteMeshFailsTheCheck) {
  TriMesh m = cube();
  m.vertices[7] = {std::numeric_limits<float>::infinity(), 10, 10};
  CheckOptions o;
  o.min_thickness_mm = 0.5;
  const PrintCheck c = check(m, o);
  EXPECT_FALSE(c.ok);
  const auto cs = codes(c);
  // Searched for rather than compared as a whole list, since one infinite corner may raise other
  // problems too.
  EXPECT_NE(std::find(cs.begin(), cs.end(), Code::NonPositiveVolume), cs.end());
  const std::string j = qv_json::dump(to_json(c));
  // JSON has no such numbers. The whole text is searched, so a key containing these letters would
  // fail here too.
  EXPECT_EQ(j.find("inf"), std::string::npos) << j;
  EXPECT_EQ(j.find("nan"), std::string::npos) << j;
}

TEST(PrintCheck, CrossingPairsCountedAndFirstEightKept) {
  TriMesh m = cube();
  add_box(m, {5, 5, 5}, {15, 15, 15});
  const PrintCheck c = check(m, CheckOptions{});
  ASSERT_TRUE(c.self_intersections);
  EXPECT_GT(*c.self_intersections, 8u);
  // The count covers all pairs while the stored list stops at eight.
  ASSERT_EQ(c.intersecting_pairs.size(), 8u);
  EXPECT_TRUE(std::is_sorted(c.intersecting_pairs.begin(), c.intersecting_pairs.end()));
  // The lower face number comes first, so a pair cannot show up in both orders.
  for (const auto& p : c.intersecting_pairs) EXPECT_LT(p[0], p[1]);
  // Overlapping boxes share no vertices and therefore remain two pieces.
  EXPECT_EQ(codes(c), (std::vector<Code>{Code::Pieces, Code::SelfIntersections}));
  CheckOptions off;
  off.self_intersections = false;
  const PrintCheck d = check(m, off);
  EXPECT_FALSE(d.self_intersections);
  EXPECT_TRUE(d.intersecting_pairs.empty());
  // A pair whose first face has a repeated corner is dropped.
  const std::vector<Vec3f> p = {{0, 0, -1}, {0, 0, 1}, {2, 0, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
  const std::vector<Face> crossing = {{0, 1, 2}, {3, 4, 5}};
  // One triangle lies in the plane y = 0 and the other in z = 0. They cut each other along the x
  // axis from 0 to 1 without a common vertex.
  EXPECT_EQ(self_intersections(p, crossing).count, 1u);
}

TEST(PrintCheck, SameRecordOnAnyThreadCount) {
  CheckOptions o;
  o.min_thickness_mm = 2.0;
  // Below the face count of 2892, so the choice of sampled faces is covered by the comparison too.
  o.thickness_samples = 500;
  TriMesh m = torus(10, 3, 60, 24);
  add_box(m, {-2, -2, -2}, {2, 2, 2});
  const auto runs = qv_jobs::under_thread_counts([&] { return qv_json::dump(to_json(check(m, o))); });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

TEST(PrintCheck, MovingAClosedMeshKeepsItsVolume) {
  TriMesh m = torus(10, 3, 24, 12);
  const double v = check(m, CheckOptions{}).volume_mm3;
  for (auto& p : m.vertices) p = {p[0] + 100, p[1] - 50, p[2] + 7};
  // The tolerance is relative because the shifted float coordinates are rounded again.
  EXPECT_NEAR(check(m, CheckOptions{}).volume_mm3, v, 1e-6 * v);
}

TEST(PrintCheck, AddReach) {
  PrintCheck c = check(cube(), CheckOptions{});
  ASSERT_TRUE(c.ok);
  add_reach(c, Reach{});
  EXPECT_TRUE(c.ok);
  EXPECT_TRUE(c.problems.empty());
  TriMesh m = two_cubes();
  PrintCheck d = check(m, CheckOptions{});
  Reach r;
  r.n_far = 3;
  // Adds to a finished record: the flap goes behind the pieces problem already there, and the
  // reach is stored with it.
  add_reach(d, r);
  EXPECT_FALSE(d.ok);
  ASSERT_EQ(d.problems.size(), 2u);
  EXPECT_EQ(d.problems[1].code, Code::Flap);
  EXPECT_EQ(d.problems[1].count, 3);
  EXPECT_EQ(d.reach->n_far, 3u);
}

// admesh (scripts/setup.sh) reads the same STL and must see the same volume,
// degenerate faces and disconnected facets.
double admesh_value(const std::string& report, const std::string& label) {
  const auto p = report.find(label);
  // A missing label gives -1, which no expected count can equal, so it cannot pass for a zero.
  if (p == std::string::npos) return -1;
  return std::atof(report.c_str() + report.find(':', p) + 1);
}

TEST(PrintCheck, CountsAgreeWithAdmesh) {
  const std::vector<std::pair<const char*, TriMesh>> meshes = {
      {"cube", cube()}, {"soup", soup(cube())}, {"torus", torus(10, 3, 24, 12)}, {"two", two_cubes()},
      {"hollow", hollow_box(10, 0.5f)}};
  // The process id keeps test runs at the same time out of each other's files.
  const std::string dir = ::testing::TempDir() + "/qv_printcheck_" + std::to_string(::getpid());
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  for (const auto& [name, m] : meshes) {
    SCOPED_TRACE(name);
    const std::string stl = dir + "/" + name + ".stl";
    // STL stores the corners of each facet separately, so admesh has to rebuild the connections by
    // itself.
    ASSERT_TRUE(qv_mesh::io::write(stl, m, qv_mesh::io::MeshFormat::Stl));
    const std::string cmd = "admesh --exact '" + stl + "' > '" + stl + ".txt' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "admesh must be installed (scripts/setup.sh)";
    std::ifstream in(stl + ".txt");
    const std::string rep((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const PrintCheck c = check(m, CheckOptions{});
    EXPECT_EQ(c.boundary_edges, 0u);
    EXPECT_EQ(admesh_value(rep, "Total disconnected facets"), 0.0) << rep;
    EXPECT_EQ(admesh_value(rep, "Degenerate facets"), double(c.degenerate)) << rep;
    EXPECT_NEAR(admesh_value(rep, "Volume"), c.volume_mm3, 1e-3 * std::abs(c.volume_mm3)) << rep;
  }
  // A failed ASSERT returns from the test before this point and leaves the files in place.
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace qva_algo::printcheck
