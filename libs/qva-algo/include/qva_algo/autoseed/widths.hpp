#pragma once
// Measured tooth widths judged against the typical crown widths of their
// tooth numbers, all scaled by one factor (the median ratio).
#include <cstddef>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "qva_algo/autoseed/error.hpp"

namespace qva_algo::autoseed {

// Only widths > 0 take part; NaN, zero and negative entries are passed over.
using Widths = std::map<Fdi, double>;

struct WidthOutlier {
  Fdi tooth;
  double width = 0.0;
  double expected = 0.0;
  bool operator==(const WidthOutlier&) const = default;
};

// (mean squared residual in units of 15 % of the scaled width, scale);
// (+inf, 1.0) when no width is usable.
std::pair<double, double> width_fit(const Widths& widths);
// Teeth deviating by more than `tolerance` of their scaled typical width,
// largest relative deviation first, at most `limit`.
std::vector<WidthOutlier> width_outliers(const Widths& widths, double tolerance, size_t limit);
// Mean central incisor width over mean first molar width; absent when
// either group has no usable width.
std::optional<double> incisor_molar_ratio(const Widths& widths);

}  // namespace qva_algo::autoseed
