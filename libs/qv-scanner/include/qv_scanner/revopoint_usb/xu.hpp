#pragma once
// The vendor command channel of the Revopoint USB scanner: a UVC extension
// unit (unit 4) whose controls are all 60-byte lines. Selector 1 opens a
// file of the scanner, selector 2 returns it in chunks of at most 56 bytes,
// selector 7 runs one shell line. The transport is whatever owns the unit
// (the V4L2 capture in the system, a fake in tests).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_scanner/scanner.hpp"

namespace qv_scanner::revopoint_usb {

inline constexpr uint8_t kXuUnit = 4;
inline constexpr size_t kXuLine = 60;
inline constexpr size_t kChunkMax = 56;
inline constexpr size_t kFileMax = 65'536;
inline constexpr uint8_t kSelOpen = 1, kSelChunk = 2, kSelShell = 7;
// The unit GUID in descriptor byte order.
inline constexpr std::array<uint8_t, 16> kXuGuidBytes = {0x6D, 0x1A, 0x21, 0xC2, 0x7E, 0x78, 0x4A, 0x3C,
                                                         0xAC, 0x06, 0x7E, 0x43, 0x4B, 0x67, 0x6F, 0x9A};
inline constexpr uint8_t kShellLineCount = 6;

using XuLine = std::array<uint8_t, kXuLine>;

enum class XuOp : uint8_t { SetCur, GetCur, GetLen, GetInfo };

// One request; the pointer members receive or supply its data.
struct XuRequest {
  XuOp op = XuOp::GetInfo;
  XuLine* line = nullptr;       // SetCur (read), GetCur (filled)
  uint16_t* length = nullptr;   // GetLen
  uint8_t* info = nullptr;      // GetInfo: bit 0 GET, bit 1 SET
  static XuRequest set_cur(XuLine& l) { return {XuOp::SetCur, &l, nullptr, nullptr}; }
  static XuRequest get_cur(XuLine& l) { return {XuOp::GetCur, &l, nullptr, nullptr}; }
  static XuRequest get_len(uint16_t& n) { return {XuOp::GetLen, nullptr, &n, nullptr}; }
  static XuRequest get_info(uint8_t& f) { return {XuOp::GetInfo, nullptr, nullptr, &f}; }
};

class XuTransport {
 public:
  virtual ~XuTransport() = default;
  // Without a unit every query fails with code "device" and the missing-unit text.
  virtual ScanResult<void> query(uint8_t selector, XuRequest request) = 0;
  // None when the unit is present, else why not.
  virtual std::optional<std::string> vendor_unit() const = 0;
};

struct Payload {
  // 0x01, "/data/camparam/Pl.bin" or "/data/camparam/camparam.yaml", zeros.
  static XuLine open(bool pl_bin);
  // Shell line `index` of the fixed table; the index must be below kShellLineCount.
  static XuLine shell(uint8_t index);
};

std::string_view shell_line_text(uint8_t index);
std::string unit_guid_text();
std::string missing_unit(std::string_view where);
// Proves the selector takes its direction (GET_CUR for 2, SET_CUR else) and is 60 bytes.
ScanResult<void> check(XuTransport& t, uint8_t selector, std::string_view what);
ScanResult<void> send_lines(XuTransport& t, std::span<const uint8_t> lines, std::string_view what);
// True when data were appended, false for the end-of-file chunk.
ScanResult<bool> append_chunk(const XuLine& line, std::vector<uint8_t>& out);
// Whether a USB configuration descriptor block holds extension unit 4 with the GUID.
bool has_unit(std::span<const uint8_t> descriptors);

}  // namespace qv_scanner::revopoint_usb
