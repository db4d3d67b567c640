/*
 * Checks the scanner library's public surface: its error type, the backend registry and the JSON
 * forms of its records. A table pins the code and text of the errors, and further tests show how
 * errors of the geometry, mesh and turntable layers are converted and what cause they expose. The
 * registry test looks backends up by id and points an environment variable at a missing library
 * for a while. The JSON tests write records, compare the exact text and read them back.
 */
#include "qv_scanner/scanner.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "qv_scanner/sim/sim.hpp"

namespace qv_scanner {
namespace {

using K = ScanErrorKind;
using qv_turntable::TurntableError;

TEST(ScanError, EveryVariantHasItsCodeAndText) {
  // The text is an owned string because one row computes it from a mesh error's message, while the
  // codes are literals that a view can refer to.
  struct Case {
    ScanError e;
    std::string_view code;
    std::string text;
  };
  // Wrapped geometry and mesh errors answer with one code per layer, whereas turntable errors
  // bring a code of their own, such as turntable-busy. A refused calibration uses its first
  // argument both as the code and inside the message. Two different Bluetooth failures share
  // ble-disconnected and can be told apart only by their text.
  const Case cases[] = {
      {ScanError::of(K::UnknownBackend, "SIM"), "unknown-backend", "unknown scanner backend `SIM`"},
      {ScanError::of(K::DeviceNotFound, "sim"), "device-not-found", "scanner device `sim` not found"},
      {ScanError::of(K::Device, "stream not started"), "device", "scanner device error: stream not started"},
      {ScanError::of(K::NotConnected), "not-connected", "no scanner connected"},
      {ScanError::invalid_state("start", ScanState::Scanning), "invalid-state", "cannot start while the scan is Scanning"},
      {ScanError::invalid_state("pause", ScanState::Idle), "invalid-state", "cannot pause while the scan is Idle"},
      {ScanError::of(K::InvalidParams, "fps"), "invalid-params", "invalid parameter: fps"},
      {ScanError::of(K::Empty, "no frames"), "empty", "nothing to process: no frames"},
      {ScanError::of(K::Cancelled), "cancelled", "cancelled"},
      {ScanError::from(qv_geom::GeomError::invalid("triangle 3 refers to a vertex out of range")), "geometry",
       "invalid input: triangle 3 refers to a vertex out of range"},
      {ScanError::from(qv_mesh::MeshError::unsupported_format("scan.txt")), "mesh",
       qv_mesh::MeshError::unsupported_format("scan.txt").message()},
      {ScanError::of(K::NoMesh), "no-mesh", "no mesh built yet"},
      {ScanError::of(K::SdkMissing, "3DCamera.dll"), "sdk-missing", "scanner SDK missing: 3DCamera.dll"},
      {ScanError::of(K::PlatformUnsupported, "x"), "platform-unsupported",
       "scanner backend not supported on this platform: x"},
      {ScanError::of(K::PlatformCaptureDenied, "x"), "platform-capture-denied",
       "the system keeps the scanner's video stream: x"},
      {ScanError::of(K::DeviceLost, "the simulated scanner was unplugged"), "device-lost",
       "scanner disconnected: the simulated scanner was unplugged"},
      {ScanError::of(K::CameraAccessDenied, "x"), "camera-access-denied", "camera access denied: x"},
      {ScanError::of(K::ProgramLocation, "x"), "program-location",
       "the scanner cannot be opened from where the program runs: x"},
      {ScanError::from(TurntableError::busy()), "turntable-busy", "the turntable is busy"},
      {ScanError::from(TurntableError::out_of_range(qv_turntable::AxisKind::Tilt, 45.0f, -30.0f, 30.0f)),
       "turntable-out-of-range", "tilt 45 degrees out of range [Some(-30.0), Some(30.0)]"},
      {ScanError::from(TurntableError::from_ble(qv_ble::BleError::of(qv_ble::BleErrorKind::Disconnected))),
       "ble-disconnected", "Bluetooth device disconnected"},
      {ScanError::from(TurntableError::reconnect_failed("gone")), "ble-disconnected",
       "Bluetooth device disconnected, reconnecting failed: gone"},
      {ScanError::of(K::Calibration, "x"), "calibration", "turntable calibration: x"},
      {ScanError::of(K::RigUncalibrated), "rig-uncalibrated",
       "no turntable calibration for this scanner and turntable: calibrate first"},
      {ScanError::calibration_refused("calibration-no-object", "nothing on the platter"), "calibration-no-object",
       "turntable calibration refused (calibration-no-object): nothing on the platter"},
      {ScanError::of(K::CalibrationOutdated, "x"), "calibration-outdated",
       "the turntable calibration no longer fits the rig: x"},
      {ScanError::of(K::ScanQualityLow, "x"), "scan-quality-low", "the automatic scan is unusable: x"},
      {ScanError::of(K::ScanNoStops), "scan-no-stops",
       "the scan kept no stops (only stop-and-capture automatic scans keep them)"},
  };
  for (const auto& c : cases) {
    // The debug form is printed on failure because the loop alone would not tell which row went
    // wrong.
    EXPECT_EQ(c.e.code(), c.code) << c.e.debug();
    EXPECT_EQ(c.e.message(), c.text) << c.e.debug();
  }
}

// Cancellation and invalid parameters from a lower layer become the scanner's own kinds, so a
// caller tests for one kind whichever layer raised it. Other turntable errors, such as busy, stay
// wrapped.
TEST(ScanError, ConversionsUnwrapCancelAndInvalidParameters) {
  const ScanError cancelled = ScanError::from(TurntableError::cancelled());
  EXPECT_EQ(cancelled.kind, K::Cancelled);
  EXPECT_EQ(cancelled.code(), "cancelled");
  EXPECT_EQ(cancelled.message(), "cancelled");
  const ScanError invalid = ScanError::from(TurntableError::invalid_params("speed 0 deg/s"));
  EXPECT_EQ(invalid.kind, K::InvalidParams);
  EXPECT_EQ(invalid.message(), "invalid parameter: speed 0 deg/s");
  EXPECT_EQ(ScanError::from(qv_geom::GeomError::cancelled()).kind, K::Cancelled);
  EXPECT_EQ(ScanError::from(TurntableError::busy()).kind, K::Turntable);
}

// The source is what lies beneath the wrapped error, not that error itself. For a mesh I/O error
// it is the system's text, for a geometry error made from a mesh error it is the mesh message, and
// errors with nothing beneath them give nullopt.
TEST(ScanError, SourceIsThatOfTheWrappedError) {
  const auto io = qv_mesh::MeshError::io_error(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(ScanError::from(io).source(), std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_EQ(ScanError::from(qv_mesh::MeshError::unsupported_format("a.txt")).source(), std::nullopt);
  const auto format = qv_mesh::MeshError::format_error("STL", "truncated");
  EXPECT_EQ(ScanError::from(qv_geom::GeomError::from_mesh(format)).source(), format.message());
  EXPECT_EQ(ScanError::from(qv_geom::GeomError::invalid("x")).source(), std::nullopt);
  EXPECT_EQ(ScanError::from(TurntableError::busy()).source(), std::nullopt);
  EXPECT_EQ(ScanError::of(K::Device, "x").source(), std::nullopt);
}

TEST(ScannerRegistry, ThreeBackendsLookedUpByExactId) {
  auto all = backends();
  // The size is asserted first because the checks below index the list; they also fix its order.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]->id(), "revopoint-sdk");
  EXPECT_EQ(all[1]->id(), "revopoint-usb");
  EXPECT_EQ(all[2]->id(), "sim");
  // Without the vendor library the SDK backend is unavailable and lists nothing.
  const char* old = std::getenv("QV_REVOPOINT_SDK");
  // The value is copied now because the pointer from getenv may no longer be valid after setenv
  // changes the variable.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  // The path overrides any configured one, so the check gives the same result on a machine that
  // has the library. The backends already exist here, so availability must look at the variable
  // when it is called.
  setenv("QV_REVOPOINT_SDK", "/nonexistent/qv-no-sdk/lib3DCamera.so", 1);
  EXPECT_EQ(all[0]->availability().error().code(), "sdk-missing");
  // An unavailable backend still lists successfully, with no devices; it does not answer with an
  // error.
  EXPECT_TRUE(all[0]->list() && all[0]->list()->empty());
  // The variable is put back for later tests in the same process, and one that was unset is
  // removed again instead of being left empty.
  if (saved) setenv("QV_REVOPOINT_SDK", saved->c_str(), 1);
  else unsetenv("QV_REVOPOINT_SDK");
  // The USB backend lists what sysfs shows; this machine has no scanner.
  EXPECT_TRUE(all[1]->list());
  auto sim = backend("sim");
  ASSERT_TRUE(sim);
  ASSERT_TRUE((*sim)->availability());
  EXPECT_EQ(*(*sim)->list(), (std::vector<DeviceInfo>{
                                 {"sim", "sim-typodont-upper", "Simulated typodont (upper)", "SIM-U-0001"},
                                 {"sim", "sim-typodont-lower", "Simulated typodont (lower)", "SIM-L-0001"}}));
  // The lookup is case-sensitive, and the message quotes the id exactly as it was given.
  for (std::string_view bad : {"SIM", ""}) {
    auto b = backend(bad);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().kind, K::UnknownBackend);
    EXPECT_EQ(b.error().message(), "unknown scanner backend `" + std::string(bad) + "`");
  }
}

TEST(ScannerJson, DeviceInfoRoundTrips) {
  const DeviceInfo bare{"sim", "sim-typodont-upper", "Simulated typodont (upper)", std::nullopt};
  // The raw strings holding this name need the js delimiter, because the name ends in a
  // parenthesis followed by a quote, which would close a plain raw string early.
  EXPECT_EQ(*qv_json::to_text(bare),
            R"js({"backend":"sim","id":"sim-typodont-upper","name":"Simulated typodont (upper)","serial":null})js");
  EXPECT_EQ(*qv_json::from_text<DeviceInfo>(*qv_json::to_text(bare)), bare);
  // Keys may come in a different order, an unknown one is ignored, and a missing serial reads as
  // empty. The next check shows that a missing id is an error instead.
  EXPECT_EQ(qv_json::from_text<DeviceInfo>(R"({"name":"n","id":"i","backend":"b","x":1})")->serial, std::nullopt);
  EXPECT_EQ(qv_json::from_text<DeviceInfo>(R"({"backend":"b","name":"n"})").error().message(), "missing field `id`");
  const DeviceInfo full{"revopoint-usb", "usb-1", "POP 3", "P3-42"};
  // An array is accepted too and is read by position: backend, id, name, serial.
  EXPECT_EQ(*qv_json::from_text<DeviceInfo>(R"(["revopoint-usb","usb-1","POP 3","P3-42"])"), full);
  EXPECT_EQ(*qv_json::from_text<DeviceInfo>(R"js(["sim","sim-typodont-upper","Simulated typodont (upper)",null])js"), bare);
  const std::vector<DeviceInfo> list{bare, full};
  EXPECT_EQ(*qv_json::from_text<std::vector<DeviceInfo>>(*qv_json::to_text(list)), list);
}

TEST(ScannerJson, VendorStatusAndScanStateRoundTrip) {
  // The four numbers are exactly representable as floats, so they print briefly and survive the
  // round trip unchanged.
  const VendorStatus v{"on", std::nullopt, "error:timeout", "no reply", "factory-cached", std::nullopt,
                       952.0f, 952.5f, 399.5f, 299.25f};
  // The keys follow a fixed order that is not alphabetical, and whole floats keep their decimal
  // part, as in 952.0.
  EXPECT_EQ(*qv_json::to_text(v),
            R"({"fill_light":"on","fill_light_note":null,"fast_exposure":"error:timeout",)"
            R"("fast_exposure_note":"no reply","calibration":"factory-cached","calibration_note":null,)"
            R"("fx":952.0,"fy":952.5,"cx":399.5,"cy":299.25})");
  EXPECT_EQ(*qv_json::from_text<VendorStatus>(*qv_json::to_text(v)), v);
  EXPECT_EQ(*qv_json::to_text(std::optional<VendorStatus>{}), "null");
  // In JSON the state is a lowercase word, unlike the capitalised name used in error messages.
  EXPECT_EQ(*qv_json::to_text(ScanState::Paused), R"("paused")");
  EXPECT_EQ(*qv_json::from_text<ScanState>(R"("stopped")"), ScanState::Stopped);
}

}  // namespace
}  // namespace qv_scanner
