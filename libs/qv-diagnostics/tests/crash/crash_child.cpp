// Installs the crash handler for the logs folder given as argument, names
// its thread and dereferences a null pointer (a real fault, not a check of
// the undefined-behaviour sanitiser).
#include <pthread.h>

#include "qv_diagnostics/crash/crash.hpp"

__attribute__((no_sanitize("undefined"), noinline)) static void fault(volatile int* p) { *p = 42; }

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  qv_diagnostics::crash::install_handler(argv[1]);
  pthread_setname_np(pthread_self(), "qv-crash-test");
  fault(nullptr);
  return 0;
}
