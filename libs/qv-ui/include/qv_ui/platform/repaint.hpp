#pragma once
// Repaint scheduling: the frame loop sleeps until input or until the
// earliest repaint a frame asked for. The window's scheduler wakes its
// event wait; tests record the requests.
#include <mutex>
#include <string_view>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "qv_ui/core/types.hpp"

namespace qv_ui {

class RepaintScheduler {
 public:
  virtual ~RepaintScheduler() = default;
  // Repaint no later than `after` from now. `cause` names the caller, for
  // finding what keeps a window busy. Callable from any thread.
  virtual void repaint_after(Duration after, std::string_view cause) = 0;
};

struct RepaintRequest {
  Duration after{};
  std::string cause;
  bool operator==(const RepaintRequest&) const = default;
};

class FakeRepaintScheduler final : public RepaintScheduler {
 public:
  void repaint_after(Duration after, std::string_view cause) override {
    std::lock_guard lock(mutex_);
    requests_.push_back({after, std::string(cause)});
  }
  std::vector<RepaintRequest> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(requests_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<RepaintRequest> requests_;
};

}  // namespace qv_ui
