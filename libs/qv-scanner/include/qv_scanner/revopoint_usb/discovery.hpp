#pragma once
// Finds the connected Revopoint scanners (USB 0x2207:0x110C) in sysfs and,
// for each, the V4L2 capture node of its depth interface (interface 0).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qv_scanner/scanner.hpp"

namespace qv_scanner::revopoint_usb {

inline constexpr uint16_t kVendorId = 0x2207;
inline constexpr uint16_t kProductId = 0x110C;

// Where the kernel shows USB devices and device nodes; tests point these at a fake tree.
struct UsbRoots {
  std::filesystem::path sysfs = "/sys/bus/usb/devices";
  std::filesystem::path dev = "/dev";
};

struct Found {
  DeviceInfo info;
  std::string bus_id;      // busnum
  uint8_t address = 0;     // devnum on that bus
  std::string instance_id; // the sysfs name "{bus}-{ports}"
  std::optional<std::string> depth_link;  // "/dev/videoN" of interface 0
  std::filesystem::path descriptors;      // the USB descriptor block in sysfs
  std::optional<std::string> depth_node() const { return depth_link; }
  std::string no_node() const;
};

// The scanners in sysfs name order; an empty list when none is connected.
ScanResult<std::vector<Found>> find_devices(const UsbRoots& roots);
// At most 64 KiB of the descriptor block; empty when unreadable.
std::vector<uint8_t> read_descriptors(const std::filesystem::path& p);

}  // namespace qv_scanner::revopoint_usb
