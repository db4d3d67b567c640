// The top bar, the status line and the two modals of the workspace.
#include "qv_workspace/bars/bars.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "qv_jobs/time_left.hpp"
#include "qv_module_api/ui.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"
#include "qv_workspace/core/text.hpp"
#include "qv_workspace/import/report.hpp"
#include "qv_workspace/save/saving.hpp"

namespace qv_workspace::ui {

namespace w = qv_ui::widgets;
namespace fonts = qv_ui::fonts;
using qv_ui::Rect;
using qv_ui::Vec2;

// Sizes use decimal units, and the unit is picked from the exact count before rounding.
// 1,500,000,000 gives "1.5 GB" and 2,500,000 gives "3 MB". Just below a limit the smaller unit
// stays, so 999,999,999 prints as "1000 MB". Below 500 bytes the text is "0 kB".
std::string format_bytes(uint64_t n) {
  const double x = static_cast<double>(n);
  char buf[32];
  if (n >= 1'000'000'000) {
    std::snprintf(buf, sizeof buf, "%.1f GB", x / 1e9);
  } else if (n >= 1'000'000) {
    // Rounding first sends halves away from zero, so 2.5 becomes 3. The format alone may round a
    // tie to the even digit and print 2.
    std::snprintf(buf, sizeof buf, "%.0f MB", std::round(x / 1e6));
  } else {
    std::snprintf(buf, sizeof buf, "%.0f kB", std::round(x / 1e3));
  }
  return buf;
}

// The interval is in seconds per frame, so 0.0167 gives 1 / 0.0167 = 59.9 and the text "60 fps".
// The floor of 0.001 caps the result at 1000 fps, which is also what an interval of zero shows.
std::string fps_text(double interval) {
  // NaN falls to the floor too: no division by zero or by nothing.
  const double dt = interval >= 0.001 ? interval : 0.001;
  return std::to_string(static_cast<long long>(std::llround(1.0 / dt))) + " fps";
}

void sub_heading(qv_ui::Ui& ui, std::string_view key) {
  w::label(ui, t(key), fonts::semibold(13), qv_ui::theme::colors(ui).text_primary);
}

// The flag lives in the UI context's temporary store under an id shared with the modules. When
// nobody has stored it yet, the answer is false.
bool advanced(const qv_ui::Ui& ui) {
  return ui.ctx().temp_bool(qv_module_api::advanced_ui_id().hash).value_or(false);
}

// Both answers are false while the workspace is busy. Undo also needs a position above 0, because
// the entry at 0 has nothing before it to go back to.
bool can_undo(const Workspace& ws) { return !ws.is_busy() && ws.undo_stack.top() > 0; }
bool can_redo(const Workspace& ws) { return !ws.is_busy() && ws.undo_stack.can_redo(); }

// A requested stop wins over whatever the job last reported. Otherwise the progress label follows
// the title, unless both translate to the same text, which would read as the title twice.
std::string job_text(std::string_view name_key, const qv_jobs::Progress& progress, bool cancelled) {
  const std::string title = t(name_key);
  constexpr std::string_view sep = " \u00B7 ";
  if (cancelled) return title + std::string(sep) + t("ws-job-stopping");
  if (progress.label) {
    const std::string message = t(*progress.label);
    if (message != title) return title + std::string(sep) + message;
  }
  return title;
}

// Minutes and seconds carry a count into their text. The few-seconds unit has no number to show,
// so it leaves the switch and takes the fixed text at the end.
std::string time_left_text(double seconds) {
  const qv_jobs::RoughTime r = qv_jobs::rough_time(seconds);
  switch (r.unit) {
    case qv_jobs::RoughTime::Unit::Minutes: return t_args("ws-job-left-min", {{"count", std::to_string(r.count)}});
    case qv_jobs::RoughTime::Unit::Seconds: return t_args("ws-job-left-s", {{"count", std::to_string(r.count)}});
    case qv_jobs::RoughTime::Unit::FewSeconds: break;
  }
  return t("ws-job-left-few");
}

// The fixed shortcuts come first, in the order of the table, then those of the module. A module
// shortcut gets its meaning from the command list, so one whose command is not listed there yields
// no row.
std::vector<std::pair<std::string, std::string>> shortcut_rows(const Workspace& ws) {
  static constexpr std::pair<std::string_view, std::string_view> fixed[] = {
      {"Ctrl Z", "undo"},           {"Ctrl Shift Z", "redo"},    {"Ctrl S", "save"},
      {"Ctrl Shift S", "save-as"},  {"/", "ws-key-find"},        {"Esc", "ws-key-clear"},
      {"W E R", "ws-key-gizmo"},    {"Delete Backspace", "ws-key-remove"},
      {", .", "ws-key-stage"},      {"Space", "ws-key-play"},    {"Home End", "ws-key-first-last"},
      {"Ctrl W", "ws-key-close"},   {"F1", "ws-key-help"},
  };
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& [keys, meaning] : fixed) rows.emplace_back(std::string(keys), t(meaning));
  std::vector<std::pair<std::string, std::string>> module(ws.shortcut_labels.begin(), ws.shortcut_labels.end());
  // Rows are ordered by the shortcut's text, not by command id. The stable sort keeps commands
  // with equal texts in the order they were copied, so the list does not shuffle between frames.
  std::stable_sort(module.begin(), module.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  for (const auto& [command, text] : module) {
    for (const auto& d : ws.commands) {
      if (d.id == command) rows.emplace_back(text, t(d.label_key));
    }
  }
  return rows;
}

// --- drawing ---------------------------------------------------------------------------------------

namespace {

// Items of the top bar share one 32-point line centred on the bar.
constexpr float kBarLine = 32;

Vec2 text_size(const qv_ui::Ui& ui, std::string_view text, fonts::FontId f) {
  return ui.text_size_in(fonts::key(f.family), text, f.size);
}

// The label takes the full bar line in height but only its own text in width, and the text is then
// centred vertically by hand. The id string is made from the text, so two labels with the same
// text would hand in the same id string.
void bar_label(qv_ui::Ui& ui, std::string_view text, fonts::FontId f, qv_ui::Color color) {
  const Vec2 s = text_size(ui, text, f);
  const auto r = ui.allocate_exact_size({s.x, kBarLine}, qv_ui::Sense::Hover, std::string("ws-bar:").append(text));
  ui.painter().text_in({r.rect.min.x, r.rect.center().y - s.y / 2}, fonts::key(f.family), f.size, 0, color, text);
  ui.describe(r, qv_ui::Role::Label, text);
}

// Items are placed as they are written: first the left part from the left edge, then the account,
// settings and edit buttons from the right edge. Each item allocates the same line height, which
// keeps icons, pill and texts on one centre line.
void top_row(Workspace& ws, qv_ui::Ui& ui) {
  const qv_ui::Palette& p = qv_ui::theme::colors(ui);
  ui.set_item_spacing(12);
  // Home tile.
  {
    const auto r = ui.allocate_exact_size({28, kBarLine}, qv_ui::Sense::Click, "ws-home");
    ui.painter().rect_filled(r.rect, 6, r.hovered ? p.accent_amber_hover : p.accent_amber);
    const Vec2 gs = ui.text_size_in("phosphor", "\uE9CC", 18);
    ui.painter().text_in({r.rect.center().x - gs.x / 2, r.rect.center().y - gs.y / 2}, "phosphor", 18, 0,
                         p.accent_amber_on, "\uE9CC");
    w::focus_ring(ui, r, r.rect, w::radius(6));
    ui.describe(r, qv_ui::Role::Button, t("ws-home"));
    if (r.clicked) ws.request_exit(workspace::ExitKind::Home);
  }
  // Module badge: a pill as wide as its two texts. (A frame around a row
  // would take the whole bar's width and push the project name out.)
  {
    // The badge code is the first two characters of the module id, or fewer if the id is shorter.
    // Only ASCII letters a to z are raised, without using the locale, so "al" becomes "AL" and
    // digits stay as they are.
    std::string code(ws.module->id().substr(0, 2));
    for (char& c : code) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    const std::string name = t(ws.module->name_key());
    const auto code_font = fonts::mono_bold(12);
    const auto name_font = fonts::semibold(13);
    const Vec2 cs = text_size(ui, code, code_font);
    const Vec2 ns = text_size(ui, name, name_font);
    // The width is padding, code, gap, name and padding: texts of 16 and 60 points make 8 + 16 + 6
    // + 60 + 8 = 98. The height taken is the whole bar line, while the pill painted inside it is
    // only the taller text plus 8.
    const auto r = ui.allocate_exact_size({8 + cs.x + 6 + ns.x + 8, kBarLine}, qv_ui::Sense::Hover, "ws-module-badge");
    const float c = r.rect.center().y, h = std::max(cs.y, ns.y) + 8;
    ui.painter().rect_filled(Rect{{r.rect.min.x, c - h / 2}, {r.rect.max.x, c + h / 2}}, 4, p.bg_sunken);
    ui.painter().text_in({r.rect.min.x + 8, c - cs.y / 2}, fonts::key(code_font.family), code_font.size, 0,
                         p.accent_amber_text, code);
    ui.painter().text_in({r.rect.min.x + 8 + cs.x + 6, c - ns.y / 2}, fonts::key(name_font.family), name_font.size,
                         0, p.text_primary, name);
    ui.describe(r, qv_ui::Role::Label, name);
  }
  bar_label(ui, "/", fonts::ui_weight(13, qv_ui::Weight::Regular), p.text_disabled);
  // The name and its extension sit in a row of their own with a gap of 2, so that they read as one
  // file name. The outer gap of 12 would pull them apart.
  ui.horizontal([&](qv_ui::Ui& row) {
    row.set_item_spacing(2);
    bar_label(row, import::display_name(ws), fonts::semibold(13), p.text_primary);
    bar_label(row, ".qvprj", fonts::ui_weight(13, qv_ui::Weight::Regular), p.text_secondary);
  });
  {
    // The save state is a 12-point line: moved down onto the bar's centre.
    const Rect a = ui.available_rect();
    // The word is measured for its line height only and is not drawn here, so it needs no
    // translation.
    const float h = text_size(ui, "Saved", fonts::ui_weight(12, qv_ui::Weight::Regular)).y;
    const Rect used = ui.child(Rect{{a.min.x, a.center().y - h / 2}, a.max}, qv_ui::Direction::LeftToRight,
                               [&](qv_ui::Ui& s) { save::status_ui(ws, s); });
    // The row is moved past the status by hand, using the space it really took. If the status drew
    // nothing, the row stays where it is and no empty gap appears.
    if (used.width() > 0) ui.advance_past(used);
  }
  if (ws.read_only) w::badge_icon(ui, w::BadgeTone::Warning, "\uE4E0", t("ws-read-only"));

  // In this direction the first item written ends up rightmost. Read from left to right the bar
  // therefore shows undo, redo, save, divider, help, settings and account; a new button must be
  // inserted with that reversal in mind.
  ui.right_to_left([&](qv_ui::Ui& right) {
    right.set_item_spacing(8);
    {
      const auto r = right.allocate_exact_size({32, 32}, qv_ui::Sense::Hover, "ws-account");
      right.painter().circle_filled(r.rect.center(), 14, p.bg_raised);
      right.painter().circle_stroke(r.rect.center(), 14, 2, p.select_blue);
      const Vec2 gs = right.text_size_in("phosphor", "\uE4C2", 16);
      right.painter().text_in({r.rect.center().x - gs.x / 2, r.rect.center().y - gs.y / 2}, "phosphor", 16, 0,
                              p.text_primary, "\uE4C2");
      right.describe(r, qv_ui::Role::Image, t("ws-account"));
    }
    if (w::icon_button(right, "\uE272", t("ws-settings")).clicked) ws.open_settings();
    if (qv_ui::widgets::Button(t("ws-help"), w::ButtonKind::Ghost).with_icon("\uE3E8").show(right).clicked) {
      ws.help_open = true;
    }
    w::divider_v(right, 24);
    if (w::Button(t("save"), w::ButtonKind::Primary).with_icon("\uE248").show(right).clicked) {
      save::save_then(ws, std::nullopt);
    }
    // The condition is asked again on the click, so the step runs only if it is allowed at that
    // moment and does not depend on how a disabled button reports clicks. Undo below does the
    // same.
    if (w::Button(t("redo"), w::ButtonKind::Ghost).with_icon("\uE036").with_enabled(can_redo(ws)).show(right).clicked &&
        can_redo(ws)) {
      ws.redo();
    }
    if (w::Button(t("undo"), w::ButtonKind::Ghost).with_icon("\uE038").with_enabled(can_undo(ws)).show(right).clicked &&
        can_undo(ws)) {
      ws.undo();
    }
  });
}

}  // namespace

// The row gets a band of exactly one bar line around the centre of the bar. In a bar from 0 to 48
// the centre is 24 and the band runs from 8 to 40.
void top_bar(Workspace& ws, qv_ui::Ui& bar) {
  const Rect whole = bar.max_rect();
  const float cy = whole.center().y;
  bar.child(Rect{{whole.min.x, cy - kBarLine / 2}, {whole.max.x, cy + kBarLine / 2}}, qv_ui::Direction::LeftToRight,
            [&](qv_ui::Ui& ui) { top_row(ws, ui); });
}

// The hint is placed from the left and everything else from the right edge inwards. In advanced
// mode the figures take the right end, and the running job follows to their left. Seen from left
// to right, a job reads spinner, text, bar, percentage, cancel button, divider.
void status_bar(Workspace& ws, qv_ui::Ui& ui) {
  const qv_ui::Palette& p = qv_ui::theme::colors(ui);
  ui.horizontal([&](qv_ui::Ui& row) {
    row.set_item_spacing(12);
    w::label(row, t("ws-hint-default"), fonts::ui_weight(12, qv_ui::Weight::Regular), p.text_secondary);
    row.right_to_left([&](qv_ui::Ui& right) {
      right.set_item_spacing(12);
      if (advanced(right)) {
        const auto small = fonts::ui_weight(11, qv_ui::Weight::Regular);
        w::label(right, format_bytes(ws.undo_stack.memory_bytes()), small, p.text_secondary);
        w::label(right, fps_text(right.ctx().frame_interval()), small, p.text_secondary);
        w::label(right, t("ws-numbering"), small, p.text_secondary);
        w::label(right, t("ws-units"), small, p.text_secondary);
      }
      // This leaves only the inner drawing function: the hint and the advanced figures are already
      // drawn, and without a job there is nothing to add. It also guards the access to the front
      // element below.
      if (ws.running.empty()) return;
      workspace::Running& job = ws.running.front();
      const qv_jobs::Progress progress = job.progress();
      const bool cancelled = job.cancelling();
      // The bar shows the highest share the job told, so it never steps back.
      const std::optional<double> left = job.watch.at(progress.fraction, right.ctx().input_time());
      // Read after the call above has been given this frame's fraction.
      const float shown = job.watch.best();
      w::divider_v(right, 16);
      // The click is only remembered here and acted on after the last widget, so the whole line is
      // drawn from the one state read above. A save has no cancel button, and neither has a job
      // that is already stopping.
      bool cancel = false;
      if (!job.is_save() && !cancelled) {
        cancel = w::icon_button_sized(right, "\uE4F6", t("ws-cancel-job"), 20, true).clicked;
      }
      char pct[16];
      std::snprintf(pct, sizeof pct, "%.0f %%", std::round(100.0 * shown));
      w::label(right, pct, fonts::ui_weight(11, qv_ui::Weight::Regular), p.text_secondary);
      w::progress_bar(right, shown, 120);
      std::string text = job_text(job.name, progress, cancelled);
      // The remaining time is left out without an estimate, once the job is being stopped, and
      // when the bar is full, where it would contradict the rest of the line.
      if (left && !cancelled && shown < 1.0f) text += " \u00B7 " + time_left_text(*left);
      w::label(right, text, fonts::ui_weight(12, qv_ui::Weight::Regular), p.text_primary);
      w::spinner(right, 12);
      if (cancel) job.cancel();
    });
  });
}

// Draws the dimmed backdrop and the card, runs the body in it and answers whether the user wants
// it closed by Escape or by pressing outside. On a screen of 1600 by 1000 a width of 420 spans 590
// to 1010, starting at 300. It keeps no open state; the caller stops calling it to close it.
bool modal(qv_ui::Ui& ui, std::string_view id, float width, const std::function<void(qv_ui::Ui&)>& body) {
  const Rect screen = ui.max_rect();
  ui.painter().rect_filled(screen, 0, qv_ui::Color{0, 0, 0, 110});
  const Vec2 c = screen.center();
  const Rect card{{c.x - width / 2, screen.min.y + screen.height() * 0.3f}, {c.x + width / 2, screen.max.y}};
  // The layout rectangle reaches to the bottom of the screen, so it cannot serve for the outside
  // test. The frame replaces it with the space the card really filled.
  Rect used = card;
  ui.area(screen, qv_ui::Role::Window, id, [&](qv_ui::Ui& a) {
    a.child(card, [&](qv_ui::Ui& inner) {
      w::Frame f = w::card_frame(inner);
      f.inner_margin = 24;
      used = f.show(inner, body);
    });
  });
  bool outside = false;
  if (ui.ctx().has_pointer() && ui.ctx().mouse_down(qv_ui::MouseButton::Primary)) {
    outside = !used.contains(ui.ctx().pointer());
  }
  return outside || ui.ctx().key_pressed(qv_ui::Key::Escape);
}

// The answer is 0 for save, 1 for discard and -1 for cancel. An empty answer means the question is
// still open and must be drawn again in the next frame.
std::optional<int> confirm_exit(Workspace& ws, qv_ui::Ui& ui) {
  const qv_ui::Palette& p = qv_ui::theme::colors(ui);
  std::optional<int> answer;
  const bool closed = modal(ui, "qv-workspace-confirm-exit", 420, [&](qv_ui::Ui& m) {
    w::label(m, t("ws-confirm-title"), fonts::semibold(18), p.text_primary);
    m.allocate_space({0, 8});
    w::label(m, t_args("ws-confirm-body", {{"name", import::display_name(ws)}}),
             fonts::ui_weight(13, qv_ui::Weight::Regular), p.text_secondary);
    m.allocate_space({0, 16});
    m.right_to_left([&](qv_ui::Ui& row) {
      row.set_item_spacing(8);
      if (w::Button(t("ws-confirm-save"), w::ButtonKind::Primary).show(row).clicked) answer = 0;
      if (w::Button(t("ws-confirm-discard"), w::ButtonKind::Secondary).show(row).clicked) answer = 1;
      if (w::Button(t("cancel"), w::ButtonKind::Ghost).show(row).clicked) answer = -1;
    });
  });
  // A button's answer has priority over a close seen in the same frame. Escape or a press outside
  // counts as cancel, so it never discards work.
  if (!answer && closed) answer = -1;
  return answer;
}

bool help(Workspace& ws, qv_ui::Ui& ui) {
  const qv_ui::Palette& p = qv_ui::theme::colors(ui);
  bool done = false;
  const bool closed = modal(ui, "qv-workspace-help", 460, [&](qv_ui::Ui& m) {
    w::label(m, t("ws-help-title"), fonts::semibold(18), p.text_primary);
    m.allocate_space({0, 12});
    m.with_id_salt("qv-workspace-help-grid", [&](qv_ui::Ui& grid) {
      for (const auto& [keys, meaning] : shortcut_rows(ws)) {
        grid.horizontal([&](qv_ui::Ui& row) {
          row.set_item_spacing(24);
          const Rect r = row.available_rect();
          row.child(Rect{r.min, {r.min.x + 150, r.max.y}}, [&](qv_ui::Ui& k) {
            w::label(k, keys, fonts::FontId{12, qv_ui::fonts::family(qv_ui::Weight::Regular)}, p.text_primary);
          });
          // The key texts are drawn in a column of fixed width, and the same 150 points are then
          // taken from the row. With the gap of 24 each meaning starts 174 points in, however long
          // its keys are.
          row.allocate_space({150, 0});
          w::label(row, meaning, fonts::ui_weight(13, qv_ui::Weight::Regular), p.text_secondary);
        });
      }
    });
    m.allocate_space({0, 16});
    m.right_to_left([&](qv_ui::Ui& row) {
      if (w::Button(t("close"), w::ButtonKind::Secondary).show(row).clicked) done = true;
    });
  });
  return done || closed;
}

}  // namespace qv_workspace::ui
