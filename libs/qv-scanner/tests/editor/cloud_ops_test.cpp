/*
 * Checks the edit operations on a point cloud from three sides: reading them from JSON, applying
 * them through a ScanEditor, and measuring how well the two outlier filters find planted points.
 * The JSON cases go through the controller's parameter parser, so the messages they expect carry
 * its prefix. The apply cases share one editor from start to end, so each expected point count
 * depends on the deletions before it. The filter case builds its own cloud with known outliers,
 * calls the filters directly, then repeats them through the editor and compares the counts.
 */
#include "qv_scanner/editor/cloud_ops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <set>

#include "qv_geom/cloud.hpp"
#include "qv_mesh/io.hpp"
#include "qv_scanner/control/controller.hpp"
#include "../support.hpp"

namespace qv_scanner::editor {
namespace {

using qv_json::Value;
using scanner_test::kNever;

using scanner_test::json;

// Point i sits at x = i * 0.1 on a straight line, so the tests can work out by hand which indices
// a box or plane takes.
qv_mesh::PointCloud line_cloud(size_t n) {
  qv_mesh::PointCloud c;
  for (size_t i = 0; i < n; ++i) c.points.push_back({float(i) * 0.1f, 0.0f, 0.0f});
  return c;
}

// Gives "(ok)" when the text parses, so a case that should be refused but is not shows up as a
// plain string mismatch.
std::string read_cloud_error(std::string_view text) {
  auto r = control::parse<control::CloudParams>(json(text));
  return r ? std::string("(ok)") : r.error().message();
}

TEST(CloudOpJson, ReadsTaggedObjectsAndArrays) {
  // The tag need not come first, and `k`, which Downsample does not have, is skipped without an
  // error.
  auto r = control::parse<control::CloudParams>(json(R"({"op": {"voxel_mm": 0.5, "op": "downsample", "k": 3}})"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->op, CloudOp(cloud_op::Downsample{0.5f}));
  // In the array form the name comes first and the fields follow in declaration order.
  auto a = control::parse<control::CloudParams>(json(R"({"op": ["smooth", 8, 2, 0.5]})"));
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->op, CloudOp(cloud_op::Smooth{8, 2, 0.5f}));
  // Written and read back.
  const CloudOp box = cloud_op::DeleteAabb{{0, 1, 2}, {3, 4, 5}};
  EXPECT_EQ(qv_json::read<CloudOp>(qv_json::to_value(box).value()).value(), box);

  struct Bad {
    const char* text;
    const char* message;
  };
  // A null message means the text must be refused but its wording is left open. Lengths in the
  // array messages count the fields after the name: ["remove-statistical", 3] has length 1.
  for (const auto& b : std::vector<Bad>{
           {R"({"op": {"voxel_mm": 1}})", "invalid parameter: missing field `op`"},
           {R"({"op": {"op": "blur"}})",
            "invalid parameter: unknown variant `blur`, expected one of `downsample`, `remove-statistical`, "
            "`remove-radius`, `isolate`, `smooth`, `delete-aabb`, `delete-sphere`, `delete-plane`, "
            "`delete-indices`, `estimate-normals`"},
           {R"({"op": {"op": "smooth", "k": 3, "strength": 1}})", "invalid parameter: missing field `iterations`"},
           {R"({"op": ["remove-statistical", 3]})",
            "invalid parameter: invalid length 1, expected struct variant CloudOp::RemoveStatistical with 2 elements"},
           {R"({"op": ["isolate"]})", "invalid parameter: invalid length 0, expected struct variant CloudOp::Isolate with 1 element"},
           {R"({"op": []})", "invalid parameter: missing field `op`"},
           {R"({"op": {"op": "delete-indices", "indices": [-1]}})", nullptr},
           {R"({"op": {"op": "delete-sphere", "center": [1, 2], "radius_mm": 1}})", nullptr},
           {R"({"op": 3})", nullptr},
           {R"({"op": {"op": "isolate", "radius_mm": 1}, "extra": 1})", nullptr},
       }) {
    const auto e = read_cloud_error(b.text);
    EXPECT_NE(e, "(ok)") << b.text;
    if (b.message) {
      EXPECT_EQ(e, b.message) << b.text;
    }
  }
  EXPECT_NE(read_cloud_error(R"({"op": 3})").find("internally tagged enum CloudOp"), std::string::npos);
}

TEST(CloudOpApply, ChecksAndSelections) {
  ScanEditor e(line_cloud(500));
  struct Bad {
    CloudOp op;
    const char* message;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Where two fields are bad, the expected message fixes which is checked first: k before
  // std_ratio, but strength before k. Squaring 1e-30 gives 0 in float, and a normal that short is
  // refused as zero. Of the indices 500 and 501 the first one out of range is named.
  for (const auto& b : std::vector<Bad>{
           {cloud_op::Downsample{0.0f}, "invalid parameter: voxel_mm must be > 0 (got 0)"},
           {cloud_op::Downsample{-0.0f}, "invalid parameter: voxel_mm must be > 0 (got -0)"},
           {cloud_op::RemoveStatistical{0, -2.5f}, "invalid parameter: k must be >= 1"},
           {cloud_op::RemoveStatistical{4, -2.5f}, "invalid parameter: std_ratio must be > 0 (got -2.5)"},
           {cloud_op::RemoveRadius{inf, 2}, "invalid parameter: radius_mm must be > 0 (got inf)"},
           {cloud_op::Smooth{0, 1, 1.5f}, "invalid parameter: strength 1.5 not in [0, 1]"},
           {cloud_op::Smooth{0, 1, 0.5f}, "invalid parameter: k must be >= 1"},
           {cloud_op::DeleteAabb{{0, 0, 0}, {inf, 0, 0}}, "invalid parameter: max must be finite"},
           {cloud_op::DeleteSphere{{0, std::nanf(""), 0}, 1.0f}, "invalid parameter: center must be finite"},
           {cloud_op::DeletePlane{{0, 0, 0}, {1e-30f, 0, 0}}, "invalid parameter: normal must not be zero"},
           {cloud_op::DeleteIndices{{1, 500, 501}}, "invalid parameter: index 500 out of range (500 points)"},
       }) {
    auto r = apply_cloud(e, b.op, kNever);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), b.message);
  }
  // None of the refused operations may leave an undo step behind.
  EXPECT_FALSE(e.can_undo());

  // A mesh is put in place so that the next lines can tell an edit that drops it from one that
  // leaves it alone.
  ASSERT_TRUE(e.replace_mesh(qv_mesh::TriMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}})));
  const size_t depth = e.undo_depth();
  // Deleting nothing succeeds but is no edit: no undo step is added and the mesh stays.
  EXPECT_EQ(*apply_cloud(e, cloud_op::DeleteIndices{{}}, kNever), json(R"({"points": 500, "removed": 0})"));
  EXPECT_EQ(e.undo_depth(), depth);
  EXPECT_NE(e.mesh(), nullptr);
  // Index 3 is given twice but counts once, so 500 - 2 = 498 points stay.
  EXPECT_EQ(*apply_cloud(e, cloud_op::DeleteIndices{{3, 3, 1}}, kNever), json(R"({"points": 498, "removed": 2})"));
  // With indices 1 and 3 gone, position 1 holds the old point 2, at x = 0.2.
  EXPECT_EQ(e.cloud().points[1][0], 0.2f);  // the rest keep their order
  EXPECT_EQ(e.mesh(), nullptr);
  // Swapped corners delete the same points; the faces of the box count as inside.
  auto box = apply_cloud(e, cloud_op::DeleteAabb{{1.0f, 1, 1}, {0.5f, -1, -1}}, kNever);
  // Old indices 5 to 10 lie at x = 0.5 to 1.0, six points with both ends counted.
  EXPECT_EQ(box->at("removed"), 6);
  // Points beyond the plane on the side of the normal go, and the normal need not have unit
  // length. Old indices 0 to 100 reach x = 10; eight of them are already deleted, which leaves 101
  // - 8 = 93, so the point exactly on the plane stays.
  EXPECT_EQ(apply_cloud(e, cloud_op::DeletePlane{{10.0f, 0, 0}, {2, 0, 0}}, kNever)->at("points"), 93);

  // Huge neighbour counts are clamped, never wrapped; cancelling the smoothing stores nothing.
  constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();
  // At the largest uint64 value even k + 1 would wrap to 0, while the cloud has just 93 points.
  ASSERT_TRUE(apply_cloud(e, cloud_op::Smooth{kHuge, 1, 0.5f}, kNever));
  ASSERT_TRUE(apply_cloud(e, cloud_op::EstimateNormals{kHuge}, kNever));
  EXPECT_TRUE(e.cloud().normals);
  ASSERT_TRUE(apply_cloud(e, cloud_op::RemoveStatistical{kHuge, 1.0f}, kNever));
  const size_t before = e.undo_depth();
  EXPECT_EQ(apply_cloud(e, cloud_op::Smooth{8, 3, 0.5f}, [] { return true; }).error().code(), "cancelled");
  EXPECT_EQ(e.undo_depth(), before);
  // An empty cloud is an error even for the empty deletion that passes as a no-op on a filled one.
  ScanEditor empty(qv_mesh::PointCloud{});
  EXPECT_EQ(apply_cloud(empty, cloud_op::DeleteIndices{{}}, kNever).error().message(), "nothing to process: cloud");
}

// Points sampled evenly (by area) from the demonstration arch, with every
// 401st pushed 5 mm off the surface along its normal: each filter finds them.
TEST(CloudOpApply, OutlierFiltersOnTheArch) {
  auto mesh = qv_mesh::io::read_with(QV_SAMPLE_STL, qv_mesh::io::MeshFormat::Stl, 1e-4f);
  ASSERT_TRUE(mesh) << mesh.error().message();
  mesh->update_normals();
  // The fixed seed gives the same samples on each run, which the precision and recall limits below
  // rely on.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  // Samples per unit of area, chosen so that the whole surface gets about 40,000 points.
  const float per_mm2 = 40000.0f / mesh->area();
  qv_mesh::PointCloud cloud;
  std::vector<qv_mesh::Vec3f> normals;
  // Carries the fraction of a sample left over from one face to the next. At 0.4 samples per face
  // the third face reaches 1.2, emits one point and passes on 0.2; without this, small faces would
  // get no points at all.
  float carry = 0.0f;
  for (size_t f = 0; f < mesh->faces.size(); ++f) {
    carry += mesh->face_area(f) * per_mm2;
    const auto t = mesh->triangle(f);
    for (; carry >= 1.0f; carry -= 1.0f) {
      float a = u(rng), b = u(rng);
      // Folds the far half of the unit square back into the triangle: (0.8, 0.6) becomes (0.2,
      // 0.4). This keeps the spread even without drawing again.
      if (a + b > 1.0f) a = 1.0f - a, b = 1.0f - b;
      qv_mesh::Vec3f p;
      for (int k = 0; k < 3; ++k) p[k] = t[0][k] + a * (t[1][k] - t[0][k]) + b * (t[2][k] - t[0][k]);
      cloud.points.push_back(p);
      // Runs parallel to cloud.points, so entry i is the normal of the face that point i came
      // from.
      normals.push_back(mesh->face_normal(f));
    }
  }
  // A pushed point that lands near another part of the arch (between teeth)
  // is no outlier; only those 2 mm clear of every sample are injected.
  const auto index = qv_geom::cloud::index_of(cloud.points);
  // Indices of the points really moved, against which both filters are scored.
  std::set<uint32_t> truth;
  // Some 40,000 points at a stride of 401 give about 100 candidates, of which at least 50 must
  // survive the clearance check.
  for (uint32_t i = 17; i < cloud.points.size(); i += 401) {
    const auto& n = normals[i];
    qv_mesh::Vec3f p = cloud.points[i];
    for (int a = 0; a < 3; ++a) p[a] += 5.0f * n[a];
    const auto near = index.nearest(p);
    if (!near || near->dist < 2.0f) continue;
    cloud.points[i] = p;
    truth.insert(i);
  }
  ASSERT_GE(truth.size(), 50u);
  struct Filter {
    const char* name;
    CloudOp op;
  };
  for (const auto& f : {Filter{"statistical k=16 std=2", cloud_op::RemoveStatistical{16, 2.0f}},
                        Filter{"radius 1 mm, 4 neighbours", cloud_op::RemoveRadius{1.0f, 4}}}) {
    std::vector<uint32_t> removed;
    // The direct call must use the same settings as the operation, or the comparison with the
    // editor below means nothing; the literal 4 repeats the neighbour count in the table.
    if (auto* s = std::get_if<cloud_op::RemoveStatistical>(&f.op))
      removed = qv_geom::cloud::statistical_outliers(cloud, s->k, s->std_ratio);
    else
      removed = qv_geom::cloud::radius_outliers(cloud, std::get<cloud_op::RemoveRadius>(f.op).radius_mm, 4);
    size_t hit = 0;
    for (uint32_t i : removed) hit += truth.count(i);
    // Precision is the share of removed points that were planted, recall the share of planted
    // points that were removed. With 100 planted and 95 removed, 90 of them planted, they are
    // 0.947 and 0.9. Removing nothing scores 0 rather than dividing by zero.
    const double precision = removed.empty() ? 0.0 : double(hit) / double(removed.size());
    const double recall = double(hit) / double(truth.size());
    std::printf("%s: %zu outliers, %zu removed, precision %.3f, recall %.3f\n", f.name, truth.size(), removed.size(),
                precision, recall);
    EXPECT_GE(recall, 0.9) << f.name;
    EXPECT_GE(precision, 0.9) << f.name;
    // Through the editor: the same count goes.
    ScanEditor e(cloud);
    auto r = apply_cloud(e, f.op, kNever);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->at("removed"), removed.size());
  }
}

}  // namespace
}  // namespace qv_scanner::editor
