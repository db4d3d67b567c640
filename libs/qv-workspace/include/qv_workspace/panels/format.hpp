#pragma once
// Numbers as the panels print them.
#include <string>

namespace qv_workspace {

// Fixed notation with `decimals` digits: the exact stored value rounded
// half-to-even, no grouping, "-0.00" kept; a decimal comma in Italian.
std::string num(double value, unsigned decimals);
// `num` with a "+" for values that do not show as zero or below.
std::string signed_num(double value, unsigned decimals);

// Halves away from zero, as the sliders round what they store.
double round_to(double value, unsigned decimals);

}  // namespace qv_workspace
