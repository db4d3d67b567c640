// A save killed with SIGKILL leaves its temporary file beside the target; the
// next successful save of that target removes it, unless a live process still
// holds it, and removes nothing else.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "support.hpp"

namespace qv_project_test {
namespace {

using namespace qv_project;

// Delegates to the OS file system; the first write of the archive tells the
// parent through a pipe and then waits to be killed.
class StallingFs final : public write::FileSystem {
 public:
  explicit StallingFs(int signal_fd) : signal_fd_(signal_fd) {}

  class StallingFile final : public write::File {
   public:
    StallingFile(int fd, std::unique_ptr<write::File> inner) : fd_(fd), inner_(std::move(inner)) {}
    std::error_code write(std::span<const uint8_t> b) override {
      auto e = inner_->write(b);
      char c = 'w';
      (void)!::write(fd_, &c, 1);
      for (;;) ::pause();
      return e;
    }
    std::error_code write_at(uint64_t off, std::span<const uint8_t> b) override { return inner_->write_at(off, b); }
    std::error_code set_permissions(uint32_t mode) override { return inner_->set_permissions(mode); }
    std::error_code sync() override { return inner_->sync(); }
    std::error_code close() override { return inner_->close(); }

   private:
    int fd_;
    std::unique_ptr<write::File> inner_;
  };

  std::expected<std::unique_ptr<write::File>, std::error_code> create_new(const fs::path& p) override {
    auto f = os().create_new(p);
    if (!f) return std::unexpected(f.error());
    return std::make_unique<StallingFile>(signal_fd_, std::move(*f));
  }
  std::expected<write::FileStatus, std::error_code> status(const fs::path& p) override { return os().status(p); }
  std::error_code remove(const fs::path& p) override { return os().remove(p); }
  std::error_code hard_link(const fs::path& a, const fs::path& b) override { return os().hard_link(a, b); }
  std::error_code copy(const fs::path& a, const fs::path& b) override { return os().copy(a, b); }
  std::error_code rename(const fs::path& a, const fs::path& b) override { return os().rename(a, b); }
  std::error_code sync_folder(const fs::path& d) override { return os().sync_folder(d); }

 private:
  static write::FileSystem& os() { return write::os_file_system(); }
  int signal_fd_;
};

// A child process that runs `body` (which signals on the pipe and then
// stalls); returns its pid once it has signalled.
template <class F>
pid_t start_child(F body) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    body(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  char c = 0;
  const bool signalled = pid > 0 && ::read(fds[0], &c, 1) == 1;
  ::close(fds[0]);
  if (!signalled && pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

void kill_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

std::vector<std::string> temporaries(const TempDir& dir) {
  std::vector<std::string> out;
  for (const std::string& f : dir.files())
    if (write::is_temporary_of("a.qvprj", f)) out.push_back(f);
  return out;
}

TEST(SaveLeftovers, TemporaryNames) {
  const std::string hex(32, 'a');
  EXPECT_TRUE(write::is_temporary_of("a.qvprj", "a.qvprj." + hex + ".tmp"));
  EXPECT_TRUE(write::is_temporary_of("a.qvprj", "a.qvprj.0123456789abcdef0123456789abcdef.tmp"));
  for (const std::string& other : std::vector<std::string>
       {"a.qvprj." + hex + ".bak.tmp", "a.qvprj." + std::string(31, 'a') + ".tmp", "a.qvprj." + std::string(32, 'A') + ".tmp",
        "b.qvprj." + hex + ".tmp", "a.qvprj", "a.qvprj.bak", "a.qvprj.notes.tmp", "xa.qvprj." + hex + ".tmp"})
    EXPECT_FALSE(write::is_temporary_of("a.qvprj", other)) << other;
}

TEST(SaveLeftovers, KilledSaveRemovedByTheNextSaveHeldOneKept) {
  TempDir dir;
  const fs::path p = dir / "a.qvprj";
  Sample s = sample_project();
  ASSERT_TRUE(save(p, s.project));
  const std::string old_bytes = read_file(p);

  // A save killed in the middle of writing its archive.
  const pid_t killed = start_child([&](int fd) {
    StallingFs fsys(fd);
    (void)write::save(p, s.project, fsys);
  });
  ASSERT_GT(killed, 0);
  kill_child(killed);
  const auto left = temporaries(dir);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(read_file(p), old_bytes);  // the project itself was never touched

  // A save still running in another process.
  const pid_t holder = start_child([&](int fd) {
    StallingFs fsys(fd);
    (void)write::save(p, s.project, fsys);
  });
  ASSERT_GT(holder, 0);
  const auto both = temporaries(dir);
  ASSERT_EQ(both.size(), 2u);
  std::string held;
  for (const auto& t : both)
    if (t != left[0]) held = t;

  // Files that only look alike, and a link with the right name.
  const std::string hex(32, 'e');
  std::ofstream(dir / "a.qvprj.notes.tmp") << "keep";
  std::ofstream(dir / ("b.qvprj." + hex + ".tmp")) << "keep";
  std::ofstream(dir / "target.txt") << "keep";
  fs::create_symlink(dir / "target.txt", dir / ("a.qvprj." + hex + ".tmp"));

  s.project.manifest.modified = "2024-05-02T00:00:00Z";
  ASSERT_TRUE(save(p, s.project));
  std::vector<std::string> kept{"a.qvprj." + hex + ".tmp", held};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(temporaries(dir), kept);
  EXPECT_TRUE(fs::exists(dir / "a.qvprj.notes.tmp"));
  EXPECT_TRUE(fs::exists(dir / ("b.qvprj." + hex + ".tmp")));
  EXPECT_TRUE(fs::exists(dir / "target.txt"));

  // Once its process is gone, the next save removes the other one too.
  kill_child(holder);
  s.project.manifest.modified = "2024-05-03T00:00:00Z";
  ASSERT_TRUE(save(p, s.project));
  EXPECT_EQ(temporaries(dir), (std::vector<std::string>{"a.qvprj." + hex + ".tmp"}));
  EXPECT_TRUE(load(p, ModuleCodecs{}));
}

// Temporaries of other projects in the folder, killed before this process
// started, go at the next save there; newer ones, other patterns and links
// stay.
TEST(SaveLeftovers, OlderTemporariesOfOtherNamesRemoved) {
  TempDir dir;
  const std::string hex = "0123456789abcdef0123456789abcdef";
  const auto before = fs::file_time_type::clock::now() - std::chrono::hours(2);
  const std::vector<std::string> stale{"b.qvprj." + hex + ".tmp", "a.qvprj." + hex + ".bak.tmp",
                                       "Rossi Mario.qvprj." + hex + ".bak.tmp"};
  const std::vector<std::string> kept{"c.qvprj." + hex + ".tmp", "notes." + hex + ".txt",
                                      "d.qvprj." + std::string(32, 'A') + ".tmp", "link.qvprj." + hex + ".tmp",
                                      "target.txt"};
  for (const auto& n : stale) std::ofstream(dir / n) << "left";
  for (const auto& n : {kept[1], kept[2], kept[4]}) std::ofstream(dir / n) << "keep";
  fs::create_symlink(dir / "target.txt", dir / kept[3]);
  for (const auto& n : stale) fs::last_write_time(dir / n, before);
  for (const auto& n : {kept[1], kept[2], kept[4]}) fs::last_write_time(dir / n, before);
  std::ofstream(dir / kept[0]) << "new";  // written after this process started

  Sample s = sample_project();
  ASSERT_TRUE(save(dir / "a.qvprj", s.project));
  std::vector<std::string> want = kept;
  want.push_back("a.qvprj");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(dir.files(), want);
  EXPECT_TRUE(write::is_save_temporary("x." + hex + ".bak.tmp"));
  EXPECT_FALSE(write::is_save_temporary("." + hex + ".tmp"));
}

}  // namespace
}  // namespace qv_project_test
