// The workflow menu: filter, next step, selection and what a frame draws.
#include <gtest/gtest.h>

#include "qv_ui/harness/headless.hpp"
#include "support.hpp"

namespace {

using namespace wstest;
namespace menu = qv_workspace::menu;

// Throws for an id that is not in the table, so an item added to the fake menu needs a name here
// as well.
std::string label(const qv_module_api::MenuItem& item) {
  // Labels as a user reads them, with capitals.
  const std::map<std::string_view, std::string> names{
      {"fake.prep", "Preparation"}, {"fake.tools", "Tools"}, {"fake.case.import-scans", "Import scans"},
      {"fake.segment", "Separate teeth"}, {"fake.teeth", "Find teeth"}, {"fake.note", "Note"},
      {"fake.fail", "Failing"}, {"fake.cancel", "Cancelling"}, {"fake.panic", "Panicking"},
      {"fake.block", "Blocking"}, {"fake.later", "Later"}};
  return names.at(item.id);
}

TEST(Menu, FilterShowsMatchesWithTheirAncestorsAndDescendants) {
  const qv_module_api::MenuTree tree = fake::Module().menu();
  using Ids = std::set<std::string_view>;
  // A blank filter gives no set at all, meaning that nothing is filtered; the empty set further
  // down means that nothing matched.
  EXPECT_EQ(menu::filter_ids(tree, "   ", label), std::nullopt);
  // Trimmed and compared without case, the text matches "Separate teeth" and "Find teeth". Their
  // group, Preparation, does not match but is kept so that the rows have a parent.
  EXPECT_EQ(menu::filter_ids(tree, "  TEETH ", label), (Ids{"fake.prep", "fake.segment", "fake.teeth"}));
  // A match on a group brings in all its children, whatever their own labels are.
  EXPECT_EQ(menu::filter_ids(tree, "tools", label),
            (Ids{"fake.tools", "fake.note", "fake.fail", "fake.cancel", "fake.panic", "fake.block", "fake.later"}));
  EXPECT_EQ(menu::filter_ids(tree, "zzz", label), Ids{});
  // The accented letter is not folded to a plain e, which many of the labels contain.
  EXPECT_EQ(menu::filter_ids(tree, "é", label), Ids{});
}

TEST(Menu, LeafOfACommandIsFoundByTheCommandNotByAnItemId) {
  using qv_module_api::MenuCommand;
  using qv_module_api::MenuGroup;
  using qv_module_api::MenuItem;
  qv_module_api::MenuTree tree;
  // A group whose id reads like the command, then the leaf that runs it
  // under an id of its own.
  MenuItem group{.id = "x.run", .label_key = "g", .kind = MenuGroup{}};
  // The child is added before the group is copied into the tree; the search meets the group first
  // and has to pass over its matching id.
  std::get<MenuGroup>(group.kind).children.push_back(MenuItem{.id = "x.item", .label_key = "l", .kind = MenuCommand{"x.run"}});
  tree.roots.push_back(group);
  const MenuItem* leaf = menu::leaf_of(tree, "x.run");
  ASSERT_TRUE(leaf);
  EXPECT_EQ(leaf->id, "x.item");
  // "x.item" is the id of an item and not a command, so it finds nothing.
  EXPECT_EQ(menu::leaf_of(tree, "x.item"), nullptr);
  EXPECT_EQ(menu::leaf_of(tree, "nothing"), nullptr);
}

TEST(Menu, NextStepAndSelection) {
  Built b = headless();
  auto done = [&](std::string_view id) { return b->is_done(id); };
  // Nothing is done in a new case, so the first step in menu order comes next; with all steps done
  // there is none.
  EXPECT_EQ(menu::next_step(b->menu, done), "fake.case.import-scans");
  EXPECT_EQ(menu::next_step(b->menu, [](std::string_view) { return true; }), std::nullopt);

  // The cast is valid only as long as headless() builds the workspace around a fake::Module.
  auto* module = static_cast<fake::Module*>(b->module.get());
  EXPECT_EQ(b->select_entry("fake.tools"), "fake.tools");
  EXPECT_EQ(module->selected, "fake.tools");
  EXPECT_EQ(b->select_entry("fake.note"), "fake.note");
  // Selecting a leaf opens the group that holds it, so the selected row can be seen.
  EXPECT_TRUE(b->menu_view.expanded.contains("fake.tools"));
  // An unknown entry is refused without disturbing the selection made before it.
  EXPECT_EQ(b->select_entry("nothing"), std::nullopt);
  EXPECT_EQ(b->selected, "fake.note");
  EXPECT_FALSE(b->select_command("nothing"));

  b->menu_view.filter = "teeth";
  // Labels are keys without a translation here: "fake-teeth", "fake-segment".
  EXPECT_EQ(b->visible_menu_ids(), (std::vector<std::string_view>{"fake.prep", "fake.teeth"}));
  b->menu_view.filter.clear();
  // Two groups and nine leaves, the planned leaf included.
  EXPECT_EQ(b->visible_menu_ids().size(), 11u);
}

TEST(Menu, PanelDrawsRowsMarksAndFooterAndClicksSelect) {
  Built b = headless();
  b->run_leaf("fake.case.import-scans");  // opens no dialog here: no dialog part
  b->run_leaf("fake.segment");
  settle(*b);
  qv_ui::harness::Headless h;
  using qv_ui::harness::Script;
  // Only the segmentation is done: the import leaf ran without a dialog and recorded nothing, and
  // the teeth have not been looked for.
  auto frames = h.run(Script({1280, 800}).idle(), [&](qv_ui::Ui& ui) { b->show(ui); });
  const auto& access = frames.back().access;
  auto find = [&](std::string_view label) { return access.find(label); };
  // One of three steps done.
  EXPECT_TRUE(find("Treatment workflow 1/3")) << access.dump();
  // The painted texts are searched apart from the access labels, because the counter is drawn as
  // its own "1/3" while the label joins it to the title.
  std::vector<std::string> texts;
  for (const auto& op : frames.back().paint) {
    if (op.kind == qv_ui::harness::PaintOp::Kind::Text) texts.push_back(op.text);
  }
  EXPECT_NE(std::find(texts.begin(), texts.end(), "1/3"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "A"), texts.end());  // the shortcut of the segmentation
  const auto* tools = find("fake-menu-tools");
  ASSERT_TRUE(tools);
  // The click uses the position from the frame before, so the panel must have been drawn once with
  // the same window size.
  h.run(Script({1280, 800}).click(tools->rect.center()).idle(), [&](qv_ui::Ui& ui) { b->show(ui); });
  EXPECT_EQ(b->selected, "fake.tools");
  EXPECT_TRUE(b->menu_view.expanded.contains("fake.tools"));
  EXPECT_GT(b->menu_rect.width(), 200.0f);
}

}  // namespace
