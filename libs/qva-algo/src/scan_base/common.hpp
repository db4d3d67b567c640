#pragma once
// Widening of scan vertices, shared by the base's passes.
#include "qva_algo/scan_base/openings.hpp"

namespace qva_algo::scan_base::detail {

inline Vec3 to64(const Vec3f& p) { return {double(p[0]), double(p[1]), double(p[2])}; }

}  // namespace qva_algo::scan_base::detail
