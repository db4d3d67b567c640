/*
 * Checks the tool cards by drawing them in a headless UI, reading the accessibility nodes of the
 * last frame and clicking at the rectangles found there. A click takes two draws, one to find the
 * control and one to press it, and both use a new Headless, so what must survive between them
 * lives in the test's own objects, mainly `Manual`. Commands started by a card are recorded with
 * their parameters and not run, so the case stays as it was until a test replaces it. Tests that
 * need the effect execute the movements spec on the recorded parameters.
 */
#include "qv_workspace/tools/card.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "../view/fixture.hpp"
#include "fixture.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_i18n/i18n.hpp"
#include "qv_workspace/panels/form.hpp"
#include "qva_module/commands/manual.hpp"
#include "qva_module/module.hpp"

namespace qv_workspace {
namespace {

using namespace manual;
using qv_ui::harness::Headless;
using qv_ui::harness::Script;

// Holds what a card reads and collects what it sends out: toasts, command ids and parameters. The
// host's callbacks capture `this`, so a host must not outlive its Card. Tests may replace `specs`
// and `current` between draws, because `host` reads them again on each call.
struct Card {
  std::vector<qv_module_api::CommandSpec> specs = qva_module::commands::manual::specs();
  std::vector<ViewToast> toasts;
  std::vector<std::string> started;
  std::vector<qv_json::Value> sent;
  StatePtr current = tools_test::tiny_case().state;
  Manual m;
  CardHost host(bool advanced) {
    CardHost h;
    h.advanced = advanced;
    h.current = current;
    // The command is destroyed when this callback returns, without having run. The cast is
    // unchecked, so a command started through this host has to be a FeedbackCommand.
    h.run = RunHost{specs, [this](std::unique_ptr<qv_command::Command> c) {
                      started.emplace_back(c->id());
                      sent.push_back(static_cast<FeedbackCommand&>(*c).params());
                    },
                    [this](ViewToast t) { toasts.push_back(t); }, {}};
    h.tools.specs = specs;
    h.toast = [this](ViewToast t) { toasts.push_back(t); };
    return h;
  }
  // The labels of the card's controls (fields, checkboxes, buttons).
  std::vector<std::string> controls(Tool t, bool advanced) {
    Headless h;
    std::vector<std::string> out;
    const auto r = h.run(Script().idle(), [&](qv_ui::Ui& ui) { common_card(ui, m, t, host(advanced)); });
    // Labels and groups are dropped, so hints and captions don't show up in the result. The rest
    // keeps the order of the nodes, which the expected lists depend on.
    for (const auto& n : r.back().access.nodes())
      if (n.role != qv_ui::Role::Label && n.role != qv_ui::Role::Group && !n.label.empty()) out.push_back(n.label);
    return out;
  }
  qv_ui::Rect rect_of(Tool t, std::string_view label) {
    Headless h;
    const auto r = h.run(Script().idle(), [&](qv_ui::Ui& ui) { common_card(ui, m, t, host(false)); });
    const auto* n = r.back().access.find(label);
    // A label that isn't on the card gives an empty rectangle rather than a failure. `click` then
    // presses at that rectangle's centre, and it is the expectation after the click that shows the
    // control was absent.
    return n ? n->rect : qv_ui::Rect{};
  }
  void click(Tool t, std::string_view label) {
    const auto c = rect_of(t, label).center();
    Headless h;
    // The position was measured in basic mode, so the press is drawn in basic mode too; advanced
    // mode adds rows and would shift the buttons.
    h.run(Script().click(c).idle(), [&](qv_ui::Ui& ui) { common_card(ui, m, t, host(false)); });
  }
};

using Labels = std::vector<std::string>;
// The Adjust card in advanced mode is taller than the default screen.
constexpr qv_ui::Vec2 kTall{400, 1400};

TEST(ToolCard, ContentsPerToolAndMode) {
  const std::string tooth = "Tooth (FDI, 0 = none)";
  const struct {
    Tool tool;
    bool advanced;
    Labels want;
  } cases[] = {
      {Tool::Brush, false, {tooth, "Close"}},
      {Tool::Brush, true, {tooth, "Radius", "Close"}},
      {Tool::Clean, false, {tooth, "Apply", "Close"}},
      {Tool::Clean, true, {tooth, "Smoothing rings", "Apply", "Close"}},
      {Tool::Seeds, false,
       {tooth, "Include the third molars", "Number the teeth in order", "Clear all the tooth marks", "Close"}},
      {Tool::Delete, true, {"Close"}},
      {Tool::Renumber, false, {tooth, "New number", "Apply", "Close"}},
      {Tool::Missing, false, {tooth, "The tooth is missing", "Apply", "Close"}},
      {Tool::Rebuild, false, {tooth, "Apply", "Close"}},
      {Tool::Rebuild, true, {tooth, "Find the region again from the tooth mark", "Apply", "Close"}},
  };
  // A new Card per row keeps what one tool's draw leaves in `Manual` out of the next. Whole lists
  // are compared, so an extra control or a changed order fails as well as a missing one.
  for (const auto& c : cases) {
    Card card;
    EXPECT_EQ(card.controls(c.tool, c.advanced), c.want) << int(c.tool) << " " << c.advanced;
  }
}

TEST(ToolCard, ApplyCloseAndSequence) {
  Card card;
  card.m.tool = Tool::Renumber;
  card.m.tooth = 21;
  card.click(Tool::Renumber, "Apply");  // no new number: a hint, nothing runs
  ASSERT_EQ(card.toasts.size(), 1u);
  EXPECT_EQ(card.toasts[0].key, "ws-manual-no-tooth");
  card.m.dst = 22;
  card.click(Tool::Renumber, "Apply");
  // The list holds exactly one id, which also proves that the first Apply, the one without a new
  // number, started nothing.
  EXPECT_EQ(card.started, std::vector<std::string>{"aligners.preparation.numbering.renumber"});
  card.click(Tool::Renumber, "Close");
  EXPECT_FALSE(card.m.tool);

  card.m.tool = Tool::Seeds;
  card.click(Tool::Seeds, "Number the teeth in order");
  ASSERT_TRUE(card.m.sequence);
  // The sequence keeps the case state it began on, and cancelling has to drop it together with the
  // sequence.
  EXPECT_EQ(card.m.sequence_case, card.current);
  // Both arches: the progress waits for the first click; the hint changes.
  Headless h;
  // The hint is looked up in the nodes directly because `controls` leaves labels out.
  const auto r = h.run(Script().idle(), [&](qv_ui::Ui& ui) { common_card(ui, card.m, Tool::Seeds, card.host(false)); });
  EXPECT_TRUE(r.back().access.find("Click a tooth on the scan to start"));
  EXPECT_EQ(card.controls(Tool::Seeds, false),
            (Labels{"Tooth (FDI, 0 = none)", "Skip (S)", "Back (Backspace)", "Done (Enter)", "Cancel", "Close"}));
  card.click(Tool::Seeds, "Cancel");
  EXPECT_FALSE(card.m.sequence);
  EXPECT_FALSE(card.m.sequence_case);
  card.click(Tool::Seeds, "Clear all the tooth marks");
  EXPECT_EQ(card.started.back(), "aligners.preparation.numbering.clear-seeds");
}

TEST(AdjustCard, RowsStepsAndExactValues) {
  Card card;
  card.current = test::small_staged();
  const auto& s = test::aligners_of(*card.current);
  card.m.tool = Tool::Adjust;
  card.m.tooth = 19;  // not a tooth: the choose caption and Close only
  const auto draw = [&](bool advanced, Script script) {
    Headless h;
    return h.run(script, [&](qv_ui::Ui& ui) { adjust_card(ui, card.m, card.host(advanced)); }).back();
  };
  auto f = draw(true, Script(kTall).idle());
  EXPECT_TRUE(f.access.find("Close"));
  EXPECT_FALSE(f.access.find("Reset the tooth"));
  // The first tooth that has a frame, since the readout and the step buttons need a real tooth of
  // this case.
  card.m.tooth = s.tooth_frames.begin()->first.get();
  f = draw(false, Script(kTall).idle());
  ASSERT_TRUE(f.access.find("+"));
  EXPECT_FALSE(f.access.find("Write the exact values"));
  const auto moved = movement(*card.current, card.m.tooth, std::nullopt);
  EXPECT_EQ(card.m.delta, moved);  // the exact values follow the movement
  // The first + moves mesially by the setup's step.
  draw(false, Script(kTall).click(f.access.find("+")->rect.center()).idle());
  ASSERT_EQ(card.sent.size(), 1u);
  // The whole object is compared, so a step on one row must not send values for the other five.
  EXPECT_EQ(card.sent[0], (qv_json::Value{{"fdi", card.m.tooth}, {"mesial_mm", s.settings.setup.adjust_step_mm}}));
  // Advanced: the stage switch is off at stage 0; writing sends the six values.
  f = draw(true, Script(kTall).idle());
  // This points into `f`, as do the rectangles used further down, so `f` must not be assigned
  // again until the last of them has been used. The draws in between discard their result for that
  // reason.
  const auto* at_stage = f.access.find("Adjust the stage shown");
  ASSERT_TRUE(at_stage);
  EXPECT_FALSE(at_stage->enabled);  // drawn disabled at stage 0
  ASSERT_TRUE(f.access.find("Lock the tooth in the setup"));
  EXPECT_TRUE(f.access.find("Lock the tooth in the setup")->enabled);
  {
    // Adjusting a stage: the lock, the setup's, is drawn disabled.
    Manual at = card.m;
    // Set on a copy, so that `card.m` goes on with the switch off for the click below.
    at.at_stage = true;
    CardHost h = card.host(true);
    h.stage = s.stages.back().index;
    Headless hh;
    const auto r = hh.run(Script(kTall).idle(), [&](qv_ui::Ui& ui) { adjust_card(ui, at, h); }).back();
    ASSERT_TRUE(r.access.find("Lock the tooth in the setup"));
    EXPECT_FALSE(r.access.find("Lock the tooth in the setup")->enabled);
    EXPECT_TRUE(r.access.find("Adjust the stage shown")->enabled);
  }
  // A press on the disabled switch must change nothing: the flag stays off and no second command
  // is recorded.
  draw(true, Script(kTall).click(at_stage->rect.center()).idle());
  EXPECT_FALSE(card.m.at_stage);
  EXPECT_EQ(card.sent.size(), 1u);
  // Marks the exact fields as edited. Without it the button gives a hint and sends nothing, as the
  // next test shows.
  card.m.delta_set = true;
  draw(true, Script(kTall).click(f.access.find("Write the exact values")->rect.center()).idle());
  ASSERT_EQ(card.sent.size(), 2u);
  EXPECT_EQ(card.sent[1]["exact"], true);
  // The recorded + step was not executed, so the case still has the movement read at the start and
  // `moved[5]` is still the value to expect.
  EXPECT_EQ(card.sent[1]["rotation_deg"], moved[5]);
  EXPECT_FALSE(card.m.delta_set);
  // With no tooth chosen the card must forget the one it showed before, so that its values can't
  // be taken for those of a tooth chosen later.
  card.m.tooth = 0;
  draw(true, Script(kTall).idle());
  EXPECT_FALSE(card.m.delta_set);
  EXPECT_EQ(card.m.shown_tooth, 0);
}

// Runs the movements command on `state` with the card's parameters.
std::shared_ptr<const qv_case::CaseState> run_movement(const Card& card, const qv_case::CaseState& state,
                                                       const qv_json::Value& params) {
  // The input state is left as it is and the result is a new one. Null means that the spec isn't
  // in the card's list or that the command failed, so callers assert on it before going on.
  for (const auto& spec : card.specs)
    if (spec.id == "aligners.planning.movements") {
      auto r = spec.execute(state, params, qv_jobs::JobCtx::detached());
      if (!r) return nullptr;
      return std::make_shared<const qv_case::CaseState>(std::move(r->first));
    }
  return nullptr;
}

TEST(AdjustCard, ExactValuesWrittenUneditedKeepEveryPose) {
  // The exact fields start from the readout; writing them back, untouched
  // or retyped to the same values, is no movement at all.
  Card card;
  const auto staged = test::small_staged();
  const auto& s = test::aligners_of(*staged);
  ASSERT_FALSE(s.setup.poses.empty());
  card.current = staged;
  card.m.tool = Tool::Adjust;
  const auto draw = [&](Script script) {
    Headless h;
    return h.run(script, [&](qv_ui::Ui& ui) { adjust_card(ui, card.m, card.host(true)); }).back();
  };
  for (const auto& [fdi, frame] : s.tooth_frames) {
    card.m.tooth = fdi.get();
    card.sent.clear();
    card.toasts.clear();
    const auto f = draw(Script(kTall).idle());
    const auto* write = f.access.find("Write the exact values");
    ASSERT_TRUE(write);
    draw(Script(kTall).click(write->rect.center()).idle());
    // `delta_set` is still false here, so the button must not start a command even though the
    // fields hold values.
    EXPECT_TRUE(card.sent.empty()) << int(fdi.get());  // nothing edited: a hint
    card.m.delta_set = true;  // as if each field were typed again unchanged
    draw(Script(kTall).click(write->rect.center()).idle());
    ASSERT_EQ(card.sent.size(), 1u) << int(fdi.get());
    const auto after = run_movement(card, *staged, card.sent[0]);
    ASSERT_TRUE(after) << int(fdi.get());
    const auto& a = test::aligners_of(*after);
    // Equal sizes together with the `contains` check below mean that the same teeth have poses
    // before and after, none added and none lost.
    EXPECT_EQ(a.setup.poses.size(), s.setup.poses.size());
    for (const auto& [t, pose] : s.setup.poses) {
      ASSERT_TRUE(a.setup.poses.contains(t));
      // Compared byte for byte and without a tolerance: a pose taken apart into six values and put
      // together again could differ in its last bits, and that would already count as a movement.
      // The inner loop covers the other teeth too, so writing one tooth must not disturb its
      // neighbours.
      EXPECT_EQ(std::memcmp(&a.setup.poses.at(t), &pose, sizeof pose), 0) << int(fdi.get()) << " moved " << int(t.get());
    }
  }
}

TEST(AdjustCard, EachStepMovesItsOwnRow) {
  // The rows read the way the command moves: one + step raises its own
  // row by the step, on a tooth of the side whose signs are turned.
  Card card;
  const auto staged = test::small_staged();
  const auto& s = test::aligners_of(*staged);
  uint8_t tooth = 0;
  // There is no break, so the last match is used. A tooth without a frame is passed over because
  // it has no movement to read.
  for (const auto& [fdi, g] : s.tooth_geometry)
    if (g.md_sign < 0 && s.tooth_frames.contains(fdi)) tooth = fdi.get();
  ASSERT_NE(tooth, 0) << "no tooth with a distal-facing frame";
  card.current = staged;
  card.m.tool = Tool::Adjust;
  card.m.tooth = tooth;
  // The order is that of the rows and of the values from `movement`: three distances in
  // millimetres, then three angles in degrees. One index serves for the button, the step and the
  // value.
  const double step[6] = {s.settings.setup.adjust_step_mm, s.settings.setup.adjust_step_mm,
                          s.settings.setup.adjust_step_mm, s.settings.setup.adjust_step_deg,
                          s.settings.setup.adjust_step_deg, s.settings.setup.adjust_step_deg};
  // Read once for the six rows. That holds because the steps are recorded and then executed on
  // `staged`, so no row builds on the one before it.
  const auto before = movement(*staged, tooth, std::nullopt);
  for (size_t row = 0; row < 6; ++row) {
    card.sent.clear();
    Headless h;
    const auto f = h.run(Script(kTall).idle(), [&](qv_ui::Ui& ui) { adjust_card(ui, card.m, card.host(false)); });
    std::vector<qv_ui::Rect> plus;
    for (const auto& n : f.back().access.nodes())
      if (n.label == "+") plus.push_back(n.rect);
    // With exactly six + buttons, the position in this list is the row number. A further +
    // anywhere on the card would break that match.
    ASSERT_EQ(plus.size(), 6u);
    Headless h2;
    h2.run(Script(kTall).click(plus[row].center()).idle(),
           [&](qv_ui::Ui& ui) { adjust_card(ui, card.m, card.host(false)); });
    ASSERT_EQ(card.sent.size(), 1u) << row << " " << f.back().access.dump();
    const auto after = run_movement(card, *staged, card.sent[0]);
    ASSERT_TRUE(after);
    const auto moved = movement(*after, tooth, std::nullopt);
    // About a turned tooth the steps mix a little: the sign and the size
    // of its own row are what a wrong convention breaks.
    EXPECT_NEAR(moved[row] - before[row], step[row], 0.3 * step[row]) << row;
  }
}

TEST(AdjustCard, MovementFlagsAndStepSliders) {
  Card card;
  card.specs = qva_module::AlignersModule().command_specs();  // the settings command too
  card.current = test::small_staged();
  const auto& s = test::aligners_of(*card.current);
  // A tooth whose planned movement the classifier flags.
  uint8_t flagged = 0;
  std::vector<qva_algo::diagnosis::classify::MovementFlag> flags;
  for (const auto& [fdi, frame] : s.tooth_frames) {
    // The loop stops at the first flagged tooth, which leaves `flags` holding that tooth's flags
    // for the checks below. Going on would overwrite them.
    flags = movement_flags(fdi.get(), movement(*card.current, fdi.get(), std::nullopt));
    if (!flags.empty()) {
      flagged = fdi.get();
      break;
    }
  }
  ASSERT_NE(flagged, 0) << "the staged case moves no tooth far enough to be flagged";
  card.m.tool = Tool::Adjust;
  card.m.tooth = flagged;
  const auto draw = [&](bool advanced, Script script) {
    Headless h;
    return h.run(script, [&](qv_ui::Ui& ui) { adjust_card(ui, card.m, card.host(advanced)); }).back();
  };
  auto f = draw(false, Script(kTall).idle());
  for (const auto& fl : flags) {
    const std::string key = form::flag_key(fl.key);
    // The card shows the translated text if the catalogue has the key, and otherwise the flag's
    // own text.
    EXPECT_TRUE(f.access.find(qv_i18n::has(key) ? qv_i18n::tr(key) : fl.text)) << fl.key;
  }
  // The result points into the frame passed in, so that frame must be a named one that outlives
  // the list; a temporary would leave the pointers dangling.
  auto sliders = [](const qv_ui::harness::FrameResult& r) {
    std::vector<const qv_ui::AccessNode*> out;
    for (const auto& n : r.access.nodes())
      if (n.role == qv_ui::Role::Slider) out.push_back(&n);
    return out;
  };
  EXPECT_TRUE(sliders(f).empty());  // the step sizes are advanced settings
  f = draw(true, Script(kTall).idle());
  const auto both = sliders(f);
  ASSERT_EQ(both.size(), 2u);
  // Dragging the millimetre step and releasing stores one settings patch.
  const auto c = both[0]->rect.center();
  draw(true, Script(kTall).drag(c, {c.x + 150, c.y}, 10).idle());
  // Exactly one command for the whole drag: the intermediate positions must not be stored one by
  // one.
  ASSERT_EQ(card.started, std::vector<std::string>{"aligners.settings.setup"});
  ASSERT_EQ(card.sent.size(), 1u);
  EXPECT_TRUE(card.sent[0].contains("adjust_step_mm"));
  // The patch has the changed key and nothing else, so the other setup settings can't be
  // overwritten with it.
  EXPECT_EQ(card.sent[0].size(), 1u);
}

TEST(BiteCard, HintButtonsAndRegister) {
  Card card;
  card.specs = qva_module::AlignersModule().command_specs();
  card.m.tool = Tool::Bite;
  const auto t = tools_test::tiny_case();
  // The picks below use the scan ids of `t`, so the card has to draw that same case.
  card.current = t.state;
  const auto draw = [&](Script script) {
    Headless h;
    return h.run(script, [&](qv_ui::Ui& ui) { tool_controls(ui, card.m, card.host(false)); }).back();
  };
  auto f = draw(Script().idle());
  EXPECT_TRUE(f.access.find(card.m.bite.hint()));
  ASSERT_TRUE(f.access.find("Register"));
  EXPECT_FALSE(f.access.find("Register")->enabled);
  EXPECT_FALSE(f.access.find("Take the last point back")->enabled);
  float x = 0;
  // The picks go straight to the model instead of through the view. Three on the lower arch and
  // three on the bite scan complete the lower pair, which is enough to register; the upper pair
  // may be left out. `x` runs from 1 to 6, so no two points coincide.
  for (size_t scan : {1, 1, 1, 2, 2, 2}) card.m.bite.click(*t.state, tools_test::pick(t.ids[scan], 0, {x += 1, 0, 0}), {0, 0, 20});
  f = draw(Script().idle());
  EXPECT_TRUE(f.access.find("Register")->enabled);
  draw(Script().click(f.access.find("Register")->rect.center()).idle());
  EXPECT_FALSE(card.m.tool);  // registering closes the tool first
  EXPECT_EQ(card.started, std::vector<std::string>{std::string(bite::kThreePoints)});
  // Without a bite scan the card says what is missing.
  card.m.tool = Tool::Bite;
  card.current = tools_test::tiny_case({}, true, true, {qv_case::ScanRole::Upper, qv_case::ScanRole::Lower}).state;
  EXPECT_TRUE(draw(Script().idle()).access.find(qv_i18n::tr("ws-bite-points-no-scan")));
}

TEST(LineCard, NoLineThenAnAutomaticLine) {
  Card card;
  card.specs = qva_module::AlignersModule().command_specs();
  // Lives outside `draw` because the host is rebuilt for each frame, while the hidden state has to
  // last from one draw to the next.
  archline::ArchLine ed;
  card.m.tool = Tool::Line;
  const auto draw = [&](Script script) {
    Headless h;
    return h.run(script, [&](qv_ui::Ui& ui) {
      auto host = card.host(false);
      host.arch_edit = &ed;
      tool_controls(ui, card.m, host);
    }).back();
  };
  auto f = draw(Script().idle());
  EXPECT_TRUE(f.access.find(qv_i18n::tr("ws-archline-none")));
  EXPECT_FALSE(f.access.find("Apply the line"));
  // The staged case with an automatic lower line.
  {
    // The staged case is shared and const, so its state is copied, changed and put back as a new
    // module state.
    qv_case::CaseState c = *test::small_staged();
    auto s = test::aligners_of(c);
    s.setup.lines.clear();
    // Drawn lines are cleared as well, so that the lower line added below is the only one and
    // counts as automatic.
    s.setup.drawn.clear();
    for (int i = 0; i < 30; ++i) {
      // Thirty points make 29 equal gaps, so `x` runs from -25 to 25 with both ends included. The
      // curve is a parabola: y is 0.02 * 625 - 10 = 2.5 at the ends and close to -10 in the
      // middle.
      const double x = -25 + 50.0 * i / 29;
      s.setup.lines[qv_case::ScanRole::Lower].push_back({x, 0.02 * x * x - 10, 1.5});
    }
    c.set_module("aligners", qv_case::ModuleState::make<qva_model::AlignersState>(s));
    card.current = std::make_shared<const qv_case::CaseState>(std::move(c));
  }
  f = draw(Script().idle());
  EXPECT_TRUE(f.access.find(qv_i18n::tr("ws-archline-is-auto")));
  ASSERT_TRUE(f.access.find("Hide the line"));
  EXPECT_FALSE(f.access.find("Back to the automatic line")->enabled);  // automatic and nothing moved
  draw(Script().click(f.access.find("Hide the line")->rect.center()).idle());
  EXPECT_TRUE(ed.hidden);
  // The button's position comes from the frame drawn before the line was hidden, so this relies on
  // hiding not moving the button. A hidden line can still be applied.
  draw(Script().click(f.access.find("Apply the line")->rect.center()).idle());
  EXPECT_EQ(card.started, std::vector<std::string>{"aligners.planning.setup.line"});
}

}  // namespace
}  // namespace qv_workspace
