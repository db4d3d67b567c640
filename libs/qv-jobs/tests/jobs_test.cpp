/*
 * Drives job pools of different sizes from the test thread and checks what comes back through the
 * handles. A spawned job gets a context for its progress and cancellation, and its handle reaches
 * that context too, so both sides can be watched while the job runs. The result arrives in layers:
 * an optional that is empty until there is something to take, then either the job's value or an
 * error. Jobs are held at known points by promises, atomics or cancellation, and most waits carry
 * a 30 s limit so that a failure ends the test.
 */
#include "qv_jobs/jobs.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <set>
#include <stdexcept>
#include <thread>

#include "qv_jobs/parallel.hpp"

namespace qv_jobs {
namespace {

using namespace std::chrono_literals;

// Linux limits a thread name to 16 bytes with the closing zero. The buffer starts zeroed, so a
// failed read gives an empty string.
std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// A pool that cannot start becomes an exception carrying its message, which fails the calling test
// before it uses the pool.
JobSystem make_system(size_t threads) {
  auto js = JobSystem::create(threads);
  if (!js) throw std::runtime_error(js.error().message());
  return std::move(*js);
}

// Polls like the interface does, with a generous limit so that a broken job
// fails the test instead of hanging it.
template <class T>
JobOutcome<T> poll(JobHandle<T>& h) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    if (auto out = h.try_take()) return std::move(*out);
    std::this_thread::sleep_for(1ms);
  }
  throw std::runtime_error("job did not finish");
}

TEST(Jobs, OutcomeIsHandedOutOnceAfterTheJobEnds) {
  auto js = make_system(2);
  std::promise<void> go;
  // A shared future can be copied into the job's closure, and it keeps the job from ending before
  // the test sets the promise.
  auto started = go.get_future().share();
  auto h = js.spawn("answer", [started](const JobCtx& ctx) {
    started.wait();
    ctx.set_progress(0.5f, "test-progress-label");
    return std::string("done");
  });
  EXPECT_EQ(h.name(), "answer");
  // The pause gives a worker time to pick up the job. The two checks below hold even if it has
  // not, as the job cannot end before the promise is set.
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(h.is_finished());
  EXPECT_FALSE(h.try_take().has_value());
  go.set_value();
  for (auto until = std::chrono::steady_clock::now() + 30s; !h.is_finished();) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "job did not finish";
    std::this_thread::sleep_for(1ms);
  }
  // Asking whether it finished leaves the outcome for the taker.
  EXPECT_TRUE(h.is_finished());
  EXPECT_TRUE(h.is_finished());
  auto out = poll(h);
  EXPECT_TRUE(h.is_finished());
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "done");
  EXPECT_FALSE(h.try_take().has_value());
  EXPECT_FALSE(h.try_take().has_value());
  const Progress p = h.ctx().progress();
  // The job last reported 0.5, so reaching 1 comes from its successful end, which leaves the label
  // alone.
  EXPECT_EQ(p.fraction, 1.0f);
  EXPECT_EQ(p.label, "test-progress-label");
  EXPECT_FALSE(h.wait().has_value());  // already taken, and wait does not block
}

// With a single thread, the job spawned after the loop has to run on the pool that took all the
// failures.
TEST(Jobs, CaughtFailuresBecomePanicOutcomes) {
  auto js = make_system(1);
  struct NotAnException {};
  const struct {
    std::function<void()> raise;
    const char* want;
  } cases[] = {
      {[] { throw std::runtime_error("mesh is empty"); }, "job panicked: mesh is empty"},
      {[] { throw std::string("owned text"); }, "job panicked: owned text"},
      {[] { throw "literal text"; }, "job panicked: literal text"},
      {[] { throw 42; }, "job panicked: unknown panic"},
      {[] { throw NotAnException{}; }, "job panicked: unknown panic"},
      {[] { par_for(100, 1, [](size_t i) { if (i == 57) throw std::logic_error("inside a loop"); }); },
       "job panicked: inside a loop"},
  };
  for (const auto& c : cases) {
    auto h = js.spawn("fails", [&c](const JobCtx& ctx) -> int {
      ctx.set_progress(0.25f, "test-step");
      c.raise();
      return 1;
    });
    // Waiting in the same round ends the job, which holds a reference to the case, before the next
    // one starts.
    auto out = h.wait();
    ASSERT_TRUE(out.has_value());
    ASSERT_FALSE(out->has_value());
    EXPECT_EQ(out->error().kind(), JobError::Kind::Panicked);
    EXPECT_EQ(out->error().message(), c.want);
    EXPECT_EQ(h.ctx().progress().fraction, 0.25f);  // left where the job left it
  }
  // The worker survived every failure.
  auto after = js.spawn("after", [](const JobCtx&) { return 7; });
  // The first star opens the optional, the second the outcome inside it.
  EXPECT_EQ(**after.wait(), 7);
}

TEST(Jobs, ErrorTexts) {
  EXPECT_EQ(JobError::panicked("boom").message(), "job panicked: boom");
  EXPECT_EQ(JobError::panicked("say \"hi\"").debug(), R"(Panicked("say \"hi\""))");
  EXPECT_EQ(JobError::pool("no threads").message(), "cannot start the job thread pool: no threads");
  EXPECT_EQ(JobError::pool("x").debug(), R"(Pool("x"))");
  EXPECT_EQ(Cancelled{}.message(), "cancelled");

  // 2^40 is over the limit of 4096, so create returns its error before building an arena, whose
  // int thread count could not hold the number.
  auto js = JobSystem::create(size_t(1) << 40);
  ASSERT_FALSE(js.has_value());
  EXPECT_EQ(js.error().kind(), JobError::Kind::Pool);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(js.error().message().rfind("cannot start the job thread pool: ", 0), 0u);
}

TEST(Jobs, ProgressIsClampedAndLabelled) {
  const JobCtx ctx = JobCtx::detached();
  EXPECT_EQ(ctx.progress().fraction, 0.0f);
  EXPECT_FALSE(ctx.progress().label.has_value());
  const struct {
    float in;
    float want;
  } cases[] = {
      {0.5f, 0.5f},
      {1.5f, 1.0f},
      {-0.2f, 0.0f},
      {std::numeric_limits<float>::quiet_NaN(), 0.0f},
      {-std::numeric_limits<float>::quiet_NaN(), 0.0f},
      {std::numeric_limits<float>::infinity(), 1.0f},
      {-0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    ctx.set_progress(c.in, "test-label");
    EXPECT_EQ(ctx.progress().fraction, c.want) << c.in;
    // Negative zero compares equal to zero, so only the sign bit shows that it was normalised.
    EXPECT_FALSE(std::signbit(ctx.progress().fraction)) << c.in;
    // Moves the fraction away from the value set_progress left, so that the next check proves
    // set_fraction itself clamps.
    ctx.set_fraction(0.3f);
    ctx.set_fraction(c.in);
    EXPECT_EQ(ctx.progress().fraction, c.want) << c.in;
    EXPECT_EQ(ctx.progress().label, "test-label");
  }
  // An absent label clears the old one, whereas set_fraction keeps it.
  ctx.set_progress(0.1f, std::nullopt);
  EXPECT_FALSE(ctx.progress().label.has_value());
  // A copied context shares the progress cell, so a write through the copy shows in the first.
  const JobCtx copy = ctx;
  copy.set_progress(0.9f, "shared");
  EXPECT_EQ(ctx.progress().label, "shared");
}

TEST(Jobs, CancellationReachesOnlyItsOwnJob) {
  const JobCtx detached = JobCtx::detached();
  EXPECT_FALSE(detached.is_cancelled());
  EXPECT_TRUE(detached.check_cancelled().has_value());

  auto js = make_system(2);
  // The job's own result is an expected, so a cancelled job still counts as one that returned: the
  // outcome holds a value, and that value holds Cancelled.
  auto job = [](const JobCtx& ctx) -> std::expected<int, Cancelled> {
    const auto until = std::chrono::steady_clock::now() + 30s;
    int rounds = 0;
    while (!ctx.is_cancelled() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
      ++rounds;
    }
    if (auto c = ctx.check_cancelled(); !c) return std::unexpected(c.error());
    return rounds;
  };
  auto a = js.spawn("a", job);
  auto b = js.spawn("b", job);
  a.ctx().cancel_token().cancel();
  auto out = poll(a);
  ASSERT_TRUE(out.has_value());  // the job ended on its own and returned
  ASSERT_FALSE(out->has_value());
  EXPECT_EQ(out->error().message(), "cancelled");
  EXPECT_TRUE(a.ctx().is_cancelled());
  EXPECT_FALSE(b.ctx().is_cancelled());
  EXPECT_FALSE(detached.is_cancelled());
  // Job b runs until its own token is set, so an empty result here shows that cancelling a did not
  // end it.
  EXPECT_FALSE(b.try_take().has_value());
  b.ctx().cancel_token().cancel();
  EXPECT_FALSE(poll(b)->has_value());
}

TEST(Jobs, OneThreadRunsJobsOneAfterTheOtherOnWorkerZero) {
  auto js = make_system(1);
  EXPECT_EQ(js.thread_count(), 1u);
  struct Run {
    std::string name;
    std::chrono::steady_clock::time_point begin, end;
  };
  auto job = [](const JobCtx&) {
    Run r;
    r.begin = std::chrono::steady_clock::now();
    r.name = thread_name();
    std::this_thread::sleep_for(20ms);
    r.end = std::chrono::steady_clock::now();
    return r;
  };
  auto first = js.spawn("first", job);
  auto second = js.spawn("second", job);
  const Run a = **second.wait();
  const Run b = **first.wait();
  EXPECT_EQ(a.name, "qv-job-0");
  EXPECT_EQ(b.name, "qv-job-0");
  // Either job may go first; only an overlap of their 20 ms runs is wrong.
  EXPECT_TRUE(a.end <= b.begin || b.end <= a.begin);
}

TEST(Jobs, ParallelLoopsInsideAJobRunOnThePool) {
  auto js = make_system(3);
  struct Seen {
    int concurrency;
    std::set<std::string> names;
    double sum;
  };
  auto h = js.spawn("loops", [](const JobCtx&) {
    Seen s;
    s.concurrency = tbb::this_task_arena::max_concurrency();
    std::mutex m;
    // The sleep gives other workers time to join the loop. The names are checked only for
    // belonging to the pool, since how many threads take part is up to the scheduler.
    par_for(64, 1, [&](size_t) {
      std::this_thread::sleep_for(1ms);
      std::lock_guard g(m);
      s.names.insert(thread_name());
    });
    s.sum = par_chunked_sum<double>(1000, 16, [](size_t i) { return 1.0 / double(i + 1); });
    return s;
  });
  const Seen s = **h.wait();
  EXPECT_EQ(s.concurrency, 3);
  for (const auto& n : s.names) EXPECT_TRUE(n == "qv-job-0" || n == "qv-job-1" || n == "qv-job-2") << n;
  double want = 0;
  // Repeats the chunking of par_chunked_sum, 62 chunks of 16 and a last one of 8, because adding
  // in another order could round differently and the comparison is exact.
  for (size_t c = 0; c < 1000; c += 16) {
    double part = 0;
    for (size_t i = c; i < std::min<size_t>(1000, c + 16); ++i) part += 1.0 / double(i + 1);
    want += part;
  }
  EXPECT_EQ(s.sum, want);
}

TEST(Jobs, ThePoolGetsAllItsThreads) {
  // Two more than the processors goes past oneTBB's usual worker count, so the pool depends on the
  // raised process-wide limit. With 8 processors, 10 jobs must hold 10 threads.
  const size_t n = static_cast<size_t>(std::thread::hardware_concurrency()) + 2;
  auto js = make_system(n);
  std::atomic<size_t> arrived{0};
  std::vector<JobHandle<std::string>> handles;
  for (size_t i = 0; i < n; ++i) {
    // Each job keeps its thread until all have arrived, so no thread can serve two of them and the
    // names must come out as n different ones.
    handles.push_back(js.spawn("wait-for-all", [&arrived, n](const JobCtx&) {
      ++arrived;
      const auto until = std::chrono::steady_clock::now() + 30s;
      while (arrived < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
      return thread_name();
    }));
  }
  std::set<std::string> names;
  for (auto& h : handles) names.insert(**h.wait());
  EXPECT_EQ(arrived, n);
  std::set<std::string> want;
  for (size_t i = 0; i < n; ++i) want.insert("qv-job-" + std::to_string(i));
  EXPECT_EQ(names, want);
}

TEST(Jobs, DroppingHandleOrPoolDoesNotStopTheJob) {
  std::promise<void> go;
  auto started = go.get_future().share();
  std::promise<int> finished;
  auto result = finished.get_future();
  std::optional<JobHandle<int>> kept;
  {
    // The pool goes at the end of this block while the first job still waits for the promise,
    // which is set only afterwards. A destructor that waited for its jobs would hang here.
    auto js = make_system(1);
    js.spawn("dropped", [started, &finished](const JobCtx& ctx) {
      started.wait();
      // Reports -1 if dropping the handle or the pool had cancelled the job.
      finished.set_value(ctx.is_cancelled() ? -1 : 1);
      return 0;
    });
    kept.emplace(js.spawn("kept", [](const JobCtx&) { return 2; }));
  }
  go.set_value();
  // The bounded wait comes first because get alone would block forever if the job never ran.
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(result.get(), 1);
  EXPECT_EQ(**kept->wait(), 2);
}

}  // namespace
}  // namespace qv_jobs
