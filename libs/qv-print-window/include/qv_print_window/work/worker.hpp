#pragma once
// One background computation of the print window: a named thread, a
// one-slot result channel read without waiting, a cancel flag read by the
// work between its steps and a progress record written by the work and read
// by the window without a lock. A worker is never detached: dropping it
// cancels it and waits (bounded) for the thread; the window instead retires
// a worker it no longer needs and joins it once it has ended, so the UI
// thread never waits for work in progress.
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

// How long dropping a worker waits for its thread before it says so in the
// log; it waits on after that, since a thread left running into the
// program's exit is what crashes.
inline constexpr std::chrono::seconds kJoinBound{10};

namespace detail {
struct State {
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;  // the thread has stored its result (or failed to) and is ending
  bool closed = false; // no result will come
  bool taken = false;
  CancelFlag cancel{false};
  Progress progress;
};
void name_thread(const std::string& name);
void log_start_failure(const std::string& what);
void wait_bounded(State& s, std::chrono::milliseconds bound);
}  // namespace detail

// A worker's thread after the window let go of it: cancelled, joined once
// it has ended.
class Retired {
 public:
  Retired(std::shared_ptr<detail::State> state, std::thread thread)
      : state_(std::move(state)), thread_(std::move(thread)) {}
  Retired(Retired&&) = default;
  Retired& operator=(Retired&&) = default;
  ~Retired() { join(kJoinBound); }
  bool ended() const;
  // Waits up to `bound` (then logs and waits on) and joins.
  void join(std::chrono::milliseconds bound);

 private:
  std::shared_ptr<detail::State> state_;
  std::thread thread_;
};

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
    try {
      w.thread_ = std::thread([st, name, work = std::move(work)]() mutable {
        detail::name_thread(name);
        std::optional<Outcome<T>> r;
        try {
          r.emplace(work(st->cancel, st->progress));
        } catch (...) {
          r.reset();
        }
        std::lock_guard lock(st->m);
        if (r) st->slot = std::move(*r);
        else st->closed = true;
        st->ended = true;
        st->cv.notify_all();
      });
    } catch (const std::exception& e) {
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
      stop();
      state_ = std::move(o.state_);
      thread_ = std::move(o.thread_);
    }
    return *this;
  }
  ~Worker() { stop(); }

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
  // Cancels and hands the thread over, leaving this worker empty.
  std::optional<Retired> retire() && {
    if (!state_) return std::nullopt;
    state_->cancel.store(true);
    Retired r(state_, std::move(thread_));
    state_.reset();
    return r;
  }

 private:
  struct Shared : detail::State {
    std::optional<Outcome<T>> slot;
  };
  void stop() {
    if (!state_) return;
    state_->cancel.store(true);
    if (thread_.joinable()) {
      detail::wait_bounded(*state_, kJoinBound);
      thread_.join();
    }
    state_.reset();
  }
  std::shared_ptr<Shared> state_;
  std::thread thread_;
};

}  // namespace qv_print_window::work
