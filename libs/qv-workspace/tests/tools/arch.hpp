#pragma once
// The demonstration arch as the aligner module's own brush test segments
// it, and a view pick on the vertex nearest a tooth's mark.
#include <cmath>

#include "qv_workspace/view/overlay.hpp"
#include "qv_workspace/view/scene.hpp"
#include "qva_testkit/planning.hpp"

namespace qv_workspace::tools_test {

inline qv_case::CaseState segmented_upper(uint64_t faces) {
  qva_testkit::planning::DemoOptions o;
  o.arches = {qva_algo::anatomy::Arch::Upper};
  o.setup = false;
  o.severity.reset();
  o.faces = faces;
  return qva_testkit::planning::demo_case(o).with_state();
}

struct MarkPick {
  qv_viewport::Pick pick;
  qv_viewport::Vec3 eye{};  // 40 mm out along the vertex normal
  uint32_t vertex = 0;
};

// On the first scan; none when the tooth has no mark or the scan no labels.
inline std::optional<MarkPick> mark_pick(const qv_case::CaseState& c, uint8_t fdi) {
  const auto& scan = c.case_.scans.front();
  const auto mesh = c.mesh(scan.mesh);
  const auto* st = overlay::aligners(c);
  if (!mesh || !st) return std::nullopt;
  std::optional<std::array<double, 3>> mark;
  for (const auto& s : st->seeds)
    if (s.fdi.get() == fdi) mark = s.position;
  if (!mark) return std::nullopt;
  MarkPick out;
  double best = 1e30;
  for (uint32_t i = 0; i < mesh->vertices.size(); ++i) {
    const auto& v = mesh->vertices[i];
    const double d = std::hypot(v[0] - (*mark)[0], v[1] - (*mark)[1], v[2] - (*mark)[2]);
    if (d < best) best = d, out.vertex = i;
  }
  uint32_t face = 0;
  int corner = -1;
  std::array<double, 3> n{};
  for (uint32_t f = 0; f < mesh->faces.size(); ++f) {
    const auto& fc = mesh->faces[f];
    for (int k = 0; k < 3; ++k)
      if (fc[size_t(k)] == out.vertex) {
        if (corner < 0) face = f, corner = k;
        const auto &a = mesh->vertices[fc[0]], &b = mesh->vertices[fc[1]], &d = mesh->vertices[fc[2]];
        const std::array<double, 3> u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w{d[0] - a[0], d[1] - a[1], d[2] - a[2]};
        n[0] += u[1] * w[2] - u[2] * w[1];
        n[1] += u[2] * w[0] - u[0] * w[2];
        n[2] += u[0] * w[1] - u[1] * w[0];
      }
  }
  if (corner < 0) return std::nullopt;
  const double len = std::hypot(n[0], n[1], n[2]);
  // The view places the scan by the world frame and its pose.
  const auto place = [&](std::array<double, 3> p) {
    const auto q = c.case_.world_frame.from_case.apply_point(scan.import_xform.apply_point(p));
    return qv_viewport::Vec3{float(q[0]), float(q[1]), float(q[2])};
  };
  const auto& pv = mesh->vertices[out.vertex];
  out.pick.entry = ids::scan_id(scan.id);
  out.pick.face = face;
  out.pick.point = place({pv[0], pv[1], pv[2]});
  out.pick.bary = {corner == 0 ? 1.0f : 0.0f, corner == 1 ? 1.0f : 0.0f, corner == 2 ? 1.0f : 0.0f};
  out.eye = place({pv[0] + 40 * n[0] / len, pv[1] + 40 * n[1] / len, pv[2] + 40 * n[2] / len});
  return out;
}

}  // namespace qv_workspace::tools_test
