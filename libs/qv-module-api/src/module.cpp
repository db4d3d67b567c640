/*
 * Keeps the program's modules in registration order, each with an enabled flag, and turns registry
 * errors into text. Lookups scan the list by id, which works because registration refuses an id
 * already present. Disabling a module hides it from enabled() and scene_at() but leaves it
 * registered.
 */
#include "qv_module_api/module.hpp"

#include "qv_json/json.hpp"

namespace qv_module_api {

std::string ModuleError::message() const {
  switch (kind) {
    case Kind::Duplicate: return "module " + id + " is already registered";
    case Kind::UnknownModule: return "unknown module " + id;
    case Kind::UnknownCommand: return "unknown command " + id;
  }
  return {};
}

std::string ModuleError::debug() const {
  const char* name = kind == Kind::Duplicate ? "Duplicate" : kind == Kind::UnknownModule ? "UnknownModule" : "UnknownCommand";
  return std::string(name) + "(" + qv_json::quoted(id) + ")";
}

const ModuleRegistry::Entry* ModuleRegistry::find(std::string_view id) const {
  for (const Entry& e : entries_)
    if (e.module->id() == id) return &e;
  return nullptr;
}

std::expected<void, ModuleError> ModuleRegistry::register_module(std::unique_ptr<Module> module) {
  // The argument owns the refused module, which is destroyed with it, and the earlier one stays.
  if (find(module->id())) return std::unexpected(ModuleError::duplicate(module->id()));
  entries_.push_back(Entry{std::move(module), true});
  return {};
}

const Module* ModuleRegistry::get(std::string_view id) const {
  const Entry* e = find(id);
  return e ? e->module.get() : nullptr;
}

// The found entry is const, but a const unique_ptr still gives a mutable module, so the const
// lookup serves here too.
Module* ModuleRegistry::get_mut(std::string_view id) {
  const Entry* e = find(id);
  return e ? e->module.get() : nullptr;
}

// An unknown id gives false, just like a disabled module.
bool ModuleRegistry::is_enabled(std::string_view id) const {
  const Entry* e = find(id);
  return e && e->enabled;
}

std::expected<void, ModuleError> ModuleRegistry::set_enabled(std::string_view id, bool enabled) {
  for (Entry& e : entries_)
    if (e.module->id() == id) {
      e.enabled = enabled;
      return {};
    }
  return std::unexpected(ModuleError::unknown_module(id));
}

std::vector<std::string_view> ModuleRegistry::ids() const {
  std::vector<std::string_view> out;
  for (const Entry& e : entries_) out.push_back(e.module->id());
  return out;
}

std::vector<const Module*> ModuleRegistry::list() const {
  std::vector<const Module*> out;
  for (const Entry& e : entries_) out.push_back(e.module.get());
  return out;
}

std::vector<const Module*> ModuleRegistry::enabled() const {
  std::vector<const Module*> out;
  for (const Entry& e : entries_)
    if (e.enabled) out.push_back(e.module.get());
  return out;
}

// Entries follow registration order, and within a module the order it returned them in. The stage
// goes to each enabled module unchanged.
std::vector<SceneEntry> ModuleRegistry::scene_at(const qv_case::CaseState& state, std::optional<uint32_t> stage) const {
  std::vector<SceneEntry> out;
  for (const Module* m : enabled()) {
    auto part = m->scene_at(state, stage);
    out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  return out;
}

}  // namespace qv_module_api
