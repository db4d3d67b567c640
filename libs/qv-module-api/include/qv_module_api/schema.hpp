#pragma once
// The JSON Schema (draft 2020-12) builder of every command's parameters.
//
//   using qv_module_api::schema::Schema;
//   qv_json::Value params_schema() {
//     return Schema::object()
//         .title("Params")
//         .description("Parameters of the frame stage.")
//         .property("reference", Schema::ref("Reference").description("...").default_value("auto"))
//         .property("iterations", Schema::integer<uint32_t>().minimum(1), Schema::Required)
//         .additional_properties(false)
//         .define("Reference", Schema::choice("Which scan gives the position of the patient.",
//                                             {{"auto", "..."}, {"upper", "..."}, {"lower", "..."}}))
//         .root();
//   }
//
// Conventions, shared by all commands:
//  - `root()` adds "$schema" (the draft 2020-12 dialect); definitions made
//    with `define` sit under "$defs" and `ref(name)` points at them.
//  - Integers carry their width as "format" ("uint32", "int64") and the
//    type's range as "minimum"/"maximum"; f64 numbers are "format" "double",
//    f32 "float".
//  - An enumeration is `choice`: a "oneOf" of string constants, each with
//    its description, and the type's description beside it.
//  - `nullable()` admits null: a plain typed schema widens its "type" to
//    [type, "null"]; any other (a reference, a choice, a constant) becomes
//    "anyOf" [schema, {"type": "null"}] with its title, description and
//    default moved to the outside.
// Every value the builder makes is a valid draft 2020-12 schema; the tests
// check that with an independent validator.
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_json/json.hpp"

namespace qv_module_api::schema {

inline constexpr std::string_view kDialect = "https://json-schema.org/draft/2020-12/schema";

class Schema {
 public:
  enum Requirement { Optional, Required };

  static Schema any();  // {}: every value
  static Schema null();
  static Schema boolean();
  static Schema string();
  static Schema number();      // f64
  static Schema number_f32();  // f32
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  static Schema integer() {
    return integer_range(int_format<T>(), limit(std::numeric_limits<T>::min()), limit(std::numeric_limits<T>::max()));
  }
  // {"const": v}, typed when v is a string, number or boolean.
  static Schema constant(qv_json::Value v);
  static Schema array(Schema items);
  // An array of exactly these items, in order.
  static Schema tuple(std::vector<Schema> items);
  static Schema object();  // no properties yet
  // A map from text keys to values of one schema.
  static Schema map(Schema values);
  static Schema ref(std::string_view definition);
  static Schema one_of(std::vector<Schema> alternatives);
  static Schema any_of(std::vector<Schema> alternatives);
  // An enumeration of texts: (text, description) pairs in declaration order.
  static Schema choice(std::string_view description,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> variants);

  // Annotations and limits; each returns the schema for chaining.
  Schema title(std::string_view t) &&;
  Schema description(std::string_view d) &&;
  Schema default_value(qv_json::Value v) &&;
  Schema minimum(double v) &&;
  Schema maximum(double v) &&;
  Schema exclusive_minimum(double v) &&;
  Schema exclusive_maximum(double v) &&;
  Schema min_items(uint64_t n) &&;
  Schema max_items(uint64_t n) &&;
  Schema min_length(uint64_t n) &&;
  Schema max_length(uint64_t n) &&;
  // Objects: a property, listed in "required" when so marked.
  Schema property(std::string_view name, Schema s, Requirement r = Optional) &&;
  Schema additional_properties(bool allowed) &&;
  Schema nullable() &&;
  // A named definition under "$defs" (meant for the root schema).
  Schema define(std::string_view name, Schema s) &&;

  // The schema as a sub-schema value.
  const qv_json::Value& value() const& { return v_; }
  qv_json::Value value() && { return std::move(v_); }
  // The whole document: "$schema" added.
  qv_json::Value root() &&;

 private:
  explicit Schema(qv_json::Value v) : v_(std::move(v)) {}
  static Schema typed(std::string_view type);
  static Schema integer_range(std::string_view format, qv_json::Value min, qv_json::Value max);
  template <class T>
  static qv_json::Value limit(T v) {
    if constexpr (std::is_signed_v<T>)
      return static_cast<int64_t>(v);
    else
      return static_cast<uint64_t>(v);
  }
  template <class T>
  static constexpr std::string_view int_format() {
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
      case 1: return s ? "int8" : "uint8";
      case 2: return s ? "int16" : "uint16";
      case 4: return s ? "int32" : "uint32";
      default: return s ? "int64" : "uint64";
    }
  }
  qv_json::Value v_;
};

}  // namespace qv_module_api::schema
