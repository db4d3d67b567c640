/*
 * Links drawn meshes to the things a user can select, which are teeth, gingivae and scans, and
 * turns edits of them into command parameters. component_at goes from a pick to a component, while
 * shown_ids and moving_ids go back from a component to mesh ids, using the id scheme of the scene
 * code. selection_frame ties this together for one frame: it drops stale selections, cuts tooth
 * copies out of scans, places the gizmo, applies the running drag and reports what to highlight
 * and upload. target_params and transform_params describe the component and its change as JSON.
 */
#include "qv_workspace/view/select.hpp"

#include <algorithm>
#include <cmath>

#include "qv_i18n/i18n.hpp"
#include "qv_viewport/content/coloring.hpp"
#include "qv_workspace/loader.hpp"
#include "qv_workspace/view/overlay.hpp"
#include "qv_workspace/view/scene.hpp"

namespace qv_workspace::select {

using qv_case::ScanRole;
using qv_viewport::Mat4;
using qv_viewport::Vec3;
using qv_viewport::ViewMesh;

namespace {

// Label 0 means no tooth here, and the upper limit keeps the later cast to uint8_t lossless.
bool valid_tooth(unsigned fdi) { return fdi >= 1 && fdi <= 255; }

// The pointer leads into the given list and is valid only while that list is unchanged. Hidden
// meshes count as not found.
const ViewMesh* find_shown(Meshes shown, uint64_t id) {
  for (const auto& m : shown)
    if (m.id == id && m.visible) return &m;
  return nullptr;
}

bool in(const std::vector<uint64_t>& v, uint64_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

}  // namespace

bool exists(const Component& c, const qv_case::CaseState& state) {
  switch (c.kind) {
    case Component::Kind::Scan: return state.case_.scan_by_id(c.scan) != nullptr;
    case Component::Kind::Gingiva: {
      const auto* s = overlay::aligners(state);
      return s && s->gingiva.contains(c.arch);
    }
    case Component::Kind::Tooth: {
      const auto* s = overlay::aligners(state);
      auto f = qv_case::Fdi::try_from(c.fdi);
      // Without aligner data, or with a number that is no FDI tooth, there is nothing to look up.
      if (!s || !f) return false;
      // A tooth with only its mark, before the 3D teeth, is a tooth too.
      return s->crowns.contains(*f) || s->tooth_frames.contains(*f) ||
             std::any_of(s->seeds.begin(), s->seeds.end(), [&](const auto& seed) { return seed.fdi == *f; });
    }
  }
  return false;
}

// Returns an empty string if the scan is no longer in the case.
std::string name(const Component& c, const qv_case::CaseState& state) {
  loader();
  switch (c.kind) {
    case Component::Kind::Tooth: {
      const std::string n = std::to_string(c.fdi);
      return qv_i18n::tr_args("ws-sel-tooth", {{"fdi", n}});
    }
    case Component::Kind::Gingiva:
      return qv_i18n::tr(c.arch == ScanRole::Upper ? "ws-sel-gingiva-upper" : "ws-sel-gingiva-lower");
    case Component::Kind::Scan: {
      const qv_case::Scan* scan = state.case_.scan_by_id(c.scan);
      if (!scan) return {};
      if (scan->role == ScanRole::Upper) return qv_i18n::tr("ws-sel-scan-upper");
      if (scan->role == ScanRole::Lower) return qv_i18n::tr("ws-sel-scan-lower");
      // Bite scans are numbered from 1 in case order, so the second one gets n = 2.
      size_t n = 0;
      for (const auto* b : state.case_.scans_of(ScanRole::Bite)) {
        ++n;
        if (b->id == c.scan) break;
      }
      const std::string text = std::to_string(n);
      return qv_i18n::tr_args("ws-sel-scan-bite", {{"n", text}});
    }
  }
  return {};
}

// Gives the label of the face corner nearest the pick, or nothing if the mesh, the face or the
// labels are not there. The value may be 0, so the caller has to check that it names a tooth.
std::optional<uint16_t> label_at(const qv_case::CaseState& state, const qv_case::Scan& scan,
                                 const qv_viewport::Pick& pick) {
  qv_case::MeshPtr mesh = state.mesh(scan.mesh);
  if (!mesh || pick.face >= mesh->faces.size()) return std::nullopt;
  auto labels = overlay::scan_label_list(state, scan.role, *mesh);
  if (!labels) return std::nullopt;
  const auto& f = mesh->faces[pick.face];
  const float w[3] = {pick.bary.x, pick.bary.y, pick.bary.z};
  // The largest barycentric weight marks the nearest corner: weights 0.2, 0.5, 0.3 give k = 1. On
  // a tie the first corner wins.
  const int k = int(std::max_element(w, w + 3) - w);
  if (f[size_t(k)] >= labels->size()) return std::nullopt;
  return (*labels)[f[size_t(k)]];
}

// Resolves a picked id by its range first and by comparing scan ids last. Ids of tooth copies need
// no case, because copies are not pickable.
std::optional<Component> component_at(const qv_case::CaseState& state, const qv_viewport::Pick& pick) {
  const uint64_t id = pick.entry;
  // The base value itself is excluded since tooth 0 does not exist; base + 21 gives tooth 21.
  if (id > ids::kToothBase && id <= ids::kToothBase + 255) return Component::tooth(uint8_t(id - ids::kToothBase));
  if (id == ids::gingiva_id(ScanRole::Upper)) return Component::gingiva(ScanRole::Upper);
  if (id == ids::gingiva_id(ScanRole::Lower)) return Component::gingiva(ScanRole::Lower);
  for (const qv_case::Scan& scan : state.case_.scans) {
    if (scan.role == ScanRole::Bite || ids::scan_id(scan.id) != id) continue;
    // A labelled spot on a scan selects the tooth; a spot with label 0 or without labels selects
    // the whole scan.
    if (auto l = label_at(state, scan, pick); l && valid_tooth(*l)) return Component::tooth(uint8_t(*l));
    return Component::of_scan(scan.id);
  }
  return std::nullopt;
}

std::vector<uint64_t> shown_ids(const qv_case::CaseState& state, const Component& c, Meshes shown) {
  std::vector<uint64_t> want;
  switch (c.kind) {
    // The tooth's own mesh comes before its copy, and pivot_of relies on that order when it takes
    // the first usable id.
    case Component::Kind::Tooth: want = {ids::tooth_id(c.fdi), ids::copy_id(c.fdi)}; break;
    case Component::Kind::Gingiva: want = {ids::gingiva_id(c.arch)}; break;
    case Component::Kind::Scan:
      if (!state.case_.scan_by_id(c.scan)) return {};
      want = {ids::scan_id(c.scan)};
      break;
  }
  std::vector<uint64_t> out;
  for (uint64_t id : want)
    if (find_shown(shown, id)) out.push_back(id);
  return out;
}

// Collects the meshes that follow a drag. Unlike shown_ids it includes hidden ones and stage-0
// overlays, so these stay aligned with the part being moved. An id is added once, even if several
// meshes carry it.
std::vector<uint64_t> moving_ids(const qv_case::CaseState& state, const Component& c, Meshes shown) {
  std::vector<uint64_t> out;
  auto add = [&](uint64_t id) {
    for (const auto& m : shown)
      if ((m.id & ~ids::kOverlayBit) == id && !in(out, m.id)) out.push_back(m.id);
  };
  std::optional<ScanRole> arch;
  if (c.kind == Component::Kind::Tooth) {
    add(ids::tooth_id(c.fdi));
    add(ids::copy_id(c.fdi));
    return out;
  }
  if (c.kind == Component::Kind::Gingiva) arch = c.arch;
  if (c.kind == Component::Kind::Scan) {
    const qv_case::Scan* scan = state.case_.scan_by_id(c.scan);
    if (!scan) return out;
    // A bite scan belongs to neither arch and moves alone.
    if (scan->role == ScanRole::Bite) {
      add(ids::scan_id(scan->id));
      return out;
    }
    // Dragging an arch scan, like dragging its gingiva, moves the whole arch.
    arch = scan->role;
  }
  // The arch is its first scan: other scans of the role do not move with it.
  if (const qv_case::Scan* first = state.case_.scan(*arch)) add(ids::scan_id(first->id));
  add(ids::gingiva_id(*arch));
  // The range also holds numbers that name no tooth, which is_valid filters out. Teeth that are
  // not drawn add nothing, because add matches against the shown list.
  for (unsigned fdi = 11; fdi <= 88; ++fdi)
    if (overlay::arch_of(fdi) == *arch && qv_case::Fdi::is_valid(fdi)) {
      add(ids::tooth_id(uint8_t(fdi)));
      add(ids::copy_id(uint8_t(fdi)));
    }
  return out;
}

// Cuts one tooth's faces out of a scan as a mesh of its own, so a tooth without a 3D mesh can
// still be highlighted and moved. Returns nothing if the labels do not match the vertices one to
// one or if no face belongs to the tooth.
std::optional<ViewMesh> region_copy(const ViewMesh& scan, std::span<const uint16_t> labels, size_t label_count,
                                    uint8_t fdi) {
  if (!scan.mesh || label_count != scan.mesh->vertices.size() || labels.size() != label_count) return std::nullopt;
  const qv_mesh::TriMesh& m = *scan.mesh;
  // UINT32_MAX marks a vertex not yet taken over. used lists the old indices in their new order:
  // faces (7, 9, 4) and (9, 4, 12) give used = 7, 9, 4, 12 and new faces (0, 1, 2) and (1, 2, 3).
  std::vector<uint32_t> remap(m.vertices.size(), UINT32_MAX);
  std::vector<uint32_t> used;
  std::vector<qv_mesh::Face> faces;
  for (const auto& f : m.faces) {
    if (f[0] >= label_count || f[1] >= label_count || f[2] >= label_count) continue;
    // Faces that straddle the border to another label are left out.
    if (labels[f[0]] != fdi || labels[f[1]] != fdi || labels[f[2]] != fdi) continue;
    qv_mesh::Face g;
    for (size_t k = 0; k < 3; ++k) {
      if (remap[f[k]] == UINT32_MAX) {
        remap[f[k]] = uint32_t(used.size());
        used.push_back(f[k]);
      }
      g[k] = remap[f[k]];
    }
    faces.push_back(g);
  }
  if (faces.empty()) return std::nullopt;
  std::vector<qv_mesh::Vec3f> verts;
  verts.reserve(used.size());
  for (uint32_t v : used) verts.push_back(m.vertices[v]);
  qv_mesh::TriMesh copy(std::move(verts), std::move(faces));
  ViewMesh out;
  if (std::holds_alternative<qv_scene::Solid>(scan.coloring)) {
    out.coloring = scan.coloring;
  } else {
    // Colours are resolved on the full scan and then picked through used, because per-vertex
    // colours are indexed by the old vertex numbers.
    const auto all = qv_viewport::resolve_colors(m, scan.coloring);
    std::vector<qv_scene::Color> colours;
    colours.reserve(used.size());
    for (uint32_t v : used) colours.push_back(v < all.size() ? all[v] : qv_viewport::kFallbackColor);
    out.coloring = qv_scene::VertexColors{std::make_shared<const std::vector<qv_scene::Color>>(std::move(colours))};
  }
  out.mesh = std::make_shared<const qv_mesh::TriMesh>(std::move(copy));
  out.id = ids::copy_id(fdi);
  // The vertices keep the scan's coordinates, so the scan's transform puts the copy exactly on its
  // source.
  out.transform = scan.transform;
  // Drawn like the scan it is cut from; picks go to the scan, whose labels
  // name the tooth.
  out.opacity = scan.opacity;
  out.visible = scan.visible;
  out.pickable = false;
  return out;
}

// Tells whether a tooth can be moved at this stage and, if not, gives the text key of the reason.
// The tests run from general to specific and the first failure decides. The keys are string
// literals, so the returned view stays valid.
std::expected<void, std::string_view> tooth_move_at(const qv_case::CaseState& state, uint8_t fdi, uint32_t stage) {
  const auto* s = overlay::aligners(state);
  if (stage == 0) return std::unexpected("ws-sel-no-move-initial");
  if (!s || s->stages.empty()) return std::unexpected("ws-sel-no-move-plan");
  if (!overlay::stage(*s, stage)) return std::unexpected("ws-sel-no-move-initial");
  auto f = qv_case::Fdi::try_from(fdi);
  if (!f || !s->tooth_frames.contains(*f)) return std::unexpected("ws-sel-no-move-measured");
  return {};
}

// Names the target of a command. A scan that is no longer in the case gives nothing.
std::optional<qv_json::Value> target_params(const qv_case::CaseState& state, const Component& c, uint32_t stage) {
  qv_json::Value p = qv_json::Value::object();
  switch (c.kind) {
    case Component::Kind::Tooth: {
      p["component"] = "tooth";
      p["fdi"] = c.fdi;
      const auto* s = overlay::aligners(state);
      auto f = qv_case::Fdi::try_from(c.fdi);
      // Without "stage" the command moves the tooth in the final position.
      if (s && f && s->tooth_frames.contains(*f) && stage != 0 && overlay::stage(*s, stage)) p["stage"] = stage;
      return p;
    }
    case Component::Kind::Gingiva:
      p["component"] = "gingiva";
      p["arch"] = c.arch == ScanRole::Upper ? "upper" : "lower";
      return p;
    case Component::Kind::Scan:
      if (!state.case_.scan_by_id(c.scan)) return std::nullopt;
      p["component"] = "scan";
      p["scan_id"] = c.scan.to_string();
      return p;
  }
  return std::nullopt;
}

std::optional<qv_json::Value> transform_params(const qv_case::CaseState& state, const Component& c, uint32_t stage,
                                               const qv_viewport::GizmoDelta& delta) {
  // An unchanged gizmo yields no command.
  if (delta.is_identity()) return std::nullopt;
  auto p = target_params(state, c, stage);
  if (!p) return std::nullopt;
  // A command carries either a scale or a move, and scale wins. The tolerance keeps float rounding
  // around 1 from turning a move into a scale.
  if (std::abs(delta.scale - 1.0f) > 0.000001f) {
    (*p)["scale"] = double(delta.scale);
    return p;
  }
  // The view's world places the case: the move in case coordinates is
  // world⁻¹ · delta · world.
  const qv_case::Pose world = state.case_.world_frame.from_case;
  const Mat4 d = delta.matrix();
  qv_case::Mat4 dm{};
  for (size_t i = 0; i < 16; ++i) dm[i] = d.m[i];
  // The gizmo works in world coordinates while the command expects case coordinates. If the world
  // turns the case 90 degrees about z, taking case x to world y, a drag of (0, 1, 0) becomes a
  // case move of (1, 0, 0).
  const qv_case::Pose move = world.inverse().compose(qv_case::Pose::from_mat4(dm)).compose(world);
  (*p)["move"] = {{"t", {move.t[0], move.t[1], move.t[2]}}, {"q", {move.q[0], move.q[1], move.q[2], move.q[3]}}};
  return p;
}

// Gives the point the gizmo sits on, in world coordinates, from the first shown mesh that has
// vertices. Nothing is returned when the component has no such mesh.
std::optional<Vec3> pivot_of(const qv_case::CaseState& state, const Component& c, Meshes shown) {
  for (uint64_t id : shown_ids(state, c, shown)) {
    const ViewMesh* m = find_shown(shown, id);
    if (!m || !m->mesh || m->mesh->vertices.empty()) continue;
    Vec3 p{};
    // The kind is tested as well as the id, since fdi has meaning only for a tooth. A tooth's own
    // mesh uses the mean of its vertices; tooth copies, gingivae and scans use the middle of their
    // bounding box.
    if (id == ids::tooth_id(c.fdi) && c.kind == Component::Kind::Tooth) {
      // Summed in double, so that many small float additions do not lose precision.
      double x = 0, y = 0, z = 0;
      for (const auto& v : m->mesh->vertices) x += v[0], y += v[1], z += v[2];
      const double n = double(m->mesh->vertices.size());
      p = {float(x / n), float(y / n), float(z / n)};
    } else {
      auto box = m->mesh->aabb();
      if (!box) continue;
      p = {(box->min[0] + box->max[0]) / 2, (box->min[1] + box->max[1]) / 2, (box->min[2] + box->max[2]) / 2};
    }
    return qv_viewport::transform_point(m->transform, p);
  }
  return std::nullopt;
}

// Runs once per frame and updates sel as it goes. The order matters: copies have to be in the list
// before pivots, moves and ids are looked up, and the pivot has to be read before the meshes are
// moved.
SelectionFrame selection_frame(Selection& sel, const ViewState& view, const qv_case::CaseState& state, bool tool_open,
                               uint32_t stage, bool busy) {
  SelectionFrame out;
  // A drag belongs to the selected component, so it ends when that component disappears.
  if (sel.selected && !exists(*sel.selected, state)) {
    sel.selected.reset();
    sel.drag.reset();
  }
  if (sel.hovered && !exists(*sel.hovered, state)) sel.hovered.reset();
  // The preview holds the dropped part in place only while work is running.
  if (!busy) sel.preview.reset();

  // Teeth whose own 3D mesh is not shown get a copy of their part of the scan.
  std::vector<uint8_t> teeth;
  // A tooth that is both selected and hovered is listed once.
  for (const auto& c : {sel.selected, sel.hovered})
    if (c && c->kind == Component::Kind::Tooth && !find_shown(view.meshes, ids::tooth_id(c->fdi)) &&
        std::find(teeth.begin(), teeth.end(), c->fdi) == teeth.end())
      teeth.push_back(c->fdi);
  // Drops copies that were cut from an earlier scene or that nobody needs any more. The others are
  // kept and not cut again below.
  std::erase_if(sel.tooth_copies, [&](const ToothCopy& p) {
    return p.generation != view.scene_generation || std::find(teeth.begin(), teeth.end(), p.fdi) == teeth.end();
  });
  for (uint8_t fdi : teeth) {
    if (std::any_of(sel.tooth_copies.begin(), sel.tooth_copies.end(), [&](const ToothCopy& p) { return p.fdi == fdi; }))
      continue;
    const qv_case::Scan* scan = state.case_.scan(overlay::arch_of(fdi));
    if (!scan) continue;
    const ViewMesh* shown = nullptr;
    // The scan may be hidden; the copy takes over its visibility.
    for (const auto& m : view.meshes)
      if (m.id == ids::scan_id(scan->id)) shown = &m;
    qv_case::MeshPtr data = state.mesh(scan->mesh);
    if (!shown || !data) continue;
    auto labels = overlay::scan_label_list(state, scan->role, *data);
    if (!labels) continue;
    if (auto copy = region_copy(*shown, *labels, labels->size(), fdi))
      sel.tooth_copies.push_back({view.scene_generation, fdi, std::move(*copy)});
  }

  // Works on its own list, so the transforms changed below do not reach view.meshes.
  out.meshes = view.meshes;
  for (const auto& p : sel.tooth_copies) out.meshes.push_back(p.mesh);


  // A running drag takes precedence over a preview.
  const std::optional<qv_viewport::GizmoDelta> delta = sel.drag ? sel.drag : sel.preview;
  if (!tool_open && sel.selected) {
    const Component& c = *sel.selected;
    bool show = false;
    // Scaling a tooth needs its own 3D mesh on screen, and moving it needs a stage that allows it.
    // Gingivae and scans can be moved but not scaled.
    const bool scale = sel.gizmo_mode == qv_viewport::GizmoMode::Scale;
    if (c.kind == Component::Kind::Tooth)
      show = scale ? find_shown(view.meshes, ids::tooth_id(c.fdi)) != nullptr : tooth_move_at(state, c.fdi, stage).has_value();
    else
      show = !scale;
    // The pivot of the list before the preview moves it.
    if (show)
      if (auto pivot = pivot_of(state, c, out.meshes)) {
        Vec3 p = *pivot;
        // The pivot follows the delta here because the meshes have not moved yet. Read after the
        // move, a pivot at x = 5 dragged by 2 would end at 9 instead of 7.
        if (delta) p = qv_viewport::transform_point(delta->matrix(), p);
        out.gizmo = std::pair{p, sel.gizmo_mode};
      }
  }

  // The delta is in world coordinates, so it is multiplied in front of each mesh's transform.
  if (delta && sel.selected) {
    const Mat4 m = delta->matrix();
    const auto moving = moving_ids(state, *sel.selected, out.meshes);
    for (auto& mesh : out.meshes)
      if (in(moving, mesh.id)) mesh.transform = m * mesh.transform;
  }

  // The list needs a new upload when the scene, the set of tooth copies or the delta differs from
  // the last call. The key is stored each time, so an unchanged frame reports false.
  UploadKey key{view.scene_generation, {}, delta};
  for (const auto& p : sel.tooth_copies) key.teeth.push_back(p.fdi);
  out.upload = sel.upload_key != key;
  sel.upload_key = std::move(key);

  if (sel.selected) out.selected_ids = shown_ids(state, *sel.selected, out.meshes);
  // The selected component is not reported as hovered too, and an open tool turns hover off.
  if (!tool_open && sel.hovered && sel.hovered != sel.selected)
    out.hovered_ids = shown_ids(state, *sel.hovered, out.meshes);
  return out;
}

}  // namespace qv_workspace::select
