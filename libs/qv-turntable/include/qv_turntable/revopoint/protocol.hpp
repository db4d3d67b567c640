#pragma once
// The wire format of the Revopoint dual-axis turntable: ASCII lines ended by
// ";" written to one GATT characteristic, answers notified on the same one.
// The rotation is "T" on the wire and the tilt "R"; commands begin "+C",
// queries "+Q".
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv_ble/ble.hpp"

namespace qv_turntable::revopoint {

inline constexpr std::string_view kDeviceName = "REVO_DUAL_AXIS_TABLE";
inline constexpr std::string_view kServiceUuid = "0000ffe0-0000-1000-8000-00805f9b34fb";
inline constexpr std::string_view kCharacteristicUuid = "0000ffe1-0000-1000-8000-00805f9b34fb";
inline constexpr size_t kWriteChunk = 20;
// Bytes without ";" kept before the buffer is thrown away.
inline constexpr size_t kMaxBuffered = 4096;

namespace line {
inline constexpr std::string_view kTurnToZero = "+CT,TOZERO;";
inline constexpr std::string_view kTiltToZero = "+CR,TOZERO;";
inline constexpr std::string_view kTurnStop = "+CT,STOP;";
inline constexpr std::string_view kTiltStop = "+CR,STOP;";
inline constexpr std::string_view kQueryAngle = "+QT,CHANGEANGLE;";
inline constexpr std::string_view kQueryTiltRange = "+QR,TILTANGLE;";
}  // namespace line

// The name filter of the scan: the trimmed name is exactly kDeviceName.
bool name_matches(std::string_view name);

// Service 0000ffe0, one characteristic 0000ffe1 for both directions, 20-byte writes.
qv_ble::SerialSpec serial_spec();

// Seconds per turn, 18 to 90 (the platter then turns 360 / n deg/s).
uint32_t turn_speed_value(float deg_per_s);
// 40, 45, ..., 90 (the tilt then moves n / 9 deg/s).
uint32_t tilt_speed_value(float deg_per_s);

namespace cmd {
// Angles are written with six decimals ("-12.500000").
std::string turn_angle(float delta_deg);
std::string turn_speed(uint32_t value);
std::string turn_continue(int8_t direction);
std::string tilt_value(float angle_deg);
std::string tilt_speed(uint32_t value);
}  // namespace cmd

// One parsed answer of the table.
struct Reply {
  struct Ok {
    std::optional<std::string> text;  // "OK," followed by text
    bool operator==(const Ok&) const = default;
  };
  struct Data {
    std::vector<float> values;  // never empty
    bool operator==(const Data&) const = default;
  };
  struct Fail {
    std::string text;  // from "FAIL" on
    bool operator==(const Fail&) const = default;
  };
  struct Other {
    std::string text;  // the whole trimmed reply
    bool operator==(const Other&) const = default;
  };
  std::variant<Ok, Data, Fail, Other> v;

  bool operator==(const Reply&) const = default;
  std::string debug() const;
};

Reply parse_reply(std::string_view text);
// The angle of a completion report ("OK,TURNANGLE=<float>"), else none.
// Non-finite numbers are returned as read; the driver refuses them.
std::optional<float> completion_angle(const Reply& reply);
// The reply number grammar: optional sign, decimal digits with point and
// exponent, or inf / infinity / nan in any case.
std::optional<float> parse_number(std::string_view text);

// Frames notification bytes into replies.
class ReplyBuffer {
 public:
  // Replies completed by these bytes, oldest first. A reply left without
  // ";" is closed when the next one begins with "+".
  std::vector<Reply> push(std::span<const uint8_t> bytes);
  // Everything buffered as one reply (the buffer becomes empty).
  std::optional<Reply> flush();
  static std::optional<Reply> message(std::string_view bytes);

  const std::string& bytes() const { return buf_; }
  void clear() { buf_.clear(); }

 private:
  std::string buf_;
};

}  // namespace qv_turntable::revopoint
