#pragma once
// The normal matrix needs the transpose; the public math has no use for it.
#include "qv_viewport/math.hpp"

namespace qv_viewport::detail {

inline Mat4 transpose(const Mat4& m) {
  Mat4 t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t(r, c) = m(c, r);
  return t;
}

}  // namespace qv_viewport::detail
