#pragma once
// What every search of the seeding returns: the seeds, the diagnostics that
// explain the choice, and the arch-to-case matrix of the arch data it
// worked on; and the check of a doubtful first proposal.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "qv_json/json.hpp"
#include "qva_algo/autoseed/error.hpp"
#include "qva_model/state_records.hpp"

namespace qva_algo::autoseed {

using qva_model::Seed;

enum class Doubt : uint8_t {
  ThirdMolar,
  ScaleLimit,
  EndNotCrown,
  EndNotTooth,
  EmptyRidge,
  LowCrown,
  EndLeftOut,
  NumbersMisfit,
  ToothBehind
};

struct Molars {
  uint8_t right = 0;
  uint8_t left = 0;
  bool operator==(const Molars&) const = default;
};

struct CandidateCost {
  std::pair<uint8_t, uint8_t> ends{0, 0};  // (right, left) distal positions
  double cost = 0.0;
  double total = 0.0;
  bool operator==(const CandidateCost&) const = default;
};

struct Check {
  std::vector<Doubt> doubts;
  std::vector<Fdi> plugin_teeth;
  std::vector<std::pair<uint8_t, uint8_t>> spaces;
  std::vector<std::pair<uint8_t, uint8_t>> low;
  std::vector<Fdi> not_crowns;
  // Neighbouring seeds whose distance does not fit the widths of their
  // numbers and of the numbers between them, with every seed of their
  // quadrants (Doubt::NumbersMisfit), or a seed numbered as a tooth the
  // clinician named missing.
  std::vector<Fdi> misfit;
  // The last tooth of each side whose end was left out as the base of the
  // model (Doubt::EndLeftOut, or Doubt::EndNotTooth with no `not_crowns`).
  std::vector<Fdi> end_teeth;
  // The last tooth of each side ending before its second molar with the
  // scan crown-like behind it (Doubt::ToothBehind).
  std::vector<Fdi> behind;
  bool operator==(const Check&) const = default;
};

struct Diagnostics {
  double scale = 1.0;
  double arch_length_mm = 0.0;
  uint64_t teeth = 0;
  double cost = 0.0;
  double cost_raw = 0.0;
  Molars molars;
  std::vector<CandidateCost> candidates;
  std::vector<Fdi> absent_inside;
  std::optional<Check> checked;
  bool operator==(const Diagnostics&) const = default;
};

struct Proposal {
  std::vector<Seed> seeds;
  Diagnostics diagnostics;
  Mat4 arch_to_case{};
  bool operator==(const Proposal&) const = default;
};

// (FDI number, [start, end) bins) per tooth with a span, in bin order.
using ToothSpans = std::vector<std::pair<Fdi, std::pair<size_t, size_t>>>;

// JSON values (objects key-sorted); non-finite numbers as null.
qv_json::Value to_json(const Diagnostics& d);
qv_json::Value to_json(const Check& c);
qv_json::Result<Diagnostics> diagnostics_from_json(const qv_json::Value& v);
// The schema of Diagnostics, with Molars, CandidateCost, Doubt and Check
// as named definitions.
qv_json::Value diagnostics_schema();

}  // namespace qva_algo::autoseed

namespace qva_algo::autoseed {
inline auto json_record(qv_json::Tag<Molars>) {
  using namespace qv_json;
  return record<Molars>("Molars", field("right", &Molars::right), field("left", &Molars::left));
}
inline auto json_record(qv_json::Tag<CandidateCost>) {
  using namespace qv_json;
  return record<CandidateCost>("CandidateCost", field("ends", &CandidateCost::ends),
                               field("cost", &CandidateCost::cost), field("total", &CandidateCost::total));
}
inline auto json_record(qv_json::Tag<Diagnostics>) {
  using namespace qv_json;
  return record<Diagnostics>("Diagnostics", field("scale", &Diagnostics::scale),
                             field("arch_length_mm", &Diagnostics::arch_length_mm), field("teeth", &Diagnostics::teeth),
                             field("cost", &Diagnostics::cost), field("cost_raw", &Diagnostics::cost_raw),
                             field("molars", &Diagnostics::molars), field("candidates", &Diagnostics::candidates),
                             field("absent_inside", &Diagnostics::absent_inside),
                             optional_field("checked", &Diagnostics::checked));
}
}  // namespace qva_algo::autoseed

namespace qv_json {
// Its text ("third_molar", ...).
template <>
struct Codec<qva_algo::autoseed::Doubt> {
  static void write(Sink& s, const qva_algo::autoseed::Doubt& d);
  static Result<qva_algo::autoseed::Doubt> read(const Value& v);
};
// `spaces`, `low`, `not_crowns`, `misfit` and `end_teeth` are written only
// when not empty.
template <>
struct Codec<qva_algo::autoseed::Check> {
  static void write(Sink& s, const qva_algo::autoseed::Check& c);
  static Result<qva_algo::autoseed::Check> read(const Value& v);
};
}  // namespace qv_json
