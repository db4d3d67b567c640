#pragma once
// Constants the tooth geometry and its axes share.

namespace qva_algo::teeth::detail {

inline constexpr double kDeg = 0.017453292519943295;  // radians per degree

}  // namespace qva_algo::teeth::detail
