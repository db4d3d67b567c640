/*
 * Builds the list of meshes to draw for a case at a given stage: crowns at their poses, gum that
 * follows them, and study models. Tooth poses are worked out first, since both the crowns and the
 * gum deformation depend on them. Gum data comes from a cache that may still be busy; the
 * undeformed gum is then drawn and the result is marked not ready. A separate pass can hide the
 * study models or show them in place of the other meshes of their arch.
 */
#include "qva_module/scene/scene.hpp"

#include <algorithm>

#include "qva_algo/gingiva/deform.hpp"
#include "qva_algo/teeth.hpp"

namespace qva_module::scene {

namespace {

using qv_case::Pose;
using qv_case::ScanRole;
using qva_model::AlignersState;

const AlignersState* state_of(const qv_case::CaseState& state) {
  return state.module_data<AlignersState>(qva_model::kAlignersModuleId);
}

SceneEntry mesh_entry(qv_scene::Color color, const BlobRef& blob, const Pose& pose, std::optional<Fdi> tooth,
                      bool replaces_scan, std::optional<ScanRole> role) {
  SceneEntry e;
  e.kind = qv_scene::MeshItem{qv_scene::Solid{color}, blob, pose, true};
  e.tooth = tooth;
  e.replaces_scan = replaces_scan;
  e.role = role;
  return e;
}

// The palette wraps around: with 16 colours, tooth 11 takes index 10 and tooth 21 takes 20 % 16 =
// 4. Zero is caught first because n - 1 would wrap around in unsigned arithmetic.
qv_scene::Color tooth_color(const qv_scene::LabelPalette& p, Fdi t) {
  const unsigned n = t.get();
  if (p.colors.empty() || n == 0) return p.unlabelled;
  return p.colors[(n - 1) % p.colors.size()];
}

// The gum moved by the weights of its arch's teeth; none when no tooth of
// the arch moves, the mesh is missing or the weights failed.
std::optional<MeshPtr> deformed_gum(const qv_case::CaseState& state, const AlignersState& s, ScanRole role,
                                    const BlobRef& blob, const std::map<Fdi, Pose>& poses, GumCache& gums,
                                    bool wait, bool& ready) {
  // Only teeth that leave their rest position are passed on, so an arch at rest skips the cache
  // and keeps its stored mesh.
  std::map<Fdi, qv_case::Mat4> moving;
  for (const auto& [t, p] : poses)
    if (tooth_in(t, role) && !(p == Pose::identity())) moving.emplace(t, p.to_mat4());
  if (moving.empty()) return std::nullopt;
  MeshPtr mesh = state.mesh(blob);
  if (!mesh) return std::nullopt;
  // All crowns of the arch go into the list, not just the moving ones. The list is part of the
  // cache key, so this lets different stages share one entry; the map's order keeps it the same
  // from call to call.
  std::vector<Fdi> teeth;
  for (const auto& [t, _] : s.crowns)
    if (tooth_in(t, role)) teeth.push_back(t);
  auto got = gums.get(blob, mesh, teeth, wait);
  // The flag is only ever cleared here, never set, so one pending arch keeps the whole scene not
  // ready whatever the other arch reports.
  if (got.pending) {
    ready = false;
    return std::nullopt;
  }
  if (!got.value) return std::nullopt;
  const GumPrep& g = *got.value;
  const auto moved = qva_algo::gingiva::deform(g.surface.vertices, g.prep, moving);
  std::vector<qv_mesh::Vec3f> v;
  v.reserve(moved.size());
  for (const auto& p : moved)
    v.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
  // Only the vertices are new. The faces are those of the prepared surface and index the same
  // vertex order.
  return std::make_shared<const qv_mesh::TriMesh>(std::move(v), g.surface.faces);
}

// Recognises an aligner by its look: a solid mesh in the aligner colour that cannot be picked.
// Changing either property where aligners are made would let study_models_drawn remove them.
bool is_aligner_overlay(const SceneEntry& e) {
  const auto* m = e.mesh_item();
  if (!m || m->pickable) return false;
  const auto* solid = std::get_if<qv_scene::Solid>(&m->coloring);
  return solid && solid->color == kAlignerColor;
}

}  // namespace

// A bite scan owns no teeth. Without the first check a lower tooth would match Bite, since both
// sides of the comparison would be false.
bool tooth_in(Fdi tooth, ScanRole role) {
  if (role == ScanRole::Bite) return false;
  return tooth.is_upper() == (role == ScanRole::Upper);
}

// No stage and stage 0 both give null, which world_poses turns into no movement. The search goes
// by the stored index, not by position in the list.
const qva_model::Stage* stage_record(const AlignersState& s, std::optional<uint32_t> stage) {
  if (!stage || *stage == 0) return nullptr;
  for (const auto& st : s.stages)
    if (st.index == *stage) return &st;
  return nullptr;
}

// Teeth lacking a stage pose or a frame are left out of the map; built_scene draws those at the
// identity.
std::map<Fdi, Pose> world_poses(const AlignersState& s, const qva_model::Stage* stage) {
  std::map<Fdi, Pose> out;
  if (!stage) return out;
  for (const auto& [t, _] : s.crowns) {
    auto p = stage->poses.find(t);
    auto f = s.tooth_frames.find(t);
    if (p == stage->poses.end() || f == s.tooth_frames.end()) continue;
    const Pose r = qva_algo::teeth::rest_pose(f->second);
    // The stage pose is relative to the tooth's own frame. Wrapping it between the rest pose and
    // its inverse gives a pose that applies directly to a crown mesh in scan coordinates.
    out.emplace(t, r.compose(p->second).compose(r.inverse()));
  }
  return out;
}

Built built_scene(const qv_case::CaseState& state, std::optional<uint32_t> stage, GumCache& gums, bool wait) {
  Built out;
  const AlignersState* s = state_of(state);
  if (!s) return out;
  const auto palette = qv_scene::LabelPalette::standard();
  const auto poses = world_poses(*s, stage_record(*s, stage));

  for (const auto& [t, blob] : s->crowns) {
    auto it = poses.find(t);
    const Pose pose = it == poses.end() ? Pose::identity() : it->second;
    out.entries.push_back(mesh_entry(tooth_color(palette, t), blob, pose, t, true,
                                     t.is_upper() ? ScanRole::Upper : ScanRole::Lower));
  }
  // The gum entry keeps its blob and identity pose even when it carries a deformed mesh, so it
  // falls back to the stored mesh whenever deformed_gum returns nothing.
  for (const auto& [role, blob] : s->gingiva) {
    SceneEntry e = mesh_entry(kGumColor, blob, Pose::identity(), std::nullopt, false, role);
    if (auto m = deformed_gum(state, *s, role, blob, poses, gums, wait, out.ready)) e = std::move(e).with_mesh(*m);
    out.entries.push_back(std::move(e));
  }
  for (const auto& [role, blob] : s->study_models)
    out.entries.push_back(mesh_entry(kStudyModelColor, blob, Pose::identity(), std::nullopt, false, role));
  return out;
}

// Role and blob must both match the stored model, so another mesh of the same arch is not mistaken
// for it.
bool is_study_model(const AlignersState& s, const SceneEntry& e) {
  const auto* m = e.mesh_item();
  if (!m || !e.role) return false;
  auto it = s.study_models.find(*e.role);
  return it != s.study_models.end() && it->second == m->blob;
}

std::vector<SceneEntry> study_models_drawn(const qv_case::CaseState& state, std::vector<SceneEntry> entries,
                                           bool drawn) {
  const AlignersState* s = state_of(state);
  if (!s) return entries;
  // Present study models are removed in both cases. When they are wanted they are added again
  // below, now marked as replacing the scan.
  std::erase_if(entries, [&](const SceneEntry& e) { return is_study_model(*s, e); });
  if (!drawn) return entries;
  std::vector<std::pair<ScanRole, BlobRef>> models;
  // Models whose blob is absent are skipped, otherwise their arch would be cleared below with
  // nothing to put in its place.
  for (const auto& [role, blob] : s->study_models)
    if (state.blobs.contains(blob)) models.emplace_back(role, blob);
  // Clears the arches that have a model. With only an upper model, upper crowns and gum go and the
  // lower arch stays; entries without a role and aligner overlays are kept.
  std::erase_if(entries, [&](const SceneEntry& e) {
    if (!e.role || is_aligner_overlay(e)) return false;
    return std::any_of(models.begin(), models.end(), [&](const auto& m) { return m.first == *e.role; });
  });
  for (const auto& [role, blob] : models)
    entries.push_back(mesh_entry(kStudyModelColor, blob, Pose::identity(), std::nullopt, true, role));
  return entries;
}

}  // namespace qva_module::scene
