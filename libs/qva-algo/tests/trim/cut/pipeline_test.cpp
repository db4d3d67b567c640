#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "cut_fixture.hpp"
#include "../../scan_base/admesh.hpp"
#include "qv_geom/bvh.hpp"
#include "qv_geom/sdf/ops.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/trim/cut/build.hpp"
#include "qva_algo/trim/cut/model.hpp"
#include "qva_algo/trim/cut/pipeline.hpp"
#include "qva_testkit/arch.hpp"

namespace qva_algo::trim {
namespace {

using qv_geom::sdf::SdfGrid;

// The closed lower test arch with its four front teeth, split for the trim,
// with its shell wall on coarse voxels (0.1 mm clearance) to keep the
// tests short.
struct ArchCase {
  qva_testkit::ArchFixture fx;
  model::ModelParts parts;
  SdfGrid shell;
  static constexpr double kClearance = 0.1;
  static constexpr double kVoxel = 0.4;
  static constexpr double kWall = 3.0 * kVoxel;

  TrimInput input() const {
    return TrimInput{shell, parts.tooth_mesh, parts.gum_mesh, parts.crown_mesh, parts.teeth, parts.border,
                     kClearance, kWall, nullptr, {}, false};
  }
};

// The parts without a shell (an empty field on the origin) for the checks
// that end before any cut.
const ArchCase& arch_parts(bool with_shell = false) {
  static const ArchCase c = [] {
    qva_testkit::ArchParams p;
    p.arch = anatomy::Arch::Lower;
    p.closed = true;
    for (unsigned f : {33, 34, 35, 36, 37, 43, 44, 45, 46, 47}) p.missing.push_back(*qv_case::Fdi::try_from(uint8_t(f)));
    ArchCase a{*qva_testkit::make_arch(p), {}, {}};
    std::vector<Vec3> v;
    for (const auto& q : a.fx.mesh.vertices) v.push_back({q[0], q[1], q[2]});
    a.parts = *model::parts(v, a.fx.mesh.faces, *a.fx.mesh.vertex_labels, {}, std::nullopt);
    a.shell = *SdfGrid::empty(float(ArchCase::kVoxel), float(ArchCase::kVoxel));
    return a;
  }();
  if (!with_shell) return c;
  static const ArchCase s = [] {
    ArchCase a = c;
    a.shell = *model::untrimmed_shell(a.fx.mesh, ArchCase::kVoxel, 0.0, ArchCase::kClearance, ArchCase::kWall, nullptr, 0.0);
    return a;
  }();
  return s;
}
const ArchCase& arch_case() { return arch_parts(true); }

// Two central incisors on 0.5 mm voxels (1.5 mm wall), for the repeated runs.
struct SmallCase {
  qva_testkit::ArchFixture fx;
  model::ModelParts parts;
  SdfGrid shell;
  TrimInput input() const {
    return TrimInput{shell, parts.tooth_mesh, parts.gum_mesh, parts.crown_mesh, parts.teeth, parts.border,
                     ArchCase::kClearance, 1.5, nullptr, {}, false};
  }
};
const SmallCase& small_case() {
  static const SmallCase c = [] {
    qva_testkit::ArchParams p;
    p.arch = anatomy::Arch::Lower;
    p.closed = true;
    for (unsigned f : {32, 33, 34, 35, 36, 37, 42, 43, 44, 45, 46, 47})
      p.missing.push_back(*qv_case::Fdi::try_from(uint8_t(f)));
    SmallCase a{*qva_testkit::make_arch(p), {}, {}};
    std::vector<Vec3> v;
    for (const auto& q : a.fx.mesh.vertices) v.push_back({q[0], q[1], q[2]});
    a.parts = *model::parts(v, a.fx.mesh.faces, *a.fx.mesh.vertex_labels, {}, std::nullopt);
    a.shell = *model::untrimmed_shell(a.fx.mesh, 0.5, 0.0, ArchCase::kClearance, 1.5, nullptr, 0.0);
    return a;
  }();
  return c;
}

TEST(TrimParams, DefaultsDebugJsonAndSchema) {
  const Params d;
  EXPECT_EQ(d.debug(),
            "Params { mode: Smooth, margin_gap_mm: 1.5, scallop_mm: 1.5, papilla_relief_mm: 1.0, equator_offset_mm: 0.0, "
            "extension_mm: 2.0, round_mm: None, insertion_axis: PerTooth }");
  Params p;
  p.round_mm = 0.25;
  p.mode = Mode::Equator;
  EXPECT_NE(p.debug().find("mode: Equator"), std::string::npos);
  EXPECT_NE(p.debug().find("round_mm: Some(0.25)"), std::string::npos);
  // Modes: the lower-case text or the one-member object; nothing else.
  EXPECT_EQ(*qv_json::from_text<Mode>("\"smooth\""), Mode::Smooth);
  EXPECT_EQ(*qv_json::from_text<Mode>(R"({"equator":null})"), Mode::Equator);
  EXPECT_FALSE(qv_json::from_text<Mode>("\"Smooth\""));
  const auto wrong = qv_json::from_text<Mode>("3");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message().find("enum Mode"), std::string::npos);
  // Fills and the absent fill.
  EXPECT_EQ(*qv_json::to_text(Fill{0.5, 0.15}), R"({"rho":0.5,"out":0.15})");
  EXPECT_EQ(*qv_json::to_text(std::optional<Fill>{}), "null");
  // Every key defaults; round_mm reads null as absent.
  const auto r = qv_json::from_text<Params>(R"({"mode":"straight","round_mm":null})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->mode, Mode::Straight);
  EXPECT_FALSE(r->round_mm);
  const auto s = params_schema();
  EXPECT_EQ(s["properties"]["mode"]["$ref"], "#/$defs/Mode");
  EXPECT_EQ(s["properties"]["round_mm"]["default"], nullptr);
  EXPECT_EQ(s["$defs"]["Mode"]["description"], "Shape of the aligner's edge (`trim_mode`).");
  const auto& straight = s["$defs"]["Mode"]["oneOf"][1];
  EXPECT_EQ(straight["const"], "straight");
  EXPECT_TRUE(straight["description"].get<std::string>().starts_with("A straight line beyond the gingival zenith ("));
  EXPECT_EQ(Rebuild{}.debug(), "Rebuild");
  EXPECT_EQ(s["description"], "Parameters of the trim (the plugin's `trim_*` settings).");
  EXPECT_EQ(mode_schema(true)["oneOf"].back()["type"], "null");
}

TEST(TrimPipeline, RefusesParametersAndInputs) {
  const ArchCase& a = arch_parts();
  const std::string range =
      "invalid input: parameters out of range (margin_gap_mm -2..5, scallop_mm 0..4, papilla_relief_mm 0..3, "
      "equator_offset_mm -2..1.5, extension_mm 0..4, round_mm 0..1): ";
  struct Case {
    Params p;
    std::string message;
  };
  std::vector<Case> cases;
  {
    Params p;
    p.margin_gap_mm = 5.01;
    cases.push_back({p, range + p.debug()});
    p = {};
    p.round_mm = std::numeric_limits<double>::quiet_NaN();
    cases.push_back({p, range + p.debug()});
    p = {};
    p.papilla_relief_mm = -0.1;
    cases.push_back({p, range + p.debug()});
  }
  for (const auto& c : cases) {
    const auto r = run(a.input(), c.p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_NE(cases[1].message.find("round_mm: Some(NaN)"), std::string::npos);

  const Params p;
  auto with = [&](double c, double t) {
    TrimInput in = a.input();
    in.clearance_mm = c;
    in.thickness_mm = t;
    return trim_once(in, p);
  };
  EXPECT_EQ(with(0.1, 0.0).error().message(),
            "invalid input: clearance 0.1 and thickness 0 must be finite, the thickness positive");
  EXPECT_EQ(with(std::numeric_limits<double>::infinity(), 0.6).error().message(),
            "invalid input: clearance inf and thickness 0.6 must be finite, the thickness positive");
  SdfGrid moved = a.shell;
  moved.origin = {0.0f, 0.0f, 1e-6f};
  TrimInput off{moved, a.parts.tooth_mesh, a.parts.gum_mesh, a.parts.crown_mesh, a.parts.teeth, a.parts.border,
                ArchCase::kClearance, ArchCase::kWall, nullptr, {}, false};
  EXPECT_EQ(trim_once(off, p).error().message(), "invalid input: the shell field must be sampled on the world origin");
  const qv_mesh::TriMesh empty;
  TrimInput no_crown{a.shell, a.parts.tooth_mesh, a.parts.gum_mesh, empty, a.parts.teeth, a.parts.border, -0.0, ArchCase::kWall, nullptr, {}, false};
  EXPECT_EQ(trim_once(no_crown, p).error().message(), "invalid input: no crown surface");  // -0 clearance passes
  TrimInput no_model{a.shell, empty, empty, a.parts.crown_mesh, a.parts.teeth, a.parts.border, ArchCase::kClearance, ArchCase::kWall, nullptr, {}, false};
  EXPECT_EQ(trim_once(no_model, p).error().message(), "invalid input: the model is empty");
  // Faces naming missing vertices, positions that are not finite.
  qv_mesh::TriMesh broken = a.parts.gum_mesh;
  broken.faces.push_back({0, 1, uint32_t(broken.vertices.size())});
  TrimInput bad_face{a.shell, a.parts.tooth_mesh, broken, a.parts.crown_mesh, a.parts.teeth, a.parts.border,
                     ArchCase::kClearance, ArchCase::kWall, nullptr, {}, false};
  EXPECT_EQ(trim_once(bad_face, p).error().message(), "invalid input: the gum mesh has a face naming a missing vertex");
  qv_mesh::TriMesh nan = a.parts.crown_mesh;
  nan.vertices[3][1] = std::numeric_limits<float>::quiet_NaN();
  TrimInput bad_vertex{a.shell, a.parts.tooth_mesh, a.parts.gum_mesh, nan, a.parts.teeth, a.parts.border,
                       ArchCase::kClearance, ArchCase::kWall, nullptr, {}, false};
  EXPECT_EQ(trim_once(bad_vertex, p).error().message(), "invalid input: the crown mesh has a vertex that is not finite");
  // Equator without usable crowns, margins without three points.
  std::vector<Tooth> bare = a.parts.teeth;
  for (auto& t : bare) {
    t.crown.resize(std::min<size_t>(t.crown.size(), 19));
    t.margin.resize(std::min<size_t>(t.margin.size(), 2));
  }
  TrimInput thin{a.shell, a.parts.tooth_mesh, a.parts.gum_mesh, a.parts.crown_mesh, bare, a.parts.border, ArchCase::kClearance, ArchCase::kWall, nullptr, {}, false};
  Params eq;
  eq.mode = Mode::Equator;
  EXPECT_EQ(trim_once(thin, eq).error().message(),
            "invalid input: no covered tooth has a crown with at least 20 points");
  Params st;
  st.mode = Mode::Straight;
  EXPECT_EQ(trim_once(thin, st).error().message(),
            "invalid input: no tooth has a gingival margin of at least 3 points");
  // An empty shell field: nothing to keep.
  EXPECT_EQ(trim_once(a.input(), st).error().message(),
            "invalid input: nothing of the shell is left above the trim line");
  EXPECT_EQ(TrimError::comes_apart({*qv_case::Fdi::try_from(13), *qv_case::Fdi::try_from(14)}).message(),
            "the aligner comes apart: the caps of [Fdi(13), Fdi(14)] are not joined to the rest");
}

TEST(TrimPipeline, SurfaceAtAndShellFills) {
  Output o;
  o.grid = {{0.0, 0.0}, {2.0, 1.0}, 3, 2};
  o.heights = {1.0, 2.0, 3.0, 4.0, 5.0, 7.0};
  EXPECT_EQ(o.surface_at(1.0, 0.0), 3.0);   // a node
  EXPECT_EQ(o.surface_at(2.0, 1.0), 7.0);   // the upper corner
  EXPECT_EQ(o.surface_at(-5.0, -1.0), 1.0);  // clamped to the border
  EXPECT_DOUBLE_EQ(o.surface_at(1.5, 0.5), 0.25 * (3 + 4 + 5 + 7));
  EXPECT_TRUE(shell_fills(1.0, 0.3).empty());  // 0.4 is not below 0.4
  EXPECT_EQ(shell_fills(0.9, 0.3), (std::vector<Fill>{{0.5, 0.0}, {0.5, 0.15}, {0.75, 0.15}}));
  EXPECT_TRUE(shell_fills(0.5, 0.0).empty());
}

// A scripted pass for the papilla retry: per relief, a result of some
// genus or an error.
struct Script {
  std::map<double, TrimResult<Output>> by_relief;
  std::vector<double> calls;
  detail::Pass pass() {
    return [this](const TrimInput&, const Params& p) {
      calls.push_back(p.papilla_relief_mm);
      return by_relief.at(p.papilla_relief_mm);
    };
  }
};

TrimResult<Output> result(int64_t genus, Mode mode = Mode::Smooth) {
  Output o;
  o.genus = genus;
  o.mode = mode;
  o.lines.push_back({{{0.0, 0.0, 0.0}}, std::nullopt});  // never the relief-free border
  return o;
}

TEST(TrimPipeline, PapillaRetry) {
  const ArchCase& a = arch_parts();
  const TrimInput in = a.input();
  const auto apart = std::unexpected(TrimError::comes_apart({*qv_case::Fdi::try_from(31)}));
  const auto invalid = std::unexpected(TrimError::invalid_input("x"));
  struct Case {
    const char* name;
    double relief;
    std::map<double, TrimResult<Output>> script;
    std::vector<double> calls;
    std::optional<int64_t> genus;  // none: the error comes back
  };
  const std::vector<Case> cases = {
      {"no relief", 0.0, {{0.0, result(2)}}, {0.0}, 2},
      {"not smooth", 1.0, {{1.0, result(2, Mode::Scalloped)}}, {1.0}, 2},
      {"no handles", 1.0, {{1.0, result(0)}}, {1.0}, 0},
      {"other error", 1.0, {{1.0, invalid}}, {1.0}, std::nullopt},
      {"half is enough", 1.0, {{1.0, result(2)}, {0.5, result(0)}}, {1.0, 0.5}, 0},
      {"zero after half", 1.0, {{1.0, result(2)}, {0.5, result(1)}, {0.0, result(0)}}, {1.0, 0.5, 0.0}, 0},
      {"no better", 1.0, {{1.0, result(1)}, {0.5, result(1)}, {0.0, result(3)}}, {1.0, 0.5, 0.0}, 1},
      {"apart, then whole", 1.0, {{1.0, apart}, {0.5, invalid}, {0.0, result(1)}}, {1.0, 0.5, 0.0}, 1},
      {"apart throughout", 1.0, {{1.0, apart}, {0.5, apart}, {0.0, apart}}, {1.0, 0.5, 0.0}, std::nullopt},
  };
  for (const auto& c : cases) {
    Script s{c.script, {}};
    Params p;
    p.papilla_relief_mm = c.relief;
    const auto r = detail::papilla_retry(in, p, s.pass());
    EXPECT_EQ(s.calls, c.calls) << c.name;
    ASSERT_EQ(r.has_value(), c.genus.has_value()) << c.name;
    if (r) {
      EXPECT_EQ(r->genus, *c.genus) << c.name;
    }
  }
  // A result whose line is the relief-free border: no retry.
  Params flat;
  flat.papilla_relief_mm = 0.0;
  const auto border = smooth_points(in, flat, ArchCase::kClearance + ArchCase::kWall);
  ASSERT_TRUE(border);
  auto same = result(2);
  same->lines = {{border->line, std::nullopt}};
  Script s{{{1.0, same}}, {}};
  EXPECT_EQ(detail::papilla_retry(in, Params{}, s.pass())->genus, 2);
  EXPECT_EQ(s.calls, std::vector<double>{1.0});
}

// `on_gum`: the lines follow the crowns (equator, smooth), not the margin
// lowered by the extension.
TEST(TrimPipeline, WindowCandidatesThatUncoverOrLoseVolumeAreRefused) {
  const auto f = [](unsigned n) { return *qv_case::Fdi::try_from(uint8_t(n)); };
  const std::vector<qv_case::Fdi> before{f(31)}, same{f(31)}, more{f(31), f(32)}, fewer{};
  struct Case {
    int64_t gc, g;
    const std::vector<qv_case::Fdi>* now;
    double vol;
    bool taken;
  };
  for (const Case& c : {Case{1, 2, &same, 100.0, true}, Case{2, 2, &same, 100.0, false}, Case{1, 2, &more, 100.0, false},
                        Case{1, 2, &fewer, 95.0, true}, Case{1, 2, &same, 94.99, false}})
    EXPECT_EQ(detail::window_taken(c.gc, c.g, before, *c.now, c.vol, 100.0), c.taken) << c.gc << " " << c.vol;
}

void expect_clean(const Output& o, const ArchCase& a, const char* what, bool on_gum) {
  ASSERT_FALSE(o.mesh.faces.empty()) << what;
  EXPECT_EQ(o.mesh.connected_components().size(), 1u) << what;
  EXPECT_EQ(o.genus, genus(o.mesh)) << what;
  const auto rep = scan_base_test::admesh(o.mesh);
  ASSERT_TRUE(rep) << "admesh is not installed";
  EXPECT_EQ(rep->faults(), "") << what << "\n" << rep->text;
  EXPECT_EQ(rep->value("Number of parts"), 1) << what;
  // The lines run between the gum plus clearance and the crown tops.
  const auto gum = *qv_geom::bvh::Bvh::build(a.parts.gum_mesh);
  double crown_top = -1e9;
  for (const auto& t : a.parts.teeth)
    for (const auto& q : t.crown) crown_top = std::max(crown_top, q[2]);
  size_t points = 0, low = 0;
  for (const auto& l : o.lines)
    for (const auto& q : l.points) {
      ++points;
      EXPECT_LE(q[2], crown_top) << what;
      const auto hit = gum.ray_cast({float(q[0]), float(q[1]), float(crown_top + 10)}, {0, 0, -1}, 100.0f);
      if (hit && q[2] < crown_top + 10 - hit->t + ArchCase::kClearance - 0.05) ++low;
    }
  EXPECT_GT(points, 0u) << what;
  if (on_gum) {
    EXPECT_LE(low, points / 20) << what;
  }  // a few samples over the steep gum sides
}

// One run per mode, shared by the tests.
const TrimResult<Output>& mode_run(Mode m) {
  static std::map<Mode, TrimResult<Output>> runs;
  auto it = runs.find(m);
  if (it == runs.end()) {
    Params p;
    p.mode = m;
    it = runs.emplace(m, run(arch_case().input(), p)).first;
  }
  return it->second;
}

class TrimFixture : public ::testing::TestWithParam<Mode> {};

TEST_P(TrimFixture, ConnectedCleanMeshAndLines) {
  const ArchCase& a = arch_case();
  const auto& r = mode_run(GetParam());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->mode, GetParam());
  EXPECT_FALSE(r->fallback);
  expect_clean(*r, a, qv_json::text_of(GetParam()).data(),
               GetParam() == Mode::Equator || GetParam() == Mode::Smooth);
  EXPECT_EQ(r->checks.has_value(), GetParam() == Mode::Equator);
  EXPECT_EQ(r->heights.size(), r->grid.size());
  RecordProperty("genus", std::to_string(r->genus));
  RecordProperty("faces", std::to_string(r->mesh.faces.size()));
  RecordProperty("plugs_slots_dropped", std::to_string(r->plugs) + " " + std::to_string(r->slots.size()) + " " +
                                            std::to_string(r->dropped_pieces));
  RecordProperty("fill", r->fill ? qv_json::to_text(*r->fill).value_or("") : "none");
  if (GetParam() == Mode::Smooth) {
    ASSERT_EQ(r->lines.size(), 1u);
    EXPECT_FALSE(r->lines[0].fdi);
    EXPECT_EQ(r->papilla_relief_mm, 1.0);
  } else {
    EXPECT_EQ(r->lines.size(), a.parts.teeth.size());
    for (const auto& l : r->lines) EXPECT_TRUE(l.fdi);
    EXPECT_EQ(r->papilla_relief_mm, 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, TrimFixture,
                         ::testing::Values(Mode::Equator, Mode::Straight, Mode::Scalloped, Mode::Smooth),
                         [](const auto& i) { return std::string(qv_json::text_of(i.param)); });

TEST(TrimPipeline, SameMeshOnAnyThreadCount) {
  // The equator mode runs every parallel step of the trim (node loops,
  // columns, overhang distance, distance fields, locks).
  Params p;
  p.mode = Mode::Equator;
  const auto runs = qv_jobs::under_thread_counts([&] { return run(small_case().input(), p); });
  ASSERT_TRUE(runs[0]);
  for (size_t i = 1; i < runs.size(); ++i) {
    ASSERT_TRUE(runs[i]);
    EXPECT_TRUE(runs[i]->mesh.vertices == runs[0]->mesh.vertices && runs[i]->mesh.faces == runs[0]->mesh.faces) << i;
    EXPECT_EQ(runs[i]->heights, runs[0]->heights) << i;
    EXPECT_EQ(runs[i]->genus, runs[0]->genus) << i;
  }
}

TEST(TrimPipeline, SmoothFallsBackToScalloped) {
  const ArchCase& a = arch_case();
  // One selected tooth: no smooth border along the arch.
  std::vector<Tooth> teeth = a.parts.teeth;
  for (size_t i = 0; i < teeth.size(); ++i) teeth[i].selected = i == teeth.size() / 2;
  TrimInput in{a.shell, a.parts.tooth_mesh, a.parts.gum_mesh, a.parts.crown_mesh, teeth, a.parts.border, ArchCase::kClearance, ArchCase::kWall, nullptr, {}, false};
  const auto r = run(in, Params{});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->fallback);
  EXPECT_EQ(r->mode, Mode::Scalloped);
  EXPECT_EQ(r->papilla_relief_mm, 0.0);
  EXPECT_FALSE(r->checks);
}

// The near field read from the coarse lattice against the unsigned distance
// less the reach sampled on the shell's voxels: the same values near its zero
// set, within a voxel elsewhere in the shell's band of it (the only part
// the cut reads values from) and never the other sign; nearer the crowns
// well below zero. Short reaches keep the signed fine sampling.
TEST(TrimNearField, CoarseLatticeMatchesTheSampledField) {
  const ArchCase& a = arch_parts();
  const float voxel = 0.25f, B = 1.75f;
  for (const double reach : {2.5, 4.5}) {
    SCOPED_TRACE(reach);
    auto got = near_grid(a.parts.crown_mesh, reach, voxel);
    ASSERT_TRUE(got.has_value());
    const float r = float(reach);
    auto want = SdfGrid::from_mesh(a.parts.crown_mesh, voxel, 3.0f * voxel + r);
    ASSERT_TRUE(want.has_value());
    EXPECT_EQ(got->voxel_size, voxel);
    EXPECT_EQ(got->band, want->band);
    double worst_near = 0.0, worst = 0.0;
    size_t compared = 0, flipped = 0, shallow = 0;
    const auto& st = want->store;
    for (size_t n = 0; n < st.blocks.size(); ++n) {
      const float* v = st.block_values(uint32_t(n));
      for (uint32_t s = 0; s < 512; ++s) {
        const qv_geom::sdf::IVec3 q{8 * st.blocks[n][0] + int32_t(s & 7), 8 * st.blocks[n][1] + int32_t((s >> 3) & 7),
                                    8 * st.blocks[n][2] + int32_t(s >> 6)};
        const float w = std::fabs(v[s]) - r, g = got->voxel(q);
        if (w < -B) {
          shallow += !(g < -1.0f && g <= w + 0.5f);
          continue;
        }
        // Values just below the top may read the top or the band: both outside.
        if (w >= 2.0f * voxel) {
          flipped += !(g > 0.0f);
          continue;
        }
        ++compared;
        const double e = std::fabs(g - w);
        worst = std::max(worst, e);
        if (std::fabs(w) < 0.2f) worst_near = std::max(worst_near, e);
        flipped += (w != 0.0f) && ((g < 0.0f) != (w < 0.0f));
      }
    }
    EXPECT_GT(compared, 10000u);
    EXPECT_LT(worst_near, 1e-5);
    EXPECT_LT(worst, voxel);
    EXPECT_EQ(flipped, 0u);
    EXPECT_EQ(shallow, 0u);
  }
  // Below the coarse reach the field is the sampled one, voxel for voxel.
  auto fine = near_grid(a.parts.crown_mesh, 1.0, 0.25f);
  auto exact = SdfGrid::from_mesh(a.parts.crown_mesh, 0.25f, 1.75f);
  ASSERT_TRUE(fine && exact && exact->shift(1.0f));
  EXPECT_EQ(fine->store.values, exact->store.values);
}

// On the shell's blocks the near field sampled there alone reads as the
// whole one, coarse or fine.
TEST(TrimNearField, OnTheShellsBlocksAsTheWholeField) {
  const ArchCase& a = arch_parts(true);
  const BlockList only = field_blocks(a.shell);
  for (const double reach : {1.0, 2.5, 4.5}) {
    SCOPED_TRACE(reach);
    auto whole = near_grid(a.parts.crown_mesh, reach, float(ArchCase::kVoxel));
    auto part = near_grid(a.parts.crown_mesh, reach, float(ArchCase::kVoxel), &only);
    ASSERT_TRUE(whole && part);
    EXPECT_EQ(part->band, whole->band);
    size_t differ = 0, inside = 0;
    for (const auto& b : only)
      for (uint32_t s = 0; s < 512; ++s) {
        const qv_geom::sdf::IVec3 q{8 * b[0] + int32_t(s & 7), 8 * b[1] + int32_t((s >> 3) & 7), 8 * b[2] + int32_t(s >> 6)};
        differ += part->voxel(q) != whole->voxel(q);
        inside += whole->voxel(q) < 0.0f;
      }
    EXPECT_GT(inside, 1000u);
    EXPECT_EQ(differ, 0u);
  }
}

// A wavy cut through the middle of the arch's height, on a plan grid 2 mm
// wider than the arch, and the slab's top 5 mm above it.
template <class Box>
std::tuple<grid::PlanGrid, std::vector<double>, double> wavy_cut(const Box& box) {
  const grid::PlanGrid plan{{box.min[0] - 2.0, box.min[1] - 2.0}, {box.max[0] + 2.0, box.max[1] + 2.0}, 181, 141};
  const double mid = 0.5 * (box.min[2] + box.max[2]);
  std::vector<double> heights(plan.size());
  for (size_t k = 0; k < plan.size(); ++k) {
    const Vec2 p = plan.node(k);
    heights[k] = mid + 2.0 * std::sin(p[0] / 3.0) * std::cos(p[1] / 4.0);
  }
  return {plan, heights, box.max[2] + 5.0};
}

// The slab sampled only on the shell's blocks reads as the whole slab's field
// there: a wavy cut through the arch's wall, and a field with interior tiles
// (the closed arch on a thin band) whose tiles the slab crosses.
TEST(TrimSlabField, MatchesTheWholeSlabOnTheShellsVoxels) {
  const ArchCase& a = arch_parts(true);
  const auto box = *bounds(a.parts.tooth_mesh, a.parts.gum_mesh);
  const auto [plan, heights, top] = wavy_cut(box);
  const qv_mesh::TriMesh slab = grid::slab_solid(plan, heights, top);
  auto tiled = SdfGrid::from_mesh(a.fx.mesh, float(ArchCase::kVoxel), 0.6f);
  ASSERT_TRUE(tiled.has_value());
  ASSERT_FALSE(tiled->store.tiles.empty());
  for (const SdfGrid* shell : {&a.shell, static_cast<const SdfGrid*>(&*tiled)}) {
    auto got = slab_field(slab, plan, *shell);
    auto want = SdfGrid::from_mesh(slab, shell->voxel_size, shell->band);
    ASSERT_TRUE(got && want);
    EXPECT_EQ(got->band, want->band);
    EXPECT_LT(got->store.blocks.size(), want->store.blocks.size() / 2);
    std::vector<qv_geom::sdf::IVec3> keys = shell->store.blocks;
    for (const auto& t : shell->store.sorted_tiles()) keys.push_back(t);
    size_t voxels = 0, differ = 0, crossed = 0;
    for (const auto& b : keys)
      for (uint32_t s = 0; s < 512; ++s) {
        const qv_geom::sdf::IVec3 q{8 * b[0] + int32_t(s & 7), 8 * b[1] + int32_t((s >> 3) & 7), 8 * b[2] + int32_t(s >> 6)};
        const float g = got->voxel(q), w = want->voxel(q);
        ++voxels;
        crossed += std::fabs(w) < want->band;
        differ += g != w;
      }
    EXPECT_GT(crossed, 1000u);
    EXPECT_EQ(differ, 0u) << "of " << voxels;
    SdfGrid x = *shell, y = *shell;
    ASSERT_TRUE(x.intersect(*got) && y.intersect(*want));
    EXPECT_EQ(x.to_mesh(), y.to_mesh());
    // Read within a voxel: every side as the whole slab's, every value where
    // the shell and the slab both lie within it, fewer values elsewhere.
    const float within = shell->voxel_size;
    auto near = slab_field(slab, plan, *shell, within);
    ASSERT_TRUE(near);
    size_t sides = 0, kept = 0, left = 0;
    for (const auto& b : keys)
      for (uint32_t s = 0; s < 512; ++s) {
        const qv_geom::sdf::IVec3 q{8 * b[0] + int32_t(s & 7), 8 * b[1] + int32_t((s >> 3) & 7), 8 * b[2] + int32_t(s >> 6)};
        const float g = near->voxel(q), w = want->voxel(q);
        sides += (g < 0.0f) != (w < 0.0f);
        if (std::fabs(w) <= within && shell->voxel(q) <= within) kept += g != w;
        else left += g != w;
      }
    EXPECT_EQ(sides, 0u);
    EXPECT_EQ(kept, 0u);
    EXPECT_GT(left, 1000u) << "band " << shell->band;
  }
  EXPECT_FALSE(slab_field(slab, grid::PlanGrid{plan.min, plan.max, 180, 141}, a.shell).has_value());
}

// Voxels where a reader of the zero set and signs sees `got` differ from
// `want` (a sign, or either end of an edge `want` crosses), and voxels whose
// values differ at all (`want` clamped to the band of `got`), over the
// blocks and tiles of both.
std::pair<size_t, size_t> read_differences(const SdfGrid& got, const SdfGrid& want) {
  using qv_geom::sdf::IVec3;
  std::set<uint64_t> keys;
  for (const SdfGrid* g : {&got, &want}) {
    for (const IVec3& b : g->store.blocks) keys.insert(qv_geom::sdf::pack(b));
    for (const IVec3& b : g->store.sorted_tiles()) keys.insert(qv_geom::sdf::pack(b));
  }
  size_t seen = 0, differ = 0;
  for (const uint64_t k : keys) {
    const IVec3 b = qv_geom::sdf::unpack(k);
    for (int32_t s = 0; s < 512; ++s) {
      const IVec3 x{8 * b[0] + (s & 7), 8 * b[1] + ((s >> 3) & 7), 8 * b[2] + (s >> 6)};
      const float g = got.voxel(x), w = std::clamp(want.voxel(x), -got.band, got.band);
      differ += g != w;
      seen += (g < 0.0f) != (w < 0.0f);
      for (int a = 0; a < 3; ++a) {
        IVec3 y = x;
        ++y[a];
        const float wy = std::clamp(want.voxel(y), -got.band, got.band);
        if ((wy < 0.0f) != (w < 0.0f)) seen += g != w || got.voxel(y) != wy;
      }
    }
  }
  return {seen, differ};
}

// The cut rounded or redistanced on its narrow band gives the surface the
// whole band of the shell gives: sharp and rounded rims, with and without a
// cutter blended in (the arch raised by four fifths of its height
// takes the tops off). With the cutter the last redistancing queries only
// what the blend and the zero set read: the cut field differs from the full
// one only where nothing reads it.
TEST(TrimBuild, CutOnItsNarrowBandAsOnTheWholeBand) {
  const ArchCase& a = arch_case();
  const auto voxel = float(ArchCase::kVoxel);
  SdfGrid shell = a.shell;
  ASSERT_TRUE(qv_geom::sdf::ops::redistance_in(shell, 10.0f * voxel, nullptr));
  const auto box = *bounds(a.parts.tooth_mesh, a.parts.gum_mesh);
  const auto [plan, heights, top] = wavy_cut(box);
  qv_mesh::TriMesh raised = a.fx.mesh;
  for (auto& v : raised.vertices) v[2] += static_cast<float>(0.8 * (box.max[2] - box.min[2]));
  auto cutter = SdfGrid::from_mesh(raised, voxel, 3.0f * voxel);
  const BlockList blocks = field_blocks(shell);
  auto near = near_grid(a.parts.crown_mesh, 2.5, voxel, &blocks);
  auto slab = slab_field(grid::slab_solid(plan, heights, top), plan, shell);
  ASSERT_TRUE(cutter && near && slab);
  for (const SdfGrid* c : {static_cast<const SdfGrid*>(nullptr), static_cast<const SdfGrid*>(&*cutter)})
    for (double round : {0.0, 0.3}) {
      SCOPED_TRACE(::testing::Message() << "round " << round << (c ? ", cutter" : ""));
      const TrimInput in{shell, a.parts.tooth_mesh, a.parts.gum_mesh, a.parts.crown_mesh, a.parts.teeth, a.parts.border,
                         ArchCase::kClearance, ArchCase::kWall, c, {}, false};
      Build b;
      b.near = *near;
      b.shell = &shell;
      b.input = &in;
      b.grid = &plan;
      b.top = top;
      b.round_mm = round;
      auto got = b.cut(heights);
      ASSERT_TRUE(got) << got.error().message();
      SdfGrid want = shell;
      ASSERT_TRUE(want.intersect(*slab) && want.intersect(*near));
      ASSERT_TRUE(round > 0.0 ? want.open(float(round)) : want.redistance());
      if (c) {
        ASSERT_TRUE(cut_away(want, *c));
      }
      EXPECT_LE(got->grid.band, 5.0f * voxel);
      const auto mesh = got->grid.to_mesh();
      EXPECT_GT(mesh.faces.size(), 1000u);
      EXPECT_TRUE(mesh == want.to_mesh());
      const auto [seen, differ] = read_differences(got->grid, want);
      EXPECT_EQ(seen, 0u);
      if (c) {
        EXPECT_GT(differ, 1000u);
      } else {
        EXPECT_EQ(differ, 0u);
      }
    }
}

using cut_test::box;

// A cutter whose face runs beside a face of the field, tilted against it so
// that every fraction of a voxel between them occurs, inside the field and
// just outside, across the blend's reach: redistancing or opening told what
// cut_away reads gives the cut of the full operation wherever it is read.
TEST(TrimBuild, CutAwayReadsOnlyWithinTheBlend) {
  namespace ops = qv_geom::sdf::ops;
  const float v = 0.25f;
  // The field turned about z as well, so its depths take every fraction too.
  qv_mesh::TriMesh solid = box({-2.1, -3.3, -3.5}, {2.1, 3.3, 3.5});
  for (auto& p : solid.vertices) {
    const double c = std::cos(0.07), s = std::sin(0.07);
    p = {float(c * p[0] - s * p[1]), float(s * p[0] + c * p[1]), p[2]};
  }
  const SdfGrid field = *SdfGrid::from_mesh(solid, v, 4.0f * v);
  for (const double gap : {-1.4, -0.2, 0.9}) {
    // Turned about z and y: along those axes the gap grows by an eighth and
    // a twentieth of a voxel a voxel.
    const double at = 2.1 + gap * v, cz = std::cos(0.125), sz = std::sin(0.125), cy = std::cos(0.05), sy = std::sin(0.05);
    qv_mesh::TriMesh m = box({0.0, -5.0, -5.0}, {3.0, 5.0, 5.0});
    for (auto& p : m.vertices) {
      const double x = cz * p[0] - sz * p[1], y = sz * p[0] + cz * p[1];
      p = {float(at + cy * x - sy * p[2]), float(y), float(sy * x + cy * p[2])};
    }
    const SdfGrid cutter = *SdfGrid::from_mesh(m, v, 3.0f * v);
    for (const float round : {0.0f, 0.6f}) {
      SCOPED_TRACE(::testing::Message() << "gap " << gap << ", round " << round);
      SdfGrid got = field, want = field;
      const ops::SideOnly reads = cut_away_reads(cutter);
      ASSERT_TRUE(round > 0.0f ? ops::open_read(got, round, reads) : ops::redistance_read(got, reads));
      ASSERT_TRUE(round > 0.0f ? want.open(round) : want.redistance());
      ASSERT_TRUE(cut_away(got, cutter) && cut_away(want, cutter));
      const auto [seen, differ] = read_differences(got, want);
      EXPECT_EQ(seen, 0u);
      EXPECT_GT(differ, 1000u);
      EXPECT_TRUE(got.to_mesh() == want.to_mesh());
    }
  }
}

// The near field left out of the blocks the slab removes wholly: the cut is
// the same field, block for block, as with the near field on every block of
// the shell (a wavy cut surface half way up the arch, and one under the arch
// that removes nothing); the crowns' reach covers the whole arch, so every
// near value under the slab would win over a missing one.
TEST(TrimBuild, NearFieldOnlyWhereTheSlabKeepsTheShell) {
  const ArchCase& a = arch_case();
  const auto voxel = float(ArchCase::kVoxel);
  const auto box = *bounds(a.parts.tooth_mesh, a.parts.gum_mesh);
  const grid::PlanGrid plan{{box.min[0] - 2.0, box.min[1] - 2.0}, {box.max[0] + 2.0, box.max[1] + 2.0}, 181, 141};
  const double top = box.max[2] + 5.0;
  const BlockList all = field_blocks(a.shell);
  for (const double level : {0.5, -0.2}) {
    std::vector<double> heights(plan.size());
    for (size_t k = 0; k < plan.size(); ++k) {
      const Vec2 p = plan.node(k);
      heights[k] = box.min[2] + level * (box.max[2] - box.min[2]) + 2.0 * std::sin(p[0] / 3.0) * std::cos(p[1] / 4.0);
    }
    const BlockList kept = slab_kept_blocks(all, plan, heights, voxel, double(a.shell.band) + voxel);
    if (level > 0.0) EXPECT_LT(kept.size(), all.size() * 3 / 4);
    else EXPECT_EQ(kept, all);
    auto slab = slab_field(grid::slab_solid(plan, heights, top), plan, a.shell);
    auto whole = near_grid(a.parts.crown_mesh, 8.0, voxel, &all);
    auto part = near_grid(a.parts.crown_mesh, 8.0, voxel, &kept);
    ASSERT_TRUE(slab && whole && part);
    SdfGrid x = a.shell, y = a.shell;
    ASSERT_TRUE(x.intersect(*slab) && x.intersect(*whole) && y.intersect(*slab) && y.intersect(*part));
    EXPECT_EQ(x.band, y.band);
    EXPECT_EQ(x.store.blocks, y.store.blocks) << level;
    EXPECT_TRUE(x.store.values == y.store.values) << level;
    EXPECT_EQ(x.store.sorted_tiles(), y.store.sorted_tiles());
    EXPECT_GT(x.to_mesh().faces.size(), 1000u);
  }
}

}  // namespace
}  // namespace qva_algo::trim
