#pragma once
// Staging input from the demonstration arch: every tooth moves from where
// the generator placed it back to its ideal place (the inverse of the
// generator's truth), with its crown points in its own frame.
#include <cmath>
#include <vector>

#include "qv_geom/icp.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/demo.hpp"
#include "qva_algo/staging/staging.hpp"

namespace qva_algo::staging::testing {

inline Mat4 frame_of(const Mat3& r, const Vec3& t) {
  return {r[0][0], r[1][0], r[2][0], 0.0, r[0][1], r[1][1], r[2][1], 0.0,
          r[0][2], r[1][2], r[2][2], 0.0, t[0],    t[1],    t[2],    1.0};
}

inline std::vector<ToothMove> demo_moves(const demo::DemoArch& arch) {
  std::vector<ToothMove> out;
  const auto& labels = *arch.mesh.vertex_labels;
  for (const qva_model::Seed& seed : arch.seeds) {
    const Fdi f = seed.fdi;
    const demo::ToothMesh local = demo::tooth_mesh(f, 48);
    std::vector<qv_geom::icp::Vec3d> dst;
    for (size_t i = 0; i < labels.size(); ++i)
      if (labels[i] == f.get()) dst.push_back({arch.mesh.vertices[i][0], arch.mesh.vertices[i][1], arch.mesh.vertices[i][2]});
    auto fit = qv_geom::icp::kabsch(local.vertices, dst, std::nullopt, false);
    if (!fit || dst.size() != local.vertices.size()) continue;
    Mat3 m;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) m[r][c] = fit->matrix[r][c];
    const Vec3 t = fit->translation;
    const demo::ToothTruth& truth = arch.truth.at(f);
    const Mat3 rot = demo::local_rotation(truth.rotation_deg, truth.tip_deg, truth.torque_deg);
    const Mat3 axes = mul(m, transpose(rot));  // the ideal frame's axes
    const Vec3 yh{axes[0][1], axes[1][1], 0.0};
    const Vec3 t0 = sub(sub(t, scale(normalize(yh), truth.shift_mm)), Vec3{0.0, 0.0, truth.vertical_mm});
    const Mat4 rest = frame_of(m, t);
    const Mat4 delta = mat4_mul(frame_of(axes, t0), rigid_inverse(rest));
    std::vector<Vec3> crown;
    for (const Vec3& p : local.vertices)
      if (p[2] >= 0.0) crown.push_back(p);
    // Mesial: towards the midline along the arch.
    const Vec3 x_axis{m[0][0], m[1][0], m[2][0]};
    const double mesial = anatomy::position(f) == 1 ? -t[0] : 0.0;
    int8_t md = 1;
    if (anatomy::position(f) == 1) {
      md = x_axis[0] * mesial > 0.0 ? 1 : -1;
    } else {
      // The neighbour nearer the midline sits at the previous or next seed.
      const demo::ToothTruth* nb = nullptr;
      for (const qva_model::Seed& s : arch.seeds)
        if (anatomy::quadrant(s.fdi) == anatomy::quadrant(f) && anatomy::position(s.fdi) + 1 == anatomy::position(f))
          nb = &arch.truth.at(s.fdi);
      if (nb) md = dot(x_axis, sub(nb->position, seed.position)) > 0.0 ? 1 : -1;
    }
    out.push_back(ToothMove::from_delta(f, rest, delta, std::move(crown), md));
  }
  return out;
}

inline StagingInput demo_input(anatomy::Arch arch, demo::Severity severity, uint64_t seed = 7) {
  StagingInput in;
  in.moves = demo_moves(demo::run({arch, severity, seed, false}));
  return in;
}

}  // namespace qva_algo::staging::testing
