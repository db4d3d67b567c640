/*
 * Builds the wording of reading errors, so that every reader reports a problem in the same form.
 * The functions return a JsonError and leave it to the caller to hand it on. Those that complain
 * about a value have describe() name what was found, and the two for unknown names share one
 * routine that lists the accepted ones.
 */
#include "qv_base/numtext.hpp"
#include "qv_base/text.hpp"
#include "qv_json/json.hpp"

namespace qv_json {

std::string JsonError::debug() const { return "Error(" + qv_json::quoted(text) + ")"; }

std::string quoted(std::string_view s) { return qv_base::quoted(s); }

// Scalars are shown with their content, while arrays, objects and binary values are only named,
// which keeps a message short however large the value is.
std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    // Kept apart from the signed case because values above the int64_t maximum fit only in
    // uint64_t.
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + qv_base::num_debug(v.get<double>()) + "`";
    case Value::value_t::string: return "string " + qv_json::quoted(v.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    case Value::value_t::binary: return "byte array";
    case Value::value_t::discarded: break;
  }
  return "discarded value";
}

JsonError missing_field(std::string_view name) { return {"missing field `" + std::string(name) + "`"}; }
JsonError duplicate_field(std::string_view name) { return {"duplicate field `" + std::string(name) + "`"}; }

// For a value of the wrong kind: the integer 5 where a path is wanted gives "invalid type: integer
// `5`, expected path string".
JsonError invalid_type(const Value& got, std::string_view expected) {
  return {"invalid type: " + describe(got) + ", expected " + std::string(expected)};
}

// For a value of the right kind whose content is not accepted; only the first words differ from
// invalid_type.
JsonError invalid_value(const Value& got, std::string_view expected) {
  return {"invalid value: " + describe(got) + ", expected " + std::string(expected)};
}

JsonError invalid_length(size_t n, std::string_view expected) {
  return {"invalid length " + std::to_string(n) + ", expected " + std::string(expected)};
}

namespace {
// "unknown <what> `got`, expected ..." with the expected names in backticks.
JsonError unknown_name(std::string_view what, std::string_view got, const std::vector<std::string_view>& expected) {
  std::string out = "unknown " + std::string(what) + " `" + std::string(got) + "`, ";
  auto tick = [](std::string_view s) { return "`" + std::string(s) + "`"; };
  // The wording follows the count: none gives "there are no fields", two give "expected `a` or
  // `b`", three give "expected one of `a`, `b`, `c`". Names keep the caller's order.
  if (expected.empty()) {
    out += "there are no " + std::string(what) + "s";
  } else if (expected.size() == 1) {
    out += "expected " + tick(expected[0]);
  } else if (expected.size() == 2) {
    out += "expected " + tick(expected[0]) + " or " + tick(expected[1]);
  } else {
    out += "expected one of ";
    for (size_t i = 0; i < expected.size(); ++i) out += (i ? ", " : "") + tick(expected[i]);
  }
  return {out};
}
}  // namespace

JsonError unknown_variant(std::string_view got, const std::vector<std::string_view>& expected) {
  return unknown_name("variant", got, expected);
}

JsonError unknown_field(std::string_view name, const std::vector<std::string_view>& expected) {
  return unknown_name("field", name, expected);
}

}  // namespace qv_json
