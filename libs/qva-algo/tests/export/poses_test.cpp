/*
 * Follows tooth poses from the stage list to a moved scan mesh. local_poses picks the pose in
 * force for each tooth, rest_poses gives the frame it is measured in, and stage_deltas turns
 * stages and rest poses into one rigid move per tooth. deform_scan applies those moves to labelled
 * vertices, while deform_series can also carry the gum along by weights. ScanProvider is then
 * checked against the same chain, stage by stage.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fixture.hpp"
#include "qva_algo/export/poses.hpp"
#include "qva_algo/export/provider.hpp"

namespace qva_algo::export_ {
namespace {

using testing::fdi;

// Quaternions are ordered x, y, z, w, so {0, 0, 0, 1} means no rotation and the pose is a pure
// shift.
Pose at(double x, double y = 0, double z = 0) { return Pose::make({x, y, z}, {0, 0, 0, 1}); }
qva_model::Stage stage(uint32_t index, std::map<Fdi, Pose> poses) { return {index, std::move(poses), {}}; }

TEST(ExportPoses, LocalPosesTakeTheLastStageListingEachTooth) {
  // The stages are deliberately out of order, because the stage index has to decide and not the
  // place in the list. Only between equal indices does the later entry win.
  const std::vector<qva_model::Stage> st{
      stage(3, {{fdi(11), at(3)}}),
      stage(2, {{fdi(11), at(2)}, {fdi(21), at(2)}, {fdi(31), at(9)}}),
      stage(5, {{fdi(21), at(5)}}),
      stage(5, {{fdi(21), at(6)}}),  // stored later, same index: wins
  };
  EXPECT_TRUE(local_poses(st, Arch::Upper, 1).empty());
  // Stage 4 is not listed, so each tooth falls back to its latest earlier entry. Tooth 31 belongs
  // to the lower arch and is left out, which leaves two.
  auto s3 = local_poses(st, Arch::Upper, 4);
  ASSERT_EQ(s3.size(), 2u);
  EXPECT_EQ(s3.at(fdi(11)), at(3));
  EXPECT_EQ(s3.at(fdi(21)), at(2));  // not in stage 3: keeps its stage-2 pose
  EXPECT_EQ(local_poses(st, Arch::Upper, 9).at(fdi(21)), at(6));
  auto lower = local_poses(st, Arch::Lower, 9);
  ASSERT_EQ(lower.size(), 1u);
  EXPECT_EQ(lower.at(fdi(31)), at(9));
}

TEST(ExportPoses, RestPosesMoveTheFrameToTheCentreOfResistance) {
  // Sine and cosine of 45 degrees, the half angle a quaternion needs for a turn of 90 degrees.
  const double s = std::sqrt(0.5);
  std::map<Fdi, qva_model::ToothFrame> frames{
      {fdi(11), {Pose::make({1, 2, 3}, {0, 0, s, s}), {1, 0, 0}}}};
  // The offset (1, 0, 0) is given in the tooth's own frame. The turn makes it (0, 1, 0), and added
  // to (1, 2, 3) it gives (1, 3, 3); the rotation itself is unchanged.
  const Pose r = rest_poses(frames).at(fdi(11));
  EXPECT_NEAR(r.t[0], 1.0, 1e-12);  // (1, 0, 0) turned 90 degrees about z
  EXPECT_NEAR(r.t[1], 3.0, 1e-12);
  EXPECT_NEAR(r.t[2], 3.0, 1e-12);
  EXPECT_NEAR(r.q[2], s, 1e-12);
}

TEST(ExportPoses, TeethMoveInTheirOwnFrameAboutTheirCentre) {
  const testing::ArchData a = testing::make_arch(Arch::Upper);
  std::map<Fdi, Pose> rest = a.rest;
  rest.erase(fdi(21));  // a local pose without a rest pose: no delta
  const double s = std::sqrt(0.5);
  // 11 turns 90 degrees about z around its centre (-6, 4, 1) and moves 1 mm along its own x.
  const std::vector<qva_model::Stage> st{stage(1, {{fdi(11), Pose::make({1, 0, 0}, {0, 0, s, s})}, {fdi(21), at(5)}})};
  // Built by hand and not with a.series(), so that the rest map without tooth 21 is the one in
  // use.
  const ArchSeries series{a.scan, a.labels, rest, a.md_signs, nullptr, Arch::Upper};
  const Deltas d = stage_deltas(series, st, 1);
  ASSERT_EQ(d.size(), 1u);
  // Normals and labels are attached here so that the result can be seen to drop them.
  qv_mesh::TriMesh with_attrs = a.scan;
  with_attrs.vertex_labels = a.labels;
  with_attrs.normals = with_attrs.compute_vertex_normals();
  // The last ten vertices have no label at all; they must stay in place and the label list must
  // not be read past its end.
  const std::vector<uint16_t> short_labels(a.labels.begin(), a.labels.end() - 10);
  const qv_mesh::TriMesh m = deform_scan(with_attrs, short_labels, d);
  EXPECT_FALSE(m.normals || m.vertex_labels || m.face_labels || m.vertex_colors);
  EXPECT_EQ(m.faces, a.scan.faces);
  for (size_t i = 0; i < a.scan.vertices.size(); ++i) {
    const auto& p = a.scan.vertices[i];
    if (i < short_labels.size() && a.labels[i] == 11) {
      // (x, y) -> centre + R (p - centre) + t
      EXPECT_NEAR(m.vertices[i][0], -6.0 - (p[1] - 4.0) + 1.0, 1e-5);
      // For example, a vertex at (-5, 4) ends at (-5, 5): the turn moves its 1 mm offset from x to
      // y, and the shift then adds 1 mm in x.
      EXPECT_NEAR(m.vertices[i][1], 4.0 + (p[0] + 6.0), 1e-5);
      // A turn about z with no shift along z leaves this coordinate exactly as it was, hence no
      // tolerance.
      EXPECT_EQ(m.vertices[i][2], p[2]);
    } else {
      EXPECT_EQ(m.vertices[i], p) << i;  // gum, 21 without a rest pose, beyond the labels
    }
  }
}

TEST(ExportPoses, GumFollowsByItsWeightsAndStillVerticesKeepTheirBits) {
  const testing::ArchData a = testing::make_arch(Arch::Upper);
  GumDeform gum;
  for (const auto& p : a.scan.vertices) gum.rest.push_back({p[0], p[1], p[2]});
  gum.rest.push_back({0, 0, -5});  // a membrane vertex beyond the scan
  // Marks where the scan ends in the rest list: vertices from this index on are membrane and have
  // no counterpart in the scan.
  gum.scan_vertices = a.scan.vertices.size();
  size_t tooth_vertex = 0;
  while (a.labels[tooth_vertex] != 11) ++tooth_vertex;
  // Indices and weights pair up by position: vertex 0 follows tooth 11 fully, vertex 5 by half,
  // and the tooth vertex and the membrane vertex fully.
  gum.prep = {{fdi(11), {0, 5, static_cast<uint32_t>(tooth_vertex), static_cast<uint32_t>(gum.rest.size() - 1)},
               {1.0, 0.5, 1.0, 1.0}}};
  const ArchSeries series = a.series(&gum);
  const std::vector<qva_model::Stage> st{stage(1, {{fdi(11), at(1.0)}})};

  // Stage 0 comes before the only listed stage, so nothing moves.
  const qv_mesh::TriMesh still = deform_series(series, stage_deltas(series, st, 0));
  EXPECT_EQ(still.vertices, a.scan.vertices);

  const qv_mesh::TriMesh m = deform_series(series, stage_deltas(series, st, 1));
  EXPECT_FLOAT_EQ(m.vertices[0][0], a.scan.vertices[0][0] + 1.0f);
  EXPECT_FLOAT_EQ(m.vertices[5][0], a.scan.vertices[5][0] + 0.5f);
  // This vertex carries a gum weight as well as the tooth label; applying both moves would shift
  // it by 2 mm.
  EXPECT_FLOAT_EQ(m.vertices[tooth_vertex][0], a.scan.vertices[tooth_vertex][0] + 1.0f);  // rigid, not twice
  for (size_t i = 0; i < a.scan.vertices.size(); ++i)
    if (i != 0 && i != 5 && a.labels[i] == 0) {
      // Comparing bytes is stricter than comparing values: it would also catch a zero that changed
      // its sign.
      EXPECT_EQ(std::memcmp(&m.vertices[i], &a.scan.vertices[i], sizeof(qv_mesh::Vec3f)), 0) << i;
    }
}

// Lays points out in rows of 30, one unit apart, with two triangles per cell. The last column
// starts no cell, and the bound i + 31 < n keeps every corner inside the list: with 900 points the
// last cell starts at 868 and ends at 899. Missing labels are filled with 0.
qv_mesh::TriMesh gum_grid(size_t n, std::vector<uint16_t> labels) {
  qv_mesh::TriMesh m;
  for (size_t i = 0; i < n; ++i) m.vertices.push_back({static_cast<float>(i % 30), static_cast<float>(i / 30), 0.0f});
  for (uint32_t i = 0; i + 31 < n; ++i)
    if (i % 30 != 29) {
      m.faces.push_back({i, i + 1, i + 30});
      m.faces.push_back({i + 1, i + 31, i + 30});
    }
  labels.resize(n, 0);
  m.vertex_labels = std::move(labels);
  return m;
}

TEST(ExportPoses, GumOfAnotherScanAndLabelsThatAreNoTeeth) {
  auto bad = GumDeform::make(gum_grid(900, {}), 1000, gingiva::Params::defaults());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), gingiva::GingivaError::invalid(
                             "the gingiva has 900 vertices, the scan 1000: it belongs to another scan"));
  // 19, 20 and 56 are not FDI tooth numbers, so no tooth gets gum weights, yet the call succeeds
  // and keeps all rest vertices.
  auto none = GumDeform::make(gum_grid(900, {19, 20, 56, 19}), 900, gingiva::Params::defaults());
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->prep.empty());
  EXPECT_EQ(none->rest.size(), 900u);
  EXPECT_EQ(none->scan_vertices, 900u);
}

}  // namespace
}  // namespace qva_algo::export_

namespace qva_algo::export_ {
namespace {

TEST(ExportScanProvider, ModelsOfTheListedArchOnly) {
  const testing::ArchData lower = testing::make_arch(Arch::Lower);
  const auto st = testing::plan_stages(3, 3);
  const ExportInput in{{lower.series()}, st};
  const ScanProvider p(in);
  for (uint32_t k = 0; k <= 3; ++k) {
    // An arch that is not in the input gives an empty model inside a successful result, not an
    // error.
    EXPECT_FALSE(p.model(Arch::Upper, k).value()) << k;
    auto m = p.model(Arch::Lower, k).value();
    ASSERT_TRUE(m) << k;
    // The provider has to return exactly what the direct calls give for the same stage.
    EXPECT_EQ(*m, deform_series(lower.series(), stage_deltas(lower.series(), st, k)));
    EXPECT_FALSE(p.aligner(Arch::Lower, k).value());
    EXPECT_FALSE(p.reach(Arch::Lower, k));
  }
  EXPECT_EQ(p.model(Arch::Lower, 0).value()->vertices, lower.scan.vertices);
  EXPECT_FALSE(p.passive(Arch::Lower, 3, 4).value());
  EXPECT_TRUE(p.notes().empty());
  EXPECT_FALSE(p.parallel_hint());
}

}  // namespace
}  // namespace qva_algo::export_
