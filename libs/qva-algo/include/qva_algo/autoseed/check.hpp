#pragma once
// The sequence check of a first proposal (a third molar not looked for, a
// scale at the limit of the range, a gum-like end tooth), its second search
// and the choice between the two; and the marking that records the doubts
// in the proposal's diagnostics.
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "qva_algo/archform.hpp"
#include "qva_algo/autoseed/search.hpp"

namespace qva_algo::autoseed {

// Gum and low stretches as arch coordinates (mm).
struct StretchesMm {
  std::vector<std::pair<double, double>> gum;
  std::vector<std::pair<double, double>> low;
};

Result<std::tuple<Proposal, ToothSpans, std::vector<Doubt>>> check(Arch arch, const SearchOptions& options,
                                                                   const Mat4& transform, const Profiles& profiles,
                                                                   Proposal proposal, ToothSpans spans);
void without_third_molar(Proposal& proposal, bool keep_right, bool keep_left);
Proposal mark(Proposal proposal, std::vector<Doubt> doubts, std::vector<Fdi> first_teeth,
              const StretchesMm& stretches, const archform::ArchCurve& curve, std::vector<Fdi> kept_end_teeth);
// FDI numbers of the seeds just before `from` and just after `to` along the
// arch; 0 for none.
std::pair<uint8_t, uint8_t> around(const Proposal& proposal, const archform::ArchCurve& curve, double from,
                                   double to);

}  // namespace qva_algo::autoseed
