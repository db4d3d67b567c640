// Shortcut notation, logical matching and the frame's keyboard: consumption
// order, text fields and the Escape cascade.
#include <gtest/gtest.h>

#include "qv_ui/harness/headless.hpp"
#include "support.hpp"

namespace {

using namespace wstest;
using qv_ui::Key;
using qv_workspace::keys::KeyCombo;

TEST(Keys, ParseTable) {
  using qv_workspace::keys::parse;
  // After the key, the fields are alt, shift and ctrl, in that order. Cmd and Command count as
  // ctrl. Modifiers may come in any case and position and spaces around parts are dropped, but key
  // names are exact. With two keys the last wins, so "A+B" is B; an empty part, as in "Ctrl++A",
  // rejects the whole text.
  const std::pair<std::string_view, std::optional<KeyCombo>> table[] = {
      {"A", KeyCombo{Key::A}},
      {"Ctrl+Shift+Z", KeyCombo{Key::Z, false, true, true}},
      {" cmd + Z ", KeyCombo{Key::Z, false, false, true}},
      {"COMMAND+Z", KeyCombo{Key::Z, false, false, true}},
      {"Z+Ctrl", KeyCombo{Key::Z, false, false, true}},
      {"Option+F4", KeyCombo{Key::F4, true, false, false}},
      {"alt+F4", KeyCombo{Key::F4, true, false, false}},
      {"A+B", KeyCombo{Key::B}},
      {"Escape", KeyCombo{Key::Escape}},
      {"Slash", KeyCombo{Key::Slash}},
      {"", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"Ctrl++A", std::nullopt},
      {"Ctrl+Shift", std::nullopt},
      {"a", std::nullopt},  // key names are taken as written
      {"Ctrl+Nope", std::nullopt},
  };
  for (const auto& [text, want] : table) EXPECT_EQ(parse(text), want) << "\"" << text << "\"";
}

// The rule is one-sided for shift and alt: if the shortcut asks for them they must be held, but
// extra ones are ignored. Ctrl must be equal both ways, so Ctrl+A does not trigger a plain A.
TEST(Keys, ExtraShiftOrAltStillMatchesCtrlMustAgree) {
  using qv_workspace::keys::matches;
  const KeyCombo ctrl_z{Key::Z, false, false, true};
  const KeyCombo plain_a{Key::A};
  EXPECT_TRUE(matches(ctrl_z, {.ctrl = true}));
  EXPECT_TRUE(matches(ctrl_z, {.ctrl = true, .shift = true}));
  EXPECT_TRUE(matches(ctrl_z, {.ctrl = true, .alt = true}));
  EXPECT_FALSE(matches(ctrl_z, {}));
  EXPECT_FALSE(matches(KeyCombo{Key::Z, false, true, true}, {.ctrl = true}));
  EXPECT_TRUE(matches(plain_a, {.shift = true}));
  EXPECT_FALSE(matches(plain_a, {.ctrl = true}));
}

// Three versions, the middle one current.
Built at_middle_of_three() {
  // Version 0 is the starting case, 1 adds "segmented" and 2 adds "teeth". Each command is settled
  // before the next starts, and the undo goes from 2 back to 1, which leaves room to move either
  // way.
  Built b = headless();
  b->run_leaf("fake.segment");
  settle(*b);
  b->run_leaf("fake.teeth");
  settle(*b);
  EXPECT_TRUE(b->undo());
  return b;
}

// Ctrl+Shift+Z also matches plain Ctrl+Z, because extra shift is ignored. Redo therefore has to
// take the key press before undo sees it; with both acting, the stack would end at 1 again instead
// of 2.
TEST(Keys, ShiftedCombinationsAreTakenByTheirOwnEntry) {
  Built b = at_middle_of_three();
  FakeKeys redo_keys({{Key::Z, false, true, true}});
  b->keyboard(redo_keys);
  EXPECT_EQ(b->undo_stack.top(), 2u);  // redone, not undone as well
  EXPECT_TRUE(redo_keys.left().empty());

  int saves = 0, save_dialogs = 0;
  b->parts.save_then = [&](Workspace&, auto) { ++saves; };
  b->parts.request_save_dialog = [&](Workspace&, auto) { ++save_dialogs; };
  // The same overlap as with redo: save as must take the press before Ctrl+S can match it.
  FakeKeys save_as({{Key::S, false, true, true}});
  b->keyboard(save_as);
  EXPECT_EQ(save_dialogs, 1);
  EXPECT_EQ(saves, 0);
  // No entry of its own claims this chord, so the extra alt is ignored and the stack goes from 2
  // to 1.
  FakeKeys undo_alt({{Key::Z, true, false, true}});  // Ctrl+Alt+Z undoes
  b->keyboard(undo_alt);
  EXPECT_EQ(b->undo_stack.top(), 1u);
}

TEST(Keys, AFocusedTextFieldBlocksOnlyPlainShortcuts) {
  Built b = at_middle_of_three();
  // The second argument says that a text field has the focus. All four presses must stay in the
  // queue, Escape too, so that the field can have them.
  FakeKeys typing({{Key::A}, {Key::Escape}, {Key::Slash}, {Key::W}}, true);
  b->keyboard(typing);
  EXPECT_FALSE(b->selected);
  EXPECT_FALSE(b->menu_view.focus_filter);
  EXPECT_EQ(typing.left().size(), 4u);

  // Chords with ctrl and function keys cannot be typed text, so they still work: undo goes from 1
  // to 0, F1 opens help and Ctrl+T selects the teeth step.
  FakeKeys chords({{Key::Z, false, false, true}, {Key::F1}, {Key::T, false, false, true}}, true);
  b->keyboard(chords);
  EXPECT_EQ(b->undo_stack.top(), 0u);
  EXPECT_TRUE(b->help_open);
  EXPECT_EQ(b->selected, "fake.teeth");

  // Without the focused field the same A and Slash act as shortcuts.
  FakeKeys plain({{Key::A}, {Key::Slash}});
  b->keyboard(plain);
  EXPECT_EQ(b->selected, "fake.segment");
  EXPECT_TRUE(b->menu_view.focus_filter);
}

TEST(Keys, UndoKeysAreRefusedWhileACommandRuns) {
  Built b = at_middle_of_three();
  {
    Held held;
    b->run_leaf("fake.block");
    // The press is consumed although it is refused, so it cannot fall through to another handler,
    // and the stack stays at 1.
    FakeKeys k({{Key::Z, false, false, true}});
    b->keyboard(k);
    EXPECT_TRUE(k.left().empty());  // taken, and nothing moved
    EXPECT_EQ(b->undo_stack.top(), 1u);
  }
  settle(*b);
}

TEST(Keys, EscapeCascadeTakesOneStepPerPress) {
  using qv_workspace::select::Component;
  // Everything Escape can dismiss is set up at once, so each press shows both what it clears and
  // what it leaves for the next one.
  Built b = headless();
  b->select_item("fake.fail");
  b->run_leaf("fake.fail");
  settle(*b);
  // An information toast beside the one from the failed command, to show that the last press
  // removes errors and nothing else.
  b->toast({qv_module_api::ToastLevel::Info, "kept", std::nullopt});
  b->menu_view.filter = "seg";
  b->menu_view.filter_focused = true;
  b->manual.stroke.push_back({});  // a brush stroke being drawn
  b->region.shown = true;
  b->selection.selected = Component::tooth(11);
  b->selection.hovered = Component::tooth(12);

  // A fresh queue for each press, which must be taken at every stage, so one Escape cannot act
  // twice.
  auto escape = [&] {
    FakeKeys k({{Key::Escape}});
    b->keyboard(k);
    EXPECT_TRUE(k.left().empty());
  };
  escape();  // the search only
  EXPECT_EQ(b->menu_view.filter, "");
  EXPECT_FALSE(b->manual.stroke.empty());
  escape();  // the pending pick and the pointer state
  EXPECT_TRUE(b->manual.stroke.empty());
  EXPECT_FALSE(b->selection.hovered);
  EXPECT_TRUE(b->region.shown);
  EXPECT_TRUE(b->selection.selected);
  escape();  // the region
  EXPECT_FALSE(b->region.shown);
  EXPECT_TRUE(b->selection.selected);
  escape();  // the selection
  EXPECT_FALSE(b->selection.selected);
  EXPECT_EQ(b->selected, "fake.fail");
  EXPECT_EQ(b->toast_keys(), (std::vector<std::string>{"ws-toast-command-failed", "kept"}));
  escape();  // the menu item and its error toasts
  EXPECT_FALSE(b->selected);
  EXPECT_EQ(b->toast_keys(), (std::vector<std::string>{"kept"}));
}

TEST(Keys, SelectionKeysSetTheGizmoAndAskToRemoveAScan) {
  using qv_viewport::GizmoMode;
  using qv_workspace::select::Component;
  Built b = headless();
  FakeKeys none({{Key::E}});
  b->keyboard(none);
  EXPECT_EQ(none.left().size(), 1u);  // nothing selected: E is not taken
  // A made-up id that belongs to no scan in the case; the selection alone is enough for these
  // keys.
  const auto scan = qv_json::Uuid::new_v4();
  b->selection.selected = Component::of_scan(scan);
  b->selection.hovered = Component::of_scan(scan);
  FakeKeys rotate({{Key::E}});
  b->keyboard(rotate);
  EXPECT_EQ(b->selection.gizmo_mode, GizmoMode::Rotate);
  // Changing the gizmo mode also drops the hover, while the scan stays selected.
  EXPECT_FALSE(b->selection.hovered);
  FakeKeys remove({{Key::Backspace}});
  b->keyboard(remove);
  // Backspace only records which scan to ask about; the removal waits for an answer.
  EXPECT_EQ(b->remove_confirm, scan);
}

TEST(Keys, FrameJourneyUnderTheHarness) {
  Built b = at_middle_of_three();
  // One harness serves all the runs below, so the keyboard focus set by one script is still there
  // for the next.
  qv_ui::harness::Headless h;
  using qv_ui::harness::Script;
  auto frame = [&](qv_ui::Ui& ui) { b->show(ui); };
  // Ctrl+Shift+Z through the toolkit's own key state.
  h.run(Script({1280, 800}).idle().key(Key::Z, {.ctrl = true, .shift = true}).idle(), frame);
  EXPECT_EQ(b->undo_stack.top(), 2u);
  // Slash focuses the search, whose typing is not a shortcut; Escape leaves
  // the search with its text cleared.
  h.run(Script({1280, 800}).key(Key::Slash).idle(2), frame);
  // Sends the letter both as text and as a key press, as real typing does. The text reaches the
  // filter, and the press must not select the segmentation, whose shortcut is A.
  h.run(Script({1280, 800}).text(U"a").key(Key::A).idle(), frame);
  EXPECT_TRUE(b->menu_view.filter_focused);
  EXPECT_EQ(b->menu_view.filter, "a");
  EXPECT_FALSE(b->selected);
  h.run(Script({1280, 800}).key(Key::Escape).idle(2), frame);
  EXPECT_EQ(b->menu_view.filter, "");
  EXPECT_FALSE(b->menu_view.filter_focused);
  // The same key as before, now with the search left, selects the step.
  h.run(Script({1280, 800}).key(Key::A).idle(), frame);
  EXPECT_EQ(b->selected, "fake.segment");
}

TEST(Keys, ModalsAndWindowsTakeTheKeys) {
  Built b = at_middle_of_three();
  qv_ui::harness::Headless h;
  using qv_ui::harness::Script;
  std::vector<std::filesystem::path> dropped_seen;
  b->parts.import_dropped = [&](Workspace&, std::vector<std::filesystem::path> p) { dropped_seen = std::move(p); };
  const std::vector<std::filesystem::path> dropped{"/tmp/a.stl"};
  // With an exit waiting for its answer, neither the undo chord nor the dropped files may reach
  // the workspace: the stack stays at 1 and the import is not called.
  b->pending_exit = qv_workspace::workspace::ExitKind::Home;
  h.run(Script({1280, 800}).key(Key::Z, {.ctrl = true}), [&](qv_ui::Ui& ui) { b->show(ui, dropped); });
  EXPECT_EQ(b->undo_stack.top(), 1u);
  EXPECT_TRUE(dropped_seen.empty());
  // "Don't save" leaves at once.
  b->exit_after_save = qv_workspace::workspace::ExitKind::Home;
  // Stands in for the exit dialog and answers at once with 1, the choice not to save.
  b->parts.confirm_exit = [](Workspace&, qv_ui::Ui&) -> std::optional<int> { return 1; };
  std::optional<qv_workspace::workspace::WorkspaceAction> action;
  h.run(Script({1280, 800}).idle(), [&](qv_ui::Ui& ui) { action = b->show(ui, dropped); });
  EXPECT_EQ(action->kind, qv_workspace::workspace::WorkspaceAction::Kind::GoHome);
  // Both exit requests must be cleared together; one left behind would bring up the exit again on
  // a later frame.
  EXPECT_FALSE(b->pending_exit || b->exit_after_save);
  // The same drop that was ignored under the dialog now gets through to the import.
  h.run(Script({1280, 800}).idle(), [&](qv_ui::Ui& ui) { b->show(ui, dropped); });
  EXPECT_EQ(dropped_seen, dropped);
}

}  // namespace
