/*
 * Passes every file operation on to the real file system, while letting a test pause a save or
 * make its writes fail. A save first asks for a new file, which waits as long as a hold is on; the
 * opened file is then wrapped, and each write through the wrapper looks at the shared flag. The
 * test changes the hold and the flag while a save runs elsewhere, hence the mutex and the atomic.
 * A held save must be released before the test waits for it to settle.
 */
#pragma once
// Saving tests: a temporary folder, a project writer whose file system can
// be made to fail, and workspaces over the aligner module or the fake one.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <filesystem>

#include <unistd.h>

#include "../core/support.hpp"
#include "qv_project/write.hpp"
#include "qv_session/builtins.hpp"
#include "qv_workspace/save/saving.hpp"
#include "qva_module/module.hpp"

namespace savetest {

namespace fs = std::filesystem;
using qv_workspace::workspace::Workspace;

// Owns the folder: the destructor removes it with all its contents, so a copy would leave the
// other object with a path that is gone. Declare it before a workspace that saves into it, since
// locals are destroyed in reverse order.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the six X in place, so it needs this writable string and not a constant.
    std::string tmpl = (fs::temp_directory_path() / "qv-ws-save-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
    // A directory is read in no fixed order; sorting lets tests compare the names with a fixed
    // list.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The system's file system, whose writes fail with "no space left" while
// `full` is set: a disk that fills up in the middle of a save.
class FillingFs final : public qv_project::write::FileSystem {
 public:
  std::atomic<bool> full{false};
  // While held, a save waits before its first file: it stays running.
  void hold() {
    std::lock_guard l(m_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard l(m_);
      held_ = false;
    }
    cv_.notify_all();
  }
  using File = qv_project::write::File;
  std::expected<std::unique_ptr<File>, std::error_code> create_new(const fs::path& p) override {
    {
      std::unique_lock l(m_);
      // The predicate covers spurious wakes and returns at once when nothing is held. A hold only
      // stops files not yet created; those already open go on writing.
      cv_.wait(l, [&] { return !held_; });
    }
    auto f = os().create_new(p);
    if (!f) return f;
    return std::make_unique<Filling>(std::move(*f), full);
  }
  std::expected<qv_project::write::FileStatus, std::error_code> status(const fs::path& p) override {
    return os().status(p);
  }
  std::error_code remove(const fs::path& p) override { return os().remove(p); }
  std::error_code hard_link(const fs::path& t, const fs::path& l) override { return os().hard_link(t, l); }
  std::error_code copy(const fs::path& a, const fs::path& b) override { return os().copy(a, b); }
  std::error_code rename(const fs::path& a, const fs::path& b) override { return os().rename(a, b); }
  std::error_code sync_folder(const fs::path& d) override { return os().sync_folder(d); }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
  static qv_project::write::FileSystem& os() { return qv_project::write::os_file_system(); }
  class Filling final : public File {
   public:
    Filling(std::unique_ptr<File> f, std::atomic<bool>& full) : f_(std::move(f)), full_(full) {}
    std::error_code write(std::span<const uint8_t> b) override {
      // The flag is read at each write, so setting it also fails files that were opened before.
      if (full_) return std::make_error_code(std::errc::no_space_on_device);
      return f_->write(b);
    }
    std::error_code write_at(uint64_t o, std::span<const uint8_t> b) override { return f_->write_at(o, b); }
    std::error_code set_permissions(uint32_t m) override { return f_->set_permissions(m); }
    std::error_code sync() override { return f_->sync(); }
    std::error_code close() override { return f_->close(); }

   private:
    std::unique_ptr<File> f_;
    // Refers to the flag of the FillingFs that made the file, which must therefore outlive it.
    std::atomic<bool>& full_;
  };
};

// The list is static, so the returned reference stays valid after the call. An unknown id throws.
inline const qv_module_api::CommandSpec& builtin(std::string_view id) {
  static const auto specs = qv_session::builtins::specs();
  for (const auto& s : specs) {
    if (s.id == id) return s;
  }
  throw std::runtime_error("no builtin");
}

inline wstest::Built aligners(std::optional<qv_project::Project> project = std::nullopt,
                              std::optional<fs::path> file = std::nullopt) {
  wstest::Built b;
  // The log callback keeps its own copy of this handle, so it fills the list the caller reads and
  // does not refer to the local b.
  auto logged = b.logged;
  qv_workspace::workspace::Options o;
  o.log = [logged](const qv_workspace::LogEvent& e) { logged->push_back(e); };
  auto ws = Workspace::create_headless(std::make_unique<qva_module::AlignersModule>(), std::move(project),
                                       std::move(file), std::move(o));
  EXPECT_TRUE(ws.has_value());
  b.ws = std::move(*ws);
  return b;
}

inline fs::path sample(std::string_view name) { return fs::path(QV_WORKSPACE_SAMPLES) / name; }

// Polls until the saves and jobs end.
inline void settle(Workspace& ws) { wstest::settle(ws); }

}  // namespace savetest
