/*
 * Supplies the module catalogue: the enabled modules of a registry, followed by a fixed list of
 * planned ones. registry registers the aligners module, cards turns modules into display rows, and
 * instantiate creates a module from its id.
 */
#include "qv_app/modules/modules.hpp"

#include "qv_diagnostics/layer/layer.hpp"
#include "qva_module/module.hpp"

namespace qv_app::modules {
namespace {

constexpr std::string_view kPlannedKey = "module-status-planned";

// Planned rows carry a status key and no version, the reverse of what installed_info builds. Names
// and descriptions are translation keys, not display text.
constexpr ModuleInfo kPlanned[] = {
    {"model-builder", "MB", "\uED0A", "module-model-builder", "module-model-builder-desc", std::nullopt, kPlannedKey},
    {"splint", "SP", "\uE40A", "module-splint", "module-splint-desc", std::nullopt, kPlannedKey},
    {"crown-bridge", "CB", "\uE616", "module-crown-bridge", "module-crown-bridge-desc", std::nullopt, kPlannedKey},
    {"implant", "IM", "\uE86E", "module-implant", "module-implant-desc", std::nullopt, kPlannedKey},
};

}  // namespace

// A failed registration is only logged; the registry is returned all the same, so the caller does
// not learn of it.
qv_module_api::ModuleRegistry registry() {
  qv_module_api::ModuleRegistry r;
  if (auto ok = qva_module::AlignersModule::register_into(r); !ok)
    qv_diagnostics::layer::log(spdlog::level::err, "qv_app::modules",
                               "cannot register the aligners module: " + ok.error().message());
  return r;
}

ModuleInfo installed_info(const qv_module_api::Module& module) {
  const std::string_view id = module.id();
  const bool aligners = id == qva_module::kModuleId;
  return ModuleInfo{id,
                    aligners ? "AL" : "??",
                    aligners ? "\uE9CC" : "\uE1DA",
                    module.name_key(),
                    aligners ? "module-aligners-desc" : "module-generic-desc",
                    module.version(),
                    std::nullopt};
}

std::vector<ModuleInfo> cards(const qv_module_api::ModuleRegistry& registry) {
  std::vector<ModuleInfo> out;
  for (const auto* m : registry.enabled()) out.push_back(installed_info(*m));
  out.insert(out.end(), std::begin(kPlanned), std::end(kPlanned));
  return out;
}

std::span<const ModuleInfo> planned() { return kPlanned; }

// Gives null for any id but that of the aligners module, so the caller must check the result.
std::unique_ptr<qv_module_api::Module> instantiate(std::string_view id) {
  if (id != qva_module::kModuleId) return nullptr;
  return std::make_unique<qva_module::AlignersModule>();
}

}  // namespace qv_app::modules
