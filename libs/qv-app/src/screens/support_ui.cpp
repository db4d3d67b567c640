// The Support screen: manual search and links, the ticket form with its
// outcome, the tickets card and the workstation card.
#include <fmt/format.h>

#include <algorithm>

#include <spdlog/spdlog.h>

#include "draw.hpp"
#include "qv_app/app/app.hpp"
#include "qv_app/paint/paint.hpp"
#include "qv_app/screens/screens.hpp"
#include "qv_i18n/i18n.hpp"

namespace qv_app::screens {
namespace {

using namespace draw;
using qv_ui::Direction;
using qv_ui::Sense;
namespace oc = support_client::outcome;

// Draws a bordered panel of the given width at the cursor and runs body inside it. min_h is the
// outer height, and the 40 taken off it is the margin of 20 on both sides: with min_h 120 and a
// body 50 high, 30 of blank space follows the body. A body that already reaches min_h - 40 gets no
// filler.
void card(Ui& ui, const Palette& p, float width, float min_h, const std::function<void(Ui&)>& body) {
  const Rect a = ui.available_rect();
  column(ui, {a.min, {a.min.x + width, a.max.y}}, Direction::TopDown, [&](Ui& c) {
    frame(p.bg_panel, 1, p.border_subtle, 8, 20).show(c, [&](Ui& in) {
      // The body returns no size, so its height is read from how far the top of the free space has
      // moved down.
      const float top = in.available_rect().min.y;
      body(in);
      const float used = in.available_rect().min.y - top;
      if (used < min_h - 40) in.allocate_space({std::max(width - 40, 80.0f), min_h - 40 - used});
    });
  });
}

// Draws one clickable row per link that matches the search text. matching_docs yields indices into
// kDocLinks, not copies of the links.
void docs_column(QuorvexApp& app, Ui& ui, const Palette& p) {
  ui.set_item_spacing(0);
  text(ui, qv_i18n::tr("support-docs-title"), f::style(tk().text_style.title_s), p.text_primary);
  text(ui, qv_i18n::tr("support-docs-sub"), regular(12), p.text_secondary);
  space(ui, 12);
  const auto shown = matching_docs(app.support.search);
  for (size_t i : shown) {
    const DocLink& d = kDocLinks[i];
    const std::string title = qv_i18n::tr(d.title_key);
    // The id is built from the link's path rather than its place in the list, so a row keeps the
    // same id while typing in the search field removes rows around it.
    Response r = ui.allocate_exact_size({ui.available().x, 62}, Sense::Click, std::string("qv-doc:").append(d.path));
    // The row is painted by hand, so its role and name for the accessibility record have to be
    // given here.
    ui.describe(r, qv_ui::Role::Link, title);
    const Rect rr = r.rect;
    // The hover fill comes before the icon and texts, which would otherwise be covered by it.
    if (r.hovered) ui.painter().rect_filled(rr, 4, p.bg_hover);
    paint_centred(ui, {rr.min.x + 22, rr.center().y}, d.icon, f::icon(20), p.text_secondary);
    paint_text(ui, {rr.min.x + 44, rr.min.y + 12}, title, f::semibold(13), p.text_primary);
    paint_text(ui, {rr.min.x + 44, rr.min.y + 32}, qv_i18n::tr(d.desc_key), regular(12), p.text_secondary);
    paint_centred(ui, {rr.max.x - 16, rr.center().y}, "\uE5DE", f::icon(14), p.text_secondary);
    w::focus_ring(ui, r, rr, w::radius(4));
    if (r.clicked && app.window) app.window->open_url(std::string(kDocsBase) + std::string(d.path));
    space(ui, 4);
  }
  if (shown.empty()) text(ui, qv_i18n::tr("support-search-empty"), regular(13), p.text_secondary);
}

// Shows how the last ticket went. Colour and glyph start out as those of a sent ticket and the
// other branches replace them. An outcome that is neither Sent nor Unavailable is drawn as a
// failure, so a new alternative would land there too.
void outcome_card(QuorvexApp& app, Ui& ui, const Palette& p, const support_client::TicketOutcome& o) {
  std::string_view glyph = "\uE184";
  Color col = p.status_success;
  std::string title, body;
  const std::pair<std::string_view, std::string_view> email{"email", support_client::kSupportEmail};
  if (auto* s = std::get_if<oc::Sent>(&o)) {
    title = qv_i18n::tr("ticket-sent-title");
    // A ticket can be accepted without an id, in which case the text shows "-" in its place.
    body = qv_i18n::tr_args("ticket-sent-body", {{"id", s->id.value_or("-")}});
  } else if (std::holds_alternative<oc::Unavailable>(o)) {
    glyph = "\uE4E0", col = p.status_warning;
    title = qv_i18n::tr("ticket-unavailable-title");
    body = qv_i18n::tr_args("ticket-unavailable-body", {email});
  } else {
    glyph = "\uE4F8", col = p.status_danger;
    title = qv_i18n::tr("ticket-failed-title");
    body = qv_i18n::tr_args("ticket-failed-body", {email});
  }
  // The frame's final rectangle is kept because the coloured bar below needs the height that the
  // contents came to.
  const Rect used = frame(p.bg_raised, 1, p.border_subtle, 4, 14).show(ui, [&](Ui& c) {
    c.horizontal([&](Ui& row) {
      row.set_item_spacing(10);
      text(row, glyph, f::icon(20), col, false);
      column(row, row.available_rect(), Direction::TopDown, [&](Ui& t) {
        t.set_item_spacing(4);
        text(t, title, f::semibold(13), p.text_primary);
        text(t, body, regular(12), p.text_secondary);
      });
    });
    // This return leaves just the frame's body: a sent ticket needs no fallback buttons, but the
    // bar after the frame is still painted.
    if (std::holds_alternative<oc::Sent>(o)) return;
    c.horizontal([&](Ui& row) {
      row.set_item_spacing(8);
      const std::string sys = app.system_info.to_text();
      if (w::Button(qv_i18n::tr("ticket-copy-diagnostics"), w::ButtonKind::Secondary).with_icon("\uE1CA").show(row).clicked &&
          app.window) {
        // The ticket is built from the form at the moment of the click, so edits made since the
        // failed attempt are included in the copied text, as they are in the mail below.
        app.window->set_clipboard(copy_text(app.support.ticket(sys), sys));
        app.toast(2, qv_i18n::tr("copied"));
      }
      if (w::Button(qv_i18n::tr("ticket-email-us"), w::ButtonKind::Ghost).with_icon("\uE218").show(row).clicked &&
          app.window)
        app.window->open_url(support_client::mailto(app.support.ticket(sys)));
    });
  });
  // A stroke 3 wide with its centre 1.5 inside the left edge covers the first 3 units of the card.
  // It is drawn after the frame so that it lies over the border.
  ui.painter().line({used.min.x + 1.5f, used.min.y}, {used.min.x + 1.5f, used.max.y}, 3, col);
}

// Puts together where the ticket goes, how to get a token and how to wake the window, then hands
// these and the system text to send_ticket with the form's state.
void send(QuorvexApp& app) {
  TicketRoute route;
  // The service's address is the account service's, with or without a
  // sign-in client.
  route.base = app.settings.issuer();
  // Without a client or a signed-in user route.token stays empty, and the ticket goes to
  // send_ticket without a token source.
  if (app.auth && std::holds_alternative<qv_auth_client::state::SignedIn>(app.auth_state)) {
    // The client is captured by value, so the callback does not depend on app staying in place. A
    // token that can't be had becomes nullopt, and the error's details are dropped.
    route.token = [client = *app.auth]() -> std::optional<std::string> {
      auto t = client.ensure_access_token();
      return t ? std::optional<std::string>(*t) : std::nullopt;
    };
  }
  // The weak pointer keeps this callback from extending the window's life: once the window is
  // gone, lock() yields null and the wake does nothing.
  if (app.window) route.wake = [w = std::weak_ptr<app::WindowPort>(app.window)] {
    if (auto p = w.lock()) p->repaint();
  };
  send_ticket(app.support, app.system_info.to_text(), std::move(route));
}

// Draws the form from top to bottom and writes edits straight into app.support, so a step sees
// what the steps above it changed in the same frame. The files dropped on the window are taken in
// here as well, just before the attachment rows are drawn.
void ticket_form(QuorvexApp& app, Ui& ui, const Palette& p, Drops drops) {
  auto& s = app.support;
  namespace san = qv_diagnostics::sanitize;
  ui.set_item_spacing(6);
  text(ui, qv_i18n::tr("support-ticket-title"), f::style(tk().text_style.title_s), p.text_primary);
  text(ui, qv_i18n::tr("support-ticket-sub"), regular(12), p.text_secondary);
  space(ui, 16);
  // Measured before the row begins, since the subject takes what the category leaves: 276 is the
  // category's 260 plus the spacing of 16. A width of 700 gives the subject 424, and below 436 it
  // stays at 160.
  const float W = ui.available().x;
  ui.horizontal([&](Ui& row) {
    row.set_item_spacing(16);
    const Rect a = row.available_rect();
    column(row, {a.min, {a.min.x + std::max(W - 276, 160.0f), a.max.y}}, Direction::TopDown, [&](Ui& c) {
      const std::string req = qv_i18n::tr("ui-required");
      // The "required" message waits for s.attempted, so a fresh form shows no errors. The subject
      // is trimmed for the test, which makes one of blanks count as empty; the description below
      // follows the same rule.
      w::text_input(c, qv_i18n::tr("support-subject"), s.subject, qv_i18n::tr("support-subject-hint"),
                    qv_i18n::tr("support-subject-help"),
                    s.attempted && san::trim(s.subject).empty() ? std::optional<std::string_view>(req) : std::nullopt);
    });
    const Rect b = row.available_rect();
    column(row, {b.min, {b.min.x + 260, b.max.y}}, Direction::TopDown, [&](Ui& c) {
      c.set_item_spacing(6);
      text(c, qv_i18n::tr("support-category"), f::medium(12), p.text_secondary);
      // A drop-down: the chosen category on a button whose click opens the
      // list over the screen (`category_list`).
      const size_t chosen = std::min(s.category, kTicketCategories.size() - 1);
      const qv_ui::Response r = w::Button(qv_i18n::tr(kTicketCategories[chosen].label_key), w::ButtonKind::Secondary)
                                    .with_icon("\uE136")
                                    .with_full_width()
                                    .show(c);
      // The stored rectangle does two jobs: its presence means that the list is open, and
      // category_list uses it as the place to hang the list from.
      if (r.clicked) s.category_list = r.rect;
      text(c, qv_i18n::tr("support-category-help"), regular(12), p.text_secondary);
    });
  });
  space(ui, 12);
  w::text_area(ui, qv_i18n::tr("support-description"), s.description, qv_i18n::tr("support-description-hint"), 150);
  if (s.attempted && san::trim(s.description).empty())
    text(ui, "\uE4E2  " + qv_i18n::tr("ui-required"), regular(12), p.status_danger);
  else
    text(ui, qv_i18n::tr("support-description-help"), regular(12), p.text_secondary);
  space(ui, 12);
  // Read once, before the checkbox runs, so frame colours and tick agree within a frame. A click
  // shows in the colours from the next frame on.
  const bool on = s.attach();
  // One text serves both the size in the checkbox label and the preview, so the user sees exactly
  // what the size was counted from.
  const std::string sys = app.system_info.to_text();
  frame(on ? p.select_soft : p.bg_sunken, 1, on ? p.select_blue : p.border_subtle, 4, 14).show(ui, [&](Ui& box) {
    // The checkbox edits a local copy, and the choice is stored when it changed. Merely drawing
    // the form therefore does not set attach_diagnostics.
    bool checked = on;
    if (w::checkbox(box, checked, qv_i18n::tr_args("support-attach-diagnostics", {{"size", kilobytes(sys.size())}}))
            .changed)
      s.attach_diagnostics = checked;
    const Rect a = box.available_rect();
    column(box, {{a.min.x + 28, a.min.y}, a.max}, Direction::TopDown, [&](Ui& in) {
      text(in, qv_i18n::tr("support-attach-diagnostics-body"), regular(12), p.text_secondary);
      // The link is handled before the test below it, so the preview opens or closes in the frame
      // of the click.
      if (w::link(in, qv_i18n::tr("support-preview")).clicked) s.show_preview = !s.show_preview;
      if (s.show_preview)
        frame(p.bg_sunken, 0, p.bg_sunken, 0, 8).show(in, [&](Ui& pv) { text(pv, sys, mono(11), p.text_primary); });
    });
  });
  space(ui, 12);
  // The zone has two uses: a click opens the file dialog, and its outline turns blue while files
  // hover. Space is claimed first because the painting needs the resulting rectangle.
  Response zone = ui.allocate_exact_size({ui.available().x, 52}, Sense::Click, "qv-ticket-drop");
  ui.describe(zone, qv_ui::Role::Button, qv_i18n::tr("support-drop"));
  paint::dashed_rect(ui.painter(), zone.rect, {4, 4, 4, 4}, 1, drops.hovering ? p.select_blue : p.border_strong);
  paint_centred(ui, zone.rect.center(), "\uE39A  " + qv_i18n::tr("support-drop"), regular(13), p.text_secondary);
  if (zone.clicked) {
    dialogs::Request request;
    request.title = qv_i18n::tr("support-drop");
    request.multiple = true;
    // This just opens the dialog; the purpose passed along is what marks the chosen files as
    // ticket attachments.
    app.open_dialog(dialogs::DialogPurpose::TicketAttachments, std::move(request));
  }
  // attach returns how many of the dropped files it left out, and zero raises no toast. No drop
  // position is checked here, so files need not have landed on the dashed zone.
  if (const size_t out = s.attach(drops.dropped)) app.toast(3, attachments_left_out_text(out));
  // A removal is noted and carried out after the loop, as erasing inside it would shift the
  // elements while their rows are still being drawn.
  std::optional<size_t> drop;
  for (size_t i = 0; i < s.attachments.size(); ++i) {
    // The remove buttons share their text: each row's own id keeps them apart.
    ui.with_id_salt(s.attachments[i].string(), [&](Ui& salted) {
      salted.horizontal([&](Ui& row) {
        row.set_item_spacing(8);
        text(row, "\uE39A", f::icon(14), p.text_secondary, false);
        text(row, file_name(s.attachments[i]), regular(12), p.text_primary, false);
        if (w::icon_button_sized(row, "\uE4F6", qv_i18n::tr("remove"), 22, true).clicked) drop = i;
      });
    });
  }
  if (drop) s.attachments.erase(s.attachments.begin() + static_cast<std::ptrdiff_t>(*drop));
  if (!s.attachments.empty()) text(ui, qv_i18n::tr("support-attachments-later"), regular(11), p.text_secondary);
  space(ui, 16);
  if (s.outcome) {
    outcome_card(app, ui, p, *s.outcome);
    space(ui, 12);
  }
  ui.horizontal([&](Ui& row) {
    text(row, qv_i18n::tr("support-reply-note"), regular(12), p.text_secondary, false);
    // Items are laid out from the right edge inwards, so the button comes first and the spinner
    // ends up to its left.
    row.right_to_left([&](Ui& r) {
      r.set_item_spacing(8);
      // A send in progress disables the button, which stops a second click from starting another
      // one. The value is read before the button is drawn, so the spinner appears in the frame
      // after the click.
      const bool busy = static_cast<bool>(s.sending);
      if (w::Button(qv_i18n::tr(busy ? "support-sending" : "support-send"), w::ButtonKind::Primary)
              .with_icon("\uE4C0")
              .with_size(w::ButtonSize::Large)
              .with_enabled(!busy)
              .show(r)
              .clicked)
        send(app);
      if (busy) w::spinner(r, 18);
    });
  });
}

// Draws a fixed heading and the empty-list message; it takes no app state and so shows the same
// for everyone.
void tickets_list(Ui& ui, const Palette& p) {
  text(ui, qv_i18n::tr("support-tickets-title"), f::style(tk().text_style.title_s), p.text_primary);
  space(ui, 12);
  ui.horizontal([&](Ui& row) {
    row.set_item_spacing(10);
    text(row, "\uE4AA", f::icon(20), p.text_secondary, false);
    column(row, row.available_rect(), Direction::TopDown, [&](Ui& c) {
      text(c, qv_i18n::tr("support-tickets-empty"), f::semibold(13), p.text_primary);
      text(c, qv_i18n::tr("support-tickets-empty-body"), regular(12), p.text_secondary);
    });
  });
}

// Lists the system facts, then the actions on them. Each row's first part is a translation key,
// translated here for display, while the copied text uses to_text, whose labels stay the same in
// every language.
void workstation(QuorvexApp& app, Ui& ui, const Palette& p) {
  ui.set_item_spacing(8);
  text(ui, qv_i18n::tr("support-workstation-title"), f::style(tk().text_style.title_s), p.text_primary);
  space(ui, 4);
  const float label_w = 80;
  for (const auto& [key, value] : app.system_info.rows()) {
    ui.horizontal([&](Ui& row) {
      row.set_item_spacing(24);
      const Rect a = row.available_rect();
      column(row, {a.min, {a.min.x + label_w, a.max.y}}, Direction::TopDown,
             [&](Ui& c) { text(c, qv_i18n::tr(key), regular(12), p.text_secondary); });
      column(row, row.available_rect(), Direction::TopDown, [&](Ui& c) { text(c, value, mono(12), p.text_primary); });
    });
  }
  space(ui, 8);
  ui.horizontal([&](Ui& row) {
    row.set_item_spacing(8);
    if (w::Button(qv_i18n::tr("support-copy-system-info"), w::ButtonKind::Secondary).with_icon("\uE23A").show(row).clicked &&
        app.window) {
      app.window->set_clipboard(app.system_info.to_text());
      app.toast(2, qv_i18n::tr("copied"));
    }
    if (w::Button(qv_i18n::tr("support-open-log-folder"), w::ButtonKind::Ghost).with_icon("\uE256").show(row).clicked) {
      // The folder is created before it is opened, as it may not exist yet. With the error_code
      // overload a failure does not throw.
      const auto logs = app.store.dirs().logs();
      std::error_code ec;
      std::filesystem::create_directories(logs, ec);
      if (app.window) app.window->open_url("file://" + logs.string());
    }
  });
  ui.horizontal([&](Ui& row) {
    row.set_item_spacing(8);
    if (w::Button(qv_i18n::tr("support-export-diagnostics"), w::ButtonKind::Secondary).with_icon("\uEAF0").show(row).clicked) {
      dialogs::Request request;
      request.title = qv_i18n::tr("support-export-diagnostics");
      request.filter = {"Zip", {"zip"}};
      // Without a local_time seam the stamp is empty and the proposed name becomes
      // "quorvex-diagnostics-.zip"; with one it carries the time to the minute.
      const std::string stamp = app.seams.local_time ? app.seams.local_time("%Y%m%d-%H%M") : "";
      request.file_name = "quorvex-diagnostics-" + stamp + ".zip";
      request.save = true;
      app.open_dialog(dialogs::DialogPurpose::ExportDiagnostics, std::move(request));
    }
    if (w::Button(qv_i18n::tr("support-shortcuts"), w::ButtonKind::Ghost).with_icon("\uE2D8").show(row).clicked)
      app.shortcuts_open = true;
  });
  ui.horizontal([&](Ui& row) {
    if (w::Button(qv_i18n::tr("update-support-check"), w::ButtonKind::Secondary).with_icon("\uE094").show(row).clicked)
      app.check_for_updates();
  });
  space(ui, 4);
  // The setting has three states. The test for "unset" has to come first, because reading the
  // value of an empty optional is undefined.
  const char* key = !app.settings.diagnostics ? "support-diagnostics-unset"
                    : *app.settings.diagnostics ? "support-diagnostics-on"
                                                : "support-diagnostics-off";
  text(ui, qv_i18n::tr(key), regular(12), p.text_secondary);
  if (w::link(ui, qv_i18n::tr("support-diagnostics-show")).clicked) {
    // The stored text doubles as the open flag. It is taken once on opening, so the preview stays
    // as it was until it is closed and opened again.
    if (app.support.diagnostics_preview) {
      app.support.diagnostics_preview.reset();
    } else {
      std::string t = qv_i18n::tr("diagnostics-preview-empty");
      if (app.diagnostics) {
        const auto v = app.diagnostics->preview();
        // The "empty" message stands unless the preview is an object with a non-null report, which
        // is then printed with an indent of 2.
        if (v.is_object() && v.contains("report") && !v["report"].is_null()) t = v["report"].dump(2);
      }
      app.support.diagnostics_preview = t;
    }
  }
  // Tested afresh rather than in the branches above, so a click on the link already takes effect
  // in this frame.
  if (app.support.diagnostics_preview)
    qv_ui::ScrollArea{.id = "qv-diagnostics-preview", .max_height = 180}.show(ui, [&](Ui& area) {
      frame(p.bg_sunken, 0, p.bg_sunken, 0, 8).show(area, [&](Ui& pv) {
        text(pv, *app.support.diagnostics_preview, mono(11), p.text_primary);
      });
    });
}

}  // namespace

// Draws the open category list over the screen and applies the choice. It is separate from
// ticket_form, which merely stores the button's rectangle, and it has to be called on other
// screens too, so that leaving Support drops a list left open.
void category_list(QuorvexApp& app, Ui& root) {
  auto& s = app.support;
  if (!s.category_list) return;
  if (app.screen != app::Screen::Support) {
    s.category_list.reset();
    return;
  }
  // Under its button, as wide; a press elsewhere or Escape closes it.
  const Rect anchor = *s.category_list;
  // The 16 is the frame's margin of 8 above and below, and each category gets 36: five of them
  // would make 196.
  const float h = 16 + 36 * static_cast<float>(kTicketCategories.size());
  const Rect all = root.max_rect();
  // The list goes below the button if it fits, else above it, but not past the top of the window.
  // With a height of 196, a button from 660 to 700 and a window ending at 800, the list would
  // reach 900, so it starts at 660 - 4 - 196 = 460.
  const float top = anchor.max.y + 4 + h <= all.max.y ? anchor.max.y + 4 : std::max(all.min.y, anchor.min.y - 4 - h);
  std::optional<size_t> picked;
  Rect used;
  root.area(Rect{{anchor.min.x, top}, {anchor.max.x, top + h}}, qv_ui::Role::Window, "qv-ticket-category",
            [&](Ui& m) {
              w::Frame f = w::card_frame(m);
              f.inner_margin = 8;
              used = f.show(m, [&](Ui& c) {
                for (size_t i = 0; i < kTicketCategories.size(); ++i)
                  if (w::Button(qv_i18n::tr(kTicketCategories[i].label_key), w::ButtonKind::Ghost)
                          .with_selected(std::min(s.category, kTicketCategories.size() - 1) == i)
                          .with_full_width()
                          .show(c)
                          .clicked)
                    picked = i;
              });
            });
  // Closing is decided after the drawing, when used holds the list's real rectangle. The button's
  // own area does not count as elsewhere: otherwise a press on it would close the list and the
  // click that follows would open it again.
  const qv_ui::Context& c = root.ctx();
  if (picked) {
    s.category = *picked;
    s.category_list.reset();
  } else if (c.key_pressed(qv_ui::Key::Escape) ||
             (c.mouse_down(qv_ui::MouseButton::Primary) && !used.contains(c.pointer()) && !anchor.contains(c.pointer()))) {
    s.category_list.reset();
  }
}

// Lays out the header with the search field, then three columns: links, ticket form, and the
// tickets card above the workstation card. The open category list is not drawn here but by
// category_list.
void support_ui(QuorvexApp& app, Ui& ui, Drops drops) {
  const Palette& p = qv_ui::theme::colors(ui);
  draw::page(ui, "qv-support-scroll", {48, 48, 32, 32}, [&](Ui& c) {
    c.set_item_spacing(0);
    c.horizontal([&](Ui& head) {
      const Rect a = head.available_rect();
      // Keeps 480 free on the right for the search box, which is at most 460 wide.
      column(head, {a.min, {a.max.x - 480, a.max.y}}, Direction::TopDown, [&](Ui& l) {
        l.set_item_spacing(8);
        l.horizontal([&](Ui& r) {
          if (w::Button(qv_i18n::tr("nav-home"), w::ButtonKind::Ghost)
                  .with_icon("\uE138")
                  .with_size(w::ButtonSize::Small)
                  .show(r)
                  .clicked)
            app.screen = app::Screen::Home;
        });
        text(l, qv_i18n::tr("support-title"), f::style(tk().text_style.display_l), p.text_primary);
        text(l, qv_i18n::tr("support-sub"), f::style(tk().text_style.body_l), p.text_secondary);
      });
      head.right_to_left([&](Ui& r) {
        const float wdt = std::min(r.available().x, 460.0f);
        const Rect ra = r.available_rect();
        // The box sits 40 lower when the header has more than 44 of height left, and at the top
        // otherwise. Its lower edge of 0 is a filler: the column below uses just the left and top
        // edges and sets its own height of 44.
        const Rect box{{ra.max.x - wdt, ra.max.y - 44 > ra.min.y ? ra.min.y + 40 : ra.min.y}, {ra.max.x, 0}};
        column(r, Rect{{box.min.x, box.min.y}, {ra.max.x, box.min.y + 44}}, Direction::TopDown, [&](Ui& sb) {
          frame(p.bg_sunken, 1, p.border_strong, 4, 0).show(sb, [&](Ui& in) {
            const Rect ia = in.available_rect();
            in.child(Rect{{ia.min.x + 14, ia.min.y}, {ia.max.x - 14, ia.min.y + 44}}, Direction::LeftToRight,
                     [&](Ui& row) {
                       row.set_item_spacing(8);
                       paint_centred(row, {row.available_rect().min.x + 8, ia.min.y + 22}, "\uE30C", f::icon(16),
                                     p.text_secondary);
                       row.allocate_space({16, 44});
                       row.right_to_left([&](Ui& rr) {
                         // Placed first in a right-to-left row, the key hint keeps the right end
                         // and the text field gets the space that remains.
                         text(rr, "Ctrl K", mono(11), p.text_secondary, false);
                         rr.with_id_salt("qv-support-search", [&](Ui& field) {
                           // The field's id is stored on each drawing, so that code outside this
                           // function can refer to the field.
                           app.support.search_field =
                               w::text_input(field, "", app.support.search, qv_i18n::tr("support-search-hint"),
                                             std::nullopt, std::nullopt)
                                   .id;
                         });
                       });
                     });
            in.allocate_space({ia.width(), 44});
          });
        });
      });
    });
    space(c, 28);
    const auto cols = columns(c.available().x, c.available().y);
    c.horizontal([&](Ui& row) {
      row.set_item_spacing(24);
      card(row, p, cols.docs, cols.height, [&](Ui& u) { docs_column(app, u, p); });
      card(row, p, cols.ticket, cols.height, [&](Ui& u) { ticket_form(app, u, p, drops); });
      const Rect a = row.available_rect();
      column(row, {a.min, {a.min.x + cols.side, a.max.y}}, Direction::TopDown, [&](Ui& side) {
        side.set_item_spacing(0);
        card(side, p, cols.side, 120, [&](Ui& u) { tickets_list(u, p); });
        space(side, 24);
        // The workstation card takes the height left beside the other columns: a column height of
        // 700 gives 496, and from 404 downwards it stays at 200.
        card(side, p, cols.side, std::max(cols.height - 204, 200.0f), [&](Ui& u) { workstation(app, u, p); });
      });
    });
  });
}

}  // namespace qv_app::screens
