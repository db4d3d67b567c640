#pragma once
// What the record and settings reader tests share.
#include <limits>
#include <string>
#include <string_view>

#include "qv_json/json.hpp"

namespace qva_codec_test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The reader's message for `text`, or "(ok)" when it reads.
template <class T>
std::string read_error(std::string_view text) {
  auto r = qv_json::from_text<T>(text);
  return r ? std::string("(ok)") : r.error().message();
}

}  // namespace qva_codec_test
