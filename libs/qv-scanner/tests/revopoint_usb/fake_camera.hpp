/*
 * Samples enter through push and wait in a queue until the capture thread polls and dequeues,
 * which copies one into a mapped buffer; queueing that buffer again frees it. One mutex guards the
 * state shared with that thread, and the condition variable wakes poll and drain. Buffers depend
 * on the order of calls: setting the format fixes the sample size, requesting buffers allocates
 * them, and querying gives the offsets that mmap expects. Extension-unit queries arrive through
 * the same ioctl and walk through one open file at a time. The helpers below write the sysfs files
 * that discovery reads.
 */
#pragma once
// An in-memory Revopoint scanner behind `V4l2Api`: the V4L2 formats, mmap
// buffers and DQBUF of the depth node, and the extension-unit file and
// shell protocol over UVCIOC_CTRL_QUERY, with knobs for the faults the
// device must survive. A fake sysfs tree sits next to it.
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qv_scanner/revopoint_usb/capture.hpp"
#include "qv_scanner/revopoint_usb/frame.hpp"
#include "qv_scanner/revopoint_usb/xu.hpp"

namespace qv_scanner::revopoint_usb::testing {

// The camera's factory Pl.bin: ten floats.
inline std::vector<uint8_t> pl_bin() {
  // A 3x3 matrix begins at the second float, which puts fx at 1, cx at 3, fy at 5 and cy at 6.
  const float f[10] = {0, 1100.0f, 0, 400.0f, 0, 1100.0f, 300.0f, 0, 0, 1.0f};
  std::vector<uint8_t> b(40);
  std::memcpy(b.data(), f, 40);
  return b;
}

// The functions from api hold a pointer to this object, so it must outlive the captures that use
// them. Set the knobs before streaming starts, or under the mutex while the capture thread runs.
struct FakeCamera {
  // --- what the camera offers
  std::vector<NativeType> types = {{kY16Fourcc, 800, 600, 1, 30}, {kY16Fourcc, 800, 600, 1, 15}};
  std::map<std::string, std::vector<uint8_t>> files;  // path on the scanner -> bytes
  // Size of each data transfer: a 4-byte length field and up to 56 bytes of file content.
  uint16_t xu_len = 60;
  std::map<uint8_t, uint8_t> xu_info;  // selector -> GET_INFO flags (default 3)
  // --- fault knobs
  int open_errno = 0;                    // open fails with this
  // Zero means lost from the beginning, and no value means the camera stays connected.
  std::optional<size_t> lose_after;      // DQBUF fails with ENODEV after this many frames
  // Replaces the length field alone; the bytes that follow stay the real ones.
  std::optional<uint32_t> chunk_length;  // forced chunk length field
  int get_cur_errno = 0;                 // GET_CUR on selector 2 fails
  int dqbuf_errno_once = 0;              // the next DQBUF fails once
  int set_cur_errno = 0;                 // SET_CUR on selector 7 fails
  size_t sizeimage_extra = 0;            // added to the announced sample size
  // --- what happened
  std::vector<std::string> opened;
  std::vector<std::string> shell;  // shell lines sent, in order
  int closes_of_files = 0;
  int open_fds = 0;
  int maps = 0;
  int xu_queries = 0;
  // Frame interval of the last rate request. A denominator of 0 shows that no rate was set.
  uint32_t set_num = 0, set_den = 0;

  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::pair<std::vector<uint8_t>, uint64_t>> pending;  // samples waiting for the next DQBUF
  // Counts successful dequeues and is compared with lose_after.
  size_t delivered = 0;

  // The sample may be longer or shorter than a buffer; a longer one is cut when it is dequeued.
  void push(std::vector<uint8_t> sample, uint64_t time_us) {
    {
      std::lock_guard l(mutex);
      pending.emplace_back(std::move(sample), time_us);
    }
    cv.notify_all();
  }
  // Waits until the capture thread took every pending sample.
  void drain() {
    // An empty queue is not enough, since the last sample leaves it while the capture thread is
    // still working on the data. Waiting until each buffer is queued again covers that step. After
    // 2 s the wait ends without reporting a failure.
    std::unique_lock l(mutex);
    cv.wait_for(l, std::chrono::seconds(2), [&] { return pending.empty() && queued.size() == buffers.size(); });
  }

  // The file descriptor is a fixed number that the other calls ignore, so several openings share
  // one set of buffers.
  V4l2Api api() {
    V4l2Api a;
    a.open = [this](const std::string& p) {
      std::lock_guard l(mutex);
      // A refused open is not recorded in opened and does not count as an open descriptor.
      if (open_errno) {
        errno = open_errno;
        return -1;
      }
      opened.push_back(p);
      ++open_fds;
      return 42;
    };
    a.close = [this](int) {
      std::lock_guard l(mutex);
      --open_fds;
      return 0;
    };
    a.ioctl = [this](int, unsigned long req, void* arg) { return ioctl(req, arg); };
    a.mmap = [this](size_t len, int, off_t off) -> void* {
      std::lock_guard l(mutex);
      // The offset is a token and not a position in memory: QUERYBUF hands out index * 4096, so
      // 8192 means buffer 2.
      const size_t i = static_cast<size_t>(off) / 4096;
      if (i >= buffers.size() || len != buffers[i].size()) {
        errno = EINVAL;
        return MAP_FAILED;
      }
      ++maps;
      return buffers[i].data();
    };
    // Only counts, because the memory belongs to the buffers vector.
    a.munmap = [this](void*, size_t) {
      std::lock_guard l(mutex);
      --maps;
      return 0;
    };
    a.poll = [this](int, int ms) {
      std::unique_lock l(mutex);
      // A lost device also makes poll return ready. The caller then dequeues and gets ENODEV,
      // where it would otherwise see nothing but timeouts.
      cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return !pending.empty() || lost(); });
      return pending.empty() && !lost() ? 0 : 1;
    };
    return a;
  }

 private:
  // mmap hands out pointers into these vectors; they stay valid until the next buffer request
  // replaces them.
  std::vector<std::vector<uint8_t>> buffers;
  // Buffers the camera may fill. The others are in the hands of the reader until it queues them
  // again.
  std::set<uint32_t> queued;
  uint32_t sizeimage = 0;
  // State of the one file open on the scanner: opening sets the path and resets the position, and
  // each chunk read moves the position on.
  std::string open_path;
  size_t open_pos = 0;

  // Reads delivered, so callers hold the mutex.
  bool lost() const { return lose_after && delivered >= *lose_after; }
  int fail(int e) {
    errno = e;
    return -1;
  }

  // Each format once, in order of first appearance, since types lists a format again for every
  // size and rate.
  std::vector<uint32_t> fourccs() const {
    std::vector<uint32_t> out;
    for (auto& t : types)
      if (std::find(out.begin(), out.end(), t.fourcc) == out.end()) out.push_back(t.fourcc);
    return out;
  }

  // Holds the mutex for the whole call. The enumerations end the way V4L2 prescribes, with EINVAL
  // for the first index past the end.
  int ioctl(unsigned long req, void* arg) {
    std::unique_lock l(mutex);
    switch (req) {
      case VIDIOC_QUERYCAP: {
        auto* c = static_cast<v4l2_capability*>(arg);
        // V4L2_CAP_DEVICE_CAPS tells the caller that device_caps is filled in as well.
        c->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
        c->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* f = static_cast<v4l2_fmtdesc*>(arg);
        const auto all = fourccs();
        if (f->index >= all.size()) return fail(EINVAL);
        f->pixelformat = all[f->index];
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(arg);
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
        for (auto& t : types)
          if (t.fourcc == s->pixel_format && std::find(sizes.begin(), sizes.end(), std::pair{t.width, t.height}) == sizes.end())
            sizes.emplace_back(t.width, t.height);
        if (s->index >= sizes.size()) return fail(EINVAL);
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete.width = sizes[s->index].first;
        s->discrete.height = sizes[s->index].second;
        return 0;
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* v = static_cast<v4l2_frmivalenum*>(arg);
        std::vector<const NativeType*> m;
        for (auto& t : types)
          if (t.fourcc == v->pixel_format && t.width == v->width && t.height == v->height) m.push_back(&t);
        if (v->index >= m.size()) return fail(EINVAL);
        v->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        v->discrete.numerator = m[v->index]->interval_num;
        v->discrete.denominator = m[v->index]->interval_den;
        return 0;
      }
      case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        // Two bytes per pixel for any format, so 800x600 gives 960000 before the extra is added.
        sizeimage = f->fmt.pix.width * f->fmt.pix.height * 2 + static_cast<uint32_t>(sizeimage_extra);
        f->fmt.pix.sizeimage = sizeimage;
        return 0;
      }
      case VIDIOC_S_PARM: {
        auto* p = static_cast<v4l2_streamparm*>(arg);
        set_num = p->parm.capture.timeperframe.numerator;
        set_den = p->parm.capture.timeperframe.denominator;
        return 0;
      }
      case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        // Drops the old buffers and grants the requested count unchanged. The size comes from the
        // last format call, which therefore has to come first.
        buffers.assign(r->count, std::vector<uint8_t>(sizeimage));
        queued.clear();
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= buffers.size()) return fail(EINVAL);
        b->length = static_cast<uint32_t>(buffers[b->index].size());
        b->m.offset = b->index * 4096;
        return 0;
      }
      case VIDIOC_QBUF:
        queued.insert(static_cast<v4l2_buffer*>(arg)->index);
        // Unlocked before notifying so that a woken thread can take the mutex at once.
        l.unlock();
        cv.notify_all();
        return 0;
      case VIDIOC_DQBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        // Checked before the queue: samples still waiting when the device is lost are not
        // delivered.
        if (lost()) return fail(ENODEV);
        // Waits for a pending sample before failing and leaves it queued, so the next call can
        // deliver it.
        if (dqbuf_errno_once && !pending.empty()) {
          const int e = dqbuf_errno_once;
          dqbuf_errno_once = 0;
          return fail(e);
        }
        if (pending.empty() || queued.empty()) return fail(EAGAIN);
        // Takes the lowest free index, not the one queued longest, so readers must go by the index
        // returned.
        const uint32_t i = *queued.begin();
        queued.erase(queued.begin());
        auto [bytes, t] = std::move(pending.front());
        pending.pop_front();
        ++delivered;
        // A sample of 960100 bytes is cut to a buffer of 960000, and bytesused reports the cut
        // size.
        const size_t n = std::min(bytes.size(), buffers[i].size());
        std::memcpy(buffers[i].data(), bytes.data(), n);
        b->index = i;
        b->bytesused = static_cast<uint32_t>(n);
        // Splits microseconds: 1133334 becomes 1 s and 133334 us.
        b->timestamp.tv_sec = static_cast<time_t>(t / 1'000'000);
        b->timestamp.tv_usec = static_cast<suseconds_t>(t % 1'000'000);
        l.unlock();
        cv.notify_all();
        return 0;
      }
      case VIDIOC_STREAMON:
      case VIDIOC_STREAMOFF:
        return 0;
      case UVCIOC_CTRL_QUERY:
        return xu(*static_cast<uvc_xu_control_query*>(arg));
      default:
        return fail(ENOTTY);
    }
  }

  // Called from ioctl with the mutex held. Failed queries are counted too, so an unchanged count
  // proves that the unit was not contacted.
  int xu(uvc_xu_control_query& q) {
    ++xu_queries;
    if (q.unit != kXuUnit) return fail(ENOENT);
    switch (q.query) {
      case UVC_GET_INFO:
        if (q.size != 1) return fail(EINVAL);
        q.data[0] = xu_info.contains(q.selector) ? xu_info[q.selector] : 3;
        return 0;
      case UVC_GET_LEN:
        if (q.size != 2) return fail(EINVAL);
        q.data[0] = static_cast<uint8_t>(xu_len & 0xFF);
        q.data[1] = static_cast<uint8_t>(xu_len >> 8);
        return 0;
      case UVC_SET_CUR:
        // The size must match the announced length exactly, for reads as well as writes.
        if (q.size != xu_len) return fail(ENOBUFS);
        if (q.selector == kSelShell) {
          if (set_cur_errno) return fail(set_cur_errno);
          // A line may fill the whole transfer without a terminator, so its length is bounded by
          // the size; zero padding is dropped.
          shell.emplace_back(reinterpret_cast<const char*>(q.data), strnlen(reinterpret_cast<const char*>(q.data), q.size));
        } else if (q.selector == kSelOpen) {
          // A first byte of 1 opens the path that follows it. Other values close, which is counted
          // even when no file is open.
          if (q.data[0] == 1) {
            open_path.assign(reinterpret_cast<const char*>(q.data + 1), strnlen(reinterpret_cast<const char*>(q.data + 1), q.size - 1));
            open_pos = 0;
          } else {
            ++closes_of_files;
            open_path.clear();
          }
        }
        return 0;
      case UVC_GET_CUR: {
        if (q.size != xu_len) return fail(ENOBUFS);
        if (get_cur_errno) return fail(get_cur_errno);
        std::memset(q.data, 0, q.size);
        auto it = files.find(open_path);
        // A missing file looks the same as an empty one: the first chunk has length 0.
        const size_t left = it == files.end() ? 0 : it->second.size() - open_pos;
        // A file of 40 bytes takes one chunk of 40 and then one of 0, which marks the end.
        const size_t n = std::min<size_t>(left, kChunkMax);
        const uint32_t field = chunk_length && n > 0 ? *chunk_length : static_cast<uint32_t>(n);
        std::memcpy(q.data, &field, 4);
        if (n) std::memcpy(q.data + 4, it->second.data() + open_pos, n);
        open_pos += n;
        return 0;
      }
      default:
        return fail(EINVAL);
    }
  }
};

// A unique folder removed at the end of the test.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "qv-usbscan-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable buffer of t.
    path = mkdtemp(t.data());
  }
  ~TempDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Creates the parent folders and replaces an existing file. The view carries its length, so zero
// bytes inside descriptors are written too.
inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// USB descriptors: a device descriptor, then the vendor extension unit.
inline std::string descriptors_with_unit(bool unit = true) {
  std::string d(18, '\0');
  d[0] = 18;
  d[1] = 1;
  std::string xu(26, '\0');
  xu[0] = 26;
  xu[1] = 0x24;
  xu[2] = 0x06;
  // Without the unit the GUID below stays the same and just the number differs, so a match has to
  // check both.
  xu[3] = unit ? kXuUnit : 5;
  std::memcpy(xu.data() + 4, kXuGuidBytes.data(), 16);
  return d + xu;
}

// One scanner in a fake sysfs tree: {root}/{name} with interface 0 bound to videoN.
struct FakeUsbDevice {
  std::string name = "1-3.2";
  std::string serial = "RVP1234";
  uint16_t bcd = 0x0419;
  int devnum = 5;
  int video = 0;
  bool unit = true;
  bool with_node = true;
};

// Writes files and removes none, so a device that changes shape must be deleted first. The bus
// number is the part of the name before the dash: 1-3.2 is on bus 1.
inline void add_device(const std::filesystem::path& sysfs, const FakeUsbDevice& d) {
  const auto dir = sysfs / d.name;
  char hex[8];
  write_file(dir / "idVendor", "2207\n");
  write_file(dir / "idProduct", "110c\n");
  std::snprintf(hex, sizeof hex, "%04x\n", d.bcd);
  write_file(dir / "bcdDevice", hex);
  write_file(dir / "busnum", d.name.substr(0, d.name.find('-')) + "\n");
  write_file(dir / "devnum", std::to_string(d.devnum) + "\n");
  if (!d.serial.empty()) write_file(dir / "serial", d.serial + "\n");
  write_file(dir / "descriptors", descriptors_with_unit(d.unit));
  const auto iface = dir / (d.name + ":1.0");
  write_file(iface / "bInterfaceNumber", "00\n");
  if (d.with_node) {
    write_file(iface / "video4linux" / ("video" + std::to_string(d.video)) / "index", "0\n");
    // A second node of the same interface with index 1, which must not be mistaken for the depth
    // node.
    write_file(iface / "video4linux" / ("video" + std::to_string(d.video + 1)) / "index", "1\n");
  }
  // A node on another interface with index 0. It exists even when with_node is false, so discovery
  // has to check the interface number as well as the index.
  const auto other = dir / (d.name + ":1.2");
  write_file(other / "bInterfaceNumber", "02\n");
  write_file(other / "video4linux" / "video9" / "index", "0\n");
}

}  // namespace qv_scanner::revopoint_usb::testing
