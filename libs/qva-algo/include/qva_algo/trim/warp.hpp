#pragma once
// Insertion paths of the teeth and the path warp: a smooth horizontal shear
// of space in which every chosen path is vertical. A shear (dx, dy) stands
// for the path direction (dx, dy, 1); z grows from the gum to the crowns.
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qva_algo/vec.hpp"
#include "qva_model/settings.hpp"

namespace qva_algo::trim::warp {

using qv_case::Fdi;
using InsertionAxis = qva_model::InsertionAxis;
using Crowns = std::map<Fdi, std::vector<Vec3>>;

struct PathWarp {
  std::vector<Vec2> centres;  // anchors of the shear samples (plan, mm)
  std::vector<Vec2> shears;   // one per centre
  double base_z = 0.0;        // height where the warp is the identity
  double min_z = 0.0;         // heights are clamped to [min_z, max_z]
  double max_z = 0.0;
  double sigma_mm = 1.0;      // Gaussian blending radius
  double weight_floor = 0.0;  // added to the sum of the weights

  Vec2 shear(double x, double y) const;
  Vec3 to_warp(const Vec3& p) const;    // model space -> warped space
  Vec3 from_warp(const Vec3& p) const;  // warped space -> model space
};

// Limits of the path search in degrees; the defaults come from the clinical
// table (insertion_tilt_*), with the table's own values as fallbacks.
struct TiltLimits {
  double anterior = 30.0;
  double posterior = 10.0;
  double neighbour = 10.0;
  double common = 20.0;
  static TiltLimits from_table();
};

struct Path {
  Vec2 shear{0.0, 0.0};
  Vec2 centre{0.0, 0.0};
};
using Paths = std::map<Fdi, Path>;

struct Candidates {
  std::vector<Vec2> shears;
  std::vector<double> scores;
};

// Nothing for `vertical` or when every chosen path is vertical.
std::optional<PathWarp> insertion_warp(const Crowns& crowns, InsertionAxis axis, std::span<const Fdi> arch);
std::optional<PathWarp> insertion_warp(const Crowns& crowns, InsertionAxis axis, std::span<const Fdi> arch,
                                       const TiltLimits& limits);

// One path per tooth with at least 20 points (already thinned).
Paths insertion_paths(const Crowns& crowns, InsertionAxis axis, std::span<const Fdi> arch);
Paths insertion_paths(const Crowns& crowns, InsertionAxis axis, std::span<const Fdi> arch, const TiltLimits& limits);

// The one shear of mode `common`, tilted at most `limit_deg`.
Vec2 common_path(const Crowns& crowns);
Vec2 common_path(const Crowns& crowns, double limit_deg);

// Viterbi choice along the chain: the chosen candidate of each tooth.
std::vector<size_t> chain_paths(std::span<const Candidates> chain, double neighbour_deg);

// Candidate shears of a tooth with this tilt limit: vertical first, then
// 5-degree tilts (ascending), each with 24 azimuths.
std::vector<Vec2> candidate_shears(double limit_deg);
// The candidates of one tooth scored as the per-tooth search does; `labial`
// is its labial direction (anterior teeth away from the arch centre).
Candidates score_candidates(std::span<const Vec3> points, double limit_deg, std::optional<Vec2> labial);

struct Cover {
  double fraction = 0.0;
  size_t count = 0;
};
// Share of points on or above the survey line of the path.
Cover survey_cover(std::span<const Vec3> points, Vec2 shear, size_t directions);
// Median relative depth of the survey line on the labial side (1 = at the
// bottom); 1.0 when nothing faces `labial` or the crown is flat.
double labial_share(std::span<const Vec3> points, Vec2 shear, Vec2 labial, size_t directions);

// Points sheared about their median height so the path becomes vertical.
std::vector<Vec3> sheared(std::span<const Vec3> points, Vec2 shear);
// First point of every occupied cell of edge `cell_mm`, in input order.
std::vector<Vec3> crown_cells(std::span<const Vec3> points, double cell_mm);
Vec2 tilted(double tilt_rad, double azimuth_rad);
// Mean plan point; NaN for no points.
Vec2 plan_mean(std::span<const Vec3> points);

}  // namespace qva_algo::trim::warp
