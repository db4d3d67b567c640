#pragma once
// What the numbering's doubts shown to the clinician point at, for the
// survey of the numbering on the fixtures (its test and its bench).
#include <cstdint>
#include <vector>

#include "qva_algo/autoseed/proposal.hpp"

namespace qva_testkit {

// The teeth (FDI numbers) that the shown doubts of `c` name; a doubt of a
// tooth behind the last one names every place up to the second molar.
std::vector<uint8_t> named_teeth(const qva_algo::autoseed::Check& c);

}  // namespace qva_testkit
