#include <gtest/gtest.h>

#include <limits>

#include "fixture_support.hpp"
#include "qva_algo/autoseed/arch_frame.hpp"

namespace qva_algo::autoseed {
namespace {

using fixture::from_mesh;
using fixture::Scan;

const Scan& lower_scan() {
  static const Scan s = from_mesh(qva_testkit::test_arch(Arch::Lower).mesh);
  return s;
}

TEST(AutoseedParams, Options) {
  struct Row {
    std::vector<uint8_t> missing;
    std::optional<uint8_t> bad;
  };
  const std::vector<Row> rows{{{19}, 19}, {{18, 48, 55}, {}}, {{56}, 56}, {{0}, 0}, {{10}, 10}, {{50}, 50},
                              {{86}, 86}, {{90}, 90}, {{11, 200, 19}, 200}, {{85, 85}, {}}};
  for (const auto& r : rows) {
    Params p;
    p.missing = r.missing;
    p.ends = std::array<uint8_t, 2>{4, 9};
    const auto o = p.options();
    if (r.bad) {
      ASSERT_FALSE(o);
      EXPECT_EQ(o.error(), AutoseedError::bad_tooth(*r.bad));
    } else {
      ASSERT_TRUE(o);
      EXPECT_EQ(o->missing.size(), r.missing.size());
      EXPECT_EQ(o->ends, (std::pair<uint8_t, uint8_t>{4, 9}));  // copied unchecked
    }
  }
  EXPECT_EQ(AutoseedError::too_few(3).message(), "the teeth could not be found (3 found): mark them by hand");
  EXPECT_EQ(AutoseedError::bad_tooth(19).message(), "not a valid FDI tooth number: 19");
  EXPECT_EQ(AutoseedError::degenerate().message(), "the scan is empty or damaged");
  EXPECT_EQ(AutoseedError::arch_not_found().message(), "arch not found");
  EXPECT_EQ(AutoseedError::bad_ends().message(), "the distal tooth of each side must be 5, 6, 7 or 8");

  const auto v = qv_json::parse(R"({"third_molars": true, "missing": [36], "ends": [7, 6]})");
  const auto p = read_params(*v);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->third_molars);
  EXPECT_EQ(p->missing, (std::vector<uint8_t>{36}));
  EXPECT_EQ(p->ends, (std::array<uint8_t, 2>{7, 6}));
  EXPECT_EQ(*read_params(*qv_json::parse("{}")), Params{});
  EXPECT_FALSE(read_params(*qv_json::parse(R"({"third_molar": true})")));
  EXPECT_FALSE(read_params(*qv_json::parse(R"({"ends": [7]})")));
  const auto schema = params_schema();
  EXPECT_EQ(schema["additionalProperties"], false);
  EXPECT_EQ(schema["properties"]["missing"]["default"], qv_json::Value::array());
  EXPECT_TRUE(schema["properties"]["ends"]["default"].is_null());
}

// The errors of run and propose, and the order in which they come.
TEST(AutoseedEntry, ErrorsInOrder) {
  const Scan& s = lower_scan();
  const std::vector<Vec3> none;
  const std::vector<Tri> no_faces;
  Params bad_tooth;
  bad_tooth.missing = {19};
  // BadTooth before the scan is looked at, even for an empty scan.
  EXPECT_EQ(run({none, no_faces, Arch::Lower, false}, bad_tooth).error(), AutoseedError::bad_tooth(19));
  EXPECT_EQ(run({none, no_faces, Arch::Lower, false}, Params{}).error(), AutoseedError::degenerate());
  // Two vertices, or no faces.
  const std::vector<Vec3> two{{0, 0, 0}, {1, 0, 0}};
  const std::vector<Tri> one{{0, 1, 1}};
  EXPECT_EQ(occlusal_axis(two, one).error(), AutoseedError::degenerate());
  EXPECT_EQ(occlusal_axis(s.v, no_faces).error(), AutoseedError::degenerate());
  // A face index out of range and a vertex that is not finite are refused
  // at every entry instead of being read.
  Scan broken = s;
  broken.f[100][1] = static_cast<uint32_t>(broken.v.size());
  Scan nan = s;
  nan.v[7][2] = std::numeric_limits<double>::quiet_NaN();
  for (const Scan* b : {&broken, &nan}) {
    EXPECT_EQ(run({b->v, b->f, Arch::Lower, false}, Params{}).error(), AutoseedError::degenerate());
    EXPECT_EQ(propose(b->v, b->f, Arch::Lower, SearchOptions{}).error(), AutoseedError::degenerate());
    EXPECT_EQ(occlusal_axis(b->v, b->f).error(), AutoseedError::degenerate());
    EXPECT_EQ(arch_frame(b->v, b->f, 6.0).error(), AutoseedError::degenerate());
    EXPECT_EQ(arch_data_oriented(b->v, b->f, false).error(), AutoseedError::degenerate());
  }
  // One stray vertex far away would ask for a height map of any size.
  Scan stray = s;
  stray.v.push_back({4.0e6, -3.0e6, -500.0});
  stray.f.push_back({0, 1, static_cast<uint32_t>(stray.v.size() - 1)});
  const auto sd = arch_data(stray.v, stray.f);
  ASSERT_FALSE(sd);
  EXPECT_EQ(sd.error(), AutoseedError::degenerate());
  // Forced ends out of range: propose refuses before building anything,
  // run once the arch data is built.
  SearchOptions ends;
  ends.ends = std::pair<uint8_t, uint8_t>{4, 7};
  EXPECT_EQ(propose(none, no_faces, Arch::Lower, ends).error(), AutoseedError::bad_ends());
  EXPECT_EQ(propose_checked(none, no_faces, Arch::Lower, ends).error(), AutoseedError::bad_ends());
  Params p79;
  p79.ends = std::array<uint8_t, 2>{7, 9};
  EXPECT_EQ(run({none, no_faces, Arch::Lower, false}, p79).error(), AutoseedError::degenerate());
  EXPECT_EQ(run({s.v, s.f, Arch::Lower, false}, p79).error(), AutoseedError::bad_ends());
}

TEST(AutoseedEntry, ForcedEndsAndFrame) {
  const Scan& s = lower_scan();
  Params p;
  p.ends = std::array<uint8_t, 2>{5, 8};
  const auto r = run({s.v, s.f, Arch::Lower, false}, p);
  ASSERT_TRUE(r);
  // No search check with forced ends; one candidate. Ends 5 and 8 forced
  // on an arch of 7 to 7 shift the numbers, which the width fit tells.
  ASSERT_TRUE(r->diagnostics.checked);
  EXPECT_EQ(r->diagnostics.checked->doubts, std::vector<Doubt>{Doubt::NumbersMisfit});
  EXPECT_FALSE(r->diagnostics.checked->misfit.empty());
  ASSERT_EQ(r->diagnostics.candidates.size(), 1u);
  EXPECT_EQ(r->diagnostics.candidates[0].ends, (std::pair<uint8_t, uint8_t>{5, 8}));
  EXPECT_EQ(r->diagnostics.molars, (Molars{5, 8}));
  // The frame is the arch data's.
  const auto d = arch_data(s.v, s.f);
  ASSERT_TRUE(d);
  EXPECT_EQ(r->frame.origin, column(d->arch_to_case, 3));
  EXPECT_EQ(r->frame.x, column(d->arch_to_case, 0));
  EXPECT_EQ(r->frame.y, column(d->arch_to_case, 1));
  EXPECT_EQ(r->frame.n, column(d->arch_to_case, 2));
  // propose with and without given arch data agree.
  const auto a = propose(s.v, s.f, Arch::Lower, SearchOptions{});
  const auto b = propose(s.v, s.f, Arch::Lower, SearchOptions{}, &*d);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(a->diagnostics.checked);
}

// An arch holding only a few teeth: three seeds are refused with their
// count, four are returned.
TEST(AutoseedEntry, TooFewAndArchNotFound) {
  const std::pair<std::vector<uint8_t>, size_t> rows[] = {{{31, 41, 42}, 3}, {{31, 32, 41, 42}, 4}};
  for (const auto& [keep, seeds] : rows) {
    qva_testkit::ArchParams p;
    p.arch = Arch::Lower;
    for (Fdi f : Fdi::permanent_arch(false))
      if (anatomy::position(f) != 8 && std::find(keep.begin(), keep.end(), f.get()) == keep.end())
        p.missing.push_back(f);
    const auto fx = qva_testkit::make_arch(p);
    ASSERT_TRUE(fx);
    const Scan s = from_mesh(fx->mesh);
    const auto r = run({s.v, s.f, Arch::Lower, false}, Params{});
    if (seeds < 4) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), AutoseedError::too_few(seeds));
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->seeds.size(), seeds);
    }
  }
  // Every 12th vertex: too few crown-band points per 2-degree sector.
  const Scan& s = lower_scan();
  Scan sparse;
  for (size_t i = 0; i < s.v.size(); i += 12) sparse.v.push_back(s.v[i]);
  for (uint32_t i = 0; i + 2 < sparse.v.size(); i += 3) sparse.f.push_back({i, i + 1, i + 2});
  EXPECT_EQ(run({sparse.v, sparse.f, Arch::Lower, false}, Params{}).error(), AutoseedError::arch_not_found());
}

}  // namespace
}  // namespace qva_algo::autoseed
