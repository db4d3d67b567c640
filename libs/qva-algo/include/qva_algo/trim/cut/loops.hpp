#pragma once
// Loops of mesh edges around handles: breadth-first spanning trees, tree
// paths, the tree-cotree generators of a closed mesh and the shortest
// non-bounding loops through a window around seed vertices.
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qva_algo/trim/cut/topology.hpp"

namespace qva_algo::trim::holes {

using Loop = std::vector<uint32_t>;

struct Tree {
  std::vector<std::optional<uint32_t>> parent_edge;  // per node; none for the root and unreached nodes
  std::vector<uint32_t> order;                        // nodes as reached, root first
};

// Level by level; a new node's parent edge is the first edge found to it from
// the earliest frontier node.
Tree bfs_tree(size_t n, std::span<const uint32_t> us, std::span<const uint32_t> vs, uint32_t root);
std::vector<std::optional<uint32_t>> ups(std::span<const std::optional<uint32_t>> parent_edge,
                                         std::span<const uint32_t> us, std::span<const uint32_t> vs);
// From a up to the lowest common ancestor and down to b; none across trees.
std::optional<Loop> tree_loop(std::span<const std::optional<uint32_t>> parents, uint32_t a, uint32_t b);
// Pairwise summation in blocks of eight (halves beyond 128 values).
double np_sum(std::span<const double> v);

// Loops keyed by their sorted vertex indices.
struct LoopSet {
  struct KeyHash {
    size_t operator()(const std::vector<uint32_t>& k) const;
  };
  std::vector<std::pair<double, Loop>> loops;
  std::unordered_map<std::vector<uint32_t>, size_t, KeyHash> index;

  void put(double length, Loop loop, bool replace);
  // Ascending length in the total order, stable.
  std::vector<std::pair<double, Loop>> sorted() &&;
};

std::vector<std::pair<double, Loop>> short_loops(std::span<const Vec3> vertices, std::span<const Face> faces,
                                                 std::span<const uint32_t> seeds, double margin, size_t max_seeds,
                                                 size_t max_loops);
// 2g loops of a closed edge-manifold connected mesh of genus g (the piece of
// vertex 0), shortest open path first; empty for an open or non-manifold mesh.
std::vector<Loop> handle_loops(std::span<const Vec3> vertices, std::span<const Face> faces);

}  // namespace qva_algo::trim::holes
