// The manual tools against the aligner module's real commands: every
// parameter object the tools emit passes the command's schema, and a
// scripted brush stroke changes the labels of a segmented scan-like arch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "fixture.hpp"
#include "qv_workspace/tools/manual.hpp"
#include "qv_workspace/view/overlay.hpp"
#include "qva_module/commands/manual.hpp"
#include "qva_module/module.hpp"
#include "arch.hpp"

namespace qv_workspace {
namespace {

using namespace manual;
using qv_json::Value;
using tools_test::pick;
using tools_test::seed;
using tools_test::tiny_case;

using tools_test::kEye;

// Every shape of request the tools send, by command.
std::vector<std::pair<std::string, Value>> emitted() {
  // Requests are added in the order they are made and Manual is reused throughout, so moving a
  // block also changes the tool, tooth and flags that later blocks see.
  std::vector<std::pair<std::string, Value>> out;
  // An action that is no Run, such as a hint, fails the test instead of silently leaving a request
  // shape unchecked.
  const auto add = [&](const ManualAction& a) {
    if (const auto* r = std::get_if<manual::Run>(&a)) out.emplace_back(std::string(r->command), r->params);
    else ADD_FAILURE() << "no request";
  };
  // Mark 11 sits on the upper strip's first vertex (z = 5) and mark 41 on the lower strip's (z =
  // 0), so the clicks below can hit a mark exactly.
  const auto t = tiny_case({seed(11, 0, 0, 5), seed(41, 0, 0, 0)});
  const auto& s = *t.state;
  Manual m;
  m.tool = Tool::Brush;
  m.tooth = 11;
  // The radius has more than three decimals so that the schema sees the rounded number the tools
  // send.
  m.radius_mm = 1.23456f;
  add(handle(m, s, Event{Event::Kind::Click, {pick(t.ids[0], 0, {0, 0, 5})}}, kEye));
  add(handle(m, s, Event{Event::Kind::Stroke, {pick(t.ids[0], 0, {0, 0, 5}), pick(t.ids[0], 2, {1.5f, 0, 5})}}, kEye));
  // The last two flags are Shift and Ctrl; together they give the fill shape of the brush request.
  add(handle(m, s, Event{Event::Kind::Click, {pick(t.ids[1], 0, {0, 0, 0})}, 0, true, true}, kEye));
  // With tooth 0 the label under the pick chooses the tooth. Face 8 starts at a vertex labelled
  // 21, which has no mark, giving "add"; face 0 is labelled 11, which has one, giving "move"; the
  // Shift click on the lower scan gives "delete".
  m.tool = Tool::Seeds;
  m.tooth = 0;
  add(handle(m, s, Event{Event::Kind::Click, {pick(t.ids[0], 8, {6, 0, 5})}}, kEye));
  add(handle(m, s, Event{Event::Kind::Click, {pick(t.ids[0], 0, {0, 0, 5})}}, kEye));
  add(handle(m, s, Event{Event::Kind::Click, {pick(t.ids[1], 0, {0, 0, 0})}, 0, true, false}, kEye));
  add(delete_mark(s, 11));
  // Takes the path of the Apply button: params_for returns either parameters or a hint key, and a
  // hint here means that the setup above the call is incomplete.
  const auto settings = [&](Tool tool) {
    auto r = params_for(m, tool, 4);
    if (auto* v = std::get_if<Value>(&r)) out.emplace_back(std::string(command_of(tool)), *v);
    else ADD_FAILURE() << "hint for " << command_of(tool);
  };
  // Clean is added before tooth 21 is set as well as after it, because its tooth is optional.
  m.rings = 3;
  settings(Tool::Clean);
  m.tooth = 21;
  m.dst = 22;
  for (Tool tool : {Tool::Clean, Tool::Renumber, Tool::Missing, Tool::Rebuild}) settings(tool);
  m.delta = {0.5, -0.25, 0, 3, -2, 10};
  // Without this flag params_for answers Adjust with a hint, whatever delta holds.
  m.delta_set = true;
  settings(Tool::Adjust);
  m.at_stage = m.refuse = true;
  settings(Tool::Adjust);
  // One request for each of the six movement rows, a step of -1 times 0.1 mm or 1 degree. at_stage
  // is still set, so stage 4 goes along, while the reset below passes stage 0 and carries no
  // stage.
  for (size_t row = 0; row < 6; ++row) out.emplace_back("aligners.planning.movements", step_params(m, row, -1, 0.1, 1, 4));
  out.emplace_back("aligners.planning.movements", reset_params(m, 0));
  // The case has both arches, so the first click settles the arch and places a point; key 0 then
  // skips a number and key 2 sends the two steps.
  m.sequence = Sequence::start(s, true);
  sequence_click(m, s, pick(t.ids[0], 0, {0, 0, 5}), kEye);
  sequence_key(m, 0);
  add(sequence_key(m, 2));
  // Three-point bite: the lower pair alone, then with the upper pair.
  for (bool upper : {false, true}) {
    bite::BitePicks b;
    for (int k = 0; k < (upper ? 12 : 6); ++k) {
      // Clicks come in threes: lower, bite, upper, bite. For k = 4, k / 3 is 1, so the bite scan
      // is chosen; for k = 7 it is 2 and k is at least 6, so the upper.
      const uint64_t id = t.ids[(k / 3) % 2 == 0 ? (k < 6 ? 1 : 0) : 2];
      const auto a = b.click(s, pick(id, uint32_t(k % 3), {1.23456f * float(k), 0, 0}), kEye);
      if (k == 11) add(a);
    }
    // Six clicks cover the lower pair alone and need finish() to send it, whereas the twelfth
    // click of the full set returns the request itself.
    if (!upper) add(b.finish());
  }
  out.emplace_back("aligners.settings.setup", Value{{"adjust_step_mm", 0.25}});
  return out;
}

// Pairs each request with its command's schema, lets a Python script validate the whole batch in
// one process, and reads back one list of error messages per request.
TEST(ManualCommands, EveryRequestPassesItsSchema) {
  const auto specs = qva_module::AlignersModule().command_specs();
  const auto requests = emitted();
  Value in = Value::array();
  std::map<std::string, bool> covered;
  for (const auto& [id, params] : requests) {
    auto it = std::find_if(specs.begin(), specs.end(), [&](const auto& s) { return s.id == id; });
    ASSERT_NE(it, specs.end()) << id;
    in.push_back({{"schema", it->schema()}, {"params", params}});
    covered[id] = true;
  }
  // Every command of a click or Apply tool is exercised.
  for (size_t i = 0; i < 8; ++i) EXPECT_TRUE(covered.count(std::string(command_of(Tool(i))))) << command_of(Tool(i));
  // The loop above takes Tool values 0 to 7; the sequence and the three-point bite are looked up
  // by name.
  EXPECT_TRUE(covered.count("aligners.preparation.numbering.sequence"));
  EXPECT_TRUE(covered.count(std::string(bite::kThreePoints)));

  // The process id keeps test processes that run at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("qv-ws-manual-schema-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(dir / "in.json") << in.dump();
  std::ofstream(dir / "run.py") << "import json, sys\n"
                                   "from jsonschema import Draft202012Validator as V\n"
                                   "out = []\n"
                                   "for c in json.load(open(sys.argv[1])):\n"
                                   "    v = V(c['schema'])\n"
                                   "    out.append([e.message for e in v.iter_errors(c['params'])])\n"
                                   "json.dump(out, open(sys.argv[2], 'w'))\n";
  const std::string cmd = "/usr/bin/python3 " + (dir / "run.py").string() + " " + (dir / "in.json").string() + " " +
                          (dir / "out.json").string();
  // A non-zero status also covers a missing interpreter or jsonschema package, so the test fails
  // rather than passing unchecked.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(dir / "out.json");
  std::stringstream ss;
  ss << f.rdbuf();
  const Value out = Value::parse(ss.str());
  std::filesystem::remove_all(dir);
  // The script keeps the input order, so entry i belongs to request i; equal sizes must hold
  // before indexing.
  ASSERT_EQ(out.size(), requests.size());
  for (size_t i = 0; i < requests.size(); ++i)
    EXPECT_EQ(out[i], Value::array()) << requests[i].first << " " << requests[i].second;
}

TEST(ManualCommands, ScriptedBrushStrokeRepaintsTheTooth) {
  static const qv_case::CaseState c = tools_test::segmented_upper(20'000);
  const auto& scan = c.case_.scans.front();
  const auto mesh = c.mesh(scan.mesh);
  const auto lm = overlay::scan_labels(c, scan.role, *mesh);
  ASSERT_TRUE(mesh && lm && lm->vertex_labels);
  const auto& labels = *lm->vertex_labels;
  const auto mp = tools_test::mark_pick(c, 11);
  ASSERT_TRUE(mp);
  const uint32_t v11 = mp->vertex;
  // The mark's vertex has to start as 11, or finding 12 there later would prove nothing.
  ASSERT_EQ(labels[v11], 11);
  const auto k = mp->pick;
  const auto eye = mp->eye;

  Manual m;
  m.tool = Tool::Brush;
  m.tooth = 12;
  m.radius_mm = 1.5f;
  ASSERT_TRUE(add_dab(m, k, {0, 0}));
  auto e = end_stroke(m, false, false);
  const ManualAction a = handle(m, c, *e, eye);
  const auto* r = std::get_if<manual::Run>(&a);
  ASSERT_TRUE(r);
  const auto specs = qva_module::commands::manual::specs();
  const auto spec = std::find_if(specs.begin(), specs.end(), [&](const auto& s) { return s.id == r->command; });
  ASSERT_NE(spec, specs.end());
  FeedbackCommand cmd(*spec, r->params, m.feedback);
  // apply returns a new state and c is const, so labels still holds the values from before the
  // stroke for the comparison below.
  auto next = cmd.apply(c, qv_jobs::JobCtx::detached());
  ASSERT_TRUE(next) << next.error().message();
  // As the command's own test expects: the mark's vertex is 12 now, and
  // both teeth changed and are to rebuild.
  const auto after = overlay::scan_labels(*next, scan.role, *mesh);
  ASSERT_TRUE(after && after->vertex_labels);
  EXPECT_EQ((*after->vertex_labels)[v11], 12);
  size_t changed = 0;
  // Each comparison adds 0 or 1, giving a count made independently of the command's own
  // changed_vertices.
  for (size_t i = 0; i < labels.size(); ++i) changed += (*after->vertex_labels)[i] != labels[i];
  ASSERT_EQ(m.feedback->items.size(), 1u);
  const Value& out = m.feedback->items[0].second;
  EXPECT_EQ(out["changed_teeth"], Value::array({11, 12}));
  EXPECT_EQ(out["changed_vertices"].get<size_t>(), changed);
  EXPECT_GT(changed, 5u);
  EXPECT_EQ(feedback_toast(m.feedback->items[0].first, out),
            (ViewToast{0, "ws-manual-to-rebuild", "11, 12", false}));
  std::printf("brush dab r=1.5 mm on a %zu-face arch: %zu vertices repainted\n", mesh->faces.size(), changed);
}

}  // namespace
}  // namespace qv_workspace
