/*
 * Presents the scanner as a backend that lists and opens devices, and as a device that delivers
 * depth frames. Opening reads the calibration over a short-lived Capture, which is closed again;
 * the stream gets its own Capture in try_open, on the first start or from next_frame while
 * reconnecting. next_frame pulls samples, keeps the latest complete one it finds and turns it into
 * depth in millimetres. end_stream remembers where and when the stream ended, which try_open uses
 * to tell a stale USB listing from a returned device. Light and exposure results are kept as
 * status and do not fail the stream.
 */
#include "qv_scanner/revopoint_usb/device.hpp"

#include <array>
#include <cmath>
#include <fmt/format.h>
#include <thread>

#include "qv_scanner/revopoint_usb/factory.hpp"

namespace qv_scanner::revopoint_usb {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
constexpr std::array<uint8_t, 2> kLightOn = {0, 1};
constexpr std::array<uint8_t, 1> kLightOff = {2};
constexpr std::array<uint8_t, 3> kExposure = {3, 4, 5};
// For this long after a stream ended, a listing with the same bus and address is taken for the old
// one.
constexpr auto kOldEnumeration = std::chrono::milliseconds(3500);

// Sends vendor lines and turns the outcome into a status. A missing unit or a failed send is
// recorded rather than returned as an error, so optional functions cannot stop depth capture. The
// word in ok is stored only if the send succeeded.
Vendor vendor_of(const std::optional<std::string>& missing, XuTransport& t, std::span<const uint8_t> lines,
                 std::string_view what, std::string ok) {
  if (missing) return Vendor::unsupported(*missing);
  if (auto r = send_lines(t, lines, what); !r) return Vendor::failed(r.error());
  return Vendor::state(std::move(ok));
}

// Depth mode is raised to Full when infrared images are wanted; the other modes stay as chosen.
StreamMode effective_mode(const UsbOptions& o) {
  return o.keep_ir && o.mode == StreamMode::Depth ? StreamMode::Full : o.mode;
}
}  // namespace

// Gives a status word and an optional note. A failure puts its code into the word, so code
// device-lost becomes error:device-lost with the message as note.
std::pair<std::string, std::optional<std::string>> Vendor::report() const {
  switch (kind) {
    case Kind::State:
      return {word, std::nullopt};
    case Kind::Unsupported:
      return {"unsupported", reason};
    case Kind::Failed:
      return {"error:" + code, message};
  }
  return {word, std::nullopt};
}

// --- backend -----------------------------------------------------------------

RevopointUsbBackend::RevopointUsbBackend(UsbOptions options, UsbPlatform platform) : options_(options) {
  // The default has to be filled in before the platform becomes const and is shared with the
  // devices, which keep it alive on their own.
  if (!platform.sleep) platform.sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
  platform_ = std::make_shared<const UsbPlatform>(std::move(platform));
}

ScanResult<void> RevopointUsbBackend::availability() {
  std::error_code ec;
  if (!fs::is_directory(platform_->roots.sysfs, ec)) {
    return std::unexpected(ScanError::of(ScanErrorKind::PlatformUnsupported,
                                         fmt::format("the USB device folder {} is missing (sysfs is not mounted)",
                                                     platform_->roots.sysfs.string())));
  }
  return {};
}

ScanResult<std::vector<DeviceInfo>> RevopointUsbBackend::list() {
  auto found = find_devices(platform_->roots);
  if (!found) return std::unexpected(found.error());
  std::vector<DeviceInfo> out;
  for (auto& f : *found) {
    // Scanners without a video node are left out here, but open still finds them by id and
    // explains the cause with no_node.
    if (f.depth_link) out.push_back(f.info);
  }
  return out;
}

ScanResult<std::unique_ptr<ScannerDevice>> RevopointUsbBackend::open(std::string_view device_id) {
  auto found = find_devices(platform_->roots);
  if (!found) return std::unexpected(found.error());
  const Found* f = nullptr;
  for (const auto& c : *found) {
    if (c.info.id == device_id) {
      f = &c;
      break;
    }
  }
  if (!f) return std::unexpected(ScanError::of(ScanErrorKind::DeviceNotFound, std::string(device_id)));
  if (!f->depth_link) return std::unexpected(ScanError::of(ScanErrorKind::Device, f->no_node()));
  // Calibration is loaded before the camera is opened, so a failure here leaves the hardware
  // untouched.
  auto calib = load_calibration();
  if (!calib) return std::unexpected(calib.error());
  auto capture = open_capture(platform_->v4l2, *f->depth_link, read_descriptors(f->descriptors));
  if (!capture) return std::unexpected(capture.error().error);
  std::unique_ptr<RevopointUsbDevice> d(new RevopointUsbDevice());
  d->platform_ = platform_;
  d->unit_missing_ = (*capture)->vendor_unit();
  // A calibration of the User kind takes precedence. Otherwise the factory data replaces the
  // loaded one; if it can't be had, the loaded values stay in use and the note says why.
  if (calib->source.kind != CalibrationSource::Kind::User) {
    const auto folder = f->info.serial ? cache_dir(*f->info.serial) : std::nullopt;
    if (folder) {
      auto factory = load_or_read(*folder, d->unit_missing_, **capture);
      if (factory) calib = std::move(factory);
      else d->calibration_note_ = factory.error().message();
    } else {
      d->calibration_note_ = "no serial number or data directory to cache the factory file";
    }
  }
  d->calibration_ = calib->source;
  d->intrinsics_ = calib->intrinsics;
  d->depth_scale_ = calib->depth_scale;
  d->light_ = vendor_of(d->unit_missing_, **capture, kLightOff, "light command", "off");
  // Resets the unique_ptr inside the expected, which closes the node. The light command above
  // needs it open, and try_open later opens the node again for streaming.
  capture->reset();
  d->info_ = f->info;
  d->options_ = options_;
  d->mode_ = effective_mode(options_);
  d->location_ = {f->bus_id, f->address};
  return std::unique_ptr<ScannerDevice>(std::move(d));
}

// --- device ------------------------------------------------------------------

RevopointUsbDevice::~RevopointUsbDevice() { end_stream(); }

// Makes one attempt to find the scanner and start its stream. NotReady covers states that may
// pass, such as an absent device or a transient open failure, so next_frame can try again; an
// error ends the attempts. Device state changes only after the capture has started, so a failed
// try leaves the earlier values in place.
ScanResult<RevopointUsbDevice::Reopen> RevopointUsbDevice::try_open() {
  auto found = find_devices(platform_->roots);
  if (!found) return std::unexpected(found.error());
  const Found* f = nullptr;
  for (const auto& c : *found) {
    if (c.info.id == info_.id) {
      f = &c;
      break;
    }
  }
  if (!f) return Reopen::NotReady;
  const Location here{f->bus_id, f->address};
  // A returned device normally has a new address and passes at once. With the same address, a
  // stream that ended 2 s ago is too recent and one that ended 3.5 s ago is accepted.
  if (last_stream_ && last_stream_->first == here && platform_->now() - last_stream_->second < kOldEnumeration) {
    return Reopen::NotReady;  // the old enumeration is still listed
  }
  if (!f->depth_link) return Reopen::NotReady;
  auto opened = open_capture(platform_->v4l2, *f->depth_link, read_descriptors(f->descriptors));
  if (!opened) {
    if (opened.error().transient) return Reopen::NotReady;
    return std::unexpected(opened.error().error);
  }
  std::unique_ptr<Capture> cap = std::move(*opened);
  StreamMode mode = effective_mode(options_);
  auto size = cap->set_format(mode_width(mode), mode_height(mode), kY16Fourcc);
  if (!size) return std::unexpected(size.error());
  // Covers both a mode the camera lacks and one whose samples are too small for its planes.
  // Falling back to plain depth keeps scanning possible, though latest_ir may then have nothing to
  // give.
  if (!*size || **size < mode_bytes(mode)) {
    auto fallback = cap->set_format(800, 600, kY16Fourcc);
    if (!fallback) return std::unexpected(fallback.error());
    if (!*fallback || **fallback < kDepthPlaneBytes) {
      return std::unexpected(ScanError::of(ScanErrorKind::Device, "the depth node offers no Y16 800x600 format"));
    }
    mode = StreamMode::Depth;
  }
  // Has to follow set_format, which selects the fastest interval and would undo this choice.
  if (auto r = cap->set_fps(options_.fps); !r) return std::unexpected(r.error());
  if (auto r = cap->start(std::max<uint32_t>(options_.ring_frames, 2)); !r) return std::unexpected(r.error());
  mode_ = mode;
  location_ = here;
  capture_ = std::move(cap);
  // Clearing both marks ends the reconnect phase; next_frame reads from the capture from now on.
  last_stream_.reset();
  reopen_deadline_.reset();
  unit_missing_ = capture_->vendor_unit();
  // The wanted light and exposure settings outlive a stream, so they are sent again to each newly
  // opened capture. This needs capture_ and unit_missing_ to be set already.
  send_light(!fill_light_);
  if (fast_exposure_) exposure_ = vendor_of(unit_missing_, *capture_, kExposure, "exposure command", "applied");
  return Reopen::Opened;
}

// The first start opens the camera right here and reports failure at once. After an earlier stream
// it only sets a deadline and returns success; next_frame then does the reopening. A call while
// streaming or reconnecting changes nothing.
ScanResult<void> RevopointUsbDevice::start() {
  if (capture_ || reopen_deadline_) return {};
  if (!last_stream_) {
    auto r = try_open();
    if (!r) return std::unexpected(r.error());
    if (*r == Reopen::NotReady) {
      return std::unexpected(
          ScanError::of(ScanErrorKind::DeviceNotFound, info_.id + ": the scanner or its depth node is not ready"));
    }
    return {};
  }
  reopen_deadline_ = platform_->now() + options_.reconnect_timeout;
  return {};
}

// Returns a frame, an empty optional when none is ready yet, or an error. While a reconnect is
// pending, each call makes one attempt and at most a short pause, so the caller's loop drives the
// reconnect and stays responsive.
ScanResult<std::optional<DepthFrame>> RevopointUsbDevice::next_frame(std::chrono::nanoseconds timeout) {
  if (reopen_deadline_) {
    auto r = try_open();
    if (!r) {
      reopen_deadline_.reset();
      return std::unexpected(r.error());
    }
    if (*r == Reopen::Opened) return std::optional<DepthFrame>{};
    // Checked after the attempt, so even a call that comes past the deadline tries once more
    // before giving up.
    if (platform_->now() >= *reopen_deadline_) {
      reopen_deadline_.reset();
      const float secs = std::chrono::duration<float>(options_.reconnect_timeout).count();
      return std::unexpected(ScanError::of(
          ScanErrorKind::DeviceNotFound,
          fmt::format("{} did not come back on USB within {} s after the stream stopped", info_.id, secs)));
    }
    // With a timeout of 30 ms it sleeps 30 ms, with 500 ms only 100 ms, so a returning scanner is
    // picked up quickly.
    platform_->sleep(std::min<std::chrono::nanoseconds>(timeout, std::chrono::milliseconds(100)));
    return std::optional<DepthFrame>{};
  }
  if (!capture_) return std::unexpected(ScanError::of(ScanErrorKind::Device, "the depth stream is not started"));
  auto got = capture_->next(timeout, frame_buf_);
  if (!got) {
    if (got.error().code() == "device-lost") {
      // Ends the stream but does not reconnect by itself: the error goes to the caller, and the
      // next start begins the reopening.
      end_stream();
      exposure_ = Vendor::state(fast_exposure_ ? "pending" : "off");
    }
    return std::unexpected(got.error());
  }
  if (!*got) return std::optional<DepthFrame>{};
  const size_t complete = mode_bytes(mode_);
  if ((*got)->first < complete) return std::optional<DepthFrame>{};
  note_frame((*got)->second);
  // Skips ahead through the samples that piled up while the caller was busy, so old depth does not
  // add delay. The loop is bounded because the capture thread may keep adding frames.
  for (uint32_t i = 0; i < options_.ring_frames; ++i) {
    auto more = capture_->next(std::chrono::nanoseconds(0), spare_buf_);
    if (!more || !*more) break;
    if ((*more)->first < complete) continue;
    // Swapping keeps the newer sample and leaves the older buffer for the next read, without
    // copying.
    std::swap(frame_buf_, spare_buf_);
    // Skipped frames are noted too; otherwise the measured interval would be that of the caller's
    // loop and not the camera's.
    note_frame((*more)->second);
  }
  auto frame = depth_frame();
  if (!frame) return std::unexpected(frame.error());
  return std::optional<DepthFrame>{std::move(*frame)};
}

// Splits frame_buf_ by the current mode and converts the depth plane. The up vector is left unset
// when the sample has no header or its length is implausible.
ScanResult<DepthFrame> RevopointUsbDevice::depth_frame() {
  auto planes = split_planes(frame_buf_, mode_);
  if (!planes) return std::unexpected(planes.error());
  if (options_.keep_ir) {
    if (planes->ir_first && planes->ir_second) {
      // The two planes are joined into one vector, which latest_ir cuts in half again, so it
      // relies on both having the same size.
      std::vector<uint8_t> ir(planes->ir_first->begin(), planes->ir_first->end());
      ir.insert(ir.end(), planes->ir_second->begin(), planes->ir_second->end());
      ir_images_ = std::move(ir);
    } else {
      // Without both planes the old images are dropped, so they can't be paired with a newer depth
      // frame.
      ir_images_.reset();
    }
  }
  DepthFrame f;
  f.depth = depth_to_mm(planes->depth, depth_scale_);
  if (planes->header) {
    const auto& u = planes->header->imu_up;
    const float len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    // Accepts lengths of about 0.9 to 1.1 and scales them to 1: (0, 0, 1.05) becomes (0, 0, 1). A
    // zero or non-finite vector fails the test, so there is no division by zero.
    if (std::isfinite(len) && std::abs(len - 1.0f) <= 0.1f) f.imu_up = std::array<float, 3>{u[0] / len, u[1] / len, u[2] / len};
  }
  f.intrinsics = intrinsics_;
  return f;
}

// Keeps a smoothed frame interval in seconds from time stamps in microseconds. Gaps below 5 ms or
// above 1 s, and stamps that run backwards, are not averaged but still become the new reference.
// With 0.10 s stored, a gap of 0.20 s gives 0.11 s.
void RevopointUsbDevice::note_frame(uint64_t t) {
  if (last_timestamp_ && t >= *last_timestamp_) {
    const uint64_t d = t - *last_timestamp_;
    if (d >= 5'000 && d <= 1'000'000) {
      const double s = static_cast<double>(d) * 1e-6;
      frame_interval_ = frame_interval_ ? 0.9f * *frame_interval_ + 0.1f * s : s;
    }
  }
  last_timestamp_ = t;
}

// Estimates the delay from the measured interval: 0.1 s gives 1.9 * 0.1 + 0.2 = 0.39 s. Until two
// usable time stamps have arrived, the configured default applies.
std::chrono::nanoseconds RevopointUsbDevice::latency() const {
  if (!frame_interval_) return options_.default_latency;
  return std::chrono::nanoseconds(static_cast<int64_t>(std::llround((1.9 * *frame_interval_ + 0.2) * 1e9)));
}

void RevopointUsbDevice::end_stream() {
  // The light command needs the open capture, so it comes before the stop. fill_light_ is not
  // touched, which lets try_open switch the light on again.
  if (capture_ && !unit_missing_) send_light(true);
  if (auto cap = std::move(capture_)) {
    cap->stop();
    last_stream_ = std::make_pair(location_, platform_->now());
  }
  reopen_deadline_.reset();
  // The pause between two streams must not count as a frame interval, so timing starts afresh.
  last_timestamp_.reset();
  frame_interval_.reset();
}

void RevopointUsbDevice::send_light(bool off) {
  if (!capture_) return;
  if (off) light_ = vendor_of(unit_missing_, *capture_, kLightOff, "light command", "off");
  else light_ = vendor_of(unit_missing_, *capture_, kLightOn, "light command", "on");
}

// Stores the wish even without a stream, for try_open to apply. Asking for on after a failed
// attempt sends the command again, since the status is then not on. A failed send shows up in
// vendor_status, not in the result.
ScanResult<void> RevopointUsbDevice::set_fill_light(bool on) {
  fill_light_ = on;
  if (capture_ && on != light_.is("on")) send_light(!on);
  return {};
}

// Sends nothing itself: the commands go out in try_open. An applied exposure therefore keeps its
// status even when switched off here.
ScanResult<void> RevopointUsbDevice::set_fast_exposure(bool on) {
  fast_exposure_ = on;
  if (!exposure_.is("applied")) exposure_ = Vendor::state(on ? "pending" : "off");
  return {};
}

std::optional<VendorStatus> RevopointUsbDevice::vendor_status() const {
  VendorStatus s;
  std::tie(s.fill_light, s.fill_light_note) = light_.report();
  std::tie(s.fast_exposure, s.fast_exposure_note) = exposure_.report();
  s.calibration = std::string(calibration_.word());
  s.calibration_note = calibration_note_;
  s.fx = intrinsics_.fx;
  s.fy = intrinsics_.fy;
  s.cx = intrinsics_.cx;
  s.cy = intrinsics_.cy;
  return s;
}

// The spans point into ir_images_ and become invalid when a later frame replaces or clears it.
std::optional<std::pair<std::span<const uint8_t>, std::span<const uint8_t>>> RevopointUsbDevice::latest_ir() const {
  if (!ir_images_) return std::nullopt;
  const std::span<const uint8_t> all(*ir_images_);
  const size_t half = all.size() / 2;
  return std::make_pair(all.first(half), all.subspan(half));
}

std::string RevopointUsbDevice::debug() const {
  return fmt::format(
      "RevopointUsbDevice {{ info: {}, streaming: {}, mode: {}, fill_light: {}, fast_exposure: {}, vendor_unit: {}, "
      "light: {}, exposure: {} }}",
      info_.id, capture_ != nullptr, stream_mode_name(mode_), fill_light_, fast_exposure_, !unit_missing_,
      light_.report().first, exposure_.report().first);
}

}  // namespace qv_scanner::revopoint_usb
