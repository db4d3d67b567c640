/*
 * Finds out which recent projects still exist and loads their thumbnails, keeping slow file access
 * off the caller's thread. want() hands paths to two threads, one checking existence and one
 * reading the picture out of the project's zip. Their answers collect in a shared state under its
 * lock until poll() moves them into maps. Those maps have no lock, so want(), poll(), forget() and
 * the queries belong on one thread. A thumbnail goes from pending to pixels to an uploaded
 * texture, or to none if a step fails.
 */
#include "qv_app/screens/recent.hpp"

#include <zip.h>

#include <condition_variable>
#include <deque>
#include <utility>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "qv_ui/harness/image.hpp"

namespace qv_app::screens {
namespace {

using std::filesystem::path;

// PNG stores its numbers with the highest byte first: 00 00 01 00 is 256. Casting before the shift
// keeps a high first byte out of the sign bit of an int.
uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// An error counts as not existing. The overload with an error code does not throw, which matters
// on a thread, where an escaping exception would end the program.
bool file_exists(const path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec) && !ec;
}

}  // namespace

std::optional<Rgba> read_thumbnail(const path& project, const ThumbLimits& limits) {
  int err = 0;
  zip_t* z = zip_open(project.c_str(), ZIP_RDONLY, &err);
  if (!z) return std::nullopt;
  std::optional<Rgba> out;
  zip_stat_t st;
  zip_stat_init(&st);
  // The stated size is checked before memory is reserved for it. At least 24 bytes are needed
  // because the header's height ends at byte 23.
  if (zip_stat(z, "thumbnail.png", 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size >= 24 &&
      st.size <= limits.max_entry_bytes) {
    if (zip_file_t* f = zip_fopen(z, "thumbnail.png", 0)) {
      std::vector<uint8_t> bytes(st.size);
      const zip_int64_t n = zip_fread(f, bytes.data(), bytes.size());
      zip_fclose(f);
      // The sides from the header, before any pixel is decoded.
      static constexpr uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
      // Demands a complete read, the 8-byte signature and, after the 4-byte chunk length, the name
      // IHDR at byte 12; the width and height follow at 16 and 20.
      if (n == static_cast<zip_int64_t>(bytes.size()) && std::equal(kSig, kSig + 8, bytes.begin()) &&
          std::string_view(reinterpret_cast<const char*>(&bytes[12]), 4) == "IHDR") {
        const uint32_t w = be32(&bytes[16]), h = be32(&bytes[20]);
        if (w > 0 && h > 0 && w <= limits.max_side && h <= limits.max_side) {
          if (auto img = qv_ui::harness::decode_png(bytes); img && img->width == w && img->height == h)
            out = Rgba{img->width, img->height, std::move(img->rgba)};
        }
      }
    }
  }
  // Closes the archive without writing anything back to the project.
  zip_discard(z);
  return out;
}

// Shared with the threads, which may outlive the owner while stuck in the
// file system.
struct RecentFiles::Shared {
  std::mutex lock;
  std::condition_variable wake_stat, wake_thumb;
  bool stop = false;
  // existence
  std::optional<std::vector<path>> stat_request;
  std::vector<std::pair<path, bool>> stat_answers;
  bool stat_busy = false;
  // thumbnails
  std::deque<path> thumb_requests;
  std::vector<std::pair<path, std::optional<Rgba>>> thumb_answers;
  // Set in the constructor before a thread starts and left alone afterwards, so the loops call
  // exists and read without holding the lock.
  std::function<bool(const path&)> exists;
  std::function<std::optional<Rgba>(const path&)> read;
  std::function<void()> wake;
  bool threads = false;
  int running = 0;  // threads not yet at their end
  std::condition_variable ended;
};

RecentFiles::RecentFiles() : RecentFiles(Options{}) {}

RecentFiles::RecentFiles(Options o)
    : shared_(std::make_shared<Shared>()),
      release_(o.release ? std::move(o.release) : std::function<void(qv_ui::TextureId)>(release_thumbnail)),
      clock_(o.clock ? o.clock : qv_base::system_clock()),
      period_(o.period) {
  shared_->exists = o.exists ? std::move(o.exists) : std::function<bool(const path&)>(file_exists);
  shared_->read = o.read ? std::move(o.read) : [](const path& p) { return read_thumbnail(p); };
  shared_->wake = std::move(o.wake);
}

RecentFiles::~RecentFiles() {
  bool ended = false;
  {
    std::unique_lock g(shared_->lock);
    shared_->stop = true;
    shared_->wake_stat.notify_all();
    shared_->wake_thumb.notify_all();
    // Waiting releases the lock so that the loops can finish. If one is stuck past the limit, both
    // threads are detached, and their own shared pointer keeps the state alive.
    ended = shared_->ended.wait_for(g, kJoinWait, [&] { return shared_->running == 0; });
  }
  for (std::thread* t : {&stat_thread_, &thumb_thread_})
    if (t->joinable()) ended ? t->join() : t->detach();
}

namespace {

void stat_loop(std::shared_ptr<RecentFiles::Shared> s);
void thumb_loop(std::shared_ptr<RecentFiles::Shared> s);

}  // namespace

// Called with the lock held; `running` counts the thread until its loop
// has returned.
std::thread RecentFiles::start(const char* name, void (*loop)(std::shared_ptr<Shared>)) {
  try {
    std::thread t([name, loop, s = shared_] {
      pthread_setname_np(pthread_self(), name);
      loop(s);
      std::lock_guard g(s->lock);
      --s->running;
      s->ended.notify_all();
    });
    // The caller's lock holds the loop back at its first step, so the count goes up here before
    // the thread can lower it.
    ++shared_->running;
    return t;
  } catch (const std::system_error&) {
    // The empty thread is not joinable, so the destructor passes over it, and it was not counted
    // as running.
    return {};
  }
}

// Meant to be called again and again with the current list. A path's thumbnail is requested once,
// since its Pending entry blocks repeats until forget(); existence is checked again when the
// period has passed.
void RecentFiles::want(std::span<const path> paths) {
  const auto now = clock_->now();
  std::vector<path> new_thumbs;
  for (const path& p : paths)
    if (!thumbs_.contains(p)) {
      thumbs_.emplace(p, Pending{});
      new_thumbs.push_back(p);
    }
  const bool due = !last_check_ || now - *last_check_ >= period_;
  if (!due && new_thumbs.empty()) return;
  {
    std::lock_guard g(shared_->lock);
    if (!shared_->threads) {
      shared_->threads = true;
      stat_thread_ = start("qv-recent-stat", stat_loop);
      thumb_thread_ = start("qv-recent-thumb", thumb_loop);
    }
    // A check still running (a stalled mount) is not queued behind: the
    // newest list replaces a waiting one.
    if (due) shared_->stat_request = std::vector<path>(paths.begin(), paths.end());
    for (auto& p : new_thumbs) shared_->thumb_requests.push_back(std::move(p));
  }
  if (due) {
    last_check_ = now;
    shared_->wake_stat.notify_one();
  }
  if (!new_thumbs.empty()) shared_->wake_thumb.notify_one();
}

// A path with no answer yet is not reported as missing.
bool RecentFiles::missing(const path& p) const {
  auto it = missing_.find(p);
  return it != missing_.end() && it->second;
}

// Uploads decoded pixels on the first call that passes an upload function. A failed upload becomes
// None and is not tried again until forget(). The pointer refers into the map, so it must not be
// used after the path is forgotten.
const RecentFiles::Thumb* RecentFiles::thumbnail(
    const path& p, const std::function<std::optional<qv_ui::TextureId>(const path&, const Rgba&)>& upload) {
  auto it = thumbs_.find(p);
  if (it == thumbs_.end()) return nullptr;
  if (auto* img = std::get_if<Rgba>(&it->second); img && upload) {
    if (auto t = upload(p, *img)) {
      // Saved before the next line, which destroys the pixels that img points to.
      sizes_[p] = {img->width, img->height};
      it->second = *t;
    } else {
      it->second = None{};
    }
  }
  return &it->second;
}

std::optional<std::pair<uint32_t, uint32_t>> RecentFiles::size(const path& p) const {
  auto it = sizes_.find(p);
  if (it == sizes_.end()) return std::nullopt;
  return it->second;
}

void RecentFiles::forget(const path& p) {
  if (auto it = thumbs_.find(p); it != thumbs_.end())
    if (auto* t = std::get_if<qv_ui::TextureId>(&it->second)) release_(*t);
  thumbs_.erase(p);
  sizes_.erase(p);
  // A fresh look at the file on the next frame.
  last_check_.reset();
}

bool RecentFiles::poll() {
  std::vector<std::pair<path, bool>> stats;
  std::vector<std::pair<path, std::optional<Rgba>>> thumbs;
  {
    std::lock_guard g(shared_->lock);
    stats = std::exchange(shared_->stat_answers, {});
    thumbs = std::exchange(shared_->thumb_answers, {});
  }
  bool changed = false;
  for (auto& [p, present] : stats) {
    // A first answer counts as a change, even for a file that exists; later ones count when the
    // state flips.
    auto [it, added] = missing_.try_emplace(p, !present);
    if (added || it->second != !present) changed = true;
    it->second = !present;
  }
  for (auto& [p, img] : thumbs) {
    auto it = thumbs_.find(p);
    // Drops answers for paths forgotten in the meantime and leaves a thumbnail that is already
    // settled alone.
    if (it == thumbs_.end() || !std::holds_alternative<Pending>(it->second)) continue;
    if (img)
      it->second = std::move(*img);
    else
      it->second = None{};
    changed = true;
  }
  return changed;
}

namespace {

void stat_loop(std::shared_ptr<RecentFiles::Shared> s) {
  std::unique_lock g(s->lock);
  for (;;) {
    s->wake_stat.wait(g, [&] { return s->stop || s->stat_request; });
    if (s->stop) return;
    std::vector<path> paths = std::move(*s->stat_request);
    s->stat_request.reset();
    // The lock is open during the checks, so a stalled mount does not block want() or poll().
    g.unlock();
    std::vector<std::pair<path, bool>> answers;
    for (auto& p : paths) answers.emplace_back(p, s->exists(p));
    g.lock();
    for (auto& a : answers) s->stat_answers.push_back(std::move(a));
    // Called with the lock held, so wake must not call want() or poll(), which would wait for the
    // same lock.
    if (s->wake && !s->stop) s->wake();
  }
}

// Takes one path at a time, oldest first, so a stop request takes effect after the current picture
// and not after the whole queue.
void thumb_loop(std::shared_ptr<RecentFiles::Shared> s) {
  std::unique_lock g(s->lock);
  for (;;) {
    s->wake_thumb.wait(g, [&] { return s->stop || !s->thumb_requests.empty(); });
    if (s->stop) return;
    path p = std::move(s->thumb_requests.front());
    s->thumb_requests.pop_front();
    g.unlock();
    auto img = s->read(p);
    g.lock();
    s->thumb_answers.emplace_back(std::move(p), std::move(img));
    if (s->wake && !s->stop) s->wake();
  }
}

}  // namespace

}  // namespace qv_app::screens
