#pragma once
// Shared by the steps of applying an update.
#include <filesystem>
#include <string_view>
#include <system_error>

namespace qv_update::apply::detail {

inline constexpr std::string_view kTarget = "qv_update::apply";

// Best effort: a leftover is cleaned up by the next attempt.
inline void remove_all_quiet(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
}

}  // namespace qv_update::apply::detail
