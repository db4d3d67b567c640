#pragma once
// Equator loops and gingival margin points of the crowns, in the warped
// space (every insertion path vertical).
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qva_algo/trim/tooth.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::trim::line {

using qv_case::Fdi;

// One sample per survey direction i (polar angle i * 2 pi / n about `center`).
struct ToothLoop {
  std::vector<Vec3> points;      // plan of the outermost crown point, height of the line
  std::vector<double> heights;   // the surveyed equator heights
  std::optional<std::vector<double>> margin_heights;  // absent below 3 margin points
  double top = 0.0;              // highest crown z
  Vec2 center{0.0, 0.0};
};

inline constexpr size_t kLoopSamples = 48;

// No loop for fewer than 20 crown points.
std::optional<ToothLoop> tooth_equator(const Tooth& tooth, size_t n);
// Height of the margin in each of n directions (at least one margin point).
std::vector<double> margin_heights(size_t n, std::span<const double> angles, std::span<const Vec3> margin);
// The border line of the equator trim: lowered by `offset_mm` (towards the
// gum), rounded by `radius_mm`, kept above the margin.
ToothLoop equator_trim(const ToothLoop& loop, double offset_mm, double radius_mm);

struct Loops {
  std::map<Fdi, ToothLoop> trimmed;  // covered teeth, trimmed
  std::map<Fdi, ToothLoop> plain;    // the others, as surveyed
};
Loops equator_loops(std::span<const Tooth> teeth, double offset_mm, double radius_mm);

using MarginPoints = std::vector<std::pair<Fdi, std::vector<Vec3>>>;
// Margin points lowered by `drop_mm`: all of them (thinned to about 60), or
// with `all` unset the lowest outer and the lowest inner one.
MarginPoints margin_points(std::span<const Tooth> teeth, bool all, double drop_mm);
// Raises each point to 1 mm above the highest floor point within 4 mm in
// plan that lies below its unlowered height.
void border_floor(std::span<Vec3> points, std::span<const Vec3> floor, double drop_mm);

}  // namespace qva_algo::trim::line
