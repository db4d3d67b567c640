#pragma once
// Aligner bases and occlusal surfaces of an arch seen from above, the
// overlap mask of two facing surfaces, the teeth in contact and the
// interference front of the anterior teeth.
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "qv_case/pose.hpp"
#include "qv_geom/knn.hpp"
#include "qva_algo/aligner_bite/raster.hpp"

namespace qva_algo::aligner_bite {

using Mat4 = qv_case::Mat4;

struct Base {
  std::vector<Vec3> points;  // surface points of the covered teeth
  Raster<double> outer;      // full-thickness outer surface (sphere)
  Raster<Label> outer_labels;
  Raster<double> capped;     // the same, vertical reach capped (ellipsoid)
  Raster<double> others;     // what the aligner does not cover
  Raster<Label> other_labels;
  Raster<double> heights;    // the whole arch
  Raster<Label> labels;
  double clearance = 0.0;
  double thickness = 0.0;
  double min_thickness = 0.0;
  Grid grid;
};

Base base_from_heights(const Raster<double>& heights, const Raster<Label>& labels, std::span<const Label> covered,
                       double clearance, double thickness, double min_thickness, const Grid& grid);
Base base_envelopes(std::span<const Vec3> points, std::span<const Label> labels, std::span<const Label> covered,
                    double clearance, double thickness, double min_thickness, const Grid& grid);

struct Surface {
  Raster<double> top;    // occlusal surface the opposing arch meets
  Raster<double> full;   // aligner outer surface at full wall thickness
  Raster<double> floor;  // outer surface at the thinnest allowed occlusal thickness
  Raster<Label> labels;
  Raster<bool> mask;     // the aligner is on top
  Grid grid;
  double thickness = 0.0;
};

Surface with_occlusal(const Base& base, double thickness);
Surface bare_surface(const Base& base);
Surface occlusal_surface(std::span<const Vec3> points, std::span<const Label> labels, std::span<const Label> covered,
                         double clearance, double thickness, double occlusal, double min_thickness, const Grid& grid);

struct Cell {
  size_t i = 0;
  size_t j = 0;
  bool operator==(const Cell&) const = default;
};
struct SurfacePoints {
  std::vector<Vec3> points;
  std::vector<Label> labels;
  std::vector<Cell> cells;
};
// Finite top cells in row order, optionally limited to a mask.
SurfacePoints surface_points(const Surface& s, const Raster<bool>* mask = nullptr);
// Heights the aligner is cut down to, NaN where no cut applies.
Raster<double> limit_heights(const Surface& s, const std::vector<double>* depths = nullptr);

struct Sides {
  std::vector<Label> right;  // quadrants 1 and 4, ascending
  std::vector<Label> left;   // quadrants 2 and 3, ascending
  bool operator==(const Sides&) const = default;
};

// Usable cells of B: farther than radius from where B, carried into A's
// frame, lies more than threshold below A's top.
Raster<bool> overlap_mask(const Surface& a, const Surface& b, const Mat4& b_to_a, double threshold, double radius);

struct Contacts {
  std::map<Label, size_t> first;
  std::map<Label, size_t> second;
  Sides sides;
};
Contacts contact_teeth(std::span<const double> gaps, std::span<const Label> first, std::span<const Label> second,
                       double max_gap, size_t min_points);

// 4x4 column-major transform of a point.
Vec3 transform_point(const Mat4& m, const Vec3& p);

class Front {
 public:
  Front() = default;
  static Front make(std::vector<Vec3> fixed, std::vector<Label> fixed_labels, std::vector<double> fixed_allowance,
                    std::span<const Vec3> moving, std::vector<Label> moving_labels,
                    std::vector<double> moving_allowance, const Mat4& moving_to_fixed, double z_scale);

  struct Interference {
    std::vector<double> depth;   // allowances overlapping when positive
    std::vector<size_t> nearest; // nearest fixed point
  };
  Interference interference(std::span<const Vec3> queries) const;
  // Deepest interference after the jaw pose; none without moving points.
  std::optional<double> worst(bool vertical, double amount, const std::optional<Vec3>& hinge) const;

  std::vector<Vec3> fixed;
  std::vector<Label> fixed_labels;
  std::vector<double> fixed_allowance;
  std::vector<Vec3> moving;
  std::vector<Label> moving_labels;
  std::vector<double> moving_allowance;
  std::optional<qv_geom::knn::KnnIndex> index;
  double z_scale = 1.0;
  Vec3 scale{1.0, 1.0, 1.0};
};

}  // namespace qva_algo::aligner_bite
