#pragma once
// What the recent-project cards need from the file system: whether each
// project file is still there and its embedded thumbnail. Both are read on
// threads of their own ("qv-recent-stat", "qv-recent-thumb"), so that a
// stalled network mount never holds up a frame; the UI thread only reads
// the last answers. The existence of the shown files is asked again at
// most once a second.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "qv_base/clock.hpp"
#include "qv_ui/core/painter.hpp"

namespace qv_app::screens {

// Caps on what is read for a thumbnail: the zip entry's size and the
// image's sides (checked in the PNG header before decoding).
struct ThumbLimits {
  uint64_t max_entry_bytes = 4u << 20;
  uint32_t max_side = 1024;
};

struct Rgba {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // rows top to bottom
};

// The "thumbnail.png" of a project file, decoded; none for any failure.
std::optional<Rgba> read_thumbnail(const std::filesystem::path& project, const ThumbLimits& limits = {});

// A decoded thumbnail as a texture of the OpenGL context current on this
// thread (linear filtering, clamped, no mipmaps); none without a context.
std::optional<qv_ui::TextureId> upload_thumbnail(const Rgba& img);
// Deletes a texture `upload_thumbnail` made (nothing without a context).
void release_thumbnail(qv_ui::TextureId id);

class RecentFiles {
 public:
  // Seams: the existence check, the clock that spaces the checks, the
  // repaint request made when an answer lands, the thumbnail reader, the
  // release of a forgotten thumbnail's texture.
  struct Options {
    std::function<bool(const std::filesystem::path&)> exists;
    std::function<std::optional<Rgba>(const std::filesystem::path&)> read;
    std::function<void(qv_ui::TextureId)> release;
    std::function<void()> wake;
    std::shared_ptr<const qv_base::Clock> clock = qv_base::system_clock();
    std::chrono::milliseconds period{1000};
  };
  explicit RecentFiles(Options options);
  RecentFiles();
  // Waits at most kJoinWait for the threads to end and joins them, so that
  // none is left running at exit; a thread stuck in the file system longer
  // keeps its own share of the state and ends once the call returns.
  ~RecentFiles();
  static constexpr std::chrono::milliseconds kJoinWait{2000};
  RecentFiles(const RecentFiles&) = delete;
  RecentFiles& operator=(const RecentFiles&) = delete;

  // Once per frame with the shown paths: asks for a new existence check
  // when the period has passed, and for the thumbnails not asked yet.
  void want(std::span<const std::filesystem::path> paths);
  // True only when the last check found the file gone.
  bool missing(const std::filesystem::path& path) const;

  struct Pending {};
  struct None {};
  using Thumb = std::variant<Pending, None, Rgba, qv_ui::TextureId>;
  // Decoded images waiting for upload become textures through `upload`
  // (none when it gives none). Null: not asked yet.
  const Thumb* thumbnail(const std::filesystem::path& path,
                         const std::function<std::optional<qv_ui::TextureId>(const std::filesystem::path&, const Rgba&)>& upload);
  // The uploaded thumbnail's size in pixels (none before the upload).
  std::optional<std::pair<uint32_t, uint32_t>> size(const std::filesystem::path& path) const;
  // Forgets the path's thumbnail (its texture released), so that it is read
  // anew (after the project was saved or opened again).
  void forget(const std::filesystem::path& path);
  // Lands the threads' answers; true when something changed.
  bool poll();

  struct Shared;

 private:
  std::thread start(const char* name, void (*loop)(std::shared_ptr<Shared>));

  std::shared_ptr<Shared> shared_;
  std::thread stat_thread_, thumb_thread_;
  std::map<std::filesystem::path, Thumb> thumbs_;
  std::map<std::filesystem::path, std::pair<uint32_t, uint32_t>> sizes_;
  std::function<void(qv_ui::TextureId)> release_;
  std::map<std::filesystem::path, bool> missing_;
  std::optional<qv_base::Clock::time_point> last_check_;
  std::shared_ptr<const qv_base::Clock> clock_;
  std::chrono::milliseconds period_;
};

}  // namespace qv_app::screens
