#pragma once
// The find-teeth settings as the leaf and its panel use them: the leaf's
// parameters, the rule for a permanent tooth number, and the reading and
// writing of the missing-teeth text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>


namespace qva_module::find_teeth {

bool permanent(unsigned n);
// "35, 45"; empty for an empty list.
std::string format_missing(const std::vector<uint8_t>& teeth);

struct ParsedMissing {
  std::vector<uint8_t> teeth;    // sorted, without duplicates
  std::vector<std::string> bad;  // pieces as typed, in typed order
};
// Pieces split at white space, commas and semicolons; a piece is a tooth
// when it reads as 0..255 (optional leading "+") and is a permanent number.
ParsedMissing parse_missing(std::string_view text);

// Columns and cell width of the overview for an available width.
struct GridLayout {
  int columns = 8;
  double cell = 26.0;
};
GridLayout grid_layout(double width);

// leaf_params is declared with the module (module.hpp).

}  // namespace qva_module::find_teeth
