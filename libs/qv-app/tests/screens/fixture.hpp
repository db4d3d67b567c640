#pragma once
// Shared pieces of the screen tests: the message domains in English, a
// temporary folder and waiting for a condition another thread makes true.
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "qv_app/loader.hpp"
#include "qv_i18n/i18n.hpp"

namespace qv_app::screens::testing {

inline void english() {
  register_bundles();
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En));
}

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("qv-screens-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Polls `done` until it holds, for at most 10 s (a failing test, not a
// slow one, waits that long).
inline bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace qv_app::screens::testing
