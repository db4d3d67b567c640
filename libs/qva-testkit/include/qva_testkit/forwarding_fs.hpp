#pragma once
// The operating system's file system, every step passed through; tests
// derive from it and override the one step they make fail or watch.
#include "qv_project/write.hpp"

namespace qva_testkit {

struct ForwardingFs : qv_project::write::FileSystem {
  qv_project::write::FileSystem& os = qv_project::write::os_file_system();

  std::expected<std::unique_ptr<qv_project::write::File>, std::error_code> create_new(
      const std::filesystem::path& p) override {
    return os.create_new(p);
  }
  std::expected<qv_project::write::FileStatus, std::error_code> status(const std::filesystem::path& p) override {
    return os.status(p);
  }
  std::error_code remove(const std::filesystem::path& p) override { return os.remove(p); }
  std::error_code hard_link(const std::filesystem::path& t, const std::filesystem::path& l) override {
    return os.hard_link(t, l);
  }
  std::error_code copy(const std::filesystem::path& f, const std::filesystem::path& t) override { return os.copy(f, t); }
  std::error_code rename(const std::filesystem::path& f, const std::filesystem::path& t) override {
    return os.rename(f, t);
  }
  std::error_code sync_folder(const std::filesystem::path& d) override { return os.sync_folder(d); }
};

}  // namespace qva_testkit
