/*
 * Builds JSON Schema documents as JSON values through chained calls. Static functions start a
 * schema, and the `&&` methods change the value it holds and pass it on by move, so a named Schema
 * must be moved into a chain. Schemas nest by giving up their value to the outer one, and root()
 * ends the chain by stamping the dialect and handing out the value.
 */
#include "qv_module_api/schema.hpp"

#include <algorithm>

namespace qv_module_api::schema {

using qv_json::Value;

Schema Schema::typed(std::string_view type) { return Schema(Value{{"type", type}}); }
Schema Schema::any() { return Schema(Value::object()); }
Schema Schema::null() { return typed("null"); }
Schema Schema::boolean() { return typed("boolean"); }
Schema Schema::string() { return typed("string"); }
Schema Schema::number() { return Schema(Value{{"type", "number"}, {"format", "double"}}); }
Schema Schema::number_f32() { return Schema(Value{{"type", "number"}, {"format", "float"}}); }

// The ends arrive as JSON values, so a 64-bit limit such as 18446744073709551615 can stay an exact
// integer instead of passing through a double.
Schema Schema::integer_range(std::string_view format, Value min, Value max) {
  return Schema(Value{{"type", "integer"}, {"format", format}, {"minimum", std::move(min)}, {"maximum", std::move(max)}});
}

// A null, array or object constant gets no `type`, just `const`.
Schema Schema::constant(Value v) {
  Value s = Value::object();
  if (v.is_string())
    s["type"] = "string";
  else if (v.is_boolean())
    s["type"] = "boolean";
  else if (v.is_number_integer())
    s["type"] = "integer";
  else if (v.is_number())
    s["type"] = "number";
  s["const"] = std::move(v);
  return Schema(std::move(s));
}

Schema Schema::array(Schema items) { return Schema(Value{{"type", "array"}, {"items", std::move(items.v_)}}); }

Schema Schema::tuple(std::vector<Schema> items) {
  Value prefix = Value::array();
  for (Schema& s : items) prefix.push_back(std::move(s.v_));
  // Counted before the list is moved away. `prefixItems` alone accepts shorter and longer arrays,
  // so both limits are set: three items give 3 and 3.
  const uint64_t n = prefix.size();
  return Schema(Value{{"type", "array"}, {"prefixItems", std::move(prefix)}, {"minItems", n}, {"maxItems", n}});
}

Schema Schema::object() { return typed("object"); }

Schema Schema::map(Schema values) {
  return Schema(Value{{"type", "object"}, {"additionalProperties", std::move(values.v_)}});
}

// The name must match a define() on the schema that becomes the root.
Schema Schema::ref(std::string_view definition) {
  return Schema(Value{{"$ref", "#/$defs/" + std::string(definition)}});
}

namespace {
Value list_of(std::vector<Schema>& alternatives) {
  Value out = Value::array();
  for (Schema& s : alternatives) out.push_back(std::move(s).value());
  return out;
}
}  // namespace

Schema Schema::one_of(std::vector<Schema> alternatives) { return Schema(Value{{"oneOf", list_of(alternatives)}}); }
Schema Schema::any_of(std::vector<Schema> alternatives) { return Schema(Value{{"anyOf", list_of(alternatives)}}); }

// An empty text leaves the `description` key out: {"right", ""} becomes just a string type with
// its const.
Schema Schema::choice(std::string_view description,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> variants) {
  std::vector<Schema> alts;
  for (const auto& [text, doc] : variants) {
    Schema s = constant(Value(text));
    if (!doc.empty()) s = std::move(s).description(doc);
    alts.push_back(std::move(s));
  }
  Schema out = one_of(std::move(alts));
  if (!description.empty()) out = std::move(out).description(description);
  return out;
}

Schema Schema::title(std::string_view t) && {
  v_["title"] = t;
  return std::move(*this);
}
Schema Schema::description(std::string_view d) && {
  v_["description"] = d;
  return std::move(*this);
}
Schema Schema::default_value(Value v) && {
  v_["default"] = std::move(v);
  return std::move(*this);
}
// Replaces an earlier lower end: integer<uint32_t>().minimum(1) moves it from 0 to 1.
Schema Schema::minimum(double v) && {
  v_["minimum"] = v;
  return std::move(*this);
}
Schema Schema::maximum(double v) && {
  v_["maximum"] = v;
  return std::move(*this);
}
Schema Schema::exclusive_minimum(double v) && {
  v_["exclusiveMinimum"] = v;
  return std::move(*this);
}
Schema Schema::exclusive_maximum(double v) && {
  v_["exclusiveMaximum"] = v;
  return std::move(*this);
}
Schema Schema::min_items(uint64_t n) && {
  v_["minItems"] = n;
  return std::move(*this);
}
Schema Schema::max_items(uint64_t n) && {
  v_["maxItems"] = n;
  return std::move(*this);
}
Schema Schema::min_length(uint64_t n) && {
  v_["minLength"] = n;
  return std::move(*this);
}
Schema Schema::max_length(uint64_t n) && {
  v_["maxLength"] = n;
  return std::move(*this);
}

// A repeated name replaces the earlier schema and is listed once in `required`. Adding it again as
// optional doesn't take it off that list.
Schema Schema::property(std::string_view name, Schema s, Requirement r) && {
  const std::string key(name);
  v_["type"] = "object";
  v_["properties"][key] = std::move(s.v_);
  if (r == Required) {
    Value& req = v_["required"];
    // A missing key was just created as null by the lookup above, so it becomes an array here.
    if (!req.is_array()) req = Value::array();
    if (std::find(req.begin(), req.end(), Value(key)) == req.end()) req.push_back(key);
  }
  return std::move(*this);
}

Schema Schema::additional_properties(bool allowed) && {
  v_["additionalProperties"] = allowed;
  return std::move(*this);
}

// A plain type is widened in place, so "string" becomes ["string", "null"]. With a keyword such as
// `const` or `$ref` a wider type wouldn't help, since that keyword would still refuse null, so the
// schema is wrapped in `anyOf` beside a null type.
Schema Schema::nullable() && {
  static constexpr const char* kCombining[] = {"const", "enum", "oneOf", "anyOf", "allOf", "not", "$ref", "if"};
  bool plain = v_.contains("type");
  for (const char* k : kCombining) plain = plain && !v_.contains(k);
  if (plain) {
    Value& t = v_["type"];
    if (t.is_string()) {
      if (t != "null") t = Value::array({t, "null"});
    } else if (t.is_array() && std::find(t.begin(), t.end(), Value("null")) == t.end()) {
      t.push_back("null");
    }
    return std::move(*this);
  }
  if (v_.empty()) return std::move(*this);  // {} admits null already
  Value outer = Value::object();
  // These move to the wrapper so that they describe the whole value and not just its non-null
  // branch.
  for (const char* k : {"title", "description", "default"}) {
    auto it = v_.find(k);
    if (it != v_.end()) {
      outer[k] = std::move(*it);
      v_.erase(k);
    }
  }
  outer["anyOf"] = Value::array({std::move(v_), Value{{"type", "null"}}});
  v_ = std::move(outer);
  return std::move(*this);
}

Schema Schema::define(std::string_view name, Schema s) && {
  v_["$defs"][std::string(name)] = std::move(s.v_);
  return std::move(*this);
}

Value Schema::root() && {
  v_["$schema"] = kDialect;
  return std::move(v_);
}

}  // namespace qv_module_api::schema
