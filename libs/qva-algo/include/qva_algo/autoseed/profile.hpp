#pragma once
// The scan measured along its arch curve: the arch points (vertices near
// the curve with their arc length s and lateral offset), the raw profile
// (per-bin tooth and height scores and the crown span around the midline)
// and the profiles cut from it between two arc lengths, which the tooth
// search reads.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "qva_algo/archform.hpp"
#include "qva_algo/autoseed/error.hpp"

namespace qva_algo::autoseed {

// Largest number of bins of a profile (2^22 bins of 0.25 mm, a kilometre).
inline constexpr size_t kMaxBins = size_t{1} << 22;

struct ArchPoints {
  std::vector<Vec3> points;
  std::vector<Vec3> normals;
  std::vector<double> s;
  std::vector<double> offset;  // positive to the left of increasing s, seen from +z
  std::vector<size_t> index;   // vertex index
  // Points along the scan's edges between the vertices (arc length and
  // height): they only raise the highest point of a bin, so that a coarse
  // scan's thin incisal edges are not read as valleys where no vertex
  // falls in a bin.
  std::vector<double> rim_s;
  std::vector<double> rim_z;
  bool operator==(const ArchPoints&) const = default;
};

struct Profiles;

struct RawProfile {
  ArchPoints points;
  std::vector<double> tooth;
  std::vector<double> height;
  double s0 = 0.0;
  double ds = 0.25;
  size_t span_start = 0;
  size_t span_end = 0;  // inclusive

  // ds > 0; normals at least as many as the vertices.
  static Result<RawProfile> create(std::span<const Vec3> vertices, std::span<const Vec3> normals,
                                   const archform::ArchCurve& curve, double ds,
                                   std::optional<ArchPoints> given = std::nullopt);
  size_t bins() const { return tooth.size(); }
  // The profiles between two arc lengths; the height score as `score` when
  // asked, else the tooth score.
  Result<Profiles> between(double from, double to, bool height_score) const;
  bool operator==(const RawProfile&) const = default;
};

struct Profiles {
  std::vector<size_t> bin;
  std::vector<Vec3> points;
  std::vector<size_t> index;
  std::vector<double> top;
  std::vector<double> dip;
  std::vector<double> width;
  std::vector<double> score;
  std::vector<double> top_offset;
  std::vector<double> side_step;
  double from = 0.0;
  double to = 0.0;
  size_t bins = 0;
  bool operator==(const Profiles&) const = default;
};

// Arc length of the nearest curve sample, the curve sampled every `step` mm
// (one sample per step of the curve's length: the arch data refuses curves
// beyond kMaxCurveSamples first).
std::vector<double> project_s(const archform::ArchCurve& curve, std::span<const Vec2> points, double step);
ArchPoints arch_points(std::span<const Vec3> vertices, std::span<const Vec3> normals,
                       const archform::ArchCurve& curve, double band, size_t max_points);
// Largest number of edge points of one scan (0.25 mm apart: 2,000 m of
// edges); beyond it the scan is refused as damaged.
inline constexpr size_t kMaxRimPoints = size_t{1} << 23;
// Adds to `points` the points along the edges of `faces` within `band` of
// the curve, at most `spacing` apart in the arch plane, of the edges that
// reach `min_z` (those below cannot raise a crown's top); Degenerate beyond
// kMaxRimPoints. Edges are taken from lower to higher vertex index, once.
std::optional<AutoseedError> add_rim(ArchPoints& points, std::span<const Vec3> vertices, std::span<const Tri> faces,
                                     const archform::ArchCurve& curve, double band, double spacing, double min_z);
// clamp((a - 0.1) / 0.07, 0, 1) · clamp((b + 5.5) / 1.5, 0, 1).
double crown_score(double a, double b);
// The raw profile cut over its crown span widened by 2 mm.
Result<Profiles> arch_profiles(std::span<const Vec3> vertices, std::span<const Vec3> normals,
                               const archform::ArchCurve& curve, double ds,
                               std::optional<ArchPoints> given = std::nullopt);
// The crown span of a raw profile widened by 2 mm and kept within it.
std::pair<double, double> profile_limits(const RawProfile& raw);

}  // namespace qva_algo::autoseed
