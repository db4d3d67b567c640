#pragma once
// A byte pipe to a Bluetooth LE device with a serial-style GATT service: one
// characteristic the host writes to, one that notifies the host.
//
// The library keeps no state between calls; every entry point blocks its
// caller. The platform backend is BlueZ on the system bus (`bluez/`).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_json/uuid.hpp"

namespace qv_ble {

enum class BleErrorKind : uint8_t {
  NoAdapter,
  AdapterOff,
  Unsupported,
  NotFound,
  Timeout,
  Disconnected,
  Unauthorized,
  AppBundleRequired,
  Platform,
};

struct BleError {
  BleErrorKind kind = BleErrorKind::Platform;
  std::string text;  // Platform only

  static BleError of(BleErrorKind k) { return {k, {}}; }
  static BleError platform(std::string text) { return {BleErrorKind::Platform, std::move(text)}; }

  // Display text ("Bluetooth device disconnected").
  std::string message() const;
  // Variant name with its field ("Platform(\"...\")").
  std::string debug() const;
  bool operator==(const BleError&) const = default;
};

template <class T>
using BleResult = std::expected<T, BleError>;

// A shared handle to the "lost" flag of one link. Copies share the flag; once
// set it is never cleared (reconnecting makes a new link with a new state).
class LinkState {
 public:
  LinkState();
  bool is_connected() const;
  void mark_lost() const;

 private:
  struct Flag;
  std::shared_ptr<Flag> flag_;
};

// One device heard by a scan.
struct BleDeviceInfo {
  std::string id;                  // "AA:BB:CC:DD:EE:FF", most significant byte first
  std::optional<std::string> name;  // advertised local name
  std::optional<int16_t> rssi;     // dBm of the latest advertisement
  bool operator==(const BleDeviceInfo&) const = default;
};

inline auto json_record(qv_json::Tag<BleDeviceInfo>) {
  return qv_json::record<BleDeviceInfo>("BleDeviceInfo", qv_json::field("id", &BleDeviceInfo::id),
                                        qv_json::field_or_empty("name", &BleDeviceInfo::name),
                                        qv_json::field_or_empty("rssi", &BleDeviceInfo::rssi));
}

struct SerialSpec {
  qv_json::Uuid service_uuid;
  qv_json::Uuid write_uuid;
  qv_json::Uuid notify_uuid;  // may equal write_uuid
  size_t write_chunk = 20;    // largest write; 0 counts as 1
};

// A connected link; used by one thread at a time, movable between threads.
class BleLink {
 public:
  virtual ~BleLink() = default;
  // Consecutive writes of at most `write_chunk` bytes; empty input sends
  // nothing. A closed or lost link gives Disconnected without sending.
  virtual BleResult<void> write(std::span<const uint8_t> bytes) = 0;
  // The oldest notification not yet returned, or none within the time-out.
  virtual BleResult<std::optional<std::vector<uint8_t>>> recv(std::chrono::nanoseconds timeout) = 0;
  // Idempotent; also sets the state's flag.
  virtual void close() = 0;
  virtual LinkState state() const = 0;
};

using NameFilter = std::function<bool(std::string_view)>;

BleResult<void> availability();
BleResult<std::vector<BleDeviceInfo>> scan(std::chrono::nanoseconds duration, const NameFilter& filter);
BleResult<std::unique_ptr<BleLink>> connect_serial(std::string_view id, const SerialSpec& spec,
                                                   std::chrono::nanoseconds timeout);

// Consecutive pieces of `size` bytes (0 counts as 1), the last one shorter.
std::vector<std::span<const uint8_t>> chunks(std::span<const uint8_t> bytes, size_t size);

}  // namespace qv_ble
