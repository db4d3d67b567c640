// The steps panel: the running-job row, Undo / Redo, the turntable panel,
// and the numbered cards Acquisition, Point cloud, Surface, Surface tools
// and Import, with the acquisition settings and the cloud and surface tools.
#include <cmath>

#include "popup/kit.hpp"
#include "qv_scan_window/popup.hpp"

namespace qv_scan_window::popup {

using qv_json::Value;
using qv_scanner::ScanState;
namespace w = qv_ui::widgets;
using w::ButtonKind;

namespace {

// Indexed by resolution_preset, so the order must match the segment labels in steps(): fine,
// standard, fast.
constexpr float kPresets[] = {0.15f, 0.3f, 0.6f};

void heading(qv_ui::Ui& ui, bool& open) {
  const auto& pal = qv_ui::theme::colors(ui);
  ui.horizontal([&](qv_ui::Ui& row) {
    const qv_ui::Rect r = row.allocate_space({22, 22});
    row.painter().circle_stroke(r.center(), 10, 1.5f, pal.select_blue);
    // The icon is measured first so that it can be centred in the circle by taking half its size
    // off the centre.
    const qv_ui::Vec2 ts = row.text_size_in(qv_ui::fonts::key(qv_ui::fonts::icon(12).family), "\uE564", 12);
    row.painter().text_in({r.center().x - ts.x / 2, r.center().y - ts.y / 2},
                          qv_ui::fonts::key(qv_ui::fonts::icon(12).family), 12, 0, pal.select_blue, "\uE564");
    kit::text(row, t("turntable-title"), qv_ui::fonts::semibold(14), pal.text_primary);
    w::badge(row, w::BadgeTone::Accent, t("scan-alpha"));
    // Flips the caller's flag; steps() passes table.open.
    if (w::icon_button(row, open ? "\uE13C" : "\uE136", t(open ? "turntable-fold" : "turntable-unfold")).clicked)
      open = !open;
  });
  kit::space(ui, 8);
}

// JSON numbers are stored as double here, so 0.3f goes out as about 0.30000001.
Value num(float v) { return Value(double(v)); }

// The controller command takes the operation nested under "op", so an isolate step goes out as an
// outer "op" whose value is an object with its own "op" and parameters.
Value cloud_op(Value op) { return Value{{"op", std::move(op)}}; }

}  // namespace

// Draws the whole panel and runs nothing itself: a click appends an Act to acts for the caller to
// carry out. The widgets do edit view state such as the presets and tool flags directly. The
// results come back through after().
void ScanUi::steps(qv_ui::Ui& ui, bool busy, std::vector<Act>& acts) {
  if (!snapshot) {
    caption(ui, t("scan-empty-idle"));
    return;
  }
  // One constant copy serves the whole pass, so the cards agree with each other on what is
  // enabled.
  const Snapshot s = *snapshot;
  const ScanState st = s.status.state;
  const bool active = s.active();
  const bool cloud_editable = s.cloud && !active;
  const bool mesh_editable = s.mesh && !active;
  // Picks the card whose button is highlighted: 1 without a finished cloud, 3 with a cloud but no
  // mesh, 5 with both. These are the advanced card numbers; the simple panel shows the same cards
  // as 2 and 3, but next_step stays 3 or 5.
  const int next_step = !cloud_editable ? 1 : (mesh_editable ? 5 : 3);
  // True once a running automatic job has left acquisition, or when the scanner is already stopped
  // while the job still runs. During acquisition it stays false, so that job alone does not lock
  // Pause and Stop.
  const bool auto_processing = s.auto_job && s.auto_job->running &&
                               ((s.auto_job->phase && *s.auto_job->phase != "acquire") || st == ScanState::Stopped);
  const bool steps_busy = busy || auto_processing;
  const bool adv = advanced(ui);
  const auto& pal = qv_ui::theme::colors(ui);

  if (busy) {
    ui.horizontal([&](qv_ui::Ui& row) {
      w::spinner(row, 14);
      kit::text(row, t("scan-job"), qv_ui::fonts::medium(13), pal.text_primary);
      row.horizontal([&](qv_ui::Ui& r) {
        // Always enabled, since this row appears just while a command runs and cancelling is the
        // one thing to do about it.
        if (kit::button(r, t("scan-cancel"), std::nullopt, ButtonKind::Ghost, true)) acts.push_back(Act::cancel());
      });
    });
    kit::space(ui, 8);
  }
  if (cloud_editable) {
    ui.horizontal([&](qv_ui::Ui& row) {
      if (kit::button(row, t("scan-undo"), "\uE038", ButtonKind::Secondary, !steps_busy && s.can_undo))
        acts.push_back(Act::run("scan.undo"));
      if (kit::button(row, t("scan-redo"), "\uE036", ButtonKind::Secondary, !steps_busy && s.can_redo))
        acts.push_back(Act::run("scan.redo"));
    });
  }
  heading(ui, table.open);
  table_rows(ui, s, steps_busy, auto_processing, adv, acts);

  // 1 Acquisition.
  kit::step(ui, 1, "scan-step-acquire");
  ui.horizontal_wrapped([&](qv_ui::Ui& row) {
    // With a turntable connected, the manual start is not highlighted even when acquisition is the
    // next step.
    const bool start_primary = next_step == 1 && !s.table.connected;
    // The same command starts and continues a scan; the label alone depends on the Stopped state.
    if (kit::button(row, t(st == ScanState::Stopped ? "scan-continue" : "scan-start"), "\uE3D0",
                    start_primary ? ButtonKind::Primary : ButtonKind::Secondary,
                    (st == ScanState::Connected || st == ScanState::Stopped) && !steps_busy))
      acts.push_back(Act::run("scan.start"));
    const bool paused = st == ScanState::Paused;
    if (kit::button(row, t(paused ? "scan-resume" : "scan-pause"), paused ? "\uE3D0" : "\uE39E", ButtonKind::Secondary,
                    active && !steps_busy))
      acts.push_back(Act::run(paused ? "scan.resume" : "scan.pause"));
    if (kit::button(row, t("scan-stop"), "\uE46C", ButtonKind::Secondary, active && !steps_busy))
      acts.push_back(Act::run("scan.stop"));
    // Also enabled when the scan is over but a cloud is still held, so that cloud can be
    // discarded.
    if (kit::button(row, t("scan-reset"), "\uE038", ButtonKind::Ghost,
                    (active || st == ScanState::Stopped || s.cloud) && !steps_busy))
      acts.push_back(Act::run("scan.reset"));
  });
  kit::space(ui, 10);
  kit::sub_heading(ui, "scan-auto-title");
  auto_ui(ui, s, steps_busy, adv, next_step == 1, acts);
  if (adv) {
    kit::space(ui, 8);
    // The settings stay visible but locked during a scan. The active flag is passed on as well so
    // that settings_ui can show the reason.
    kit::enabled_scope(ui, !active && !steps_busy, [&](qv_ui::Ui& b) { settings_ui(b, s, active, steps_busy, acts); });
  }

  // 2 Point cloud (advanced).
  if (adv) {
    kit::step(ui, 2, "scan-step-cloud");
    if (!cloud_editable) caption(ui, t("scan-needs-stop"));
    kit::enabled_scope(ui, cloud_editable && !steps_busy, [&](qv_ui::Ui& b) { cloud_ui(b, acts); });
  }

  // Surface.
  kit::step(ui, adv ? 3 : 2, "scan-step-surface");
  // Index 3 is the custom entry, which exists in advanced mode alone. Leaving that mode with it
  // selected falls back to 1, standard.
  if (!adv && resolution_preset > 2) resolution_preset = 1;
  kit::enabled_scope(ui, cloud_editable && !steps_busy, [&](qv_ui::Ui& b) {
    std::vector<std::string> segs = {t("scan-res-fine"), t("scan-res-standard"), t("scan-res-fast")};
    if (adv) segs.push_back(t("scan-res-custom"));
    kit::segmented(b, resolution_preset, segs);
    kit::space(b, 6);
    float resolution = 0.3f;
    // This test also keeps the kPresets lookup below within its three entries.
    if (resolution_preset > 2) {
      kit::slider(b, t("scan-resolution"), custom_resolution_mm, {0.1f, 2.0f}, 0.05f, 2, "mm", 0.3f);
      resolution = custom_resolution_mm;
    } else {
      resolution = kPresets[resolution_preset];
      caption(b, tr_n("scan-resolution-mm", turntable::fixed(resolution, 2)));
    }
    kit::space(b, 6);
    // Becomes a rebuild once there is a mesh, and loses the highlight then because next_step moves
    // on to 5.
    if (kit::button(b, t(mesh_editable ? "scan-rebuild" : "scan-build"), "\uE1DA",
                    next_step == 3 ? ButtonKind::Primary : ButtonKind::Secondary, cloud_editable && !steps_busy))
      acts.push_back(Act::run("scan.mesh-build", Value{{"resolution_mm", num(resolution)}}));
  });
  if (adv) {
    kit::enabled_scope(ui, cloud_editable && !steps_busy, [&](qv_ui::Ui& b) {
      kit::space(b, 12);
      kit::sub_heading(b, "scan-rebuild-title");
      caption(b, t("scan-rebuild-hint"));
      kit::space(b, 6);
      quality_ui(b, false);
      kit::space(b, 6);
      // Uses the resolution and refine choice held in table, not the preset or custom slider
      // above, so the two build buttons can send different resolutions.
      if (kit::button(b, t("scan-rebuild-stops"), "\uE094", ButtonKind::Secondary, cloud_editable && !steps_busy))
        acts.push_back(Act::run("scan.reconstruct", Value{{"resolution_mm", num(turntable::resolution_of(table.resolution))},
                                                          {"refine", table.refine}}));
      // Filled by after() from the result of a build and cleared by the next start, reset or
      // build.
      if (last_recon) {
        kit::space(b, 6);
        kit::recon_report(b, *last_recon);
      }
    });
  }

  // 4 Surface tools (advanced).
  if (adv) {
    kit::step(ui, 4, "scan-step-tools");
    if (!mesh_editable) caption(ui, t("scan-needs-surface"));
    kit::enabled_scope(ui, mesh_editable && !steps_busy,
                       [&](qv_ui::Ui& b) { mesh_ui(b, mesh_editable && !steps_busy, acts); });
  }

  // Import.
  kit::step(ui, adv ? 5 : 3, "scan-step-import");
  const auto roles = target.offered();
  kit::enabled_scope(ui, mesh_editable && !steps_busy, [&](qv_ui::Ui& b) {
    // With a single role there is nothing to choose, so the selector is left out.
    if (roles.size() > 1) {
      std::vector<std::string> names;
      for (auto r : roles) names.push_back(t("scan-role-" + std::string(role_name(r))));
      kit::segmented(b, import_role, names);
      kit::space(b, 8);
    }
    // The clamp covers an index left from a longer list: index 2 with two roles picks the second.
    const ScanRole role = roles[std::min(import_role, roles.size() - 1)];
    if (kit::button(b, word(Word::Import, "scan-import"), "\uE20C",
                    next_step == 5 ? ButtonKind::Primary : ButtonKind::Secondary, mesh_editable && !steps_busy))
      acts.push_back(Act::run("scan.import", Value{{"role", std::string(role_name(role))}}));
    kit::space(b, 6);
    caption(b, word(Word::Hint, "scan-import-hint"));
  });
  // Compares the mesh with the one recorded as imported by identity, not by content, so the badge
  // goes away when the snapshot holds another mesh.
  if (s.mesh && s.mesh == imported_mesh) {
    kit::space(ui, 6);
    w::badge_icon(ui, w::BadgeTone::Success, "\uE182", word(Word::Done, "scan-imported"));
  }
  kit::space(ui, 12);
}

void ScanUi::settings_ui(qv_ui::Ui& ui, const Snapshot& snap, bool active, bool, std::vector<Act>& acts) {
  // Empty at first and after a connect, so the controls start from the controller's own values.
  // The exposure slider keeps its old position when the controller uses automatic exposure.
  if (!settings) {
    settings = snap.settings;
    exposure_auto = !snap.settings.exposure_us.has_value();
    if (snap.settings.exposure_us) exposure_slider_us = float(*snap.settings.exposure_us);
  }
  auto copy = *settings;
  if (active) {
    caption(ui, t("scan-settings-locked"));
    kit::space(ui, 4);
  }
  // Set by a widget when its change is to be sent. Until then the edits live in copy alone, and no
  // command goes out for them.
  bool commit = false;
  kit::slider(ui, t("scan-detail"), copy.live_voxel_mm, {0.1f, 2.0f}, 0.05f, 2, "mm", 0.3f, &commit);
  kit::slider(ui, t("scan-depth-min"), copy.min_depth_mm, {0, 500}, 5, 0, "mm", 50, &commit);
  kit::slider(ui, t("scan-depth-max"), copy.max_depth_mm, {20, 1000}, 5, 0, "mm", 300, &commit);
  kit::space(ui, 4);
  if (kit::toggle(ui, exposure_auto, t("scan-exposure-auto"))) commit = true;
  if (!exposure_auto) {
    kit::space(ui, 4);
    kit::slider(ui, t("scan-exposure"), exposure_slider_us, {100, 30000}, 100, 0, "µs", 8000, &commit);
  }
  // The region controls need a calibration to appear, but their values are sent with each commit
  // either way.
  if (snap.calibration) {
    kit::space(ui, 8);
    if (kit::toggle(ui, copy.use_roi, t("scan-roi"))) commit = true;
    kit::space(ui, 4);
    caption(ui, t("scan-roi-hint"));
    if (copy.use_roi) {
      kit::space(ui, 4);
      kit::slider(ui, t("scan-roi-radius"), copy.roi_radius_mm, {10, 150}, 1, 0, "mm", 45, &commit);
      kit::slider(ui, t("scan-roi-height"), copy.roi_height_mm, {10, 200}, 1, 0, "mm", 60, &commit);
    }
  }
  if (commit) {
    const float rounded = std::round(exposure_slider_us);
    // 0 stands for automatic exposure in the command, while the local settings use an empty
    // optional. A slider at 8000 sends 8000; with the automatic toggle on, 0 is sent whatever the
    // slider says.
    const uint32_t e = exposure_auto ? 0u : (rounded <= 0 ? 0u : static_cast<uint32_t>(rounded));
    copy.exposure_us = e == 0 ? std::nullopt : std::optional<uint32_t>(e);
    // Sends all the fields, not just the changed one.
    acts.push_back(Act::run("scan.settings", Value{{"live_voxel_mm", num(copy.live_voxel_mm)},
                                                   {"min_depth_mm", num(copy.min_depth_mm)},
                                                   {"max_depth_mm", num(copy.max_depth_mm)},
                                                   {"exposure_us", e},
                                                   {"use_roi", copy.use_roi},
                                                   {"roi_radius_mm", num(copy.roi_radius_mm)},
                                                   {"roi_height_mm", num(copy.roi_height_mm)}}));
  }
  // Stored on each pass, committed or not, so a half-finished drag survives to the next one. The
  // result of scan.settings later replaces it in after().
  settings = copy;
}

// The tool buttons pass true as their enabled flag because steps() wraps this whole card in a
// scope that is disabled without an editable cloud or while work is under way.
void ScanUi::cloud_ui(qv_ui::Ui& ui, std::vector<Act>& acts) {
  auto run = [&](Value op) { acts.push_back(Act::run("scan.cloud", cloud_op(std::move(op)))); };
  kit::slider(ui, t("scan-strictness"), outlier_strictness, {0.5f, 5.0f}, 0.1f, 1, "", 2.0f);
  if (kit::button(ui, t("scan-outliers"), "\uEC54", ButtonKind::Secondary, true, true))
    run({{"op", "remove-statistical"}, {"k", 16}, {"std_ratio", num(outlier_strictness)}});
  kit::space(ui, 8);
  kit::slider(ui, t("scan-isolate-gap"), isolate_gap_mm, {0.2f, 5.0f}, 0.01f, 2, "mm", 1.0f);
  if (kit::button(ui, t("scan-isolate"), "\uE69A", ButtonKind::Secondary, true, true))
    run({{"op", "isolate"}, {"radius_mm", num(isolate_gap_mm)}});
  kit::space(ui, 8);
  kit::slider(ui, t("scan-strength"), smooth_strength, {0.1f, 1.0f}, 0.05f, 2, "", 0.5f);
  if (kit::button(ui, t("scan-smooth-points"), "\uEA9A", ButtonKind::Secondary, true, true))
    run({{"op", "smooth"}, {"k", 12}, {"iterations", 1}, {"strength", num(smooth_strength)}});
  kit::space(ui, 8);
  kit::slider(ui, t("scan-spacing"), thin_spacing_mm, {0.05f, 1.0f}, 0.01f, 2, "mm", 0.2f);
  if (kit::button(ui, t("scan-thin"), "\uE1FC", ButtonKind::Secondary, true, true))
    run({{"op", "downsample"}, {"voxel_mm", num(thin_spacing_mm)}});
  kit::space(ui, 10);
  // Turning the tool off drops the selection; turning it on starts from whatever is held.
  if (kit::toggle(ui, select_tool, t("scan-select")) && !select_tool) selection.reset();
  if (select_tool) {
    kit::space(ui, 4);
    caption(ui, t("scan-select-hint"));
    kit::space(ui, 4);
    // A missing selection counts as 0, which disables both buttons below; the delete branch relies
    // on that when it dereferences selection.
    const size_t n = selection ? selection->indices.size() : 0;
    caption(ui, tr_n("scan-selected", std::to_string(n)));
    ui.horizontal_wrapped([&](qv_ui::Ui& row) {
      if (kit::button(row, t("scan-delete-selected"), "\uE4A6", ButtonKind::Secondary, n != 0)) {
        // Taken out and cleared before the command is queued, so the same indices cannot be sent
        // twice.
        Selection sel = std::move(*selection);
        selection.reset();
        run({{"op", "delete-indices"}, {"indices", sel.indices}});
      }
      if (kit::button(row, t("scan-clear-selection"), std::nullopt, ButtonKind::Ghost, n != 0)) selection.reset();
    });
  }
  kit::space(ui, 10);
  kit::toggle(ui, cut_tool, t("scan-cut"));
  if (cut_tool) {
    kit::space(ui, 4);
    caption(ui, t("scan-cut-hint"));
    const auto plane = cut();
    // The slider runs as far as the plane's half size on both sides; 50 is used when there is no
    // plane.
    const float h = plane ? plane->half_size : 50.0f;
    kit::slider(ui, t("scan-cut-level"), cut_level, {-h, h}, 0.01f, 2, "mm", 0);
    if (kit::button(ui, t("scan-cut-apply"), "\uEAE0", ButtonKind::Secondary, true, true)) {
      // Asked again because the slider above may have moved cut_level since the first call.
      // Without a plane the click sends nothing.
      if (const auto p = cut())
        run({{"op", "delete-plane"},
             {"point", {num(p->point.x), num(p->point.y), num(p->point.z)}},
             {"normal", {num(p->normal.x), num(p->normal.y), num(p->normal.z)}}});
    }
  }
}

// Here the enabled flag reaches each button directly, in addition to the scope around the card in
// steps().
void ScanUi::mesh_ui(qv_ui::Ui& ui, bool enabled, std::vector<Act>& acts) {
  // Wraps the operation in the same nested "op" form as cloud_op, but for scan.mesh. A success
  // makes after() replace or clear the finish report.
  auto run = [&](Value op) { acts.push_back(Act::run("scan.mesh", Value{{"op", std::move(op)}})); };
  if (kit::button(ui, t("scan-finish-mesh"), "\uE6B6", ButtonKind::Secondary, enabled, true)) run({{"op", "finish"}});
  kit::space(ui, 2);
  caption(ui, t("scan-finish-mesh-hint"));
  if (last_finish) {
    kit::space(ui, 4);
    kit::finish_report(ui, *last_finish);
  }
  kit::space(ui, 10);
  kit::slider(ui, t("scan-hole-size"), fill_max_edges, {10, 2000}, 10, 0, "", 200);
  // The slider works in floats, so the value is rounded and held at 0 or more before the cast;
  // converting a negative float to an unsigned type is undefined.
  if (kit::button(ui, t("scan-fill-holes"), "\uE0B2", ButtonKind::Secondary, enabled, true))
    run({{"op", "fill-holes"}, {"max_edges", static_cast<uint64_t>(std::max(0.0f, std::round(fill_max_edges)))}});
  kit::space(ui, 8);
  kit::slider(ui, t("scan-passes"), smooth_passes, {1, 20}, 1, 0, "", 5);
  // The user controls just the number of passes; lambda and mu are fixed.
  if (kit::button(ui, t("scan-smooth-surface"), "\uEA9A", ButtonKind::Secondary, enabled, true))
    run({{"op", "smooth"},
         {"iterations", static_cast<uint64_t>(std::max(0.0f, std::round(smooth_passes)))},
         {"lambda", num(0.5f)},
         {"mu", num(-0.53f)}});
  kit::space(ui, 8);
  kit::slider(ui, t("scan-island-size"), island_percent, {1, 50}, 1, 0, "%", 10);
  // The slider is in percent and the operation takes a fraction: 10 becomes 0.1.
  if (kit::button(ui, t("scan-islands"), "\uEC54", ButtonKind::Secondary, enabled, true))
    run({{"op", "remove-islands"}, {"min_fraction", num(island_percent / 100.0f)}});
  kit::space(ui, 8);
  kit::slider(ui, t("scan-keep"), keep_percent, {10, 100}, 5, 0, "%", 50);
  // The ratio is the share to keep, not to remove: 50 gives 0.5 and 100 gives 1.
  if (kit::button(ui, t("scan-simplify"), "\uE6D0", ButtonKind::Secondary, enabled, true))
    run({{"op", "decimate"}, {"ratio", num(keep_percent / 100.0f)}});
}

}  // namespace qv_scan_window::popup
