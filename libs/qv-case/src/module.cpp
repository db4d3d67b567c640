/*
 * Handles module data kept as raw JSON: it estimates its size, finds the blobs it mentions and
 * prints it.
 */
#include "qv_case/module.hpp"

namespace qv_case {

bool ModuleState::is_opaque() const { return downcast_ref<OpaqueModuleData>() != nullptr; }

// Length of the serialized text, which means a full dump on each call.
uint64_t OpaqueModuleData::approx_bytes() const { return qv_json::dump(value).size(); }

namespace {
// Collects each string value that parses as a blob reference, at any depth. The length test spares
// other strings the parse. Object keys are not looked at, and a reference that occurs twice is
// listed twice.
void walk(const qv_json::Value& v, std::vector<BlobRef>& out) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() == 64)
      if (auto r = BlobRef::from_hex(s)) out.push_back(*r);
  } else if (v.is_array() || v.is_object()) {
    for (const auto& e : v) walk(e, out);
  }
}
}  // namespace

std::vector<BlobRef> OpaqueModuleData::referenced_blobs() const {
  std::vector<BlobRef> out;
  walk(value, out);
  return out;
}

std::string OpaqueModuleData::debug() const {
  return "OpaqueModuleData { schema_version: " + std::to_string(schema_version_) + ", value: " + qv_json::dump(value) +
         " }";
}

}  // namespace qv_case
