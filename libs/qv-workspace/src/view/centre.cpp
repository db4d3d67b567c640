/*
 * Connects the view state, the case and the 3D viewport for the central area, and places the tooth
 * numbers and IPR marks drawn over it. Scene requests are condensed into a key, and meshes are
 * rebuilt only when the key changes or the last build was incomplete. Contact colours come from a
 * background job that is polled from frame to frame. Pointer responses become selection changes or
 * a transform for the caller to run, and the selection is then pushed back into the viewport as
 * highlight and gizmo. The label functions work in world coordinates.
 */
#include "qv_workspace/view/centre.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "qv_workspace/view/overlay.hpp"

namespace qv_workspace::centre {

using qv_case::ScanRole;

// The brush, clean, seeds and bite tools, contact colours and an open region on a tooth each
// suffice on their own.
bool forced_to_scans(const ViewState& v, std::optional<uint8_t> tool, bool region_on_tooth) {
  const bool scan_tool = tool && (*tool == kBrush || *tool == kClean || *tool == kSeeds || *tool == kBite);
  return scan_tool || v.contacts_on || region_on_tooth;
}

void brush_layers(ViewState& v, std::optional<uint8_t> tool) {
  if (tool == kBrush) {
    // The user's settings are saved only on the first call with the brush. A second save would
    // store the forced values and lose the originals. Putting the brush away restores both,
    // dropping changes made to them in the meantime.
    if (!v.brush_layers) {
      v.brush_layers = std::pair{v.colours_on, v.numbers_on};
      v.colours_on = v.numbers_on = true;
    }
  } else if (v.brush_layers) {
    std::tie(v.colours_on, v.numbers_on) = *v.brush_layers;
    v.brush_layers.reset();
  }
}

// Meant to be called repeatedly while contacts are on: the first call for a state starts the job,
// later ones report pending until its result is in, and after that the cached colours are
// returned.
ContactStep contact_step(ViewState& v, const StatePtr& state, qv_jobs::JobSystem& jobs) {
  ContactStep out;
  if (!v.contacts_on || !state) return out;
  ContactCache& c = v.contact_cache;
  if (!c.state.is(state)) {
    // A new version: the old job's result is of no use any more.
    if (c.job) c.job->ctx().cancel_token().cancel();
    c = ContactCache{};
    c.state = StateRef(state);
    // The lambda holds its own shared pointer, so the state outlives the job even if the case
    // moves on to a new version.
    c.job = jobs.spawn("qv-contacts", [state](const qv_jobs::JobCtx&) -> ContactResult {
      auto r = overlay::contact_colors(*state);
      if (!r) return r.error();
      return std::make_shared<const ContactColors>(std::move(*r));
    });
  }
  if (!c.result && c.job) {
    if (auto done = c.job->try_take()) {
      c.job.reset();
      // A failure of the job itself and an error from the colour computation both end up as a
      // string, so one branch below handles them.
      if (*done) c.result = std::move(**done);
      else c.result = done->error().message();
    }
  }
  if (!c.result) {
    out.pending = true;
    return out;
  }
  // Switching contacts off and clearing the cache makes the toast appear once. Turning contacts on
  // again starts a fresh job.
  if (const auto* err = std::get_if<std::string>(&*c.result)) {
    out.toast = ViewToast{2, "ws-toast-contacts-unavailable", *err, false};
    v.contacts_on = false;
    v.contact_cache = ContactCache{};
    return out;
  }
  out.colours = std::get<std::shared_ptr<const ContactColors>>(*c.result);
  return out;
}

// Keeps the view from going blank when the only visible arch has no scan: with just a lower scan
// and only upper switched on, lower is switched on as well. If the user has turned both off, they
// stay off.
void arch_visibility(ViewState& v, const qv_case::Case& c) {
  const bool upper = c.scan(ScanRole::Upper) != nullptr, lower = c.scan(ScanRole::Lower) != nullptr;
  if (v.upper_on) {
    if (!upper && lower) v.lower_on = true;
  } else if (v.lower_on && !lower) {
    v.upper_on = upper;
  }
}

std::optional<qv_json::Uuid> solo_scan(const qv_case::Case& c, std::optional<uint8_t> tool, uint8_t bite_step) {
  if (tool != kBite || bite_step > 3) return std::nullopt;
  // Step 0 shows the lower scan alone, step 2 the upper, steps 1 and 3 the bite scan; later steps
  // isolate nothing.
  const ScanRole role = bite_step == 0 ? ScanRole::Lower : bite_step == 2 ? ScanRole::Upper : ScanRole::Bite;
  const qv_case::Scan* s = c.scan(role);
  if (!s) return std::nullopt;
  return s->id;
}

// Translates the view settings and one request into the inputs of a mesh build. The key is
// optional and is filled from the same values, so the two cannot disagree.
SceneInputs scene_inputs(const ViewState& v, const SceneRequest& r, SceneKey* key) {
  SceneInputs in;
  in.state = r.state;
  in.module = r.module;
  const bool tooth_selected = r.selected && r.selected->kind == Component::Kind::Tooth;
  const bool region_on_tooth = r.region_shown && tooth_selected;
  if (region_on_tooth) in.selected_tooth = r.selected->fdi;
  in.focus_scan = r.state ? solo_scan(r.state->case_, r.tool, r.bite_step) : std::nullopt;
  // A region on a tooth or a scan shown alone refers to the starting position, so the timeline
  // stage is replaced by 0 and the stage 0 overlay is dropped.
  const bool initial = region_on_tooth || in.focus_scan;
  in.stage = initial ? 0 : r.timeline_stage;
  in.overlay_stage0 = initial ? false : r.overlay0;
  in.colours = v.colours_on;
  in.marks = v.marks_on;
  // The line tool shows the target without touching the user's own setting, unless the line is
  // hidden.
  in.show_target = v.target_on || (r.tool == kLine && !r.line_hidden);
  in.upper = v.upper_on;
  in.lower = v.lower_on;
  in.opacity = v.display_mode == DisplayMode::Transparent ? 0.5f : 1.0f;
  in.teeth = effective_teeth(v, r.tool, region_on_tooth);
  in.study = effective_study(v, r.tool, region_on_tooth);
  in.wait = false;
  in.contacts = r.contacts;
  in.enamel = r.enamel;
  in.target_colour = r.target;
  in.aligner_colour = r.aligner;
  // An input that alters the picture but is absent from the key would leave old meshes on screen.
  // Contact colours are not in it; sync_scene covers their arrival with its complete flag.
  if (key) {
    *key = SceneKey{StateRef(r.state), in.stage, in.overlay_stage0, v.colours_on, v.marks_on, v.numbers_on,
                    v.contacts_on, in.show_target, v.ipr_on, v.study_on, v.display_mode, in.teeth, in.study,
                    v.upper_on, v.lower_on, in.selected_tooth, in.focus_scan, r.enamel, r.target, r.aligner};
  }
  return in;
}

// Rebuilds the meshes if needed and hands them to the viewport. It expects r.state to be set. An
// incomplete build is shown anyway and a repaint is requested, so the next call tries again.
SceneSync sync_scene(ViewState& v, const SceneRequest& r) {
  SceneSync out;
  SceneKey key;
  const SceneInputs in = scene_inputs(v, r, &key);
  if (v.scene_key && v.scene_key->second && v.scene_key->first == key) return out;
  SceneMeshes built = view::scene_meshes(in);
  // Contact colours still computing in their job: this build is not the
  // last one, though the key will not change when they arrive.
  const bool complete = built.ready && !(v.contacts_on && !r.contacts);
  v.scene_key = std::pair{std::move(key), complete};
  out.repaint_60ms = !complete;
  std::vector<qv_json::Uuid> scans;
  for (const auto& s : r.state->case_.scans) scans.push_back(s.id);
  // The three comparisons must run before the stored values are overwritten below. An empty scan
  // list is no reason to fit, but it is stored, so scans that appear later are fitted. Other
  // changes, such as the stage or a layer, rebuild without moving the camera.
  const bool scans_changed = scans != v.scan_ids && !scans.empty();
  const bool solo_changed = v.solo_scan != in.focus_scan;
  const qv_case::Pose& frame = r.state->case_.world_frame.from_case;
  const bool frame_changed = v.world_frame != frame && !scans.empty();
  v.scan_ids = std::move(scans);
  v.solo_scan = in.focus_scan;
  v.world_frame = frame;
  v.meshes = std::move(built.meshes);
  // Lets holders of the meshes notice a new build, even one made under an unchanged key.
  ++v.scene_generation;
  out.rebuilt = true;
  out.fit = scans_changed || solo_changed || frame_changed;
  if (v.viewport) {
    v.viewport->appearance.wireframe = v.display_mode == DisplayMode::Wireframe;
    v.viewport->content.set_meshes(v.meshes);
    if (out.fit) v.viewport->content.fit_pending = true;
  }
  return out;
}

void viewport_options(ViewState& v, std::optional<uint8_t> tool, size_t toolbar_rows, qv_ui::Color background,
                      qv_ui::Color select_blue, float outline_width) {
  if (!v.viewport) return;
  auto& vp = *v.viewport;
  vp.background = view::outline_color(background);
  // Hover picking runs with no tool open, or with the brush or seeds tool.
  vp.appearance.hover_pick = !tool || *tool == kBrush || *tool == kSeeds;
  vp.appearance.selection_color = view::outline_color(select_blue);
  vp.appearance.outline_radius = outline_width;
  const float rows = float(std::max<size_t>(toolbar_rows, 1));
  // The top inset grows with the toolbar: two rows give 34 * 2 + 48 = 116, and zero rows count as
  // one, giving 82.
  vp.appearance.fit_insets = {16, 34 * rows + 48, 16, 16};
  // A one-time request. Without a viewport the function has already returned, so the request waits
  // for one.
  if (v.fit_requested) {
    v.fit_requested = false;
    vp.content.fit_pending = true;
  }
}

std::optional<float> points_per_mm(const ViewState& v, float area_height) {
  if (!v.viewport) return std::nullopt;
  const float h = v.viewport->camera.half_height();
  if (!(h > 0)) return std::nullopt;
  // The full visible height is twice half_height: an 800 point area over a half height of 20 gives
  // 20 points per unit.
  return area_height / (2 * h);
}

void cube_view(ViewState& v, uint8_t std_view) {
  // Indexed by the same number that is cast to StdView, so the order here must follow that enum.
  // Both 4 and 5 count as Occlusal.
  static constexpr ViewChoice kChoice[] = {ViewChoice::Front, ViewChoice::Back,     ViewChoice::Right,
                                           ViewChoice::Left,  ViewChoice::Occlusal, ViewChoice::Occlusal};
  if (std_view > 5) return;
  v.view_choice = kChoice[std_view];
  if (v.viewport) {
    v.viewport->set_view(static_cast<qv_viewport::StdView>(std_view));
    v.viewport->fit_request.reset();
    v.viewport->content.fit_pending = true;
  } else {
    // Without a viewport the view is remembered in pending_view instead of being applied.
    v.pending_view = std_view;
  }
}

std::shared_ptr<const labels::Anchors> anchors(ViewState& v, const StatePtr& state, bool teeth) {
  // The cached anchors hold for one state and one teeth setting. A change replaces the shared
  // object and does not alter it, so a holder of the old one keeps consistent data.
  if (v.anchors && v.anchors->teeth == teeth && v.anchors->state.is(state)) return v.anchors;
  auto a = std::make_shared<labels::Anchors>();
  a->state = StateRef(state);
  a->teeth = teeth;
  a->anchors = labels::anchors_of(*state, teeth);
  v.anchors = a;
  return v.anchors;
}

namespace {
// Drops a drag in progress and both hover records, so that nothing aimed at the former selection
// or gizmo carries on.
void reset_pointer(ViewState& v) {
  if (!v.viewport) return;
  v.viewport->drag.reset();
  v.viewport->hover_key.reset();
  v.viewport->gizmo_hover.reset();
}
}  // namespace

void selection_to_viewport(Selection& sel, ViewState& v, const qv_case::CaseState& state, bool tool_open,
                           uint32_t stage, bool busy, bool& region_shown) {
  // Read before selection_frame so that a selection lost during that call can be told from one
  // that was already empty.
  const bool had = sel.selected.has_value();
  select::SelectionFrame f = select::selection_frame(sel, v, state, tool_open, stage, busy);
  if (had && !sel.selected) reset_pointer(v);
  if (!sel.selected || sel.selected->kind != Component::Kind::Tooth) region_shown = false;
  if (!v.viewport) return;
  if (f.upload) v.viewport->content.set_meshes(std::move(f.meshes));
  v.viewport->content.set_highlight(f.selected_ids, f.hovered_ids);
  const auto& g = v.viewport->gizmo;
  const bool was = g.has_value();
  const bool now = f.gizmo.has_value();
  if (now) {
    // Starts from the gizmo already in place, so its remaining fields survive; only pivot and mode
    // are set anew. Replacing it outright each frame would lose them.
    qv_viewport::TransformGizmo next = g ? *g : qv_viewport::TransformGizmo{};
    next.pivot = f.gizmo->first;
    const bool mode_changed = g && g->mode != f.gizmo->second;
    next.mode = f.gizmo->second;
    v.viewport->gizmo = next;
    // The pointer is reset only when the gizmo appears or changes mode. Doing it each frame would
    // break off a running drag.
    if (!was || mode_changed) reset_pointer(v);
  } else {
    v.viewport->gizmo.reset();
    if (was) reset_pointer(v);
  }
}

// Turns one viewport response into selection changes and, when a gizmo drag ends, transform
// parameters. With a tool open it only clears the hover, as the pointer then belongs to the tool.
InputResult handle_input(Selection& sel, ViewState& v, const qv_case::CaseState& state,
                         const qv_viewport::ViewportResponse& response, std::optional<uint8_t> label_tooth,
                         bool tool_open, uint32_t stage, bool busy) {
  InputResult out;
  if (tool_open) {
    sel.hovered.reset();
    return out;
  }
  sel.hovered = response.hover ? select::component_at(state, *response.hover) : std::nullopt;
  if (response.gizmo) {
    const auto& [phase, delta] = *response.gizmo;
    // While dragging, the delta is only shown. The end of the drag clears it and offers the
    // transform.
    if (phase == qv_viewport::GizmoPhase::Dragging) {
      sel.drag = delta;
      out.repaint_now = true;
    } else {
      sel.drag.reset();
      if (sel.selected)
        if (auto p = select::transform_params(state, *sel.selected, stage, delta)) {
          // The preview keeps the moved pose on screen after the drag is cleared. While busy it is
          // left alone, though the transform is still returned.
          if (!busy) sel.preview = delta;
          out.transform = std::move(*p);
        }
    }
  }
  auto change = [&](std::optional<Component> c) {
    // Selecting the same component again changes nothing, so it neither raises selection_changed
    // nor disturbs the pointer.
    if (c == sel.selected) return;
    sel.selected = c;
    sel.drag.reset();
    out.selection_changed = true;
    reset_pointer(v);
  };
  // A click that belongs to the gizmo must not pick what lies behind it. A number label wins over
  // the mesh under it, and also selects when the viewport reports no click.
  if (response.clicked && !response.gizmo_active && !response.gizmo) {
    if (label_tooth) change(Component::tooth(*label_tooth));
    else change(select::component_at(state, *response.clicked));
  } else if (label_tooth) {
    change(Component::tooth(*label_tooth));
  }
  return out;
}

std::vector<ViewToast> drain_feedback(
    FeedbackQueue& q, const std::function<std::optional<ViewToast>(const std::string&, const qv_json::Value&)>& toast,
    const std::function<std::vector<ViewToast>(const qv_json::Value&)>& marks_toasts) {
  std::vector<std::pair<std::string, qv_json::Value>> items;
  {
    // The queue is emptied under the lock and the callbacks run after its release, so they do not
    // hold up whoever is adding items, and may add some themselves.
    std::lock_guard g(q.lock);
    items.swap(q.items);
  }
  // Output of these commands goes to both callbacks, with the general toast placed ahead of the
  // marks toasts.
  static constexpr std::string_view kMarks[] = {
      "aligners.preparation.numbering.place-seeds", "aligners.preparation.numbering.delete-seed",
      "aligners.preparation.numbering.clear-seeds", "aligners.preparation.numbering.sequence"};
  std::vector<ViewToast> out;
  for (const auto& [id, output] : items) {
    if (toast)
      if (auto t = toast(id, output)) out.push_back(std::move(*t));
    if (marks_toasts && std::find(std::begin(kMarks), std::end(kMarks), id) != std::end(kMarks))
      for (auto& t : marks_toasts(output)) out.push_back(std::move(t));
  }
  return out;
}

std::optional<std::string_view> stale_sequence(bool& running, const StateRef& started_on, const StatePtr& now) {
  // Clearing the running flag makes the message appear once per stopped sequence.
  if (!running || started_on.is(now)) return std::nullopt;
  running = false;
  return "ws-manual-seq-stopped";
}

std::optional<std::string_view> stale_bite_points(bool has_points, StateRef& given_on, const StatePtr& now) {
  // With no points given, the remembered state simply follows the current one, so the first point
  // is tied to the version it was placed on. Once points exist, a new version returns the reset
  // message once.
  if (!has_points) {
    given_on = StateRef(now);
    return std::nullopt;
  }
  if (given_on.is(now)) return std::nullopt;
  given_on = StateRef(now);
  return "ws-bite-points-reset";
}

}  // namespace qv_workspace::centre

namespace qv_workspace::labels {

using qv_case::ScanRole;

// Finds one spot per label: the mean x and y of its vertices, at the z of the vertex furthest in
// the occlusal direction. occlusal is expected to be 1 or -1. With -1, heights of -2 and -6 are
// compared as 2 and 6, and multiplying the 6 by -1 again gives -6.
std::vector<std::pair<uint16_t, qv_viewport::Vec3>> crown_spots(std::span<const qv_mesh::Vec3f> vertices,
                                                                std::span<const uint16_t> labels,
                                                                const qv_viewport::Mat4& placement, float occlusal) {
  struct Acc {
    double x = 0, y = 0, z = 0;
    size_t n = 0;
    float top = -std::numeric_limits<float>::infinity();
  };
  std::map<uint16_t, Acc> acc;
  const size_t n = std::min(vertices.size(), labels.size());
  for (size_t i = 0; i < n; ++i) {
    const uint16_t l = labels[i];
    // Label 0 is skipped, and so are those above 255, which lets the callers narrow the result to
    // uint8_t without loss.
    if (l == 0 || l > 255) continue;
    const auto p = qv_viewport::transform_point(placement, {vertices[i][0], vertices[i][1], vertices[i][2]});
    Acc& a = acc[l];
    a.x += p.x, a.y += p.y, a.z += p.z, ++a.n;
    a.top = std::max(a.top, p.z * occlusal);
  }
  std::vector<std::pair<uint16_t, qv_viewport::Vec3>> out;
  // An entry exists only once a vertex was added, so n is at least 1 here. The map returns the
  // labels in ascending order.
  for (const auto& [l, a] : acc)
    out.emplace_back(l, qv_viewport::Vec3{float(a.x / a.n), float(a.y / a.n), a.top * occlusal});
  return out;
}

// Collects candidate places per tooth number and picks the best one: the tip from the tooth
// geometry, then the spot from a crown or scan, then the seed. A number with none of these gets no
// anchor.
std::vector<Anchor> anchors_of(const qv_case::CaseState& state, bool teeth) {
  std::vector<Anchor> out;
  const auto* s = overlay::aligners(state);
  if (!s) return out;
  const qv_case::Pose& w = state.case_.world_frame.from_case;
  const qv_viewport::Mat4 world = view::world_matrix(state);
  auto f32 = [](const qv_case::Vec3& p) { return qv_viewport::Vec3{float(p[0]), float(p[1]), float(p[2])}; };
  std::map<uint8_t, qv_viewport::Vec3> spots;
  for (const qv_case::Scan& scan : state.case_.scans) {
    if (scan.role == ScanRole::Bite) continue;
    qv_case::MeshPtr m = state.mesh(scan.mesh);
    if (!m) continue;
    auto labels = overlay::scan_label_list(state, scan.role, *m);
    if (!labels) continue;
    // Scan vertices first go through the import transform, then into the world frame. Crowns
    // further down need only the world matrix.
    const qv_viewport::Mat4 place = world * view::to_f32(scan.import_xform.to_mat4());
    for (const auto& [label, p] : crown_spots(m->vertices, *labels, place, scan.role == ScanRole::Upper ? -1.0f : 1.0f))
      spots[uint8_t(label)] = p;
  }
  if (teeth) {
    const auto outdated = overlay::outdated_arches(state);
    for (const auto& [fdi, blob] : s->crowns) {
      // Crowns of an outdated arch are passed over, so the spot from the scan stays in use. Other
      // crowns replace it.
      if (std::find(outdated.begin(), outdated.end(), overlay::arch_of(fdi.get())) != outdated.end()) continue;
      qv_case::MeshPtr m = state.mesh(blob);
      if (!m) continue;
      // A crown mesh is one tooth, so each vertex gets the same number and crown_spots returns a
      // single spot.
      const std::vector<uint16_t> l(m->vertices.size(), fdi.get());
      for (const auto& [label, p] : crown_spots(m->vertices, l, world, overlay::upper_tooth(fdi.get()) ? -1.0f : 1.0f))
        spots[uint8_t(label)] = p;
    }
  }
  std::vector<uint8_t> numbers;
  for (const auto& [n, p] : spots) numbers.push_back(n);
  for (const auto& seed : s->seeds) numbers.push_back(seed.fdi.get());
  for (const auto& [fdi, g] : s->tooth_geometry) numbers.push_back(fdi.get());
  // The same number may come from several sources, and std::unique removes only neighbours, so
  // sorting must come first.
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  for (const uint8_t n : numbers) {
    // A scan label need not be a valid tooth number. Such a label skips the missing and geometry
    // checks but can still be placed from its spot.
    const auto fdi = qv_case::Fdi::try_from(n);
    if (fdi && s->missing.contains(*fdi)) continue;
    std::optional<qv_viewport::Vec3> at;
    if (fdi)
      if (auto g = s->tooth_geometry.find(*fdi); g != s->tooth_geometry.end()) at = f32(w.apply_point(g->second.tip));
    if (!at)
      if (auto sp = spots.find(n); sp != spots.end()) at = sp->second;
    if (!at)
      for (const auto& seed : s->seeds)
        if (seed.fdi.get() == n) {
          at = f32(w.apply_point(seed.position));
          break;
        }
    if (at) out.push_back({n, *at, overlay::arch_of(n)});
  }
  return out;
}

// Carries a world point along with a tooth to its pose at a stage. Without a stage, a valid
// number, a pose or a tooth frame, the point comes back unchanged.
qv_viewport::Vec3 posed_point(const qv_case::CaseState& state, const qva_model::Stage* stage, uint8_t fdi,
                              qv_viewport::Vec3 p) {
  const auto* s = overlay::aligners(state);
  const auto n = qv_case::Fdi::try_from(fdi);
  if (!s || !stage || !n) return p;
  const auto pose = stage->poses.find(*n);
  const auto frame = s->tooth_frames.find(*n);
  if (pose == stage->poses.end() || frame == s->tooth_frames.end()) return p;
  const qv_case::Pose& w = state.case_.world_frame.from_case;
  const qv_case::Pose m = overlay::tooth_move(frame->second, pose->second);
  // The tooth's move is defined in case coordinates, so the point goes from world to case, is
  // moved, and returns to world.
  const auto q = w.apply_point(m.apply_point(w.inverse().apply_point({double(p.x), double(p.y), double(p.z)})));
  return {float(q[0]), float(q[1]), float(q[2])};
}

std::vector<IprMark> ipr_marks(const qva_model::AlignersState& s, const qv_case::Pose& world) {
  std::vector<IprMark> out;
  auto dist = [](const qv_case::Vec3& a, const qv_case::Vec3& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
  };
  // Of a tooth's two contact points, the one facing the other tooth.
  auto facing = [&](const qva_model::ToothMeasures& t, const qva_model::ToothMeasures& other) {
    // On equal distances contact_m is taken.
    return dist(t.contact_d, other.centroid) < dist(t.contact_m, other.centroid) ? t.contact_d : t.contact_m;
  };
  auto f32 = [&](const qv_case::Vec3& p) {
    const auto q = world.apply_point(p);
    return qv_viewport::Vec3{float(q[0]), float(q[1]), float(q[2])};
  };
  // A step is left out unless both its teeth have geometry, as either contact point would
  // otherwise be unknown.
  for (const auto& step : s.setup.ipr) {
    const auto a = s.tooth_geometry.find(step.between.first), b = s.tooth_geometry.find(step.between.second);
    if (a == s.tooth_geometry.end() || b == s.tooth_geometry.end()) continue;
    IprMark m;
    m.amount_mm = step.amount_mm;
    m.a = f32(facing(a->second, b->second));
    m.b = f32(facing(b->second, a->second));
    m.fdi_a = step.between.first.get();
    m.fdi_b = step.between.second.get();
    // The first tooth decides the arch for the pair.
    m.upper = overlay::upper_tooth(m.fdi_a);
    out.push_back(m);
  }
  return out;
}

}  // namespace qv_workspace::labels
