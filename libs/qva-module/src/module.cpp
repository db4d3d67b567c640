/*
 * Connects the aligner module to the host: menu, commands, inspector, scene and saved data all
 * pass through here to the code that does the work. An entry the user picks is looked up in the
 * menu tree, remembered as the selection and, where it needs no further input, queued as a command
 * on the context. The inspector later reads that selection to decide which panel to draw. Scene
 * calls share two caches of background work owned by the module, and the destructor waits for that
 * work.
 */
#include "qva_module/module.hpp"

#include "qva_model/state.hpp"
#include "qva_module/codec/codec.hpp"
#include "qva_module/commands/aligner_view/binder.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_module/find_teeth/panel.hpp"
#include "qva_module/menu/done.hpp"
#include "qva_module/menu/tree.hpp"
#include "qva_module/print_ui/panel.hpp"
#include "qva_module/scene/scene.hpp"
#include "qva_module_ftl.hpp"

namespace qva_module {

// The function-local static makes the registration happen once, on the first call; later calls
// return the same loader.
const qv_i18n::DomainLoader& loader() {
  static const qv_i18n::DomainLoader& l = qv_i18n::register_embedded("qva-module", ftl_files());
  return l;
}

namespace find_teeth {
// Falls back to default settings when the case holds no aligner state, so the command gets a full
// set of parameters either way.
qv_json::Value leaf_params(const qv_case::CaseState& state) {
  const auto* s = state.module_data<qva_model::AlignersState>(qva_model::kAlignersModuleId);
  return s ? s->settings.find_teeth.leaf_params() : qva_model::FindTeethSettings{}.leaf_params();
}
}  // namespace find_teeth

// A null binder selects the standard one, which is how register_into gets it; passing another
// replaces the binding used by scene_with. The loader call registers the module's texts before
// anything can be drawn.
AlignersModule::AlignersModule(std::shared_ptr<const Binder> binder)
    : gum_cache_(std::make_shared<scene::GumCache>()),
      bind_cache_(std::make_shared<aligner_scene::BindCache>()),
      binder_(binder ? std::move(binder) : commands::aligner_view::binder()) {
  loader();
}

AlignersModule::~AlignersModule() {
  // Workers finish their slot first; none may outlive the module into the
  // program's teardown.
  gum_cache_->join();
  bind_cache_->join();
}

std::expected<void, qv_module_api::ModuleError> AlignersModule::register_into(qv_module_api::ModuleRegistry& registry) {
  return registry.register_module(std::make_unique<AlignersModule>());
}

qv_case::ModuleState AlignersModule::initial_state() {
  return qv_case::ModuleState::make<qva_model::AlignersState>();
}

qv_module_api::MenuTree AlignersModule::menu() const { return tree::menu_tree(); }

std::vector<qv_module_api::CommandDesc> AlignersModule::commands() const { return tree::command_descs(); }

std::vector<qv_module_api::CommandSpec> AlignersModule::command_specs() const { return commands::all(); }

std::expected<void, qv_module_api::ModuleError> AlignersModule::invoke(std::string_view entry,
                                                                       qv_module_api::ModuleCtx& ctx) const {
  // Only ids in the menu tree are accepted. Groups are refused with the same error as unknown ids,
  // since they have nothing to run.
  const tree::Node* node = tree::find(entry);
  if (!node || !node->is_leaf()) return std::unexpected(qv_module_api::ModuleError::unknown_command(entry));
  // Selection comes before the registry lookup, so a leaf without a command still becomes the
  // selected entry. The node's own id is passed rather than the caller's string, because it refers
  // to a constant table.
  selected_.set(node->id);
  auto spec = commands::find(node->id);
  // An unregistered leaf is not an error: the user sees a toast and the call succeeds.
  if (!spec) {
    ctx.toast(qv_module_api::Toast{qv_module_api::ToastLevel::Info, "module-command-not-available", std::nullopt});
    return {};
  }
  // Scan import and leaves that ask for a folder or a scan file need a choice from the user first.
  // They return success with nothing queued, so success here does not mean that a command was
  // started.
  if (qv_module_api::is_import_scans_command(node->id) ||
      node->input.kind != qv_module_api::LeafInput::Kind::None)
    return {};
  // Finding teeth takes its parameters from the case's settings, or the defaults when the context
  // has no state. Other commands start with an empty value.
  qv_json::Value params = node->id == "aligners.teeth.find" && ctx.state ? find_teeth::leaf_params(*ctx.state)
                          : node->id == "aligners.teeth.find" ? qva_model::FindTeethSettings{}.leaf_params()
                                                              : qv_json::Value();
  ctx.queue(std::make_unique<qv_module_api::SpecCommand>(*spec, std::move(params)));
  return {};
}

bool AlignersModule::leaf_done(const qv_case::CaseState& state, std::string_view entry) const {
  return done::leaf_done(state, entry);
}

// Unlike invoke, this accepts groups too and queues nothing; false means the id is not in the tree
// and the earlier selection stays.
bool AlignersModule::select_entry(std::string_view entry) {
  const tree::Node* node = tree::find(entry);
  if (!node) return false;
  selected_.set(node->id);
  return true;
}

void AlignersModule::inspector(qv_module_api::Ui& ui, qv_module_api::ModuleCtx& ctx) {
  loader();
  inspector::show(*this, ui, ctx);
  // Only a GUI region with the panel widgets can draw the find-teeth panel.
  if (selected_.get() == std::optional<std::string_view>("aligners.production.print")) print_ui::show(ui, ctx);
  // The rest of the function belongs to the find-teeth entry, so panels for other entries have to
  // be drawn above this return.
  if (selected_.get() != std::optional<std::string_view>("aligners.teeth.find")) return;
  if (auto* panel = dynamic_cast<find_teeth::PanelUi*>(&ui)) find_teeth::show(*panel, ctx, find_edit);
}

// Both scene builders get the same gum cache, so gum work done for one can serve the other.
// Aligner entries are appended after teeth and gum, and the flag is true only when both parts are
// ready.
std::pair<std::vector<qv_scene::SceneEntry>, bool> AlignersModule::scene_with(const qv_case::CaseState& state,
                                                                              std::optional<uint32_t> stage,
                                                                              bool wait) const {
  auto built = scene::built_scene(state, stage, *gum_cache_, wait);
  auto aligners = aligner_scene::entries(state, stage, *gum_cache_, *bind_cache_, binder_, wait);
  for (auto& e : aligners.entries) built.entries.push_back(std::move(e));
  return {std::move(built.entries), built.ready && aligners.ready};
}

std::vector<qv_scene::SceneEntry> AlignersModule::scene_at(const qv_case::CaseState& state,
                                                           std::optional<uint32_t> stage) const {
  // The ready flag is dropped here because the call asks to wait; scene_at_nowait passes it on so
  // that a caller can ask again later.
  return scene_with(state, stage, true).first;
}

std::pair<std::vector<qv_scene::SceneEntry>, bool> AlignersModule::scene_at_nowait(
    const qv_case::CaseState& state, std::optional<uint32_t> stage) const {
  return scene_with(state, stage, false);
}

qv_project::ModuleCodec AlignersModule::data_codec() const { return codec::codec(); }

}  // namespace qva_module
