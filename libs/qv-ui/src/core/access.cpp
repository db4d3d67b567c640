/*
 * Answers questions about a flat list of accessibility nodes and prints it as an indented tree.
 * The tree exists only in the nodes' parent ids, so each lookup scans the whole list. Parent id 0
 * stands for the top level, where the printout starts.
 */
#include "qv_ui/core/access.hpp"

#include "qv_base/numtext.hpp"
#include <functional>

namespace qv_ui {

std::string_view role_name(Role r) {
  switch (r) {
    case Role::Window: return "Window";
    case Role::Group: return "Group";
    case Role::Label: return "Label";
    case Role::Button: return "Button";
    case Role::Link: return "Link";
    case Role::CheckBox: return "CheckBox";
    case Role::RadioButton: return "RadioButton";
    case Role::ComboBox: return "ComboBox";
    case Role::TextField: return "TextField";
    case Role::Slider: return "Slider";
    case Role::ProgressBar: return "ProgressBar";
    case Role::Image: return "Image";
    case Role::Separator: return "Separator";
    case Role::Heading: return "Heading";
    case Role::Tab: return "Tab";
    case Role::Switch: return "Switch";
  }
  // Reached only by a value that no case handles.
  return "Unknown";
}

// The first match in list order wins when labels repeat; the pointer refers into the record's own
// list.
const AccessNode* AccessRecord::find(std::string_view label) const {
  for (const auto& n : nodes_)
    if (n.label == label) return &n;
  return nullptr;
}

// Searches from the back, so among nodes sharing an id the latest gets the text. False means no
// node has that id yet.
bool AccessRecord::set_hover_text(uint64_t id, std::string_view text) {
  for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it)
    if (it->id == id) {
      it->hover_text = std::string(text);
      return true;
    }
  return false;
}

std::vector<const AccessNode*> AccessRecord::children_of(uint64_t parent) const {
  std::vector<const AccessNode*> out;
  for (const auto& n : nodes_)
    if (n.parent == parent) out.push_back(&n);
  return out;
}

std::string AccessRecord::dump() const {
  std::string out;
  // A std::function because the lambda has to call itself by name.
  std::function<void(uint64_t, int)> walk = [&](uint64_t parent, int depth) {
    for (const AccessNode* n : children_of(parent)) {
      out += std::string(static_cast<size_t>(depth) * 2, ' ');
      using qv_base::num_plain;
      out += std::string(role_name(n->role)) + " \"" + n->label + "\" " + (n->enabled ? "enabled" : "disabled") +
             (n->selected ? " selected" : "") + " [" + num_plain(n->rect.min.x) + "," + num_plain(n->rect.min.y) +
             " " + num_plain(n->rect.max.x) + "," + num_plain(n->rect.max.y) + "]" +
             (n->hover_text.empty() ? "" : " tip \"" + n->hover_text + "\"") + "\n";
      // Colliding ids could make a cycle; no real window nests this deep.
      if (n->id != 0 && n->id != parent && depth < 64) walk(n->id, depth + 1);
    }
  };
  // Nodes whose parent chain does not lead back to 0 are not printed.
  walk(0, 0);
  return out;
}

}  // namespace qv_ui
