#pragma once
// The "revopoint-usb" backend: the scanner through the kernel's own camera
// stack (sysfs discovery, V4L2 capture, the UVC extension unit), without
// the vendor library. The scanner leaves USB and comes back after every end
// of its stream, so `start` after a stream only arms a reopen deadline and
// `next_frame` completes the reopening.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qv_scanner/revopoint_usb/calib.hpp"
#include "qv_scanner/revopoint_usb/capture.hpp"
#include "qv_scanner/revopoint_usb/discovery.hpp"
#include "qv_scanner/revopoint_usb/frame.hpp"

namespace qv_scanner::revopoint_usb {

struct UsbOptions {
  std::chrono::nanoseconds reconnect_timeout = std::chrono::seconds(8);
  std::chrono::nanoseconds default_latency = std::chrono::milliseconds(800);
  uint32_t fps = 15;
  uint32_t ring_frames = 4;
  bool keep_ir = false;
  StreamMode mode = StreamMode::Depth;
};

// The platform seams: device calls, sysfs and /dev roots, clock and sleep.
struct UsbPlatform {
  V4l2Api v4l2 = system_v4l2();
  UsbRoots roots;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::nanoseconds)> sleep;  // default: this thread sleeps
};

// The state of one vendor setting.
struct Vendor {
  enum class Kind : uint8_t { State, Unsupported, Failed };
  Kind kind = Kind::State;
  std::string word;     // State: "on", "off", "applied", "pending"
  std::string reason;   // Unsupported
  std::string code;     // Failed
  std::string message;  // Failed
  static Vendor state(std::string w) { return {Kind::State, std::move(w), {}, {}, {}}; }
  static Vendor unsupported(std::string r) { return {Kind::Unsupported, {}, std::move(r), {}, {}}; }
  static Vendor failed(const ScanError& e) { return {Kind::Failed, {}, {}, e.code(), e.message()}; }
  std::pair<std::string, std::optional<std::string>> report() const;
  bool is(std::string_view w) const { return kind == Kind::State && word == w; }
};

class RevopointUsbDevice final : public ScannerDevice {
 public:
  ~RevopointUsbDevice() override;
  DeviceInfo info() const override { return info_; }
  ScanResult<void> start() override;
  void stop() override { end_stream(); }
  ScanResult<std::optional<DepthFrame>> next_frame(std::chrono::nanoseconds timeout) override;
  ScanResult<void> set_exposure_us(uint32_t) override { return {}; }
  ScanResult<void> set_fill_light(bool on) override;
  ScanResult<void> set_fast_exposure(bool on) override;
  std::chrono::nanoseconds latency() const override;
  std::optional<VendorStatus> vendor_status() const override;
  // The two infrared images of the last frame (keep_ir only).
  std::optional<std::pair<std::span<const uint8_t>, std::span<const uint8_t>>> latest_ir() const;
  std::string debug() const;

 private:
  friend class RevopointUsbBackend;
  struct Location {
    std::string bus_id;
    uint8_t address = 0;
    bool operator==(const Location&) const = default;
  };
  enum class Reopen : uint8_t { Opened, NotReady };
  RevopointUsbDevice() = default;
  ScanResult<Reopen> try_open();
  void end_stream();
  void send_light(bool off);
  ScanResult<DepthFrame> depth_frame();
  void note_frame(uint64_t t_us);

  std::shared_ptr<const UsbPlatform> platform_;
  DeviceInfo info_;
  Location location_;
  CalibrationSource calibration_;
  std::optional<std::string> calibration_note_;
  CameraIntrinsics intrinsics_;
  float depth_scale_ = 0.005f;
  std::unique_ptr<Capture> capture_;
  std::optional<std::string> unit_missing_;
  std::vector<uint8_t> frame_buf_, spare_buf_;
  std::optional<std::vector<uint8_t>> ir_images_;
  std::optional<std::pair<Location, std::chrono::steady_clock::time_point>> last_stream_;
  std::optional<std::chrono::steady_clock::time_point> reopen_deadline_;
  std::optional<uint64_t> last_timestamp_;
  std::optional<double> frame_interval_;  // seconds
  UsbOptions options_;
  StreamMode mode_ = StreamMode::Depth;
  bool fill_light_ = true;
  bool fast_exposure_ = false;
  Vendor light_ = Vendor::state("off");
  Vendor exposure_ = Vendor::state("off");
};

class RevopointUsbBackend final : public ScannerBackend {
 public:
  explicit RevopointUsbBackend(UsbOptions options = {}, UsbPlatform platform = {});
  std::string_view id() const override { return "revopoint-usb"; }
  ScanResult<void> availability() override;
  ScanResult<std::vector<DeviceInfo>> list() override;
  ScanResult<std::unique_ptr<ScannerDevice>> open(std::string_view device_id) override;

 private:
  UsbOptions options_;
  std::shared_ptr<const UsbPlatform> platform_;
};

}  // namespace qv_scanner::revopoint_usb
