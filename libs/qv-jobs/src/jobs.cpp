#include "qv_jobs/jobs.hpp"

#include <pthread.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdio>
#include <set>
#include <vector>

namespace qv_jobs {

struct JobCtx::ProgressCell {
  std::mutex lock;
  Progress value;
};

namespace {

// Not-a-number and negative zero become 0.
float clamp_fraction(float f) {
  if (!(f > 0.0f)) return 0.0f;
  return f < 1.0f ? f : 1.0f;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// oneTBB keeps one worker fewer than the processors by default, and an
// arena without a slot reserved for an outside thread gets only workers. The
// largest pool alive raises the process-wide limit so that every pool can
// have all its threads; it is never lowered below the default.
class WorkerLimit {
 public:
  static WorkerLimit& get() {
    static WorkerLimit* limit = new WorkerLimit();  // used until exit
    return *limit;
  }

  void want(size_t workers) {
    std::lock_guard guard(lock_);
    wanted_.insert(workers + 1);
    update();
  }
  void release(size_t workers) {
    std::lock_guard guard(lock_);
    if (auto it = wanted_.find(workers + 1); it != wanted_.end()) wanted_.erase(it);
    update();
  }

 private:
  WorkerLimit() : base_(static_cast<size_t>(std::max(1, tbb::info::default_concurrency()))) {}

  void update() {
    const size_t most = wanted_.empty() ? 0 : *wanted_.rbegin();
    const size_t target = most > base_ ? most : 0;
    if (target == value_) return;
    // The new control exists before the old one goes, so the limit never
    // drops in between.
    std::unique_ptr<tbb::global_control> next;
    if (target) next = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, target);
    control_ = std::move(next);
    value_ = target;
  }

  std::mutex lock_;
  std::multiset<size_t> wanted_;
  std::unique_ptr<tbb::global_control> control_;
  size_t value_ = 0;
  size_t base_;
};

// Names each thread "qv-job-{n}" while it works in the pool's arena, n the
// smallest index no other thread of the pool holds, and gives the thread its
// previous name back when it leaves. The arena's own slot numbers are not
// dense, so the pool hands out its own. Exit callbacks can lag behind a new
// thread's entry, so an index may be held twice for a moment: indices stay
// below the pool size rather than growing past it.
class NamingObserver final : public tbb::task_scheduler_observer {
 public:
  NamingObserver(tbb::task_arena& arena, size_t threads)
      : tbb::task_scheduler_observer(arena), id_(next_id()), held_(threads == 0 ? 1 : threads, 0) {
    observe(true);
  }
  ~NamingObserver() override { observe(false); }

  void on_scheduler_entry(bool) override {
    auto& mine = entries();
    // A repeated entry without an exit keeps the index the thread has.
    if (std::any_of(mine.begin(), mine.end(), [&](const Entry& x) { return x.pool == id_; })) return;
    Entry e{id_, 0, {}};
    char old[16] = {};
    if (pthread_getname_np(pthread_self(), old, sizeof old) == 0) e.old_name = old;
    {
      std::lock_guard guard(lock_);
      e.index = static_cast<size_t>(std::min_element(held_.begin(), held_.end()) - held_.begin());
      ++held_[e.index];
    }
    char name[16];
    std::snprintf(name, sizeof name, "qv-job-%zu", e.index);
    pthread_setname_np(pthread_self(), name);
    mine.push_back(std::move(e));
  }

  void on_scheduler_exit(bool) override {
    auto& mine = entries();
    auto it = std::find_if(mine.begin(), mine.end(), [&](const Entry& x) { return x.pool == id_; });
    if (it == mine.end()) return;
    pthread_setname_np(pthread_self(), it->old_name.c_str());
    {
      std::lock_guard guard(lock_);
      --held_[it->index];
    }
    mine.erase(it);
  }

 private:
  // Pools are told apart by a number, not their address: a later pool may
  // reuse a destroyed one's address while threads still hold its entries.
  struct Entry {
    uint64_t pool;
    size_t index;
    std::string old_name;
  };
  static uint64_t next_id() {
    static std::atomic<uint64_t> n{0};
    return ++n;
  }
  static std::vector<Entry>& entries() {
    thread_local std::vector<Entry> e;
    return e;
  }

  const uint64_t id_;
  std::mutex lock_;
  std::vector<int> held_;  // threads holding each index
};

}  // namespace

JobCtx::JobCtx(std::shared_ptr<ProgressCell> progress, CancelToken cancel)
    : progress_(std::move(progress)), cancel_(std::move(cancel)) {}

JobCtx JobCtx::detached() { return JobCtx(std::make_shared<ProgressCell>(), CancelToken()); }

Progress JobCtx::progress() const {
  std::lock_guard guard(progress_->lock);
  return progress_->value;
}

void JobCtx::set_progress(float fraction, std::optional<std::string_view> label) const {
  std::optional<std::string> copy;
  if (label) copy.emplace(*label);
  std::lock_guard guard(progress_->lock);
  progress_->value.fraction = clamp_fraction(fraction);
  progress_->value.label = std::move(copy);
}

void JobCtx::set_fraction(float fraction) const {
  std::lock_guard guard(progress_->lock);
  progress_->value.fraction = clamp_fraction(fraction);
}

std::expected<void, Cancelled> JobCtx::check_cancelled() const {
  if (is_cancelled()) return std::unexpected(Cancelled{});
  return {};
}

std::string JobError::message() const {
  return (kind_ == Kind::Pool ? "cannot start the job thread pool: " : "job panicked: ") + text_;
}

std::string JobError::debug() const { return (kind_ == Kind::Pool ? "Pool(" : "Panicked(") + quoted(text_) + ")"; }

std::string detail::panic_message(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "unknown panic";
  } catch (...) {
    return "unknown panic";
  }
}

struct JobSystem::Impl {
  explicit Impl(size_t threads) : threads(threads), arena(static_cast<int>(threads), 0) {
    WorkerLimit::get().want(threads);
    try {
      arena.initialize();
      observer = std::make_unique<NamingObserver>(arena, threads);
    } catch (...) {
      WorkerLimit::get().release(threads);
      throw;
    }
  }
  ~Impl() {
    observer.reset();
    WorkerLimit::get().release(threads);
  }

  size_t threads;
  tbb::task_arena arena;
  std::unique_ptr<NamingObserver> observer;
};

std::expected<JobSystem, JobError> JobSystem::create(size_t threads) {
  if (threads == 0) threads = static_cast<size_t>(std::max(1, tbb::info::default_concurrency()));
  // Far beyond any machine; the arena counts in int.
  constexpr size_t kMaxThreads = 4096;
  if (threads > kMaxThreads)
    return std::unexpected(JobError::pool(std::to_string(threads) + " threads requested, at most " +
                                          std::to_string(kMaxThreads) + " are supported"));
  try {
    return JobSystem(std::make_unique<Impl>(threads));
  } catch (const std::exception& e) {
    return std::unexpected(JobError::pool(e.what()));
  } catch (...) {
    return std::unexpected(JobError::pool("unknown error"));
  }
}

JobSystem::JobSystem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
JobSystem::JobSystem(JobSystem&&) noexcept = default;
JobSystem& JobSystem::operator=(JobSystem&&) noexcept = default;
JobSystem::~JobSystem() = default;

size_t JobSystem::thread_count() const { return impl_->threads; }

void JobSystem::enqueue(std::function<void()> task) {
  // Isolated, so that a worker waiting inside one job's parallel loop never
  // picks up a whole other job.
  impl_->arena.enqueue([task = std::move(task)] { tbb::this_task_arena::isolate(task); });
}

}  // namespace qv_jobs
