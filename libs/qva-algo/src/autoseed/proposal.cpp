/*
 * Carries the outcome of a seed proposal to and from JSON and describes its form in a schema.
 * Doubt travels as a short name and Check as an object whose empty lists are mostly left out, with
 * reading built to accept exactly what writing omits. The conversion functions at the end hand
 * over to these codecs through qv_json. The schema is written by hand, so names, required keys and
 * optional lists have to be kept equal in the codecs and in diagnostics_schema.
 */
#include "qva_algo/autoseed/proposal.hpp"

namespace qv_json {

namespace {
using qva_algo::autoseed::Doubt;
// The one table for both directions, so a name that is written can be read back. A new Doubt needs
// a row here and an entry in the list of diagnostics_schema.
constexpr std::pair<Doubt, std::string_view> kDoubts[] = {
    {Doubt::ThirdMolar, "third_molar"}, {Doubt::ScaleLimit, "scale_limit"}, {Doubt::EndNotCrown, "end_not_crown"},
    {Doubt::EndNotTooth, "end_not_tooth"}, {Doubt::EmptyRidge, "empty_ridge"}, {Doubt::LowCrown, "low_crown"},
    {Doubt::EndLeftOut, "end_left_out"}, {Doubt::NumbersMisfit, "numbers_misfit"}, {Doubt::ToothBehind, "tooth_behind"}};
}  // namespace

// Searches by value and writes the matching name. A value without a row in the table would write
// nothing, which leaves the place after its key empty, so the table has to cover the whole enum.
void Codec<Doubt>::write(Sink& s, const Doubt& d) {
  for (const auto& [v, t] : kDoubts)
    if (v == d) s.string(t);
}

// Accepts only a string that equals one of the names, including case.
Result<Doubt> Codec<Doubt>::read(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "enum Doubt"));
  const auto& text = v.get_ref<const std::string&>();
  // Collects the names passed on the way. When no row matches, the loop has seen the whole table,
  // so the error can list each accepted name.
  std::vector<std::string_view> names;
  for (const auto& [d, t] : kDoubts) {
    if (t == text) return d;
    names.push_back(t);
  }
  return std::unexpected(unknown_variant(text, names));
}

// Writes the members in a fixed order. doubts and plugin_teeth appear even when empty, because
// read demands them; the other six lists are written only when they hold something.
void Codec<qva_algo::autoseed::Check>::write(Sink& s, const qva_algo::autoseed::Check& c) {
  s.begin_object();
  s.key("doubts", KeyKind::Field);
  Codec<std::vector<qva_algo::autoseed::Doubt>>::write(s, c.doubts);
  s.key("plugin_teeth", KeyKind::Field);
  Codec<std::vector<qv_case::Fdi>>::write(s, c.plugin_teeth);
  // An empty list is left out and read back as an absent key, which again gives an empty list, so
  // nothing is lost on the way. The same holds for the lists below.
  if (!c.spaces.empty()) {
    s.key("spaces", KeyKind::Field);
    Codec<std::vector<std::pair<uint8_t, uint8_t>>>::write(s, c.spaces);
  }
  if (!c.low.empty()) {
    s.key("low", KeyKind::Field);
    Codec<std::vector<std::pair<uint8_t, uint8_t>>>::write(s, c.low);
  }
  if (!c.not_crowns.empty()) {
    s.key("not_crowns", KeyKind::Field);
    Codec<std::vector<qv_case::Fdi>>::write(s, c.not_crowns);
  }
  if (!c.misfit.empty()) {
    s.key("misfit", KeyKind::Field);
    Codec<std::vector<qv_case::Fdi>>::write(s, c.misfit);
  }
  if (!c.end_teeth.empty()) {
    s.key("end_teeth", KeyKind::Field);
    Codec<std::vector<qv_case::Fdi>>::write(s, c.end_teeth);
  }
  if (!c.behind.empty()) {
    s.key("behind", KeyKind::Field);
    Codec<std::vector<qv_case::Fdi>>::write(s, c.behind);
  }
  s.end_object();
}

// Reads the members one after another and returns the first error, so a Check comes out complete
// or not at all. Keys it does not ask for are not looked at.
Result<qva_algo::autoseed::Check> Codec<qva_algo::autoseed::Check>::read(const Value& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct Check"));
  qva_algo::autoseed::Check c;
  // Reads one member into out, with the codec chosen by the type of the field. An empty result
  // means success, which includes an optional key that is absent: out then keeps its initial
  // value.
  const auto member = [&]<class T>(const char* name, T& out, bool required) -> std::optional<JsonError> {
    auto it = v.find(name);
    if (it == v.end()) {
      if (required) return missing_field(name);
      return std::nullopt;
    }
    auto r = Codec<T>::read(*it);
    if (!r) return r.error();
    // Reached only after a successful read, so a failed one leaves the field untouched.
    out = std::move(*r);
    return std::nullopt;
  };
  // These two are required, matching the required list of the Check schema; a missing one ends the
  // read with an error that names it.
  if (auto e = member("doubts", c.doubts, true)) return std::unexpected(*e);
  if (auto e = member("plugin_teeth", c.plugin_teeth, true)) return std::unexpected(*e);
  if (auto e = member("spaces", c.spaces, false)) return std::unexpected(*e);
  if (auto e = member("low", c.low, false)) return std::unexpected(*e);
  if (auto e = member("not_crowns", c.not_crowns, false)) return std::unexpected(*e);
  if (auto e = member("misfit", c.misfit, false)) return std::unexpected(*e);
  if (auto e = member("end_teeth", c.end_teeth, false)) return std::unexpected(*e);
  if (auto e = member("behind", c.behind, false)) return std::unexpected(*e);
  return c;
}

}  // namespace qv_json

namespace qva_algo::autoseed {

qv_json::Value to_json(const Diagnostics& d) { return *qv_json::to_value(d); }
qv_json::Value to_json(const Check& c) { return *qv_json::to_value(c); }
qv_json::Result<Diagnostics> diagnostics_from_json(const qv_json::Value& v) { return qv_json::read<Diagnostics>(v); }

// Builds the schema from small parts to whole objects: number types first, then the named
// definitions, then the properties that refer to them. Each $ref text has to match a key under
// $defs in the returned value, as nothing here checks it.
qv_json::Value diagnostics_schema() {
  using qv_json::Value;
  // Tooth numbers and positions are described by the byte that holds them, so narrower limits such
  // as 5 to 8 stand only in the description texts and are not enforced by the schema.
  const Value u8 = {{"type", "integer"}, {"format", "uint8"}, {"minimum", 0}, {"maximum", 255}};
  const Value num = {{"type", "number"}, {"format", "double"}};
  // Takes the schema by value and changes the copy, so the shared parts such as num and teeth_list
  // can be reused with a different description each time.
  const auto with = [](Value s, const char* d) {
    s["description"] = d;
    return s;
  };
  // Exactly two entries: equal lower and upper limits fix the length. Used for the ends of a
  // candidate and for the two neighbours of a stretch in spaces and low.
  const Value pair = {{"type", "array"}, {"items", u8}, {"minItems", 2}, {"maxItems", 2}};
  const Value teeth_list = {{"type", "array"}, {"items", u8}};
  Value molars = {{"type", "object"},
                  {"description", "Distal tooth of each side of the chosen sequence."},
                  {"properties",
                   {{"right", with(u8, "Position of the right distal tooth (5..=8).")},
                    {"left", with(u8, "Position of the left distal tooth (5..=8).")}}},
                  {"required", {"right", "left"}}};
  Value cc = {{"type", "object"},
              {"description", "Cost of one candidate sequence."},
              {"properties",
               {{"ends", with(pair, "Distal tooth of the right and left side.")},
                {"cost", with(num, "Best matching cost over the scales.")},
                {"total", with(num, "`cost` plus the prior of the sequence.")}}},
              {"required", {"ends", "cost", "total"}}};
  // Pairs each name with its explanation. The names repeat those of kDoubts and must be spelled
  // the same, or a written document would not fit its own schema.
  const std::pair<const char*, const char*> doubts[] = {
      {"third_molar",
       "A third molar was proposed while the third molars are not looked\nfor: the gum behind the last molar taken as a "
       "tooth."},
      {"scale_limit",
       "The tooth widths fit the arch only at a limit of the scale range:\nthe sequence is stretched (or squeezed) to "
       "cover the arch."},
      {"end_not_crown", "The first or the last tooth is mostly gingiva-like surface."},
      {"end_not_tooth",
       "The first or the last tooth is no crown: the scan does not fall\naway on both sides of it across the arch (the "
       "base of a model, a\nheel or a back wall as high as the crowns). The ends of the arch\nare found again from the "
       "crowns ([`WALL_DROP_MM`])."},
      {"empty_ridge",
       "A stretch of the arch with no crown on it between two crowns (the\nridge of a missing tooth, or a space): "
       "counted as gum, so it is a\nmissing tooth or a space between the teeth on its sides\n([`RIDGE_DROP_MM`], "
       "[`Check::spaces`])."},
      {"low_crown",
       "A stretch of the arch low between two crowns that could be a low\ntooth or the ridge of a missing tooth: left as "
       "it was found\n([`RIDGE_DOUBT_MM`], [`Check::low`])."},
      {"end_left_out",
       "An end of the arch is shorter than in the first proposal: the checks\nleft out what the first proposal took for "
       "the last tooth of a side\n(the gum or the base of a model behind the last molar, but also a\nlow, partly erupted "
       "or very wide last molar), and no other doubt\ntells it ([`Doubt::EndNotTooth`] with no end tooth kept); the "
       "last\ntooth of each side must be checked."},
      {"numbers_misfit",
       "Two neighbouring seeds lie farther apart or closer together than the\ntypical widths of their numbers and of "
       "the numbers between them allow\n(a gap not seen, a gap declared beside a present crown, a crown\nwithout a "
       "seed), or a seed carries a number named missing: the\nnumbers of [`Check::misfit`] must be checked."},
      {"tooth_behind",
       "A side ends before its second molar while the scan behind its last\ntooth is crown-like: a molar taken for "
       "gum or scanned only in part\nmay lie behind [`Check::behind`]."}};
  // Each name becomes its own branch with a const, not an entry of one plain enum list, so that
  // each value can carry its own description.
  Value one_of = Value::array();
  for (const auto& [c, d] : doubts) one_of.push_back({{"type", "string"}, {"const", c}, {"description", d}});
  Value doubt = {{"description",
                  "Why the first proposal was doubtful and the teeth were looked for\nagain "
                  "([`propose_checked`])."},
                 {"oneOf", one_of}};
  // Only doubts and plugin_teeth are required, because the writer leaves the other lists out when
  // they are empty. Making one of them required would reject valid output.
  Value check = {
      {"type", "object"},
      {"description", "The check of a doubtful proposal ([`Diagnostics::checked`])."},
      {"properties",
       {{"doubts",
         {{"type", "array"},
          {"items", {{"$ref", "#/$defs/Doubt"}}},
          {"description", "What made the first proposal doubtful, in the order found."}}},
        {"plugin_teeth", with(teeth_list, "The teeth of the first proposal, in its order, replaced by the new ones.")},
        {"spaces",
         {{"type", "array"},
          {"items", pair},
          {"description",
           "The teeth on the two sides of each stretch with no crown counted as\ngum ([`Doubt::EmptyRidge`]), 0 where "
           "the arch ends."}}},
        {"low",
         {{"type", "array"},
          {"items", pair},
          {"description",
           "The teeth on the two sides of each low stretch left as found\n([`Doubt::LowCrown`]), 0 where the arch "
           "ends."}}},
        {"not_crowns",
         with(teeth_list,
              "The end teeth kept although the scan does not fall away on both\nsides of them "
              "([`Doubt::EndNotTooth`]): the ends of the arch found\nagain from the crowns did not replace them. Empty "
              "when what lay on\nthe base of a model behind the last molar was left out.")},
        {"misfit", with(teeth_list, "The teeth whose numbers do not fit ([`Doubt::NumbersMisfit`]).")},
        {"end_teeth",
         with(teeth_list,
              "The last tooth of each side whose end was left out as the base of\na model ([`Doubt::EndLeftOut`], "
              "or [`Doubt::EndNotTooth`] with no\n`not_crowns`).")},
        {"behind",
         with(teeth_list,
              "The last tooth of each side with crown-like scan behind it\n([`Doubt::ToothBehind`]).")}}},
      {"required", {"doubts", "plugin_teeth"}}};
  // The top-level members. All but checked are also named in the required list below, so a member
  // added here has to be added there too if it is written each time.
  Value props = {
      {"scale", with(num, "Scale of the typical tooth widths that fits the arch.")},
      {"arch_length_mm", with(num, "Length of the profiled arch (mm).")},
      {"teeth", {{"type", "integer"}, {"format", "uint"}, {"minimum", 0}, {"description", "Number of seeds."}}},
      {"cost", with(num, "Total cost of the chosen sequence (matching plus prior).")},
      {"cost_raw", with(num, "Matching cost of the chosen sequence.")},
      {"molars", {{"$ref", "#/$defs/Molars"}, {"description", "Distal tooth of each side."}}},
      {"candidates",
       {{"type", "array"},
        {"items", {{"$ref", "#/$defs/CandidateCost"}}},
        {"description", "Every candidate sequence tried, in order."}}},
      {"absent_inside", with(teeth_list, "Teeth of the sequence found missing inside the arch.")},
      {"checked",
       {{"anyOf", {{{"$ref", "#/$defs/Check"}}, {{"type", "null"}}}},
        {"description",
         "Set when the first proposal was doubtful and the teeth were looked\nfor again ([`propose_checked`])."}}}};
  return {{"$schema", "https://json-schema.org/draft/2020-12/schema"},
          {"title", "Diagnostics"},
          {"description", "Diagnostics of a proposal."},
          {"type", "object"},
          {"properties", props},
          {"required", {"scale", "arch_length_mm", "teeth", "cost", "cost_raw", "molars", "candidates", "absent_inside"}},
          {"$defs", {{"Molars", molars}, {"CandidateCost", cc}, {"Doubt", doubt}, {"Check", check}}}};
}

}  // namespace qva_algo::autoseed
