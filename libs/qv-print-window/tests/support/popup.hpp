#pragma once
// The resin and the wait shared by the print window's popup tests.
#include <chrono>
#include <thread>

#include "qv_print_window/popup/popup.hpp"
#include "qv_print_window/resin/resin.hpp"

namespace popup_support {

inline const qv_print_window::resin::Resin kResin{"Clear aligner", 50, 2.5f, 30.0f, 4, 1.0f, 1.1f};

// Polls until the window is no longer busy (the workers run for real).
inline void settle(qv_print_window::PrintPopup& w) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (w.busy() && std::chrono::steady_clock::now() < until) {
    w.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  w.poll();
}

}  // namespace popup_support
