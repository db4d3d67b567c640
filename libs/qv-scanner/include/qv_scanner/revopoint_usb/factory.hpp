#pragma once
// The scanner's own factory calibration, read through the extension unit
// ("/data/camparam/camparam.yaml", then "/data/camparam/Pl.bin") and cached
// byte for byte per serial under <calibration folder>/factory/<serial>.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "qv_scanner/revopoint_usb/calib.hpp"
#include "qv_scanner/revopoint_usb/xu.hpp"

namespace qv_scanner::revopoint_usb {

// Only serials of 1 to 64 ASCII letters, digits, "-" or "_" name a folder.
std::optional<std::filesystem::path> cache_dir(std::string_view serial);
std::optional<std::filesystem::path> cache_dir(std::string_view serial, const std::optional<std::filesystem::path>& base);
ScanResult<ScannerCalibration> parse(bool pl_bin, std::span<const uint8_t> bytes);
// Writes "<stem>.tmp" next to the target, then renames it over the target.
std::error_code write_atomic(const std::filesystem::path& path, std::span<const uint8_t> bytes);
ScanResult<ScannerCalibration> load_or_read(const std::filesystem::path& folder,
                                            const std::optional<std::string>& unit_missing, XuTransport& capture);

}  // namespace qv_scanner::revopoint_usb
