#pragma once
// Parameter helpers shared by the control commands.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "qv_json/json.hpp"

namespace qv_app::control::detail {

// `pattern` with its one "{}" replaced by `value`.
inline std::string fill(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  out.replace(out.find("{}"), 2, value);
  return out;
}

// A JSON integer from 0 to 2^32-1 written without fraction or sign.
inline std::optional<uint32_t> whole_u32(const qv_json::Value& v) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<uint64_t>();
    if (n <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(n);
    return std::nullopt;
  }
  if (v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= std::numeric_limits<uint32_t>::max())
    return static_cast<uint32_t>(v.get<int64_t>());
  return std::nullopt;
}

}  // namespace qv_app::control::detail
