/*
 * Saves kept stops to a folder and loads them back. Each stop becomes one raw depth file holding
 * its cropped frame, while poses, angles and full-frame intrinsics go to a JSON index, stops.json,
 * which is written after the depth files it names. Loading runs the other way: the index is parsed
 * and checked for format and version, each entry's file is matched against its crop size, and the
 * pixels with a usable depth become sparse samples again. The crop rectangle in the index is what
 * ties the two directions together, since a depth file carries no header of its own.
 */
#include "qv_scanner/reconstruct/folder.hpp"

#include <fmt/format.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "qv_base/file.hpp"
#include "qv_scanner/rig/files.hpp"

namespace qv_scanner::reconstruct {

namespace {

// Used where writing the folder fails; read_stops reports its failures through params_error
// instead, so a caller can tell a storage problem from a folder whose contents are not acceptable.
ScanError device_error(const std::filesystem::path& dir, const std::string& what) {
  return ScanError::of(ScanErrorKind::Device, fmt::format("{}: {}", dir.string(), what));
}
ScanError params_error(const std::filesystem::path& dir, const std::string& what) {
  return ScanError::of(ScanErrorKind::InvalidParams, fmt::format("{}: {}", dir.string(), what));
}

// Shifting the bit pattern fixes the byte order as low byte first whatever the host's order is:
// 1.0f is 0x3F800000 and is stored as 00 00 80 3F. NaN goes through as an ordinary bit pattern,
// which matters because crop() marks unmeasured pixels with it.
void put_f32le(std::string& out, float v) {
  const uint32_t b = std::bit_cast<uint32_t>(v);
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((b >> (8 * k)) & 0xFF));
}

// Each byte goes through uint8_t first, because a plain char may be signed and a value such as
// 0x80 would otherwise spread ones over the higher bytes.
float get_f32le(const char* p) {
  uint32_t b = 0;
  for (int k = 0; k < 4; ++k) b |= static_cast<uint32_t>(static_cast<uint8_t>(p[k])) << (8 * k);
  return std::bit_cast<float>(b);
}

// A depth file must be a plain name inside the folder: an index naming a
// path elsewhere is refused rather than followed.
bool plain_name(const std::string& n) {
  // "." and ".." hold no slash yet name directories, so they need their own test. A NUL would end
  // the name early once the path reaches the system as a C string.
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
         n.find('\0') == std::string::npos;
}

}  // namespace

// The padding is a minimum width: 7 gives stop007.f32 and 1000 gives stop1000.f32.
std::string stop_file_name(size_t i) { return fmt::format("stop{:03}.f32", i); }

// Returns the number of stops written. The first failure ends the call and leaves the files
// written so far in place.
ScanResult<size_t> write_stops(const std::filesystem::path& dir, const KeptStops& kept) {
  if (kept.stops.empty()) return std::unexpected(ScanError::of(ScanErrorKind::ScanNoStops));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(device_error(dir, ec.message()));
  StopsIndex index;
  index.format = std::string(kStopsFormat);
  index.version = kStopsVersion;
  index.world_from_fusion = kept.world_from_fusion;
  if (kept.world_angles_deg) index.world_angles_deg = std::array{kept.world_angles_deg->first, kept.world_angles_deg->second};
  index.calibration = kept.calibration;
  if (kept.roi_mm) index.roi_mm = std::array{kept.roi_mm->first, kept.roi_mm->second};
  for (size_t i = 0; i < kept.stops.size(); ++i) {
    const KeptStop& s = kept.stops[i];
    StopEntry e;
    e.file = stop_file_name(i);
    std::string bytes;
    // A stop without a crop still gets its file, with no bytes in it, so index entries and files
    // stay paired.
    if (auto c = s.crop()) {
      e.crop = {c->x0, c->y0, c->intrinsics.width, c->intrinsics.height};
      bytes.reserve(c->depth.size() * 4);
      for (float v : c->depth) put_f32le(bytes, v);
    }
    if (int err = rig::files::write_all(dir / e.file, bytes); err != 0)
      return std::unexpected(device_error(dir, std::strerror(err)));
    // These are the full-frame intrinsics, not those of the crop: entry_samples needs the full
    // width to rebuild pixel indices.
    e.intrinsics = s.intrinsics;
    e.rotate_deg = s.rotate_deg;
    e.tilt_deg = s.tilt_deg;
    e.pose = s.pose;
    e.flagged = s.flagged;
    e.valid_px = s.sample_count();
    index.stops.push_back(std::move(e));
  }
  auto text = qv_json::to_text(index, qv_json::Style::Pretty);
  if (!text) return std::unexpected(ScanError::of(ScanErrorKind::Device, "stops index: " + text.error().message()));
  if (int err = rig::files::write_all(dir / "stops.json", *text); err != 0)
    return std::unexpected(device_error(dir, std::strerror(err)));
  return kept.stops.size();
}

// Format and version must both match exactly. The error is plain text, to which read_stops adds
// the folder.
std::expected<StopsIndex, std::string> parse_stops_index(std::string_view text) {
  auto index = qv_json::from_text<StopsIndex>(text);
  if (!index) return std::unexpected(index.error().message());
  if (index->format != kStopsFormat || index->version != kStopsVersion)
    return std::unexpected(fmt::format("format {} version {} not supported", index->format, index->version));
  return std::move(*index);
}

// Undoes the crop: turns the dense rectangle back into (pixel index, depth) pairs in row order,
// dropping the padding.
std::expected<std::vector<StopSample>, std::string> entry_samples(const StopEntry& e, std::string_view bytes) {
  const uint64_t x0 = e.crop[0], y0 = e.crop[1], w = e.crop[2], h = e.crop[3];
  const uint64_t W = e.intrinsics.width, H = e.intrinsics.height;
  const std::string mismatch = fmt::format("{} does not match its crop", e.file);
  if (W * H > kMaxFramePixels)
    return std::unexpected(fmt::format("{}: a frame of {}x{} pixels is beyond the budget of {}", e.file, W, H,
                                       kMaxFramePixels));
  // The length must fit the crop exactly and the crop must lie inside the frame; the index
  // arithmetic below relies on both.
  if (bytes.size() != 4 * w * h || x0 + w > W || y0 + h > H) return std::unexpected(mismatch);
  std::vector<StopSample> out;
  const uint64_t wp = std::max<uint64_t>(w, 1);
  for (uint64_t k = 0; 4 * k < bytes.size(); ++k) {
    const float v = get_f32le(bytes.data() + 4 * k);
    // Written as a negation so that NaN, the filler for unmeasured pixels, is dropped along with
    // zero, negative and infinite depths.
    if (!(v > 0.0f && std::isfinite(v))) continue;
    // With x0 = 10, y0 = 5, w = 20 and W = 100, value k = 43 is crop row 2, column 3, so the index
    // is (5 + 2) * 100 + 10 + 3 = 713.
    const uint64_t index = (y0 + k / wp) * W + x0 + k % wp;
    out.push_back({static_cast<uint32_t>(index), v});
  }
  return out;
}

// All or nothing: one bad entry fails the whole load, and no partial set of stops is returned.
ScanResult<KeptStops> read_stops(const std::filesystem::path& dir) {
  const auto index_path = dir / "stops.json";
  std::error_code ec;
  auto text = rig::files::read_all(index_path, kMaxIndexBytes);
  if (!text && text.error() == qv_base::FileErrc::TooLarge)
    return std::unexpected(params_error(dir, fmt::format("stops.json is larger than {} bytes", kMaxIndexBytes)));
  if (!text) return std::unexpected(params_error(dir, text.error().message()));
  auto index = parse_stops_index(*text);
  if (!index) return std::unexpected(params_error(dir, index.error()));
  KeptStops out;
  out.calibration = index->calibration;
  out.world_from_fusion = index->world_from_fusion;
  if (index->world_angles_deg) out.world_angles_deg = std::pair{(*index->world_angles_deg)[0], (*index->world_angles_deg)[1]};
  if (index->roi_mm) out.roi_mm = std::pair{(*index->roi_mm)[0], (*index->roi_mm)[1]};
  for (const auto& e : index->stops) {
    if (!plain_name(e.file))
      return std::unexpected(params_error(dir, fmt::format("{} is not a file name inside the folder", e.file)));
    // The expected length is known before reading: a file of another size
    // is refused without being read.
    const uint64_t want = uint64_t{4} * e.crop[2] * e.crop[3];
    // A failed size query is not reported here; the read that follows produces the error.
    const auto fsize = std::filesystem::file_size(dir / e.file, ec);
    if (!ec && fsize != want) return std::unexpected(params_error(dir, fmt::format("{} does not match its crop", e.file)));
    // Passing the expected length as the limit also covers a file that grew after the size query.
    auto bytes = rig::files::read_all(dir / e.file, want);
    if (!bytes && bytes.error() == qv_base::FileErrc::TooLarge)
      return std::unexpected(params_error(dir, fmt::format("{} does not match its crop", e.file)));
    if (!bytes) return std::unexpected(params_error(dir, bytes.error().message()));
    auto samples = entry_samples(e, *bytes);
    if (!samples) return std::unexpected(params_error(dir, samples.error()));
    KeptStop s;
    s.pose = e.pose;
    s.samples = std::make_shared<const std::vector<StopSample>>(std::move(*samples));
    s.intrinsics = e.intrinsics;
    s.rotate_deg = e.rotate_deg;
    s.tilt_deg = e.tilt_deg;
    s.flagged = e.flagged;
    out.stops.push_back(std::move(s));
  }
  return out;
}

}  // namespace qv_scanner::reconstruct
