/*
 * Cuts a raw frame into its depth and infrared planes, reads the header and converts depth to
 * millimetres. split_planes checks the length for the stream mode first, and its planes are views
 * into the caller's buffer, which must outlive them.
 */
#include "qv_scanner/revopoint_usb/frame.hpp"

#include <cstring>
#include <fmt/format.h>

namespace qv_scanner::revopoint_usb {

std::string_view stream_mode_name(StreamMode m) {
  switch (m) {
    case StreamMode::Full:
      return "Full";
    case StreamMode::DepthIr:
      return "DepthIr";
    case StreamMode::Depth:
      return "Depth";
  }
  return "Depth";
}

namespace {
// Little-endian; the caller must make sure that off + 1 is inside the span.
uint16_t u16_at(std::span<const uint8_t> b, size_t off) {
  return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}
float f32_at(std::span<const uint8_t> b, size_t off) {
  uint32_t u = static_cast<uint32_t>(b[off]) | (static_cast<uint32_t>(b[off + 1]) << 8) |
               (static_cast<uint32_t>(b[off + 2]) << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
}  // namespace

std::optional<FrameHeader> parse_header(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderBytes) return std::nullopt;
  // Of the first ten 16-bit words, word 3 must be 0x0100 and the other checked ones 0. A mismatch
  // gives nullopt, which split_planes passes on as a frame without a header.
  for (size_t w = 0; w < 10; ++w) {
    if (w == 4 || w == 6) continue;  // vary between firmwares
    const uint16_t expected = w == 3 ? 0x0100 : 0;
    if (u16_at(bytes, 2 * w) != expected) return std::nullopt;
  }
  FrameHeader h;
  for (size_t i = 0; i < 3; ++i) h.imu_up[i] = f32_at(bytes, 52 + 4 * i);
  return h;
}

ScanResult<Planes> split_planes(std::span<const uint8_t> bytes, StreamMode mode) {
  const size_t required = mode_bytes(mode);
  if (bytes.size() < required) {
    return std::unexpected(ScanError::of(ScanErrorKind::Device,
                                         fmt::format("frame of {} bytes, a Y16 {}x{} frame has {}", bytes.size(),
                                                     mode_width(mode), mode_height(mode), required)));
  }
  Planes p;
  p.depth = bytes.subspan(0, kDepthPlaneBytes);
  if (mode != StreamMode::Depth) {
    const size_t start = mode == StreamMode::Full ? 1'920'000 : kDepthPlaneBytes;
    p.ir_first = bytes.subspan(start, kIrPlaneBytes);
    p.ir_second = bytes.subspan(start + kIrPlaneBytes, kIrPlaneBytes);
  }
  p.header = parse_header(bytes);
  return p;
}

std::vector<float> depth_to_mm(std::span<const uint8_t> depth, float scale) {
  const size_t n = depth.size() / 2;
  std::vector<float> out(n, 0.0f);
  // The first 800 samples stay 0, since parse_header reads its fields from the start of these same
  // bytes. A raw 0 stays 0 as well; with scale 0.1 a raw 5000 becomes 500 mm.
  for (size_t i = 800; i < n; ++i) {
    const uint16_t v = u16_at(depth, 2 * i);
    out[i] = v == 0 ? 0.0f : static_cast<float>(v) * scale;
  }
  return out;
}

}  // namespace qv_scanner::revopoint_usb
