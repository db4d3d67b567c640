#pragma once
// Small text helpers shared by the discovery and the callback.
#include <string_view>

namespace qv_auth_client::detail {

// The text without its trailing slashes: issuers compare equal with or without them.
inline std::string_view strip_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace qv_auth_client::detail
