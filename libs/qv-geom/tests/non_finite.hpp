#pragma once
// The non-finite inputs the geometry tests feed in.
#include <limits>

namespace geom_values {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();
inline constexpr double kNaNd = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInfd = std::numeric_limits<double>::infinity();

}  // namespace geom_values
