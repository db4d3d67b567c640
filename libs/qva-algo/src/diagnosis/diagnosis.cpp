/*
 * Turns per-tooth measurements into a diagnosis for each arch and compares the two arches. Each
 * arch is put into anatomical order, then its space balance, front-tooth irregularity, midline
 * shift and largest gap are computed and converted into a point score with a level. Scoring works
 * on the raw values, and rounding is applied only to the rotations and widths that are reported.
 * The tooth-size ratios between the jaws are computed last, from the measurements of both arches.
 * Small helpers at the end build the crown point lists and move measurements to another frame.
 */
#include "qva_algo/diagnosis/diagnosis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "../strict.hpp"
#include "qva_algo/staging/collision.hpp"

namespace qva_algo::diagnosis {
namespace {

using anatomy::position;

// Truncation towards zero into u32, clamped at both ends; NaN gives 0.
uint32_t points_of(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(v);
}

uint32_t saturating_add(uint32_t a, uint32_t b) {
  // The sum is formed in 64 bits so that the overflow can be seen before narrowing.
  const uint64_t s = static_cast<uint64_t>(a) + b;
  return s > 4294967295ull ? 4294967295u : static_cast<uint32_t>(s);
}

const char* arch_name(Arch a) { return a == Arch::Upper ? "upper" : "lower"; }

// n must already be a valid tooth number, because it is narrowed to 8 bits and the result is
// unwrapped without a test.
Fdi tooth(unsigned n) { return Fdi::try_from(static_cast<uint8_t>(n)).value(); }

double dist3(const Vec3& a, const Vec3& b) { return norm(sub(a, b)); }

// The contact point of `a` that faces the centroid of `b`: the mesial one
// unless the distal one is strictly nearer.
const Vec3& facing_contact(const ToothMeasures& a, const ToothMeasures& b) {
  return dist3(a.contact_d, b.centroid) < dist3(a.contact_m, b.centroid) ? a.contact_d : a.contact_m;
}

}  // namespace

// --- parameters -------------------------------------------------------------------

qv_json::Result<Params> read_params(const qv_json::Value& v) {
  if (auto e = detail::check_fields(v, {"arch"})) return std::unexpected(*e);
  return qv_json::read<Params>(v);
}

qv_json::Value params_schema() {
  qv_json::Value props = {
      {"arch", {{"$ref", "#/$defs/Which"}, {"description", "Arches to analyse."}, {"default", "all"}}}};
  return {{"$schema", detail::kSchemaDraft},
          {"title", "Params"},
          {"description", "Parameters of the diagnosis stage."},
          {"type", "object"},
          {"additionalProperties", false},
          {"properties", props},
          {"$defs", {{"Which", teeth::which_schema()}}}};
}

// The upper arch comes first, which is the order in which run analyses them.
std::vector<Arch> arches_of(Which w) {
  switch (w) {
    case Which::All: return {Arch::Upper, Arch::Lower};
    case Which::Upper: return {Arch::Upper};
    case Which::Lower: return {Arch::Lower};
  }
  return {};
}

// --- space analysis and irregularity ----------------------------------------------

archform::ArchCurve current_curve(const Measures& measures, std::span<const Fdi> sequence) {
  std::vector<Vec2> pts;
  pts.reserve(sequence.size());
  double half = 0.0;
  for (Fdi f : sequence) {
    const auto& r = measures.at(f).reference;
    pts.push_back({r[0], r[1]});
    half = std::max(half, std::abs(r[0]));
  }
  const auto [a, b, c] = archform::fit_quartic(pts);
  // The curve extends half a millimetre past the widest tooth, so that the outermost points still
  // fall inside its range.
  return archform::curve_from_model(archform::Quartic{a, b, c}, 0.5 + half, false);
}

// Splits the teeth by side and orders each list from the midline backward, so that back() is the
// rearmost tooth.
std::pair<std::vector<Fdi>, std::vector<Fdi>> side_lists(std::span<const Fdi> sequence) {
  std::vector<Fdi> right, left;
  for (Fdi f : sequence) (anatomy::is_right(f) ? right : left).push_back(f);
  auto by_position = [](Fdi a, Fdi b) { return position(a) < position(b); };
  std::stable_sort(right.begin(), right.end(), by_position);
  std::stable_sort(left.begin(), left.end(), by_position);
  return {std::move(right), std::move(left)};
}

// Compares the curve length between two anchor teeth with the summed widths of the teeth in front
// of them. With 70 mm available and 74 mm required the discrepancy is -4, which means crowding. An
// arch with teeth on one side only gives a default Space.
Space space_analysis(const Measures& measures, std::span<const Fdi> sequence) {
  const auto [right, left] = side_lists(sequence);
  if (right.empty() || left.empty()) return {};
  const archform::ArchCurve curve = current_curve(measures, sequence);
  auto anchor_of = [](const std::vector<Fdi>& side) {
    for (Fdi f : side)
      if (position(f) == 6) return f;
    // Without a tooth at position 6 the rearmost one serves as the anchor.
    return side.back();
  };
  const Fdi ra = anchor_of(right), la = anchor_of(left);
  auto param = [&](Fdi f) {
    // The length is measured to the anchor's mesial contact, which is why the anchor's own width
    // is left out of the required sum.
    const auto& c = measures.at(f).contact_m;
    return curve.project({c[0], c[1]});
  };
  Space out;
  out.available = std::abs(param(ra) - param(la));
  for (const auto* side : {&right, &left}) {
    const unsigned limit = position(side == &right ? ra : la);
    for (Fdi f : *side)
      if (position(f) < limit) out.required += measures.at(f).width_md;
  }
  out.discrepancy = out.available - out.required;
  out.anchors = std::pair{ra, la};
  return out;
}

// Adds up the contact displacements over the five neighbouring pairs from canine to canine. A pair
// with an unmeasured tooth is skipped, so the total may cover fewer than five steps.
std::pair<double, std::vector<LittleStep>> little_index(const Measures& measures, Arch arch) {
  static constexpr unsigned kUpper[5][2] = {{13, 12}, {12, 11}, {11, 21}, {21, 22}, {22, 23}};
  static constexpr unsigned kLower[5][2] = {{43, 42}, {42, 41}, {41, 31}, {31, 32}, {32, 33}};
  const auto& pairs = arch == Arch::Upper ? kUpper : kLower;
  double total = 0.0;
  std::vector<LittleStep> steps;
  for (const auto& p : pairs) {
    const Fdi a = tooth(p[0]), b = tooth(p[1]);
    const auto ia = measures.find(a), ib = measures.find(b);
    if (ia == measures.end() || ib == measures.end()) continue;
    const Vec3& pa = facing_contact(ia->second, ib->second);
    const Vec3& pb = facing_contact(ib->second, ia->second);
    // Only the horizontal distance counts; a height difference between the contacts does not add
    // to the index.
    const double mm = std::hypot(pa[0] - pb[0], pa[1] - pb[1]);
    steps.push_back({a, b, mm});
    total += mm;
  }
  return {total, std::move(steps)};
}

std::vector<std::pair<Fdi, Fdi>> adjacent_pairs(std::span<const Fdi> sequence) {
  return staging::adjacent_pairs(sequence);
}

double facing_clearance(std::span<const Vec3> a, std::span<const Vec3> b) {
  return staging::facing_clearance(a, b);
}

double largest_space(std::span<const Fdi> sequence, const Crowns& crowns) {
  // Starting at zero means that touching or overlapping neighbours, whose gap is zero or negative,
  // do not count as space.
  double best = 0.0;
  // One scratch serves all pairs, so the tables are usually allocated once.
  clearance::Scratch scratch;
  for (const auto& [a, b] : adjacent_pairs(sequence)) {
    const auto ca = crowns.find(a), cb = crowns.find(b);
    if (ca == crowns.end() || cb == crowns.end()) continue;
    const auto gap = clearance::facing_clearance(ca->second, cb->second, scratch, clearance::CellIdentity::packed);
    if (gap && std::isfinite(*gap) && *gap > best) best = *gap;
  }
  return best;
}

// Averages the signed sideways position of the central incisors' mesial contacts: 1.0 and 2.0 give
// 1.5. A single incisor is used alone, and none gives 0.
double midline_offset(const Measures& measures, std::span<const Fdi> sequence) {
  double sum = 0.0;
  int n = 0;
  for (Fdi f : sequence)
    if (position(f) == 1) {
      sum += measures.at(f).contact_m[0];
      ++n;
    }
  return n == 0 ? 0.0 : sum / n;
}

// --- Bolton --------------------------------------------------------------------

namespace bolton {

// Sums the widths of an arch up to last_position on both sides. The first missing tooth ends the
// sum and marks it incomplete, so the partial value must not be used as a total.
Total total(const Widths& widths, Arch arch, unsigned last_position) {
  Total t{true, 0.0};
  for (Fdi f : Fdi::permanent_arch(arch == Arch::Upper)) {
    if (position(f) > last_position) continue;
    const auto it = widths.find(f);
    if (it == widths.end()) return {false, t.sum};
    t.sum += it->second;
  }
  return t;
}

Bolton ratios(const Widths& upper, const Widths& lower) {
  auto ratio = [&](unsigned last) -> std::optional<double> {
    const Total u = total(upper, Arch::Upper, last), l = total(lower, Arch::Lower, last);
    // The zero test prevents a division by zero as well as a meaningless ratio of 0.
    if (!u.complete || !l.complete || u.sum == 0.0 || l.sum == 0.0) return std::nullopt;
    return l.sum * 100.0 / u.sum;
  };
  // Positions up to 6 give the overall ratio, and those up to 3 the anterior one.
  return {ratio(6), ratio(3)};
}

}  // namespace bolton

// --- complexity ---------------------------------------------------------------

std::string_view level_text(Level l) {
  switch (l) {
    case Level::Easy: return "FACILE";
    case Level::Moderate: return "MODERATO";
    case Level::Difficult: return "DIFFICILE";
    case Level::VeryComplex: return "MOLTO COMPLESSO";
  }
  return {};
}

std::string_view little_category_text(LittleCategory c) {
  switch (c) {
    case LittleCategory::Perfect: return "allineamento perfetto";
    case LittleCategory::Minimal: return "irregolarita minima";
    case LittleCategory::Moderate: return "irregolarita moderata";
    case LittleCategory::Severe: return "irregolarita grave";
    case LittleCategory::VerySevere: return "irregolarita molto grave";
  }
  return {};
}

// Converts the model measurements into points. A discrepancy of -4 mm scores 2 for crowding, while
// surplus space scores 0. A midline offset of 3.5 mm in either direction scores 3, and a space of
// 3.4 mm scores 2 because fractions are cut off.
CatcatItems catcat_model_items(double discrepancy, const std::map<Fdi, double>& rotations,
                               std::span<const double> molar_movements, double midline_offset, double largest_space) {
  CatcatItems it;
  const double c = std::max(0.0, -discrepancy);
  it.crowding = c <= 3.0 ? 0 : c <= 5.0 ? 2 : c <= 7.0 ? 3 : 4;
  for (const auto& [f, r] : rotations) {
    const unsigned p = position(f);
    // Two points per full ten degrees, so 25 degrees gives 4. Only positions 2, 4 and 5 are
    // counted here.
    if (p == 2 || p == 4 || p == 5) it.rotations = saturating_add(it.rotations, points_of(2.0 * std::floor(std::abs(r) / 10.0)));
  }
  for (double v : molar_movements) {
    uint32_t pts = 0;
    if (v > 0.25)
      pts = v < 2.0 ? 0 : v <= 5.0 ? 3 : 7;
    else if (v < -0.25)
      pts = v > -2.0 ? 3 : v >= -5.0 ? 7 : 12;
    // The worst molar decides; movements are not added together.
    it.molar_movement = std::max(it.molar_movement, pts);
  }
  it.midline = points_of(std::max(0.0, 2.0 * (std::abs(midline_offset) - 2.0)));
  it.diastema = largest_space <= 2.0 ? 0 : points_of(std::max(0.0, 2.0 * (largest_space - 2.0)));
  return it;
}

Level level_of(uint32_t score) {
  if (score < 21) return Level::Easy;
  if (score < 41) return Level::Moderate;
  if (score < 61) return Level::Difficult;
  return Level::VeryComplex;
}

// A value of exactly 1.0 is already Minimal, while 3, 6 and 9 still belong to the lower category.
// NaN fails every test and ends as VerySevere.
LittleCategory little_category(double v) {
  if (v < 1.0) return LittleCategory::Perfect;
  if (v <= 3.0) return LittleCategory::Minimal;
  if (v <= 6.0) return LittleCategory::Moderate;
  if (v <= 9.0) return LittleCategory::Severe;
  return LittleCategory::VerySevere;
}

// --- the arch diagnosis ------------------------------------------------------------

std::optional<uint32_t> Output::complexity_score() const {
  std::optional<uint32_t> best;
  // The case is rated by its worst arch. With no arches the loop never runs and the result stays
  // empty.
  for (const auto& [a, d] : arches) best = std::max(best.value_or(0), d.catcat_score);
  return best;
}

std::string DiagnosisError::message() const {
  if (kind == Kind::NoTeeth) return std::string("the ") + arch_name(arch) + " arch has no measured teeth";
  return "no arch has measured teeth";
}

std::string DiagnosisError::debug() const {
  if (kind == Kind::NoTeeth) return std::string("NoTeeth(") + arch_name(arch) + ")";
  return "NoArch";
}

// Halves are rounded away from zero. The common digit counts use exact constants and the others go
// through pow.
double round_to(double v, int digits) {
  const double k = digits == 1 ? 10.0 : digits == 2 ? 100.0 : digits == 3 ? 1000.0 : std::pow(10.0, digits);
  return std::round(v * k) / k;
}

// Selects the teeth of the requested arch and runs the analyses on them. A null measures pointer
// is treated as an empty map, which ends in the NoTeeth error.
std::expected<ArchDiagnosis, DiagnosisError> analyze_arch(const ArchInput& input) {
  static const Measures kNone;
  const Measures& measures = input.measures ? *input.measures : kNone;
  std::vector<Fdi> teeth;
  for (const auto& [f, m] : measures)
    if (anatomy::arch_of(f) == input.arch) teeth.push_back(f);
  ArchDiagnosis d;
  d.sequence = anatomy::arch_sequence(teeth, input.arch);
  // Must come before the analyses, which expect at least one tooth in the sequence.
  if (d.sequence.empty()) return std::unexpected(DiagnosisError{DiagnosisError::Kind::NoTeeth, input.arch});

  d.space = space_analysis(measures, d.sequence);
  std::tie(d.little, d.little_details) = little_index(measures, input.arch);
  d.midline_offset = midline_offset(measures, d.sequence);
  std::map<Fdi, double> raw_rotations;
  for (Fdi f : d.sequence) raw_rotations.emplace(f, measures.at(f).rot_dev_deg);
  d.largest_space = input.crowns ? largest_space(d.sequence, *input.crowns) : 0.0;

  // Unrounded rotations are passed on purpose of accuracy: 19.96 degrees scores 2, but rounded to
  // 20.0 it would score 4. No molar movements are known at this stage, so that list is empty.
  d.catcat_items = catcat_model_items(d.space.discrepancy, raw_rotations, {}, d.midline_offset, d.largest_space);
  d.catcat_score = d.catcat_items.score();
  d.level = level_of(d.catcat_score);
  d.little_category = little_category(d.little);
  for (const auto& [f, r] : raw_rotations) d.rotations.emplace(f, round_to(r, 1));
  for (Fdi f : d.sequence) d.widths.emplace(f, round_to(measures.at(f).width_md, 2));
  return d;
}

// When one arch is requested, its failure is returned to the caller. When both are requested, an
// arch that is absent or fails is skipped, and an error arises only if neither succeeds. If
// several inputs name the same arch, the first one is analysed.
std::expected<Output, DiagnosisError> run(std::span<const ArchInput> inputs, const Params& params) {
  auto first_of = [&](Arch a) -> const ArchInput* {
    for (const ArchInput& in : inputs)
      if (in.arch == a) return &in;
    return nullptr;
  };
  Output out;
  if (params.arch != Which::All) {
    const Arch a = params.arch == Which::Upper ? Arch::Upper : Arch::Lower;
    const ArchInput* in = first_of(a);
    if (!in) return std::unexpected(DiagnosisError{DiagnosisError::Kind::NoTeeth, a});
    auto d = analyze_arch(*in);
    if (!d) return std::unexpected(d.error());
    out.arches.emplace(a, std::move(*d));
  } else {
    for (Arch a : arches_of(Which::All)) {
      const ArchInput* in = first_of(a);
      if (!in) continue;
      if (auto d = analyze_arch(*in)) out.arches.emplace(a, std::move(*d));
    }
  }
  if (out.arches.empty()) return std::unexpected(DiagnosisError{DiagnosisError::Kind::NoArch, Arch::Upper});

  // Widths are gathered from all inputs whatever params.arch asks for, so the ratios can be filled
  // even when a single arch is analysed.
  Widths upper, lower;
  for (const ArchInput& in : inputs) {
    if (!in.measures) continue;
    Widths& w = in.arch == Arch::Upper ? upper : lower;
    for (const auto& [f, m] : *in.measures)
      if (anatomy::arch_of(f) == in.arch) w[f] = m.width_md;
  }
  const Bolton b = bolton::ratios(upper, lower);
  out.bolton_overall = b.overall;
  out.bolton_anterior = b.anterior;
  return out;
}

// Groups points by tooth label. If the two spans differ in length the surplus is ignored, and
// labels that are not tooth numbers are dropped.
Crowns crowns_of(std::span<const Vec3> points, std::span<const uint16_t> labels) {
  Crowns out;
  const size_t n = std::min(points.size(), labels.size());
  for (size_t i = 0; i < n; ++i) {
    const uint16_t l = labels[i];
    // The range test guards the narrowing in tooth: 267 would otherwise turn into 11.
    if (l > 255 || !Fdi::is_valid(l)) continue;
    out[tooth(l)].push_back(points[i]);
  }
  return out;
}

// Applies a column-major 4x4 matrix, with the translation in elements 12 to 14, to the point
// fields. Widths and angles are copied unchanged, so the matrix should be a rigid motion without
// scaling.
ToothMeasures transform_measures(const ToothMeasures& m, const qv_case::Mat4& a) {
  auto map = [&](const Vec3& p) -> Vec3 {
    return {a[0] * p[0] + a[4] * p[1] + a[8] * p[2] + a[12], a[1] * p[0] + a[5] * p[1] + a[9] * p[2] + a[13],
            a[2] * p[0] + a[6] * p[1] + a[10] * p[2] + a[14]};
  };
  ToothMeasures out = m;
  for (Vec3* p : {&out.centroid, &out.reference, &out.tip, &out.cej, &out.crest, &out.apex, &out.contact_m,
                  &out.contact_d})
    *p = map(*p);
  return out;
}

}  // namespace qva_algo::diagnosis
