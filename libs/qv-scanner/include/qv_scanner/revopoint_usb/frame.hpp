#pragma once
// The raw "Y16" samples of the Revopoint USB scanner: a 800 x 600 u16 depth
// plane whose first row starts with an 84-byte header (signature, device
// clock, inertial data), then up to two 800 x 600 u8 infrared planes. All
// values little-endian. Splitting copies nothing: planes view the sample.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qv_scanner/scanner.hpp"

namespace qv_scanner::revopoint_usb {

// The index of a mode is its position; sizes derive from it.
enum class StreamMode : uint8_t { Full = 0, DepthIr = 1, Depth = 2 };

std::string_view stream_mode_name(StreamMode m);  // "Full", "DepthIr", "Depth"
inline constexpr size_t kDepthPlaneBytes = 960'000;
inline constexpr size_t kIrPlaneBytes = 480'000;
inline constexpr size_t kHeaderBytes = 84;
inline constexpr uint32_t kY16Fourcc = 0x20363159;  // "Y16 "
// 2,880,000 - index x 960,000.
constexpr size_t mode_bytes(StreamMode m) { return 2'880'000 - static_cast<size_t>(m) * kDepthPlaneBytes; }
// The "Y16" container size asked of the camera: 2400x600, 800x1200, 800x600.
constexpr uint32_t mode_width(StreamMode m) { return m == StreamMode::Full ? 2400 : 800; }
constexpr uint32_t mode_height(StreamMode m) { return m == StreamMode::DepthIr ? 1200 : 600; }

struct FrameHeader {
  std::array<float, 3> imu_up{};  // as read, not normalised
};

struct Planes {
  std::optional<FrameHeader> header;
  std::span<const uint8_t> depth;
  std::optional<std::span<const uint8_t>> ir_first;
  std::optional<std::span<const uint8_t>> ir_second;
};

std::optional<FrameHeader> parse_header(std::span<const uint8_t> bytes);
ScanResult<Planes> split_planes(std::span<const uint8_t> bytes, StreamMode mode);
// One value per u16 (odd last byte ignored); row 0 and raw 0 give 0.
std::vector<float> depth_to_mm(std::span<const uint8_t> depth, float scale);

}  // namespace qv_scanner::revopoint_usb
