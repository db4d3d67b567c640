// The New-project screen: header, error banner, the Module, Case and Scans
// columns and the footer with Create project.
#include <fmt/format.h>

#include <algorithm>

#include "draw.hpp"
#include "qv_app/app/app.hpp"
#include "qv_app/paint/paint.hpp"
#include "qv_app/screens/screens.hpp"
#include "qv_i18n/i18n.hpp"

namespace qv_app::screens {
namespace {

using namespace draw;
using qv_case::ScanRole;
using qv_ui::Direction;
using qv_ui::Sense;

// Stays silent until Create has been pressed once, so an untouched form shows no errors.
std::optional<std::string> required(const NewProjectState& s, const std::string& field) {
  if (s.show_required && qv_diagnostics::sanitize::trim(field).empty()) return qv_i18n::tr("ui-required");
  return std::nullopt;
}

// A list of failures takes precedence over the single create error; each failure goes on its own
// line below the heading. Nothing is returned when neither is set, and then no banner is drawn.
std::optional<std::string> error_text(const NewProjectState& s) {
  if (!s.failures.empty()) {
    std::string out = qv_i18n::tr("np-create-none");
    for (const auto& f : s.failures) out += "\n\uECE0  " + f;
    return out;
  }
  if (s.create_error) return qv_i18n::tr_args("np-create-failed", {{"reason", *s.create_error}});
  return std::nullopt;
}

// Draws one numbered card of fixed width. The title is a translation key, while the hint is shown
// as passed.
void column_card(Ui& ui, const Palette& p, uint32_t n, std::string_view title, std::optional<std::string_view> hint,
                 float width, float height, const std::function<void(Ui&)>& body) {
  const Rect a = ui.available_rect();
  column(ui, {a.min, {a.min.x + width, a.max.y}}, Direction::TopDown, [&](Ui& c) {
    frame(p.bg_panel, 1, p.border_subtle, 8, 20).show(c, [&](Ui& in) {
      in.set_item_spacing(0);
      const float top = in.available_rect().min.y;
      in.horizontal([&](Ui& row) {
        row.set_item_spacing(10);
        paint::step_number(row, p, n);
        text(row, qv_i18n::tr(title), f::style(tk().text_style.title_s), p.text_primary, false);
        if (hint) row.right_to_left([&](Ui& r) { text(r, *hint, regular(11), p.text_secondary, false); });
      });
      space(in, 16);
      body(in);
      // Measures how far the body moved the top of the free area, then fills up to the wanted
      // height so that the cards end level. The 40 is the frame's padding of 20 on both sides: for
      // height 640 and 300 used, 300 more are added. A longer body makes its card taller.
      const float used = in.available_rect().min.y - top;
      if (used < height - 40) in.allocate_space({std::max(width - 40, 80.0f), height - 40 - used});
    });
  });
}

void np_modules(QuorvexApp& app, Ui& ui, const Palette& p) {
  for (const auto& m : app.module_infos) {
    // A module that is not installed still gets its tile, but it senses hovering instead of clicks
    // and so cannot be selected.
    const bool inst = m.installed(), sel = m.id == app.new_project.module;
    Response r = ui.allocate_exact_size({ui.available().x, 78}, inst ? Sense::Click : Sense::Hover,
                                        std::string("qv-np-module:").append(m.id));
    const std::string name = qv_i18n::tr(m.name_key);
    ui.describe(r, qv_ui::Role::RadioButton, name, inst, sel);
    if (inst && r.clicked) app.new_project.module = std::string(m.id);
    auto& pt = ui.painter();
    pt.rect_filled(r.rect, 6, sel ? p.select_soft : p.bg_panel);
    pt.rect_stroke(r.rect, 6, sel ? 2 : 1, sel ? p.select_blue : p.border_subtle);
    const Rect in{{r.rect.min.x + 14, r.rect.min.y + 15}, {r.rect.max.x - 14, r.rect.max.y - 15}};
    ui.child(in, Direction::LeftToRight, [&](Ui& row) {
      row.set_item_spacing(8);
      paint::code_tile(row, p, m.code, {44, 48}, inst);
      const Rect a = row.available_rect();
      // Leaves 110 at the right for the radio mark or the "coming soon" badge, so that long names
      // do not run under it.
      column(row, {a.min, {a.max.x - 110, a.max.y}}, Direction::TopDown, [&](Ui& t) {
        t.set_item_spacing(2);
        text(t, name, f::semibold(15), inst ? p.text_primary : p.text_secondary);
        // The version is dereferenced for installed modules alone, so installed() must imply that
        // a version is set.
        std::string sub = !inst ? qv_i18n::tr("np-not-installed")
                          : m.id == "aligners"
                              ? qv_i18n::tr("module-aligners-short") + ", v" + std::string(*m.version)
                              : "v" + std::string(*m.version);
        text(t, sub, regular(12), p.text_secondary);
      });
      row.right_to_left([&](Ui& rr) {
        if (inst)
          w::radio_indicator(rr, sel, true);
        else
          w::badge_icon(rr, w::BadgeTone::Neutral, "\uE2B8", qv_i18n::tr("module-coming-soon"));
      });
    });
    w::focus_ring(ui, r, r.rect, w::radius(6));
    space(ui, 10);
  }
  text(ui, qv_i18n::tr("np-modules-note"), regular(12), p.text_secondary);
}

void np_case(QuorvexApp& app, Ui& ui, const Palette& p) {
  auto& s = app.new_project;
  // Kept in a local because the input receives a view into this string, which has to live until
  // the call returns.
  const auto e1 = required(s, s.case_id);
  w::text_input(ui, qv_i18n::tr("np-case-id"), s.case_id, qv_i18n::tr("np-case-id-placeholder"),
                qv_i18n::tr("np-case-id-help"), e1 ? std::optional<std::string_view>(*e1) : std::nullopt);
  space(ui, 14);
  const auto e2 = required(s, s.alias);
  w::text_input(ui, qv_i18n::tr("np-alias"), s.alias, qv_i18n::tr("np-alias-placeholder"),
                qv_i18n::tr("np-alias-help"), e2 ? std::optional<std::string_view>(*e2) : std::nullopt);
  space(ui, 14);
  text(ui, qv_i18n::tr("np-jaw"), f::medium(12), p.text_secondary);
  const std::vector<std::string> jaws{qv_i18n::tr("jaw-upper"), qv_i18n::tr("jaw-lower"), qv_i18n::tr("jaw-both")};
  // The enum value serves as the index into the labels, so the order upper, lower, both must match
  // the order of qv_case::Jaws.
  size_t sel = static_cast<size_t>(s.jaws);
  if (w::segmented_impl(ui, sel, jaws, 40, ui.available().x).changed) s.jaws = static_cast<qv_case::Jaws>(sel);
  space(ui, 14);
  w::text_area(ui, qv_i18n::tr("np-notes"), s.notes, "", 150);
  space(ui, 14);
  w::sunken_frame(ui).show(ui, [&](Ui& box) {
    box.horizontal([&](Ui& row) {
      row.set_item_spacing(8);
      text(row, "\uE6B8", f::icon(16), p.text_secondary, false);
      text(row, qv_i18n::tr("np-units-note"), regular(12), p.text_secondary);
    });
  });
}

// Looks in the selected module's menu for the command that imports scans and returns the roles it
// accepts. An empty result, also for an unknown module or an item without roles, leaves the scan
// button out.
std::optional<std::vector<ScanRole>> scanner_roles(const QuorvexApp& app) {
  const auto* m = app.modules.get(app.new_project.module);
  if (!m) return std::nullopt;
  const auto tree = m->menu();
  for (auto id : tree.command_ids()) {
    const auto dot = id.rfind('.');
    // Compares the part after the last dot, so "x.import-scans" matches just as a plain
    // "import-scans" does. The first match settles the result.
    if ((dot == std::string_view::npos ? id : id.substr(dot + 1)) != "import-scans") continue;
    const auto* item = tree.find(id);
    if (!item || !item->scan_roles) return std::nullopt;
    // Copied into a vector, since the menu tree is a local of this function.
    return std::vector<ScanRole>(item->scan_roles->begin(), item->scan_roles->end());
  }
  return std::nullopt;
}

// Both views refer to string literals, so a RoleLook can be returned and kept without owning
// anything.
struct RoleLook {
  std::string_view glyph, key;
};
RoleLook role_look(ScanRole r) {
  switch (r) {
    case ScanRole::Upper: return {"\uE13C", "jaw-upper-badge"};
    case ScanRole::Lower: return {"\uE136", "jaw-lower-badge"};
    // Bite leaves the switch for the shared return below, which also gives the function a result
    // for a value outside the enum.
    case ScanRole::Bite: break;
  }
  return {"\uE0A0", "jaw-bite-badge"};
}

// Shows one of three states: no role known, a role taken from the file name in the neutral tone,
// or a role the user chose in the info tone. The tooltip changes with them. The caller acts on the
// returned click.
Response role_badge(Ui& ui, const ScanEntry& e) {
  w::BadgeTone tone = w::BadgeTone::Neutral;
  std::string_view glyph = "\uE6B6", tip = "np-role-auto-tip";
  std::string label = qv_i18n::tr("np-role-auto");
  if (const auto role = e.role()) {
    const auto look = role_look(*role);
    glyph = look.glyph;
    label = qv_i18n::tr(look.key);
    tone = e.chosen_role ? w::BadgeTone::Info : w::BadgeTone::Neutral;
    tip = e.chosen_role ? "np-role-change" : "np-role-hint-tip";
  }
  Response b = w::badge_icon(ui, tone, glyph, label);
  // Lays a click area over the drawn badge. Mixing "cycle" into the badge's id gives the area an
  // id of its own that still differs from row to row.
  Response r = ui.interact(b.rect, Sense::Click, b.id ^ ui.make_id("cycle"));
  ui.describe(r, qv_ui::Role::Button, label);
  return w::on_hover_text(ui, r, qv_i18n::tr(tip));
}

// Draws the one state the probe is in: a spinner while it waits or runs, the facts once read, or
// the error message.
void probe_line(Ui& ui, const Palette& p, const Probe& probe) {
  if (std::holds_alternative<probe::Reading>(probe)) {
    ui.horizontal([&](Ui& row) {
      row.set_item_spacing(6);
      w::spinner(row, 12);
      text(row, qv_i18n::tr("np-scan-reading"), regular(11), p.text_secondary, false);
    });
  } else if (auto* d = std::get_if<probe::Done>(&probe)) {
    // Italian groups digits with a dot, the other languages with a comma: 12.345 against 12,345.
    const char sep = qv_i18n::current() == qv_i18n::Lang::It ? '.' : ',';
    text(ui, new_project::facts_line(d->facts, sep), regular(11), p.text_secondary);
    // The facts stay visible when the unit is in doubt; the warning is an extra line below them.
    if (d->facts.suspect_unit)
      text(ui, "\uE4E0  " + qv_i18n::tr_args("np-scan-units-suspect", {{"units", *d->facts.suspect_unit}}), regular(12),
           p.status_warning);
  } else if (auto* fl = std::get_if<probe::Failed>(&probe)) {
    text(ui, "\uE4E2  " + fl->error.message(), regular(12), p.status_danger);
  }
}

// Draws the drop zone, the list of scans and the preview, in that order. Dropped files join the
// form between zone and list, so they already appear as rows in the same frame.
void np_scans(QuorvexApp& app, Ui& ui, const Palette& p, Drops drops) {
  auto& s = app.new_project;
  Response zone = ui.allocate_exact_size({ui.available().x, 190}, Sense::Hover, "qv-np-drop");
  paint::dashed_rect(ui.painter(), zone.rect, {6, 6, 6, 6}, 1, drops.hovering ? p.select_blue : p.border_strong);
  const Rect zin{{zone.rect.min.x + 20, zone.rect.min.y + 20}, {zone.rect.max.x - 20, zone.rect.max.y - 20}};
  ui.child(zin, Direction::TopDown, [&](Ui& z) {
    z.set_item_spacing(6);
    const float cx = zin.center().x;
    paint_centred(z, {cx, zin.min.y + 12}, "\uE4C0", f::icon(24), p.text_secondary);
    paint_centred(z, {cx, zin.min.y + 40}, qv_i18n::tr("np-drop-title"), f::semibold(15), p.text_primary);
    const std::string body = qv_i18n::tr("np-drop-body");
    const Vec2 bs = z.text_size_in("", body, 12, zin.width());
    // Centres the text by its measured width, but does not let it start left of the zone.
    paint_text(z, {std::max(zin.min.x, cx - bs.x / 2), zin.min.y + 56}, body, regular(12), p.text_secondary,
               zin.width());
    const auto roles = scanner_roles(app);
    // The width is added up before layout because centring needs the left edge first. A label 60
    // wide without the scan button gives 60 + 56 = 116, so the row starts 58 left of the centre.
    // The 8 before the scan button is the item spacing set below, and the two must stay equal.
    const float bw = measure(z, qv_i18n::tr("np-browse"), f::semibold(13)).x + 16 + 8 + 32 +
                     (roles ? 8 + qv_scan_window::scan_button_width(z) : 0);
    const Rect brow{{cx - bw / 2, zin.max.y - 36}, {cx + bw / 2, zin.max.y}};
    z.child(brow, Direction::LeftToRight, [&](Ui& row) {
      row.set_item_spacing(8);
      if (w::Button(qv_i18n::tr("np-browse"), w::ButtonKind::Secondary).with_icon("\uE256").show(row).clicked) {
        dialogs::Request request;
        request.title = qv_i18n::tr("np-browse");
        // Both letter cases are listed for file dialogs that match endings by case.
        request.filter = {qv_i18n::tr("dialog-filter-scans"), {"stl", "ply", "obj", "STL", "PLY", "OBJ"}};
        request.multiple = true;
        app.open_dialog(dialogs::DialogPurpose::AddScans, std::move(request));
      }
      // The roles are tested first, so the button is drawn exactly when its width was counted
      // above and the roles can be dereferenced inside.
      if (roles && qv_scan_window::scan_button(row, !app.create_job)) {
        const std::string alias(qv_diagnostics::sanitize::trim(s.alias));
        qv_scan_window::ScanTarget target;
        target.roles = *roles;
        // With a blank alias the scan window gets the screen's title as its context.
        target.context = alias.empty() ? qv_i18n::tr("np-title") : alias;
        app.scan_popup->open(std::move(target).with_words({qv_i18n::tr("np-scan-add"), qv_i18n::tr("np-scan-hint"),
                                                           qv_i18n::tr("np-scan-done"),
                                                           qv_i18n::tr("np-scan-unsaved")}));
      }
    });
  });
  if (!drops.dropped.empty()) {
    // The toast appears just when the limit kept files out; a dropped file of another type or one
    // already listed is passed over without a message.
    if (const size_t out = s.add_scans(std::vector<Path>(drops.dropped.begin(), drops.dropped.end())))
      app.toast(3, scans_left_out_text(out));
  }
  space(ui, 14);
  if (s.scans.empty())
    text(ui, "\uE2CE  " + qv_i18n::tr("np-scans-optional"), regular(12), p.text_secondary);
  // Clicks are noted here and carried out after the loop, because removing an entry inside it
  // would shift the list and leave the row's reference e dangling.
  std::optional<size_t> remove, cycle;
  for (size_t i = 0; i < s.scans.size(); ++i) {
    const ScanEntry& e = s.scans[i];
    const bool failed = std::holds_alternative<probe::Failed>(e.probe);
    w::Frame fr = frame(p.bg_raised, failed ? 1.0f : 0.0f, p.status_danger, 4, 12);
    // The rows' buttons share their texts: each row's own id keeps them apart.
    ui.with_id_salt(e.scan_path.string(), [&](Ui& salted) { fr.show(salted, [&](Ui& in) {
      in.horizontal([&](Ui& row) {
        row.set_item_spacing(10);
        text(row, e.scanned ? "\uEBB6" : "\uE1DA", f::icon(18), p.text_secondary, false);
        const Rect a = row.available_rect();
        // Keeps 170 free at the right for the role badge and the remove button.
        column(row, {a.min, {a.max.x - 170, a.max.y}}, Direction::TopDown, [&](Ui& t) {
          t.set_item_spacing(2);
          text(t, entry_name(e), f::semibold(13), p.text_primary, false);
          probe_line(t, p, e.probe);
        });
        row.right_to_left([&](Ui& r) {
          r.set_item_spacing(8);
          // The row fills from the right, so the remove button, drawn first, sits at the outer
          // edge and stays in place when the badge is absent.
          if (w::icon_button_sized(r, "\uE4F6", qv_i18n::tr("remove"), 26, true).clicked) remove = i;
          // A scan that could not be read has no role badge; removing it is the one action its row
          // offers.
          if (!failed && role_badge(r, e).clicked) cycle = i;
        });
      });
    }); });
    space(ui, 6);
  }
  if (remove) s.remove_scan(*remove);
  if (cycle) s.cycle_scan(*cycle);
  space(ui, 8);
  // Takes the height that is left, within limits: 100 left still gives 180, and 500 gives 280.
  const float ph = std::clamp(ui.available().y, 180.0f, 280.0f);
  Response prev = ui.allocate_exact_size({ui.available().x, ph}, Sense::Hover, "qv-np-preview");
  ui.painter().rect_filled(prev.rect, 6, p.bg_viewport);
  ui.painter().rect_stroke(prev.rect, 6, 1, p.border_subtle);
  if (!s.scans.empty()) {
    const Rect r = prev.rect;
    // The arch receives a palette and a rectangle but no scan, so the picture does not depend on
    // the file; the first entry just lends its name to the caption.
    paint::arch(ui.painter(), p, Rect{{r.min.x + 40, r.min.y + 40}, {r.max.x - 40, r.max.y - 40}});
    const std::string t = qv_i18n::tr_args("np-preview", {{"name", entry_name(s.scans.front())}});
    const Vec2 ts = measure(ui, t, regular(12));
    paint_text(ui, {r.center().x - ts.x / 2, r.max.y - 14 - ts.y}, t, regular(12), p.text_secondary);
  } else {
    paint_centred(ui, prev.rect.center(), qv_i18n::tr("np-preview-empty"), regular(12), p.text_secondary);
  }
}

// Shows where the project will be saved and holds the buttons that change the place, create or
// cancel.
void np_footer(QuorvexApp& app, Ui& ui, const Palette& p, Rect bar) {
  ui.painter().rect_filled(bar, 0, p.bg_canvas);
  // The half-pixel offset puts a line of width 1 on a pixel row at scale 1, where it would
  // otherwise blur over two.
  ui.painter().line({bar.min.x, bar.min.y + 0.5f}, {bar.max.x, bar.min.y + 0.5f}, 1, p.border_subtle);
  const Rect in{{bar.min.x + 48, bar.min.y + 20}, {bar.max.x - 48, bar.max.y - 20}};
  ui.child(in, Direction::LeftToRight, [&](Ui& row) {
    row.set_item_spacing(8);
    text(row, "\uE248", f::icon(16), p.text_secondary, false);
    // Worked out anew on each draw, so the path shown follows the case id and alias until a
    // location is picked.
    const Path path = app.new_project.path();
    text(row, tilde(path), regular(12), p.text_secondary, false);
    if (w::link(row, qv_i18n::tr("np-change-location")).clicked) {
      dialogs::Request request;
      request.title = qv_i18n::tr("np-change-location");
      request.filter = {qv_i18n::tr("dialog-filter-project"), {"qvprj"}};
      // The dialog opens with the current folder and name filled in, as a save dialog, since the
      // file need not exist yet.
      request.directory = path.parent_path();
      request.file_name = path.filename().string();
      request.save = true;
      app.open_dialog(dialogs::DialogPurpose::ProjectLocation, std::move(request));
    }
    // Filled from the right: Create is at the outer edge and Cancel to its left.
    row.right_to_left([&](Ui& r) {
      r.set_item_spacing(12);
      if (w::Button(qv_i18n::tr("np-create"), w::ButtonKind::Primary)
              .with_icon("\uE182")
              .with_size(w::ButtonSize::Large)
              .show(r)
              .clicked) {
        auto& s = app.new_project;
        // Set before the request is built, so that a blank field is marked when request() returns
        // nothing and no job starts. The old errors are cleared first so that they do not stand
        // beside the new attempt.
        s.show_required = true;
        s.create_error.reset();
        s.failures.clear();
        if (auto req = s.request()) app.start_create(std::move(*req));
      }
      if (w::Button(qv_i18n::tr("cancel"), w::ButtonKind::Ghost).with_icon("\uE4F6").show(r).clicked)
        app.screen = app::Screen::Home;
    });
  });
}

}  // namespace

// The footer takes the lowest 84 and is drawn before the form. It therefore reads the fields as
// they were before this frame's typing, and the path in it catches up on the next draw.
void new_project_ui(QuorvexApp& app, Ui& ui, Drops drops) {
  const Palette& p = qv_ui::theme::colors(ui);
  const Rect all = ui.max_rect();
  const Rect bar{{all.min.x, all.max.y - 84}, all.max};
  np_footer(app, ui, p, bar);
  // The form scrolls above the footer; nothing of it paints over the footer.
  ui.child({all.min, {all.max.x, bar.min.y}}, Direction::TopDown, [&](Ui& rest) {
    draw::page(rest, "qv-np-scroll", {48, 48, 32, 24}, [&](Ui& c) {
      c.set_item_spacing(0);
      text(c, qv_i18n::tr("np-title"), f::style(tk().text_style.display_l), p.text_primary);
      space(c, 6);
      text(c, qv_i18n::tr("np-sub"), f::style(tk().text_style.body_l), p.text_secondary);
      space(c, 24);
      if (const auto err = error_text(app.new_project)) {
        frame(p.bg_raised, 1, p.status_danger, 4, 12).show(c, [&](Ui& b) {
          text(b, "\uE4F8  " + *err, regular(13), p.status_danger);
        });
        space(c, 16);
      }
      // Measured after the heading and banner, so the columns get the space these leave; columns()
      // still keeps a least height of 640.
      const auto cols = new_project::columns(c.available().x, c.available().y);
      c.horizontal([&](Ui& row) {
        // The two gaps between three cards make up the 48 that columns() subtracts from the width;
        // change both together.
        row.set_item_spacing(24);
        column_card(row, p, 1, "np-module", std::nullopt, cols.module, cols.height, [&](Ui& u) { np_modules(app, u, p); });
        column_card(row, p, 2, "np-case", std::nullopt, cols.cas, cols.height, [&](Ui& u) { np_case(app, u, p); });
        column_card(row, p, 3, "np-scans", "STL, PLY, OBJ", cols.scans, cols.height,
                    [&](Ui& u) { np_scans(app, u, p, drops); });
      });
    });
  });
}

}  // namespace qv_app::screens
