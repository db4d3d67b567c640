#pragma once
// What the scanner's command tests share.
#include <functional>
#include <string_view>

#include "qv_json/json.hpp"

namespace scanner_test {

// The cancel check of a run that nobody cancels.
inline const std::function<bool()> kNever = [] { return false; };

// Parses JSON text known to be valid.
inline qv_json::Value json(std::string_view text) { return qv_json::parse(text).value(); }

}  // namespace scanner_test
