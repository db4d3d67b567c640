#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "qv_app/screens/recent.hpp"
#include "qv_project/write.hpp"
#include "qv_ui/harness/image.hpp"

namespace qv_app::screens {
namespace {

using std::filesystem::path;

std::vector<uint8_t> png(uint32_t w, uint32_t h) {
  qv_ui::harness::Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 0)};
  for (size_t i = 0; i < img.rgba.size(); i += 4) {
    img.rgba[i] = static_cast<uint8_t>(i / 4 % 251);
    img.rgba[i + 3] = 255;
  }
  return *qv_ui::harness::encode_png(img);
}

path saved_project(const path& dir, std::optional<std::vector<uint8_t>> thumb) {
  auto p = qv_project::Project::make({"0.1.0", "test"}, "2026-01-05T10:00:00Z",
                                     qv_case::CaseState(qv_case::Case::make("")));
  p.thumbnail = std::move(thumb);
  const path file = dir / "case.qvprj";
  EXPECT_TRUE(qv_project::save(file, p));
  return file;
}

// A zip holding just "thumbnail.png" with these bytes.
path zip_with(const path& file, const std::vector<uint8_t>& bytes) {
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
  zip_file_add(z, "thumbnail.png", src, 0);
  zip_close(z);
  return file;
}

TEST(RecentThumbnail, ReadFromASavedProjectWithinCaps) {
  testing::TempDir dir;
  const auto file = saved_project(dir.path(), png(64, 40));
  auto t = read_thumbnail(file);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width, 64u);
  EXPECT_EQ(t->height, 40u);
  ASSERT_EQ(t->pixels.size(), 64u * 40 * 4);
  EXPECT_EQ(t->pixels[4 * 7], 7);

  // Failures of every kind give none.
  EXPECT_FALSE(read_thumbnail(saved_project(dir.path(), std::nullopt)));
  EXPECT_FALSE(read_thumbnail(dir.path() / "missing.qvprj"));
  std::ofstream(dir.path() / "plain.qvprj") << "not a zip";
  EXPECT_FALSE(read_thumbnail(dir.path() / "plain.qvprj"));
  auto junk = png(8, 8);
  junk.resize(40);
  EXPECT_FALSE(read_thumbnail(zip_with(dir.path() / "cut.qvprj", junk)));

  // The caps: sides from the header, the entry's size from the archive.
  const auto wide = zip_with(dir.path() / "wide.qvprj", png(1025, 2));
  EXPECT_FALSE(read_thumbnail(wide));
  EXPECT_TRUE(read_thumbnail(wide, {.max_entry_bytes = 4u << 20, .max_side = 2048}));
  const auto small = zip_with(dir.path() / "small.qvprj", png(16, 16));
  EXPECT_FALSE(read_thumbnail(small, {.max_entry_bytes = 64, .max_side = 1024}));
  // A header that claims a huge image is refused before decoding.
  auto liar = png(4, 4);
  liar[16] = 0x00, liar[17] = 0x01, liar[18] = 0x00, liar[19] = 0x00;  // width 65536
  EXPECT_FALSE(read_thumbnail(zip_with(dir.path() / "liar.qvprj", liar)));
}

// An existence check that blocks until released, like a stalled mount.
// The checking thread may outlive the test's frame, so it shares the state.
struct StalledMount {
  struct State {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> calls{0};
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  std::atomic<int>& calls = state->calls;
  std::promise<void>& release = state->release;
  std::function<bool(const path&)> exists() {
    return [s = state](const path& p) {
      ++s->calls;
      if (p.filename() == "stalled.qvprj") s->gate.wait();
      return p.filename() != "gone.qvprj";
    };
  }
};

TEST(RecentFiles, NeverWaitsForAStalledCheck) {
  StalledMount mount;
  auto clock = std::make_shared<qv_base::ManualClock>();
  std::atomic<int> wakes{0};
  RecentFiles files({.exists = mount.exists(),
                     .read = [](const path&) { return std::optional<Rgba>(); },
                     .wake = [&] { ++wakes; },
                     .clock = clock,
                     .period = std::chrono::milliseconds(1000)});
  const std::vector<path> first{"/net/stalled.qvprj"};
  files.want(first);
  // Frames go on while the check hangs: nothing is known, nothing is missing.
  ASSERT_TRUE(testing::eventually([&] { return mount.calls == 1; }));
  for (int frame = 0; frame < 100; ++frame) {
    clock->advance(std::chrono::milliseconds(16));
    files.want(first);
    files.poll();
    EXPECT_FALSE(files.missing(first[0]));
  }
  // The thumbnail job runs beside the stalled check.
  ASSERT_TRUE(testing::eventually([&] {
    files.poll();
    auto* t = files.thumbnail(first[0], {});
    return t && std::holds_alternative<RecentFiles::None>(*t);
  }));
  EXPECT_EQ(mount.calls, 1);
  mount.release.set_value();
  ASSERT_TRUE(testing::eventually([&] { return mount.calls >= 2; }));
}

// This process's threads by name.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string n;
    std::getline(std::ifstream(e.path() / "comm"), n);
    names.push_back(n);
  }
  return names;
}

bool recent_threads_running() {
  for (const auto& n : thread_names())
    if (n.starts_with("qv-recent-")) return true;
  return false;
}

// Joined threads leave nothing running at exit; a check stuck past the
// wait does not hold up the owner and ends on its own once released.
TEST(RecentFiles, JoinsItsThreadsButLeavesAStuckCheckBehind) {
  {
    RecentFiles files({.exists = [](const path&) { return true; },
                       .read = [](const path&) { return std::optional<Rgba>(); },
                       .wake = [] {}});
    const std::vector<path> shown{"/p/a.qvprj"};
    files.want(shown);
    ASSERT_TRUE(testing::eventually([&] {
      files.poll();
      auto* t = files.thumbnail(shown[0], {});
      return t && std::holds_alternative<RecentFiles::None>(*t);
    }));
    EXPECT_TRUE(recent_threads_running());
  }
  EXPECT_FALSE(recent_threads_running());

  StalledMount mount;
  const auto start = std::chrono::steady_clock::now();
  {
    RecentFiles files({.exists = mount.exists(),
                       .read = [](const path&) { return std::optional<Rgba>(); },
                       .wake = [] {}});
    const std::vector<path> stalled{"/net/stalled.qvprj"};
    files.want(stalled);
    ASSERT_TRUE(testing::eventually([&] { return mount.calls == 1; }));
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, RecentFiles::kJoinWait);
  EXPECT_LT(waited, RecentFiles::kJoinWait + std::chrono::seconds(5));
  EXPECT_TRUE(recent_threads_running());
  mount.release.set_value();
  EXPECT_TRUE(testing::eventually([] { return !recent_threads_running(); }));
}

TEST(RecentFiles, ChecksAtMostOncePerPeriodAndMarksMissingFiles) {
  StalledMount mount;
  mount.release.set_value();
  auto clock = std::make_shared<qv_base::ManualClock>();
  std::vector<uint64_t> released;
  RecentFiles files({.exists = mount.exists(),
                     .read = [](const path&) { return std::optional<Rgba>(Rgba{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}}); },
                     .release = [&](qv_ui::TextureId t) { released.push_back(t.value); },
                     .wake = [] {},
                     .clock = clock,
                     .period = std::chrono::milliseconds(1000)});
  const std::vector<path> shown{"/p/a.qvprj", "/p/gone.qvprj"};
  files.want(shown);
  ASSERT_TRUE(testing::eventually([&] {
    files.poll();
    return files.missing(shown[1]);
  }));
  EXPECT_FALSE(files.missing(shown[0]));
  EXPECT_EQ(mount.calls, 2);
  // 60 frames inside one second ask nothing more.
  for (int frame = 0; frame < 59; ++frame) {
    clock->advance(std::chrono::microseconds(16666));
    files.want(shown);
  }
  EXPECT_EQ(mount.calls, 2);
  clock->advance(std::chrono::milliseconds(20));
  files.want(shown);
  ASSERT_TRUE(testing::eventually([&] { return mount.calls == 4; }));

  // A decoded image is uploaded once and then kept as its texture.
  int uploads = 0;
  auto upload = [&](const path&, const Rgba& img) {
    ++uploads;
    EXPECT_EQ(img.width, 2u);
    return std::optional<qv_ui::TextureId>(qv_ui::TextureId{42});
  };
  ASSERT_TRUE(testing::eventually([&] {
    files.poll();
    auto* t = files.thumbnail(shown[0], upload);
    return t && std::holds_alternative<qv_ui::TextureId>(*t);
  }));
  files.thumbnail(shown[0], upload);
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(files.size(shown[0]), (std::pair<uint32_t, uint32_t>{2, 1}));
  // Forgetting releases the texture and reads it anew.
  files.forget(shown[0]);
  EXPECT_EQ(released, std::vector<uint64_t>{42});
  EXPECT_EQ(files.size(shown[0]), std::nullopt);
  EXPECT_EQ(files.thumbnail(shown[0], upload), nullptr);
  files.want(shown);
  ASSERT_TRUE(testing::eventually([&] {
    files.poll();
    auto* t = files.thumbnail(shown[0], upload);
    return t && std::holds_alternative<qv_ui::TextureId>(*t);
  }));
  EXPECT_EQ(uploads, 2);
}

TEST(RecentFiles, AFifoInThePlaceOfAProjectIsNoThumbnailAndNoHang) {
  testing::TempDir dir;
  const path fifo = dir.path() / "pipe.qvprj";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RecentFiles files;
  const std::vector<path> shown{fifo};
  files.want(shown);
  ASSERT_TRUE(testing::eventually([&] {
    files.poll();
    auto* t = files.thumbnail(fifo, {});
    return t && std::holds_alternative<RecentFiles::None>(*t);
  }));
  EXPECT_FALSE(files.missing(fifo));
  // Had the reader opened the pipe, a writer would find it and let it go.
  const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) close(fd);
}

}  // namespace
}  // namespace qv_app::screens
