#pragma once
// The closed pieces that the bridges and fills hand to the stage model.
#include <array>
#include <cstdint>
#include <vector>

#include "qva_algo/vec.hpp"

namespace qva_algo::shell {

using Tri = std::array<uint32_t, 3>;

struct Solid {
  std::vector<Vec3> vertices;
  std::vector<Tri> faces;
  bool operator==(const Solid&) const = default;
};

}  // namespace qva_algo::shell
