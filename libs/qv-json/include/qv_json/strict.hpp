#pragma once
// The refusing record reader: `read_strict<T>` reads a described record like
// `read<T>`, but first refuses a key that the record does not define, at
// every depth (through nested records, optionals and lists). The plain
// record reader skips unknown keys, which suits stored files written by
// newer versions but not parameters from agents and scripts, where a
// misspelt key must not silently fall back to a default.
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "qv_json/json.hpp"

namespace qv_json {

namespace strict_detail {

template <class T>
struct FieldCheck {
  static std::optional<JsonError> run(const Value&) { return std::nullopt; }
};

template <class T>
struct FieldCheck<std::optional<T>> {
  static std::optional<JsonError> run(const Value& v) { return v.is_null() ? std::nullopt : FieldCheck<T>::run(v); }
};

template <class T>
struct FieldCheck<std::vector<T>> {
  static std::optional<JsonError> run(const Value& v) {
    if (!v.is_array()) return std::nullopt;
    for (const auto& e : v)
      if (auto err = FieldCheck<T>::run(e)) return err;
    return std::nullopt;
  }
};

template <DescribedRecord T>
struct FieldCheck<T> {
  static std::optional<JsonError> run(const Value& v) {
    static const auto d = json_record(Tag<T>{});
    std::vector<std::string_view> names;
    std::apply([&](const auto&... f) { (names.push_back(f.name), ...); }, d.fields);
    std::optional<JsonError> err;
    if (v.is_object()) {
      for (const auto& [key, _] : v.items()) {
        bool known = false;
        for (auto n : names) known = known || n == key;
        if (!known) return unknown_field(key, names);
      }
      auto nested = [&](const auto& f) {
        using M = std::remove_cvref_t<decltype(f.def)>;
        if (err) return;
        if (auto it = v.find(f.name); it != v.end()) err = FieldCheck<M>::run(*it);
      };
      std::apply([&](const auto&... f) { (nested(f), ...); }, d.fields);
    } else if (v.is_array()) {
      size_t i = 0;
      auto nested = [&](const auto& f) {
        using M = std::remove_cvref_t<decltype(f.def)>;
        if (!err && i < v.size()) err = FieldCheck<M>::run(v[i]);
        ++i;
      };
      std::apply([&](const auto&... f) { (nested(f), ...); }, d.fields);
    }
    return err;
  }
};

}  // namespace strict_detail

// The first key of `v` (or of a record nested in it) that T does not define.
template <class T>
std::optional<JsonError> unknown_key(const Value& v) {
  return strict_detail::FieldCheck<T>::run(v);
}

template <class T>
Result<T> read_strict(const Value& v) {
  if (auto err = unknown_key<T>(v)) return std::unexpected(std::move(*err));
  return read<T>(v);
}

}  // namespace qv_json
