// Polling: dialog answers, print marks, and the frame pacing while jobs run.
#include <gtest/gtest.h>

#include "qv_ui/harness/headless.hpp"
#include "support.hpp"

namespace {

using namespace wstest;
using qv_workspace::workspace::DialogAnswer;

// Tests push events from outside. Taking them empties the list, so repeated polls see each event
// once.
struct FakePrintWindow final : qv_workspace::workspace::PrintWindow {
  std::vector<qv_workspace::workspace::PrintEvent> events;
  std::vector<qv_workspace::workspace::PrintEvent> take_events() override { return std::exchange(events, {}); }
};

TEST(Frame, PrintEventsQueueAsMarksThatStartOnePerIdlePoll) {
  auto window = std::make_unique<FakePrintWindow>();
  // Kept because ownership moves into the options on the way to the workspace; the pointer is good
  // only while that window lives.
  FakePrintWindow* print = window.get();
  Options o;
  o.print_window = std::move(window);
  Built b = headless(std::move(o));
  {
    Held held;
    b->run_leaf("fake.block");
    for (int i = 0; i < 3; ++i) {
      print->events.push_back({{"part-" + std::to_string(i)}, {"/out/a.stl", "/out/b.stl"}});
    }
    // One poll turns all three events into marks, but none can start while "fake.block" holds the
    // job.
    b->poll();
    EXPECT_EQ(b->print_marks.size(), 3u);  // a command runs: all wait
    // The paths of one event are joined with a comma and a space into a single job text.
    EXPECT_EQ(b->print_marks[0],
              (qv_json::Value{{"ids", {"part-0"}}, {"status", "sent"}, {"job", "/out/a.stl, /out/b.stl"}, {"by", "app"}}));
  }
  settle(*b);  // each poll of the wait lands one mark and starts the next
  EXPECT_TRUE(b->print_marks.empty());
  // Read from the case itself, so this shows that the mark commands ran. The module appends, so
  // part-2 in the last place proves the order of arrival was kept.
  const auto marks = fake::flags(*b->current()).at("marks");
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[2].at("ids"), qv_json::Value::array({"part-2"}));
  EXPECT_TRUE(b->toasts.empty());
}

TEST(Frame, DialogAnswersArriveWithoutWaiting) {
  Built b = headless();
  std::vector<std::filesystem::path> imported;
  b->parts.import_files = [&](Workspace&, const DialogAnswer::Import& a) { imported = a.files; };
  auto [sender, receiver] = qv_workspace::workspace::dialog_channel();
  b->dialog = std::move(receiver);
  // Nothing has been sent yet, so this poll must return with the dialog still open, and an open
  // dialog counts as leaving.
  b->poll();
  EXPECT_TRUE(b->dialog);
  EXPECT_TRUE(b->is_leaving());
  sender.send({DialogAnswer::Import{{"/scans/lower.stl"}, qv_case::ScanRole::Lower}});
  b->poll();
  EXPECT_FALSE(b->dialog);
  EXPECT_EQ(imported, (std::vector<std::filesystem::path>{"/scans/lower.stl"}));
  EXPECT_EQ(b->import_role, qv_case::ScanRole::Lower);

  // A dialog thread that ends without answering leaves no dialog open.
  {
    // The sender is destroyed at the end of this block, so the poll after it finds a channel that
    // can no longer answer.
    auto [gone, r] = qv_workspace::workspace::dialog_channel();
    b->dialog = std::move(r);
  }
  b->poll();
  EXPECT_FALSE(b->dialog);
}

TEST(Frame, FramesKeepComingWhileJobsRun) {
  Built b = headless();
  qv_ui::harness::Headless h;
  Held held;
  b->run_leaf("fake.block");
  auto frames = h.run(qv_ui::harness::Script({1280, 800}).idle(), [&](qv_ui::Ui& ui) { b->show(ui); });
  // The job ends without any input event, so the frame itself has to ask for the next one, within
  // 50 ms, for its result to be picked up.
  ASSERT_TRUE(frames.back().repaint_after);
  EXPECT_LE(*frames.back().repaint_after, std::chrono::milliseconds(50));
  // Opened before settle, since a job held at the gate would otherwise keep it waiting.
  fake::gate().release();
  settle(*b);
}

}  // namespace
