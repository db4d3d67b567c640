#include <gtest/gtest.h>

#include <map>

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
    for (const auto& [label, c] : per) {
      const double agreement = double(c.second) / double(c.first);
      EXPECT_GT(agreement, label == 0 ? 0.95 : 0.85) << "label " << label;
    }
  }
}

}  // namespace
