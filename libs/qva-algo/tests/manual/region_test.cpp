/*
 * Paints boxes of one tooth number on a tilted sheet and compares what check_region reports with
 * values worked out from the grid. Painting comes before check(), which builds a new scan and
 * reads the labels as they stand.
 */
#include <gtest/gtest.h>

#include "meshes.hpp"
#include "qva_algo/manual/region.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::manual::region;

// A 60 x 40 vertex sheet of 0.2 mm cells, rising 0.5 mm per mm in y.
struct Sheet {
  manual_meshes::Mesh m;
  std::vector<uint16_t> labels;
  Sheet() {
    m.grid(59, 39, 0.2, [](double x, double y) { return Vec3{x, y, 0.5 * y}; });
    labels.assign(m.v.size(), 0);
  }
  // Bounds are inclusive, so box(30, 30, 20, 20) is one vertex. A later box overwrites an earlier
  // one, and label 0 cuts a hole.
  void box(size_t i0, size_t i1, size_t j0, size_t j1, uint16_t l) {
    for (size_t j = j0; j <= j1; ++j)
      for (size_t i = i0; i <= i1; ++i) labels[m.at(i, j)] = l;
  }
  RegionReport check(uint16_t t) const {
    const auto scan = manual::Scan::make(m.v, m.t).value();
    return check_region(scan, labels, qv_case::Fdi::try_from(static_cast<uint8_t>(t)).value(), {});
  }
};

// Keeps the order of the issues, so the comparisons below also fix the order in which they are
// reported.
std::vector<std::string> kinds(const std::vector<RegionIssue>& is) {
  std::vector<std::string> out;
  for (const auto& i : is) out.emplace_back(kind(i));
  return out;
}

using Kinds = std::vector<std::string>;

TEST(RegionCheck, NoRegionReport) {
  Sheet s;
  const auto r = s.check(31);
  EXPECT_EQ(report_json(r).dump(),
            R"({"area_mm2":0.0,"errors":[{"kind":"no_region"}],"height_mm":0.0,"parts":0,"vertices":0,"warnings":[],"width_mm":0.0})");
}

TEST(RegionCheck, IssuesOfShapeAndPlace) {
  struct Case {
    const char* what;
    std::function<void(Sheet&)> paint;
    Kinds errors, warnings;
  };
  // The "at the edge" box has 65 of its 130 outline edges on the sheet's rim and is an error;
  // "touching" has 30 of 140 and just warns.
  const std::vector<Case> cases{
      {"crown inside", [](Sheet& s) { s.box(10, 50, 5, 30, 31); }, {}, {}},
      {"one vertex", [](Sheet& s) { s.box(30, 30, 20, 20, 31); }, {"too_small"}, {}},
      {"flat strip", [](Sheet& s) { s.box(5, 55, 20, 22, 31); }, {"too_small"}, {}},
      {"at the edge", [](Sheet& s) { s.box(0, 40, 0, 25, 31); }, {"on_border"}, {}},
      {"touching", [](Sheet& s) { s.box(0, 40, 5, 35, 31); }, {}, {"touches_border"}},
      {"two pieces",
       [](Sheet& s) {
         s.box(10, 50, 5, 30, 31);
         s.box(53, 57, 2, 37, 31);
       },
       {},
       {"split"}},
      {"small hole",
       [](Sheet& s) {
         s.box(10, 50, 5, 30, 31);
         s.box(20, 23, 15, 18, 0);
       },
       {},
       {"holes"}},
      {"big hole",
       [](Sheet& s) {
         s.box(10, 50, 5, 30, 31);
         s.box(15, 45, 10, 25, 0);
       },
       {"big_hole"},
       {}},
  };
  for (const auto& c : cases) {
    Sheet s;
    c.paint(s);
    const auto r = s.check(31);
    EXPECT_EQ(kinds(r.errors), c.errors) << c.what << ": " << report_json(r).dump();
    EXPECT_EQ(kinds(r.warnings), c.warnings) << c.what << ": " << report_json(r).dump();
  }
}

TEST(RegionCheck, MeasuresComeFromTheMainPiece) {
  Sheet s;
  s.box(10, 50, 5, 30, 31);  // 41 x 26 = 1066 vertices
  s.box(55, 58, 0, 38, 31);  // 4 x 39 = 156
  const auto r = s.check(31);
  EXPECT_EQ(r.parts, 2u);
  EXPECT_EQ(r.vertices, 1222u);
  ASSERT_EQ(kinds(r.warnings), (Kinds{"split", "touches_border"}));
  EXPECT_NEAR(std::get<issue::Split>(r.warnings[0]).share_pct, 100.0 * 1066.0 / 1222.0, 1e-9);
  EXPECT_NEAR(r.width_mm, 8.0, 1e-9);
  // 25 cells of 0.2 mm are 5 mm in y and rise 2.5 mm in z; the narrow piece would give 3.8.
  EXPECT_NEAR(r.height_mm, 2.5, 1e-9);
  // Area counts both pieces, unlike width and height: 1000 + 114 cells of 0.04 mm2, stretched by
  // sqrt(1 + 0.5 * 0.5) for the slope.
  EXPECT_NEAR(r.area_mm2, (1000.0 + 3.0 * 38.0) * 0.04 * std::sqrt(1.25), 0.05);
}

TEST(RegionCheck, BorderEdges) {
  const std::vector<manual::Tri> two{{0, 1, 2}, {2, 1, 3}};
  // Edge 1-2 belongs to both triangles and drops out; the other four come back sorted, lower index
  // first.
  EXPECT_EQ(border_edges(two), (std::vector<std::array<uint32_t, 2>>{{0, 1}, {0, 2}, {1, 3}, {2, 3}}));
}

}  // namespace
