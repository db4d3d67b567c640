// Installs the crash handler for the logs folder given as argument, names
// its thread and dereferences a null pointer.
#include <pthread.h>

#include "qv_diagnostics/crash/crash.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  qv_diagnostics::crash::install_handler(argv[1]);
  pthread_setname_np(pthread_self(), "qv-crash-test");
  volatile int* p = nullptr;
  *p = 42;
  return 0;
}
