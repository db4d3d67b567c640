#pragma once
// The accessibility record of one frame. ImGui keeps no accessibility
// tree, so every widget describes itself here as it is laid out; screen
// readers bridges and the tests read the record after the frame.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_ui/core/types.hpp"

namespace qv_ui {

enum class Role : uint8_t {
  Window, Group, Label, Button, Link, CheckBox, RadioButton, ComboBox, TextField, Slider,
  ProgressBar, Image, Separator, Heading, Tab, Switch
};
std::string_view role_name(Role r);

struct AccessNode {
  uint64_t id = 0;
  uint64_t parent = 0;  // 0: top level
  Role role = Role::Group;
  std::string label;
  bool enabled = true;
  bool selected = false;
  Rect rect;
  std::string hover_text;  // the tooltip the widget shows while the pointer rests on it
  bool operator==(const AccessNode&) const = default;
};

class AccessRecord {
 public:
  void clear() { nodes_.clear(); }
  void add(AccessNode n) { nodes_.push_back(std::move(n)); }
  const std::vector<AccessNode>& nodes() const { return nodes_; }
  // Gives the last node of `id` its hover text; false when it has none.
  bool set_hover_text(uint64_t id, std::string_view text);
  // The first node with this label, in layout order.
  const AccessNode* find(std::string_view label) const;
  std::vector<const AccessNode*> children_of(uint64_t parent) const;
  // One line per node, indented by depth: "Button \"OK\" enabled [x0,y0 x1,y1]",
  // then " tip \"...\"" for a node with a hover text.
  std::string dump() const;

 private:
  std::vector<AccessNode> nodes_;
};

}  // namespace qv_ui
