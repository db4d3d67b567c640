#pragma once
// The verdict of a control visit, the plan's tooth poses at a stage and the
// one-call analysis.
#include <map>
#include <span>
#include <vector>

#include "qva_algo/anatomy.hpp"
#include "qva_algo/visits/track.hpp"
#include "qva_model/state_records.hpp"

namespace qva_algo::visits {

using qv_case::Pose;
using qva_model::Decision;
using qva_model::Stage;

struct Output {
  std::vector<Fdi> untracked;  // in the order of the tooth inputs
  ScanRegistration registration;
  std::map<Fdi, ToothTracking> teeth;
  uint32_t on_track = 0;
  std::map<Fdi, double> speed;  // the lagging teeth, at lag_speed
  Decision decision = Decision::OnTrack;
  bool operator==(const Output&) const = default;
};

Output summarize(ScanRegistration registration, std::map<Fdi, ToothTracking> teeth,
                 std::span<const ToothInput> inputs, const Params& params);
// The pose of the latest stage up to `stage` that holds the tooth; the
// identity when none does.
Pose pose_at(std::span<const Stage> stages, Fdi fdi, uint32_t stage);
// The tooth's movement in the model frame from its rest position to the stage.
Mat4 delta_at(const Pose& rest, std::span<const Stage> stages, Fdi fdi, uint32_t stage);
// base ∘ pose_at: the tooth's frame at the stage (base = its rest pose).
Mat4 expected_frame(const Pose& base, std::span<const Stage> stages, Fdi fdi, uint32_t stage);

struct VisitInput {
  MeshRef expected;
  MeshRef scan;
  std::span<const ToothInput> teeth;
  anatomy::Arch arch = anatomy::Arch::Upper;
};

VisitResult<Output> run(const VisitInput& input, const Params& params);

}  // namespace qva_algo::visits
