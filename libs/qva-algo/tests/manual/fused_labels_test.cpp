#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "fused_arch.hpp"
#include "qva_algo/manual/clean.hpp"
#include "qva_algo/manual/margin.hpp"
#include "qva_algo/manual/region.hpp"

namespace {

using namespace qva_algo;
using manual_fixtures::fused;

// Specks of a tooth's label on the gum and on its neighbour, and gum holes
// inside crowns: cleaning brings the field back to the truth.
TEST(FusedCleaning, SpecksAndHolesAreCleanedBack) {
  for (auto arch : {qva_testkit::Arch::Upper, qva_testkit::Arch::Lower}) {
    const auto& a = fused(arch);
    const auto& truth = a.truth();
    std::vector<uint16_t> labels = truth;
    const auto& seeds = a.fixture->seeds;
    size_t planted = 0;
    for (size_t k = 0; k < seeds.size(); ++k) {
      const uint16_t t = seeds[k].fdi.get();
      const uint32_t top = a.scan->nearest(seeds[k].position).value();
      // A hole at the crown's top.
      for (const auto& [v, d] : a.scan->within(a.vertices[top], 0.6)) labels[v] = 0;
      // A speck of this tooth on its neighbour's flank, and one on the gum
      // 3 mm from the crown's lowest vertex.
      const uint16_t n = seeds[(k + 1) % seeds.size()].fdi.get();
      auto speck = [&](const Vec3& centre, double from, uint16_t on) {
        for (const auto& [v, d] : a.scan->within(centre, from + 1.0)) {
          if (d < from || truth[v] != on) continue;
          const auto ball = a.scan->within(a.vertices[v], 0.5);
          if (std::all_of(ball.begin(), ball.end(), [&](const auto& b) { return truth[b.first] == on; })) {
            for (const auto& b : ball) labels[b.first] = t;
            return true;
          }
        }
        return false;
      };
      ASSERT_TRUE(speck(seeds[(k + 1) % seeds.size()].position, 2.0, n));
      uint32_t low = top;
      for (uint32_t v = 0; v < truth.size(); ++v)
        if (truth[v] == t && a.vertices[v][2] < a.vertices[low][2]) low = v;
      ASSERT_TRUE(speck(a.vertices[low], 3.0, 0));
      planted += 3;
    }
    size_t wrong_before = 0, wrong_after = 0;
    const auto cleaned = manual::clean::clean_labels(labels, *a.scan, std::nullopt, 1, {});
    for (size_t v = 0; v < truth.size(); ++v)
      wrong_before += labels[v] != truth[v], wrong_after += cleaned.labels[v] != truth[v];
    const double agree = 1.0 - double(wrong_after) / double(truth.size());
    EXPECT_GE(agree, 0.99);
    EXPECT_GE(cleaned.islands, planted * 9 / 10);  // two specks may touch each other
    std::printf("[ figures  ] cleaning %s: %zu planted, %zu islands, wrong vertices %zu -> %zu, agreement %.4f\n",
                arch == qva_testkit::Arch::Upper ? "upper" : "lower", planted, cleaned.islands, wrong_before,
                wrong_after, agree);
  }
}

TEST(FusedRegionCheck, SilentOnTrueRegionsAndOnBorderWhenCropped) {
  for (auto arch : {qva_testkit::Arch::Upper, qva_testkit::Arch::Lower}) {
    const auto& a = fused(arch);
    for (const auto& seed : a.fixture->seeds) {
      const auto r = manual::region::check_region(*a.scan, a.truth(), seed.fdi, {});
      EXPECT_TRUE(r.errors.empty() && r.warnings.empty())
          << "tooth " << int(seed.fdi.get()) << ": " << manual::region::report_json(r).dump();
    }
  }
  // The scan cut through the middle of one crown: its region now runs
  // along the open edge.
  const auto& a = fused(qva_testkit::Arch::Lower);
  const auto& seed = a.fixture->seeds[4];
  std::vector<manual::Tri> kept;
  for (const auto& t : a.fixture->mesh.faces)
    if (a.vertices[t[0]][0] < seed.position[0] && a.vertices[t[1]][0] < seed.position[0] &&
        a.vertices[t[2]][0] < seed.position[0])
      kept.push_back(t);
  const auto cropped = manual::Scan::make(a.vertices, kept).value();
  std::vector<uint16_t> labels = a.truth();
  for (size_t v = 0; v < labels.size(); ++v)
    if (a.vertices[v][0] >= seed.position[0]) labels[v] = 0;
  const auto r = manual::region::check_region(cropped, labels, seed.fdi, {});
  ASSERT_FALSE(r.errors.empty());
  ASSERT_TRUE(std::holds_alternative<manual::region::issue::OnBorder>(r.errors[0])) << manual::region::report_json(r).dump();
  std::printf("[ figures  ] cropped tooth %d: %s\n", int(seed.fdi.get()), manual::region::report_json(r).dump().c_str());
}

// Each tooth's margin line is one closed loop near the true outline: the
// midpoints of the mesh edges between the tooth's vertices and the others,
// compared both ways (line to outline and outline to line).
TEST(FusedMarginLine, OneClosedLoopPerToothNearItsOutline) {
  for (auto arch : {qva_testkit::Arch::Upper, qva_testkit::Arch::Lower}) {
    const auto& a = fused(arch);
    const auto& truth = a.truth();
    double worst = 0.0, sum = 0.0, length = 0.0;
    size_t points = 0;
    for (const auto& seed : a.fixture->seeds) {
      const uint16_t t = seed.fdi.get();
      const auto m = manual::margin::margin_line(a.vertices, a.fixture->mesh.faces, truth, t);
      const auto loops = m.polylines();
      ASSERT_EQ(loops.size(), 1u) << "tooth " << t;
      EXPECT_TRUE(loops[0].closed) << "tooth " << t;
      EXPECT_EQ(loops[0].points.size(), m.points.size());
      EXPECT_EQ(m.segments.size(), m.points.size());
      length += m.length();
      std::vector<Vec3> outline;
      for (const auto& f : a.fixture->mesh.faces)
        for (int k = 0; k < 3; ++k) {
          const uint32_t u = f[k], w = f[(k + 1) % 3];
          if ((truth[u] == t) != (truth[w] == t)) outline.push_back(scale(add(a.vertices[u], a.vertices[w]), 0.5));
        }
      auto nearest = [](const Vec3& p, const std::vector<Vec3>& set) {
        double best = INFINITY;
        for (const Vec3& q : set) best = std::min(best, norm(sub(p, q)));
        return best;
      };
      for (const Vec3& p : m.points) {
        const double d = nearest(p, outline);
        worst = std::max(worst, d), sum += d, ++points;
      }
      for (const Vec3& q : outline) worst = std::max(worst, nearest(q, m.points));
    }
    EXPECT_LT(worst, 1.5);  // sharp corners of the painted outline are cut off
    std::printf("[ figures  ] margin lines %s: one closed loop per tooth, mean length %.1f mm; distance to the true "
                "outline mean %.3f mm, max (both ways) %.3f mm\n",
                arch == qva_testkit::Arch::Upper ? "upper" : "lower", length / double(a.fixture->seeds.size()),
                sum / double(points), worst);
  }
}

}  // namespace
