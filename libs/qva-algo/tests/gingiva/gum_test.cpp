// Building the gum surface from a labelled scan.
#include <gtest/gtest.h>

#include <cmath>

#include "meshes.hpp"
#include "qva_algo/gingiva/gum.hpp"

namespace {

using namespace qva_algo::gingiva;
using gingiva_test::Grid;
using qva_algo::Vec3;

// A 10 x 10 mm sheet of 0.5 mm cells with a crown of tooth 11 (radius 3 mm)
// standing on it, and a gum hole inside the crown at its centre.
struct Crowned {
  Grid g = gingiva_test::grid(20, 20, 0.5, -5.0, -5.0);
  std::vector<uint16_t> labels;
  uint32_t centre = 0;
  Crowned() {
    labels.assign(g.v.size(), 0);
    centre = g.at(10, 10);
    for (size_t i = 0; i < g.v.size(); ++i) {
      const double r = std::hypot(g.v[i][0], g.v[i][1]);
      if (r < 3.0) {
        labels[i] = 11;
        g.v[i][2] = 6.0 * std::sqrt(1.0 - r * r / 9.0);
      }
    }
    labels[centre] = 0;
  }
};

TEST(GumSurface, RefusesBadScansBeforeAnything) {
  const std::vector<Vec3> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  const std::vector<Face> f = {{0, 1, 2}};
  const std::vector<Face> far = {{0, 1, 4}};
  const std::vector<uint16_t> three = {0, 0, 0}, four = {0, 0, 0, 0};
  int asked = 0;
  const auto ask = [&] { return ++asked, false; };
  const auto none = [](float) {};
  auto r = gum_surface_with_progress(v, f, three, Params::defaults(), none, ask);
  EXPECT_EQ(r.error().message(), "invalid input: 3 labels for 4 vertices");
  r = gum_surface_with_progress(v, far, four, Params::defaults(), none, ask);
  EXPECT_EQ(r.error().message(), "invalid input: a triangle refers to a missing vertex");
  r = gum_surface_with_progress(v, far, three, Params::defaults(), none, ask);
  EXPECT_EQ(r.error().message(), "invalid input: 3 labels for 4 vertices");
  EXPECT_EQ(asked, 0);
  // One NaN or far vertex on the crown once spread through a third of the
  // gum and came back as success.
  for (const double bad : {std::nan(""), 1e30}) {
    Crowned c;
    c.g.v[c.g.at(10, 12)][2] = bad;
    ASSERT_EQ(c.labels[c.g.at(10, 12)], 11);
    auto s = gum_surface(c.g.v, c.g.f, c.labels, Params::defaults());
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error().message(), "invalid input: a vertex is not finite or lies beyond 100000 mm");
  }
  auto empty = gum_surface({}, {}, {}, Params::defaults());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0u);
}

TEST(GumSurface, AllGumIsTheScanItself) {
  const Grid g = gingiva_test::grid(5, 5, 1.0);
  std::vector<float> reported;
  auto s = gum_surface_with_progress(g.v, g.f, std::vector<uint16_t>(g.v.size(), 0), Params::defaults(),
                                     [&](float x) { reported.push_back(x); }, [] { return false; });
  ASSERT_TRUE(s);
  EXPECT_EQ(s->vertices, g.v);
  EXPECT_EQ(s->faces, g.f);
  const std::vector<bool> none(g.v.size(), false);
  EXPECT_EQ(s->labels, std::vector<uint16_t>(g.v.size(), 0));
  EXPECT_EQ(s->on_margin, none);
  EXPECT_EQ(s->under_crown, none);
  EXPECT_EQ(s->papilla, none);
  EXPECT_EQ(s->base, none);
  EXPECT_EQ(reported, (std::vector<float>{0.85f, 1.0f}));
}

TEST(GumSurface, MembraneUnderTheCrown) {
  const Crowned c;
  const size_t n = c.g.v.size();
  Params p = Params::defaults();
  std::vector<float> reported;
  auto s = gum_surface_with_progress(c.g.v, c.g.f, c.labels, p, [&](float x) { reported.push_back(x); },
                                     [] { return false; });
  ASSERT_TRUE(s);
  EXPECT_EQ(reported, (std::vector<float>{0.1f, 0.85f, 1.0f}));
  auto plain = gum_surface(c.g.v, c.g.f, c.labels, p);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, *s);
  ASSERT_GT(s->size(), n);

  // The hole in the crown's labels is filled from its neighbours.
  EXPECT_EQ(s->labels[c.centre], 11);
  EXPECT_TRUE(s->under_crown[c.centre]);
  for (size_t i = n; i < s->size(); ++i) {
    EXPECT_TRUE(s->on_margin[i]);
    EXPECT_EQ(s->labels[i], 11);
    EXPECT_FALSE(s->under_crown[i]);
  }
  EXPECT_EQ(s->papilla, std::vector<bool>(s->size(), false));  // one tooth

  // Against the solved membrane itself (col_mm 0): lowered by col_mm where
  // the depth reaches 2 mm, hardly at the margin, the gum untouched.
  p.col_mm = 0.0;
  auto flat = gum_surface(c.g.v, c.g.f, c.labels, p);
  ASSERT_TRUE(flat);
  // Spanned by the margin: within its heights, far under the crown's top.
  double lo = INFINITY, hi = -INFINITY;
  for (size_t i = n; i < flat->size(); ++i) lo = std::min(lo, flat->vertices[i][2]), hi = std::max(hi, flat->vertices[i][2]);
  for (size_t i = 0; i < n; ++i) {
    if (!flat->under_crown[i]) continue;
    EXPECT_GE(flat->vertices[i][2], lo - 1e-3) << i;
    EXPECT_LE(flat->vertices[i][2], hi + 1e-3) << i;
  }
  EXPECT_LT(hi, 3.0);
  size_t full = 0, slight = 0;
  for (size_t i = 0; i < s->size(); ++i) {
    if (!s->under_crown[i]) {
      EXPECT_EQ(s->vertices[i], i < n ? c.g.v[i] : flat->vertices[i]);
      continue;
    }
    const double drop = flat->vertices[i][2] - s->vertices[i][2];
    EXPECT_GE(drop, 0.0);
    EXPECT_LE(drop, 0.5 + 1e-12);
    full += std::fabs(drop - 0.5) < 1e-12;
    slight += drop < 0.25;
  }
  EXPECT_GT(full, 0u);
  EXPECT_GT(slight, 0u);
}

TEST(GumSurface, LoneToothVertexVanishes) {
  const Grid g = gingiva_test::grid(6, 6, 1.0);
  std::vector<uint16_t> labels(g.v.size(), 0);
  labels[g.at(3, 3)] = 21;
  auto s = gum_surface(g.v, g.f, labels, Params::defaults());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->labels, std::vector<uint16_t>(g.v.size(), 0));
  EXPECT_EQ(s->under_crown, std::vector<bool>(g.v.size(), false));
  EXPECT_EQ(s->vertices, g.v);
}

TEST(GumSurface, CancelledAtEveryStage) {
  const Crowned c;
  int calls = 0;
  ASSERT_TRUE(gum_surface_with_progress(c.g.v, c.g.f, c.labels, Params::defaults(), {}, [&] { return ++calls, false; }));
  // After the check, the level, the cut, the assignment, the flags, in the
  // membrane solve and after it.
  EXPECT_GE(calls, 7);
  for (int stop = 1; stop <= calls; ++stop) {
    int k = 0;
    auto r = gum_surface_with_progress(c.g.v, c.g.f, c.labels, Params::defaults(), {}, [&] { return ++k == stop; });
    ASSERT_FALSE(r) << stop;
    EXPECT_EQ(r.error(), GingivaError::cancelled()) << stop;
  }
}

TEST(FillUnassigned, MajorityVote) {
  using L = std::optional<uint16_t>;
  // 0 - 1 - 2: gum and 21 tie at vertex 1, gum wins.
  std::vector<L> tie = {L{0}, std::nullopt, L{21}};
  fill_unassigned(tie, std::vector<Edge>{{0, 1}, {1, 2}});
  EXPECT_EQ(tie[1], L{0});
  // Two votes for 21 beat one for gum; the chain beyond fills pass by pass.
  std::vector<L> chain = {L{21}, L{21}, L{0}, std::nullopt, std::nullopt, std::nullopt};
  fill_unassigned(chain, std::vector<Edge>{{0, 3}, {1, 3}, {2, 3}, {3, 4}, {4, 5}});
  EXPECT_EQ(chain, (std::vector<L>{L{21}, L{21}, L{0}, L{21}, L{21}, L{21}}));
  // Nothing reachable: left alone; edges beyond the list ignored.
  std::vector<L> cut_off = {L{11}, std::nullopt, std::nullopt};
  fill_unassigned(cut_off, std::vector<Edge>{{1, 2}, {0, 7}});
  EXPECT_EQ(cut_off, (std::vector<L>{L{11}, std::nullopt, std::nullopt}));
}

}  // namespace
