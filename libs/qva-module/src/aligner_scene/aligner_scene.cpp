/*
 * Turns the aligner meshes stored in the case into scene entries for one stage. A mesh built for
 * the very stage asked is drawn as it is; a mesh from another stage is bent to it by a binding to
 * the arch's gum and crowns. That path needs two cached results in order, first the gum and then
 * the binding made from it. When one of them is pending, the arch gets no entry and the result is
 * marked not ready, so the caller can ask again.
 */
#include "qva_module/aligner_scene/aligner_scene.hpp"

#include <algorithm>

#include "qva_algo/anatomy.hpp"
#include "qva_algo/gingiva/deform.hpp"
#include "qva_algo/schedule/calendar.hpp"
#include "qva_module/scene/scene.hpp"

namespace qva_module::aligner_scene {

namespace {

using qv_case::ScanRole;
using qva_model::AlignersState;

// The matrix is stored by columns, with the translation in m[12] to m[14]. The bottom row is not
// read, so the matrix must be affine.
qva_algo::Vec3 apply(const Mat4& m, const qva_algo::Vec3& p) {
  qva_algo::Vec3 out{};
  for (int r = 0; r < 3; ++r) out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
  return out;
}

constexpr Mat4 kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// For upper, then lower, with active stages: the stage to show, at most the
// arch's last active stage.
std::vector<std::pair<ScanRole, uint32_t>> arch_stages(const AlignersState& s, uint32_t stage) {
  // With 10 active stages, stage 14 gives 10 and stage 3 stays 3. An arch with no active stages is
  // left out.
  std::vector<std::pair<ScanRole, uint32_t>> out;
  for (auto [role, arch] : {std::pair{ScanRole::Upper, qva_algo::anatomy::Arch::Upper},
                            std::pair{ScanRole::Lower, qva_algo::anatomy::Arch::Lower}}) {
    const uint32_t a = qva_algo::schedule::active_stages(arch, s.stages);
    if (a > 0) out.emplace_back(role, std::min(a, stage));
  }
  return out;
}

// Pending means a later call can succeed and makes the scene not ready. Nothing means an input is
// missing or unusable, and the arch is skipped without asking for another call.
struct Moved {
  enum class Kind { Mesh, Pending, Nothing } kind = Kind::Nothing;
  MeshPtr mesh;
};

Moved moved(const qv_case::CaseState& state, const AlignersState& s, const qva_model::AlignerBase& aligner,
            const MeshPtr& aligner_mesh, const std::string& view_key, uint32_t stage, scene::GumCache& gums,
            BindCache& binds, const std::shared_ptr<const Binder>& binder, bool wait) {
  std::vector<Fdi> teeth;
  // The order of this list is also the column order of the weights: compute refuses a gum whose
  // weights name other teeth or another order.
  for (const auto& [t, _] : s.crowns)
    if (scene::tooth_in(t, aligner.arch)) teeth.push_back(t);
  auto gum_it = s.gingiva.find(aligner.arch);
  if (teeth.empty() || gum_it == s.gingiva.end()) return {};
  MeshPtr gum_mesh = state.mesh(gum_it->second);
  if (!gum_mesh) return {};

  // The gum comes first because the binding's input holds its value.
  auto gum = gums.get(gum_it->second, gum_mesh, teeth, wait);
  if (gum.pending) return {Moved::Kind::Pending, nullptr};
  if (!gum.value) return {};

  // The stored mesh has the shape of its own stage, so it is bound to gum and crowns placed at
  // that stage, not at the one to show.
  const Movements base = binder->stage_deltas(s, aligner.arch, aligner.stage);
  auto input = [&]() -> std::optional<BindInput> {
    BindInput in;
    // One crown without a mesh gives up the whole input, so no binding is made with a tooth
    // missing.
    for (Fdi t : teeth) {
      MeshPtr crown = state.mesh(s.crowns.at(t));
      if (!crown) return std::nullopt;
      in.crowns.emplace_back(t, std::move(crown));
    }
    in.teeth = teeth;
    in.gum = gum.value;
    in.aligner = aligner_mesh;
    in.base = base;
    return in;
  };
  // The key leaves out the stage to show, so one binding serves every stage reached from this
  // base.
  auto bound = binds.get(BindKey{aligner.mesh, view_key}, binder, input, wait);
  if (bound.pending) return {Moved::Kind::Pending, nullptr};
  if (!bound.value) return {};

  const Movements now = binder->stage_deltas(s, aligner.arch, stage);
  // Only the difference from the base stage is applied, since the mesh already contains the base
  // movements.
  auto positions = binder->deform(*bound.value, binder->relative(now, base));
  // The faces are reused and index the old vertices, so the count must match. This also catches
  // the empty list of a failed deform.
  if (positions.size() != aligner_mesh->vertices.size()) return {};
  return {Moved::Kind::Mesh, std::make_shared<const qv_mesh::TriMesh>(std::move(positions), aligner_mesh->faces)};
}

}  // namespace

// Builds the points the aligner is bound to: first the n scanned gum vertices, then the crown
// vertices. Each point has one row of k weights, one per tooth, in the order of in.teeth; 1000 gum
// vertices and 14 teeth take 14000 gum weights.
std::shared_ptr<const Binding> compute(const Binder& binder, const BindInput& in) {
  if (!in.gum || !in.aligner || in.gum->weights.teeth != in.teeth) return nullptr;
  const auto& surface = in.gum->surface;
  const size_t k = in.teeth.size();
  const size_t n = surface.scanned_vertices();
  // The binding reads the generated part only: refuse tables that do not
  // cover it and lists that reach past it.
  if (n > surface.vertices.size() || in.gum->weights.weights.size() < n * k) return nullptr;
  // Only the last index is tested, which relies on each list being in ascending order.
  for (const auto& d : in.gum->prep)
    if (!d.vertices.empty() && d.vertices.back() >= n) return nullptr;

  std::vector<qva_algo::Vec3> targets =
      qva_algo::gingiva::deform(std::span(surface.vertices).first(n), in.gum->prep, in.base);
  std::vector<float> weights(in.gum->weights.weights.begin(), in.gum->weights.weights.begin() + n * k);

  for (const auto& [t, crown] : in.crowns) {
    auto col = std::find(in.teeth.begin(), in.teeth.end(), t);
    if (col == in.teeth.end() || !crown) return nullptr;
    const size_t c = static_cast<size_t>(col - in.teeth.begin());
    auto m = in.base.find(t);
    // A tooth without a movement stays at rest.
    const Mat4& mat = m == in.base.end() ? kIdentity : m->second;
    for (const auto& v : crown->vertices) {
      targets.push_back(apply(mat, {v[0], v[1], v[2]}));
      // A crown is rigid and follows its own tooth alone: with three teeth and c = 1 the row is 0,
      // 1, 0.
      for (size_t j = 0; j < k; ++j) weights.push_back(j == c ? 1.0f : 0.0f);
    }
  }
  return binder.bind(in.aligner->vertices, in.teeth, targets, weights);
}

Entries entries(const qv_case::CaseState& state, std::optional<uint32_t> stage, scene::GumCache& gums,
                BindCache& binds, const std::shared_ptr<const Binder>& binder, bool wait) {
  Entries out;
  const AlignersState* s = state.module_data<AlignersState>(qva_model::kAlignersModuleId);
  if (!binder || !s || !s->aligner_view.shown || s->aligner_view.bases.empty()) return out;
  const std::string key = binder->view_key(state, *s);
  // No stage is treated as stage 0, the initial position.
  for (const auto& [arch, t] : arch_stages(*s, stage.value_or(0))) {
    const qva_model::AlignerBase* base = s->aligner_view.nearest(arch, key, t);
    if (!base) continue;
    MeshPtr mesh = state.mesh(base->mesh);
    if (!mesh) continue;
    SceneEntry e;
    e.kind = qv_scene::MeshItem{qv_scene::Solid{scene::kAlignerColor}, base->mesh, qv_case::Pose::identity(), false};
    e.role = arch;
    // No gum or binding is needed here, so this entry appears at once even while the caches are
    // still working.
    if (base->stage == t) {
      out.entries.push_back(std::move(e));
      continue;
    }
    const Moved m = moved(state, *s, *base, mesh, key, t, gums, binds, binder, wait);
    if (m.kind == Moved::Kind::Pending) out.ready = false;
    if (m.kind == Moved::Kind::Mesh) out.entries.push_back(std::move(e).with_mesh(m.mesh));
  }
  return out;
}

}  // namespace qva_module::aligner_scene
