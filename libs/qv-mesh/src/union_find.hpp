#pragma once
// Union-find root with path halving, shared by the component and solid passes.
#include <cstdint>
#include <vector>

namespace qv_mesh::detail {

inline uint32_t find_root(std::vector<uint32_t>& parent, uint32_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

}  // namespace qv_mesh::detail
