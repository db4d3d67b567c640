// The control visit and the re-plan on the demonstration plan, and the
// operations on a visit scan they stand on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "qv_mesh/io.hpp"
#include "qva_algo/gingiva/deform.hpp"
#include "qva_module/commands/planning/staging.hpp"
#include "qva_module/commands/planning/visits.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_testkit/planning.hpp"
#include "qva_testkit/visit.hpp"

namespace {

using namespace qva_module::commands::visits;
using qv_json::Value;
using qva_algo::visits::Tri;
using qva_model::Stage;

// Runs while globals are initialised, before main and the first test, so the texts compared below
// do not follow the language set on the machine. The variable exists only for this side effect.
[[maybe_unused]] const int kPinned = [] {
  ::setenv("LANGUAGE", "en", 1);
  ::setenv("LANG", "C", 1);
  ::setenv("LC_ALL", "C", 1);
  return 0;
}();

Fdi fdi(uint8_t n) { return *Fdi::try_from(n); }
Pose shift(double x, double y = 0, double z = 0) { return Pose::make({x, y, z}, {0, 0, 0, 1}); }
// A fixed noon in UTC, given to the command as its clock, so the visit date expected below does
// not change from day to day.
const Clock kDay = [] { return int64_t{1'772'366'400}; };  // 2026-03-01

AlignersState data(const qv_case::CaseState& c) { return qva_module::commands::staging::aligners_data(c).value(); }

class TempDir {
 public:
  // The process number keeps parallel test processes apart and the counter the directories within
  // one process.
  TempDir() : path_(std::filesystem::temp_directory_path() / ("qva-visit-" + std::to_string(::getpid()) + "-" +
                                                              std::to_string(counter_++))) {
    std::filesystem::create_directories(path_);
  }
  // Removing the tree here clears the scans even when a fatal assertion ends the test early, since
  // that returns from the test function.
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// The upper demonstration arch with its plan staged.
struct Planned {
  // The data in s is a copy of what state holds. A test that edits s must store it back into a
  // case before running a command on it.
  qv_case::CaseState state;
  AlignersState s;
};
Planned planned() {
  auto demo = qva_testkit::planning::demo_case({.arches = {Arch::Upper}});
  auto r = qva_module::commands::find("aligners.planning.staging.automatic")
               ->execute(demo.with_state(), Value(), qv_jobs::JobCtx::detached());
  EXPECT_TRUE(r) << r.error().message();
  return {r->first, data(r->first)};
}

// The plan scan as the plan expects it at `stage`, every tooth but `held`
// (which stays where it started), gum following, written as STL.
std::filesystem::path visit_scan(const Planned& p, uint32_t stage, std::optional<Fdi> held,
                                 const std::filesystem::path& file) {
  // The open scan is used, without the part added in closing, as a scanner would deliver it.
  const auto ls = qva_module::commands::staging::open_labelled_scan(p.state, p.s, Arch::Upper).value().value();
  std::vector<Vec3> v;
  for (const auto& q : ls.mesh->vertices) v.push_back({q[0], q[1], q[2]});
  const auto blend = qva_algo::gingiva::scan_blend(v, ls.mesh->faces, ls.labels).value();
  std::map<Fdi, qv_case::Mat4> moves;
  // Each tooth gets its motion from the rest pose to the stage. With no held tooth the comparison
  // is false for each tooth, so the whole arch follows the plan.
  for (const auto& [t, frame] : p.s.tooth_frames)
    moves[t] = t == held ? qva_algo::visits::identity4()
                         : qva_algo::visits::delta_at(qva_algo::teeth::rest_pose(frame), p.s.stages, t, stage);
  // The patient's head stands elsewhere in the scanner.
  const auto motion = qva_testkit::visit::rigid({0.02, -0.03, 0.05}, {1.5, -2.0, 0.8});
  qv_mesh::TriMesh out;
  for (const Vec3& q : qva_algo::gingiva::deform_scan(v, blend, moves)) {
    // The head motion is applied after the teeth have moved and to all points alike, so it changes
    // nothing between them; the visit has to find and undo it by registration.
    const Vec3 m = qva_algo::visits::transform_point(motion, q);
    out.vertices.push_back({float(m[0]), float(m[1]), float(m[2])});
  }
  out.faces = ls.mesh->faces;
  // STL stores loose triangles without labels, so the visit command gets neither the tooth colours
  // nor the shared points of the plan scan.
  EXPECT_TRUE(qv_mesh::io::write(file, out, qv_mesh::io::MeshFormat::Stl));
  return file;
}

// The tooth whose crown the plan moves furthest by the stage.
Fdi furthest(const Planned& p, uint32_t stage) {
  // Measured on the crown's points and not on the tooth's origin, so a tooth that mainly turns is
  // judged by how far its surface goes.
  const auto ls = qva_module::commands::staging::open_labelled_scan(p.state, p.s, Arch::Upper).value().value();
  double best = -1;
  Fdi out = fdi(11);
  for (const auto& [t, frame] : p.s.tooth_frames) {
    const auto d = qva_algo::visits::delta_at(qva_algo::teeth::rest_pose(frame), p.s.stages, t, stage);
    double far = 0;
    for (size_t i = 0; i < ls.labels.size(); ++i)
      if (ls.labels[i] == t.get()) {
        const Vec3 q{ls.mesh->vertices[i][0], ls.mesh->vertices[i][1], ls.mesh->vertices[i][2]};
        far = std::max(far, qva_algo::norm(qva_algo::sub(qva_algo::visits::transform_point(d, q), q)));
      }
    if (far > best) best = far, out = t;
  }
  // A held tooth that the plan hardly moves would pass as on track, so the test needs more than 1
  // mm here.
  EXPECT_GT(best, 1.0) << "the held tooth must be well off its plan";
  return out;
}

// Parameters go in as JSON text and pass through the command's parameter parser, so defaults and
// refused fields are covered too. A failed read comes back as an error of the same kind as one
// from the run.
CommandResult<RunOutput> visit(const qv_case::CaseState& c, const std::string& json) {
  auto p = qva_module::commands::parse_params<Params>(qv_json::parse(json).value());
  if (!p) return std::unexpected(p.error());
  return run_visit(c, *p, qv_jobs::JobCtx::detached(), kDay);
}

// Dumping the path as a JSON value adds the quotes and escapes it needs inside the parameter text.
std::string scan_param(const std::filesystem::path& f) { return Value(f.string()).dump(); }

TEST(ControlVisit, OneToothHeldBackIsTheOnlyOneBehindAndTheReplanKeepsTheDelivered) {
  TempDir dir;
  const Planned p = planned();
  const uint32_t total = static_cast<uint32_t>(p.s.stages.size());
  ASSERT_GE(total, 4u);
  // At the last aligner the other teeth stand at their final positions, and the re-plan has to add
  // stages after the whole plan.
  const uint32_t at = total;
  const Fdi held = furthest(p, at);
  const auto file = visit_scan(p, at, held, dir.path() / "progress.stl");

  auto r = visit(p.state, R"({"scan": )" + scan_param(file) + R"(, "stage": )" + std::to_string(at) + "}");
  ASSERT_TRUE(r) << r.error().message();
  const Value& out = r->second;
  EXPECT_EQ(out["decision"], "refinement");
  ASSERT_EQ(out["behind"].size(), 1u) << out["behind"].dump();
  EXPECT_TRUE(out["behind"].contains(held.to_string())) << out["behind"].dump();
  // 0.75 is the lag speed used when the parameters give none.
  EXPECT_EQ(out["speed"], (Value{{held.to_string(), 0.75}}));
  EXPECT_EQ(out["on_track"].get<size_t>() + 1, out["teeth"].get<size_t>());
  // A small residual shows that the head motion was found and that the held tooth did not pull the
  // fit off.
  EXPECT_LT(out["registration_rms_mm"].get<double>(), 0.5);
  EXPECT_EQ(out["visit"], 1);
  EXPECT_EQ(out["date"], "2026-03-01");
  EXPECT_EQ(out["stage"], at);
  EXPECT_TRUE(out["summary"].get<std::string>().ends_with("; refinement suggested"));
  const AlignersState s1 = data(r->first);
  ASSERT_EQ(s1.visits.size(), 1u);
  EXPECT_EQ(s1.visits[0].source_name, "progress.stl");
  EXPECT_EQ(s1.stages, p.s.stages);  // the plan itself is not touched
  const auto stored = r->first.blobs.require(*s1.visits[0].scan).value();
  EXPECT_EQ(stored->vertices.size(), qv_mesh::io::read_scan(file, 0.0f).value().mesh.vertices.size());
  // Both outcomes of the segmentation are allowed. What must hold is that labels are stored
  // exactly when the visit says it was segmented.
  EXPECT_EQ(stored->vertex_labels.has_value(), s1.visits[0].segmented);

  // The second visit on the result is number 2; the whole plan on track.
  const auto on_plan = visit_scan(p, at, std::nullopt, dir.path() / "on_plan.stl");
  auto second = visit(r->first, R"({"scan": )" + scan_param(on_plan) + R"(, "stage": )" + std::to_string(at) +
                                    R"(, "segment": false})");
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->second["visit"], 2);
  EXPECT_EQ(second->second["decision"], "on_track");
  EXPECT_TRUE(second->second["behind"].empty());
  EXPECT_TRUE(second->second["segmentation_note"].is_null());
  EXPECT_FALSE(second->second["segmented"].get<bool>());

  // Re-plan from visit 1: the delivered stages stay bit for bit, the held
  // tooth starts where it was measured, at the lag speed.
  auto re = run_replan(r->first, {.visit = 1}, qv_jobs::JobCtx::detached());
  ASSERT_TRUE(re) << re.error().message();
  const Value& ro = re->second;
  // The visit was at the last aligner, so the whole old plan is kept and the new stages follow it:
  // with 20 old aligners the first new one is 21.
  EXPECT_EQ(ro["kept_aligners"], at);
  EXPECT_EQ(ro["first_new_aligner"], at + 1);
  EXPECT_EQ(ro["from"], (Value{{"stage", at}, {"visit", 1}}));
  EXPECT_EQ(ro["speed"], (Value{{held.to_string(), 0.75}}));
  const AlignersState s2 = data(re->first);
  ASSERT_GE(s2.stages.size(), at);
  for (uint32_t k = 0; k < at; ++k) EXPECT_EQ(s2.stages[k], p.s.stages[k]) << "stage " << k + 1;
  EXPECT_EQ(s2.stages.size(), ro["total_aligners"].get<size_t>());
  for (size_t k = 0; k < s2.stages.size(); ++k) EXPECT_EQ(s2.stages[k].index, k + 1);
  // The summary described the plan as first staged and no longer fits a plan that was continued
  // differently, so it is removed.
  EXPECT_FALSE(s2.staging_results.contains(qv_case::ScanRole::Upper));
  // Every tooth ends at its final position.
  for (const auto& [t, pose] : s2.setup.poses) {
    const Pose& end = s2.stages.back().poses.at(t);
    EXPECT_NEAR(qva_algo::norm(qva_algo::sub(end.t, pose.t)), 0.0, 1e-6) << t.to_string();
  }
}

// A visit that finds the whole arch on track, early, later and halfway: the
// re-plan keeps the plan as it is, so the treatment keeps its number of
// aligners.
TEST(Replan, FromAnOnTrackVisitThePlanGoesOn) {
  TempDir dir;
  const Planned p = planned();
  const uint32_t total = static_cast<uint32_t>(p.s.stages.size());
  ASSERT_GT(total, 10u);
  qv_case::CaseState c = p.state;
  uint32_t number = 0;
  for (uint32_t at : {1u, 5u, 10u, total / 2}) {
    const auto file = visit_scan(p, at, std::nullopt, dir.path() / ("at" + std::to_string(at) + ".stl"));
    auto v = visit(c, R"({"scan": )" + scan_param(file) + R"(, "stage": )" + std::to_string(at) +
                          R"(, "segment": false})");
    ASSERT_TRUE(v) << v.error().message();
    ASSERT_EQ(v->second["decision"], "on_track") << at;
    // The case gathers the visits, so they are numbered 1 to 4 and number follows them. The
    // re-planned case is not carried over, so each round starts from the first plan.
    c = v->first;
    auto re = run_replan(c, {.visit = ++number}, qv_jobs::JobCtx::detached());
    ASSERT_TRUE(re) << re.error().message();
    EXPECT_EQ(re->second["kept_aligners"].get<uint32_t>() + re->second["new_aligners"].get<uint32_t>(), total) << at;
    EXPECT_EQ(re->second["total_aligners"], total) << at;
    EXPECT_EQ(data(re->first).stages, p.s.stages) << at;
  }
  // A slowed tooth is a change: the arch is staged afresh from the visit.
  AlignersState s = data(c);
  // Only the stored visit is changed; its scan stays on track. Lowering the speed of one tooth is
  // enough to keep the old plan from simply being continued.
  s.visits.back().speed[s.stages.front().poses.begin()->first] = 0.75;
  c.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(s));
  auto re = run_replan(c, {.visit = number}, qv_jobs::JobCtx::detached());
  ASSERT_TRUE(re) << re.error().message();
  EXPECT_FALSE(data(re->first).staging_results.contains(qv_case::ScanRole::Upper));
}

TEST(ControlVisit, RefusalsInTheirOrder) {
  TempDir dir;
  const Planned p = planned();
  const auto file = visit_scan(p, 1, std::nullopt, dir.path() / "scan.stl");
  const std::string scan = R"("scan": )" + scan_param(file);
  struct Case {
    std::string params;
    std::string text;
  };
  // A lag speed of 0 gets the message about positive numbers and not the one about the range, so
  // positivity is checked first. The date has the right form but names a day that does not exist.
  // A path with a leading blank is refused and not trimmed.
  const std::vector<Case> cases = {
      {R"({"scan": "   "})", "scan is required: the path of the progress scan"},
      {"{" + scan + R"(, "lag_speed": 0})", "lag_speed must be a positive number"},
      {"{" + scan + R"(, "linear_mm": 0})", "linear_mm must be a positive number"},
      {"{" + scan + R"(, "lag_speed": 0.2999})", "lag_speed must be between 0.3 and 1 (got 0.2999)"},
      {"{" + scan + R"(, "lag_speed": 1.01})", "lag_speed must be between 0.3 and 1 (got 1.01)"},
      {"{" + scan + R"(, "date": "2026-02-30"})", "date `2026-02-30` is not YYYY-MM-DD"},
      {"{" + scan + R"(, "arch": "lower"})", "the lower arch has no 3D teeth: run 3D teeth first"},
      {"{" + scan + R"(, "stage": 999})",
       "aligner 999 is not in the plan (" + std::to_string(p.s.stages.size()) + " aligners)"},
      {R"({"scan": " )" + file.string() + R"("})", ""},
      {R"({"scan": "x", "speed": 1})", ""},
  };
  for (const auto& c : cases) {
    auto r = visit(p.state, c.params);
    ASSERT_FALSE(r) << c.params;
    EXPECT_EQ(r.error().kind, qv_command::CommandError::Kind::Invalid) << c.params;
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text, c.text) << c.params;
    }
  }
  // Stage 0 needs no aligners; the bounds of the lag speed are accepted.
  for (const char* extra : {R"(, "stage": 0, "lag_speed": 0.3, "segment": false})", R"(, "lag_speed": 1, "segment": false})"}) {
    auto r = visit(p.state, "{" + scan + extra);
    EXPECT_TRUE(r) << extra << " " << r.error().message();
  }
}

TEST(ControlVisit, BothArchesTheFileNameDecidesAndNumbersCountBothArches) {
  TempDir dir;
  auto demo = qva_testkit::planning::demo_case();
  // Three visits of the other arch are stored beforehand, so the next number shows whether the
  // count is kept per arch or for the whole case. Only the latter gives 4.
  for (uint32_t n = 1; n <= 3; ++n) {
    qva_model::Visit v;
    v.number = n;
    v.arch = qv_case::ScanRole::Lower;
    demo.s.visits.push_back(v);
  }
  // The staging is not run here, so the plan has no stages and the teeth stand at their start.
  const Planned p{demo.with_state(), demo.s};
  // With both arches in the case and no arch given, the word upper in the file name has to settle
  // it.
  const auto file = visit_scan(p, 0, std::nullopt, dir.path() / "upper_progress.stl");
  auto r = visit(p.state, R"({"scan": )" + scan_param(file) + R"(, "segment": false})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->second["arch"], "upper");
  EXPECT_EQ(r->second["stage"], 0);  // no aligners: the initial situation
  EXPECT_EQ(r->second["visit"], 4);
  EXPECT_EQ(r->second["decision"], "on_track");
  EXPECT_TRUE(r->second["speed"].empty());
  EXPECT_EQ(r->second["summary"], r->second["teeth"].dump() + "/" + r->second["teeth"].dump() +
                                      " teeth on track at aligner 0");
}

TEST(VisitScan, PickArchAndCrownSamples) {
  AlignersState s;
  auto arch = [&](std::optional<Arch> given) { return pick_arch(given, s); };
  EXPECT_EQ(arch(std::nullopt).error().text, "the case has no 3D teeth: run 3D teeth first");
  s.tooth_frames[fdi(31)] = {};
  s.tooth_frames[fdi(47)] = {};
  EXPECT_EQ(arch(std::nullopt).value(), Arch::Lower);
  EXPECT_EQ(arch(Arch::Upper).value(), Arch::Upper);
  s.tooth_frames[fdi(11)] = {};
  EXPECT_EQ(arch(std::nullopt).error().text, "the case has both arches: say which one (arch)");

  // Two triangles of 13 and one shared with the gum; the labels stop short
  // of the last vertex, which reads as gum.
  const std::vector<Vec3> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}};
  // The first two triangles lie in the plane z = 0 and wind so that their normals point to +z. The
  // third reaches vertex 5, which has no label, and so counts as gum.
  const std::vector<Tri> f = {{0, 1, 2}, {1, 3, 2}, {3, 4, 5}};
  const std::vector<uint16_t> labels = {13, 13, 13, 13, 13};
  // The frame of 13 is moved by 1 in x, so the scan point (1, 0, 0) becomes its origin. Tooth 14
  // has a frame but no points, and gets an empty entry, not a missing one.
  const std::map<Fdi, Pose> rest = {{fdi(13), shift(1, 0, 0)}, {fdi(14), Pose::identity()}};
  qv_case::CaseState c{qv_case::Case::make("V")};
  auto samples = crowns(c, {}, v, f, labels, rest);
  ASSERT_TRUE(samples) << samples.error().message();
  const auto& [pts, nrm] = samples->at(fdi(13));
  ASSERT_EQ(pts.size(), 5u);
  EXPECT_EQ(pts[1], (Vec3{0, 0, 0}));  // in the tooth's own frame
  EXPECT_EQ(nrm[0], (Vec3{0, 0, 1}));
  EXPECT_EQ(nrm[4], (Vec3{0, 0, 0}));  // touches only the face with the gum
  EXPECT_TRUE(samples->at(fdi(14)).first.empty());
  // Index 6 is one past the six points, so the face is refused and not read beyond them.
  EXPECT_FALSE(crowns(c, {}, v, {{0, 1, 6}}, labels, rest));

  // A stored crown wins over the scan's labels; a missing blob is an error.
  qv_mesh::TriMesh crown({{0, 0, 5}, {1, 0, 5}, {0, 1, 5}}, {{0, 1, 2}});
  const auto ref = c.blobs.insert(crown);
  auto with_crown = crowns(c, {{fdi(13), ref}}, v, f, labels, rest);
  ASSERT_TRUE(with_crown);
  EXPECT_EQ(with_crown->at(fdi(13)).first, (std::vector<Vec3>{{-1, 0, 5}, {0, 0, 5}, {-1, 1, 5}}));
  qv_case::CaseState empty{qv_case::Case::make("W")};
  EXPECT_EQ(crowns(empty, {{fdi(13), ref}}, v, f, labels, rest).error().kind, qv_command::CommandError::Kind::Case);
}

TEST(VisitScan, ToothJsonRoundsAndReadErrorsNameTheDetail) {
  qva_model::ToothTracking t;
  t.on_track = true;
  t.linear_mm = 0.12345;
  t.angular_deg = 1.25;
  t.efficacy_pct = 32.5;
  t.planned_mm = 0.555;
  t.rms_mm = 0.0425;
  t.deviation.torque_deg = -0.125;
  const Value v = tooth_json(t);
  // The number of decimals differs per field: two for the distance, one for the angle, none for
  // the efficacy, three for the residual. Halves go away from zero: 1.25 gives 1.3, 32.5 gives 33
  // and -0.125 gives -0.13.
  EXPECT_EQ(v["deviation_mm"], 0.12);
  EXPECT_EQ(v["deviation_deg"], 1.3);
  EXPECT_EQ(v["efficacy_pct"], 33.0);
  EXPECT_EQ(v["rms_mm"], 0.043);
  EXPECT_EQ(v["deviation"]["torque_deg"], -0.13);
  EXPECT_FALSE(v.contains("achieved"));
  t.efficacy_pct.reset();
  EXPECT_TRUE(tooth_json(t)["efficacy_pct"].is_null());

  auto missing = read_visit_scan("/nonexistent/dir/none.stl", qv_jobs::JobCtx::detached());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, qv_command::CommandError::Kind::Invalid);
  EXPECT_TRUE(missing.error().text.ends_with(")")) << missing.error().text;
}

// --- re-plan ---------------------------------------------------------------------

TEST(Replan, FromAStageKeepsItAndPlansOnlyTheIprLeft) {
  Planned p = planned();
  // One planned contact of 0.4 mm, 0.1 of it done at stage 1 (stored the
  // other way round).
  const auto [a, b] = std::pair{fdi(11), fdi(21)};
  p.s.setup.ipr = {{{a, b}, 0.4}};
  // The IPR the stages already carry is cleared first, so that the amounts below are the only ones
  // in the sum.
  for (auto& st : p.s.stages) st.ipr.clear();
  p.s.stages[0].ipr = {{{b, a}, 0.1}};
  // Stage 3 lies after the kept stages, so its 0.3 does not count as done: 0.4 - 0.1 leaves 0.3 to
  // plan again. Counting it too would leave nothing.
  p.s.stages[2].ipr = {{{a, b}, 0.3}};
  // A lower tooth's plan of its own, which the merge must leave alone.
  for (auto& st : p.s.stages) st.poses[fdi(31)] = shift(0.01 * st.index);
  qv_case::CaseState c = p.state;
  c.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(p.s));

  auto re = run_replan(c, {.stage = 2}, qv_jobs::JobCtx::detached());
  ASSERT_TRUE(re) << re.error().message();
  EXPECT_EQ(re->second["ipr_remaining"], Value::array({Value{{"between", Value::array({11, 21})}, {"mm", 0.3}}}));
  const AlignersState s = data(re->first);
  EXPECT_EQ(s.stages[0], p.s.stages[0]);
  EXPECT_EQ(s.stages[1], p.s.stages[1]);
  double later = 0;
  for (size_t k = 2; k < s.stages.size(); ++k)
    for (const auto& e : s.stages[k].ipr) later += e.amount_mm;
  EXPECT_NEAR(later, 0.3, 1e-12);  // the contact's events add up to what is left
  for (size_t k = 0; k < s.stages.size(); ++k) {
    // The lower tooth follows its own plan and then holds: with an old plan of 20, the 23rd stage
    // still has the x of stage 20, which is 0.2.
    const uint32_t own = std::min<uint32_t>(static_cast<uint32_t>(k + 1), static_cast<uint32_t>(p.s.stages.size()));
    EXPECT_EQ(s.stages[k].poses.at(fdi(31)), shift(0.01 * own)) << k;
  }

  // Stage 0: nothing kept, numbered from 1.
  auto zero = run_replan(c, {.stage = 0}, qv_jobs::JobCtx::detached());
  ASSERT_TRUE(zero) << zero.error().message();
  EXPECT_EQ(zero->second["first_new_aligner"], 1);
  EXPECT_EQ(zero->second["ipr_remaining"][0]["mm"], 0.4);
}

TEST(Replan, Refusals) {
  const Planned p = planned();
  auto err = [&](const ReplanParams& rp) { return run_replan(p.state, rp, qv_jobs::JobCtx::detached()).error().text; };
  EXPECT_EQ(err({.visit = 1, .stage = 1}),
            "give either visit (start from its measured positions) or stage (start from the plan), not both");
  EXPECT_EQ(err({.visit = 3}), "there is no visit 3");
  EXPECT_EQ(err({}), "there is no control visit to start from: run Control visit first");
  EXPECT_EQ(err({.stage = 999}), "aligner 999 is not in the plan (" + std::to_string(p.s.stages.size()) + " aligners)");
  EXPECT_EQ(err({.arch = Arch::Lower, .stage = 0}), "the lower arch has no final position: run Final position first");
  AlignersState with_visit = p.s;
  qva_model::Visit v;
  v.number = 1;
  v.arch = qv_case::ScanRole::Upper;
  with_visit.visits.push_back(v);
  qv_case::CaseState c = p.state;
  c.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(with_visit));
  EXPECT_EQ(run_replan(c, {.arch = Arch::Lower, .visit = 1}, qv_jobs::JobCtx::detached()).error().text,
            "visit 1 is of the upper arch");
  // With no visit named, only visits of the asked arch are looked at, so the one of the upper arch
  // is not taken in its place.
  EXPECT_EQ(run_replan(c, {.arch = Arch::Lower}, qv_jobs::JobCtx::detached()).error().text,
            "there is no control visit to start from: run Control visit first");
  auto bad = qva_module::commands::find("aligners.followup.tracking")
                 ->execute(c, qv_json::parse(R"([null, null, null, null, 1])").value(), qv_jobs::JobCtx::detached());
  EXPECT_TRUE(bad.error().text.starts_with("parameters: "));
}

TEST(Replan, MergeHoldsTheArchAfterAShorterSeriesAndDropsOnlyTrailingEmptyStages) {
  auto stage = [](uint32_t i, std::map<Fdi, Pose> poses, std::vector<qva_model::IprStep> ipr = {}) {
    Stage s;
    s.index = i;
    s.poses = std::move(poses);
    s.ipr = std::move(ipr);
    return s;
  };
  const std::vector<Fdi> teeth = {fdi(11), fdi(21)};
  // Upper planned over three stages, lower over two.
  std::vector<Stage> stored = {stage(1, {{fdi(11), shift(1)}, {fdi(31), shift(5)}}, {{{fdi(11), fdi(21)}, 0.2}}),
                               stage(2, {{fdi(11), shift(2)}, {fdi(31), shift(6)}}, {{{fdi(31), fdi(41)}, 0.1}}),
                               stage(3, {{fdi(11), shift(3)}, {fdi(31), shift(6)}})};
  const std::vector<Stage> fresh = {stage(1, {{fdi(11), shift(9)}, {fdi(21), shift(8)}})};
  auto merged = stored;
  merge_arch(merged, Arch::Upper, fresh, teeth);
  // The third stage stays although the lower tooth no longer moves there, because it still holds a
  // pose; this merge drops only trailing stages that hold nothing.
  ASSERT_EQ(merged.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(merged[k].index, k + 1);
    EXPECT_EQ(merged[k].poses.at(fdi(11)), shift(9));
    EXPECT_EQ(merged[k].poses.at(fdi(31)), stored[k].poses.at(fdi(31)));
  }
  // The old IPR between 11 and 21 belongs to the replaced arch and goes with it; the one between
  // lower teeth is kept.
  EXPECT_TRUE(merged[0].ipr.empty());
  EXPECT_EQ(merged[1].ipr, stored[1].ipr);

  // No new series: the arch leaves every stage; only stages at the end that
  // hold nothing go.
  std::vector<Stage> upper_only = {stage(1, {{fdi(11), shift(1)}}), stage(2, {{fdi(11), shift(2)}})};
  merge_arch(upper_only, Arch::Upper, {}, teeth);
  EXPECT_TRUE(upper_only.empty());
  std::vector<Stage> gap = {stage(1, {{fdi(11), shift(1)}}), stage(2, {{fdi(11), shift(2)}}, {{{fdi(31), fdi(32)}, 0.1}})};
  merge_arch(gap, Arch::Upper, {}, teeth);
  // Stage 1 ends up empty but comes before a stage with an IPR, so it stays and the IPR keeps its
  // number 2.
  ASSERT_EQ(gap.size(), 2u);
  EXPECT_EQ(gap[1].index, 2u);
}

}  // namespace
