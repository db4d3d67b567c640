#pragma once
// Constants several sources of the scanner spell the same way.
#include <limits>

namespace qv_scanner::detail {

// Marks a depth or measurement with no value.
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kTwoPi = 6.2831855f;

}  // namespace qv_scanner::detail
