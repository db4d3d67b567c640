#pragma once
// Whether the two arches of a case already stand in a bite: read from the
// case and its aligner state, without building the arch models. None of
// these fail; missing scans, meshes, frames or module data give absent or
// false.
#include <optional>

#include "qv_case/case.hpp"
#include "qva_algo/occlusion/occlusion.hpp"
#include "qva_model/state.hpp"

namespace qva_algo::occlusion {

// The arch frame of the case's scan of `arch` (arch-local to case), from
// the arch-frame step on its vertices and the state's seeds; absent when
// the scan, its mesh or the frame is missing.
std::optional<Mat4> arch_to_case(const qv_case::CaseState& state, const qva_model::AlignersState& aligners,
                                 Arch arch);
// A registered bite, or the two frames facing each other in a plausible
// bite (in_occlusion).
bool arches_related(const qv_case::CaseState& state, const qva_model::AlignersState& aligners);
// Both arches scanned and labelled in the aligner state, and not related.
bool bite_needed(const qv_case::CaseState& state);

}  // namespace qva_algo::occlusion
