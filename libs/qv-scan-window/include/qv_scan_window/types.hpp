#pragma once
// What the scan window and its host pass between them: the actions a frame
// requests, the scan target the opening screen gives, and an exported scan.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_json/json.hpp"

namespace qv_scan_window {

using qv_case::ScanRole;

// "upper", "lower", "bite".
std::string_view role_name(ScanRole r);
std::optional<ScanRole> role_from_name(std::string_view name);

struct Act {
  enum class Kind : uint8_t { Run, Close, Cancel };
  Kind kind = Kind::Run;
  std::string command;
  qv_json::Value params;
  static Act run(std::string command, qv_json::Value params = nullptr) {
    return {Kind::Run, std::move(command), std::move(params)};
  }
  static Act close() { return {Kind::Close, {}, nullptr}; }
  static Act cancel() { return {Kind::Cancel, {}, nullptr}; }
  bool operator==(const Act&) const = default;
};

struct ImportWords {
  std::string import, hint, done, unsaved;
};

// Upper, lower and bite, the order the window offers them in.
std::vector<ScanRole> every_role();

struct ScanTarget {
  std::vector<ScanRole> roles = every_role();
  std::optional<std::string> context;
  std::optional<ImportWords> words;

  ScanTarget with_words(ImportWords w) && {
    words = std::move(w);
    return std::move(*this);
  }
  ScanTarget with_context(std::string c) && {
    context = std::move(c);
    return std::move(*this);
  }
  // The roles offered: upper, lower, bite when the list is empty.
  std::vector<ScanRole> offered() const;
};

// A folder made private to this user ("quorvex-scan-XXXXXX", mode 0700),
// removed with everything in it when the last holder lets it go.
class TempDir {
 public:
  static std::expected<std::shared_ptr<TempDir>, std::string> create();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempDir(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

struct ScanOutput {
  std::filesystem::path path;
  std::shared_ptr<TempDir> dir;
  uint64_t id = 0;
  std::optional<ScanRole> role;
};

}  // namespace qv_scan_window
