/*
 * Builds, checks and decodes the fixed-size lines exchanged with the scanner's USB extension unit.
 * check must pass before a selector is used: it asks for the unit, the transfer direction and the
 * line length. send_lines does so itself before it writes shell lines chosen by index, while
 * append_chunk decodes the replies of a file read and has_unit searches descriptor bytes for the
 * unit.
 */
#include "qv_scanner/revopoint_usb/xu.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace qv_scanner::revopoint_usb {

namespace {
constexpr std::array<std::string_view, kShellLineCount> kShell = {
    "echo s 0xb03 1 >/dev/rk_preisp",    "echo s 0xb02 1 >/dev/rk_preisp",    "echo s 0xb03 0 >/dev/rk_preisp",
    "echo s 0x912 0 >/dev/rk_preisp",    "echo s 0x911 6000 >/dev/rk_preisp", "echo s 0x910 8000 >/dev/rk_preisp"};

ScanError device(std::string text) { return ScanError::of(ScanErrorKind::Device, std::move(text)); }
}  // namespace

// An index past the table gives an empty text, from which Payload::shell would build an all-zero
// line; send_lines refuses such an index first.
std::string_view shell_line_text(uint8_t index) { return index < kShellLineCount ? kShell[index] : std::string_view{}; }

// Byte 0 is 0x01 and the path starts at byte 1; the zeros of the fresh line fill the rest.
XuLine Payload::open(bool pl_bin) {
  XuLine l{};
  const std::string_view path = pl_bin ? "/data/camparam/Pl.bin" : "/data/camparam/camparam.yaml";
  l[0] = 0x01;
  std::memcpy(l.data() + 1, path.data(), path.size());
  return l;
}

XuLine Payload::shell(uint8_t index) {
  XuLine l{};
  const std::string_view s = shell_line_text(index);
  std::memcpy(l.data(), s.data(), s.size());
  return l;
}

std::string unit_guid_text() { return "c2211a6d-787e-3c4a-ac06-7e434b676f9a"; }

std::string missing_unit(std::string_view where) {
  return fmt::format("no extension unit {} with GUID {{{}}} in {}", kXuUnit, unit_guid_text(), where);
}

ScanResult<void> check(XuTransport& t, uint8_t selector, std::string_view what) {
  if (auto why = t.vendor_unit()) return std::unexpected(device(*why));
  uint8_t flags = 0;
  if (auto r = t.query(selector, XuRequest::get_info(flags)); !r) return r;
  // In the GET_INFO reply bit 0 means that GET is supported and bit 1 that SET is. Only kSelChunk
  // is read, so flags of 0x2 pass for the other selectors and fail for that one.
  flags &= 0x3;
  const bool reads = selector == kSelChunk;
  if (!(flags & (reads ? 0x1 : 0x2))) {
    return std::unexpected(device(fmt::format("extension unit {} selector {} does not take {} (GET_INFO {:#04x}): no {} sent",
                                              kXuUnit, selector, reads ? "GET_CUR" : "SET_CUR", flags, what)));
  }
  uint16_t len = 0;
  if (auto r = t.query(selector, XuRequest::get_len(len)); !r) return r;
  if (len != kXuLine) {
    return std::unexpected(device(
        fmt::format("extension unit {} selector {} is {} bytes, not {}: no {} sent", kXuUnit, selector, len, kXuLine, what)));
  }
  return {};
}

ScanResult<void> send_lines(XuTransport& t, std::span<const uint8_t> lines, std::string_view what) {
  if (auto r = check(t, kSelShell, what); !r) return r;
  // Comes after check, so an empty list still tells the caller whether the shell selector is
  // usable, without writing anything.
  if (lines.empty()) return {};
  if (auto why = t.vendor_unit()) return std::unexpected(device(*why));
  for (uint8_t i : lines) {
    // The index comes from a fixed list of ours; anything else is refused, never sent.
    if (i >= kShellLineCount) return std::unexpected(device(fmt::format("no shell line {}: no {} sent", i, what)));
    XuLine l = Payload::shell(i);
    if (auto r = t.query(kSelShell, XuRequest::set_cur(l)); !r) return r;
  }
  return {};
}

// A line holds a little-endian byte count and then the data: 05 00 00 00 appends the five bytes
// that follow. A count of 0 marks the end and returns false. Both limits are tested before the
// insert, so out is unchanged on an error.
ScanResult<bool> append_chunk(const XuLine& line, std::vector<uint8_t>& out) {
  const uint32_t n = static_cast<uint32_t>(line[0]) | (static_cast<uint32_t>(line[1]) << 8) |
                     (static_cast<uint32_t>(line[2]) << 16) | (static_cast<uint32_t>(line[3]) << 24);
  if (n == 0) return false;
  if (n > kChunkMax) return std::unexpected(device(fmt::format("factory file read: chunk of {} bytes (at most {})", n, kChunkMax)));
  if (out.size() + n > kFileMax) return std::unexpected(device(fmt::format("factory file read: more than {} bytes", kFileMax)));
  out.insert(out.end(), line.begin() + 4, line.begin() + 4 + n);
  return true;
}

bool has_unit(std::span<const uint8_t> d) {
  size_t off = 0;
  while (d.size() - off >= 2) {
    const size_t len = d[off];
    // A length below 2 cannot cover its own two header bytes, and 0 would keep the loop in place
    // for good.
    if (len < 2 || len > d.size() - off) return false;
    // 0x24 and 0x06 mark a class-specific extension unit descriptor. The unit id follows at byte 3
    // and the 16 GUID bytes at 4, hence the minimum of 20.
    if (len >= 20 && d[off + 1] == 0x24 && d[off + 2] == 0x06 && d[off + 3] == kXuUnit &&
        std::equal(kXuGuidBytes.begin(), kXuGuidBytes.end(), d.begin() + off + 4)) {
      return true;
    }
    off += len;
  }
  return false;
}

}  // namespace qv_scanner::revopoint_usb
