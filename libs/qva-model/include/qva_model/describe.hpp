#pragma once
// What every aligner record shares on top of the JSON record kit: one table
// per enumeration (JSON text, variant name, schema description), from which
// the kit's enumeration, the debug names and the JSON Schema are derived;
// the field helper for tooth numbers; and the debug text of any described
// record.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_case/blob.hpp"
#include "qv_case/fdi.hpp"
#include "qv_case/pose.hpp"
#include "qv_json/json.hpp"

namespace qva_model {

template <class E>
struct Variant {
  E value;
  std::string_view json;         // "max_velocity"
  std::string_view name;         // "MaxVelocity"
  std::string_view description;  // schema text of the variant
};

template <class E, size_t N>
struct EnumInfo {
  std::string_view name;         // type name: "enum StagingPattern"
  std::string_view description;  // schema text of the type
  std::array<Variant<E>, N> items;
};

template <class E, size_t N>
constexpr EnumInfo<E, N> enum_info_of(std::string_view name, std::string_view description,
                                      const Variant<E> (&items)[N]) {
  EnumInfo<E, N> d{name, description, {}};
  for (size_t i = 0; i < N; ++i) d.items[i] = items[i];
  return d;
}

template <class E>
concept InfoEnum = std::is_enum_v<E> && requires { enum_info(qv_json::Tag<E>{}); };

// The kit's enumeration for every enum of these records, found by ADL.
template <InfoEnum E>
constexpr auto json_enum(qv_json::Tag<E>) {
  constexpr auto info = enum_info(qv_json::Tag<E>{});
  qv_json::EnumDesc<E, info.items.size()> d{info.name, {}};
  for (size_t i = 0; i < info.items.size(); ++i) d.items[i] = {info.items[i].value, info.items[i].json};
  return d;
}

template <InfoEnum E>
constexpr std::string_view json_text(E e) {
  for (const auto& v : enum_info(qv_json::Tag<E>{}).items)
    if (v.value == e) return v.json;
  return {};
}

// "MaxVelocity": the variant name of the debug text.
template <InfoEnum E>
constexpr std::string_view debug_name(E e) {
  for (const auto& v : enum_info(qv_json::Tag<E>{}).items)
    if (v.value == e) return v.name;
  return {};
}

// Schema of an enumeration for the command documentation: "oneOf" of one
// string constant per variant with its description, and the type's own
// description; the nullable form also admits null.
qv_json::Value enum_schema_of(std::string_view description,
                              const std::vector<std::pair<std::string_view, std::string_view>>& variants,
                              bool nullable);

template <InfoEnum E>
qv_json::Value enum_schema(bool nullable = false) {
  constexpr auto info = enum_info(qv_json::Tag<E>{});
  std::vector<std::pair<std::string_view, std::string_view>> v;
  for (const auto& it : info.items) v.emplace_back(it.json, it.description);
  return enum_schema_of(info.description, v, nullable);
}

// "StagingPattern", or "Nullable_StagingPattern" for the optional form.
template <InfoEnum E>
std::string schema_name(bool nullable = false) {
  return (nullable ? "Nullable_" : "") + std::string(enum_info(qv_json::Tag<E>{}).name);
}

// A required tooth-number field. Fdi has no empty value, so the field's
// unused default is spelled out here.
inline qv_case::Fdi any_tooth() { return qv_case::Fdi::try_from(11).value(); }

template <class C>
qv_json::Field<C, qv_case::Fdi> fdi_field(std::string_view name, qv_case::Fdi C::*ptr) {
  return qv_json::Field<C, qv_case::Fdi>{name, ptr, qv_json::Required, any_tooth()};
}

// --- debug text --------------------------------------------------------------
// "Type { field: value, ... }" in declaration order; enumerations by their
// variant names, texts quoted, absent values as None.

void debug_number(std::string& out, double v);
void debug_quoted(std::string& out, std::string_view s);

template <class T>
void debug_into(std::string& out, const T& v);

template <class T>
void debug_seq(std::string& out, const T& seq) {
  out += '[';
  bool first = true;
  for (const auto& e : seq) {
    if (!first) out += ", ";
    first = false;
    debug_into(out, e);
  }
  out += ']';
}

template <class T>
void debug_into(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_enum_v<T>) {
    out += debug_name(v);  // ours, or the case model's by ADL
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    debug_number(out, static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    debug_quoted(out, v);
  } else if constexpr (std::is_same_v<T, qv_json::Value>) {
    out += qv_json::dump(v);
  } else if constexpr (requires { v.debug(); }) {
    out += v.debug();
  } else if constexpr (requires { v.has_value(); *v; }) {
    if (v) {
      out += "Some(";
      debug_into(out, *v);
      out += ')';
    } else {
      out += "None";
    }
  } else if constexpr (requires { v.begin()->first; v.begin()->second; }) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out += ", ";
      first = false;
      debug_into(out, k);
      out += ": ";
      debug_into(out, e);
    }
    out += '}';
  } else if constexpr (requires { v.begin(); v.end(); }) {
    debug_seq(out, v);
  } else {
    static_assert(qv_json::DescribedRecord<T>, "no debug form");
    static const auto d = json_record(qv_json::Tag<T>{});
    out += d.name;
    out += " { ";
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          ((out += (first ? "" : ", "), first = false, out += f.name, out += ": ", debug_into(out, v.*f.ptr)), ...);
        },
        d.fields);
    out += " }";
  }
}

template <class T>
std::string debug_text(const T& v) {
  std::string out;
  debug_into(out, v);
  return out;
}

}  // namespace qva_model
