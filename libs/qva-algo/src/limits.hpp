#pragma once
// Bounds the algorithms' sources share, so that each spells them once.
#include <limits>

namespace qva_algo::detail {

inline constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace qva_algo::detail
