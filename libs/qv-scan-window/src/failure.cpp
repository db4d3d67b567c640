/*
 * Maps a failure's code to a message key by looking it up in a fixed list, so a code outside the
 * list falls back to one shared key.
 */
#include "qv_scan_window/failure.hpp"

#include <algorithm>
#include <array>

namespace qv_scan_window {

namespace {
// The size must match the entries: a larger one leaves empty strings at the end, and an empty code
// would then count as known.
constexpr std::array<std::string_view, 42> kKnown = {
    "unknown-backend", "device-not-found", "device", "not-connected", "invalid-state", "invalid-params",
    "empty", "cancelled", "geometry", "mesh", "no-mesh", "busy", "import", "sdk-missing",
    "platform-unsupported", "platform-capture-denied", "device-lost", "camera-access-denied",
    "program-location", "turntable-not-connected", "turntable-out-of-range", "turntable-busy",
    "turntable-protocol", "ble-no-adapter", "ble-adapter-off", "ble-unsupported", "ble-not-found",
    "ble-timeout", "ble-disconnected", "ble-unauthorized", "ble-app-bundle-required", "ble-platform",
    "rig-uncalibrated", "calibration", "calibration-no-object", "calibration-tracking", "calibration-tilt",
    "calibration-inaccurate", "calibration-implausible", "calibration-outdated", "scan-quality-low",
    "scan-no-stops"};
}  // namespace

// Compares whole strings, case included, so "ble" does not match "ble-timeout".
bool known_code(std::string_view code) { return std::ranges::find(kKnown, code) != kKnown.end(); }

std::string ScanFailure::key() const {
  // "busy" gives "scan-err-busy"; a default-made failure, with its empty code, gives
  // "scan-err-other".
  return known_code(code) ? "scan-err-" + code : std::string("scan-err-other");
}

}  // namespace qv_scan_window
