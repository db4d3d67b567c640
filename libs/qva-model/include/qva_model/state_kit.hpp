#pragma once
// An addition to the JSON record kit for the treatment state and its larger
// records: records that leave some members out when they are empty (an
// empty map, an empty list, a hidden view).
//
// A record of this kind describes its fields with `json_state_record`
// instead of `json_record`; its fields are the kit's fields, optionally
// wrapped by `omit_when` or `omit_empty`. Reading follows the kit's rules
// exactly (object or positional array, unknown keys skipped, first missing
// required key named, defaults filled); writing and the non-finite walk
// skip the wrapped fields whose predicate holds.
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "qva_model/describe.hpp"

namespace qva_model {

template <class C, class M>
struct OmitField {
  qv_json::Field<C, M> field;
  bool (*omit)(const M&);
};

// Left out of the writing (and of the non-finite walk) when `omit` holds.
template <class C, class M>
OmitField<C, M> omit_when(qv_json::Field<C, M> f, bool (*omit)(const M&)) {
  return {std::move(f), omit};
}

// Left out when the container is empty; absent on read: empty.
template <class C, class M>
OmitField<C, M> omit_empty(std::string_view name, M C::*ptr) {
  return {qv_json::field_or_empty(name, ptr), [](const M& m) { return m.empty(); }};
}

template <class C, class... F>
struct StateRecordDesc {
  std::string_view name;
  std::tuple<F...> fields;
};

template <class C, class... F>
StateRecordDesc<C, F...> state_record(std::string_view name, F... fields) {
  return {name, std::tuple<F...>(std::move(fields)...)};
}

template <class T>
concept StateRecord = std::is_class_v<T> && requires { json_state_record(qv_json::Tag<T>{}); };

namespace kit_detail {

template <class C, class M>
const qv_json::Field<C, M>& base(const qv_json::Field<C, M>& f) {
  return f;
}
template <class C, class M>
const qv_json::Field<C, M>& base(const OmitField<C, M>& f) {
  return f.field;
}

template <class C, class M>
bool omitted(const qv_json::Field<C, M>& f, const C& x) {
  if constexpr (requires { (x.*f.ptr).has_value(); })
    return (f.flags & qv_json::OmitEmpty) && !(x.*f.ptr).has_value();
  else
    return false;
}
template <class C, class M>
bool omitted(const OmitField<C, M>& f, const C& x) {
  return f.omit(x.*f.field.ptr);
}

}  // namespace kit_detail

// Visits every field description of a state record, in declaration order.
template <StateRecord T, class Fn>
void for_each_field(Fn&& fn) {
  static const auto d = json_state_record(qv_json::Tag<T>{});
  std::apply([&](const auto&... f) { (fn(kit_detail::base(f)), ...); }, d.fields);
}

// "Type { field: value, ... }" over every field, as the other records.
template <StateRecord T>
std::string state_debug_text(const T& v) {
  static const auto d = json_state_record(qv_json::Tag<T>{});
  std::string out(d.name);
  out += " { ";
  bool first = true;
  for_each_field<T>([&](const auto& f) {
    if (!first) out += ", ";
    first = false;
    out += f.name;
    out += ": ";
    debug_into(out, v.*f.ptr);
  });
  out += " }";
  return out;
}

}  // namespace qva_model

namespace qv_json {

template <qva_model::StateRecord T>
struct Codec<T> {
  static void write(Sink& s, const T& x) {
    static const auto d = json_state_record(Tag<T>{});
    s.begin_object();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (qva_model::kit_detail::omitted(f, x)) return;
                const auto& b = qva_model::kit_detail::base(f);
                s.key(b.name, KeyKind::Field);
                qv_json::write(s, x.*b.ptr);
              }(),
              ...);
        },
        d.fields);
    s.end_object();
  }

  static Result<T> read(const Value& v) {
    static const auto d = json_state_record(Tag<T>{});
    constexpr size_t n = std::tuple_size_v<std::decay_t<decltype(d.fields)>>;
    const std::string expected = "struct " + std::string(d.name);
    T out{};
    std::optional<JsonError> err;
    auto each = [&](auto&& fn) {
      std::apply([&](const auto&... f) { (fn(qva_model::kit_detail::base(f)), ...); }, d.fields);
    };
    if (v.is_object()) {
      // Values in declaration order, then the first missing required key.
      each([&](const auto& f) {
        if (err) return;
        auto it = v.find(f.name);
        if (it == v.end()) return;
        auto r = qv_json::read<std::decay_t<decltype(out.*f.ptr)>>(*it);
        if (!r)
          err = std::move(r.error());
        else
          out.*f.ptr = std::move(*r);
      });
      each([&](const auto& f) {
        if (err || v.contains(f.name)) return;
        if (f.flags & Defaulted)
          out.*f.ptr = f.def;
        else
          err = missing_field(f.name);
      });
    } else if (v.is_array()) {
      size_t i = 0;
      const std::string with = expected + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
      each([&](const auto& f) {
        const size_t at = i++;
        if (err) return;
        if (at >= v.size()) {
          if (f.flags & Defaulted)
            out.*f.ptr = f.def;
          else
            err = invalid_length(v.size(), with);
          return;
        }
        auto r = qv_json::read<std::decay_t<decltype(out.*f.ptr)>>(v[at]);
        if (!r)
          err = std::move(r.error());
        else
          out.*f.ptr = std::move(*r);
      });
      if (!err && v.size() > n) err = invalid_length(v.size(), "fewer elements in array");
    } else {
      err = invalid_type(v, expected);
    }
    if (err) return std::unexpected(std::move(*err));
    return out;
  }
};

}  // namespace qv_json
