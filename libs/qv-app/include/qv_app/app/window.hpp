#pragma once
// What the application object asks of its window beyond drawing: close
// requests and their cancellation, the clipboard, opening addresses, and
// repaints from any thread. The desktop window and the headless test
// window implement it.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qv_ui/core/types.hpp"
#include "qv_ui/platform/repaint.hpp"

namespace qv_app::app {

class WindowPort {
 public:
  virtual ~WindowPort() = default;
  // Whether the window was asked to close in this frame (by the system or
  // by `request_close`).
  virtual bool close_requested() = 0;
  virtual void cancel_close() = 0;
  virtual void request_close() = 0;
  virtual void set_clipboard(std::string_view text) = 0;
  // Opens an address in the browser; false when refused or not started.
  virtual bool open_url(std::string_view url) = 0;
  // Thread-safe.
  virtual void repaint() = 0;
};

// Only http, https, mailto and file addresses are handed on.
bool url_allowed(std::string_view url);
// xdg-open with the address as its one argument (no shell), not waited for.
bool open_with_xdg(std::string_view url);

// For tests and window-less objects: records what was asked.
class HeadlessWindow final : public WindowPort {
 public:
  bool close_next = false;  // the next frame sees a close request
  bool closed = false;      // a close request was granted (not cancelled by the frame end)
  int cancels = 0;
  std::string clipboard;
  std::vector<std::string> opened;
  std::atomic<int> repaints{0};

  bool close_requested() override;
  void cancel_close() override { ++cancels; pending_ = false; }
  void request_close() override { close_next = true; }
  void set_clipboard(std::string_view t) override { clipboard = t; }
  bool open_url(std::string_view url) override;
  void repaint() override { ++repaints; }
  // Called by the test after each frame: a request nobody cancelled closes.
  void end_frame() {
    if (pending_) closed = true;
    pending_ = false;
  }

 private:
  bool pending_ = false;
};

}  // namespace qv_app::app
