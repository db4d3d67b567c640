/*
 * Carries a visit from registration to decision. run registers the scan, moves it onto the
 * expected model, tracks the teeth there and lets summarize collect the outcome; a failed
 * registration or an empty tracking result ends it with an error. The pose helpers stand apart
 * from that path and turn staged plans into matrices.
 */
#include "qva_algo/visits/summary.hpp"

#include <algorithm>

namespace qva_algo::visits {

Output summarize(ScanRegistration registration, std::map<Fdi, ToothTracking> teeth,
                 std::span<const ToothInput> inputs, const Params& params) {
  Output out;
  for (const ToothInput& in : inputs)
    if (!teeth.contains(in.fdi)) out.untracked.push_back(in.fdi);
  for (const auto& [fdi, t] : teeth) {
    if (t.on_track)
      ++out.on_track;
    else
      out.speed.emplace(fdi, params.lag_speed);
  }
  // speed has an entry for each tooth off track, so one such tooth is enough for a refinement.
  out.decision = out.speed.empty() ? Decision::OnTrack : Decision::Refinement;
  out.registration = registration;
  out.teeth = std::move(teeth);
  return out;
}

// The latest stage up to the asked one that lists the tooth wins: with poses at stages 1 and 4,
// stage 3 gives that of stage 1.
Pose pose_at(std::span<const Stage> stages, Fdi fdi, uint32_t stage) {
  std::vector<const Stage*> kept;
  for (const Stage& s : stages)
    if (s.index <= stage) kept.push_back(&s);
  std::stable_sort(kept.begin(), kept.end(), [](const Stage* a, const Stage* b) { return a->index < b->index; });
  for (auto it = kept.rbegin(); it != kept.rend(); ++it)
    if (auto p = (*it)->poses.find(fdi); p != (*it)->poses.end()) return p->second;
  return Pose::identity();
}

Mat4 delta_at(const Pose& rest, std::span<const Stage> stages, Fdi fdi, uint32_t stage) {
  const Mat4 e = rest.compose(pose_at(stages, fdi, stage)).to_mat4();
  // Multiplied onto the rest matrix, this gives the planned frame.
  return mul4(e, rigid_inverse(rest.to_mat4()));
}

Mat4 expected_frame(const Pose& base, std::span<const Stage> stages, Fdi fdi, uint32_t stage) {
  return base.compose(pose_at(stages, fdi, stage)).to_mat4();
}

VisitResult<Output> run(const VisitInput& input, const Params& params) {
  auto reg = register_scan(input.expected, input.scan);
  if (!reg) return std::unexpected(reg.error());
  const RegisteredScan scan = registered_scan(*reg, input.scan);
  const auto order = Fdi::permanent_arch(input.arch == anatomy::Arch::Upper);
  auto teeth = track(scan.points, scan.normals, input.teeth, order, params);
  if (teeth.empty()) return std::unexpected(VisitError::no_tooth());
  return summarize(*reg, std::move(teeth), input.teeth, params);
}

}  // namespace qva_algo::visits
