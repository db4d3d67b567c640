/*
 * Checks the query for one tooth's margin and region data, the colouring that dims everything but
 * that tooth, and the painting of margin lines. A fake command stands in for the module: it counts
 * its runs in g_runs and returns the tooth number as the vertex count, so a test can tell a stored
 * answer from a new run and see which tooth it is for. Tests that count set g_runs to zero first,
 * because it is shared by the whole program. The query is tried both with a direct call and
 * through a job system.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fixture.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_workspace/view/region.hpp"

namespace qv_workspace {
namespace {

using qv_json::Value;

TEST(RegionData, ReadsTheCommandOutput) {
  const StatePtr s = std::make_shared<const qv_case::CaseState>(qv_case::Case::make("P"));
  // Damaged input must be read without failing. A point of two numbers gets z = 0, a coordinate
  // that is text becomes 0, and "points": 7 still yields a polyline, empty but with its closed
  // flag.
  const Value out = Value::parse(R"({
    "margin": {"polylines": [{"points": [[1, 2], [3, "a", 5]]}, {"points": 7, "closed": true}], "length_mm": 12.5},
    "region": {"area_mm2": 40, "width_mm": 7.25, "errors": ["too thin", 3], "warnings": ["open"]},
    "vertices": 321})");
  const RegionData r = RegionData::from_output(s, 21, out);
  EXPECT_EQ(r.fdi, 21);
  EXPECT_TRUE(r.state.is(s));
  ASSERT_EQ(r.margins.size(), 2u);
  EXPECT_EQ(r.margins[0].points, (std::vector<std::array<float, 3>>{{1, 2, 0}, {3, 0, 5}}));
  EXPECT_FALSE(r.margins[0].closed);
  EXPECT_TRUE(r.margins[1].points.empty());
  EXPECT_TRUE(r.margins[1].closed);
  EXPECT_EQ(r.margin_length_mm, 12.5);
  ASSERT_TRUE(r.stats);
  EXPECT_EQ(r.stats->area_mm2, 40);
  EXPECT_EQ(r.stats->width_mm, 7.25);
  // The number 3 in the error list is not text and is dropped.
  EXPECT_EQ(r.stats->errors, std::vector<std::string>{"too thin"});
  EXPECT_EQ(r.stats->warnings, std::vector<std::string>{"open"});
  EXPECT_EQ(r.vertices, 321u);

  // Polylines that are no array give no margins, an absent region gives no stats, and a negative
  // vertex count becomes 0 instead of wrapping to a huge unsigned value.
  const RegionData bare = RegionData::from_output(s, 21, Value::parse(R"({"margin": {"polylines": 1}, "vertices": -4})"));
  EXPECT_TRUE(bare.margins.empty());
  EXPECT_FALSE(bare.stats);
  EXPECT_EQ(bare.vertices, 0u);
}

TEST(RegionColours, KeptToothStaysTheRestDims) {
  qv_scene::LabelPalette p;
  for (int i = 0; i < 12; ++i) p.colors.push_back({float(i) / 12, 0, 0, 1});
  p.unlabelled = {1, 1, 1, 0.5f};
  const std::vector<uint16_t> labels{0, 1, 13, 21};
  const auto c = region::region_colors(labels, p, 13);
  // White going to 0.7075 and black to 0.3575 both fit 0.35 x colour + 0.3575.
  EXPECT_EQ(c[0], (qv_scene::Color{0.7075f, 0.7075f, 0.7075f, 0.5f}));  // white gum dimmed, alpha kept
  EXPECT_FLOAT_EQ(c[1].g, 0.3575f);                                    // black dims to 0.3575
  EXPECT_EQ(c[2], p.colors[0]);                                        // 13 wraps to the first colour, kept
  const auto all = region::region_colors(labels, p, std::nullopt);     // another arch: all dimmed
  EXPECT_FLOAT_EQ(all[2].r, 0.3575f);
  // With an empty colour list there is nothing to wrap around in, so labels must fall back to the
  // unlabelled colour.
  const auto none = region::region_colors(labels, qv_scene::LabelPalette{{}, {0, 0, 0, 1}}, 21);
  EXPECT_EQ(none[3], (qv_scene::Color{0, 0, 0, 1}));  // no colours: the gum colour, kept label undimmed
  EXPECT_FLOAT_EQ(none[1].r, 0.3575f);
}

qv_json::Value region_output(uint8_t fdi) {
  return {{"margin", {{"polylines", Value::array()}, {"length_mm", 3.0}}}, {"vertices", fdi}};
}

int g_runs = 0;
qv_command::CommandResult<qv_module_api::RunOutput> fake_region(const qv_case::CaseState& s, const Value& p,
                                                                const qv_jobs::JobCtx&) {
  ++g_runs;
  // Tooth 48 is the one that fails, for the error case at the end of the next test.
  if (p["fdi"] == 48) return std::unexpected(qv_command::CommandError::invalid("no such tooth"));
  return qv_module_api::RunOutput{s, region_output(p["fdi"].get<uint8_t>())};
}

TEST(RegionQuery, RunsOncePerToothAndCaseVersion) {
  const qv_module_api::CommandSpec spec{kToothRegionCommand, "x", "x", nullptr, &fake_region};
  RegionState region;
  StatePtr a = std::make_shared<const qv_case::CaseState>(qv_case::Case::make("P"));
  const auto tooth = Component::tooth(11);
  EXPECT_FALSE(region::region_data(region, tooth, a, &spec));  // not shown
  region.shown = true;
  EXPECT_FALSE(region::region_data(region, Component::gingiva(qv_case::ScanRole::Upper), a, &spec));
  EXPECT_FALSE(region::region_data(region, tooth, a, nullptr));  // the module has no such query
  g_runs = 0;
  // Without a job system the command runs inside the call, so the answer is there at once.
  auto r1 = region::region_data(region, tooth, a, &spec);
  ASSERT_TRUE(r1);
  // Compares pointers: repeated frames must get the very same record, not an equal one computed
  // again.
  for (int frame = 0; frame < 10; ++frame) EXPECT_EQ(region::region_data(region, tooth, a, &spec), r1);
  EXPECT_EQ(g_runs, 1);
  EXPECT_EQ(region.queries, 1u);
  // Another tooth, then a new version (an undo gives back an older one).
  EXPECT_EQ(region::region_data(region, Component::tooth(21), a, &spec)->vertices, 21u);
  // Equal content at another address. The stored answer belongs to one version object, so this
  // copy needs a new run.
  StatePtr b = std::make_shared<const qv_case::CaseState>(*a);
  EXPECT_EQ(region::region_data(region, Component::tooth(21), b, &spec)->vertices, 21u);
  region::region_data(region, Component::tooth(21), b, &spec);
  // The runs so far are tooth 11 on a, tooth 21 on a and tooth 21 on b. The repeated call on b
  // adds none.
  EXPECT_EQ(g_runs, 3);
  // A freed version whose memory a new one takes is not the same version.
  b.reset();
  StatePtr c = std::make_shared<const qv_case::CaseState>(*a);
  region::region_data(region, Component::tooth(21), c, &spec);
  EXPECT_EQ(g_runs, 4);
  // An error stands in the record.
  auto err = region::region_data(region, Component::tooth(48), c, &spec);
  ASSERT_TRUE(err && err->error);
  EXPECT_NE(err->error->find("no such tooth"), std::string::npos);
}

TEST(RegionQuery, RunsInAJobOffTheUiThread) {
  auto jobs = qv_jobs::JobSystem::create(2).value();
  const qv_module_api::CommandSpec spec{kToothRegionCommand, "x", "x", nullptr, &fake_region};
  RegionState region;
  region.shown = true;
  const StatePtr a = std::make_shared<const qv_case::CaseState>(qv_case::Case::make("P"));
  g_runs = 0;
  std::shared_ptr<const RegionData> r;
  // The loop is bounded, so a job that never finishes fails the test instead of hanging it. Until
  // the answer arrives the query returns null and pending stays set.
  for (int i = 0; i < 100000 && !r; ++i) {
    r = region::region_data(region, Component::tooth(11), a, &spec, &jobs);
    if (!r) {
      EXPECT_TRUE(region.pending);
      std::this_thread::yield();
    }
  }
  ASSERT_TRUE(r);
  EXPECT_EQ(r->vertices, 11u);
  EXPECT_FALSE(region.pending);
  EXPECT_EQ(region::region_data(region, Component::tooth(11), a, &spec, &jobs), r);
  EXPECT_EQ(g_runs, 1);
  EXPECT_EQ(region.queries, 1u);
}

TEST(MarginPaint, SegmentsInFrontOfTheEyeOutlineFirst) {
  qv_viewport::Viewport vp(std::make_shared<test::CountingGpu>(), nullptr);
  vp.camera.set_view(qv_viewport::StdView::Front);  // looks along +Y
  vp.camera.target = {0, 0, 0};
  // Looking along +Y from 50 away puts the eye at y = -50, so the point at y = -60 lies behind it.
  vp.camera.distance = 50;
  const qv_viewport::Rect rect{{0, 0}, {400, 300}};
  const std::vector<MarginLine> lines{{{{0, 0, 0}, {1, 0, 0}}, false},              // one segment
                                      {{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, true},    // three
                                      {{{0, 0, 0}, {0, -60, 0}}, false}};           // an end behind the eye
  qv_ui::harness::RecordingPainter p;
  region::paint_margin(p, vp, rect, lines, qv_viewport::Mat4::identity(), {255, 220, 0, 255});
  std::vector<qv_ui::harness::PaintOp> seg;
  for (const auto& op : p.ops())
    if (op.kind == qv_ui::harness::PaintOp::Kind::Line) seg.push_back(op);
  // One segment, three for the closed triangle and none for the line that ends behind the eye make
  // 4. Each is drawn twice.
  ASSERT_EQ(seg.size(), 8u);
  // All wide outline strokes come before the first narrow one. Drawn line by line, a later outline
  // could cover an earlier stroke.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(seg[i].width, 4.5f);
  for (size_t i = 4; i < 8; ++i) EXPECT_EQ(seg[i].width, 2.5f);
  EXPECT_EQ(p.ops().front().kind, qv_ui::harness::PaintOp::Kind::PushClip);
}

}  // namespace
}  // namespace qv_workspace
