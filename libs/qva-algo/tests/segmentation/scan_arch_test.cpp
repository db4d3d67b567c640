/*
 * Runs the full segmentation on a test arch whose vertex labels are known and scores the result
 * label by label. One helper does the work for both arches: it builds the input from the fixture,
 * runs with default parameters, compares the labels and records the scores as test properties.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "qva_algo/segmentation/segmentation.hpp"
#include "qva_testkit/arch.hpp"
#include "qva_testkit/check.hpp"

namespace {

using namespace qva_algo;

// The fused scan-like arch segmented from its truth seeds: per-label
// intersection over union with the labels it was built with.
void recovers_fused_arch_labels(anatomy::Arch arch) {
  const qva_testkit::ArchFixture& f = qva_testkit::test_arch(arch);
  // The input only views this vector, so it has to stay alive until the run returns.
  std::vector<segmentation::Vec3> v;
  v.reserve(f.mesh.vertices.size());
  for (const auto& q : f.mesh.vertices) v.push_back({q[0], q[1], q[2]});
  const segmentation::Input in{v, f.mesh.faces, f.seeds, nullptr, arch};
  auto out = segmentation::run(in, segmentation::Params{});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->teeth, f.seeds.size());

  const auto iou = qva_testkit::label_iou(*f.mesh.vertex_labels, out->labels);
  // One entry for each tooth, plus label 0 for the gum.
  ASSERT_EQ(iou.size(), f.seeds.size() + 1);
  double lowest = 1.0, sum = 0.0;
  uint16_t worst = 0;
  for (const auto& [label, x] : iou) {
    EXPECT_GT(x, label == 0 ? 0.95 : 0.85) << "label " << label;
    if (label != 0) {
      // The label is taken before the minimum moves; after the update x < lowest could no longer
      // hold.
      if (x < lowest) worst = label;
      lowest = std::min(lowest, x);
      sum += x;
    }
  }
  const std::string name = arch == anatomy::Arch::Upper ? "upper" : "lower";
  const double mean = sum / double(f.seeds.size());
  testing::Test::RecordProperty(name + "_tooth_iou_min", std::to_string(lowest));
  testing::Test::RecordProperty(name + "_tooth_iou_mean", std::to_string(mean));
  testing::Test::RecordProperty(name + "_gum_iou", std::to_string(iou.at(0)));
  std::printf("%s fused arch: per-tooth IoU min %.4f (tooth %u) mean %.4f, gum %.4f\n", name.c_str(), lowest,
              unsigned(worst), mean, iou.at(0));
}

// One test per arch: each is a full segmentation run.
TEST(SegmentationScanArch, RecoversTheFusedUpperArchLabels) { recovers_fused_arch_labels(anatomy::Arch::Upper); }
TEST(SegmentationScanArch, RecoversTheFusedLowerArchLabels) { recovers_fused_arch_labels(anatomy::Arch::Lower); }

}  // namespace
