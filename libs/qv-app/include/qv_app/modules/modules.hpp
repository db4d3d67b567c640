#pragma once
// The desktop program's catalogue of feature modules: the registry built
// once at start, the rows of the Home screen's module cards (installed
// modules, then the planned ones) and fresh module objects for workspaces.
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qv_module_api/module.hpp"

namespace qv_app::modules {

struct ModuleInfo {
  std::string_view id;
  std::string_view code;  // two letters on the card's tile
  std::string_view icon;  // one Phosphor glyph (UTF-8)
  std::string_view name_key;
  std::string_view desc_key;
  std::optional<std::string_view> version;     // none: planned
  std::optional<std::string_view> status_key;  // none: installed
  bool installed() const { return !status_key; }
  bool operator==(const ModuleInfo&) const = default;
};

// A registry holding the aligner module (empty, with an error logged, when
// that registration fails).
qv_module_api::ModuleRegistry registry();
// The installed row of a module; the module must outlive the row.
ModuleInfo installed_info(const qv_module_api::Module& module);
// The enabled modules of `registry` in registration order, then the
// planned rows.
std::vector<ModuleInfo> cards(const qv_module_api::ModuleRegistry& registry);
// The planned rows alone.
std::span<const ModuleInfo> planned();
// A new module for the id, compared exactly; none for unknown ids.
std::unique_ptr<qv_module_api::Module> instantiate(std::string_view id);

}  // namespace qv_app::modules
