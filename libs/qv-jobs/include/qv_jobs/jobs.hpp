#pragma once
// Background jobs: a pool of worker threads named "qv-job-{n}", the context
// through which a job reports progress and notices cancellation, and the
// handle through which its starter polls the outcome.
//
// The pool is a oneTBB task arena, so the data-parallel helpers of
// qv_jobs/parallel.hpp called inside a job run on the job pool's threads.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace qv_jobs {

struct Progress {
  // What the job is doing: by convention a message key the reader translates.
  std::optional<std::string> label;
  float fraction = 0.0f;  // 0 to 1
};

// A shared cancellation flag; every copy sees the same flag, and setting it
// is never undone.
class CancelToken {
 public:
  CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const { flag_->store(true, std::memory_order_relaxed); }
  bool is_cancelled() const { return flag_->load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

struct Cancelled {
  std::string message() const { return "cancelled"; }
  std::string debug() const { return "Cancelled"; }
};

// The context every job and command receives. Copies share the progress
// record and the cancel flag.
class JobCtx {
 public:
  // A fresh progress record and a cancel flag nobody else holds, for work
  // run synchronously outside the pool.
  static JobCtx detached();

  Progress progress() const;
  // Stores the fraction clamped to 0..1 (a value that is not a number as 0)
  // and replaces the label; an absent label clears it.
  void set_progress(float fraction, std::optional<std::string_view> label) const;
  // Stores the fraction clamped to 0..1 and leaves the label.
  void set_fraction(float fraction) const;

  bool is_cancelled() const { return cancel_.is_cancelled(); }
  std::expected<void, Cancelled> check_cancelled() const;
  const CancelToken& cancel_token() const { return cancel_; }

 private:
  struct ProgressCell;
  JobCtx(std::shared_ptr<ProgressCell> progress, CancelToken cancel);
  std::shared_ptr<ProgressCell> progress_;
  CancelToken cancel_;
};

class JobError {
 public:
  enum class Kind { Pool, Panicked };

  static JobError pool(std::string text) { return JobError(Kind::Pool, std::move(text)); }
  static JobError panicked(std::string text) { return JobError(Kind::Panicked, std::move(text)); }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // "cannot start the job thread pool: ..." or "job panicked: ..."
  std::string message() const;
  // Pool("...") or Panicked("...")
  std::string debug() const;

 private:
  JobError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

template <class T>
using JobOutcome = std::expected<T, JobError>;

namespace detail {

template <class T>
struct Slot {
  std::mutex lock;
  std::optional<JobOutcome<T>> outcome;
  bool done = false;
  std::condition_variable stored;
};

// The message of a caught exception: its text when it carries one, else
// "unknown panic".
std::string panic_message(std::exception_ptr e);

}  // namespace detail

// The starter's side of a job. Dropping a handle neither waits for nor
// cancels its job.
template <class T>
class JobHandle {
 public:
  const std::string& name() const { return name_; }
  // The same progress record and cancel flag as the job's own context;
  // cancel with ctx().cancel_token().cancel().
  const JobCtx& ctx() const { return ctx_; }

  // The outcome once the job has finished, handed out exactly once; absent
  // before and after. Never blocks beyond the slot's short lock.
  std::optional<JobOutcome<T>> try_take() {
    std::lock_guard guard(slot_->lock);
    return std::exchange(slot_->outcome, std::nullopt);
  }

  // Whether the job has finished (its outcome stored, taken or not); leaves
  // the outcome in place.
  bool is_finished() const {
    std::lock_guard guard(slot_->lock);
    return slot_->done;
  }

  // Blocks until the job has finished, then takes the outcome (absent when
  // it was taken before).
  std::optional<JobOutcome<T>> wait() {
    std::unique_lock guard(slot_->lock);
    slot_->stored.wait(guard, [&] { return slot_->done; });
    return std::exchange(slot_->outcome, std::nullopt);
  }

 private:
  friend class JobSystem;
  JobHandle(std::string name, JobCtx ctx, std::shared_ptr<detail::Slot<T>> slot)
      : name_(std::move(name)), ctx_(std::move(ctx)), slot_(std::move(slot)) {}
  std::string name_;
  JobCtx ctx_;
  std::shared_ptr<detail::Slot<T>> slot_;
};

class JobSystem {
 public:
  // A pool of `threads` workers; 0 means one per logical processor (one
  // when that cannot be determined). Worker n is named "qv-job-{n}".
  static std::expected<JobSystem, JobError> create(size_t threads);

  JobSystem(JobSystem&&) noexcept;
  JobSystem& operator=(JobSystem&&) noexcept;
  ~JobSystem();

  size_t thread_count() const;

  // Starts `job(ctx)` on a worker and returns its handle at once. An
  // exception escaping the job becomes JobError::Panicked; a job that
  // returns sets its fraction to 1 before its outcome is stored.
  template <class F>
  auto spawn(std::string_view name, F&& job) -> JobHandle<std::invoke_result_t<std::decay_t<F>&, const JobCtx&>> {
    using T = std::invoke_result_t<std::decay_t<F>&, const JobCtx&>;
    JobCtx ctx = JobCtx::detached();
    auto slot = std::make_shared<detail::Slot<T>>();
    auto fn = std::make_shared<std::decay_t<F>>(std::forward<F>(job));
    enqueue([fn, ctx, slot]() mutable {
      std::optional<JobOutcome<T>> outcome;
      try {
        if constexpr (std::is_void_v<T>) {
          (*fn)(std::as_const(ctx));
          outcome.emplace();
        } else {
          outcome.emplace((*fn)(std::as_const(ctx)));
        }
        ctx.set_fraction(1.0f);
      } catch (...) {
        outcome.emplace(std::unexpected(JobError::panicked(detail::panic_message(std::current_exception()))));
      }
      fn.reset();
      {
        std::lock_guard guard(slot->lock);
        slot->outcome = std::move(outcome);
        slot->done = true;
      }
      slot->stored.notify_all();
    });
    return JobHandle<T>(std::string(name), std::move(ctx), std::move(slot));
  }

 private:
  struct Impl;
  explicit JobSystem(std::unique_ptr<Impl> impl);
  void enqueue(std::function<void()> task);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv_jobs
