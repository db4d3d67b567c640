#pragma once
// Where the USB scanner's intrinsics come from and the files that carry
// them: a user file (camparam text, JSON or key: value lines), the
// scanner's factory "camparam.yaml" and its 40-byte "Pl.bin". Every source
// ends in `CalibrationKeys::apply`, which brings the values to the
// 800 x 600 depth image and fills gaps from the built-in estimate.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "qv_scanner/scanner.hpp"

namespace qv_scanner::revopoint_usb {

struct CalibrationSource {
  enum class Kind : uint8_t { Estimate, User, Factory, FactoryCached };
  Kind kind = Kind::Estimate;
  std::filesystem::path path;  // User, FactoryCached
  std::string_view word() const;  // "estimate", "user", "factory", "factory-cached"
  bool operator==(const CalibrationSource&) const = default;
};

struct ScannerCalibration {
  CameraIntrinsics intrinsics;  // always 800 x 600
  float depth_scale = 0.005f;   // mm per raw depth unit
  CalibrationSource source;
};

struct CalibrationKeys {
  std::optional<float> fx, fy, cx, cy, depth_scale;
  std::optional<uint32_t> width, height;
  ScanResult<ScannerCalibration> apply() const;  // source Estimate; callers set it
};

ScannerCalibration estimate();
ScanResult<ScannerCalibration> parse_calibration(std::string_view text);
ScanResult<ScannerCalibration> parse_camparam(std::string_view text);
ScanResult<ScannerCalibration> parse_pl_bin(std::span<const uint8_t> bytes);

// The per-user folder "quorvex/revopoint-usb": under APPDATA when that is set
// and absolute (an override), else under $XDG_DATA_HOME, else
// $HOME/.local/share; none when no absolute base is known.
std::optional<std::filesystem::path> default_calib_dir();
// QV_REVOPOINT_CALIB, else calib.yaml / calib.json of the folder, else the estimate.
ScanResult<ScannerCalibration> load_calibration();

bool is_utf8(std::string_view s);
// Reads a whole file as bytes (refusing beyond `budget`), for the loaders.
std::optional<std::string> read_small_file(const std::filesystem::path& p, size_t budget, std::string* error);

}  // namespace qv_scanner::revopoint_usb
