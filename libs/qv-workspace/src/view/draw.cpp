/*
 * Draws the centre view's toolbar, view cube, legends, scale bar, drop and empty screens, tooth
 * chips and selection card, afresh on each frame. The functions take plain state and hand clicks
 * and edits back in return values, leaving it to the caller to apply them. A number in the card
 * goes from selection_card to drag_field, which passes it to typed_field when a text entry is open
 * for it. The value being dragged or typed comes back as an edit, and the caller has to supply it
 * again in the next CardState for the field to keep showing it. The open entry is the one piece of
 * caller state changed in place.
 */
#include "qv_workspace/view/draw.hpp"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "qv_i18n/i18n.hpp"
#include "qv_scan_window/popup.hpp"
#include "qv_scene/scene.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"
#include "qv_workspace/loader.hpp"
#include "qv_workspace/panels/format.hpp"
#include "qv_workspace/view/overlay.hpp"

namespace qv_workspace::view {

using qv_ui::Color;
using qv_ui::Rect;
using qv_ui::Vec2;

namespace {

// Calls loader() ahead of the lookup, so the drawing code below can ask for a text without doing
// that itself.
std::string t(std::string_view key) {
  loader();
  return qv_i18n::tr(key);
}
std::string fam(qv_ui::fonts::FontId f) { return qv_ui::fonts::key(f.family); }
// The family key is built on the first call and kept. The 13 serves only to pick the font here;
// the size drawn is passed separately with each text.
const std::string& semibold() {
  static const std::string s = fam(qv_ui::fonts::semibold(13));
  return s;
}
const std::string& medium() {
  static const std::string s = fam(qv_ui::fonts::medium(13));
  return s;
}
const std::string& icons() {
  static const std::string s = fam(qv_ui::fonts::icon(18));
  return s;
}
const std::string kMono = "monospace";

// Every channel, alpha included, times f, rounded and clamped.
Color times(Color c, float f) {
  auto m = [f](uint8_t v) { return uint8_t(std::clamp(std::floor(float(v) * f + 0.5f), 0.0f, 255.0f)); };
  return {m(c.r), m(c.g), m(c.b), m(c.a)};
}

// text_in takes the top left corner, so half the measured size is subtracted: a 40 by 14 text
// centred at (100, 50) starts at (80, 43). Family and size must be the same in both calls or the
// text sits off centre.
void centred(qv_ui::Ui& ui, Vec2 at, const std::string& family, float size, Color c, std::string_view text) {
  const Vec2 sz = ui.text_size_in(family, text, size);
  ui.painter().text_in({at.x - sz.x / 2, at.y - sz.y / 2}, family, size, 0, c, text);
}
void left_mid(qv_ui::Ui& ui, Vec2 at, const std::string& family, float size, Color c, std::string_view text) {
  const Vec2 sz = ui.text_size_in(family, text, size);
  ui.painter().text_in({at.x, at.y - sz.y / 2}, family, size, 0, c, text);
}

// The toolbar's icons by group and button.
struct Button {
  std::string_view icon, key;
};
// The position of a button in its list is the number reported in ToolbarClick and the index
// selected_of receives, so a change of order here has to be matched there. Arches and Model have
// no icons; toolbar_ui draws them as text segments.
std::vector<Button> buttons_of(toolbar::Group g, bool advanced) {
  using toolbar::Group;
  switch (g) {
    case Group::Display:
      return {{"\uE1DA", "ws-display-solid"}, {"\uEC7C", "ws-display-transparent"}, {"\uE6D0", "ws-display-wireframe"}};
    case Group::Measuring:
      return {{"\uE6B8", "ws-tool-measure"}, {"\uE7BC", "ws-tool-angle"}, {"\uE872", "ws-tool-section"}};
    case Group::Layers:
      return {{"\uE9CC", "ws-layer-labels"}, {"\uE316", "ws-layer-seeds"}, {"\uE2A2", "ws-layer-numbers"},
              {"\uEC8C", "ws-layer-contacts"}};
    case Group::Markers:
      // The advanced list puts a button in front, which moves ws-layer-ipr from index 0 to index
      // 1. Code that reads a click in this group needs the same advanced flag to interpret the
      // number.
      if (advanced) return {{"\uE45E", "ws-layer-attachments"}, {"\uE1EC", "ws-layer-ipr"}};
      return {{"\uE1EC", "ws-layer-ipr"}};
    case Group::Solids: return {{"\uED0A", "ws-layer-study"}, {"\uE602", "ws-layer-target"}, {"\uEC7C", "ws-layer-aligner"}};
    case Group::Fit: return {{"\uE1D0", "ws-fit"}};
    default: return {};
  }
}

// The index is the button's place in its group. The order of the flags in each array has to follow
// the order of the buttons in buttons_of, and the remainder only keeps the index inside the array.
bool selected_of(toolbar::Group g, size_t i, const ToolbarState& s, bool advanced) {
  const ViewState& v = *s.view;
  using toolbar::Group;
  switch (g) {
    case Group::Arches: return i == 0 ? v.upper_on : v.lower_on;
    case Group::Model: return i == 0 ? !s.teeth_shown : s.teeth_shown;
    // Compares the numeric value of the display mode with the button index, so the enum's values
    // and the button order have to agree.
    case Group::Display: return uint8_t(v.display_mode) == i;
    case Group::Layers: return std::array{v.colours_on, v.marks_on, v.numbers_on, v.contacts_on}[i % 4];
    case Group::Markers: return (advanced ? i == 1 : i == 0) && v.ipr_on;
    case Group::Solids: return std::array{v.study_on, v.target_on, s.aligner_shown}[i % 3];
    default: return false;
  }
}

}  // namespace

// Measured in semibold even for a segment drawn in medium, so selecting a segment does not change
// its width and shift its neighbours. The 20 leaves 10 on each side of a semibold text.
float text_segment_width(const qv_ui::Ui& ui, std::string_view text) {
  return ui.text_size_in(semibold(), text, 13).x + 20;
}

float segment_of_key(const qv_ui::Ui& ui, std::string_view key) { return text_segment_width(ui, t(key)); }

qv_ui::Response text_segment(qv_ui::Ui& ui, std::string_view text, qv_ui::Role role, bool selected) {
  const auto& pal = qv_ui::theme::colors(ui);
  const std::string& face = selected ? semibold() : medium();
  const auto r = ui.allocate_exact_size({text_segment_width(ui, text), 32}, qv_ui::Sense::Click, text);
  ui.describe(r, role, text, ui.enabled(), selected);
  if (selected) ui.painter().rect_filled(r.rect, 4, pal.bg_hover);
  else if (r.hovered) ui.painter().rect_filled(r.rect, 4, times(pal.bg_hover, 0.6f));
  centred(ui, r.rect.center(), face, 13, selected ? pal.text_primary : pal.text_secondary, text);
  qv_ui::widgets::focus_ring(ui, r, r.rect, qv_ui::widgets::radius(4));
  return r;
}

// The tooltip also serves as the name given to describe, because an icon alone has no text to
// announce.
qv_ui::Response icon_toggle(qv_ui::Ui& ui, std::string_view icon, std::string_view tooltip, bool selected) {
  const auto& pal = qv_ui::theme::colors(ui);
  auto r = ui.allocate_exact_size({32, 32}, qv_ui::Sense::Click, tooltip);
  ui.describe(r, qv_ui::Role::Switch, tooltip, ui.enabled(), selected);
  if (selected) {
    ui.painter().rect_filled(r.rect, 4, pal.select_soft);
    ui.painter().rect_stroke(r.rect, 4, 1, pal.select_blue);
  } else if (r.hovered) {
    ui.painter().rect_filled(r.rect, 4, pal.bg_hover);
  }
  centred(ui, r.rect.center(), icons(), 18, selected ? pal.select_blue : pal.text_primary, icon);
  qv_ui::widgets::focus_ring(ui, r, r.rect, qv_ui::widgets::radius(4));
  return qv_ui::widgets::on_hover_text(ui, r, std::string(tooltip));
}

// Takes 9 by 24 and draws the line through the middle, which leaves about 4 on each side besides
// the row's own item spacing.
void separator(qv_ui::Ui& ui) {
  const auto& pal = qv_ui::theme::colors(ui);
  const Rect r = ui.allocate_space({9, 24});
  const float x = (r.min.x + r.max.x) / 2;
  ui.painter().line({x, r.min.y}, {x, r.max.y}, 1, pal.border_subtle);
}

// Reports at most one click per frame, naming the item and the button within it. The caller's item
// spacing is replaced by 2 for the rows and put back before returning.
std::optional<ToolbarClick> toolbar_ui(qv_ui::Ui& ui, const toolbar::Rows& rows, const ToolbarState& s) {
  std::optional<ToolbarClick> click;
  const float spacing = ui.item_spacing();
  ui.set_item_spacing(2);
  for (size_t ri = 0; ri < rows.size(); ++ri) {
    ui.horizontal([&](qv_ui::Ui& row) {
      row.set_item_spacing(2);
      for (size_t i = 0; i < rows[ri].size(); ++i) {
        const toolbar::Item& it = rows[ri][i];
        // Neighbouring view tabs stand together as one strip; between other neighbours a separator
        // is drawn. Two views followed by Arches get a single line, in front of Arches.
        if (i > 0 && !(it.is_view() && rows[ri][i - 1].is_view())) separator(row);
        if (it.is_view()) {
          if (text_segment(row, t(toolbar::view_key(it.view)), qv_ui::Role::Tab, s.view->view_choice == it.view).clicked)
            click = ToolbarClick{it, 0};
          continue;
        }
        using toolbar::Group;
        if (it.group == Group::Arches || it.group == Group::Model) {
          const bool arches = it.group == Group::Arches;
          // Index 0 is the upper arch or the scan and index 1 the lower arch or the teeth, the
          // same numbering selected_of uses for these two groups.
          const std::string_view keys[2] = {arches ? "ws-arch-upper" : "ws-model-scan",
                                            arches ? "ws-arch-lower" : "ws-model-teeth"};
          for (uint8_t b = 0; b < 2; ++b) {
            auto r = text_segment(row, t(keys[b]), qv_ui::Role::Tab, selected_of(it.group, b, s, s.advanced));
            if (r.clicked) click = ToolbarClick{it, b};
            // The tip reads the case only while the pointer is over it.
            std::string tip;
            // Without a case the tip is built from a default CaseView. The outdated arches are
            // looked up only when there is a case and its teeth are shown.
            if (r.hovered)
              tip = toolbar::segment_tip(
                  it.group, b, *s.view, s.state ? toolbar::CaseView::of(*s.state) : toolbar::CaseView{}, s.forced,
                  s.state && s.teeth_shown ? overlay::outdated_arch_names(*s.state) : std::nullopt);
            qv_ui::widgets::on_hover_text(row, r, std::move(tip));
          }
          continue;
        }
        const auto buttons = buttons_of(it.group, s.advanced);
        auto group = [&](qv_ui::Ui& g) {
          g.set_item_spacing(2);
          for (size_t b = 0; b < buttons.size(); ++b)
            if (icon_toggle(g, buttons[b].icon, t(buttons[b].key), selected_of(it.group, b, s, s.advanced)).clicked)
              click = ToolbarClick{it, uint8_t(b)};
        };
        // This group gets a named area of its own for accessibility. Its 100 is three toggles of
        // 32 plus two gaps of 2, and the same size is then allocated in the row so that the next
        // item starts behind it. Another button would need both widths raised to 134.
        if (it.group == Group::Solids) {
          const Vec2 at = row.available_rect().min;
          row.area({at, {at.x + 100, at.y + 32}}, qv_ui::Role::Group, t("ws-toolbar-solids"), [&](qv_ui::Ui& g) {
            g.horizontal(group);
          });
          row.allocate_space({100, 32});
        } else {
          group(row);
        }
      }
    });
  }
  ui.set_item_spacing(spacing);
  return click;
}

// Hover and click are sensed on the whole rectangle, but a standard view is returned only when the
// pointer is over one of the faces. A click in a corner beside the cube gives nullopt.
std::optional<uint8_t> view_cube(qv_ui::Ui& ui, Rect rect, qv_viewport::Quat camera) {
  const auto& pal = qv_ui::theme::colors(ui);
  const auto r = ui.interact(rect, qv_ui::Sense::Click, ui.make_id("qv-workspace-view-cube"));
  ui.describe(r, qv_ui::Role::Button, t("ws-view-cube"));
  const auto faces = cube_faces(camera, rect.center());
  std::optional<size_t> hovered;
  if (r.hovered) hovered = cube_hover(faces, ui.ctx().pointer());
  auto& p = ui.painter();
  for (size_t i = 0; i < faces.size(); ++i) {
    const auto& f = faces[i];
    // With no face hovered the optional is empty and equals no index, so every face gets the plain
    // fill.
    p.convex_filled(f.corners, hovered == i ? pal.select_soft : times(pal.bg_raised, 0.92f));
    p.polyline(f.corners, true, f.front ? 1.5f : 1.0f, f.front ? pal.select_blue : pal.border_strong);
    // Faces turned too far aside go without a label, as it would not fit their narrow outline. The
    // label's place is the mean of the corners, each of the four adding a quarter.
    if (f.facing > 0.35f) {
      Vec2 m{};
      for (auto c : f.corners) m = {m.x + c.x / 4, m.y + c.y / 4};
      centred(ui, m, "", 10, pal.text_primary, f.label);
    }
  }
  if (r.clicked && hovered) return faces[*hovered].std_view;
  return std::nullopt;
}

// Anchored to the bottom left of the view, 196 by 112. The four rows are centred at 20, 44, 68 and
// 92 below the panel's top.
void legend(qv_ui::Ui& ui, Rect view) {
  const auto& pal = qv_ui::theme::colors(ui);
  auto& p = ui.painter();
  const Rect panel{{view.min.x, view.max.y - 112}, {view.min.x + 196, view.max.y}};
  p.rect_filled(panel, 6, times(pal.bg_panel, 0.92f));
  p.rect_stroke(panel, 6, 1, pal.border_subtle);
  const std::string_view keys[] = {"ws-legend-selected", "ws-legend-final", "ws-legend-attachment", "ws-legend-ipr"};
  for (int i = 0; i < 4; ++i) {
    const float y = panel.min.y + 20 + 24 * float(i), x = view.min.x + 20;
    switch (i) {
      case 0:
        p.circle_filled({x, y}, 6, pal.model_enamel);
        p.circle_stroke({x, y}, 6, 2, pal.select_blue);
        break;
      case 1:
        // Draws a dashed ring: the circle is cut into twelve arcs of 30 degrees and every second
        // one is drawn as a straight chord, from 0 to 30 degrees, then 60 to 90, and so on.
        for (int k = 0; k < 12; k += 2) {
          const float a0 = float(k) * float(M_PI) / 6, a1 = float(k + 1) * float(M_PI) / 6;
          p.line({x + 6 * std::cos(a0), y + 6 * std::sin(a0)}, {x + 6 * std::cos(a1), y + 6 * std::sin(a1)}, 1.5f,
                 pal.text_primary);
        }
        break;
      case 2: p.rect_filled({{x - 7, y - 3}, {x + 7, y + 3}}, 1, pal.model_attachment); break;
      default: p.line({x, y - 7}, {x, y + 7}, 2, pal.model_ipr);
    }
    left_mid(ui, {view.min.x + 38, y}, "", 12, pal.text_primary, t(keys[i]));
  }
}

void contact_legend(qv_ui::Ui& ui, Rect view) {
  const auto& pal = qv_ui::theme::colors(ui);
  auto& p = ui.painter();
  const auto entries = overlay::contact_legend();
  // The heading takes the upper part and each entry adds 20, so five entries give a height of 140
  // with rows centred at 40 to 120. The last row always keeps 20 below its centre.
  const float h = 20 * float(entries.size()) + 40;
  const Rect panel{{view.min.x, view.max.y - h}, {view.min.x + 236, view.max.y}};
  const auto r = ui.interact(panel, qv_ui::Sense::Hover, ui.make_id("qv-workspace-contact-legend"));
  ui.describe(r, qv_ui::Role::Group, t("ws-contacts-title"));
  p.rect_filled(panel, 6, times(pal.bg_panel, 0.92f));
  p.rect_stroke(panel, 6, 1, pal.border_subtle);
  left_mid(ui, {panel.min.x + 12, panel.min.y + 16}, fam(qv_ui::fonts::semibold(12)), 12, pal.text_primary,
           t("ws-contacts-title"));
  for (size_t i = 0; i < entries.size(); ++i) {
    const float y = panel.min.y + 40 + 20 * float(i);
    const auto& c = entries[i].color;
    // Encodes a linear channel as sRGB after multiplying it by alpha: 0.5 at full alpha becomes
    // about 188. Alpha itself is scaled to a byte without the curve.
    auto srgb = [&](float v) {
      const float l = std::clamp(v * c.a, 0.0f, 1.0f);
      const float s = l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1 / 2.4f) - 0.055f;
      return uint8_t(std::clamp(std::round(s * 255), 0.0f, 255.0f));
    };
    const Color sw{srgb(c.r), srgb(c.g), srgb(c.b), uint8_t(std::clamp(std::round(c.a * 255), 0.0f, 255.0f))};
    p.rect_filled({{panel.min.x + 13, y - 6}, {panel.min.x + 27, y + 6}}, 2, sw);
    left_mid(ui, {panel.min.x + 36, y}, "", 12, pal.text_primary, t(entries[i].key));
    // The ranges are measured first so that they can end on a common right edge, 10 inside the
    // panel.
    const Vec2 vs = ui.text_size_in(kMono, entries[i].range, 11);
    p.text_in({panel.max.x - 10 - vs.x, y - vs.y / 2}, kMono, 11, 0, pal.text_secondary, entries[i].range);
  }
}

// The bar is fixed at its right end and grows to the left. Step, length and label all come from
// the same s, so the number written always belongs to the length drawn.
void scale_bar(qv_ui::Ui& ui, Rect view, float ppm) {
  const auto& pal = qv_ui::theme::colors(ui);
  auto& p = ui.painter();
  const float s = scale_step(ppm), len = scale_length(s, ppm, view.width());
  const float y = view.max.y - 6, right = view.max.x;
  p.line({right - len, y}, {right, y}, 2, pal.text_secondary);
  p.line({right - len, y - 4}, {right - len, y + 1}, 2, pal.text_secondary);
  p.line({right, y - 4}, {right, y + 1}, 2, pal.text_secondary);
  const std::string label = scale_label(s);
  const Vec2 sz = ui.text_size_in(kMono, label, 11);
  p.text_in({right - sz.x, y - 8 - sz.y}, kMono, 11, 0, pal.text_secondary, label);
}

void drop_overlay(qv_ui::Ui& ui, Rect view) {
  const auto& pal = qv_ui::theme::colors(ui);
  auto& p = ui.painter();
  const Rect in{{view.min.x + 8, view.min.y + 8}, {view.max.x - 8, view.max.y - 8}};
  // The corners run round the rectangle in order, each edge joining one to the next and the last
  // back to the first.
  p.rect_filled(in, 8, times(pal.select_blue, 0.1f));
  // Dashes of 6 with gaps of 6 along the border.
  const Vec2 corners[] = {in.min, {in.max.x, in.min.y}, in.max, {in.min.x, in.max.y}};
  // Carries the dash pattern round the corners. After an edge of 100 the phase is 4, so the next
  // edge starts at -4 and draws the remaining 2 of the dash that was cut off at the corner.
  float phase = 0;
  for (int e = 0; e < 4; ++e) {
    const Vec2 a = corners[e], b = corners[(e + 1) % 4];
    const float l = std::hypot(b.x - a.x, b.y - a.y);
    for (float d = -phase; d < l; d += 12) {
      const float s0 = std::max(d, 0.0f), s1 = std::min(d + 6, l);
      // A dash that lies wholly before the start of the edge is empty after clamping and is
      // skipped.
      if (s1 > s0)
        p.line({a.x + (b.x - a.x) * s0 / l, a.y + (b.y - a.y) * s0 / l},
               {a.x + (b.x - a.x) * s1 / l, a.y + (b.y - a.y) * s1 / l}, 2, pal.select_blue);
    }
    phase = std::fmod(phase + l, 12.0f);
  }
  const Vec2 c = in.center();
  centred(ui, {c.x, c.y - 36}, icons(), 40, pal.select_blue, "\uE4C0");
  centred(ui, {c.x, c.y + 4}, fam(qv_ui::fonts::semibold(18)), 18, pal.text_primary, t("ws-drop-title"));
  centred(ui, {c.x, c.y + 30}, "", 13, pal.text_secondary, t("ws-drop-body"));
}

// Stacks icon, title and text in a column and returns which of the buttons was clicked. The scan
// button is drawn, and can report a click, only when scanning is set.
EmptyClick empty_state(qv_ui::Ui& ui, Rect area, bool headless, bool scanning) {
  const auto& pal = qv_ui::theme::colors(ui);
  EmptyClick out;
  ui.child(area, qv_ui::Direction::TopDown, [&](qv_ui::Ui& col) {
    const float cx = area.center().x;
    auto line = [&](const std::string& family, float size, Color c, const std::string& text) {
      const Vec2 sz = col.text_size_in(family, text, size);
      const Rect r = col.allocate_space({360, sz.y});
      // The allocation only moves the column down by the text's height. The text itself is centred
      // on the area's middle, so a line wider than 360 still sits centrally.
      col.painter().text_in({cx - sz.x / 2, r.min.y}, family, size, 0, c, text);
    };
    line(icons(), 40, pal.text_secondary, "\uE4C0");
    col.allocate_space({360, 6});
    line(fam(qv_ui::fonts::semibold(18)), 18, pal.text_primary, t("ws-empty-title"));
    line("", 13, pal.text_secondary, t("ws-empty-body"));
    if (headless) line("", 12, pal.text_disabled, t("ws-empty-headless"));
    col.allocate_space({360, 10});
    const std::string label = t("ws-import-scans");
    // The row is centred by hand, so its width has to be known before the buttons are drawn. These
    // numbers stand for the import button's size beyond its label, and the 8 added for scanning is
    // the item spacing set below. If the widget's measures change, the row drifts off centre.
    float w = col.text_size_in(semibold(), label, 13).x + 16 + 8 + 32;
    if (scanning) w += 8 + qv_scan_window::scan_button_width(col);
    const Rect row = col.allocate_space({360, 36});
    col.child({{cx - w / 2, row.min.y}, {cx + w / 2, row.max.y}}, qv_ui::Direction::LeftToRight, [&](qv_ui::Ui& r) {
      r.set_item_spacing(8);
      out.import = qv_ui::widgets::Button(label).with_icon("\uE4C0").show(r).clicked;
      if (scanning) out.scan = qv_scan_window::scan_button(r, true);
    });
  });
  return out;
}

void paint_ipr(qv_ui::Ui& ui, Rect clip, const std::vector<labels::IprChip>& chips) {
  // Returning here, before push_clip, keeps the push and pop of the clip balanced.
  if (chips.empty()) return;
  const auto& pal = qv_ui::theme::colors(ui);
  auto& p = ui.painter();
  p.push_clip(clip);
  // All marks are drawn before the first chip, so where they crowd together no mark runs across
  // another chip's number.
  for (const auto& c : chips) p.line({c.at.x, c.at.y - 7}, {c.at.x, c.at.y + 7}, 2, pal.model_ipr);
  for (const auto& c : chips) {
    p.rect_filled(c.chip.rect, 4, pal.bg_panel);
    p.rect_stroke(c.chip.rect, 4, 1.5f, pal.model_ipr);
    centred(ui, c.chip.rect.center(), kMono, 11, pal.text_primary, num(c.amount_mm, 2));
  }
  p.pop_clip();
}

void paint_chips(qv_ui::Ui& ui, Rect clip, const std::vector<labels::Chip>& chips, std::optional<uint8_t> highlighted,
                 std::optional<uint8_t> also) {
  const auto& pal = qv_ui::theme::colors(ui);
  auto& p = ui.painter();
  const auto palette = overlay::palette();
  p.push_clip(clip);
  for (const auto& c : chips) {
    const auto lc = palette.color_of(c.key);
    auto byte = [](float v) { return uint8_t(std::clamp(std::round(std::clamp(v, 0.0f, 1.0f) * 255), 0.0f, 255.0f)); };
    const Color fill{byte(lc.r), byte(lc.g), byte(lc.b), 255};
    p.rect_filled(c.rect, 4, fill);
    // An unset optional never equals a key, so without highlights each chip gets the thin border.
    if (highlighted == c.key || also == c.key) p.rect_stroke(c.rect, 4, 2, pal.select_blue);
    else p.rect_stroke(c.rect, 4, 1, pal.border_strong);
    const Color ink = labels::black_text_on(fill.r, fill.g, fill.b) ? Color{0, 0, 0, 255} : Color{255, 255, 255, 255};
    centred(ui, c.rect.center(), kMono, 11, ink, std::to_string(c.key));
  }
  p.pop_clip();
}

// Accepts a plain decimal number with a point or a comma, surrounding blanks and one leading plus:
// " +1,5 " gives 1.5. The plus is removed because from_chars does not take one.
std::optional<double> parse_typed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 40) return std::nullopt;
  std::string t(text);
  std::replace(t.begin(), t.end(), ',', '.');
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::fixed);
  // The whole text has to be used up. "1,234.5" becomes "1.234.5" and stops at the second point,
  // and "1e3" stops at the e because only fixed notation is read, so both are refused.
  if (ec != std::errc{} || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string entry_text(double value, int decimals) {
  // Anything that would round to zero is made exactly zero, so that no minus sign is left: with
  // two decimals the limit is 0.005, and -0.004 is written as 0.00.
  const double v = std::abs(value) < 0.5 * std::pow(10.0, -decimals) ? 0.0 : value;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

namespace {

// One frame of the open text entry. The text, the error mark and the frame count live in e between
// frames, and the result says whether to preview a value, take it or give up.
DragResult typed_field(qv_ui::Ui& ui, std::string_view id, const DragField& f, FieldEntry& e) {
  const auto& pal = qv_ui::theme::colors(ui);
  DragResult out;
  // Allocated with Hover only, leaving clicks and keys to the ImGui input placed on top of it.
  const auto r = ui.allocate_exact_size({f.width, 24}, qv_ui::Sense::Hover, id);
  ui.painter().rect_filled(r.rect, 4, pal.bg_sunken);
  ui.painter().rect_stroke(r.rect, 4, e.invalid ? 2.0f : 1.0f, e.invalid ? pal.status_danger : pal.select_blue);
  constexpr float kSize = 12;
  // The calls below go to ImGui directly and act on its current context, so this UI's own context
  // has to be made current first.
  ImGui::SetCurrentContext(ui.ctx().imgui());
  ImGui::SetCursorScreenPos({r.rect.min.x + 6, r.rect.min.y});
  // The input has the same label in every field, so the field's id is pushed to give each its own
  // identity in ImGui.
  ImGui::PushID(static_cast<int>(static_cast<uint32_t>(r.id)));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {0, (24 - kSize) / 2});
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  auto im = [](Color c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f); };
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, im(pal.text_primary));
  ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, im(pal.select_soft));
  // The field's own face and size: ImGui would write in its default font.
  ImFont* font = ui.ctx().font(kMono);
  // The font object is shared with other text, so its scale is remembered and put back after the
  // input. A font of size 24 is scaled by 0.5 to reach 12.
  const float scale = font ? font->Scale : 1.0f;
  if (font) {
    font->Scale = kSize / font->FontSize;
    ImGui::PushFont(font);
  }
  // SetKeyboardFocusHere applies to the next widget, so it has to come before InputText. Clearing
  // the flag makes the request once rather than on every frame.
  if (e.focus) {
    ImGui::SetKeyboardFocusHere();
    e.focus = false;
  }
  char buf[64];
  // One byte is kept for the terminating zero, so text beyond 63 bytes is cut off.
  const size_t n = std::min(e.text.size(), sizeof buf - 1);
  std::copy_n(e.text.data(), n, buf);
  buf[n] = 0;
  ImGui::SetNextItemWidth(f.width - 12);
  const bool enter = ImGui::InputText("##typed", buf, sizeof buf,
                                      ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
  // Refers to the item submitted last and must therefore directly follow InputText. It is used
  // further down to notice that the keyboard has gone elsewhere.
  const bool active = ImGui::IsItemActive();
  if (font) {
    ImGui::PopFont();
    font->Scale = scale;
  }
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(2);
  ImGui::PopID();
  // The first change after a refused entry removes the error border; it returns only if Enter is
  // pressed on unreadable text again.
  if (std::string_view(buf) != e.text) e.invalid = false;
  e.text = buf;
  ui.describe(r, qv_ui::Role::TextField, e.text, true);
  // The text as it started is the shown value: taking it changes nothing.
  const auto typed = e.text == e.initial ? std::nullopt : parse_typed(e.text);
  if (typed) out.value = std::clamp(*typed, f.min, f.max);  // previewed while typed
  // Enter takes a readable value, already clamped to the field's range, treats unchanged text as a
  // cancel, and keeps the entry open on unreadable text.
  if (enter) {
    if (typed) {
      out.typed = out.value;
    } else if (e.text == e.initial) {
      out.cancelled = true;
    } else {
      e.invalid = true;
      e.focus = true;  // stays open for a correction: the keyboard comes back
      e.frames = -1;   // as on the entry's first frames
    }
  } else if (!active && e.frames > 1 && !e.focus) {
    // Escape gives the entry up; any other loss of the keyboard (a click
    // elsewhere, Tab) takes what was typed, as a drag's release does.
    if (typed && !ui.ctx().key_pressed(qv_ui::Key::Escape)) out.typed = out.value;
    else out.cancelled = true;
  }
  // The test for lost keyboard needs a count above 1, since focus takes effect only after it has
  // been requested. A refused Enter sets -1, which becomes 0 here, so the test is skipped on the
  // next two frames as well.
  ++e.frames;
  return out;
}

}  // namespace

DragResult drag_field(qv_ui::Ui& ui, std::string_view id, double shown, const DragField& f, FieldEntry* entry) {
  if (entry) return typed_field(ui, id, f, *entry);
  const auto& pal = qv_ui::theme::colors(ui);
  DragResult out;
  const auto r = ui.allocate_exact_size({f.width, 24}, ui.enabled() ? qv_ui::Sense::ClickAndDrag : qv_ui::Sense::Hover, id);
  double v = shown;
  if (r.dragged && r.drag_delta.x != 0) {
    // The movement is added to the value passed in, so the caller has to hand back the last edit
    // as shown for a drag to build up. At a speed of 0.05, 10 pixels add 0.5.
    v = std::clamp(shown + double(r.drag_delta.x) * f.speed, f.min, f.max);
    // A drag held against a limit leaves the value as it was and reports no edit.
    if (v != shown) out.value = v;
  }
  out.released = r.drag_stopped;
  // Typing starts on a double click or on a click with Ctrl held, and not in a disabled field.
  out.start_typing = ui.enabled() && (r.double_clicked || (r.clicked && ui.ctx().modifiers().ctrl));
  // A value that rounds to zero is written without a sign.
  const double shown_v = std::abs(v) < 0.5 * std::pow(10.0, -f.decimals) ? 0.0 : v;
  char buf[64];
  // Prefix and suffix are views without a guaranteed terminating zero, so their lengths are passed
  // to the format.
  std::snprintf(buf, sizeof buf, "%.*s%.*f%.*s", int(f.prefix.size()), f.prefix.data(), f.decimals, shown_v,
                int(f.suffix.size()), f.suffix.data());
  ui.describe(r, qv_ui::Role::Slider, buf, ui.enabled());
  ui.painter().rect_filled(r.rect, 4, r.hovered || r.dragged ? pal.bg_hover : pal.bg_sunken);
  ui.painter().rect_stroke(r.rect, 4, 1, r.dragged ? pal.select_blue : pal.border_subtle);
  const Vec2 sz = ui.text_size_in(kMono, buf, 12);
  ui.painter().text_in({r.rect.max.x - 6 - sz.x, r.rect.center().y - sz.y / 2}, kMono, 12, 0,
                       ui.enabled() ? pal.text_primary : pal.text_secondary, buf);
  return out;
}

// Collects everything the user did in one CardClick and changes nothing itself. The position,
// rotation and size fields appear only when their values are present in the state.
CardClick selection_card(qv_ui::Ui& ui, const CardState& s) {
  const auto& pal = qv_ui::theme::colors(ui);
  CardClick out;
  ui.horizontal([&](qv_ui::Ui& row) {
    const Vec2 isz = row.text_size_in(fam(qv_ui::fonts::icon(16)), "\uE1DC", 16);
    const Rect ir = row.allocate_space({isz.x, 24});
    row.painter().text_in({ir.min.x, ir.center().y - isz.y / 2}, fam(qv_ui::fonts::icon(16)), 16, 0, pal.select_blue,
                          "\uE1DC");
    qv_ui::widgets::label(row, t("ws-sel-title"), qv_ui::fonts::semibold(13), pal.text_primary);
    out.deselect = qv_ui::widgets::icon_button(row, "\uE4F6", t("ws-sel-deselect")).clicked;
  });
  qv_ui::widgets::label(ui, s.name, qv_ui::fonts::semibold(16), pal.text_primary);
  if (s.hidden) qv_ui::widgets::label(ui, t("ws-sel-hidden"), qv_ui::fonts::medium(12), pal.text_secondary);
  ui.allocate_space({1, 6});
  const std::vector<std::string> modes{t("ws-sel-mode-move"), t("ws-sel-mode-rotate"), t("ws-sel-mode-scale")};
  // The mode's number is used as the index into the labels and cast back after a change, so the
  // order move, rotate, scale has to match GizmoMode.
  size_t mode = size_t(s.mode);
  if (qv_ui::widgets::segmented_impl(ui, mode, modes, 28, std::nullopt).changed)
    out.mode = qv_viewport::GizmoMode(mode);
  ui.allocate_space({1, 6});
  if (s.caption) qv_ui::widgets::label(ui, *s.caption, qv_ui::fonts::medium(12), pal.text_secondary);
  if (s.no_scale) qv_ui::widgets::label(ui, t("ws-sel-no-scale"), qv_ui::fonts::medium(12), pal.text_secondary);
  ui.allocate_space({1, 6});
  const bool was = ui.enabled();
  // Locks the fields and buttons below when the card is disabled, without enabling them inside a
  // parent that is itself disabled. The mode switch above is not affected.
  ui.set_enabled(was && s.enabled);
  // While an edit is running, its row and axis show the edited value; the other fields keep the
  // value from the readout.
  auto shown = [&](inspector::Row row, uint8_t axis, double v) {
    return s.edit && s.edit->row == row && s.edit->axis == axis ? s.edit->value : v;
  };
  auto field = [&](qv_ui::Ui& at, inspector::Row row, uint8_t axis, double v, const DragField& f) {
    // Only the field whose row and axis match gets the entry. When the card is disabled no field
    // does, and the open one is drawn as a plain number again.
    FieldEntry* entry =
        s.typing && s.enabled && s.typing->row == row && s.typing->axis == axis ? &s.typing->entry : nullptr;
    const double value = shown(row, axis, v);
    // Row and axis make the id different for each field, so a drag or focus stays with the one it
    // began on.
    const auto d = drag_field(at, "qv-workspace-sel-" + std::to_string(int(row)) + "-" + std::to_string(axis),
                              value, f, entry);
    if (d.value) out.editing = inspector::Edit{row, axis, *d.value};
    if (d.released) out.released = true;
    // Typing starts from the value shown at the start of this frame, not from a drag result.
    if (d.start_typing) out.start_typing = inspector::Edit{row, axis, value};
    if (d.typed) out.typed = inspector::Edit{row, axis, *d.typed};
    if (d.cancelled) out.cancel_typing = true;
  };
  auto block = [&](std::string_view heading, inspector::Row row, const select::D3& v, const DragField& f) {
    qv_ui::widgets::label(ui, t(heading), qv_ui::fonts::medium(12), pal.text_secondary);
    ui.horizontal([&](qv_ui::Ui& row_ui) {
      const char* axes[] = {"X", "Y", "Z"};
      for (uint8_t k = 0; k < 3; ++k) {
        qv_ui::widgets::label(row_ui, axes[k], qv_ui::fonts::medium(11), pal.text_secondary);
        field(row_ui, row, k, v[k], f);
      }
    });
  };
  if (s.readout) {
    block("ws-sel-position", inspector::Row::Position, s.readout->position, {0.05, 2, "", " mm"});
    block("ws-sel-rotation", inspector::Row::Rotation, s.readout->rotation, {0.25, 1, "", "\u00B0"});
  }
  if (s.size) {
    qv_ui::widgets::label(ui, t("ws-sel-scale"), qv_ui::fonts::medium(12), pal.text_secondary);
    // Size has one axis, so it uses index 0. Its value stays between 0.5 and 2.0, and at 0.002 per
    // pixel a drag of 100 changes it by 0.2.
    field(ui, inspector::Row::Size, 0, *s.size, {0.002, 3, "\u00D7 ", "", 0.5, 2.0, 120});
  }
  ui.allocate_space({1, 8});
  {
    const bool can_reset = s.readout || s.size;
    out.reset = qv_ui::widgets::Button(t("ws-sel-reset")).with_icon("\uE038").with_enabled(can_reset).show(ui).clicked;
  }
  if (s.scan) {
    ui.allocate_space({1, 4});
    auto r = qv_ui::widgets::Button(t("ws-scan-remove")).with_icon("\uE4A6").with_enabled(!s.remove_locked).show(ui);
    // remove_locked holds the reason why the scan cannot be removed. Its presence disables the
    // button, rules out a click and supplies the tooltip.
    out.remove = r.clicked && !s.remove_locked;
    if (s.remove_locked) {
      r.hover_text = *s.remove_locked;
      qv_ui::widgets::tooltip(ui, r);
    }
  }
  // Gives the caller's enabled state back, so what is drawn after the card is not locked along
  // with it.
  ui.set_enabled(was);
  ui.allocate_space({1, 12});
  qv_ui::widgets::hairline(ui);
  ui.allocate_space({1, 10});
  return out;
}

}  // namespace qv_workspace::view
