// The inside of the scan window: top bar, status row, the scanner's
// settings line, the steps panel beside the 3D view, and the view itself
// with its framing, selection, cut level and toolbar.

#include <cmath>

#include "popup/kit.hpp"
#include "qv_scan_window/popup.hpp"
#include "qv_scan_window/popup/vendor.hpp"
#include "qv_scan_window/select/select.hpp"
#include "qv_ui/toolkit/scroll_area.hpp"
#include "qv_ui/toolkit/side_panel.hpp"
#include "qv_ui/toolkit/tokens.hpp"

namespace qv_scan_window::popup {

using qv_json::Value;
using qv_scanner::ScanState;
using qv_ui::Rect;
using qv_ui::Vec2;
namespace w = qv_ui::widgets;
using w::BadgeTone;
using w::ButtonKind;

namespace {

// Colour for the 3D content, taken from the theme colour in linear form. The theme's alpha is
// dropped and the result is opaque.
qv_viewport::Color linear(qv_ui::Color c) {
  const auto v = scene_linear(c);
  return {v[0], v[1], v[2], 1.0f};
}

const void* id_of(const void* p) { return p; }

}  // namespace

// Lays out one frame from the top down. User actions are not carried out here but appended to
// acts, which the caller runs once drawing is over, so the state stays the same while the frame is
// built.
void ScanUi::contents(qv_ui::Ui& ui, bool busy, std::vector<Act>& acts) {
  const bool adv = advanced(ui);
  ui.horizontal([&](qv_ui::Ui& row) { top_bar(row, busy, acts); });
  kit::space(ui, 8);
  ui.horizontal_wrapped([&](qv_ui::Ui& row) { status_row(row, adv); });
  if (snapshot && snapshot->status.vendor) vendor::row(ui, *snapshot->status.vendor, adv);
  kit::space(ui, 10);
  // Taken after the rows above are placed, so the panel and the view share exactly the height that
  // is left.
  const Rect work = ui.available_rect();
  ui.child(work, [&](qv_ui::Ui& area) {
    const auto& sz = qv_ui::tokens().size;
    float width = steps_width();
    qv_ui::SidePanel panel;
    panel.name = "qv-scan-steps";
    panel.min_width = sz.scan_steps_min_width;
    panel.max_width = sz.scan_steps_max_width;
    panel.default_width = sz.scan_steps_width;
    // The panel keeps this much width free for the view, on top of its own minimum and maximum.
    panel.reserve = sz.viewport_min_width;
    panel.side = qv_ui::PanelSide::Right;
    const qv_ui::SidePanelResponse resp = panel.show(area, width, [&](qv_ui::Ui& p) {
      const Rect r = p.max_rect();
      // The steps start 12 points in from the panel's left edge.
      const Rect inner{{r.min.x + 12, r.min.y}, r.max};
      p.child(inner, [&](qv_ui::Ui& s) {
        qv_ui::ScrollArea{.id = "qv-scan-steps-scroll", .shrink_height = false}.show(s, [&](qv_ui::Ui& c) {
          steps(c, busy, acts);
        });
      });
    });
    // The width is passed back with the flag that tells whether it changed, so the setter can tell
    // a change from an ordinary frame.
    set_steps_width(width, resp.width_changed);
    // The panel is drawn first because its final left edge decides the view's width. With that
    // edge at 900, the view ends at 892, leaving a gap of 8. The max keeps the view from getting a
    // negative width when the panel takes all the room.
    const Rect view_rect{area.max_rect().min, {std::max(area.max_rect().min.x, resp.rect.min.x - 8), area.max_rect().max.y}};
    area.child(view_rect, [&](qv_ui::Ui& v) { view(v, view_rect); });
  });
  // The work area was filled through child rectangles, so the cursor is moved past it explicitly.
  ui.advance_past(work);
}

void ScanUi::top_bar(qv_ui::Ui& row, bool busy, std::vector<Act>& acts) {
  const auto& pal = qv_ui::theme::colors(row);
  row.set_item_spacing(10);
  kit::text(row, t("scan-title"), qv_ui::fonts::semibold(18), pal.text_primary);
  w::badge(row, BadgeTone::Accent, t("scan-alpha"));
  if (target.context) kit::text(row, *target.context, qv_ui::fonts::medium(13), pal.text_secondary);
  kit::space(row, 12);
  kit::text(row, t("scan-device"), qv_ui::fonts::medium(12), pal.text_secondary);
  const ScanState st = snapshot ? snapshot->status.state : ScanState::Idle;
  std::string current = t("scan-no-device");
  // The name of the connected device wins over the choice in the list. The index is checked
  // against the list's size before use, as the list may be empty or shorter than before.
  if (snapshot && snapshot->status.device)
    current = snapshot->status.device->name;
  else if (chosen_device < devices.size())
    current = devices[chosen_device].name;
  std::vector<std::string> names;
  for (const auto& d : devices) names.push_back(d.name);
  // The device can be changed only when idle and with no command running; the refresh button
  // follows the same rule.
  const bool pick = st == ScanState::Idle && !busy;
  if (auto c = kit::combo(row, "qv-scan-device", 240, current, names, pick, open_combo)) chosen_device = *c;
  std::string tip = t("scan-refresh");
  // Each backend note goes on its own line of the refresh button's hover text.
  for (const auto& n : backend_notes) tip += "\n" + n;
  // Drawn disabled whenever it would do nothing.
  if (w::icon_button_sized(row, "\uE094", tip, qv_ui::tokens().size.icon_button, pick && row.enabled()).clicked)
    acts.push_back(Act::run("scan.devices"));
  if (snapshot && st != ScanState::Idle) {
    if (kit::button(row, t("scan-disconnect"), "\uE946", ButtonKind::Secondary, !busy))
      acts.push_back(Act::run("scan.disconnect"));
  } else {
    // Once there is a cloud, Connect loses its primary style, since connecting is no longer the
    // obvious next step.
    const bool has_cloud = snapshot && snapshot->cloud;
    if (kit::button(row, t("scan-connect"), "\uEB5A", has_cloud ? ButtonKind::Secondary : ButtonKind::Primary, !busy)) {
      // Without a valid choice the command is sent with null parameters instead of a backend and a
      // device.
      Value p = nullptr;
      if (chosen_device < devices.size())
        p = Value{{"backend", devices[chosen_device].backend}, {"device", devices[chosen_device].id}};
      acts.push_back(Act::run("scan.connect", p));
    }
  }
  // Always enabled, also while busy; only a confirmation over the window
  // disables the whole window.
  row.right_to_left([&](qv_ui::Ui& r) {
    if (w::icon_button_sized(r, "\uE4F6", t("scan-close"), 32, r.enabled()).clicked && r.enabled())
      acts.push_back(Act::close());
  });
}

void ScanUi::status_row(qv_ui::Ui& row, bool adv) {
  const auto& pal = qv_ui::theme::colors(row);
  row.set_item_spacing(14);
  const ScanState st = snapshot ? snapshot->status.state : ScanState::Idle;
  struct Look {
    const char* key;
    BadgeTone tone;
    const char* icon;
  };
  // Indexed directly by the value of ScanState, so the rows must stay in the order of that enum
  // and a new state needs a row here.
  static constexpr Look kLooks[] = {{"scan-state-idle", BadgeTone::Neutral, "\uE18A"},
                                    {"scan-state-connected", BadgeTone::Info, "\uE18C"},
                                    {"scan-state-scanning", BadgeTone::Success, "\uE182"},
                                    {"scan-state-paused", BadgeTone::Warning, "\uE4E0"},
                                    {"scan-state-stopped", BadgeTone::Neutral, "\uE18A"}};
  const Look& look = kLooks[size_t(st)];
  w::badge_icon(row, look.tone, look.icon, t(look.key));
  if (!snapshot) return;
  const Snapshot& s = *snapshot;
  const bool active = s.active();
  auto plain = [&](const std::string& text) { kit::text(row, text, qv_ui::fonts::medium(13), pal.text_secondary); };
  if (adv) {
    if (active) plain(tr_n("scan-fps", turntable::fixed(s.status.fps, 0)));
    if (s.status.frames > 0) plain(tr_n("scan-fused", std::to_string(s.status.fused_frames)));
    // While a scan is active the count comes from the live status; afterwards the size of the
    // finished cloud is used, if there is one.
    const uint64_t points = (!active && s.cloud) ? s.cloud->points.size() : s.status.points;
    if (points > 0) plain(tr_n("scan-points", std::to_string(points)));
    if (const auto pose = s.status.scanner_deg())
      plain(tr_a("scan-scanner-pose", {{"tilt", turntable::deg(pose->first)}, {"yaw", turntable::deg(pose->second)}}));
    if (s.mesh && !active) plain(tr_n("scan-triangles", std::to_string(s.mesh->faces.size())));
  }
  const auto& aj = s.auto_job;
  // The tracking light is hidden during the phases of a running automatic job other than
  // "acquire". In a manual scan, or before the job has named a phase, it is shown.
  if (active && (!aj || !aj->running || !aj->phase || *aj->phase == "acquire")) {
    row.horizontal([&](qv_ui::Ui& r) {
      r.set_item_spacing(6);
      const bool ok = s.status.tracking_ok;
      w::status_dot(r, ok ? pal.status_success : pal.status_danger);
      kit::text(r, t(ok ? "scan-tracking-ok" : "scan-tracking-lost"), qv_ui::fonts::medium(13),
                ok ? pal.text_primary : pal.status_danger);
    });
  }
  const auto& cj = s.calibration_job;
  // A reconnect in progress takes the place of any failure, so an error left from the lost
  // connection does not show beside it.
  if ((aj && aj->running && aj->reconnecting) || (cj && cj->running && cj->reconnecting)) {
    w::badge_icon(row, BadgeTone::Warning, "\uE4E0", t("turntable-reconnecting"));
    return;
  }
  // The first failure found wins: the window's own, then the scanner's status, then the automatic
  // job, then the calibration. One badge is drawn, with the detail as its hover text.
  std::optional<ScanFailure> f = failure;
  if (!f && s.status.error) f = ScanFailure(*s.status.error, s.status.error_detail.value_or(""));
  if (!f && aj && aj->failure) f = aj->failure;
  if (!f && cj && cj->failure) f = cj->failure;
  if (f) {
    kit::tooltip(row, w::badge_icon(row, BadgeTone::Danger, "\uE4F8", t(f->key())), f->detail);
  }
}

// Brings the 3D content up to date with the snapshot, frames it if needed, draws it and then puts
// the overlays and the toolbar on top. Content is rebuilt only when something it depends on has
// changed, since converting a large cloud in each frame would be slow.
void ScanUi::view(qv_ui::Ui& ui, Rect rect) {
  const auto& pal = qv_ui::theme::colors(ui);
  ui.painter().rect_filled(rect, 8, pal.bg_viewport);
  // Created on the first frame that has a GPU. Without one the pointer stays empty, and the code
  // below must keep testing it.
  if (!viewport && render_state && render_state->gpu) {
    viewport = std::make_shared<qv_viewport::Viewport>(render_state->gpu, render_state->registry);
    viewport->appearance.hover_pick = false;
    // The direction is a unit vector dipping 25 degrees below the horizontal (cosine 0.906, sine
    // 0.423), with z as up.
    viewport->camera.orientation = qv_viewport::look_rotation({-0.9063078f, 0, -0.4226183f}, {0, 0, 1});
  }
  const ViewMode start_mode = mode();
  const bool adv = advanced(ui);
  if (snapshot) {
    const Snapshot s = *snapshot;
    const bool cal_now = s.calibration_job && s.calibration_job->running;
    // Acts on the frame in which calibration ends: the view is framed anew and the follow state
    // starts over.
    if (calibrating && !cal_now) {
      refit = true;
      follow.reset();
    }
    calibrating = cal_now;
    // auto_ran remembers that an automatic job was seen running. The switch below waits until the
    // scan is inactive and a cloud exists, then happens once, so a later choice between points and
    // surface by the user is kept.
    if (s.auto_job && s.auto_job->running) {
      auto_ran = true;
    } else if (auto_ran && !s.active() && s.cloud) {
      auto_ran = false;
      // The surface is chosen only if the job got as far as its finish result and a mesh is there;
      // otherwise the points are shown.
      show_surface = s.auto_job && s.mesh && s.auto_job->finish;
      refit = true;
      follow.reset();
    }
    // Read again because the lines above may have changed what is shown.
    const ViewMode m = mode();
    const uint64_t gen = s.preview ? s.preview->generation : 0;
    const void* sel_id = selection ? id_of(selection->points.get()) : nullptr;
    // Compares what was last handed to the viewport with what is wanted now. show_triangles
    // converts to 0 or 1, so the value 2 matches neither and forces a rebuild. Clouds, meshes and
    // selections are compared by address, not by content.
    const bool rebuild = shown.triangles == 2 || uint8_t(show_triangles) != shown.triangles || shown.generation != gen ||
                         shown.mode != m || shown.cloud_id != s.cloud.get() || shown.mesh_id != s.mesh.get() ||
                         shown.selection_id != sel_id || refit;
    if (rebuild) {
      std::vector<qv_viewport::ViewPoints> points;
      std::vector<qv_viewport::ViewMesh> meshes;
      if (m == ViewMode::Live) {
        // Read without a test, so the Live mode must imply that a preview exists.
        const auto& pv = *s.preview;
        // The converted points are kept per generation, so a rebuild for another reason, such as a
        // pending refit, does not convert them again.
        if (!preview_upload || preview_upload->generation != pv.generation) {
          PreviewUpload up;
          up.generation = pv.generation;
          if (pv.cloud) up.points = Uploaded::of(pv.cloud);
          if (pv.frame_points) up.frame_points = to_view(*pv.frame_points);
          preview_upload = std::move(up);
        }
        if (preview_upload->points.points) {
          qv_viewport::ViewPoints a;
          a.points = preview_upload->points.points;
          // Each point set in the content has an id of its own: 1 for the cloud, 2 for the current
          // frame, 3 for the selection.
          a.id = 1;
          a.normals = preview_upload->points.normals;
          a.color = linear(pal.model_enamel);
          a.size = 2.0f;
          points.push_back(a);
        }
        if (preview_upload->frame_points) {
          qv_viewport::ViewPoints b;
          b.points = preview_upload->frame_points;
          b.id = 2;
          b.color = linear(pal.accent_amber);
          b.size = 2.5f;
          points.push_back(b);
        }
      } else if (m == ViewMode::Cloud) {
        // Converted once per cloud and reused until the snapshot brings another one. select shares
        // this copy.
        if (!cloud_upload || cloud_upload->source != s.cloud.get()) cloud_upload = Uploaded::of(s.cloud);
        qv_viewport::ViewPoints a;
        a.points = cloud_upload->points;
        a.id = 1;
        a.normals = cloud_upload->normals;
        a.color = linear(pal.model_enamel);
        a.size = 2.0f;
        points.push_back(a);
        // A selection made on an earlier cloud is not drawn, as its points belong to that cloud.
        if (selection && selection->cloud_id == s.cloud.get()) {
          qv_viewport::ViewPoints b;
          b.points = selection->points;
          b.id = 3;
          b.color = linear(pal.select_blue);
          b.size = 3.0f;
          points.push_back(b);
        }
      } else if (m == ViewMode::Surface) {
        qv_viewport::ViewMesh vm;
        vm.mesh = s.mesh;
        vm.id = 1;
        const auto c = scene_color(pal.model_enamel);
        vm.coloring = qv_scene::Solid{{c[0], c[1], c[2], c[3]}};
        meshes.push_back(vm);
      }
      if (viewport) {
        viewport->appearance.wireframe = m == ViewMode::Surface && show_triangles;
        viewport->content.set_points(std::move(points));
        viewport->content.set_meshes(std::move(meshes));
        if (m != ViewMode::Empty) {
          const uint64_t count = s.preview && s.preview->cloud ? s.preview->cloud->points.size() : 0;
          const auto now_t = now();
          // Tries three sources in order: the region of interest, the trimmed box of the merged
          // cloud, then the plain bounds of the current frame's points. A radius of 100 and a
          // height of 150 give a box from (-100, -100, -1) to (100, 100, 150).
          auto frame_now = [&] {
            if (!s.preview) return;
            std::optional<qv_viewport::Box> box;
            if (s.settings.use_roi && s.status.rig_world) {
              const float r = s.settings.roi_radius_mm, h = s.settings.roi_height_mm;
              box = qv_viewport::Box{{-r, -r, -1}, {r, r, h}};
            }
            if (!box && preview_upload && preview_upload->points.points)
              box = framing::robust_box(*preview_upload->points.points);
            if (!box && preview_upload && preview_upload->frame_points)
              box = framing::bounds(*preview_upload->frame_points);
            // With nothing to frame, refit stays set. That keeps rebuild true, so the next frame
            // tries again.
            if (!box) return;
            viewport->fit_request = *box;
            // Records the count and time against which follow.due measures the next growth.
            follow.framed(count, now_t);
            refit = false;
          };
          // An explicit refit goes ahead of the follow rule and does not ask follow.due, so it
          // works even after the user has moved the camera.
          if (refit) {
            if (m == ViewMode::Live) {
              frame_now();
            } else {
              // A finished cloud or surface is fitted as a whole. The box request is cleared so
              // that one left from the live view does not decide the framing.
              viewport->content.fit_pending = true;
              viewport->fit_request.reset();
              refit = false;
            }
          } else if (m == ViewMode::Live && follow.due(count, now_t)) {
            frame_now();
          }
        }
      }
      // Recorded after the rebuild, so the next frame compares against what was really handed
      // over.
      shown = Shown{gen, s.cloud.get(), s.mesh.get(), sel_id, m, uint8_t(show_triangles)};
    }
  }
  if (!viewport) {
    const std::string msg = t("scan-no-gpu");
    const Vec2 ts = ui.text_size(msg, 14);
    ui.painter().text({rect.center().x - ts.x / 2, rect.center().y - ts.y / 2}, 14, pal.text_disabled, msg);
    ui.allocate_space(rect.size());
  }
  qv_viewport::ViewportResponse response;
  if (viewport) {
    viewport->background = linear(pal.bg_viewport);
    response = qv_viewport::viewport_ui(*viewport, *render_state->registry, ui);
    // A camera change that did not come from a fit is the user's. From then on follow.due answers
    // false, so automatic framing does not pull the view away.
    if (response.camera_changed && !response.fitted) follow.user_moved = true;
  }
  // Overlays, by the mode the frame started with.
  if (start_mode == ViewMode::Empty) {
    const bool idle = !snapshot || snapshot->status.state == ScanState::Idle;
    const std::string msg = t(idle ? "scan-empty-idle" : "scan-empty-connected");
    const Vec2 ts = ui.text_size(msg, 14);
    ui.painter().text({rect.center().x - ts.x / 2, rect.center().y - ts.y / 2}, 14, pal.text_secondary, msg);
  } else if (start_mode == ViewMode::Live && snapshot) {
    const Snapshot& s = *snapshot;
    const auto& aj = s.auto_job;
    // The red frame follows the same phase rule as the tracking light in the status row. It is
    // drawn 1 point inside the view.
    if (s.status.state == ScanState::Scanning && !s.status.tracking_ok &&
        (!aj || !aj->running || !aj->phase || *aj->phase == "acquire")) {
      const Rect inner{{rect.min.x + 1, rect.min.y + 1}, {rect.max.x - 1, rect.max.y - 1}};
      ui.painter().rect_stroke(inner, 8, 3.0f, pal.status_danger);
    }
  } else if (start_mode == ViewMode::Cloud && adv && viewport) {
    rectangle_selection(ui, response, rect);
    paint_cut(ui, rect);
  }
  if (adv) {
    const bool surface = snapshot && snapshot->mesh && start_mode != ViewMode::Live;
    const Rect bar{{rect.min.x + 10, rect.min.y + 10}, {rect.max.x - 10, rect.min.y + 46}};
    // Drawn after the content was built, so a switch made in the toolbar shows in the next frame.
    ui.child(bar, qv_ui::Direction::LeftToRight, [&](qv_ui::Ui& b) { view_toolbar(b, surface, start_mode); });
  }
}

// Changes the window's flags only; view picks them up. The triangles switch appears just with the
// surface, the one mode that uses it.
void ScanUi::view_toolbar(qv_ui::Ui& ui, bool surface_available, ViewMode m) {
  ui.set_item_spacing(8);
  if (surface_available) {
    size_t idx = show_surface ? 1 : 0;
    const std::string options[] = {t("scan-view-points"), t("scan-view-surface")};
    if (w::segmented_impl(ui, idx, options, 28, std::nullopt, 0).changed) show_surface = idx == 1;
    if (show_surface) w::toggle_impl(ui, show_triangles, t("scan-wireframe"), true);
  }
  if (m != ViewMode::Empty && w::icon_button(ui, "\uE1D0", t("scan-fit")).clicked) {
    // Resetting follow also allows automatic framing again after the user moved the camera, and
    // the value 2 forces the rebuild in which framing happens.
    refit = true;
    follow.reset();
    shown.triangles = 2;
  }
}

// --- selection and cut ---------------------------------------------------------

void ScanUi::rectangle_selection(qv_ui::Ui& ui, const qv_viewport::ViewportResponse& r, Rect rect) {
  auto& ctx = ui.ctx();
  const bool down = ctx.mouse_down(qv_ui::MouseButton::Primary);
  // Switching the tool off drops a drag in progress without selecting anything.
  if (!select_tool) {
    drag_start.reset();
    return;
  }
  // Only a drag selects: a plain click in the view (or on its toolbar)
  // keeps the selection.
  if (r.drag_started && r.drag_origin) {
    const Vec2 p{r.drag_origin->x, r.drag_origin->y};
    if (std::isfinite(p.x) && std::isfinite(p.y)) drag_start = p;
  }
  if (!drag_start) return;
  // If the pointer is gone, the rectangle collapses onto its starting point.
  const Vec2 corner = ctx.has_pointer() ? ctx.pointer() : *drag_start;
  Rect sel{{std::min(drag_start->x, corner.x), std::min(drag_start->y, corner.y)},
           {std::max(drag_start->x, corner.x), std::max(drag_start->y, corner.y)}};
  // Clipped to the view, so a drag may end outside it and still select up to the edge.
  sel = {{std::max(sel.min.x, rect.min.x), std::max(sel.min.y, rect.min.y)},
         {std::min(sel.max.x, rect.max.x), std::min(sel.max.y, rect.max.y)}};
  const auto& pal = qv_ui::theme::colors(ui);
  // Colour and alpha are scaled together: at 0.15 a channel of 255 becomes 38.
  auto scaled = [](qv_ui::Color c, float f) {
    return qv_ui::Color{uint8_t(std::lround(c.r * f)), uint8_t(std::lround(c.g * f)), uint8_t(std::lround(c.b * f)),
                        uint8_t(std::lround(c.a * f))};
  };
  ui.painter().rect_filled(sel, 0, scaled(pal.select_blue, 0.15f));
  ui.painter().rect_stroke(sel, 0, 1.0f, pal.select_blue);
  // While the button is held the rectangle is only drawn. The first frame with the button up
  // clears the drag and selects once, with Shift as it is at that moment.
  if (down) return;
  drag_start.reset();
  select(rect, sel, ctx.modifiers().shift);
}

// Replaces the selection with the cloud points inside sel, or adds to it. Without additive, a
// rectangle that hits nothing clears the selection.
void ScanUi::select(Rect view_rect, Rect sel, bool additive) {
  if (!snapshot || !snapshot->cloud || !viewport) return;
  const CloudPtr& cloud = snapshot->cloud;
  // Makes sure the converted points belong to this very cloud, because the indices found below
  // refer to them.
  if (!cloud_upload || cloud_upload->source != cloud.get()) cloud_upload = Uploaded::of(cloud);
  const auto m = qv_scan_window::select::view_proj(*viewport, view_rect);
  std::vector<uint32_t> idx = qv_scan_window::select::in_rect(*cloud_upload->points, m, view_rect, sel);
  // Old indices are merged only if they belong to the same cloud. Sorting must come first, as
  // unique removes just neighbouring duplicates: {5, 7} added to {2, 5} gives {2, 5, 7}.
  if (additive && selection && selection->cloud_id == cloud.get()) {
    idx.insert(idx.end(), selection->indices.begin(), selection->indices.end());
    std::sort(idx.begin(), idx.end());
    idx.erase(std::unique(idx.begin(), idx.end()), idx.end());
  }
  if (idx.empty()) {
    selection.reset();
    return;
  }
  auto pts = std::make_shared<std::vector<qv_viewport::Vec3>>();
  pts->reserve(idx.size());
  for (uint32_t i : idx) pts->push_back((*cloud_upload->points)[i]);
  // The points are copied before idx is moved away. Keeping the cloud itself alive means its
  // address cannot be reused by a new cloud, so comparing cloud_id stays reliable.
  selection = Selection{std::move(idx), std::move(pts), cloud.get(), cloud};
}

// Gives the cutting plane for the present camera, or nothing without a viewport, a cloud or a
// bounding box.
std::optional<CutPlane> ScanUi::cut() const {
  if (!viewport || !snapshot || !snapshot->cloud) return std::nullopt;
  const auto box = snapshot->cloud->aabb();
  if (!box) return std::nullopt;
  const qv_viewport::Vec3 mn{box->min[0], box->min[1], box->min[2]}, mx{box->max[0], box->max[1], box->max[2]};
  // Half the box's diagonal bounds the level on both sides: a box of 30 by 40 by 0 has a diagonal
  // of 50, so a level of 60 is limited to 25.
  const float half = qv_viewport::length(mx - mn) / 2;
  // A box without a finite size has no level.
  if (!std::isfinite(half)) return std::nullopt;
  // The stored level is left alone and only the value used is limited, so it fits whatever cloud
  // is present.
  const float level = std::clamp(cut_level, -half, half);
  const auto [point, normal] = qv_scan_window::select::cut_plane(viewport->camera, mn, mx, level);
  return CutPlane{point, normal, half};
}

// Outlines the plane as a square. It uses the plane from cut, which also guarantees the viewport
// read below.
void ScanUi::paint_cut(qv_ui::Ui& ui, Rect rect) const {
  if (!cut_tool) return;
  const auto plane = cut();
  if (!plane) return;
  const auto m = qv_scan_window::select::view_proj(*viewport, rect);
  const auto corners = qv_scan_window::select::cut_square(viewport->camera, plane->point, plane->half_size);
  std::vector<Vec2> pts;
  for (const auto& c : corners) {
    auto s = qv_scan_window::select::screen(m, rect, c);
    // If one corner has no place on the screen the whole square is left out, since the remaining
    // corners would give a wrong shape.
    if (!s) return;
    pts.push_back(*s);
  }
  const auto& pal = qv_ui::theme::colors(ui);
  const qv_ui::Color d = pal.status_danger;
  // Fills at 18% of each channel, alpha included, so 255 becomes 46 and the points stay visible
  // through it.
  auto f = [](uint8_t v) { return uint8_t(std::lround(v * 0.18f)); };
  // The square can reach beyond the view, so it is clipped to keep it off the panel and the rows
  // above.
  ui.painter().push_clip(rect);
  ui.painter().convex_filled(pts, {f(d.r), f(d.g), f(d.b), f(d.a)});
  ui.painter().polyline(pts, true, 1.5f, d);
  ui.painter().pop_clip();
}

}  // namespace qv_scan_window::popup
