#pragma once
// Test helper: runs a computation under several thread counts so that a test
// can compare the results bit for bit.
#include <tbb/task_arena.h>

#include <initializer_list>
#include <type_traits>
#include <vector>

namespace qv_jobs {

inline constexpr int kTestThreadCounts[] = {1, 2, 8};

// Returns f() computed inside arenas of 1, 2 and 8 threads, in that order.
template <class F>
auto under_thread_counts(F&& f) -> std::vector<std::invoke_result_t<F&>> {
  std::vector<std::invoke_result_t<F&>> out;
  for (int n : kTestThreadCounts) {
    tbb::task_arena arena(n);
    arena.execute([&] { out.push_back(f()); });
  }
  return out;
}

}  // namespace qv_jobs
