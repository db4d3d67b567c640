/*
 * Runs the whole building of study model bases on a fixture pair of scans, then tests the common
 * frame and the tooth measurements beneath it. The main path goes from two optional arches and
 * Params through run to the meshes and a Report, which the cases compare with each other and with
 * the parameters. Paired, single and unpaired arches are covered, as are refused inputs and the
 * exact warning texts. The frame cases call common_frame directly and take labels away step by
 * step to force its fallbacks.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fmt/format.h"
#include "qv_mesh/solid.hpp"
#include "study_fixture.hpp"

namespace qva_algo::study_base {
namespace {

using testing::pair_input;

// Returns the same instant on each call, so elapsed times are exactly 0 and a.seconds can be
// compared for equality.
const Clock kFixed = [] { return std::chrono::steady_clock::time_point{}; };

Params coarse(Style s) {
  Params p;
  p.style = s;
  p.voxel_mm = 0.5;
  p.tolerance_mm = 0;  // the reduction is the shell build's, tested there
  return p;
}

// Builds the pair in one style and holds each model to the same demands: one closed piece without
// tunnels, angles within one degree of the design, and no warnings. The backs of the two models
// must then line up within one degree and 0.5 mm.
void check_pair(Style style) {
  const auto& in = pair_input();
  {
    const Params params = coarse(style);
    auto out = run(in.upper(), in.lower(), params, kFixed);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    const Report& r = out->report;
    EXPECT_TRUE(r.paired);
    ASSERT_TRUE(out->upper && out->lower);
    for (const auto& w : r.warnings) ADD_FAILURE() << w.code << ": " << w.detail;
    for (const auto& [name, a] : r.arches) {
      SCOPED_TRACE(name);
      const qv_mesh::TriMesh& m = name == "upper" ? *out->upper : *out->lower;
      EXPECT_TRUE(a.watertight);
      EXPECT_EQ(a.components, 1u);
      EXPECT_EQ(a.genus, std::optional<int64_t>(0));
      EXPECT_EQ(a.seconds, 0.0);
      // Walks the design angles and looks each up among the measured ones, so an angle that was
      // designed but not measured fails too.
      for (const auto& [label, deg] : a.design_angles_deg) {
        const auto it = a.measured_angles_deg.find(label);
        ASSERT_NE(it, a.measured_angles_deg.end()) << label;
        EXPECT_NEAR(it->second, deg, 1.0) << label;
      }
      EXPECT_LT(a.base_tilt_deg, 1.0);
      const std::string rep = testing::admesh_report(m, name);
      // An empty report skips this second opinion; the checks above still stand on their own.
      if (!rep.empty()) {
        EXPECT_EQ(testing::admesh_value(rep, "Number of parts"), 1) << rep;
        EXPECT_EQ(testing::admesh_value(rep, "Edges fixed"), 0) << rep;
        EXPECT_EQ(testing::admesh_value(rep, "Facets added"), 0) << rep;
        EXPECT_EQ(testing::admesh_value(rep, "Backwards edges"), 0) << rep;
        EXPECT_GT(testing::admesh_value(rep, "Volume"), 0) << rep;
      }
    }
    ASSERT_TRUE(r.back_coplanarity_deg && r.back_offset_mm);
    EXPECT_LT(*r.back_coplanarity_deg, 1.0);
    EXPECT_LT(*r.back_offset_mm, 0.5);
    ASSERT_TRUE(r.total_height_mm);
    // The exact 70 mm is the default total height and is demanded of the Abo style alone.
    if (style == Style::Abo) {
      EXPECT_DOUBLE_EQ(*r.total_height_mm, 70.0);
    }
  }
}

TEST(StudyBaseRun, PairInOcclusionAbo) { check_pair(Style::Abo); }
TEST(StudyBaseRun, PairInOcclusionEuropean) { check_pair(Style::European); }

}  // namespace
}  // namespace qva_algo::study_base

namespace qva_algo::study_base {
namespace {

using testing::pair_input;

// Coarse: these cases look at the structure of the result, not its angles.
Params quick(Style s) {
  Params p;
  p.style = s;
  p.voxel_mm = 0.8;
  p.tolerance_mm = 0;
  return p;
}

// Each refusal is matched by its message. Where an input has two faults, the expected text also
// fixes which check comes first.
TEST(StudyBaseRun, InputErrors) {
  const auto& in = pair_input();
  const Params p = quick(Style::European);
  EXPECT_EQ(run(std::nullopt, std::nullopt, p).error().message(), "no arch to base");
  Params bad = p;
  bad.voxel_mm = 0;
  // Both arches are absent here as well, so this shows that the parameters are checked before the
  // arches.
  EXPECT_EQ(run(std::nullopt, std::nullopt, bad).error().message(), "voxel_mm must be positive, got 0");
  // Resource ceilings: the protection disc and the voxels of a model's box.
  bad = p;
  bad.sulcus_reach_mm = 1e6;
  EXPECT_EQ(run(in.upper(), in.lower(), bad).error().message(), "sulcus_reach_mm must be at most 50, got 1000000");
  bad = p;
  bad.voxel_mm = 0.001;
  // The message is searched for its advice only, because the rest of its text is not fixed here.
  const auto fine = run(std::nullopt, in.lower(), bad);
  ASSERT_FALSE(fine.has_value());
  EXPECT_NE(fine.error().message().find("use a coarser voxel_mm"), std::string::npos) << fine.error().message();

  const std::vector<uint16_t> ten(10, 11);
  qv_mesh::TriMesh twelve;
  twelve.vertices.assign(12, {0, 0, 0});
  // The mesh is passed by address, so the local meshes in this test must outlive the calls to run.
  ArchInput u{&twelve, ten, in.upper_frame};
  const std::vector<uint16_t> zeros(in.lower_labels.size(), 0);
  ArchInput l{&in.pair.lower.mesh, zeros, in.lower_frame};
  // The lower labels are all zero too, yet the label count of the upper arch is reported first.
  EXPECT_EQ(run(u, l, p).error().message(), "the upper labels have 10 entries for 12 vertices");
  EXPECT_EQ(run(in.upper(), l, p).error().message(),
            "the lower scan has no labelled tooth: run the segmentation first");

  // Faces naming missing vertices and coordinates that are not finite are refused.
  qv_mesh::TriMesh broken = in.pair.lower.mesh;
  // The vertex count is one past the last valid index, the smallest value that is out of range.
  broken.faces[7][1] = static_cast<uint32_t>(broken.vertices.size());
  ArchInput b{&broken, in.lower_labels, in.lower_frame};
  EXPECT_EQ(run(std::nullopt, b, p).error().message(),
            "the lower scan has face 7 referring to a vertex out of range");
  qv_mesh::TriMesh nan = in.pair.lower.mesh;
  nan.vertices[3][2] = std::nanf("");
  ArchInput n{&nan, in.lower_labels, in.lower_frame};
  EXPECT_EQ(run(std::nullopt, n, p).error().message(),
            "the lower scan has vertex 3 with a coordinate that is not finite");

  // A frame that cannot give a common frame: a zero normal, or a normal along the incisor direction.
  for (const auto& edit : std::vector<void (*)(frame::ArchFrame&)>{
           [](frame::ArchFrame& f) { f.n = {0, 0, 0}; }, [](frame::ArchFrame& f) { f.n = {0, 0, 0}, f.y = {0, 0, 0}; }}) {
    ArchInput z = in.lower();
    edit(z.frame);
    // One labelled vertex: no tooth pair, so the raphe must come from the frame.
    std::vector<uint16_t> one(in.lower_labels.size(), 0);
    one[0] = 31;
    z.labels = one;
    const auto r = run(std::nullopt, z, p);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "the common frame of the study models is not finite: check the arch frames (occlusal normal, incisor "
              "direction) and the scans");
  }
}

TEST(StudyBaseRun, SingleAndUnpairedArches) {
  const auto& in = pair_input();
  const Params p = quick(Style::European);
  auto one = run(in.upper(), std::nullopt, p);
  ASSERT_TRUE(one.has_value()) << one.error().message();
  const Report& r = one->report;
  EXPECT_FALSE(r.paired);
  EXPECT_EQ(r.arches.size(), 1u);
  EXPECT_TRUE(r.arches.contains("upper"));
  EXPECT_FALSE(one->lower.has_value());
  ASSERT_FALSE(r.warnings.empty());
  // The single-arch warning has to come first in the list; others may follow it.
  EXPECT_EQ(r.warnings[0],
            (Warning{"single_arch", "upper", "only one arch: the back plane and the outline come from it alone"}));
  const qv_json::Value j = to_json(r);
  // These values need two models, so a single arch writes them as null rather than 0.
  for (const char* k : {"total_height_mm", "measured_total_height_mm", "back_coplanarity_deg", "back_offset_mm"})
    EXPECT_TRUE(j[k].is_null()) << k;
  const ArchReport& a = r.arches.at("upper");
  EXPECT_TRUE(a.watertight);
  EXPECT_EQ(a.genus, std::optional<int64_t>(0));
  // The allowance is 0.5 mm plus one voxel, 1.3 mm at this grid.
  EXPECT_NEAR(a.measured_height_mm, a.height_mm, 0.5 + p.voxel_mm);

  // The lower arch facing the same way as the upper one: each based on its own.
  ArchInput turned = in.lower();
  // Opposing arches have opposing occlusal normals. Copying the upper normal breaks that, so run
  // bases each arch alone and reports no total height, but must not claim that only one arch was
  // given.
  turned.frame.n = in.upper_frame.n;
  auto apart_out = run(in.upper(), turned, p);
  ASSERT_TRUE(apart_out.has_value()) << apart_out.error().message();
  EXPECT_FALSE(apart_out->report.paired);
  EXPECT_EQ(apart_out->report.arches.size(), 2u);
  EXPECT_FALSE(apart_out->report.total_height_mm.has_value());
  for (const auto& w : apart_out->report.warnings) EXPECT_NE(w.code, "single_arch");
  EXPECT_TRUE(apart_out->upper && apart_out->lower);
}

TEST(StudyBaseRun, HeightWarningsAndTheirTexts) {
  const auto& in = pair_input();
  Params p = quick(Style::Abo);
  // The default margin m_base_mm is 3, so the plane moves once the anatomy is deeper than 12 mm:
  // 15 is then less than depth + 3.
  p.total_height_mm = 30;  // 15 mm per model: less than the anatomy needs
  auto out = run(std::nullopt, in.lower(), p);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  const ArchReport& a = out->report.arches.at("lower");
  std::vector<std::string> codes;
  for (const auto& w : out->report.warnings) codes.push_back(w.code);
  // The first three codes are fixed in order, and later warnings are allowed.
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(codes[0], "single_arch");
  EXPECT_EQ(codes[1], "height_raised");
  EXPECT_EQ(codes[2], "art_portion_reached");
  EXPECT_EQ(out->report.warnings[1].detail,
            fmt::format("the lower base plane moved from 15.00 to {:.2f} mm below the occlusal plane to clear the "
                        "anatomy ({:.2f} mm deep) by 3.00 mm",
                        a.depth_mm + 3, a.depth_mm));
  // The art portion stays a third of the requested 15 mm, which is 5 mm, although the model grew.
  // It therefore starts at depth + 3 - 5, so the anatomy reaches 2 mm into it.
  EXPECT_EQ(out->report.warnings[2].detail,
            fmt::format("the lower anatomy ({:.2f} mm deep) reaches into the art portion (from {:.2f} mm)",
                        a.depth_mm, a.depth_mm + 3 - 5));
  EXPECT_DOUBLE_EQ(a.height_mm, a.depth_mm + 3);
  EXPECT_DOUBLE_EQ(a.art_mm, 5.0);
}

TEST(StudyBaseFrame, SourcesAndMirroredLabels) {
  const auto& in = pair_input();
  const auto pts = [](const qv_mesh::TriMesh& m) {
    std::vector<Vec3> out;
    for (const auto& v : m.vertices) out.push_back({v[0], v[1], v[2]});
    return out;
  };
  const auto up = pts(in.pair.upper.mesh), lo = pts(in.pair.lower.mesh);
  std::vector<Warning> warnings;
  const Common c = common_frame(FrameArch{up, in.upper_labels, in.upper_frame},
                                FrameArch{lo, in.lower_labels, in.lower_frame}, warnings);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(c.frame.raphe_source, "upper_symmetry");
  EXPECT_EQ(c.frame.plane_source, "cusp_tips");
  // The triple product is 1 only if the axes are unit length, perpendicular and right-handed; a
  // mirrored frame would give -1.
  EXPECT_NEAR(dot(c.frame.y, cross(c.frame.z, c.frame.x)), 1.0, 1e-12);
  // The pair's frame: incisors at +y, the upper arch at +z.
  EXPECT_GT(c.frame.y[1], 0.99);
  EXPECT_GT(c.frame.z[2], 0.99);
  // The upper labels on one side only: the lower arch gives the raphe.
  std::vector<uint16_t> one_side = in.upper_labels;
  // Clearing labels 20 to 29 leaves the upper teeth of one side without partners, so no left-right
  // pair remains to give the midline.
  for (auto& l : one_side)
    if (l >= 20 && l < 30) l = 0;
  const Common c2 = common_frame(FrameArch{up, one_side, in.upper_frame},
                                 FrameArch{lo, in.lower_labels, in.lower_frame}, warnings);
  EXPECT_EQ(c2.frame.raphe_source, "lower_symmetry");
  EXPECT_TRUE(warnings.empty());
  // Left and right swapped on the lower arch: one warning, the frame flipped to face the incisors.
  std::vector<uint16_t> swapped = in.lower_labels;
  // Swaps the two lower quadrants: 36 becomes 46 and 46 becomes 36. The tooth positions stay as
  // they were.
  for (auto& l : swapped)
    if (l >= 30 && l < 50) l = static_cast<uint16_t>(l < 40 ? l + 10 : l - 10);
  const Common c3 = common_frame(std::nullopt, FrameArch{lo, swapped, in.lower_frame}, warnings);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], (Warning{"mirrored_labels", "",
                                  "the tooth labels put the incisors behind the molars: the left/right labels look "
                                  "swapped"}));
  EXPECT_GT(c3.frame.y[1], 0.99);
  // Two cusp tips only: the plane and origin of the arch frame.
  std::vector<uint16_t> two(in.lower_labels.size(), 0);
  // One pair, 31 and 41, is enough for the midline, but two points do not fix a plane, so the
  // plane source falls back while the raphe source does not.
  for (size_t i = 0; i < two.size(); ++i)
    if (in.lower_labels[i] == 31 || in.lower_labels[i] == 41) two[i] = in.lower_labels[i];
  // common_frame appends to the list, so the warning from the swapped labels has to be cleared
  // first.
  warnings.clear();
  const Common c4 = common_frame(std::nullopt, FrameArch{lo, two, in.lower_frame}, warnings);
  EXPECT_EQ(c4.frame.plane_source, "arch_frame");
  EXPECT_EQ(c4.frame.raphe_source, "lower_symmetry");
}

TEST(StudyBaseFrame, CentroidsTipsAndSideAngle) {
  const std::vector<Vec3> pts = {{0, 0, 1}, {2, 0, 1}, {5, 5, 5}, {1, 1, 1}, {9, 9, 9}, {7, 7, 7}};
  // The label limits differ: centroids take 1 to 99, so 100 and 65535 drop out and only 11 and 99
  // remain. Cusp tips take any label but 0.
  const std::vector<uint16_t> labels = {99, 99, 0, 100, 65535, 11};
  const auto c = tooth_centroids(pts, labels);
  EXPECT_EQ(c.size(), 2u);
  EXPECT_EQ(c.at(99), (Vec3{1, 0, 1}));
  const auto tips = cusp_tips(pts, labels, {0, 0, 1});
  ASSERT_EQ(tips.size(), 4u);  // 11, 99, 100, 65535
  // Tips come in ascending label order, so index 1 belongs to label 99, whose two vertices tie at
  // height 1.
  EXPECT_EQ(tips[1], (Vec3{0, 0, 1}));  // the first of two at the same height
  Prepared p;
  p.arch = anatomy::Arch::Lower;
  p.centroids = {{44, {20, 0, 0}}, {45, {20, -7, 0}}, {46, {20, -14, 0}}};
  EXPECT_EQ(buccal_side_angle(p), 90.0);  // a front-to-back row
  // This row runs straight across the arch, far below the lower limit of 60 degrees. Without
  // centroids the answer is 90.
  p.centroids = {{44, {20, 0, 0}}, {45, {27, 0, 0}}};
  EXPECT_EQ(buccal_side_angle(p), 60.0);  // a left-to-right row, clamped
  p.centroids.clear();
  EXPECT_EQ(buccal_side_angle(p), 90.0);
}

}  // namespace
}  // namespace qva_algo::study_base
