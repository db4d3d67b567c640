/*
 * Finds a scanner's factory calibration, first in a cache folder for its serial number and then on
 * the device itself. load_or_read drives it all: in both places it tries the YAML text before the
 * binary file, parse decodes whichever is found, and write_atomic keeps the raw device bytes for
 * the next call. The device is asked only after no cached file could be read, and not when the
 * caller already knows that the vendor unit is missing.
 */
#include "qv_scanner/revopoint_usb/factory.hpp"

#include <cstdio>
#include <fmt/format.h>
#include <fstream>

#include "qv_base/file.hpp"

namespace qv_scanner::revopoint_usb {

namespace fs = std::filesystem;

// The serial becomes a folder name, so it must be 1 to 64 ASCII letters, digits, '-' or '_'. A
// serial such as "../x" gives nullopt, because dots and separators are refused.
std::optional<fs::path> cache_dir(std::string_view serial, const std::optional<fs::path>& base) {
  if (!base || serial.empty() || serial.size() > 64) return std::nullopt;
  for (char c : serial) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return std::nullopt;
  }
  return *base / "factory" / std::string(serial);
}

std::optional<fs::path> cache_dir(std::string_view serial) { return cache_dir(serial, default_calib_dir()); }

ScanResult<ScannerCalibration> parse(bool pl_bin, std::span<const uint8_t> bytes) {
  if (pl_bin) return parse_pl_bin(bytes);
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!is_utf8(text)) return std::unexpected(ScanError::of(ScanErrorKind::InvalidParams, "camparam.yaml is not UTF-8"));
  return parse_camparam(text);
}

std::error_code write_atomic(const fs::path& path, std::span<const uint8_t> bytes) {
  std::error_code ec;
  // A folder that already exists is no error here, so later writes pass too.
  fs::create_directories(path.parent_path(), ec);
  if (ec) return ec;
  auto w = qv_base::replace_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return w ? std::error_code{} : w.error();
}

namespace {
// Writes the path to kSelOpen, then reads kSelChunk until append_chunk reports the end. An empty
// result is no error at this level; load_or_read decides about it.
ScanResult<std::vector<uint8_t>> read_file(XuTransport& t, bool pl_bin) {
  if (auto r = check(t, kSelOpen, "file read"); !r) return std::unexpected(r.error());
  if (auto r = check(t, kSelChunk, "file read"); !r) return std::unexpected(r.error());
  XuLine open = Payload::open(pl_bin);
  if (auto r = t.query(kSelOpen, XuRequest::set_cur(open)); !r) return std::unexpected(r.error());
  std::vector<uint8_t> bytes;
  // A failure is kept instead of returned at once, so that the close below is still sent. It then
  // takes precedence over a failed close.
  ScanResult<void> loop{};
  while (true) {
    XuLine chunk{};
    if (auto r = t.query(kSelChunk, XuRequest::get_cur(chunk)); !r) {
      loop = std::unexpected(r.error());
      break;
    }
    auto more = append_chunk(chunk, bytes);
    if (!more) {
      loop = std::unexpected(more.error());
      break;
    }
    if (!*more) break;
  }
  XuLine close{};
  auto closed = t.query(kSelOpen, XuRequest::set_cur(close));  // always, also after a failed loop
  if (!loop) return std::unexpected(loop.error());
  if (!closed) return std::unexpected(closed.error());
  return bytes;
}
}  // namespace

ScanResult<ScannerCalibration> load_or_read(const fs::path& folder, const std::optional<std::string>& unit_missing,
                                            XuTransport& capture) {
  for (bool pl_bin : {false, true}) {
    const fs::path cached = folder / (pl_bin ? "Pl.bin" : "camparam.yaml");
    auto text = read_small_file(cached, kFileMax, nullptr);
    if (!text) continue;
    auto c = parse(pl_bin, std::span(reinterpret_cast<const uint8_t*>(text->data()), text->size()));
    // A cached file that can be read but not parsed ends the call with its path in the error,
    // without falling back to the device.
    if (!c) {
      return std::unexpected(
          ScanError::of(ScanErrorKind::InvalidParams, fmt::format("{}: {}", cached.string(), c.error().message())));
    }
    c->source = CalibrationSource{CalibrationSource::Kind::FactoryCached, cached};
    return c;
  }
  if (unit_missing) {
    return std::unexpected(ScanError::of(ScanErrorKind::Device, *unit_missing + ": the factory calibration is not read"));
  }
  // Holds the latest failure, so when both files fail the caller gets the one for Pl.bin.
  ScanError last;
  for (bool pl_bin : {false, true}) {
    const std::string_view device_path = pl_bin ? "/data/camparam/Pl.bin" : "/data/camparam/camparam.yaml";
    auto bytes = read_file(capture, pl_bin);
    if (!bytes) {
      last = bytes.error();
      continue;
    }
    if (bytes->empty()) {
      last = ScanError::of(ScanErrorKind::Device, fmt::format("{}: empty or missing on the device", device_path));
      continue;
    }
    auto c = parse(pl_bin, *bytes);
    if (!c) {
      last = c.error();
      continue;
    }
    (void)write_atomic(folder / (pl_bin ? "Pl.bin" : "camparam.yaml"), *bytes);  // a cache miss next time at worst
    c->source = CalibrationSource{CalibrationSource::Kind::Factory, {}};
    return c;
  }
  return std::unexpected(last);
}

}  // namespace qv_scanner::revopoint_usb
