#include <gtest/gtest.h>

#include <cmath>

#include "qv_mesh/solid.hpp"
#include "study_fixture.hpp"

namespace qva_algo::study_base {
namespace {

using testing::pair_input;

const Clock kFixed = [] { return std::chrono::steady_clock::time_point{}; };

Params coarse(Style s) {
  Params p;
  p.style = s;
  p.voxel_mm = 0.4;
  return p;
}

TEST(StudyBaseRun, PairInOcclusionGivesTwoCleanSolids) {
  const auto& in = pair_input();
  for (Style style : {Style::Abo, Style::European}) {
    SCOPED_TRACE(std::string(style_text(style)));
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
      for (const auto& [label, deg] : a.design_angles_deg) {
        const auto it = a.measured_angles_deg.find(label);
        ASSERT_NE(it, a.measured_angles_deg.end()) << label;
        EXPECT_NEAR(it->second, deg, 1.0) << label;
      }
      EXPECT_LT(a.base_tilt_deg, 1.0);
      const std::string rep = testing::admesh_report(m, name);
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
    if (style == Style::Abo) EXPECT_DOUBLE_EQ(*r.total_height_mm, 70.0);
    std::printf("%s\n", to_json(r).dump(1).substr(0, 6000).c_str());
  }
}

}  // namespace
}  // namespace qva_algo::study_base
