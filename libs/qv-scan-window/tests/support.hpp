#pragma once
// Helpers of the scan-window tests: waiting for the window's worker, the
// fast simulated scanner, and finding and clicking widgets by label.
#include <chrono>
#include <functional>
#include <thread>

#include "qv_scan_window/popup.hpp"
#include "qv_ui/harness/headless.hpp"

namespace qv_scan_window::testing {

inline qv_json::Value fast_sim() {
  return qv_json::Value::parse(
      R"({"backend": "sim", "device": "sim-typodont-upper", "options": {"realtime": false, "width": 160, "height": 120}})");
}

// Polls until `done` holds (the worker runs on its own thread); false after
// 3 minutes, which only a hung command reaches (a sanitised mesh build at a
// load of 100 took over 20 s).
inline bool wait_until(const std::function<bool()>& done, const std::function<void()>& step) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    step();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline bool settle(ScanPopup& p) {
  return wait_until([&] { return !p.busy(); }, [&] { p.poll(); });
}

// The result of a host command, once it has run.
inline std::expected<qv_json::Value, std::string> result_of(ScanPopup& p, uint64_t id) {
  std::optional<std::expected<qv_json::Value, std::string>> r;
  wait_until([&] { return r.has_value(); }, [&] {
    p.poll();
    r = p.take_result(id);
  });
  return r ? *r : std::unexpected(std::string("no result"));
}

inline std::expected<qv_json::Value, std::string> run(ScanPopup& p, std::string_view command,
                                                      qv_json::Value params = nullptr) {
  auto id = p.start_command(command, std::move(params));
  if (!id) return std::unexpected(id.error());
  return result_of(p, *id);
}

inline const qv_ui::AccessNode* find(const qv_ui::harness::FrameResult& f, std::string_view label) {
  return f.access.find(label);
}

}  // namespace qv_scan_window::testing
