#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "fixture_support.hpp"
#include "qva_testkit/doubts.hpp"
#include "qva_testkit/resample.hpp"
#include "qva_algo/autoseed/arch_frame.hpp"
#include "qva_algo/autoseed/seed_check.hpp"

// The numbering's guarantee on scan-like arches: every tooth gets its own
// number, or the result carries a doubt. A wrong number without a doubt
// would be carried silently into a setup and aligners.
namespace qva_algo::autoseed {
namespace {

using fixture::from_mesh;
using fixture::Scan;

// The scan exported in pieces along the crown outlines.
Scan seamed_along_crowns(const qv_mesh::TriMesh& m) { return from_mesh(qva_testkit::seamed_along_crowns(m)); }

// Turned half a turn about the arch's left-right axis: stored crowns down.
Scan upside_down(Scan s) {
  for (Vec3& p : s.v) p = {p[0], -p[1], -p[2]};
  return s;
}

struct Variant {
  std::string name;
  qva_testkit::ArchParams params;
  bool seamed = false;
  bool flipped = false;
  bool named = false;  // the gaps given as missing, as the clinician knows them
};

struct Outcome {
  fixture::Score score;
  size_t doubts = 0;
  std::string kinds;  // the doubts by name
  bool failed = false;  // refused, which is no silent wrong number
  // Numbers of seeds not on their own tooth and of teeth without a seed of
  // their own, and of those the ones no doubt shown to the clinician names.
  std::vector<uint8_t> wrong, unnamed;
};


// The numbers of seeds off their own tooth, and of teeth whose crown holds
// no seed at all.
std::vector<uint8_t> wrong_teeth(const qva_testkit::ArchFixture& fx, const Scan& scan, const std::vector<Seed>& seeds) {
  const auto tree = reconstruct::geom::KdTree::create(scan.v);
  const auto& labels = *fx.mesh.vertex_labels;
  std::vector<uint8_t> out, seeded;
  for (const Seed& sd : seeds) {
    const auto nv = tree.nearest(sd.position);
    const uint8_t on = nv ? static_cast<uint8_t>(labels[nv->first]) : 0;
    seeded.push_back(on);
    if (on != sd.fdi.get()) out.push_back(sd.fdi.get());
  }
  for (const Seed& t : fx.seeds)
    if (std::find(seeded.begin(), seeded.end(), t.fdi.get()) == seeded.end() &&
        std::find(out.begin(), out.end(), t.fdi.get()) == out.end())
      out.push_back(t.fdi.get());
  std::sort(out.begin(), out.end());
  return out;
}

Outcome number(const Variant& var, const qva_testkit::ArchFixture& fx) {
  Scan s = var.seamed ? seamed_along_crowns(fx.mesh) : from_mesh(fx.mesh);
  if (var.flipped) s = upside_down(std::move(s));
  Params p;
  p.third_molars = var.params.third_molars;
  if (var.named)
    for (Fdi f : var.params.missing) p.missing.push_back(f.get());
  auto r = run({s.v, s.f, var.params.arch, false}, p);
  Outcome o;
  if (!r) {
    o.failed = true;
    return o;
  }
  // Scored on the stored geometry: seeds are positions, the truth labels
  // follow the original vertices.
  Scan scored = from_mesh(fx.mesh);
  std::vector<Seed> seeds = r->seeds;
  if (var.flipped)
    for (Seed& sd : seeds) sd.position = {sd.position[0], -sd.position[1], -sd.position[2]};
  o.score = fixture::score(fx, scored, seeds);
  o.wrong = wrong_teeth(fx, scored, seeds);
  const std::vector<uint8_t> named =
      r->diagnostics.checked ? qva_testkit::named_teeth(*r->diagnostics.checked) : std::vector<uint8_t>{};
  for (uint8_t f : o.wrong)
    if (std::find(named.begin(), named.end(), f) == named.end()) o.unnamed.push_back(f);
  if (r->diagnostics.checked) o.doubts = r->diagnostics.checked->doubts.size();
  if (r->diagnostics.checked)
    for (Doubt d : r->diagnostics.checked->doubts)
      if (auto t = qv_json::to_value(d)) o.kinds += (o.kinds.empty() ? "" : " ") + t->get<std::string>();
  return o;
}

Scan subdivided(const Scan& in);

bool shown_doubt(const Check& c) {
  for (Doubt d : c.doubts)
    if (d == Doubt::EndLeftOut || d == Doubt::EndNotTooth || d == Doubt::EmptyRidge || d == Doubt::LowCrown ||
        d == Doubt::NumbersMisfit || d == Doubt::ToothBehind)
      return true;
  return false;
}

// Doubts the numbering command words for the clinician; they stop the
// automatic run. The others only steer the numbering's own second looks.
bool shown(const Outcome& o) {
  for (const char* k : {"end_left_out", "end_not_tooth", "empty_ridge", "low_crown", "numbers_misfit", "tooth_behind"})
    if (o.kinds.find(k) != std::string::npos) return true;
  return false;
}

bool all_right(const Outcome& o) { return !o.failed && o.score.right == o.score.truth && o.score.extra == 0; }

Variant gap(uint8_t f, uint64_t faces) {
  const Arch a = f / 10 <= 2 ? Arch::Upper : Arch::Lower;
  qva_testkit::ArchParams p{.arch = a, .target_faces = faces};
  p.missing = {Fdi::try_from(f).value()};
  return {"gap " + std::to_string(f), p};
}

std::vector<Variant> survey(uint64_t faces) {
  std::vector<Variant> v;
  for (Arch a : {Arch::Upper, Arch::Lower}) {
    const std::string n = a == Arch::Upper ? "upper" : "lower";
    qva_testkit::ArchParams p{.arch = a, .target_faces = faces};
    v.push_back({n + " full", p});
    v.push_back({n + " seamed", p, true});
    v.push_back({n + " upside down", p, false, true});
    v.push_back({n + " upside down seamed", p, true, true});
    for (uint64_t k : {10'000u, 40'000u}) {
      qva_testkit::ArchParams q = p;
      q.target_faces = k;
      v.push_back({n + " " + std::to_string(k / 1000) + "k", q});
    }
    qva_testkit::ArchParams t = p;
    t.third_molars = true;
    v.push_back({n + " third molars", t});
  }
  for (uint8_t q : {1, 2, 3, 4})
    for (uint8_t t = 1; t <= 7; ++t) v.push_back(gap(static_cast<uint8_t>(q * 10 + t), faces));
  for (auto [a, b] : {std::pair{14, 24}, {15, 25}, {35, 45}, {36, 46}, {12, 22}}) {
    Variant d = gap(static_cast<uint8_t>(a), faces);
    d.name = "gaps " + std::to_string(a) + "+" + std::to_string(b);
    d.params.missing.push_back(Fdi::try_from(static_cast<uint8_t>(b)).value());
    v.push_back(d);
  }
  for (uint8_t f : {12, 13, 22, 23, 32, 42, 43}) {
    Variant d = gap(f, faces);
    d.name += " named";
    d.named = true;
    v.push_back(d);
  }
  return v;
}

// Right numbers or a doubt on the failures seen on real scans: seams along
// the crowns, a scan stored upside down, single and double gaps not named,
// a coarse scan. The doubt names every tooth whose number is wrong: a
// shift moves a whole side, not only the two seeds where it shows.
TEST(NumberingSurvey, RightOrDoubtfulNeverSilentlyWrong) {
  std::vector<Variant> lean;
  for (const Variant& v : survey(20'000))
    for (const char* n : {"upper seamed", "lower upside down seamed", "upper 10k", "lower 40k", "lower third molars", "gap 11",
                          "gap 15", "gap 21", "gap 26", "gap 35", "gap 42", "gap 46", "gaps 36+46", "gaps 12+22"})
      if (v.name == n) lean.push_back(v);
  ASSERT_EQ(lean.size(), 14u);
  for (const Variant& var : lean) {
    auto fx = qva_testkit::make_arch(var.params);
    ASSERT_TRUE(fx) << fx.error().message();
    const Outcome o = number(var, *fx);
    EXPECT_TRUE(o.failed || all_right(o) || shown(o))
        << var.name << ": " << o.score.right << " of " << o.score.truth << " right, no doubt shown: " << o.kinds;
    std::string unnamed;
    for (uint8_t f : o.unnamed) unnamed += " " + std::to_string(f);
    EXPECT_TRUE(o.failed || o.unnamed.empty()) << var.name << ": wrong and named by no doubt:" << unnamed;
  }
}

// A tooth missing that nobody named is found from the space it leaves: the
// numbers on its side keep their place and the tooth is listed as missing.
TEST(NumberingSurvey, AGapNobodyNamedIsFound) {
  for (uint8_t f : {32, 42}) {
    const Variant var = gap(f, 20'000);
    auto fx = qva_testkit::make_arch(var.params);
    ASSERT_TRUE(fx) << fx.error().message();
    const Scan s = from_mesh(fx->mesh);
    auto r = run({s.v, s.f, var.params.arch, false}, Params{});
    ASSERT_TRUE(r) << var.name;
    const auto sc = fixture::score(*fx, s, r->seeds);
    EXPECT_EQ(sc.right, sc.truth) << var.name;
    EXPECT_EQ(sc.extra, 0u) << var.name;
    const auto& absent = r->diagnostics.absent_inside;
    EXPECT_NE(std::find(absent.begin(), absent.end(), Fdi::try_from(f).value()), absent.end()) << var.name;
  }
}

// Two narrow lower incisors are not matched as one crown with a molar
// dropped at the other end to pay for it: the whole arch, whole or in
// pieces, gets its own numbers. Nor are they doubted as a low stretch
// because the coarse scan has no vertex on their edges in every bin.
// At 40k faces the incisal edges hold a vertex only every few bins, so the
// highest point is read between the vertices, along the scan's edges.
TEST(NumberingSurvey, NarrowLowerIncisorsKeepTheirNumbers) {
  for (uint64_t faces : {20'000u, 40'000u}) {
    const Variant var{"lower", {.arch = Arch::Lower, .target_faces = faces}};
    auto fx = qva_testkit::make_arch(var.params);
    ASSERT_TRUE(fx) << fx.error().message();
    for (bool seamed : {false, true}) {
      Variant v = var;
      v.seamed = seamed;
      const std::string name = std::to_string(faces) + (seamed ? " seamed" : " whole");
      const Outcome o = number(v, *fx);
      EXPECT_TRUE(all_right(o)) << name << ": " << o.score.right << " of " << o.score.truth;
      EXPECT_EQ(o.kinds, "") << name;
    }
  }
}

// A tooth the clinician named missing is honoured where its space stays
// open, at the midline and at the canines too, whose gum is as long as the
// one behind the last molar; its space is no doubt.
TEST(NumberingSurvey, NamedGapsGetTheirNumbers) {
  for (uint8_t f : {11, 13, 23, 32, 43}) {
    Variant var = gap(f, 20'000);
    var.named = true;
    auto fx = qva_testkit::make_arch(var.params);
    ASSERT_TRUE(fx) << fx.error().message();
    const Outcome o = number(var, *fx);
    EXPECT_TRUE(all_right(o)) << var.name << ": " << o.score.right << " of " << o.score.truth;
    EXPECT_FALSE(shown(o)) << var.name << ": " << o.kinds;
  }
}

// A gap nobody named that the numbers leave out and whose seeds lie as far
// apart as the missing tooth fills is that tooth missing, not a doubt: the
// automatic run goes on, the tooth listed as found missing.
TEST(NumberingSurvey, AMatchingGapIsNoDoubt) {
  for (auto [f, faces] : {std::pair<uint8_t, uint64_t>{11, 50'000}, {21, 50'000}, {41, 20'000}}) {
    const Variant var = gap(f, faces);
    auto fx = qva_testkit::make_arch(var.params);
    ASSERT_TRUE(fx) << fx.error().message();
    const Scan s = from_mesh(fx->mesh);
    auto r = run({s.v, s.f, var.params.arch, false}, Params{});
    ASSERT_TRUE(r) << var.name;
    const Outcome o = number(var, *fx);
    EXPECT_TRUE(all_right(o)) << var.name << ": " << o.score.right << " of " << o.score.truth;
    EXPECT_FALSE(shown(o)) << var.name << ": " << o.kinds;
    const auto& absent = r->diagnostics.absent_inside;
    EXPECT_NE(std::find(absent.begin(), absent.end(), Fdi::try_from(f).value()), absent.end()) << var.name;
  }
}

// A coarse scan is read at the density of a fine one: the 10,000-face
// arches, whose thin edges and grooves fall between the vertices, get the
// numbers of the same arch at 50,000 faces, and so does an arch cut finer.
TEST(NumberingSurvey, CoarseAndFineScansGetTheSameNumbers) {
  for (Arch a : {Arch::Upper, Arch::Lower}) {
    auto fine = qva_testkit::make_arch({.arch = a, .target_faces = 50'000});
    auto coarse = qva_testkit::make_arch({.arch = a, .target_faces = 10'000});
    ASSERT_TRUE(fine && coarse);
    const Scan f = from_mesh(fine->mesh), c = from_mesh(coarse->mesh), cut = subdivided(c);
    const auto rf = run({f.v, f.f, a, false}, Params{});
    ASSERT_TRUE(rf);
    for (const auto& [name, scan, fx] : {std::tuple{"10k", &c, &*coarse}, {"10k cut in four", &cut, &*coarse}}) {
      const auto r = run({scan->v, scan->f, a, false}, Params{});
      ASSERT_TRUE(r) << name;
      const auto sc = fixture::score(*fx, from_mesh(fx->mesh), r->seeds);
      EXPECT_EQ(sc.right, sc.truth) << (a == Arch::Upper ? "upper " : "lower ") << name;
      std::vector<uint8_t> got, want;
      for (const Seed& sd : r->seeds) got.push_back(sd.fdi.get());
      for (const Seed& sd : rf->seeds) want.push_back(sd.fdi.get());
      EXPECT_EQ(got, want) << name;
      EXPECT_FALSE(r->diagnostics.checked && shown_doubt(*r->diagnostics.checked)) << name;
    }
  }
}

// A coarse scan that ends across its last molar: the numbering leaves that
// molar without a mark, and the doubt names the place behind the last mark
// of that side, where the scan is still as high as a crown.
TEST(NumberingSurvey, ACrownBehindTheLastMarkIsADoubtThere) {
  auto base = qva_testkit::make_arch({.arch = Arch::Lower, .target_faces = 50'000});
  ASSERT_TRUE(base);
  const auto cut = qva_testkit::decimated(qva_testkit::cut_behind(*base, Fdi::try_from(47).value(), 0.5), 10'000);
  ASSERT_TRUE(cut);
  const Scan s = from_mesh(cut->mesh);
  const auto r = run({s.v, s.f, Arch::Lower, false}, Params{});
  ASSERT_TRUE(r && r->diagnostics.checked);
  const Check& c = *r->diagnostics.checked;
  EXPECT_NE(std::find(c.doubts.begin(), c.doubts.end(), Doubt::ToothBehind), c.doubts.end());
  ASSERT_EQ(c.behind.size(), 1u);
  EXPECT_EQ(c.behind[0].get() / 10, 4);  // the side whose molar has no mark
  EXPECT_LT(c.behind[0].get() % 10, 7);
  for (const Seed& sd : r->seeds) EXPECT_NE(sd.fdi.get(), 47);
}

// The misfit doubt points at the teeth it questions: two neighbours too
// close name only themselves, too far apart the numbers from them to the
// midline, closer than a gap between their numbers the numbers from them to
// the distal end; a side that ends short of its second molar, or at a third
// molar nobody looked for, names its whole quadrant, whose numbers may all
// be shifted by one.
TEST(NumberingSurvey, TheMisfitDoubtNamesTheTeethThatMisfit) {
  // Seeds along a line at the typical widths of their numbers, from the
  // right distal end; `space` mm more before the seed numbered `after`.
  const auto seeds = [](std::vector<uint8_t> numbers, uint8_t after, double space) {
    std::vector<Seed> out;
    double x = 0.0, last = 0.0;
    for (uint8_t n : numbers) {
      const double w = seed_check::typical_span(Arch::Upper, n % 10);
      x += (out.empty() ? 0.0 : 0.5 * (last + w)) + (n == after ? space : 0.0);
      last = w;
      out.push_back({Fdi::try_from(n).value(), {x, 0.0, 0.0}});
    }
    return out;
  };
  const auto fdis = [](std::vector<uint8_t> numbers) {
    std::vector<Fdi> out;
    for (uint8_t n : numbers) out.push_back(Fdi::try_from(n).value());
    return out;
  };
  const std::vector<uint8_t> full{17, 16, 15, 14, 13, 12, 11, 21, 22, 23, 24, 25, 26, 27};
  const std::vector<uint8_t> short_right{16, 15, 14, 13, 12, 11, 21, 22, 23, 24, 25, 26, 27};
  const std::vector<uint8_t> no_13{17, 16, 15, 14, 12, 11, 21, 22, 23, 24, 25, 26, 27};
  const std::vector<uint8_t> to_28{17, 16, 15, 14, 13, 12, 11, 21, 22, 23, 24, 25, 26, 27, 28};
  struct Row {
    const char* name;
    std::vector<uint8_t> seeds, misfit, missing;
    bool third_molars;
    uint8_t after;  // a space more (or less) before this seed
    double space;
    std::vector<uint8_t> named;
  };
  for (const Row& r : std::vector<Row>{
           {"two neighbours too close", full, {14, 15}, {}, false, 14, -4.0, {14, 15}},
           {"two neighbours too far apart", full, {14, 15}, {}, false, 14, 7.0, {11, 12, 13, 14, 15}},
           {"a pair across the midline", full, {11, 21}, {}, false, 21, 7.0, {11, 21}},
           {"a gap supposed where there is none", no_13, {12, 14}, {}, false, 0, 0.0, {12, 14, 15, 16, 17}},
           {"a side ending at 16", short_right, {16}, {}, false, 0, 0.0, {11, 12, 13, 14, 15, 16}},
           {"a side ending at 16, 17 named missing", short_right, {16}, {17}, false, 0, 0.0, {16}},
           {"a third molar nobody looked for", to_28, {28}, {}, false, 0, 0.0, {21, 22, 23, 24, 25, 26, 27, 28}},
           {"a third molar looked for", to_28, {27, 28}, {}, true, 28, -4.0, {27, 28}},
       }) {
    Params p;
    p.missing = r.missing;
    p.third_molars = r.third_molars;
    EXPECT_EQ(misfit_named(seeds(r.seeds, r.after, r.space), fdis(r.misfit), Arch::Upper, 1.0, p), fdis(r.named))
        << r.name;
  }
}

// A scan decimated where it is flat and kept fine where it bends is read
// at the density of its fine parts: the arches missing a central incisor,
// decimated from 50,000 to 10,000 faces, get the numbers of the arch they
// were made from, the gap found.
TEST(NumberingSurvey, ADecimatedArchGetsTheNumbersOfItsSource) {
  for (uint8_t gap : {11, 41}) {
    const Arch a = gap / 10 <= 2 ? Arch::Upper : Arch::Lower;
    auto base = qva_testkit::make_arch({.arch = a, .target_faces = 50'000, .missing = {Fdi::try_from(gap).value()}});
    ASSERT_TRUE(base) << base.error().message();
    const auto coarse = qva_testkit::decimated(*base, 10'000);
    ASSERT_TRUE(coarse) << coarse.error().message();
    const Scan s = from_mesh(coarse->mesh);
    const auto r = run({s.v, s.f, a, false}, Params{});
    ASSERT_TRUE(r) << int(gap);
    const auto sc = fixture::score(*base, from_mesh(base->mesh), r->seeds);
    EXPECT_EQ(sc.right, sc.truth) << int(gap);
    EXPECT_EQ(sc.extra, 0u) << int(gap);
    EXPECT_FALSE(r->diagnostics.checked && shown_doubt(*r->diagnostics.checked)) << int(gap);
    const auto& absent = r->diagnostics.absent_inside;
    EXPECT_NE(std::find(absent.begin(), absent.end(), Fdi::try_from(gap).value()), absent.end()) << int(gap);
  }
}

// A first molar missing that nobody named leaves the longest gum inside
// the arch; the second molar behind it is still a crown of the arch, not
// the scan's end, and keeps its number.
TEST(NumberingSurvey, TheMolarBehindAMissingFirstMolarKeepsItsNumber) {
  for (uint8_t f : {36, 46}) {
    const Variant var = gap(f, 20'000);
    auto fx = qva_testkit::make_arch(var.params);
    ASSERT_TRUE(fx) << fx.error().message();
    const Outcome o = number(var, *fx);
    EXPECT_TRUE(all_right(o)) << var.name << ": " << o.score.right << " of " << o.score.truth << ", " << o.kinds;
  }
}

// The occlusal axis and the arch frame do not move when the scan's crowns
// are stored as separate pieces.
TEST(NumberingSurvey, SeamsLeaveTheFrame) {
  for (Arch a : {Arch::Upper, Arch::Lower}) {
    const auto& fx = qva_testkit::test_arch(a);
    const Scan whole = from_mesh(fx.mesh), seamed = seamed_along_crowns(fx.mesh);
    ASSERT_GT(seamed.v.size(), whole.v.size() + 1000);
    const auto fw = arch_frame(whole.v, whole.f, 6.0), fs = arch_frame(seamed.v, seamed.f, 6.0);
    ASSERT_TRUE(fw && fs);
    double worst = 0.0;
    for (int c = 0; c < 3; ++c) {
      const Vec3 u = column(*fw, c), v = column(*fs, c);
      EXPECT_GT(dot(u, v) / (norm(u) * norm(v)), std::cos(M_PI / 180.0)) << "axis " << c;
      worst = std::max(worst, std::acos(std::min(1.0, dot(u, v) / (norm(u) * norm(v)))) * 180.0 / M_PI);
    }
    std::printf("%s: largest turn of an axis %.3f deg\n", a == Arch::Upper ? "upper" : "lower", worst);
  }
}

// Each triangle cut in four at its edges' midpoints: the same surface,
// four times the faces.
Scan subdivided(const Scan& in) {
  Scan out{in.v, {}};
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> mid;
  const auto at = [&](uint32_t a, uint32_t b) {
    const auto key = std::minmax(a, b);
    auto [it, fresh] = mid.try_emplace(key, static_cast<uint32_t>(out.v.size()));
    if (fresh) out.v.push_back(scale(add(in.v[a], in.v[b]), 0.5));
    return it->second;
  };
  for (const Tri& t : in.f) {
    const uint32_t a = at(t[0], t[1]), b = at(t[1], t[2]), c = at(t[2], t[0]);
    out.f.insert(out.f.end(), {Tri{t[0], a, c}, Tri{a, t[1], b}, Tri{c, b, t[2]}, Tri{a, b, c}});
  }
  return out;
}

// Nor does the frame move when the same arch is scanned coarser or finer,
// or its triangles are cut in four.
TEST(NumberingSurvey, ResamplingLeavesTheFrame) {
  for (Arch a : {Arch::Upper, Arch::Lower}) {
    auto base = qva_testkit::make_arch({.arch = a, .target_faces = 20'000});
    ASSERT_TRUE(base) << base.error().message();
    const Scan ref = from_mesh(base->mesh);
    const auto fr = arch_frame(ref.v, ref.f, 6.0);
    ASSERT_TRUE(fr);
    std::vector<std::pair<std::string, Scan>> other;
    for (uint64_t k : {10'000u, 40'000u, 200'000u}) {
      auto fx = qva_testkit::make_arch({.arch = a, .target_faces = k});
      ASSERT_TRUE(fx) << fx.error().message();
      other.emplace_back(std::to_string(k / 1000) + "k", from_mesh(fx->mesh));
    }
    other.emplace_back("cut in four", subdivided(ref));
    double worst = 0.0;
    for (const auto& [name, scan] : other) {
      const auto fo = arch_frame(scan.v, scan.f, 6.0);
      ASSERT_TRUE(fo) << name;
      for (int c = 0; c < 3; ++c) {
        const Vec3 u = column(*fr, c), v = column(*fo, c);
        const double deg = std::acos(std::min(1.0, dot(u, v) / (norm(u) * norm(v)))) * 180.0 / M_PI;
        EXPECT_LT(deg, 1.0) << (a == Arch::Upper ? "upper " : "lower ") << name << " axis " << c;
        worst = std::max(worst, deg);
      }
    }
    std::printf("%s: largest turn of an axis %.3f deg\n", a == Arch::Upper ? "upper" : "lower", worst);
  }
}

// Seams are no border and no extra samples: a scan exported in pieces
// gets the numbers of the same scan in one piece, upright or stored upside
// down.
TEST(NumberingSurvey, SeamsLeaveTheNumbers) {
  for (Arch a : {Arch::Upper, Arch::Lower})
    for (bool flipped : {false, true}) {
      const auto& fx = qva_testkit::test_arch(a);
      Scan whole = from_mesh(fx.mesh), seamed = seamed_along_crowns(fx.mesh);
      if (flipped) whole = upside_down(std::move(whole)), seamed = upside_down(std::move(seamed));
      const auto rw = run({whole.v, whole.f, a, false}, Params{}), rs = run({seamed.v, seamed.f, a, false}, Params{});
      ASSERT_TRUE(rw && rs);
      EXPECT_EQ(rw->seeds, rs->seeds) << (a == Arch::Upper ? "upper" : "lower") << (flipped ? " upside down" : "");
      EXPECT_EQ(rw->diagnostics.checked, rs->diagnostics.checked);
    }
}

// The whole survey with its table, on request (QV_NUMBERING_SURVEY=1, at
// QV_NUMBERING_SURVEY_FACES faces, 20,000 by default; the 10k and 40k rows
// keep their sizes): a measurement, not a gate.
TEST(NumberingSurvey, Table) {
  if (!std::getenv("QV_NUMBERING_SURVEY")) GTEST_SKIP() << "set QV_NUMBERING_SURVEY=1 to print the survey";
  const char* sized = std::getenv("QV_NUMBERING_SURVEY_FACES");
  const uint64_t faces = sized ? std::strtoull(sized, nullptr, 10) : 20'000;
  size_t silent = 0, right = 0, doubted = 0, stopped = 0, n = 0, teeth = 0, teeth_right = 0, wrong = 0, unnamed = 0;
  for (const Variant& var : survey(faces)) {
    auto fx = qva_testkit::make_arch(var.params);
    ASSERT_TRUE(fx) << fx.error().message();
    const Outcome o = number(var, *fx);
    const bool ok = all_right(o);
    silent += !ok && !shown(o) && !o.failed;
    right += ok;
    doubted += ok && o.doubts > 0;
    stopped += ok && shown(o);
    ++n;
    teeth += o.score.truth;
    teeth_right += o.score.right;
    wrong += o.wrong.size();
    unnamed += o.unnamed.size();
    const auto list = [](const std::vector<uint8_t>& v) {
      std::string t;
      for (uint8_t f : v) t += (t.empty() ? "" : " ") + std::to_string(f);
      return t;
    };
    std::printf("| %-24s | %2zu/%2zu | %zu | %-14s | %s | %s | %s |\n", var.name.c_str(), o.score.right, o.score.truth,
                o.doubts,
                o.failed  ? "refused"
                : ok      ? (o.doubts ? "right, doubted" : "right")
                : shown(o) ? "doubt"
                           : "SILENT WRONG",
                o.kinds.c_str(), list(o.wrong).c_str(), list(o.unnamed).c_str());
  }
  // A right numbering with a doubt stops the automatic run all the same.
  std::printf(
      "%llu faces: all right %zu of %zu (%zu of them doubted, %zu with a doubt shown), silently wrong %zu, teeth right "
      "%zu of %zu, wrong teeth %zu of which no shown doubt names %zu\n",
      static_cast<unsigned long long>(faces), right, n, doubted, stopped, silent, teeth_right, teeth, wrong, unnamed);
}

}  // namespace
}  // namespace qva_algo::autoseed
