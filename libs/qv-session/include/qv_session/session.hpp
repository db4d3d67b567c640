#pragma once
// The headless session: the window-less owner of one case. It holds the
// feature modules and the whole command table, runs any command by id with
// JSON parameters on the calling thread, keeps the undo history of case
// states and the step history, and opens and saves project files.
//
// A session is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_command/command.hpp"
#include "qv_command/steps.hpp"
#include "qv_command/undo.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/module.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qv_project/codec.hpp"
#include "qv_project/lib.hpp"
#include "qv_scanner/control/controller.hpp"
#include "qv_session/builtins.hpp"

namespace qv_session {

using qv_command::CommandError;
using qv_command::StatePtr;
using qv_command::StepError;
using qv_module_api::CommandSpec;
using qv_module_api::ModuleError;

// Module id under which the built-in commands are listed.
inline constexpr std::string_view kSessionSource = "session";

struct SessionError {
  enum class Kind {
    UnknownCommand,
    Command,
    Project,
    ReadOnly,
    NoPath,
    NoStepGraph,
    Step,
    Module,
    DuplicateCommand,
    PathNotFound,
    Batch,
    Json,
  };
  Kind kind = Kind::UnknownCommand;
  // UnknownCommand, Command, DuplicateCommand, Batch: the command id;
  // ReadOnly, PathNotFound: the path.
  std::string text;
  std::optional<CommandError> command;       // Command
  std::optional<qv_project::QvprjError> project_error;  // Project
  std::optional<StepError> step;             // Step
  std::optional<ModuleError> module;         // Module
  size_t index = 0;                          // Batch, counted from 0
  std::shared_ptr<const SessionError> inner;  // Batch
  qv_json::JsonError json;                   // Json

  static SessionError unknown_command(std::string_view id);
  static SessionError of_command(std::string_view id, CommandError e);
  static SessionError project(qv_project::QvprjError e);
  static SessionError read_only(std::string path);
  static SessionError no_path();
  static SessionError no_step_graph();
  static SessionError of_step(StepError e);
  static SessionError of_module(ModuleError e);
  static SessionError duplicate_command(std::string_view id);
  static SessionError path_not_found(std::string path);
  static SessionError batch(size_t index, std::string_view id, SessionError inner);
  static SessionError of_json(qv_json::JsonError e);

  // "unknown command x", "x: invalid: ...", "nothing at a.b", ...
  std::string message() const;
};

template <class T>
using SessionResult = std::expected<T, SessionError>;

// One row of the command list.
struct CommandInfo {
  std::string id;
  std::string source;  // the module id, or "session"
  std::string label;   // the label key in the current language
};

struct CommandDescription {
  std::string id;
  std::string source;
  std::string label_key;
  std::string label;
  std::string doc_key;
  std::string doc;
  qv_json::Value params_schema;
};

// {"id", "source", "label"} per row, in list order.
qv_json::Value to_json(const std::vector<CommandInfo>& list);
qv_json::Value to_json(const CommandDescription& d);

// The session's scan controller with the mutex held for each scanner or
// turntable operation; shared with any host that drives it as well.
struct SharedScan {
  std::mutex mutex;
  qv_scanner::control::ScanController controller;
};

class Session {
 public:
  // One empty case as the only version, clean, no project file; the
  // built-in commands in the table.
  Session();

  SessionResult<void> register_module(std::unique_ptr<qv_module_api::Module> module);
  SessionResult<void> set_module_enabled(std::string_view id, bool enabled);
  void set_step_graph(qv_command::StepGraph graph) { step_graph_ = std::move(graph); }

  std::vector<CommandInfo> list_commands() const;
  SessionResult<CommandDescription> describe(std::string_view id) const;

  // Runs the command on the calling thread with a detached job context.
  SessionResult<qv_json::Value> execute(std::string_view id, qv_json::Value params);
  SessionResult<qv_json::Value> execute_with(std::string_view id, qv_json::Value params, const qv_jobs::JobCtx& ctx);
  // In order; stops at the first failure (Batch), whose earlier commands
  // keep their effect.
  SessionResult<std::vector<qv_json::Value>> batch(std::vector<std::pair<std::string, qv_json::Value>> commands);

  void set_app_info(qv_project::AppInfo app) { app_ = std::move(app); }

  // Project files. new_project starts an unsaved empty case; open and save
  // return the outputs of project.open and project.save.
  void new_project(std::string patient_code);
  SessionResult<qv_json::Value> open(const std::filesystem::path& path);
  SessionResult<qv_json::Value> save(std::optional<std::filesystem::path> path);
  // Every registered module's codec, enabled or not.
  qv_project::ModuleCodecs codecs() const;

  bool undo();
  bool redo();
  qv_json::Value steps_json() const;
  // A single version holding the state (clean), the given step history, no
  // load issues.
  void reset(qv_case::CaseState state, qv_command::StepHistory history);

  // The current version is not the very one last created, opened or saved.
  bool is_dirty() const { return undo_.current() != saved_; }

  // The scan controller, created on the first call. Session commands create
  // it only for a scanner or turntable command other than turntable.devices.
  std::shared_ptr<SharedScan> scan_controller();
  bool has_scan_controller() const { return scan_ != nullptr; }

  // The session's JSON view, or the part a dotted path or JSON pointer names.
  SessionResult<qv_json::Value> inspect(std::optional<std::string_view> path) const;

  // Read access for the hosts and the inspection.
  const StatePtr& current() const { return undo_.current(); }
  const qv_command::UndoStack& undo_stack() const { return undo_; }
  const qv_command::StepHistory& steps() const { return steps_; }
  const std::optional<qv_command::StepGraph>& step_graph() const { return step_graph_; }
  const qv_module_api::ModuleRegistry& registry() const { return registry_; }
  const std::vector<std::string>& issues() const { return issues_; }
  const std::map<std::string, qv_json::Value>& view() const { return view_; }
  const std::optional<std::filesystem::path>& path() const { return path_; }
  bool read_only() const { return read_only_; }
  const std::optional<qv_project::Manifest>& manifest() const { return manifest_; }
  const std::optional<std::vector<uint8_t>>& thumbnail() const { return thumbnail_; }
  const qv_project::AppInfo& app() const { return app_; }

 private:
  struct Entry {
    std::string source;
    CommandSpec spec;
  };
  const Entry* lookup(std::string_view id) const;
  SessionResult<qv_json::Value> run_in_place(const Entry& entry, const qv_json::Value& params);
  SessionResult<qv_json::Value> run_project(const Entry& entry, const qv_json::Value& params);
  qv_json::Value undo_output(bool done) const;
  SessionResult<qv_json::Value> run_scan(std::string_view id, const qv_json::Value& params,
                                         const qv_jobs::JobCtx& ctx);
  SessionResult<qv_json::Value> run_scan_import(const qv_json::Value& params, const qv_jobs::JobCtx& ctx);

  qv_module_api::ModuleRegistry registry_;
  std::vector<Entry> commands_;
  qv_command::UndoStack undo_;
  qv_command::StepHistory steps_;
  std::optional<qv_command::StepGraph> step_graph_;
  std::vector<std::string> issues_;
  StatePtr saved_;
  std::optional<std::filesystem::path> path_;
  bool read_only_ = false;
  qv_project::AppInfo app_;
  std::optional<qv_project::Manifest> manifest_;
  std::optional<std::vector<uint8_t>> thumbnail_;
  std::map<std::string, qv_json::Value> view_;
  std::shared_ptr<SharedScan> scan_;
};

// The path unchanged when its file name's extension is "qvprj" in any
// ASCII case, else the path with ".qvprj" appended.
std::filesystem::path with_extension(const std::filesystem::path& path);
// "2000-02-29T00:00:00Z" from seconds since 1970-01-01T00:00:00Z.
std::string rfc3339(uint64_t seconds);
// The system clock as rfc3339 (a clock before 1970 counts as 1970).
std::string now_rfc3339();

}  // namespace qv_session
