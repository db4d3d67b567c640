#pragma once
// The workflow menu of the left panel: its UI state, the search filter, the
// next step and the drawing of the rows.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qv_module_api/menu.hpp"
#include "qv_ui/core/ui.hpp"

namespace qv_workspace::menu {

using qv_module_api::MenuItem;
using qv_module_api::MenuTree;

struct MenuView {
  std::string filter;
  std::set<std::string, std::less<>> expanded;
  bool focus_filter = false;
  bool filter_focused = false;
  // Escape left the search this frame: the field gives up the keyboard
  // without taking back its old text.
  bool drop_focus = false;

  // The first top-level item expanded.
  static MenuView make(const MenuTree& menu);
  void expand_all(const MenuTree& menu);
  // Expands the ancestors of the item (not the item itself).
  void reveal(const MenuTree& menu, std::string_view id);
};

using DoneFn = std::function<bool(std::string_view command)>;
using LabelFn = std::function<std::string(const MenuItem&)>;

// What the menu is drawn from besides its view.
struct MenuContext {
  const MenuTree& menu;
  DoneFn done;
  const std::map<std::string, std::string, std::less<>>& shortcuts;  // command id -> text
  std::optional<std::string_view> selected;
};

// The first workflow step in menu order that is not done.
std::optional<std::string_view> next_step(const MenuTree& menu, const DoneFn& done);

// The first leaf in menu order that runs the command: the one lookup of a
// leaf by command id (a leaf's own id need not be its command's).
const MenuItem* leaf_of(const MenuTree& menu, std::string_view command);

// Items visible under the filter: none for a filter empty after trimming;
// an item is visible when it, an ancestor or a descendant matches (label
// in lower case contains the query).
std::optional<std::set<std::string_view>> filter_ids(const MenuTree& menu, std::string_view filter,
                                                     const LabelFn& label);

// The query: trimmed and in ASCII lower case.
std::string query_of(std::string_view filter);

// The menu over the ui's free rectangle; the ids activated this frame.
std::vector<std::string> show(qv_ui::Ui& ui, MenuView& view, const MenuContext& mc);

}  // namespace qv_workspace::menu
