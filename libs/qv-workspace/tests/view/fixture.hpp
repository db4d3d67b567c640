#pragma once
// Cases for the view's tests: the scan-like demonstration pair segmented,
// measured, set up and staged by the aligner module's staging command, and
// a module whose scene the test writes.
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "qv_module_api/module.hpp"
#include "qva_module/commands/planning/staging.hpp"
#include "qva_testkit/planning.hpp"

namespace qv_workspace::test {

using qv_case::CaseState;
using qva_model::AlignersState;

inline std::shared_ptr<const CaseState> staged_case(uint64_t faces = 6'000) {
  qva_testkit::planning::DemoOptions o;
  o.faces = faces;
  const CaseState before = qva_testkit::planning::demo_case(o).with_state();
  qva_module::commands::staging::ProgressSpan span{0, 1, nullptr};
  auto r = qva_module::commands::staging::run_automatic(before, qva_module::commands::staging::Params{},
                                                        qv_jobs::JobCtx::detached(), span);
  if (!r) return nullptr;
  return std::make_shared<const CaseState>(std::move(r->first));
}

inline const std::shared_ptr<const CaseState>& small_staged() {
  static const auto c = staged_case();
  return c;
}

inline const AlignersState& aligners_of(const CaseState& c) { return *c.module_data<AlignersState>("aligners"); }

// A module whose scene is whatever the test puts in `entries`; counts calls.
struct SceneModule final : qv_module_api::Module {
  std::vector<qv_scene::SceneEntry> entries;
  std::vector<qv_scene::SceneEntry> staged;  // the scene at any stage (entries when empty)
  bool ready = true;
  mutable int base_calls = 0, stage_calls = 0;

  std::string_view id() const override { return "aligners"; }
  std::string_view name_key() const override { return "x"; }
  std::string_view version() const override { return "0"; }
  qv_module_api::MenuTree menu() const override { return {}; }
  std::vector<qv_module_api::CommandDesc> commands() const override { return {}; }
  std::vector<qv_module_api::CommandSpec> command_specs() const override { return {}; }
  std::expected<void, qv_module_api::ModuleError> invoke(std::string_view, qv_module_api::ModuleCtx&) const override {
    return {};
  }
  bool leaf_done(const CaseState&, std::string_view) const override { return false; }
  void select(std::string_view) override {}
  void inspector(qv_module_api::Ui&, qv_module_api::ModuleCtx&) override {}
  std::vector<qv_scene::SceneEntry> scene() const override { return entries; }
  std::vector<qv_scene::SceneEntry> scene_at(const CaseState&, std::optional<uint32_t> stage) const override {
    if (!stage) ++base_calls;
    else ++stage_calls;
    return stage && !staged.empty() ? staged : entries;
  }
  std::pair<std::vector<qv_scene::SceneEntry>, bool> scene_at_nowait(const CaseState& s,
                                                                     std::optional<uint32_t> stage) const override {
    return {scene_at(s, stage), ready};
  }
  qv_project::ModuleCodec data_codec() const override { return {}; }
};

}  // namespace qv_workspace::test
