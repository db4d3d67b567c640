/*
 * Lets tests judge PNG output without relying on the renderer's own code. libpng decodes the bytes
 * back into an Image, and the external pngcheck tool inspects the stream itself. Ask have_pngcheck
 * first, since without the tool pngcheck reports a failure.
 */
#pragma once
#include <png.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "qv_raster/raster.hpp"

namespace qv_raster::testing {

// The renderer's default clear colour.
inline constexpr std::array<uint8_t, 4> kBg{28, 31, 36, 255};

// Decodes PNG bytes with libpng into RGBA.
inline std::optional<Image> decode_png(const std::vector<uint8_t>& bytes) {
  png_image img;
  // libpng's simplified API needs a zeroed struct with its version set before reading begins.
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return std::nullopt;
  // Must be set between the begin and finish calls: it selects four bytes per pixel, and
  // PNG_IMAGE_SIZE is worked out from it.
  img.format = PNG_FORMAT_RGBA;
  Image out;
  out.width = img.width;
  out.height = img.height;
  out.pixels.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) return std::nullopt;
  return out;
}

inline bool have_pngcheck() { return std::system("pngcheck >/dev/null 2>&1 </dev/null; command -v pngcheck >/dev/null") == 0; }

// pngcheck's verdict on the bytes: empty when it finds no fault.
inline std::string pngcheck(const std::vector<uint8_t>& bytes, const std::string& name) {
  // The process id keeps test processes running side by side from overwriting each other's file.
  const auto path = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()) + ".png");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the tool reads it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const std::string cmd = "pngcheck -q " + path.string() + " 2>&1";
  std::string out;
  // Stays -1 if popen fails, so that case is also reported as a failure.
  int status = -1;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    status = pclose(p);
  }
  std::filesystem::remove(path);
  if (status != 0 && out.empty()) out = "pngcheck failed";
  return status == 0 ? std::string() : out;
}

}  // namespace qv_raster::testing
