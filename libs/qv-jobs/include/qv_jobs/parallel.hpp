#pragma once
// Data-parallel helpers for the algorithms. They run on the oneTBB arena of
// the calling thread: the job pool's threads inside a job, the process-wide
// pool otherwise.
//
// Determinism: every helper splits its index range into pieces whose bounds
// depend only on the range and the minimum piece size, never on the number of
// threads, and combines piece results in piece order. A caller that keeps its
// per-index work free of shared mutable state gets bit-identical results for
// any thread count.
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qv_jobs {

namespace detail {
inline size_t piece_count(size_t n, size_t min_piece) {
  if (min_piece == 0) min_piece = 1;
  return n / min_piece + (n % min_piece != 0);
}
}  // namespace detail

// For a scatter by bins done piece by piece in parallel: turns the counts
// at[p * bins + b] of piece p's items in bin b into the slot where piece p
// writes its first item of bin b (bins in order, pieces in order within a
// bin, so the layout is that of a serial pass) and returns where each bin
// starts, with the total last.
inline std::vector<size_t> place_bins(std::vector<size_t>& at, size_t pieces, size_t bins) {
  std::vector<size_t> start(bins + 1);
  size_t next = 0;
  for (size_t b = 0; b < bins; ++b) {
    start[b] = next;
    for (size_t p = 0; p < pieces; ++p) {
      const size_t c = at[p * bins + b];
      at[p * bins + b] = next;
      next += c;
    }
  }
  start[bins] = next;
  return start;
}

// Calls f(begin, end) on consecutive pieces of [0, n) of min_piece indices
// (the last one shorter), in parallel; piece k covers [k*min_piece, ...).
template <class F>
void par_pieces(size_t n, size_t min_piece, F&& f) {
  if (min_piece == 0) min_piece = 1;
  const size_t pieces = detail::piece_count(n, min_piece);
  if (pieces <= 1) {
    if (n) f(size_t{0}, n);
    return;
  }
  tbb::parallel_for(size_t{0}, pieces, [&](size_t k) {
    const size_t b = k * min_piece;
    f(b, b + std::min(min_piece, n - b));
  });
}

// f(i) for every i in [0, n); writes must go to disjoint places.
template <class F>
void par_for(size_t n, size_t min_piece, F&& f) {
  par_pieces(n, min_piece, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) f(i);
  });
}

// Order-keeping map: out[i] = f(i).
template <class F>
auto par_map(size_t n, size_t min_piece, F&& f) -> std::vector<std::invoke_result_t<F&, size_t>> {
  using R = std::invoke_result_t<F&, size_t>;
  std::vector<std::optional<R>> tmp(n);
  par_for(n, min_piece, [&](size_t i) { tmp[i].emplace(f(i)); });
  std::vector<R> out;
  out.reserve(n);
  for (auto& v : tmp) out.push_back(std::move(*v));
  return out;
}

// Order-keeping map with one working state per worker thread:
// out[i] = f(state, i), the state made by make() on a thread's first use and
// reused for its later indices. The state must not change results (scratch
// buffers), and f must not start parallel work of its own, which could let a
// thread re-enter its state.
template <class Make, class F>
auto par_map_with(size_t n, size_t min_piece, Make&& make, F&& f) {
  using S = std::invoke_result_t<Make&>;
  using R = std::invoke_result_t<F&, S&, size_t>;
  tbb::enumerable_thread_specific<S> states([&] { return make(); });
  std::vector<std::optional<R>> tmp(n);
  par_pieces(n, min_piece, [&](size_t b, size_t e) {
    S& st = states.local();
    for (size_t i = b; i < e; ++i) tmp[i].emplace(f(st, i));
  });
  std::vector<R> out;
  out.reserve(n);
  for (auto& v : tmp) out.push_back(std::move(*v));
  return out;
}

// Order-keeping filter-map: the present results of f(i), in index order.
template <class F>
auto par_filter_map(size_t n, size_t min_piece, F&& f)
    -> std::vector<typename std::invoke_result_t<F&, size_t>::value_type> {
  using R = typename std::invoke_result_t<F&, size_t>::value_type;
  if (min_piece == 0) min_piece = 1;
  std::vector<std::vector<R>> parts(detail::piece_count(n, min_piece));
  par_pieces(n, min_piece, [&](size_t b, size_t e) {
    auto& part = parts[b / min_piece];
    for (size_t i = b; i < e; ++i)
      if (auto r = f(i)) part.push_back(std::move(*r));
  });
  std::vector<R> out;
  size_t total = 0;
  for (auto& p : parts) total += p.size();
  out.reserve(total);
  for (auto& p : parts)
    for (auto& v : p) out.push_back(std::move(v));
  return out;
}

// Order-keeping flat-map: f(i, out) appends any number of results for i;
// the concatenation follows index order.
template <class R, class F>
std::vector<R> par_flat_map(size_t n, size_t min_piece, F&& f) {
  if (min_piece == 0) min_piece = 1;
  std::vector<std::vector<R>> parts(detail::piece_count(n, min_piece));
  par_pieces(n, min_piece, [&](size_t b, size_t e) {
    auto& part = parts[b / min_piece];
    for (size_t i = b; i < e; ++i) f(i, part);
  });
  std::vector<R> out;
  size_t total = 0;
  for (auto& p : parts) total += p.size();
  out.reserve(total);
  for (auto& p : parts)
    for (auto& v : p) out.push_back(std::move(v));
  return out;
}

// Chunked reduction: chunk(begin, end) reduces one chunk of chunk_size
// indices; the chunk results are combined left to right in chunk order, so
// floating-point sums do not depend on the thread count.
template <class T, class Chunk, class Combine>
T par_chunked_reduce(size_t n, size_t chunk_size, T init, Chunk&& chunk, Combine&& combine) {
  if (chunk_size == 0) chunk_size = 1;
  std::vector<std::optional<T>> parts(detail::piece_count(n, chunk_size));
  par_pieces(n, chunk_size, [&](size_t b, size_t e) { parts[b / chunk_size].emplace(chunk(b, e)); });
  T acc = std::move(init);
  for (auto& p : parts) acc = combine(std::move(acc), std::move(*p));
  return acc;
}

// Sum of f(i) over [0, n): plain sequential sums inside fixed chunks, then the
// chunk sums in chunk order.
template <class T, class F>
T par_chunked_sum(size_t n, size_t chunk_size, F&& f) {
  return par_chunked_reduce<T>(
      n, chunk_size, T{},
      [&](size_t b, size_t e) {
        T s{};
        for (size_t i = b; i < e; ++i) s += f(i);
        return s;
      },
      [](T a, T b) { return a + b; });
}

// Parallel sort. The result is deterministic when `less` is a strict total
// order on the values (break ties on an index when it is not).
template <class It, class Less>
void par_sort(It first, It last, Less less) {
  tbb::parallel_sort(first, last, less);
}
template <class It>
void par_sort(It first, It last) {
  tbb::parallel_sort(first, last);
}

namespace detail {
// A void result of one side of join, as a value.
template <class F>
using joined_t = std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, std::monostate,
                                    std::invoke_result_t<F&>>;

template <class F>
joined_t<F> call_joined(F& f) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    f();
    return {};
  } else {
    return f();
  }
}
}  // namespace detail

// Fork-join: runs a and b, possibly in parallel. Returns nothing when both
// return nothing, else both results as a pair (std::monostate for a side
// that returns nothing).
template <class A, class B>
auto join(A&& a, B&& b) {
  using RA = std::invoke_result_t<A&>;
  using RB = std::invoke_result_t<B&>;
  if constexpr (std::is_void_v<RA> && std::is_void_v<RB>) {
    tbb::parallel_invoke([&] { a(); }, [&] { b(); });
  } else {
    std::optional<detail::joined_t<A>> ra;
    std::optional<detail::joined_t<B>> rb;
    tbb::parallel_invoke([&] { ra.emplace(detail::call_joined(a)); }, [&] { rb.emplace(detail::call_joined(b)); });
    return std::pair<detail::joined_t<A>, detail::joined_t<B>>(std::move(*ra), std::move(*rb));
  }
}

// The number of threads of the calling thread's pool.
inline int thread_count() { return tbb::this_task_arena::max_concurrency(); }

// Fork-join with a fixed side for the caller: `job` runs as a spawned task of
// the pool while the calling thread runs `here`; returns once both are done,
// the calling thread taking part in pool work while it waits. An exception of
// either side reaches the caller only after the job has ended.
template <class Job, class Here>
void beside(Job&& job, Here&& here) {
  tbb::task_group g;
  g.run([&] { job(); });
  try {
    here();
  } catch (...) {
    try {
      g.wait();
    } catch (...) {
    }
    throw;
  }
  g.wait();
}

// f(begin, end) on the pieces of [0, n) as par_pieces cuts them, claimed one
// at a time by the pool's threads while the calling thread runs `here`, and
// by the calling thread once it is done; returns when every piece is. For
// work of tens of microseconds, run over and over: the caller waits for the
// last piece spinning, where a task wait would sleep and take about as long
// again to wake. An exception reaches the caller once the pieces have ended.
template <class F, class Here>
void pieces_beside(size_t n, size_t min_piece, F&& f, Here&& here) {
  if (min_piece == 0) min_piece = 1;
  const size_t pieces = detail::piece_count(n, min_piece);
  std::atomic<size_t> next{0}, done{0};
  auto work = [&] {
    for (;;) {
      const size_t k = next.fetch_add(1, std::memory_order_relaxed);
      if (k >= pieces) return;
      struct Done {
        std::atomic<size_t>& count;
        ~Done() { count.fetch_add(1, std::memory_order_release); }
      } done_one{done};
      const size_t b = k * min_piece;
      f(b, b + std::min(min_piece, n - b));
    }
  };
  const size_t helpers = std::min<size_t>(size_t(std::max(thread_count() - 1, 0)), pieces);
  tbb::task_group g;
  for (size_t i = 0; i < helpers; ++i) g.run(work);
  // Once the caller's claims run out every piece is claimed; a failed piece
  // of the caller's leaves the rest to the task wait.
  auto finish = [&] {
    std::exception_ptr failed;
    try {
      work();
      // A thread holding the last piece may have lost its core: after some
      // half a millisecond the wait gives the core up between looks.
      for (size_t spins = 0; done.load(std::memory_order_acquire) < pieces; ++spins) {
        if (spins >= (size_t(1) << 14)) {
          std::this_thread::yield();
        } else {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#endif
        }
      }
    } catch (...) {
      failed = std::current_exception();
    }
    try {
      g.wait();
    } catch (...) {
      if (!failed) failed = std::current_exception();
    }
    if (failed) std::rethrow_exception(failed);
  };
  try {
    here();
  } catch (...) {
    try {
      finish();
    } catch (...) {
    }
    throw;
  }
  finish();
}

}  // namespace qv_jobs
