/*
 * Turns loosely typed JSON render parameters into a RenderRequest, or into an error text that
 * names the bad key. from_json checks the outer type and from_layers merges several objects; both
 * then hand over to from_map, which reads the keys in a fixed order and stops at the first bad
 * one. A key that is absent or null leaves its default in place.
 */
#include "qv_raster/request.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "qv_base/text.hpp"

namespace qv_raster {

using qv_json::Value;

namespace {

using qv_base::trim_ascii;

// Strips one leading plus because from_chars does not take one, then needs digits up to the very
// end. So "+800" gives 800, while "8 00", "-1" and "4294967296" give nothing.
std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The text of a string value; any other JSON type reads as the empty text.
std::string text_of(const Value& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

std::string positive(std::string_view key) { return "`" + std::string(key) + "` must be a positive integer"; }

// A number stored as floating point matches neither branch, so 800.0 is refused although it is
// whole.
std::optional<uint32_t> json_u32(const Value& v) {
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    if (i >= 0 && i <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(i);
  }
  return std::nullopt;
}

// The pointer refers into `map`, so it holds only while that value lives and is not changed.
const Value* present(const Value& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> parse_size(std::string_view text) {
  const std::string_view t = trim_ascii(text);
  // Splits at the first separator only. In "800x600x2" the height part is "600x2", which parse_u32
  // then refuses.
  const size_t sep = t.find_first_of("xX*");
  if (sep == std::string_view::npos) return std::nullopt;
  auto w = parse_u32(trim_ascii(t.substr(0, sep)));
  auto h = parse_u32(trim_ascii(t.substr(sep + 1)));
  if (!w || !h) return std::nullopt;
  return std::pair{*w, *h};
}

std::optional<qv_case::ScanRole> role(std::string_view text) {
  std::string t(trim_ascii(text));
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (t == "upper") return qv_case::ScanRole::Upper;
  if (t == "lower") return qv_case::ScanRole::Lower;
  if (t == "bite") return qv_case::ScanRole::Bite;
  return std::nullopt;
}

std::expected<RenderRequest, std::string> RenderRequest::from_json(const Value& v) {
  if (v.is_null()) return RenderRequest{};
  if (!v.is_object()) return std::unexpected(std::string("render parameters must be an object"));
  return from_map(v);
}

std::expected<RenderRequest, std::string> RenderRequest::from_map(const Value& m) {
  RenderRequest r;
  RenderOptions& o = r.options;
  if (const Value* v = present(m, "size")) {
    auto s = parse_size(text_of(*v));
    if (!s) return std::unexpected("`size` must look like 1024x768, not " + qv_json::quoted(text_of(*v)));
    o.width = s->first;
    o.height = s->second;
  }
  // Runs after `size`, so one side can be overridden: 800x600 with a width of 400 gives 400x600.
  // Zero passes here and is refused later by the renderer's size check.
  for (const char* key : {"width", "height"}) {
    if (const Value* v = present(m, key)) {
      auto n = json_u32(*v);
      if (!n) return std::unexpected(positive(key));
      (key[0] == 'w' ? o.width : o.height) = *n;
    }
  }
  const Value* view = present(m, "view");
  // `preset` is read only when `view` is absent or null; a bad `view` does not fall back to it.
  if (!view) view = present(m, "preset");
  if (view) {
    const std::string text = text_of(*view);
    auto parsed = View::parse(text);
    if (!parsed)
      return std::unexpected("unknown view " + qv_json::quoted(text) + "; use one of " + std::string(view_names()));
    o.view = *parsed;
    std::string t(trim_ascii(text));
    for (char& c : t)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Only the plain word keeps the automatic choice. "bottom" and "occlusal_upper" parse to the
    // same view but count as explicit.
    r.auto_view = t == "occlusal";
  }
  if (const Value* v = present(m, "wireframe")) {
    if (!v->is_boolean()) return std::unexpected(std::string("`wireframe` must be true or false"));
    o.wireframe = v->get<bool>();
  }
  if (const Value* v = present(m, "supersample")) {
    auto n = json_u32(*v);
    if (!n) return std::unexpected(positive("supersample"));
    o.supersample = std::clamp<uint32_t>(*n, 1, 4);
  }
  if (const Value* v = present(m, "margin")) {
    if (!v->is_number()) return std::unexpected(std::string("`margin` must be a number"));
    const float f = static_cast<float>(v->get<double>());
    // std::clamp would pass NaN through, since every comparison with it is false, so it is caught
    // first.
    o.margin = std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 0.45f);
  }
  if (const Value* v = present(m, "background")) {
    auto c = Color::from_hex(text_of(*v));
    if (!c) return std::unexpected("`background` must be #RRGGBB or #RRGGBBAA, not " + qv_json::quoted(text_of(*v)));
    o.background = *c;
  }
  if (const Value* v = present(m, "visible")) {
    if (!v->is_array()) return std::unexpected(std::string("`visible` must be an array of roles"));
    std::vector<qv_case::ScanRole> roles;
    for (const Value& e : *v) {
      auto rl = e.is_string() ? role(e.get<std::string>()) : std::nullopt;
      // The replace handler keeps dump from throwing on invalid UTF-8 while the error text is
      // being built.
      if (!rl) return std::unexpected("unknown role " + e.dump(-1, ' ', false, Value::error_handler_t::replace) + " in `visible` (upper, lower, bite)");
      roles.push_back(*rl);
    }
    // Set even for an empty array, so "show no role" stays distinct from an absent key, which sets
    // no filter. Order and duplicates are kept.
    r.visible = std::move(roles);
  }
  return r;
}

std::expected<RenderRequest, std::string> RenderRequest::from_layers(std::span<const Value> layers) {
  Value merged = Value::object();
  // A later layer replaces whole keys, nulls included, so a later null brings the default back.
  // Layers that are not objects are skipped.
  for (const Value& layer : layers)
    if (layer.is_object())
      for (const auto& [k, v] : layer.items()) merged[k] = v;
  return from_map(merged);
}

}  // namespace qv_raster
