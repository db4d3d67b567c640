/*
 * Tests the small solids added to an aligner at the upper incisors: the unit mesh, its placement,
 * the automatic proposal and the union with the aligner's distance field. A ramp is a pose and a
 * size on one tooth; solids turns ramps into meshes at the moved position of their tooth, and
 * points, apply_to_grid and apply_to_mesh work on those. A proposal without ramps explains itself
 * in an Italian reason, a ramp that misses the aligner gives a note, and unusable input gives an
 * error. One test runs the external admesh program, which must be on the path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "qv_jobs/thread_counts.hpp"
#include "qv_mesh/io.hpp"
#include "qva_algo/ramps/ramps.hpp"
#include "qva_algo/staging/vectors.hpp"
#include "qva_testkit/solids.hpp"

namespace qva_algo::ramps {
namespace {

Fdi fdi(uint8_t n) { return Fdi::try_from(n).value(); }
const Mat4 kId{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST(Ramps, UnitMeshIsClosed) {
  const RampMesh r = ramp_mesh(32, 10);
  // There are 11 rings of 32 points plus the two centres, 352 and 353: 11 * 32 + 2 = 354. A closed
  // surface without handles then has 2 * 354 - 4 = 704 triangles.
  ASSERT_EQ(r.vertices.size(), 354u);
  ASSERT_EQ(r.triangles.size(), 704u);
  // Point 0 starts the bottom ring at z = -0.35 and point 32 the next one at z = 0 with the same
  // radius, so a straight skirt reaches below the surface the ramp stands on.
  EXPECT_NEAR(r.vertices[0][0], 0.5, 1e-15);
  EXPECT_EQ(r.vertices[0][2], -0.35);
  EXPECT_NEAR(r.vertices[32][0], 0.5, 1e-15);
  EXPECT_EQ(r.vertices[32][2], 0.0);
  EXPECT_EQ(r.vertices[352], (Vec3{0, 0, 1}));
  EXPECT_EQ(r.vertices[353], (Vec3{0, 0, -0.35}));
  // The corner of the rounded square at 45 degrees.
  EXPECT_NEAR(std::hypot(r.vertices[4][0], r.vertices[4][1]), 0.5 / std::pow(0.5, 0.25), 1e-12);
  // Every directed edge once, and its reverse once.
  std::map<std::pair<uint32_t, uint32_t>, int> edges;
  for (const auto& t : r.triangles)
    for (int i = 0; i < 3; ++i) ++edges[{t[i], t[(i + 1) % 3]}];
  // A count of 2 would mean neighbouring faces wound against each other or an extra face on the
  // edge; a missing reverse would mean a hole.
  for (const auto& [e, n] : edges) {
    EXPECT_EQ(n, 1);
    EXPECT_EQ(edges.count({e.second, e.first}), 1u);
  }
}

// Returns an empty string when the STL cannot be written or admesh exits with an error, and the
// caller treats that as a failure. The process id and the random number keep parallel test runs in
// separate directories.
std::string admesh_report(const qv_mesh::TriMesh& m) {
  std::random_device rd;
  const auto dir = std::filesystem::temp_directory_path() / ("qva-ramps-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  const auto stl = dir / "ramp.stl", txt = dir / "report.txt";
  std::string all;
  if (qv_mesh::io::write(stl, m, qv_mesh::io::MeshFormat::Stl)) {
    const std::string cmd = "admesh '" + stl.string() + "' > '" + txt.string() + "' 2>&1";
    if (std::system(cmd.c_str()) == 0) {
      std::ifstream in(txt);
      all.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  std::filesystem::remove_all(dir);
  return all;
}

// Reads the first number after the label's own colon; atof skips the blanks before it and stops at
// the text behind it. A missing label gives -1, so the checks for 0 fail instead of passing when
// the report lacks a line.
double admesh_value(const std::string& report, const std::string& label) {
  const auto p = report.find(label);
  if (p == std::string::npos) return -1;
  return std::atof(report.c_str() + report.find(':', p) + 1);
}

TEST(Ramps, PlacedSolidIsClosedForAdmesh) {
  const Ramp r = manual_ramp(fdi(11), {1, 2, 3}, {0.3, 1, 0.2}, {3.0, 2.0, 1.5}, 0.1, 0.65);
  std::map<Fdi, Mat4> moves{{fdi(11), staging::local_pose({0.5, -1, 2, 0.1, 0.2, 0.3})}};
  const auto s = solids({r}, moves);
  ASSERT_EQ(s.size(), 1u);
  const std::string report = admesh_report(s[0].mesh());
  ASSERT_FALSE(report.empty()) << "admesh must be installed (scripts/setup.sh)";
  for (const char* label : {"Total disconnected facets", "Degenerate facets", "Edges fixed", "Facets removed",
                            "Facets added", "Facets reversed", "Backwards edges"})
    EXPECT_EQ(admesh_value(report, label), 0) << label << "\n" << report;
  EXPECT_EQ(admesh_value(report, "Number of parts"), 1) << report;
  // Unit ramp volume scaled by 3 x 2 x 1.5 mm.
  EXPECT_GT(admesh_value(report, "Volume"), 0.5 * 9.0) << report;
}

TEST(Ramps, FramesAndPoses) {
  // The direction has length 5, yet the x axis must come out with unit length. The matrix is
  // stored by columns: x axis at 0 to 2, origin at 12 to 14.
  Mat4 f = frame({1, 2, 3}, {0, 0, 5}, std::nullopt);
  EXPECT_EQ((std::array<double, 3>{f[0], f[1], f[2]}), (Vec3{1, 0, 0}));
  EXPECT_EQ((std::array<double, 3>{f[12], f[13], f[14]}), (Vec3{1, 2, 3}));
  f = frame({0, 0, 0}, {1, 0, 0}, std::nullopt);
  EXPECT_EQ((std::array<double, 3>{f[0], f[1], f[2]}), (Vec3{0, -1, 0}));
  // Canonical quaternion signs.
  auto stored = [](const qv_case::Quat& q) {
    // A quaternion and its negative are the same rotation, and the matrix in between drops the
    // sign, so new_ramp has to settle on one. In the three cases below the component of largest
    // magnitude ends up positive: (0, -0.8, 0.6, 0) is negated, (0, -0.6, 0.8, 0) is kept.
    return new_ramp(fdi(11), qv_case::Pose::make({0, 0, 0}, q).to_mat4(), {1, 1, 1}, RampKind::Auto).pose.q;
  };
  auto near = [](const qv_case::Quat& a, const qv_case::Quat& b) {
    for (int i = 0; i < 4; ++i)
      if (std::abs(a[i] - b[i]) > 1e-12) return false;
    return true;
  };
  EXPECT_TRUE(near(stored({0, 0, 0, -1}), {0, 0, 0, 1}));
  EXPECT_TRUE(near(stored({0, -0.8, 0.6, 0}), {0, 0.8, -0.6, 0}));
  EXPECT_TRUE(near(stored({0, -0.6, 0.8, 0}), {0, -0.6, 0.8, 0}));
  const Ramp m = manual_ramp(fdi(21), {0, 0, 0}, {0, 0, 2}, {3, 2, 1.5}, 0.1, 0.65);
  // The length of the direction must not count: the offset is 0.1 + 0.65 = 0.75, not twice that
  // for a vector of length 2.
  EXPECT_NEAR(m.pose.t[2], 0.75, 1e-15);
  EXPECT_EQ(m.kind, RampKind::Manual);
  const Mat4 mm = matrix(m);
  EXPECT_NEAR(mm[0], 3.0, 1e-15);
  EXPECT_NEAR(mm[5], 2.0, 1e-15);
  EXPECT_NEAR(mm[10], 1.5, 1e-15);
}

// A closed cube [-1, 1]^3 with outward faces.
qv_mesh::TriMesh cube() { return qva_testkit::box({-1, -1, -1}, {1, 1, 1}); }

TEST(Ramps, Proposal) {
  const qv_mesh::TriMesh tooth = cube();
  RampSettings settings;
  // The overbite is the lower edge's height minus the upper's: 1.0 - (-3.0) = 4.0, exactly the
  // threshold, which still counts as deep enough.
  std::map<int, Points> lower{{31, Points(10, Vec3{0, 3, 1.0})}};
  std::map<int, Points> upper{{11, Points(10, Vec3{0, 0, -3.0})}};
  std::map<int, ProposeTooth> teeth{{11, {&tooth, kId}}, {21, {&tooth, staging::local_pose({0.5, 0, 0, 0, 0, 0})}},
                                    {12, {&tooth, kId}}};
  EXPECT_EQ(*overbite(lower.at(31), upper.at(11)), 4.0);
  Proposal p = propose(lower, upper, teeth, {11, 21}, kId, 0.1, 0.65, settings);
  ASSERT_EQ(p.ramps.size(), 2u) << p.reason;
  EXPECT_EQ(p.ramps[0].fdi, fdi(11));
  EXPECT_EQ(p.ramps[1].fdi, fdi(21));
  EXPECT_EQ(p.ramps[0].size_mm, (std::array<double, 3>{3.0, 2.0, 1.5}));
  EXPECT_TRUE(p.reason.empty());
  EXPECT_EQ(p.overbite_mm, 4.0);
  // The ramp stands off the nearest cube corner (-1, 1, 1) by 0.75 mm along
  // the corner's area-weighted normal, (-1, 2, 2) / 3 for this triangulation.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(p.ramps[0].pose.t[i], (Vec3{-1, 1, 1})[i] + 0.25 * (Vec3{-1, 2, 2})[i], 1e-9);
  // 21 stands 0.5 mm further along x; in its rest coordinates its ramp is 11's.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(p.ramps[1].pose.t[i], p.ramps[0].pose.t[i], 1e-9);

  // Now 1.0 - (-2.96) = 3.96, which prints as 4.0 beside the 4.0 threshold and is refused all the
  // same: the comparison uses the unrounded value.
  upper.at(11) = Points(10, Vec3{0, 0, -2.96});
  p = propose(lower, upper, teeth, {11, 21}, kId, 0.1, 0.65, settings);
  EXPECT_TRUE(p.ramps.empty());
  EXPECT_EQ(p.reason, "morso non profondo: overbite 4.0 mm (soglia 4.0 mm)");
  // Tooth 33 is a canine, so the lower arch has no incisor to measure and the overbite stays empty
  // rather than 0.
  p = propose({{33, lower.at(31)}}, upper, teeth, {11}, kId, 0.1, 0.65, settings);
  EXPECT_FALSE(p.overbite_mm);
  EXPECT_EQ(p.reason, "mancano gli incisivi di una delle due arcate");
  // The lower edge inside the upper crown: every tooth is skipped.
  upper.at(11) = Points(10, Vec3{0, 0, -5.0});
  lower.at(31) = Points(10, Vec3{0, 0.2, 0.0});
  // The overbite of 0 - (-5) = 5 passes the threshold, so the empty result comes from the checks
  // on the single teeth. Tooth 22 has no entry in teeth and must be passed over without an error.
  p = propose(lower, upper, teeth, {11, 21, 12, 22}, kId, 0.1, 0.65, settings);
  EXPECT_TRUE(p.ramps.empty());
  EXPECT_EQ(p.overbite_mm, 5.0);
  EXPECT_EQ(p.reason, "nessun incisivo superiore sotto l'allineatore davanti agli inferiori");
}

TEST(Ramps, SolidsPointsAndUnion) {
  const Ramp a = manual_ramp(fdi(11), {0, 0, 1}, {0, 0, 1}, {1.0, 1.0, 1.0}, 0.0, 0.0);
  const Ramp b = manual_ramp(fdi(12), {0, 0, 1}, {0, 0, 1}, {1.0, 1.0, 1.0}, 0.0, 0.0);
  const Ramp c = manual_ramp(fdi(21), {0, 0, 1}, {0, 0, 1}, {1.0, 1.0, 1.0}, 0.0, 0.0);
  const std::map<Fdi, Mat4> moves{{fdi(11), kId}, {fdi(21), staging::local_pose({0, 0, 3, 0, 0, 0})}};
  // Tooth 12 has no move, so its ramp is left out.
  const auto s = solids({a, b, c}, moves);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].fdi, 11);
  EXPECT_EQ(s[1].fdi, 21);
  const SolidPoints pts = points(s);
  ASSERT_EQ(pts.vertices.size(), 708u);
  // The solids' points follow one another, 354 each, so 353 is the last of tooth 11 and 354 the
  // first of tooth 21.
  EXPECT_EQ(pts.fdi[353], 11);
  EXPECT_EQ(pts.fdi[354], 21);

  // The aligner: the cube's field; the first ramp stands on its top face,
  // the second 3 mm above it, outside.
  auto grid = qv_geom::sdf::SdfGrid::from_mesh(cube(), 0.1f, 0.4f);
  ASSERT_TRUE(grid);
  const qv_geom::sdf::SdfGrid before = *grid;
  // The first ramp spans z = 1 - 0.35 = 0.65 to 1 + 1 = 2, so this point, 0.5 mm above the cube,
  // must go from positive (outside) to negative (inside).
  const float above = grid->sample({0.0f, 0.0f, 1.5f});
  auto notes = apply_to_grid(*grid, s, {});
  ASSERT_TRUE(notes) << notes.error().message();
  ASSERT_EQ(notes->size(), 1u);
  EXPECT_EQ((*notes)[0], "rampa sul dente 21 non unita all'allineatore (fuori dalla sua superficie?)");
  EXPECT_LT(grid->sample({0.0f, 0.0f, 1.5f}), 0.0f);
  EXPECT_GT(above, 0.0f);
  // The tooth's own space stays free of the ramp.
  qv_mesh::TriMesh small = cube();
  for (auto& v : small.vertices)
    for (auto& x : v) x *= 0.5f;
  // The origin lies inside the cube and so starts out as material; it turns positive because the
  // tooth is cut out of the result. Giving the same ramp twice must also work.
  qv_geom::sdf::SdfGrid with_tooth = before;
  ASSERT_TRUE(apply_to_grid(with_tooth, {s[0], s[0]}, {{11, small}}));
  EXPECT_GT(with_tooth.sample({0.0f, 0.0f, 0.0f}), 0.0f);
  // A solid the kernel cannot take leaves the grid as it was.
  RampSolid broken = s[0];
  // Index 9999 is past the 354 vertices. The good solid goes first in the list, so a union applied
  // halfway would show in the comparison with the earlier copy.
  broken.triangles.push_back({0, 1, 9999});
  qv_geom::sdf::SdfGrid g = before;
  auto bad = apply_to_grid(g, {s[0], broken}, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("geometry: ", 0), 0u);
  EXPECT_EQ(g.to_mesh(), before.to_mesh());
  EXPECT_EQ(g.sample({0.0f, 0.0f, 1.5f}), above);

  // Without ramps the mesh must come back exactly as given, not rebuilt through a grid.
  auto same = apply_to_mesh(cube(), {}, {}, 0.1);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->first, cube());
  EXPECT_TRUE(same->second.empty());
  EXPECT_FALSE(apply_to_mesh(cube(), s, {}, 0.0));
  // The cube alone is 2 mm wide, which makes 200,000 steps along each axis, or 8e15 cells.
  EXPECT_FALSE(apply_to_mesh(cube(), s, {}, 1e-5));  // over the voxel budget
  // The distance-field kernel runs on the job pool: the same mesh on any
  // number of threads.
  const auto joined = qv_jobs::under_thread_counts([&] { return apply_to_mesh(cube(), {s[0]}, {}, 0.1); });
  ASSERT_TRUE(joined[0]) << joined[0].error().message();
  EXPECT_GT(joined[0]->first.faces.size(), 0u);
  // The comparison has no tolerance, so the order of vertices and faces must not depend on the
  // thread count either.
  EXPECT_EQ(joined[0]->first, joined[1]->first);
  EXPECT_EQ(joined[0]->first, joined[2]->first);
}

}  // namespace
}  // namespace qva_algo::ramps
