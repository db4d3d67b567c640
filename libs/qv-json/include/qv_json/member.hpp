#pragma once
// The member of an object by name, for readers of outputs and parameters
// whose members may be missing or of another type: none when the value is
// not an object or has no such member.
#include <string_view>

#include "qv_json/json.hpp"

namespace qv_json {

inline const Value* member(const Value& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  return it == v.end() ? nullptr : &*it;
}

inline Value* member(Value& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  return it == v.end() ? nullptr : &*it;
}

}  // namespace qv_json
