/*
 * Converts RGBA images to and from PNG through libpng's simplified API, in memory or on disk, and
 * measures how far two images differ. The file functions are thin layers over the memory ones, and
 * failures come back as UiError values. Pixels are four bytes each in tightly packed rows, which
 * the encoder checks before it hands the buffer to libpng.
 */
#include "qv_ui/harness/image.hpp"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qv_ui::harness {

std::expected<std::vector<uint8_t>, UiError> encode_png(const Image& img) {
  if (img.width == 0 || img.height == 0 || img.rgba.size() != size_t(img.width) * img.height * 4)
    return std::unexpected(UiError::png("image size does not match its pixels"));
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  p.width = img.width;
  p.height = img.height;
  p.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size needed; the second call writes the data, and
  // the final resize trims to the bytes really written.
  if (!png_image_write_to_memory(&p, nullptr, &size, 0, img.rgba.data(), 0, nullptr))
    return std::unexpected(UiError::png(p.message));
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&p, out.data(), &size, 0, img.rgba.data(), 0, nullptr))
    return std::unexpected(UiError::png(p.message));
  out.resize(size);
  return out;
}

std::expected<Image, UiError> decode_png(std::span<const uint8_t> bytes) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&p, bytes.data(), bytes.size()))
    return std::unexpected(UiError::png(p.message));
  // The header's dimensions are checked before the pixel buffer is allocated, so a small file that
  // claims a huge size costs no memory. The product is widened to 64 bits so that it cannot wrap.
  if (p.width == 0 || p.height == 0 || p.width > kMaxSide || p.height > kMaxSide ||
      uint64_t(p.width) * p.height > kMaxPixels) {
    png_image_free(&p);
    return std::unexpected(UiError::png("image too large"));
  }
  p.format = PNG_FORMAT_RGBA;
  Image img{p.width, p.height, std::vector<uint8_t>(size_t(p.width) * p.height * 4)};
  if (!png_image_finish_read(&p, nullptr, img.rgba.data(), 0, nullptr)) {
    std::string m = p.message;
    png_image_free(&p);
    return std::unexpected(UiError::png(m));
  }
  return img;
}

std::expected<void, UiError> write_png(const Image& img, const std::filesystem::path& path) {
  auto bytes = encode_png(img);
  if (!bytes) return std::unexpected(bytes.error());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  // Closing flushes the buffered bytes, so the single test below catches a failed open, write or
  // flush.
  f.close();
  if (!f) return std::unexpected(UiError::io("cannot write " + path.string()));
  return {};
}

std::expected<Image, UiError> read_png(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::unexpected(UiError::io("cannot read " + path.string()));
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return decode_png(bytes);
}

Diff compare(const Image& a, const Image& b, const Tolerance& t) {
  Diff d;
  d.same_size = a.width == b.width && a.height == b.height && a.rgba.size() == b.rgba.size();
  // With different sizes the remaining fields keep their defaults and mean nothing.
  if (!d.same_size) return d;
  const size_t pixels = size_t(a.width) * a.height;
  for (size_t i = 0; i < pixels; ++i) {
    // A pixel counts by its worst channel. Deltas of 0, 1, 3 and 0 give m = 3, which with a
    // channel tolerance of 2 raises both changed and beyond; a worst delta of 2 raises changed
    // alone.
    uint8_t m = 0;
    for (size_t c = 0; c < 4; ++c) {
      int delta = std::abs(int(a.rgba[i * 4 + c]) - int(b.rgba[i * 4 + c]));
      m = std::max(m, static_cast<uint8_t>(delta));
    }
    if (m > 0) ++d.changed;
    if (m > t.channel) ++d.beyond;
    d.max_delta = std::max(d.max_delta, m);
  }
  d.share = pixels ? double(d.beyond) / double(pixels) : 0.0;
  return d;
}

}  // namespace qv_ui::harness
