#pragma once
// One background computation of the print window: a named thread, a
// one-slot result channel read without waiting, a cancel flag read by the
// work between its steps and a progress record written by the work and read
// by the window without a lock. Dropping a worker sets its cancel flag and
// lets its thread run on alone: the thread owns the shared state and all
// that its work uses, and its late result is dropped. Nothing on the UI
// thread ever waits for work in progress; the program waits for the
// threads still running once its windows are gone (`wait_for_workers`).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "qv_print/job/job.hpp"

namespace qv_print_window::work {

// A failure of the window's work: a code beginning "print-" that chooses the
// message, and an English detail for logs and tooltips.
struct Failure {
  std::string code;
  std::string detail;

  // "print-err-" and the code without its "print-" for the known codes,
  // else "print-err-other".
  std::string key() const;
  static Failure of_job(const qv_print::job::JobError& e);
  static Failure internal(std::string detail) { return {"print-internal", std::move(detail)}; }
  bool operator==(const Failure&) const = default;
};

// The window's failure code of a print job error.
std::string job_code(const qv_print::job::JobError& e);

template <class T>
using Outcome = std::expected<T, Failure>;

enum class StepKind : uint32_t { Reading = 0, Placing = 1, Layers = 2, Saving = 3 };

struct Step {
  StepKind kind = StepKind::Reading;
  uint32_t n = 0, of = 0;  // Layers: plate n of `of`
  bool operator==(const Step&) const = default;
};

// Written by the work, read by the window; each value is read and written
// whole, so a reader may see a step one value behind the writer.
class Progress {
 public:
  struct Value {
    Step step;
    float fraction = 0.0f;
    bool operator==(const Value&) const = default;
  };
  void set(Step step, float fraction);
  Value get() const;
  // Called by the writer after each set (a test seam; none in the window).
  std::function<void(const Value&)> on_set;

 private:
  std::atomic<uint32_t> fraction_bits_{0};
  std::atomic<uint32_t> tag_{0};
  std::atomic<uint32_t> n_{0};
  std::atomic<uint32_t> of_{0};
};

using CancelFlag = std::atomic<bool>;

namespace detail {
struct State {
  std::mutex m;
  bool ended = false;  // the thread has stored its result (or failed to) and is ending
  bool closed = false; // no result will come
  bool taken = false;
  CancelFlag cancel{false};
  Progress progress;
};
void name_thread(const std::string& name);
void log_start_failure(const std::string& what);
// The count of worker threads still running, kept for `wait_for_workers`.
void thread_started();
void thread_ended();
}  // namespace detail

// Waits up to `bound` for every worker thread of the process to end; false
// when some still run. For the program's exit (a thread running into it
// meets the libraries' teardown) and for tests, never for the UI thread.
bool wait_for_workers(std::chrono::milliseconds bound);

template <class T>
class Worker {
 public:
  using Work = std::function<Outcome<T>(const CancelFlag& cancel, Progress& progress)>;

  // Starts the thread; when it cannot start, the error is logged and the
  // first `try_take` reports the internal failure.
  static Worker spawn(std::string name, Work work) {
    Worker w;
    w.state_ = std::make_shared<Shared>();
    auto st = w.state_;
    detail::thread_started();
    try {
      std::thread([st, name, work = std::move(work)]() mutable {
        std::optional<Outcome<T>> r;
        try {
          detail::name_thread(name);
          // The work and what it holds go before the thread counts as ended.
          Work job = std::move(work);
          r.emplace(job(st->cancel, st->progress));
        } catch (...) {
          r.reset();
        }
        {
          std::lock_guard lock(st->m);
          if (r) st->slot = std::move(*r);
          else st->closed = true;
          st->ended = true;
        }
        r.reset();
        st.reset();
        detail::thread_ended();
      }).detach();
    } catch (const std::exception& e) {
      detail::thread_ended();
      detail::log_start_failure(e.what());
      std::lock_guard lock(st->m);
      st->closed = true;
      st->ended = true;
    }
    return w;
  }

  Worker() = default;
  Worker(Worker&&) = default;
  Worker& operator=(Worker&& o) {
    if (this != &o) {
      cancel();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  // Cancels; the thread ends on its own.
  ~Worker() { cancel(); }

  // The result once it arrived; the internal failure when the thread ended
  // without one; none while it runs.
  std::optional<Outcome<T>> try_take() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->m);
    if (state_->taken) return std::nullopt;
    if (state_->slot) {
      state_->taken = true;
      auto r = std::move(*state_->slot);
      state_->slot.reset();
      return r;
    }
    if (state_->closed) {
      state_->taken = true;
      return std::unexpected(Failure::internal("the print work stopped unexpectedly"));
    }
    return std::nullopt;
  }
  void cancel() {
    if (state_) state_->cancel.store(true);
  }
  bool cancelled() const { return state_ && state_->cancel.load(); }
  Progress::Value progress() const { return state_ ? state_->progress.get() : Progress::Value{}; }

 private:
  struct Shared : detail::State {
    std::optional<Outcome<T>> slot;
  };
  std::shared_ptr<Shared> state_;
};

}  // namespace qv_print_window::work
