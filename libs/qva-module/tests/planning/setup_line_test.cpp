/*
 * Checks the command that stores a drawn arch line, or returns to the automatic one, and by
 * default recomputes the final position along it. The main test moves the cusp tips by the stored
 * poses and measures their mean distance to the line, to show that a drawn line really steers the
 * result. The others cover storing without recomputing and the refusals, including a failed
 * recompute that makes the whole command fail.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qva_module/commands/planning/setup_line.hpp"
#include "qva_testkit/planning.hpp"

namespace {

using namespace qva_module::commands::setup_line;
using namespace qva_testkit::planning;
using qv_json::Value;

const AlignersState& state_of(const qv_case::CaseState& c) { return *c.module_data<AlignersState>("aligners"); }

// Returns a copy of a case that is built once, so a test may change its own without touching the
// others.
DemoCase lower_case() {
  static const DemoCase d = demo_case({.arches = {Arch::Lower}, .setup = false});
  return d;
}

// Takes the parsed value unchecked, so params must be valid JSON; a point with NaN has to be built
// as a Value instead.
CommandResult<RunOutput> line(const qv_case::CaseState& c, const char* params) {
  return run_line(c, qv_json::parse(params).value(), qv_jobs::JobCtx::detached());
}

// Shortest distance from p to the segments of l. The projection is clamped to the ends: for the
// segment (0,0,0) to (10,0,0) and p = (12,3,0), t = 120 / 100 becomes 1 and the distance is the
// root of 13, about 3.6. A segment of zero length counts as its start point, and fewer than two
// points give infinity.
double to_polyline(const qva_algo::Vec3& p, const std::vector<qva_algo::Vec3>& l) {
  double best = INFINITY;
  for (size_t i = 1; i < l.size(); ++i) {
    const qva_algo::Vec3 d = qva_algo::sub(l[i], l[i - 1]);
    const double len2 = qva_algo::dot(d, d);
    const double t = len2 > 0 ? std::clamp(qva_algo::dot(qva_algo::sub(p, l[i - 1]), d) / len2, 0.0, 1.0) : 0.0;
    best = std::min(best, qva_algo::norm(qva_algo::sub(p, qva_algo::add(l[i - 1], qva_algo::scale(d, t)))));
  }
  return best;
}

// Mean distance of the cusp tips at their final place to the line.
double cusps_to(const AlignersState& s, const std::vector<qva_algo::Vec3>& l) {
  double sum = 0;
  size_t n = 0;
  for (const auto& [t, m] : s.tooth_geometry) {
    const Pose rest = qva_algo::teeth::rest_pose(s.tooth_frames.at(t));
    const auto it = s.setup.poses.find(t);
    const Pose move = it == s.setup.poses.end() ? Pose{} : it->second;
    // The stored pose is relative to the rest pose of the tooth, so it is wrapped between that
    // pose and its inverse. For a tooth without an entry the move is the identity, the wrap
    // cancels out and the tip stays where it was measured.
    const qva_algo::Vec3 tip = rest.compose(move).compose(rest.inverse()).apply_point(m.tip);
    sum += to_polyline(tip, l);
    ++n;
  }
  // With no teeth this is 0 / 0, and the resulting NaN would fail the less-than checks below.
  return sum / static_cast<double>(n);
}

TEST(ArchLine, DrawnLineDrawsTheCuspsTowardsIt) {
  const DemoCase d = lower_case();
  auto automatic = line(d.with_state(), "null");
  ASSERT_TRUE(automatic) << automatic.error().text;
  EXPECT_EQ(automatic->second["line"], "automatic");
  EXPECT_EQ(automatic->second["points"], 0);
  EXPECT_EQ(automatic->second["recomputed"], true);
  ASSERT_TRUE(automatic->second["setup"].is_object());
  const AlignersState& a = state_of(automatic->first);

  // The automatic line widened by 6 % about its centre.
  std::vector<qva_algo::Vec3> wide = a.setup.lines.at(ScanRole::Lower);
  qva_algo::Vec3 c{};
  for (const auto& p : wide) c = qva_algo::add(c, qva_algo::scale(p, 1.0 / wide.size()));
  // Widens in x and y only and keeps the height: a point 20 mm from the centre along x ends up
  // 21.2 mm from it.
  for (auto& p : wide) p = {c[0] + 1.06 * (p[0] - c[0]), c[1] + 1.06 * (p[1] - c[1]), p[2]};
  Value points = Value::array();
  for (const auto& p : wide) points.push_back({p[0], p[1], p[2]});
  auto drawn = run_line(d.with_state(), Value{{"points", points}}, qv_jobs::JobCtx::detached());
  ASSERT_TRUE(drawn) << drawn.error().text;
  EXPECT_EQ(drawn->second["line"], "drawn");
  EXPECT_EQ(drawn->second["points"], wide.size());
  const AlignersState& s = state_of(drawn->first);
  EXPECT_EQ(s.setup.drawn.at(ScanRole::Lower), wide);  // kept exactly as given

  // All three are measured to the widened line: the teeth at rest, after the automatic run and
  // after the drawn one.
  const double before = cusps_to(d.s, wide), on_auto = cusps_to(a, wide), on_drawn = cusps_to(s, wide);
  EXPECT_LT(on_drawn, on_auto);
  EXPECT_LT(on_drawn, before);
  RecordProperty("cusps_to_drawn_line_mm", std::to_string(before) + " " + std::to_string(on_auto) + " " +
                                               std::to_string(on_drawn));

  // Back to the automatic line: the drawn entry goes.
  auto back = line(drawn->first, R"({"points": []})");
  ASSERT_TRUE(back);
  EXPECT_FALSE(state_of(back->first).setup.drawn.contains(ScanRole::Lower));
}

TEST(ArchLine, StoresOnlyTheLineWithoutRecompute) {
  const DemoCase d = lower_case();
  auto r = line(d.with_state(), R"({"points": [[0, 0, 0], [1, 0, 0]], "recompute": false})");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_FALSE(r->second.contains("setup"));
  // Taken as a copy so the drawn line can be removed; what remains must equal the earlier state,
  // which shows that nothing else was changed.
  AlignersState s = state_of(r->first);
  EXPECT_EQ(s.setup.drawn.at(ScanRole::Lower).size(), 2u);
  s.setup.drawn.clear();
  EXPECT_EQ(s, d.s);

  auto none = line(d.with_state(), R"({"recompute": false})");
  ASSERT_TRUE(none);
  EXPECT_EQ(state_of(none->first), d.s);

  // The positional form takes recompute true.
  auto arr = line(d.with_state(), R"(["lower", [[0, 0, 0], [40, 0, 0]]])");
  ASSERT_TRUE(arr) << arr.error().text;
  EXPECT_EQ(arr->second["recomputed"], true);
  EXPECT_TRUE(arr->second.contains("setup"));
}

TEST(ArchLine, RefusesAndLeavesTheCase) {
  const DemoCase one = lower_case();
  const DemoCase both = demo_case({.setup = false});
  const qv_case::CaseState none{qv_case::Case::make("E")};
  struct Row {
    const qv_case::CaseState* c;
    const char* params;
    const char* error;
  };
  // Named variables, because the rows keep pointers to them.
  const qv_case::CaseState lc = one.with_state(), bc = both.with_state();
  // With two coloured arches and none named, the command will not choose. A point with two
  // coordinates and a list with a fourth entry both fail while being read. The error text of the
  // NaN row is not used, as that row takes the branch below.
  const Row rows[] = {
      {&bc, R"({"points": []})", "both arches have tooth colours"},
      {&lc, R"({"points": [[0, 0, 0]], "recompute": false})", "the arch line needs at least two points"},
      {&lc, R"({"points": [[0, 0, 0], [1, 0, NaN]], "recompute": false})", "parameters: "},
      {&lc, R"({"points": [[0, 0, 0], [1, 0]]})", "parameters: "},
      {&lc, R"({"recompte": false})", "parameters: "},
      {&lc, R"(["lower", [], true, 1])", "parameters: "},
      {&lc, R"({"arch": "upper", "recompute": false})", "the case has no upper scan"},
      {&none, "null", "the case has no Aligners data"},
  };
  for (const auto& row : rows) {
    auto p = qv_json::parse(row.params);
    if (!p) {  // NaN is no JSON: build the point by hand
      Value v{{"points", Value::array({Value::array({0, 0, 0}), Value::array({1.0, 0.0, NAN})})}, {"recompute", false}};
      auto r = run_line(*row.c, v, qv_jobs::JobCtx::detached());
      ASSERT_FALSE(r);
      // NaN gets past the reading of the parameters as a number and is stopped by the check of the
      // line, hence the different message.
      EXPECT_TRUE(r.error().text.starts_with("the arch line needs")) << r.error().text;
      continue;
    }
    auto r = run_line(*row.c, *p, qv_jobs::JobCtx::detached());
    ASSERT_FALSE(r) << row.params;
    EXPECT_TRUE(r.error().text.starts_with(row.error)) << row.params << ": " << r.error().text;
  }

  // An upper arch with a scan but no colours: the final position refuses
  // and the line is not stored.
  DemoCase bare = lower_case();
  // Only the colours go and the scan stays, so the arch is known and the refusal comes from the
  // recompute, which is on by default.
  bare.s.labels.erase(ScanRole::Lower);
  auto r = line(bare.with_state(), R"({"arch": "lower", "points": [[0, 0, 0], [1, 0, 0]]})");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("no tooth colours"), std::string::npos);
}

}  // namespace
