/*
 * Draws the scan window's shared pieces in immediate mode: each call lays out, paints and reads
 * input for one frame. State that must last, such as the open combo, slider values and toggles,
 * belongs to the caller and is passed by reference. The controls honour the enabled state of the
 * surrounding area by working on a copy or refusing the click. The report functions turn job
 * snapshots into caption lines through text and number formatting, and auto_report combines
 * recon_report, finish_report and the warnings.
 */
#include "popup/kit.hpp"

#include <algorithm>

#include "qv_scan_window/popup.hpp"

namespace qv_scan_window::kit {

using qv_ui::Rect;
using qv_ui::Vec2;
namespace w = qv_ui::widgets;

// A disabled area overrides the colour passed in, so callers need not choose one for that state.
qv_ui::Response text(Ui& ui, std::string_view s, qv_ui::fonts::FontId font, Color color) {
  if (!ui.enabled()) color = qv_ui::theme::colors(ui).text_disabled;
  return w::label(ui, s, font, color);
}

qv_ui::Response wrapped(Ui& ui, std::string_view s, float size, Color color) {
  if (!ui.enabled()) color = qv_ui::theme::colors(ui).text_disabled;
  // The floor of 40 points keeps a very narrow row from wrapping to almost nothing. The same width
  // measures and paints the text, otherwise the painted lines could differ from the space reserved
  // for them.
  const float wrap = std::max(ui.available().x, 40.0f);
  qv_ui::Response r = ui.allocate_exact_size(ui.text_size_wrapped(s, size, wrap), qv_ui::Sense::Hover, s);
  ui.painter().text_wrapped(r.rect.min, size, wrap, color, s);
  ui.describe(r, qv_ui::Role::Label, s, ui.enabled());
  return r;
}

// The gap follows the layout direction: it adds height in a column and width in any other layout.
void space(Ui& ui, float points) {
  if (ui.direction() == qv_ui::Direction::TopDown)
    ui.allocate_space({0, points});
  else
    ui.allocate_space({points, 0});
}

// Draws the dimmed backdrop, then the card in an area covering the whole screen. The body runs
// during this call, so whatever it captures by reference is up to date when the call returns.
bool modal(Ui& ui, std::string_view id, float width, float margin, const std::function<void(Ui&)>& body,
           std::optional<Vec2> size) {
  const Rect screen = ui.max_rect();
  const auto& pal = qv_ui::theme::colors(ui);
  // The card sizes itself to its content; its height is taken from the last
  // frame so the card can be centred.
  const uint64_t hid = ui.make_id(std::string(id) + "#h");
  (void)hid;
  // The body is `width` (or `size`) points: the card's margins lie outside it.
  const float cw = width + 2 * margin;
  // With a size, the card is the body plus both margins: a width of 420 with margin 24 gives a
  // card 468 wide.
  const float h = size ? size->y + 2 * margin : std::min(screen.height() - 40, 2 * margin + 220);
  const Vec2 c = screen.center();
  Rect card{{c.x - cw / 2, c.y - h / 2}, {c.x + cw / 2, c.y + h / 2}};
  // Without a size, the card begins 30% down the screen, at 300 on a screen 1000 high, and has the
  // rest of the height to lay out in.
  if (!size) card = {{c.x - cw / 2, screen.min.y + screen.height() * 0.3f},
                     {c.x + cw / 2, screen.max.y}};
  ui.painter().rect_filled(screen, 0, Color{0, 0, 0, 110});
  bool clicked_outside = false;
  if (!size && ui.ctx().has_pointer() && ui.ctx().mouse_down(qv_ui::MouseButton::Primary)) {
    const Vec2 p = ui.ctx().pointer();
    clicked_outside = !card.contains(p);
  }
  ui.area(screen, qv_ui::Role::Window, id, [&](Ui& a) {
    a.child(card, [&](Ui& inner) {
      w::Frame f = w::card_frame(inner);
      f.inner_margin = margin;
      f.show(inner, [&](Ui& content) {
        if (size) {
          const Rect r = content.available_rect();
          content.child(Rect{r.min, {r.min.x + size->x, r.min.y + size->y}}, body);
          // The child is placed in a fixed rectangle, so the same size is claimed in the content
          // for the frame to enclose.
          content.allocate_space(*size);
        } else {
          body(content);
        }
      });
    });
  });
  (void)pal;
  // Returns before Escape is looked at, leaving the key to the caller.
  if (size) return false;
  // Checked after the body has run, so a widget inside it, such as an open combo, can consume
  // Escape first.
  const bool escape = ui.ctx().consume_shortcut({qv_ui::Modifiers{}, qv_ui::Key::Escape});
  return escape || clicked_outside;
}

// The list is open while the shared slot holds this box's id. As the slot holds one id, opening a
// box closes any other that uses it. A value is returned only in the frame of the pick, and
// applying it is left to the caller.
std::optional<size_t> combo(Ui& ui, std::string_view salt, float width, std::string_view current,
                            std::span<const std::string> entries, bool enabled, uint64_t& open) {
  const uint64_t id = ui.make_id(salt);
  enabled = enabled && ui.enabled();
  // A box that becomes disabled closes its own list and leaves the slot alone if it belongs to
  // another box.
  if (!enabled && open == id) open = 0;
  qv_ui::Response r = w::Button(std::string(current), w::ButtonKind::Secondary)
                          .with_icon("\uE136")
                          .with_min_width(width)
                          .with_enabled(enabled)
                          .show(ui);
  // A second click on the button closes the list again.
  if (r.clicked && enabled) open = open == id ? 0 : id;
  std::optional<size_t> chosen;
  if (open == id) {
    const auto& pal = qv_ui::theme::colors(ui);
    const float row = 26;
    // The list starts 2 points below the button and is at least as wide. Three entries take 3 * 26
    // + 8 = 86 points of height, the 8 being padding of which 4 go above the first row.
    Rect list{{r.rect.min.x, r.rect.max.y + 2},
              {r.rect.min.x + std::max(width, r.rect.width()), r.rect.max.y + 2 + row * float(entries.size()) + 8}};
    ui.painter().rect_filled(list, 6, pal.bg_raised);
    ui.painter().rect_stroke(list, 6, 1, pal.border_strong);
    ui.area(list, qv_ui::Role::ComboBox, std::string(salt) + "-list", [&](Ui& l) {
      l.allocate_space({0, 4});
      for (size_t i = 0; i < entries.size(); ++i) {
        if (w::Button(entries[i], w::ButtonKind::Ghost).with_full_width().with_size(w::ButtonSize::Small).show(l).clicked) {
          // The loop goes on after a pick, so the remaining rows are still drawn in this frame.
          chosen = i;
          open = 0;
        }
      }
    });
    if (ui.ctx().consume_shortcut({qv_ui::Modifiers{}, qv_ui::Key::Escape})) open = 0;
  }
  return chosen;
}

void sub_heading(Ui& ui, std::string_view key) {
  text(ui, t(key), qv_ui::fonts::semibold(13), qv_ui::theme::colors(ui).text_primary);
  space(ui, 4);
}

void warning_line(Ui& ui, std::string_view s) {
  wrapped(ui, std::string("\uE4E0 ").append(s), 12, qv_ui::theme::colors(ui).status_warning);
}

// Shows a pause icon or a spinner beside the text, with the bar below.
void progress(Ui& ui, std::string_view s, const turntable::JobSnap& job) {
  const auto& pal = qv_ui::theme::colors(ui);
  ui.horizontal_wrapped([&](Ui& row) {
    if (job.paused)
      text(row, "\uE39E", qv_ui::fonts::icon(14), pal.status_warning);
    else
      w::spinner(row, 14);
    text(row, s, qv_ui::fonts::medium(13), pal.text_primary);
  });
  space(ui, 4);
  // The step number counts from 1 and names the step in progress, so the bar shows the steps
  // before it: step 3 of 5 fills 2/5. Step 0 is an empty bar, and a total of 0 is raised to 1 to
  // avoid dividing by zero.
  const float done = job.step == 0 ? 0.0f : float(job.step - 1);
  w::progress_bar(ui, done / float(std::max<uint32_t>(job.steps, 1)), ui.available().x);
}

void reconnect_warning(Ui& ui, uint32_t count) {
  space(ui, 4);
  warning_line(ui, tr_a("scan-auto-reconnected", {{"count", std::to_string(count)}}));
}

// Missing measurements are not treated as zero: the resolution and the time show "-", and the
// residual selects a different wording.
void recon_report(Ui& ui, const turntable::ReconSnap& r) {
  using turntable::fixed;
  const std::string stops = std::to_string(r.stops), refined = std::to_string(r.refined);
  caption(ui, tr_a("scan-recon-stops",
                   {{"stops", stops}, {"mm", r.resolution_mm ? fixed(*r.resolution_mm, 2) : std::string("-")}}));
  // The wording depends on what was measured: no residual gives the counts alone, a residual on
  // both sides gives before and after, and just the later one gives that value.
  if (r.refined != 0) {
    if (!r.mean_rms_mm)
      caption(ui, tr_a("scan-recon-refined-plain", {{"refined", refined}, {"stops", stops}}));
    else if (r.mean_rms_before_mm)
      caption(ui, tr_a("scan-recon-refined-from", {{"refined", refined},
                                                   {"stops", stops},
                                                   {"before", fixed(*r.mean_rms_before_mm, 2)},
                                                   {"mm", fixed(*r.mean_rms_mm, 2)}}));
    else
      caption(ui, tr_a("scan-recon-refined", {{"refined", refined}, {"stops", stops}, {"mm", fixed(*r.mean_rms_mm, 2)}}));
  } else if (r.mean_rms_mm) {
    caption(ui, tr_a("scan-quality-residual", {{"mm", fixed(*r.mean_rms_mm, 2)}}));
  }
  caption(ui, tr_a("scan-recon-mesh", {{"vertices", std::to_string(r.vertices)},
                                       {"faces", std::to_string(r.faces)},
                                       {"seconds", r.seconds ? fixed(*r.seconds, 1) : std::string("-")}}));
  if (r.rejected_stops != 0 || r.rejected_passes != 0)
    caption(ui, tr_a("scan-recon-left-out",
                     {{"stops", std::to_string(r.rejected_stops)}, {"passes", std::to_string(r.rejected_passes)}}));
  if (r.rescued_stops != 0) caption(ui, tr_a("scan-recon-rescued", {{"count", std::to_string(r.rescued_stops)}}));
  for (const auto& p : r.pass_details) {
    const std::string tilt = turntable::deg(p.tilt_deg);
    // A rejected pass shows its tilt alone; its corrections are left out.
    if (p.rejected)
      caption(ui, tr_a("scan-recon-pass-rejected", {{"tilt", tilt}}));
    else
      caption(ui, tr_a("scan-recon-pass", {{"tilt", tilt},
                                           {"stops", std::to_string(p.stops)},
                                           {"deg", fixed(p.corrected_deg, 2)},
                                           {"mm", fixed(p.corrected_mm, 2)},
                                           {"rejected", std::to_string(p.rejected_stops)}}));
  }
  if (r.warning) {
    space(ui, 4);
    warning_line(ui, tr_a("scan-warn-views-rejected", {{"count", std::to_string(r.rejected_stops)}}));
  }
}

void finish_report(Ui& ui, const turntable::FinishSnap& f) {
  caption(ui, tr_a("scan-finish-cleaned",
                   {{"islands", std::to_string(f.islands_removed)}, {"fixed", std::to_string(f.nonmanifold_fixed)}}));
  caption(ui, tr_a("scan-finish-holes",
                   {{"filled", std::to_string(f.holes_filled)}, {"left", std::to_string(f.holes_left)}}));
  // The error bound is optional, and without it the line gives just the face counts before and
  // after.
  if (f.max_error_mm)
    caption(ui, tr_a("scan-finish-faces", {{"before", std::to_string(f.faces_before)},
                                           {"after", std::to_string(f.faces_after)},
                                           {"mm", turntable::fixed(*f.max_error_mm, 3)}}));
  else
    caption(ui, tr_a("scan-finish-faces-plain",
                     {{"before", std::to_string(f.faces_before)}, {"after", std::to_string(f.faces_after)}}));
}

// Draws nothing, not even the title, for a job that has no results, reconnects or kept stops to
// report.
void auto_report(Ui& ui, const turntable::JobSnap& j) {
  if (!j.quality && !j.reconstruction && !j.finish && j.reconnects == 0 && !j.kept_stops) return;
  space(ui, 8);
  sub_heading(ui, "scan-quality-title");
  if (const auto& q = j.quality) {
    // Quality is counted by stops when there are any, and by frames otherwise.
    if (q->stops != 0)
      caption(ui, tr_a("scan-quality-stops", {{"fused", std::to_string(q->fused)},
                                              {"stops", std::to_string(q->stops)},
                                              {"flagged", std::to_string(q->flagged_stops)}}));
    else
      caption(ui, tr_a("scan-quality-frames", {{"fused", std::to_string(q->fused)}, {"frames", std::to_string(q->frames)}}));
    // Left out when a reconstruction exists, because recon_report prints its own residual and two
    // values would compete.
    if (!j.reconstruction && q->mean_rms_mm)
      caption(ui, tr_a("scan-quality-residual", {{"mm", turntable::fixed(*q->mean_rms_mm, 2)}}));
    if (!q->loop_error_deg.empty())
      caption(ui, tr_a("scan-quality-loop", {{"deg", turntable::fixed(q->loop_error(), 2)}}));
  }
  if (j.reconstruction) recon_report(ui, *j.reconstruction);
  if (j.finish) finish_report(ui, *j.finish);
  if (j.quality && j.quality->warning) {
    space(ui, 4);
    // One warning key has its own text; any other falls back to the general one, so a new key
    // still shows something.
    warning_line(ui, t(*j.quality->warning == "scan-quality-weak" ? "scan-warn-scan-quality-weak" : "scan-warn-other"));
  }
  if (j.reconnects != 0) reconnect_warning(ui, j.reconnects);
  // The kept stops are mentioned only while there is no finish result.
  if (!j.finish && j.kept_stops && *j.kept_stops != 0) {
    space(ui, 4);
    caption(ui, tr_a("scan-kept-stops", {{"count", std::to_string(*j.kept_stops)}}));
    caption(ui, t("scan-kept-stops-hint"));
  }
}

void step(Ui& ui, uint8_t number, std::string_view title_key) {
  const auto& pal = qv_ui::theme::colors(ui);
  space(ui, 14);
  w::hairline(ui);
  space(ui, 10);
  ui.horizontal([&](Ui& row) {
    // The 22-point square holds the circle with its stroke: radius 10 plus half of 1.5 is 10.75,
    // within the 11 available. The number is centred from its measured size.
    const Rect r = row.allocate_space({22, 22});
    row.painter().circle_stroke(r.center(), 10, 1.5f, pal.select_blue);
    const std::string n = std::to_string(number);
    const Vec2 ts = row.text_size_in(qv_ui::fonts::key(qv_ui::fonts::semibold(12).family), n, 12);
    row.painter().text_in({r.center().x - ts.x / 2, r.center().y - ts.y / 2},
                          qv_ui::fonts::key(qv_ui::fonts::semibold(12).family), 12, 0, pal.select_blue, n);
    text(row, t(title_key), qv_ui::fonts::semibold(14), pal.text_primary);
  });
  space(ui, 8);
}

bool button(Ui& ui, std::string label, std::optional<std::string_view> icon, w::ButtonKind kind, bool enabled,
            bool full_width, float min_width) {
  // Both the argument and the area must allow the button. The combined state is used for drawing
  // and again for the result, so a disabled button cannot report a click.
  enabled = enabled && ui.enabled();
  w::Button b(std::move(label), kind);
  b.icon = icon;
  // A width of 0 or less leaves the button's own minimum in place.
  if (min_width > 0) b.min_width = min_width;
  b.enabled = enabled;
  b.full_width = full_width;
  return std::move(b).show(ui).clicked && enabled;
}

qv_ui::Response slider(Ui& ui, std::string_view label, float& value, w::Range range, float step, unsigned decimals,
                       std::string_view unit, float reset, bool* commit) {
  if (!ui.enabled()) {
    // The widget works on a copy and the changed flag is cleared, so neither the value nor a
    // caller testing the response sees an edit. commit stays untouched as well.
    float copy = value;
    qv_ui::Response r = w::labeled_slider(ui, label, copy, range, step, decimals, unit, reset);
    r.changed = false;
    return r;
  }
  qv_ui::Response r = w::labeled_slider(ui, label, value, range, step, decimals, unit, reset);
  // commit is only ever set to true, so the caller must start it at false. During a drag the value
  // changes without a commit, which lets costly work wait for the release.
  if (commit && (r.drag_stopped || (r.changed && !r.dragged))) *commit = true;
  return r;
}

// Returns whether the value changed in this frame. In a disabled area the widget gets a copy and
// the answer is false.
bool toggle(Ui& ui, bool& on, std::string label) {
  if (!ui.enabled()) {
    bool copy = on;
    w::toggle_impl(ui, copy, std::move(label), true);
    return false;
  }
  return w::toggle_impl(ui, on, std::move(label), true).changed;
}

// Fills the available width. The index is written in place when another option is chosen, except
// in a disabled area, where a copy takes the write.
bool segmented(Ui& ui, size_t& index, std::span<const std::string> options, float height) {
  const float width = ui.available().x;
  if (!ui.enabled()) {
    size_t copy = index;
    w::segmented_impl(ui, copy, options, height, width, 32);
    return false;
  }
  return w::segmented_impl(ui, index, options, height, width, 32).changed;
}

void tooltip(Ui& ui, qv_ui::Response r, std::string text) {
  if (text.empty()) return;
  w::on_hover_text(ui, std::move(r), std::move(text));
}

// Scopes nest: an inner scope can disable but cannot enable what an outer one disabled. The
// earlier state is put back afterwards, so widgets after the body are unaffected.
void enabled_scope(Ui& ui, bool enabled, const std::function<void(Ui&)>& body) {
  const bool before = ui.enabled();
  ui.set_enabled(before && enabled);
  body(ui);
  ui.set_enabled(before);
}

}  // namespace qv_scan_window::kit
