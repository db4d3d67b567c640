#pragma once
// Jaw poses of the moving arch over the fixed one, the occlusion at a pose,
// the first contact on closing and the equilibration of the aligner bite.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qva_algo/aligner_bite/surface.hpp"

namespace qva_algo::aligner_bite {

struct Closing {
  std::optional<double> right_gap;
  std::optional<double> left_gap;
  std::vector<Vec3> points;  // moving samples at pose 0
  std::vector<Vec3> posed;
  std::vector<double> gaps;
  std::vector<Label> labels;
  std::vector<Label> opposing;
  Sides sides;
  std::vector<Vec3> front_points;
  std::vector<double> front_gaps;
  double amount = 0.0;
  std::map<Label, size_t> moving_contacts;
  std::map<Label, size_t> fixed_contacts;
};

// Vertical: +amount along z. Hinge: rotation by amount about the line
// parallel to x through (y, z) of the hinge point (0, 0 without one).
std::vector<Vec3> pose(std::span<const Vec3> points, bool vertical, double amount, const std::optional<Vec3>& hinge);
double opening_at(const Vec3& point, bool vertical, double amount, const std::optional<Vec3>& hinge);
Closing at_pose(const Surface& fixed, std::vector<Vec3> points, std::vector<Label> labels, bool vertical,
                double amount, const std::optional<Vec3>& hinge, double tolerance, const Front* front,
                const std::vector<double>* gaps);
bool is_in(Label label, std::span<const Label> list);
bool is_front(Label label, bool narrow);
double solve_thickness(double high_value, double low_value, double high, double low, double target);

std::optional<double> first_contact(const Grid& grid, const Surface& fixed, std::span<const Vec3> points, bool vertical,
                                    const std::optional<Vec3>& hinge, std::optional<double> range, size_t iterations,
                                    const Front* front);
std::optional<Closing> closing(const Surface& fixed, const Surface& moving, const Mat4& relation, bool vertical,
                               const std::optional<Vec3>& hinge, double tolerance, const Raster<bool>* mask,
                               const Front* front);

struct Equilibration {
  std::optional<double> amount;
  std::optional<Closing> closing;
  std::optional<Closing> initial;
  Raster<double> fixed_grind;
  Raster<double> moving_grind;
  std::string stop;  // "", "spessore", "anteriori" or "passi"
  size_t steps = 0;
  bool done = false;
};

// Depth each cell may be ground: top down to floor, clamped to [0, limit].
Raster<double> room(const Surface& surface, double limit);
// A zero cell with at least two ground edge neighbours takes the largest.
Raster<double> fill_grind_holes(const Raster<double>& raw);
Equilibration equilibrate(const Surface& fixed, const Surface& moving, const Mat4& relation, bool vertical,
                          const std::optional<Vec3>& hinge, double tolerance, size_t teeth_per_side, double max_grind,
                          const Raster<bool>* mask, const Front* front);

}  // namespace qva_algo::aligner_bite
