#include "qva_algo/occlusion/arch_check.hpp"

namespace qva_algo::arch_check {
namespace {

// An incisor-to-molar ratio this high is that of an upper arch.
constexpr double kUpperRatio = 0.62;
// A lone lower trial fitting worse than this is tried as upper.
constexpr double kLoneLowerFit = 1.0;

bool upper_like(const Trial& t) { return t.ratio && *t.ratio >= kUpperRatio; }

}  // namespace

Trial Trial::of(const autoseed::Widths& widths) {
  return {autoseed::width_fit(widths).first, autoseed::incisor_molar_ratio(widths)};
}

std::optional<Arch> next_arch(Arch tried, const Trials& trials) {
  const auto lower = trials.find(Arch::Lower);
  const auto upper = trials.find(Arch::Upper);
  if (tried == Arch::Lower) {
    // Only a first, lone trial may be moved: with both tried the upper
    // trial decides.
    if (trials.size() != 1 || lower == trials.end()) return std::nullopt;
    const Trial& l = lower->second;
    if (upper_like(l) || l.fit > kLoneLowerFit) return Arch::Upper;
    return std::nullopt;
  }
  if (lower == trials.end() || upper == trials.end()) return std::nullopt;
  // A lower trial that itself looks upper makes the swap harder to claim.
  const double k = upper_like(lower->second) ? 1.0 : 0.5;
  if (upper->second.fit > k * lower->second.fit) return Arch::Lower;
  return std::nullopt;
}

}  // namespace qva_algo::arch_check
