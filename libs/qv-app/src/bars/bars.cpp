// The shell's top bar (product mark, name and version; account chip,
// settings, Support and the language switch) and the Home status bar, and
// the account chip with its menu.
#include "qv_app/app/app.hpp"
#include "qv_app/app/modal.hpp"
#include "qv_app/paint/paint.hpp"
#include "qv_base/version.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"

namespace qv_app {
namespace w = qv_ui::widgets;
using qv_ui::Rect;
using qv_ui::Vec2;

namespace {

std::string family(const qv_ui::fonts::FontId& f) { return qv_ui::fonts::key(f.family); }

// A label centred vertically in a row of `row_h`.
qv_ui::Response label_in(qv_ui::Ui& row, std::string_view s, float size, qv_ui::Color c, std::string_view fam, float row_h) {
  const Vec2 sz = row.text_size_in(fam, s, size);
  qv_ui::Response r = row.allocate_exact_size({sz.x, row_h}, qv_ui::Sense::Hover, s);
  row.painter().text_in({r.rect.min.x, r.rect.center().y - sz.y / 2}, fam, size, 0, c, s);
  row.describe(r, qv_ui::Role::Label, s);
  return r;
}

// The pointer leads into the given state and is null when nobody is signed in. It must not be used
// after that state is assigned again.
const qv_auth_client::UserInfo* signed_in(const qv_auth_client::AuthState& s) {
  if (auto* in = std::get_if<qv_auth_client::state::SignedIn>(&s)) return &in->user;
  return nullptr;
}

// The account menu's open state, by anchor id, and where its anchor was
// drawn (UI thread only).
uint64_t& open_menu() {
  // Zero stands for no open menu.
  static uint64_t id = 0;
  return id;
}
Rect& menu_anchor() {
  static Rect r;
  return r;
}

}  // namespace

namespace app {
bool account_menu_open() { return open_menu() != 0; }
}  // namespace app

// Cuts its own height off the top of rest, so whatever is laid out afterwards gets only the space
// below. The status bar does the same from the bottom edge.
void QuorvexApp::top_bar(qv_ui::Ui& root, Rect& rest) {
  const qv_ui::Palette p = qv_ui::theme::colors(root);
  const float h = qv_ui::tokens().size.topbar_home;
  const Rect bar{rest.min, {rest.max.x, rest.min.y + h}};
  rest.min.y = bar.max.y;
  root.painter().rect_filled(bar, 0, p.bg_panel);
  const Rect content{{bar.min.x + 24, bar.min.y}, {bar.max.x - 24, bar.max.y}};
  // Adds the 24-point inset back, so the line spans the whole bar. The half point keeps a stroke
  // of 1 inside the bar's lower edge.
  root.painter().line({content.min.x - 24, content.max.y - 0.5f}, {content.max.x + 24, content.max.y - 0.5f}, 1,
                      p.border_subtle);
  root.area(bar, qv_ui::Role::Group, "qv-app-topbar", [&](qv_ui::Ui& a) {
    a.child(content, qv_ui::Direction::LeftToRight, [&](qv_ui::Ui& row) {
      row.set_item_spacing(10);
      // Centres the mark, 32 high: a bar of 56, for example, leaves 12 above and below.
      const float pad = (h - 32) / 2;
      // The product mark, a link back to Home.
      const Rect at = row.available_rect();
      row.child(Rect{{at.min.x, at.min.y + pad}, {at.min.x + 28, at.min.y + pad + 32}}, [&](qv_ui::Ui& m) {
        const qv_ui::Response tile = paint::logo_tile(m, p, {28, 32});
        // The tile already has a response over this same rectangle, so the click gets an id of its
        // own, mixed from the tile's id and "home".
        qv_ui::Response click = m.interact(tile.rect, qv_ui::Sense::Click, tile.id ^ m.make_id("home"));
        m.describe(click, qv_ui::Role::Link, qv_i18n::tr("nav-home-logo"));
        w::focus_ring(m, click, tile.rect, w::radius(4));
        if (click.clicked) screen = app::Screen::Home;
      });
      // Moves the row past the mark at full bar height, so the labels start to its right and keep
      // their own vertical centring.
      row.advance_past(Rect{{at.min.x, at.min.y}, {at.min.x + 28, at.max.y}});
      label_in(row, qv_i18n::tr("app-name"), 18, p.text_primary, family(qv_ui::fonts::extrabold(18)), h);
      label_in(row, qv_base::kVersion, 12, p.text_secondary, family(qv_ui::fonts::medium(12)), h);
      row.right_to_left([&](qv_ui::Ui& r) {
        r.set_item_spacing(12);
        // Places an item of known height in the middle of the bar: with a bar of 56, an item of 40
        // starts 8 points down. The heights passed below must match what the bodies draw, or the
        // items sit off centre.
        const auto centred = [&](float item_h, const std::function<void(qv_ui::Ui&)>& body) {
          const Rect av = r.available_rect();
          const float top = av.min.y + (h - item_h) / 2;
          const Rect used = r.child(Rect{{av.min.x, top}, {av.max.x, top + item_h}}, qv_ui::Direction::RightToLeft, body);
          // Only the width that was used matters to the row, so the strip passed over is 1 point
          // high and starts at the row's top, not at the item's.
          r.advance_past(Rect{{used.min.x, av.min.y}, {used.max.x, av.min.y + 1}});
        };
        // The row runs from right to left, so the first item is the outermost: the account chip
        // ends up at the right edge and the language switch furthest in.
        centred(40, [&](qv_ui::Ui& u) { account_chip(u); });
        centred(24, [&](qv_ui::Ui& u) { w::divider_v(u, 24); });
        centred(32, [&](qv_ui::Ui& u) {
          if (w::icon_button_sized(u, "\uE272", qv_i18n::tr("settings-title"), qv_ui::tokens().size.icon_button, true).clicked)
            settings_open = true;
        });
        centred(36, [&](qv_ui::Ui& u) {
          if (w::Button(qv_i18n::tr("nav-support"), w::ButtonKind::Ghost).with_icon("\uE63A").show(u).clicked)
            screen = app::Screen::Support;
        });
        centred(28, [&](qv_ui::Ui& u) { language_switch(u); });
      });
    });
  });
}

void QuorvexApp::status_bar(qv_ui::Ui& root, Rect& rest) {
  const qv_ui::Palette p = qv_ui::theme::colors(root);
  const float h = qv_ui::tokens().size.statusbar;
  const Rect bar{{rest.min.x, rest.max.y - h}, rest.max};
  rest.max.y = bar.min.y;
  root.painter().rect_filled(bar, 0, p.bg_panel);
  const Rect content{{bar.min.x + 24, bar.min.y}, {bar.max.x - 24, bar.max.y}};
  root.painter().line({content.min.x - 24, content.min.y + 0.5f}, {content.max.x + 24, content.min.y + 0.5f}, 1,
                      p.border_subtle);
  root.area(bar, qv_ui::Role::Group, "qv-app-statusbar", [&](qv_ui::Ui& a) {
    a.child(content, qv_ui::Direction::LeftToRight, [&](qv_ui::Ui& row) {
      // Follows the sign-in state alone: the offline label is shown whenever nobody is signed in,
      // without a test of the network.
      if (!signed_in(auth_state)) {
        label_in(row, "\uE1B6", 14, p.text_secondary, family(qv_ui::fonts::icon(14)), h);
        label_in(row, qv_i18n::tr("status-offline"), 11, p.text_secondary, "", h);
      }
      // The graphics device is named only under the advanced setting, with a fallback text when
      // there is none.
      if (settings.advanced) {
        row.right_to_left([&](qv_ui::Ui& r) {
          const std::string text =
              gpu ? gpu->short_name() : qv_i18n::tr("status-no-gpu");
          label_in(r, text, 11, p.text_secondary, "", h);
        });
      }
    });
  });
}

void QuorvexApp::account_chip(qv_ui::Ui& ui) {
  const qv_ui::Palette p = qv_ui::theme::colors(ui);
  qv_ui::Response anchor;
  if (const auto* user = signed_in(auth_state)) {
    // An account without a name is shown by its email address, also in the avatar.
    const std::string shown = user->name.empty() ? user->email : user->name;
    const std::string semi = family(qv_ui::fonts::semibold(13));
    const Vec2 name_sz = ui.text_size_in(semi, shown, 13);
    const std::string status = qv_i18n::tr("account-status-signed-in");
    const Vec2 status_sz = ui.text_size_in("", status, 11);
    // Takes the wider of the two text lines, the status line with 12 points more for its dot, then
    // adds 42 for the avatar side and 26 for the caret side. A name of 90 and a status of 60 give
    // 90 + 68 = 158.
    const float width = std::max(name_sz.x, status_sz.x + 12) + 42 + 10 + 16;
    anchor = ui.allocate_exact_size({width, 40}, qv_ui::Sense::Click, "qv-account-chip");
    ui.describe(anchor, qv_ui::Role::Button, qv_i18n::tr("account-menu"));
    const Rect r = anchor.rect;
    if (anchor.hovered) ui.painter().rect_filled(Rect{{r.min.x - 6, r.min.y}, {r.max.x + 6, r.max.y}}, 4, p.bg_hover);
    const float cy = r.center().y;
    paint::avatar(ui, p, {r.min.x + 16, cy}, shown);
    ui.painter().text_in({r.min.x + 42, r.min.y + 3}, semi, 13, 0, p.text_primary, shown);
    ui.painter().circle_filled({r.min.x + 45, r.min.y + 29}, 3, p.status_success);
    ui.painter().text_in({r.min.x + 52, r.min.y + 22}, "", 11, 0, p.text_secondary, status);
    const std::string icon = family(qv_ui::fonts::icon(12));
    const Vec2 caret = ui.text_size_in(icon, "\uE136", 12);
    ui.painter().text_in({r.max.x - 8 - caret.x / 2, cy - caret.y / 2}, icon, 12, 0, p.text_secondary, "\uE136");
    w::focus_ring(ui, anchor, r, w::radius(4));
  } else {
    // Signed out, the caret alone is the menu's anchor, and the sign-in button beside it goes
    // straight to that screen.
    anchor = w::icon_button_sized(ui, "\uE136", qv_i18n::tr("account-menu"), 28, true);
    if (w::Button(qv_i18n::tr("account-sign-in"), w::ButtonKind::Ghost).with_icon("\uE4C2").show(ui).clicked)
      screen = app::Screen::SignIn;
  }
  uint64_t& open = open_menu();
  if (anchor.clicked) open = open == anchor.id ? 0 : anchor.id;
  // Only the anchor whose menu is open records its rectangle, in each frame that draws it, so the
  // menu follows the bar when the window is resized.
  if (open == anchor.id) menu_anchor() = anchor.rect;
}

// Positions the menu from the rectangle that account_chip stored, so it has to run after the chip
// for the menu to match the current frame.
void QuorvexApp::account_popup(qv_ui::Ui& root) {
  if (open_menu() == 0) return;
  if (screen == app::Screen::SignIn || screen == app::Screen::Workspace) {
    // Without this the id would stay set on these two screens, and account_menu_open would go on
    // reporting a menu that is not drawn.
    open_menu() = 0;
    return;
  }
  // Under the anchor, right-aligned with it; a press elsewhere closes it.
  const Rect a = menu_anchor();
  // The height of 400 is only the room offered. The card's real extent comes back in used, and the
  // press test below relies on it, so a press under a short card counts as outside.
  const Rect menu{{a.max.x - 240, a.max.y + 4}, {a.max.x, a.max.y + 4 + 400}};
  Rect used;
  root.area(menu, qv_ui::Role::Window, "qv-account-menu", [&](qv_ui::Ui& m) {
    w::Frame f = w::card_frame(m);
    f.inner_margin = 8;
    used = f.show(m, [&](qv_ui::Ui& c) { account_menu(c); });
  });
  const qv_ui::Context& c = root.ctx();
  if (c.key_pressed(qv_ui::Key::Escape)) open_menu() = 0;
  if (c.mouse_down(qv_ui::MouseButton::Primary) && !used.contains(c.pointer()))
    open_menu() = 0;
}

void QuorvexApp::account_menu(qv_ui::Ui& ui) {
  const qv_ui::Palette p = qv_ui::theme::colors(ui);
  // Collected during the pass and applied at the end, so the remaining entries are still drawn in
  // the frame of the click.
  bool close = false;
  const auto item = [&](std::string_view glyph, std::string_view key) {
    return w::Button(std::string(glyph) + "  " + qv_i18n::tr(key), w::ButtonKind::Ghost)
        .with_min_width(220)
        .show(ui)
        .clicked;
  };
  // Points into auth_state, which signing out below replaces; nothing may read it after that
  // assignment.
  const auto* user = signed_in(auth_state);
  if (user) {
    app::text(ui, user->name, 13, p.text_primary, false, family(qv_ui::fonts::semibold(13)));
    app::text(ui, user->email, 12, p.text_secondary);
    w::hairline(ui);
  }
  // The comma joins both assignments into one statement, so the condition governs the two of them.
  if (item("\uE272", "settings-menu")) settings_open = true, close = true;
  if (item("\uE604", "about-licence-title")) about_page = 0, close = true;
  w::hairline(ui);
  if (!user) {
    if (item("\uE428", "account-sign-in")) screen = app::Screen::SignIn, close = true;
  } else {
    if (item("\uE5DE", "account-manage")) {
      // The account page is opened under the issuer's address. Without an auth client the entry
      // only closes the menu.
      if (auth) window->open_url(auth->issuer() + "/account");
      close = true;
    }
    if (item("\uE42A", "account-sign-out")) {
      if (auth) {
        auth->sign_out();
        // Read again at once, so the bars drawn next show the state after signing out and do not
        // keep the former user.
        auth_state = auth->state();
      }
      close = true;
    }
  }
  if (close) open_menu() = 0;
}

}  // namespace qv_app
