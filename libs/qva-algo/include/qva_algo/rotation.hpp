#pragma once
// Conversions between rotation vectors (axis times angle in radians), unit
// quaternions (x, y, z, w), 3x3 rotation matrices, poses and 4x4 transforms.
//
// Every conversion that yields a quaternion, a pose or a rotation vector
// normalises the quaternion and fixes its sign (w >= 0; when w is exactly 0
// the largest of x, y, z, ties to the first, is made positive), so one
// rotation always gives the same numbers and rotation vectors have angles
// between 0 and pi.
#include "qv_case/pose.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::rotation {

using qv_case::Mat4;
using qv_case::Pose;
using qv_case::Quat;

// Divided by its length; length exactly 0 gives the identity.
Quat normalized(const Quat& q);
// Normalised, then signed canonically.
Quat canonical(const Quat& q);

Quat from_rotvec(const Vec3& v);
Vec3 to_rotvec(const Quat& q);
Mat3 rotvec_to_matrix(const Vec3& v);
Vec3 matrix_to_rotvec(const Mat3& r);
// The quaternion of a rotation matrix by the diagonal-branch method, as
// computed (neither normalised nor signed).
Quat matrix_to_quat(const Mat3& r);
// The rotation matrix of a quaternion taken as unit.
Mat3 quat_to_matrix(const Quat& q);

Pose canonical_pose(const Pose& p);
// Pose::from_mat4 (column scales removed), then the canonical quaternion.
Pose pose_from_mat4(const Mat4& m);

// 2 atan2(|(x, y, z)|, |w|): 0 to pi; q and -q agree; not normalised first.
double angle(const Quat& q);
double degrees(const Quat& q);

}  // namespace qva_algo::rotation
