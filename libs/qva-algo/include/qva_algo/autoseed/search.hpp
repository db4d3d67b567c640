#pragma once
// The candidate search: for every plausible pair of distal teeth and ten
// scales of the typical tooth widths, the width matching along the arch
// profile; the cheapest candidate (matching cost plus a prior on its distal
// teeth) wins and each of its teeth with a span gets a seed on its crown.
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qva_algo/anatomy.hpp"
#include "qva_algo/autoseed/error.hpp"
#include "qva_algo/autoseed/profile.hpp"
#include "qva_algo/autoseed/proposal.hpp"

namespace qva_algo::autoseed {

using anatomy::Arch;

struct Candidate {
  std::vector<Fdi> sequence;  // in increasing bin order
  double prior = 0.0;
  std::pair<uint8_t, uint8_t> ends{0, 0};  // (right, left) distal positions
  bool operator==(const Candidate&) const = default;
};

// 0.82 + 0.04·k for k = 0 … 9.
std::array<double, 10> search_scales();
// The permanent teeth of the arch in bin order, without the missing ones
// (and without the third molars unless asked for).
std::vector<Fdi> expected_sequence(Arch arch, bool third_molars, std::span<const Fdi> missing);
std::vector<Candidate> candidate_sequences(Arch arch, bool third_molars, std::span<const Fdi> missing,
                                           std::optional<std::pair<uint8_t, uint8_t>> ends);
// BadEnds when no candidate is left to try.
Result<std::pair<Proposal, ToothSpans>> propose_in(Arch arch, const SearchOptions& options, const Mat4& transform,
                                                   const Profiles& profiles, bool second_search);

}  // namespace qva_algo::autoseed
