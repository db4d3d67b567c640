/*
 * Creates a new project on a background thread and passes its progress and result to an owner that
 * polls. CreateJob::spawn starts a worker around run, which builds the case, imports the scans and
 * saves the project. The worker's messages go through a queue guarded by a mutex, and poll drains
 * them. The stage and the bar combine the job context's progress with saving_, which changes only
 * when poll meets the Saving message, so a job must be polled for its last stage to show.
 */
#include "qv_app/app/create_job.hpp"

// g++ 12 sees the outcome variant's error as maybe uninitialised when it is
// moved through the channel; it is not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cmath>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "qv_base/text.hpp"
#include "qv_base/version.hpp"
#include "qv_case/import.hpp"
#include "qv_diagnostics/layer/layer.hpp"
#include "qv_project/write.hpp"
#include "qva_module/commands/import.hpp"
#include "qva_module/module.hpp"

namespace qv_app::create_job {
namespace {

using qv_diagnostics::layer::log;
constexpr std::string_view kTarget = "qv_app::create_job";

// Looks at the link itself, so a dangling symbolic link counts as taken. An error other than "not
// found", such as a directory that may not be read, leaves another file type and also counts as
// taken.
bool taken(const std::filesystem::path& p) {
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(p, ec);
  return st.type() != std::filesystem::file_type::not_found;
}

std::string taken_text(const std::filesystem::path& p) {
  return fmt::format("{} already exists: choose another location or case ID", p.string());
}

}  // namespace

struct CreateJob::Channel {
  std::mutex m;
  std::deque<JobMsg> q;
  bool closed = false;  // the sender is gone
};

std::expected<void, std::string> start_thread(const char* name, std::function<void()> body) {
  try {
    // The name is captured as a bare pointer, so it must outlive the thread; both callers here
    // pass string literals.
    std::thread t([name, body = std::move(body)] {
      pthread_setname_np(pthread_self(), name);
      body();
    });
    // Nothing joins the thread, so the body must own, or share ownership of, whatever it touches.
    t.detach();
    return {};
  } catch (const std::system_error& e) {
    log(spdlog::level::err, kTarget, fmt::format("cannot start the thread {}: {}", name, e.what()));
    return std::unexpected(e.code().message());
  }
}

CreateJob CreateJob::spawn(NewProjectRequest request, Waker waker, bool refuse_existing, const ThreadStarter& start) {
  auto ch = std::make_shared<Channel>();
  auto ctx = qv_jobs::JobCtx::detached();
  // Closes the channel however the worker ends.
  struct Closer {
    Closer(std::shared_ptr<Channel> c, Waker w) : ch(std::move(c)), waker(std::move(w)) {}
    Closer(const Closer&) = delete;
    std::shared_ptr<Channel> ch;
    Waker waker;
    ~Closer() {
      if (!ch) return;
      {
        std::lock_guard l(ch->m);
        ch->closed = true;
      }
      if (waker) waker();
    }
  };
  // Held by shared pointer because a std::function must be copyable: copies of the closure share
  // one Closer, and the channel closes when the last reference goes.
  auto closer = std::make_shared<Closer>(ch, waker);
  const auto started = start("qv-create-project", [req = request, ctx, closer, refuse_existing]() mutable {
    // Wakes after the lock is released, so that a woken poller does not find the mutex still held
    // by the sender.
    Post post = [ch = closer->ch, waker = closer->waker](JobMsg m) {
      {
        std::lock_guard l(ch->m);
        ch->q.push_back(std::move(m));
      }
      if (waker) waker();
    };
    Outcome out = run(req, ctx, post, refuse_existing);
    // Queued before the closer is dropped, so the outcome is in place by the time the channel
    // reads as closed.
    post(JobMsg{JobMsg::Finished{std::move(out)}});
    closer.reset();
  });
  if (!started) {
    log(spdlog::level::err, kTarget, "cannot start the import thread: the system refused a new thread");
  }
  // Gives up this function's own reference. If the thread was refused and its closure destroyed,
  // this closes the channel, and poll then reports a failure instead of waiting for good.
  closer.reset();
  return CreateJob(std::move(request), std::move(ctx), std::move(ch));
}

// An empty result means that the job is still running. Queued messages are read before the closed
// flag, so a worker that has already ended still delivers its outcome. Stop polling after the
// first outcome: once the channel is closed, a further call finds the queue empty and returns a
// failure.
std::optional<Outcome> CreateJob::poll() {
  std::lock_guard l(channel_->m);
  while (!channel_->q.empty()) {
    JobMsg m = std::move(channel_->q.front());
    channel_->q.pop_front();
    if (std::holds_alternative<JobMsg::Saving>(m.msg)) {
      saving_ = true;
      continue;
    }
    return std::move(std::get<JobMsg::Finished>(m.msg).outcome);
  }
  if (channel_->closed) return Outcome{CreateError::failed("the import stopped unexpectedly")};
  return std::nullopt;
}

// The index counts from 0. With 3 scans, a fraction of 0.34 gives 1.02, rounded to index 1; a
// fraction of 1 gives 3, held at 2, the last scan. The subtraction n - 1 cannot wrap, as reading
// requires n > 0.
Stage stage_of(bool saving, float f, bool has_label, size_t n) {
  if (saving) return {Stage::Kind::Saving, 0, n};
  const bool reading = n > 0 && (f > 0 || has_label);
  if (!reading) return {Stage::Kind::Starting, 0, n};
  double idx = std::round(static_cast<double>(f) * static_cast<double>(n));  // halves away from zero
  // Written as a negation so that NaN, which fails every comparison, also ends as 0.
  if (!(idx >= 0)) idx = 0;
  if (idx > static_cast<double>(n - 1)) idx = static_cast<double>(n - 1);
  return {Stage::Kind::Reading, static_cast<size_t>(idx), n};
}

// Reading fills the first 0.9 of the bar, so half the scans read shows 0.45, and saving stands at
// 0.95. No value means that there is nothing to measure yet.
std::optional<float> fraction_of(bool saving, float f, bool has_label, size_t n) {
  if (saving) return 0.95f;
  if (n > 0 && (f > 0 || has_label)) return 0.9f * f;
  return std::nullopt;
}

Stage CreateJob::stage() const {
  const auto p = ctx_.progress();
  return stage_of(saving_, p.fraction, p.label.has_value(), request_.scans.size());
}

std::optional<float> CreateJob::fraction() const {
  const auto p = ctx_.progress();
  return fraction_of(saving_, p.fraction, p.label.has_value(), request_.scans.size());
}

qv_project::AppInfo app_info() { return {std::string(qv_base::kVersion), "dev"}; }

qv_json::Value base_state_report(qv_json::Value report) {
  if (report.is_object())
    for (const char* k : {"replaced", "replaced_roles", "module_cleared"}) report.erase(k);
  return report;
}

// Cancellation is looked at before the import, in its report and once more after it. From the
// Saving message on it is no longer checked, so a save that has begun runs to its end.
Outcome run(const NewProjectRequest& request, const qv_jobs::JobCtx& ctx, const Post& post, bool refuse_existing) {
  // A name made from the form never replaces a file that is already there:
  // the first autosave would also overwrite that project's one backup.
  if (refuse_existing && taken(request.path)) return CreateError::failed(taken_text(request.path));
  qv_case::Case c = qv_case::Case::make(std::string(qv_base::trim_ascii(request.alias)));
  c.case_id = std::string(qv_base::trim_ascii(request.case_id));
  c.notes = std::string(qv_base::trim_ascii(request.notes));
  c.jaws = request.jaws;
  qv_case::CaseState state(std::move(c));
  if (ctx.is_cancelled()) return CreateError::cancelled();

  std::optional<qv_json::Value> report_json;
  if (!request.scans.empty()) {
    qv_case::import::ImportRequest ir;
    for (const auto& [path, role] : request.scans) ir.files.push_back({path, role});
    qv_case::import::ImportReport report;
    if (request.module == "aligners") {
      report = qva_module::commands::import::import_scans(state, ir, ctx).report;
    } else {
      report = qv_case::import::import_files(state, ir, {}, ctx);
    }
    if (report.cancelled) return CreateError::cancelled();
    std::vector<std::string> reasons;
    for (const auto& f : report.failed) {
      log(spdlog::level::warn, kTarget,
          fmt::format("not imported: {} ({}): {}", f.path.string(), f.code,
                      f.detail ? fmt::format("Some({:?})", *f.detail) : std::string("None")));
      reasons.push_back(f.detail ? fmt::format("{} ({})", f.reason, *f.detail) : f.reason);
    }
    // Failed files end the job only when none was imported: with one scan of three read, the
    // project is still made and the two failures are logged.
    if (report.imported.empty()) return CreateError::nothing(std::move(reasons));
    for (const auto& s : report.imported)
      log(spdlog::level::info, kTarget,
          fmt::format("imported {}: {} faces, role {:?} ({:?}), source units {:?}", s.source_name, s.faces,
                      std::string(qv_case::to_text(s.role)), std::string(qv_case::to_text(s.role_source)),
                      std::string(qv_json::text_of(s.source_units))));
    auto j = qv_case::import::to_json(report);
    // A report that cannot be converted becomes a default value, so an absent report still means
    // that no scans were requested.
    report_json = j ? std::move(*j) : qv_json::Value();
  }
  // Keeps the module state the import may have set, and fills in the initial one otherwise, as
  // when there were no scans.
  if (request.module == "aligners" && !state.module("aligners"))
    state.set_module("aligners", qva_module::AlignersModule::initial_state());
  if (ctx.is_cancelled()) return CreateError::cancelled();

  qv_project::Project project = qv_project::Project::make(app_info(), qv_diagnostics::now_rfc3339(), std::move(state));
  post(JobMsg{JobMsg::Saving{}});
  // A bare file name has an empty parent, and there is no directory to create for it.
  if (const auto parent = request.path.parent_path(); !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    // The error code decides, since create_directories also returns false when the directory
    // already exists.
    if (ec) return CreateError::failed(fmt::format("{}: {}", parent.string(), ec.message()));
  }
  // Asked again because reading the scans takes time, and the path may have been taken meanwhile.
  if (refuse_existing && taken(request.path)) return CreateError::failed(taken_text(request.path));
  if (auto saved = qv_project::save(request.path, project); !saved) return CreateError::failed(saved.error().message());
  return Created{std::move(project), std::move(report_json)};
}

}  // namespace qv_app::create_job
