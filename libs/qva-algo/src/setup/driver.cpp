/*
 * Runs the setup for one arch from raw scan input to the finished result. run turns Params into a
 * Config, and run_with checks the input, groups the vertices by tooth label, derives cusp points
 * and crown rests, finds touching neighbours and passes it all to conservative_setup. Teeth are
 * handled in the given arch order, and one without an entry in the tooth input is skipped. The
 * result is then completed with a note on excluded teeth and an evenly resampled line.
 */
#include <cmath>
#include <set>

#include "fmt/format.h"
#include "qva_algo/setup/setup.hpp"

namespace qva_algo::setup {

namespace {

// Coordinates beyond a metre are no dental arch; the bound also keeps the
// arch line's samples (one per 0.25 mm) within budget.
constexpr double kMaxCoordMm = 1000.0;
// How far short of a contact the labels of a fused scan may stop: about two
// edges of the coarsest scan the setup is given.
constexpr double kContactReachMm = 4.0;

// On one side the position digits must differ by one; across the midline only the two central
// teeth qualify. So 11 and 12 are neighbours, as are 11 and 21, but 12 and 21 are not.
bool neighbours(Fdi a, Fdi b) {
  const int pa = static_cast<int>(a.get() % 10u), pb = static_cast<int>(b.get() % 10u);
  return anatomy::is_right(a) == anatomy::is_right(b) ? std::abs(pa - pb) == 1 : (pa == 1 && pb == 1);
}

bool finite(const Vec3& p) {
  for (double x : p)
    if (!std::isfinite(x) || std::abs(x) > kMaxCoordMm) return false;
  return true;
}

// Outside input is checked before any work: a NaN would spread through
// every fit and search and come back as poses.
std::optional<SetupError> check_input(const SetupInput& in) {
  if (in.labels.size() != in.vertices.size())
    return SetupError{fmt::format("{} labels for {} vertices", in.labels.size(), in.vertices.size())};
  for (size_t i = 0; i < in.vertices.size(); ++i)
    if (!finite(in.vertices[i])) return SetupError{fmt::format("vertex {} is not finite or lies beyond 1 m", i)};
  if (in.line)
    for (size_t i = 0; i < in.line->size(); ++i)
      if (!finite((*in.line)[i])) return SetupError{fmt::format("arch line point {} is not finite or lies beyond 1 m", i)};
  if (in.locked)
    for (const auto& [f, m] : *in.locked)
      for (double x : m)
        if (!std::isfinite(x) || std::abs(x) > kMaxCoordMm)
          return SetupError{fmt::format("locked transform of tooth {} is not finite or moves beyond 1 m", f.get())};
  // The maps filled later hold one entry per tooth and would silently merge a repeat, so it is
  // refused here.
  std::set<Fdi> seen;
  for (Fdi f : in.order)
    if (!seen.insert(f).second) return SetupError{fmt::format("tooth {} is repeated in the arch order", f.get())};
  return std::nullopt;
}

}  // namespace

std::expected<Output, SetupError> run(const SetupInput& input, const Params& params) {
  return run_with(input, params.config(input.arch == anatomy::Arch::Lower));
}

std::expected<Output, SetupError> run_with(const SetupInput& in, const Config& config) {
  if (auto e = check_input(in)) return std::unexpected(*e);
  std::map<uint16_t, Points> groups;
  Points unlabelled;
  for (size_t i = 0; i < in.vertices.size(); ++i) {
    // Label 0 marks a vertex that belongs to no tooth; other labels are looked up below as tooth
    // numbers. The unlabelled vertices are kept because a contact may lie among them.
    if (in.labels[i] != 0)
      groups[in.labels[i]].push_back(in.vertices[i]);
    else
      unlabelled.push_back(in.vertices[i]);
  }
  static const std::map<Fdi, ToothInput> kNone;
  static const std::map<Fdi, Mat4> kNoLocks;
  // The static empty maps stand in for absent optional input, so the loops below need no separate
  // case.
  const std::map<Fdi, ToothInput>& inputs = in.teeth ? *in.teeth : kNone;
  std::map<Fdi, Tooth> records;
  PointMap cusps, rest;
  const Points none;
  for (Fdi f : in.order) {
    auto it = inputs.find(f);
    if (it == inputs.end()) continue;
    auto g = groups.find(f.get());
    // A tooth may have a record but no vertices; the empty list then makes cusp_points fall back
    // to the record.
    const Points& pts = g == groups.end() ? none : g->second;
    records[f] = Tooth::from(it->second);
    cusps[f] = crown::cusp_points(it->second, pts);
    rest[f] = crown::rest_crown(it->second, pts);
  }
  Contacts touching;
  // Written as j + 1 < size because size - 1 would wrap for an empty order.
  for (size_t j = 0; j + 1 < in.order.size(); ++j) {
    const Fdi a = in.order[j], b = in.order[j + 1];
    auto ia = inputs.find(a), ib = inputs.find(b);
    auto ga = groups.find(a.get()), gb = groups.find(b.get());
    // Consecutive entries in the order need not be neighbours: with a tooth missing, 14 and 16
    // follow each other but are no contact pair.
    if (ia == inputs.end() || ib == inputs.end() || ga == groups.end() || gb == groups.end() || !neighbours(a, b))
      continue;
    if (crown::touching(ia->second, ga->second, ib->second, gb->second, unlabelled, kContactReachMm))
      touching.insert({a, b});
  }
  std::optional<Points> drawn;
  if (in.line) drawn = Points(in.line->begin(), in.line->end());
  // rest is moved away here and must not be read afterwards.
  SetupResult r = conservative_setup(records, in.order, cusps, config, drawn, in.excluded, std::optional<PointMap>(std::move(rest)),
                                     in.locked ? *in.locked : kNoLocks, touching);
  std::vector<Fdi> out_of_aligner;
  for (Fdi f : in.order)
    if (std::find(in.excluded.begin(), in.excluded.end(), f) != in.excluded.end()) out_of_aligner.push_back(f);
  // The note goes ahead of those the setup wrote, and its teeth follow the arch order, not the
  // order of the exclusion list.
  if (!out_of_aligner.empty()) r.notes.insert(r.notes.begin(), note::OutOfAligner{out_of_aligner});
  Output out;
  // Fills the base part of Output; resampled_line is its own field and stays unset for a line of
  // fewer than four points.
  static_cast<SetupResult&>(out) = std::move(r);
  if (out.line.size() >= 4) out.resampled_line = resample(out.line, 96);
  return out;
}

// Places n points at equal steps of 3D length, heights included, unlike line::arc, which measures
// in the plane. The ends are kept: 96 points on a 95 mm line stand 1 mm apart. For n = 1 the
// result is the first point.
Points resample(std::span<const Vec3> points, size_t n) {
  if (points.empty()) return {};
  std::vector<double> s(points.size(), 0.0);
  for (size_t i = 1; i < points.size(); ++i) s[i] = s[i - 1] + norm(sub(points[i], points[i - 1]));
  const double L = s.back();
  std::vector<double> comp[3];
  for (auto& c : comp) c.resize(points.size());
  for (size_t i = 0; i < points.size(); ++i)
    for (int c = 0; c < 3; ++c) comp[c][i] = points[i][static_cast<size_t>(c)];
  Points out(n);
  for (size_t k = 0; k < n; ++k) {
    const double t = n < 2 ? 0.0 : static_cast<double>(k) * L / static_cast<double>(n - 1);
    for (int c = 0; c < 3; ++c) out[k][static_cast<size_t>(c)] = line::interp(t, s, comp[c]);
  }
  return out;
}

}  // namespace qva_algo::setup
