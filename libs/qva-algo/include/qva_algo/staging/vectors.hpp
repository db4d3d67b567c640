#pragma once
// Staging vectors: six numbers for a tooth movement or pose, a translation
// (mm) followed by a rotation vector (radians, angle 0 to pi). In a tooth's
// rest frame the components are mesiodistal, buccolingual and vertical
// translation, torque, tip and rotation about the vertical axis.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qv_case/pose.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::staging {

using qv_case::Fdi;
using qv_case::Mat4;
using qv_case::Pose;
using Q = std::array<double, 6>;

Q q_from_pose(const Pose& p);
Pose pose_from_q(const Q& q);
// [R t]: the rotation of (q3, q4, q5), then the translation (q0, q1, q2).
Mat4 local_pose(const Q& q);
// The movement D expressed in the rigid frame F: F^-1 D F.
Q q_from_delta(const Mat4& frame, const Mat4& delta);
// F local_pose(q) F^-1.
Mat4 delta_from_q(const Mat4& frame, const Q& q);
// a compose b compose a^-1.
Pose world_delta(const Pose& a, const Pose& b);
std::vector<Vec3> xform(const Pose& p, std::span<const Vec3> points);

// 4x4 helpers on column-major matrices.
Mat4 mat4_mul(const Mat4& a, const Mat4& b);
Mat4 rigid_inverse(const Mat4& m);
Mat4 general_inverse(const Mat4& m);
Vec3 mat4_point(const Mat4& m, const Vec3& p);

// The point p moved by q: rotation about the origin, then the translation.
Vec3 move_point(const Mat3& r, const Q& q, const Vec3& p);

struct ToothMove {
  Fdi fdi = Fdi::try_from(11).value();
  std::optional<Q> start_q;
  std::vector<Vec3> crown_points;  // rest-frame coordinates
  Mat4 rest_frame{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Q final_q{};
  double speed = 1.0;
  int8_t md_sign = 1;
  // Rest-frame points the collision measure takes as they are, when given:
  // the crown the setup measured its final contacts on, so that staging
  // and setup agree on every final overlap. Otherwise the measure takes
  // `crown_points` less their cervical band.
  std::vector<Vec3> contact_points;

  static ToothMove from_delta(Fdi fdi, const Mat4& frame, const Mat4& delta, std::vector<Vec3> crown_points,
                              int8_t md_sign);
  // final_q - start_q.
  Q delta() const;
};

}  // namespace qva_algo::staging
