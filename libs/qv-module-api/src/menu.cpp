/*
 * Searches and lists the items of a menu tree. DepthFirst walks in pre-order with its own stack
 * and serves find, command_ids and duplicate_ids, while path_to and step_ids recurse. The walk
 * holds pointers to the items, so the tree must stay alive and unchanged until it ends.
 */
#include "qv_module_api/menu.hpp"

#include <unordered_set>

namespace qv_module_api {

// A group's own step flag is ignored: a flagged group with x unflagged and y flagged gives just y.
std::vector<std::string_view> MenuItem::step_ids() const {
  std::vector<std::string_view> out;
  if (const MenuGroup* g = group()) {
    for (const MenuItem& c : g->children) {
      auto ids = c.step_ids();
      out.insert(out.end(), ids.begin(), ids.end());
    }
  } else if (step) {
    out.push_back(command()->command);
  }
  return out;
}

DepthFirst::DepthFirst(std::span<const MenuItem> roots) {
  // Pushed last to first, so the first root lies on top and comes out first.
  for (size_t i = roots.size(); i-- > 0;) stack_.emplace_back(0, &roots[i]);
}

std::optional<std::pair<size_t, const MenuItem*>> DepthFirst::next() {
  if (stack_.empty()) return std::nullopt;
  // Copied, since the pop and the pushes below would invalidate a reference.
  auto top = stack_.back();
  stack_.pop_back();
  if (const MenuGroup* g = top.second->group())
    for (size_t i = g->children.size(); i-- > 0;) stack_.emplace_back(top.first + 1, &g->children[i]);
  return top;
}

const MenuItem* MenuTree::find(std::string_view id) const {
  auto walk = iter();
  while (auto e = walk.next())
    if (e->second->id == id) return e->second;
  return nullptr;
}

namespace {
// The path grows on entry and shrinks when a subtree has no match, so a hit leaves it running from
// root to item.
bool path_walk(const MenuItem& item, std::string_view id, std::vector<std::string_view>& path) {
  path.push_back(item.id);
  if (item.id == id) return true;
  if (const MenuGroup* g = item.group())
    for (const MenuItem& c : g->children)
      if (path_walk(c, id, path)) return true;
  path.pop_back();
  return false;
}
}  // namespace

std::optional<std::vector<std::string_view>> MenuTree::path_to(std::string_view id) const {
  std::vector<std::string_view> path;
  for (const MenuItem& r : roots)
    if (path_walk(r, id, path)) return path;
  return std::nullopt;
}

std::vector<std::string_view> MenuTree::command_ids() const {
  std::vector<std::string_view> out;
  auto walk = iter();
  while (auto e = walk.next())
    if (const MenuCommand* c = e->second->command()) out.push_back(c->command);
  return out;
}

std::vector<std::string_view> MenuTree::step_ids() const {
  std::vector<std::string_view> out;
  for (const MenuItem& r : roots) {
    auto ids = r.step_ids();
    out.insert(out.end(), ids.begin(), ids.end());
  }
  return out;
}

std::vector<std::string_view> MenuTree::duplicate_ids() const {
  std::unordered_set<std::string_view> seen;
  std::vector<std::string_view> repeats;
  auto walk = iter();
  while (auto e = walk.next())
    if (!seen.insert(e->second->id).second) repeats.push_back(e->second->id);
  std::vector<std::string_view> out;
  // Drops neighbouring repeats alone: a b a a gives a, but a b a b a gives a b a.
  for (std::string_view id : repeats)
    if (out.empty() || out.back() != id) out.push_back(id);
  return out;
}

}  // namespace qv_module_api
