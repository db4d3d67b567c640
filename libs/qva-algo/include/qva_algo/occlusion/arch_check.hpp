#pragma once
// Whether an arch scan was imported as the wrong arch: the crown widths
// measured on it fit the typical widths of the declared arch badly, or its
// incisor-to-molar proportion is that of the other arch. The automatic
// pipeline keeps one trial per arch tried and asks after each trial
// whether to move the scan to the other arch.
#include <map>
#include <optional>

#include "qv_json/json.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/autoseed/widths.hpp"

namespace qva_algo::arch_check {

using anatomy::Arch;

struct Trial {
  double fit = 0.0;             // autoseed::width_fit: 0 perfect, +inf with no teeth
  std::optional<double> ratio;  // incisor over molar width; absent when not formed
  // From the crown widths measured on the scan (tooth number -> mm).
  static Trial of(const autoseed::Widths& widths);
  bool operator==(const Trial&) const = default;
};

// At most one trial per arch, upper before lower.
using Trials = std::map<Arch, Trial>;

// The arch the scan tried as `tried` should move to; none keeps it.
std::optional<Arch> next_arch(Arch tried, const Trials& trials);

inline auto json_record(qv_json::Tag<Trial>) {
  using namespace qv_json;
  return record<Trial>("Trial", field("fit", &Trial::fit), field("ratio", &Trial::ratio));
}

}  // namespace qva_algo::arch_check
