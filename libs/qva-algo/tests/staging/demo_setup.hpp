#pragma once
// Staging input from the demonstration arch: every tooth moves from where
// the generator placed it back to its ideal place (the inverse of the
// generator's truth), with its crown points in its own frame.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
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

// Every aligner at which neighbours go beyond what the plan allows them
// (their start overlap plus the tolerance and the IPR at the contact, or
// their final overlap plus the tolerance, the larger), measured afresh on
// the plan's vectors, for pairs the plan does not name as left:
// "21|22 at 10: 0.223 mm".
inline std::vector<std::string> silent_collisions(const StagingInput& in, const Plan& plan, const Params& p) {
  std::map<Fdi, ToothMove> moves;
  std::vector<Fdi> order;
  for (const ToothMove& m : in.moves) {
    moves.insert_or_assign(m.fdi, m);
    order.push_back(m.fdi);
  }
  CollisionChecker checker = CollisionChecker::make(moves, order, p.sample_points);
  std::vector<std::string> out;
  for (const auto& [a, b] : checker.pairs()) {
    const bool named = std::any_of(plan.unresolved.begin(), plan.unresolved.end(), [&](const Unresolved& u) {
      return (u.a == a && u.b == b) || (u.a == b && u.b == a);
    });
    if (named) continue;
    double ipr = 0.0;
    for (const IprPlan& r : in.ipr)
      if ((r.a == a && r.b == b) || (r.a == b && r.b == a)) {
        ipr = r.mm;
        break;
      }
    const std::vector<Q>& qa = plan.stage_q.at(a);
    const std::vector<Q>& qb = plan.stage_q.at(b);
    const double start = checker.penetration(a, b, qa.front(), qb.front());
    const double end = checker.penetration(a, b, qa.back(), qb.back());
    const double allowed = std::max(start + p.collision_tol_mm + ipr, end + p.collision_tol_mm);
    for (size_t s = 1; s < qa.size(); ++s) {
      const double pen = checker.penetration(a, b, qa[s], qb[s]);
      if (pen > allowed + 1e-9) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s|%s at %zu: %.3f mm", a.to_string().c_str(), b.to_string().c_str(), s, pen);
        out.emplace_back(buf);
      }
    }
  }
  return out;
}

}  // namespace qva_algo::staging::testing
