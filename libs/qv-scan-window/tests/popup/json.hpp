#pragma once
// JSON literals of the popup tests.
#include "qv_json/json.hpp"

namespace qv_scan_window::testing {

inline qv_json::Value json(const char* s) { return qv_json::Value::parse(s); }

}  // namespace qv_scan_window::testing
