#pragma once
// The Linux backend of the link: BlueZ over D-Bus.
//
// Every entry point runs its D-Bus work on a short-lived worker thread
// "qv-ble-bluez" that the caller waits for with a time-out; a late result
// is discarded (a late link is closed at once). A connected link writes on
// its caller's thread; notifications and connection changes arrive on the
// link's bus thread "qv-ble-dbus" and reach `recv` through an unbounded queue.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_ble/ble.hpp"

namespace qv_ble::bluez {

// Which bus BlueZ is reached on. The system bus in the program; tests give
// the address of a private bus of their own.
struct Bus {
  std::string address;  // empty: the system bus
};

BleResult<void> availability(const Bus& bus);
BleResult<std::vector<BleDeviceInfo>> scan(const Bus& bus, std::chrono::nanoseconds duration, const NameFilter& filter);
BleResult<std::unique_ptr<BleLink>> connect_serial(const Bus& bus, std::string_view id, const SerialSpec& spec,
                                                   std::chrono::nanoseconds timeout);

// The 48-bit address of an id: 12 hexadecimal digits in either case, with
// any number of ':' and '-' between them.
std::optional<uint64_t> parse_address(std::string_view id);
// "AA:BB:CC:DD:EE:FF"
std::string address_text(uint64_t address);
// A failed D-Bus call as a link error; `step` names what was being done.
BleError map_dbus_error(std::string_view name, std::string_view message, std::string_view step);
// Sorted as `scan` returns them: strongest signal first (none last), then by
// name (none first), then by id.
void sort_devices(std::vector<BleDeviceInfo>& devices);

}  // namespace qv_ble::bluez
