#pragma once
// Angle constants the study base's sources share.

namespace qva_algo::study_base::detail {

inline constexpr double kDeg = 57.29577951308232;     // degrees per radian
inline constexpr double kRad = 0.017453292519943295;  // radians per degree
inline constexpr double kCos30 = 0.8660254037844387;

}  // namespace qva_algo::study_base::detail
