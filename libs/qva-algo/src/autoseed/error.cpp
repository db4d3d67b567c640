/*
 * Turns the failures and the caller's parameters of the automatic seeding into their outside
 * forms. Parameters arrive as JSON: read_params checks the shape and the types, and
 * Params::options then turns the plain numbers into the SearchOptions used by the search. A tooth
 * number is therefore judged in the second step, and a bad one is reported as an AutoseedError,
 * not as a JSON error. The schema describes the same three fields to callers and has to change
 * together with read_params.
 */
#include "qva_algo/autoseed/error.hpp"

#include "../strict.hpp"

namespace qva_algo::autoseed {

std::string AutoseedError::message() const {
  switch (kind) {
    case AutoseedErrorKind::Degenerate: return "the scan is empty or damaged";
    case AutoseedErrorKind::ArchNotFound: return "arch not found";
    case AutoseedErrorKind::TooFew:
      return "the teeth could not be found (" + std::to_string(count) + " found): mark them by hand";
    case AutoseedErrorKind::BadEnds: return "the distal tooth of each side must be 5, 6, 7 or 8";
    case AutoseedErrorKind::BadTooth: return "not a valid FDI tooth number: " + std::to_string(tooth);
  }
  // Reached only when kind holds a value outside the listed enumerators; the result is then an
  // empty string.
  return {};
}

// Names the kind and adds the number it carries, so TooFew with count 3 gives TooFew(3).
std::string AutoseedError::debug() const {
  switch (kind) {
    case AutoseedErrorKind::Degenerate: return "Degenerate";
    case AutoseedErrorKind::ArchNotFound: return "ArchNotFound";
    case AutoseedErrorKind::TooFew: return "TooFew(" + std::to_string(count) + ")";
    case AutoseedErrorKind::BadEnds: return "BadEnds";
    case AutoseedErrorKind::BadTooth: return "BadTooth(" + std::to_string(tooth) + ")";
  }
  return {};
}

// Stops at the first number that Fdi refuses and returns that number in the error, so no partly
// filled options get out.
Result<SearchOptions> Params::options() const {
  SearchOptions o;
  for (uint8_t n : missing) {
    auto f = Fdi::try_from(n);
    if (!f) return std::unexpected(AutoseedError::bad_tooth(n));
    o.missing.push_back(*f);
  }
  o.third_molars = third_molars;
  if (ends) o.ends = std::pair{(*ends)[0], (*ends)[1]};
  return o;
}

qv_json::Result<Params> read_params(const qv_json::Value& v) {
  if (!v.is_object()) return std::unexpected(qv_json::invalid_type(v, "struct Params"));
  // Runs before the fields are read, so an error found here wins over a wrong value in one of
  // them.
  if (auto e = detail::check_fields(v, {"third_molars", "missing", "ends"})) return std::unexpected(*e);
  Params p;
  // An absent key leaves the default of Params in place; the two fields below work the same way.
  if (auto it = v.find("third_molars"); it != v.end()) {
    auto r = qv_json::read<bool>(*it);
    if (!r) return std::unexpected(r.error());
    p.third_molars = *r;
  }
  if (auto it = v.find("missing"); it != v.end()) {
    auto r = qv_json::read<std::vector<uint8_t>>(*it);
    if (!r) return std::unexpected(r.error());
    p.missing = std::move(*r);
  }
  if (auto it = v.find("ends"); it != v.end()) {
    auto r = qv_json::read<std::optional<std::array<uint8_t, 2>>>(*it);
    if (!r) return std::unexpected(r.error());
    p.ends = *r;
  }
  return p;
}

qv_json::Value params_schema() {
  using qv_json::Value;
  // This is the range of the stored byte, not of real tooth numbers, which options() checks.
  const Value u8 = {{"type", "integer"}, {"format", "uint8"}, {"minimum", 0}, {"maximum", 255}};
  Value ends = {{"type", {"array", "null"}},
                {"items", u8},
                {"minItems", 2},
                {"maxItems", 2},
                {"description",
                 "Forced distal tooth of the right and left side, as tooth positions\n5..=8 (e.g. `[7, 7]`); default: "
                 "chosen by the data."},
                {"default", nullptr}};
  return {{"$schema", detail::kSchemaDraft},
          {"title", "Params"},
          {"description", "Parameters of the automatic seeds."},
          {"type", "object"},
          {"additionalProperties", false},
          {"properties",
           {{"third_molars",
             {{"type", "boolean"}, {"description", "Third molars may be present (default false)."}, {"default", false}}},
            {"missing",
             {{"type", "array"},
              {"items", u8},
              {"description", "FDI numbers of the teeth known to be missing."},
              {"default", Value::array()}}},
            {"ends", ends}}}};
}

}  // namespace qva_algo::autoseed
