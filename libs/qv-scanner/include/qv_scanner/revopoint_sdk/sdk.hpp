#pragma once
// The "revopoint-sdk" backend: the vendor's closed camera library, loaded
// at run time with dlopen from a folder the user chose (QV_REVOPOINT_SDK,
// else the per-user folder "quorvex/revopoint-sdk"), never from device or
// file data. One loaded library is shared by every device; without it the
// backend answers SdkMissing and lists nothing.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qv_scanner/scanner.hpp"

namespace qv_scanner::revopoint_sdk {

inline constexpr const char* kLibraryFile = "lib3DCamera.so";
inline constexpr const char* kLibraryVariable = "QV_REVOPOINT_SDK";
// Largest depth frame accepted from the library (its sizes are i32 products).
inline constexpr uint64_t kFrameBudget = 64ull << 20;

struct LibrarySource {
  std::optional<std::filesystem::path> explicit_path;  // none: the default search
};

// The per-user folder: APPDATA (absolute) as an override, else
// $XDG_DATA_HOME, else $HOME/.local/share; joined with "quorvex/revopoint-sdk".
std::optional<std::filesystem::path> default_sdk_dir();
ScanResult<std::filesystem::path> resolve_library(const LibrarySource& source);
std::string_view result_name(int32_t code);

// The entry points, in the order they are resolved.
struct Api {
  void* (*createSystem)();
  void (*deleteSystem)(void*);
  void* (*systemCreateCameraInfoList)(void*, int32_t*);
  void (*systemDeleteCameraInfoList)(void*);
  void* (*systemConnectCamera)(void*, const void*);
  void (*systemDisconnectCamera)(void*, void*);
  void* (*cameraCreateStreamInfoList)(void*, int32_t, int32_t*);
  void (*cameraDeleteStreamInfoList)(void*);
  void* (*cameraStartStream)(void*, int32_t, const void*, void*, void*);
  void (*cameraStopStream)(void*);
  int32_t (*cameraGetFrame)(void*, void**, int32_t);
  void (*cameraReleaseFrame)(void*, void*);
  int32_t (*cameraGetPropertyRange)(void*, int32_t, int32_t, float*, float*, void*);
  int32_t (*cameraSetProperty)(void*, int32_t, int32_t, float);
  int32_t (*cameraGetPropertyExtension)(void*, int32_t, void*);
  int32_t (*cameraGetStreamIntrinsics)(void*, int32_t, void*);
  double (*frameGetTimestamp)(void*);
  const void* (*frameGetData)(void*);
  const void* (*frameGetDataByFormat)(void*, int32_t);
  int32_t (*frameGetDataSize)(void*);
  int32_t (*frameGetWidth)(void*);
  int32_t (*frameGetHeight)(void*);
  int32_t (*frameGetFormat)(void*);
};

class Sdk {
 public:
  ~Sdk();
  Sdk(const Sdk&) = delete;
  Sdk& operator=(const Sdk&) = delete;
  static ScanResult<std::shared_ptr<Sdk>> shared(const LibrarySource& source);
  const Api& api() const { return api_; }
  void* system() const { return system_; }
  const std::filesystem::path& path() const { return path_; }
  std::mutex& lock() { return mutex_; }

 private:
  Sdk() = default;
  std::filesystem::path path_;
  Api api_{};
  void* system_ = nullptr;
  void* handle_ = nullptr;
  std::mutex mutex_;
};

// Model at 0, serial at 32, further id at 64 of a 160-byte camera record.
DeviceInfo device_info(std::span<const uint8_t, 160> record);

struct StreamInfo {
  int32_t format = 0;
  int32_t width = 0;
  int32_t height = 0;
  float fps = 0;
};
// The profile the device streams: format 2 first, then rate, then pixels; the later one wins a tie.
std::optional<StreamInfo> choose_profile(std::span<const StreamInfo> profiles);
// The exposure value sent for u microseconds given the reported range.
float exposure_value(uint32_t us, std::optional<std::pair<float, float>> range);
int32_t timeout_ms(std::chrono::nanoseconds t);

class RevopointDevice final : public ScannerDevice {
 public:
  RevopointDevice(DeviceInfo info, std::shared_ptr<Sdk> sdk, void* camera);
  ~RevopointDevice() override;
  DeviceInfo info() const override { return info_; }
  ScanResult<void> start() override;
  void stop() override;
  ScanResult<std::optional<DepthFrame>> next_frame(std::chrono::nanoseconds timeout) override;
  ScanResult<void> set_exposure_us(uint32_t us) override;
  std::string debug() const;

 private:
  ScanResult<void> apply_exposure(uint32_t us);
  DeviceInfo info_;
  std::shared_ptr<Sdk> sdk_;
  void* camera_;
  std::optional<uint32_t> exposure_us_;
  void* stream_ = nullptr;
  uint16_t stream_w_ = 0, stream_h_ = 0;
  float fx_ = 0, fy_ = 0, cx_ = 0, cy_ = 0;
  float depth_scale_ = 1.0f;
};

class RevopointSdkBackend final : public ScannerBackend {
 public:
  explicit RevopointSdkBackend(LibrarySource source = {}) : source_(std::move(source)) {}
  std::string_view id() const override { return "revopoint-sdk"; }
  ScanResult<void> availability() override;
  ScanResult<std::vector<DeviceInfo>> list() override;
  ScanResult<std::unique_ptr<ScannerDevice>> open(std::string_view device_id) override;
  ScanResult<std::filesystem::path> library_path() const { return resolve_library(source_); }

 private:
  LibrarySource source_;
};

}  // namespace qv_scanner::revopoint_sdk
