/*
 * Decides whether the two arches of a case already stand in a believable bite or still need one.
 * bite_needed first checks that both arches are scanned and labelled, then asks arches_related,
 * which accepts a registered bite or compares the frames that arch_to_case computes for each arch.
 * A frame that cannot be computed counts as not related.
 */
#include "qva_algo/occlusion/related.hpp"

#include <cmath>
#include <vector>

#include "qva_algo/frame.hpp"

namespace qva_algo::occlusion {
namespace {

qv_case::ScanRole role_of(Arch arch) { return arch == Arch::Upper ? qv_case::ScanRole::Upper : qv_case::ScanRole::Lower; }

}  // namespace

std::optional<Mat4> arch_to_case(const qv_case::CaseState& state, const qva_model::AlignersState& aligners,
                                 Arch arch) {
  const qv_case::Scan* scan = state.case_.scan(role_of(arch));
  if (!scan) return std::nullopt;
  const qv_case::MeshPtr mesh = state.mesh(scan->mesh);
  if (!mesh) return std::nullopt;
  std::vector<Vec3> points;
  points.reserve(mesh->vertices.size());
  for (const auto& v : mesh->vertices) {
    // A damaged scan gives no frame rather than a frame of NaNs.
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) return std::nullopt;
    points.push_back({v[0], v[1], v[2]});
  }
  const frame::FrameInput in{points, aligners.seeds, arch, aligners.occlusal_flipped.contains(role_of(arch))};
  const auto out = frame::run(in);
  if (!out) return std::nullopt;
  const auto& f = out->arch_frame;
  const Mat4 m = make_rt(from_columns(f.x, f.y, f.n), f.origin);
  // The frame is checked as well as the points, because in_occlusion goes on to invert and compare
  // it.
  for (double x : m)
    if (!std::isfinite(x)) return std::nullopt;
  return m;
}

bool arches_related(const qv_case::CaseState& state, const qva_model::AlignersState& aligners) {
  // A registered bite settles the question without computing any frame.
  if (aligners.bite_registered) return true;
  const auto lower = arch_to_case(state, aligners, Arch::Lower);
  if (!lower) return false;
  const auto upper = arch_to_case(state, aligners, Arch::Upper);
  if (!upper) return false;
  return in_occlusion(*lower, *upper);
}

bool bite_needed(const qv_case::CaseState& state) {
  const auto* aligners = state.module_data<qva_model::AlignersState>(qva_model::kAlignersModuleId);
  // Without aligner data there is nothing to relate, so no bite is asked for.
  if (!aligners) return false;
  if (!state.case_.scan(qv_case::ScanRole::Lower) || !aligners->labels.contains(qv_case::ScanRole::Lower))
    return false;
  if (!state.case_.scan(qv_case::ScanRole::Upper) || !aligners->labels.contains(qv_case::ScanRole::Upper))
    return false;
  // Also true when either frame cannot be found, for example on a scan with a non-finite vertex.
  return !arches_related(state, *aligners);
}

}  // namespace qva_algo::occlusion
