#pragma once
// Automatic tooth seeding of one arch scan: one seed (FDI number and a point
// on the crown) per tooth found, the diagnostics of the search and the arch
// frame of the scan. The first proposal of the candidate search is checked
// against the crowns and gum ridges of the scan and searched again where a
// check says so.
#include <optional>
#include <span>
#include <vector>

#include "qva_algo/autoseed/arch_data.hpp"
#include "qva_algo/autoseed/error.hpp"
#include "qva_algo/autoseed/proposal.hpp"
#include "qva_algo/autoseed/search.hpp"
#include "qva_algo/frame.hpp"

namespace qva_algo::autoseed {

struct ArchScan {
  std::span<const Vec3> vertices;
  std::span<const Tri> faces;
  Arch arch = Arch::Upper;
  bool occlusal_flipped = false;
};

struct Output {
  std::vector<Seed> seeds;
  Diagnostics diagnostics;
  frame::ArchFrame frame;
  Arch arch = Arch::Upper;
};

Result<Output> run(const ArchScan& scan, const Params& params);
// The teeth whose numbers do not fit: neighbouring seeds farther apart or
// closer together than the typical widths (times `scale`) of their numbers
// and of those between them allow, a side ending before its second molar
// that nobody named missing, a seed numbered as a tooth named missing.
// Sorted; empty when the numbers fit.
std::vector<Fdi> numbers_misfit(std::span<const Seed> seeds, Arch arch, double scale, const Params& params);
// The teeth the doubt on `misfit` names: the teeth themselves; every seed
// of a quadrant whose last seed is among them while that side ends short
// of its second molar (the teeth behind not named missing) or at a third
// molar nobody looked for, as the numbers of that whole side may be
// shifted by one; for two neighbours of one quadrant in `misfit` lying
// farther apart than their numbers allow, the seeds from them to the
// midline, and for two closer than the gap between their numbers, the
// seeds from them to the distal end. Sorted, each tooth once.
std::vector<Fdi> misfit_named(std::span<const Seed> seeds, std::vector<Fdi> misfit, Arch arch, double scale,
                              const Params& params);
// The first proposal, unchecked; `data` is only borrowed.
Result<Proposal> propose(std::span<const Vec3> vertices, std::span<const Tri> faces, Arch arch,
                         const SearchOptions& options, const ArchData* data = nullptr);
Result<Proposal> propose_checked(std::span<const Vec3> vertices, std::span<const Tri> faces, Arch arch,
                                 const SearchOptions& options, const ArchData* data = nullptr);

}  // namespace qva_algo::autoseed
