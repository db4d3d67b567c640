/*
 * Drives a depth camera through a vendor library loaded at run time. resolve_library picks the
 * file, Sdk::shared loads it, fills a table of function pointers and keeps one shared instance,
 * and the backend uses that to list cameras and connect to one by id. An opened device holds its
 * own reference, so the library stays loaded at least as long as the device lives. next_frame
 * needs a successful start, which reads the intrinsics and depth scale used to build a DepthFrame.
 * Listing, connecting and disconnecting run under the Sdk lock; the stream calls take no lock
 * here.
 */
#include "qv_scanner/revopoint_sdk/sdk.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "qv_base/text.hpp"

namespace qv_scanner::revopoint_sdk {

namespace fs = std::filesystem;

namespace {
constexpr int32_t kDepthStream = 0;
constexpr int32_t kExposureProperty = 1;
constexpr int32_t kDepthScaleExtension = 0;
// Same code as ERROR_FRAME_TIMEOUT in result_name; next_frame treats it as "no frame yet" and not
// as a failure.
constexpr int32_t kFrameTimeout = 7;
constexpr int32_t kMaxCameras = 64;    // camera records read from one list
constexpr int32_t kMaxProfiles = 256;  // stream profiles read from one list
// Stride between records in the vendor's list. It must equal the span extent that device_info
// takes.
constexpr size_t kCameraRecord = 160;

ScanError missing(std::string t) { return ScanError::of(ScanErrorKind::SdkMissing, std::move(t)); }
ScanError device(std::string t) { return ScanError::of(ScanErrorKind::Device, std::move(t)); }
// Code 4 from cameraGetFrame, for example, reads "cameraGetFrame failed: vendor error 4
// (ERROR_DEVICE_BUSY)".
ScanError vendor(std::string_view call, int32_t code) {
  return device(fmt::format("{} failed: vendor error {} ({})", call, code, result_name(code)));
}
// Formats that can yield 16-bit depth. Format 2 is read as it stands; next_frame asks the SDK to
// convert the other two.
bool depth_format(int32_t f) { return f == 2 || f == 3 || f == 265; }

// Floats in IEEE total order, as integers.
int64_t total_order(float f) {
  // Negative floats have the sign bit set and grow in magnitude as their bits grow, so flipping
  // the lower 31 bits reverses them into ascending order: -0.0 becomes -1, just below +0.0 at 0.
  // NaN gets a fixed place too, which keeps comparisons in choose_profile consistent.
  const auto u = std::bit_cast<int32_t>(f);
  return u < 0 ? (u ^ INT32_MAX) : u;
}

// Guards g_shared and is held for the whole load, so two threads asking at once do not both load
// the library.
std::mutex g_shared_mutex;
std::shared_ptr<Sdk> g_shared;
}  // namespace

std::string_view result_name(int32_t code) {
  // The index is the vendor code, so the order must not change. Codes outside 0 to 18 give
  // "unknown".
  static constexpr std::array<std::string_view, 19> kNames = {
      "SUCCESS",
      "ERROR_PARAM",
      "ERROR_DEVICE_NOT_FOUND",
      "ERROR_DEVICE_NOT_CONNECT",
      "ERROR_DEVICE_BUSY",
      "ERROR_STREAM_NOT_START",
      "ERROR_STREAM_BUSY",
      "ERROR_FRAME_TIMEOUT",
      "ERROR_NOT_SUPPORT",
      "ERROR_PROPERTY_GET_FAILED",
      "ERROR_PROPERTY_SET_FAILED",
      "ERROR_HID_CHANNEL_ERROR",
      "ERROR_HID_WRITE_ERROR",
      "ERROR_HID_READ_ERROR",
      "ERROR_DYNAMIC_RES_ABSENCE",
      "ERROR_DYNAMIC_FUC_ABSENCE",
      "ERROR_DEVICE_PARAM_ERROR",
      "ERROR_GET_INTERNAL_RES_FAILED",
      "ERROR_UNKNOW"};
  return code >= 0 && code < static_cast<int32_t>(kNames.size()) ? kNames[static_cast<size_t>(code)] : "unknown";
}

// The first variable that holds an absolute path wins. Unset, empty and relative values are passed
// over, since a relative one would depend on the working directory.
std::optional<fs::path> default_sdk_dir() {
  auto abs_env = [](const char* name) -> std::optional<fs::path> {
    const char* v = std::getenv(name);
    if (!v || !*v || !fs::path(v).is_absolute()) return std::nullopt;
    return fs::path(v);
  };
  if (auto a = abs_env("APPDATA")) return *a / "quorvex" / "revopoint-sdk";
  if (auto x = abs_env("XDG_DATA_HOME")) return *x / "quorvex" / "revopoint-sdk";
  if (auto h = abs_env("HOME")) return *h / ".local" / "share" / "quorvex" / "revopoint-sdk";
  return std::nullopt;
}

// An explicit path beats the environment variable, which beats the default folder. Only the choice
// is made here; nothing is loaded.
ScanResult<fs::path> resolve_library(const LibrarySource& source) {
  std::optional<fs::path> value;
  std::optional<fs::path> folder;
  if (source.explicit_path) {
    // An explicit but empty path leaves both value and folder unset, so the environment and
    // default folder are not consulted and the call ends in the SdkMissing error.
    if (!source.explicit_path->empty()) value = *source.explicit_path;
  } else if (const char* v = std::getenv(kLibraryVariable); v && *v) {
    value = fs::path(v);
  } else {
    folder = default_sdk_dir();
  }
  std::error_code ec;
  fs::path candidate;
  // The setting may name either the library itself or the folder that holds it.
  if (value) candidate = fs::is_directory(*value, ec) ? *value / kLibraryFile : *value;
  else if (folder) candidate = *folder / kLibraryFile;
  else return std::unexpected(missing(fmt::format("no data directory to search for {}; set {}", kLibraryFile, kLibraryVariable)));
  if (!fs::is_regular_file(candidate, ec)) {
    return std::unexpected(missing(fmt::format("{} not found (install the Revopoint 3DCamera SDK there or set {})",
                                               candidate.string(), kLibraryVariable)));
  }
  return candidate;
}

Sdk::~Sdk() {
  // The context must go first, because deleteSystem is code inside the library that dlclose may
  // unmap.
  if (system_) api_.deleteSystem(system_);
  if (handle_) dlclose(handle_);
}

// Returns the cached instance when the resolved path is unchanged; otherwise loads a new one and
// replaces the cache only after every step has succeeded, so a failed load leaves the earlier
// instance in place.
ScanResult<std::shared_ptr<Sdk>> Sdk::shared(const LibrarySource& source) {
  auto path = resolve_library(source);
  if (!path) return std::unexpected(path.error());
  std::lock_guard lock(g_shared_mutex);
  if (g_shared && g_shared->path_ == *path) return g_shared;
  std::error_code ec;
  // dlopen searches the system library folders for a name without a slash. An absolute path makes
  // it open the very file that resolve_library checked.
  fs::path abs = fs::absolute(*path, ec);
  if (ec) abs = *path;
  // RTLD_NOW makes unresolved symbols fail here instead of at a later call, and RTLD_LOCAL keeps
  // the vendor's symbols out of lookups by other libraries.
  void* handle = dlopen(abs.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto fail = [&](std::string why) { return std::unexpected(missing(fmt::format("cannot load {}: {}", path->string(), why))); };
  if (!handle) {
    const char* e = dlerror();
    return fail(e ? e : "unknown loader error");
  }
  std::shared_ptr<Sdk> sdk(new Sdk());
  sdk->path_ = *path;
  // Api is filled as a plain array of pointers, so kNames must follow the order of its fields. The
  // assertion below catches a differing count but not two swapped names.
  void** slots = reinterpret_cast<void**>(&sdk->api_);
  static constexpr std::array<const char*, 23> kNames = {
      "createSystem",           "deleteSystem",         "systemCreateCameraInfoList", "systemDeleteCameraInfoList",
      "systemConnectCamera",    "systemDisconnectCamera", "cameraCreateStreamInfoList", "cameraDeleteStreamInfoList",
      "cameraStartStream",      "cameraStopStream",     "cameraGetFrame",             "cameraReleaseFrame",
      "cameraGetPropertyRange", "cameraSetProperty",    "cameraGetPropertyExtension", "cameraGetStreamIntrinsics",
      "frameGetTimestamp",      "frameGetData",         "frameGetDataByFormat",       "frameGetDataSize",
      "frameGetWidth",          "frameGetHeight",       "frameGetFormat"};
  static_assert(sizeof(Api) == kNames.size() * sizeof(void*));
  for (size_t i = 0; i < kNames.size(); ++i) {
    // Clears any older message, so that the text read after a failed dlsym belongs to this symbol.
    dlerror();
    void* sym = dlsym(handle, kNames[i]);
    if (!sym) {
      const char* e = dlerror();
      // The loader's text is copied before dlclose, which may overwrite it.
      std::string why = fmt::format("symbol `{}`: {}", kNames[i], e ? e : "not found");
      dlclose(handle);
      return fail(std::move(why));
    }
    std::memcpy(&slots[i], &sym, sizeof(void*));
  }
  sdk->system_ = sdk->api_.createSystem();
  if (!sdk->system_) {
    dlclose(handle);
    return fail("createSystem returned no context");
  }
  // Set last: the failure paths above close the handle themselves, and ~Sdk must not close it a
  // second time when sdk goes out of scope.
  sdk->handle_ = handle;
  g_shared = sdk;  // the previous one lives on while its devices hold it
  return sdk;
}

// Reads three 32-byte text fields at offsets 0, 32 and 64. The id is the serial, or the third
// field if the serial is blank; open compares against this same id.
DeviceInfo device_info(std::span<const uint8_t, 160> record) {
  auto c_text = [&](size_t off) {
    const char* p = reinterpret_cast<const char*>(record.data() + off);
    // A field that fills all 32 bytes has no terminator, so the length is capped to keep out of
    // the next field.
    const std::string_view raw(p, strnlen(p, 32));
    return std::string(qv_base::trim_ascii(qv_base::utf8_lossy(raw)));
  };
  const std::string model = c_text(0), serial = c_text(32);
  DeviceInfo d;
  d.backend = "revopoint-sdk";
  d.id = serial.empty() ? c_text(64) : serial;
  d.name = model.empty() ? "Revopoint" : "Revopoint " + model;
  if (!serial.empty()) d.serial = serial;
  return d;
}

// Prefers format 2, then the higher frame rate, then more pixels. Format 2 at 10 fps beats format
// 3 at 30 fps, and 640x400 at 30 fps beats 1280x800 at 15 fps in the same format. Returns nothing
// if no profile has a depth format and a positive size.
std::optional<StreamInfo> choose_profile(std::span<const StreamInfo> profiles) {
  std::optional<StreamInfo> best;
  auto key = [](const StreamInfo& s) {
    return std::tuple(s.format == 2, total_order(s.fps), static_cast<int64_t>(s.width) * s.height);
  };
  for (const auto& p : profiles) {
    if (!depth_format(p.format) || p.width <= 0 || p.height <= 0) continue;
    // With >=, the later of two equal profiles wins.
    if (!best || key(p) >= key(*best)) best = p;
  }
  return best;
}

float exposure_value(uint32_t us, std::optional<std::pair<float, float>> range) {
  if (!range) return static_cast<float>(us);
  const auto [m, M] = *range;
  // A negative minimum is taken to mean that the property counts in powers of two of a second:
  // 10000 us is 0.01 s, log2 gives -6.64, and -7 is sent. Zero is raised to 1 us, because log2(0)
  // is minus infinity.
  float v = m >= 0 ? static_cast<float>(us)
                   : static_cast<float>(std::round(std::log2(std::max<double>(us, 1) * 0.000001)));
  // std::clamp requires low <= high, so a reversed or NaN range is not applied.
  if (M >= m) v = std::clamp(v, m, M);
  return v;
}

// Rounds down to whole milliseconds, so 1.5 ms becomes 1 and anything below 1 ms becomes 0.
// Negative waits become 0, and waits beyond the 32-bit range stop at INT32_MAX.
int32_t timeout_ms(std::chrono::nanoseconds t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t);
  const int64_t ms = s.count() * 1000 + (t - s).count() / 1'000'000;
  return static_cast<int32_t>(std::clamp<int64_t>(ms, 0, INT32_MAX));
}

// --- backend -----------------------------------------------------------------

ScanResult<void> RevopointSdkBackend::availability() {
  // Loading is the test: success means that every symbol was found and a context exists, and the
  // instance stays cached for list and open.
  auto s = Sdk::shared(source_);
  if (!s) return std::unexpected(s.error());
  return {};
}

namespace {
// Calls `each` for every camera record of one list, under the Sdk lock.
template <class F>
void with_cameras(Sdk& sdk, F&& each) {
  std::lock_guard lock(sdk.lock());
  int32_t count = 0;
  void* list = sdk.api().systemCreateCameraInfoList(sdk.system(), &count);
  if (!list) return;
  const auto* bytes = static_cast<const uint8_t*>(list);
  for (int32_t i = 0; i < std::min(count, kMaxCameras); ++i) {
    // The span points into the vendor's list and is dead once the list is deleted below, so the
    // callback must copy what it keeps. It returns false to stop early.
    if (!each(std::span<const uint8_t, 160>(bytes + static_cast<size_t>(i) * kCameraRecord, kCameraRecord))) break;
  }
  sdk.api().systemDeleteCameraInfoList(list);
}
}  // namespace

ScanResult<std::vector<DeviceInfo>> RevopointSdkBackend::list() {
  std::vector<DeviceInfo> out;
  auto s = Sdk::shared(source_);
  // A library that cannot be loaded counts as no cameras; availability reports the reason.
  if (!s) return out;
  with_cameras(**s, [&](std::span<const uint8_t, 160> r) {
    out.push_back(device_info(r));
    return true;
  });
  return out;
}

ScanResult<std::unique_ptr<ScannerDevice>> RevopointSdkBackend::open(std::string_view device_id) {
  auto s = Sdk::shared(source_);
  if (!s) return std::unexpected(s.error());
  Sdk& sdk = **s;
  std::optional<DeviceInfo> info;
  void* camera = nullptr;
  with_cameras(sdk, [&](std::span<const uint8_t, 160> r) {
    auto d = device_info(r);
    if (d.id != device_id) return true;
    info = d;
    // Connecting happens inside the callback because the SDK is given a pointer to the record,
    // which lives only as long as the list.
    camera = sdk.api().systemConnectCamera(sdk.system(), r.data());
    return false;
  });
  // info without camera means that the id was found but the connection failed, which gets a
  // different error from an unknown id.
  if (!info) return std::unexpected(ScanError::of(ScanErrorKind::DeviceNotFound, std::string(device_id)));
  if (!camera) {
    return std::unexpected(device(fmt::format(
        "systemConnectCamera failed for {} ({}): the device may be in use by another program (e.g. Revo Scan)", info->name,
        device_id)));
  }
  return std::unique_ptr<ScannerDevice>(new RevopointDevice(*info, *s, camera));
}

// --- device ------------------------------------------------------------------

RevopointDevice::RevopointDevice(DeviceInfo info, std::shared_ptr<Sdk> sdk, void* camera)
    : info_(std::move(info)), sdk_(std::move(sdk)), camera_(camera) {}

// The stream is stopped before its camera is disconnected. sdk_ is still held here, so the library
// remains loaded for both calls.
RevopointDevice::~RevopointDevice() {
  stop();
  std::lock_guard lock(sdk_->lock());
  sdk_->api().systemDisconnectCamera(sdk_->system(), camera_);
}

// Does nothing when already streaming. On failure after the stream has opened it is stopped again,
// so stream_ is set only for a fully configured stream.
ScanResult<void> RevopointDevice::start() {
  if (stream_) return {};
  const Api& a = sdk_->api();
  int32_t count = 0;
  std::vector<StreamInfo> profiles;
  if (void* list = a.cameraCreateStreamInfoList(camera_, kDepthStream, &count)) {
    // A negative count becomes 0 and a large one is capped, which bounds the copy. The profiles
    // are copied so that the vendor list can be freed at once.
    const auto n = std::clamp(count, 0, kMaxProfiles);
    profiles.resize(static_cast<size_t>(n));
    std::memcpy(profiles.data(), list, profiles.size() * sizeof(StreamInfo));
    a.cameraDeleteStreamInfoList(list);
  }
  static_assert(sizeof(StreamInfo) == 16);
  const auto chosen = choose_profile(profiles);
  if (!chosen) return std::unexpected(device(fmt::format("the camera offers no Z16 depth profile ({} profiles)", profiles.size())));
  void* stream = a.cameraStartStream(camera_, kDepthStream, &*chosen, nullptr, nullptr);
  if (!stream) {
    return std::unexpected(device(fmt::format("cameraStartStream failed for the {}x{} depth profile", chosen->width, chosen->height)));
  }
  // Every error from here on must leave through this lambda, or the vendor stream would stay open.
  auto fail = [&](ScanError e) -> ScanResult<void> {
    a.cameraStopStream(stream);
    stream_ = nullptr;
    return std::unexpected(std::move(e));
  };
  std::array<uint8_t, 40> intr{};
  if (int32_t r = a.cameraGetStreamIntrinsics(camera_, kDepthStream, intr.data()); r != 0) {
    return fail(vendor("cameraGetStreamIntrinsics(DEPTH)", r));
  }
  // The block holds two 16-bit sizes, then a 3x3 matrix by rows: fx at 0, cx at 2, fy at 4, cy at
  // 5.
  float m[9];
  std::memcpy(&stream_w_, intr.data(), 2);
  std::memcpy(&stream_h_, intr.data() + 2, 2);
  std::memcpy(m, intr.data() + 4, sizeof m);
  // Written as a negated comparison so that NaN is refused as well.
  if (!(m[0] > 0) || !(m[4] > 0)) {
    return fail(device(fmt::format("the SDK reports invalid depth intrinsics fx {} fy {}", m[0], m[4])));
  }
  std::array<uint8_t, 1032> ext{};
  if (int32_t r = a.cameraGetPropertyExtension(camera_, kDepthScaleExtension, ext.data()); r != 0) {
    return fail(vendor("cameraGetPropertyExtension(DEPTH_SCALE)", r));
  }
  float scale;
  std::memcpy(&scale, ext.data(), 4);
  if (!std::isfinite(scale) || !(scale > 0)) return fail(device(fmt::format("the SDK reports depth scale {}", scale)));
  stream_ = stream;
  // An exposure requested before start was only remembered; it is applied now that a stream
  // exists.
  if (exposure_us_) {
    if (auto r = apply_exposure(*exposure_us_); !r) return fail(r.error());
  }
  fx_ = m[0], cx_ = m[2], fy_ = m[4], cy_ = m[5];
  depth_scale_ = scale;
  return {};
}

ScanResult<void> RevopointDevice::apply_exposure(uint32_t us) {
  const Api& a = sdk_->api();
  float m = 0, M = 0;
  alignas(8) std::array<uint8_t, 8> third{};
  std::optional<std::pair<float, float>> range;
  // If the range cannot be read, range stays empty and exposure_value passes the microseconds on
  // unclamped.
  if (a.cameraGetPropertyRange(camera_, kDepthStream, kExposureProperty, &m, &M, third.data()) == 0) range = {m, M};
  if (int32_t r = a.cameraSetProperty(camera_, kDepthStream, kExposureProperty, exposure_value(us, range)); r != 0) {
    return std::unexpected(vendor("cameraSetProperty(EXPOSURE)", r));
  }
  return {};
}

ScanResult<void> RevopointDevice::set_exposure_us(uint32_t us) {
  // Remembered even if applying it fails, so the next start tries it again.
  exposure_us_ = us;
  if (stream_) return apply_exposure(us);
  return {};
}

void RevopointDevice::stop() {
  // Makes repeated calls harmless, which lets the destructor call stop in any state.
  if (!stream_) return;
  sdk_->api().cameraStopStream(stream_);
  stream_ = nullptr;
}

// Three outcomes: a frame, an empty optional when none came in time, or an error. The caller can
// simply poll again after an empty result.
ScanResult<std::optional<DepthFrame>> RevopointDevice::next_frame(std::chrono::nanoseconds timeout) {
  if (!stream_) return std::unexpected(device("the depth stream is not started"));
  const Api& a = sdk_->api();
  void* frame = nullptr;
  const int32_t r = a.cameraGetFrame(stream_, &frame, timeout_ms(timeout));
  if (r == kFrameTimeout || (r == 0 && !frame)) {
    if (frame) a.cameraReleaseFrame(stream_, frame);
    return std::optional<DepthFrame>{};
  }
  if (r != 0) {
    if (frame) a.cameraReleaseFrame(stream_, frame);
    return std::unexpected(vendor("cameraGetFrame", r));
  }
  // Releases the frame on every return below. The depth values are copied out first, since data
  // belongs to the frame.
  struct FrameGuard {
    const Api& a;
    void* stream;
    void* frame;
    ~FrameGuard() { a.cameraReleaseFrame(stream, frame); }
  } guard{a, stream_, frame};
  const int32_t format = a.frameGetFormat(frame), w = a.frameGetWidth(frame), h = a.frameGetHeight(frame);
  const int32_t size = a.frameGetDataSize(frame);
  if (w < 0 || h < 0) return std::unexpected(device(fmt::format("frame of {}x{} pixels", w, h)));
  if (!depth_format(format)) return std::unexpected(device(fmt::format("frame format {:#x} has no depth", format)));
  // In 64 bits: two i32 sizes multiply beyond 32 bits.
  const uint64_t need = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 2;
  // Checked before the resize below, so a wild size reported by the SDK cannot cause a huge
  // allocation.
  if (need > kFrameBudget) {
    return std::unexpected(device(fmt::format("depth frame {}x{} is larger than {} bytes", w, h, kFrameBudget)));
  }
  if (size < 0 || static_cast<uint64_t>(size) < need) {
    return std::unexpected(device(fmt::format("depth frame {}x{} with {} bytes", w, h, size)));
  }
  const void* data = format == 2 ? a.frameGetData(frame) : a.frameGetDataByFormat(frame, 0);
  if (!data) return std::unexpected(device("frame without depth data"));
  const auto* bytes = static_cast<const uint8_t*>(data);
  DepthFrame out;
  out.depth.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (size_t i = 0; i < out.depth.size(); ++i) {
    // Pixels are little-endian 16-bit values: bytes 0x34 0x12 give 0x1234, or 4660, before
    // scaling.
    const uint16_t v = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    out.depth[i] = v == 0 ? 0.0f : static_cast<float>(v) * depth_scale_;
  }
  // The intrinsics belong to the stream size, which can differ from the frame's. A 640-wide frame
  // from a 1280-wide stream gives sx 0.5 and halves fx and cx. A reported size of 0 means no
  // scaling.
  const float sx = stream_w_ == 0 ? 1.0f : static_cast<float>(w) / stream_w_;
  const float sy = stream_h_ == 0 ? 1.0f : static_cast<float>(h) / stream_h_;
  out.intrinsics = CameraIntrinsics{static_cast<uint32_t>(w), static_cast<uint32_t>(h), fx_ * sx, fy_ * sy, cx_ * sx, cy_ * sy};
  return std::optional<DepthFrame>{std::move(out)};
}

std::string RevopointDevice::debug() const {
  return fmt::format("RevopointDevice {{ info: {}, streaming: {} }}", info_.id, stream_ != nullptr);
}

}  // namespace qv_scanner::revopoint_sdk
