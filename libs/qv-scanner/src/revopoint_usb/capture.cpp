/*
 * Reads video samples from a V4L2 camera node and sends UVC extension unit requests over the same
 * file descriptor. open_capture checks the node and builds a Capture; set_format and, if wanted,
 * set_fps choose the stream type, then start maps the kernel buffers and launches a thread. That
 * thread polls, copies filled buffers into a FrameRing and queues them again, while next waits on
 * the condition variable and takes samples out. The ring and the pending error are shared under
 * one mutex, and stop joins the thread before it unmaps the buffers.
 */
#include "qv_scanner/revopoint_usb/capture.hpp"

#include <fcntl.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fmt/format.h>

namespace qv_scanner::revopoint_usb {

V4l2Api system_v4l2() {
  V4l2Api a;
  // O_NONBLOCK makes VIDIOC_DQBUF answer EAGAIN instead of blocking, so the capture thread gets
  // back to its halt_ check.
  a.open = [](const std::string& p) { return ::open(p.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); };
  a.close = [](int fd) { return ::close(fd); };
  // A signal can interrupt an ioctl before it has done its work, so EINTR is retried here and
  // callers see only real failures.
  a.ioctl = [](int fd, unsigned long req, void* arg) {
    int r;
    do r = ::ioctl(fd, req, arg);
    while (r == -1 && errno == EINTR);
    return r;
  };
  a.mmap = [](size_t len, int fd, off_t off) { return ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off); };
  a.munmap = [](void* p, size_t len) { return ::munmap(p, len); };
  a.poll = [](int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, ms);
    // An error flag together with POLLIN still counts as readable, so a frame that is already
    // waiting can be fetched first.
    if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLIN)) {
      errno = ENODEV;  // the node went away under us
      return -1;
    }
    return r;
  };
  return a;
}

// Takes the error number as an argument rather than reading errno, so a caller can save it before
// a close or another call overwrites it. A vanished node, a missing permission and a busy device
// get their own kind or hint; other numbers become a plain Device error.
ScanError errno_error(std::string_view context, int err) {
  const std::string base = fmt::format("{}: {} (errno {})", context, std::strerror(err), err);
  switch (err) {
    case ENODEV:
    case ENXIO:
    case ENOENT:
      return ScanError::of(ScanErrorKind::DeviceLost, base);
    case EACCES:
    case EPERM:
      return ScanError::of(ScanErrorKind::CameraAccessDenied,
                           base + " (no permission to open the camera: add the user to the video group and log in again)");
    case EBUSY:
      return ScanError::of(ScanErrorKind::Device, base + " (another program is using the scanner)");
    default:
      return ScanError::of(ScanErrorKind::Device, base);
  }
}

// Tells whether opening may succeed if tried again shortly, as while a device is enumerating. The
// set is wider than the DeviceLost group above: EAGAIN and EIO are worth a retry although they are
// reported as Device errors.
bool transient_errno(int err) { return err == ENODEV || err == ENXIO || err == ENOENT || err == EAGAIN || err == EIO; }

// --- FrameRing ---------------------------------------------------------------

void FrameRing::set_capacity(size_t n) {
  // A capacity of 0 becomes 1, so the ring can hold at least one frame. Shrinking drops the oldest
  // frames and keeps their buffers for reuse.
  capacity_ = n == 0 ? 1 : n;
  while (frames_.size() > capacity_) {
    spare_.push_back(std::move(frames_.front().first));
    frames_.pop_front();
  }
}

void FrameRing::clear() {
  for (auto& f : frames_) spare_.push_back(std::move(f.first));
  frames_.clear();
}

// Appends one frame whose bytes are written by fill, using a recycled buffer where there is one,
// so steady streaming needs few allocations. A full ring loses its oldest frame: with room for 2
// and frames A and B stored, pushing C leaves B and C. If fill fails, no frame is added and the
// buffer is recycled, but the oldest frame has already made way.
ScanResult<void> FrameRing::push_with(uint64_t time_us,
                                      const std::function<ScanResult<void>(std::vector<uint8_t>&)>& fill) {
  if (frames_.size() >= cap()) {
    spare_.push_back(std::move(frames_.front().first));
    frames_.pop_front();
  }
  std::vector<uint8_t> buf;
  if (!spare_.empty()) {
    buf = std::move(spare_.back());
    spare_.pop_back();
  }
  // clear keeps the allocated memory, so fill gets an empty buffer that usually has the room it
  // needs.
  buf.clear();
  if (auto r = fill(buf); !r) {
    spare_.push_back(std::move(buf));
    return r;
  }
  frames_.emplace_back(std::move(buf), time_us);
  return {};
}

std::optional<uint64_t> FrameRing::pop_into(std::vector<uint8_t>& buffer) {
  if (frames_.empty()) return std::nullopt;
  auto [buf, t] = std::move(frames_.front());
  frames_.pop_front();
  // The caller gets the frame's storage without a copy, and the storage it passed in goes to the
  // spares. Its old contents are not kept.
  std::swap(buf, buffer);
  // Spares beyond the ring's size are freed when buf goes out of scope, which bounds the memory
  // held by repeated pops.
  if (spare_.size() < cap()) spare_.push_back(std::move(buf));
  return t;
}

// --- Capture -----------------------------------------------------------------

namespace {
ScanError device(std::string t) { return ScanError::of(ScanErrorKind::Device, std::move(t)); }
}  // namespace

std::expected<std::unique_ptr<Capture>, OpenFailure> open_capture(const V4l2Api& api, const std::string& node,
                                                                  std::span<const uint8_t> descriptors) {
  const int fd = api.open(node);
  if (fd < 0) {
    // errno is saved at once because the formatting and the close on the failure paths may change
    // it.
    const int err = errno;
    return std::unexpected(OpenFailure{errno_error(fmt::format("open {}", node), err), transient_errno(err)});
  }
  v4l2_capability cap{};
  if (api.ioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) {
    const int err = errno;
    api.close(fd);
    return std::unexpected(OpenFailure{errno_error("VIDIOC_QUERYCAP", err), transient_errno(err)});
  }
  // With V4L2_CAP_DEVICE_CAPS set, capabilities describes the whole device and device_caps just
  // this node. Without this choice a metadata node could pass for a capture node because its
  // sibling can capture.
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
    api.close(fd);
    return std::unexpected(OpenFailure{device(fmt::format("{} is not a streaming video capture node", node)), false});
  }
  std::optional<std::string> missing;
  // A missing extension unit does not stop the opening. The text is stored, video works as usual,
  // and query refuses requests with it.
  if (!has_unit(descriptors)) missing = missing_unit(fmt::format("the USB descriptors of {}", node));
  return std::unique_ptr<Capture>(new Capture(api, fd, node, std::move(missing)));
}

Capture::Capture(V4l2Api api, int fd, std::string node, std::optional<std::string> unit_missing)
    : api_(std::move(api)), fd_(fd), node_(std::move(node)), unit_missing_(std::move(unit_missing)) {}

// The stream has to end before the descriptor is closed, since the thread and the clean-up in stop
// still use it.
Capture::~Capture() {
  stop();
  if (fd_ >= 0) api_.close(fd_);
}

// Walks three nested lists: pixel formats, the sizes of each format, and the intervals of each
// size. The driver ends each list with EINVAL, so that number means done and other numbers are
// failures. Entries keep the driver's order, which the tie rules in set_format and set_fps depend
// on.
ScanResult<std::vector<NativeType>> Capture::native_types() {
  std::vector<NativeType> out;
  for (uint32_t fi = 0;; ++fi) {
    v4l2_fmtdesc fd{};
    fd.index = fi;
    fd.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (api_.ioctl(fd_, VIDIOC_ENUM_FMT, &fd) != 0) {
      if (errno == EINVAL) break;
      return std::unexpected(errno_error("VIDIOC_ENUM_FMT", errno));
    }
    for (uint32_t si = 0;; ++si) {
      v4l2_frmsizeenum fs{};
      fs.index = si;
      fs.pixel_format = fd.pixelformat;
      if (api_.ioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &fs) != 0) {
        if (errno == EINVAL) break;
        return std::unexpected(errno_error("VIDIOC_ENUM_FRAMESIZES", errno));
      }
      if (fs.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;  // UVC cameras list discrete sizes
      for (uint32_t ii = 0;; ++ii) {
        v4l2_frmivalenum fi2{};
        fi2.index = ii;
        fi2.pixel_format = fd.pixelformat;
        fi2.width = fs.discrete.width;
        fi2.height = fs.discrete.height;
        if (api_.ioctl(fd_, VIDIOC_ENUM_FRAMEINTERVALS, &fi2) != 0) {
          if (errno == EINVAL) break;
          return std::unexpected(errno_error("VIDIOC_ENUM_FRAMEINTERVALS", errno));
        }
        // Stepwise or continuous intervals have no single value to record, so such a size adds no
        // entries.
        if (fi2.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
        out.push_back({fd.pixelformat, fs.discrete.width, fs.discrete.height, fi2.discrete.numerator,
                       fi2.discrete.denominator});
      }
    }
  }
  return out;
}

namespace {
ScanResult<void> set_interval(const V4l2Api& api, int fd, const NativeType& t) {
  v4l2_streamparm p{};
  p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  p.parm.capture.timeperframe.numerator = t.interval_num;
  p.parm.capture.timeperframe.denominator = t.interval_den;
  if (api.ioctl(fd, VIDIOC_S_PARM, &p) != 0) return std::unexpected(errno_error("VIDIOC_S_PARM", errno));
  return {};
}
}  // namespace

// Picks the listed type of this exact size and format with the highest rate and applies it. An
// empty optional means the camera does not offer the type, which lets the caller try another; an
// error means a call failed or the sample size is over budget. On success the result is the
// driver's sample size in bytes, and format_ is the base for set_fps.
ScanResult<std::optional<size_t>> Capture::set_format(uint32_t width, uint32_t height, uint32_t fourcc) {
  auto types = native_types();
  if (!types) return std::unexpected(types.error());
  const NativeType* best = nullptr;
  for (const auto& t : *types) {
    if (t.fourcc != fourcc || t.width != width || t.height != height) continue;
    if (!best || t.fps() >= best->fps()) best = &t;  // the later one wins a tie
  }
  if (!best) return std::optional<size_t>{};
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.width = width;
  f.fmt.pix.height = height;
  f.fmt.pix.pixelformat = fourcc;
  f.fmt.pix.field = V4L2_FIELD_NONE;
  if (api_.ioctl(fd_, VIDIOC_S_FMT, &f) != 0) return std::unexpected(errno_error("VIDIOC_S_FMT", errno));
  // VIDIOC_S_FMT may succeed with adjusted values written back into f, so the answer has to be
  // compared with the request.
  if (f.fmt.pix.width != width || f.fmt.pix.height != height || f.fmt.pix.pixelformat != fourcc) {
    return std::optional<size_t>{};  // the driver substituted another type
  }
  if (f.fmt.pix.sizeimage > kSampleBudget) {
    return std::unexpected(device(fmt::format("the camera announces samples of {} bytes (at most {})",
                                              f.fmt.pix.sizeimage, kSampleBudget)));
  }
  // The interval is set after the format, because a format change can reset the driver's frame
  // interval.
  if (auto r = set_interval(api_, fd_, *best); !r) return std::unexpected(r.error());
  format_ = *best;
  return std::optional<size_t>{f.fmt.pix.sizeimage};
}

// Moves to the listed interval nearest to fps, keeping size and format. It does nothing without a
// prior set_format or when fps is 0. With rates of 15 and 25 listed in that order and 20
// requested, both are 5 away and 15 stays.
ScanResult<void> Capture::set_fps(uint32_t fps) {
  if (!format_ || fps == 0) return {};
  auto types = native_types();
  if (!types) return std::unexpected(types.error());
  const NativeType* best = nullptr;
  for (const auto& t : *types) {
    if (t.fourcc != format_->fourcc || t.width != format_->width || t.height != format_->height) continue;
    if (!best || std::abs(t.fps() - fps) < std::abs(best->fps() - fps)) best = &t;  // first of equals
  }
  if (!best) return {};
  if (auto r = set_interval(api_, fd_, *best); !r) return r;
  format_ = *best;
  return {};
}

// Drops the mappings first, then asks for 0 buffers, which tells the driver to free its own.
// Buffers left allocated would make a later format change or start fail as busy. It also runs
// after a partly failed start, when maps_ holds only the buffers mapped so far.
void Capture::unmap() {
  for (auto [p, len] : maps_) api_.munmap(p, len);
  maps_.clear();
  v4l2_requestbuffers rb{};
  rb.count = 0;
  rb.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  rb.memory = V4L2_MEMORY_MMAP;
  api_.ioctl(fd_, VIDIOC_REQBUFS, &rb);
}

// Requests, maps and queues the kernel buffers, turns streaming on and starts the thread. Calling
// it on a running stream does nothing. Failures after the buffer request go through fail, which
// undoes the mappings.
ScanResult<void> Capture::start(uint32_t capacity) {
  if (started_) return {};
  v4l2_requestbuffers rb{};
  rb.count = kKernelBuffers;
  rb.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  rb.memory = V4L2_MEMORY_MMAP;
  if (api_.ioctl(fd_, VIDIOC_REQBUFS, &rb) != 0) return std::unexpected(errno_error("VIDIOC_REQBUFS", errno));
  auto fail = [&](ScanError e) -> ScanResult<void> {
    unmap();
    return std::unexpected(std::move(e));
  };
  // The driver may grant a different number than requested, so the count it wrote back is checked
  // and used from here on.
  if (rb.count == 0 || rb.count > 32) return fail(device(fmt::format("the camera granted {} buffers", rb.count)));
  for (uint32_t i = 0; i < rb.count; ++i) {
    v4l2_buffer b{};
    b.index = i;
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    if (api_.ioctl(fd_, VIDIOC_QUERYBUF, &b) != 0) return fail(errno_error("VIDIOC_QUERYBUF", errno));
    if (b.length == 0 || b.length > kSampleBudget) {
      return fail(device(fmt::format("the camera buffer of {} bytes exceeds {}", b.length, kSampleBudget)));
    }
    void* p = api_.mmap(b.length, fd_, static_cast<off_t>(b.m.offset));
    if (p == MAP_FAILED) return fail(errno_error("mmap", errno));
    // Recorded before the buffer is queued, so that fail also unmaps this one if queueing goes
    // wrong.
    maps_.emplace_back(p, b.length);
    if (api_.ioctl(fd_, VIDIOC_QBUF, &b) != 0) return fail(errno_error("VIDIOC_QBUF", errno));
  }
  {
    // The ring is sized and an old error dropped before the thread exists, so next cannot report a
    // failure from an earlier stream.
    std::lock_guard lock(mutex_);
    ring_.set_capacity(capacity);
    error_.reset();
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (api_.ioctl(fd_, VIDIOC_STREAMON, &type) != 0) return fail(errno_error("VIDIOC_STREAMON", errno));
  // Must be cleared before the thread starts, or run would leave its loop at once after an earlier
  // stop.
  halt_ = false;
  thread_ = std::thread([this] { run(); });
  started_ = true;
  return {};
}

// Hands an error to next and blocks the capture thread until it is taken. Without the wait, a lost
// device would make run spin through the same failing poll.
void Capture::store_error(ScanError e) {
  std::unique_lock lock(mutex_);
  if (!error_) error_ = std::move(e);  // the first error explains the rest
  cv_.notify_all();
  // Reading halts until the error was taken (or the capture stops).
  cv_.wait(lock, [&] { return !error_ || halt_; });
}

void Capture::run() {
  pthread_setname_np(pthread_self(), "qv-usb-capture");
  while (!halt_) {
    // The 50 ms limit bounds how long an idle thread takes to notice halt_, and so how long stop
    // waits in join.
    const int r = api_.poll(fd_, 50);
    if (r == 0) continue;
    if (r < 0) {
      if (errno == EINTR) continue;
      store_error(errno_error("poll", errno));
      continue;
    }
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    if (api_.ioctl(fd_, VIDIOC_DQBUF, &b) != 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      store_error(errno_error("VIDIOC_DQBUF", errno));
      continue;
    }
    if (b.index < maps_.size()) {
      const auto [p, len] = maps_[b.index];
      const size_t used = std::min<size_t>(b.bytesused, len);  // never read past the mapping
      // The driver's time stamp in microseconds: 12 s and 345 us give 12000345. A negative value
      // is stored as 0.
      const int64_t us = static_cast<int64_t>(b.timestamp.tv_sec) * 1'000'000 + b.timestamp.tv_usec;
      {
        // The bytes are copied under the lock, before the buffer is queued again, because the
        // driver may overwrite it from then on.
        std::lock_guard lock(mutex_);
        (void)ring_.push_with(us < 0 ? 0 : static_cast<uint64_t>(us), [&](std::vector<uint8_t>& out) -> ScanResult<void> {
          out.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + used);
          return {};
        });
      }
      cv_.notify_all();
    }
    // The buffer goes back even when its index was out of range and nothing was copied; otherwise
    // the driver would run out of buffers to fill.
    if (api_.ioctl(fd_, VIDIOC_QBUF, &b) != 0) {
      store_error(errno_error("VIDIOC_QBUF", errno));
      continue;
    }
  }
}

// Order matters: the thread is joined before streaming is turned off and the buffers are unmapped,
// since it may still be copying from them. Afterwards start can be called again.
void Capture::stop() {
  if (!started_) return;
  started_ = false;
  {
    // Setting halt_ under the mutex keeps store_error from checking its condition and then missing
    // the wake-up, which would leave join waiting forever.
    std::lock_guard lock(mutex_);
    halt_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  api_.ioctl(fd_, VIDIOC_STREAMOFF, &type);
  unmap();
  std::lock_guard lock(mutex_);
  ring_.clear();
  error_.reset();
}

// Waits up to timeout for a sample and swaps it into buffer, giving its size and time stamp. An
// empty optional means the time ran out. Samples already in the ring are handed out before a
// stored error, so frames captured ahead of a failure are not lost.
ScanResult<std::optional<std::pair<size_t, uint64_t>>> Capture::next(std::chrono::nanoseconds timeout,
                                                                     std::vector<uint8_t>& buffer) {
  if (!started_) return std::unexpected(device("the video stream is not started"));
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, timeout, [&] { return ring_.size() > 0 || error_.has_value(); });
  if (auto t = ring_.pop_into(buffer)) return std::optional<std::pair<size_t, uint64_t>>{{buffer.size(), *t}};
  if (error_) {
    // Taking the error clears it, which is the condition the capture thread waits for in
    // store_error.
    ScanError e = std::move(*error_);
    error_.reset();
    lock.unlock();
    cv_.notify_all();  // the capture thread reads on
    return std::unexpected(std::move(e));
  }
  return std::optional<std::pair<size_t, uint64_t>>{};
}

// Sends one request to the extension unit through uvcvideo. SET_CUR and GET_CUR use the caller's
// line of kXuLine bytes in place; GET_LEN and GET_INFO go through a local buffer and are decoded
// after the call. The pointer in request that belongs to the operation must be set.
ScanResult<void> Capture::query(uint8_t selector, XuRequest request) {
  if (unit_missing_) return std::unexpected(device(*unit_missing_));
  uvc_xu_control_query q{};
  q.unit = kXuUnit;
  q.selector = selector;
  uint8_t small[2] = {0, 0};
  const char* name = "";
  switch (request.op) {
    case XuOp::SetCur:
      q.query = UVC_SET_CUR, q.size = kXuLine, q.data = request.line->data(), name = "SET_CUR";
      break;
    case XuOp::GetCur:
      q.query = UVC_GET_CUR, q.size = kXuLine, q.data = request.line->data(), name = "GET_CUR";
      break;
    case XuOp::GetLen:
      q.query = UVC_GET_LEN, q.size = 2, q.data = small, name = "GET_LEN";
      break;
    case XuOp::GetInfo:
      q.query = UVC_GET_INFO, q.size = 1, q.data = small, name = "GET_INFO";
      break;
  }
  if (api_.ioctl(fd_, UVCIOC_CTRL_QUERY, &q) != 0) {
    return std::unexpected(errno_error(fmt::format("UVCIOC_CTRL_QUERY ({})", name), errno));
  }
  if (request.op == XuOp::GetLen) {
    // The length arrives low byte first: bytes 0x00 and 0x02 give 512.
    const uint16_t n = static_cast<uint16_t>(small[0] | (small[1] << 8));
    if (n == 0) {
      return std::unexpected(device(fmt::format("extension unit {} selector {}: GET_LEN answered {} bytes", kXuUnit, selector, n)));
    }
    *request.length = n;
  } else if (request.op == XuOp::GetInfo) {
    *request.info = small[0] & 0x3;
  }
  return {};
}

}  // namespace qv_scanner::revopoint_usb
