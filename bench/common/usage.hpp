#pragma once
// What a run cost the process and how busy the machine was when it began:
// benches report CPU seconds of every thread beside the wall time, and the
// load average, since CPU time rises when other work shares the cores.
#include <sys/resource.h>

#include <cstdlib>

namespace qv_bench {

inline double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

inline double load_average() {
  double l[1] = {0.0};
  return ::getloadavg(l, 1) == 1 ? l[0] : -1.0;
}

}  // namespace qv_bench
