/*
 * Tests parallel loop, map, filter, reduce, sort and fork helpers against answers built by plain
 * sequential code or known in advance. The size and piece tables feed the tests that sweep chunk
 * borders. Determinism tests hand a callable to under_thread_counts, which returns one result per
 * thread count, and then compare those results with each other. The tests for work shared with the
 * caller enter a task arena of each test size themselves, and check which thread ran the caller's
 * part and that a thrown exception arrives only after the other side's work is done.
 */
#include "qv_jobs/parallel.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>

#include "qv_jobs/thread_counts.hpp"

namespace qv_jobs {
namespace {

// Added to any start index above 0 this wraps around, so a helper that computes a chunk end as
// begin plus piece would be caught.
constexpr size_t kHuge = std::numeric_limits<size_t>::max();

// Sizes and minimum pieces that cover empty ranges, single pieces, a short
// last piece and piece sizes of 0 and beyond the range.
const size_t kSizes[] = {0, 1, 7, 64, 1000};
const size_t kPieces[] = {0, 1, 3, 64, 5000, kHuge};

TEST(Parallel, HelpersKeepIndexOrder) {
  for (size_t n : kSizes) {
    for (size_t piece : kPieces) {
      SCOPED_TRACE("n=" + std::to_string(n) + " piece=" + std::to_string(piece));
      std::vector<int> hits(n, 0);
      // The counters are plain ints because different indices touch different elements. A skipped
      // index leaves 0 and a repeated one normally gives 2, so the count of ones equals n only if
      // every index ran once.
      par_for(n, piece, [&](size_t i) { ++hits[i]; });
      EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<long>(n));

      std::vector<std::string> want_map, want_filter, want_flat;
      for (size_t i = 0; i < n; ++i) {
        want_map.push_back(std::to_string(i * i));
        if (i % 3 == 1) want_filter.push_back(std::to_string(i));
        // Indices divisible by 4 add nothing and others add up to three texts, so output positions
        // cannot be worked out from the index alone. Index 6 gives "6.0" and "6.1".
        for (size_t k = 0; k < i % 4; ++k) want_flat.push_back(std::to_string(i) + "." + std::to_string(k));
      }
      EXPECT_EQ(par_map(n, piece, [](size_t i) { return std::to_string(i * i); }), want_map);
      EXPECT_EQ(par_filter_map(n, piece,
                               [](size_t i) -> std::optional<std::string> {
                                 if (i % 3 != 1) return std::nullopt;
                                 return std::to_string(i);
                               }),
                want_filter);
      EXPECT_EQ(par_flat_map<std::string>(n, piece,
                                          [](size_t i, std::vector<std::string>& out) {
                                            for (size_t k = 0; k < i % 4; ++k)
                                              out.push_back(std::to_string(i) + "." + std::to_string(k));
                                          }),
                want_flat);

      // A combine that is not commutative shows the chunk order.
      std::string want_concat;
      const size_t chunk = piece == 0 ? 1 : piece;
      // Stepping by the smaller of chunk and remainder keeps b from wrapping when the piece is
      // kHuge. For n=7 and piece=3 the starts are 0, 3 and 6, giving "[0][3][6]"; for n=0 the text
      // stays empty, like the identity passed to the reduce.
      for (size_t b = 0; b < n; b += std::min(chunk, n - b)) want_concat += "[" + std::to_string(b) + "]";
      EXPECT_EQ(par_chunked_reduce<std::string>(
                    n, piece, std::string(),
                    [](size_t b, size_t) { return "[" + std::to_string(b) + "]"; },
                    [](std::string acc, std::string part) { return acc + part; }),
                want_concat);
    }
  }
}

TEST(Parallel, MapTakesResultsWithoutADefaultConstructor) {
  // The explicit constructor suppresses the implicit default one, so code that first sizes a
  // vector of results and then fills it would not compile.
  struct NoDefault {
    explicit NoDefault(size_t v) : v(v) {}
    size_t v;
  };
  auto out = par_map(100, 7, [](size_t i) { return NoDefault(i + 1); });
  ASSERT_EQ(out.size(), 100u);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].v, i + 1);
}

// Values of very different magnitudes, so that any change of summation
// order changes the float result.
float term(size_t i) {
  const float sign = (i % 3 == 0) ? -1.0f : 1.0f;
  // The factor runs from 1 to 1000 and the power of two from 2^-20 to 2^19, so no term is zero and
  // the sign depends on i % 3 alone. For i=1 the term is 920 * 2^-19.
  return sign * static_cast<float>(1 + (i * 7919) % 1000) * std::ldexp(1.0f, static_cast<int>(i % 40) - 20);
}

TEST(Parallel, ResultsAreBitIdenticalForAnyThreadCount) {
  const size_t n = 20000;
  auto run = [&] {
    struct Out {
      uint32_t sum;
      uint64_t dsum;
      std::vector<float> mapped;
      std::vector<uint32_t> sorted;
      std::pair<uint32_t, size_t> joined;
    } out;
    // Floats are compared as bits, which is stricter than ==: 0.0 and -0.0 would count as
    // different.
    out.sum = std::bit_cast<uint32_t>(par_chunked_sum<float>(n, 256, term));
    out.dsum = std::bit_cast<uint64_t>(
        par_chunked_reduce<double>(n, 100, 0.0, [](size_t b, size_t e) {
          double s = 0;
          for (size_t i = b; i < e; ++i) s += term(i);
          return s;
        }, [](double a, double b) { return a + b; }));
    out.mapped = par_map(n, 64, [](size_t i) { return term(i) * 3.0f; });
    out.sorted.resize(n);
    // Refilled on every run because the sort works in place; otherwise later thread counts would
    // get sorted input.
    for (size_t i = 0; i < n; ++i) out.sorted[i] = static_cast<uint32_t>((i * 2654435761u) % 100003);
    par_sort(out.sorted.begin(), out.sorted.end());
    // Both sides start parallel work of their own, so this also covers nesting inside join. The
    // second side counts positive terms: 20000 indices less the 6667 multiples of 3 leaves 13333.
    out.joined = join([&] { return std::bit_cast<uint32_t>(par_chunked_sum<float>(n / 2, 128, term)); },
                      [&] { return par_filter_map(n, 50, [](size_t i) -> std::optional<size_t> {
                              return term(i) > 0 ? std::optional(i) : std::nullopt;
                            }).size(); });
    return out;
  };
  const auto results = under_thread_counts(run);
  ASSERT_EQ(results.size(), 3u);

  // Repeats the chunked sum by hand: a partial sum per 256 terms, added up in chunk order. One
  // running total over all terms could round differently. The last of the 79 chunks starts at
  // 19968 and has 32 terms.
  float want = 0;
  for (size_t b = 0; b < n; b += 256) {
    float part = 0;
    for (size_t i = b; i < std::min(n, b + 256); ++i) part += term(i);
    want += part;
  }
  EXPECT_EQ(results[0].sum, std::bit_cast<uint32_t>(want));
  EXPECT_TRUE(std::is_sorted(results[0].sorted.begin(), results[0].sorted.end()));
  for (const auto& r : results) {
    EXPECT_EQ(r.sum, results[0].sum);
    EXPECT_EQ(r.dsum, results[0].dsum);
    EXPECT_EQ(r.sorted, results[0].sorted);
    EXPECT_EQ(r.joined, results[0].joined);
    ASSERT_EQ(r.mapped.size(), n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(std::bit_cast<uint32_t>(r.mapped[i]), std::bit_cast<uint32_t>(term(i) * 3.0f));
  }
}

TEST(Parallel, UnderThreadCountsUsesOneTwoAndEightThreads) {
  const auto counts = under_thread_counts([] { return tbb::this_task_arena::max_concurrency(); });
  // The order matters too: other tests index the results by position, with the single-threaded run
  // first.
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 8}));
}

TEST(Parallel, SortWithAComparatorAndJoinOfEveryShape) {
  std::vector<std::pair<int, size_t>> v;
  for (size_t i = 0; i < 5000; ++i) v.emplace_back(static_cast<int>((i * 37) % 11), i);
  auto want = v;
  // Keys repeat, with 11 values over 5000 entries, so the index breaks ties and leaves one valid
  // order even for an unstable sort. The result starts with (10, 8), then (10, 19).
  auto by_key_then_index = [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  };
  std::sort(want.begin(), want.end(), by_key_then_index);
  par_sort(v.begin(), v.end(), by_key_then_index);
  EXPECT_EQ(v, want);

  std::atomic<int> ran{0};
  int calls = 0;
  // The second callable is mutable and holds its own copy of calls, so join must accept a callable
  // whose call operator is not const.
  join([&] { ++ran; }, [&, calls]() mutable { ++calls; ++ran; });
  EXPECT_EQ(ran, 2);
  auto [a, b] = join([] { return 1; }, [] { return std::string("two"); });
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, "two");
  // A side that returns void still takes a place in the pair, so the value of the other side stays
  // in second.
  auto mixed = join([&] { ++ran; }, [] { return 3; });
  EXPECT_EQ(mixed.second, 3);
  EXPECT_EQ(ran, 3);
}

}  // namespace
}  // namespace qv_jobs

namespace qv_jobs {
namespace {

TEST(Parallel, MapWithStateKeepsOrderAndReusesStates) {
  const auto runs = under_thread_counts([] {
    std::atomic<int> made{0};
    auto out = par_map_with(
        500, 1,
        [&] {
          // Atomic because states may be created on several threads at once.
          ++made;
          return std::vector<int>{};
        },
        [](std::vector<int>& scratch, size_t i) {
          scratch.assign(i % 7, 1);  // reused buffer; the result must not depend on it
          return int(i) * 2 + int(scratch.size());
        });
    // Checked inside the run, where thread_count() reflects the current arena. With one thread,
    // all 500 items must share a single state although the piece size is 1.
    EXPECT_LE(made.load(), thread_count());
    return out;
  });
  for (size_t i = 0; i < 500; ++i) EXPECT_EQ(runs[0][i], int(i) * 2 + int(i % 7));
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

TEST(Parallel, BesideRunsTheCallerSideOnTheCallingThread) {
  for (int threads : kTestThreadCounts) {
    tbb::task_arena arena(threads);
    arena.execute([&] {
      EXPECT_EQ(thread_count(), threads);
      // Taken inside the arena, so it names the thread that really calls beside.
      const auto caller = std::this_thread::get_id();
      std::atomic<bool> job_done{false};
      std::thread::id here_id;
      beside([&] { job_done = true; }, [&] { here_id = std::this_thread::get_id(); });
      EXPECT_TRUE(job_done);
      EXPECT_EQ(here_id, caller);
      // A failure on the caller's side reaches the caller after the job ended.
      std::atomic<bool> finished{false};
      EXPECT_THROW(beside([&] { finished = true; }, [] { throw std::runtime_error("here"); }), std::runtime_error);
      EXPECT_TRUE(finished);
      EXPECT_THROW(beside([] { throw std::runtime_error("job"); }, [] {}), std::runtime_error);
    });
  }
}

TEST(Parallel, PiecesBesideDoesEveryPieceOnceWhileTheCallerWorks) {
  for (int threads : kTestThreadCounts) {
    tbb::task_arena arena(threads);
    arena.execute([&] {
      const auto caller = std::this_thread::get_id();
      for (size_t n : kSizes)
        for (size_t piece : kPieces) {
          const size_t p = piece == 0 ? 1 : piece;
          // Atomics can be neither copied nor moved, so the vector gets its full size here and is
          // not grown later.
          std::vector<std::atomic<int>> hits(n);
          std::atomic<bool> bad_bounds{false};
          int here_runs = 0;
          std::thread::id here_id;
          pieces_beside(
              n, piece,
              [&](size_t b, size_t e) {
                // Pieces must start at multiples of p and be full except for the last: with n=1000
                // and p=64 that is 960 to 1000. Using n - b avoids overflow for kHuge.
                if (b % p != 0 || e != b + std::min(p, n - b)) bad_bounds = true;
                for (size_t i = b; i < e; ++i) ++hits[i];
              },
              [&] {
                ++here_runs;
                here_id = std::this_thread::get_id();
              });
          EXPECT_FALSE(bad_bounds) << n << " " << piece;
          for (size_t i = 0; i < n; ++i) ASSERT_EQ(hits[i], 1) << n << " " << piece << " " << i;
          // Holds for n=0 as well: the caller's part runs once even when there are no pieces.
          EXPECT_EQ(here_runs, 1);
          EXPECT_EQ(here_id, caller);
        }
      // A failure of either side reaches the caller once every piece ended.
      std::atomic<size_t> done{0};
      EXPECT_THROW(pieces_beside(64, 1, [&](size_t, size_t) { ++done; }, [] { throw std::runtime_error("here"); }),
                   std::runtime_error);
      // The caller's exception must not cancel pieces that are still waiting, so all 64 are
      // counted.
      EXPECT_EQ(done, 64u);
      EXPECT_THROW(pieces_beside(
                       64, 1,
                       [](size_t b, size_t) {
                         if (b == 5) throw std::runtime_error("piece");
                       },
                       [] {}),
                   std::runtime_error);
    });
  }
}

}  // namespace
}  // namespace qv_jobs
