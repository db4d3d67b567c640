#pragma once
// What seeding knows of one arch scan before any tooth is found, all in the
// arch's own frame: the arch curve through the crowns, the raw profile
// along it, the profiles over the dentition, a height map of the scan and
// the matrix back to case coordinates.
#include <cstddef>
#include <span>
#include <vector>

#include "qva_algo/archform.hpp"
#include "qva_algo/autoseed/error.hpp"
#include "qva_algo/autoseed/profile.hpp"

namespace qva_algo::autoseed {

namespace ends {

// Largest grid a height map may have: 2^22 cells of 0.5 mm, a square metre.
inline constexpr size_t kMaxCells = size_t{1} << 22;

// The highest z per 0.5 mm cell; cell (ix, iy) is cells[ix·ny + iy].
struct HeightMap {
  std::vector<double> cells;  // -inf where no vertex falls
  Vec2 origin{0.0, 0.0};
  size_t nx = 0;
  size_t ny = 0;

  // Points with a non-finite coordinate are left out; Degenerate when the
  // grid would exceed kMaxCells.
  static Result<HeightMap> create(std::span<const Vec3> points);
  bool operator==(const HeightMap&) const = default;
};

}  // namespace ends

struct ArchData {
  archform::ArchCurve curve{std::vector<Vec2>{Vec2{0.0, 0.0}}};
  Profiles profiles;
  RawProfile raw;
  ends::HeightMap heights;
  Mat4 arch_to_case{};
};

// Largest number of 0.05 mm samples along an arch curve (6.5 m; a dental
// arch is about 150 mm): the arch data refuses longer curves as damaged
// before the projection, the profiles and the width matching size their
// lists by the curve.
inline constexpr size_t kMaxCurveSamples = size_t{1} << 17;

Result<ArchData> arch_data_oriented(std::span<const Vec3> vertices, std::span<const Tri> faces, bool flip);
Result<ArchData> arch_data(std::span<const Vec3> vertices, std::span<const Tri> faces);
// The arch curve through crown-band points (x, y), from -x through the
// front to +x, extended 8 mm straight at both ends.
Result<archform::ArchCurve> arch_polyline(std::span<const Vec2> points);
// Q0 + t·d0 for t = 8.0 … 0.2, the points, Q(m-1) + t·d1 for t = 0.2 … 8.0.
std::vector<Vec2> extend(std::span<const Vec2> q);

}  // namespace qva_algo::autoseed
