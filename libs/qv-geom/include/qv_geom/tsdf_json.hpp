#pragma once
// JSON form of CameraIntrinsics inside an enclosing document: an object with
// "width", "height", "fx", "fy", "cx", "cy" in that order (non-finite floats
// become null). Reading also takes the six values as an array in field
// order and skips unknown keys.
#include <cmath>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "qv_geom/tsdf.hpp"

namespace qv_geom::tsdf {

inline nlohmann::ordered_json intrinsics_to_json(const CameraIntrinsics& k) {
  auto num = [](float v) { return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr); };
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["width"] = k.width;
  j["height"] = k.height;
  j["fx"] = num(k.fx);
  j["fy"] = num(k.fy);
  j["cx"] = num(k.cx);
  j["cy"] = num(k.cy);
  return j;
}

namespace detail_json {
template <class J>
std::string kind(const J& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return std::string("boolean `") + (v.template get<bool>() ? "true" : "false") + "`";
  if (v.is_number_unsigned()) return "integer `" + v.dump() + "`";
  if (v.is_number_integer()) return "integer `" + v.dump() + "`";
  if (v.is_number_float()) return "floating point `" + v.dump() + "`";
  if (v.is_string()) return "string " + v.dump();
  if (v.is_array()) return "sequence";
  return "map";
}
template <class J>
std::expected<uint32_t, std::string> read_u32(const J& v) {
  if (v.is_number_unsigned() && v.template get<uint64_t>() <= 0xFFFFFFFFull) return uint32_t(v.template get<uint64_t>());
  if (v.is_number_integer()) return std::unexpected("invalid value: " + kind(v) + ", expected u32");
  return std::unexpected("invalid type: " + kind(v) + ", expected u32");
}
template <class J>
std::expected<float, std::string> read_f32(const J& v) {
  if (v.is_number()) return v.template get<float>();
  return std::unexpected("invalid type: " + kind(v) + ", expected f32");
}
}  // namespace detail_json

// Errors carry the reader's text; the caller adds its document position.
template <class J>
std::expected<CameraIntrinsics, std::string> intrinsics_from_json(const J& j) {
  using namespace detail_json;
  static constexpr const char* kNames[6] = {"width", "height", "fx", "fy", "cx", "cy"};
  const J* vals[6] = {};
  if (j.is_array()) {
    if (j.size() != 6)
      return std::unexpected("invalid length " + std::to_string(j.size()) +
                             ", expected struct CameraIntrinsics with 6 elements");
    for (size_t i = 0; i < 6; ++i) vals[i] = &j[i];
  } else if (j.is_object()) {
    for (size_t i = 0; i < 6; ++i) {
      auto it = j.find(kNames[i]);
      if (it == j.end()) return std::unexpected(std::string("missing field `") + kNames[i] + "`");
      vals[i] = &*it;
    }
  } else {
    return std::unexpected("invalid type: " + kind(j) + ", expected struct CameraIntrinsics");
  }
  CameraIntrinsics k;
  auto w = read_u32(*vals[0]);
  if (!w) return std::unexpected(w.error());
  auto h = read_u32(*vals[1]);
  if (!h) return std::unexpected(h.error());
  k.width = *w;
  k.height = *h;
  float* fs[4] = {&k.fx, &k.fy, &k.cx, &k.cy};
  for (int i = 0; i < 4; ++i) {
    auto f = read_f32(*vals[2 + i]);
    if (!f) return std::unexpected(f.error());
    *fs[i] = *f;
  }
  return k;
}

}  // namespace qv_geom::tsdf
