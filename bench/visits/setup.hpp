#pragma once
// The visit of the benchmarks, built once: the 500,000-face upper fixture
// arch planned to stage 2, the control scan with injected tooth offsets,
// moved, noised and cut short of 27, and the clouds that the ICP runs see
// (the fine stage from the coarse result, each tooth's first fit), so that
// a peer library can be run on exactly the same points.
#include <algorithm>
#include <vector>

#include "qva_algo/autoseed/arch_frame.hpp"
#include "qva_testkit/visit.hpp"

namespace bench_visits {

using namespace qva_testkit::visit;

struct ToothCloud {
  size_t tooth = 0;             // index into the scenario's teeth
  std::vector<Vec3> sample;     // planned crown points, at most 1500
  std::vector<Vec3> sample_n;
  std::vector<Vec3> scan;       // registered scan points in the grown box
  std::vector<Vec3> scan_n;
  Vec3 centroid{};
};

struct Setup {
  Scenario sc;
  Params params;
  ScanRegistration reg;
  RegisteredScan registered;
  Mat4 coarse{};                  // the best coarse start
  std::vector<Vec3> fine_src;     // 15,000 scan points
  std::vector<Vec3> fine_src_n;   // their normals, signed
  std::vector<Vec3> fine_dst;     // every expected-model vertex
  std::vector<Vec3> fine_dst_n;
  std::vector<ToothCloud> teeth;
};

// The coarse stage of the registration, as register_scan runs it.
inline Mat4 coarse_start(const MeshRef& e, const MeshRef& c) {
  const Mat4 fe = *autoseed::arch_frame(e.vertices, e.faces, 6.0);
  const Mat4 back = rigid_inverse(*autoseed::arch_frame(c.vertices, c.faces, 6.0));
  const Target t = Target::make(pick(e.vertices, sub_idx(e.vertices.size(), 40000)), std::nullopt);
  const std::vector<Vec3> src = pick(c.vertices, sub_idx(c.vertices.size(), 4000));
  const Mat4 flips[4] = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                         {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                         {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1},
                         {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}};
  IcpFit best{};
  for (int k = 0; k < 4; ++k) {
    IcpFit f = icp(src, std::nullopt, t, mul4(mul4(fe, flips[k]), back), 40, 0.7);
    if (k == 0 || f.rms_mm < best.rms_mm) best = f;
  }
  return best.transform;
}

inline const Setup& setup() {
  static const Setup s = [] {
    Setup s;
    qva_testkit::ArchParams p;
    p.arch = qva_testkit::Arch::Upper;
    p.target_faces = qva_testkit::kBenchFaces;
    s.sc = make_scenario(*qva_testkit::make_arch(p));
    s.params = Params::defaults();
    s.reg = *register_scan(s.sc.expected.ref(), s.sc.scan.ref());
    s.registered = registered_scan(s.reg, s.sc.scan.ref());
    s.coarse = coarse_start(s.sc.expected.ref(), s.sc.scan.ref());
    const std::vector<size_t> idx = sub_idx(s.sc.scan.vertices.size(), 15000);
    const std::vector<Vec3> nc = vertex_normals(s.sc.scan.vertices, s.sc.scan.faces);
    s.fine_src = pick(s.sc.scan.vertices, idx);
    for (size_t i : idx) s.fine_src_n.push_back(scale(nc[i], s.reg.normal_sign));
    s.fine_dst = s.sc.expected.vertices;
    s.fine_dst_n = vertex_normals(s.sc.expected.vertices, s.sc.expected.faces);
    for (size_t k = 0; k < s.sc.teeth.size(); ++k) {
      const ToothInput& t = s.sc.teeth[k];
      ToothCloud c;
      c.tooth = k;
      Vec3 lo = t.points[0], hi = t.points[0];
      for (const Vec3& q : t.points)
        for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], q[a] - 2.0), hi[a] = std::max(hi[a], q[a] + 2.0);
      const Mat4 inv = rigid_inverse(t.expected);
      for (size_t i = 0; i < s.registered.points.size(); ++i) {
        const Vec3 l = transform_point(inv, s.registered.points[i]);
        if (l[0] >= lo[0] && l[0] <= hi[0] && l[1] >= lo[1] && l[1] <= hi[1] && l[2] >= lo[2] && l[2] <= hi[2]) {
          c.scan.push_back(s.registered.points[i]);
          c.scan_n.push_back(s.registered.normals[i]);
        }
      }
      if (c.scan.size() < 50) continue;
      const std::vector<Vec3> planned = xform(t.expected, t.points);
      for (const Vec3& q : planned) c.centroid = add(c.centroid, q);
      c.centroid = scale(c.centroid, 1.0 / static_cast<double>(planned.size()));
      for (size_t i : sub_idx(planned.size(), 1500)) {
        c.sample.push_back(planned[i]);
        c.sample_n.push_back(rotate_vector(t.expected, t.normals[i]));
      }
      s.teeth.push_back(std::move(c));
    }
    return s;
  }();
  return s;
}

// How far a registration is from the truth: the largest displacement of
// the expected model's vertices and the angle, in degrees.
inline std::pair<double, double> registration_error(const Setup& s, const Mat4& t) {
  return error_of(mul4(t, s.sc.motion), s.sc.expected.vertices);
}

// How far a tooth's fit is from its injected offset, at the crown centroid,
// and the angle between them, in degrees.
inline std::pair<double, double> tooth_error(const Setup& s, const ToothCloud& c, const Mat4& fit) {
  const Mat4 truth = s.sc.truth.at(s.sc.teeth[c.tooth].fdi);
  const double d = norm(sub(transform_point(fit, c.centroid), transform_point(truth, c.centroid)));
  return {d, error_of(mul4(fit, rigid_inverse(truth)), {}).second};
}

}  // namespace bench_visits
