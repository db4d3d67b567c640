#pragma once
// The session's built-in commands: the command table, the case commands
// (scan import, role change, scan removal) and the parameter schemas.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_case/import.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qv_print/commands/commands.hpp"
#include "qv_scanner/scanner.hpp"
#include "qv_session/params.hpp"

namespace qv_i18n {
class DomainLoader;
}

namespace qv_session {

// The "qv-session" message domain, registered with the translation registry
// on the first call (once per process, from any thread).
const qv_i18n::DomainLoader& loader();

}  // namespace qv_session

namespace qv_session::builtins {

using qv_command::CommandError;
using qv_command::CommandResult;
using qv_module_api::CommandSpec;
using qv_module_api::RunOutput;

// The built-in commands, in the order every front end lists them:
// project.new, project.open, project.save, case.import, case.set-role,
// case.remove-scan, edit.undo, edit.redo, steps.list, steps.rewind, view.set.
// Registers the message domain first.
std::vector<CommandSpec> specs();
// The 30 scanner and turntable commands, from the scan controller's
// catalogue, in its order; the session runs them (handled_by_session).
std::vector<CommandSpec> scan_specs();
// print.profiles, print.machine-params, print.prepare, from the print
// library's table; the session runs them (handled_by_session).
std::vector<CommandSpec> print_specs();
// A scanner or turntable failure as a command error, by its kind: invalid
// parameters keep their bare detail, a cancellation stays one, anything else
// fails with "<code>: <message>".
CommandError scan_error(qv_scanner::ScanError e);
// A print failure as a command error, by its code.
CommandError print_error(qv_print::commands::PrintCommandError e);

// Run function of the commands the session carries out itself: always
// Invalid("session command: run it through Session::execute").
CommandResult<RunOutput> handled_by_session(const qv_case::CaseState& state, const qv_json::Value& params,
                                            const qv_jobs::JobCtx& ctx);

// Whether the session carries the command out itself rather than through
// the CommandSpec's run function: the scanner, turntable and print prefixes, and
// the in-place built-ins (exact ids).
bool is_session_command(std::string_view id);

// Schemas of the parameter records (draft 2020-12, with "$schema").
qv_json::Value no_params_schema();
qv_json::Value new_params_schema();
qv_json::Value open_params_schema();
qv_json::Value save_params_schema();
qv_json::Value rewind_params_schema();
qv_json::Value import_params_schema();
qv_json::Value set_role_params_schema();
qv_json::Value remove_scan_params_schema();
// The hand-written schema of view.set: any object, described keys.
qv_json::Value view_schema();

// --- case commands -----------------------------------------------------------

// case.import: STL, OBJ or PLY files into the case through the case
// library's import, without an arch detector.
CommandResult<RunOutput> run_import(const qv_case::CaseState& state, const qv_json::Value& params,
                                    const qv_jobs::JobCtx& ctx);
// case.set-role: gives a scan another role, swapping with the scan there.
CommandResult<RunOutput> run_set_role(const qv_case::CaseState& state, const qv_json::Value& params,
                                      const qv_jobs::JobCtx& ctx);
// case.remove-scan: removes a scan of any role.
CommandResult<RunOutput> run_remove_scan(const qv_case::CaseState& state, const qv_json::Value& params,
                                         const qv_jobs::JobCtx& ctx);

// The ImportFile list of a files batch: an entry's own role wins ("auto"
// meaning none), otherwise the default role.
std::vector<qv_case::import::ImportFile> import_request(std::span<const ImportFileParam> files,
                                                        std::optional<qv_case::ScanRole> default_role);
// "session-import-nothing" with the failures' reasons, neighbours that read
// the same given once.
std::string failure_text(std::span<const qv_case::import::FailedImport> failed);

}  // namespace qv_session::builtins
