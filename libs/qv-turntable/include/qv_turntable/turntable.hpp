#pragma once
// Motorised turntables: the interfaces of a driver family and of an opened
// table, the records that describe tables and axes, the error of the whole
// library and the fixed registry of backends.
//
// Angles are degrees as f32, speeds degrees per second. The rotation is
// unwrapped (it counts whole turns); the tilt is bounded by its axis range.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_ble/ble.hpp"
#include "qv_json/json.hpp"

namespace qv_turntable {

struct TurntableInfo {
  std::string backend;  // "revopoint-ble" or "sim"
  std::string id;       // argument of the backend's open
  std::string name;
  bool operator==(const TurntableInfo&) const = default;
};

inline auto json_record(qv_json::Tag<TurntableInfo>) {
  return qv_json::record<TurntableInfo>("TurntableInfo", qv_json::field("backend", &TurntableInfo::backend),
                                        qv_json::field("id", &TurntableInfo::id),
                                        qv_json::field("name", &TurntableInfo::name));
}

enum class AxisKind : uint8_t { Rotate = 0, Tilt = 1 };

constexpr auto json_enum(qv_json::Tag<AxisKind>) {
  return qv_json::enumeration<AxisKind>("AxisKind", {{AxisKind::Rotate, "rotate"}, {AxisKind::Tilt, "tilt"}});
}

}  // namespace qv_turntable

namespace qv_json {

// Other JSON types fail expecting "enum AxisKind".
template <>
struct Codec<qv_turntable::AxisKind> {
  static void write(Sink& s, qv_turntable::AxisKind k) { s.string(text_of(k)); }
  static Result<qv_turntable::AxisKind> read(const Value& v);
};

}  // namespace qv_json

namespace qv_turntable {

// "rotate" or "tilt".
std::string_view axis_name(AxisKind k);

// The parameter schema of an axis: a choice of "rotate" and "tilt", meant to
// be defined under kAxisKindSchemaName and referenced from command schemas.
inline constexpr std::string_view kAxisKindSchemaName = "AxisKind";
qv_json::Value axis_kind_schema();

enum class Feedback : uint8_t { Notified = 0, Polled = 1, None = 2 };

constexpr auto json_enum(qv_json::Tag<Feedback>) {
  return qv_json::enumeration<Feedback>(
      "Feedback", {{Feedback::Notified, "notified"}, {Feedback::Polled, "polled"}, {Feedback::None, "none"}});
}

struct AxisInfo {
  AxisKind kind = AxisKind::Rotate;
  std::optional<float> min_deg;  // absent: unbounded
  std::optional<float> max_deg;
  bool relative_only = false;
  Feedback feedback = Feedback::None;
  bool operator==(const AxisInfo&) const = default;
};

inline auto json_record(qv_json::Tag<AxisInfo>) {
  return qv_json::record<AxisInfo>("AxisInfo", qv_json::field("kind", &AxisInfo::kind),
                                   qv_json::field_or_empty("min_deg", &AxisInfo::min_deg),
                                   qv_json::field_or_empty("max_deg", &AxisInfo::max_deg),
                                   qv_json::field("relative_only", &AxisInfo::relative_only),
                                   qv_json::field("feedback", &AxisInfo::feedback));
}

// The estimate handed out by a table's probe; in memory only.
struct Angles {
  std::optional<float> rotate_deg;
  std::optional<float> tilt_deg;
  bool moving = false;
  bool operator==(const Angles&) const = default;
};

enum class TurntableErrorKind : uint8_t {
  UnknownBackend,
  NotFound,
  NotConnected,
  NoAxis,
  OutOfRange,
  Busy,
  Protocol,
  Refused,
  Timeout,
  Cancelled,
  InvalidParams,
  Ble,
  ReconnectFailed,
};

struct TurntableError {
  TurntableErrorKind kind = TurntableErrorKind::Protocol;
  std::string text;  // UnknownBackend, NotFound, Protocol, Refused, Timeout, InvalidParams, ReconnectFailed
  AxisKind axis = AxisKind::Rotate;  // NoAxis, OutOfRange
  float value = 0.0f;                // OutOfRange
  std::optional<float> min;
  std::optional<float> max;
  qv_ble::BleError ble;  // Ble

  static TurntableError unknown_backend(std::string id) { return with_text(TurntableErrorKind::UnknownBackend, std::move(id)); }
  static TurntableError not_found(std::string id) { return with_text(TurntableErrorKind::NotFound, std::move(id)); }
  static TurntableError not_connected() { return plain(TurntableErrorKind::NotConnected); }
  static TurntableError no_axis(AxisKind k);
  static TurntableError out_of_range(AxisKind k, float value, std::optional<float> min, std::optional<float> max);
  static TurntableError busy() { return plain(TurntableErrorKind::Busy); }
  static TurntableError protocol(std::string t) { return with_text(TurntableErrorKind::Protocol, std::move(t)); }
  static TurntableError refused(std::string t) { return with_text(TurntableErrorKind::Refused, std::move(t)); }
  static TurntableError timeout(std::string t) { return with_text(TurntableErrorKind::Timeout, std::move(t)); }
  static TurntableError cancelled() { return plain(TurntableErrorKind::Cancelled); }
  static TurntableError invalid_params(std::string t) { return with_text(TurntableErrorKind::InvalidParams, std::move(t)); }
  static TurntableError from_ble(qv_ble::BleError e);
  static TurntableError reconnect_failed(std::string t) { return with_text(TurntableErrorKind::ReconnectFailed, std::move(t)); }

  // Display text ("the turntable is busy").
  std::string message() const;
  // Stable code under which the scanner error reports this error.
  std::string_view code() const;
  std::string debug() const;
  bool operator==(const TurntableError&) const = default;

 private:
  static TurntableError plain(TurntableErrorKind k) {
    TurntableError e;
    e.kind = k;
    return e;
  }
  static TurntableError with_text(TurntableErrorKind k, std::string t) {
    TurntableError e = plain(k);
    e.text = std::move(t);
    return e;
  }
};

// The code a Bluetooth error is reported under ("ble-disconnected").
std::string_view ble_code(const qv_ble::BleError& e);

template <class T>
using TurntableResult = std::expected<T, TurntableError>;

// A wait gives up as soon as this answers true.
using CancelFn = std::function<bool()>;
// Shared, callable from any thread, never blocking on the device.
using ProbeFn = std::shared_ptr<const std::function<Angles()>>;
using LinkFn = std::shared_ptr<const std::function<bool()>>;

// One opened table; used by one thread at a time (callers keep it behind a
// mutex), movable between threads. Destroying it releases the device.
class Turntable {
 public:
  virtual ~Turntable() = default;
  virtual TurntableInfo info() const = 0;
  virtual std::vector<AxisInfo> axes() const = 0;
  // Both moves return once the device accepted the command.
  virtual TurntableResult<void> move_by(AxisKind axis, float delta_deg) = 0;
  virtual TurntableResult<void> move_to(AxisKind axis, float angle_deg) = 0;
  virtual TurntableResult<void> set_speed(AxisKind axis, float deg_per_s) = 0;
  virtual TurntableResult<void> stop() = 0;
  virtual TurntableResult<void> home() = 0;
  virtual TurntableResult<std::optional<float>> position(AxisKind axis) = 0;
  virtual TurntableResult<void> wait_settled(AxisKind axis, std::chrono::nanoseconds timeout,
                                             const CancelFn& cancel) = 0;
  virtual ProbeFn probe() const = 0;
  virtual LinkFn link() const = 0;
  virtual TurntableResult<void> reconnect(std::chrono::nanoseconds timeout, const CancelFn& cancel) = 0;
};

// One driver family; used by one thread at a time, movable between threads.
class TurntableBackend {
 public:
  virtual ~TurntableBackend() = default;
  virtual std::string_view id() const = 0;
  virtual TurntableResult<void> availability() = 0;
  // Spends up to `search` looking for tables.
  virtual TurntableResult<std::vector<TurntableInfo>> list(std::chrono::nanoseconds search) = 0;
  virtual TurntableResult<std::unique_ptr<Turntable>> open(std::string_view id) = 0;
};

// The Revopoint backend ("revopoint-ble"), then a simulated one ("sim") with a
// rig of its own and the fast option off; new objects on every call.
std::vector<std::unique_ptr<TurntableBackend>> backends();
// The backend whose id equals `id` byte for byte.
TurntableResult<std::unique_ptr<TurntableBackend>> backend(std::string_view id);
// The first axis of that kind, else NoAxis.
TurntableResult<AxisInfo> axis_of(const std::vector<AxisInfo>& axes, AxisKind kind);

// A duration as "3s", "1.5s", "250ms", "12µs" or "7ns": the largest unit
// under which the value is at least one, with its fraction.
std::string duration_text(std::chrono::nanoseconds d);

}  // namespace qv_turntable
