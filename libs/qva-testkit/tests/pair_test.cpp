/*
 * Checks an upper and a lower arch placed in occlusion, and bite scans made from them. The default
 * pair is built once and shared by the tests that do not vary its parameters. Bite vertices are
 * carried back into the pair's coordinates with the scan's known pose and compared with the arches
 * there, so a wrong pose shows up as distance. The last test builds its own pair to compare
 * results across thread counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include "qv_jobs/thread_counts.hpp"
#include "qv_mesh/solid.hpp"
#include "qva_testkit/pair.hpp"

namespace {

using namespace qva_testkit;
using qva_algo::Vec3;

const ArchPair& test_pair() {
  // A local static is built on the first call and reused, so the tests must treat it as read only.
  static const ArchPair p = *make_pair(PairParams{});
  return p;
}

// Lowest or highest z among the vertices of one tooth position on both sides: pos 6 takes labels
// 16 and 26 in the upper arch, 36 and 46 in the lower. Gum is excluded by l being 0. If nothing
// matches, the extreme start value comes back and the comparison fails.
double top(const ArchFixture& f, unsigned pos, bool lowest) {
  double z = lowest ? 1e9 : -1e9;
  for (size_t i = 0; i < f.mesh.vertices.size(); ++i) {
    const uint16_t l = (*f.mesh.vertex_labels)[i];
    if (l && l % 10u == pos) z = lowest ? std::min(z, double(f.mesh.vertices[i][2])) : std::max(z, double(f.mesh.vertices[i][2]));
  }
  return z;
}

TEST(ArchPair, UpperTurnedOntoTheLowerInOcclusion) {
  const ArchPair& p = test_pair();
  // The pose is the truth of how make_arch's upper arch was moved.
  ArchParams up;
  up.seed = 2;
  // Exact equality: moving a separately built arch by the reported pose must reproduce the stored
  // one, not just come close.
  EXPECT_EQ(transformed(*make_arch(up), p.upper_to_pair), p.upper);
  // The upper arch is turned over, so its long axes point down while the lower ones point up.
  for (const auto& [fdi, t] : p.upper.teeth) EXPECT_LT(t.frame.pose.apply_vector({0, 0, 1})[2], -0.9) << fdi.get();
  for (const auto& [fdi, t] : p.lower.teeth) EXPECT_GT(t.frame.pose.apply_vector({0, 0, 1})[2], 0.9) << fdi.get();
  // The patient's right towards +x in both arches.
  for (const auto* f : {&p.upper, &p.lower})
    for (const auto& s : f->seeds) EXPECT_EQ(s.position[0] > 0, qva_algo::anatomy::is_right(s.fdi)) << s.fdi.get();
  // First molars meet: upper cusps down on the lower crowns' height, within the cusps' relief.
  EXPECT_NEAR(top(p.upper, 6, true), top(p.lower, 6, false), 1.0);
  // The upper central incisors stand in front of the lower ones and overlap them vertically.
  auto seed = [&](const ArchFixture& f, int n) {
    for (const auto& s : f.seeds)
      if (s.fdi.get() == n) return s.position;
    return Vec3{};
  };
  EXPECT_GT(seed(p.upper, 11)[1], seed(p.lower, 41)[1] + 1.0);
  // The upper seed lies below the lower one, which is the vertical overlap.
  EXPECT_LT(seed(p.upper, 11)[2], seed(p.lower, 41)[2]);
}

// Nearest vertex distances through a 1 mm hash.
struct NearestIndex {
  std::map<std::tuple<int, int, int>, std::vector<std::pair<Vec3, int>>> cells;
  void add(const qv_mesh::TriMesh& m, int tag) {
    for (const auto& v : m.vertices)
      cells[{int(std::floor(v[0])), int(std::floor(v[1])), int(std::floor(v[2]))}].push_back({{v[0], v[1], v[2]}, tag});
  }
  std::pair<double, int> nearest(const Vec3& p) const {
    // Searches the point's cell and its 26 neighbours, which covers everything within 1 mm. A
    // larger result may not be the true nearest, and with no vertex in reach it is infinity with
    // tag -1; the test below merely asks whether the distance exceeds 1.
    double best = std::numeric_limits<double>::infinity();
    int tag = -1;
    const int x = int(std::floor(p[0])), y = int(std::floor(p[1])), z = int(std::floor(p[2]));
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          auto it = cells.find({x + dx, y + dy, z + dz});
          if (it == cells.end()) continue;
          for (const auto& [q, t] : it->second) {
            const double d = std::hypot(q[0] - p[0], q[1] - p[1], q[2] - p[2]);
            if (d < best) {
              best = d;
              tag = t;
            }
          }
        }
    return {best, tag};
  }
};

TEST(BiteScan, BuccalPatchOfBothArchesWithItsTruth) {
  const ArchPair& p = test_pair();
  for (bool right : {true, false}) {
    BiteParams bp;
    bp.right = right;
    const BiteScan b = make_bite(p, bp);
    const qv_mesh::SolidTopology t = qv_mesh::solid_topology(b.mesh);
    EXPECT_EQ(t.components, 1u);
    EXPECT_GT(t.boundary_edges, 0u);
    EXPECT_EQ(t.non_manifold_edges, 0u);
    EXPECT_EQ(t.flipped_edges, 0u);
    EXPECT_GT(b.mesh.faces.size(), 5000u);
    // In its own coordinates: the truth moves it tens of degrees.
    EXPECT_LT(std::fabs(b.to_pair.q[3]), std::cos(0.5 * 14.0 * 3.14159265 / 180.0));
    NearestIndex index;
    index.add(p.lower.mesh, 0);
    index.add(p.upper.mesh, 1);
    size_t upper = 0, far = 0;
    for (const auto& v : b.mesh.vertices) {
      const auto [d, tag] = index.nearest(b.to_pair.apply_point({v[0], v[1], v[2]}));
      far += d > 1.0;
      upper += tag == 1;
    }
    const size_t n = b.mesh.vertices.size();
    // For 10,000 vertices, fewer than 100 may lie farther than 1 mm from both arches, and between
    // 2,001 and 7,999 must be nearest to the upper one.
    EXPECT_LT(far, n / 100) << "of " << n;
    EXPECT_GT(upper, n / 5);
    EXPECT_LT(upper, n - n / 5);
    // Faces look at the scanner, which sits on the buccal side.
    const qv_mesh::Vec3f nrm = b.mesh.face_normal(b.mesh.faces.size() / 2);
    const Vec3 world = b.to_pair.apply_vector({nrm[0], nrm[1], nrm[2]});
    EXPECT_EQ(world[0] > 0, right);
  }
}

TEST(ArchPair, SameBytesOnAnyThreadCount) {
  PairParams pp;
  pp.seed = 4;
  pp.target_faces = 20'000;
  const auto runs = qv_jobs::under_thread_counts([&] {
    const ArchPair p = *make_pair(pp);
    // The bite is made inside the measured function, so its construction is compared across thread
    // counts as well.
    return std::pair{p, make_bite(p, BiteParams{})};
  });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

}  // namespace
