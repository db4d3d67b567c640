/*
 * Exercises the decision whether a scan is an upper or a lower arch. A telling file name settles
 * it at once; otherwise measurements are taken from the mesh and pass through a ladder of rules,
 * with costly width fits asked for only when the earlier rules leave it open. The tests run whole
 * fixture scans, then the rules alone with hand-set measurements, then the single measurements,
 * and last the JSON form and its schemas. The schema test needs python3 with the jsonschema
 * module.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "fixture_support.hpp"
#include "oracle.hpp"
#include "qva_algo/autoseed/arch_data.hpp"
#include "qva_algo/autoseed/detect.hpp"
#include "qva_testkit/pair.hpp"

namespace qva_algo::autoseed {
namespace {

using fixture::from_mesh;
using fixture::Scan;

// The pointer goes to printf as %s, so the text behind it must be zero-terminated and outlive the
// call.
const char* source_text(ArchSource s) { return qv_json::text_of(s).data(); }

// Rotates about the origin first and shifts afterwards. It works on a copy, so one base scan can
// serve several cases.
Scan moved(const Scan& base, const Mat3& R, const Vec3& t) {
  Scan s = base;
  for (Vec3& v : s.v) v = add(mul(R, v), t);
  return s;
}

// Without a name the fixture arches are told apart: as built (crowns up),
// turned about the occlusal axis and tilted as a scanner may leave them, and
// the upper arch flipped crowns down into the frame of a real scan.
TEST(ArchDetection, FixtureArchesWithoutTheName) {
  const auto pair = qva_testkit::make_pair({});
  ASSERT_TRUE(pair);
  struct Case {
    std::string name;
    Arch truth;
    Scan scan;
  };
  std::vector<Case> cases;
  for (Arch a : {Arch::Upper, Arch::Lower}) {
    const Scan base = from_mesh(qva_testkit::test_arch(a).mesh);
    const std::string an = a == Arch::Upper ? "upper" : "lower";
    cases.push_back({an + " as built", a, base});
    // The product applies right to left: the turn about z comes first, then the tilt about a
    // slanted axis in the xy plane.
    cases.push_back({an + " turned 140 deg, tilted 25 deg, shifted",
                     a, moved(base, mul(frame::rot_axis_angle({1, 0.3, 0}, 25.0 * M_PI / 180.0),
                                        frame::rot_axis_angle({0, 0, 1}, 140.0 * M_PI / 180.0)),
                              {31.0, -12.0, 80.0})});
    // A quarter turn about y carries +z to +x, so height along z says nothing about where the
    // crowns point.
    cases.push_back({an + " on its side (occlusal towards +x)", a,
                     moved(base, frame::rot_axis_angle({0, 1, 0}, M_PI / 2.0), {-5.0, 4.0, 3.0})});
  }
  cases.push_back({"upper flipped crowns down (pair frame)", Arch::Upper, from_mesh(pair->upper.mesh)});
  cases.push_back({"upper flipped, turned 70 deg", Arch::Upper,
                   moved(from_mesh(pair->upper.mesh), frame::rot_axis_angle({0, 0, 1}, 70.0 * M_PI / 180.0),
                         {0.0, 0.0, -20.0})});
  cases.push_back({"lower in the pair frame", Arch::Lower, from_mesh(pair->lower.mesh)});
  for (Arch a : {Arch::Upper, Arch::Lower}) {
    qva_testkit::ArchParams p;
    p.arch = a;
    // A closed base adds surface that does not belong to teeth or gums, which the measurements
    // have to cope with.
    p.closed = true;
    p.target_faces = 20'000;
    const auto f = qva_testkit::make_arch(p);
    ASSERT_TRUE(f);
    cases.push_back({std::string(a == Arch::Upper ? "upper" : "lower") + " with a closed base", a, from_mesh(f->mesh)});
  }
  std::printf("%-44s %-6s %-6s %-28s %-10s %-8s %-8s %-8s\n", "case", "truth", "found", "rule", "confidence",
              "palate", "z", "cusps");
  for (const Case& c : cases) {
    const auto d = detect_arch(c.scan.v, c.scan.f, std::nullopt);
    ASSERT_TRUE(d) << c.name << ": " << d.error().message();
    // Measurements that were not taken print as nan.
    std::printf("%-44s %-6s %-6s %-28s %-10.3f %-8.3f %-8.3f %-8.3f\n", c.name.c_str(),
                c.truth == Arch::Upper ? "upper" : "lower", d->arch == Arch::Upper ? "upper" : "lower",
                source_text(d->source), d->confidence, d->palate_coverage.value_or(NAN), d->occlusal_z.value_or(NAN),
                d->molar_cusps_mm.value_or(NAN));
    EXPECT_EQ(d->arch, c.truth) << c.name;
    // No name was passed, so the answer has to come from the shape.
    EXPECT_NE(d->source, ArchSource::FileName);
    EXPECT_GE(d->confidence, 0.0);
    EXPECT_LE(d->confidence, 1.0);
    // Palate coverage and occlusal direction are required in every case; the molar cusps may be
    // missing.
    ASSERT_TRUE(d->palate_coverage && d->occlusal_z);
  }
}

// The rules after the name, at their thresholds.
TEST(ArchDetection, RulesAtTheirThresholds) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // One set of measurements with the expected decision: z is the occlusal direction, c the palate
  // coverage and w the molar cusp measure in mm.
  struct Row {
    double z, c;
    std::optional<double> w;
    // What the cost callback returns. It stays at zero in rows where the callback must not run.
    std::pair<double, double> costs;  // (upper, lower)
    Arch arch;
    ArchSource source;
    double confidence;
    // Whether the rules had to fall back on the width costs.
    bool costs_asked;
  };
  const std::optional<double> none;
  // Rules apply from the top. A z below -0.8 means upper; exactly -0.8 does not count. Coverage of
  // 0.5 enters the palate rules, where w = 0.6 overturns the palate but 0.45 only lowers the
  // confidence. At 0.49 a w of -0.3 or 2.0 decides alone, while 0.1 needs the costs. Then the
  // cheaper arch wins and a tie goes to upper. Costs 100 and 90 give confidence 0.5, 100 and 40
  // give 0.6, and equal finite costs give 0. If the sign of w agrees with the costs, the
  // confidence is 0.6.
  const Row rows[] = {
      {-0.81, 1.0, none, {0, 0}, Arch::Upper, ArchSource::ScannerOrientation, 0.8, false},
      {-0.8, 0.5, 0.6, {0, 0}, Arch::Lower, ArchSource::WilsonOverPalate, 0.52, false},
      {0.9, 0.5, 2.0, {0, 0}, Arch::Lower, ArchSource::WilsonOverPalate, 0.65, false},
      {0.9, 0.5, 0.45, {0, 0}, Arch::Upper, ArchSource::PalateDisagreesWithMolars, 0.6, false},
      {0.9, 0.5, none, {0, 0}, Arch::Upper, ArchSource::Palate, 0.8, false},
      {0.9, 1.0, none, {0, 0}, Arch::Upper, ArchSource::Palate, 1.0, false},
      {0.9, 0.49, -0.3, {0, 0}, Arch::Upper, ArchSource::CurveOfWilson, 0.62, false},
      {0.9, 0.49, 2.0, {0, 0}, Arch::Lower, ArchSource::CurveOfWilson, 0.9, false},
      {0.9, 0.49, 0.1, {100, 90}, Arch::Lower, ArchSource::WilsonAndWidths, 0.6, true},
      {0.9, 0.49, 0.0, {100, 90}, Arch::Lower, ArchSource::ShapeAndWidths, 0.5, true},
      {0.9, 0.49, none, {100, 40}, Arch::Lower, ArchSource::ShapeAndWidths, 0.6, true},
      {0.9, 0.49, -0.1, {100, 90}, Arch::Lower, ArchSource::ShapeAndWidths, 0.5, true},
      {0.9, 0.49, none, {50, 50}, Arch::Upper, ArchSource::ShapeAndWidths, 0.0, true},
      {0.9, 0.0, none, {kInf, 10}, Arch::Lower, ArchSource::ShapeAndWidths, 0.6, true},
      {0.9, 0.0, none, {10, kInf}, Arch::Upper, ArchSource::ShapeAndWidths, 0.6, true},
      {0.9, 0.0, -0.2, {kInf, kInf}, Arch::Upper, ArchSource::WilsonAndWidths, 0.6, true},
      {0.9, 0.0, 0.2, {kInf, kInf}, Arch::Upper, ArchSource::ShapeAndWidths, 0.6, true},
  };
  for (const Row& r : rows) {
    ArchDetection m;
    m.occlusal_z = r.z;
    m.palate_coverage = r.c;
    m.molar_cusps_mm = r.w;
    bool asked = false;
    // The callback notes that it was called, which shows the costs are worked out only on demand.
    const auto d = decide_arch(m, [&] {
      asked = true;
      return r.costs;
    });
    const std::string what = "z " + std::to_string(r.z) + " c " + std::to_string(r.c) + " w " +
                             (r.w ? std::to_string(*r.w) : "none");
    EXPECT_EQ(d.arch, r.arch) << what;
    EXPECT_EQ(d.source, r.source) << what;
    EXPECT_NEAR(d.confidence, r.confidence, 1e-12) << what;
    EXPECT_EQ(asked, r.costs_asked) << what;
    // The costs are recorded in the result only if they were asked for.
    EXPECT_EQ(d.cost_upper.has_value(), r.costs_asked) << what;
  }
}

TEST(ArchDetection, NameEmptyScanAndMeasures) {
  // The scan is empty, so success shows that the name is judged before the mesh is looked at.
  const auto named = detect_arch({}, {}, "Patient_UpperJaw.stl");
  ASSERT_TRUE(named);
  // With a decision by name the measurements and costs all stay absent.
  EXPECT_EQ(*named, (ArchDetection{Arch::Upper, 1.0, ArchSource::FileName, {}, {}, {}, {}, {}}));
  EXPECT_EQ(arch_from_name("mandibola.ply"), Arch::Lower);
  // A bite scan belongs to neither arch, so its name gives no answer, just like a name without a
  // hint.
  EXPECT_EQ(arch_from_name("bite_scan.stl"), std::nullopt);
  EXPECT_EQ(arch_from_name("scan_0001.stl"), std::nullopt);
  // A bite or no hint goes on to the scan, which is empty here.
  for (const char* name : {"bite.stl", "scan.stl"}) {
    const auto d = detect_arch({}, {}, std::string_view(name));
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message(), "the scan is empty or damaged");
  }
  const Vec3 nan{std::nan(""), 0.0, 0.0};
  // One NaN vertex in an otherwise sound triangle is enough to make both calls fail.
  const std::vector<Vec3> bad{nan, {1, 0, 0}, {0, 1, 0}};
  const std::vector<Tri> tri{{0, 1, 2}};
  EXPECT_FALSE(detect_arch(bad, tri, std::nullopt));
  EXPECT_FALSE(palate_coverage(bad, tri, std::nullopt));

  // A vertex in every 1 mm cell of the window covers it fully; a narrow
  // band of crowns leaves 2 cells or fewer along x and covers nothing.
  Mat4 id{};
  // The identity frame lets the points below be given directly in arch coordinates.
  id[0] = id[5] = id[10] = id[15] = 1.0;
  std::vector<Vec3> grid;
  // Half-millimetre steps put several points in each 1 mm cell. They are exact in binary, so the
  // loops do reach 30 and 50.
  for (double x = -30.0; x <= 30.0; x += 0.5)
    for (double y = 0.0; y <= 50.0; y += 0.5) grid.push_back({x, y, 0.0});
  const auto full = palate_coverage(grid, {}, id);
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, 1.0);
  std::vector<Vec3> ring;
  for (const Vec3& p : grid)
    if (std::abs(p[0]) > 20.0 || p[1] > 40.0) ring.push_back(p);
  EXPECT_LT(*palate_coverage(ring, {}, id), 0.01);
  std::vector<Vec3> thin;
  for (double y = 0.0; y <= 50.0; y += 0.5) thin.push_back({0.0, y, 0.0}), thin.push_back({6.0, y, 0.0});
  EXPECT_EQ(*palate_coverage(thin, {}, id), 0.0);
  // A window of millions of cells is refused rather than allocated.
  const std::vector<Vec3> huge{{-1e7, -1e7, 0.0}, {1e7, 1e7, 0.0}, {-1e7, 1e7, 0.0}, {1e7, -1e7, 0.0}};
  const auto refused = palate_coverage(huge, {}, id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the scan is empty or damaged");

  // Posterior cusps: 39 crown bins are too few; with 40 close together the
  // bins within reach of both ends count twice.
  Profiles p;
  p.bins = 60;
  p.score.assign(60, 0.0);
  p.top_offset.assign(60, 1.0);
  p.side_step.assign(60, 0.25);
  // Bins 10 to 48 are crowns, one short of the 40 needed.
  for (size_t k = 10; k < 49; ++k) p.score[k] = 1.0;
  EXPECT_EQ(posterior_cusp_side(p, 0.25, 12.0), std::nullopt);
  p.score[49] = 1.0;
  // The bin still counts as a crown and keeps its side step; only its top offset drops out of the
  // median.
  p.top_offset[10] = NAN;
  // These 20 bins count twice, giving 40 values of -1.0 against 38 of 1.0, which tips the median.
  for (size_t k = 30; k < 50; ++k) p.top_offset[k] = -1.0;
  // At 0.25 mm a bin, 40 bins span 10 mm, less than the reach of 12, so the range from each end
  // takes in all of them.
  const auto w = posterior_cusp_side(p, 0.25, 12.0);
  ASSERT_TRUE(w);
  // Both ranges hold bins 10 to 49: 78 finite top offsets (bin 10 is NaN),
  // 38 of 1.0 and 40 of -1.0, median -1.0; 80 side steps of 0.25.
  EXPECT_DOUBLE_EQ(*w, -1.0 + 0.25);
}

// Both written forms (alone and beside other members) read back and are
// valid under the written and the read schema; the read schema accepts the
// measurements left out, the written one does not.
TEST(ArchDetection, JsonAndSchemas) {
  const ArchDetection widths{Arch::Lower, 0.5, ArchSource::ShapeAndWidths, 0.1, 0.93, std::nullopt,
                             std::numeric_limits<double>::infinity(), 90.0};
  const ArchDetection named{Arch::Upper, 1.0, ArchSource::FileName, {}, {}, {}, {}, {}};
  const auto j = to_json(widths);
  // Keys come out in alphabetical order. JSON has no infinity, so the infinite upper cost is
  // written as null, like the absent cusp measure.
  EXPECT_EQ(j.dump(),
            R"({"arch":"lower","confidence":0.5,"cost_lower":90.0,"cost_upper":null,"molar_cusps_mm":null,)"
            R"("occlusal_z":0.93,"palate_coverage":0.1,"source":"shape_and_widths"})");
  EXPECT_EQ(to_json(std::optional<ArchDetection>{}), qv_json::Value(nullptr));
  qv_json::Value scan = {{"path", "scans/upper.stl"}, {"source_name", "upper.stl"}};
  write_members(scan, named);
  // Two members were there before and eight are added; absent measurements are written as null
  // rather than left out.
  EXPECT_EQ(scan.size(), 10u);
  ASSERT_TRUE(arch_detection_from_json(scan));
  EXPECT_EQ(*arch_detection_from_json(scan), named);
  ArchDetection back = widths;
  back.cost_upper.reset();  // an infinite cost reads back as absent
  EXPECT_EQ(arch_detection_from_json(j).value(), back);
  // Just the three members a reader insists on.
  qv_json::Value minimal = {{"arch", "upper"}, {"confidence", 0.8}, {"source", "scanner_orientation"}};
  ASSERT_TRUE(arch_detection_from_json(minimal));
  EXPECT_EQ(arch_detection_from_json(qv_json::Value(3)).error().message(),
            "invalid type: integer `3`, expected struct ArchDetection");
  // From here on this object is invalid, which is why the schema check below builds its own
  // minimal one.
  minimal["source"] = 7;
  EXPECT_EQ(arch_detection_from_json(minimal).error().message(), "invalid type: integer `7`, expected enum ArchSource");
  // The first 26 characters end at the comma, so the list of allowed variants can change without
  // breaking this.
  EXPECT_EQ(qv_json::read<ArchSource>(qv_json::Value("palette")).error().message().substr(0, 26),
            "unknown variant `palette`,");

  const auto written = arch_detection_schema(true), read = arch_detection_schema(false);
  // The writer always puts out all eight members, while a reader needs only arch, confidence and
  // source.
  EXPECT_EQ(written["required"].size(), 8u);
  EXPECT_EQ(read["required"].size(), 3u);
  // One entry per rule: the file name plus the seven sources in the threshold table.
  EXPECT_EQ(written["$defs"]["ArchSource"]["oneOf"].size(), 8u);
  qv_json::Value sub_minimal = {{"arch", "upper"}, {"confidence", 0.8}, {"source", "scanner_orientation"}};
  qv_json::Value bad_source = j;
  bad_source["source"] = "palette";
  qv_json::Value bad_arch = j;
  bad_arch["arch"] = "bite";
  // Handed to the script as IN. The scan object carries its path and source name too, so both
  // schemas have to allow members they do not know.
  const qv_json::Value in = {{"written", written},
                             {"read", read},
                             {"valid_both", {j, scan, to_json(named)}},
                             {"read_only", {sub_minimal}},
                             {"invalid", {bad_source, bad_arch, qv_json::Value(nullptr)}}};
  // The script first checks that both schemas are themselves well formed, then returns one flag
  // per group through OUT.
  const auto out = oracle::run_python(R"PY(
from jsonschema import Draft202012Validator as V
res = []
for name in ("written", "read"):
    V.check_schema(IN[name])
w, r = V(IN["written"]), V(IN["read"])
res.append(all(w.is_valid(x) and r.is_valid(x) for x in IN["valid_both"]))
res.append(all(r.is_valid(x) and not w.is_valid(x) for x in IN["read_only"]))
res.append(not any(w.is_valid(x) or r.is_valid(x) for x in IN["invalid"]))
OUT = res
)PY",
                                      in);
  // If the script cannot run, something other than an array comes back and the test fails rather
  // than being skipped.
  ASSERT_TRUE(out.is_array()) << "python3 with jsonschema did not answer: " << out.dump();
  EXPECT_EQ(out, qv_json::Value({true, true, true}));
}

}  // namespace
}  // namespace qva_algo::autoseed
