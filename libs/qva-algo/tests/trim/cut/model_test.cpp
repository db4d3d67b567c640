/*
 * Checks how a labelled arch mesh is split into teeth, crowns, margins and borders, and how thick
 * the shell built around it turns out. The splitting is tried on a generated open arch, where
 * whole teeth count as crown, and on a small closed gum box, where the expected crown and margin
 * can be read from the corner coordinates. The shell test samples the signed field along vertical
 * lines, negative meaning inside the wall.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "cut_fixture.hpp"
#include "qva_algo/trim/cut/model.hpp"
#include "qva_testkit/arch.hpp"

namespace qva_algo::trim::model {
namespace {

using qv_case::Fdi;

// Copies the float positions into the double points that parts takes; the order is kept, so faces
// and labels still match by index.
std::vector<Vec3> widened(const qv_mesh::TriMesh& m) {
  std::vector<Vec3> v;
  for (const auto& p : m.vertices) v.push_back({p[0], p[1], p[2]});
  return v;
}

using cut_test::box;

TEST(TrimModelParts, FixtureArchHasFourteenCrownsOutsideTheGum) {
  const auto& fx = qva_testkit::test_arch(qva_testkit::Arch::Lower);
  // No selection set means that every tooth is selected.
  const auto p = parts(widened(fx.mesh), fx.mesh.faces, *fx.mesh.vertex_labels, {}, std::nullopt);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->teeth.size(), 14u);
  for (size_t i = 0; i < p->teeth.size(); ++i) {
    const auto& t = p->teeth[i];
    if (i) {
      // Teeth come out in strictly ascending number, so no number appears twice.
      EXPECT_LT(p->teeth[i - 1].fdi, t.fdi);
    }
    EXPECT_TRUE(t.selected);
    EXPECT_FALSE(t.crown.empty());
    EXPECT_FALSE(t.margin.empty()) << t.fdi.debug();
    // The open scan gum is no closed surface: all tooth points are crown.
    EXPECT_EQ(t.crown.size(), t.points.size());
    double top = -1e9, margin_z = 0.0;
    for (const auto& q : t.crown) top = std::max(top, q[2]);
    // Accumulates the mean height of the margin; dividing inside the loop means an empty margin
    // never divides by zero.
    for (const auto& q : t.margin) margin_z += q[2] / double(t.margin.size());
    EXPECT_GT(top, margin_z + 2.0) << t.fdi.debug();
    EXPECT_NEAR(std::hypot(t.outward[0], t.outward[1]), 1.0, 1e-12);
  }
  // With no roots hidden, dropping them removes nothing, so both meshes have the same faces.
  EXPECT_EQ(p->crown_mesh.faces, p->tooth_mesh.faces);
  EXPECT_FALSE(p->border.empty());
}

TEST(TrimModelParts, ClosedGumHidesTheRootsAndSelectionMarks) {
  // Tooth 11: a column through a closed gum box; tooth 19 is no tooth number.
  const auto gum = box({-5, -5, -5}, {5, 5, 0});
  // The column reaches from z = -3 to 3 and the gum from -5 to 0, so the four lower corners lie
  // inside the gum and the four upper ones outside.
  auto tooth = box({-1, -1, -3}, {1, 1, 3});
  std::vector<Vec3> v = widened(gum);
  const auto tv = widened(tooth);
  v.insert(v.end(), tv.begin(), tv.end());
  std::vector<qv_mesh::Face> f = gum.faces;
  // The tooth's vertices follow the gum's 8, so its face indices move up by 8; the stray triangle
  // then takes 16 to 18.
  for (auto t : tooth.faces) f.push_back({t[0] + 8, t[1] + 8, t[2] + 8});
  v.push_back({20, 20, 1});
  v.push_back({21, 20, 1});
  v.push_back({20, 21, 1});
  f.push_back({16, 17, 18});
  std::vector<uint16_t> labels(19, 0);
  for (size_t i = 8; i < 16; ++i) labels[i] = 11;
  labels[16] = labels[17] = labels[18] = 19;
  const std::set<Fdi> sel{*Fdi::try_from(21)};
  // The set names 21 alone, so tooth 11 is still returned but marked as not selected.
  const auto p = parts(v, f, labels, {}, sel);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->teeth.size(), 1u);
  const auto& t = p->teeth[0];
  EXPECT_EQ(t.points.size(), 8u);
  EXPECT_EQ(t.crown.size(), 4u);  // the upper corners stand out of the gum
  for (const auto& q : t.crown) EXPECT_EQ(q[2], 3.0);
  EXPECT_FALSE(t.selected);
  // Margins: where a crown-to-root edge enters the gum top at z = 0.
  ASSERT_FALSE(t.margin.empty());
  for (const auto& q : t.margin) EXPECT_NEAR(q[2], 0.0, 1e-6);
  EXPECT_EQ(p->border.size(), 3u);  // the stray triangle
  // The gum box is closed, which is what lets inside tell hidden points from visible ones.
  EXPECT_TRUE(open_edges(gum.faces).empty());
  EXPECT_TRUE(inside(*qv_geom::bvh::Bvh::build(gum), {0, 0, -2}));
  EXPECT_FALSE(inside(*qv_geom::bvh::Bvh::build(gum), {0, 0, 2}));
  // Outward falls back to +y when the centroid sits on the arch centre.
  labels[16] = labels[17] = labels[18] = 0;
  EXPECT_EQ(parts(v, f, labels, {}, sel)->teeth[0].outward, (Vec3{0, 1, 0}));
}

// Each input breaks one rule and keeps the others: a face naming vertex 3 of three, four labels
// for three vertices, and a coordinate that is not a number. Errors come back as values, so
// callers can report them.
TEST(TrimModelParts, ProjectFileInputIsValidated) {
  const std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const std::vector<qv_mesh::Face> bad{{0, 1, 3}};
  const std::vector<uint16_t> labels{11, 11, 11};
  EXPECT_EQ(parts(v, bad, labels, {}, std::nullopt).error().kind, TrimError::Kind::InvalidInput);
  const std::vector<uint16_t> many(4, 11);
  const std::vector<qv_mesh::Face> ok{{0, 1, 2}};
  EXPECT_EQ(parts(v, ok, many, {}, std::nullopt).error().kind, TrimError::Kind::InvalidInput);
  const std::vector<Vec3> nan{{0, 0, 0}, {1, 0, 0}, {0, std::nan(""), 0}};
  EXPECT_FALSE(parts(nan, ok, labels, {}, std::nullopt));
}

TEST(TrimUntrimmedShell, WallThicknessWithinOneVoxel) {
  qva_testkit::ArchParams ap;
  ap.arch = qva_testkit::Arch::Lower;
  ap.closed = true;
  ap.target_faces = qva_testkit::kMinFaces;
  const auto fx = qva_testkit::make_arch(ap);
  ASSERT_TRUE(fx);
  const double voxel = 0.3, clearance = 0.3, thickness = 0.9;
  const auto shell = untrimmed_shell(fx->mesh, voxel, 0.0, clearance, thickness, nullptr, 0.0);
  ASSERT_TRUE(shell) << shell.error().message();
  // Along vertical lines through the crown tops, the wall starts clearance
  // above the crown and is thickness deep there (flat enough at the top).
  const auto& labels = *fx->mesh.vertex_labels;
  // Highest vertex per label, skipping label 0. The contains test must come first, because
  // operator[] would insert index 0 for a new label and compare against vertex 0.
  std::map<uint16_t, size_t> top;
  for (size_t i = 0; i < labels.size(); ++i)
    if (labels[i] && (!top.contains(labels[i]) || fx->mesh.vertices[i][2] > fx->mesh.vertices[top[labels[i]]][2]))
      top[labels[i]] = i;
  ASSERT_EQ(top.size(), 14u);
  for (const auto& [l, i] : top) {
    const auto& p = fx->mesh.vertices[i];
    // Scan down from above for the wall's extent.
    double enter = NAN, leave = NAN;
    // The scan starts 3 mm above the crown, beyond the wall's expected outer side at 0.3 + 0.9 =
    // 1.2 mm, so the first negative sample is the outer face and the next non-negative one the
    // inner face.
    for (double z = p[2] + 3.0; z > p[2] - 1.0; z -= 0.005) {
      const bool in = shell->sample({p[0], p[1], float(z)}) < 0.0f;
      if (in && std::isnan(enter)) enter = z;
      if (!in && !std::isnan(enter)) {
        leave = z;
        break;
      }
    }
    // A missing inner face covers both failures: the wall was never met, or it did not end within
    // the scan.
    ASSERT_FALSE(std::isnan(leave)) << l;
    EXPECT_NEAR(enter - leave, thickness, voxel) << l;
    EXPECT_NEAR(leave - p[2], clearance, voxel) << l;
  }
  // A voxel of 0.001 mm is refused as invalid input.
  EXPECT_EQ(untrimmed_shell(fx->mesh, 0.001, 0.0, clearance, thickness, nullptr, 0.0).error().kind,
            TrimError::Kind::InvalidInput);
}

}  // namespace
}  // namespace qva_algo::trim::model
