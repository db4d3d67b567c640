#pragma once
// The fit of one fixed turntable axis to rigid motions of an object on the
// platter: direction, the point nearest the camera, the angle gain and the
// residuals. All in f64; the result is rounded to f32.
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "qv_scanner/pose.hpp"
#include "qv_scanner/scanner.hpp"

namespace qv_scanner::rig {

struct AxisFit {
  size_t pairs = 0;
  Vec3f point{0, 0, 0};  // nearest the camera origin, mm
  Vec3f dir{0, 0, 1};    // positive commanded angles turn right-handed about it
  float rms_deg = 0.0f;
  float rms_mm = 0.0f;
  float gain = 1.0f;
};

// (commanded angle in degrees, camera motion of the object from one view to the next).
using Motion = std::pair<double, RigidD>;

ScanResult<AxisFit> fit_motions(const std::vector<Motion>& motions);
// One pose per view into a common frame, with the view's commanded angle;
// pairs 5 to 150 degrees apart are fitted.
ScanResult<AxisFit> fit_axis(const std::vector<std::pair<float, Rigid>>& views);
// Signed rotation angle of r about the axis, radians, in (-pi, pi].
double angle_about(const std::array<Vec3d, 3>& r, const Vec3d& axis);

}  // namespace qv_scanner::rig
