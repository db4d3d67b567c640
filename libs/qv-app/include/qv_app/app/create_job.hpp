#pragma once
// A new project made from the New-project form on a worker thread
// ("qv-create-project"): a fresh case, its scans imported, the module's
// first state, the project file written. The frame polls the job once per
// frame and shows its stage and bar; it may cancel until saving starts.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_project/lib.hpp"
#include "qv_app/screens/new_project.hpp"

namespace qv_app::create_job {

// The form's request (module, trimmed case ID, alias and notes, scans with
// their roles, destination, jaws).
using NewProjectRequest = screens::NewProjectRequest;

struct Created {
  qv_project::Project project;
  std::optional<qv_json::Value> report;  // absent without scans; null when it has no JSON form
};

struct CreateError {
  enum class Kind : uint8_t { Cancelled, NothingImported, Failed };
  Kind kind = Kind::Failed;
  std::vector<std::string> reasons;  // NothingImported
  std::string text;                  // Failed
  static CreateError cancelled() { return {Kind::Cancelled, {}, {}}; }
  static CreateError nothing(std::vector<std::string> r) { return {Kind::NothingImported, std::move(r), {}}; }
  static CreateError failed(std::string t) { return {Kind::Failed, {}, std::move(t)}; }
};

using Outcome = std::variant<Created, CreateError>;

struct JobMsg {
  struct Saving {};
  struct Finished {
    Outcome outcome;
  };
  std::variant<Saving, Finished> msg;
};

struct Stage {
  enum class Kind : uint8_t { Starting, Reading, Saving };
  Kind kind = Kind::Starting;
  size_t index = 0;  // Reading: 0-based
  size_t total = 0;
  bool operator==(const Stage&) const = default;
};

// Asks the window for a repaint; empty without a window.
using Waker = std::function<void()>;
using Post = std::function<void(JobMsg)>;

// Starts a thread of a name with a body; the system's error text when it
// cannot start (tests make it fail).
using ThreadStarter = std::function<std::expected<void, std::string>(const char*, std::function<void()>)>;
std::expected<void, std::string> start_thread(const char* name, std::function<void()> body);

class CreateJob {
 public:
  // With `refuse_existing` (a name computed from the form, not chosen in
  // the save dialog) a file already at the path is not replaced.
  static CreateJob spawn(NewProjectRequest request, Waker waker, bool refuse_existing = false,
                         const ThreadStarter& start = start_thread);

  // Nothing while the job runs; the outcome once (then the caller drops it).
  std::optional<Outcome> poll();
  Stage stage() const;
  std::optional<float> fraction() const;
  void cancel() const { ctx_.cancel_token().cancel(); }
  const NewProjectRequest& request() const { return request_; }
  bool saving() const { return saving_; }
  const qv_jobs::JobCtx& ctx() const { return ctx_; }

  struct Channel;

 private:
  CreateJob(NewProjectRequest r, qv_jobs::JobCtx ctx, std::shared_ptr<Channel> ch)
      : request_(std::move(r)), ctx_(std::move(ctx)), channel_(std::move(ch)) {}
  NewProjectRequest request_;
  qv_jobs::JobCtx ctx_;
  std::shared_ptr<Channel> channel_;
  bool saving_ = false;
};

// The stage and bar value for a progress snapshot of a job of `total` scans.
Stage stage_of(bool saving, float fraction, bool has_label, size_t total);
std::optional<float> fraction_of(bool saving, float fraction, bool has_label, size_t total);

// The whole creation, on the worker.
Outcome run(const NewProjectRequest& request, const qv_jobs::JobCtx& ctx, const Post& post, bool refuse_existing = false);
qv_project::AppInfo app_info();
// The base name of a project file (the New-project form's rule).
using screens::file_stem;
// The value without "replaced", "replaced_roles" and "module_cleared".
qv_json::Value base_state_report(qv_json::Value report);

}  // namespace qv_app::create_job
