#pragma once
// The module's static menu: six groups with fifteen leaves (each the id of a
// command) and nine tools that the workspace runs from its manual tools;
// their walks, availability and the host's menu records.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_module_api/menu.hpp"
#include "qv_module_api/module.hpp"

namespace qva_module::tree {

enum class Status { Available, Stub };

struct Node {
  qv_module_api::LeafInput input;
  std::string_view id;
  std::string_view label_key;  // "aligners-menu-" + path
  std::string_view desc_key;   // "aligners-desc-" + path
  std::string_view icon;
  std::span<const Node> children;  // empty for a leaf
  std::optional<std::string_view> shortcut;
  std::span<const qv_case::ScanRole> roles;
  bool step = true;

  bool is_leaf() const { return children.empty(); }
  // A leaf: its id is a registered command; a group: some child is.
  Status status() const;
  qv_module_api::MenuItem to_menu_item() const;
};

std::span<const Node> roots();
std::span<const Node> tools();

qv_module_api::MenuTree menu_tree();
// All 21 nodes, depth-first pre-order.
std::vector<const Node*> all_nodes();
// The 15 childless nodes, in the same order.
std::vector<const Node*> leaves();
// Tools are never found.
const Node* find(std::string_view id);
// The 15 leaves, then the 9 tools.
std::vector<qv_module_api::CommandDesc> command_descs();

}  // namespace qva_module::tree
