/*
 * Turns a case and the current view inputs into the flat list of meshes to draw, each with an id,
 * colouring, transform, opacity and pick flag. scene_meshes works out which arches the teeth or
 * study models stand in for, fetches a staged scene when one is needed, then appends scans, tooth
 * marks, stage-0 overlays, target ghosts and scene entries. These passes share a Context whose
 * role lists have to be filled before its predicates are asked. Ids are a base value plus flag
 * bits, so selection code can lead from a drawn mesh back to its tooth, arch or scan. The
 * remaining functions convert matrices and colours, trim meshes and prepare scan geometry ahead of
 * drawing.
 */
#include "qv_workspace/view/scene.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "qv_jobs/jobs.hpp"
#include "qv_workspace/view/overlay.hpp"
#include "qv_workspace/view/region.hpp"

namespace qv_workspace {

namespace ids {

// Reads the 16 bytes as two big-endian halves, XORs them and shifts right by two, so the result
// fits in 62 bits and its top two bits are zero. With halves 8 and 4 the XOR is 12 and the id is
// 3.
uint64_t scan_id(const qv_json::Uuid& id) {
  uint64_t hi = 0, lo = 0;
  for (int i = 0; i < 8; ++i) hi = (hi << 8) | id.bytes[size_t(i)];
  for (int i = 8; i < 16; ++i) lo = (lo << 8) | id.bytes[size_t(i)];
  return (hi ^ lo) >> 2;
}

uint64_t gingiva_id(qv_case::ScanRole role) {
  switch (role) {
    case qv_case::ScanRole::Upper: return kGingivaBase + 1;
    case qv_case::ScanRole::Lower: return kGingivaBase + 2;
    case qv_case::ScanRole::Bite: return kGingivaBase + 3;
  }
  // A role value not listed above gets the same id as Bite.
  return kGingivaBase + 3;
}

}  // namespace ids

namespace view {

using qv_case::ScanRole;
using qv_scene::Color;
using qv_viewport::Mat4;
using qv_viewport::ViewMesh;

// Elements keep their order; only the precision drops from double to float.
Mat4 to_f32(const qv_case::Mat4& m) {
  Mat4 out;
  for (size_t i = 0; i < 16; ++i) out.m[i] = static_cast<float>(m[i]);
  return out;
}

Mat4 world_matrix(const qv_case::CaseState& state) { return to_f32(state.case_.world_frame.from_case.to_mat4()); }

// Undoes premultiplied alpha. Alpha 0 would divide by zero and alpha 255 changes nothing, so both
// skip the division. Red 64 at alpha 128 becomes 64 * 255 / 128 + 0.5 = 128, which returns as
// about 0.502. The clamp holds a channel larger than its alpha at 255.
Color scene_color(qv_ui::Color c) {
  if (c.a == 0 || c.a == 255) return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
  auto un = [&](uint8_t v) {
    const float x = std::clamp(v * (255.0f / c.a) + 0.5f, 0.0f, 255.0f);
    return static_cast<float>(static_cast<int>(x)) / 255.0f;
  };
  return {un(c.r), un(c.g), un(c.b), c.a / 255.0f};
}

// The decode is the sRGB curve, which is not linear, so it has to see the colour before alpha is
// multiplied in. Channel 128 at alpha 128 is full white underneath and gives 0.502; decoding 128
// directly would give about 0.216. Alpha 0 returns opaque black and avoids the division.
Color outline_color(qv_ui::Color c) {
  auto lin = [](float x) { return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f); };
  const float a = c.a / 255.0f;
  if (a <= 0) return {0, 0, 0, 1};
  // Unmultiply, decode, multiply again; then opaque.
  return {lin(c.r / 255.0f / a) * a, lin(c.g / 255.0f / a) * a, lin(c.b / 255.0f / a) * a, 1.0f};
}

// Keeps a face only if all three corners have a nonzero label: corners 11, 11, 0 are dropped,
// corners 11, 12, 12 stay. The vertices are left alone, so vertex indices and per-vertex labels
// still match the result. A label list shorter than the vertex list drops the faces that reach
// past its end.
qv_mesh::TriMesh crowns_only(const qv_mesh::TriMesh& mesh, std::span<const uint16_t> labels) {
  std::vector<qv_mesh::Face> faces;
  const size_t n = std::min(labels.size(), mesh.vertices.size());
  for (const auto& f : mesh.faces)
    if (f[0] < n && f[1] < n && f[2] < n && labels[f[0]] && labels[f[1]] && labels[f[2]]) faces.push_back(f);
  qv_mesh::TriMesh out = mesh;
  out.faces = std::move(faces);
  out.face_labels.reset();  // they followed the old face list
  return out;
}

namespace {

bool contains(const std::vector<ScanRole>& v, ScanRole r) { return std::find(v.begin(), v.end(), r) != v.end(); }

// Lookups shared by the passes of one scene_meshes call. It holds references to the inputs and the
// state, so it must not outlive them, and s is null when the case has no aligner data.
struct Context {
  const SceneInputs& in;
  const qv_case::CaseState& state;
  const overlay::AlignersState* s;
  Mat4 world;
  // replacing lists the roles of entries that ask to replace a scan, replaced the part of them for
  // which the teeth are on and not outdated, and study_roles the arches drawn as study models. All
  // three start empty, and the predicates below give wrong answers until they are filled.
  std::vector<ScanRole> replacing, replaced, study_roles;

  // Only Upper and Lower have a switch; Bite gives false and is reached through focus_scan
  // instead.
  bool arch_shown(ScanRole r) const {
    return r == ScanRole::Upper ? in.upper : r == ScanRole::Lower ? in.lower : false;
  }
  // Aligner meshes are recognised by their blob, not by role or id.
  bool is_aligner_blob(const qv_case::BlobRef& b) const {
    if (!s) return false;
    for (const auto& base : s->aligner_view.bases)
      if (base.mesh == b) return true;
    return false;
  }
  // The blob must be the study model of the entry's own role, so a true result also guarantees
  // that e.role is set.
  bool is_study_blob(const qv_scene::SceneEntry& e, const qv_case::BlobRef& b) const {
    if (!s || !e.role) return false;
    auto it = s->study_models.find(*e.role);
    return it != s->study_models.end() && it->second == b;
  }
  // The entry's role is drawn with the teeth: none, not a scan-replacing
  // role, or one whose scan the teeth replace.
  bool teeth_role(const qv_scene::SceneEntry& e) const {
    return !e.role || !contains(replacing, *e.role) || contains(replaced, *e.role);
  }

  // Builds the drawable for one entry, or nothing if it has no mesh item or its mesh cannot be
  // found. A mesh carried by the entry wins over a lookup by blob. The index i must be the entry's
  // position in the list being walked, as it becomes the id of entries that are neither a tooth
  // nor the arch's gingiva.
  std::optional<ViewMesh> entry_mesh(const qv_scene::SceneEntry& e, size_t i) const {
    const qv_scene::MeshItem* item = e.mesh_item();
    if (!item) return std::nullopt;
    qv_case::MeshPtr mesh = e.mesh ? e.mesh : state.mesh(item->blob);
    if (!mesh) return std::nullopt;
    ViewMesh v;
    v.mesh = std::move(mesh);
    if (e.tooth) {
      v.id = ids::tooth_id(e.tooth->get());
    } else if (e.role && s && s->gingiva.contains(*e.role) && s->gingiva.at(*e.role) == item->blob) {
      v.id = ids::gingiva_id(*e.role);
    } else {
      v.id = ids::kEntryBit | i;
    }
    // Switching colours off turns only teeth to plain enamel; other entries keep the colouring of
    // their item.
    v.coloring = (e.tooth && !in.colours) ? qv_scene::MeshColoring{qv_scene::Solid{in.enamel}} : item->coloring;
    // The entry's pose applies first, in case coordinates, and the world placement after it.
    v.transform = world * to_f32(item->pose.to_mat4());
    v.opacity = in.opacity;
    // A focused scan hides every entry built here, with or without a role.
    if (!e.role) v.visible = !in.focus_scan;
    else if (*e.role == ScanRole::Bite) v.visible = false;
    else v.visible = arch_shown(*e.role) && !in.focus_scan;
    v.pickable = item->pickable && v.visible;
    // Comes last because it overrides values set above. Opacity is capped, not replaced: 1.0
    // becomes 0.35, while 0.2 stays 0.2.
    if (is_aligner_blob(item->blob)) {
      v.coloring = qv_scene::Solid{in.aligner_colour};
      v.opacity = std::min(in.opacity, 0.35f);
      v.pickable = false;
    }
    return v;
  }
};

}  // namespace

void prepare_scan_uploads(const qv_case::CaseState& state) {
  // Bite scans are drawn only when focused.
  std::vector<qv_case::MeshPtr> meshes;
  for (const qv_case::Scan& scan : state.case_.scans)
    if (scan.role != qv_case::ScanRole::Bite)
      if (auto m = state.mesh(scan.mesh)) meshes.push_back(std::move(m));
  // The arches side by side, so opening takes no longer than one of them.
  if (meshes.size() > 1)
    if (auto pool = qv_jobs::JobSystem::create(std::min<size_t>(meshes.size(), 4))) {
      // Each job captures its own mesh pointer, so the mesh stays alive while the job runs.
      std::vector<qv_jobs::JobHandle<void>> jobs;
      for (const auto& m : meshes)
        jobs.push_back(pool->spawn("qv_workspace.prepare_upload",
                                   [m](const qv_jobs::JobCtx&) { qv_viewport::prepare_geometry(m); }));
      // Waiting for each job means the geometry is ready when the function returns, as it is on
      // the serial path.
      for (auto& j : jobs) j.wait();
      return;
    }
  // Reached with at most one mesh, or when the job system could not be created.
  for (const auto& m : meshes) qv_viewport::prepare_geometry(m);
}

// Without a state the result is an empty list. The order of the steps matters: role lists first,
// then the choice of scene, then the drawing passes that read both.
SceneMeshes scene_meshes(const SceneInputs& in) {
  SceneMeshes out;
  if (!in.state) return out;
  const qv_case::CaseState& state = *in.state;
  Context cx{in, state, overlay::aligners(state), world_matrix(state), {}, {}, {}};
  const auto palette = overlay::palette();
  const qva_model::Stage* record = cx.s ? overlay::stage(*cx.s, in.stage) : nullptr;
  const std::optional<qva_model::Stage> final =
      (cx.s && in.show_target) ? overlay::final_stage(*cx.s) : std::nullopt;

  // The scene asked for without a stage. It supplies the replaced roles and, further down, the
  // overlays and ghosts, even when a staged scene is drawn.
  std::vector<qv_scene::SceneEntry> base;
  if (in.module) base = in.module->scene_at(state, std::nullopt);
  for (const auto& e : base)
    if (e.replaces_scan && e.role) cx.replacing.push_back(*e.role);
  // An outdated arch stays out of replaced, so its scan is drawn and its tooth entries are not.
  const std::vector<ScanRole> outdated = cx.s ? overlay::outdated_arches(state) : std::vector<ScanRole>{};
  if (in.teeth)
    for (ScanRole r : cx.replacing)
      if (!contains(outdated, r) && !contains(cx.replaced, r)) cx.replaced.push_back(r);
  // Study models stand in only at stage 0 with no scan focused, and only if their blob is present;
  // otherwise the arch would lose its scan with nothing to take its place.
  if (cx.s && in.study && in.stage == 0 && !in.focus_scan)
    for (const auto& [role, blob] : cx.s->study_models)
      if (state.blobs.contains(blob)) cx.study_roles.push_back(role);

  // The stage scene only when something shown moves with the stage.
  bool need_stage = false;
  // A staged scene is fetched for shown aligner bases, for an entry without a role, or for a
  // tooth-role entry that is not just a study model. If none applies, base is drawn as it is and
  // the fetch is saved.
  if (in.stage != 0) {
    if (cx.s && cx.s->aligner_view.shown && !cx.s->aligner_view.bases.empty()) need_stage = true;
    for (const auto& e : base) {
      if (need_stage) break;
      if (!e.role) need_stage = true;
      else if (cx.teeth_role(e)) {
        const auto* item = e.mesh_item();
        if (!(item && cx.is_study_blob(e, item->blob))) need_stage = true;
      }
    }
  }
  // Declared outside the branch because scene may point at it until the last pass.
  std::vector<qv_scene::SceneEntry> staged;
  const std::vector<qv_scene::SceneEntry>* scene = &base;
  if (need_stage && in.module) {
    if (in.wait) {
      staged = in.module->scene_at(state, in.stage);
    } else {
      // This variant reports through ready whether the entries are complete, and the flag is
      // passed on to the caller.
      auto [entries, ready] = in.module->scene_at_nowait(state, in.stage);
      staged = std::move(entries);
      out.ready = ready;
    }
    scene = &staged;
  }

  // A. Scans.
  for (const qv_case::Scan& scan : state.case_.scans) {
    const bool bite = scan.role == ScanRole::Bite;
    if (bite && in.focus_scan != scan.id) continue;
    // Teeth stand in for this scan, unless some scan is focused: then the entries are hidden and
    // the scan has to be in the list.
    if (contains(cx.replaced, scan.role) && cx.arch_shown(scan.role) && !in.focus_scan) continue;
    qv_case::MeshPtr mesh = state.mesh(scan.mesh);
    if (!mesh) continue;
    const uint64_t k = ids::scan_id(scan.id);
    const Mat4 place = cx.world * to_f32(scan.import_xform.to_mat4());
    qv_case::MeshPtr label_mesh = overlay::scan_labels(state, scan.role, *mesh);
    std::shared_ptr<const std::vector<uint16_t>> labels;
    // An aliasing pointer: it points at the label vector but shares ownership of the whole label
    // mesh, so the labels live as long as a colouring refers to them.
    if (label_mesh) labels = {label_mesh, &*label_mesh->vertex_labels};

    // The first match wins: region colours for a selected tooth, then contact colours, then label
    // colours, and plain enamel if none applies.
    qv_scene::MeshColoring colouring = qv_scene::Solid{in.enamel};
    const std::shared_ptr<const std::vector<Color>>* contact =
        in.contacts ? (scan.role == ScanRole::Upper ? &in.contacts->upper_colors
                       : scan.role == ScanRole::Lower ? &in.contacts->lower_colors
                                                       : nullptr)
                    : nullptr;
    if (labels && in.selected_tooth) {
      // Only a scan of the tooth's own arch highlights it; other labelled scans get region colours
      // with no tooth named.
      const bool own = !bite && overlay::arch_of(*in.selected_tooth) == scan.role;
      colouring = qv_scene::VertexColors{std::make_shared<const std::vector<Color>>(region::region_colors(
          *labels, palette, own ? std::optional<uint16_t>(*in.selected_tooth) : std::nullopt))};
    } else if (contact && *contact && (*contact)->size() == mesh->vertices.size()) {
      // Contact colours are used only when there is exactly one per vertex.
      colouring = qv_scene::VertexColors{*contact};
    } else if (labels && in.colours) {
      colouring = qv_scene::LabelsWith{palette, labels};
    }

    const bool shown = !bite && cx.arch_shown(scan.role);
    // Stays empty at stage 0, without labels or without a record for the stage; the scan is then
    // drawn as stored.
    qv_case::MeshPtr posed;
    if (record && labels && in.stage != 0 && cx.s)
      if (auto p = overlay::posed_mesh(*mesh, *labels, cx.s->tooth_frames, *record))
        posed = std::make_shared<const qv_mesh::TriMesh>(std::move(*p));
    // The unmoved scan, drawn faintly behind the posed one for comparison. Without a posed mesh
    // the two would coincide, so nothing is added.
    if (posed && in.overlay_stage0) {
      ViewMesh o;
      o.mesh = mesh;
      o.id = k | ids::kOverlayBit;
      o.coloring = qv_scene::Solid{in.enamel};
      o.transform = place;
      o.opacity = std::min(in.opacity, 0.25f);
      o.visible = shown;
      o.pickable = false;
      out.meshes.push_back(std::move(o));
    }
    // The target ghost does not depend on the current stage. It is cut down to the crowns, so the
    // unlabelled surface is not drawn twice.
    if (labels && final && !bite && cx.s) {
      if (auto g = overlay::posed_mesh(*mesh, *labels, cx.s->tooth_frames, *final)) {
        ViewMesh o;
        o.mesh = std::make_shared<const qv_mesh::TriMesh>(crowns_only(*g, *labels));
        o.id = k | ids::kGhostBits;
        o.coloring = qv_scene::Solid{in.target_colour};
        o.transform = place;
        o.opacity = std::min(in.opacity, 0.25f);
        o.visible = shown && !in.focus_scan;
        o.pickable = false;
        out.meshes.push_back(std::move(o));
      }
    }
    // Placed after the ghost, so an arch shown as a study model still gets its target ghost but
    // not the scan itself.
    if (contains(cx.study_roles, scan.role)) continue;
    ViewMesh v;
    v.mesh = posed ? posed : mesh;
    v.id = k;
    v.coloring = std::move(colouring);
    v.transform = place;
    v.opacity = in.opacity;
    // With a focused scan only that one is visible, whatever the arch switches say. This is also
    // the one way a bite scan appears.
    v.visible = in.focus_scan ? *in.focus_scan == scan.id : shown;
    v.pickable = true;
    out.meshes.push_back(std::move(v));
  }

  // B. Tooth marks.
  if (cx.s && in.marks && !in.focus_scan) {
    std::vector<qva_model::Seed> seeds;
    for (const auto& seed : cx.s->seeds) {
      const ScanRole arch = overlay::arch_of(seed.fdi.get());
      // Marks belong to the scan surface, so an arch that is hidden or replaced by teeth gets
      // none.
      if (cx.arch_shown(arch) && !contains(cx.replaced, arch)) seeds.push_back(seed);
    }
    if (auto m = overlay::seed_markers(seeds, kMarkerSize)) {
      ViewMesh v;
      v.mesh = std::make_shared<const qv_mesh::TriMesh>(std::move(*m));
      v.id = ids::kMarkers;
      v.coloring = qv_scene::Labels{palette};
      v.transform = cx.world;
      v.pickable = false;
      out.meshes.push_back(std::move(v));
    }
  }

  // C. Stage-0 overlay of the 3D teeth.
  if (in.teeth && in.overlay_stage0 && in.stage != 0)
    for (size_t i = 0; i < base.size(); ++i) {
      // Taken from base rather than the staged list, so the overlay shows the teeth before the
      // stage moves them.
      const auto& e = base[i];
      if (!e.tooth || !cx.teeth_role(e)) continue;
      auto v = cx.entry_mesh(e, i);
      if (!v) continue;
      // The flag sets the overlay apart from the tooth itself, while moving_ids can mask it off
      // and drag both together.
      v->id |= ids::kOverlayBit;
      v->coloring = qv_scene::Solid{in.enamel};
      v->opacity = std::min(in.opacity, 0.25f);
      v->pickable = false;
      out.meshes.push_back(std::move(*v));
    }

  // D. Target ghosts of the 3D teeth.
  if (in.teeth && final && cx.s) {
    // entry_mesh has already put the world placement into the transform. The move is in case
    // coordinates, so the product world * move * world_inv * world * pose reduces to world * move
    // * pose.
    const Mat4 world_inv = to_f32(state.case_.world_frame.from_case.inverse().to_mat4());
    for (size_t i = 0; i < base.size(); ++i) {
      const auto& e = base[i];
      if (!e.tooth || !cx.teeth_role(e)) continue;
      auto v = cx.entry_mesh(e, i);
      if (!v) continue;
      auto frame = cx.s->tooth_frames.find(*e.tooth);
      auto pose = final->poses.find(*e.tooth);
      // A tooth without a frame or a final pose keeps its untouched position as its ghost.
      if (frame != cx.s->tooth_frames.end() && pose != final->poses.end())
        v->transform = cx.world * to_f32(overlay::tooth_move(frame->second, pose->second).to_mat4()) * world_inv *
                       v->transform;
      v->id |= ids::kGhostBits;
      v->coloring = qv_scene::Solid{in.target_colour};
      v->opacity = std::min(in.opacity, 0.25f);
      v->pickable = false;
      out.meshes.push_back(std::move(*v));
    }
  }

  // E. Scene entries.
  for (size_t i = 0; i < scene->size(); ++i) {
    const auto& e = (*scene)[i];
    const auto* item = e.mesh_item();
    bool draw;
    // Aligners step aside while a tooth is selected. A study model is drawn only if its arch was
    // chosen above, and other entries only if no study model covers their arch. Passing this test
    // puts the entry in the list; entry_mesh still decides whether it is visible.
    if (item && cx.is_aligner_blob(item->blob)) draw = !in.selected_tooth;
    else if (item && cx.is_study_blob(e, item->blob)) draw = contains(cx.study_roles, *e.role);
    else draw = !e.role || (cx.teeth_role(e) && !contains(cx.study_roles, *e.role));
    if (!draw) continue;
    if (auto v = cx.entry_mesh(e, i)) out.meshes.push_back(std::move(*v));
  }
  return out;
}

}  // namespace view
}  // namespace qv_workspace
