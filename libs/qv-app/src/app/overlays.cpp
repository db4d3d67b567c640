// What floats over every screen, drawn last: the creation and opening
// progress, the shortcuts window and the toasts.
#include <imgui.h>

#include <algorithm>

#include "qv_app/app/app.hpp"
#include "qv_app/app/modal.hpp"
#include "qv_app/app/overlays.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"

namespace qv_app {
namespace w = qv_ui::widgets;
using qv_ui::Rect;
using qv_ui::Vec2;

namespace overlays {

// The stage's index counts from 0 and the text from 1, so index 1 of 3 is shown as 2 of 3.
std::string stage_text(const create_job::Stage& s) {
  switch (s.kind) {
    case create_job::Stage::Kind::Starting: return qv_i18n::tr("create-progress-starting");
    case create_job::Stage::Kind::Reading:
      return qv_i18n::tr_args("create-progress-reading",
                              {{"index", std::to_string(s.index + 1)}, {"total", std::to_string(s.total)}});
    case create_job::Stage::Kind::Saving: return qv_i18n::tr("create-progress-saving");
  }
  // Reached only by a value outside the enumeration.
  return {};
}

// Levels 0 to 4 have an icon and accent of their own; any higher value takes the amber default, so
// an unexpected level is still drawn.
LevelLook level_look(const qv_ui::Palette& p, uint8_t level) {
  switch (level) {
    case 0: return {"\uE18A", p.text_secondary};
    case 1: return {"\uE18C", p.select_blue};
    case 2: return {"\uE182", p.status_success};
    case 3: return {"\uE4E0", p.status_warning};
    case 4: return {"\uE4F8", p.status_danger};
    default: return {"\uE6A2", p.accent_amber_text};
  }
}

// A path that ends in a separator has no file name and gives an empty string.
std::string opening_name(const std::filesystem::path& p) {
  const auto n = p.filename();
  return n.empty() ? std::string() : n.string();
}

// Without a dragged position the window sits 24 points from the right edge and 72 below the top.
// In an area of 1280 by 800 from the origin that is x = 920, y = 72, and a drag to x = 1200 is
// held at 944, so that all 336 points stay visible.
Rect shortcuts_rect(Rect all, std::optional<Vec2> at) {
  const Vec2 size{336, 190};
  Vec2 o = at.value_or(Vec2{all.max.x - 24 - size.x, all.min.y + 72});
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
  // not allow. An area narrower than the window pins it to the left edge.
  o.x = std::clamp(o.x, all.min.x, std::max(all.min.x, all.max.x - size.x));
  o.y = std::clamp(o.y, all.min.y, std::max(all.min.y, all.max.y - size.y));
  return Rect{o, {o.x + size.x, o.y + size.y}};
}

}  // namespace overlays

void QuorvexApp::overlays(qv_ui::Ui& root) {
  const qv_ui::Palette p = qv_ui::theme::colors(root);
  const std::string icon_family = qv_ui::fonts::key(qv_ui::fonts::icon(20).family);
  if (create_job) {
    // Before "::" the lookup passes over functions, so overlays here names the namespace and not
    // this method.
    const std::string stage = overlays::stage_text(create_job->stage());
    const std::optional<float> bar = create_job->fraction();
    // Set inside the card and acted on after it. The modal's own result is discarded, so Escape or
    // a click on the backdrop does not cancel the job; only the button does.
    bool cancel = false;
    (void)app::modal(root, "qv-create-job", 420, [&](qv_ui::Ui& ui) {
      app::text(ui, qv_i18n::tr("create-progress-title"), 18, p.text_primary, false,
                qv_ui::fonts::key(qv_ui::fonts::semibold(18).family));
      app::space(ui, 8);
      app::text(ui, stage, 13, p.text_secondary);
      app::space(ui, 12);
      w::progress_bar(ui, bar, 420);
      app::space(ui, 16);
      ui.right_to_left([&](qv_ui::Ui& r) {
        cancel = w::Button(qv_i18n::tr("cancel"), w::ButtonKind::Ghost).with_icon("\uE4F6").show(r).clicked;
      });
    });
    if (cancel) create_job->cancel();
  }
  if (open_job) {
    const std::string name = overlays::opening_name(open_job->path);
    const std::string line = qv_i18n::tr_args("open-progress", {{"name", name}});
    // The card is fitted to its one line: the text's width plus 20 points for the spinner and 8 to
    // spare, so a line of 200 gives 228.
    const float wdt = root.text_size_in("", line, 13).x + 28;
    (void)app::modal(root, "qv-open-job", wdt, [&](qv_ui::Ui& ui) {
      ui.horizontal([&](qv_ui::Ui& row) {
        w::spinner(row, 20);
        app::text(row, line, 13, p.text_primary);
      });
    });
  }
  if (shortcuts_open) {
    // A small window, at the top right until the user drags its title row
    // elsewhere; its close button clears the flag. The screen under it
    // takes no pointer while the pointer is over it (draw_screen).
    const Rect win = overlays::shortcuts_rect(root.max_rect(), shortcuts_at);
    // The close button clears this while the window is being drawn, and shortcuts_open takes it
    // over only after the area is complete.
    bool keep = true;
    root.area(win, qv_ui::Role::Window, "qv-shortcuts", [&](qv_ui::Ui& a) {
      // The title row left of the close button moves the window.
      const Rect title{win.min, {win.max.x - 52, win.min.y + 48}};
      const qv_ui::Response move = a.interact(title, qv_ui::Sense::Drag, a.make_id("qv-shortcuts-move"));
      // The window follows the pointer from where it was pressed.
      if (move.drag_started) {
        const ImVec2 at = ImGui::GetIO().MouseClickedPos[0];
        shortcuts_grab = Vec2{at.x - win.min.x, at.y - win.min.y};
      }
      // The release can bring the drag's last motion with it.
      if ((move.dragged || move.drag_stopped) && shortcuts_grab) {
        const Vec2 p = a.ctx().pointer();
        // With the window at (920, 72), a press at (930, 80) stores a grab of (10, 8); the pointer
        // at (900, 100) then puts the corner at (890, 92). The position is stored unclamped, and
        // shortcuts_rect limits it on the next draw.
        shortcuts_at = Vec2{p.x - shortcuts_grab->x, p.y - shortcuts_grab->y};
        // This frame drew it where it was: the next one shows it moved.
        a.ctx().request_repaint_after(qv_ui::Duration{0}, "shortcuts window moved");
      }
      // Must follow the block above, which still needs the grab in the frame of the release.
      if (!move.dragged) shortcuts_grab.reset();
      w::Frame f = w::card_frame(a);
      f.inner_margin = 16;
      f.show(a, [&](qv_ui::Ui& ui) {
        ui.horizontal([&](qv_ui::Ui& row) {
          app::text(row, qv_i18n::tr("shortcuts-title"), 15, p.text_primary, false,
                    qv_ui::fonts::key(qv_ui::fonts::semibold(15).family));
          row.right_to_left([&](qv_ui::Ui& r) {
            if (w::icon_button_sized(r, "\uE4F6", qv_i18n::tr("settings-close"), 24, true).clicked) keep = false;
          });
        });
        app::space(ui, 8);
        for (const auto& [key, msg] : overlays::kShortcutRows) {
          ui.horizontal([&](qv_ui::Ui& row) {
            row.set_item_spacing(24);
            const qv_ui::Rect cell = row.available_rect();
            row.child(Rect{cell.min, {cell.min.x + 64, cell.max.y}}, [&](qv_ui::Ui& k) {
              app::text(k, key, 12, p.text_primary, false, "monospace");
            });
            // Takes up the key column's 64 points in the row, so the descriptions line up whatever
            // the width of the key text.
            row.allocate_space({64, 1});
            app::text(row, qv_i18n::tr(msg), 13, p.text_primary);
          });
        }
      });
    });
    shortcuts_open = keep;
  }
  if (!toasts.empty()) {
    const Rect all = root.max_rect();
    constexpr float kMax = 380, kPadX = 16, kPadY = 12;
    // Laid out bottom-up from 44 points above the window's bottom edge,
    // so the newest (last) is lowest.
    float bottom = all.max.y - 44;
    std::vector<std::pair<Rect, size_t>> placed;
    // Tests before it decrements, so the unsigned index reaches 0 without wrapping.
    for (size_t i = toasts.size(); i-- > 0;) {
      const float text_w = kMax - 20 - 8;
      const Vec2 sz = root.text_size_in("", toasts[i].text, 13, text_w);
      // The icon's 20 points are the least content height. A text 100 wide and 16 high gives a
      // card 44 high and 160 wide: 20 + 24, and 128 + 32. The 380 limit applies before the side
      // padding, so the widest card is 412.
      const float h = std::max(sz.y, 20.0f) + 2 * kPadY;
      const float wdt = std::min(kMax, 20 + 8 + sz.x) + 2 * kPadX;
      // The gap comes off before each card, the first included, so the lowest one ends 52 points
      // above the window's bottom edge.
      bottom -= 8;
      const Rect r{{all.max.x - 24 - wdt, bottom - h}, {all.max.x - 24, bottom}};
      placed.push_back({r, i});
      bottom = r.min.y;
    }
    root.area(Rect{{all.min.x, all.min.y}, all.max}, qv_ui::Role::Group, "qv-toasts", [&](qv_ui::Ui& a) {
      // The list was filled newest first; walking it backwards draws the oldest toast first.
      for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        const auto& [r, i] = *it;
        const auto look = overlays::level_look(p, toasts[i].level);
        a.painter().rect_filled(Rect{{r.min.x, r.min.y + 4}, {r.max.x, r.max.y + 4}}, 8, qv_ui::tokens().shadow.e1_popover.color);
        a.painter().rect_filled(r, 8, p.bg_raised);
        a.painter().rect_stroke(r, 8, 1, p.border_subtle);
        // A stroke 3 wide centred 1.5 points in covers exactly the card's first 3 points.
        a.painter().line({r.min.x + 1.5f, r.min.y}, {r.min.x + 1.5f, r.max.y}, 3, look.accent);
        a.painter().text_in({r.min.x + kPadX, r.min.y + kPadY}, icon_family, 20, 0, look.accent, look.icon);
        // Wraps at 352, the width used for measuring above; the two must agree or the text would
        // not fit the card's height.
        a.painter().text_in({r.min.x + kPadX + 28, r.min.y + kPadY + 2}, "", 13, kMax - 28, p.text_primary, toasts[i].text);
        qv_ui::Response resp = a.interact(r, qv_ui::Sense::Hover, a.make_id("qv-toast-" + std::to_string(i)));
        a.describe(resp, qv_ui::Role::Label, toasts[i].text);
      }
    });
    // Asks for another frame in half a second while a toast is up, so the list is looked at again
    // even without input.
    root.ctx().request_repaint_after(std::chrono::milliseconds(500), "toasts");
  }
}

}  // namespace qv_app
