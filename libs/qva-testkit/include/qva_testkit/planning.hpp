#pragma once
// The demonstration case of the planning commands: scan-like arches with
// their tooth colours and marks, the teeth measured by the teeth step, and
// the final position that undoes the generator's malposition of every
// tooth (the demonstration setup).
//
// Test support only: linked by tests and benchmarks, never by a program.
#include <optional>
#include <vector>

#include "qv_case/case.hpp"
#include "qva_algo/demo.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_model/state.hpp"
#include "qva_testkit/arch.hpp"

namespace qva_testkit::planning {

using qv_case::Fdi;
using qv_case::Pose;
using qv_case::ScanRole;
using qva_algo::anatomy::Arch;
using qva_model::AlignersState;

inline Fdi fdi_of(uint8_t n) { return *Fdi::try_from(n); }

using qva_algo::teeth::measures_of;

// The move that takes a tooth of the fixture back to its ideal place, as
// a pose in the rest frame `rest`.
inline Pose ideal_in_rest(const qva_testkit::ToothTruth& truth, const Pose& rest) {
  const auto& mal = truth.malposition;
  const qva_algo::Mat3 rot = qva_algo::demo::local_rotation(mal.rotation_deg, mal.tip_deg, mal.torque_deg);
  const qv_case::Mat4 a = truth.frame.pose.to_mat4();
  qva_algo::Mat3 ra;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) ra[r][c] = a[4 * c + r];
  const qva_algo::Mat3 axes = qva_algo::mul(ra, qva_algo::transpose(rot));
  const qva_algo::Vec3 yh{axes[0][1], axes[1][1], 0.0};
  const qva_algo::Vec3 t = truth.frame.pose.t;
  const qva_algo::Vec3 t0 = qva_algo::sub(qva_algo::sub(t, qva_algo::scale(qva_algo::normalize(yh), mal.shift_mm)),
                                          qva_algo::Vec3{0.0, 0.0, mal.vertical_mm});
  qv_case::Mat4 ideal{};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) ideal[4 * c + r] = axes[r][c];
  ideal[12] = t0[0], ideal[13] = t0[1], ideal[14] = t0[2], ideal[15] = 1.0;
  const Pose world = Pose::from_mat4(ideal).compose(truth.frame.pose.inverse());
  return rest.inverse().compose(world).compose(rest);
}

struct DemoCase {
  qv_case::CaseState state{qv_case::Case::make("DEMO")};
  AlignersState s;

  qv_case::CaseState with_state() const {
    qv_case::CaseState c = state;
    c.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(s));
    return c;
  }
};

struct DemoOptions {
  std::optional<qva_algo::demo::Severity> severity = qva_algo::demo::Severity::Mild;
  std::vector<Arch> arches{Arch::Lower, Arch::Upper};
  uint64_t faces = 6'000;
  uint64_t seed = 3;
  bool setup = true;
  bool third_molars = false;
};

inline DemoCase demo_case(const DemoOptions& o = {}) {
  DemoCase d;
  for (Arch arch : o.arches) {
    qva_testkit::ArchParams p;
    p.arch = arch;
    p.seed = o.seed;
    p.target_faces = o.faces;
    p.malposition = o.severity;
    p.third_molars = o.third_molars;
    const ArchFixture fx = make_arch(p).value();
    const ScanRole role = arch == Arch::Upper ? ScanRole::Upper : ScanRole::Lower;
    const qv_case::BlobRef ref = d.state.blobs.insert(fx.mesh);
    qv_case::Scan scan;
    scan.role = role;
    scan.source_name = arch == Arch::Upper ? "upper.stl" : "lower.stl";
    scan.mesh = ref;
    d.state.case_.scans.push_back(scan);
    d.s.labels[role] = ref;
    d.s.seeds.insert(d.s.seeds.end(), fx.seeds.begin(), fx.seeds.end());

    std::vector<qva_algo::Vec3> points;
    for (const auto& v : fx.mesh.vertices) points.push_back({v[0], v[1], v[2]});
    const qva_algo::teeth::LabelledArch in{points, fx.mesh.faces, *fx.mesh.vertex_labels, arch};
    const auto geo = qva_algo::teeth::run(in, qva_algo::teeth::Params::defaults()).value();
    for (const auto& [f, g] : geo.teeth) {
      d.s.tooth_geometry[f] = measures_of(g);
      d.s.tooth_frames[f] = qva_algo::teeth::tooth_frame(g);
      if (o.setup)
        d.s.setup.poses[f] = ideal_in_rest(fx.teeth.at(f), qva_algo::teeth::rest_pose(d.s.tooth_frames[f]));
    }
  }
  return d;
}

}  // namespace qva_testkit::planning
