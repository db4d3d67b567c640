#pragma once
// The smooth trim border: the gingival margin followed at a set gap along
// the arch, with limited scallops, lifted over the papillae in rounded
// notches under the contacts, optionally held up towards the equators.
// Positions along the arch are stations (arc length of the border arch)
// and lateral offsets along its outward normal (side +1 labial/buccal).
#include <map>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qva_algo/trim/line.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::trim::smooth {

using qv_case::Fdi;

struct BorderArch {
  std::vector<Vec2> points;      // samples, `step` apart along the polyline
  std::vector<Vec2> tangents;    // unit directions
  std::vector<double> stations;  // i * step
};

// Through at least two centres: three rounds of corner cutting (more than
// two centres), both ends extended by `extension`, resampled every `step`.
BorderArch arch_line(std::span<const Vec2> centres, double step, double extension);
// Point and value at station s: the first sample at or after s inside,
// extended straight beyond both ends.
std::pair<Vec2, Vec2> along(std::span<const Vec2> points, std::span<const Vec2> values,
                            std::span<const double> stations, double s);
// Linear interpolation holding the end values; `knots` ascending, not empty.
double interp(double x, std::span<const double> knots, std::span<const double> values);
// Number of entries strictly below x in an ascending row (0 for NaN).
size_t searchsorted(std::span<const double> row, double x);
// Index of the nearest point (the first on ties); 0 for no points.
size_t nearest(std::span<const Vec2> points, double x, double y);
// Full (untruncated) Gaussian smoothing, sigma in samples.
std::vector<double> gauss_rows(std::span<const double> profile, double sigma);

struct Zenith {
  double station = 0.0;
  double height = 0.0;
};
// The guide from zenith to zenith across tight contacts; +inf without any.
std::vector<double> zenith_line(std::span<const Zenith> zeniths, std::span<const double> stations,
                                std::span<const double> contacts, double gap, double spacing);
// Falloff (1 - u^2)^2 over 2.5 mm, one weight per sample.
std::vector<double> notch_weights(double spacing);
// Raises the base towards the target under the cap, flanks spread by the
// kernel; never lowers the base.
std::vector<double> papilla_lift(std::span<const double> base, std::span<const double> target,
                                 std::span<const double> cap, std::span<const double> kernel);

// Smooth minimum and maximum of width 0.5 mm.
double smin(double a, double b);
double smax(double a, double b);

using MarginList = std::vector<std::pair<Fdi, std::vector<Vec3>>>;
using CrownMap = std::map<Fdi, std::vector<Vec3>>;

struct Contact {
  double gap = 0.0;  // smallest crown distance (mm)
  Vec3 point{0.0, 0.0, 0.0};
};
// One contact per neighbouring pair of the list whose crowns come within
// 2 mm, in list order.
std::vector<Contact> contacts(const MarginList& teeth, const CrownMap& crowns);
// The end tooth's margin points kept: low ones, and those on the arch's
// middle side of the tooth's station (`direction` -1 first, +1 last).
std::vector<Vec3> gum_ends(std::span<const Vec3> margin, const BorderArch& arch, double tooth_station,
                           int direction);

struct BorderPoints {
  std::vector<Vec3> border;  // labial rows, lingual rows, start cap, end cap
  std::vector<Vec3> raised;  // end blocks, uncovered crowns
};

struct BorderParams {
  double end_reach_mm = 0.0;
  double margin_gap_mm = 1.5;
  double scallop_mm = 1.5;
  double papilla_relief_mm = 1.0;
  bool tight_contacts = false;
  double equator_offset_mm = 0.0;
};

// `teeth`: covered crowns with at least three margin points, arch order.
std::optional<BorderPoints> smooth_border_at(const MarginList& teeth, const CrownMap& crowns,
                                             const std::set<Fdi>& covered, const BorderParams& params,
                                             const std::map<Fdi, line::ToothLoop>* equators);
std::optional<BorderPoints> smooth_border(const MarginList& teeth, const CrownMap& crowns,
                                          const std::set<Fdi>& covered, const BorderParams& params);

}  // namespace qva_algo::trim::smooth
