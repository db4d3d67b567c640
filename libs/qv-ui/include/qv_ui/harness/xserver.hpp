#pragma once
// Tests with a real window: an Xvfb server of our own on a display it picks
// itself (-displayfd), and the children a test starts beside it, each ended
// (SIGTERM, then SIGKILL) when its handle goes.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_ui/core/error.hpp"

namespace qv_ui::harness {

// The executable of that name in PATH.
std::optional<std::filesystem::path> find_program(std::string_view name);

class Process {
 public:
  // `extra_env` entries ("NAME=value") are added to this process's
  // environment, replacing an inherited entry of the same name; `fd3`
  // becomes the child's descriptor 3 when given.
  static std::expected<Process, UiError> spawn(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& extra_env = {}, int fd3 = -1);
  Process(Process&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
  Process& operator=(Process&& o) noexcept;
  ~Process() { stop(); }
  // The wait status (0 when already stopped).
  int stop();
  pid_t pid() const { return pid_; }

 private:
  explicit Process(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

class XServer {
 public:
  // Xvfb with one screen of w x h x 24; an error (with the reason) when it
  // is not installed or reports no display within `limit`.
  static std::expected<std::unique_ptr<XServer>, UiError> start(uint32_t w, uint32_t h,
                                                                std::chrono::milliseconds limit = std::chrono::seconds(20));
  const std::string& display() const { return display_; }  // ":N"

 private:
  XServer(Process p, std::string d) : process_(std::move(p)), display_(std::move(d)) {}
  Process process_;
  std::string display_;
};

// Polls for a file every 20 ms.
bool wait_for_file(const std::filesystem::path& p, std::chrono::milliseconds limit);

}  // namespace qv_ui::harness
