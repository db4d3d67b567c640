#pragma once
// The interface between the host (workspace, headless session, command-line
// tool, control bridge) and a feature module, the registry of a run's
// modules, and the context through which a module's interface code hands
// commands and notices back to the host.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qv_project/codec.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_module_api/menu.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qv_module_api/ui.hpp"
#include "qv_scene/scene.hpp"

namespace qv_module_api {

using qv_command::StatePtr;
using qv_scene::SceneEntry;

struct ModuleError {
  enum class Kind { Duplicate, UnknownModule, UnknownCommand };
  Kind kind = Kind::UnknownModule;
  std::string id;

  static ModuleError duplicate(std::string_view id) { return {Kind::Duplicate, std::string(id)}; }
  static ModuleError unknown_module(std::string_view id) { return {Kind::UnknownModule, std::string(id)}; }
  static ModuleError unknown_command(std::string_view id) { return {Kind::UnknownCommand, std::string(id)}; }

  // "module x is already registered", "unknown module x", "unknown command x"
  std::string message() const;
  // Duplicate("x")
  std::string debug() const;
  bool operator==(const ModuleError&) const = default;
};

enum class ToastLevel : uint8_t { Info, Success, Warning, Error };

struct Toast {
  ToastLevel level = ToastLevel::Info;
  std::string text;                   // a message key
  std::optional<std::string> detail;  // a second line: a key or a ready text

  Toast with_detail(std::string_view d) && {
    detail = std::string(d);
    return std::move(*this);
  }
};

// One module command as listed by Module::commands.
struct CommandDesc {
  std::string_view id;
  std::string_view label_key;
  std::string_view doc_key;
  std::optional<std::string_view> shortcut;  // one letter, "A"
  bool planned = false;                      // no command with this id yet
};

// Filled by one call of Module::invoke or Module::inspector. The host then
// shows the toasts in order and runs the commands in order through its
// normal command path; what it does not run is dropped with the context.
struct ModuleCtx {
  std::vector<qv_command::CommandBox> commands;
  std::vector<Toast> toasts;
  StatePtr state;  // the case state current when the call began
  qv_jobs::JobSystem& jobs;

  void queue(qv_command::CommandBox command) { commands.push_back(std::move(command)); }
  void toast(Toast t) { toasts.push_back(std::move(t)); }
};

// One object per module, owned by the registry. Only `select` and
// `inspector` change the module; text results live as long as it does.
class Module {
 public:
  virtual ~Module() = default;
  virtual std::string_view id() const = 0;        // "aligners"
  virtual std::string_view name_key() const = 0;  // "aligners-name"
  virtual std::string_view version() const = 0;   // "0.2.0-alpha.14"
  virtual MenuTree menu() const = 0;              // built anew per call
  virtual std::vector<CommandDesc> commands() const = 0;
  virtual std::vector<CommandSpec> command_specs() const = 0;
  // The user activated a menu leaf; UnknownCommand when the id is not a
  // command leaf of the menu.
  virtual std::expected<void, ModuleError> invoke(std::string_view entry, ModuleCtx& ctx) const = 0;
  virtual bool leaf_done(const qv_case::CaseState& state, std::string_view entry) const = 0;
  virtual void select(std::string_view entry) = 0;
  virtual void inspector(Ui& ui, ModuleCtx& ctx) = 0;
  virtual std::vector<SceneEntry> scene() const = 0;
  // Waits for background parts of the scene.
  virtual std::vector<SceneEntry> scene_at(const qv_case::CaseState& state, std::optional<uint32_t> stage) const = 0;
  // Never waits: parts still computing are left out and the flag is false.
  virtual std::pair<std::vector<SceneEntry>, bool> scene_at_nowait(const qv_case::CaseState& state,
                                                                   std::optional<uint32_t> stage) const = 0;
  // The decoder of the module's saved state; the host registers it with the
  // project reader under the module's id.
  virtual qv_project::ModuleCodec data_codec() const = 0;
};

// The modules of one run, in registration order; ids are unique. Used from
// its owner's thread only.
class ModuleRegistry {
 public:
  // Duplicate (and the module dropped) when the id is taken, enabled or not.
  std::expected<void, ModuleError> register_module(std::unique_ptr<Module> module);
  const Module* get(std::string_view id) const;
  Module* get_mut(std::string_view id);
  bool is_enabled(std::string_view id) const;
  std::expected<void, ModuleError> set_enabled(std::string_view id, bool enabled);
  std::vector<std::string_view> ids() const;
  std::vector<const Module*> list() const;
  std::vector<const Module*> enabled() const;
  // Every enabled module's scene_at, in registration order.
  std::vector<SceneEntry> scene_at(const qv_case::CaseState& state, std::optional<uint32_t> stage) const;

 private:
  struct Entry {
    std::unique_ptr<Module> module;
    bool enabled = true;
  };
  const Entry* find(std::string_view id) const;
  std::vector<Entry> entries_;
};

}  // namespace qv_module_api
