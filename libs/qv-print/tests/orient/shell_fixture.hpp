#pragma once
// Aligner-like shells made with the project's own distance fields: a closed
// lower arch offset by the clearance and by clearance plus wall, trimmed
// above the gum by a box. The inner faces are the true fitting surface.
#include <algorithm>
#include <vector>

#include "qv_geom/bvh.hpp"
#include "qv_geom/sdf/grid.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_testkit/arch.hpp"
#include "../slice/shapes.hpp"

namespace shell_fixture {

struct Shell {
  qv_mesh::TriMesh mesh;
  std::vector<bool> truth;  // inner faces
  qv_mesh::TriMesh model;
  float clearance = 0.0f;
  float wall = 0.0f;
};

using shapes::box;

// The shell of a closed model: offset by `clearance` and `clearance + wall`,
// kept above `cut` (a fraction of the model's height).
inline Shell make_shell(qv_mesh::TriMesh model, float voxel, float clearance, float wall, float cut) {
  Shell s;
  s.model = std::move(model);
  s.clearance = clearance;
  s.wall = wall;
  const float band = clearance + wall + 3.0f * voxel;
  auto field = qv_geom::sdf::SdfGrid::from_mesh(s.model, voxel, band).value();
  auto shell = field.shell(clearance, clearance + wall).value();
  const auto bm = s.model.aabb().value();
  const float zcut = bm.min[2] + cut * (bm.max[2] - bm.min[2]);
  const auto keep = box({bm.min[0] - 5.0f, bm.min[1] - 5.0f, zcut}, {bm.max[0] + 5.0f, bm.max[1] + 5.0f, bm.max[2] + 5.0f});
  auto trim = qv_geom::sdf::SdfGrid::from_mesh(keep, voxel, band).value();
  shell.intersect(trim).value();
  s.mesh = shell.to_mesh();
  const auto bvh = qv_geom::bvh::Bvh::build(s.model).value();
  s.truth.resize(s.mesh.faces.size());
  for (size_t i = 0; i < s.mesh.faces.size(); ++i) {
    const auto t = s.mesh.triangle(i);
    const qv_mesh::Vec3f c{(t[0][0] + t[1][0] + t[2][0]) / 3, (t[0][1] + t[1][1] + t[2][1]) / 3,
                           (t[0][2] + t[1][2] + t[2][2]) / 3};
    const auto hit = bvh.closest_point(c, INFINITY);
    // The cut rim is neither side: it faces straight down at the cut.
    const bool rim = s.mesh.face_normal(i)[2] < -0.9f && c[2] < zcut + voxel;
    s.truth[i] = !rim && hit && hit->distance < clearance + 0.5f * wall;
  }
  return s;
}

// A lower-arch aligner; `voxel` sets the resolution (0.3 mm gives some
// 200,000 faces, 0.25 mm some 300,000).
inline Shell arch_shell(float voxel, float cut = 0.55f, float clearance = 0.2f, float wall = 0.75f,
                        uint64_t model_faces = 20'000) {
  qva_testkit::ArchParams ap;
  ap.arch = qva_testkit::Arch::Lower;
  ap.closed = true;
  ap.target_faces = model_faces;
  auto model = qva_testkit::make_arch(ap).value().mesh;
  model.vertex_labels.reset();
  model.face_labels.reset();
  return make_shell(std::move(model), voxel, clearance, wall, cut);
}

// A single-tooth cap: small enough for the sanitiser tree.
inline Shell tooth_shell(float voxel = 0.25f, float clearance = 0.2f, float wall = 0.75f) {
  return make_shell(box({-4.0f, -5.0f, 0.0f}, {4.0f, 5.0f, 9.0f}), voxel, clearance, wall, 0.4f);
}

}  // namespace shell_fixture
