#pragma once
// Programming contracts of the numerical kernels: a broken one is a caller's
// bug, so it stops the program in every build type instead of returning.
#include <cstdio>
#include <cstdlib>

namespace qv_geom::detail {

[[noreturn]] inline void contract_failed(const char* message) {
  std::fprintf(stderr, "assertion failed: %s\n", message);
  std::fflush(stderr);
  std::abort();
}

}  // namespace qv_geom::detail

#define QV_REQUIRE(cond, message)                                  \
  do {                                                             \
    if (!(cond)) ::qv_geom::detail::contract_failed(message);      \
  } while (0)
