#pragma once
// The diagnosis of the arches: space analysis, Little irregularity index,
// midline offset, largest space between neighbouring crowns, the CAT-CAT
// complexity items with score and level, and the Bolton ratios across both
// arches. Pure computations on the tooth measures and crown points the
// caller gives (x, y the occlusal plane, z vertical); nothing is kept.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qv_case/pose.hpp"
#include "qv_json/json.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/archform.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_algo/vec.hpp"
#include "qva_model/state_records.hpp"

namespace qva_algo::diagnosis {

using anatomy::Arch;
using qv_case::Fdi;
using qva_model::ToothMeasures;
using teeth::Which;

using Measures = std::map<Fdi, ToothMeasures>;
using Crowns = std::map<Fdi, std::vector<Vec3>>;

// --- parameters -------------------------------------------------------------------

struct Params {
  Which arch = Which::All;
  bool operator==(const Params&) const = default;
};
inline auto json_record(qv_json::Tag<Params>) {
  using namespace qv_json;
  return record<Params>("Params", field_or("arch", &Params::arch, Which::All));
}
// An object with at most "arch" (unknown keys refused) or the one-element
// array form.
qv_json::Result<Params> read_params(const qv_json::Value& v);
qv_json::Value params_schema();
// Upper then lower for all.
std::vector<Arch> arches_of(Which w);

// --- space analysis and irregularity ----------------------------------------------

struct Space {
  double available = 0.0;
  double required = 0.0;
  double discrepancy = 0.0;  // negative: crowding
  std::optional<std::pair<Fdi, Fdi>> anchors;  // right, left
  bool operator==(const Space&) const = default;
};
inline auto json_record(qv_json::Tag<Space>) {
  using namespace qv_json;
  using S = Space;
  return record<S>("Space", field("available", &S::available), field("required", &S::required),
                   field("discrepancy", &S::discrepancy), field_or_empty("anchors", &S::anchors));
}

struct LittleStep {
  Fdi a = qva_model::any_tooth();
  Fdi b = qva_model::any_tooth();
  double mm = 0.0;
  bool operator==(const LittleStep&) const = default;
};
inline auto json_record(qv_json::Tag<LittleStep>) {
  using namespace qv_json;
  using S = LittleStep;
  return record<S>("LittleStep", qva_model::fdi_field("a", &S::a), qva_model::fdi_field("b", &S::b),
                   field("mm", &S::mm));
}

// The arch curve through the reference points of the sequence: the
// least-squares even quartic over ±(0.5 + largest |x|), ends not extended.
archform::ArchCurve current_curve(const Measures& measures, std::span<const Fdi> sequence);
// (right, left), each stably sorted by position.
std::pair<std::vector<Fdi>, std::vector<Fdi>> side_lists(std::span<const Fdi> sequence);
// Every tooth of the sequence must have measures.
Space space_analysis(const Measures& measures, std::span<const Fdi> sequence);
// Total and the counted steps of the five front contacts of the arch.
std::pair<double, std::vector<LittleStep>> little_index(const Measures& measures, Arch arch);
// Consecutive teeth of one side; across the midline only the two centrals.
std::vector<std::pair<Fdi, Fdi>> adjacent_pairs(std::span<const Fdi> sequence);
// Gap between the facing halves of two crowns; +inf when not measurable.
double facing_clearance(std::span<const Vec3> a, std::span<const Vec3> b);
// The largest positive clearance between adjacent crowns, 0 when none.
double largest_space(std::span<const Fdi> sequence, const Crowns& crowns);
// Mean mesial-contact x of the central incisors; 0 without one.
double midline_offset(const Measures& measures, std::span<const Fdi> sequence);

// --- Bolton --------------------------------------------------------------------

using Widths = std::map<Fdi, double>;
struct Bolton {
  std::optional<double> overall;   // %
  std::optional<double> anterior;  // %
  bool operator==(const Bolton&) const = default;
};
namespace bolton {
struct Total {
  bool complete = false;
  double sum = 0.0;
};
// Sum of the permanent widths of the arch up to `last_position` (6: first
// molar to first molar, 3: canine to canine); incomplete as soon as one of
// them is missing.
Total total(const Widths& widths, Arch arch, unsigned last_position);
// Lower over upper sums in percent, each absent when a set is incomplete or
// a sum is zero.
Bolton ratios(const Widths& upper, const Widths& lower);
}  // namespace bolton

// --- complexity ---------------------------------------------------------------

struct CatcatItems {
  uint32_t crowding = 0;
  uint32_t rotations = 0;
  uint32_t molar_movement = 0;
  uint32_t midline = 0;
  uint32_t diastema = 0;
  // The sum, saturating at the largest u32.
  uint32_t score() const {
    const uint64_t s = uint64_t{crowding} + rotations + molar_movement + midline + diastema;
    return s > 4294967295ull ? 4294967295u : static_cast<uint32_t>(s);
  }
  bool operator==(const CatcatItems&) const = default;
};
inline auto json_record(qv_json::Tag<CatcatItems>) {
  using namespace qv_json;
  using S = CatcatItems;
  return record<S>("CatcatItems", field("affollamento", &S::crowding),
                   field("rotazioni (premolari/incisivi laterali)", &S::rotations),
                   field("movimento molare", &S::molar_movement), field("deviazione mediana", &S::midline),
                   field("diastema maggiore", &S::diastema));
}

enum class Level : uint8_t { Easy, Moderate, Difficult, VeryComplex };
constexpr auto json_enum(qv_json::Tag<Level>) {
  return qv_json::enumeration<Level>("Level", {{Level::Easy, "FACILE"},
                                               {Level::Moderate, "MODERATO"},
                                               {Level::Difficult, "DIFFICILE"},
                                               {Level::VeryComplex, "MOLTO COMPLESSO"}});
}
enum class LittleCategory : uint8_t { Perfect, Minimal, Moderate, Severe, VerySevere };
constexpr auto json_enum(qv_json::Tag<LittleCategory>) {
  return qv_json::enumeration<LittleCategory>("LittleCategory",
                                              {{LittleCategory::Perfect, "allineamento perfetto"},
                                               {LittleCategory::Minimal, "irregolarita minima"},
                                               {LittleCategory::Moderate, "irregolarita moderata"},
                                               {LittleCategory::Severe, "irregolarita grave"},
                                               {LittleCategory::VerySevere, "irregolarita molto grave"}});
}
std::string_view level_text(Level l);
std::string_view little_category_text(LittleCategory c);

CatcatItems catcat_model_items(double discrepancy, const std::map<Fdi, double>& rotations,
                               std::span<const double> molar_movements, double midline_offset, double largest_space);
Level level_of(uint32_t score);
// A NaN index is very severe.
LittleCategory little_category(double little_mm);

// --- the arch diagnosis ------------------------------------------------------------

struct ArchInput {
  const Measures* measures = nullptr;  // may hold teeth of the other arch
  const Crowns* crowns = nullptr;      // absent: largest space 0
  Arch arch = Arch::Lower;
};

struct ArchDiagnosis {
  std::vector<Fdi> sequence;
  Space space;
  double little = 0.0;
  std::vector<LittleStep> little_details;
  LittleCategory little_category = LittleCategory::Perfect;
  std::map<Fdi, double> rotations;  // degrees, 0.1
  std::map<Fdi, double> widths;     // mm, 0.01
  double midline_offset = 0.0;
  double largest_space = 0.0;
  CatcatItems catcat_items;
  uint32_t catcat_score = 0;
  Level level = Level::Easy;
  bool operator==(const ArchDiagnosis&) const = default;
};
inline auto json_record(qv_json::Tag<ArchDiagnosis>) {
  using namespace qv_json;
  using S = ArchDiagnosis;
  return record<S>("ArchDiagnosis", field("sequence", &S::sequence), field("space", &S::space),
                   field("little", &S::little), field("little_details", &S::little_details),
                   field("little_category", &S::little_category), field("rotations", &S::rotations),
                   field("widths", &S::widths), field("midline_offset", &S::midline_offset),
                   field("largest_space", &S::largest_space), field("catcat_items", &S::catcat_items),
                   field("catcat_score", &S::catcat_score), field("level", &S::level));
}

struct Output {
  std::optional<double> bolton_overall;
  std::optional<double> bolton_anterior;
  std::map<Arch, ArchDiagnosis> arches;
  // The largest arch score; none without arches.
  std::optional<uint32_t> complexity_score() const;
  bool operator==(const Output&) const = default;
};

struct DiagnosisError {
  enum class Kind : uint8_t { NoTeeth, NoArch } kind = Kind::NoArch;
  Arch arch = Arch::Upper;  // NoTeeth
  // "the upper arch has no measured teeth", "no arch has measured teeth"
  std::string message() const;
  std::string debug() const;
  bool operator==(const DiagnosisError&) const = default;
};

std::expected<ArchDiagnosis, DiagnosisError> analyze_arch(const ArchInput& input);
std::expected<Output, DiagnosisError> run(std::span<const ArchInput> inputs, const Params& params);

// Crown points per valid tooth label, in vertex order; labels beyond the
// points (or points beyond the labels) are not used.
Crowns crowns_of(std::span<const Vec3> points, std::span<const uint16_t> labels);
// The eight point fields mapped affinely by the column-major matrix; sizes,
// angles and the sign copied.
ToothMeasures transform_measures(const ToothMeasures& m, const qv_case::Mat4& matrix);

// round(v * 10^digits) / 10^digits, halves away from zero.
double round_to(double v, int digits);

}  // namespace qva_algo::diagnosis
