#pragma once
// Depth capture from the scanner's V4L2 node: the camera's native formats
// and rates, mmap streaming with a capture thread ("qv-usb-capture") that
// feeds a bounded `FrameRing`, and the extension-unit requests through the
// UVC driver's UVCIOC_CTRL_QUERY. Every platform call goes through
// `V4l2Api`, so tests drive the same code against a fake camera.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "qv_scanner/revopoint_usb/xu.hpp"
#include "qv_scanner/scanner.hpp"

namespace qv_scanner::revopoint_usb {

// The platform calls; each answers -1 with errno set on failure, like the system's.
struct V4l2Api {
  std::function<int(const std::string& path)> open;  // read/write, non-blocking
  std::function<int(int fd)> close;
  std::function<int(int fd, unsigned long request, void* arg)> ioctl;
  std::function<void*(size_t length, int fd, off_t offset)> mmap;  // MAP_FAILED on failure
  std::function<int(void* addr, size_t length)> munmap;
  std::function<int(int fd, int timeout_ms)> poll;  // > 0 readable, 0 timed out
};
V4l2Api system_v4l2();

// Largest sample a camera may announce; the scanner's biggest is 2,880,000 bytes.
inline constexpr size_t kSampleBudget = 8u << 20;
inline constexpr uint32_t kKernelBuffers = 4;

// errno of a failing call: ENODEV/ENXIO/ENOENT device lost, EACCES/EPERM
// access denied (video group advice), EBUSY in use by another program.
ScanError errno_error(std::string_view context, int err);
// Errors a node shows while it is still coming up or going away.
bool transient_errno(int err);

// Oldest-first queue of samples that keeps the newest `capacity` and
// reuses the buffers of dropped and taken samples.
class FrameRing {
 public:
  void set_capacity(size_t n);
  void clear();
  // `fill` writes the sample into the buffer it is given.
  ScanResult<void> push_with(uint64_t time_us, const std::function<ScanResult<void>(std::vector<uint8_t>&)>& fill);
  std::optional<uint64_t> pop_into(std::vector<uint8_t>& buffer);
  size_t size() const { return frames_.size(); }
  size_t spare() const { return spare_.size(); }

 private:
  size_t cap() const { return capacity_ == 0 ? 1 : capacity_; }
  std::deque<std::pair<std::vector<uint8_t>, uint64_t>> frames_;
  std::vector<std::vector<uint8_t>> spare_;
  size_t capacity_ = 0;
};

struct OpenFailure {
  ScanError error;
  bool transient = false;
};

struct NativeType {
  uint32_t fourcc = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t interval_num = 0;  // frame interval in seconds = num / den
  uint32_t interval_den = 0;
  double fps() const { return interval_num == 0 ? 0.0 : static_cast<double>(interval_den) / interval_num; }
};

class Capture final : public XuTransport {
 public:
  ~Capture() override;
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  ScanResult<std::vector<NativeType>> native_types();
  // The sample size of the chosen type; none when the camera has no such type.
  ScanResult<std::optional<size_t>> set_format(uint32_t width, uint32_t height, uint32_t fourcc);
  ScanResult<void> set_fps(uint32_t fps);
  ScanResult<void> start(uint32_t capacity);
  void stop();
  // (byte count, time in microseconds) of the oldest sample, copied into `buffer`.
  ScanResult<std::optional<std::pair<size_t, uint64_t>>> next(std::chrono::nanoseconds timeout,
                                                               std::vector<uint8_t>& buffer);
  std::optional<std::string> vendor_unit() const override { return unit_missing_; }
  ScanResult<void> query(uint8_t selector, XuRequest request) override;

  friend std::expected<std::unique_ptr<Capture>, OpenFailure> open_capture(const V4l2Api&, const std::string&,
                                                                          std::span<const uint8_t>);

 private:
  Capture(V4l2Api api, int fd, std::string node, std::optional<std::string> unit_missing);
  void run();
  void unmap();
  void store_error(ScanError e);

  V4l2Api api_;
  int fd_ = -1;
  std::string node_;
  std::optional<std::string> unit_missing_;
  std::optional<NativeType> format_;
  std::vector<std::pair<void*, size_t>> maps_;
  bool started_ = false;
  std::atomic<bool> halt_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  FrameRing ring_;
  std::optional<ScanError> error_;
};

// Opens the capture node; `descriptors` is the USB configuration descriptor
// block of the scanner, where the extension unit is looked for.
std::expected<std::unique_ptr<Capture>, OpenFailure> open_capture(const V4l2Api& api, const std::string& node,
                                                                  std::span<const uint8_t> descriptors);

}  // namespace qv_scanner::revopoint_usb
