#pragma once
// A staged case ready for the production commands: per arch the scan-like
// fixture as scan and tooth colours, its tooth marks and tooth frames, the
// closed teeth of the crown reconstruction, the generated gingiva closed on
// its base, and stages that move every tooth a little more each aligner.
#include <cmath>
#include <vector>

#include "qv_case/case.hpp"
#include "qva_algo/gingiva/gum.hpp"
#include "qva_algo/reconstruct/crowns/crowns.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_model/state.hpp"
#include "qva_testkit/arch.hpp"

namespace qva_testkit::print_case {

struct PrintCaseOptions {
  std::vector<Arch> arches{Arch::Lower, Arch::Upper};
  uint64_t faces = 6'000;
  uint64_t seed = 3;
  uint32_t stages = 2;  // aligners after the initial situation
};

// The move of aligner k in a tooth's rest frame: a shift and a turn about
// the long axis that grow with k, alternating in sign from tooth to tooth.
inline qv_case::Pose stage_move(qv_case::Fdi t, uint32_t k) {
  const double sign = (t.get() % 2) ? 1.0 : -1.0;
  const double half = sign * 0.75 * k * M_PI / 360.0;
  return qv_case::Pose::make({0.12 * k * sign, 0.05 * k, 0.0}, {0.0, 0.0, std::sin(half), std::cos(half)});
}

inline qv_case::CaseState print_case(const PrintCaseOptions& o = {}) {
  using qv_case::ScanRole;
  qv_case::CaseState state(qv_case::Case::make("DEMO"));
  qva_model::AlignersState s;
  std::vector<qva_model::Stage> stages(o.stages + 1);
  for (uint32_t k = 0; k <= o.stages; ++k) stages[k].index = k;
  for (Arch arch : o.arches) {
    ArchParams p;
    p.arch = arch;
    p.seed = o.seed;
    p.target_faces = o.faces;
    const ArchFixture fx = make_arch(p).value();
    const ScanRole role = arch == Arch::Upper ? ScanRole::Upper : ScanRole::Lower;
    const qv_case::BlobRef ref = state.blobs.insert(fx.mesh);
    qv_case::Scan scan;
    scan.role = role;
    scan.source_name = arch == Arch::Upper ? "upper.stl" : "lower.stl";
    scan.mesh = ref;
    state.case_.scans.push_back(scan);
    s.labels[role] = ref;
    s.seeds.insert(s.seeds.end(), fx.seeds.begin(), fx.seeds.end());

    std::vector<qva_algo::Vec3> points;
    for (const auto& v : fx.mesh.vertices) points.push_back({v[0], v[1], v[2]});
    const auto& labels = *fx.mesh.vertex_labels;
    const qva_algo::teeth::LabelledArch in{points, fx.mesh.faces, labels, arch};
    const auto geo = qva_algo::teeth::run(in, qva_algo::teeth::Params::defaults()).value();
    for (const auto& [f, g] : geo.teeth) s.tooth_frames[f] = qva_algo::teeth::tooth_frame(g);

    qva_algo::reconstruct::LabelledArch la{points, fx.mesh.faces, labels, {}};
    for (const auto& [f, t] : fx.teeth) la.axes[f] = t.frame.pose.apply_vector({0, 0, 1});
    const auto closed = qva_algo::reconstruct::run(la, qva_algo::reconstruct::Params::defaults()).value();
    for (const auto& [f, t] : closed) {
      std::vector<qv_mesh::Vec3f> v;
      for (const auto& q : t.vertices) v.push_back({float(q[0]), float(q[1]), float(q[2])});
      const qv_case::BlobRef crown = state.blobs.insert(qv_mesh::TriMesh(std::move(v), t.faces));
      s.record_crown(f, crown, uint32_t(t.info.crown_vertices));
      for (uint32_t k = 1; k <= o.stages; ++k) stages[k].poses[f] = stage_move(f, k);
    }
    auto gum = qva_algo::gingiva::gum_surface(points, fx.mesh.faces, labels,
                                              qva_algo::gingiva::Params::defaults())
                   .value();
    (void)gum.close_with_base(3.0).value();
    s.gingiva[role] = state.blobs.insert(gum.to_mesh());
  }
  s.stages = std::move(stages);
  state.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<qva_model::AlignersState>(s));
  return state;
}

}  // namespace qva_testkit::print_case
