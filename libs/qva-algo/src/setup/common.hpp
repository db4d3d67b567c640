#pragma once
// Helpers the setup solver and its conservative variant share.
#include "qva_algo/setup/solver.hpp"

namespace qva_algo::setup::detail {

inline constexpr double kDegPerRad = 57.29577951308232;

inline Vec2 xy(const Vec3& p) { return {p[0], p[1]}; }
inline unsigned position(Fdi f) { return f.get() % 10u; }

}  // namespace qva_algo::setup::detail
