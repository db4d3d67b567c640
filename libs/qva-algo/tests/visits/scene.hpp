#pragma once
// A plan and control scans made from the testkit arch: the plan's tooth
// inputs from the fixture's truth, teeth moved by injected offsets, the whole
// scan moved rigidly, noised and cropped.
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "qva_algo/rotation.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_algo/visits/summary.hpp"
#include "qva_testkit/arch.hpp"

namespace visits_test {

using namespace qva_algo;
using namespace qva_algo::visits;

struct Mesh {
  std::vector<Vec3> vertices;
  std::vector<Tri> faces;
  std::vector<uint16_t> labels;  // per vertex, 0 gum
  MeshRef ref() const { return {vertices, faces}; }
};

inline Mesh from_fixture(const qva_testkit::ArchFixture& fx) {
  Mesh m;
  m.vertices.reserve(fx.mesh.vertices.size());
  for (const auto& v : fx.mesh.vertices) m.vertices.push_back({v[0], v[1], v[2]});
  m.faces.assign(fx.mesh.faces.begin(), fx.mesh.faces.end());
  m.labels = *fx.mesh.vertex_labels;
  return m;
}

// A rigid matrix from a rotation vector (radians) and a translation.
inline Mat4 rigid(const Vec3& rotvec, const Vec3& t) {
  const Mat3 r = rotation::rotvec_to_matrix(rotvec);
  Mat4 m = identity4();
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) m[4 * c + k] = r[k][c];
  m[12] = t[0];
  m[13] = t[1];
  m[14] = t[2];
  return m;
}

inline Mesh moved(Mesh m, const Mat4& t) {
  for (Vec3& v : m.vertices) v = transform_point(t, v);
  return m;
}

// Deterministic noise of up to `amp` mm per coordinate.
inline Mesh noised(Mesh m, double amp, uint64_t seed = 7) {
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
  auto next = [&] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<double>(s >> 11) / 9007199254740992.0 * 2.0 - 1.0;
  };
  for (Vec3& v : m.vertices)
    for (double& c : v) c += amp * next();
  return m;
}

// Drops every vertex (and its faces) for which `drop` holds, as a scan that
// did not reach there.
template <class F>
Mesh cropped(const Mesh& m, F&& drop) {
  std::vector<uint32_t> map(m.vertices.size(), UINT32_MAX);
  Mesh out;
  for (size_t i = 0; i < m.vertices.size(); ++i)
    if (!drop(m.vertices[i], m.labels[i])) {
      map[i] = static_cast<uint32_t>(out.vertices.size());
      out.vertices.push_back(m.vertices[i]);
      out.labels.push_back(m.labels[i]);
    }
  for (const Tri& f : m.faces)
    if (map[f[0]] != UINT32_MAX && map[f[1]] != UINT32_MAX && map[f[2]] != UINT32_MAX)
      out.faces.push_back({map[f[0]], map[f[1]], map[f[2]]});
  return out;
}

// Every crown moved by its offset (tooth frame to tooth frame, applied in
// the model frame about the tooth's rest position).
inline Mesh with_offsets(Mesh m, const std::map<Fdi, Mat4>& offsets) {
  for (size_t i = 0; i < m.vertices.size(); ++i)
    if (m.labels[i] != 0)
      if (auto it = offsets.find(*Fdi::try_from(static_cast<uint8_t>(m.labels[i]))); it != offsets.end())
        m.vertices[i] = transform_point(it->second, m.vertices[i]);
  return m;
}

// The tooth inputs of the plan: crown points of the unmoved fixture in the
// frame of each tooth's rest pose; `expected` places each at the stage.
inline std::vector<ToothInput> tooth_inputs(const qva_testkit::ArchFixture& fx, const Mesh& plan0,
                                            std::span<const Stage> stages, uint32_t stage) {
  const std::vector<Vec3> normals = vertex_normals(plan0.vertices, plan0.faces);
  std::vector<ToothInput> out;
  for (const auto& [fdi, truth] : fx.teeth) {
    const Pose rest = teeth::rest_pose(truth.frame);
    const Mat4 r = rest.to_mat4();
    const Mat4 inv = rigid_inverse(r);
    ToothInput in;
    in.fdi = fdi;
    in.rest = r;
    in.expected = expected_frame(rest, stages, fdi, stage);
    for (size_t i = 0; i < plan0.vertices.size(); ++i)
      if (plan0.labels[i] == fdi.get()) {
        in.points.push_back(transform_point(inv, plan0.vertices[i]));
        in.normals.push_back(rotate_vector(inv, normals[i]));
      }
    out.push_back(std::move(in));
  }
  return out;
}

// The plan model at a stage: every crown carried by its planned movement.
inline Mesh at_stage(const qva_testkit::ArchFixture& fx, const Mesh& plan0, std::span<const Stage> stages,
                     uint32_t stage) {
  std::map<Fdi, Mat4> d;
  for (const auto& [fdi, truth] : fx.teeth) d[fdi] = delta_at(teeth::rest_pose(truth.frame), stages, fdi, stage);
  return with_offsets(plan0, d);
}

// Largest displacement of the points by m, and m's rotation angle in degrees.
inline std::pair<double, double> error_of(const Mat4& m, std::span<const Vec3> pts) {
  double d = 0.0;
  for (const Vec3& p : pts) d = std::max(d, norm(sub(transform_point(m, p), p)));
  return {d, norm(rotation::matrix_to_rotvec(rotation_of(m))) * 57.29577951308232};
}

}  // namespace visits_test
