#pragma once
// Cases for the view's tests: the scan-like demonstration pair segmented,
// measured, set up and staged by the aligner module's staging command, and
// a module whose scene the test writes.
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "qv_module_api/module.hpp"
#include "qv_viewport/view/viewport.hpp"
#include "qva_module/commands/planning/staging.hpp"
#include "qva_testkit/pair.hpp"
#include "qva_testkit/planning.hpp"

namespace qv_workspace::test {

using qv_case::CaseState;
using qva_model::AlignersState;

// Returns null when staging fails, so a caller should check the pointer before dereferencing it.
inline std::shared_ptr<const CaseState> staged_case(uint64_t faces = 6'000) {
  qva_testkit::planning::DemoOptions o;
  o.faces = faces;
  CaseState before = qva_testkit::planning::demo_case(o).with_state();
  // Scans as an import gives them: each its own identity.
  const char* ids[] = {"5d0c1a6e-93b2-4f51-8a07-2c6be1f0d913", "a4e8f272-0b6d-4c3e-9f15-7d21c83a56b0"};
  // The ids must differ because a scan's stored move is keyed by its id text. They are fixed, so
  // they stay the same from run to run. At most two scans are renamed; a third would keep the id
  // it came with.
  for (size_t i = 0; i < before.case_.scans.size() && i < 2; ++i) before.case_.scans[i].id = *qv_json::Uuid::parse(ids[i]);
  qva_module::commands::staging::ProgressSpan span{0, 1, nullptr};
  auto r = qva_module::commands::staging::run_automatic(before, qva_module::commands::staging::Params{},
                                                        qv_jobs::JobCtx::detached(), span);
  if (!r) return nullptr;
  return std::make_shared<const CaseState>(std::move(r->first));
}

// Staging runs on the first call only, and a null result would be kept for the rest of the
// process.
inline const std::shared_ptr<const CaseState>& small_staged() {
  static const auto c = staged_case();
  return c;
}

// The testkit's pair in its known occlusion, segmented as the scans are.
inline std::shared_ptr<const CaseState> make_pair_case(uint64_t faces) {
  {
    qva_testkit::PairParams params;
    params.target_faces = faces;
    const auto pair = qva_testkit::make_pair(params).value();
    CaseState c{qv_case::Case::make("PAIR")};
    AlignersState s;
    for (auto [role, fx] : {std::pair{qv_case::ScanRole::Upper, &pair.upper}, std::pair{qv_case::ScanRole::Lower, &pair.lower}}) {
      qv_case::Scan scan;
      scan.id = qv_json::Uuid::new_v4();
      scan.role = role;
      scan.mesh = c.blobs.insert(fx->mesh);
      c.case_.scans.push_back(scan);
      // Labels refer to the same blob as the scan's mesh, so no second mesh is stored.
      s.labels[role] = scan.mesh;
      // Seeds of both arches go into one list, the upper ones first.
      s.seeds.insert(s.seeds.end(), fx->seeds.begin(), fx->seeds.end());
    }
    c.set_module("aligners", qv_case::ModuleState::make<AlignersState>(s));
    return std::make_shared<const CaseState>(std::move(c));
  }
}
inline const std::shared_ptr<const CaseState>& pair_case() {
  static const auto c = make_pair_case(20'000);
  return c;
}

// The case must already hold "aligners" state, since the lookup is dereferenced unchecked. Fetch
// the reference again after replacing that state with set_module.
inline const AlignersState& aligners_of(const CaseState& c) { return *c.module_data<AlignersState>("aligners"); }

// A module whose scene is whatever the test puts in `entries`; counts calls.
struct SceneModule final : qv_module_api::Module {
  std::vector<qv_scene::SceneEntry> entries;
  std::vector<qv_scene::SceneEntry> staged;  // the scene at any stage (entries when empty)
  std::vector<qv_module_api::CommandSpec> specs;  // the commands it offers
  // Handed back by scene_at_nowait as its second value; it does not change which entries come
  // back.
  bool ready = true;
  // Mutable because the const scene_at increments them.
  mutable int base_calls = 0, stage_calls = 0;

  // The same key under which the cases above store their aligner state.
  std::string_view id() const override { return "aligners"; }
  std::string_view name_key() const override { return "x"; }
  std::string_view version() const override { return "0"; }
  qv_module_api::MenuTree menu() const override { return {}; }
  std::vector<qv_module_api::CommandDesc> commands() const override { return {}; }
  std::vector<qv_module_api::CommandSpec> command_specs() const override { return specs; }
  std::expected<void, qv_module_api::ModuleError> invoke(std::string_view, qv_module_api::ModuleCtx&) const override {
    return {};
  }
  bool leaf_done(const CaseState&, std::string_view) const override { return false; }
  void select(std::string_view) override {}
  void inspector(qv_module_api::Ui&, qv_module_api::ModuleCtx&) override {}
  std::vector<qv_scene::SceneEntry> scene() const override { return entries; }
  std::vector<qv_scene::SceneEntry> scene_at(const CaseState&, std::optional<uint32_t> stage) const override {
    // Tests whether a stage was given, not its value: stage 0 adds to stage_calls, and only
    // nullopt adds to base_calls.
    if (!stage) ++base_calls;
    else ++stage_calls;
    return stage && !staged.empty() ? staged : entries;
  }
  std::pair<std::vector<qv_scene::SceneEntry>, bool> scene_at_nowait(const CaseState& s,
                                                                     std::optional<uint32_t> stage) const override {
    // Goes through scene_at, so these calls are counted too, even while ready is false.
    return {scene_at(s, stage), ready};
  }
  qv_project::ModuleCodec data_codec() const override { return {}; }
};

// Counts what reaches the GPU layer.
struct CountingGpu : qv_viewport::Gpu {
  struct Mesh : qv_viewport::GpuMesh {};
  struct Points : qv_viewport::GpuPoints {};
  int uploads = 0, color_writes = 0;
  std::shared_ptr<qv_viewport::GpuMesh> upload(const qv_mesh::TriMesh&, std::span<const uint32_t>) override {
    ++uploads;
    // A fresh handle on each call, so uploading one mesh twice counts as two uploads.
    return std::make_shared<Mesh>();
  }
  void update_colors(qv_viewport::GpuMesh&, std::span<const uint32_t>) override { ++color_writes; }
  std::shared_ptr<qv_viewport::GpuPoints> upload_points(const std::vector<qv_viewport::Vec3>&,
                                                       const std::vector<std::array<uint8_t, 3>>*,
                                                       const std::vector<qv_viewport::Vec3>*) override {
    return std::make_shared<Points>();
  }
};

struct NoTextures : qv_viewport::TextureRegistry {
  // Each registration gets the same id, so textures cannot be told apart by it.
  uint64_t register_texture(const qv_viewport::Targets&) override { return 1; }
  void update_texture(uint64_t, const qv_viewport::Targets&) override {}
  void free_texture(uint64_t) override {}
};

}  // namespace qv_workspace::test
