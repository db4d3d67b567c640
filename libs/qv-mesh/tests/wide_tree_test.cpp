#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "qv_jobs/thread_counts.hpp"
#include "qv_mesh/wide_tree.hpp"

using namespace qv_mesh::wide;

namespace {

// A binary tree in pre-order, unbalanced on purpose, with random boxes (equal
// areas included) so that the order of opening children matters.
struct Tree {
  std::vector<BinaryView> nodes;

  uint32_t make(uint32_t items, uint32_t first, std::mt19937& rng) {
    const auto at = uint32_t(nodes.size());
    nodes.push_back({});
    BinaryView v{};
    std::uniform_int_distribution<int> side(1, 6);
    for (size_t k = 0; k < 3; ++k) {
      v.lo[k] = float(side(rng));
      v.hi[k] = v.lo[k] + float(side(rng));
    }
    if (items <= 8) {
      v.leaf = true;
      v.first = first;
      v.count = items;
    } else {
      const uint32_t left = std::max<uint32_t>(1, uint32_t(double(items) * std::uniform_real_distribution<>(0.05, 0.95)(rng)));
      v.left = make(left, first, rng);
      v.right = make(items - left, first + left, rng);
    }
    nodes[at] = v;
    return at;
  }
};

template <int W>
std::vector<unsigned char> bytes_of(const std::vector<NodeW<W>>& n) {
  std::vector<unsigned char> b(n.size() * sizeof(NodeW<W>));
  std::memcpy(b.data(), n.data(), b.size());
  return b;
}

template <int W>
void expect_as_one_by_one(const Tree& t) {
  auto view = [&](size_t i) { return t.nodes[i]; };
  std::vector<NodeW<W>> want;
  if (!t.nodes[0].leaf) detail::collapse_under<W>(0, view, want);
  const auto got = qv_jobs::under_thread_counts([&] { return bytes_of<W>(collapse<W>(t.nodes.size(), view)); });
  for (const auto& g : got) EXPECT_EQ(g, bytes_of<W>(want)) << "width " << W << ", " << t.nodes.size() << " nodes";
}

}  // namespace

// Large trees are collapsed in parallel below their top levels; the nodes
// and their numbering must be those of the one-by-one collapse.
TEST(WideTree, CollapseInPiecesEqualsOneByOne) {
  for (uint32_t items : {3000u, 400000u, 1500000u}) {
    std::mt19937 rng(items);
    Tree t;
    t.make(items, 0, rng);
    expect_as_one_by_one<4>(t);
    expect_as_one_by_one<8>(t);
  }
}

TEST(WideTree, LeafRootAndReach) {
  Tree t;
  std::mt19937 rng(1);
  t.make(5, 0, rng);
  const auto w = collapse<8>(t.nodes.size(), [&](size_t i) { return t.nodes[i]; });
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].count[0], 5u);
  EXPECT_EQ(w[0].count[1], 0u);
  EXPECT_FALSE(w[0].lo[0][1] <= w[0].hi[0][1]) << "unused lane";
  EXPECT_EQ(reach_of(w), std::max({t.nodes[0].hi[0], t.nodes[0].hi[1], t.nodes[0].hi[2]}));

  // Many nodes: the largest bound counts once, a non-finite one anywhere
  // gives +inf.
  std::vector<Node4> many(100000, empty_node<4>());
  for (size_t i = 0; i < many.size(); ++i) {
    many[i].lo[0][0] = -1.0f;
    many[i].hi[0][0] = float(i % 97);
  }
  many[77777].hi[2][0] = 500.0f;
  many[77777].lo[2][0] = -2.0f;
  EXPECT_EQ(reach_of(many), 500.0f);
  many[99999].hi[1][3] = std::numeric_limits<float>::infinity();
  many[99999].lo[1][3] = 0.0f;
  EXPECT_EQ(reach_of(many), std::numeric_limits<float>::infinity());
}
