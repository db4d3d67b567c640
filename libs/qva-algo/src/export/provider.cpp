/*
 * Gives the mesh of one arch at one stage through the same steps as the STL export, or nullopt
 * when the input has no series for that arch.
 */
#include "qva_algo/export/provider.hpp"

namespace qva_algo::export_ {

MeshOutcome ScanProvider::model(Arch arch, uint32_t stage) const {
  for (const ArchSeries& s : input_.series)
    if (s.arch == arch) return deform_series(s, stage_deltas(s, input_.stages, stage));
  return std::nullopt;
}

}  // namespace qva_algo::export_
