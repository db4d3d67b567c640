#pragma once
// Small helpers several commands share.
#include <string>

#include "qv_case/case.hpp"
#include "qv_json/json.hpp"

namespace qva_module::commands::detail {

inline std::string role_text(qv_case::ScanRole r) { return std::string(qv_case::to_text(r)); }

// The record as JSON, or null when it has no JSON form.
template <class T>
qv_json::Value json_of(const T& v) {
  auto r = qv_json::to_value(v);
  return r ? std::move(*r) : qv_json::Value();
}

}  // namespace qva_module::commands::detail
