#pragma once
// Rounding and NaN-aware minimum shared by the occlusal bite and its shaping.
#include <algorithm>
#include <cmath>

namespace qva_algo::aligner_bite::occlusal::detail {

// Hundredths of a millimetre, as the reports show them.
inline double round2(double v) { return std::nearbyint(v * 100.0) / 100.0; }
// An unset (NaN) bound gives way to the other.
inline double nan_min(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }

}  // namespace qva_algo::aligner_bite::occlusal::detail
