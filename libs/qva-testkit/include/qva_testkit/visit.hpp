#pragma once
// Control visits made from the fixture arch: the plan's tooth inputs from
// the fixture's truth, teeth moved by injected offsets, the whole scan moved
// rigidly, noised and cropped. Test support only.
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "qva_algo/rotation.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_algo/visits/summary.hpp"
#include "qva_testkit/arch.hpp"

namespace qva_testkit::visit {

using namespace qva_algo;
using namespace qva_algo::visits;
using qv_case::Fdi;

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

// An offset of a tooth about its planned centroid: a shift and a turn
// (degrees), both in the tooth's axes at the stage.
inline Mat4 offset_about(const ToothInput& t, const Vec3& shift_local, const Vec3& turn_local_deg) {
  Vec3 c{0, 0, 0};
  for (const Vec3& p : t.points) c = add(c, transform_point(t.expected, p));
  c = scale(c, 1.0 / static_cast<double>(t.points.size()));
  const Vec3 w = rotate_vector(t.expected, scale(turn_local_deg, 3.141592653589793 / 180.0));
  const Mat4 r = rigid(w, {0, 0, 0});
  return rigid(w, add(sub(c, transform_point(r, c)), rotate_vector(t.expected, shift_local)));
}

struct Scenario {
  Mesh expected, scan;
  std::vector<ToothInput> teeth;
  Mat4 motion{};              // plan coordinates to scan coordinates
  std::map<Fdi, Mat4> truth;  // per tooth, the correction a perfect fit finds
};

// The visit at stage 2 of an upper arch: 11 planned 0.8 mm mesially but not
// moved; 21 planned 0.6 mm buccally and there; 13 (md_sign -1) off by
// 0.3 mm and 1.5° yet on track; 24 off by 0.4 mm of extrusion and 3° of
// torque; the scan stops short of 27; the rest as planned. The scan is
// moved far off and noised by 0.02 mm.
inline Scenario make_scenario(const ArchFixture& fx) {
  auto fdi = [](int n) { return *Fdi::try_from(static_cast<uint8_t>(n)); };
  auto shift = [](const Vec3& t) { return Pose::make(t, {0, 0, 0, 1}); };
  Scenario out;
  const Mesh plan0 = from_fixture(fx);
  std::vector<Stage> stages(2);
  stages[0].index = 1;
  stages[0].poses = {{fdi(11), shift({0.4, 0, 0})}, {fdi(21), shift({0, 0.3, 0})}};
  stages[1].index = 2;
  stages[1].poses = {{fdi(11), shift({0.8, 0, 0})}, {fdi(21), shift({0, 0.6, 0})}};
  out.teeth = tooth_inputs(fx, plan0, stages, 2);
  for (ToothInput& t : out.teeth)
    if (t.fdi == fdi(13)) t.md_sign = -1;
  out.expected = at_stage(fx, plan0, stages, 2);
  std::map<Fdi, Mat4> actual;  // rest position to the scanned one
  for (const ToothInput& t : out.teeth) {
    const Mat4 delta = mul4(t.expected, rigid_inverse(t.rest));
    Mat4 off = identity4();
    if (t.fdi == fdi(13)) off = offset_about(t, {0.3, 0, 0}, {0, 0, 1.5});
    if (t.fdi == fdi(24)) off = offset_about(t, {0, 0, 0.4}, {-3, 0, 0});
    actual[t.fdi] = t.fdi == fdi(11) ? identity4() : mul4(off, delta);
    out.truth[t.fdi] = mul4(actual[t.fdi], rigid_inverse(delta));
  }
  Mesh scan = with_offsets(plan0, actual);
  // The scan stops short of 27: cut across the arch 2.5 mm before the
  // middle between the centroids of 26 and 27.
  auto centroid = [&](uint16_t l) {
    Vec3 c{0, 0, 0};
    size_t n = 0;
    for (size_t i = 0; i < scan.vertices.size(); ++i)
      if (scan.labels[i] == l) c = add(c, scan.vertices[i]), ++n;
    return scale(c, 1.0 / static_cast<double>(n));
  };
  const Vec3 c26 = centroid(26), c27 = centroid(27);
  const Vec3 dir = normalize(sub(c27, c26));
  const double cut = norm(sub(c27, c26)) / 2.0 - 2.5;
  scan = cropped(scan, [&](const Vec3& p, uint16_t) { return dot(sub(p, c26), dir) > cut; });
  out.motion = rigid({0.4, -2.5, 0.9}, {-40, 12, 85});
  out.scan = noised(moved(scan, out.motion), 0.02);
  return out;
}

}  // namespace qva_testkit::visit
