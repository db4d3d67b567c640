// One frame of the centre view over the workspace: the steps of centre.hpp
// in their order, the labels over the view and the instruments around it.
#include "qv_workspace/view/centre_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "qv_module_api/command_spec.hpp"
#include "qv_i18n/i18n.hpp"
#include "qv_module_api/ui.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/tokens.hpp"
#include "qv_ui/toolkit/widgets.hpp"
#include "qv_workspace/loader.hpp"
#include "qv_workspace/scans/scans.hpp"
#include "qv_workspace/view/aligner.hpp"
#include "qv_workspace/view/centre.hpp"
#include "qv_workspace/view/draw.hpp"
#include "qv_workspace/view/overlay.hpp"
#include "qv_workspace/view/toasts.hpp"
#include "qv_workspace/view/toolbar.hpp"

namespace qv_workspace::view {

using qv_case::ScanRole;
using qv_ui::Rect;
using qv_ui::Vec2;
using qv_viewport::Vec3;
using workspace::Workspace;

namespace {

// A level above 3 is clamped before the cast, so 7 becomes 3. The sticky flag has no place in the
// result, which is why add_toast passes it on separately.
qv_module_api::Toast module_toast(const ViewToast& t) {
  return {qv_module_api::ToastLevel(std::min<uint8_t>(t.level, 3)), t.key, t.detail};
}
void add_toast(Workspace& ws, const ViewToast& t) { ws.toast(module_toast(t), t.sticky); }

using qv_viewport::dot;
Vec3 sub(Vec3 a, Vec3 b) { return a - b; }

// The arches a label may point at: a shown scan of the role, or a shown 3D
// tooth of it.
std::pair<bool, bool> arches_shown(const qv_case::CaseState& state, std::span<const qv_viewport::ViewMesh> meshes) {
  // Both flags start false and one visible mesh is enough to set its arch. A separate tooth mesh
  // counts even when the case has no scan of that role.
  bool upper = false, lower = false;
  const qv_case::Scan* su = state.case_.scan(ScanRole::Upper);
  const qv_case::Scan* sl = state.case_.scan(ScanRole::Lower);
  for (const auto& m : meshes) {
    if (!m.visible) continue;  // a hidden arch's scan stays in the list
    if (su && m.id == ids::scan_id(su->id)) upper = true;
    if (sl && m.id == ids::scan_id(sl->id)) lower = true;
    if (auto fdi = manual::tooth_of_mesh(m.id)) (overlay::upper_tooth(*fdi) ? upper : lower) = true;
  }
  return {upper, lower};
}

// Takes the first leaf in menu order whose command is an import of scans. Without one the result
// is empty, and centre then falls back to its own fixed command name.
std::optional<std::string> import_command(const qv_module_api::MenuTree& menu) {
  auto w = menu.iter();
  while (auto e = w.next())
    if (const auto* leaf = e->second->command(); leaf && qv_module_api::is_import_scans_command(leaf->command))
      return std::string(leaf->command);
  return std::nullopt;
}

}  // namespace

namespace {

// Works out screen positions only and paints nothing, which is what lets tooth_labels keep the
// result from frame to frame. An input added here that changes the result also needs a place in
// the LabelsKey built there. Each kind of label goes through the same sieve: arch shown, in front
// of the eye, not covered by a mesh.
labels::Drawn place_labels(const qv_case::CaseState& state, const labels::Anchors& anchors,
                           std::span<const qv_viewport::ViewMesh> meshes, const LabelsFrame& f) {
  labels::Drawn out;
  const qv_viewport::Viewport& vp = *f.viewport;
  const Vec3 eye = vp.camera.eye();
  Vec3 fwd = sub(vp.camera.target, eye);
  const float len = std::sqrt(dot(fwd, fwd));
  // The negated test also catches NaN. The second test catches a length so small that its
  // reciprocal overflows to infinity. With the eye on the target there is no view direction to
  // measure depth along, so no labels are placed.
  if (!(len > 0) || !std::isfinite(1 / len)) return out;
  fwd = {fwd.x / len, fwd.y / len, fwd.z / len};
  const auto [upper, lower] = arches_shown(state, meshes);
  auto visible = [&](unsigned fdi) { return overlay::upper_tooth(fdi) ? upper : lower; };
  // A point is hidden when the mesh hit at its screen position lies nearer to the eye by more than
  // t, measured along the view direction. With the hit at depth 48 and the point at depth 50 the
  // difference is -2: hidden for t = 1, still shown for t = 3. The slack keeps a label from being
  // covered by the very surface it sits on.
  auto hidden = [&](Vec3 p, qv_viewport::Vec2 s, float t) {
    const auto hit = vp.pick_at(f.rect, s);
    return hit && dot(sub(hit->point, p), fwd) < -t;
  };
  const Rect clip{{f.rect.min.x, f.rect.min.y}, {f.rect.max.x, f.rect.max.y}};
  auto inside = [&](Vec2 p) { return p.x >= clip.min.x && p.x <= clip.max.x && p.y >= clip.min.y && p.y <= clip.max.y; };
  struct Kept {
    float depth;
    size_t key;
    Vec2 at;
  };
  // Nearest first. The sort is stable, so labels at equal depth keep their input order and do not
  // swap places between frames.
  auto by_depth = [](std::vector<Kept>& kept) {
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.depth < b.depth; });
  };
  if (f.numbers) {
    std::vector<Kept> kept;
    for (const auto& a : anchors.anchors) {
      if (!visible(a.fdi)) continue;
      // With a stage given, the anchor moves along with the tooth's pose at that stage; without
      // one it stays where it was computed.
      const Vec3 p = f.stage ? labels::posed_point(state, f.stage, a.fdi, a.point) : a.point;
      const float depth = dot(sub(p, eye), fwd);
      // Drops points behind the eye or level with it, whose projection would be meaningless.
      // Written as a negation so that a NaN depth is dropped too.
      if (!(depth > 0)) continue;
      const auto s = vp.screen_pos(f.rect, p);
      if (hidden(p, s, 1.0f)) continue;
      kept.push_back({depth, a.fdi, {s.x, s.y}});
    }
    by_depth(kept);
    std::vector<labels::ChipEntry> entries;
    for (const auto& k : kept) entries.push_back({uint8_t(k.key), k.at});
    out.chips = labels::place_chips(entries, 28, clip);
  }
  const auto* s = overlay::aligners(state);
  if (f.ipr && s) {
    const auto marks = labels::ipr_marks(*s, state.case_.world_frame.from_case);
    std::vector<Kept> kept;
    // The index into marks travels along as the key, because sorting by depth breaks the match
    // between positions in kept and in marks.
    for (size_t k = 0; k < marks.size(); ++k) {
      const auto& m = marks[k];
      if (!(m.upper ? upper : lower)) continue;
      const Vec3 pa = f.stage ? labels::posed_point(state, f.stage, m.fdi_a, m.a) : m.a;
      const Vec3 pb = f.stage ? labels::posed_point(state, f.stage, m.fdi_b, m.b) : m.b;
      // Each end is posed with its own tooth before the middle is taken, so the mark stays between
      // the two teeth when they move differently.
      const Vec3 mid{(pa.x + pb.x) * 0.5f, (pa.y + pb.y) * 0.5f, (pa.z + pb.z) * 0.5f};
      const float depth = dot(sub(mid, eye), fwd);
      if (!(depth > 0)) continue;
      const auto at = vp.screen_pos(f.rect, mid);
      // The middle of two surface points can lie below the surface, and it gets more slack here
      // than the tooth numbers do: 3 units against 1.
      if (hidden(mid, at, 3.0f)) continue;
      // Outside the view it gets no chip: left out here, so that every
      // kept mark has its chip at the same position.
      if (!inside({at.x, at.y})) continue;
      kept.push_back({depth, k, {at.x, at.y}});
    }
    by_depth(kept);
    std::vector<labels::ChipEntry> entries;
    // The chip entry holds only eight bits, so an index of 300 is passed as 255. No amount gets
    // mixed up by this, since amounts are looked up through kept and not through the entry.
    for (const auto& k : kept) entries.push_back({uint8_t(std::min<size_t>(k.key, 255)), k.at});
    const auto chips = labels::place_chips(entries, 36, clip);
    // Chips and kept marks are paired by position, so the entries must be passed in the order of
    // kept. The amount comes from the original mark through the stored key.
    for (size_t i = 0; i < chips.size() && i < kept.size(); ++i)
      out.ipr.push_back({chips[i], kept[i].at, marks[kept[i].key].amount_mm});
  }
  if (f.marks && s) {
    for (const auto& seed : s->seeds) {
      if (!visible(seed.fdi.get())) continue;
      // Seeds are stored in case coordinates and have to be brought into the world frame before
      // projecting. Unlike the numbers and the IPR marks, they are not posed to the stage.
      const auto w = state.case_.world_frame.from_case.apply_point(seed.position);
      const Vec3 p{float(w[0]), float(w[1]), float(w[2])};
      if (!(dot(sub(p, eye), fwd) > 0)) continue;
      const auto at = vp.screen_pos(f.rect, p);
      if (hidden(p, at, 1.6f)) continue;
      // The size is a world length of 0.8 converted at the seed's own position, so a gem grows and
      // shrinks with the zoom.
      out.gems.push_back({{at.x, at.y}, vp.screen_length(f.rect, p, 0.8f), seed.fdi.get()});
    }
  }
  return out;
}

}  // namespace

// Places or reuses the labels, paints them, then resolves the click against the same positions
// that were painted. A click on a chip comes back as an action when Alt is held and as a tooth
// number otherwise; this function carries out neither. Without a viewport, state or anchors the
// result is empty.
LabelsResult tooth_labels(qv_ui::Ui& ui, const StatePtr& state_ptr, const std::shared_ptr<const labels::Anchors>& anchors,
                          std::span<const qv_viewport::ViewMesh> meshes, const LabelsFrame& f, LabelsCache* cache) {
  LabelsResult out;
  if (!f.viewport || !state_ptr || !anchors) return out;
  const qv_case::CaseState& state = *state_ptr;
  const Vec3 eye = f.viewport->camera.eye();
  if (cache) {
    // Everything that decides where labels land goes into the key: camera, rectangle, scene
    // content, anchors, case state, stage and the three switches. Hover, brush and clicks are left
    // out because they are evaluated on every call after the lookup, so moving the pointer does
    // not place the labels again.
    LabelsKey key{f.viewport->camera,
                  {f.rect.min.x, f.rect.min.y, f.rect.max.x, f.rect.max.y},
                  f.viewport->content.content_generation,
                  anchors,
                  StateRef(state_ptr),
                  f.stage ? std::optional<uint32_t>(f.stage->index) : std::nullopt,
                  f.numbers,
                  f.marks,
                  f.ipr};
    if (!(cache->key && *cache->key == key)) {
      cache->drawn = place_labels(state, *anchors, meshes, f);
      cache->key = std::move(key);
    }
    out.drawn = cache->drawn;
  } else {
    out.drawn = place_labels(state, *anchors, meshes, f);
  }
  std::optional<uint8_t> alt_hovered;
  if (f.alt && f.input && f.input->hovered && f.input->latest)
    alt_hovered = labels::hit_test(out.drawn, {f.input->latest->x, f.input->latest->y});
  // The brush's tooth and the Alt-hovered chip are both highlighted.
  std::optional<uint8_t> brushed;
  if (f.brush_open && f.brush_tooth) brushed = f.brush_tooth;
  const Rect clip{{f.rect.min.x, f.rect.min.y}, {f.rect.max.x, f.rect.max.y}};
  // IPR marks are painted first, so where the two overlap the tooth chips lie on top.
  paint_ipr(ui, clip, out.drawn.ipr);
  paint_chips(ui, clip, out.drawn.chips, brushed, alt_hovered);
  if (f.input && f.input->clicked && f.input->primary_click && f.input->pointer) {
    const Vec2 q{f.input->pointer->x, f.input->pointer->y};
    const auto hit = labels::hit_test(out.drawn, q);
    if (f.alt) {
      // An Alt-click that misses the chips can still name a tooth through the mesh under the
      // pointer: first by the target found at the clicked point, then by the tooth the mesh itself
      // stands for. A chip under the pointer wins over both.
      std::optional<uint16_t> fallback;
      if (f.clicked) {
        if (auto t = manual::target_of(state, *f.clicked, eye)) fallback = t->label;
        else if (auto n = manual::tooth_of_mesh(f.clicked->entry)) fallback = *n;
      }
      if (hit) out.action = manual::ChooseBrush{*hit};
      else if (fallback) out.action = manual::ChooseBrush{uint8_t(*fallback > 255 ? 0 : *fallback)};
    } else if (hit) {
      out.clicked = hit;
    }
  }
  return out;
}

// Joins the jaws shown, the view direction and, when given, the stage. A stage below ten gets a
// leading zero, so 3 reads 03 while 12 stays 12.
std::string caption_text(const ViewState& v, const toolbar::CaseView& c, std::optional<uint32_t> stage) {
  loader();
  const char* jaws = v.upper_on && v.lower_on ? "ws-jaw-both"
                     : v.upper_on            ? "ws-jaw-upper"
                     : v.lower_on            ? "ws-jaw-lower"
                                             : "ws-jaw-none";
  const char* view = "ws-caption-front";
  switch (v.view_choice) {
    case ViewChoice::Front: view = "ws-caption-front"; break;
    case ViewChoice::Left: view = "ws-caption-left"; break;
    case ViewChoice::Right: view = "ws-caption-right"; break;
    case ViewChoice::Back: view = "ws-caption-back"; break;
    case ViewChoice::Occlusal:
      // The lower wording applies when the upper arch is switched off, and also when it is on but
      // the case holds only a lower scan. With both arches off it is the lower wording too.
      view = !v.upper_on || (!c.has_upper && c.has_lower) ? "ws-caption-occlusal-lower" : "ws-caption-occlusal-upper";
      break;
  }
  std::string out = qv_i18n::tr(jaws) + ", " + qv_i18n::tr(view);
  if (stage) {
    std::string n = std::to_string(*stage);
    if (n.size() < 2) n = "0" + n;
    out += ", " + qv_i18n::tr_args("ws-caption-stage", {{"stage", n}});
  }
  return out;
}

CentreView::CentreView(const qv_viewport::GlTextureRegistry* registry) : registry_(registry) {}

// The callbacks hold a reference to the workspace, so a host must not outlive it.
manual::RunHost CentreView::run_host(Workspace& ws) {
  manual::RunHost h;
  h.specs = ws.specs;
  h.run = [&ws](std::unique_ptr<qv_command::Command> c) { ws.run_command(std::move(c)); };
  h.toast = [&ws](const ViewToast& t) { add_toast(ws, t); };
  h.record = hooks.record;
  return h;
}

// The state is the one current when the host is built, while the view is a pointer to the live
// one. A host kept across a change of state would go on showing its tools the old state, so build
// a new one for each use.
manual::ToolHost CentreView::tool_host(Workspace& ws) {
  manual::ToolHost h;
  h.specs = ws.specs;
  h.select_step = [&ws](std::string_view step) { return ws.select_command(step); };
  h.drop_region = [&ws] { ws.clear_region(); };
  h.toast = [&ws](const ViewToast& t) { add_toast(ws, t); };
  h.current = ws.current();
  h.view = &ws.view;
  return h;
}

manual::CardHost CentreView::card_host(Workspace& ws, const qv_ui::Context& ctx) {
  manual::CardHost h;
  // The advanced switch lives in the UI context's temporary storage and counts as off while nobody
  // has set it.
  h.advanced = ctx.temp_bool(qv_module_api::advanced_ui_id().hash).value_or(false);
  h.stage = hooks.stage ? hooks.stage(ws) : 0;
  h.current = ws.current();
  h.run = run_host(ws);
  h.tools = tool_host(ws);
  h.toast = [&ws](const ViewToast& t) { add_toast(ws, t); };
  // A running save does not count as busy, so the tools stay usable while the case is being
  // written.
  h.busy = std::any_of(ws.running.begin(), ws.running.end(), [](const auto& r) { return !r.is_save(); });
  h.arch_edit = &arch_edit;
  return h;
}

void CentreView::tool_controls(Workspace& ws, qv_ui::Ui& ui) { manual::tool_controls(ui, ws.manual, card_host(ws, ui.ctx())); }

// Building the host needs a UI context, so without one no keys are handled. The sequence gets the
// keys before the bite tool does.
void CentreView::tool_keys(Workspace& ws, keys::KeyInput& keys) {
  if (!ws.ctx) return;
  const auto host = card_host(ws, *ws.ctx);
  manual::sequence_keys(ws.manual, keys, host);
  manual::bite_keys(ws.manual, keys, host);
}

namespace {
// What an edit of the selected component does (the card's advanced caption).
std::string edit_caption(const qv_case::CaseState& state, const Component& c, uint32_t stage) {
  switch (c.kind) {
    case Component::Kind::Tooth: {
      // When the tooth cannot be moved at this stage, the error is itself a translation key and
      // its text becomes the caption.
      const auto move = select::tooth_move_at(state, c.fdi, stage);
      if (!move) return qv_i18n::tr(move.error());
      return qv_i18n::tr_args("ws-sel-what-tooth", {{"stage", std::to_string(stage)}});
    }
    case Component::Kind::Gingiva: return qv_i18n::tr("ws-sel-what-arch");
    case Component::Kind::Scan: {
      const auto* scan = state.case_.scan_by_id(c.scan);
      // A scan that is no longer found gets the same text as a bite scan.
      return qv_i18n::tr(scan && scan->role != qv_case::ScanRole::Bite ? "ws-sel-what-arch" : "ws-sel-what-bite");
    }
  }
  return {};
}
}  // namespace

// Fills the card from the current state, draws it, then applies what was clicked. An edit runs
// through two stages: while it lasts, sel.drag shows it in the view without touching the case; on
// release or on a typed value it becomes one command and its last position moves to sel.preview.
// The members edit and typing carry an unfinished entry from frame to frame.
void CentreView::selection_inspector(Workspace& ws, qv_ui::Ui& ui) {
  Selection& sel = ws.selection;
  if (!sel.selected) {
    edit.reset();
    typing.reset();
    return;
  }
  const Component c = *sel.selected;
  // A half-typed value belongs to the component it was started on; kept after a change of
  // selection, it would be applied to the wrong one.
  if (typing && !(typing->component == c)) typing.reset();
  const StatePtr state = ws.current();
  const uint32_t stage = hooks.stage ? hooks.stage(ws) : 0;
  const bool advanced = ui.ctx().temp_bool(qv_module_api::advanced_ui_id().hash).value_or(false);
  const auto src = inspector::readout_source(*state, c, stage);
  const auto size = inspector::size_of(*state, c);
  CardState card;
  card.name = select::name(c, *state);
  card.hidden = select::shown_ids(*state, c, ws.view.meshes).empty();
  card.mode = sel.gizmo_mode;
  if (advanced && src) card.readout = select::readout(src->move, src->pivot);
  if (advanced) card.caption = edit_caption(*state, c, stage);
  card.size = size;
  // In scale mode a component without a known size has nothing to scale, and the card is told so.
  card.no_scale = sel.gizmo_mode == qv_viewport::GizmoMode::Scale && !size;
  card.scan = c.kind == Component::Kind::Scan;
  if (card.scan) card.remove_locked = scans::scan_removal_locked(ws, c.scan);
  card.enabled = !ws.is_busy();
  card.edit = edit;
  card.typing = typing ? &*typing : nullptr;
  const CardClick click = selection_card(ui, card);
  // The parameters are built first, so an edit that yields none ends quietly before the busy
  // check. sel.preview is set only once the command is certain to be started; a refused edit
  // leaves it alone.
  auto send = [&](const qv_json::Value& body, std::optional<qv_viewport::GizmoDelta> shown) {
    auto params = inspector::transform_params(*state, c, stage, body);
    if (!params || ws.refuse_busy()) return;
    sel.preview = shown;
    manual::run_manual(ws.manual, "aligners.components.transform", std::move(*params), run_host(ws));
  };
  if (click.deselect) {
    edit.reset();
    typing.reset();
    ws.clear_selection();
    sel.preview.reset();
    return;
  }
  // The pending edit and both previews were made for the old mode and would be misread in the new
  // one.
  if (click.mode) {
    sel.gizmo_mode = *click.mode;
    edit.reset();
    typing.reset();
    sel.drag.reset();
    sel.preview.reset();
  }
  if (click.editing) {
    // The preview is computed from the committed source and the current value each time, not added
    // to the previous preview, so a long drag does not pile up rounding errors.
    edit = click.editing;
    if (edit->row == inspector::Row::Size)
      sel.drag = size ? inspector::size_preview(*size, edit->value, select::pivot_of(*state, c, ws.view.meshes))
                      : std::nullopt;
    else
      sel.drag = src ? inspector::preview(*src, *edit) : std::nullopt;
  }
  // The edit and the drag are copied before the resets because both are still needed: commit turns
  // the edit into a command body, and send passes the drag on as the preview. If commit yields no
  // body, nothing is sent and the component is shown in its old place again.
  if (click.released && edit) {
    const inspector::Edit e = *edit;
    const auto shown = sel.drag;
    edit.reset();
    sel.drag.reset();
    if (auto body = inspector::commit(*state, src, size, e)) send(*body, shown);
  }
  if (click.start_typing) {
    const inspector::Edit& e = *click.start_typing;
    // Positions start typing with two decimals, rotations with one and sizes with three.
    const int decimals = e.row == inspector::Row::Position ? 2 : e.row == inspector::Row::Rotation ? 1 : 3;
    std::string text = entry_text(e.value, decimals);
    typing = Typing{c, e.row, e.axis, {text, text}};
    edit.reset();
    sel.drag.reset();
  }
  if (click.cancel_typing) {
    typing.reset();
    edit.reset();
    sel.drag.reset();
  }
  if (click.typed) {
    // One absolute move to the typed value, previewed until it lands.
    const inspector::Edit e = *click.typed;
    typing.reset();
    edit.reset();
    sel.drag.reset();
    std::optional<qv_viewport::GizmoDelta> shown;
    if (e.row == inspector::Row::Size)
      shown = size ? inspector::size_preview(*size, e.value, select::pivot_of(*state, c, ws.view.meshes)) : std::nullopt;
    else
      shown = src ? inspector::preview(*src, e) : std::nullopt;
    if (auto body = inspector::commit(*state, src, size, e)) send(*body, shown);
  }
  // A reset sends no preview along, which also clears one left by an earlier edit.
  if (click.reset) send(inspector::reset_body(c, src.has_value()), std::nullopt);
  if (click.remove && !card.remove_locked) scans::ask_remove_scan(ws, c.scan);
}

// Runs one frame in a fixed order. The scene and the toolbar layout come before the viewport,
// which needs both; labels and tool events follow, because they need its camera and picks;
// controls over the view come last. The state is fetched once at the top, so all steps see the
// same case even if a command started on the way replaces it.
void CentreView::centre(Workspace& ws, qv_ui::Ui& ui) {
  // Cleared first, so that a frame that draws no view leaves no labels or response from the one
  // before.
  last = Frame{};
  const StatePtr state = ws.current();
  ViewState& v = ws.view;
  Selection& sel = ws.selection;
  const auto& pal = qv_ui::theme::colors(ui);
  const auto& tk = qv_ui::tokens();
  manual::Manual& m = ws.manual;
  const std::optional<uint8_t> tool = m.tool ? std::optional<uint8_t>(uint8_t(*m.tool)) : std::nullopt;
  const bool tool_open = tool.has_value();
  const uint32_t stage = hooks.stage ? hooks.stage(ws) : 0;
  const bool busy = std::any_of(ws.running.begin(), ws.running.end(), [](const auto& r) { return !r.is_save(); });
  const bool advanced = ui.ctx().temp_bool(qv_module_api::advanced_ui_id().hash).value_or(false);
  // The arch line takes part only while its tool is open and the line is not hidden.
  const bool line_open = tool == centre::kLine && !arch_edit.hidden;

  // 1-4: layers, contacts, arches, scene.
  centre::brush_layers(v, tool);
  const auto contacts = centre::contact_step(v, state, ws.jobs);
  if (contacts.toast) add_toast(ws, *contacts.toast);
  // The map is computed in the background. Asking for another frame lets its result appear without
  // any movement of the pointer.
  if (contacts.pending) ui.ctx().request_repaint_after(std::chrono::milliseconds(60), "contact map");
  centre::arch_visibility(v, state->case_);
  centre::SceneRequest req;
  req.state = state;
  req.module = ws.module.get();
  req.timeline_stage = stage;
  req.overlay0 = hooks.overlay0 && hooks.overlay0(ws);
  req.tool = tool;
  // The bite slot is passed on only while the bite tool is open; otherwise 255 goes in its place.
  req.bite_step = tool == centre::kBite ? m.bite.slot : 255;
  req.region_shown = ws.region.shown;
  req.selected = sel.selected;
  req.line_hidden = arch_edit.hidden;
  req.contacts = contacts.colours;
  req.enamel = scene_color(pal.model_enamel);
  req.target = scene_color(pal.model_target);
  req.aligner = scene_color(pal.model_aligner);
  const auto sync = centre::sync_scene(v, req);
  last.rebuilt = sync.rebuilt;
  if (sync.repaint_60ms) ui.ctx().request_repaint_after(std::chrono::milliseconds(60), "stage scene");

  // 5: selection meshes, highlight and gizmo.
  centre::selection_to_viewport(sel, v, *state, tool_open, stage, busy, ws.region.shown);

  // 6: layout.
  const Rect area = ui.max_rect();
  const Rect overlay{{area.min.x + 16, area.min.y + 16}, {area.max.x - 16, area.max.y - 16}};
  // The 108 kept free on the right is the view cube's 100 plus a gap of 8. In an area 1000 wide
  // the overlay has 968 and the rows may use 860. A very narrow area gives 0, not a negative
  // width.
  const auto rows = toolbar::toolbar_rows([&](std::string_view k) { return segment_of_key(ui, k); },
                                          std::max(overlay.width() - 108, 0.0f), advanced);

  // 7-8: anchors, region, arch line.
  const bool teeth = centre::effective_teeth(v, tool, ws.region_on_tooth());
  const auto anchors = centre::anchors(v, state, teeth);
  std::shared_ptr<const RegionData> shown_region;
  if (ws.region.shown) {
    const qv_module_api::CommandSpec* spec = nullptr;
    // If several specs share the id, the last one is used; without a match the pointer stays null.
    for (const auto& s : ws.specs)
      if (s.id == kToothRegionCommand) spec = &s;
    shown_region = region::region_data(ws.region, sel.selected, state, spec, &ws.jobs);
    if (ws.region.pending) ui.ctx().request_repaint_after(std::chrono::milliseconds(60), "tooth region");
  }
  if (line_open) arch_edit.follow(*state);

  // 9: the viewport.
  std::optional<qv_viewport::ViewportResponse> response;
  qv_viewport::ViewInput input;
  // Without a viewport or a texture registry only the background is painted. The response then
  // stays empty, which skips labels, tool events and selection input below, while the toolbar,
  // caption and toasts still appear.
  if (!v.viewport || !registry_) {
    ui.painter().rect_filled(area, 0, pal.bg_viewport);
    ui.allocate_space(area.size());
    ws.view_rect = area;
  } else {
    // These options depend on the number of toolbar rows, so the layout above has to be done
    // first.
    centre::viewport_options(v, tool, rows.size(), pal.bg_viewport, pal.select_blue, tk.stroke.selected_tooth);
    auto& vp = *v.viewport;
    // The toolbar, view cube and buttons drawn over the view take the
    // pointer from it.
    const qv_ui::Response r =
        ui.allocate_exact_size(area.size(), qv_ui::Sense::ClickAndDrag, "qv-workspace-view", qv_ui::Ui::Overlap::Below);
    input = qv_viewport::view_input(ui, r);
    response = vp.ui(input);
    // The image is drawn with its vertical texture coordinates swapped, because OpenGL textures
    // start at the bottom row and the screen at the top.
    if (vp.last_result.image && vp.texture)
      ui.painter().image({registry_->native(*vp.texture)}, r.rect, {{0, 1}, {1, 0}}, {255, 255, 255, 255});
    ws.view_rect = r.rect;
  }
  last.response = response;

  // 10: labels and the manual tools' events.
  std::vector<manual::Event> events;
  LabelsResult labels_out;
  if (response) {
    const auto& vp = *v.viewport;
    LabelsFrame lf;
    lf.viewport = &vp;
    lf.rect = vp.last_rect;
    lf.input = &input;
    lf.clicked = response->clicked;
    lf.alt = ui.ctx().modifiers().alt;
    lf.numbers = v.numbers_on;
    lf.marks = v.marks_on;
    lf.ipr = v.ipr_on;
    // Stage 0 leaves the pointer null, so labels stay at their unposed anchors.
    if (stage != 0)
      if (const auto* al = overlay::aligners(*state)) lf.stage = overlay::stage(*al, stage);
    lf.brush_open = tool == centre::kBrush;
    lf.brush_tooth = m.tooth;
    labels_out = tooth_labels(ui, state, anchors, v.meshes, lf, &labels_);
    last.drawn = labels_out.drawn;
    manual::ViewFrame mf;
    mf.rect = ws.view_rect;
    mf.dragging = input.down[0] && input.dragged;
    mf.drag_ended = input.drag_stopped;
    if (input.pointer) mf.drag_pointer = Vec2{input.pointer->x, input.pointer->y};
    mf.clicked = response->clicked;
    mf.hovered = response->hover;
    mf.alt = lf.alt;
    mf.shift = input.shift;
    mf.ctrl = input.ctrl;
    // The callbacks keep this rectangle by value and the viewport by reference; they are used only
    // within this block, while the viewport is certain to exist.
    const qv_viewport::Rect vr = vp.last_rect;
    mf.pick_at = [&vp, vr](Vec2 q) { return vp.pick_at(vr, {q.x, q.y}); };
    mf.screen_pos = [&vp, vr](Vec3 p) {
      const auto s = vp.screen_pos(vr, p);
      return Vec2{s.x, s.y};
    };
    mf.screen_length = [&vp, vr](Vec3 p, float l) { return vp.screen_length(vr, p, l); };
    // The flag tells whether a chip took the click; the 0 passed without one is only a filler.
    events = manual::collect(m, ui.painter(), pal, mf, labels_out.clicked.has_value(), labels_out.clicked.value_or(0));

    // 11: painting over the view; the scale.
    if (shown_region && !shown_region->margins.empty()) {
      // The margin is drawn with the transform of its arch's scan mesh, so it moves with the arch.
      // If that mesh is not in the list, it is drawn untransformed.
      qv_viewport::Mat4 place = qv_viewport::Mat4::identity();
      if (const qv_case::Scan* scan = state->case_.scan(overlay::arch_of(shown_region->fdi)))
        for (const auto& mesh : v.meshes)
          if (mesh.id == ids::scan_id(scan->id)) place = mesh.transform;
      region::paint_margin(ui.painter(), vp, vr, shown_region->margins, place, pal.model_margin);
    }
    if (tool == centre::kBite) {
      auto& p = ui.painter();
      // Projected markers can fall outside the view, and the clip keeps them from being painted
      // over neighbouring panels.
      p.push_clip(ws.view_rect);
      for (const auto& mk : m.bite.markers()) {
        const auto at = vp.screen_pos(vr, mk.at);
        const auto col = mk.upper ? pal.status_warning : pal.select_blue;
        p.circle_filled({at.x, at.y}, 5.0f, col);
        p.text({at.x + 7, at.y - 20}, 13.0f, pal.text_primary, std::to_string(mk.number));
      }
      p.pop_clip();
    }
    if (line_open)
      archline::viewport(arch_edit, ui, *state, {&vp, vr, &input, v.upper_on, v.lower_on});
    // Painted after the margin, the bite markers and the arch line, so the handles lie on top of
    // them.
    if (input.hovered && input.latest) qv_viewport::paint_transform_gizmo(vp, ui, input.latest);
    else qv_viewport::paint_transform_gizmo(vp, ui, std::nullopt);
  }
  last.points_per_mm = centre::points_per_mm(v, area.height());

  // 12: input.
  auto run = run_host(ws);
  auto tools = tool_host(ws);
  // The label's action goes ahead of the collected events, so a tooth chosen by Alt-click is
  // already set when they are handled.
  if (labels_out.action) manual::manual_action(m, std::move(*labels_out.action), run, tools);
  const Vec3 eye = v.viewport ? v.viewport->camera.eye() : Vec3{};
  // Exactly one reader gets each event: the bite tool if open, otherwise a running sequence,
  // otherwise the general handler. The first two use only clicks that hit a mesh, and of those
  // only the first pick.
  for (const auto& e : events) {
    if (tool == centre::kBite) {
      if (e.kind != manual::Event::Kind::Click || e.picks.empty()) continue;
      auto a = m.bite.click(*state, e.picks.front(), eye);
      // The last point registers: the tool closes first.
      if (std::holds_alternative<manual::Run>(a)) manual::close_tool(m, &v);
      manual::manual_action(m, std::move(a), run, tools);
      continue;
    }
    if (m.sequence) {
      if (e.kind == manual::Event::Kind::Click && !e.picks.empty())
        manual::manual_action(m, manual::sequence_click(m, *state, e.picks.front(), eye), run, tools);
      continue;
    }
    manual::manual_action(m, manual::handle(m, *state, e, eye), run, tools);
  }
  if (response) {
    const auto in = centre::handle_input(sel, v, *state, *response, labels_out.clicked, tool_open, stage, busy);
    if (in.repaint_now) ui.ctx().request_repaint_after(std::chrono::milliseconds(0), "gizmo drag");
    if (in.transform) {
      // A refused move will never land, so its preview is taken back at once.
      if (ws.refuse_busy()) sel.preview.reset();
      else manual::run_manual(m, "aligners.components.transform", std::move(*in.transform), run);
    }
    // A click on empty space (no label, no mesh) clears the selection.
    if (!tool_open && input.primary_click && !response->clicked && !response->gizmo_active && !response->gizmo &&
        !labels_out.clicked && sel.selected)
      ws.clear_selection();
  }
  for (const auto& t : centre::drain_feedback(*m.feedback, manual::feedback_toast, manual::marks_toasts))
    add_toast(ws, t);
  {
    bool running = m.sequence.has_value();
    // Remembers whether a sequence was open before the check, so that the toast appears only when
    // one was really ended.
    const bool was = running;
    StateRef started = m.sequence_case ? StateRef(m.sequence_case) : StateRef();
    if (auto key = centre::stale_sequence(running, started, state); key && was) {
      m.sequence.reset();
      m.sequence_case.reset();
      add_toast(ws, ViewToast{0, std::string(*key), std::nullopt, false});
    }
  }

  // Comes after the events, so a point picked in this very frame is already counted.
  if (auto key = centre::stale_bite_points(!m.bite.is_empty(), bite_points_on_, state)) {
    m.bite = bite::BitePicks{};
    add_toast(ws, ViewToast{0, std::string(*key), std::nullopt, false});
  }

  // 13: toolbar and caption.
  const auto cv = toolbar::CaseView::of(*state);
  const float bar_h = toolbar::toolbar_height(rows.size());
  const Rect card{overlay.min, {overlay.max.x - 108, overlay.min.y + bar_h + 8}};
  // The click is only noted while the toolbar is drawn and applied after the caption, so both show
  // the same view state within a frame.
  std::optional<ToolbarClick> clicked_bar;
  ui.child(card, [&](qv_ui::Ui& c) {
    qv_ui::widgets::Frame fr;
    fr.inner_margin = 4;
    fr.corner_radius = qv_ui::widgets::radius(6);
    fr.fill = pal.bg_raised;
    fr.stroke = {1, pal.border_subtle};
    const auto& sh = tk.shadow.e1_popover;
    fr.shadow = qv_ui::Shadow{int8_t(sh.offset.x), int8_t(sh.offset.y), uint8_t(sh.blur), uint8_t(sh.spread), sh.color};
    fr.show(c, [&](qv_ui::Ui& in) {
      ToolbarState ts{&v, teeth, aligner::aligner_shown(*state), advanced, state.get(),
                      ws.forced_to_scans(v)};
      clicked_bar = toolbar_ui(in, rows, ts);
    });
  });
  {
    // A case without stages gets a caption without a stage number.
    const std::optional<uint32_t> shown_stage =
        toolbar::last_stage(*state) > 0 ? std::optional<uint32_t>(stage) : std::nullopt;
    const std::string text = caption_text(v, cv, shown_stage);
    const std::string icons = qv_ui::fonts::key(qv_ui::fonts::icon(14).family);
    const std::string medium = qv_ui::fonts::key(qv_ui::fonts::medium(12).family);
    const Vec2 isz = ui.text_size_in(icons, "\uE220", 14), tsz = ui.text_size_in(medium, text, 12);
    const float h = std::max(isz.y, tsz.y) + 8;
    // The width is a margin of 10 on each side, the icon, a gap of 6 and the text: an icon 14 wide
    // and a text 100 wide give 140.
    const Rect pill{{card.min.x, card.max.y + 8}, {card.min.x + 20 + isz.x + 6 + tsz.x, card.max.y + 8 + h}};
    auto& p = ui.painter();
    qv_ui::Color fill = pal.bg_panel;
    // Takes the panel colour at nine tenths of its opacity: an alpha of 200 becomes 180.
    fill.a = uint8_t(std::lround(fill.a * 0.9f));
    p.rect_filled(pill, h / 2, fill);
    p.rect_stroke(pill, h / 2, 1, pal.border_subtle);
    p.text_in({pill.min.x + 10, pill.center().y - isz.y / 2}, icons, 14, 0, pal.text_secondary, "\uE220");
    p.text_in({pill.min.x + 10 + isz.x + 6, pill.center().y - tsz.y / 2}, medium, 12, 0, pal.text_primary, text);
  }
  if (clicked_bar) {
    toolbar::Toasts ts;
    // A true result means the click is left for the aligner layer, which needs the case and not
    // just the view. An answer without a command brings at most a toast; otherwise the command is
    // run.
    if (toolbar::apply_click(v, cv, clicked_bar->item, clicked_bar->button, advanced, ts)) {
      const auto a = aligner::toggle_layer(*state, stage);
      if (a.command.empty()) {
        if (a.toast) ts.push_back(*a.toast);
      } else {
        ws.run_button_command(a.command, a.params, a.job_label);
      }
    }
    for (const auto& t : ts) add_toast(ws, t);
  }

  // 14: view cube.
  const Rect cube{{overlay.max.x - 100, overlay.min.y}, {overlay.max.x, overlay.min.y + 100}};
  if (auto face = view_cube(ui, cube, toolbar::camera_rotation(v, cv))) centre::cube_view(v, *face);

  // 15: empty state.
  if (state->case_.scans.empty()) {
    const Vec2 c = area.center();
    const auto click =
        empty_state(ui, {{c.x - 200, c.y - 90}, {c.x + 200, c.y + 90}}, !v.viewport, static_cast<bool>(hooks.scan));
    if (click.scan) hooks.scan(ws);
    if (click.import) {
      // The menu's own import command is tried first; the fixed name serves when the menu has none
      // or it cannot be selected.
      const auto cmd = import_command(ws.menu);
      if (cmd && ws.select_command(*cmd)) ws.run_leaf(*ws.selected);
      else ws.run_leaf("import-scans");
    }
  }

  // 16: legends and scale bar.
  if (v.contacts_on) contact_legend(ui, overlay);
  else if (advanced) legend(ui, overlay);
  // The scale is known only if the view could supply one for this height, so the bar may be
  // missing even in advanced mode.
  if (advanced && last.points_per_mm) scale_bar(ui, overlay, *last.points_per_mm);

  // 17-18: drop overlay and toasts.
  if (files_dropped && !ws.pending_exit) drop_overlay(ui, area);
  // Cleared every frame, even when the overlay was held back by a pending exit, so it has to be
  // set again for each frame that should show it.
  files_dropped = false;
  // Drawn last, so toasts lie over everything else and those added during this frame are included.
  toasts::toasts_ui(ui, overlay, ws);
}

}  // namespace qv_workspace::view
