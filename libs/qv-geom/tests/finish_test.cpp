// Cleaning, the finishing pipeline and its report, on small synthetic scans
// with the usual defects.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "qv_geom/finish.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "scan_support.hpp"
#include "non_finite.hpp"

using namespace qv_geom::finish;
using qv_mesh::Vec3f;

namespace {

using geom_values::kNaN;
constexpr uint32_t kN = 24;  // quads per side of the scan patch

uint32_t at(uint32_t i, uint32_t j) { return j * (kN + 1) + i; }
// The two faces of quad (i, j).
uint32_t quad(uint32_t i, uint32_t j) { return 2 * (j * kN + i); }

uint32_t add_vertex(TriMesh& m, Vec3f p) {
  m.vertices.push_back(p);
  return uint32_t(m.vertices.size() - 1);
}

// An open scan patch of 0.1 mm triangles with every defect that cleaning
// handles. The counts it should give are in the comments.
TriMesh defective_scan() {
  TriMesh m = scan_test::scan_patch(kN, 0.1f, 0.002f, 11);
  std::vector<bool> keep(m.faces.size(), true);
  // Two holes of 2 x 2 quads.
  for (uint32_t j : {5u, 6u})
    for (uint32_t i : {5u, 6u}) keep[quad(i, j)] = keep[quad(i, j) + 1] = false;
  for (uint32_t j : {14u, 15u})
    for (uint32_t i : {15u, 16u}) keep[quad(i, j)] = keep[quad(i, j) + 1] = false;
  std::vector<Face> faces;
  for (size_t f = 0; f < m.faces.size(); ++f)
    if (keep[f]) faces.push_back(m.faces[f]);
  // The grid's two corners with a single triangle are fins: 2 fins.
  // A flap on the diagonal of quad (12, 5): 3 faces on one edge, all removed.
  const Vec3f d0 = m.vertices[at(12, 5)];
  faces.push_back({at(12, 5), at(13, 6), add_vertex(m, {d0[0], d0[1], d0[2] + 0.2f})});
  // A fin on the lower border: 1 fin.
  const Vec3f b0 = m.vertices[at(10, 0)];
  faces.push_back({at(11, 0), at(10, 0), add_vertex(m, {b0[0] + 0.05f, b0[1] - 0.1f, b0[2]})});
  // A small disc of six faces standing upright on the patch, touching it at
  // one vertex only: split off (1 new vertex), then an island.
  const Vec3f s0 = m.vertices[at(18, 18)];
  uint32_t ring[6];
  for (int k = 0; k < 6; ++k) {
    const double a = 3.14159265358979323846 / 3 * k;
    ring[k] = add_vertex(m, {s0[0] + 0.05f * float(std::cos(a)), s0[1], s0[2] + 0.05f * float(std::sin(a))});
  }
  for (int k = 0; k < 6; ++k) faces.push_back({at(18, 18), ring[k], ring[(k + 1) % 6]});
  // A floating island of 18 faces, two of them fins: 2 fins.
  const TriMesh island = scan_test::grid(3, 3, 0.1f, [](float, float) { return 5.0f; });
  const uint32_t base = uint32_t(m.vertices.size());
  for (const Vec3f& v : island.vertices) m.vertices.push_back(v);
  for (const Face& t : island.faces) faces.push_back({t[0] + base, t[1] + base, t[2] + base});
  // A spike: 1 vertex moved.
  m.vertices[at(6, 18)][2] += 1.0f;
  // Repeated faces: a copy, a turned copy and a repeated index: 3 removed.
  faces.push_back(faces[100]);
  faces.push_back({faces[101][0], faces[101][2], faces[101][1]});
  faces.push_back({at(3, 3), at(3, 3), at(4, 3)});
  // A zero-area triangle and one with a non-finite corner: 2 removed.
  const uint32_t z0 = add_vertex(m, {9, 9, 9}), z1 = add_vertex(m, {9.5f, 9, 9}), z2 = add_vertex(m, {10, 9, 9});
  faces.push_back({z0, z1, z2});
  const uint32_t n0 = add_vertex(m, {7, 7, 7}), n1 = add_vertex(m, {kNaN, 7, 7}), n2 = add_vertex(m, {7, 8, 7});
  faces.push_back({n0, n1, n2});
  m.faces = std::move(faces);
  return m;
}

FinishParams defaults(float min_island = 0.1f) {
  FinishParams p;
  p.min_island_fraction = min_island;
  return p;
}

// Runs the pipeline, recording the progress calls; cancels at poll
// `cancel_at` (0-based), never when negative.
struct Outcome {
  std::vector<FinishStage> stages;
  int polls = 0;
  qv_geom::GeomResult<Finished> result;
};

Outcome run(const TriMesh& m, const FinishParams& p, int cancel_at = -1) {
  Outcome r{{}, 0, std::unexpected(qv_geom::GeomError::cancelled())};
  r.result = finish_mesh(
      m, p, [&](FinishStage s) { r.stages.push_back(s); }, [&] { return r.polls++ == cancel_at; });
  return r;
}

std::string text(const Outcome& r) { return r.result ? std::string("ok") : r.result.error().message(); }

}  // namespace

TEST(Clean, CleanClosedMeshUnchanged) {
  const TriMesh sphere = geom_test::bumpy_sphere(8, 12, 3.0f, 2);
  FinishReport report;
  const TriMesh out = clean(sphere, 1.0f, report);
  EXPECT_EQ(out, sphere);
  EXPECT_EQ(report, FinishReport{});
  FinishReport none;
  EXPECT_TRUE(clean(TriMesh({{0, 0, 0}}, {}), 1.0f, none).vertices.empty());
}

TEST(Clean, DefectiveScan) {
  const TriMesh scan = defective_scan();
  const auto runs = qv_jobs::under_thread_counts([&] {
    FinishReport report;
    TriMesh out = clean(scan, 0.1f, report);
    return std::make_pair(out, report);
  });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
  const auto& [out, report] = runs[0];
  EXPECT_EQ(report.degenerate_removed, 5u);
  EXPECT_EQ(report.nonmanifold_fixed, 3u + 1u);
  EXPECT_EQ(report.fins_removed, 5u);
  EXPECT_EQ(report.islands_removed, 2u);
  EXPECT_EQ(report.spikes_fixed, 1u);
  EXPECT_TRUE(scan_test::is_manifold(out));
  EXPECT_EQ(out.connected_components().size(), 1u);
  for (const Vec3f& v : out.vertices) EXPECT_TRUE(std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]));
  // Every vertex is used, and the spike is back in the surface.
  EXPECT_EQ(out.faces.size(), 2 * kN * kN - 16 - 2 - 2);
  for (const Vec3f& v : out.vertices) EXPECT_LT(v[2], 1.0f);
}

TEST(Clean, FinChainAndNonManifoldEdge) {
  // Three triangles in a chain hanging off a grid's border: two passes remove
  // the outer two, the innermost stays.
  TriMesh m = scan_test::flat_grid(4, 4);
  const uint32_t a = add_vertex(m, {1.5f, -1, 0}), b = add_vertex(m, {2.5f, -1, 0}), c = add_vertex(m, {2, -2, 0});
  m.faces.push_back({2, 1, a});  // on border edge (1, 2)
  m.faces.push_back({a, b, 2});  // joined to the first by side (a, 2)
  m.faces.push_back({a, c, b});  // joined to the second by (a, b)
  FinishReport r;
  const TriMesh out = clean(m, 0.0f, r);
  // Grid corner fins (2) and the two outer chain faces in two passes.
  EXPECT_EQ(r.fins_removed, 2u + 2u);
  EXPECT_EQ(out.faces.size(), 32u - 2u + 1u);

  // Three faces on one edge all go.
  TriMesh book({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}}, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
  FinishReport rb;
  EXPECT_TRUE(clean(book, 0.0f, rb).faces.empty());
  EXPECT_EQ(rb.nonmanifold_fixed, 3u);
}

TEST(Clean, IslandThreshold) {
  // After the corner fins go: pieces of 198, 18 and 14 faces. At fraction
  // 0.08 the threshold is 15.84, so only the 14-face component is an island.
  TriMesh m = scan_test::flat_grid(10, 10);
  for (auto [n, z] : {std::pair{5u, 5.0f}, std::pair{4u, 9.0f}}) {
    const TriMesh strip = scan_test::grid(n, 2, 1.0f, [z](float, float) { return z; });
    const uint32_t base = uint32_t(m.vertices.size());
    for (const Vec3f& v : strip.vertices) m.vertices.push_back(v);
    for (const Face& t : strip.faces) m.faces.push_back({t[0] + base, t[1] + base, t[2] + base});
  }
  FinishReport r;
  const TriMesh out = clean(m, 0.08f, r);
  EXPECT_EQ(r.fins_removed, 6u);
  EXPECT_EQ(r.islands_removed, 1u);
  EXPECT_EQ(out.faces.size(), 198u + 18u);
  FinishReport all;
  EXPECT_EQ(clean(m, 0.0f, all).connected_components().size(), 3u);
  EXPECT_EQ(all.islands_removed, 0u);
  FinishReport one;
  EXPECT_EQ(clean(m, 1.0f, one).faces.size(), 198u);
  EXPECT_EQ(one.islands_removed, 2u);
}

TEST(Finish, ParameterErrors) {
  const TriMesh m = scan_test::flat_grid(3, 3);
  struct Case {
    void (*set)(FinishParams&);
    const char* text;
  };
  const Case cases[] = {
      {[](FinishParams& p) { p.min_island_fraction = 1.5f; }, "invalid input: min_island_fraction 1.5 not in [0, 1]"},
      {[](FinishParams& p) { p.min_island_fraction = kNaN; }, "invalid input: min_island_fraction NaN not in [0, 1]"},
      {[](FinishParams& p) { p.max_error_mm = 0.0f; }, "invalid input: max_error_mm 0 not in (0, 1]"},
      {[](FinishParams& p) { p.max_error_mm = 1.5f; }, "invalid input: max_error_mm 1.5 not in (0, 1]"},
      {[](FinishParams& p) { p.max_normal_deg = 90.0f; },
       "invalid input: denoise_mm 0.01 (>= 0), max_normal_deg 90 ([0, 90)) or max_edge_mm 0.3 (>= 0) out of range"},
      {[](FinishParams& p) { p.denoise_mm = -1.0f; },
       "invalid input: denoise_mm -1 (>= 0), max_normal_deg 8 ([0, 90)) or max_edge_mm 0.3 (>= 0) out of range"},
      {[](FinishParams& p) { p.max_edge_mm = std::numeric_limits<float>::infinity(); },
       "invalid input: denoise_mm 0.01 (>= 0), max_normal_deg 8 ([0, 90)) or max_edge_mm inf (>= 0) out of range"},
  };
  for (const Case& c : cases) {
    FinishParams p = defaults();
    c.set(p);
    const Outcome r = run(m, p);
    EXPECT_EQ(text(r), c.text);
    EXPECT_TRUE(r.stages.empty());
    EXPECT_EQ(r.polls, 0);
  }
  TriMesh bad = m;
  bad.faces[0][1] = 100;
  EXPECT_EQ(run(bad, defaults()).result.error().kind, qv_geom::GeomErrorKind::Mesh);
}

TEST(Finish, ProgressAndCancellation) {
  const TriMesh m = scan_test::scan_patch(12, 0.1f, 0.002f, 3);
  const Outcome ok = run(m, defaults());
  ASSERT_EQ(text(ok), "ok");
  EXPECT_EQ(ok.stages, (std::vector<FinishStage>{FinishStage::Clean, FinishStage::FillHoles, FinishStage::Optimise}));
  EXPECT_EQ(ok.polls, 5);
  for (int at = 0; at < 5; ++at) {
    const Outcome c = run(m, defaults(), at);
    EXPECT_EQ(text(c), "cancelled");
    EXPECT_EQ(c.polls, at + 1);
  }
  EXPECT_EQ(run(m, defaults(), 0).stages, std::vector<FinishStage>{FinishStage::Clean});
  FinishParams off = defaults();
  off.optimise = false;
  off.max_error_mm = kNaN;  // not looked at
  EXPECT_EQ(run(m, off).polls, 4);

  // Only zero-area faces: nothing left after cleaning, after one progress call.
  const TriMesh flat({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}});
  const Outcome empty = run(flat, defaults());
  EXPECT_EQ(text(empty), "invalid input: nothing left after cleaning");
  EXPECT_EQ(empty.stages, std::vector<FinishStage>{FinishStage::Clean});
}

// The finished scan is clean, closed except its border, manifold, and within
// max_error_mm of the surface it had before denoising.
TEST(Finish, DefectiveScanEndToEnd) {
  const TriMesh scan = defective_scan();
  FinishParams before = defaults();
  before.optimise = false;
  const Outcome filled = run(scan, before);
  ASSERT_EQ(text(filled), "ok");
  const FinishReport& fr = filled.result->report;
  EXPECT_EQ(fr.holes_filled, 3u);
  EXPECT_EQ(fr.boundary_loops, 1u);
  EXPECT_EQ(fr.holes_left, 0u);
  EXPECT_EQ(fr.max_error_mm, 0.0f);
  EXPECT_EQ(fr.denoise_s, 0.0f);
  EXPECT_EQ(fr.denoise_max_mm, 0.0f);
  ASSERT_TRUE(filled.result->mesh.normals.has_value());

  const Outcome done = run(scan, defaults());
  ASSERT_EQ(text(done), "ok");
  const TriMesh& out = done.result->mesh;
  const FinishReport& r = done.result->report;
  EXPECT_EQ(r.faces_before, scan.faces.size());
  EXPECT_EQ(r.degenerate_removed, 5u);
  EXPECT_EQ(r.holes_filled, 3u);
  EXPECT_EQ(r.boundary_loops, 1u);
  EXPECT_EQ(r.holes_left, 0u);
  EXPECT_EQ(r.non_manifold_edges, 0u);
  EXPECT_EQ(r.components, 1u);
  EXPECT_EQ(r.faces_after, out.faces.size());
  EXPECT_EQ(r.vertices, out.vertices.size());
  EXPECT_EQ(r.max_error_mm, 0.015f);
  EXPECT_GT(r.denoise_max_mm, 0.0f);
  EXPECT_LE(r.denoise_max_mm, 0.01f * 1.0001f);
  EXPECT_LT(out.faces.size(), filled.result->mesh.faces.size());
  EXPECT_TRUE(scan_test::is_manifold(out));
  EXPECT_LE(scan_test::two_sided_distance(out, filled.result->mesh), 0.015 * (1 + 1e-4));
  ASSERT_TRUE(out.normals.has_value());

  // Holes stay open without the fill stage.
  FinishParams open = defaults();
  open.fill_holes = false;
  const Outcome kept = run(scan, open);
  ASSERT_EQ(text(kept), "ok");
  EXPECT_EQ(kept.result->report.holes_filled, 0u);
  EXPECT_EQ(kept.result->report.boundary_loops, 4u);
  EXPECT_EQ(kept.result->report.holes_left, 3u);
  // A hole limit leaves the 8-edge holes open and closes the 4-edge one.
  FinishParams small = defaults();
  small.max_hole_edges = 4;
  small.optimise = false;
  EXPECT_EQ(run(scan, small).result->report.holes_filled, 1u);
}

TEST(Finish, SameBitsForAnyThreadCount) {
  const TriMesh scan = defective_scan();
  const auto runs = qv_jobs::under_thread_counts([&] { return finish_mesh(scan, defaults(), [](FinishStage) {}, [] { return false; })->mesh; });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

TEST(Report, JsonRoundTrip) {
  FinishReport r;
  r.islands_removed = 2;
  r.faces_before = 1000000;
  r.max_error_mm = 0.015f;
  r.clean_s = 0.123456789f;
  r.denoise_max_mm = 0.0099999f;
  const nlohmann::json j = to_json(r);
  EXPECT_EQ(j.size(), 19u);
  EXPECT_EQ(j["faces_before"], 1000000);
  const auto back = report_from_json(nlohmann::json::parse(j.dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
  r.optimise_s = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(to_json(r)["optimise_s"].is_null());
  const auto wrong = report_from_json(nlohmann::json::array());
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("struct FinishReport"), std::string::npos);
}
