#pragma once
// Message files of a domain, addressed by a relative path made of the
// language code, a slash, the domain name and ".ftl" ("en/qv-i18n.ftl").
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv_i18n {

class FileSource {
 public:
  virtual ~FileSource() = default;
  // The text of the file at `path`; a backslash in the path reads as '/'.
  virtual std::optional<std::string_view> get(std::string_view path) const = 0;
  // Every file name, in the order the source holds them.
  virtual std::vector<std::string> names() const = 0;
};

struct EmbeddedFile {
  std::string_view path;
  std::string_view text;
};

// Files compiled into the binary (see cmake/QvFluent.cmake). The texts must
// outlive the source; embedded ones live for the whole process.
class EmbeddedFiles final : public FileSource {
 public:
  explicit EmbeddedFiles(std::span<const EmbeddedFile> files) : files_(files.begin(), files.end()) {}
  std::optional<std::string_view> get(std::string_view path) const override;
  std::vector<std::string> names() const override;

 private:
  std::vector<EmbeddedFile> files_;
};

}  // namespace qv_i18n
