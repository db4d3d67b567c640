// The Sign-in screen: the story panel and the card that follows the
// browser sign-in, form by form.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "draw.hpp"
#include "qv_app/app/app.hpp"
#include "qv_app/paint/paint.hpp"
#include "qv_app/screens/screens.hpp"
#include "qv_app/screens/sign_in.hpp"
#include "qv_i18n/i18n.hpp"

namespace qv_app::screens {
namespace {

using namespace draw;
namespace st = qv_auth_client::state;
using qv_ui::Direction;

// Indexed by the numeric value of the error code in card(), so the order here must follow that
// enumeration. Codes 0 to 14 have an entry; code 1, for example, picks "auth-error-network".
constexpr std::string_view kErrorKeys[] = {
    "auth-error-invalid-issuer",  "auth-error-network",       "auth-error-timeout",
    "auth-error-discovery-failed", "auth-error-listener-failed", "auth-error-callback-invalid",
    "auth-error-access-denied",   "auth-error-server-rejected", "auth-error-invalid-grant",
    "auth-error-token-invalid",   "auth-error-clock",         "auth-error-cancelled",
    "auth-error-storage-unavailable", "auth-error-not-signed-in", "auth-error-internal"};

f::FontId title_font() { return f::style(tk().text_style.display_l); }
f::FontId body_font() { return f::style(tk().text_style.body_l); }

void hero_icon(Ui& ui, std::string_view glyph, Color c) { text(ui, glyph, f::icon(40), c, false); }

void story(Ui& ui, const Palette& p) {
  const Rect in = ui.max_rect();
  ui.horizontal([&](Ui& row) {
    row.set_item_spacing(10);
    paint::logo_tile(row, p, {28, 32});
    text(row, qv_i18n::tr("app-name"), f::extrabold(18), p.text_primary, false);
  });
  // The guide starts 140 below the top and ends 290 above the bottom, but is at least 120 tall.
  // The minimum takes over once the panel is less than 550 high.
  paint::shade_guide(ui, p, Rect{{in.min.x, in.min.y + 140}, {in.max.x, std::max(in.min.y + 260, in.max.y - 290)}});
  // The bottom band, laid out upwards: the paragraph, then the headline.
  const Rect band{{in.min.x, in.max.y - 170}, in.max};
  // Both texts are measured at the band's width before either is painted, because the headline's
  // position depends on how many lines the paragraph wraps to. A longer translation therefore
  // grows upwards and the last line stays on the bottom edge.
  ui.child(band, Direction::TopDown, [&](Ui& b) {
    b.set_item_spacing(0);
    const std::string title = qv_i18n::tr("story-title"), body = qv_i18n::tr("story-body");
    const float width = band.width();
    const auto tf = f::style(tk().text_style.display_hero), bf = body_font();
    const float th = b.text_size_in(f::key(tf.family), title, tf.size, width).y;
    const float bh = b.text_size_in(f::key(bf.family), body, bf.size, width).y;
    // With a paragraph 48 high and a headline 90 high, the headline starts 150 above the bottom:
    // 48 + 12 + 90.
    const float top = band.max.y - bh - 12 - th;
    paint_text(b, {band.min.x, top}, title, tf, p.text_primary, width);
    paint_text(b, {band.min.x, band.max.y - bh}, body, bf, p.text_secondary, width);
  });
}

void cancel(QuorvexApp& app) { app.sign_in_escape(); }

void card_signed_out(QuorvexApp& app, Ui& c, const Palette& p) {
  text(c, qv_i18n::tr("signin-title"), title_font(), p.text_primary);
  text(c, qv_i18n::tr("signin-body"), body_font(), p.text_secondary);
  Response b = w::Button(qv_i18n::tr("signin-with-account"), w::ButtonKind::Primary)
                   .with_icon("\uE5DE")
                   .with_size(w::ButtonSize::Cta)
                   .with_full_width()
                   .show(c);
  // Focus is requested only while nothing holds it. Asking on each frame without this test would
  // pull the focus back from the other controls.
  if (c.ctx().focused() == 0) c.ctx().request_focus(b.id);
  if (b.clicked) app.begin_sign_in();
  // The host is only for display, so an issuer without "://" leaves it empty and the hint is still
  // shown.
  const std::string host = app.auth ? sign_in::url_host(app.auth->issuer()).value_or("") : "";
  text(c, qv_i18n::tr_args("signin-hint", {{"host", host}}), regular(12), p.text_secondary);
  // "no account yet" between two lines.
  Response row = c.allocate_exact_size({c.available().x, 20}, qv_ui::Sense::Hover, "qv-signin-divider");
  const std::string label = qv_i18n::tr("signin-no-account");
  const Vec2 ls = measure(c, label, regular(12));
  // g is the distance from the centre at which both lines stop: half the label plus a gap of 12. A
  // label 76 wide gives 50, so the lines leave 100 free in the middle.
  const float cx = row.rect.center().x, cy = row.rect.center().y, g = ls.x / 2 + 12;
  c.painter().line({row.rect.min.x, cy}, {cx - g, cy}, 1, p.border_subtle);
  c.painter().line({cx + g, cy}, {row.rect.max.x, cy}, 1, p.border_subtle);
  paint_centred(c, {cx, cy}, label, regular(12), p.text_secondary);
  c.horizontal([&](Ui& r) {
    // show() comes first in the && chain, so the button is drawn even when app.auth or app.window
    // is null; a click then does nothing. Moving the null tests in front would make the button
    // disappear instead.
    if (w::Button(qv_i18n::tr("signin-create-account"), w::ButtonKind::Ghost)
            .with_icon("\uE4C2")
            .with_size(w::ButtonSize::Large)
            .show(r)
            .clicked &&
        app.auth && app.window)
      app.window->open_url(sign_in::signup_url(app.auth->issuer()));
  });
}

// Drawn while the browser holds the request. The same url supplies the host in the text, the
// reopen button and the copied link, so all three refer to one pending request.
void card_waiting(QuorvexApp& app, Ui& c, const Palette& p, const std::string& url) {
  w::spinner(c, 32);
  text(c, qv_i18n::tr("signin-waiting-title"), title_font(), p.text_primary);
  text(c,
       qv_i18n::tr_args("signin-waiting-body",
                        {{"host", sign_in::url_host(url).value_or("")}, {"workstation", sign_in::hostname()}}),
       body_font(), p.text_secondary);
  w::progress_bar(c, std::nullopt, c.available().x);
  c.horizontal([&](Ui& r) {
    r.set_item_spacing(8);
    text(r, "\uE184", f::icon(16), p.status_success, false);
    // The clock text is optional, and the step is shown with an empty time when it is not set.
    text(r, qv_i18n::tr_args("signin-step-opened", {{"time", app.sign_in_clock.value_or("")}}), regular(12),
         p.text_secondary);
  });
  c.horizontal([&](Ui& r) {
    r.set_item_spacing(8);
    text(r, "\uE18C", f::icon(16), p.select_blue, false);
    text(r, qv_i18n::tr("signin-step-approve"), f::semibold(12), p.text_primary);
  });
  c.horizontal([&](Ui& r) {
    r.set_item_spacing(8);
    if (w::Button(qv_i18n::tr("signin-reopen"), w::ButtonKind::Secondary).with_icon("\uE5DE").show(r).clicked &&
        app.window)
      app.window->open_url(url);
    // The toast sits inside the same test as the clipboard call, so without a window nothing is
    // copied and no message says that it was.
    if (w::Button(qv_i18n::tr("signin-copy-link"), w::ButtonKind::Ghost).with_icon("\uE2E2").show(r).clicked &&
        app.window) {
      app.window->set_clipboard(url);
      app.toast(2, qv_i18n::tr("signin-link-copied"));
    }
    if (w::Button(qv_i18n::tr("cancel"), w::ButtonKind::Ghost).with_icon("\uE4F6").show(r).clicked) cancel(app);
  });
  const double now = c.ctx().input_time();
  // The first waiting frame stamps the start if nothing has set it yet, and later frames keep that
  // value. Stamping on each frame would hold the countdown at its full length. The start and now
  // must come from the same clock, here the input time.
  if (!app.sign_in_started) app.sign_in_started = now;
  // With 65.9 seconds left the cast drops the fraction and the text reads "01:05". Once the time
  // has run out it stays at "00:00", and nothing here ends the request.
  const std::string left = sign_in::countdown(sign_in::remaining(*app.sign_in_started, now));
  frame(p.bg_sunken, 0, p.bg_sunken, 4, 12).show(c, [&](Ui& box) {
    box.horizontal([&](Ui& r) {
      r.set_item_spacing(8);
      text(r, left, f::mono_bold(13), p.text_primary, false);
      text(r, qv_i18n::tr("signin-expiry"), regular(11), p.text_secondary);
    });
  });
  // Without this request the countdown would stand still until some input caused a frame. Half a
  // second is shorter than the one-second step of the text, so a change shows soon after it is
  // due.
  c.ctx().request_repaint_after(std::chrono::milliseconds(500), "sign-in countdown");
}

// Shown after a successful sign-in. The screen does not move on by itself: the user continues to
// Home or switches account from here.
void sign_in_card(QuorvexApp& app, Ui& c, const Palette& p, const qv_auth_client::UserInfo& user) {
  hero_icon(c, "\uE184", p.status_success);
  const auto name = sign_in::first_word(user.name);
  // first_word() returns nothing for an empty or blank name, and the title without a name is used
  // then.
  text(c, name ? qv_i18n::tr_args("signin-done-title", {{"name", *name}}) : qv_i18n::tr("signin-done-title-anon"),
       title_font(), p.text_primary);
  text(c, qv_i18n::tr("signin-done-body"), body_font(), p.text_secondary);
  frame(p.bg_sunken, 0, p.bg_sunken, 4, 0).show(c, [&](Ui& facts) {
    facts.set_item_spacing(0);
    // Each row pairs a label with a closure that draws its value later, inside the row's own
    // layout. The closures hold references to user and p, which is sound because they run before
    // this function returns; they must not be stored beyond it.
    const std::pair<std::string, std::function<void(Ui&)>> rows[] = {
        {qv_i18n::tr("signin-fact-account"), [&](Ui& r) { text(r, user.email, f::medium(13), p.text_primary, false); }},
        {qv_i18n::tr("signin-fact-workstation"),
         [&](Ui& r) { text(r, sign_in::hostname(), f::medium(13), p.text_primary, false); }},
        {qv_i18n::tr("signin-fact-other-modules"), [&](Ui& r) {
           w::badge_icon(r, w::BadgeTone::Neutral, "\uE2B8", qv_i18n::tr_args("signin-fact-coming-soon", {{"count", "4"}}));
         }}};
    for (size_t i = 0; i < std::size(rows); ++i) {
      // Lines go between rows only, so three rows get two lines.
      if (i > 0) w::hairline(facts);
      w::Frame rf;
      rf.inner_margin = 12;
      rf.show(facts, [&](Ui& row) {
        row.horizontal([&](Ui& h) {
          text(h, rows[i].first, regular(12), p.text_secondary, false);
          // The label is placed from the left and the value from the right, so values line up on
          // the right edge whatever the length of the labels.
          h.right_to_left([&](Ui& r) { rows[i].second(r); });
        });
      });
    }
  });
  if (w::Button(qv_i18n::tr("signin-continue"), w::ButtonKind::Primary)
          .with_icon("\uE2C2")
          .with_size(w::ButtonSize::Cta)
          .with_full_width()
          .show(c)
          .clicked)
    app.screen = app::Screen::Home;
  c.horizontal([&](Ui& r) {
    if (w::Button(qv_i18n::tr("signin-switch-account"), w::ButtonKind::Ghost).with_icon("\uE756").show(r).clicked) {
      // The order matters: signing out after begin_sign_in() would act on the request that had
      // just been started.
      app.sign_out();
      app.begin_sign_in();
    }
  });
}

// Picks the content of the card from the sign-in state, one branch per frame. The buttons only
// call into app or change app.screen, and the next frame draws what results.
void card(QuorvexApp& app, Ui& c, const Palette& p) {
  c.set_item_spacing(12);
  // This is a copy on purpose of lifetime: wait, in and err below point into it, while the buttons
  // drawn in those branches can start, cancel or end a sign-in and so change app.auth_state in the
  // middle of the frame.
  const qv_auth_client::AuthState state = app.auth_state;
  // This test must stay ahead of the state branches, since the error branch dereferences app.auth.
  // No retry is offered here, as there is no client to retry with.
  if (!app.auth) {
    hero_icon(c, "\uE4E2", p.status_danger);
    text(c, qv_i18n::tr("signin-error-title"), title_font(), p.text_primary);
    text(c, qv_i18n::tr("auth-error-invalid-issuer"), body_font(), p.text_secondary);
    return;
  }
  if (std::holds_alternative<st::SignedOut>(state)) {
    card_signed_out(app, c, p);
  } else if (std::holds_alternative<st::Working>(state)) {
    w::spinner(c, 32);
    text(c, qv_i18n::tr("signin-working-title"), title_font(), p.text_primary);
    text(c, qv_i18n::tr("signin-working-body"), body_font(), p.text_secondary);
    w::progress_bar(c, std::nullopt, c.available().x);
    c.horizontal([&](Ui& r) {
      if (w::Button(qv_i18n::tr("cancel"), w::ButtonKind::Ghost).with_icon("\uE4F6").show(r).clicked) cancel(app);
    });
  } else if (auto* wait = std::get_if<st::Waiting>(&state)) {
    card_waiting(app, c, p, wait->url);
  } else if (auto* in = std::get_if<st::SignedIn>(&state)) {
    sign_in_card(app, c, p, in->user);
  } else if (auto* err = std::get_if<st::Error>(&state)) {
    hero_icon(c, "\uE4E2", p.status_danger);
    text(c, qv_i18n::tr("signin-error-title"), title_font(), p.text_primary);
    const size_t code = static_cast<size_t>(err->error.code);
    // The bounds test keeps a code without an entry from reading past the table; 15 or higher
    // shows the internal error text.
    text(c, qv_i18n::tr(code < std::size(kErrorKeys) ? kErrorKeys[code] : "auth-error-internal"), body_font(),
         p.text_secondary);
    text(c, qv_i18n::tr_args("signin-error-server", {{"issuer", app.auth->issuer()}}), regular(12), p.text_secondary);
    if (w::Button(qv_i18n::tr("signin-try-again"), w::ButtonKind::Primary)
            .with_icon("\uE094")
            .with_size(w::ButtonSize::Cta)
            .with_full_width()
            .show(c)
            .clicked)
      app.begin_sign_in();
    c.horizontal([&](Ui& r) {
      if (w::Button(qv_i18n::tr("nav-home"), w::ButtonKind::Ghost).with_icon("\uE138").show(r).clicked)
        app.screen = app::Screen::Home;
    });
  }
}

}  // namespace

// Lays the screen out from fixed rectangles: the story panel on the left, then the column with the
// top row, the card and the footer. Each part gets its own child area, so none pushes another
// along.
void sign_in_ui(QuorvexApp& app, Ui& ui) {
  const Palette& p = qv_ui::theme::colors(ui);
  const Rect all = ui.max_rect();
  // In a window 1280 wide the panel takes about 547 and the column, after its margins of 24 on
  // both sides, about 685.
  const float sw = sign_in::story_width(all.width());
  const Rect side{all.min, {all.min.x + sw, all.max.y}};
  ui.painter().rect_filled(side, 0, p.bg_sunken);
  ui.child(Rect{{side.min.x + 72, side.min.y + 56}, {side.max.x - 72, side.max.y - 56}}, Direction::TopDown,
           [&](Ui& s) { story(s, p); });
  const Rect central{{side.max.x, all.min.y}, all.max};
  ui.painter().rect_filled(central, 0, p.bg_canvas);
  const Rect col{{central.min.x + 24, central.min.y + 24}, {central.max.x - 24, central.max.y - 24}};
  ui.child(col, Direction::TopDown, [&](Ui& c) {
    c.horizontal([&](Ui& top) {
      // Items are added from the right, so Support ends up at the edge, the language switch beside
      // it and Home furthest left.
      top.right_to_left([&](Ui& r) {
        r.set_item_spacing(12);
        if (w::Button(qv_i18n::tr("nav-support"), w::ButtonKind::Ghost).with_icon("\uE63A").show(r).clicked)
          app.screen = app::Screen::Support;
        app.language_switch(r);
        if (w::Button(qv_i18n::tr("nav-home"), w::ButtonKind::Ghost).with_icon("\uE138").show(r).clicked)
          app.screen = app::Screen::Home;
      });
    });
  });
  // The card keeps 24 free on both sides until it reaches 480: a column 500 wide gives 452, one
  // 685 wide gives 480.
  const float cw = sign_in::card_width(col.width());
  // A column 800 high puts the card 192 below its top; under 250 the minimum of 60 applies.
  const float top = col.min.y + sign_in::card_top(col.height());
  // The area is as tall as the column although it starts lower, so its bottom edge lies below the
  // column's. It is room for layout; the painted frame is made inside it.
  const Rect card_area{{col.center().x - cw / 2, top}, {col.center().x + cw / 2, top + col.height()}};
  ui.child(card_area, Direction::TopDown, [&](Ui& a) {
    w::Frame fr = frame(p.bg_panel, 1, p.border_subtle, 12, 36);
    const auto& sh = tk().shadow.e2_dialog;
    auto clamp8 = [](float v, float lo, float hi) { return std::clamp(v, lo, hi); };
    // The shadow fields are 8 bits wide, and converting a float outside their range is undefined.
    // Clamping first turns an offset of 200 into 127.
    fr.shadow = qv_ui::Shadow{static_cast<int8_t>(clamp8(sh.offset.x, -128, 127)),
                              static_cast<int8_t>(clamp8(sh.offset.y, -128, 127)),
                              static_cast<uint8_t>(clamp8(sh.blur, 0, 255)),
                              static_cast<uint8_t>(clamp8(sh.spread, 0, 255)), sh.color};
    fr.show(a, [&](Ui& c) { card(app, c, p); });
  });
  const Rect footer{{col.min.x, col.max.y - 24}, {col.max.x, col.max.y - 4}};
  ui.child(footer, Direction::LeftToRight, [&](Ui& f) {
    f.set_item_spacing(8);
    // Centres the footer as if its content were 400 wide, without measuring it. A narrower column
    // starts at the left edge.
    const float lead = std::max((col.width() - 400.0f) * 0.5f, 0.0f);
    // The start is rounded to 1/32 of a unit. The 8 taken off makes up for the item spacing that
    // follows the spacer: a column 700 wide has a lead of 150 and a spacer of 142.
    f.allocate_space({std::round(lead * 32) / 32 - 8, 1});
    text(f, qv_i18n::tr("footer-privacy"), regular(11), p.text_secondary, false);
    if (w::link(f, qv_i18n::tr("footer-terms")).clicked) app.about_page = 0;
    text(f, qv_i18n::tr("footer-gdpr"), regular(11), p.text_secondary, false);
  });
}

}  // namespace qv_app::screens
