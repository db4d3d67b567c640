#pragma once
// Before anything is saved: the first number that JSON cannot hold (NaN or
// an infinity) in a record, named by its path in the record's JSON form
// ("scans[1].import_xform.t[2]", "teeth[21].q[0]", "(root)").
#include <optional>
#include <string>

#include "qv_json/json.hpp"

namespace qv_case {

using qv_json::Found;

// Nothing when every number is finite; else the path text of the first
// non-finite number, or the message of a value that cannot be written.
template <class T>
std::optional<std::string> find_non_finite(const T& record) {
  return qv_json::find_non_finite(record);
}

}  // namespace qv_case
