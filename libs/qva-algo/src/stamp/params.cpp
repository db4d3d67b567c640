/*
 * Supplies defaults, tooth lookup, error texts and code cleaning for stamping, and converts its
 * parameters, placement and result to and from JSON. Params are read on top of the defaults, by
 * key from an object or by position from an array, and both routes pass through read_member. Its
 * case numbers are positions in kParamKeys, so the list and the switch must change together.
 * Reading stops at the first error.
 */
#include "qva_algo/stamp/params.hpp"

#include <algorithm>

#include "qva_algo/evidence.hpp"
#include "qva_algo/stamp/upper.hpp"

namespace qva_algo::stamp {

// The enumerator's numeric value indexes both tables, so their order must follow ToothChoice.
// Index 0 gives 16 in the upper arch and 46 in the lower. The result of try_from is dereferenced
// directly, so each table entry has to be a number it accepts.
Fdi fdi(ToothChoice c, Arch arch) {
  static constexpr uint8_t kUpper[6] = {16, 26, 17, 27, 15, 25};
  static constexpr uint8_t kLower[6] = {46, 36, 47, 37, 45, 35};
  const auto i = static_cast<size_t>(c);
  return *Fdi::try_from(arch == Arch::Upper ? kUpper[i] : kLower[i]);
}

// The literals apply only when the evidence lookup yields no value; members not set here keep the
// values that Params itself gives them.
Params Params::defaults() {
  Params p;
  p.height = evidence::param_f64("stamp_height").value_or(0.7);
  p.depth = evidence::param_f64("stamp_depth").value_or(0.08);
  p.min_wall = evidence::param_f64("stamp_min_wall").value_or(0.35);
  return p;
}

double Params::resolution() const {
  if (resolution_mm) return *resolution_mm;
  // Scales with letter height between two limits: a height of 0.7 gives about 0.029, heights below
  // 0.48 give 0.02 and heights above 1.2 give 0.05. An explicit resolution bypasses these limits.
  return std::min(std::max(0.02, height / 24.0), 0.05);
}

std::string StampError::message() const {
  switch (kind) {
    case StampErrorKind::Font: return "font: " + text;
    case StampErrorKind::Geometry: return "geometry: " + text;
    // Invalid and Placement errors carry no prefix, so their text has to be understandable alone.
    default: return text;
  }
}

std::string StampError::debug() const {
  // Indexed by the enum value, so the names must stay in the order of StampErrorKind.
  static constexpr const char* kNames[] = {"Invalid", "Font", "Geometry", "Placement"};
  return std::string(kNames[static_cast<size_t>(kind)]) + "(" + qv_json::quoted(text) + ")";
}

// Upper-cases before filtering so that lower-case letters survive, then stops at eight kept
// characters. "ab 12_cd-345x" becomes "AB12CD-3"; input with nothing usable gives an empty string.
std::string clean_code(std::string_view code) {
  std::string out;
  size_t kept = 0;
  for (char32_t c : upper_full(code)) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      out.push_back(static_cast<char>(c));
      if (++kept == 8) break;
    }
  }
  return out;
}

namespace {

using qv_json::Value;

// The order is part of the array form of Params and selects the case in read_member. Inserting a
// key in the middle shifts the meaning of the positions after it.
const std::vector<std::string_view> kParamKeys = {"text",     "number",    "passive",   "code",       "date",
                                                  "date_format", "height", "depth",     "min_wall",   "margin",
                                                  "clearance", "kind",     "placement", "method",     "resolution_mm"};

void write_vec(qv_json::Sink& s, const Vec3& v) {
  s.begin_array();
  for (double x : v) s.number(x);
  s.end_array();
}

template <class T>
void key_value(qv_json::Sink& s, std::string_view k, const T& v) {
  s.key(k, qv_json::KeyKind::Text);
  qv_json::write(s, v);
}

// The length must be exactly three and is checked before the elements, so a wrong count is
// reported ahead of a wrong element type.
qv_json::Result<Vec3> read_vec(const Value& v) {
  if (!v.is_array()) return std::unexpected(qv_json::invalid_type(v, "an array of 3 numbers"));
  if (v.size() != 3) return std::unexpected(qv_json::invalid_length(v.size(), "an array of 3 numbers"));
  Vec3 out{};
  for (size_t i = 0; i < 3; ++i) {
    if (!v[i].is_number()) return std::unexpected(qv_json::invalid_type(v[i], "f64"));
    out[i] = v[i].get<double>();
  }
  return out;
}

qv_json::Result<double> read_f64(const Value& v) {
  if (!v.is_number()) return std::unexpected(qv_json::invalid_type(v, "f64"));
  return v.get<double>();
}

// Serves both encodings of a placement. With obj set, members are looked up by name; with obj
// null, rest_arr holds the array elements that followed the tag.
qv_json::Result<qva_algo::stamp::Placement> read_variant(const Value& tag, std::span<const Value> rest_arr,
                                                          const Value* obj) {
  if (!tag.is_string()) return std::unexpected(qv_json::invalid_type(tag, "variant identifier"));
  const auto& mode = tag.get_ref<const std::string&>();
  if (mode == "tooth") {
    TeethPlacement t;
    // A null pointer stands for an absent member and leaves the default of TeethPlacement in
    // place, so each of the three members is optional.
    auto take = [&](auto& field, const Value* v) -> std::optional<qv_json::JsonError> {
      if (!v) return std::nullopt;
      auto r = qv_json::read<std::remove_reference_t<decltype(field)>>(*v);
      if (!r) return r.error();
      field = *r;
      return std::nullopt;
    };
    const Value* vs[3] = {nullptr, nullptr, nullptr};
    if (obj) {
      // Only these keys are looked up, so other members of the object are ignored rather than
      // rejected as they are for Params.
      static constexpr const char* kKeys[3] = {"tooth", "face", "read"};
      for (size_t i = 0; i < 3; ++i)
        if (auto it = obj->find(kKeys[i]); it != obj->end()) vs[i] = &*it;
    } else {
      // The tag was removed from rest_arr, so one is added back to report the full length: a tag
      // with four values is reported as 5. Fewer than three values are accepted and the others
      // keep their defaults.
      if (rest_arr.size() > 3) return std::unexpected(qv_json::invalid_length(rest_arr.size() + 1, "fewer elements in array"));
      for (size_t i = 0; i < rest_arr.size(); ++i) vs[i] = &rest_arr[i];
    }
    if (auto e = take(t.tooth, vs[0])) return std::unexpected(*e);
    if (auto e = take(t.face, vs[1])) return std::unexpected(*e);
    if (auto e = take(t.read, vs[2])) return std::unexpected(*e);
    return t;
  }
  if (mode == "manual") {
    ManualPlacement m;
    Vec3* fields[3] = {&m.point, &m.normal, &m.up};
    static constexpr const char* kKeys[3] = {"point", "normal", "up"};
    if (obj) {
      // Presence of the three vectors is checked before parsing, so a missing "up" is reported
      // even when "point" is malformed. The at() calls below depend on this.
      for (size_t i = 0; i < 3; ++i) {
        auto it = obj->find(kKeys[i]);
        if (it == obj->end()) return std::unexpected(qv_json::missing_field(kKeys[i]));
      }
      for (size_t i = 0; i < 3; ++i) {
        auto r = read_vec(obj->at(kKeys[i]));
        if (!r) return std::unexpected(r.error());
        *fields[i] = *r;
      }
    } else {
      if (rest_arr.size() > 3)
        return std::unexpected(qv_json::invalid_length(rest_arr.size() + 1, "fewer elements in array"));
      // Values that are present are parsed before a short array is rejected, so a malformed vector
      // is reported ahead of the missing ones. Unlike the tooth form, nothing here falls back to a
      // default.
      for (size_t i = 0; i < rest_arr.size(); ++i) {
        auto r = read_vec(rest_arr[i]);
        if (!r) return std::unexpected(r.error());
        *fields[i] = *r;
      }
      if (rest_arr.size() < 3)
        return std::unexpected(
            qv_json::invalid_length(rest_arr.size(), "struct variant Placement::Manual with 3 elements"));
    }
    return m;
  }
  return std::unexpected(qv_json::unknown_variant(mode, {"tooth", "manual"}));
}

// Declared without a general body, so a type with no specialisation fails to build instead of
// being read loosely.
template <class T>
qv_json::Result<T> read_as(const Value& v);

template <>
qv_json::Result<std::string> read_as(const Value& v) {
  if (!v.is_string()) return std::unexpected(qv_json::invalid_type(v, "a string"));
  return v.get<std::string>();
}

}  // namespace

}  // namespace qva_algo::stamp

// The stamp names are brought in per body: a using-directive here would
// reach into qv_json for the sources compiled after this one in its unit.
namespace qv_json {

void Codec<qva_algo::stamp::Placement>::write(Sink& s, const qva_algo::stamp::Placement& p) {
  using namespace qva_algo::stamp;
  // Writes the object form only, with the "mode" tag that the reader uses to choose the
  // alternative.
  s.begin_object();
  if (const auto* t = std::get_if<TeethPlacement>(&p)) {
    s.key("mode", KeyKind::Text);
    s.string("tooth");
    key_value(s, "tooth", t->tooth);
    key_value(s, "face", t->face);
    key_value(s, "read", t->read);
  } else {
    const auto& m = std::get<ManualPlacement>(p);
    s.key("mode", KeyKind::Text);
    s.string("manual");
    s.key("point", KeyKind::Text);
    write_vec(s, m.point);
    s.key("normal", KeyKind::Text);
    write_vec(s, m.normal);
    s.key("up", KeyKind::Text);
    write_vec(s, m.up);
  }
  s.end_object();
}

// Accepts an object with a "mode" member or an array whose first element is the mode. An empty
// array counts as a missing mode.
Result<qva_algo::stamp::Placement> Codec<qva_algo::stamp::Placement>::read(const Value& v) {
  using namespace qva_algo::stamp;
  if (v.is_object()) {
    auto it = v.find("mode");
    if (it == v.end()) return std::unexpected(missing_field("mode"));
    return read_variant(*it, {}, &v);
  }
  if (v.is_array()) {
    if (v.empty()) return std::unexpected(missing_field("mode"));
    // Copies the tail into a vector because read_variant takes a contiguous span; the vector lives
    // until that call returns.
    std::vector<Value> rest(v.begin() + 1, v.end());
    return read_variant(v[0], rest, nullptr);
  }
  return std::unexpected(invalid_type(v, "internally tagged enum Placement"));
}

// Members are written in the order of kParamKeys. Unset optional values are written as null, which
// read_member turns back into unset.
void Codec<qva_algo::stamp::Params>::write(Sink& s, const qva_algo::stamp::Params& p) {
  using namespace qva_algo::stamp;
  s.begin_object();
  key_value(s, "text", p.text);
  s.key("number", KeyKind::Text);
  s.uinteger(p.number);
  key_value(s, "passive", p.passive);
  key_value(s, "code", p.code);
  s.key("date", KeyKind::Text);
  if (p.date) s.string(*p.date); else s.null();
  key_value(s, "date_format", p.date_format);
  s.key("height", KeyKind::Text);
  s.number(p.height);
  s.key("depth", KeyKind::Text);
  s.number(p.depth);
  s.key("min_wall", KeyKind::Text);
  s.number(p.min_wall);
  s.key("margin", KeyKind::Text);
  s.number(p.margin);
  s.key("clearance", KeyKind::Text);
  s.number(p.clearance);
  key_value(s, "kind", p.kind);
  key_value(s, "placement", p.placement);
  key_value(s, "method", p.method);
  s.key("resolution_mm", KeyKind::Text);
  if (p.resolution_mm) s.number(*p.resolution_mm); else s.null();
  s.end_object();
}

namespace {
// Stores one value in the member at position i and returns an error, or nothing on success.
// Earlier members stay changed after a failure, but the caller then discards the whole Params.
std::optional<JsonError> read_member(qva_algo::stamp::Params& p, size_t i, const Value& v) {
  using namespace qva_algo::stamp;
  auto fail = [](const JsonError& e) { return std::optional<JsonError>(e); };
  switch (i) {
    case 0: {
      auto r = read_as<std::string>(v);
      if (!r) return fail(r.error());
      p.text = *r;
      return std::nullopt;
    }
    case 1: {
      // Accepts whole numbers from 0 to 4294967295. A negative or larger integer is an invalid
      // value, whereas a fraction such as 3.5 is an invalid type. The range test must come before
      // the narrowing cast, which would otherwise wrap.
      if (!v.is_number_integer() || (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() < 0) ||
          (v.is_number_unsigned() && v.get<uint64_t>() > 0xFFFFFFFFull))
        return fail(v.is_number_integer() ? invalid_value(v, "u32") : invalid_type(v, "u32"));
      p.number = static_cast<uint32_t>(v.get<uint64_t>());
      return std::nullopt;
    }
    case 2:
      if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
      p.passive = v.get<bool>();
      return std::nullopt;
    case 3: {
      auto r = read_as<std::string>(v);
      if (!r) return fail(r.error());
      p.code = *r;
      return std::nullopt;
    }
    case 4:
      // Null clears the date. A string is stored as it stands and is parsed later in
      // Layouts::make.
      if (v.is_null()) { p.date.reset(); return std::nullopt; }
      if (!v.is_string()) return fail(invalid_type(v, "a string"));
      p.date = v.get<std::string>();
      return std::nullopt;
    case 5: {
      auto r = qv_json::read<DateFormat>(v);
      if (!r) return fail(r.error());
      p.date_format = *r;
      return std::nullopt;
    }
    // The pointer table follows these case numbers, so i = 8 picks f[2], which is min_wall. Only
    // the type is checked here; the allowed ranges are enforced in Layouts::make.
    case 6: case 7: case 8: case 9: case 10: {
      auto r = read_f64(v);
      if (!r) return fail(r.error());
      double* f[] = {&p.height, &p.depth, &p.min_wall, &p.margin, &p.clearance};
      *f[i - 6] = *r;
      return std::nullopt;
    }
    case 11: {
      auto r = qv_json::read<Kind>(v);
      if (!r) return fail(r.error());
      p.kind = *r;
      return std::nullopt;
    }
    case 12: {
      auto r = qv_json::read<Placement>(v);
      if (!r) return fail(r.error());
      p.placement = *r;
      return std::nullopt;
    }
    case 13: {
      auto r = qv_json::read<Method>(v);
      if (!r) return fail(r.error());
      p.method = *r;
      return std::nullopt;
    }
    // Handles position 14, resolution_mm, the only one left because both callers keep i below the
    // size of kParamKeys.
    default:
      if (v.is_null()) { p.resolution_mm.reset(); return std::nullopt; }
      {
        auto r = read_f64(v);
        if (!r) return fail(r.error());
        p.resolution_mm = *r;
      }
      return std::nullopt;
  }
}
}  // namespace

Result<qva_algo::stamp::Params> Codec<qva_algo::stamp::Params>::read(const Value& v) {
  using namespace qva_algo::stamp;
  // Starting from the defaults lets any member be left out in either form.
  Params p = Params::defaults();
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto pos = std::find(kParamKeys.begin(), kParamKeys.end(), it.key());
      // A misspelt key is an error, so it cannot silently leave a default in force.
      if (pos == kParamKeys.end()) return std::unexpected(unknown_field(it.key(), kParamKeys));
      if (auto e = read_member(p, static_cast<size_t>(pos - kParamKeys.begin()), it.value())) return std::unexpected(*e);
    }
    return p;
  }
  if (v.is_array()) {
    // A shorter array is valid and fills only the leading members; a longer one is refused before
    // anything is stored.
    if (v.size() > kParamKeys.size()) return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
    for (size_t i = 0; i < v.size(); ++i)
      if (auto e = read_member(p, i, v[i])) return std::unexpected(*e);
    return p;
  }
  return std::unexpected(invalid_type(v, "struct Params"));
}

void Codec<qva_algo::stamp::Placed>::write(Sink& s, const qva_algo::stamp::Placed& p) {
  using namespace qva_algo::stamp;
  s.begin_object();
  key_value(s, "text", p.text);
  s.key("lines", KeyKind::Text);
  s.begin_array();
  for (const auto& l : p.lines) s.string(l);
  s.end_array();
  s.key("tooth", KeyKind::Text);
  // A placement without a tooth or face still writes both keys, with null as the value.
  if (p.tooth) s.uinteger(p.tooth->get()); else s.null();
  s.key("face", KeyKind::Text);
  if (p.face) qv_json::write(s, *p.face); else s.null();
  s.key("tilt_deg", KeyKind::Text);
  s.number(p.tilt_deg);
  s.key("center", KeyKind::Text);
  write_vec(s, p.center);
  s.key("normal", KeyKind::Text);
  write_vec(s, p.normal);
  s.key("up", KeyKind::Text);
  write_vec(s, p.up);
  s.key("width_mm", KeyKind::Text);
  s.number(p.width_mm);
  s.key("height_mm", KeyKind::Text);
  s.number(p.height_mm);
  s.key("depth_mm", KeyKind::Text);
  s.number(p.depth_mm);
  key_value(s, "engraved", p.engraved);
  s.end_object();
}

}  // namespace qv_json
