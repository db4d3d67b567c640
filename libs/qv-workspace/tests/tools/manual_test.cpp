/*
 * Tests the manual tools without a window, from a pick on a mesh to the message shown after a
 * command. Most tests fill a Manual, feed it picks, events or keys on a tiny hand-written case,
 * and compare the returned action: a Run with exact JSON, a hint, or nothing. A recording host
 * shows what manual_action and open_tool do with the application, and a job thread checks the
 * queue that carries command outputs back. The toast tests then turn such outputs into messages,
 * and the last test reads tooth movements from a staged case.
 */
#include "qv_workspace/tools/manual.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "../view/fixture.hpp"
#include "fixture.hpp"
#include "qv_workspace/view/overlay.hpp"
#include "qva_algo/staging/vectors.hpp"
#include "qva_module/commands/manual.hpp"

namespace qv_workspace {
namespace {

using namespace manual;
using qv_json::Value;
using tools_test::pick;
using tools_test::seed;
using tools_test::tiny_case;

using tools_test::kEye;

// Returns null after recording a failure, so the caller's comparison goes on without dereferencing
// a missing Run.
Value run_params(const ManualAction& a, std::string_view command) {
  const auto* r = std::get_if<Run>(&a);
  if (!r) {
    ADD_FAILURE() << "not a Run";
    return nullptr;
  }
  EXPECT_EQ(r->command, command);
  return r->params;
}
// The placeholder matches no real key, so an action of another kind shows up as a readable
// mismatch.
std::string_view hint(const ManualAction& a) {
  const auto* h = std::get_if<Hint>(&a);
  return h ? h->key : std::string_view("<no hint>");
}

TEST(ManualTools, CommandTable) {
  for (size_t i = 0; i < kToolCount; ++i) EXPECT_EQ(from_command(command_of(Tool(i))), Tool(i));
  EXPECT_EQ(from_command("aligners.teeth.find"), std::nullopt);
  // Matching is exact: one trailing space is enough to make the name unknown.
  EXPECT_EQ(from_command("aligners.planning.movements "), std::nullopt);
  // This is the menu leaf that opening the brush selects, not the brush's own command, so it must
  // not map back to a tool.
  EXPECT_EQ(from_command("aligners.preparation.segmentation.automatic"), std::nullopt);
}

// Stands in for the application: its callbacks append to vectors that the tests inspect. They
// capture this, so a Host has to stay in place while a ToolHost or RunHost made from it is in use.
struct Host {
  std::vector<qv_module_api::CommandSpec> specs = qva_module::commands::manual::specs();
  std::vector<ViewToast> toasts;
  std::vector<std::string> selected;
  std::vector<std::unique_ptr<qv_command::Command>> started;
  ViewState view;
  // What the menu callback answers; false plays a menu that lacks the requested leaf.
  bool menu_ok = true;
  StatePtr current = tiny_case().state;
  ToolHost tools() {
    return ToolHost{specs,
                    [this](std::string_view s) {
                      selected.emplace_back(s);
                      return menu_ok;
                    },
                    {},
                    [this](ViewToast t) { toasts.push_back(std::move(t)); },
                    current,
                    &view};
  }
  // Started commands are stored and not applied, so a test sees what would run without any change
  // to the case.
  RunHost runs() {
    return RunHost{specs, [this](std::unique_ptr<qv_command::Command> c) { started.push_back(std::move(c)); },
                   [this](ViewToast t) { toasts.push_back(std::move(t)); }, {}};
  }
};

// Opening the brush saves both layer flags and turns them on; closing it, or switching to another
// tool, puts the saved values back.
TEST(ManualTools, LayerFlagsSavedAndRestored) {
  Host h;
  Manual m;
  // Brush on with both layers off: both on; closing turns them off again.
  ASSERT_TRUE(open_tool(m, Tool::Brush, h.tools()));
  EXPECT_EQ(h.selected.back(), "aligners.preparation.segmentation.automatic");
  EXPECT_TRUE(h.view.colours_on && h.view.numbers_on);
  h.view.numbers_on = false;  // the user's change meanwhile is not kept
  close_tool(m, &h.view);
  EXPECT_FALSE(h.view.colours_on || h.view.numbers_on);
  // Brush then Seeds restores at the switch; Seeds then close leaves them.
  h.view.colours_on = true;
  // The saved pair is now colours on, numbers off. Two different values show that each flag is
  // restored by itself and not both set to one value.
  ASSERT_TRUE(open_tool(m, Tool::Brush, h.tools()));
  ASSERT_TRUE(open_tool(m, Tool::Seeds, h.tools()));
  EXPECT_TRUE(h.view.colours_on);
  EXPECT_FALSE(h.view.numbers_on);
  // Seeds saved nothing, so closing it must not apply an old pair a second time.
  close_tool(m, &h.view);
  EXPECT_TRUE(h.view.colours_on);
  EXPECT_FALSE(h.view.numbers_on);
  EXPECT_FALSE(m.tool);
}

// A refused open has to leave the current tool and its sequence as they were, for both causes: no
// such command, and no such menu leaf.
TEST(ManualTools, OpenFailsWithoutCommandOrMenuLeaf) {
  Host h;
  Manual m;
  // Starts with the wrong value so that the check below proves that open_tool overwrites it.
  m.third_molars = true;
  ASSERT_TRUE(open_tool(m, Tool::Seeds, h.tools()));
  EXPECT_FALSE(m.third_molars);  // from the case's find-teeth settings
  EXPECT_EQ(m.picks_case, h.current);
  // A sequence in progress makes it visible if a refused open clears state before it has checked
  // everything.
  m.sequence = Sequence{};
  // The manual command list has no bite command: refused, state unchanged.
  EXPECT_FALSE(open_tool(m, Tool::Bite, h.tools()));
  // Brush does have a command in the list, so this refusal comes from the menu alone.
  h.menu_ok = false;
  EXPECT_FALSE(open_tool(m, Tool::Brush, h.tools()));
  EXPECT_EQ(m.tool, Tool::Seeds);
  EXPECT_TRUE(m.sequence);
  // One toast for each refusal.
  ASSERT_EQ(h.toasts.size(), 2u);
  EXPECT_EQ(h.toasts[0], (ViewToast{0, "module-command-not-available", std::nullopt, false}));
}

TEST(ManualTools, ActionsRunHintAndChooseBrush) {
  Host h;
  Manual m;
  ASSERT_TRUE(open_tool(m, Tool::Clean, h.tools()));
  // Choosing a brush label while another tool is open switches to the brush; 0 stands for gum and
  // is announced as "Gingiva".
  manual_action(m, ChooseBrush{0}, h.runs(), h.tools());
  EXPECT_EQ(m.tool, Tool::Brush);
  EXPECT_EQ(m.tooth, 0);
  ASSERT_EQ(h.toasts.size(), 1u);
  EXPECT_EQ(h.toasts[0], (ViewToast{0, "ws-manual-brush-chosen", "Gingiva", false}));
  // The planted pick is a marker: it survives if choosing another tooth just changes the label of
  // the open brush.
  m.stroke.push_back(pick(1, 0, {}));
  manual_action(m, ChooseBrush{16}, h.runs(), h.tools());
  EXPECT_EQ(m.stroke.size(), 1u);  // not reopened
  EXPECT_EQ(h.toasts.back().detail, "Tooth 16");
  // A running sequence blocks the choice, so tooth 16 must still be set afterwards.
  m.sequence = Sequence{};
  manual_action(m, ChooseBrush{21}, h.runs(), h.tools());
  EXPECT_EQ(h.toasts.back().key, "ws-manual-brush-busy");
  EXPECT_EQ(m.tooth, 16);

  manual_action(m, Hint{"ws-manual-no-seed"}, h.runs(), h.tools());
  EXPECT_EQ(h.toasts.back(), (ViewToast{0, "ws-manual-no-seed", std::nullopt, false}));
  // An unknown command gives the same key as a refused tool but at level 2 instead of 0, and
  // nothing is started.
  manual_action(m, manual::Run{"aligners.no-such", Value::object()}, h.runs(), h.tools());
  EXPECT_EQ(h.toasts.back(), (ViewToast{2, "module-command-not-available", std::nullopt, false}));
  EXPECT_TRUE(h.started.empty());
  // A known command is wrapped and handed to the host, keeping the id of its spec.
  manual_action(m, manual::Run{command_of(Tool::Delete), Value{{"fdi", 11}}}, h.runs(), h.tools());
  ASSERT_EQ(h.started.size(), 1u);
  EXPECT_EQ(h.started[0]->id(), "aligners.preparation.numbering.delete-seed");
}

// A spec whose output echoes its params; "fail" makes it fail.
qv_module_api::CommandSpec echo_spec() {
  qv_module_api::CommandSpec s;
  s.id = "aligners.test.echo";
  s.label_key = "x";
  s.run = [](const qv_case::CaseState& st, const Value& p,
             const qv_jobs::JobCtx&) -> qv_command::CommandResult<qv_module_api::RunOutput> {
    // The error path lets the test below check that a failed run leaves nothing in the feedback.
    if (p.contains("fail")) return std::unexpected(qv_command::CommandError::invalid("fail"));
    return qv_module_api::RunOutput{st, p};
  };
  return s;
}

// Outputs are queued on one thread and drained on another. Order matters because each output
// becomes a toast of its own.
TEST(FeedbackCommand, JobThreadAppendsInOrderAndFailuresAddNothing) {
  Manual m;
  const auto state = tiny_case().state;
  std::vector<std::string> recorded;
  std::thread job([&] {  // commands may land after their tool was closed
    for (int i = 0; i < 50; ++i) {
      // The last argument is a recorder called once for each successful run; the failing command
      // further down is built without one.
      FeedbackCommand c(echo_spec(), Value{{"i", i}}, m.feedback,
                        [&](std::string_view id, const Value&, const qv_case::CaseState&) { recorded.emplace_back(id); });
      ASSERT_TRUE(c.apply(*state, qv_jobs::JobCtx::detached()));
    }
    FeedbackCommand bad(echo_spec(), Value{{"fail", true}}, m.feedback);
    EXPECT_FALSE(bad.apply(*state, qv_jobs::JobCtx::detached()));
  });
  // The vector recorded has no lock of its own, so it may be read here only after the join.
  job.join();
  EXPECT_EQ(recorded.size(), 50u);
  std::vector<int> seen;
  // The first callback receives the queued items one by one with the command's id and output. It
  // returns no toast because just the order is of interest.
  centre::drain_feedback(
      *m.feedback,
      [&](const std::string& id, const Value& v) {
        EXPECT_EQ(id, "aligners.test.echo");
        seen.push_back(v["i"].get<int>());
        return std::nullopt;
      },
      [](const Value&) { return std::vector<ViewToast>{}; });
  ASSERT_EQ(seen.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[size_t(i)], i);
}

// target_of turns a pick into scan, vertex, label, point and view direction. The corner with the
// largest barycentric weight gives the vertex, and the first such corner wins a tie.
TEST(PickTargets, TargetOfAndHelpers) {
  const auto t = tiny_case();
  const auto& s = *t.state;
  // Face 2 of the upper strip is (2, 4, 3): corners 0 and 1 tie at 0.4.
  auto k = pick(t.ids[0], 2, {1.5f, 0.0f, 5.0f});
  k.bary = {0.4f, 0.4f, 0.2f};
  auto a = target_of(s, k, kEye);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->vertex, 2u);
  EXPECT_EQ(a->label, 11);
  EXPECT_EQ(a->role, qv_case::ScanRole::Upper);
  EXPECT_NEAR(a->point[0], 1.5, 1e-6);
  // From the eye (0, 0, 20) to the point (1.5, 0, 5) the direction is (1.5, 0, -15) divided by its
  // length of about 15.07, so z is about -0.995.
  EXPECT_NEAR(a->view_dir[2], -1.0 * 15.0 / std::sqrt(15.0 * 15.0 + 1.5 * 1.5), 1e-6);
  // Now corners 1 and 2 tie, which are vertices 4 and 3, and the earlier corner gives 4.
  k.bary = {0.2f, 0.4f, 0.4f};
  EXPECT_EQ(target_of(s, k, kEye)->vertex, 4u);
  // With the eye on the point there is no direction; the result is zeros and not the NaN of a
  // division by zero length.
  EXPECT_EQ(target_of(s, k, k.point)->view_dir, (std::array<double, 3>{0, 0, 0}));
  // Valid faces are 0 to 9, so 10 is the first index out of range and must be refused before the
  // face is read.
  k.face = 10;  // the strip has ten faces
  EXPECT_FALSE(target_of(s, k, kEye));
  // The mesh of a 3D tooth is no scan, so it has no target; tooth_of_mesh handles such
  // identifiers.
  EXPECT_FALSE(target_of(s, pick(ids::tooth_id(11), 0, {}), kEye));
  EXPECT_EQ(target_of(s, pick(t.ids[2], 0, {}), kEye)->label, 0);  // bite scan: no labels
  EXPECT_EQ(tooth_of_mesh(ids::tooth_id(11)), 11);
  EXPECT_EQ(tooth_of_mesh(ids::kToothBase), std::nullopt);
  // The base itself and 256 past it are the values just outside the tooth identifiers, and neither
  // may be read as a tooth.
  EXPECT_EQ(tooth_of_mesh(ids::kToothBase + 256), std::nullopt);

  // Coordinates are rounded to three decimals, halves away from zero: 1.2345 becomes 1.235 and
  // -1.2345 becomes -1.235.
  EXPECT_EQ(vec3({1.2345, -1.2345, 0.0004}), Value::parse("[1.235,-1.235,0.0]"));
  // JSON has no NaN or infinity, so those coordinates become null while the finite one is kept.
  EXPECT_EQ(vec3({std::nan(""), INFINITY, 2}), Value::parse("[null,null,2.0]"));
  // Channels are clamped to 0..1, scaled by 255 and rounded: 0.5 gives 127.5 and so 128, -1 gives
  // 0 and 2 gives 255. NaN gives 0 and alpha is 255.
  const struct {
    float r, g, b;
    qv_ui::Color want;
  } colours[] = {{0.5f, 0.0f, 1.0f, {128, 0, 255, 255}}, {-1.0f, 2.0f, NAN, {0, 255, 0, 255}}};
  for (const auto& c : colours) EXPECT_EQ(pos_color(c.r, c.g, c.b), c.want);
}

// The distance is taken from the last accepted dab on the same mesh and has to be strictly greater
// than a quarter of the radius.
TEST(BrushStroke, DabsAQuarterRadiusApart) {
  Manual m;
  m.radius_mm = 2.0f;  // dabs farther than 0.5 mm apart
  EXPECT_TRUE(add_dab(m, pick(7, 0, {0, 0, 0}), {1, 1}));
  EXPECT_FALSE(add_dab(m, pick(7, 0, {0.5f, 0, 0}), {2, 2}));  // exactly a quarter: not farther
  EXPECT_FALSE(add_dab(m, pick(8, 0, {3.0f, 0, 0}), {3, 3}));  // another mesh
  // Measured from the dab at x = 0, since the refused sample at 0.5 did not become the new
  // reference.
  EXPECT_TRUE(add_dab(m, pick(7, 0, {0.5001f, 0, 0}), {4, 4}));
  EXPECT_EQ(m.stroke_dots.size(), 2u);
  // end_stroke moves the picks into the event and empties both lists, so a second call has nothing
  // to send.
  auto e = end_stroke(m, true, false);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, Event::Kind::Stroke);
  EXPECT_EQ(e->picks.size(), 2u);
  EXPECT_TRUE(e->shift);
  EXPECT_TRUE(m.stroke.empty() && m.stroke_dots.empty());
  EXPECT_FALSE(end_stroke(m, false, false));
}

TEST(BrushStroke, ScriptedStrokeGivesExactParams) {
  const auto t = tiny_case();
  Manual m;
  m.tool = Tool::Brush;
  m.tooth = 11;
  // A quarter of this radius is about 0.309 mm, so in the stroke below the sample at 0.2 is
  // dropped and the one at 1.5 is kept.
  m.radius_mm = 1.23456f;
  // Across the upper strip, one sample on the lower scan that is left out.
  for (auto p : {pick(t.ids[0], 0, {0, 0, 5}), pick(t.ids[0], 0, {0.2f, 0, 5}), pick(t.ids[0], 2, {1.5f, 0, 5}),
                 pick(t.ids[1], 2, {1.5f, 0, 0}), pick(t.ids[0], 4, {3.0001f, 0.25f, 5})})
    add_dab(m, p, {0, 0});
  auto e = end_stroke(m, false, true);  // Ctrl does not make a stroke fill
  ASSERT_TRUE(e);
  // The first dab becomes centre and the later ones the stroke list, with 3.0001 sent as 3.0. The
  // eye is straight above the first dab, which makes view_dir exactly (0, 0, -1).
  const Value p = run_params(handle(m, *t.state, *e, {0, 0, 25}), "aligners.preparation.segmentation.manual-brush");
  EXPECT_EQ(p, Value::parse(R"({"arch":"upper","label":11,"centre":[0.0,0.0,5.0],"radius_mm":1.235,
                                "view_dir":[0.0,0.0,-1.0],"stroke":[[1.5,0.0,5.0],[3.0,0.25,5.0]]})"));
  // A click, a Shift+Ctrl click and a click on the bite scan.
  const Value click = run_params(handle(m, *t.state, Event{Event::Kind::Click, {pick(t.ids[0], 0, {0, 0, 5})}}, kEye),
                                 "aligners.preparation.segmentation.manual-brush");
  EXPECT_FALSE(click.contains("stroke"));
  EXPECT_EQ(click["radius_mm"], 1.235);
  // Shift with Ctrl fills with label 0, gum, although tooth 11 is chosen. A fill names the vertex
  // under the pick and carries no centre, radius or direction.
  const Value fill = run_params(
      handle(m, *t.state, Event{Event::Kind::Click, {pick(t.ids[1], 2, {1.5f, 0, 0})}, 0, true, true}, kEye),
      "aligners.preparation.segmentation.manual-brush");
  EXPECT_EQ(fill, Value::parse(R"({"arch":"lower","mode":"fill","label":0,"vertex":2})"));
  // The bite scan belongs to neither arch, so there are no labels to paint.
  EXPECT_EQ(hint(handle(m, *t.state, Event{Event::Kind::Click, {pick(t.ids[2], 0, {})}}, kEye)), "ws-manual-no-arch");
  // A drag that never stays on the scan it started on has no stroke key.
  m.stroke.clear();
  add_dab(m, pick(t.ids[0], 0, {0, 0, 5}), {});
  add_dab(m, pick(t.ids[1], 0, {3, 0, 0}), {});
  EXPECT_FALSE(run_params(handle(m, *t.state, *end_stroke(m, false, false), kEye), command_of(Tool::Brush))
                   .contains("stroke"));
}

TEST(Seeds, NearestWithinFourMillimetres) {
  // Seeds 11 and 21 exactly 4.0 mm from the origin, 12 just beyond; 41 is lower and nearer.
  const auto t = tiny_case({seed(12, 0, 0, 4.000001), seed(21, 0, 4, 0), seed(11, 4, 0, 0), seed(41, 1, 0, 0)});
  const auto& s = *t.state;
  // Seeds 21 and 11 are both 4.0 mm away and 21 comes first in the list; seed 12 precedes them but
  // lies outside the limit.
  EXPECT_EQ(nearest_seed(s, 0, {0, 0, 0}), 21);  // a tie keeps the earlier seed
  // The limit itself is included: 4.0 mm is found, and the next line shows that 4.000001 mm is
  // not.
  EXPECT_EQ(nearest_seed(*tiny_case({seed(12, 0, 0, 4.0)}).state, 0, {0, 0, 0}), 12);
  EXPECT_EQ(nearest_seed(*tiny_case({seed(12, 0, 0, 4.000001)}).state, 0, {0, 0, 0}), std::nullopt);
  EXPECT_EQ(nearest_seed(s, 0, {-4.1, -4.1, 0}), std::nullopt);
  EXPECT_EQ(nearest_seed(s, 1, {0, 0, 0}), 41);
  // The point lies exactly on seed 11, yet the answer is 41 at 3 mm, because upper seeds are left
  // out for the bite scan.
  EXPECT_EQ(nearest_seed(s, 2, {4, 0, 0}), 41);  // bite keeps the lower seeds
  // A case without the aligner state has no seeds and gives no result instead of failing.
  EXPECT_EQ(nearest_seed(*tiny_case({}, false).state, 0, {0, 0, 0}), std::nullopt);
}

// Covers what one click means for each kind of tool: Seeds adds, moves or deletes a mark, Delete
// removes one, and the settings tools just take over the clicked tooth.
TEST(Seeds, ClicksByTool) {
  // Seed 11 lies on the upper strip's first vertex; 41 on the lower strip.
  const auto t = tiny_case({seed(11, 0, 0, 5), seed(41, 0, 0, 0)});
  const auto& s = *t.state;
  Manual m;
  const auto click = [&](uint64_t id, uint32_t face, qv_viewport::Vec3 p, bool shift = false) {
    return handle(m, s, Event{Event::Kind::Click, {pick(id, face, p)}, 0, shift, false}, kEye);
  };
  EXPECT_TRUE(std::holds_alternative<Nothing>(click(t.ids[0], 0, {0, 0, 5})));  // no tool
  m.tool = Tool::Seeds;
  EXPECT_EQ(hint(click(t.ids[0], 4, {3, 0, 5})), "ws-manual-no-tooth");  // gum, no tooth chosen
  // Vertex 8 is labelled 21 and there is no mark 21 yet, so this is an add at the picked point.
  EXPECT_EQ(run_params(click(t.ids[0], 8, {6, 0, 5}), command_of(Tool::Seeds)),
            Value::parse(R"({"op":"add","fdi":21,"position":[6.0,0.0,5.0]})"));
  // Tooth 11 already has a mark, and a tooth has one at most here, so the same click becomes a
  // move.
  EXPECT_EQ(run_params(click(t.ids[0], 0, {0.5f, 0, 5}), command_of(Tool::Seeds))["op"], "move");
  // Shift on the lower scan deletes only lower seeds.
  EXPECT_EQ(run_params(click(t.ids[1], 0, {0, 0, 0}, true), command_of(Tool::Seeds)),
            Value::parse(R"({"op":"delete","fdi":41})"));
  // Mark 41 is 7.5 mm away, beyond the 4 mm reach of a delete.
  EXPECT_EQ(hint(click(t.ids[1], 8, {7.5f, 0, 0}, true)), "ws-manual-no-seed");

  m.tool = Tool::Delete;
  EXPECT_EQ(run_params(click(t.ids[0], 0, {1, 0, 5}), command_of(Tool::Delete)), Value::parse(R"({"fdi":11})"));
  EXPECT_EQ(hint(click(t.ids[0], 8, {7.5f, 0, 5})), "ws-manual-no-mark");  // labelled 21, no mark 21
  // This vertex is gum, and mark 11 is about 4.6 mm from the pick, so no mark is near enough.
  EXPECT_EQ(hint(click(t.ids[0], 4, {4.5f, 1, 5})), "ws-manual-no-seed");
  // A number chip names its tooth directly and needs no pick, but the tooth must have a mark: 16
  // has none, 41 on the next line has.
  EXPECT_EQ(hint(handle(m, s, Event{Event::Kind::Number, {}, 16}, kEye)), "ws-manual-no-mark");
  EXPECT_EQ(run_params(handle(m, s, Event{Event::Kind::Number, {}, 41}, kEye), command_of(Tool::Delete))["fdi"], 41);
  // The mesh of a 3D tooth gives the number through its identifier, so the empty point does not
  // matter.
  EXPECT_EQ(run_params(click(ids::tooth_id(11), 0, {}), command_of(Tool::Delete))["fdi"], 11);

  // For these tools a click sends no command. It sets the tooth that params_for uses later, from a
  // scan label or from a 3D tooth.
  for (Tool tool : {Tool::Clean, Tool::Renumber, Tool::Missing, Tool::Rebuild, Tool::Adjust}) {
    m.tool = tool;
    // Cleared on each round so that 21 can come only from the click and not from the previous
    // tool.
    m.tooth = 0;
    EXPECT_TRUE(std::holds_alternative<Nothing>(click(t.ids[0], 8, {6, 0, 5})));
    EXPECT_EQ(m.tooth, 21);
    EXPECT_TRUE(std::holds_alternative<Nothing>(click(ids::tooth_id(13), 0, {})));
    EXPECT_EQ(m.tooth, 13);
    EXPECT_EQ(hint(click(t.ids[0], 4, {3, 0, 5})), "ws-manual-no-tooth");
  }
}

// The order runs along one arch and leaves out teeth that are placed or missing. Clicks and skips
// append steps, back removes the latest, and done sends them; the keys are 0 for skip, 1 for back
// and 2 for done.
TEST(Sequence, OrderClicksAndKeys) {
  {  // seeds 16 and 21 placed, 12 missing
    qv_case::CaseState c = *tiny_case({seed(16, 0, 0, 5), seed(21, 6, 0, 5)}).state;
    auto* a = c.module_data_mut<qva_model::AlignersState>("aligners");
    a->missing.insert(*qv_case::Fdi::try_from(12));
    Sequence s = Sequence::start(c, false);
    EXPECT_TRUE(s.order.empty());  // both arches: the first click decides
    s.set_arch(c, "upper");
    // Without third molars the upper arch has 14 numbers, 17 to 11 and 21 to 27. Taking out 16, 21
    // and 12 leaves these 11.
    EXPECT_EQ(s.order, (std::vector<uint8_t>{17, 15, 14, 13, 11, 22, 23, 24, 25, 26, 27}));
  }
  const auto lower_only = tiny_case({}, true, true, {qv_case::ScanRole::Lower});
  // With a single arch scanned the order is known at the start. The flag decides whether it begins
  // with the third molar 48 or with 47.
  EXPECT_EQ(Sequence::start(*lower_only.state, true).order.front(), 48);
  EXPECT_EQ(Sequence::start(*lower_only.state, false).order.front(), 47);

  const auto t = tiny_case();
  Manual m;
  m.sequence = Sequence::start(*t.state, false);
  // Skipping is refused while the arch is open, since there is no number yet to skip.
  EXPECT_EQ(hint(sequence_key(m, 0)), "ws-manual-seq-first");
  EXPECT_TRUE(sequence_click(m, *t.state, pick(t.ids[0], 0, {0, 0, 5}), kEye).index() == 0);
  EXPECT_EQ(m.sequence->arch, "upper");
  EXPECT_EQ(hint(sequence_click(m, *t.state, pick(t.ids[1], 0, {0, 0, 0}), kEye)), "ws-manual-seq-other-arch");
  EXPECT_EQ(hint(sequence_click(m, *t.state, pick(t.ids[2], 0, {0, 0, 0}), kEye)), "ws-manual-no-arch");
  // Back removes the point on 17, which is then skipped. The first point on 16 is undone as well
  // and placed again at x = 3, so the undone points must not show up in the request.
  sequence_key(m, 1);  // back
  sequence_key(m, 0);  // skip 17
  sequence_click(m, *t.state, pick(t.ids[0], 2, {1.5f, 0, 5}), kEye);
  sequence_key(m, 1);
  sequence_click(m, *t.state, pick(t.ids[0], 4, {3, 0, 5}), kEye);
  ASSERT_EQ(m.sequence->steps.size(), 2u);
  EXPECT_EQ(m.sequence->steps[1].fdi, 16);
  sequence_key(m, 0);  // skip 15: the request may end with a skip
  // Key 2 returns the request and ends the sequence, so the steps can't be sent twice.
  const Value p = run_params(sequence_key(m, 2), "aligners.preparation.numbering.sequence");
  EXPECT_EQ(p, Value::parse(R"({"arch":"upper","third_molars":false,"steps":[{"kind":"skip","fdi":17},
            {"kind":"point","position":[3.0,0.0,5.0],"fdi":16},{"kind":"skip","fdi":15}]})"));
  EXPECT_FALSE(m.sequence);
  // Done at once: no command. Clicking the last number sends at once.
  m.sequence = Sequence::start(*t.state, false);
  EXPECT_TRUE(std::holds_alternative<Nothing>(sequence_key(m, 2)));
  EXPECT_FALSE(m.sequence);
  m.sequence = Sequence::start(*lower_only.state, false);
  const auto lower_scan = ids::scan_id(lower_only.state->case_.scans[0].id);
  // Thirteen skips leave one of the 14 lower numbers open, the last being 37. The click below
  // fills it and returns the request without the done key.
  for (size_t i = 0; i + 1 < 14; ++i) sequence_key(m, 0);
  const Value last = run_params(sequence_click(m, *lower_only.state, pick(lower_scan, 0, {0, 0, 0}), kEye),
                                "aligners.preparation.numbering.sequence");
  EXPECT_EQ(last["steps"].size(), 14u);
  EXPECT_EQ(last["steps"][13]["fdi"], 37);
  EXPECT_FALSE(m.sequence);
}

// params_for returns the parameters of an Apply or the key of the first thing that is lacking. The
// two helpers return a placeholder for the other kind, so a wrong kind fails the comparison.
TEST(Params, FromSettings) {
  Manual m;
  const auto hint_of = [](const ParamsOrHint& r) {
    return std::holds_alternative<std::string_view>(r) ? std::get<std::string_view>(r) : "<params>";
  };
  const auto params = [](const ParamsOrHint& r) {
    return std::holds_alternative<Value>(r) ? std::get<Value>(r) : Value("<hint>");
  };
  m.rings = 3;
  EXPECT_EQ(params(params_for(m, Tool::Clean, 0)), Value::parse(R"({"rings":3})"));
  m.tooth = 21;
  EXPECT_EQ(params(params_for(m, Tool::Clean, 0)), Value::parse(R"({"rings":3,"fdi":21})"));
  // The destination is still unset, and the hint is the same as for an unset source tooth.
  EXPECT_EQ(hint_of(params_for(m, Tool::Renumber, 0)), "ws-manual-no-tooth");
  m.dst = 22;
  EXPECT_EQ(params(params_for(m, Tool::Renumber, 0)), Value::parse(R"({"src":21,"dst":22})"));
  m.missing = false;
  EXPECT_EQ(params(params_for(m, Tool::Missing, 0)), Value::parse(R"({"fdi":21,"missing":false})"));
  EXPECT_EQ(params(params_for(m, Tool::Rebuild, 0)), Value::parse(R"({"fdi":21,"resegment":false})"));
  // These tools act on clicks, so Apply has nothing to send and points the user to the view.
  for (Tool t : {Tool::Brush, Tool::Seeds, Tool::Delete}) EXPECT_EQ(hint_of(params_for(m, t, 0)), "ws-manual-hint-pick");
  EXPECT_EQ(hint_of(params_for(m, Tool::Bite, 0)), "ws-bite-points-incomplete");
  EXPECT_EQ(hint_of(params_for(m, Tool::Line, 0)), "ws-archline-hint");
  EXPECT_EQ(hint_of(params_for(m, Tool::Adjust, 0)), "ws-manual-no-movement");
  // The flag tells an entered movement from none at all, so six zeros are a valid exact target.
  // Stage 4 is passed but at_stage is off, hence no stage key.
  m.delta_set = true;
  EXPECT_EQ(params(params_for(m, Tool::Adjust, 4)),
            Value::parse(R"({"fdi":21,"exact":true,"mesial_mm":0.0,"buccal_mm":0.0,"extrusion_mm":0.0,
                             "torque_deg":0.0,"tip_deg":0.0,"rotation_deg":0.0})"));
  m.tooth = 0;
  // delta_set is still on, so for Adjust the hint can be about the tooth alone.
  for (Tool t : {Tool::Missing, Tool::Rebuild, Tool::Adjust}) EXPECT_EQ(hint_of(params_for(m, t, 0)), "ws-manual-no-tooth");

  m.tooth = 11;
  m.at_stage = true;
  // Stage 0 means that no stage is shown, and the key is left out even with at_stage on.
  EXPECT_EQ(adjust_base(m, 0), Value::parse(R"({"fdi":11})"));
  EXPECT_EQ(adjust_base(m, 4), Value::parse(R"({"fdi":11,"stage":4})"));
  m.at_stage = false;
  m.refuse = true;
  EXPECT_EQ(adjust_base(m, 4), Value::parse(R"({"fdi":11,"refuse_on_collision":true})"));
  m.refuse = false;
  // Row 3 is an angle and uses the degree step, -1 times 1.0; row 1 below is a length and uses the
  // 0.1 mm step.
  EXPECT_EQ(step_params(m, 3, -1, 0.1, 1.0, 0), Value::parse(R"({"fdi":11,"torque_deg":-1.0})"));
  EXPECT_EQ(step_params(m, 1, 1, 0.1, 1.0, 0), Value::parse(R"({"fdi":11,"buccal_mm":0.1})"));
  EXPECT_EQ(reset_params(m, 0), Value::parse(R"({"fdi":11,"reset":true})"));
  // A NaN movement reaches the request as null, as with coordinates, and is not turned into 0.
  m.delta = {NAN, 0, 0, 0, 0, 0};
  m.delta_set = true;
  EXPECT_TRUE(params(params_for(m, Tool::Adjust, 0))["mesial_mm"].is_null());
}

TEST(FeedbackToasts, Table) {
  const auto J = [](const char* s) { return Value::parse(s); };
  // An empty want means no toast, as for a movement whose before and after poses are equal, even
  // with a collision listed. Entries with collides false are ignored. Depths are shown with two
  // decimals, 0.347 as 0.35, and a depth that is no number as 0.00.
  const struct {
    const char* command;
    Value output;
    std::optional<ViewToast> want;
  } cases[] = {
      {"aligners.planning.movements",
       J(R"({"before":{"pose":{"t":[1]}},"after":{"pose":{"t":[1]}},"collisions":[{"collides":true,"with":21}]})"),
       std::nullopt},
      {"aligners.planning.movements", J(R"({"collisions":[{"collides":false,"with":21,"penetration_mm":1}]})"),
       ViewToast{0, "ws-manual-adjusted", std::nullopt, false}},
      {"aligners.planning.movements",
       J(R"({"before":{"pose":1},"collisions":[{"collides":true,"with":21,"penetration_mm":0.347},
             {"collides":true,"with":"g","penetration_mm":2},{"collides":true,"with":22,"penetration_mm":"x"}]})"),
       ViewToast{2, "ws-manual-collision", "21: 0.35 mm, \"g\": 2.00 mm, 22: 0.00 mm", false}},
      {"aligners.components.transform", J(R"({"plan":{"collides":false},"setup_outdated":false})"), std::nullopt},
      {"aligners.components.transform",
       J(R"({"plan":{"collides":true,"collisions":[{"collides":true,"with":11,"penetration_mm":0.1}]}})"),
       ViewToast{2, "ws-manual-collision", "11: 0.10 mm", false}},
      {"aligners.components.transform", J(R"({"setup_outdated":true})"),
       ViewToast{0, "ws-toast-tooth-resized",
                 "Its final position and its aligners were planned with the old size: compute them again.", false}},
      {"aligners.manual.rebuild-tooth", J(R"({"message":"ok"})"), ViewToast{1, "ws-manual-rebuilt", "ok", false}},
      {"aligners.manual.rebuild-tooth", J(R"({"message":3})"), ViewToast{1, "ws-manual-rebuilt", "", false}},
      {"aligners.preparation.numbering.renumber", J(R"({"src":11})"),
       ViewToast{0, "ws-manual-renumbered", "11 / null", false}},
      {"aligners.preparation.numbering.sequence",
       J(R"({"assigned":[{"kind":"point"},{"kind":"skip"},{"kind":"point"},{"kind":"skip"},{"kind":"point"}],
             "next_fdi":24})"),
       ViewToast{1, "ws-manual-seq-numbered", "3 tooth marks placed. Next tooth: 24.", false}},
      {"aligners.preparation.numbering.sequence", J(R"({"next_fdi":-1})"),
       ViewToast{1, "ws-manual-seq-numbered", "0 tooth marks placed.", false}},
      {"aligners.preparation.numbering.clear-seeds", J("null"), ViewToast{0, "ws-manual-cleared", std::nullopt, false}},
      {"aligners.preparation.numbering.mark-missing", J(R"({"missing":true})"),
       ViewToast{0, "ws-manual-marked-missing", std::nullopt, false}},
      {"aligners.preparation.numbering.mark-missing", J("{}"),
       ViewToast{0, "ws-manual-marked-present", std::nullopt, false}},
      {"aligners.preparation.segmentation.manual-brush", J(R"({"to_rebuild":[]})"), std::nullopt},
      {"aligners.preparation.segmentation.manual-brush", J(R"({"to_rebuild":[11,12]})"),
       ViewToast{0, "ws-manual-to-rebuild", "11, 12", false}},
      {"aligners.preparation.segmentation.clean-borders", J(R"({"lower":{"to_rebuild":[31]},"upper":{"to_rebuild":[11,12]}})"),
       ViewToast{0, "ws-manual-to-rebuild", "31, 11, 12", false}},
      {"aligners.teeth.find", J(R"({"to_rebuild":[11]})"), std::nullopt},
  };
  // Absent or odd fields must not break a toast: a renumber without dst prints "null", a next_fdi
  // of -1 drops the sentence about the next tooth, and a message that is no string becomes empty.
  // Lists of teeth to rebuild from both arches are joined into one.
  for (const auto& c : cases) EXPECT_EQ(feedback_toast(c.command, c.output), c.want) << c.command << " " << c.output;
}

TEST(FeedbackToasts, MarksToasts) {
  EXPECT_TRUE(marks_toasts(Value::parse(R"({"x":1})")).empty());
  // Names are gathered from the top level, from each step's output and from its arches. Here
  // "stages" occurs twice and is named once, "foo" and 3 are skipped, and "seeds" is listed first
  // although it is met later.
  const auto t = marks_toasts(Value::parse(R"({"dropped":["stages","foo"],
      "steps":[{"output":{"arches":[{"dropped":["seeds","stages",3]}],"invalidated":["crowns"],
                "failed":[{"error":"a"},{"error":7}]}},{"x":1},{"output":{"failed":[{"error":"b"}]}}]})"));
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].key, "ws-toast-marks-dropped");
  EXPECT_EQ(t[0].level, 2);
  EXPECT_EQ(t[0].detail, "Cleared because the tooth marks changed: tooth marks, aligner sequence. Run those steps again; "
                         "Ctrl+Z brings the previous tooth marks and these results back.");
  EXPECT_EQ(t[1].key, "ws-toast-marks-outdated");
  EXPECT_NE(t[1].detail->find(": 3D teeth."), std::string::npos);
  EXPECT_EQ(t[2].key, "ws-toast-find-arch-failed");
  // Error texts are joined with "; " and the entry 7 is skipped because it is no string.
  EXPECT_EQ(t[2].detail->substr(0, 6), "a; b. ");
  EXPECT_TRUE(changes_marks("aligners.preparation.numbering.sequence"));
  EXPECT_FALSE(changes_marks("aligners.preparation.numbering.renumber"));
}

TEST(AdjustReadouts, RowValues) {
  // The sign is chosen after rounding to two decimals: 0.005 becomes +0.01, while 0.004 and -0.001
  // both read 0.00 with no sign.
  const struct {
    double v;
    bool deg;
    const char* want;
  } cases[] = {{0.004, false, "0.00 mm"}, {0.005, false, "+0.01 mm"}, {-1.234, true, "-1.23°"},
               {-0.001, false, "0.00 mm"}, {0.25, false, "+0.25 mm"}, {-3.0, true, "-3.00°"}};
  for (const auto& c : cases) EXPECT_EQ(row_value(c.v, c.deg), c.want) << c.v;
}

}  // namespace
}  // namespace qv_workspace

namespace qv_workspace {
namespace {

TEST(AdjustReadouts, MovementAndValidTooth) {
  const auto& staged = *test::small_staged();
  const auto& s = test::aligners_of(staged);
  ASSERT_FALSE(s.tooth_frames.empty());
  // Any tooth that has a frame counts as built, so the first one serves as the valid example.
  const uint8_t built = s.tooth_frames.begin()->first.get();
  // None of these is an FDI tooth number, so they are refused before the case is searched for a
  // frame.
  for (uint8_t n : {0, 19, 30, 56, 90}) EXPECT_FALSE(manual::valid_adjust_tooth(staged, n)) << int(n);
  EXPECT_TRUE(manual::valid_adjust_tooth(staged, built));
  EXPECT_FALSE(manual::valid_adjust_tooth(*tools_test::tiny_case().state, 11));  // no 3D teeth
  // The final movement is the setup's pose in the module's readout: the
  // mesial, tip and rotation signs follow the tooth's side, torque is
  // positive buccally.
  double largest = 0;
  // The loop picks the tooth with the longest translation, so the sign checks below work on a
  // movement clearly different from zero.
  uint8_t moved = 0;
  for (const auto& [fdi, pose] : s.setup.poses) {
    const auto m = manual::movement(staged, fdi.get(), std::nullopt);
    const double len = std::hypot(m[0], m[1], m[2]);
    if (len > largest) largest = len, moved = fdi.get();
  }
  // If no tooth had moved, moved would still be 0 and the conversion to an FDI number below would
  // have no value to dereference.
  ASSERT_GT(largest, 0.1);
  const auto f = *qv_case::Fdi::try_from(moved);
  const auto q = qva_algo::staging::q_from_pose(s.setup.poses.at(f));
  const double md = s.tooth_geometry.at(f).md_sign;
  const auto fin = manual::movement(staged, moved, std::nullopt);
  const double deg = 180.0 / M_PI;
  // The order is mesial, buccal, extrusion in mm, then torque, tip, rotation in degrees. With md =
  // -1 a q[0] of 0.5 reads as -0.5 mesial, while torque changes sign on both sides.
  const std::array<double, 6> want = {md * q[0], q[1], q[2], -q[3] * deg, md * q[4] * deg, md * q[5] * deg};
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(fin[i], want[i], 1e-9) << i;
  // A stage is read from its own poses; a stage the case lacks is no movement.
  ASSERT_FALSE(s.stages.empty());
  const auto& last = s.stages.back();
  // The last stage may lack this tooth, in which case there is nothing to compare.
  if (auto it = last.poses.find(f); it != last.poses.end()) {
    // Index 1 is the buccal value, which carries no side sign and can be compared with q directly.
    EXPECT_NEAR(manual::movement(staged, moved, last.index)[1], qva_algo::staging::q_from_pose(it->second)[1], 1e-12);
  }
  // A stage that does not exist, stage 0 and an invalid tooth number give six zeros, so callers
  // can show the result without checking first.
  EXPECT_EQ(manual::movement(staged, moved, 100000u), (std::array<double, 6>{}));
  EXPECT_EQ(manual::movement(staged, moved, 0u), (std::array<double, 6>{}));
  EXPECT_EQ(manual::movement(staged, 99, std::nullopt), (std::array<double, 6>{}));
}

}  // namespace
}  // namespace qv_workspace
