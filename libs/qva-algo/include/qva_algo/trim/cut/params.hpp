#pragma once
// The parameters of one trim: the edge shape, its lengths and the insertion
// axis, with their JSON form and JSON Schema; and the rim fill record.
#include <cstdint>
#include <optional>
#include <string>

#include "qv_json/json.hpp"
#include "qva_model/describe.hpp"
#include "qva_model/settings.hpp"

namespace qva_algo::trim {

enum class Mode : uint8_t { Equator, Straight, Scalloped, Smooth };

constexpr auto enum_info(qv_json::Tag<Mode>) {
  return qva_model::enum_info_of<Mode>(
      "Mode", "Shape of the aligner's edge (`trim_mode`).",
      {{Mode::Equator, "equator", "Equator",
        "On the equator of every crown along its insertion path: no undercut\nand no gingiva covered."},
       {Mode::Straight, "straight", "Straight", "A straight line beyond the gingival zenith (Cowley, Mah and O'Toole,\nJ Clin Orthod 2012: a straight edge past the gingival margin retains\nthe aligner better than a scalloped one)."},
       {Mode::Scalloped, "scalloped", "Scalloped", "Following the gingival margin."},
       {Mode::Smooth, "smooth", "Smooth", "The gingival margin smoothed along the arch with gentle scallops."}});
}
using qva_model::json_enum;

}  // namespace qva_algo::trim

namespace qv_json {

// The text, or the one-member object {"smooth": null}; anything else is
// refused as not an "enum Mode".
template <>
struct Codec<qva_algo::trim::Mode> {
  using Mode = qva_algo::trim::Mode;
  static void write(Sink& s, Mode m) { s.string(text_of(m)); }
  static Result<Mode> read(const Value& v) {
    if (v.is_string()) return enum_from_text<Mode>(v.get_ref<const std::string&>());
    if (v.is_object() && v.size() == 1) {
      auto e = enum_from_text<Mode>(v.begin().key());
      if (!e) return e;
      if (!v.begin().value().is_null()) return std::unexpected(invalid_type(v.begin().value(), "unit"));
      return e;
    }
    return std::unexpected(invalid_type(v, "enum Mode"));
  }
};

}  // namespace qv_json

namespace qva_algo::trim {

// The clinical table's trim defaults, looked up each time (0 and 2.0 when
// the table has no usable number).
double default_equator_offset();
double default_extension();

struct Params {
  Mode mode = Mode::Smooth;
  double margin_gap_mm = 1.5;
  double scallop_mm = 1.5;
  double papilla_relief_mm = 1.0;
  double equator_offset_mm = default_equator_offset();
  double extension_mm = default_extension();
  std::optional<double> round_mm;  // none: min(0.3 x wall, 0.3)
  qva_model::InsertionAxis insertion_axis = qva_model::InsertionAxis::PerTooth;

  // Params { mode: Smooth, margin_gap_mm: 1.5, ... }
  std::string debug() const;
  bool operator==(const Params&) const = default;
};

inline auto json_record(qv_json::Tag<Params>) {
  using namespace qv_json;
  using S = Params;
  const S d;
  return record<S>("Params", field_or("mode", &S::mode, d.mode),
                   field_or("margin_gap_mm", &S::margin_gap_mm, d.margin_gap_mm),
                   field_or("scallop_mm", &S::scallop_mm, d.scallop_mm),
                   field_or("papilla_relief_mm", &S::papilla_relief_mm, d.papilla_relief_mm),
                   field_or("equator_offset_mm", &S::equator_offset_mm, d.equator_offset_mm),
                   field_or("extension_mm", &S::extension_mm, d.extension_mm),
                   field_or("round_mm", &S::round_mm, std::optional<double>{}),
                   field_or("insertion_axis", &S::insertion_axis, d.insertion_axis));
}

// "Mode" / "Nullable_Mode" in the definitions of `params_schema`.
qv_json::Value mode_schema(bool nullable = false);
// Object schema, one property per field with its description and default;
// "$defs" holds "Mode" and "InsertionAxis".
qv_json::Value params_schema();

// Marker of a rebuilt shell; carries nothing.
struct Rebuild {
  std::string debug() const { return "Rebuild"; }
  bool operator==(const Rebuild&) const = default;
};

// One rim fill: the closing radius applied to the cut and how far the
// shell support is thinned from its inner side (mm).
struct Fill {
  double rho = 0.0;
  double out = 0.0;
  bool operator==(const Fill&) const = default;
};

inline auto json_record(qv_json::Tag<Fill>) {
  using namespace qv_json;
  return record<Fill>("Fill", field("rho", &Fill::rho), field("out", &Fill::out));
}

}  // namespace qva_algo::trim

