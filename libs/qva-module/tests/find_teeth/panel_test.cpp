/*
 * Draws the find-teeth panel without a window and checks what it shows and which commands it
 * queues. RecordingUi turns widget calls into text lines and plays back input set beforehand,
 * while Frame draws one frame and collects the queued parameters. The FindEdit and the UI's stored
 * flags carry over from frame to frame, so the order of the draws matters. Queued commands are not
 * executed: a stored setting changes only when a test passes in another case.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "../commands/import/cases.hpp"
#include "qva_module/find_teeth/panel.hpp"
#include "qva_module/module.hpp"

namespace {

namespace ft = qva_module::find_teeth;
using qv_json::Value;
using qv_module_api::UiId;

// Records every widget call as a line; the user's input for the frame is
// given beforehand.
class RecordingUi final : public ft::PanelUi {
 public:
  // Flags are kept by the hash of their id and outlive a frame, since a draw clears nothing but
  // the log. An id that was never set gives nullopt, which the panel can tell from false.
  struct Temp final : qv_module_api::UiContext {
    std::map<uint64_t, bool> values;
    std::optional<bool> temp_bool(UiId id) const override {
      auto it = values.find(id.hash);
      return it == values.end() ? std::nullopt : std::optional<bool>(it->second);
    }
    void set_temp_bool(UiId id, bool v) override { values[id.hash] = v; }
  } temp;
  std::vector<std::string> log;
  // A deque leaves its elements in place when it grows at the end. A vector would move the
  // strings, and views into the earlier labels would dangle.
  std::deque<std::string> ids;  // the labels' identities live as long as the UI
  std::optional<bool> click;          // the check box's new value
  std::optional<std::string> typed;   // the field's text after typing
  bool leave = false;                 // the field loses the focus
  double width = 300;

  qv_module_api::UiContext& context() override { return temp; }
  // The click is not used up: it is reported again in each later frame until the test resets it.
  // The same goes for typed and leave.
  std::optional<bool> checkbox(std::string_view label, bool value) override {
    log.push_back("check " + std::string(label) + (value ? " on" : " off"));
    return click;
  }
  void space(double p) override { log.push_back("space " + std::to_string(int(p))); }
  UiId label(std::string_view text, ft::Tone tone) override {
    // Indexed by the value of the tone, so the order must follow the enum; the cell states below
    // work the same way.
    static constexpr const char* kTone[] = {"label", "error", "dim", "bold"};
    log.push_back(std::string(kTone[int(tone)]) + " " + std::string(text));
    return UiId::from_text(ids.emplace_back(text));
  }
  // The typed text goes in before the line is logged, so the log shows what the field holds after
  // typing. The result tells the panel whether the field lost the focus, which is when it applies
  // the text.
  bool text_field(std::string& text, std::string_view hint, UiId by) override {
    if (typed) text = *typed;
    log.push_back("field [" + text + "] hint " + std::string(hint) + " by " + std::string(by.source));
    return leave;
  }
  double available_width() const override { return width; }
  void begin_grid(std::string_view id, int columns, double min_column, double gx, double gy) override {
    log.push_back("grid " + std::string(id) + " " + std::to_string(columns) + "x" + std::to_string(int(min_column)) + " gap " +
                  std::to_string(int(gx)) + "," + std::to_string(int(gy)));
  }
  void cell(const ft::CellDrawing& c) override {
    static constexpr const char* kState[] = {"missing", "marked", "empty"};
    log.push_back("cell " + std::to_string(c.fdi) + " " + kState[int(c.state)] + " " + std::to_string(int(c.width)));
  }
  void blank(double w, double h) override { log.push_back("blank " + std::to_string(int(w)) + "x" + std::to_string(int(h))); }
  void end_row() override { log.push_back("row"); }
  void end_grid() override { log.push_back("end"); }

  std::vector<std::string> starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& l : log)
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }
};

// Each draw gets a fresh context around a copy of the case, and replaces the log and the queue of
// the draw before.
struct Frame {
  qv_jobs::JobSystem jobs = *qv_jobs::JobSystem::create(1);
  std::vector<Value> queued;
  void draw(RecordingUi& ui, const qv_case::CaseState& state, ft::FindEdit& edit) {
    qv_module_api::ModuleCtx ctx{{}, {}, std::make_shared<const qv_case::CaseState>(state), jobs};
    ui.log.clear();
    ft::show(ui, ctx, edit);
    queued.clear();
    for (const auto& c : ctx.commands) {
      const auto* command = dynamic_cast<const qv_module_api::SpecCommand*>(c.get());
      // A failed ASSERT leaves just this helper, not the calling test, so the queue then stays
      // shorter than the list of commands.
      ASSERT_NE(command, nullptr);
      EXPECT_EQ(command->id(), "aligners.settings.find-teeth");
      queued.push_back(command->params());
    }
  }
};

// Three teeth carry marks: 11, 46 and 35. Tooth 17 is missing in the case itself, apart from the
// list in the settings, and the panel has to combine the two. With 35 in the settings that tooth
// is both marked and missing. Without scans neither arch can be drawn.
qv_case::CaseState with_settings(std::vector<uint8_t> missing, bool third = false, bool scans = true) {
  qv_case::CaseState c(qv_case::Case::make("P"));
  if (scans) {
    qva_module_test::place(c, qva_module_test::patch(), qv_case::ScanRole::Upper, qv_case::RoleSource::Explicit, "u.stl");
    qva_module_test::place(c, qva_module_test::patch(), qv_case::ScanRole::Lower, qv_case::RoleSource::Explicit, "l.stl");
  }
  qva_model::AlignersState s;
  s.settings.find_teeth.missing = std::move(missing);
  s.settings.find_teeth.third_molars = third;
  s.seeds = {{*qv_case::Fdi::try_from(11), {}}, {*qv_case::Fdi::try_from(46), {}}, {*qv_case::Fdi::try_from(35), {}}};
  s.missing = {*qv_case::Fdi::try_from(17)};
  qva_module_test::put(c, s);
  return c;
}

TEST(FindTeethPanel, MissingTeethFieldAppliesOnLeavingOnlyWhenEveryNumberIsATooth) {
  qva_module::loader();
  Frame f;
  RecordingUi ui;
  ft::FindEdit edit;
  const auto stored = with_settings({});
  ui.typed = "45 35;35";
  ui.leave = true;
  f.draw(ui, stored, edit);
  // The text is tidied as it is applied: sorted, without the repeated 35, and joined by commas.
  EXPECT_EQ(edit.text, "35, 45");
  ASSERT_EQ(f.queued.size(), 1u);
  // Just the missing list is sent; the command keeps the third-molar setting when its key is
  // absent.
  EXPECT_EQ(f.queued[0], Value::parse(R"({"missing":[35,45]})"));
  EXPECT_EQ(ui.starting("field"), (std::vector<std::string>{"field [45 35;35] hint e.g. 35, 45 by Missing teeth"}));

  // Entries that are no tooth: the error in the order typed, nothing applied.
  ui.typed = "35, abc, 19";
  f.draw(ui, stored, edit);
  EXPECT_TRUE(f.queued.empty());
  EXPECT_EQ(edit.text, "35, abc, 19");
  EXPECT_EQ(ui.starting("error"),
            (std::vector<std::string>{"error Not a tooth number: abc, 19. Use FDI numbers: 11 to 18, 21 to 28, 31 to 38, "
                                      "41 to 48."}));

  // The stored list unchanged: the text is rewritten, nothing queued.
  const auto same = with_settings({35, 45});
  // Another spelling of the stored teeth: the parsed lists are compared, not the texts, so there
  // is nothing to apply.
  ui.typed = "+45,35";
  f.draw(ui, same, edit);
  EXPECT_EQ(edit.text, "35, 45");
  EXPECT_TRUE(f.queued.empty());
}

TEST(FindTeethPanel, OutsideChangesShowUnlessTheFieldHoldsAnEdit) {
  qva_module::loader();
  Frame f;
  RecordingUi ui;
  ft::FindEdit edit;
  f.draw(ui, with_settings({35}), edit);
  EXPECT_EQ(edit.text, "35");
  // An undo to another list shows in the untouched field.
  f.draw(ui, with_settings({}), edit);
  EXPECT_EQ(edit.text, "");
  // A typed text not yet applied stays through an outside change.
  ui.typed = "44";
  // The field keeps the focus, as leave was never set, so 44 is typed but not applied.
  f.draw(ui, with_settings({}), edit);
  ui.typed.reset();
  f.draw(ui, with_settings({35}), edit);
  EXPECT_EQ(edit.text, "44");
  // The edit still records the case's new list while the text stays 44.
  EXPECT_EQ(edit.applied, (std::vector<uint8_t>{35}));
}

TEST(FindTeethPanel, OverviewOfTheMarksOfEachArch) {
  qva_module::loader();
  Frame f;
  RecordingUi ui;
  ft::FindEdit edit;
  // Advanced options off: one summary line (missing: 35 stored + 17 of the case).
  f.draw(ui, with_settings({35}), edit);
  EXPECT_EQ(ui.starting("label Teeth found"), (std::vector<std::string>{"label Teeth found: 3. Missing: 2."}));
  EXPECT_TRUE(ui.starting("grid").empty());

  // The flag is stored in the UI's context, so the remaining draws of this test stay in advanced
  // mode.
  qv_module_api::set_advanced_ui(ui.temp, true);
  ui.width = 250;
  f.draw(ui, with_settings({35}), edit);
  EXPECT_EQ(ui.starting("grid"), (std::vector<std::string>{"grid aligners-find-grid-upper 8x26 gap 6,4",
                                                           "grid aligners-find-grid-lower 8x26 gap 6,4"}));
  const auto cells = ui.starting("cell");
  // Each arch has 16 places. Without the third molars 14 cells are left, 28 for both arches, and
  // the four molar places become blanks so that the other teeth keep their columns.
  ASSERT_EQ(cells.size(), 28u) << "no cell for the third molars";
  EXPECT_EQ(ui.starting("blank"), (std::vector<std::string>(4, "blank 26x18")));
  EXPECT_EQ(cells.front(), "cell 17 missing 26");
  // The upper arch starts at 17, because the place of 18 is a blank, and counts down to 11 at
  // index 6.
  EXPECT_EQ(cells[6], "cell 11 marked 26");
  EXPECT_NE(std::find(cells.begin(), cells.end(), "cell 35 missing 26"), cells.end()) << "marked and missing shows missing";
  EXPECT_NE(std::find(cells.begin(), cells.end(), "cell 46 marked 26"), cells.end());
  // Sixteen places in eight columns make two rows for each arch.
  EXPECT_EQ(ui.starting("row").size(), 4u);
  EXPECT_EQ(ui.starting("dim").back(), "dim Filled box: the tooth has a mark. Crossed box: the tooth is missing.");
  EXPECT_EQ(ui.starting("bold"), (std::vector<std::string>{"bold Teeth found"}));

  // Switching the check box on shows the third molars in the same frame;
  // 249 points give four columns of 36.
  ui.width = 249;
  // The stored setting is still off; the panel must draw from the clicked value, not wait for the
  // command to land. All 32 cells appear, and 16 places in four columns make four rows per arch,
  // eight in total.
  ui.click = true;
  f.draw(ui, with_settings({35}), edit);
  EXPECT_EQ(f.queued, (std::vector<Value>{Value::parse(R"({"third_molars":true})")}));
  EXPECT_EQ(ui.starting("cell").size(), 32u);
  EXPECT_EQ(ui.starting("cell").front(), "cell 18 empty 36");
  EXPECT_EQ(ui.starting("row").size(), 8u);

  // No arch scan: the no-scan text ends the panel.
  ui.click.reset();
  // Advanced mode is still on, so the heading is drawn before the text.
  f.draw(ui, with_settings({}, false, false), edit);
  EXPECT_EQ(ui.log.back(), "dim Import the scan of an arch to see its teeth.");
  EXPECT_EQ(ui.log[ui.log.size() - 2], "bold Teeth found");

  const auto d = ft::draw_cell(21, ft::Cell::Missing, 30);
  EXPECT_EQ(d.tooltip, "21: missing");
  EXPECT_EQ(d.cross, 1.5);
  EXPECT_EQ(ft::draw_cell(21, ft::Cell::Empty, 30).cross, 0.0);
}

}  // namespace
