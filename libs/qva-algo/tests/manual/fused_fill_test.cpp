#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "fused_arch.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/manual/fill.hpp"
#include "qva_testkit/check.hpp"

namespace {

using namespace qva_algo;
using manual::fill::CrownFillParams;
using manual_fixtures::fused;

constexpr Vec3 kUp{0.0, 0.0, 1.0};

std::vector<uint16_t> only_label(std::span<const uint16_t> truth, uint16_t label) {
  std::vector<uint16_t> out(truth.size(), 0);
  for (size_t v = 0; v < truth.size(); ++v) out[v] = truth[v] == label ? label : 0;
  return out;
}

// One click at each crown's occlusal centre on an unlabelled scan. Where the
// contact with an unlabelled neighbour is shallow the field runs on into the
// neighbour's crown (nothing fixes it as gum until it carries its label);
// those teeth are listed, the others must match their truth closely.
void fills_every_crown(qva_testkit::Arch arch, size_t max_leaks) {
  const auto& a = fused(arch);
  const std::vector<uint16_t> blank(a.vertices.size(), 0);
  double lowest = 1.0, sum = 0.0;
  std::string leaks;
  size_t leaked = 0;
  for (const auto& seed : a.fixture->seeds) {
    const uint16_t t = seed.fdi.get();
    const auto start = a.scan->nearest(seed.position);
    ASSERT_TRUE(start);
    const auto crown = manual::fill::fill_region(*a.scan, blank, *start, t, kUp, CrownFillParams{});
    std::vector<uint16_t> got(blank.size(), 0);
    size_t foreign = 0;
    for (uint32_t v : crown) got[v] = t, foreign += a.truth()[v] != t && a.truth()[v] != 0;
    const double x = qva_testkit::label_iou(only_label(a.truth(), t), got).at(t);
    lowest = std::min(lowest, x);
    sum += x;
    if (foreign > crown.size() / 10) {
      leaks += " " + std::to_string(t) + " (IoU " + std::to_string(x).substr(0, 5) + ")";
      ++leaked;
      continue;
    }
    EXPECT_GE(x, 0.885) << "tooth " << t;
  }
  EXPECT_LE(leaked, max_leaks) << leaks;
  std::printf("[ figures  ] crown fill IoU %s: min %.3f mean %.3f over %zu teeth; into a neighbour:%s\n",
              arch == qva_testkit::Arch::Upper ? "upper" : "lower", lowest, sum / double(a.fixture->seeds.size()),
              a.fixture->seeds.size(), leaks.empty() ? " none" : leaks.c_str());
}

TEST(FusedCrownFill, OneClickPerToothUpper) { fills_every_crown(qva_testkit::Arch::Upper, 3); }
TEST(FusedCrownFill, OneClickPerToothLower) { fills_every_crown(qva_testkit::Arch::Lower, 0); }

TEST(FusedCrownFill, SameVerticesOnAnyThreadCount) {
  const auto& a = fused(qva_testkit::Arch::Lower);
  const std::vector<uint16_t> blank(a.vertices.size(), 0);
  const auto& seed = a.fixture->seeds[a.fixture->seeds.size() / 2];
  const uint32_t start = a.scan->nearest(seed.position).value();
  const auto runs = qv_jobs::under_thread_counts(
      [&] { return manual::fill::crown_fill(*a.scan, blank, start, seed.fdi, kUp, CrownFillParams{}); });
  ASSERT_FALSE(runs[0].empty());
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

// A tongue of a tooth's label painted onto the gum below the crown the fill
// gave: an erase click on it removes exactly the tongue, a click on the
// crown nothing.
TEST(FusedRegionFill, EraseRemovesExactlyAPlantedSpill) {
  const auto& a = fused(qva_testkit::Arch::Upper);
  for (size_t k : {size_t{3}, size_t{9}}) {
    const auto& seed = a.fixture->seeds[k];
    const uint16_t t = seed.fdi.get();
    const uint32_t click = a.scan->nearest(seed.position).value();
    std::vector<uint16_t> labels(a.vertices.size(), 0);
    const auto crown = manual::fill::fill_region(*a.scan, labels, click, t, kUp, CrownFillParams{});
    ASSERT_FALSE(crown.empty());
    uint32_t low = crown[0];
    for (uint32_t v : crown) {
      labels[v] = t;
      if (a.vertices[v][2] < a.vertices[low][2]) low = v;
    }
    std::vector<uint32_t> spill;
    for (const auto& [v, d] : a.scan->within(a.vertices[low], 1.5))
      if (labels[v] == 0 && a.vertices[v][2] < a.vertices[low][2]) spill.push_back(v);
    std::sort(spill.begin(), spill.end());
    ASSERT_GT(spill.size(), 5u);
    for (uint32_t v : spill) labels[v] = t;
    EXPECT_TRUE(manual::fill::fill_region(*a.scan, labels, click, 0, kUp, CrownFillParams{}).empty());
    EXPECT_EQ(manual::fill::fill_region(*a.scan, labels, spill.back(), 0, kUp, CrownFillParams{}), spill)
        << "tooth " << t;
  }
}

}  // namespace
