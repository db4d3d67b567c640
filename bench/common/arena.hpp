// The benchmark's thread count as its first argument (0: every core), the
// timed work run inside an arena of that many threads.
#pragma once

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

namespace bench_arena {

template <class F>
void run(benchmark::State& state, F&& f) {
  const int threads = int(state.range(0));
  tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
  for (auto _ : state) arena.execute([&] { f(); });
}

}  // namespace bench_arena
