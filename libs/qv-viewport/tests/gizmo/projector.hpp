#pragma once
// The view the gizmo tests look through: a standard view turned a little so
// that no axis is exactly edge-on.
#include "qv_viewport/gizmo/transform.hpp"

namespace qv_viewport::gizmo_test {

inline Projector projector(StdView v, Rect r = {{0, 0}, {800, 600}}) {
  Projector p{Camera{}, r, Bounds{{0, 0, 0}, 20}};
  p.camera.set_view(v);
  p.camera.orbit(0.35f, -0.3f);  // no axis exactly edge-on
  return p;
}

}  // namespace qv_viewport::gizmo_test
