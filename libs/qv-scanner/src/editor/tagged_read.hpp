#pragma once

// Reading of the editor's ops from JSON: a value tagged by its "op" member,
// given either as an object {"op": tag, member: value, ...} or as an array
// [tag, field, ...] in field order. Shared by the cloud and mesh readers so
// both report the same errors in the same order.

#include <string>
#include <string_view>
#include <vector>

#include "qv_json/json.hpp"

namespace qv_scanner::editor {

// Reads the tag of `v` and hands its variant index (into `all`, whose entries
// have a `tag`) to `object(i)` or `array(i)`, which read the fields.
template <class Op, class Desc, class FromObject, class FromArray>
qv_json::Result<Op> read_tagged(const qv_json::Value& v, const std::vector<Desc>& all,
                                std::string_view enum_name,
                                FromObject&& object, FromArray&& array) {
  auto pick = [&](const qv_json::Value& tag) -> qv_json::Result<size_t> {
    if (!tag.is_string()) return std::unexpected(qv_json::invalid_type(tag, "variant identifier"));
    const auto t = tag.get<std::string>();
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].tag == t) return i;
    std::vector<std::string_view> tags;
    for (const auto& d : all) tags.push_back(d.tag);
    return std::unexpected(qv_json::unknown_variant(t, tags));
  };
  if (v.is_object()) {
    auto it = v.find("op");
    if (it == v.end()) return std::unexpected(qv_json::missing_field("op"));
    auto i = pick(*it);
    if (!i) return std::unexpected(i.error());
    return object(*i);
  }
  if (v.is_array()) {
    if (v.empty()) return std::unexpected(qv_json::missing_field("op"));
    auto i = pick(v[0]);
    if (!i) return std::unexpected(i.error());
    return array(*i);
  }
  return std::unexpected(qv_json::invalid_type(v, "internally tagged enum " + std::string(enum_name)));
}

// The error of an array form with fewer fields than variant `d` requires.
template <class Desc>
qv_json::JsonError too_few_fields(size_t given, std::string_view enum_name, const Desc& d) {
  const size_t k = d.fields.size();
  return qv_json::invalid_length(given, "struct variant " + std::string(enum_name) + "::" + std::string(d.type_name) +
                                            " with " + std::to_string(k) + (k == 1 ? " element" : " elements"));
}

}  // namespace qv_scanner::editor
