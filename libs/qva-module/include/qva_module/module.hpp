#pragma once
// AlignersModule: the aligner workflow as every host sees it, through the
// feature-module interface. It owns no case data; it holds the selected
// menu node, the inspector's edit states and the scene's two caches.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv_i18n/i18n.hpp"
#include "qv_module_api/module.hpp"
#include "qva_model/settings.hpp"
#include "qva_module/inspector/inspector.hpp"
#include "qva_module/aligner_scene/aligner_scene.hpp"
#include "qva_module/find_teeth/panel.hpp"
#include "qva_module/scene/gum_cache.hpp"

namespace qva_module {

inline constexpr std::string_view kModuleId = "aligners";
inline constexpr std::string_view kNameKey = "aligners-name";
inline constexpr std::string_view kVersion = "0.2.0-alpha.14";

// The message domain "qva-module", registered once per process.
const qv_i18n::DomainLoader& loader();

// The selected menu node. `invoke` is const in the module interface and
// still selects what it runs, so the selection is the one state it may
// change.
class Selection {
 public:
  std::optional<std::string_view> get() const { return id_; }
  void set(std::string_view id) const { id_ = id; }

 private:
  mutable std::optional<std::string_view> id_;  // a node's static id
};

namespace find_teeth {
// The parameters of "aligners.teeth.find" from the case's find-teeth
// settings (their defaults without aligner data).
qv_json::Value leaf_params(const qv_case::CaseState& state);
}  // namespace find_teeth

class AlignersModule final : public qv_module_api::Module {
 public:
  using Binder = aligner_scene::Binder;

  // Registers the message domain first. Without a binder given, the aligner
  // view's own binder carries kept aligners along with the teeth.
  explicit AlignersModule(std::shared_ptr<const Binder> binder = nullptr);
  // Joins the caches' workers.
  ~AlignersModule() override;

  // Builds a module and hands it to the registry (Duplicate on a second
  // registration).
  static std::expected<void, qv_module_api::ModuleError> register_into(qv_module_api::ModuleRegistry& registry);
  // The module data of a new case: the default state.
  static qv_case::ModuleState initial_state();

  std::string_view id() const override { return kModuleId; }
  std::string_view name_key() const override { return kNameKey; }
  std::string_view version() const override { return kVersion; }
  qv_module_api::MenuTree menu() const override;
  std::vector<qv_module_api::CommandDesc> commands() const override;
  std::vector<qv_module_api::CommandSpec> command_specs() const override;
  std::expected<void, qv_module_api::ModuleError> invoke(std::string_view entry,
                                                         qv_module_api::ModuleCtx& ctx) const override;
  bool leaf_done(const qv_case::CaseState& state, std::string_view entry) const override;
  void select(std::string_view entry) override { select_entry(entry); }
  void inspector(qv_module_api::Ui& ui, qv_module_api::ModuleCtx& ctx) override;
  std::vector<qv_scene::SceneEntry> scene() const override { return {}; }
  std::vector<qv_scene::SceneEntry> scene_at(const qv_case::CaseState& state,
                                             std::optional<uint32_t> stage) const override;
  std::pair<std::vector<qv_scene::SceneEntry>, bool> scene_at_nowait(const qv_case::CaseState& state,
                                                                     std::optional<uint32_t> stage) const override;
  qv_project::ModuleCodec data_codec() const override;

  // As select; whether the id named a node of the menu tree.
  bool select_entry(std::string_view entry);
  std::optional<std::string_view> selected() const { return selected_.get(); }

  find_teeth::FindEdit find_edit;
  std::optional<inspector::StudyEdit> study_edit;

  const std::shared_ptr<scene::GumCache>& gum_cache() const { return gum_cache_; }
  const std::shared_ptr<aligner_scene::BindCache>& bind_cache() const { return bind_cache_; }

 private:
  std::pair<std::vector<qv_scene::SceneEntry>, bool> scene_with(const qv_case::CaseState& state,
                                                                std::optional<uint32_t> stage, bool wait) const;

  std::shared_ptr<scene::GumCache> gum_cache_;
  std::shared_ptr<aligner_scene::BindCache> bind_cache_;
  std::shared_ptr<const Binder> binder_;
  Selection selected_;
};

}  // namespace qva_module
