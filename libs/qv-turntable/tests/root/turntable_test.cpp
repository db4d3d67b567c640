/*
 * Pins down the parts of the turntable library that need no open device: error codes and messages,
 * the backend registry, the JSON forms of the records and the text of durations. Expected strings
 * are compared whole, so a change of wording, member order or number format fails here. The tests
 * share no state and can run in any order. Errors are checked as returned values, by kind, code,
 * text or message, since failing calls hand them back in their result.
 */
#include "qv_turntable/turntable.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace qv_turntable {
namespace {

using qv_ble::BleError;
using qv_ble::BleErrorKind;

// The code and the message are checked apart because the code alone does not identify the factory:
// reconnect_failed and a Bluetooth Disconnected error both give "ble-disconnected" and differ only
// in their message. Cancelled and invalid_params carry no "turntable-" prefix.
TEST(TurntableError, EveryVariantHasItsCodeAndText) {
  struct Case {
    TurntableError e;
    std::string_view code;
    std::string_view text;
  };
  // In the out_of_range rows the requested angle prints without a trailing ".0" (45), while the
  // bounds keep it (Some(-30.0)); an absent bound prints as None.
  const Case cases[] = {
      {TurntableError::unknown_backend("Revopoint-BLE"), "turntable-unknown-backend",
       "unknown turntable backend `Revopoint-BLE`"},
      {TurntableError::not_found(""), "turntable-not-found", "turntable `` not found"},
      {TurntableError::not_connected(), "turntable-not-connected", "no turntable connected"},
      {TurntableError::no_axis(AxisKind::Tilt), "turntable-no-axis", "the turntable has no tilt axis"},
      {TurntableError::out_of_range(AxisKind::Tilt, 45.0f, -30.0f, 30.0f), "turntable-out-of-range",
       "tilt 45 degrees out of range [Some(-30.0), Some(30.0)]"},
      {TurntableError::out_of_range(AxisKind::Rotate, 1.5f, std::nullopt, std::nullopt), "turntable-out-of-range",
       "rotate 1.5 degrees out of range [None, None]"},
      {TurntableError::busy(), "turntable-busy", "the turntable is busy"},
      {TurntableError::protocol("bad reply"), "turntable-protocol", "turntable protocol error: bad reply"},
      {TurntableError::refused("E2"), "turntable-refused", "the turntable refused the command: E2"},
      {TurntableError::timeout("rotate still moving after 3s"), "turntable-timeout",
       "turntable motion timed out: rotate still moving after 3s"},
      {TurntableError::cancelled(), "cancelled", "cancelled"},
      {TurntableError::invalid_params("speed 0 deg/s"), "invalid-params", "invalid parameter: speed 0 deg/s"},
      {TurntableError::reconnect_failed("gone"), "ble-disconnected",
       "Bluetooth device disconnected, reconnecting failed: gone"},
      {TurntableError::from_ble(BleError::of(BleErrorKind::NoAdapter)), "ble-no-adapter",
       "no Bluetooth adapter available"},
      {TurntableError::from_ble(BleError::of(BleErrorKind::AdapterOff)), "ble-adapter-off",
       "the Bluetooth adapter is turned off"},
      {TurntableError::from_ble(BleError::of(BleErrorKind::Unsupported)), "ble-unsupported",
       "Bluetooth LE is not supported on this platform"},
      {TurntableError::from_ble(BleError::of(BleErrorKind::NotFound)), "ble-not-found",
       "Bluetooth device or service not found"},
      {TurntableError::from_ble(BleError::of(BleErrorKind::Timeout)), "ble-timeout", "Bluetooth operation timed out"},
      {TurntableError::from_ble(BleError::of(BleErrorKind::Disconnected)), "ble-disconnected",
       "Bluetooth device disconnected"},
      {TurntableError::from_ble(BleError::of(BleErrorKind::Unauthorized)), "ble-unauthorized",
       "this application is not allowed to use Bluetooth"},
      {TurntableError::from_ble(BleError::of(BleErrorKind::AppBundleRequired)), "ble-app-bundle-required",
       "Bluetooth needs the Quorvex application bundle on macOS"},
      {TurntableError::from_ble(BleError::platform("GattSession: 0x80070005")), "ble-platform",
       "Bluetooth error: GattSession: 0x80070005"},
  };
  for (const auto& c : cases) {
    // The debug text names the failing row, as every row runs through these same two checks.
    EXPECT_EQ(c.e.code(), c.code) << c.e.debug();
    EXPECT_EQ(c.e.message(), c.text) << c.e.debug();
  }
}

// The order of the registry is part of what is checked: the Bluetooth backend comes first and the
// simulator second.
TEST(TurntableRegistry, LooksUpBackendsByExactId) {
  auto all = backends();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]->id(), "revopoint-ble");
  EXPECT_EQ(all[1]->id(), "sim");
  ASSERT_TRUE(backend("sim"));
  // Matching is case-sensitive, and an empty id picks no default backend.
  for (std::string_view bad : {"", "Revopoint-BLE", "SIM"}) {
    auto b = backend(bad);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().kind, TurntableErrorKind::UnknownBackend);
    // The error keeps the id just as the caller gave it, even when empty, so that the message can
    // quote it.
    EXPECT_EQ(b.error().text, bad);
  }
  // A zero search lists nothing without asking Bluetooth.
  auto revo = backend("revopoint-ble");
  ASSERT_TRUE(revo);
  EXPECT_TRUE((*revo)->list(std::chrono::nanoseconds(0))->empty());
}

TEST(TurntableRegistry, AxisOfFindsTheFirstMatchingAxis) {
  // An empty axis list gives the no_axis error for the kind that was asked for.
  EXPECT_EQ(axis_of({}, AxisKind::Tilt).error().message(), "the turntable has no tilt axis");
  // The initialisers run in the order kind, minimum, maximum, relative_only, feedback. Tilt sits
  // second, so finding it shows that the search goes by kind and not just to the front entry.
  std::vector<AxisInfo> axes = {{AxisKind::Rotate, std::nullopt, std::nullopt, true, Feedback::None},
                                {AxisKind::Tilt, -30.0f, 30.0f, false, Feedback::Notified}};
  EXPECT_EQ(*axis_of(axes, AxisKind::Tilt), axes[1]);
  EXPECT_EQ(*axis_of(axes, AxisKind::Rotate), axes[0]);
}

TEST(TurntableJson, RecordsRoundTrip) {
  const AxisInfo rotate{AxisKind::Rotate, std::nullopt, std::nullopt, false, Feedback::Polled};
  // Absent bounds are written as null and not left out, and whole-number bounds keep their ".0".
  EXPECT_EQ(*qv_json::to_text(rotate),
            R"({"kind":"rotate","min_deg":null,"max_deg":null,"relative_only":false,"feedback":"polled"})");
  const AxisInfo tilt{AxisKind::Tilt, -30.0f, 30.0f, true, Feedback::Notified};
  EXPECT_EQ(*qv_json::to_text(tilt),
            R"({"kind":"tilt","min_deg":-30.0,"max_deg":30.0,"relative_only":true,"feedback":"notified"})");
  // Reading back must restore each field, including the difference between a null bound and a
  // number.
  for (const auto& a : {rotate, tilt}) EXPECT_EQ(*qv_json::from_text<AxisInfo>(*qv_json::to_text(a)), a);

  const TurntableInfo info{"sim", "sim-turntable", "Simulated dual-axis turntable"};
  EXPECT_EQ(*qv_json::to_text(info), R"({"backend":"sim","id":"sim-turntable","name":"Simulated dual-axis turntable"})");
  EXPECT_EQ(*qv_json::from_text<TurntableInfo>(*qv_json::to_text(info)), info);
  // The optional is typed so that to_text picks the form for an absent TurntableInfo, which is a
  // bare null.
  const std::optional<TurntableInfo> none;
  EXPECT_EQ(*qv_json::to_text(none), "null");
  // The expected vector stands in parentheses of its own because the preprocessor would otherwise
  // split the macro argument at the comma inside the braces.
  EXPECT_EQ(*qv_json::from_text<std::vector<TurntableInfo>>(*qv_json::to_text(std::vector{info, info})),
            (std::vector{info, info}));
}

TEST(TurntableJson, AxisKindReadsOnlyItsTwoTexts) {
  EXPECT_EQ(*qv_json::from_text<AxisKind>(R"("tilt")"), AxisKind::Tilt);
  // A variant may also come as an object with the variant name as its one key and null as the
  // value.
  EXPECT_EQ(*qv_json::from_text<AxisKind>(R"({"rotate":null})"), AxisKind::Rotate);
  // Variant names are case-sensitive, and the message lists the accepted ones.
  EXPECT_EQ(qv_json::from_text<AxisKind>(R"("Rotate")").error().message(),
            "unknown variant `Rotate`, expected `rotate` or `tilt`");
  EXPECT_EQ(qv_json::from_text<AxisKind>("1").error().message(), "invalid type: integer `1`, expected enum AxisKind");
}

TEST(TurntableJson, AxisKindSchemaIsAChoiceOfTheTwoAxes) {
  // The "const" values in the schema have to stay equal to the texts the JSON reader accepts, or
  // input that fits the schema would be refused.
  const auto s = axis_kind_schema();
  EXPECT_EQ(s["description"], "An axis of a turntable.");
  ASSERT_EQ(s["oneOf"].size(), 2u);
  EXPECT_EQ(s["oneOf"][0]["const"], "rotate");
  EXPECT_EQ(s["oneOf"][0]["description"], "Rotation of the platter about its own axis (unbounded).");
  EXPECT_EQ(s["oneOf"][1]["const"], "tilt");
  EXPECT_EQ(s["oneOf"][1]["description"], "Tilt of the platter (bounded).");
}

// The unit is the largest one in which the value reaches 1, and the rest becomes a decimal
// fraction without trailing zeros: 1500 ms gives "1.5s", but 250 ms stays "250ms".
TEST(TurntableText, DurationsCarryTheirUnit) {
  using namespace std::chrono;
  EXPECT_EQ(duration_text(seconds(3)), "3s");
  EXPECT_EQ(duration_text(milliseconds(1500)), "1.5s");
  EXPECT_EQ(duration_text(milliseconds(250)), "250ms");
  EXPECT_EQ(duration_text(microseconds(1250)), "1.25ms");
  EXPECT_EQ(duration_text(nanoseconds(12'000)), "12µs");
  EXPECT_EQ(duration_text(nanoseconds(7)), "7ns");
  // Zero reaches 1 in no unit, so it falls through to nanoseconds.
  EXPECT_EQ(duration_text(nanoseconds(0)), "0ns");
  // All nine decimals are kept; one nanosecond over a second must not be rounded away.
  EXPECT_EQ(duration_text(nanoseconds(1'000'000'001)), "1.000000001s");
}

}  // namespace
}  // namespace qv_turntable
