// The scan list of the import step: role changes, flips, removal and bases.
#include "qv_workspace/scans/scans.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "qv_case/lib.hpp"
#include "qv_i18n/i18n.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"
#include "qv_workspace/bars/bars.hpp"
#include "qv_workspace/core/text.hpp"
#include "qv_workspace/view/overlay.hpp"

namespace qv_workspace::scans {

namespace w = qv_ui::widgets;
namespace fonts = qv_ui::fonts;
using qv_case::RoleSource;
using qv_case::ScanRole;
using qv_module_api::Toast;
using qv_module_api::ToastLevel;

namespace {

// The aligners commands exist only if the workspace lists them. The request functions ask here
// first and give nullopt otherwise, which callers treat as nothing to do.
bool offers(const Workspace& ws, std::string_view id) {
  return std::any_of(ws.specs.begin(), ws.specs.end(), [&](const auto& s) { return s.id == id; });
}
bool is_arch(ScanRole r) { return r == ScanRole::Upper || r == ScanRole::Lower; }
// The fixed text for command parameters. It must not be mixed up with role_label(), which is
// translated for display.
std::string role_name(ScanRole r) { return std::string(qv_case::to_text(r)); }

struct SourceBadge {
  std::string_view icon, key;
  w::BadgeTone tone;
};
SourceBadge source_badge(RoleSource s) {
  switch (s) {
    case RoleSource::Explicit: return {"\uE182", "ws-role-source-explicit", w::BadgeTone::Neutral};
    case RoleSource::FileName: return {"\uE230", "ws-role-source-file-name", w::BadgeTone::Neutral};
    case RoleSource::Detected: return {"\uE6A2", "ws-role-source-detected", w::BadgeTone::Info};
    case RoleSource::DetectedUnsure: return {"\uE4E0", "ws-role-source-detected-unsure", w::BadgeTone::Warning};
    case RoleSource::Provisional: break;
  }
  // Reached for Provisional, and it would also catch a value outside the enum, so an unknown
  // source asks for attention.
  return {"\uE4E0", "ws-role-source-provisional", w::BadgeTone::Warning};
}

// The first match in list order wins if several scans share a role. The pointer leads into s and
// is valid only as long as that state lives.
const qv_case::Scan* first_of(const qv_case::CaseState& s, ScanRole role) {
  for (const auto& scan : s.case_.scans) {
    if (scan.role == role) return &scan;
  }
  return nullptr;
}

}  // namespace

std::string role_label(ScanRole role) {
  switch (role) {
    case ScanRole::Upper: return t("ws-role-upper");
    case ScanRole::Lower: return t("ws-role-lower");
    case ScanRole::Bite: break;
  }
  return t("ws-role-bite");
}

// These are the roles nobody has settled yet; import_scan_list() gives them a confirm button.
bool needs_confirming(RoleSource s) { return s == RoleSource::DetectedUnsure || s == RoleSource::Provisional; }

// Maps a status to its texts, icon and tone in one place. An empty button_key means that no base
// is offered, which is the case for Read. The tone is stored as a plain number and import_base()
// casts it back for the badge.
BaseLook base_look(BaseStatus s) {
  using T = w::BadgeTone;
  switch (s) {
    case BaseStatus::Import:
      return {"ws-base-status-import", "\uE182", "ws-base-hint-scan", "ws-btn-run-again", uint8_t(T::Success)};
    case BaseStatus::Hand:
      return {"ws-base-status-hand", "\uE182", "ws-base-hint-scan", "ws-btn-run-again", uint8_t(T::Success)};
    case BaseStatus::ToothMarks:
      return {"ws-base-status-marks", "\uE182", "ws-base-hint-marks", "ws-btn-run-again", uint8_t(T::Success)};
    case BaseStatus::Open:
      return {"ws-base-status-open", "\uE4E0", "ws-base-hint-open", "ws-import-base", uint8_t(T::Warning)};
    case BaseStatus::Read: break;
  }
  return {"ws-base-status-read", "\uE18A", "ws-base-hint-read", "", uint8_t(T::Neutral)};
}

// A recorded base decides at once. Only a mesh without a record is tested for openness, and
// nullopt means that this test is still running. The workspace is not const because asking can
// start the test job.
std::optional<BaseStatus> base_status(Workspace& ws, const qv_case::BlobRef& mesh) {
  const qv_case::CaseState& state = *ws.current();
  if (const auto* a = overlay::aligners(state)) {
    if (auto rec = qva_model::scan_base(a->scan_bases, mesh)) {
      switch (rec->closed_by) {
        case qva_model::ClosedBy::Import: return BaseStatus::Import;
        case qva_model::ClosedBy::Hand: return BaseStatus::Hand;
        case qva_model::ClosedBy::ToothMarks: return BaseStatus::ToothMarks;
      }
    }
  }
  const auto open = ws.open_scans.get(mesh, state, ws.jobs);
  if (!open) return std::nullopt;
  // OpenScans::get() reports a failed test as closed, so such a mesh ends as Read and gets no base
  // button.
  return *open ? BaseStatus::Open : BaseStatus::Read;
}

// Chooses between two commands. A change between upper and lower goes to the set-arch command,
// which names the scan by its present role. Everything else, including changes to or from bite,
// goes to the workspace's own role command, which gets the scan id.
std::optional<Request> role_request(const Workspace& ws, const qv_json::Uuid& scan, ScanRole from, ScanRole to) {
  // The test from != to matters for confirming a role: there both are equal, and the request must
  // reach the role command below rather than set-arch.
  if (is_arch(from) && is_arch(to) && from != to && offers(ws, "aligners.case.set-arch")) {
    return Request{"aligners.case.set-arch", {{"scan", role_name(from)}, {"arch", role_name(to)}}};
  }
  if (!ws.set_role_spec) return std::nullopt;
  return Request{std::string(ws.set_role_spec->id),
                 {{"from", role_name(from)}, {"to", role_name(to)}, {"scan_id", scan.to_string()}}};
}

// The scan is named by its role, and no arch is sent, so the request asks for the flip alone.
std::optional<Request> flip_request(const Workspace& ws, ScanRole role) {
  if (!offers(ws, "aligners.case.set-arch")) return std::nullopt;
  return Request{"aligners.case.set-arch", {{"scan", role_name(role)}, {"flip_occlusal", true}}};
}

std::optional<Request> remove_request(const Workspace& ws, const qv_json::Uuid& scan) {
  if (!ws.remove_scan_spec) return std::nullopt;
  return Request{std::string(ws.remove_scan_spec->id), {{"scan_id", scan.to_string()}}};
}

std::optional<Request> base_request(const Workspace& ws, ScanRole role, float height_mm) {
  if (!offers(ws, "aligners.case.make-base")) return std::nullopt;
  // NaN has to be replaced before the clamp, because its comparisons are all false and std::clamp
  // would hand it through. Other heights are pulled into the range from kBaseMin to kBaseMax.
  const float h = std::clamp(std::isnan(height_mm) ? kBaseDefault : height_mm, kBaseMin, kBaseMax);
  return Request{"aligners.case.make-base", {{"arch", role_name(role)}, {"height_mm", static_cast<double>(h)}}};
}

// Sends what role_request() chose. The two commands start differently: set-arch runs as a button
// command by id, the role command as a spec with a purpose that marks it as a role change.
void set_scan_role(Workspace& ws, const qv_json::Uuid& scan, ScanRole from, ScanRole to) {
  if (ws.refuse_busy()) return;
  auto r = role_request(ws, scan, from, to);
  if (!r) return;
  if (r->id == "aligners.case.set-arch") {
    ws.run_button_command(r->id, std::move(r->params), "ws-job-command");
  } else {
    // Present here, since role_request() gives another id only when set_role_spec is set. The copy
    // keeps the spec valid while run_spec() works on the workspace that holds it.
    const qv_module_api::CommandSpec spec = *ws.set_role_spec;
    ws.run_spec(spec, std::move(r->params), workspace::SpecPurpose::scan_roles(), "ws-job-command");
  }
}

void flip_occlusal(Workspace& ws, ScanRole role) {
  if (ws.refuse_busy()) return;
  if (auto r = flip_request(ws, role)) ws.run_button_command(r->id, std::move(r->params), "ws-job-command");
}

// Gives the reason why a scan may not be removed, or nullopt if it may. Bite scans and unknown ids
// are never locked. For an arch scan, any module whose data is opaque locks it, and the first such
// module is named in the text.
std::optional<std::string> scan_removal_locked(const Workspace& ws, const qv_json::Uuid& id) {
  const qv_case::CaseState& state = *ws.current();
  const qv_case::Scan* scan = state.case_.scan_by_id(id);
  if (!scan || scan->role == ScanRole::Bite) return std::nullopt;
  for (const auto& [module, data] : state.modules) {
    if (data.is_opaque()) {
      (void)qv_case::loader();
      return qv_i18n::tr_args("case-import-error-arches-locked", {{"module", module}});
    }
  }
  return std::nullopt;
}

// Only opens the question by setting remove_confirm; remove_scan() does the removal after the user
// has agreed. While the question is open, tick() holds the autosave back.
void ask_remove_scan(Workspace& ws, const qv_json::Uuid& id) {
  if (!ws.current()->case_.scan_by_id(id)) return;
  if (auto lock = scan_removal_locked(ws, id)) {
    ws.toast(Toast{ToastLevel::Warning, "ws-toast-scan-locked", *lock});
    // The lock text is shown as the detail of the toast, the same reason that scan_bin() gives on
    // its button.
    return;
  }
  ws.remove_confirm = id;
}

void remove_scan(Workspace& ws, const qv_json::Uuid& id) {
  // Busy and missing command are both checked before the tool is closed, so a refused removal
  // leaves the user's tool open.
  if (ws.refuse_busy()) return;
  auto r = remove_request(ws, id);
  if (!r) return;
  // No tool keeps working on a scan that is going.
  ws.close_tool();
  // Copied for the same reason as in set_scan_role(); remove_request() has already made sure that
  // it is set.
  const qv_module_api::CommandSpec spec = *ws.remove_scan_spec;
  ws.run_spec(spec, std::move(r->params), workspace::SpecPurpose::remove_scan(), "ws-job-command");
}

// Heights outside the range and NaN are put right by base_request(), so the caller can pass the
// value as it is.
void close_with_base(Workspace& ws, ScanRole role, float height_mm) {
  if (ws.refuse_busy()) return;
  if (auto r = base_request(ws, role, height_mm)) ws.run_button_command(r->id, std::move(r->params), "ws-job-command");
}

// --- drawing -----------------------------------------------------------------------------

void import_role_params(Workspace& ws, qv_ui::Ui& ui) {
  const qv_ui::Palette& p = qv_ui::theme::colors(ui);
  ui::sub_heading(ui, "ws-import-role-title");
  w::label(ui, t("ws-import-role-hint"), fonts::ui_weight(12, qv_ui::Weight::Regular), p.text_secondary);
  ui.allocate_space({0, 6});
  // The order of these options is tied to the roles array below and to the index computed next; a
  // change to one needs the others changed as well.
  const std::array<std::string, 4> options{t("ws-role-auto"), t("ws-role-upper"), t("ws-role-lower"), t("ws-role-bite")};
  // No chosen role stands for automatic at index 0; upper is 1, lower 2 and bite 3.
  size_t at = !ws.import_role ? 0 : *ws.import_role == ScanRole::Upper ? 1 : *ws.import_role == ScanRole::Lower ? 2 : 3;
  if (w::segmented_impl(ui, at, options, 32, ui.available().x).changed) {
    static constexpr std::array<std::optional<ScanRole>, 4> roles{std::nullopt, ScanRole::Upper, ScanRole::Lower,
                                                                   ScanRole::Bite};
    ws.import_role = roles[at];
  }
}

// Draws the bin and only reports the click; the caller decides what follows. A locked scan shows
// the reason for the lock in place of the usual label.
bool scan_bin(Workspace& ws, qv_ui::Ui& ui, const qv_json::Uuid& scan, bool busy) {
  const auto lock = scan_removal_locked(ws, scan);
  const bool enabled = !busy && !lock;
  const auto r = w::icon_button_sized(ui, "\uE4A6", lock ? *lock : t("ws-scan-remove"), 28, enabled);
  return enabled && r.clicked;
}

void import_scan_list(Workspace& ws, qv_ui::Ui& ui) {
  const qv_ui::Palette& p = qv_ui::theme::colors(ui);
  ui::sub_heading(ui, "ws-import-scans-title");
  ui.allocate_space({0, 6});
  // Holding the state keeps the scans below in place for the whole drawing pass.
  const qv_command::StatePtr state = ws.current();
  if (state->case_.scans.empty()) {
    w::label(ui, t("ws-import-no-scans"), fonts::ui_weight(12, qv_ui::Weight::Regular), p.text_secondary);
    return;
  }
  const bool busy = ws.is_busy();
  const bool set_arch = offers(ws, "aligners.case.set-arch");
  const bool adv = ui::advanced(ui);
  const auto* a = overlay::aligners(*state);
  // Clicks are collected here and carried out after the loop, so no command changes the workspace
  // while its scans are still being drawn.
  std::optional<qv_json::Uuid> remove;
  std::optional<std::tuple<qv_json::Uuid, ScanRole, ScanRole>> change;
  std::optional<ScanRole> flip;
  for (const qv_case::Scan& scan : state->case_.scans) {
    // Every card has the same widgets; the scan id as salt keeps their ids apart.
    ui.with_id_salt(scan.id.to_string(), [&](qv_ui::Ui& u) {
      w::Frame f;
      f.fill = p.bg_raised;
      f.inner_margin = 12;
      f.show(u, [&](qv_ui::Ui& card) {
        card.set_item_spacing(6);
        card.horizontal([&](qv_ui::Ui& row) {
          w::label(row, "\uE1DA", fonts::icon(18), p.text_secondary);
          w::label(row, scan.source_name, fonts::semibold(13), p.text_primary);
          row.right_to_left([&](qv_ui::Ui& right) {
            // The row fills from the right, so the bin drawn first stands at the outer edge and
            // the role to its left.
            if (scan_bin(ws, right, scan.id, busy)) remove = scan.id;
            w::label(right, role_label(scan.role), fonts::ui_weight(12, qv_ui::Weight::Regular), p.text_secondary);
          });
        });
        const bool confirm = needs_confirming(scan.role_source);
        // Ordinary users see the origin of a role only when it needs confirming, advanced ones in
        // all cases.
        if (confirm || adv) {
          card.horizontal([&](qv_ui::Ui& row) {
            const SourceBadge b = source_badge(scan.role_source);
            w::badge_icon(row, b.tone, b.icon, t(b.key));
            if (confirm && w::Button(t("ws-import-confirm-role")).with_enabled(!busy).show(row).clicked && !busy) {
              // Old and new role are the same on purpose: the request confirms the role instead of
              // changing it.
              change = {scan.id, scan.role, scan.role};
            }
          });
        }
        if (scan.role_source == RoleSource::DetectedUnsure) {
          w::label(card, t("ws-import-unsure-hint"), fonts::ui_weight(12, qv_ui::Weight::Regular), p.text_secondary);
        } else if (scan.role_source == RoleSource::Provisional) {
          w::label(card, t("ws-import-provisional-hint"), fonts::ui_weight(12, qv_ui::Weight::Regular),
                   p.text_secondary);
        }
        const std::array<std::string, 3> roles{role_label(ScanRole::Upper), role_label(ScanRole::Lower),
                                               role_label(ScanRole::Bite)};
        // The index is the enum value and is cast back below, so the labels above must stand in
        // the order of ScanRole.
        size_t at = static_cast<size_t>(scan.role);
        // The earlier setting is remembered because the surrounding view may already be disabled;
        // restoring it must not enable more than before.
        const bool was = card.enabled();
        card.set_enabled(was && !busy);
        // A click on the role already chosen is ignored here; confirming has its own button.
        if (w::segmented_impl(card, at, roles, 28, card.available().x).changed && !busy &&
            at != static_cast<size_t>(scan.role)) {
          change = {scan.id, scan.role, static_cast<ScanRole>(at)};
        }
        card.set_enabled(was);
        // Flipping is asked for by arch, so a bite scan gets no such button.
        if (adv && set_arch && scan.role != ScanRole::Bite) {
          card.horizontal([&](qv_ui::Ui& row) {
            if (w::Button(t("ws-import-flip")).with_enabled(!busy).show(row).clicked && !busy) flip = scan.role;
            if (a && a->occlusal_flipped.contains(scan.role)) {
              w::badge_icon(row, w::BadgeTone::Warning, "\uE4E0", t("ws-import-flipped"));
            }
          });
        }
      });
      u.allocate_space({0, 6});
    });
  }
  // At most one request is carried out per pass. Removal goes first, then a role change, then a
  // flip.
  if (remove) {
    ask_remove_scan(ws, *remove);
  } else if (change) {
    set_scan_role(ws, std::get<0>(*change), std::get<1>(*change), std::get<2>(*change));
  } else if (flip) {
    flip_occlusal(ws, *flip);
  }
  if (adv) import_base(ws, ui);
}

void import_base(Workspace& ws, qv_ui::Ui& ui) {
  const qv_command::StatePtr state = ws.current();
  // One scan for each arch, either of which may be missing. The state held above keeps both
  // pointers valid.
  const qv_case::Scan* arches[] = {first_of(*state, ScanRole::Upper), first_of(*state, ScanRole::Lower)};
  // Without an arch scan or the make-base command there is nothing to offer, so not even the
  // heading is drawn.
  if ((!arches[0] && !arches[1]) || !offers(ws, "aligners.case.make-base")) return;
  const qv_ui::Palette& p = qv_ui::theme::colors(ui);
  ui.allocate_space({0, 8});
  ui::sub_heading(ui, "ws-import-base-title");
  w::label(ui, t("ws-import-base-hint"), fonts::ui_weight(12, qv_ui::Weight::Regular), p.text_secondary);
  ui.allocate_space({0, 6});
  std::vector<qv_case::BlobRef> meshes;
  for (const auto* s : arches) {
    if (s) meshes.push_back(s->mesh);
  }
  // Forgets test results for meshes that no longer belong to an arch, before base_status() asks
  // for the present ones. A mesh that comes back later is tested anew.
  ws.open_scans.keep_only(meshes);
  const bool busy = ws.is_busy();
  const bool was = ui.enabled();
  ui.set_enabled(was && !busy);
  // The slider changes ws.base_height_mm directly, so one height serves both arches and stays for
  // the next pass.
  w::labeled_slider(ui, t("ws-import-base-height"), ws.base_height_mm, {kBaseMin, kBaseMax}, 0.01f, 2, "mm",
                    kBaseDefault);
  std::optional<ScanRole> chosen;
  bool testing = false;
  for (const auto* s : arches) {
    if (!s) continue;
    const auto status = base_status(ws, s->mesh);
    // One unanswered test is enough to ask for another repaint after the loop.
    testing = testing || !status;
    ui.allocate_space({0, 6});
    ui.horizontal([&](qv_ui::Ui& row) {
      w::label(row, role_label(s->role), fonts::semibold(13), p.text_primary);
      if (status) {
        const BaseLook look = base_look(*status);
        w::badge_icon(row, static_cast<w::BadgeTone>(look.tone), look.icon, t(look.badge_key));
      } else {
        w::spinner(row, 12);
      }
    });
    // While the test runs, the row shows only its spinner; hint and button need a known status.
    if (!status) continue;
    const BaseLook look = base_look(*status);
    w::label(ui, t(look.hint_key), fonts::ui_weight(12, qv_ui::Weight::Regular), p.text_secondary);
    // The role is added to the button text because both arches can show the same button. Read has
    // no button_key and is skipped.
    if (!look.button_key.empty() &&
        w::Button(t(look.button_key) + " \u00B7 " + role_label(s->role)).with_enabled(!busy).show(ui).clicked && !busy) {
      chosen = s->role;
    }
  }
  ui.set_enabled(was);
  // The open test answers from a job: look again shortly.
  if (testing) ui.ctx().request_repaint_after(std::chrono::milliseconds(50), "open test");
  // Started only after both rows are drawn and the enabled setting is restored.
  if (chosen) close_with_base(ws, *chosen, ws.base_height_mm);
}

// Gives nullopt while the question stays open, 0 for remove and -1 for leave it. With no scan in
// question, or one that is no longer in the case, it answers -1 without drawing.
std::optional<int> remove_dialog(Workspace& ws, qv_ui::Ui& ui) {
  if (!ws.remove_confirm) return -1;
  const qv_case::Scan* scan = ws.current()->case_.scan_by_id(*ws.remove_confirm);
  if (!scan) return -1;
  const qv_ui::Palette& p = qv_ui::theme::colors(ui);
  std::optional<int> answer;
  const bool closed = ui::modal(ui, "qv-workspace-remove-scan", 420, [&](qv_ui::Ui& m) {
    w::label(m, t("ws-scan-remove-title"), fonts::semibold(18), p.text_primary);
    m.allocate_space({0, 8});
    w::label(m, t_args("ws-scan-remove-body", {{"name", scan->source_name}}),
             fonts::ui_weight(13, qv_ui::Weight::Regular), p.text_primary);
    m.allocate_space({0, 16});
    m.right_to_left([&](qv_ui::Ui& row) {
      row.set_item_spacing(8);
      // A running job disables only the confirm button; cancel works at any time.
      const bool can = !ws.is_busy();
      if (w::Button(t("ws-scan-remove-confirm"), w::ButtonKind::Primary).with_icon("\uE4A6").with_enabled(can).show(row).clicked &&
          can) {
        answer = 0;
      }
      if (w::Button(t("cancel"), w::ButtonKind::Secondary).show(row).clicked) answer = -1;
    });
  });
  // Closing the window in another way counts as cancel, but a button pressed in the same pass
  // keeps its answer.
  if (!answer && closed) answer = -1;
  return answer;
}

}  // namespace qv_workspace::scans
