/*
 * Looks a path up by scanning the embedded entries in order, so the first of two equal paths wins,
 * and returns a view of its text.
 */
#include <algorithm>

#include "qv_i18n/files.hpp"

namespace qv_i18n {

std::optional<std::string_view> EmbeddedFiles::get(std::string_view path) const {
  std::string wanted(path);
  std::replace(wanted.begin(), wanted.end(), '\\', '/');
  for (const auto& f : files_)
    if (f.path == wanted) return f.text;
  return std::nullopt;
}

std::vector<std::string> EmbeddedFiles::names() const {
  std::vector<std::string> out;
  out.reserve(files_.size());
  for (const auto& f : files_) out.emplace_back(f.path);
  return out;
}

}  // namespace qv_i18n
