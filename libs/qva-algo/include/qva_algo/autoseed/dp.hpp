#pragma once
// Tooth-width matching: lays a sequence of teeth with expected widths
// along an arch profile by dynamic programming, boundaries in the valleys
// of the occlusal outline, spans on crown rather than gum, gaps and
// left-out teeth paid for. Pure; lower cost is better.
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace qva_algo::autoseed::dp {

inline constexpr double kUnreachable = 1e18;
inline constexpr double kReachable = 5e17;

struct Anchor {
  size_t tooth = 0;
  double end = 0.0;     // expected end boundary, samples
  double spread = 1.0;  // samples
};

struct DpEnds {
  std::span<const double> heights;  // top per sample
  double skip_cost = 0.0;           // per mm of crown left outside the outer teeth
  double rise = 0.0;
  size_t margin = 0;
};

struct DpInput {
  std::optional<Anchor> anchor;
  std::span<const double> widths;      // n, samples
  std::span<const double> levels;      // >= n
  std::span<const double> contact;     // N, valley depth (mm)
  std::span<const double> level_sums;  // >= N (N + 1)
  std::span<const double> tolerances;  // >= n
  std::span<const double> crown;       // >= N
  std::span<const bool> skippable;     // >= n
  double step = 0.25;
  std::optional<DpEnds> ends;
};

using Span = std::pair<size_t, size_t>;

struct DpResult {
  double cost = kUnreachable;
  std::vector<std::optional<Span>> spans;
  bool operator==(const DpResult&) const = default;
};

// Boundary cost of a valley depth.
double boundary_cost(double dip);
DpResult dp(const DpInput& in);
// (cost, origin) per sample: a start at i reached from an earlier end
// across a gap of up to `window` samples.
std::pair<std::vector<double>, std::vector<size_t>> relax_gaps(std::span<const double> row,
                                                               std::span<const double> sums, size_t window,
                                                               double penalty);

}  // namespace qva_algo::autoseed::dp
