#pragma once
// RGBA images read back from a framebuffer, their PNG form and the
// comparison with committed golden images.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "qv_ui/core/error.hpp"

namespace qv_ui::harness {

// Rows top to bottom, 8-bit RGBA. Decoded images are capped at 16384 a side
// (the renderer's largest texture) and 2^28 pixels.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* at(uint32_t x, uint32_t y) const { return &rgba[(size_t(y) * width + x) * 4]; }
  bool operator==(const Image&) const = default;
};

inline constexpr uint32_t kMaxSide = 16384;
inline constexpr uint64_t kMaxPixels = uint64_t(1) << 28;

std::expected<std::vector<uint8_t>, UiError> encode_png(const Image& img);
std::expected<Image, UiError> decode_png(std::span<const uint8_t> bytes);
std::expected<void, UiError> write_png(const Image& img, const std::filesystem::path& path);
std::expected<Image, UiError> read_png(const std::filesystem::path& path);

// A pixel differs when one of its channels is off by more than `channel`;
// two renders match when at most `share` of their pixels differ.
struct Tolerance {
  uint8_t channel = 2;
  double share = 0.001;
};

struct Diff {
  bool same_size = false;
  uint64_t changed = 0;     // pixels with any channel not equal
  uint64_t beyond = 0;      // pixels with a channel beyond the tolerance
  uint8_t max_delta = 0;
  double share = 0.0;       // beyond / pixels
  bool within(const Tolerance& t) const { return same_size && share <= t.share; }
};

Diff compare(const Image& a, const Image& b, const Tolerance& t);

}  // namespace qv_ui::harness
