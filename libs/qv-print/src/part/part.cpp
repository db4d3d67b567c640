#include "qv_print/part/part.hpp"

#include <cmath>

namespace qv_print::part {

Vec3f rotate(const Quat& q, const Vec3f& v) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  const float uu = x * x + y * y + z * z;
  const float uv = x * v[0] + y * v[1] + z * v[2];
  const float s = w * w - uu;
  const Vec3f c{y * v[2] - z * v[1], z * v[0] - x * v[2], x * v[1] - y * v[0]};
  return {s * v[0] + 2.0f * uv * x + 2.0f * w * c[0], s * v[1] + 2.0f * uv * y + 2.0f * w * c[1],
          s * v[2] + 2.0f * uv * z + 2.0f * w * c[2]};
}

Quat mul(const Quat& a, const Quat& b) {
  const float ax = a[0], ay = a[1], az = a[2], aw = a[3];
  const float bx = b[0], by = b[1], bz = b[2], bw = b[3];
  return {aw * bx + ax * bw + ay * bz - az * by, aw * by - ax * bz + ay * bw + az * bx,
          aw * bz + ax * by - ay * bx + az * bw, aw * bw - ax * bx - ay * by - az * bz};
}

Quat normalized(const Quat& q) {
  const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  return {q[0] / len, q[1] / len, q[2] / len, q[3] / len};
}

void rotate_mesh(qv_mesh::TriMesh& mesh, const Quat& q) {
  for (auto& v : mesh.vertices) v = rotate(q, v);
  if (mesh.normals)
    for (auto& n : *mesh.normals) n = rotate(q, n);
}

}  // namespace qv_print::part
