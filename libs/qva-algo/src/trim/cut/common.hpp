#pragma once
// Helpers the trim cut's sources share.
#include <cstddef>

#include "qva_algo/trim/float_rules.hpp"

namespace qva_algo::trim::detail {

// Millionths, ties away from zero.
inline double round6(double x) { return num::round_half_away(x * 1e6) / 1e6; }

}  // namespace qva_algo::trim::detail

namespace qva_algo::trim::cutter::detail {

// Items per parallel task.
inline constexpr size_t kChunk = 256;

}  // namespace qva_algo::trim::cutter::detail
