#pragma once
// Cleaning of a hand-painted label field: detached specks of a tooth and
// small gum holes inside one tooth are freed and handed to their neighbours
// by majority, then the tooth borders are smoothed by rings of majority
// filtering.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "qva_algo/manual/scan.hpp"

namespace qva_algo::manual::clean {

struct Cleaned {
  std::vector<uint16_t> labels;
  size_t islands = 0;           // specks dropped plus holes filled
  size_t changed_vertices = 0;  // against the input
  bool operator==(const Cleaned&) const = default;
};

// `only`: the teeth to clean (absent: every tooth present); `seeds`: the
// vertex of each tooth's mark, whose piece is the tooth's main piece. A
// label field that does not fit the scan comes back unchanged.
Cleaned clean_labels(std::span<const uint16_t> labels, const Scan& scan, std::optional<std::span<const uint16_t>> only,
                     size_t rings, const std::map<uint16_t, uint32_t>& seeds);

}  // namespace qva_algo::manual::clean
