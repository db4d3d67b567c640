// Bridges and fills on the scan-like fixture arches, whose crowns touch or
// nearly touch their neighbours.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "../scan_base/admesh.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/shell/bridge/bridges.hpp"
#include "shell_test_util.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::shell;
using namespace qva_algo::shell::bridge;
using qva_testkit::Arch;

const BridgeParams kContact{std::nullopt, 0.8, 1.5, 0.8, 0.0};

// The entries of teeth are views made from owned, so the two stay together here and owned should
// not be changed once teeth is filled.
struct ArchTeeth {
  std::vector<shell_test::OwnedTooth> owned;
  std::vector<embrasure::Tooth> teeth;
  std::vector<Vec3> gum;
};

ArchTeeth cut(Arch arch) {
  ArchTeeth a;
  const auto& fx = qva_testkit::test_arch(arch);
  a.owned = shell_test::fixture_teeth(fx);
  a.teeth = shell_test::views(a.owned);
  // Label 0 counts as gum. The mesh must carry one label per vertex, as the labels are read
  // without a test.
  for (size_t v = 0; v < fx.mesh.vertices.size(); ++v)
    if ((*fx.mesh.vertex_labels)[v] == 0)
      a.gum.push_back(
          {double(fx.mesh.vertices[v][0]), double(fx.mesh.vertices[v][1]), double(fx.mesh.vertices[v][2])});
  return a;
}

// Each arch is cut on its first use and then kept until the program ends, so the returned
// reference stays valid across tests.
const ArchTeeth& arch_teeth(Arch arch) {
  if (arch == Arch::Upper) {
    static const ArchTeeth upper = cut(arch);
    return upper;
  }
  static const ArchTeeth lower = cut(arch);
  return lower;
}

// The slabs of a fill: its pieces that share no vertex, in the order of
// their first vertex.
std::vector<Solid> slabs(const Solid& s) {
  // Disjoint sets over the vertices: each one starts as its own root, and every face joins its
  // three corners.
  std::vector<uint32_t> root(s.vertices.size());
  for (uint32_t v = 0; v < root.size(); ++v) root[v] = v;
  auto find = [&](uint32_t v) {
    while (root[v] != v) v = root[v] = root[root[v]];
    return v;
  };
  for (const Tri& f : s.faces)
    for (int k = 1; k < 3; ++k) {
      const uint32_t a = find(f[0]), b = find(f[k]);
      // The smaller number becomes the root, so a root is the lowest vertex of its piece. The map
      // below, sorted by root, therefore gives the slabs in order of first vertex.
      root[std::max(a, b)] = std::min(a, b);
    }
  std::map<uint32_t, Solid> by;
  std::vector<uint32_t> local(s.vertices.size());
  for (uint32_t v = 0; v < root.size(); ++v) {
    Solid& slab = by[find(v)];
    local[v] = uint32_t(slab.vertices.size());
    slab.vertices.push_back(s.vertices[v]);
  }
  // The corners of a face share one root by now, so looking up the first is enough.
  for (const Tri& f : s.faces) by[find(f[0])].faces.push_back({local[f[0]], local[f[1]], local[f[2]]});
  std::vector<Solid> out;
  for (auto& [r, slab] : by) out.push_back(std::move(slab));
  return out;
}

// Position along the permanent arch; a tooth that is not in it gets the length of the arch.
size_t arch_index(bool upper, Fdi f) {
  const auto order = Fdi::permanent_arch(upper);
  return size_t(std::find(order.begin(), order.end(), f) - order.begin());
}

class ShellFixture : public ::testing::TestWithParam<Arch> {};

TEST_P(ShellFixture, BridgesAreClosedSolidsInArchOrder) {
  const auto& a = arch_teeth(GetParam());
  const bool upper = GetParam() == Arch::Upper;
  const auto runs = qv_jobs::under_thread_counts([&] { return bridges_by_pair(a.teeth, kContact); });
  const Bridges& b = runs[0];
  for (size_t k = 1; k < runs.size(); ++k) {
    // Stops the test on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(runs[k].records.size(), b.records.size());
    for (size_t i = 0; i < b.records.size(); ++i) {
      EXPECT_EQ(runs[k].records[i].first, b.records[i].first);
      EXPECT_EQ(runs[k].records[i].solid, b.records[i].solid);
    }
  }
  EXPECT_TRUE(b.over_budget.empty());
  // Most neighbouring crowns of the fixture are close enough to bridge.
  EXPECT_GE(b.records.size(), a.teeth.size() / 2);
  for (size_t i = 0; i < b.records.size(); ++i) {
    const auto& r = b.records[i];
    // A bridge may only join direct neighbours, so none spans a missing tooth. The strict increase
    // checked next also rules out the same pair twice.
    EXPECT_EQ(arch_index(upper, r.second), arch_index(upper, r.first) + 1);
    if (i > 0) {
      EXPECT_GT(arch_index(upper, r.first), arch_index(upper, b.records[i - 1].first));
    }
    EXPECT_EQ(shell_test::closed_fault(r.solid), "") << r.first.get();
    EXPECT_GE(signed_volume(r.solid.vertices, r.solid.faces), 0.001) << r.first.get();
  }
  if (const auto rep = scan_base_test::admesh(shell_test::to_mesh(b.records.front().solid))) {
    EXPECT_EQ(rep->faults(), "") << rep->text;
  }
}

TEST_P(ShellFixture, FillsAreStacksOfClosedSlabs) {
  const auto& a = arch_teeth(GetParam());
  for (bool whole : {false, true}) {
    const auto f = embrasure::fills_of(a.teeth, a.gum, 0.2, whole);
    EXPECT_GE(f.size(), a.teeth.size() / 2) << whole;
    size_t count = 0;
    for (size_t i = 0; i < f.size(); ++i) {
      size_t vertices = 0;
      for (const Solid& slab : slabs(f[i])) {
        ++count;
        vertices += slab.vertices.size();
        EXPECT_EQ(shell_test::closed_fault(slab), "");
        // Euler's formula for a closed triangle surface without handles: V - E + F = 2 and 3F = 2E
        // give F = 2V - 4. A prism on a four-cornered outline has 8 vertices and 12 faces. A
        // vertex used by no face would form a slab of its own and fail here.
        EXPECT_EQ(slab.faces.size(), 2 * slab.vertices.size() - 4);
        EXPECT_GT(signed_volume(slab.vertices, slab.faces), 0.0);
        // A second opinion on every slab of the first fill.
        if (i == 0) {
          if (const auto rep = scan_base_test::admesh(shell_test::to_mesh(slab))) {
            EXPECT_EQ(rep->faults(), "") << rep->text;
          }
        }
      }
      EXPECT_EQ(vertices, f[i].vertices.size());
    }
    // Holds only if at least one fill has more than one slab.
    EXPECT_GT(count, f.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Arches, ShellFixture, ::testing::Values(Arch::Upper, Arch::Lower));

}  // namespace
