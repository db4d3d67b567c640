#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "qva_algo/demo.hpp"
#include "qva_algo/segmentation/segmentation.hpp"

namespace {

using namespace qva_algo;

// The demonstration arch with its labels taken off, segmented from its seeds
// and compared with the labels it was built with. Each tooth is a closed
// mesh whose root stub hides inside the gum, where the walk's gum seeds
// reach; the threshold leaves room for that.
TEST(SegmentationDemo, RecoversTheDemonstrationLabels) {
  for (anatomy::Arch arch : {anatomy::Arch::Lower, anatomy::Arch::Upper}) {
    demo::Params p;
    p.arch = arch;
    const demo::DemoArch d = demo::run(p);
    ASSERT_TRUE(d.mesh.vertex_labels);
    std::vector<segmentation::Vec3> v;
    for (const auto& q : d.mesh.vertices) v.push_back({q[0], q[1], q[2]});
    const std::vector<segmentation::Seed>& seeds = d.seeds;
    const segmentation::Input in{v, d.mesh.faces, seeds, nullptr, arch};
    auto out = segmentation::run(in, segmentation::Params{});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->teeth, seeds.size());

    const std::vector<uint16_t>& truth = *d.mesh.vertex_labels;
    std::map<uint16_t, std::pair<size_t, size_t>> per;  // label: (vertices, agreeing)
    for (size_t i = 0; i < truth.size(); ++i) {
      auto& c = per[truth[i]];
      ++c.first;
      c.second += out->labels[i] == truth[i];
    }
    ASSERT_EQ(per.size(), seeds.size() + 1);
    double lowest = 1.0, sum = 0.0, gum = 0.0;
    size_t differ = 0;
    for (const auto& [label, c] : per) {
      differ += c.first - c.second;
      const double agreement = double(c.second) / double(c.first);
      EXPECT_GT(agreement, label == 0 ? 0.95 : 0.85) << "label " << label;
      if (label == 0) {
        gum = agreement;
      } else {
        lowest = std::min(lowest, agreement);
        sum += agreement;
      }
    }
    const std::string name = arch == anatomy::Arch::Upper ? "upper" : "lower";
    const double mean = sum / double(seeds.size());
    RecordProperty(name + "_tooth_min", std::to_string(lowest));
    RecordProperty(name + "_tooth_mean", std::to_string(mean));
    RecordProperty(name + "_gum", std::to_string(gum));
    std::printf("%s arch: per-tooth agreement min %.6f mean %.6f, gum %.6f; %zu of %zu vertices differ\n",
                name.c_str(), lowest, mean, gum, differ, truth.size());
  }
}

}  // namespace
