/*
 * Turns and moves meshes in place with quaternions stored as x, y, z, w, and loads a mesh from
 * disk. Free rotation sends each vertex and normal through the same quaternion formula, while
 * plate placement uses exact quarter turns about Z. Failures to load come back as error values.
 */
#include "qv_print/part/part.hpp"

#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>

#include "qv_mesh/io.hpp"

namespace qv_print::part {

// Expands q * v * conj(q) without trigonometry. q must have unit length, or the result is scaled
// by its squared length. A half turn about Z, {0, 0, 1, 0}, gives s = -1 and takes (1, 0, 0) to
// (-1, 0, 0).
Vec3f rotate(const Quat& q, const Vec3f& v) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  const float uu = x * x + y * y + z * z;
  const float uv = x * v[0] + y * v[1] + z * v[2];
  const float s = w * w - uu;
  const Vec3f c{y * v[2] - z * v[1], z * v[0] - x * v[2], x * v[1] - y * v[0]};
  return {s * v[0] + 2.0f * uv * x + 2.0f * w * c[0], s * v[1] + 2.0f * uv * y + 2.0f * w * c[1],
          s * v[2] + 2.0f * uv * z + 2.0f * w * c[2]};
}

// The order matters: rotating by mul(a, b) applies b first and then a.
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

namespace {
// Only the low two bits of k count, so 5 turns like 1. Swapping and negating keeps coordinates
// exact, where a sine and cosine would round.
std::array<float, 2> quarter(std::array<float, 2> p, uint8_t k) {
  switch (k & 3) {
    case 1: return {-p[1], p[0]};
    case 2: return {-p[0], -p[1]};
    case 3: return {p[1], -p[0]};
    default: return p;
  }
}
}  // namespace

void turn_and_shift(qv_mesh::TriMesh& mesh, uint8_t k, std::array<float, 2> offset) {
  for (auto& v : mesh.vertices) {
    const auto t = quarter({v[0], v[1]}, k);
    v[0] = t[0] + offset[0];
    v[1] = t[1] + offset[1];
  }
  // Normals are directions, so they take the turn but not the offset.
  if (mesh.normals)
    for (auto& n : *mesh.normals) {
      const auto t = quarter({n[0], n[1]}, k);
      n[0] = t[0];
      n[1] = t[1];
    }
}

qv_mesh::MeshResult<qv_mesh::TriMesh> read_mesh(const std::filesystem::path& path) {
  auto format = qv_mesh::io::MeshFormat::from_path(path);
  if (!format) return std::unexpected(std::move(format.error()));
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // The stream may fail without setting errno; the fallback keeps the error from carrying code
    // 0, which means success.
    const int err = errno ? errno : ENOENT;
    return std::unexpected(qv_mesh::MeshError::io_error(std::error_code(err, std::generic_category())));
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(qv_mesh::MeshError::io_error(std::make_error_code(std::errc::io_error)));
  return qv_mesh::io::read_bytes(bytes, *format, 0.0f);
}

}  // namespace qv_print::part
