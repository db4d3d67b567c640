/*
 * Turns link errors into text, implements the shared lost flag and cuts byte runs into pieces. The
 * three public operations pass straight to the BlueZ backend with a default Bus, so threads,
 * time-outs and errors are decided there.
 */
#include "qv_ble/ble.hpp"

#include <atomic>

#include "qv_ble/bluez/bluez.hpp"

namespace qv_ble {

std::string BleError::message() const {
  switch (kind) {
    case BleErrorKind::NoAdapter:
      return "no Bluetooth adapter available";
    case BleErrorKind::AdapterOff:
      return "the Bluetooth adapter is turned off";
    case BleErrorKind::Unsupported:
      return "Bluetooth LE is not supported on this platform";
    case BleErrorKind::NotFound:
      return "Bluetooth device or service not found";
    case BleErrorKind::Timeout:
      return "Bluetooth operation timed out";
    case BleErrorKind::Disconnected:
      return "Bluetooth device disconnected";
    case BleErrorKind::Unauthorized:
      return "this application is not allowed to use Bluetooth";
    case BleErrorKind::AppBundleRequired:
      return "Bluetooth needs the Quorvex application bundle on macOS";
    case BleErrorKind::Platform:
      return "Bluetooth error: " + text;
  }
  // Reached if `kind` holds a value outside the enumerators. The switch has no default, so
  // compilers can warn when a new kind is not handled.
  return "Bluetooth error: " + text;
}

std::string BleError::debug() const {
  switch (kind) {
    case BleErrorKind::NoAdapter:
      return "NoAdapter";
    case BleErrorKind::AdapterOff:
      return "AdapterOff";
    case BleErrorKind::Unsupported:
      return "Unsupported";
    case BleErrorKind::NotFound:
      return "NotFound";
    case BleErrorKind::Timeout:
      return "Timeout";
    case BleErrorKind::Disconnected:
      return "Disconnected";
    case BleErrorKind::Unauthorized:
      return "Unauthorized";
    case BleErrorKind::AppBundleRequired:
      return "AppBundleRequired";
    case BleErrorKind::Platform:
      break;
  }
  return "Platform(" + qv_json::quoted(text) + ")";
}

struct LinkState::Flag {
  std::atomic<bool> lost{false};
};

LinkState::LinkState() : flag_(std::make_shared<Flag>()) {}
// Acquire pairs with the release in `mark_lost`: a thread that sees the flag set also sees what
// the marking thread wrote before it.
bool LinkState::is_connected() const { return !flag_->lost.load(std::memory_order_acquire); }
// Const because it changes the shared flag and not this handle, so copies see the loss as well.
void LinkState::mark_lost() const { flag_->lost.store(true, std::memory_order_release); }

// BlueZ on the system bus.
BleResult<void> availability() { return bluez::availability({}); }

BleResult<std::vector<BleDeviceInfo>> scan(std::chrono::nanoseconds duration, const NameFilter& filter) {
  return bluez::scan({}, duration, filter);
}

BleResult<std::unique_ptr<BleLink>> connect_serial(std::string_view id, const SerialSpec& spec,
                                                   std::chrono::nanoseconds timeout) {
  return bluez::connect_serial({}, id, spec, timeout);
}

std::vector<std::span<const uint8_t>> chunks(std::span<const uint8_t> bytes, size_t size) {
  if (size == 0) size = 1;
  // 45 bytes in pieces of 20 give 20, 20 and 5; empty input gives no pieces. The spans point into
  // the caller's buffer, which must outlive them.
  std::vector<std::span<const uint8_t>> out;
  out.reserve(bytes.size() / size + 1);
  for (size_t at = 0; at < bytes.size(); at += size) out.push_back(bytes.subspan(at, std::min(size, bytes.size() - at)));
  return out;
}

}  // namespace qv_ble
