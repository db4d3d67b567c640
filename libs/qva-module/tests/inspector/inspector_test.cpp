/*
 * Runs the module's inspector frame by frame and checks its lines, its enabled controls and the
 * commands it queues. Host owns the module, the recording UI and the current case, so the selected
 * entry, the pending study edit and the advanced flag last from one draw to the next. Queued
 * commands are handed to the test and not executed; a test plays their landing, an undo or a
 * change made elsewhere by setting another case before the next draw.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "qva_module/inspector/inspector.hpp"
#include "qva_module/module.hpp"

namespace {

using namespace qva_module;
using namespace qva_module::inspector;
using qva_model::AlignersState;

class FakeContext final : public qv_module_api::UiContext {
 public:
  // An id without a value gives nullopt rather than false, so the caller can apply its own
  // default.
  std::optional<bool> temp_bool(qv_module_api::UiId id) const override {
    auto it = values.find(id.hash);
    return it == values.end() ? std::nullopt : std::optional<bool>(it->second);
  }
  void set_temp_bool(qv_module_api::UiId id, bool v) override { values[id.hash] = v; }
  std::map<uint64_t, bool> values;
};

// Records every call as a line; plays back the clicks, choices and drags it
// is told to make.
class Recorder final : public PanelUi {
 public:
  qv_module_api::UiContext& context() override { return ctx; }
  void heading(std::string_view t) override { log.push_back("heading " + std::string(t)); }
  void label(std::string_view t, TextStyle s) override {
    log.push_back(std::string(s == TextStyle::Strong ? "strong " : s == TextStyle::Weak ? "weak " : "label ") +
                  std::string(t));
  }
  void add_space(double p) override { log.push_back("space " + std::to_string(int(p))); }
  double available_width() override { return 300; }
  double item_spacing_x() override { return 8; }
  double combo_width() override { return 100; }
  void begin_grid(std::string_view id, int, bool, double w) override {
    log.push_back("grid " + std::string(id) + " " + std::to_string(int(w)));
  }
  // Row labels go to a list of their own with their enabled flag, so a test can compare the on and
  // off pattern apart from the log.
  void grid_label(std::string_view t, bool on) override { rows.push_back({std::string(t), on}); }
  std::optional<size_t> combo(std::string_view, double width, std::string_view shown, std::span<const std::string>,
                              size_t, bool, std::string_view) override {
    combo_w = width;
    log.push_back("combo " + std::string(shown));
    // The choice is handed out once and emptied, so the next frame sees an untouched combo box.
    return std::exchange(choose, std::nullopt);
  }
  // A drag is looked up by its label and erased once played, so it happens in a single frame. The
  // range arguments are ignored: the scripted number reaches the panel unclamped.
  bool drag_value(double& v, double, double, double, bool, std::string_view label) override {
    if (auto it = drags.find(std::string(label)); it != drags.end()) {
      v = it->second;
      drags.erase(it);
      return true;
    }
    return false;
  }
  void end_row() override {}
  void end_grid() override {}
  void begin_horizontal() override {}
  // A disabled button never reports a click. Unlike a choice or a drag, the click stays set until
  // the test clears it, so it would press the button again in the next frame.
  bool button(std::string_view t, bool on) override {
    buttons[std::string(t)] = on;
    return on && click == t;
  }
  void end_horizontal() override {}

  // Clears what was recorded but not the scripted input or the stored flags.
  void frame() {
    log.clear();
    rows.clear();
    buttons.clear();
  }

  FakeContext ctx;
  std::vector<std::string> log;
  std::vector<std::pair<std::string, bool>> rows;
  std::map<std::string, bool> buttons;
  std::optional<size_t> choose;
  std::map<std::string, double> drags;
  std::string click;
  double combo_w = 0;
};

struct Host {
  qv_jobs::JobSystem jobs = *qv_jobs::JobSystem::create(1);
  std::shared_ptr<const qv_case::CaseState> state = std::make_shared<const qv_case::CaseState>(qv_case::Case::make("P"));
  AlignersModule module;
  Recorder ui;

  // One frame of the inspector; the commands it queued.
  std::vector<qv_command::CommandBox> draw() {
    qv_module_api::ModuleCtx ctx{{}, {}, state, jobs};
    ui.frame();
    module.inspector(ui, ctx);
    // The context is local to this call, so the commands are moved out before it goes away.
    return std::move(ctx.commands);
  }
  // Builds a new case instead of changing the old one, which is shared as const. Apart from the
  // study settings the aligners state is at its defaults.
  void set(const qva_model::StudyBaseSettings& sb) {
    AlignersState s;
    s.settings.study_base = sb;
    auto c = std::make_shared<qv_case::CaseState>(qv_case::Case::make("P"));
    c->set_module("aligners", qv_case::ModuleState::make<AlignersState>(s));
    state = c;
  }
};

TEST(Inspector, NodesWithoutPanels) {
  Host h;
  h.draw();
  EXPECT_EQ(h.ui.log, (std::vector<std::string>{"heading Aligners", "label Select an item of the Aligners menu."}));
  (void)h.module.select_entry("no.such.node");
  h.draw();
  EXPECT_EQ(h.ui.log.front(), "heading Aligners");
  ASSERT_TRUE(h.module.select_entry("aligners.production"));
  h.draw();
  ASSERT_EQ(h.ui.log.size(), 2u);  // a working command below: no stub notice
  EXPECT_EQ(h.ui.log[0], "heading " + qv_i18n::tr("aligners-menu-production"));
  ASSERT_TRUE(h.module.select_entry("aligners.output.study-models"));
  // This entry has a settings panel, but only in advanced mode. With the mode on, the case still
  // lacks the Aligners data, so a notice appears and no edit is started.
  h.draw();
  EXPECT_TRUE(h.ui.log.empty());  // advanced mode off
  qv_module_api::set_advanced_ui(h.ui.ctx, true);
  h.draw();
  EXPECT_EQ(h.ui.log, (std::vector<std::string>{"space 8",
                                                "weak Open a case with the Aligners data to edit the settings."}));
  EXPECT_FALSE(h.module.study_edit);
}

TEST(Inspector, StudySettingsEditApplyAndFollowTheCase) {
  Host h;
  qv_module_api::set_advanced_ui(h.ui.ctx, true);
  ASSERT_TRUE(h.module.select_entry("aligners.output.study-models"));
  // Setting the defaults gives the case its Aligners data, so the panel now has values to edit.
  // Nothing differs from the case yet, and both buttons are off.
  h.set({});
  EXPECT_TRUE(h.draw().empty());
  EXPECT_EQ(h.ui.log[0], "strong Base settings");
  EXPECT_EQ(h.ui.log[1], "grid aligners-study-grid 160");  // floor((300 - 8) * 0.55)
  EXPECT_EQ(h.ui.combo_w, 100);
  EXPECT_EQ(h.ui.buttons, (std::map<std::string, bool>{{"Apply", false}, {"Revert", false}}));
  auto enabled = [&] {
    std::vector<bool> on;
    for (const auto& r : h.ui.rows) on.push_back(r.second);
    return on;
  };
  // One flag per row, in drawing order. Choosing ABO below flips the rows 2, 3, 4, 7, 9 and 10 and
  // leaves the others as they are.
  EXPECT_EQ(enabled(), (std::vector<bool>{true, false, false, true, true, true, false, true, false, true}));

  h.ui.choose = 1;  // ABO: its rows turn on in the same frame
  h.draw();
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, false, true, true, true, true, true, false}));
  EXPECT_TRUE(h.ui.buttons["Apply"]);

  // The drag and the click fall in the same frame, so the queued command must already carry the
  // 120 just dragged.
  h.ui.drags["Heel angle (deg)"] = 120;
  h.ui.click = "Apply";
  auto queued = h.draw();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0]->id(), "aligners.settings.study-models");
  const auto* cmd = dynamic_cast<const qv_module_api::SpecCommand*>(queued[0].get());
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->params()["style"], "abo");
  EXPECT_EQ(cmd->params()["heel_angle_deg"], 120.0);
  // The command carries the whole set of settings, not just the style and angle that were edited.
  EXPECT_EQ(cmd->params().size(), 10u);
  // Without this the next draw would press Apply a second time.
  h.ui.click.clear();
  h.draw();
  EXPECT_TRUE(h.ui.buttons["Apply"]);  // not landed yet

  // The command lands: the panel has nothing pending.
  qva_model::StudyBaseSettings applied;
  applied.style = qva_model::StudyBaseStyle::Abo;
  applied.heel_angle_deg = 120;
  h.set(applied);
  h.draw();
  EXPECT_FALSE(h.ui.buttons["Apply"]);
  // Undo with nothing pending: the fields follow the case.
  h.set({});
  h.draw();
  EXPECT_EQ(h.module.study_edit->edit, qva_model::StudyBaseSettings{});
  // A change elsewhere keeps pending edits; Revert shows the case's values.
  h.ui.drags["Back margin (mm)"] = 5;
  h.draw();
  qva_model::StudyBaseSettings other;
  other.m_base_mm = 4;
  h.set(other);
  h.draw();
  EXPECT_EQ(h.module.study_edit->edit.back_margin_mm, 5.0);
  EXPECT_EQ(h.module.study_edit->edit.m_base_mm, 3.0);
  h.ui.click = "Revert";
  h.draw();
  EXPECT_EQ(h.module.study_edit->edit, other);

  // A NaN in the case never equals itself: the buttons stay on.
  qva_model::StudyBaseSettings nan;
  nan.side_clear_mm = std::numeric_limits<double>::quiet_NaN();
  h.set(nan);
  // Revert would otherwise be pressed again. It left nothing pending, so the enabled Apply comes
  // from the NaN alone.
  h.ui.click.clear();
  h.draw();
  EXPECT_TRUE(h.ui.buttons["Apply"]);
}

}  // namespace
