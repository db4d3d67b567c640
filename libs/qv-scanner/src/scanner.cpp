/*
 * Builds the scanner errors, renders them as text, and creates the scanner backends. An error is a
 * kind plus the payload fields that kind uses, so the factories and the readers code(), message(),
 * debug() and source() must agree on which field is filled. Errors of the turntable, geometry and
 * mesh libraries are wrapped whole, and their own text is passed through. Backends are looked up
 * by id in a newly built list, and an unknown id comes back as one of these errors.
 */
#include "qv_scanner/scanner.hpp"

#include "qv_scanner/revopoint_sdk/sdk.hpp"
#include "qv_scanner/revopoint_usb/device.hpp"
#include "qv_scanner/sim/sim.hpp"

namespace qv_scanner {

// The names appear in both message() and debug() of an InvalidState error, so a change here
// changes both texts.
std::string_view scan_state_debug(ScanState s) {
  switch (s) {
    case ScanState::Idle:
      return "Idle";
    case ScanState::Connected:
      return "Connected";
    case ScanState::Scanning:
      return "Scanning";
    case ScanState::Paused:
      return "Paused";
    case ScanState::Stopped:
      return "Stopped";
  }
  // Reached only by a value outside the enumerators above. The switch has no default, so a
  // compiler can warn when a new state lacks a case.
  return "Idle";
}

// Sets just the kind and the text. What the text means depends on the kind: a backend id for
// UnknownBackend, a detail after a fixed prefix for Device.
ScanError ScanError::of(ScanErrorKind kind, std::string text) {
  ScanError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

// The action is a verb phrase that fits into the sentence of message(): "pause" with Idle reads
// "cannot pause while the scan is Idle".
ScanError ScanError::invalid_state(std::string action, ScanState state) {
  ScanError e = of(ScanErrorKind::InvalidState, std::move(action));
  e.state = state;
  return e;
}

// The given code is what code() later returns, so it must be non-empty for callers to tell
// refusals apart.
ScanError ScanError::calibration_refused(std::string code, std::string message) {
  ScanError e = of(ScanErrorKind::CalibrationRefused, std::move(message));
  e.refused_code = std::move(code);
  return e;
}

// Cancellation and bad parameters become the scanner's own kinds, so a caller tests one kind
// whatever layer raised them. The rest keeps the whole turntable error, from which code(),
// message() and debug() read.
ScanError ScanError::from(qv_turntable::TurntableError t) {
  using K = qv_turntable::TurntableErrorKind;
  if (t.kind == K::Cancelled) return of(ScanErrorKind::Cancelled);
  if (t.kind == K::InvalidParams) return of(ScanErrorKind::InvalidParams, std::move(t.text));
  ScanError e = of(ScanErrorKind::Turntable);
  e.turntable = std::move(t);
  return e;
}

// A cancelled geometry step counts as a cancelled scan operation and drops its payload. Other
// errors stay whole, so source() can still reach a mesh error inside.
ScanError ScanError::from(qv_geom::GeomError g) {
  if (g.kind == qv_geom::GeomErrorKind::Cancelled) return of(ScanErrorKind::Cancelled);
  ScanError e = of(ScanErrorKind::Geometry);
  e.geometry = std::move(g);
  return e;
}

ScanError ScanError::from(qv_mesh::MeshError m) {
  ScanError e = of(ScanErrorKind::Mesh);
  e.mesh = std::move(m);
  return e;
}

namespace {

// Both views point at string literals, so a KindInfo may be copied and kept freely.
struct KindInfo {
  std::string_view code;  // empty: decided by the payload
  std::string_view name;
};

// The one table for codes and debug names. A new kind needs an entry here and a case in message(),
// and in debug() too unless its payload is just the text.
KindInfo kind_info(ScanErrorKind k) {
  switch (k) {
    case ScanErrorKind::UnknownBackend:
      return {"unknown-backend", "UnknownBackend"};
    case ScanErrorKind::DeviceNotFound:
      return {"device-not-found", "DeviceNotFound"};
    case ScanErrorKind::Device:
      return {"device", "Device"};
    case ScanErrorKind::NotConnected:
      return {"not-connected", "NotConnected"};
    case ScanErrorKind::InvalidState:
      return {"invalid-state", "InvalidState"};
    case ScanErrorKind::InvalidParams:
      return {"invalid-params", "InvalidParams"};
    case ScanErrorKind::Empty:
      return {"empty", "Empty"};
    case ScanErrorKind::Cancelled:
      return {"cancelled", "Cancelled"};
    case ScanErrorKind::Geometry:
      return {"geometry", "Geometry"};
    case ScanErrorKind::Mesh:
      return {"mesh", "Mesh"};
    case ScanErrorKind::NoMesh:
      return {"no-mesh", "NoMesh"};
    case ScanErrorKind::SdkMissing:
      return {"sdk-missing", "SdkMissing"};
    case ScanErrorKind::PlatformUnsupported:
      return {"platform-unsupported", "PlatformUnsupported"};
    case ScanErrorKind::PlatformCaptureDenied:
      return {"platform-capture-denied", "PlatformCaptureDenied"};
    case ScanErrorKind::DeviceLost:
      return {"device-lost", "DeviceLost"};
    case ScanErrorKind::CameraAccessDenied:
      return {"camera-access-denied", "CameraAccessDenied"};
    case ScanErrorKind::ProgramLocation:
      return {"program-location", "ProgramLocation"};
    case ScanErrorKind::Turntable:
      // Empty because the turntable error carries its own code, which code() returns before it
      // looks here.
      return {"", "Turntable"};
    case ScanErrorKind::Calibration:
      return {"calibration", "Calibration"};
    case ScanErrorKind::RigUncalibrated:
      return {"rig-uncalibrated", "RigUncalibrated"};
    case ScanErrorKind::CalibrationRefused:
      return {"", "CalibrationRefused"};
    case ScanErrorKind::CalibrationOutdated:
      return {"calibration-outdated", "CalibrationOutdated"};
    case ScanErrorKind::ScanQualityLow:
      return {"scan-quality-low", "ScanQualityLow"};
    case ScanErrorKind::ScanNoStops:
      return {"scan-no-stops", "ScanNoStops"};
  }
  // A value outside the enumerators is reported as a device error rather than with an empty code.
  return {"device", "Device"};
}

}  // namespace

// The two kinds with an empty table code are answered first from their payload; without these
// tests they would return an empty string.
std::string ScanError::code() const {
  if (kind == ScanErrorKind::Turntable) return std::string(turntable.code());
  if (kind == ScanErrorKind::CalibrationRefused) return refused_code;
  return std::string(kind_info(kind).code);
}

// Geometry, Mesh and Turntable return the wrapped error's message with no prefix. The other kinds
// use a fixed sentence, most of them with the text at the end.
std::string ScanError::message() const {
  switch (kind) {
    case ScanErrorKind::UnknownBackend:
      return "unknown scanner backend `" + text + "`";
    case ScanErrorKind::DeviceNotFound:
      return "scanner device `" + text + "` not found";
    case ScanErrorKind::Device:
      return "scanner device error: " + text;
    case ScanErrorKind::NotConnected:
      return "no scanner connected";
    case ScanErrorKind::InvalidState:
      return "cannot " + text + " while the scan is " + std::string(scan_state_debug(state));
    case ScanErrorKind::InvalidParams:
      return "invalid parameter: " + text;
    case ScanErrorKind::Empty:
      return "nothing to process: " + text;
    case ScanErrorKind::Cancelled:
      return "cancelled";
    case ScanErrorKind::Geometry:
      return geometry.message();
    case ScanErrorKind::Mesh:
      return mesh.message();
    case ScanErrorKind::NoMesh:
      return "no mesh built yet";
    case ScanErrorKind::SdkMissing:
      return "scanner SDK missing: " + text;
    case ScanErrorKind::PlatformUnsupported:
      return "scanner backend not supported on this platform: " + text;
    case ScanErrorKind::PlatformCaptureDenied:
      return "the system keeps the scanner's video stream: " + text;
    case ScanErrorKind::DeviceLost:
      return "scanner disconnected: " + text;
    case ScanErrorKind::CameraAccessDenied:
      return "camera access denied: " + text;
    case ScanErrorKind::ProgramLocation:
      return "the scanner cannot be opened from where the program runs: " + text;
    case ScanErrorKind::Turntable:
      return turntable.message();
    case ScanErrorKind::Calibration:
      return "turntable calibration: " + text;
    case ScanErrorKind::RigUncalibrated:
      return "no turntable calibration for this scanner and turntable: calibrate first";
    case ScanErrorKind::CalibrationRefused:
      return "turntable calibration refused (" + refused_code + "): " + text;
    case ScanErrorKind::CalibrationOutdated:
      return "the turntable calibration no longer fits the rig: " + text;
    case ScanErrorKind::ScanQualityLow:
      return "the automatic scan is unusable: " + text;
    case ScanErrorKind::ScanNoStops:
      return "the scan kept no stops (only stop-and-capture automatic scans keep them)";
  }
  return text;
}

// Three shapes: a bare name for kinds without payload, Name(payload) for a single value, and Name
// { field: value } for two. NoMesh thus gives just "NoMesh".
std::string ScanError::debug() const {
  const std::string name(kind_info(kind).name);
  switch (kind) {
    case ScanErrorKind::NotConnected:
    case ScanErrorKind::Cancelled:
    case ScanErrorKind::NoMesh:
    case ScanErrorKind::RigUncalibrated:
    case ScanErrorKind::ScanNoStops:
      return name;
    case ScanErrorKind::InvalidState:
      return name + " { action: " + qv_json::quoted(text) + ", state: " + std::string(scan_state_debug(state)) + " }";
    case ScanErrorKind::Geometry:
      return name + "(" + geometry.debug() + ")";
    case ScanErrorKind::Mesh:
      return name + "(" + mesh.debug() + ")";
    case ScanErrorKind::Turntable:
      return name + "(" + turntable.debug() + ")";
    case ScanErrorKind::CalibrationRefused:
      return name + " { code: " + qv_json::quoted(refused_code) + ", message: " + qv_json::quoted(text) + " }";
    // Takes the kinds whose payload is just the text. A new kind without payload belongs in the
    // bare list above, or it prints a quoted empty text.
    default:
      return name + "(" + qv_json::quoted(text) + ")";
  }
}

// Gives the cause one level below the wrapped error, since message() already shows the wrapped
// error itself: the mesh error inside a geometry error, or the system error behind a failed mesh
// read or write.
std::optional<std::string> ScanError::source() const {
  switch (kind) {
    case ScanErrorKind::Geometry:
      if (geometry.kind == qv_geom::GeomErrorKind::Mesh) return geometry.mesh.message();
      return std::nullopt;
    case ScanErrorKind::Mesh:
      // The kind alone is not enough: without an error set in io there is no cause to report.
      if (mesh.kind == qv_mesh::MeshErrorKind::Io && mesh.io) return mesh.io.message();
      return std::nullopt;
    default:
      return std::nullopt;  // turntable errors report no source
  }
}

// Creates new objects on each call, so callers share no backend state. The order matters to
// backend(), which takes the first match.
std::vector<std::unique_ptr<ScannerBackend>> backends() {
  std::vector<std::unique_ptr<ScannerBackend>> out;
  out.push_back(std::make_unique<revopoint_sdk::RevopointSdkBackend>());
  out.push_back(std::make_unique<revopoint_usb::RevopointUsbBackend>());
  out.push_back(std::make_unique<sim::SimBackend>(sim::SimOptions{}));
  return out;
}

// Builds the full list for each lookup and moves the match out of it; the other backends are
// destroyed with the list on return. The id is copied into the error because the view may not
// outlive the call.
ScanResult<std::unique_ptr<ScannerBackend>> backend(std::string_view id) {
  for (auto& b : backends())
    if (b->id() == id) return std::move(b);
  return std::unexpected(ScanError::of(ScanErrorKind::UnknownBackend, std::string(id)));
}

}  // namespace qv_scanner
