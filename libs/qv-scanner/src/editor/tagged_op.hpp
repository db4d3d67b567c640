#pragma once

// The JSON form of the editor's ops, shared by the cloud and mesh ops: a value
// tagged by its "op" member, given either as an object {"op": tag, member:
// value, ...} or as an array [tag, field, ...] in field order. Both readers
// report the same errors in the same order, and both schemas have one
// alternative per variant.

#include <string>
#include <string_view>
#include <vector>

#include "qv_json/json.hpp"

namespace qv_scanner::editor {

// Reads the tag of `v` and hands its variant index (into `all`, whose entries
// have a `tag`) to `object(i)` or `array(i)`, which read the fields.
template <class Op, class Desc, class FromObject, class FromArray>
qv_json::Result<Op> read_tagged(const qv_json::Value& v, const std::vector<Desc>& all, std::string_view enum_name,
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

// One schema alternative per variant of `all` (entries with `tag`,
// `description` and `fields`, each field with a `name`): an object whose "op"
// is the tag. `property(f, p)` fills the property `p` of field `f` and says
// whether the field is required.
template <class Desc, class Property>
qv_json::Value variant_schemas(const std::vector<Desc>& all, Property&& property) {
  using qv_json::Value;
  Value alts = Value::array();
  for (const auto& v : all) {
    Value s = Value::object();
    s["type"] = "object";
    s["description"] = std::string(v.description);
    Value& props = s["properties"] = Value::object();
    props["op"] = Value::object();
    props["op"]["type"] = "string";
    props["op"]["const"] = std::string(v.tag);
    Value req = Value::array({"op"});
    for (const auto& f : v.fields) {
      Value p = Value::object();
      if (property(f, p)) req.push_back(std::string(f.name));
      props[std::string(f.name)] = std::move(p);
    }
    s["required"] = std::move(req);
    alts.push_back(std::move(s));
  }
  return alts;
}

}  // namespace qv_scanner::editor
