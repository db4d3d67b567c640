/*
 * Turns six clinical movement values into a rigid pose, tests them for zero and describes them as
 * a JSON schema. Separately, it measures how deeply two point sets overlap, using the signed
 * result of the clearance module.
 */
#include "qva_algo/manual/delta.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "qva_algo/clearance.hpp"

namespace qva_algo::manual {

namespace {

qv_case::Pose about(int axis, double deg) {
  // A quaternion takes half the angle, with the scalar part last here: 90 degrees about axis 2
  // gives (0, 0, 0.707, 0.707).
  const double half = deg * std::numbers::pi / 180.0 / 2.0;
  qv_case::Quat q{0.0, 0.0, 0.0, std::cos(half)};
  q[static_cast<size_t>(axis)] = std::sin(half);
  return qv_case::Pose::make({0.0, 0.0, 0.0}, q);
}

}  // namespace

qv_case::Pose ClinicalDelta::pose(int8_t md_sign) const {
  const double s = static_cast<double>(md_sign);
  const qv_case::Pose t = qv_case::Pose::make({s * mesial_mm, buccal_mm, extrusion_mm}, {0.0, 0.0, 0.0, 1.0});
  // The sign mirrors the mesial shift, tip and rotation but not the buccal shift, extrusion or
  // torque. Rotations about different axes do not commute, so the order of these steps is part of
  // the result.
  return qv_case::Pose::identity()
      .compose(t)
      .compose(about(0, -torque_deg))
      .compose(about(1, s * tip_deg))
      .compose(about(2, s * rotation_deg));
}

bool ClinicalDelta::is_zero() const {
  // The negated test makes a NaN count as movement.
  for (double v : {mesial_mm, buccal_mm, extrusion_mm, torque_deg, tip_deg, rotation_deg})
    if (!(std::abs(v) < 1e-12)) return false;
  return true;
}

qv_json::Value clinical_delta_schema() {
  auto prop = [](const char* d) {
    return qv_json::Value{{"type", "number"}, {"format", "double"}, {"description", d}, {"default", 0.0}};
  };
  return qv_json::Value{
      {"type", "object"},
      {"description",
       "A tooth movement in clinical terms: translations in mm, rotations in degrees; positive is mesial, buccal, "
       "extrusion, buccal crown torque, mesial crown tip and mesio-buccal rotation."},
      {"additionalProperties", false},
      {"properties",
       {{"mesial_mm", prop("Mesial (+) or distal (-) translation (mm).")},
        {"buccal_mm", prop("Buccal (+) or lingual (-) translation (mm).")},
        {"extrusion_mm", prop("Extrusion (+) or intrusion (-) (mm).")},
        {"torque_deg", prop("Crown torque, buccal (+) (degrees).")},
        {"tip_deg", prop("Crown tip, mesial (+) (degrees).")},
        {"rotation_deg", prop("Rotation about the long axis, mesio-buccal (+) (degrees).")}}}};
}

double penetration(std::span<const Vec3> a, std::span<const Vec3> b) {
  // Keeps points more than 0.6 above the lowest z: a lowest z of -4.0 keeps those above -3.4. NaN
  // heights fail the test, and without a valid height nothing is kept.
  auto above_floor = [](std::span<const Vec3> p) {
    double lo = INFINITY;
    for (const Vec3& x : p)
      if (!std::isnan(x[2])) lo = std::min(lo, x[2]);
    std::vector<Vec3> kept;
    for (const Vec3& x : p)
      if (x[2] > lo + 0.6) kept.push_back(x);
    return kept;
  };
  const auto ka = above_floor(a), kb = above_floor(b);
  const auto c = clearance::facing_clearance(ka, kb);
  if (!c || !std::isfinite(*c)) return 0.0;
  // A clearance of -0.3 is a depth of 0.3; a positive clearance gives 0.
  return std::max(0.0, -*c);
}

}  // namespace qva_algo::manual
