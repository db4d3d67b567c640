// The shell build on the scan-like fixture arch: closed teeth of the
// demonstration generator placed by the fixture's truth frames, the gum cut
// out of the fixture scan by its labels.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <unistd.h>

#include "qv_geom/bvh.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/demo.hpp"
#include "qva_algo/shell/build.hpp"
#include "qva_algo/shell/faces.hpp"
#include "qva_algo/shell/grids.hpp"
#include "qva_algo/shell/measure.hpp"
#include "qva_testkit/arch.hpp"
#include "qva_testkit/write.hpp"

namespace qva_algo::shell {
namespace {

using qv_mesh::TriMesh;

// Owns the meshes a ShellStage refers to. The view takes the gum by address and the tooth numbers
// as a span, so the OwnedStage must stay alive and in place while the view is in use.
struct OwnedStage {
  std::vector<TriMesh> teeth;
  std::vector<Fdi> fdis;
  TriMesh gum;
  ShellStage view() const {
    ShellStage s;
    s.teeth = teeth;
    s.gum = &gum;
    s.fdis = fdis;
    return s;
  }
};

// An empty `only` keeps all the fixture's teeth. Each tooth is generated in its own frame and
// moved to its truth pose; the gum comes last because its cut depends on the box around the placed
// teeth.
OwnedStage fixture_stage(anatomy::Arch arch, std::span<const unsigned> only = {}) {
  const auto& fx = qva_testkit::test_arch(arch);
  OwnedStage st;
  for (const auto& [fdi, truth] : fx.teeth) {
    if (!only.empty() && std::find(only.begin(), only.end(), fdi.get()) == only.end()) continue;
    const auto local = demo::tooth_mesh(fdi, 24);
    const Mat4 m = truth.frame.pose.to_mat4();
    TriMesh t;
    for (const Vec3& p : local.vertices) {
      const Vec3 w = map_point(m, p);
      t.vertices.push_back({float(w[0]), float(w[1]), float(w[2])});
    }
    t.faces = local.faces;
    st.teeth.push_back(std::move(t));
    st.fdis.push_back(fdi);
  }
  // The gum around the kept teeth: within 3 mm of their plan box.
  float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
  // The margin is applied per vertex as the box grows. With no teeth kept the box stays inverted,
  // from 1e9 to -1e9, and no gum face passes the test below.
  for (const TriMesh& t : st.teeth)
    for (const auto& p : t.vertices)
      for (int a = 0; a < 2; ++a) lo[a] = std::min(lo[a], p[a] - 3), hi[a] = std::max(hi[a], p[a] + 3);
  const auto& m = fx.mesh;
  DenseCompaction c(m.vertices.size());
  for (size_t f = 0; f < m.faces.size(); ++f) {
    if ((*m.face_labels)[f] != 0) continue;
    const auto& fc = m.faces[f];
    // A face stays only if all three corners lie in the box; height is not tested.
    bool inside = true;
    for (uint32_t v : fc)
      for (int a = 0; a < 2; ++a) inside = inside && m.vertices[v][a] >= lo[a] && m.vertices[v][a] <= hi[a];
    if (inside) st.gum.faces.push_back(compact_face(fc, m.vertices, c));
  }
  // compact_face gathers the vertices while it renumbers the corners, so the list is complete only
  // after the last face.
  st.gum.vertices = std::move(c.out);
  st.gum = largest_pieces(st.gum, 1);  // no islands along the cut
  return st;
}

// Moves on by 0.25 per call, so measured durations depend on the number of calls and not on the
// machine. The counter is shared by all tests in the process, so absolute values carry no meaning.
double fake_clock() {
  static double t = 0.0;
  return t += 0.25;
}

// Returns what the command prints, or an empty string if popen fails. The exit status is dropped,
// so callers must judge by the text.
std::string run_tool(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p.get())) out.append(buf, n);
  return out;
}

void expect_closed(const TriMesh& m, const char* what) {
  const auto r = m.validate();
  // An empty mesh has no boundary edges either; the face count keeps the checks below from passing
  // on nothing.
  EXPECT_GT(m.faces.size(), 1000u) << what;
  EXPECT_EQ(r.out_of_range_faces, 0u) << what;
  EXPECT_EQ(r.boundary_edges, 0u) << what;
  EXPECT_EQ(r.non_manifold_edges, 0u) << what;
}

struct Built {
  Params params;
  Design design;
  StageSolids solids;
};

// Builds the whole lower arch on the first call and shares it between the tests that need it. If
// the run fails, the solids stay empty and only the first caller reports the error, so each test
// asserts its solids before it dereferences them.
const Built& lower_build() {
  static const Built b = [] {
    Built out;
    out.params.model_voxel_mm = 0.35;
    out.params.shell_voxel_mm = 0.35;
    out.design = {0.8, 0.4, 0.0};
    const OwnedStage st = fixture_stage(anatomy::Arch::Lower);
    auto r = run(st.view(), out.params, out.design, {true, true, true}, fake_clock);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    if (r) out.solids = std::move(*r);
    return out;
  }();
  return b;
}

TEST(ShellBuild, ModelBlockoutAndShellAreClosedAndManifold) {
  const Built& b = lower_build();
  ASSERT_TRUE(b.solids.model && b.solids.blockout && b.solids.shell);
  expect_closed(*b.solids.model, "model");
  expect_closed(*b.solids.blockout, "blockout");
  expect_closed(*b.solids.shell, "shell");
  EXPECT_TRUE(crossing_pairs(*b.solids.model).empty());
  const Report& r = b.solids.report;
  for (const char* k : {"parts", "bridges", "closing", "model", "shell", "blockout"})
    EXPECT_TRUE(r.seconds.contains(k)) << k;
  for (const char* k : {"model", "shell", "blockout"}) {
    EXPECT_EQ(r.faces.at(k), (k == std::string("model")   ? b.solids.model
                              : k == std::string("shell") ? b.solids.shell
                                                          : b.solids.blockout)
                                 ->faces.size());
    // An output may have fewer faces than its full mesh, at the price of a bounded deviation: up
    // to five times the tolerance is accepted.
    EXPECT_LE(r.faces.at(k), r.full_faces.at(k));
    EXPECT_LE(r.deviation_mm.at(k), 5 * b.params.tolerance_mm);
  }
  EXPECT_EQ(r.thickness_mm, 0.8);

  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char tmpl[] = "/tmp/qv-shell-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir(tmpl);
  const std::pair<const char*, const TriMesh*> outs[] = {
      {"model", &*b.solids.model}, {"blockout", &*b.solids.blockout}, {"shell", &*b.solids.shell}};
  for (const auto& [name, mesh] : outs) {
    const auto path = dir / (std::string(name) + ".stl");
    ASSERT_TRUE(qva_testkit::write_scan(*mesh, path));
    // Error output is merged into the text, so a missing tool leaves a message without the facet
    // count, which the assertion below catches.
    const std::string text = run_tool("admesh '" + path.string() + "' 2>&1");
    SCOPED_TRACE(text);
    ASSERT_NE(text.find("Number of facets"), std::string::npos) << "admesh did not run";
    // admesh repairs the mesh it reads and prints a count for each kind of repair; zero means none
    // was needed. The number read is the one after the first colon following the label.
    for (const char* label : {"Edges fixed", "Facets removed", "Facets added", "Facets reversed", "Backwards edges",
                              "Degenerate facets"}) {
      const size_t at = text.find(label);
      ASSERT_NE(at, std::string::npos) << label;
      const size_t colon = text.find(':', at);
      EXPECT_EQ(std::stol(text.substr(colon + 1)), 0) << name << ": " << label;
    }
    const size_t parts = text.find("Number of parts");
    ASSERT_NE(parts, std::string::npos);
    // The shell is expected as two separate surfaces, the other solids as one each.
    EXPECT_EQ(std::stol(text.substr(text.find(':', parts) + 1)), name == std::string("shell") ? 2 : 1) << name;
  }
  std::filesystem::remove_all(dir);
}

TEST(ShellBuild, WallLiesBetweenClearanceAndClearancePlusThickness) {
  const Built& b = lower_build();
  ASSERT_TRUE(b.solids.model && b.solids.shell);
  const auto d = wall_distances(*b.solids.shell, *b.solids.model);
  ASSERT_TRUE(d.has_value());
  const double v = b.params.shell_voxel_mm, c = b.design.clearance_mm, t = b.design.thickness_mm;
  size_t outside = 0, inner = 0, outer = 0;
  double lo = 1e9, hi = 0;
  for (size_t i = 0; i < d->size(); ++i) {
    const double x = (*d)[i];
    lo = std::min(lo, x), hi = std::max(hi, x);
    // No vertex may lie more than one voxel outside the range from c to c + t. Those within half a
    // voxel, 0.175 mm here, of either end count as inner or outer face.
    outside += (x < c - v || x > c + t + v);
    inner += std::abs(x - c) < 0.5 * v;
    outer += std::abs(x - (c + t)) < 0.5 * v;
  }
  std::printf("wall distances: %.4f .. %.4f mm over %zu vertices (inner %zu, outer %zu)\n", lo, hi, d->size(), inner,
              outer);
  EXPECT_EQ(outside, 0u) << lo << " .. " << hi;
  // The range check alone would also pass for a shell lying at a single distance; a quarter of the
  // vertices near each end shows that the wall has both its faces.
  EXPECT_GT(inner, d->size() / 4);
  EXPECT_GT(outer, d->size() / 4);
}

struct RayCount {
  size_t rays = 0, hit = 0, undercut = 0;
};

// Vertical rays on a 0.5 mm plan grid over a closed mesh.
RayCount undercut_rays(const TriMesh& mesh, double voxel) {
  auto bvh = qv_geom::bvh::Bvh::build(mesh);
  EXPECT_TRUE(bvh.has_value());
  const auto box = *mesh.aabb();
  // Crossings of a ray, touching pairs merged.
  const auto crossings = [&](const Vec3f& o, const Vec3f& d, float len) {
    // A ray through an edge shared by two triangles meets both at the same t, which would upset
    // the parity count below. Merging compares with the last kept hit, so it relies on ray_all
    // giving hits in rising t.
    std::vector<float> ts;
    for (const auto& h : bvh->ray_all(o, d, len))
      if (ts.empty() || h.t - ts.back() > 0.02f) ts.push_back(h.t);
    return ts;
  };
  // The sum of the three extents is at least the box diagonal, so a ray of twice that length
  // leaves the box from any point inside it.
  const float span = box.max[0] - box.min[0] + box.max[1] - box.min[1] + box.max[2] - box.min[2];
  const auto outside = [&](const Vec3f& p) {
    // An odd number of crossings means the point is inside the closed mesh. Both directions must
    // give an even number, so one miscounted ray cannot turn a point of the solid into a pocket.
    for (const Vec3f& d : {Vec3f{0.6f, 0.79f, 0.1f}, Vec3f{-0.7f, 0.65f, -0.3f}})
      if (crossings(p, d, 2 * span).size() % 2 == 1) return false;
    return true;
  };
  size_t rays = 0, hit = 0, undercut = 0;
  for (float x = box.min[0] + 0.13f; x < box.max[0]; x += 0.5f)
    for (float y = box.min[1] + 0.17f; y < box.max[1]; y += 0.5f) {
      ++rays;
      // Rays start 1 mm above the box and end 1 mm below it; a hit at t has the height top - t.
      const float top = box.max[2] + 1;
      const auto ts = crossings({x, y, top}, {0, 0, -1}, box.max[2] - box.min[2] + 2);
      if (ts.empty()) continue;
      ++hit;
      // Below the first crossing from above, a point of the ray that is
      // clearly off the surface and outside the solid is a hidden pocket.
      for (size_t k = 0; k + 1 < ts.size(); ++k) {
        // With top = 11 and crossings at 1, 4, 6 and 10 the midpoints lie at heights 8.5, 6 and 3:
        // solid, pocket, solid.
        const Vec3f mid{x, y, top - 0.5f * (ts[k] + ts[k + 1])};
        const auto near = bvh->closest_point(mid, 1e9f);
        // The middle of a gap is at most half its height from the surface, so gaps up to two
        // voxels high are not counted. The break below then counts a ray once, however many
        // pockets it meets.
        if (near && near->distance > float(voxel) && outside(mid)) {
          ++undercut;
          break;
        }
      }
    }
  return {rays, hit, undercut};
}

TEST(ShellBuild, BlockoutLeavesNoUndercutAlongTheAxis) {
  const Built& b = lower_build();
  ASSERT_TRUE(b.solids.blockout && b.solids.model);
  const RayCount model = undercut_rays(*b.solids.model, b.params.model_voxel_mm);
  const RayCount blockout = undercut_rays(*b.solids.blockout, b.params.model_voxel_mm);
  std::printf("vertical rays: %zu cast; model %zu hit, %zu with an undercut; blockout %zu hit, %zu with an undercut\n",
              model.rays, model.hit, model.undercut, blockout.hit, blockout.undercut);
  EXPECT_GT(model.undercut, 0u);  // the crowns bulge over their necks: the test sees it
  // Without enough hits the zero below would prove nothing.
  EXPECT_GT(blockout.hit, blockout.rays / 4);
  EXPECT_EQ(blockout.undercut, 0u);
}

// Two lower incisors at a coarse voxel: cheap enough to build several times.
struct Small {
  OwnedStage stage;
  Params params;
  Design design{1.0, 0.1, 0.3};
};
const Small& small() {
  static const Small s = [] {
    static const unsigned two[] = {31, 41};
    Small out{fixture_stage(anatomy::Arch::Lower, two), {}, {1.0, 0.1, 0.3}};
    out.params.model_voxel_mm = 0.5;
    out.params.shell_voxel_mm = 0.5;
    return out;
  }();
  return s;
}

TEST(ShellBuild, SameBitsOnOneTwoAndEightThreads) {
  const Small& s = small();
  const auto runs = qv_jobs::under_thread_counts([&] {
    auto r = run(s.stage.view(), s.params, s.design, {true, true, true}, fake_clock);
    EXPECT_TRUE(r.has_value());
    // A failed run yields empty meshes, which would compare equal to each other. The face count
    // below rules that out for the first run, and equality carries it over to the rest.
    return r ? std::tuple{*r->model, *r->blockout, *r->shell} : std::tuple<TriMesh, TriMesh, TriMesh>{};
  });
  EXPECT_GT(std::get<2>(runs[0]).faces.size(), 1000u);
  for (const auto& r : runs) EXPECT_TRUE(r == runs[0]);
}

// The model alone samples its closed field only near the surface, and where
// the closing passes a voxel its parts leave out the prisms' shared walls;
// the model built beside the blockout reads the whole field of all the
// parts. Both meshes are the same.
TEST(ShellBuild, ModelAloneIsTheModelOfTheFullField) {
  const Small& s = small();
  for (const double voxel : {0.5, 0.2}) {
    Params p = s.params;
    p.model_voxel_mm = p.shell_voxel_mm = voxel;
    const auto alone = run(s.stage.view(), p, s.design, {true, false, false}, fake_clock);
    const auto with = run(s.stage.view(), p, s.design, {true, true, false}, fake_clock);
    ASSERT_TRUE(alone && with && alone->model && with->model) << voxel;
    EXPECT_GT(alone->model->faces.size(), 1000u) << voxel;
    EXPECT_TRUE(*alone->model == *with->model) << voxel;
  }
  Params fine = s.params;
  fine.model_voxel_mm = fine.shell_voxel_mm = 0.2;
  const auto runs = qv_jobs::under_thread_counts([&] {
    auto r = run(s.stage.view(), fine, s.design, {true, false, false}, fake_clock);
    // Empty meshes would compare equal here too, but the loop above has already checked this same
    // setting for more than 1000 faces.
    return r && r->model ? *r->model : TriMesh{};
  });
  for (const auto& r : runs) EXPECT_TRUE(r == runs[0]);
  const auto lean = model_parts(s.stage.view(), 3.0, false), all = model_parts(s.stage.view(), 3.0);
  ASSERT_TRUE(lean && all);
  EXPECT_LT(lean->faces.size(), all->faces.size());  // walls were left out
}

TEST(ShellBuild, OutputsAskedForAndTheirReport) {
  const Small& s = small();
  const auto shell_only = run(s.stage.view(), s.params, s.design, {false, false, true}, fake_clock);
  ASSERT_TRUE(shell_only.has_value());
  EXPECT_FALSE(shell_only->model || shell_only->blockout);
  ASSERT_TRUE(shell_only->shell);
  const Report& r = shell_only->report;
  EXPECT_EQ(r.faces.size(), 1u);
  for (const char* k : {"parts", "bridges", "closing", "shell"}) EXPECT_TRUE(r.seconds.contains(k)) << k;
  // With the four names above, this shows that no time is reported for the model or the blockout
  // when neither is asked for.
  EXPECT_EQ(r.seconds.size(), 4u);

  Params tilted = s.params;
  tilted.insertion_axis = {0.2, 0, 1};
  // With a tolerance of 0 the blockout keeps its full mesh: the checks below expect no deviation
  // and equal face counts.
  tilted.tolerance_mm = 0;
  const auto blockout_only = run(s.stage.view(), tilted, s.design, {false, true, false}, fake_clock);
  ASSERT_TRUE(blockout_only.has_value());
  EXPECT_FALSE(blockout_only->model || blockout_only->shell);
  ASSERT_TRUE(blockout_only->blockout);
  const Report& b = blockout_only->report;
  EXPECT_TRUE(b.faces.contains("model"));  // built for the blockout, not returned
  EXPECT_EQ(b.deviation_mm.at("blockout"), 0.0);
  EXPECT_EQ(b.faces.at("blockout"), b.full_faces.at("blockout"));
  const auto v = blockout_only->blockout->validate();
  EXPECT_EQ(v.boundary_edges, 0u);

  Params bad = s.params;
  bad.model_voxel_mm = 0.6;
  EXPECT_EQ(run(s.stage.view(), bad, s.design, {true, true, true}).error().message(),
            "model_voxel_mm must be between 0.04 and 0.5 mm, got 0.6");
  // Only the pointer in this view changes, so the shared stage keeps its gum for the other tests.
  ShellStage empty = s.stage.view();
  const TriMesh no_gum;
  empty.gum = &no_gum;
  EXPECT_EQ(run(empty, s.params, s.design, {true, true, true}).error().message(), "the gingiva is empty");
}

}  // namespace
}  // namespace qva_algo::shell
