// The Home screen: hero, module cards, recent projects, account and news.
#include <fmt/format.h>

#include <algorithm>

#include "draw.hpp"
#include "qv_app/app/app.hpp"
#include "qv_app/paint/paint.hpp"
#include "qv_app/screens/home.hpp"
#include "qv_app/screens/screens.hpp"
#include "qv_app/screens/sign_in.hpp"
#include "qv_i18n/i18n.hpp"

namespace qv_app::screens {
namespace {

using namespace draw;
namespace st = qv_auth_client::state;
using qv_ui::Direction;
using qv_ui::Sense;

constexpr std::string_view kReleaseNotes = "https://quorvex.app/releases";

// Null unless signed in. The pointer goes into `s`, so it must not be used after the auth state
// changes.
const qv_auth_client::UserInfo* user_of(const qv_auth_client::AuthState& s) {
  if (auto* in = std::get_if<st::SignedIn>(&s)) return &in->user;
  return nullptr;
}

void hero(QuorvexApp& app, Ui& ui, const Palette& p) {
  ui.set_item_spacing(10);
  const std::tm now = home::local_time(home::wall_now());
  text(ui, home::date_line(now), f::medium(13), p.text_secondary);
  const auto* user = user_of(app.auth_state);
  // Without a user, or without a first word in the name, this is empty and greeting() picks the
  // "-anon" wording.
  const auto name = user ? sign_in::first_word(user->name) : std::nullopt;
  text(ui, home::greeting(now, name), f::style(tk().text_style.display_hero), p.text_primary);
  const float row_w = ui.available().x;
  // Leaves 320 for the two buttons: a row of 764 gives the text 444. The lower bound of 300 wins
  // over that reserve in a narrow window.
  const float left_w = std::clamp(row_w - 320.0f, 300.0f, 640.0f);
  ui.horizontal([&](Ui& row) {
    const Rect a = row.available_rect();
    Rect left = column(row, {a.min, {a.min.x + left_w, a.max.y}}, Direction::TopDown, [&](Ui& l) {
      text(l, qv_i18n::tr(user ? "home-sub" : "home-sub-signed-out"), f::style(tk().text_style.body_l),
           p.text_secondary);
    });
    // column() has advanced the row past the full `left_w`, however short the text was, so the
    // buttons get only what remains. Laid out from the right, the first button added ends up
    // outermost.
    row.right_to_left([&](Ui& r) {
      r.set_item_spacing(12);
      if (w::Button(qv_i18n::tr("home-new-project"), w::ButtonKind::Primary)
              .with_icon("\uE3D4")
              .with_size(w::ButtonSize::Large)
              .show(r)
              .clicked)
        app.screen = app::Screen::NewProject;
      if (w::Button(qv_i18n::tr("home-open-project"), w::ButtonKind::Secondary)
              .with_icon("\uE256")
              .with_size(w::ButtonSize::Large)
              .show(r)
              .clicked)
        app.pick_project_to_open();
    });
    (void)left;
  });
}

}  // namespace

namespace home {

// Draws one module card, 270 high, at fixed offsets from its corners, and returns whether its
// action was clicked. What the click means is left to modules_row(). Paint order matters
// throughout, since later shapes cover earlier ones.
bool module_card(Ui& ui, const Palette& p, const modules::ModuleInfo& m, float width) {
  const bool inst = m.installed();
  // Only the action area senses the pointer: a hover-sensing card under it
  // would take the pointer from it.
  const Rect r = ui.allocate_space({width, 270});
  const float x0 = r.min.x, y0 = r.min.y, x1 = r.max.x, y1 = r.max.y;
  auto& pt = ui.painter();
  if (inst) {
    pt.rect_filled(r, 16, p.bg_panel);
    pt.rect_stroke(r, 16, 1, p.border_subtle);
    pt.rect_filled(Rect{{x0 + 1, y0 + 1}, {x1 - 1, y0 + 43}}, 15, p.bg_sunken);
    // Squares off the lower corners of the header strip: its radius of 15 rounds the last 15
    // units, from y0 + 28 to y0 + 43, and this flat rectangle covers just those.
    pt.rect_filled(Rect{{x0 + 1, y0 + 28}, {x1 - 1, y0 + 43}}, 0, p.bg_sunken);
  } else {
    // The half-unit inset keeps a line of width 1, centred on the edge, wholly inside the card.
    paint::dashed_rect(pt, Rect{{x0 + 0.5f, y0 + 0.5f}, {x1 - 0.5f, y1 - 0.5f}}, {16, 16, 4, 4}, 1, p.border_strong);
  }
  const auto code_f = f::mono_bold(20);
  paint_text(ui, {x0 + 20, y0 + 22 - measure(ui, m.code, code_f).y / 2}, m.code, code_f,
             inst ? p.accent_amber_text : p.text_secondary);
  // An installed module must have a version, as it is dereferenced unchecked here. A planned one
  // may lack a status key and then shows an empty tag.
  const std::string tag = inst ? "v" + std::string(*m.version) : m.status_key ? qv_i18n::tr(*m.status_key) : "";
  const auto tag_f = inst ? mono(11) : f::medium(11);
  const Vec2 tag_sz = measure(ui, tag, tag_f);
  paint_text(ui, {x1 - 20 - tag_sz.x, y0 + 22 - tag_sz.y / 2}, tag, tag_f, p.text_secondary);
  const Color main = inst ? p.text_primary : p.text_secondary;
  paint_text(ui, {x0 + 20, y0 + 64}, m.icon, f::icon(32), main);
  const std::string name = qv_i18n::tr(m.name_key);
  paint_text(ui, {x0 + 20, y0 + 114}, name, f::semibold(18), main);
  paint_text(ui, {x0 + 20, y0 + 146}, qv_i18n::tr(m.desc_key), regular(13), p.text_secondary, width - 40);
  pt.line({x0 + 1, y1 - 48}, {x1 - 1, y1 - 48}, 1, p.border_subtle);
  const float fy = y1 - 24;
  const std::string_view status_icon = inst ? "\uE184" : "\uE2B8";
  const auto icon_f = f::icon(14);
  paint_text(ui, {x0 + 20, fy - measure(ui, status_icon, icon_f).y / 2}, status_icon, icon_f,
             inst ? p.status_success : p.text_secondary);
  const std::string status = qv_i18n::tr(inst ? "module-installed" : "module-coming-soon");
  const std::string action = qv_i18n::tr(inst ? "module-open" : "module-notify");
  const auto status_f = f::medium(12), action_f = f::semibold(13);
  const Vec2 ss = measure(ui, status, status_f), as = measure(ui, action, action_f);
  // The status text is dropped when it would run into the action: 40 to its left, 16 between the
  // two and 20 at the right edge. With texts 80 and 50 wide the card needs 206, so a planned card
  // at its minimum of 150 shows only the icon.
  if (width >= ss.x + 40 + 16 + as.x + 20) paint_text(ui, {x0 + 40, fy - ss.y / 2}, status, status_f, p.text_primary);
  const Vec2 c{x1 - 20 - as.x / 2, fy};
  // The click area is larger than the text by 6 at each side and 5 above and below, so a 50 by 16
  // label gets 62 by 26.
  const Rect act{{c.x - (as.x + 12) / 2, c.y - (as.y + 10) / 2}, {c.x + (as.x + 12) / 2, c.y + (as.y + 10) / 2}};
  Response a;
  // A plain child() rather than column(), because the card's space is already allocated and the
  // row must not advance a second time.
  ui.child(act, Direction::TopDown, [&](Ui& c) {
    // Each card allocates the same "action" id, so the module id as salt is what keeps their
    // responses apart.
    c.with_id_salt(std::string("qv-module-card:").append(m.id), [&](Ui& s) {
      a = s.allocate_exact_size(act.size(), Sense::Click, "action");
    });
  });
  ui.describe(a, qv_ui::Role::Button, action + " " + name);
  // Has to come after the allocation, which tells whether the pointer is over it, and before the
  // label, which it would otherwise cover.
  if (a.hovered) pt.rect_filled(act, 4, p.bg_hover);
  paint_centred(ui, c, action, action_f, inst ? p.accent_amber_text : p.text_primary);
  w::focus_ring(ui, a, act, w::radius(4));
  return a.clicked;
}

// Scales a width by height box to the largest size that fits `area` with its proportions kept, and
// centres it. 1600 by 900 in an area of 283 by 168 uses the smaller ratio, 283 / 1600, and becomes
// about 283 by 159. Smaller images are enlarged in the same way.
Rect fit_inside(Rect area, float width, float height) {
  // Written as a negated test so that NaN falls in here as well as zero and negative sizes; the
  // division below needs both above zero.
  if (!(width > 0 && height > 0)) return area;
  const float s = std::min(area.width() / width, area.height() / height);
  const Vec2 c = area.center();
  return Rect{{c.x - width * s / 2, c.y - height * s / 2}, {c.x + width * s / 2, c.y + height * s / 2}};
}

// Draws one recent project, the picture in the upper 169 and the texts in the 73 below, and
// returns the response of the whole card. The caller needs more than a click flag, since a
// secondary click opens the menu.
Response project_card(Ui& ui, const Palette& p, const config::RecentProject& e, float width,
                      std::optional<qv_ui::TextureId> thumb, bool missing, int64_t now,
                      std::optional<std::pair<uint32_t, uint32_t>> thumb_size) {
  // The path makes the id, so cards keep their identity when the list is reordered. Allocating
  // first makes the hover state known before the border is painted.
  Response card = ui.allocate_exact_size({width, 242}, Sense::Click, "qv-recent:" + e.path.string());
  const std::string name = e.name();
  ui.describe(card, qv_ui::Role::Button, name);
  const Rect r = card.rect;
  const float x0 = r.min.x, y0 = r.min.y, x1 = r.max.x, tb = y0 + 169;
  auto& pt = ui.painter();
  pt.rect_filled(r, 8, p.bg_panel);
  pt.rect_stroke(r, 8, 1, card.hovered ? p.border_strong : p.border_subtle);
  const Rect area{{x0 + 1, y0 + 1}, {x1 - 1, tb}};
  // This background stays visible beside a thumbnail whose proportions differ from the area's.
  // Radius 7 follows the card's 8 inside the border of 1.
  pt.rect_filled(area, 7, p.bg_viewport);
  if (thumb) {
    // With no known size the image is stretched over the whole area.
    const Rect shown = thumb_size ? fit_inside(area, float(thumb_size->first), float(thumb_size->second)) : area;
    pt.image(*thumb, shown, Rect{{0, 0}, {1, 1}}, Color{255, 255, 255, 255});
  }
  else
    paint::arch(pt, p, Rect{{area.min.x, area.min.y + 8}, {area.max.x, area.max.y - 8}});
  paint_text(ui, {x0 + 16, tb + 14}, name, f::semibold(13), p.text_primary, width - 32);
  // A missing file takes precedence over the module: both the colour and the label change, and the
  // icon below follows.
  const Color badge = missing ? p.status_danger : p.select_blue;
  const std::string label = missing ? qv_i18n::tr("home-recent-file-missing")
                                    : qv_i18n::tr(e.module == "aligners" ? "aligners-name" : "module-generic-desc");
  const Vec2 ls = measure(ui, label, f::medium(12));
  // The label starts 22 inside the pill and ends 10 before its right edge, hence the 32. The
  // height of 22 with radius 11 gives fully round ends.
  const Rect pill{{x0 + 16, tb + 35}, {x0 + 16 + ls.x + 32, tb + 57}};
  pt.rect_filled(pill, 11, w::tint12(badge));
  pt.rect_stroke(pill, 11, 1, badge);
  paint_centred(ui, {x0 + 28, tb + 46}, missing ? "\uE4E0" : "\uE9CC", f::icon(12), badge);
  paint_text(ui, {x0 + 38, tb + 46 - ls.y / 2}, label, f::medium(12), badge);
  const std::string ago = home::time_ago(now, static_cast<int64_t>(e.touched));
  const Vec2 as = measure(ui, ago, regular(12));
  paint_text(ui, {x1 - 16 - as.x, tb + 46 - as.y / 2}, ago, regular(12), p.text_secondary);
  w::focus_ring(ui, card, r, w::radius(8));
  return card;
}

// Draws the news list in a card that reaches at least to the end of the region it is given, so it
// should come last in its column.
void news_card(QuorvexApp& app, Ui& ui, const Palette& p) {
  // `title`, `body` and `link` hold translation keys, looked up at each draw, while `icon` is a
  // glyph of the icon font.
  struct Item {
    std::string_view icon, title, body;
    std::optional<std::string_view> link;
  };
  // sparkle, lightbulb, calendar-check.
  static constexpr Item kItems[] = {{"\uE6A2", "news-1-title", "news-1-body", "news-1-link"},
                                    {"\uE2DC", "news-2-title", "news-2-body", std::nullopt},
                                    {"\uE712", "news-3-title", "news-3-body", std::nullopt}};
  // Must be read before the frame is opened, while `ui` still reports the height left in the
  // column.
  const float min_h = std::max(ui.available().y, 300.0f);
  w::card_frame(ui).show(ui, [&](Ui& c) {
    c.set_item_spacing(0);
    const float top = c.available_rect().min.y;
    text(c, qv_i18n::tr("news-title"), f::semibold(15), p.text_primary);
    text(c, qv_i18n::tr("news-sub"), regular(12), p.text_secondary);
    space(c, 12);
    for (size_t i = 0; i < std::size(kItems); ++i) {
      const Item& it = kItems[i];
      if (i > 0) {
        space(c, 4);
        w::hairline(c);
        space(c, 4);
      }
      c.horizontal([&](Ui& row) {
        row.set_item_spacing(12);
        // Without wrapping the icon takes only its own width, and the column beside it gets the
        // rest of the row.
        text(row, it.icon, f::icon(20), i == 0 ? p.accent_amber_text : p.text_secondary, false);
        const Rect a = row.available_rect();
        column(row, a, Direction::TopDown, [&](Ui& col) {
          col.set_item_spacing(4);
          text(col, qv_i18n::tr(it.title), f::semibold(13), p.text_primary);
          text(col, qv_i18n::tr(it.body), regular(12), p.text_secondary);
          // The order of the tests counts: the link is drawn whenever the item has one, and only a
          // click then looks at the window, which may be null.
          if (it.link && w::link(col, qv_i18n::tr(*it.link)).clicked && app.window) app.window->open_url(kReleaseNotes);
        });
      });
    }
    // The top of the free space moves down as content is added, so the difference is the height
    // used so far. With `min_h` 500 and 300 used, 160 is added; the 40 is left for the frame
    // around the content.
    const float used = c.available_rect().min.y - top;
    if (used < min_h - 40) c.allocate_space({0, min_h - 40 - used});
  });
}

// Shows the menu for one recent project while app.recent_menu is set. recent_projects() sets it on
// a secondary click, and this function clears it again.
void recent_menu(QuorvexApp& app, Ui& root) {
  if (!app.recent_menu) return;
  if (app.screen != app::Screen::Home) {
    // Dropping the menu here keeps it from reappearing when the user comes back to Home.
    app.recent_menu.reset();
    return;
  }
  // At the pointer, kept inside the window; a press elsewhere or Escape
  // closes it without effect.
  const auto& [path, at] = *app.recent_menu;
  const Rect all = root.max_rect();
  const float mw = 280, mh = 56;
  // In a window 1280 wide a press at x = 1200 puts the menu at 1000. The inner max keeps the upper
  // bound from falling below the lower one in a window smaller than the menu, which std::clamp
  // does not allow.
  const Vec2 o{std::clamp(at.x, all.min.x, std::max(all.min.x, all.max.x - mw)),
               std::clamp(at.y, all.min.y, std::max(all.min.y, all.max.y - mh))};
  bool forget = false;
  Rect used;
  root.area(Rect{o, {o.x + mw, o.y + mh}}, qv_ui::Role::Window, "qv-recent-menu", [&](Ui& m) {
    w::Frame f = w::card_frame(m);
    f.inner_margin = 8;
    // The rectangle the frame really took, which decides below whether a press was outside; the
    // area passed in is only an estimate.
    used = f.show(m, [&](Ui& c) {
      forget = w::Button(qv_i18n::tr("home-recent-forget"), w::ButtonKind::Ghost).with_min_width(260).show(c).clicked;
    });
  });
  const qv_ui::Context& c = root.ctx();
  if (forget) {
    // `path` refers into app.recent_menu, so the entry has to be removed before the menu is reset.
    // Saving comes after the removal so that the shortened list is what gets stored.
    app.recent.remove(path);
    app.store.save_recent(app.recent);
    app.recent_menu.reset();
  } else if (c.key_pressed(qv_ui::Key::Escape) ||
             (c.mouse_down(qv_ui::MouseButton::Primary) && !used.contains(c.pointer()))) {
    app.recent_menu.reset();
  }
}

}  // namespace home

namespace {

void modules_row(QuorvexApp& app, Ui& ui, const Palette& p) {
  const auto cards = app.module_infos;
  const size_t n = cards.size();
  // Never more than `n`, which both the unsigned `n - inst` below and module_card_widths() depend
  // on.
  const size_t inst = static_cast<size_t>(std::count_if(cards.begin(), cards.end(), [](auto& m) { return m.installed(); }));
  w::section_header(ui, qv_i18n::tr("home-modules"),
                    qv_i18n::tr_args("home-modules-count",
                                     {{"installed", std::to_string(inst)}, {"soon", std::to_string(n - inst)}}));
  space(ui, 16);
  const auto widths = home::module_card_widths(ui.available().x, inst, n);
  ui.horizontal([&](Ui& row) {
    // Must equal the gap of 20 that module_card_widths() subtracts, or the cards no longer fill
    // the row exactly.
    row.set_item_spacing(20);
    for (const auto& m : cards) {
      if (!home::module_card(row, p, m, m.installed() ? widths.installed : widths.planned)) continue;
      if (m.installed()) {
        // Preselects the clicked module for the New Project screen. A planned module only gets a
        // toast and the screen stays.
        app.new_project.module = std::string(m.id);
        app.screen = app::Screen::NewProject;
      } else {
        app.toast(1, qv_i18n::tr("module-notify-ok"));
      }
    }
  });
}

// Draws the header and then the cards in rows of four. Clicks are collected while drawing, and a
// project is opened only after the last row.
void recent_projects(QuorvexApp& app, Ui& ui, const Palette& p) {
  ui.horizontal([&](Ui& row) {
    row.set_item_spacing(12);
    w::section_header(row, qv_i18n::tr("home-recent-projects"), std::nullopt);
    text(row, tilde(app.store.dirs().projects), mono(12), p.text_secondary, false);
    if (app.recent.items.size() >= 5)
      row.right_to_left([&](Ui& r) {
        // The label is made before the button is handled, so after a click it shows the old
        // wording until the next draw, while the cards below already follow the new setting.
        const std::string label =
            app.recent_show_all
                ? qv_i18n::tr("home-show-fewer")
                : qv_i18n::tr_args("home-show-all", {{"count", std::to_string(app.recent.items.size())}});
        if (w::Button(label, w::ButtonKind::Ghost).with_icon("\uE2F0").show(r).clicked)
          app.recent_show_all = !app.recent_show_all;
      });
  });
  space(ui, 16);
  if (app.recent.items.empty()) {
    w::sunken_frame(ui).show(ui, [&](Ui& s) {
      s.horizontal([&](Ui& row) {
        row.set_item_spacing(10);
        text(row, "\uE256", f::icon(20), p.text_secondary, false);
        text(row, qv_i18n::tr("home-recent-empty"), regular(13), p.text_secondary);
      });
    });
    return;
  }
  // Four when collapsed, which is why the toggle above appears only from five projects on.
  const size_t shown = app.recent_show_all ? app.recent.items.size() : std::min<size_t>(4, app.recent.items.size());
  std::vector<std::filesystem::path> paths;
  // Only the projects on show are requested, so collapsed ones cost no file check or thumbnail.
  for (size_t i = 0; i < shown; ++i) paths.push_back(app.recent.items[i].path);
  // The file checks and thumbnails come from their own threads.
  app.thumbnails.want(paths);
  app.thumbnails.poll();
  const float width = home::recent_card_width(ui.available().x);
  const int64_t now = static_cast<int64_t>(config::now_unix());
  std::optional<std::filesystem::path> open;
  // Six projects make rows starting at 0 and 4, the second with two cards. The four per row and
  // the gap of 20 match recent_card_width().
  for (size_t row0 = 0; row0 < shown; row0 += 4) {
    ui.horizontal([&](Ui& row) {
      row.set_item_spacing(20);
      for (size_t i = row0; i < std::min(shown, row0 + 4); ++i) {
        const auto& e = app.recent.items[i];
        std::optional<qv_ui::TextureId> tex;
        if (auto* t = app.thumbnails.thumbnail(e.path, [](const std::filesystem::path&, const Rgba& img) {
              // Only a finished texture is used. In any other state `tex` stays empty and the card
              // paints its arch drawing instead.
              return upload_thumbnail(img);
            }))
          if (auto* id = std::get_if<qv_ui::TextureId>(t)) tex = *id;
        const bool missing = app.thumbnails.missing(e.path);
        Response c = home::project_card(row, p, e, width, tex, missing, now, app.thumbnails.size(e.path));
        // Only noted here, as a copy of the path, and acted on after the loop, when no reference
        // into app.recent.items is in use any more.
        if (c.clicked) open = e.path;
        if (c.secondary_clicked) app.recent_menu.emplace(e.path, row.ctx().pointer());
      }
    });
    space(ui, 20);
  }
  if (open) {
    // The file is looked up again at the click, since the flag from the thumbnail thread may be
    // out of date. The error code overloads turn an unreadable path into the same toast instead of
    // an exception. The entry stays in the list; only the menu removes it.
    std::error_code ec;
    (void)std::filesystem::status(*open, ec);
    if (ec || !std::filesystem::exists(*open, ec))
      app.toast(3, qv_i18n::tr_args("home-recent-missing", {{"path", open->string()}}));
    else
      app.open_project(*open);
  }
}

void account_card(QuorvexApp& app, Ui& ui, const Palette& p) {
  w::card_frame(ui).show(ui, [&](Ui& c) {
    c.set_item_spacing(12);
    const auto* user = user_of(app.auth_state);
    // Both states count as signing in for the badge; any other state without a user shows as
    // signed out.
    const bool busy = std::holds_alternative<st::Waiting>(app.auth_state) ||
                      std::holds_alternative<st::Working>(app.auth_state);
    c.horizontal([&](Ui& row) {
      text(row, qv_i18n::tr("account-title"), f::semibold(15), p.text_primary, false);
      row.right_to_left([&](Ui& r) {
        if (user)
          w::badge_icon(r, w::BadgeTone::Success, "\uE182", qv_i18n::tr("account-badge-signed-in"));
        else if (busy)
          w::badge_icon(r, w::BadgeTone::Info, "\uE18C", qv_i18n::tr("account-badge-signing-in"));
        else
          w::badge_icon(r, w::BadgeTone::Neutral, "\uE1B6", qv_i18n::tr("account-badge-signed-out"));
      });
    });
    if (!user) {
      if (w::Button(qv_i18n::tr("account-sign-in"), w::ButtonKind::Primary).with_icon("\uE428").show(c).clicked)
        app.begin_sign_in();
      // Without a user the card ends here, also while signing in, so everything below may
      // dereference `user`.
      return;
    }
    text(c, user->email, regular(13), p.text_secondary);
    c.horizontal([&](Ui& row) {
      row.set_item_spacing(8);
      // The button comes first in the condition so that it is drawn even when `auth` or `window`
      // is null; the two checks then guard the calls below.
      if (w::Button(qv_i18n::tr("account-manage"), w::ButtonKind::Secondary).with_icon("\uE5DE").show(row).clicked &&
          app.auth && app.window)
        app.window->open_url(app.auth->issuer() + "/account");
      if (w::Button(qv_i18n::tr("account-sign-out"), w::ButtonKind::Ghost).with_icon("\uE42A").show(row).clicked)
        app.sign_out();
    });
  });
}

}  // namespace

// Lays out the page as two columns in one scroll area: hero, modules and recent projects on the
// left, account and news on the right. Their widths come from home::columns(), so a `ui` 1280 wide
// leaves 1184 inside the margins and gives 764 and 380.
void home_ui(QuorvexApp& app, Ui& ui) {
  const Palette& p = qv_ui::theme::colors(ui);
  draw::page(ui, "qv-home-scroll", {48, 48, 40, 32}, [&](Ui& page) {
    const auto cols = home::columns(page.available().x);
    page.horizontal([&](Ui& row) {
      // The same 40 that home::columns() reserves between the columns.
      row.set_item_spacing(40);
      const Rect a = row.available_rect();
      column(row, {a.min, {a.min.x + cols.main, a.max.y}}, Direction::TopDown, [&](Ui& m) {
        m.set_item_spacing(0);
        hero(app, m, p);
        // hero() leaves the spacing at 10, which would add to the fixed gaps below.
        m.set_item_spacing(0);
        space(m, 40);
        modules_row(app, m, p);
        space(m, 40);
        recent_projects(app, m, p);
      });
      // Read only after the first column has advanced the row, so that it starts to the right of
      // it.
      const Rect b = row.available_rect();
      column(row, {b.min, {b.min.x + cols.side, b.max.y}}, Direction::TopDown, [&](Ui& s) {
        s.set_item_spacing(0);
        account_card(app, s, p);
        space(s, 20);
        // Last, because the news card takes all the height that the account card leaves.
        home::news_card(app, s, p);
      });
    });
  });
}

}  // namespace qv_app::screens
