/*
 * Holds the aligner menu as constant tables and turns them into the menu items and command
 * descriptions the host asks for. Groups refer to tables of child nodes, and the walks over the
 * tree start from the root table, so an entry's place in its table is also its place in the menu.
 * Nothing here stores whether a command works: that is asked of the command registry on each call,
 * by node id. The tool table stands apart from the tree and joins it only in the list of command
 * descriptions.
 */
#include "qva_module/menu/tree.hpp"

#include <array>

#include "qva_module/commands/registry.hpp"

namespace qva_module::tree {

namespace {

using qv_module_api::LeafInput;

// Used by the import leaf alone. The node keeps a view of this array, so it has to stay a
// namespace constant declared ahead of the table that names it.
constexpr std::array<qv_case::ScanRole, 3> kImportRoles{qv_case::ScanRole::Upper, qv_case::ScanRole::Lower,
                                                        qv_case::ScanRole::Bite};

// clang-format off
constexpr std::array<Node, 2> kCase{{
    Node{LeafInput{}, "aligners.case.import-scans", "aligners-menu-case-import-scans", "aligners-desc-case-import-scans", "upload-simple", {}, std::nullopt, kImportRoles, true},
    Node{LeafInput{}, "aligners.auto", "aligners-menu-auto", "aligners-desc-auto", "magic-wand", {}, std::nullopt, {}, false},
}};
// Node initialisers are positional: input, id, label key, description key, icon, children,
// shortcut, roles, step. The "A" on automatic segmentation is therefore its shortcut, and the
// empty braces before it mean no children. Swapping two neighbouring strings still compiles, so
// check the order when adding a row.
constexpr std::array<Node, 3> kTeeth{{
    Node{LeafInput{}, "aligners.teeth.find", "aligners-menu-teeth-find", "aligners-desc-teeth-find", "list-numbers", {}, std::nullopt, {}, true},
    Node{LeafInput{}, "aligners.preparation.segmentation.automatic", "aligners-menu-preparation-segmentation-automatic", "aligners-desc-preparation-segmentation-automatic", "intersect", {}, "A", {}, true},
    Node{LeafInput{}, "aligners.teeth.build", "aligners-menu-teeth-build", "aligners-desc-teeth-build", "cube", {}, std::nullopt, {}, true},
}};
// The element count is written by hand. Too small a number fails to compile, but too large a one
// pads the table with blank nodes that the tree walks would then visit, so change it together with
// the rows.
constexpr std::array<Node, 1> kDiagnosis{{
    Node{LeafInput{}, "aligners.diagnosis.space-analysis", "aligners-menu-diagnosis-space-analysis", "aligners-desc-diagnosis-space-analysis", "clipboard-text", {}, std::nullopt, {}, true},
}};
// The "S" on the aligners row is a shortcut, and the tables here also use "A" and "B"; compare
// against those before giving out another letter.
constexpr std::array<Node, 4> kPlanning{{
    Node{LeafInput{}, "aligners.occlusion.align", "aligners-menu-occlusion-align", "aligners-desc-occlusion-align", "arrows-merge", {}, std::nullopt, {}, true},
    Node{LeafInput{}, "aligners.planning.setup.automatic", "aligners-menu-planning-setup-automatic", "aligners-desc-planning-setup-automatic", "crosshair", {}, std::nullopt, {}, true},
    Node{LeafInput{}, "aligners.planning.aligners", "aligners-menu-planning-aligners", "aligners-desc-planning-aligners", "stack", {}, "S", {}, true},
    Node{LeafInput{}, "aligners.review.classify", "aligners-menu-review-classify", "aligners-desc-review-classify", "list-checks", {}, std::nullopt, {}, true},
}};
// The export leaf asks for a folder. AlignersModule::invoke queues nothing for a leaf with such an
// input, so the kind set here decides who runs the command. The leaves of this table have step off
// while their group has it on; the flag is copied per node and not inherited.
constexpr std::array<Node, 3> kProduction{{
    Node{LeafInput{LeafInput::Kind::Folder, "dir"}, "aligners.output.export-all", "aligners-menu-output-export-all", "aligners-desc-output-export-all", "file-arrow-down", {}, std::nullopt, {}, false},
    Node{LeafInput{}, "aligners.production.print", "aligners-menu-production-print", "aligners-desc-production-print", "printer", {}, std::nullopt, {}, false},
    Node{LeafInput{}, "aligners.output.study-models", "aligners-menu-output-study-models", "aligners-desc-output-study-models", "cube", {}, std::nullopt, {}, false},
}};
constexpr std::array<Node, 2> kFollowup{{
    Node{LeafInput{LeafInput::Kind::ScanFile, "scan"}, "aligners.followup.visits", "aligners-menu-followup-visits", "aligners-desc-followup-visits", "calendar-check", {}, std::nullopt, {}, false},
    Node{LeafInput{}, "aligners.followup.tracking", "aligners-menu-followup-tracking", "aligners-desc-followup-tracking", "path", {}, std::nullopt, {}, false},
}};
// Children are views of the tables above, which is why those come first and have static storage.
// Reordering these rows reorders the menu as well as the results of all_nodes, leaves and
// command_descs.
constexpr std::array<Node, 6> kRoots{{
    Node{LeafInput{}, "aligners.case", "aligners-menu-case", "aligners-desc-case", "folder-open", kCase, std::nullopt, {}, true},
    Node{LeafInput{}, "aligners.teeth", "aligners-menu-teeth", "aligners-desc-teeth", "tooth", kTeeth, std::nullopt, {}, true},
    Node{LeafInput{}, "aligners.diagnosis", "aligners-menu-diagnosis", "aligners-desc-diagnosis", "stethoscope", kDiagnosis, std::nullopt, {}, true},
    Node{LeafInput{}, "aligners.planning", "aligners-menu-planning", "aligners-desc-planning", "target", kPlanning, std::nullopt, {}, true},
    Node{LeafInput{}, "aligners.production", "aligners-menu-production", "aligners-desc-production", "printer", kProduction, std::nullopt, {}, true},
    Node{LeafInput{}, "aligners.followup", "aligners-menu-followup", "aligners-desc-followup", "clock-counter-clockwise", kFollowup, std::nullopt, {}, true},
}};
// These nodes are not reachable from kRoots, so find, leaves and menu_tree do not see them. Their
// ids still reach the host through command_descs, which appends this table after the leaves.
constexpr std::array<Node, 9> kTools{{
    Node{LeafInput{}, "aligners.preparation.numbering.place-seeds", "aligners-menu-preparation-numbering-place-seeds", "aligners-desc-preparation-numbering-place-seeds", "map-pin", {}, std::nullopt, {}, true},
    Node{LeafInput{}, "aligners.preparation.numbering.delete-seed", "aligners-menu-preparation-numbering-delete-seed", "aligners-desc-preparation-numbering-delete-seed", "trash", {}, std::nullopt, {}, true},
    Node{LeafInput{}, "aligners.preparation.numbering.renumber", "aligners-menu-preparation-numbering-renumber", "aligners-desc-preparation-numbering-renumber", "pencil-simple", {}, std::nullopt, {}, true},
    Node{LeafInput{}, "aligners.preparation.numbering.mark-missing", "aligners-menu-preparation-numbering-mark-missing", "aligners-desc-preparation-numbering-mark-missing", "prohibit", {}, std::nullopt, {}, true},
    Node{LeafInput{}, "aligners.preparation.segmentation.manual-brush", "aligners-menu-preparation-segmentation-manual-brush", "aligners-desc-preparation-segmentation-manual-brush", "paint-brush", {}, "B", {}, true},
    Node{LeafInput{}, "aligners.preparation.segmentation.clean-borders", "aligners-menu-preparation-segmentation-clean-borders", "aligners-desc-preparation-segmentation-clean-borders", "broom", {}, std::nullopt, {}, true},
    Node{LeafInput{}, "aligners.planning.movements", "aligners-menu-planning-movements", "aligners-desc-planning-movements", "arrows-out-cardinal", {}, std::nullopt, {}, true},
    Node{LeafInput{}, "aligners.planning.setup.line", "aligners-menu-planning-setup-line", "aligners-desc-planning-setup-line", "bezier-curve", {}, std::nullopt, {}, true},
    Node{LeafInput{}, "aligners.occlusion.bite-registration.three-points", "aligners-menu-occlusion-bite-registration-three-points", "aligners-desc-occlusion-bite-registration-three-points", "hand-pointing", {}, std::nullopt, {}, true},
}};
// clang-format on

void collect(std::span<const Node> nodes, std::vector<const Node*>& out) {
  // The loop variable must be a reference: its address is stored, and the address of a copy would
  // dangle after the iteration. As the nodes sit in constant tables, the stored pointers stay
  // valid for the whole run.
  for (const Node& n : nodes) {
    out.push_back(&n);
    // Recursing right after the push puts a parent ahead of its children and keeps a group
    // together: aligners.case, its two leaves, then aligners.teeth. An empty child list ends the
    // recursion.
    collect(n.children, out);
  }
}

// The last field is true when no command is registered under the id, the same test that makes a
// leaf a Stub in Node::status.
qv_module_api::CommandDesc desc_of(const Node& n) {
  return {n.id, n.label_key, n.desc_key, n.shortcut, !commands::is_registered(n.id)};
}

}  // namespace

std::span<const Node> roots() { return kRoots; }
std::span<const Node> tools() { return kTools; }

// A leaf answers from the registry and a group from its children, so a group never needs a
// registered command of its own.
Status Node::status() const {
  if (is_leaf()) return commands::is_registered(id) ? Status::Available : Status::Stub;
  // One available child is enough. With four children of which only the third is registered, the
  // loop stops at the third and the group is Available; with none registered it falls through to
  // Stub.
  for (const Node& c : children)
    if (c.status() == Status::Available) return Status::Available;
  return Status::Stub;
}

// Builds the item recursively, so converting a root converts its whole subtree.
qv_module_api::MenuItem Node::to_menu_item() const {
  qv_module_api::MenuItem item;
  item.id = id;
  item.label_key = label_key;
  item.icon = icon;
  item.input = input;
  // scan_roles is left at its default when the node lists no roles, so a reader can tell "no roles
  // given" from a list.
  if (!roles.empty()) item.scan_roles = roles;
  item.step = step;
  if (is_leaf()) {
    item.kind = qv_module_api::MenuCommand{id};
  } else {
    qv_module_api::MenuGroup g;
    for (const Node& c : children) g.children.push_back(c.to_menu_item());
    item.kind = std::move(g);
  }
  // For a group this walks the children again through status(), so a group counts as planned only
  // while nothing beneath it is registered.
  item.planned = status() == Status::Stub;
  return item;
}

qv_module_api::MenuTree menu_tree() {
  qv_module_api::MenuTree t;
  for (const Node& r : kRoots) t.roots.push_back(r.to_menu_item());
  return t;
}

// Groups and leaves together, parents first: the six roots and their fifteen children give 21
// pointers.
std::vector<const Node*> all_nodes() {
  std::vector<const Node*> out;
  collect(kRoots, out);
  return out;
}

std::vector<const Node*> leaves() {
  std::vector<const Node*> out;
  for (const Node* n : all_nodes())
    if (n->is_leaf()) out.push_back(n);
  return out;
}

// A linear search in menu order that returns the first match, or null for an id that is not in the
// tree, tool ids included. The pointer refers to a constant table, so the caller may keep it and
// must not free it.
const Node* find(std::string_view id) {
  for (const Node* n : all_nodes())
    if (n->id == id) return n;
  return nullptr;
}

// Groups are left out because they carry no command. Leaves come first in menu order, then the
// tools in table order.
std::vector<qv_module_api::CommandDesc> command_descs() {
  std::vector<qv_module_api::CommandDesc> out;
  for (const Node* n : leaves()) out.push_back(desc_of(*n));
  for (const Node& t : kTools) out.push_back(desc_of(t));
  return out;
}

}  // namespace qva_module::tree
