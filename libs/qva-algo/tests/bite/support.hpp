/*
 * Turns fixture meshes into the plain vectors the bite code takes, builds the shared arches from
 * them, and measures how far two transforms differ. The arches live in function-local statics: the
 * first call to lower_arch or upper_arch also builds the pair, and later calls return the same
 * object.
 */
#pragma once
// Arch models and bite arches of the fixture pair, built once per process.
#include <vector>

#include "qva_algo/bite/bite.hpp"
#include "qva_testkit/pair.hpp"

namespace bite_test {

using namespace qva_algo;
using namespace qva_algo::occlusion;

inline std::vector<Vec3> vertices_of(const qv_mesh::TriMesh& m, const qv_case::Pose& pose = {}) {
  std::vector<Vec3> v;
  v.reserve(m.vertices.size());
  for (const auto& p : m.vertices) v.push_back(pose.apply_point({p[0], p[1], p[2]}));
  return v;
}
inline std::vector<Tri> faces_of(const qv_mesh::TriMesh& m) {
  std::vector<Tri> f;
  f.reserve(m.faces.size());
  for (const auto& t : m.faces) f.push_back({t[0], t[1], t[2]});
  return f;
}

inline const qva_testkit::ArchPair& pair() {
  static const qva_testkit::ArchPair p = *qva_testkit::make_pair({});
  return p;
}

// The fixture arch as a model, its case coordinates first moved by `pose`.
inline ArchModel model_of(const qva_testkit::ArchFixture& f, const qv_case::Pose& pose = {}) {
  // The mesh and its seeds are moved together, so the seeds still lie on their teeth when the
  // model is created.
  const auto moved = qva_testkit::transformed(f, pose);
  auto m = ArchModel::create(f.arch, vertices_of(moved.mesh), faces_of(moved.mesh), *moved.mesh.vertex_labels,
                             moved.seeds, false);
  return std::move(*m);
}

inline const bite::BiteArch& lower_arch() {
  static const bite::BiteArch a = *bite::BiteArch::create(model_of(pair().lower));
  return a;
}
inline const bite::BiteArch& upper_arch() {
  static const bite::BiteArch a = *bite::BiteArch::create(model_of(pair().upper));
  return a;
}

// Gives the angle in radians. The summed products are the trace of the relative rotation, which
// equals 1 + 2 cos(angle): a trace of 1 means 90 degrees. Without the clamp, rounding just above 1
// would make acos return NaN for equal rotations.
inline double angle_between(const Mat4& a, const Mat4& b) {
  const Mat3 ra = rot_of(a), rb = rot_of(b);
  double tr = 0.0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) tr += ra[r][c] * rb[r][c];
  return std::acos(std::clamp((tr - 1.0) / 2.0, -1.0, 1.0));
}
// Largest displacement between the two transforms over the points.
inline double point_error(const Mat4& a, const Mat4& b, const std::vector<Vec3>& pts) {
  double d = 0.0;
  for (const auto& p : pts) d = std::max(d, norm(sub(apply_point(a, p), apply_point(b, p))));
  return d;
}

}  // namespace bite_test
