#pragma once
// The check of a segmented arch and the corrections of its seeds. Each
// labelled crown is measured along the arch curve; a boundary running over
// the crown without a groove, a crown narrower than any tooth and one wider
// than 1.6 first molars are findings. Corrections drop pieces, merge two
// parts of one crown and split a crown holding two teeth.
//
// Nothing here fails: labels that are no tooth number read as gum where a
// tooth number is needed, vertices without a label read as gum, triangles
// naming a missing vertex are skipped.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv_json/json.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/autoseed/arch_data.hpp"

namespace qva_algo::seed_check {

using anatomy::Arch;
using autoseed::Tri;
using qv_case::Fdi;

// Label to its crown's extent (start, end) along the arch, mm.
using SpanMap = std::map<uint16_t, std::pair<double, double>>;

struct Boundary {
  std::vector<Vec3> mids;  // arch frame, in the order found
  double len_mm = 0.0;
  double fold = 0.0;  // median normalised fold
};

struct Weak {
  double s_lo = 0.0;
  double s_hi = 0.0;
  double len_mm = 0.0;  // rounded to 0.1 mm
  double fold = 0.0;    // rounded to 0.01
  uint16_t a = 0;
  uint16_t b = 0;
  bool operator==(const Weak&) const = default;
};

struct Report {
  std::vector<Weak> weak;
  std::vector<uint16_t> narrow;
  std::vector<uint16_t> wide;
  SpanMap spans;
  double molar_mm = 0.0;

  // end - start of the label's span, 0 without one.
  double width(uint16_t label) const;
  bool operator==(const Report&) const = default;
};

enum class IssueKind : uint8_t { NoFold, Narrow, Wide };

struct Issue {
  IssueKind kind = IssueKind::Narrow;
  uint16_t a = 0, b = 0;  // no_fold
  double len_mm = 0.0;    // no_fold
  uint16_t fdi = 0;       // narrow, wide
  double width_mm = 0.0;  // narrow, wide
  bool operator==(const Issue&) const = default;
};

enum class ActionKind : uint8_t { Drop, Merge, Split };

struct Action {
  ActionKind kind = ActionKind::Drop;
  uint16_t fdi = 0;   // drop, split
  uint16_t keep = 0;  // merge
  uint16_t drop = 0;  // merge
  double cut = 0.0;   // split: arch coordinate of the cut

  static Action drop_of(uint16_t f) { return {ActionKind::Drop, f, 0, 0, 0.0}; }
  static Action merge_of(uint16_t keep, uint16_t drop) { return {ActionKind::Merge, 0, keep, drop, 0.0}; }
  static Action split_of(uint16_t f, double cut) { return {ActionKind::Split, f, 0, 0, cut}; }
  bool operator==(const Action&) const = default;
};

using SeedList = std::vector<std::pair<Fdi, Vec3>>;

// Typical width of a crown along the arch as crown_spans measures it; the
// position is the units digit of a valid tooth number (primary teeth read
// their own position). 0 for position 0.
double typical_span(Arch arch, unsigned position);
// Units digit of a valid FDI number, 0 for anything else.
unsigned position_of(uint16_t label);

Report check_teeth(std::span<const Vec3> vertices, std::span<const Tri> triangles, std::span<const uint16_t> labels,
                   Arch arch, const autoseed::ArchData& data);
SpanMap crown_spans(std::span<const Vec3> points, std::span<const uint16_t> labels, const autoseed::ArchData& data,
                    double band_depth);
std::map<std::pair<uint16_t, uint16_t>, Boundary> tooth_boundaries(std::span<const Vec3> points,
                                                                   std::span<const Tri> triangles,
                                                                   std::span<const uint16_t> labels);
std::vector<uint16_t> face_labels(std::span<const Tri> triangles, std::span<const uint16_t> labels);
std::vector<Issue> report_issues(const Report& report);
double arch_scale(const Report& report, Arch arch);
std::optional<Vec3> crown_seed(std::span<const Vec3> points);

// The vertices in the arch frame of the arch data.
std::vector<Vec3> to_arch_frame(std::span<const Vec3> vertices, const autoseed::ArchData& data);

bool one_crown(const Report& report, const Weak& weak, Arch arch);
Report vetted(const Report& report, Arch arch);
std::vector<Action> plan_corrections(const Report& report);
// In ascending number, one seed per number.
SeedList apply_corrections(std::span<const Vec3> vertices, std::span<const uint16_t> labels, const SeedList& seeds,
                           std::span<const Action> actions, const autoseed::ArchData& data);

qv_json::Value to_json(const Issue& issue);
qv_json::Value to_json(std::span<const Issue> issues);
qv_json::Value to_json(const Action& action);
qv_json::Value to_json(std::span<const Action> actions);
// {"<label>": [start, end], ...}
qv_json::Value spans_json(const SpanMap& spans);

}  // namespace qva_algo::seed_check
