/*
 * Wraps the real file system so that a test can fail one chosen step with a fixed error code,
 * while other calls go on to `os`. Set `step` and `suffix` before the code under test runs: a
 * file's write and sync outcomes are settled when it is created and do not follow later changes.
 */
#pragma once
// The operating system's file system with one step made to fail: the
// writes, syncs or renames whose target name ends with a given text.
#include <memory>
#include <string>

#include "qv_project/write.hpp"
#include "qva_testkit/forwarding_fs.hpp"

namespace qva_algo::export_::testing {

namespace fsw = qv_project::write;

struct FaultyFs final : qva_testkit::ForwardingFs {
  enum class Step { None, Create, Write, Sync, Rename, SyncFolder };
  Step step = Step::None;
  std::string suffix;  // the failing file's name ends with it ("" : every file)

  // Compares the path's plain text, so a suffix may span a separator: `out/b.stl` matches that
  // file in `out` but not `out/.quorvex-export/b.stl`.
  bool hits(Step s, const std::filesystem::path& p) const { return step == s && p.native().ends_with(suffix); }

  struct File final : fsw::File {
    std::unique_ptr<fsw::File> inner;
    bool fail_write = false, fail_sync = false;
    std::error_code write(std::span<const uint8_t> b) override {
      // No bytes are passed on, so the file exists but lacks this data.
      if (fail_write) return std::make_error_code(std::errc::no_space_on_device);
      return inner->write(b);
    }
    std::error_code write_at(uint64_t o, std::span<const uint8_t> b) override { return inner->write_at(o, b); }
    std::error_code set_permissions(uint32_t m) override { return inner->set_permissions(m); }
    std::error_code sync() override {
      if (fail_sync) return std::make_error_code(std::errc::io_error);
      return inner->sync();
    }
    std::error_code close() override { return inner->close(); }
  };

  std::expected<std::unique_ptr<fsw::File>, std::error_code> create_new(const std::filesystem::path& p) override {
    if (hits(Step::Create, p)) return std::unexpected(std::make_error_code(std::errc::permission_denied));
    auto f = os.create_new(p);
    if (!f) return f;
    auto w = std::make_unique<File>();
    w->inner = std::move(*f);
    w->fail_write = hits(Step::Write, p);
    w->fail_sync = hits(Step::Sync, p);
    return w;
  }
  std::error_code rename(const std::filesystem::path& f, const std::filesystem::path& t) override {
    // Matches the new name, not the old one; the source file stays where it was.
    if (hits(Step::Rename, t)) return std::make_error_code(std::errc::text_file_busy);
    return os.rename(f, t);
  }
  std::error_code sync_folder(const std::filesystem::path& d) override {
    // `suffix` plays no part here: each folder sync fails.
    if (step == Step::SyncFolder) return std::make_error_code(std::errc::io_error);
    return os.sync_folder(d);
  }
};

}  // namespace qva_algo::export_::testing
