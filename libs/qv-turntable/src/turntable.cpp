/*
 * Holds what the turntable drivers share: axis names, the error type, the backend list and small
 * lookup and text helpers. A TurntableError is a kind plus the fields that matter for it; message,
 * code and debug each switch on that kind and give a sentence, a short key or a constructor-like
 * form. backend picks one entry out of a freshly built list, and the codec at the end reads an
 * axis kind from JSON. Nothing here keeps state between calls.
 */
#include "qv_turntable/turntable.hpp"

#include <cinttypes>
#include <cstdio>

#include "qv_base/numtext.hpp"
#include "qv_module_api/schema.hpp"
#include "qv_turntable/revopoint/driver.hpp"
#include "qv_turntable/sim/sim.hpp"

namespace qv_turntable {

// Anything but Rotate counts as tilt. The words match the choices in axis_kind_schema and appear
// in error messages, so change them together.
std::string_view axis_name(AxisKind k) { return k == AxisKind::Rotate ? "rotate" : "tilt"; }

qv_json::Value axis_kind_schema() {
  using qv_module_api::schema::Schema;
  return Schema::choice("An axis of a turntable.",
                        {{"rotate", "Rotation of the platter about its own axis (unbounded)."},
                         {"tilt", "Tilt of the platter (bounded)."}})
      .value();
}

TurntableError TurntableError::no_axis(AxisKind k) {
  TurntableError e = plain(TurntableErrorKind::NoAxis);
  e.axis = k;
  return e;
}

TurntableError TurntableError::out_of_range(AxisKind k, float value, std::optional<float> min,
                                            std::optional<float> max) {
  TurntableError e = plain(TurntableErrorKind::OutOfRange);
  e.axis = k;
  e.value = value;
  e.min = min;
  e.max = max;
  return e;
}

// Keeps the whole Bluetooth error, since message, code and debug hand over to it for this kind.
TurntableError TurntableError::from_ble(qv_ble::BleError b) {
  TurntableError e = plain(TurntableErrorKind::Ble);
  e.ble = std::move(b);
  return e;
}

namespace {
std::string bound_text(const std::optional<float>& b) {
  return b ? "Some(" + qv_base::num_debug(*b) + ")" : "None";
}
}  // namespace

// The switch has no default, which lets compilers warn when a new kind is left out; the return
// after it covers values outside the enumeration. For OutOfRange, a side without a limit reads
// None.
std::string TurntableError::message() const {
  switch (kind) {
    case TurntableErrorKind::UnknownBackend:
      return "unknown turntable backend `" + text + "`";
    case TurntableErrorKind::NotFound:
      return "turntable `" + text + "` not found";
    case TurntableErrorKind::NotConnected:
      return "no turntable connected";
    case TurntableErrorKind::NoAxis:
      return "the turntable has no " + std::string(axis_name(axis)) + " axis";
    case TurntableErrorKind::OutOfRange:
      return std::string(axis_name(axis)) + " " + qv_base::num_plain(value) + " degrees out of range [" +
             bound_text(min) + ", " + bound_text(max) + "]";
    case TurntableErrorKind::Busy:
      return "the turntable is busy";
    case TurntableErrorKind::Protocol:
      return "turntable protocol error: " + text;
    case TurntableErrorKind::Refused:
      return "the turntable refused the command: " + text;
    case TurntableErrorKind::Timeout:
      return "turntable motion timed out: " + text;
    case TurntableErrorKind::Cancelled:
      return "cancelled";
    case TurntableErrorKind::InvalidParams:
      return "invalid parameter: " + text;
    case TurntableErrorKind::Ble:
      return ble.message();
    case TurntableErrorKind::ReconnectFailed:
      return "Bluetooth device disconnected, reconnecting failed: " + text;
  }
  return text;
}

std::string_view ble_code(const qv_ble::BleError& e) {
  using K = qv_ble::BleErrorKind;
  switch (e.kind) {
    case K::NoAdapter:
      return "ble-no-adapter";
    case K::AdapterOff:
      return "ble-adapter-off";
    case K::Unsupported:
      return "ble-unsupported";
    case K::NotFound:
      return "ble-not-found";
    case K::Timeout:
      return "ble-timeout";
    case K::Disconnected:
      return "ble-disconnected";
    case K::Unauthorized:
      return "ble-unauthorized";
    case K::AppBundleRequired:
      return "ble-app-bundle-required";
    case K::Platform:
      return "ble-platform";
  }
  return "ble-platform";
}

// Cancelled and InvalidParams carry no turntable prefix. ReconnectFailed gives the same code as a
// plain Bluetooth disconnect, so callers that need to tell the two apart have to look at kind.
std::string_view TurntableError::code() const {
  switch (kind) {
    case TurntableErrorKind::UnknownBackend:
      return "turntable-unknown-backend";
    case TurntableErrorKind::NotFound:
      return "turntable-not-found";
    case TurntableErrorKind::NotConnected:
      return "turntable-not-connected";
    case TurntableErrorKind::NoAxis:
      return "turntable-no-axis";
    case TurntableErrorKind::OutOfRange:
      return "turntable-out-of-range";
    case TurntableErrorKind::Busy:
      return "turntable-busy";
    case TurntableErrorKind::Protocol:
      return "turntable-protocol";
    case TurntableErrorKind::Refused:
      return "turntable-refused";
    case TurntableErrorKind::Timeout:
      return "turntable-timeout";
    case TurntableErrorKind::Cancelled:
      return "cancelled";
    case TurntableErrorKind::InvalidParams:
      return "invalid-params";
    case TurntableErrorKind::Ble:
      return ble_code(ble);
    case TurntableErrorKind::ReconnectFailed:
      return "ble-disconnected";
  }
  return "turntable-protocol";
}

std::string TurntableError::debug() const {
  auto q = [](const std::string& s) { return qv_json::quoted(s); };
  switch (kind) {
    case TurntableErrorKind::UnknownBackend:
      return "UnknownBackend(" + q(text) + ")";
    case TurntableErrorKind::NotFound:
      return "NotFound(" + q(text) + ")";
    case TurntableErrorKind::NotConnected:
      return "NotConnected";
    case TurntableErrorKind::NoAxis:
      return std::string("NoAxis(") + (axis == AxisKind::Rotate ? "Rotate" : "Tilt") + ")";
    case TurntableErrorKind::OutOfRange:
      return std::string("OutOfRange { axis: ") + (axis == AxisKind::Rotate ? "Rotate" : "Tilt") +
             ", value: " + qv_base::num_debug(value) + ", min: " + bound_text(min) + ", max: " + bound_text(max) +
             " }";
    case TurntableErrorKind::Busy:
      return "Busy";
    case TurntableErrorKind::Protocol:
      return "Protocol(" + q(text) + ")";
    case TurntableErrorKind::Refused:
      return "Refused(" + q(text) + ")";
    case TurntableErrorKind::Timeout:
      return "Timeout(" + q(text) + ")";
    case TurntableErrorKind::Cancelled:
      return "Cancelled";
    case TurntableErrorKind::InvalidParams:
      return "InvalidParams(" + q(text) + ")";
    case TurntableErrorKind::Ble:
      return "Ble(" + ble.debug() + ")";
    case TurntableErrorKind::ReconnectFailed:
      return "ReconnectFailed(" + q(text) + ")";
  }
  return "Protocol(" + q(text) + ")";
}

// Builds new objects on each call, the hardware backend first. The simulated backend made here
// creates its own rig, so tables opened through two separate calls share neither angles nor the
// busy state.
std::vector<std::unique_ptr<TurntableBackend>> backends() {
  std::vector<std::unique_ptr<TurntableBackend>> out;
  out.push_back(std::make_unique<revopoint::RevopointBackend>());
  out.push_back(std::make_unique<sim::SimTurntableBackend>());
  return out;
}

TurntableResult<std::unique_ptr<TurntableBackend>> backend(std::string_view id) {
  // The temporary list lives until the loop ends, so the match can be moved out of it; the other
  // backends are destroyed with the list.
  for (auto& b : backends())
    if (b->id() == id) return std::move(b);
  return std::unexpected(TurntableError::unknown_backend(std::string(id)));
}

// Returns a copy, so the result does not depend on the lifetime of axes. With duplicates the first
// entry wins.
TurntableResult<AxisInfo> axis_of(const std::vector<AxisInfo>& axes, AxisKind kind) {
  for (const auto& a : axes)
    if (a.kind == kind) return a;
  return std::unexpected(TurntableError::no_axis(kind));
}

// Uses the largest unit that leaves a nonzero whole part and prints the remainder without trailing
// zeros: 1,050,000 ns becomes 1.05ms, 2,000,000 ns becomes 2ms, and zero stays 0ns.
std::string duration_text(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  std::string sign;
  uint64_t v;
  if (ns < 0) {
    sign = "-";
    // Negating the lowest int64 value would overflow, so one is added before and after: -5 becomes
    // -4, then 4, then 5.
    v = static_cast<uint64_t>(-(ns + 1)) + 1;
  } else {
    v = static_cast<uint64_t>(ns);
  }
  uint64_t unit = 1;
  const char* name = "ns";
  if (v >= 1'000'000'000) {
    unit = 1'000'000'000;
    name = "s";
  } else if (v >= 1'000'000) {
    unit = 1'000'000;
    name = "ms";
  } else if (v >= 1'000) {
    unit = 1'000;
    name = "µs";
  }
  std::string out = sign + std::to_string(v / unit);
  uint64_t frac = v % unit;
  if (frac) {
    std::string digits;
    // Starts at a tenth of the unit, which keeps leading zeros: for 1,050,000 ns the rest of
    // 50,000 gives 0, then 5, then zeros that are trimmed. Since frac is not zero, a digit remains
    // after the point.
    for (uint64_t u = unit / 10; u; u /= 10) {
      digits.push_back(static_cast<char>('0' + frac / u));
      frac %= u;
    }
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + name;
}

}  // namespace qv_turntable

namespace qv_json {

// Accepts the bare name, or an object with that name as its only key and null as its value; both
// forms read alike.
Result<qv_turntable::AxisKind> Codec<qv_turntable::AxisKind>::read(const Value& v) {
  using E = qv_turntable::AxisKind;
  if (v.is_string()) return enum_from_text<E>(v.get_ref<const std::string&>());
  if (v.is_object()) {
    // Has to come before begin() is used, because an empty object has no first entry.
    if (v.size() != 1) return std::unexpected(invalid_value(v, "map with a single key"));
    auto e = enum_from_text<E>(v.begin().key());
    // Checked ahead of the payload, so an unknown name is the error reported when both are wrong.
    if (!e) return e;
    if (!v.begin().value().is_null()) return std::unexpected(invalid_type(v.begin().value(), "unit"));
    return e;
  }
  return std::unexpected(invalid_type(v, "enum AxisKind"));
}

}  // namespace qv_json
