/*
 * Runs commands, named by id, against one open case and keeps what surrounds it: undo versions,
 * the last saved version, step history, view values and load issues. execute_with is the hub:
 * print commands branch off first, then lookup finds the command's row, scanner and session
 * commands go to their own runners, and the others compute a new case state that is pushed as an
 * undo version. Built-in and module commands share one list, in which the rows of a disabled
 * module are hidden, not removed. Failures travel as SessionError values, whose kind decides which
 * payload message() reads.
 */
#include "qv_session/session.hpp"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

#include "qv_base/version.hpp"
#include "qv_i18n/i18n.hpp"
#include "qv_session/inspect.hpp"

namespace qv_session {

using qv_json::Value;
using namespace builtins;

// --- errors ------------------------------------------------------------------

namespace {
// Sets just the kind and the text. The factories below add the payload that message() dereferences
// for that kind, so an error is best made through them.
SessionError make_error(SessionError::Kind kind, std::string text) {
  SessionError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}
}  // namespace

SessionError SessionError::unknown_command(std::string_view id) { return make_error(Kind::UnknownCommand, std::string(id)); }
SessionError SessionError::of_command(std::string_view id, CommandError e) {
  SessionError s = make_error(Kind::Command, std::string(id));
  s.command = std::move(e);
  return s;
}
SessionError SessionError::project(qv_project::QvprjError e) {
  SessionError s = make_error(Kind::Project, std::string());
  s.project_error = std::move(e);
  return s;
}
SessionError SessionError::read_only(std::string path) { return make_error(Kind::ReadOnly, std::move(path)); }
SessionError SessionError::no_path() { return make_error(Kind::NoPath, std::string()); }
SessionError SessionError::no_step_graph() { return make_error(Kind::NoStepGraph, std::string()); }
SessionError SessionError::of_step(StepError e) {
  SessionError s = make_error(Kind::Step, std::string());
  s.step = std::move(e);
  return s;
}
SessionError SessionError::of_module(ModuleError e) {
  SessionError s = make_error(Kind::Module, std::string());
  s.module = std::move(e);
  return s;
}
SessionError SessionError::duplicate_command(std::string_view id) { return make_error(Kind::DuplicateCommand, std::string(id)); }
SessionError SessionError::path_not_found(std::string path) { return make_error(Kind::PathNotFound, std::move(path)); }
SessionError SessionError::batch(size_t index, std::string_view id, SessionError inner) {
  SessionError s = make_error(Kind::Batch, std::string(id));
  s.index = index;
  // An error cannot hold another of its own type by value, so the inner one sits behind a pointer.
  // Copies of the outer error share it, which is fine because it is const.
  s.inner = std::make_shared<const SessionError>(std::move(inner));
  return s;
}
SessionError SessionError::of_json(qv_json::JsonError e) {
  SessionError s = make_error(Kind::Json, std::string());
  s.json = std::move(e);
  return s;
}

// Each case reads the fields its factory filled in; a kind set by hand without its payload would
// dereference an empty one. Batch errors nest, and their index counts from 0: a failure in the
// third command starts with `command 2 (`.
std::string SessionError::message() const {
  switch (kind) {
    case Kind::UnknownCommand: return "unknown command " + text;
    case Kind::Command: return text + ": " + command->message();
    case Kind::Project: return project_error->message();
    case Kind::ReadOnly: return text + " was opened read-only: save it to another path";
    case Kind::NoPath: return "the project has no file yet: give a path";
    case Kind::NoStepGraph: return "no step pipeline is known";
    case Kind::Step: return step->message();
    case Kind::Module: return module->message();
    case Kind::DuplicateCommand: return "command " + text + " is already registered";
    case Kind::PathNotFound: return "nothing at " + text;
    case Kind::Batch: return "command " + std::to_string(index) + " (" + text + ") failed: " + inner->message();
    case Kind::Json: return json.message();
  }
  // Reached only when kind holds a value outside the enum.
  return {};
}

Value to_json(const std::vector<CommandInfo>& list) {
  Value out = Value::array();
  for (const auto& c : list) out.push_back(Value{{"id", c.id}, {"source", c.source}, {"label", c.label}});
  return out;
}

Value to_json(const CommandDescription& d) {
  return Value{{"id", d.id},           {"source", d.source}, {"label_key", d.label_key},
               {"label", d.label},     {"doc_key", d.doc_key}, {"doc", d.doc},
               {"params_schema", d.params_schema}};
}

// --- session -----------------------------------------------------------------

namespace {

// The state is const because versions are shared by pointer. An edit makes a new state instead of
// changing this one.
StatePtr empty_case() {
  return std::make_shared<const qv_case::CaseState>(qv_case::Case::make(""));
}

}  // namespace

// The undo list starts with an empty case, so undo_.current() can be dereferenced before any
// project is opened.
Session::Session()
    : undo_(empty_case(), qv_command::kUndoBudgetBytes), app_{std::string(qv_base::kVersion), "dev"} {
  loader();
  saved_ = undo_.current();
  // The order of these three loops is the order in which list_commands() shows the rows. Modules
  // registered later follow them.
  for (const CommandSpec& s : specs()) commands_.push_back({std::string(kSessionSource), s});
  for (const CommandSpec& s : scan_specs()) commands_.push_back({std::string(kSessionSource), s});
  for (const CommandSpec& s : print_specs()) commands_.push_back({std::string(kSessionSource), s});
}

// A command of a disabled module gives null, just like an unknown id. The pointer leads into
// commands_, to which register_module() appends, so use it within the call and do not store it.
const Session::Entry* Session::lookup(std::string_view id) const {
  for (const Entry& e : commands_)
    if (e.spec.id == id && (e.source == kSessionSource || registry_.is_enabled(e.source))) return &e;
  return nullptr;
}

// All checks run before the first change, so a refused module leaves neither a registry entry nor
// command rows behind.
SessionResult<void> Session::register_module(std::unique_ptr<qv_module_api::Module> module) {
  const std::string id(module->id());
  if (registry_.get(id)) return std::unexpected(SessionError::of_module(ModuleError::duplicate(id)));
  // Fetched now, because the module is moved into the registry below.
  std::vector<CommandSpec> specs = module->command_specs();
  for (size_t i = 0; i < specs.size(); ++i) {
    bool clash = false;
    // commands_ also holds the rows of disabled modules, so their ids stay taken and enabling them
    // later cannot bring up a second command of the same name.
    for (const Entry& e : commands_) clash = clash || e.spec.id == specs[i].id;
    // Looks for repeats within the module itself: for the ids a, b, a the third one clashes with
    // the first.
    for (size_t j = 0; j < i; ++j) clash = clash || specs[j].id == specs[i].id;
    if (clash) return std::unexpected(SessionError::duplicate_command(specs[i].id));
  }
  if (auto r = registry_.register_module(std::move(module)); !r)
    return std::unexpected(SessionError::of_module(std::move(r.error())));
  // The module id is stored as the source, which lookup() and list_commands() pass to
  // is_enabled().
  for (const CommandSpec& s : specs) commands_.push_back({id, s});
  return {};
}

// Touches the registry alone. The rows stay in commands_, and the next lookup or listing follows
// the new setting.
SessionResult<void> Session::set_module_enabled(std::string_view id, bool enabled) {
  if (auto r = registry_.set_enabled(id, enabled); !r)
    return std::unexpected(SessionError::of_module(std::move(r.error())));
  return {};
}

// Labels are translated during the call, so a caller has to fetch the list again after a change of
// language.
std::vector<CommandInfo> Session::list_commands() const {
  std::vector<CommandInfo> out;
  for (const Entry& e : commands_)
    if (e.source == kSessionSource || registry_.is_enabled(e.source))
      out.push_back({std::string(e.spec.id), e.source, qv_i18n::tr(e.spec.label_key)});
  return out;
}

SessionResult<CommandDescription> Session::describe(std::string_view id) const {
  const Entry* e = lookup(id);
  if (!e) return std::unexpected(SessionError::unknown_command(id));
  return CommandDescription{std::string(e->spec.id),        e->source,
                            std::string(e->spec.label_key), qv_i18n::tr(e->spec.label_key),
                            std::string(e->spec.doc_key),   qv_i18n::tr(e->spec.doc_key),
                            e->spec.schema()};
}

// For callers without a job: the detached context stands in where a command expects one to ask
// about cancelling or to report progress.
SessionResult<Value> Session::execute(std::string_view id, Value params) {
  return execute_with(id, std::move(params), qv_jobs::JobCtx::detached());
}

// The order of the tests decides who carries out a command. Only the last path, for commands that
// return a new case state, adds an undo version itself.
SessionResult<Value> Session::execute_with(std::string_view id, Value params, const qv_jobs::JobCtx& ctx) {
  if (qv_print::commands::is_print_command(id)) {
    // Every "print." id goes to the print commands, which name an unknown
    // one themselves. They read and write files only: no undo version.
    auto r = qv_print::commands::execute(
        id, params, [&ctx] { return ctx.is_cancelled(); }, [&ctx](float f) { ctx.set_fraction(f); });
    if (!r) return std::unexpected(SessionError::of_command(id, print_error(r.error())));
    return std::move(*r);
  }
  // Print commands have left by now, so every other id must have a visible row, scanner ids
  // included.
  const Entry* e = lookup(id);
  if (!e) return std::unexpected(SessionError::unknown_command(id));
  // Must come before the next test: is_session_command() is also true for scanner ids such as
  // `turntable.calibrate`, and run_in_place() would end in an unknown command error for them.
  if (qv_scanner::control::is_scan_command(id)) return run_scan(id, params, ctx);
  if (is_session_command(id)) return run_in_place(*e, params);

  // The command gets the current state as const and returns a new one with its output. On an error
  // nothing is pushed, so the case and the redo versions stay as they were.
  auto r = e->spec.execute(*undo_.current(), params, ctx);
  if (!r) return std::unexpected(SessionError::of_command(id, std::move(r.error())));
  // The label key is stored, not its translation, so the entry is not tied to one language.
  undo_.push(std::string(e->spec.label_key), std::make_shared<const qv_case::CaseState>(std::move(r->first)));
  return std::move(r->second);
}

// Runs in order and stops at the first failure. There is no rollback: what earlier commands
// changed stays, though their outputs are not returned. A case command leaves its own undo
// version, so a batch of three may take three undo steps.
SessionResult<std::vector<Value>> Session::batch(std::vector<std::pair<std::string, Value>> commands) {
  std::vector<Value> out;
  out.reserve(commands.size());
  for (size_t i = 0; i < commands.size(); ++i) {
    // The parameters are moved, the id is not, since the error below still needs it.
    auto r = execute(commands[i].first, std::move(commands[i].second));
    if (!r) return std::unexpected(SessionError::batch(i, commands[i].first, std::move(r.error())));
    out.push_back(std::move(*r));
  }
  return out;
}

// --- scanner and turntable --------------------------------------------------

std::shared_ptr<SharedScan> Session::scan_controller() {
  // Made on first use, so a session that runs no scanner command holds no controller.
  if (!scan_) scan_ = std::make_shared<SharedScan>();
  return scan_;
}

SessionResult<Value> Session::run_scan(std::string_view id, const Value& params, const qv_jobs::JobCtx& ctx) {
  // Leaves before the lock below, because run_scan_import() takes the same mutex itself.
  if (id == "scan.import") return run_scan_import(params, ctx);
  qv_scanner::ScanResult<Value> r;
  if (id == "turntable.devices") {
    // The search needs no controller: it works before any scanner command
    // and does not wait behind one.
    r = qv_scanner::rig::control::turntable_devices(params);
  } else {
    // The local pointer keeps the controller and its mutex alive for the call. It is declared
    // before the lock, so the lock is released first.
    auto scan = scan_controller();
    std::lock_guard lock(scan->mutex);
    r = scan->controller.execute(id, params, [&ctx] { return ctx.is_cancelled(); });
  }
  if (!r) return std::unexpected(SessionError::of_command(id, scan_error(std::move(r.error()))));
  return std::move(*r);
}

namespace {

// A private folder under the system's temporary directory, removed with
// its contents when the holder goes.
struct ScratchDir {
  std::filesystem::path path;
  ~ScratchDir() {
    if (path.empty()) return;
    // The form with an error code does not throw for file errors, which a destructor must not let
    // out. A folder that cannot be removed is left behind.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

std::expected<std::filesystem::path, std::string> make_scratch_dir() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(ec.message());
  // mkdtemp creates the folder atomically (mode 0700) under a fresh name.
  std::string name = (base / "quorvex-scan-XXXXXX").string();
  // mkdtemp writes the final name over the X characters, so it needs the string's own buffer.
  // errno is read at once, before another call can change it.
  if (!::mkdtemp(name.data())) return std::unexpected(std::generic_category().message(errno));
  return std::filesystem::path(name);
}

}  // namespace

// Exports the scanned mesh to a scratch folder and runs an ordinary import command on that file.
// That command, not this method, adds the undo version. Errors up to the export carry the id
// `scan.import`; later ones carry the id of the import command.
SessionResult<Value> Session::run_scan_import(const Value& params, const qv_jobs::JobCtx& ctx) {
  constexpr std::string_view kId = "scan.import";
  // Two levels: the outer value says whether the parameters could be read, the inner one whether a
  // role was given.
  auto role = qv_scanner::control::import_role(params);
  if (!role) return std::unexpected(SessionError::of_command(kId, scan_error(std::move(role.error()))));

  // `case.import` is the fallback. The first listed command that counts as a scan import takes its
  // place, and a disabled module is not listed.
  std::string import_id = "case.import";
  for (const CommandInfo& c : list_commands())  // the listed rows: built-ins and enabled modules
    if (qv_module_api::is_import_scans_command(c.id)) {
      import_id = c.id;
      break;
    }

  auto made = make_scratch_dir();
  if (!made) return std::unexpected(SessionError::of_command(kId, CommandError::failed(std::move(made.error()))));
  // Must live until the import below has returned, as the import reads its file from this folder.
  ScratchDir dir{std::move(*made)};

  qv_scanner::ScanResult<std::filesystem::path> file;
  {
    // The lock covers the export alone. The import works on the file, so other scanner commands
    // need not wait for it.
    auto scan = scan_controller();
    std::lock_guard lock(scan->mutex);
    file = scan->controller.export_mesh_for_import(dir.path, role->has_value() ? std::optional<std::string_view>(**role)
                                                                              : std::nullopt);
  }
  if (!file) return std::unexpected(SessionError::of_command(kId, scan_error(std::move(file.error()))));

  Value import_params{{"path", file->string()}};
  // Without a role the key is left out, and the import command settles the role itself.
  if (*role) import_params["role"] = **role;
  return execute_with(import_id, std::move(import_params), ctx);
}

// Only whether a result came back is passed on; undo_output() reports it as `done`.
bool Session::undo() { return undo_.undo().has_value(); }
bool Session::redo() { return undo_.redo().has_value(); }

// top is the index of the current version. With 5 versions and top 2, there are 2 steps back and 5
// - 2 - 1 = 2 forward.
Value Session::undo_output(bool done) const {
  const size_t top = undo_.top();
  return Value{{"done", done},
               {"undo_depth", static_cast<uint64_t>(top)},
               {"redo_depth", static_cast<uint64_t>(undo_.versions().size() - top - 1)}};
}

// A null status means that no step graph is known, while an empty array means a graph without
// steps to report.
Value Session::steps_json() const {
  Value status = nullptr;
  if (step_graph_) {
    status = Value::array();
    for (const auto& s : steps_.status_from_records(*step_graph_)) {
      status.push_back(Value{{"id", std::string(s.step)},
                             {"state", std::string(qv_json::text_of(s.state))},
                             {"failure", s.failure ? Value(*s.failure) : Value(nullptr)},
                             {"stale_because", s.stale_because ? Value(std::string(*s.stale_because)) : Value(nullptr)},
                             {"auto", s.is_auto}});
    }
  }
  Value records = steps_.to_json();
  // Without a `steps` entry in the history, the records become an empty object, so readers always
  // find the same shape.
  return Value{{"rev", steps_.rev()},
               {"records", records.contains("steps") ? records["steps"] : Value::object()},
               {"status", std::move(status)},
               {"can_undo_rewind", steps_.pending_rewind().has_value()}};
}

// Starts over with one undo version that counts as saved. The manifest, path, thumbnail and
// read-only flag are left to the callers, and view_ is kept.
void Session::reset(qv_case::CaseState state, qv_command::StepHistory history) {
  undo_.reset(std::make_shared<const qv_case::CaseState>(std::move(state)));
  saved_ = undo_.current();
  steps_ = std::move(history);
  issues_.clear();
}

SessionResult<Value> Session::inspect(std::optional<std::string_view> path) const {
  return qv_session::inspect::inspect(*this, path);
}

// For commands that act on the session itself. No branch pushes an undo version, so changing the
// view, for example, cannot be undone with `edit.undo`.
SessionResult<Value> Session::run_in_place(const Entry& entry, const Value& params) {
  const std::string_view id = entry.spec.id;
  auto fail = [&](CommandError e) { return std::unexpected(SessionError::of_command(id, std::move(e))); };

  if (id == "view.set") {
    // Null parameters are allowed and change nothing, which makes `view.set` a way to read the
    // view as well.
    if (!params.is_null() && !params.is_object()) return fail(CommandError::invalid("parameters: expected an object"));
    if (params.is_object())
      for (const auto& [k, v] : params.items()) {
        // Null removes a key, so null is not stored as a value. `{"width": null}` drops the width
        // and leaves the other keys alone.
        if (v.is_null())
          view_.erase(k);
        else
          view_[k] = v;
      }
    Value out = Value::object();
    for (const auto& [k, v] : view_) out[k] = v;
    return out;
  }
  if (id == "edit.undo" || id == "edit.redo") {
    // The parameters are checked before the step is taken, so a stray field is refused without
    // moving through the versions.
    if (auto p = parse_params<NoParams>(params); !p) return fail(std::move(p.error()));
    return undo_output(id == "edit.undo" ? undo() : redo());
  }
  if (id == "steps.list") {
    if (auto p = parse_params<NoParams>(params); !p) return fail(std::move(p.error()));
    return steps_json();
  }
  if (id == "steps.rewind") {
    auto p = parse_params<RewindParams>(params);
    if (!p) return fail(std::move(p.error()));
    // Parameters are read first, so a malformed request is reported as such even when no graph is
    // set.
    if (!step_graph_) return std::unexpected(SessionError::no_step_graph());
    auto r = steps_.rewind(*step_graph_, p->step, undo_.current());
    if (!r) return std::unexpected(SessionError::of_step(std::move(r.error())));
    Value removed = Value::array();
    for (const auto& s : r->removed) removed.push_back(s);
    return Value{{"step", r->step}, {"removed", std::move(removed)}, {"undo_available", r->undo_available}};
  }
  // What is left should be a project command; run_project() answers any other id with an unknown
  // command error.
  return run_project(entry, params);
}

}  // namespace qv_session
