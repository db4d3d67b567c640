#include "qv_workspace/tools/card.hpp"

#include <gtest/gtest.h>

#include "../view/fixture.hpp"
#include "fixture.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qva_module/commands/manual.hpp"

namespace qv_workspace {
namespace {

using namespace manual;
using qv_ui::harness::Headless;
using qv_ui::harness::Script;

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
    for (const auto& n : r.back().access.nodes())
      if (n.role != qv_ui::Role::Label && n.role != qv_ui::Role::Group && !n.label.empty()) out.push_back(n.label);
    return out;
  }
  qv_ui::Rect rect_of(Tool t, std::string_view label) {
    Headless h;
    const auto r = h.run(Script().idle(), [&](qv_ui::Ui& ui) { common_card(ui, m, t, host(false)); });
    const auto* n = r.back().access.find(label);
    return n ? n->rect : qv_ui::Rect{};
  }
  void click(Tool t, std::string_view label) {
    const auto c = rect_of(t, label).center();
    Headless h;
    h.run(Script().click(c).idle(), [&](qv_ui::Ui& ui) { common_card(ui, m, t, host(false)); });
  }
};

using Labels = std::vector<std::string>;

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
  EXPECT_EQ(card.started, std::vector<std::string>{"aligners.preparation.numbering.renumber"});
  card.click(Tool::Renumber, "Close");
  EXPECT_FALSE(card.m.tool);

  card.m.tool = Tool::Seeds;
  card.click(Tool::Seeds, "Number the teeth in order");
  ASSERT_TRUE(card.m.sequence);
  EXPECT_EQ(card.m.sequence_case, card.current);
  // Both arches: the progress waits for the first click; the hint changes.
  Headless h;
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
  auto f = draw(true, Script().idle());
  EXPECT_TRUE(f.access.find("Close"));
  EXPECT_FALSE(f.access.find("Reset the tooth"));
  card.m.tooth = s.tooth_frames.begin()->first.get();
  f = draw(false, Script().idle());
  ASSERT_TRUE(f.access.find("+"));
  EXPECT_FALSE(f.access.find("Write the exact values"));
  const auto moved = movement(*card.current, card.m.tooth, std::nullopt);
  EXPECT_EQ(card.m.delta, moved);  // the exact values follow the movement
  // The first + moves mesially by the setup's step.
  draw(false, Script().click(f.access.find("+")->rect.center()).idle());
  ASSERT_EQ(card.sent.size(), 1u);
  EXPECT_EQ(card.sent[0], (qv_json::Value{{"fdi", card.m.tooth}, {"mesial_mm", s.settings.setup.adjust_step_mm}}));
  // Advanced: the stage switch is off at stage 0; writing sends the six values.
  f = draw(true, Script().idle());
  const auto* at_stage = f.access.find("Adjust the stage shown");
  ASSERT_TRUE(at_stage);
  draw(true, Script().click(at_stage->rect.center()).idle());
  EXPECT_FALSE(card.m.at_stage);
  EXPECT_EQ(card.sent.size(), 1u);
  card.m.delta_set = true;
  draw(true, Script().click(f.access.find("Write the exact values")->rect.center()).idle());
  ASSERT_EQ(card.sent.size(), 2u);
  EXPECT_EQ(card.sent[1]["exact"], true);
  EXPECT_EQ(card.sent[1]["rotation_deg"], moved[5]);
  EXPECT_FALSE(card.m.delta_set);
  card.m.tooth = 0;
  draw(true, Script().idle());
  EXPECT_FALSE(card.m.delta_set);
  EXPECT_EQ(card.m.shown_tooth, 0);
}

}  // namespace
}  // namespace qv_workspace
