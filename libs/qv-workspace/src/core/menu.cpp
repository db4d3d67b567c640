/*
 * Draws the menu panel, made of a filter box, a scrolling tree of rows and a progress footer, and
 * returns the ids of the rows clicked in that frame. The filter text is read first and turned into
 * a set of visible ids; the tree is then walked recursively, with each item boiled down to a Row
 * before it is painted. Folding, filter text and focus flags live in MenuView and are changed
 * while drawing, whereas the done test, shortcuts and selection come in through MenuContext. The
 * remaining functions search the same tree for callers or open groups in the view.
 */
#include "qv_workspace/core/menu.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/scroll_area.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/tokens.hpp"
#include "qv_ui/toolkit/widgets.hpp"
#include "qv_workspace/bars/bars.hpp"
#include "qv_workspace/core/text.hpp"

namespace qv_workspace::menu {

namespace {

namespace fonts = qv_ui::fonts;
using qv_ui::Color;
using qv_ui::Rect;
using qv_ui::Ui;
using qv_ui::Vec2;

namespace glyph {
constexpr std::string_view search = "\uE30C";
constexpr std::string_view caret_down = "\uE136";
constexpr std::string_view caret_right = "\uE13A";
constexpr std::string_view dot_ring = "\uECE0";
constexpr std::string_view check_circle = "\uE184";
constexpr std::string_view dashed_circle = "\uE602";
constexpr std::string_view circle = "\uE18A";
}  // namespace glyph

const fonts::FontId kMono11{11, fonts::Family::monospace()};
const fonts::FontId kMono12{12, fonts::Family::monospace()};

Vec2 measure(const Ui& ui, std::string_view text, const fonts::FontId& f, float wrap = 0) {
  Vec2 s = ui.text_size_in(fonts::key(f.family), text, f.size, wrap);
  // Empty text keeps its measured height but takes no width.
  if (text.empty()) s.x = 0;
  return s;
}

void paint(Ui& ui, Vec2 pos, const fonts::FontId& f, Color c, std::string_view text, float wrap = 0) {
  if (!text.empty()) ui.painter().text_in(pos, fonts::key(f.family), f.size, wrap, c, text);
}

// Centred on a point.
void paint_centred(Ui& ui, Vec2 centre, const fonts::FontId& f, Color c, std::string_view text) {
  const Vec2 s = measure(ui, text, f);
  paint(ui, {centre.x - s.x / 2, centre.y - s.y / 2}, f, c, text);
}

// Only ASCII letters are folded. Other UTF-8 bytes pass unchanged, so an accented capital does not
// match its small form.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Collects the ids that stay visible under a filter and returns whether this level has one. An
// item stays if its label contains the query, if an ancestor matched, or if something below it
// matched. So a hit on a group keeps its whole subtree, and a hit on a leaf keeps the groups
// leading to it. The query must already be in lower case. The set holds views, so the id text must
// outlive it.
bool walk(const std::vector<MenuItem>& items, bool ancestor_matched, const std::string& query, const LabelFn& label,
          std::set<std::string_view>& out) {
  bool any = false;
  for (const MenuItem& item : items) {
    const bool matched = ancestor_matched || lower(label(item)).find(query) != std::string::npos;
    bool below = false;
    // The descent happens even when the item itself matched, since the children have to add their
    // own ids.
    if (const auto* g = item.group()) below = walk(g->children, matched, query, label, out);
    if (matched || below) {
      out.insert(item.id);
      any = true;
    }
  }
  return any;
}

// Everything draw_row needs for one row, so that it never looks at the tree or the view. Here next
// marks the leaf that is the next step, and next_inside marks a collapsed group that hides it.
struct Row {
  std::string label;
  std::optional<std::string> count;
  size_t depth = 0;
  std::string_view icon;
  std::optional<std::string> shortcut;
  bool expandable = false, expanded = false, done = false, unavailable = false, selected = false, next = false,
       next_inside = false;
};

qv_ui::Response draw_row(Ui& ui, const Row& row, std::string_view id) {
  const auto& sz = qv_ui::tokens().size;
  const qv_ui::Palette& p = qv_ui::theme::colors(ui);
  const float h = row.depth == 0 ? sz.menu_group_row : row.depth == 1 ? sz.menu_item_row : sz.menu_sub_row;
  // From the third level on each level adds 16: depth 3 is menu_indent[2] + 16, depth 4 is
  // menu_indent[2] + 32. The unsigned subtraction is reached only with a depth of at least 2.
  const float indent = row.depth == 0   ? sz.menu_indent[0]
                       : row.depth == 1 ? sz.menu_indent[1]
                                        : sz.menu_indent[2] + 16.0f * static_cast<float>(row.depth - 2);
  // The widget id comes from the item id and not from the position, so it stays the same when rows
  // above are folded or filtered away.
  qv_ui::Response r =
      ui.allocate_exact_size({ui.available().x, h}, qv_ui::Sense::Click, std::string("qv-workspace-menu-row:").append(id));
  ui.describe(r, qv_ui::Role::Button, row.label, !row.unavailable, row.selected);
  const Rect rect = r.rect;
  // Selection takes precedence over hover; a selected row shows no hover fill.
  if (row.selected) {
    ui.painter().rect_filled(rect, 0, p.select_soft);
    ui.painter().rect_filled({rect.min, {rect.min.x + 3, rect.max.y}}, 0, p.select_blue);
  } else if (r.hovered) {
    ui.painter().rect_filled(rect, 0, p.bg_hover);
  }
  if (r.has_focus) {
    ui.painter().rect_stroke({{rect.min.x + 1, rect.min.y + 1}, {rect.max.x - 1, rect.max.y - 1}}, 2, 2, p.focus_ring);
  }
  const Color text = row.unavailable                      ? p.text_disabled
                     : (row.depth >= 1 && !row.selected) ? qv_ui::theme::mix(p.text_secondary, p.text_primary, 0.6f)
                                                          : p.text_primary;
  const float cy = rect.center().y;
  const float x0 = rect.min.x + indent;
  float label_x = 0;
  if (row.depth == 0) {
    paint_centred(ui, {x0 + 6, cy}, fonts::icon(12), p.text_secondary,
                  row.expanded ? glyph::caret_down : glyph::caret_right);
    paint_centred(ui, {x0 + 31, cy}, fonts::icon(18), text, row.icon.empty() ? glyph::dot_ring : row.icon);
    label_x = x0 + 48;
  } else {
    // The caret sits to the left of x0, so the icons of groups and leaves at one depth stay in
    // line.
    if (row.expandable) {
      paint_centred(ui, {x0 - 12, cy}, fonts::icon(10), p.text_secondary,
                    row.expanded ? glyph::caret_down : glyph::caret_right);
    }
    const float gs = row.depth == 1 ? 16.0f : 13.0f;
    std::string_view g;
    Color gc = p.text_secondary;
    // The first match decides the icon: an expandable row with its own icon keeps it even when
    // done, and done comes before unavailable.
    if (row.expandable && !row.icon.empty()) {
      g = row.icon;
    } else if (row.done) {
      g = glyph::check_circle;
      gc = p.status_success;
    } else if (row.unavailable) {
      g = glyph::dashed_circle;
      gc = p.text_disabled;
    } else {
      g = glyph::circle;
    }
    paint_centred(ui, {x0 + gs / 2, cy}, fonts::icon(gs), gc, g);
    label_x = x0 + gs + 8;
  }
  // The right side, from the right edge leftwards.
  float edge = rect.max.x - 12;
  // Places text against edge and moves edge left past it. With edge at 300 and a text 20 wide, the
  // text starts at 280 and edge becomes 272. The order of the calls is therefore the order on
  // screen from the right.
  auto right_text = [&](const std::string& s) {
    const Vec2 ts = measure(ui, s, kMono11);
    paint(ui, {edge - ts.x, cy - ts.y / 2}, kMono11, p.text_secondary, s);
    edge -= ts.x + 8;
  };
  if (row.count) right_text(*row.count);
  if (row.shortcut) right_text(*row.shortcut);
  if (row.next) {
    const std::string next = t("ws-menu-next");
    const fonts::FontId f = fonts::semibold(11);
    const Vec2 ts = measure(ui, next, f);
    const Rect pill{{edge - ts.x - 12, cy - 9}, {edge, cy + 9}};
    ui.painter().rect_filled(pill, 9, p.accent_amber);
    paint(ui, {pill.min.x + 6, cy - ts.y / 2}, f, p.accent_amber_on, next);
    qv_ui::Response badge = ui.interact(pill, qv_ui::Sense::Hover, ui.make_id("qv-workspace-menu-next"));
    ui.describe(badge, qv_ui::Role::Label, next);
    edge = pill.min.x - 8;
  } else if (row.next_inside) {
    // A dot stands in for the pill here, because the step itself is on a row that is folded away.
    ui.painter().circle_filled({edge - 4, cy}, 4, p.accent_amber);
    edge -= 16;
  }
  const fonts::FontId lf = row.depth == 0   ? (row.selected ? fonts::bold(13) : fonts::semibold(13))
                           : row.depth == 1 ? (row.selected ? fonts::semibold(13) : fonts::FontId{13, {}})
                                            : (row.selected ? fonts::semibold(12) : fonts::FontId{12, {}});
  // The label gets what the right side left over. The floor of 10 keeps wrap above zero, which is
  // the value the unwrapped calls pass, and keeps it from going negative in a narrow panel.
  const float wrap = std::max(10.0f, edge - label_x);
  const Vec2 ls = measure(ui, row.label, lf, wrap);
  paint(ui, {label_x, cy - ls.y / 2}, lf, text, row.label, wrap);
  return r;
}

// Shared by the whole recursion of one frame; rows changes only view and activated through it. A
// visible without a value means no filter is set, while an empty set hides every row.
struct RowsCtx {
  const MenuContext& mc;
  MenuView& view;
  const std::optional<std::set<std::string_view>>& visible;
  std::optional<std::string_view> next;
  std::vector<std::string>& activated;
};

void rows(Ui& ui, RowsCtx& rc, const MenuItem& item, size_t depth) {
  if (rc.visible && !rc.visible->contains(item.id)) return;
  const auto* g = item.group();
  const bool expandable = g && !g->children.empty();
  // A filter opens every group it keeps without touching view.expanded, so the user's own folding
  // is back once the filter is cleared.
  const bool expanded = expandable && (rc.visible || rc.view.expanded.contains(item.id));
  const auto steps = item.step_ids();
  const size_t done = static_cast<size_t>(
      std::count_if(steps.begin(), steps.end(), [&](std::string_view s) { return rc.mc.done(s); }));
  Row row;
  row.label = t(item.label_key);
  // Only top-level rows show progress, for example "2/5" for two of five steps done.
  if (depth == 0 && !steps.empty()) row.count = std::to_string(done) + "/" + std::to_string(steps.size());
  row.depth = depth;
  // The module names its icons; the row paints the icon font's glyph.
  if (!item.icon.empty()) row.icon = icons::glyph(item.icon);
  row.expandable = expandable;
  row.expanded = expanded;
  if (const auto* leaf = item.command()) {
    row.done = rc.mc.done(leaf->command);
    row.next = rc.next && *rc.next == leaf->command;
    if (auto it = rc.mc.shortcuts.find(leaf->command); it != rc.mc.shortcuts.end()) row.shortcut = it->second;
  } else {
    // The emptiness test matters, since a group without steps would otherwise count as done
    // through 0 == 0.
    row.done = !steps.empty() && done == steps.size();
    // Once the group is open the mark belongs to the leaf inside it, so the group shows it only
    // while collapsed.
    row.next_inside = expandable && !expanded && rc.next &&
                      std::find(steps.begin(), steps.end(), *rc.next) != steps.end();
  }
  row.unavailable = item.planned;
  row.selected = rc.mc.selected && *rc.mc.selected == item.id;
  qv_ui::Response r = draw_row(ui, row, item.id);
  if (r.clicked) {
    if (expandable) {
      // The change shows from the next frame on, because expanded was worked out before the click
      // was known and still decides about the children below.
      if (auto it = rc.view.expanded.find(item.id); it != rc.view.expanded.end()) {
        rc.view.expanded.erase(it);
      } else {
        rc.view.expanded.emplace(item.id);
      }
    }
    // Groups are reported as well as leaves, so a click on a group both folds it and activates it.
    rc.activated.emplace_back(item.id);
  }
  if (expanded) {
    for (const MenuItem& child : g->children) rows(ui, rc, child, depth + 1);
  }
}

}  // namespace

// Starts with the first root open and the others folded; an empty tree gives an empty set.
MenuView MenuView::make(const MenuTree& menu) {
  MenuView v;
  if (!menu.roots.empty()) v.expanded.emplace(menu.roots.front().id);
  return v;
}

void MenuView::expand_all(const MenuTree& menu) {
  auto w = menu.iter();
  while (auto e = w.next()) {
    // Leaves and childless groups are left out, as they have nothing to unfold.
    if (const auto* g = e->second->group(); g && !g->children.empty()) expanded.emplace(e->second->id);
  }
}

// Opens the path to an item except for its last entry. An id without a path changes nothing.
void MenuView::reveal(const MenuTree& menu, std::string_view id) {
  auto path = menu.path_to(id);
  if (!path) return;
  path->pop_back();
  for (std::string_view a : *path) expanded.emplace(a);
}

// Returns the first item in iteration order that runs the command, or null. The pointer leads into
// the tree and is valid only as long as the tree is.
const MenuItem* leaf_of(const MenuTree& menu, std::string_view command) {
  auto w = menu.iter();
  while (auto e = w.next())
    if (const auto* c = e->second->command(); c && c->command == command) return e->second;
  return nullptr;
}

// Takes the first undone step in the tree's own step order. No value means that all steps are done
// or that there are none.
std::optional<std::string_view> next_step(const MenuTree& menu, const DoneFn& done) {
  for (std::string_view id : menu.step_ids()) {
    if (!done(id)) return id;
  }
  return std::nullopt;
}

// Trims the ends and folds case, as walk expects: "  Scan Data " becomes "scan data", with the
// inner space kept.
std::string query_of(std::string_view filter) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!filter.empty() && is_space(filter.front())) filter.remove_prefix(1);
  while (!filter.empty() && is_space(filter.back())) filter.remove_suffix(1);
  return lower(filter);
}

std::optional<std::set<std::string_view>> filter_ids(const MenuTree& menu, std::string_view filter,
                                                     const LabelFn& label) {
  const std::string query = query_of(filter);
  // A blank filter gives no value, meaning show everything. That differs from an empty set, which
  // means nothing matched.
  if (query.empty()) return std::nullopt;
  std::set<std::string_view> out;
  walk(menu.roots, false, query, label, out);
  return out;
}

// Runs one frame of the panel. Clicks are only reported; changing the selection is left to the
// caller.
std::vector<std::string> show(Ui& ui, MenuView& view, const MenuContext& mc) {
  const qv_ui::Palette& p = qv_ui::theme::colors(ui);
  std::vector<std::string> activated;
  const Rect panel = ui.available_rect();

  // The filter box.
  ui.allocate_space({panel.width(), 12});
  // The top edge is read before the 32 points are allocated, since allocating moves the available
  // rect down.
  const Rect box{{panel.min.x + 12, ui.available_rect().min.y}, {panel.max.x - 12, ui.available_rect().min.y + 32}};
  ui.allocate_space({panel.width(), 32});
  // The field is inset by 32 on the left for the search icon and 26 on the right for the slash.
  ui.child(Rect{{box.min.x + 32, box.min.y}, {box.max.x - 26, box.max.y}}, [&](Ui& f) {
    ImGui::SetCurrentContext(f.ctx().imgui());
    if (view.focus_filter) {
      ImGui::SetCursorScreenPos({f.max_rect().min.x, f.max_rect().min.y});
      // ImGui applies this to the next widget submitted, so it has to precede the field. The flag
      // is cleared to request focus just once.
      ImGui::SetKeyboardFocusHere();
      view.focus_filter = false;
    }
    const std::string hint = t("ws-menu-filter");
    if (view.drop_focus) {
      // Not submitting the field for one frame ends its editing; ImGui would
      // otherwise put the text from before the edit back.
      view.drop_focus = false;
      view.filter_focused = false;
      const qv_ui::Vec2 hs = measure(f, hint, fonts::FontId{13, {}});
      paint(f, {f.max_rect().min.x, f.max_rect().center().y - hs.y / 2}, fonts::FontId{13, {}},
            qv_ui::widgets::placeholder(f.mode(), hint).color, hint);
    } else {
      ImGui::SetCursorScreenPos({f.max_rect().min.x, f.max_rect().min.y});
      ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {0, 9});
      ImGui::PushStyleColor(ImGuiCol_FrameBg, 0u);
      ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(p.text_primary.r, p.text_primary.g, p.text_primary.b, 255));
      ImGui::SetNextItemWidth(f.max_rect().width());
      // The field writes in the proportional face at 13 points; left alone
      // ImGui would use its default font at the atlas's size.
      ImFont* font = f.ctx().font("");
      // Scale belongs to the font object that other text shares, so the old value is kept and put
      // back after the field.
      const float old_scale = font ? font->Scale : 1.0f;
      if (font) {
        // Brings the atlas size to 13 points, for example 0.5 for a font baked at 26. It has to be
        // set before PushFont, which works out the current size from it.
        font->Scale = 13.0f / font->FontSize;
        ImGui::PushFont(font);
      }
      char buf[256];
      // The buffer takes at most 255 bytes and the terminator. A longer filter is cut in the
      // buffer only; view.filter keeps its text until the field reports an edit.
      const size_t n = std::min(view.filter.size(), sizeof buf - 1);
      std::copy_n(view.filter.data(), n, buf);
      buf[n] = 0;
      if (ImGui::InputTextWithHint("##qv-workspace-menu-filter", hint.c_str(), buf, sizeof buf)) view.filter = buf;
      // IsItemActive asks about the last item submitted, so nothing may be drawn between the field
      // and this call.
      view.filter_focused = ImGui::IsItemActive();
      if (font) {
        ImGui::PopFont();
        font->Scale = old_scale;
      }
      ImGui::PopStyleColor(2);
      ImGui::PopStyleVar();
    }
    qv_ui::Response fr = f.interact(f.max_rect(), qv_ui::Sense::Hover, f.make_id("qv-workspace-menu-filter"));
    f.describe(fr, qv_ui::Role::TextField, hint);
  });
  // The frame is drawn after the field because filter_focused is updated in there, and the ring
  // should show in the same frame.
  ui.painter().rect_stroke(box, 4, view.filter_focused ? 2.0f : 1.0f,
                           view.filter_focused ? p.focus_ring : p.border_strong);
  paint_centred(ui, {box.min.x + 16, box.center().y}, fonts::icon(16), p.text_secondary, glyph::search);
  paint_centred(ui, {box.max.x - 14, box.center().y}, fonts::FontId{12, {}}, p.text_secondary, "/");
  ui.allocate_space({panel.width(), 12});

  const auto label = [](const MenuItem& item) { return t(item.label_key); };
  // Filtering after the field lets a typed letter take effect in this frame.
  const auto visible = filter_ids(mc.menu, view.filter, label);
  const Rect rest = ui.available_rect();
  // Keeps 56 points for the footer. A panel shorter than that gives the list zero height, not a
  // negative one.
  const float scroll_h = std::max(0.0f, rest.height() - 56);
  const Rect scroll{rest.min, {rest.max.x, rest.min.y + scroll_h}};
  const qv_ui::ScrollArea list{.id = "qv-workspace-menu-scroll", .max_height = scroll_h, .shrink_height = false};
  ui.child(scroll, qv_ui::Direction::TopDown, [&](Ui& area) { list.show(area, [&](Ui& s) {
    s.set_item_spacing(0);
    if (visible && visible->empty()) {
      s.allocate_space({scroll.width(), 8});
      const fonts::FontId f{13, {}};
      const std::string text = t("ws-menu-no-match");
      const Vec2 ts = measure(s, text, f);
      const Rect r = s.allocate_space({scroll.width(), ts.y});
      paint(s, {r.min.x + 16, r.min.y}, f, p.text_secondary, text);
    }
    // The next step is sought in the whole tree, so filtering does not change which step is
    // marked.
    RowsCtx rc{mc, view, visible, next_step(mc.menu, mc.done), activated};
    for (const MenuItem& item : mc.menu.roots) rows(s, rc, item, 0);
  }); });

  // The footer.
  const Rect foot{{rest.min.x, rest.max.y - 56}, rest.max};
  ui.painter().line(foot.min, {foot.max.x, foot.min.y}, 1, p.border_subtle);
  const auto steps = mc.menu.step_ids();
  const size_t total = steps.size();
  const size_t done =
      static_cast<size_t>(std::count_if(steps.begin(), steps.end(), [&](std::string_view s) { return mc.done(s); }));
  const std::string title = t("ws-menu-workflow");
  const std::string numbers = std::to_string(done) + "/" + std::to_string(total);
  const fonts::FontId tf = fonts::medium(12);
  const Vec2 ts = measure(ui, title, tf);
  paint(ui, {foot.min.x + 16, foot.min.y + 20 - ts.y / 2}, tf, p.text_secondary, title);
  const Vec2 ns = measure(ui, numbers, kMono12);
  paint(ui, {foot.max.x - 16 - ns.x, foot.min.y + 20 - ns.y / 2}, kMono12, p.text_primary, numbers);
  const Rect track{{foot.min.x + 16, foot.min.y + 34}, {foot.max.x - 16, foot.min.y + 38}};
  ui.painter().rect_filled(track, 2, p.bg_sunken);
  if (done > 0 && total > 0) {
    // With a track 200 wide and 3 of 8 steps done the bar is 75 wide. The test above also rules
    // out a division by zero.
    const float w = track.width() * static_cast<float>(done) / static_cast<float>(total);
    ui.painter().rect_filled({track.min, {track.min.x + w, track.max.y}}, 2, p.status_success);
  }
  qv_ui::Response fr = ui.interact(foot, qv_ui::Sense::Hover, ui.make_id("qv-workspace-workflow"));
  ui.describe(fr, qv_ui::Role::Label, title + " " + numbers);
  return activated;
}

}  // namespace qv_workspace::menu
