/*
 * Ties a directory's lifetime to an object, so files a test writes under it vanish when the object
 * leaves scope.
 */
#pragma once
// A fresh folder per test, removed at the end.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace qv_diagnostics::testing {

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> n{0};
    // The process id separates concurrent test processes, the counter objects within one.
    path_ = std::filesystem::temp_directory_path() /
            ("qv-diag-" + std::to_string(getpid()) + "-" + std::to_string(n++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& s) const { return path_ / s; }

 private:
  std::filesystem::path path_;
};

}  // namespace qv_diagnostics::testing
