// The inspector of the window's joined panels on the staged case: the
// selection card above the step's card, the view's blocks in the cards
// (tooth region, aligner view) driven by clicks, and every section name a
// card uses resolving to something that draws it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "../core/support.hpp"
#include "../view/fixture.hpp"
#include "qv_module_api/ui.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_workspace/inspector/inspector.hpp"
#include "qv_workspace/panels/steps.hpp"
#include "qv_workspace/shell.hpp"
#include "qv_workspace/view/centre_view.hpp"
#include "qva_module/module.hpp"

namespace qv_workspace {
namespace {

using qv_ui::harness::Headless;
using qv_ui::harness::Script;
using workspace::Workspace;

constexpr qv_ui::Vec2 kPanel{360, 2400};

bool has_text(const qv_ui::harness::FrameResult& f, std::string_view part) {
  for (const auto& n : f.access.nodes())
    if (n.label.find(part) != std::string::npos) return true;
  return false;
}

struct Joined {
  std::unique_ptr<Workspace> ws;
  view::CentreView* centre = nullptr;
  Headless h;

  explicit Joined(const StatePtr& state) {
    auto o = shell::desktop_options(nullptr, nullptr);
    o.log = [](const LogEvent&) {};
    auto made = Workspace::create_headless(std::make_unique<qva_module::AlignersModule>(),
                                           qv_project::Project::make({}, "2026-01-01T00:00:00Z", *state),
                                           std::nullopt, std::move(o));
    EXPECT_TRUE(made);
    if (!made) return;
    ws = std::move(*made);
    centre = dynamic_cast<view::CentreView*>(ws->view_link.get());
    qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
    h.context().set_temp_bool(qv_module_api::advanced_ui_id().hash, true);
  }
  qv_ui::harness::FrameResult frame(Script s) {
    return h.run(s, [&](qv_ui::Ui& ui) { ws->parts.inspector(*ws, ui); }).back();
  }
  // Clicks the control with that label; false when the frame has none.
  bool click(std::string_view label) {
    const auto f = frame(Script(kPanel).idle());
    const auto* n = f.access.find(label);
    if (!n) return false;
    frame(Script(kPanel).click(n->rect.center()).idle());
    return true;
  }
  uint8_t some_tooth() const { return test::aligners_of(*ws->current()).tooth_frames.begin()->first.get(); }
};

TEST(JoinedInspector, SelectionCardStandsAboveTheStepCardWhoseToothControlsWork) {
  Joined j(test::small_staged());
  ASSERT_TRUE(j.ws && j.centre);
  ASSERT_TRUE(j.ws->select_command("aligners.planning.aligners"));
  const uint8_t tooth = j.some_tooth();
  j.ws->selection.selected = select::Component::tooth(tooth);
  const auto f = j.frame(Script(kPanel).idle());
  const auto* card = f.access.find("Selected component");
  const auto* slow = f.access.find("Slow the tooth");
  ASSERT_TRUE(card) << f.access.dump();
  ASSERT_TRUE(slow) << f.access.dump();
  EXPECT_LT(card->rect.max.y, slow->rect.min.y);
  ASSERT_TRUE(j.click("Slow the tooth"));
  ASSERT_TRUE(j.ws->wait_for_jobs(std::chrono::seconds(120)));
  EXPECT_TRUE(test::aligners_of(*j.ws->current()).tooth_speed.contains(*qv_case::Fdi::try_from(tooth)))
      << ::testing::PrintToString(j.ws->toast_keys());
}

TEST(JoinedInspector, RegionBlockShowsAndEndsTheSelectedToothsRegion) {
  Joined j(test::small_staged());
  ASSERT_TRUE(j.ws && j.centre);
  ASSERT_TRUE(j.ws->select_command("aligners.teeth.build"));
  // No tooth: the block asks for one and Show is disabled.
  auto f = j.frame(Script(kPanel).idle());
  ASSERT_TRUE(f.access.find("Show the region")) << f.access.dump();
  EXPECT_FALSE(f.access.find("Show the region")->enabled);
  EXPECT_TRUE(has_text(f, "Click a tooth in the view to see the region"));
  const uint8_t tooth = j.some_tooth();
  j.ws->selection.selected = select::Component::tooth(tooth);
  ASSERT_TRUE(j.click("Show the region"));
  EXPECT_TRUE(j.ws->region.shown);
  // The query runs in the job pool; the block shows what it found.
  const std::string on = "Region of tooth " + std::to_string(tooth) + " on the scan";
  for (int i = 0; i < 2000 && !j.ws->region.cached; ++i) {
    j.frame(Script(kPanel).idle());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(j.ws->region.cached);
  f = j.frame(Script(kPanel).idle());
  EXPECT_TRUE(has_text(f, on)) << f.access.dump();
  EXPECT_TRUE(has_text(f, "Margin line:") || has_text(f, "No margin line")) << f.access.dump();
  EXPECT_FALSE(f.access.find("Show the region")->enabled);
  // Outside advanced mode the block stays while the region is shown, so
  // that it can be ended; once ended it goes.
  j.h.context().set_temp_bool(qv_module_api::advanced_ui_id().hash, false);
  ASSERT_TRUE(j.click("End"));
  EXPECT_FALSE(j.ws->region.shown);
  EXPECT_FALSE(j.ws->region.cached);
  f = j.frame(Script(kPanel).idle());
  EXPECT_FALSE(f.access.find("Show the region")) << f.access.dump();
}

TEST(JoinedInspector, AlignerViewControlsStartTheExactAligner) {
  Joined j(test::small_staged());
  ASSERT_TRUE(j.ws && j.centre);
  ASSERT_TRUE(j.ws->select_command("aligners.planning.aligners"));
  const auto& stages = test::aligners_of(*j.ws->current()).stages;
  ASSERT_FALSE(stages.empty());
  j.ws->timeline.stage = stages.back().index;
  auto f = j.frame(Script(kPanel).idle());
  ASSERT_TRUE(f.access.find("The aligner in the view")) << f.access.dump();
  EXPECT_TRUE(f.access.find("The aligner is not shown."));
  ASSERT_TRUE(j.click("Exact aligner of this stage"));
  // The exact aligner of the stage shown runs as a job (the staged case has
  // no 3D teeth, so the module refuses it there: its own error, no other).
  ASSERT_EQ(j.ws->running.size(), 1u) << ::testing::PrintToString(j.ws->toast_keys());
  const auto* job = std::get_if<workspace::SpecJob>(&j.ws->running[0].job);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->id, "aligners.view.aligner-exact");
  EXPECT_EQ(j.ws->running[0].name, "ws-job-aligner-exact");
  ASSERT_TRUE(j.ws->wait_for_jobs(std::chrono::seconds(120)));
  const auto toasts = j.ws->toast_details();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_NE(toasts[0].second.value_or("").find("3D teeth"), std::string::npos) << ::testing::PrintToString(toasts);
  // Show builds the quick aligner of the stage.
  ASSERT_TRUE(j.click("Show the aligner"));
  ASSERT_EQ(j.ws->running.size(), 1u);
  EXPECT_EQ(std::get<workspace::SpecJob>(j.ws->running[0].job).id, "aligners.view.aligner");
  j.ws->wait_for_jobs(std::chrono::seconds(120));
}

TEST(JoinedInspector, EverySectionNameOfACardDrawsSomething) {
  // A name that nothing draws would leave its block silently empty.
  const auto menu = qva_module::AlignersModule().menu();
  auto walk = menu.iter();
  size_t names = 0;
  while (auto e = walk.next()) {
    const auto* leaf = e->second->command();
    if (!leaf) continue;
    const auto f = inspector::function_of(leaf->command);
    for (std::string_view n : {f.results, f.params_panel, f.corrections, f.extra_corrections, f.not_applicable}) {
      if (n.empty()) continue;
      ++names;
      EXPECT_TRUE(inspector::own_section(n) || shell::section_of(leaf->command, n)) << leaf->command << ": " << n;
    }
    if (f.region) {
      EXPECT_TRUE(shell::section_of(leaf->command, "region")) << leaf->command;
    }
  }
  EXPECT_GT(names, 10u);
  for (std::string_view n : {"selection_card", "tool_controls"}) EXPECT_TRUE(shell::section_of("", n)) << n;
  // A misspelt name, or a step's name on another step, resolves to nothing.
  EXPECT_FALSE(shell::section_of("aligners.planning.aligners", "aligner_view"));
  EXPECT_FALSE(shell::section_of("aligners.teeth.build", "staging_corrections"));
}

TEST(JoinedKeys, TheNumberingSequenceTakesItsKeys) {
  using qv_ui::Key;
  // Enter and Escape both finish; neither S (the Aligners step's shortcut)
  // nor Escape (the cascade that drops the selection) reach the workspace.
  for (Key finish : {Key::Enter, Key::Escape}) {
    Joined j(test::small_staged());
    ASSERT_TRUE(j.ws && j.centre);
    j.ws->ctx = &j.h.context();
    ASSERT_TRUE(j.ws->select_command("aligners.teeth.find"));
    const auto item = j.ws->selected;
    j.ws->step_panels->open_tool(*j.ws, static_cast<function::Tool>(manual::Tool::Seeds));
    j.ws->selection.selected = select::Component::tooth(j.some_tooth());
    manual::Manual& m = j.ws->manual;
    ASSERT_EQ(m.tool, manual::Tool::Seeds);
    m.sequence = manual::Sequence::start(*j.ws->current(), false);
    // The staged case has every mark already: the order is the user's.
    m.sequence->arch = "lower";
    m.sequence->order = {47, 46, 45, 44};
    m.sequence->steps.push_back({manual::SeqStep::Kind::Point, {1, 2, 3}, {}, m.sequence->order[0]});
    const auto press = [&](keys::KeyCombo k) {
      wstest::FakeKeys keys({k});
      j.ws->keyboard(keys);
      EXPECT_TRUE(keys.left().empty()) << int(k.key);
    };
    press({Key::S});
    ASSERT_TRUE(m.sequence);
    EXPECT_EQ(m.sequence->steps.size(), 2u);
    EXPECT_EQ(m.sequence->steps.back().kind, manual::SeqStep::Kind::Skip);
    EXPECT_EQ(m.tool, manual::Tool::Seeds);
    EXPECT_EQ(j.ws->selected, item);
    press({Key::Backspace});
    ASSERT_TRUE(m.sequence);
    EXPECT_EQ(m.sequence->steps.size(), 1u);
    press({finish});
    EXPECT_FALSE(m.sequence);
    EXPECT_EQ(j.ws->running.size(), 1u) << "the recorded steps go out at once";
    EXPECT_TRUE(j.ws->selection.selected);
    EXPECT_EQ(j.ws->selected, item);
    j.ws->wait_for_jobs(std::chrono::seconds(60));
  }
}

TEST(JoinedScanRemoval, DeleteAndTheCardAskThroughTheLock) {
  for (bool locked : {false, true}) {
    qv_case::CaseState s = *test::small_staged();
    if (locked) s.set_module("ortho", qv_case::ModuleState::make<qv_case::OpaqueModuleData>(4u, qv_json::Value::object()));
    Joined j(std::make_shared<const qv_case::CaseState>(std::move(s)));
    ASSERT_TRUE(j.ws && j.centre);
    j.ws->ctx = &j.h.context();
    const auto upper = j.ws->current()->case_.scan(qv_case::ScanRole::Upper)->id;
    j.ws->selection.selected = select::Component::of_scan(upper);
    wstest::FakeKeys del({{qv_ui::Key::Delete}});
    j.ws->keyboard(del);
    EXPECT_EQ(j.ws->remove_confirm.has_value(), !locked);
    const auto keys = j.ws->toast_keys();
    EXPECT_EQ(std::find(keys.begin(), keys.end(), "ws-toast-scan-locked") != keys.end(), locked);
    j.ws->remove_confirm.reset();
    // The card's Remove: disabled while locked, asking for confirmation otherwise.
    const auto f = j.frame(Script(kPanel).idle());
    const auto* remove = f.access.find("Remove the scan");
    ASSERT_TRUE(remove) << f.access.dump();
    EXPECT_EQ(remove->enabled, !locked);
    j.frame(Script(kPanel).click(remove->rect.center()).idle());
    EXPECT_EQ(j.ws->remove_confirm.has_value(), !locked);
  }
}

}  // namespace
}  // namespace qv_workspace
