// quorvex: the desktop program.
#include <string>
#include <vector>

#include "qv_app/start/start.hpp"

int main(int argc, char** argv) {
  // Skips the program name; with argc 0 the list is empty.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return qv_app::start::run(args);
}
