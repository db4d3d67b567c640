/*
 * Turns the result of a mesh check into JSON and into localized sentences, and reads the options
 * of such a check from JSON. The to_json overloads nest: the one for PrintCheck calls those for
 * Reach and Problem, and Reach calls the one for Fin, while the small helpers decide how numbers
 * and optionals are written. In the other direction read_options validates the input and fills a
 * CheckOptions, and options_schema describes the same five fields as a JSON schema. A field added
 * to the options therefore needs a change in both functions.
 */
#include "qva_algo/printcheck/records.hpp"

#include <cmath>

#include "../strict.hpp"
#include "qva_algo/report/html.hpp"

namespace qva_algo::printcheck {

namespace {

using qv_json::Value;
using report::html::num;
namespace text = report::text;

// JSON has no NaN or infinity, so a non-finite number is written as null.
Value real(double v) { return std::isfinite(v) ? Value(v) : Value(nullptr); }

Value vec(const Vec3d& v) { return Value::array({real(v[0]), real(v[1]), real(v[2])}); }

// An empty optional becomes null rather than a missing key, so the set of keys in the output does
// not depend on which checks ran; f sees only a present value.
template <class T, class F>
Value opt(const std::optional<T>& v, F&& f) {
  return v ? f(*v) : Value(nullptr);
}

// Integers are accepted as well as decimals, so both 2 and 2.0 read as 2.0. The text in what names
// the expected type in the error.
qv_json::Result<double> read_real(const Value& v, std::string_view what) {
  if (!v.is_number()) return std::unexpected(qv_json::invalid_type(v, what));
  return v.get<double>();
}

// Whole sizes are rounded before formatting, with ties going to the even number in the default
// rounding mode: 203.68, 110.37 and 220 give 204 x 110 x 220 in a language-neutral notation.
std::string joined_sizes(Lang lang, const Vec3d& v, bool whole) {
  std::string out;
  for (size_t i = 0; i < 3; ++i) {
    if (i) out += " x ";
    out += whole ? num(lang, std::nearbyint(v[i]), 0) : num(lang, v[i], 1);
  }
  return out;
}

}  // namespace

// These names are the "code" values in the JSON, so renaming one changes the output format. The
// switch has no default, which lets a compiler warn about a new code without a name; the final
// return only serves a value outside the enum.
std::string_view code_name(Code c) {
  switch (c) {
    case Code::Empty: return "empty";
    case Code::BoundaryEdges: return "boundary_edges";
    case Code::NonManifoldEdges: return "non_manifold_edges";
    case Code::FlippedEdges: return "flipped_edges";
    case Code::Degenerate: return "degenerate";
    case Code::Pieces: return "pieces";
    case Code::SelfIntersections: return "self_intersections";
    case Code::Genus: return "genus";
    case Code::NonPositiveVolume: return "non_positive_volume";
    case Code::TooThin: return "too_thin";
    case Code::DoesNotFit: return "does_not_fit";
    case Code::Flap: return "flap";
  }
  return "empty";
}

// Which fields are read depends on the code: most messages use count, TooThin uses the two
// thicknesses, DoesNotFit the two sizes, and Genus also lists its positions when it has them.
std::string Problem::text(Lang lang) const {
  const std::string n = std::to_string(count);
  switch (code) {
    case Code::Empty: return std::string(text::tr(lang, "chk-empty"));
    case Code::BoundaryEdges: return text::fmt(lang, "chk-boundary", {n});
    case Code::NonManifoldEdges: return text::fmt(lang, "chk-nonmanifold", {n});
    case Code::FlippedEdges: return text::fmt(lang, "chk-flipped", {n});
    case Code::Degenerate: return text::fmt(lang, "chk-degenerate", {n});
    case Code::Pieces: return text::fmt(lang, "chk-pieces", {n});
    case Code::SelfIntersections: return text::fmt(lang, "chk-selfint", {n});
    case Code::Genus: {
      // fmt_n picks the singular only for exactly 1; a negative genus never is.
      const uint64_t pick = count == 1 ? 1 : 0;
      if (at.empty()) return text::fmt_n(lang, "chk-genus", pick, {n});
      // Italian writes decimals with a comma, so a semicolon between coordinates keeps them apart
      // from the digits.
      const std::string sep = lang == Lang::It ? "; " : ", ";
      std::string places;
      for (size_t i = 0; i < at.size(); ++i) {
        if (i) places += ", ";
        places += "(" + num(lang, at[i][0], 1) + sep + num(lang, at[i][1], 1) + sep + num(lang, at[i][2], 1) + ")";
      }
      return text::fmt_n(lang, "chk-genus-at", pick, {n, places});
    }
    case Code::NonPositiveVolume: return std::string(text::tr(lang, "chk-volume"));
    case Code::TooThin: return text::fmt(lang, "chk-thin", {num(lang, min_mm, 2), num(lang, limit_mm, 2)});
    case Code::DoesNotFit:
      // The model size keeps one decimal while the plate is rounded to whole millimetres.
      return text::fmt(lang, "chk-fit", {joined_sizes(lang, size_mm, false), joined_sizes(lang, plate_mm, true)});
    case Code::Flap: return text::fmt(lang, "chk-flap", {n});
  }
  return {};
}

std::vector<std::string> PrintCheck::problem_texts(Lang lang) const {
  std::vector<std::string> out;
  out.reserve(problems.size());
  for (const Problem& p : problems) out.push_back(p.text(lang));
  return out;
}

// The keys next to "code" vary with the code, so a reader has to look at the code first. Empty and
// NonPositiveVolume carry nothing else.
Value to_json(const Problem& p) {
  Value o = Value::object();
  o["code"] = std::string(code_name(p.code));
  switch (p.code) {
    case Code::Empty:
    case Code::NonPositiveVolume: break;
    case Code::Genus: {
      o["count"] = p.count;
      Value at = Value::array();
      for (const Vec3d& v : p.at) at.push_back(vec(v));
      o["at"] = std::move(at);
      break;
    }
    case Code::TooThin:
      o["min_mm"] = real(p.min_mm);
      o["limit_mm"] = real(p.limit_mm);
      break;
    case Code::DoesNotFit:
      o["size_mm"] = vec(p.size_mm);
      o["plate_mm"] = vec(p.plate_mm);
      break;
    // The remaining codes are plain tallies. A new code with other data needs its own case, or it
    // would be written with count alone.
    default: o["count"] = p.count;
  }
  return o;
}

Value to_json(const Fin& f) {
  Value o = Value::object();
  o["at"] = vec(f.at);
  o["fdi"] = f.fdi ? Value(f.fdi->get()) : Value(nullptr);
  o["max_mm"] = real(f.max_mm);
  o["vertices"] = f.vertices;
  return o;
}

Value to_json(const Reach& r) {
  Value o = Value::object();
  Value fins = Value::array();
  for (const Fin& f : r.fins) fins.push_back(to_json(f));
  o["fins"] = std::move(fins);
  o["limit_mm"] = real(r.limit_mm);
  o["max_mm"] = real(r.max_mm);
  o["median_mm"] = real(r.median_mm);
  o["n_bar"] = r.n_bar;
  o["n_far"] = r.n_far;
  o["p9999_mm"] = real(r.p9999_mm);
  return o;
}

// Null has two sources here: an optional without a value and a number that is not finite. For
// min_thickness_mm the two look the same in the output.
Value to_json(const PrintCheck& c) {
  Value o = Value::object();
  o["triangles"] = c.triangles;
  o["vertices"] = c.vertices;
  o["boundary_edges"] = c.boundary_edges;
  o["nonmanifold_edges"] = c.nonmanifold_edges;
  o["flipped_edges"] = c.flipped_edges;
  o["degenerate"] = c.degenerate;
  o["pieces"] = c.pieces;
  o["genus"] = opt(c.genus, [](int64_t g) { return Value(g); });
  o["self_intersections"] = opt(c.self_intersections, [](uint64_t n) { return Value(n); });
  Value pairs = Value::array();
  for (const auto& p : c.intersecting_pairs) pairs.push_back(Value::array({p[0], p[1]}));
  o["intersecting_pairs"] = std::move(pairs);
  o["volume_mm3"] = real(c.volume_mm3);
  o["bounds_min"] = vec(c.bounds_min);
  o["bounds_max"] = vec(c.bounds_max);
  o["size_mm"] = vec(c.size_mm);
  o["fits_plate"] = opt(c.fits_plate, [](bool b) { return Value(b); });
  o["min_thickness_mm"] = opt(c.min_thickness_mm, real);
  o["reach"] = opt(c.reach, [](const Reach& r) { return to_json(r); });
  o["ok"] = c.ok;
  Value probs = Value::array();
  for (const Problem& p : c.problems) probs.push_back(to_json(p));
  o["problems"] = std::move(probs);
  return o;
}

// Reading stops at the first error, and the partly filled options are dropped. A key that is left
// out keeps the default of CheckOptions, whereas an explicit null on one of the three optional
// fields clears it.
qv_json::Result<CheckOptions> read_options(const Value& v) {
    if (!v.is_object()) return std::unexpected(qv_json::invalid_type(v, "struct CheckOptions"));
  // The list of names has to match the fields read below and the properties in options_schema.
  if (auto e = detail::check_fields(v, {"self_intersections", "min_thickness_mm", "thickness_samples", "build_plate_mm", "max_genus"})) return std::unexpected(*e);
  CheckOptions o;
  if (auto it = v.find("self_intersections"); it != v.end()) {
    if (!it->is_boolean()) return std::unexpected(qv_json::invalid_type(*it, "a boolean"));
    o.self_intersections = it->get<bool>();
  }
  if (auto it = v.find("min_thickness_mm"); it != v.end()) {
    if (it->is_null()) {
      o.min_thickness_mm.reset();
    } else {
      auto r = read_real(*it, "f64");
      if (!r) return std::unexpected(r.error());
      o.min_thickness_mm = *r;
    }
  }
  if (auto it = v.find("thickness_samples"); it != v.end()) {
    // A signed integer passes when it is not negative, so 0 and 500 are accepted, while -1 and
    // 500.0 are rejected.
    if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<int64_t>() >= 0))
      return std::unexpected(qv_json::invalid_type(*it, "u64"));
    o.thickness_samples = it->get<uint64_t>();
  }
  if (auto it = v.find("build_plate_mm"); it != v.end()) {
    if (it->is_null()) {
      o.build_plate_mm.reset();
    } else {
      if (!it->is_array()) return std::unexpected(qv_json::invalid_type(*it, "an array of length 3"));
      // The length is tested before the elements are indexed, and the plate is stored only after
      // all three numbers were read.
      if (it->size() != 3) return std::unexpected(qv_json::invalid_length(it->size(), "an array of length 3"));
      Vec3d p{};
      for (size_t i = 0; i < 3; ++i) {
        auto r = read_real((*it)[i], "f64");
        if (!r) return std::unexpected(r.error());
        p[i] = *r;
      }
      o.build_plate_mm = p;
    }
  }
  if (auto it = v.find("max_genus"); it != v.end()) {
    if (it->is_null()) {
      o.max_genus.reset();
    } else {
      // The range test makes the later cast lossless: 4294967295 is the largest value taken and
      // 4294967296 is an error.
      if (!it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > 4294967295LL)
        return std::unexpected(qv_json::invalid_type(*it, "u32"));
      o.max_genus = static_cast<uint32_t>(it->get<int64_t>());
    }
  }
  return o;
}

// Defaults for self_intersections and thickness_samples come from a default-constructed
// CheckOptions and follow it. The other three are literals, so a change of those defaults in the
// struct has to be repeated here.
Value options_schema() {
  const CheckOptions d;
  Value props = {
      {"self_intersections",
       {{"type", "boolean"},
        {"description", "Count the pairs of triangles that cross each other."},
        {"default", d.self_intersections}}},
      {"min_thickness_mm",
       {{"type", {"number", "null"}},
        {"format", "double"},
        {"description",
         "Wall that no part of a shell may be thinner than (mm); `None` skips\nthe thickness (a model is solid)."},
        {"default", nullptr}}},
      {"thickness_samples",
       {{"type", "integer"},
        {"format", "uint"},
        {"minimum", 0},
        {"description", "Faces probed for the thickness at most (an even sample of the mesh)."},
        {"default", d.thickness_samples}}},
      {"build_plate_mm",
       {{"type", {"array", "null"}},
        {"items", {{"type", "number"}, {"format", "double"}}},
        {"minItems", 3},
        {"maxItems", 3},
        {"description", "Build volume of the printer `[x, y, z]` (mm); `None` skips the fit."},
        {"default", Value::array({203.68, 110.37, 220.0})}}},
      {"max_genus",
       {{"type", {"integer", "null"}},
        {"format", "uint32"},
        {"minimum", 0},
        {"description", "Holes through the solid allowed (a model and a shell have none)."},
        {"default", 0}}},
  };
  return Value{{"$schema", detail::kSchemaDraft},
               {"title", "CheckOptions"},
               {"description", "What the check looks at."},
               {"type", "object"},
               {"properties", std::move(props)},
               {"additionalProperties", false}};
}

}  // namespace qva_algo::printcheck
