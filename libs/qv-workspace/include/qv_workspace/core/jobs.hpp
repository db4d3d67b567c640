#pragma once
// A job in flight and the toasts of the workspace: the record of each
// running command or save, why a command-spec job was started, and one
// toast on screen with its display time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_jobs/time_left.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/module.hpp"
#include "qv_workspace/core/history.hpp"
#include "qv_workspace/core/links.hpp"

namespace qv_workspace::workspace {

using history::StepChange;
using qv_command::CommandError;
using qv_command::StatePtr;

struct SpecPurpose {
  enum class Kind { ImportFiles, ScanRoles, RemoveScan, Leaf, ScanImport };
  Kind kind = Kind::Leaf;
  std::string id;        // Leaf: the command id
  uint64_t request = 0;  // ScanImport: the scan window's request id

  static SpecPurpose import_files() { return {Kind::ImportFiles, {}, 0}; }
  static SpecPurpose scan_roles() { return {Kind::ScanRoles, {}, 0}; }
  static SpecPurpose remove_scan() { return {Kind::RemoveScan, {}, 0}; }
  static SpecPurpose leaf(std::string id) { return {Kind::Leaf, std::move(id), 0}; }
  static SpecPurpose scan_import(uint64_t request) { return {Kind::ScanImport, {}, request}; }
  bool is_import() const { return kind == Kind::ImportFiles || kind == Kind::ScanImport; }
};

// What a command job hands back. `same` is worked out on the job's thread
// when the landing has to compare (never on the UI thread): the new state
// equals the state the job started from.
struct SpecRun {
  qv_case::CaseState state;
  qv_json::Value output;
  bool same = false;
};
struct CommandRun {
  qv_case::CaseState state;
  bool same = false;
};
using SpecResult = qv_command::CommandResult<SpecRun>;
using CommandRunResult = qv_command::CommandResult<CommandRun>;

struct SpecJob {
  SpecPurpose purpose;
  std::string label;  // the spec's label key
  qv_jobs::JobHandle<SpecResult> handle;
  std::string id;
  StatePtr base;  // the version the job started from
  std::optional<StepChange> change;
  bool compared = false;  // the job worked out `same`
};
struct CommandJob {
  std::string label;
  qv_jobs::JobHandle<CommandRunResult> handle;
  std::string id;
  StatePtr base;
  std::optional<StepChange> change;
};
struct SaveJob {
  std::unique_ptr<SaveTask> task;
};

struct Running {
  using Job = std::variant<SpecJob, CommandJob, SaveJob>;
  Running(Job j, std::string n) : job(std::move(j)), name(std::move(n)) {}

  Job job;
  std::string name;  // status text key, "ws-job-command"
  // The status bar's watch of this job (highest share, time left): it
  // lives and ends with the job, so a follow-up job starts afresh.
  qv_jobs::TimeLeft watch;

  bool is_save() const { return std::holds_alternative<SaveJob>(job); }
  bool cancelling() const;
  bool is_finished() const;
  void cancel() const;
  qv_jobs::Progress progress() const;
};

struct ShownToast {
  Toast toast;
  std::optional<double> shown_at;  // UI clock seconds of its first frame on screen
  bool sticky = false;
  bool step_error = false;
  // Sticky and error toasts stay until dismissed.
  bool stays() const { return sticky || toast.level == qv_module_api::ToastLevel::Error; }
};

inline constexpr double kToastSeconds = 6.0;
inline constexpr size_t kVisibleToasts = 4;

// Whether two case states hold the same case: records, blob references and
// module states (by their JSON form; one that cannot be written differs).
bool same_case(const qv_case::CaseState& a, const qv_case::CaseState& b);

}  // namespace qv_workspace::workspace
