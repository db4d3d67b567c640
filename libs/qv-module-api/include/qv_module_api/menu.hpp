#pragma once
// A module's menu tree: groups and command leaves with their keys, icons,
// the dialog a leaf needs before it runs, and the workflow-step marks. Plain
// data, never changed after the module built it; the walks borrow from it.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv_case/case.hpp"

namespace qv_module_api {

struct MenuItem;

struct MenuGroup {
  std::vector<MenuItem> children;  // in menu order
};
struct MenuCommand {
  std::string_view command;  // the command id the leaf runs
};
using MenuKind = std::variant<MenuGroup, MenuCommand>;

// What the host asks before it runs a leaf; the answer goes into the
// command's parameters under `param`.
struct LeafInput {
  enum class Kind { None, Folder, ScanFile };
  Kind kind = Kind::None;
  std::string_view param;

  static LeafInput none() { return {}; }
  static LeafInput folder(std::string_view p) { return {Kind::Folder, p}; }
  static LeafInput scan_file(std::string_view p) { return {Kind::ScanFile, p}; }
  bool operator==(const LeafInput&) const = default;
};

struct MenuItem {
  std::string_view id;         // "aligners.case" or the leaf's command id
  std::string_view label_key;  // "aligners-menu-case-import-scans"
  std::string_view icon;       // glyph name in the icon font
  MenuKind kind;
  LeafInput input;
  std::optional<std::span<const qv_case::ScanRole>> scan_roles;  // the scan import leaf only
  bool step = false;     // a workflow step (done mark from Module::leaf_done)
  bool planned = false;  // cannot run yet

  const MenuGroup* group() const { return std::get_if<MenuGroup>(&kind); }
  const MenuCommand* command() const { return std::get_if<MenuCommand>(&kind); }
  // Group: its children's step ids in order (its own flag is not used);
  // leaf: its command id when it is a step.
  std::vector<std::string_view> step_ids() const;
};

// Pre-order walk: each entry before its children, with its depth (0: root).
class DepthFirst {
 public:
  explicit DepthFirst(std::span<const MenuItem> roots);
  std::optional<std::pair<size_t, const MenuItem*>> next();

 private:
  std::vector<std::pair<size_t, const MenuItem*>> stack_;
};

struct MenuTree {
  std::vector<MenuItem> roots;

  DepthFirst iter() const { return DepthFirst(roots); }
  // The first entry in pre-order with the id (groups and leaves alike).
  const MenuItem* find(std::string_view id) const;
  // Ids from a root down to the first entry with the id, both included.
  std::optional<std::vector<std::string_view>> path_to(std::string_view id) const;
  // Command ids of all leaves, in pre-order.
  std::vector<std::string_view> command_ids() const;
  // The module's workflow steps, in menu order.
  std::vector<std::string_view> step_ids() const;
  // Each id met again later in the walk, adjacent repeats collapsed; empty
  // for a tree with unique ids.
  std::vector<std::string_view> duplicate_ids() const;
};

}  // namespace qv_module_api
