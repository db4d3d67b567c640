#pragma once
// Upper or lower arch, told from the scan before anything else is known of
// it: the file name, the scanner frame (teeth pointing down), the palate
// closing the region between the posterior teeth, the side on which the
// last molars' cusps stand highest (curve of Wilson), and last which
// typical tooth widths fit the scan at lower cost.
#include <functional>
#include <optional>
#include <utility>
#include <span>
#include <string_view>

#include "qv_json/json.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/autoseed/error.hpp"
#include "qva_algo/autoseed/profile.hpp"

namespace qva_algo::autoseed {

using anatomy::Arch;

enum class ArchSource : uint8_t {
  FileName,
  ScannerOrientation,
  WilsonOverPalate,
  Palate,
  PalateDisagreesWithMolars,
  CurveOfWilson,
  WilsonAndWidths,
  ShapeAndWidths,
};

struct ArchDetection {
  Arch arch = Arch::Upper;
  double confidence = 0.0;
  ArchSource source = ArchSource::FileName;
  std::optional<double> palate_coverage;
  std::optional<double> occlusal_z;
  std::optional<double> molar_cusps_mm;
  std::optional<double> cost_upper;
  std::optional<double> cost_lower;
  bool operator==(const ArchDetection&) const = default;
};

Result<ArchDetection> detect_arch(std::span<const Vec3> vertices, std::span<const Tri> faces,
                                  std::optional<std::string_view> file_name);
// Upper or lower when the name speaks of exactly one arch.
std::optional<Arch> arch_from_name(std::string_view file_name);
// Share of the 1 mm cells between the posterior teeth that hold a vertex;
// the frame is found from the crowns when not given.
Result<double> palate_coverage(std::span<const Vec3> vertices, std::span<const Tri> faces,
                               const std::optional<Mat4>& frame);
// Lateral side (mm) of the highest cusps at both ends of the crowns:
// positive buccal, negative lingual; absent with too few crown bins.
std::optional<double> posterior_cusp_side(const Profiles& profiles, double bin_width, double reach);
// The rules after the name, on the measurements already in `measured`
// (occlusal_z, palate_coverage, molar_cusps_mm); `costs` gives the
// (upper, lower) search costs and is called only when the widths decide.
ArchDetection decide_arch(ArchDetection measured, const std::function<std::pair<double, double>()>& costs);

// The eight members written into `object` beside its own (every member,
// null for an absent or non-finite number).
void write_members(qv_json::Value& object, const ArchDetection& d);
qv_json::Value to_json(const ArchDetection& d);
qv_json::Value to_json(const std::optional<ArchDetection>& d);
// From an object holding the eight members, possibly among others.
qv_json::Result<ArchDetection> arch_detection_from_json(const qv_json::Value& v);
// `written`: the five measurements are required (as numbers or null);
// otherwise they may be left out.
qv_json::Value arch_detection_schema(bool written);

}  // namespace qva_algo::autoseed

namespace qva_algo::autoseed {
constexpr auto json_enum(qv_json::Tag<ArchSource>) {
  return qv_json::enumeration<ArchSource>("ArchSource", {{ArchSource::FileName, "file_name"},
                                                         {ArchSource::ScannerOrientation, "scanner_orientation"},
                                                         {ArchSource::WilsonOverPalate, "wilson_over_palate"},
                                                         {ArchSource::Palate, "palate"},
                                                         {ArchSource::PalateDisagreesWithMolars,
                                                          "palate_disagrees_with_molars"},
                                                         {ArchSource::CurveOfWilson, "curve_of_wilson"},
                                                         {ArchSource::WilsonAndWidths, "wilson_and_widths"},
                                                         {ArchSource::ShapeAndWidths, "shape_and_widths"}});
}
inline auto json_record(qv_json::Tag<ArchDetection>) {
  using namespace qv_json;
  return record_objects_only<ArchDetection>(
      "ArchDetection", field("arch", &ArchDetection::arch), field("confidence", &ArchDetection::confidence),
      field("source", &ArchDetection::source), field_or_empty("palate_coverage", &ArchDetection::palate_coverage),
      field_or_empty("occlusal_z", &ArchDetection::occlusal_z),
      field_or_empty("molar_cusps_mm", &ArchDetection::molar_cusps_mm),
      field_or_empty("cost_upper", &ArchDetection::cost_upper),
      field_or_empty("cost_lower", &ArchDetection::cost_lower));
}
}  // namespace qva_algo::autoseed

namespace qv_json {
// Read from its text only; any other shape is refused as "enum ArchSource".
template <>
struct Codec<qva_algo::autoseed::ArchSource> {
  static void write(Sink& s, qva_algo::autoseed::ArchSource e) { s.string(text_of(e)); }
  static Result<qva_algo::autoseed::ArchSource> read(const Value& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "enum ArchSource"));
    return enum_from_text<qva_algo::autoseed::ArchSource>(v.get_ref<const std::string&>());
  }
};
}  // namespace qv_json
