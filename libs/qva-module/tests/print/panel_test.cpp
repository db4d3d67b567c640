/*
 * Draws the print panel without a real window and checks what it shows and what it asks for. A
 * recording user interface turns each widget call into one text line, and Frame::draw runs the
 * panel once over a given case state and gathers the parameters of the commands it queued. Those
 * commands are never executed, so a click leaves the case state as it was and the tests compare
 * just the lines and the parameters. Open menus, the pending click and the temporary flags stay in
 * the recorder between draws, which lets a test play several frames in a row.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qv_i18n/i18n.hpp"
#include "qva_module/module.hpp"
#include "qva_module/print_ui/panel.hpp"
#include "cases.hpp"

namespace {

namespace pui = qva_module::print_ui;
using qv_json::Value;
using qv_module_api::UiId;
using qva_model::MarkSource;
using qva_model::PrintRecord;
using qva_model::PrintStatus;
using namespace qva_print_test;

// Records every widget call as a line. Menus in `open` are open; `click`
// is the text of the menu item the user clicks this frame.
class RecordingUi final : public pui::PanelUi {
 public:
  // Keeps flags by the hash of their id, and returns nullopt for a flag never set, so a reader can
  // tell "not set" from false.
  struct Temp final : qv_module_api::UiContext {
    std::map<uint64_t, bool> values;
    std::optional<bool> temp_bool(UiId id) const override {
      auto it = values.find(id.hash);
      return it == values.end() ? std::nullopt : std::optional<bool>(it->second);
    }
    void set_temp_bool(UiId id, bool v) override { values[id.hash] = v; }
  } temp;
  std::vector<std::string> log;
  std::set<std::string> open;
  std::optional<std::string> click;
  // Id of the menu begun last, open or not. close_menu has no argument and relies on this to know
  // which menu to remove from `open`.
  std::string current;

  qv_module_api::UiContext& context() override { return temp; }
  void label(std::string_view text, pui::Tone tone) override {
    // Indexed by the numeric value of Tone, so the names must stay in the order of its
    // enumerators, with one entry for each.
    static constexpr const char* kTone[] = {"plain", "weak", "strong", "warning", "mono"};
    log.push_back(std::string(kTone[int(tone)]) + " " + std::string(text));
  }
  // The conversion to int drops fractions: spacings of 6.0 and 6.4 give the same line.
  void space(double p) override { log.push_back("space " + std::to_string(int(p))); }
  void begin_horizontal() override { log.push_back("row"); }
  void end_horizontal() override { log.push_back("end row"); }
  void begin_scroll(std::string_view id, double h) override {
    log.push_back("scroll " + std::string(id) + " " + std::to_string(int(h)));
  }
  void end_scroll() override { log.push_back("end scroll"); }
  bool begin_menu(std::string_view id, std::string_view label) override {
    log.push_back("menu " + std::string(label));
    current = id;
    return open.contains(current);
  }
  void end_menu() override { log.push_back("end menu"); }
  bool menu_item(std::string_view text) override {
    log.push_back("item " + std::string(text));
    // With no pending click the optional is empty and equals no text. A matching item consumes the
    // click, so later items with the same text, in this frame or the next, are not clicked.
    if (click != text) return false;
    click.reset();
    return true;
  }
  void close_menu() override {
    log.push_back("close");
    open.erase(current);
  }

  // The lines of the row of `id`, from its id to its end.
  std::vector<std::string> row(std::string_view id) const {
    // Works because a row's id is the label drawn in mono. The closing "end row" is left out, and
    // an id that was not drawn gives an empty list.
    std::vector<std::string> out;
    bool in = false;
    for (const auto& l : log) {
      if (l == "mono " + std::string(id)) in = true;
      if (in && l == "end row") break;
      if (in) out.push_back(l);
    }
    return out;
  }
};

struct Frame {
  qv_jobs::JobSystem jobs = *qv_jobs::JobSystem::create(1);
  std::vector<Value> queued;
  // Each call builds a fresh context, so `queued` holds the commands of this frame alone, in the
  // order the panel queued them. Any command other than a mark fails the test.
  void draw(RecordingUi& ui, const qv_case::CaseState& state) {
    qv_module_api::ModuleCtx ctx{{}, {}, std::make_shared<const qv_case::CaseState>(state), jobs};
    ui.log.clear();
    pui::show(ui, ctx);
    queued.clear();
    for (const auto& c : ctx.commands) {
      const auto* command = dynamic_cast<const qv_module_api::SpecCommand*>(c.get());
      ASSERT_NE(command, nullptr);
      EXPECT_EQ(command->id(), "aligners.print.mark");
      queued.push_back(command->params());
    }
  }
};

class PrintPanelTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)qv_i18n::set_language(qv_i18n::Lang::En); }
  RecordingUi ui;
  Frame frame;
};

TEST_F(PrintPanelTest, NoAligners) {
  const std::vector<std::string> only = {"weak There are no aligners yet: make them with Aligners."};
  frame.draw(ui, qv_case::CaseState{qv_case::Case::make("P1")});
  EXPECT_EQ(ui.log, only);
  // One stage at index 0 with no movement must read the same as a case without the aligners
  // module.
  frame.draw(ui, with(staged(0, 0)));
  EXPECT_EQ(ui.log, only);
}

TEST_F(PrintPanelTest, CountsHintAndList) {
  auto s = staged(10, 12);  // 24 aligners: SUP-11-P and SUP-12-P passive
  // The passive SUP-11-P counts like the others: 3 printed of 24 leaves 21 to print.
  for (auto id : {"SUP-01", "SUP-11-P", "INF-12"}) s.prints[key(id)] = PrintRecord{PrintStatus::Printed, 1, MarkSource::User, {}, {}};
  frame.draw(ui, with(s));
  ASSERT_GE(ui.log.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(ui.log.begin(), ui.log.begin() + 5),
            (std::vector<std::string>{"strong Printed 3 of 24", "plain Still to print: 21",
                                      "weak No files yet: export the aligners with Export for printing.", "space 6",
                                      "scroll aligners-print-list 320"}));
  s.export_dir = "/tmp/x";
  frame.draw(ui, with(s));
  EXPECT_EQ(ui.log[2], "space 6");
  std::vector<std::string> order;
  for (const auto& l : ui.log)
    if (l.starts_with("mono ")) order.push_back(l.substr(5));
  ASSERT_EQ(order.size(), 24u);
  // The upper arch comes first, its passive aligners after its active ones: indexes 0 to 9 are
  // SUP-01 to SUP-10, 10 and 11 the passive pair, and 12 starts the lower arch.
  EXPECT_EQ(order[9], "SUP-10");
  EXPECT_EQ(order[10], "SUP-11-P");
  EXPECT_EQ(order[12], "INF-01");
  EXPECT_TRUE(frame.queued.empty());
}

// Each state's label, its style and the menu's choices, with the menu open.
TEST_F(PrintPanelTest, RowsAndChoicesPerStatus) {
  struct Row {
    std::optional<PrintStatus> status;
    std::vector<std::string> lines;
  };
  const std::vector<Row> rows = {
      {std::nullopt, {"weak To print", "menu Mark…", "item Printed", "end menu"}},
      {PrintStatus::Queued, {"plain Queued", "menu Mark…", "item Printed", "item Failed", "end menu"}},
      {PrintStatus::Sent, {"plain Sent", "menu Mark…", "item Printed", "item Failed", "end menu"}},
      {PrintStatus::Printed, {"strong Printed", "menu Mark…", "item To print again", "end menu"}},
      {PrintStatus::Failed, {"warning Failed", "menu Mark…", "item Printed", "item To print again", "end menu"}},
      {PrintStatus::Reprint, {"warning To print again", "menu Mark…", "item Printed", "end menu"}},
  };
  // Six upper aligners and none below, one for each entry of `rows`: entry 0 is checked on SUP-01,
  // entry 5 on SUP-06. The single digit ids hold for up to nine entries.
  auto s = staged(6, 0);
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string id = "SUP-0" + std::to_string(i + 1);
    // An aligner without a record is how "To print" is stored, so the first entry leaves `prints`
    // untouched.
    if (rows[i].status) s.prints[key(id)] = PrintRecord{*rows[i].status, 1, MarkSource::User, {}, {}};
    ui.open.insert("aligners-print-mark-" + id);
  }
  frame.draw(ui, with(s));
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string id = "SUP-0" + std::to_string(i + 1);
    std::vector<std::string> want = {"mono " + id};
    want.insert(want.end(), rows[i].lines.begin(), rows[i].lines.end());
    EXPECT_EQ(ui.row(id), want);
  }
  EXPECT_TRUE(frame.queued.empty());  // open menus without a click queue nothing
}

TEST_F(PrintPanelTest, ChoiceQueuesOneMarkAndClosesTheMenu) {
  auto s = staged(6, 0);
  s.prints[key("SUP-04")] = PrintRecord{PrintStatus::Sent, 1, MarkSource::App, {}, {}};
  ui.open = {"aligners-print-mark-SUP-04"};
  ui.click = "Failed";
  frame.draw(ui, with(s));
  EXPECT_EQ(frame.queued, (std::vector<Value>{Value{{"ids", {"SUP-04"}}, {"status", "failed"}, {"by", "user"}}}));
  // The "close" line shows that the panel itself closes the menu after a choice, before it ends
  // it.
  EXPECT_EQ(ui.row("SUP-04"), (std::vector<std::string>{"mono SUP-04", "plain Sent", "menu Mark…", "item Printed",
                                                        "item Failed", "close", "end menu"}));
  EXPECT_TRUE(ui.open.empty());
  // The state still says Sent because the mark was only queued. With the click consumed and the
  // menu closed, a second frame must not queue the same mark again.
  frame.draw(ui, with(s));
  EXPECT_TRUE(frame.queued.empty());

  ui.open = {"aligners-print-mark-SUP-01"};
  ui.click = "Printed";
  frame.draw(ui, with(s));
  EXPECT_EQ(frame.queued, (std::vector<Value>{Value{{"ids", {"SUP-01"}}, {"status", "printed"}, {"by", "user"}}}));
}

TEST_F(PrintPanelTest, AdvancedLineShowsTimeAndJob) {
  auto s = staged(2, 0);
  s.prints[key("SUP-01")] = PrintRecord{PrintStatus::Queued, 1700000000, MarkSource::App, "plate_07", {}};
  s.prints[key("SUP-02")] = PrintRecord{PrintStatus::Queued, 1700000000, MarkSource::App, {}, {}};
  frame.draw(ui, with(s));
  EXPECT_EQ(std::count_if(ui.log.begin(), ui.log.end(), [](auto& l) { return l.starts_with("weak 2023"); }), 0);
  // The flag lives in ui.temp, which draw does not clear, so it takes effect in the next frame.
  qv_module_api::set_advanced_ui(ui.temp, true);
  frame.draw(ui, with(s));
  // Returns the line just below the row of `id`, where the advanced text is drawn. The row must
  // exist and have a line after it, since neither search result is checked.
  auto after = [&](std::string_view id) {
    auto it = std::find(ui.log.begin(), ui.log.end(), "mono " + std::string(id));
    it = std::find(it, ui.log.end(), "end row");
    return *(it + 1);
  };
  EXPECT_EQ(after("SUP-01"), "weak 2023-11-14T22:13:20Z  plate_07");
  // A record without a job shows an en dash in its place.
  EXPECT_EQ(after("SUP-02"), "weak 2023-11-14T22:13:20Z  \u2013");
}

TEST_F(PrintPanelTest, ModuleInspectorDrawsThePanelForThePrintLeaf) {
  // Goes through the module instead of calling the panel directly, to check that selecting this
  // leaf leads the inspector to it.
  qva_module::AlignersModule module;
  module.select("aligners.production.print");
  qv_module_api::ModuleCtx ctx{{}, {}, std::make_shared<const qv_case::CaseState>(with(staged(2, 0))), frame.jobs};
  module.inspector(ui, ctx);
  EXPECT_NE(std::find(ui.log.begin(), ui.log.end(), "strong Printed 0 of 2"), ui.log.end());
}

}  // namespace
