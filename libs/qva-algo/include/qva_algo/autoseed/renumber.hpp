#pragma once
// Numbers the crowns of a corrected arch again from their widths along the
// arch, and keeps of that numbering only what the corrections touched.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qva_algo/autoseed/seed_check.hpp"

namespace qva_algo::seed_check {

enum class NoteKind : uint8_t { OnePremolar, Uncertain };

struct NumberNote {
  NoteKind kind = NoteKind::OnePremolar;
  uint8_t quadrant = 0;                                 // one premolar
  uint16_t fdi = 0;                                     // one premolar
  std::vector<std::pair<uint16_t, uint16_t>> pairs;  // uncertain: (chosen, alternative)
  bool operator==(const NumberNote&) const = default;
};

struct SideRow {
  std::vector<uint8_t> teeth;  // from the split outward, strictly increasing
  double cost = 0.0;
  double canine = 0.0;  // centre of the span of tooth 3 when 1, 2, 3 are held, else NaN
  bool operator==(const SideRow&) const = default;
};

using Renumbering = std::map<uint16_t, uint16_t>;

std::pair<Renumbering, std::vector<NumberNote>> renumber_spans(const SpanMap& spans, Arch arch, bool third_molars,
                                                               std::span<const uint16_t> missing);
// `touched`: quadrant to the lowest tooth number a correction added or
// removed there. Absent: refused.
std::optional<Renumbering> renumber_touched(const Renumbering& renumbering,
                                            const std::map<uint16_t, uint8_t>& touched);

}  // namespace qva_algo::seed_check
