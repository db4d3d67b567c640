// The gum of the fused scan-like fixture arches: built, weighted, closed on a
// base and moved with known tooth motions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "meshes.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qv_mesh/solid.hpp"
#include "qva_algo/gingiva/deform.hpp"
#include "qva_algo/gingiva/gum.hpp"
#include "qva_testkit/arch.hpp"

namespace {

using namespace qva_algo::gingiva;
using gingiva_test::widen;
using qva_algo::Vec3;
using qva_testkit::Arch;

// The order of this list fixes the column order of the weights: later code reads the weight of
// `teeth[t]` for vertex v at `v * T + t`.
std::vector<Fdi> teeth_of(const qva_testkit::ArchFixture& fx) {
  std::vector<Fdi> t;
  for (const auto& [f, truth] : fx.teeth) t.push_back(f);
  return t;
}

// A turn of `deg` about the vertical through `o`, then a shift by `t`.
Mat4 motion(const Vec3& o, double deg, const Vec3& t) {
  // The matrix is column-major with the translation in 12 to 14. That translation is o + t minus
  // the turned o, so o itself lands on o + t. With 90 degrees, o = (1, 0, 0) and no shift, it is
  // (1, -1, 0), which brings the turned point (0, 1, 0) back to (1, 0, 0). The height of o drops
  // out because the turn leaves z alone.
  const double a = deg * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  Mat4 m{c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  m[12] = o[0] + t[0] - (c * o[0] - s * o[1]);
  m[13] = o[1] + t[1] - (s * o[0] + c * o[1]);
  m[14] = t[2];
  return m;
}

// Applies a column-major matrix to a point: row r takes entries r, 4 + r and 8 + r, then adds the
// translation at 12 + r. The bottom row is not read, so only affine matrices fit. It gives the
// deformation test an expected position computed apart from `deform`.
Vec3 moved(const Mat4& m, const Vec3& p) {
  Vec3 q;
  for (int r = 0; r < 3; ++r) q[size_t(r)] = ((m[r] * p[0] + m[4 + r] * p[1]) + m[8 + r] * p[2]) + m[12 + r];
  return q;
}

double dist(const Vec3& a, const Vec3& b) { return qva_algo::norm(qva_algo::sub(a, b)); }

// Both surfaces come from the same scan and differ only in `col_mm`, so vertex i of one is
// compared with vertex i of the other.
struct Built {
  GumSurface surface;
  GumSurface flat;  // with col_mm 0: the solved membrane itself
};

// Needs a mesh that carries vertex labels. The parameters are reused with only `col_mm` changed,
// so a height difference between the two results is the lowering alone.
Built build(const qva_testkit::ArchFixture& fx) {
  const auto v = widen(fx.mesh);
  Params p = Params::defaults();
  auto s = gum_surface(v, fx.mesh.faces, *fx.mesh.vertex_labels, p);
  p.col_mm = 0.0;
  auto f = gum_surface(v, fx.mesh.faces, *fx.mesh.vertex_labels, p);
  EXPECT_TRUE(s && f);
  return {std::move(*s), std::move(*f)};
}

class GingivaFixture : public ::testing::TestWithParam<Arch> {};

TEST_P(GingivaFixture, SurfaceWeightsAndDeformation) {
  const auto& fx = qva_testkit::test_arch(GetParam());
  const char* name = GetParam() == Arch::Upper ? "upper" : "lower";
  const auto scan = widen(fx.mesh);
  const auto& labels = *fx.mesh.vertex_labels;
  const Params params = Params::defaults();
  Built b = build(fx);
  const GumSurface& s = b.surface;
  // The first n surface vertices are the scanned ones in scan order; the margin vertices follow
  // from n to N. The loops below rely on this split.
  const size_t n = scan.size(), N = s.size();
  ASSERT_GT(N, n);

  // One surface, every edge on at most two faces, wound consistently.
  const auto topo = qv_mesh::solid_topology(s.to_mesh());
  EXPECT_EQ(topo.non_manifold_edges, 0u);
  EXPECT_EQ(topo.flipped_edges, 0u);
  EXPECT_EQ(topo.components, 1u);
  // Each triangle side is stored as (smaller, larger), so both directions of an edge compare
  // equal. After sorting, equal sides are adjacent, and an entry equal to the one two places back
  // means a third face uses that edge.
  std::vector<std::pair<uint32_t, uint32_t>> sides;
  for (const Face& f : s.faces)
    for (int k = 0; k < 3; ++k) sides.push_back({std::min(f[k], f[(k + 1) % 3]), std::max(f[k], f[(k + 1) % 3])});
  std::sort(sides.begin(), sides.end());
  for (size_t i = 2; i < sides.size(); ++i) ASSERT_FALSE(sides[i] == sides[i - 2]) << "edge on three faces";

  // The scanned gum stays; the membrane is lowered by at most col_mm, by
  // exactly col_mm well inside every crown.
  std::map<uint16_t, size_t> full_drop, crown;
  size_t papillae = 0;
  for (size_t i = 0; i < N; ++i) {
    ASSERT_EQ(s.on_margin[i], i >= n);
    if (!s.under_crown[i]) {
      // Exact equality is intended: outside the crowns `col_mm` must not alter a single bit, and
      // scanned gum must also equal the input scan.
      ASSERT_EQ(s.vertices[i], b.flat.vertices[i]) << i;
      if (i < n) {
        ASSERT_EQ(s.vertices[i], scan[i]) << i;
      }
      continue;
    }
    papillae += s.papilla[i];
    const double drop = b.flat.vertices[i][2] - s.vertices[i][2];
    // Lowering acts along z only, so x and y must match bit for bit.
    ASSERT_EQ(s.vertices[i][0], b.flat.vertices[i][0]);
    ASSERT_EQ(s.vertices[i][1], b.flat.vertices[i][1]);
    ASSERT_GE(drop, 0.0);
    ASSERT_LE(drop, params.col_mm + 1e-12);
    ++crown[s.labels[i]];
    if (std::fabs(drop - params.col_mm) < 1e-12) ++full_drop[s.labels[i]];
  }
  for (const auto& [tooth, truth] : fx.teeth) {
    // Indexing adds a zero entry for a tooth without crown vertices, so a missing tooth fails
    // here.
    EXPECT_GT(crown[tooth.get()], 0u) << name << " " << tooth.get();
    EXPECT_GT(full_drop[tooth.get()], 0u) << name << " " << tooth.get();
  }
  // The membrane closes the gum well below the crowns' tips.
  size_t scanned_crown = 0;
  // Starting at minus infinity lets the first vertex set each maximum, even where heights are
  // negative.
  double crown_top = -INFINITY, membrane_top = -INFINITY;
  for (size_t i = 0; i < n; ++i)
    if (labels[i] != 0) {
      ++scanned_crown;
      crown_top = std::max(crown_top, scan[i][2]);
    }
  for (size_t i = 0; i < n; ++i)
    if (s.under_crown[i]) membrane_top = std::max(membrane_top, s.vertices[i][2]);
  EXPECT_LT(membrane_top, crown_top - 3.0);

  // Weights of the surface closed on its base: the base rows are zero and the
  // others those of the open surface.
  const std::vector<Fdi> teeth = teeth_of(fx);
  const size_t T = teeth.size();
  const GumWeights open_w = gum_weights(s, teeth, params);
  // The open surface `s` is kept unchanged, since the base is added to a copy. Base vertices are
  // appended after N, so the first N * T weights line up with those of the open surface.
  GumSurface based = s;
  auto closed = based.close_with_base(3.0);
  ASSERT_TRUE(closed) << closed.error().message();
  EXPECT_GT(*closed, 0u);
  EXPECT_EQ(based.scanned_vertices(), N);
  const GumWeights w = gum_weights(based, teeth, params);
  ASSERT_EQ(w.weights.size(), based.size() * T);
  EXPECT_TRUE(std::equal(open_w.weights.begin(), open_w.weights.end(), w.weights.begin()));
  for (size_t i = N * T; i < w.weights.size(); ++i) ASSERT_EQ(w.weights[i], 0.0f);

  // Gum at this distance or farther from every tooth margin is expected to stay put; the far-gum
  // check below uses it.
  const double reach = params.radius_mm + params.collar_mm;
  double min_own = 1.0, max_sum = 0.0;
  size_t margin_rows = 0, moving = 0;
  for (size_t v = 0; v < N; ++v) {
    double sum = 0.0;
    for (size_t t = 0; t < T; ++t) {
      const float x = w.weights[v * T + t];
      ASSERT_TRUE(x >= 0.0f && x <= 1.0f) << v << " " << x;
      sum += x;
    }
    // Each row holds the shares a vertex takes of the tooth motions. A sum above 1 would carry it
    // farther than the teeth move; 1e-6 allows for float rounding.
    ASSERT_LE(sum, 1.0 + 1e-6) << v;
    max_sum = std::max(max_sum, sum);
    moving += sum > 0.0;
    if (s.on_margin[v] && s.labels[v] != 0) {
      ++margin_rows;
      size_t own = 0;
      while (teeth[own].get() != s.labels[v]) ++own;
      // A margin vertex is fully carried by teeth. Neighbours may take a part, but its own tooth
      // must hold the largest share, and at least half.
      EXPECT_NEAR(sum, 1.0, 1e-6) << v;
      min_own = std::min(min_own, double(w.weights[v * T + own]));
      for (size_t t = 0; t < T; ++t) ASSERT_LE(w.weights[v * T + t], w.weights[v * T + own]) << v;
    }
  }
  EXPECT_GE(min_own, 0.5);

  // Known tooth motions: a few degrees about the vertical through each
  // tooth's origin and a shift.
  std::map<Fdi, Mat4> movements;
  // The counter gives successive teeth different motions: tooth 0 turns 2 degrees and shifts -0.2
  // in x, tooth 1 turns 3 degrees and shifts +0.2. Opposite shifts make shared weights visible in
  // the result.
  int k = 0;
  for (const auto& [tooth, truth] : fx.teeth) {
    const auto f = truth.frame.pose.to_mat4();
    movements[tooth] = motion({f[12], f[13], f[14]}, 2.0 + k % 3, {0.2 * (k % 2 ? 1 : -1), 0.1, 0.05 * k});
    ++k;
  }
  const DeformPrep prep = deform_prep(w);
  const std::vector<Vec3> out = deform(based.vertices, prep, movements);
  ASSERT_EQ(out.size(), based.size());
  std::vector<double> nearest(N, INFINITY);
  {
    // One point set per weight column, holding the margin vertices of that tooth. The minimum over
    // a row is then the distance to the closest tooth margin.
    std::vector<std::vector<Vec3>> sets(T);
    for (size_t v = 0; v < N; ++v)
      if (s.on_margin[v])
        for (size_t t = 0; t < T; ++t)
          if (teeth[t].get() == s.labels[v]) sets[t].push_back(s.vertices[v]);
    const auto D = distance_matrix(s.vertices, sets, reach + 1.0);
    for (size_t v = 0; v < N; ++v)
      for (size_t t = 0; t < T; ++t) nearest[v] = std::min(nearest[v], D[v * T + t]);
  }
  size_t far = 0, rigid_margin = 0;
  double worst_margin = 0.0;
  for (size_t v = 0; v < out.size(); ++v) {
    for (double c : out[v]) ASSERT_TRUE(std::isfinite(c)) << v;
    // Base rows have zero weights, so the base must keep its exact coordinates.
    if (v >= N) {
      ASSERT_EQ(out[v], based.vertices[v]) << "base " << v;
      continue;
    }
    if (!s.under_crown[v] && !s.on_margin[v] && nearest[v] >= reach) {
      ++far;
      ASSERT_EQ(out[v], based.vertices[v]) << "far gum " << v;
    }
    if (s.on_margin[v] && s.labels[v] != 0) {
      size_t own = 0;
      while (teeth[own].get() != s.labels[v]) ++own;
      // Off its tooth only by the shares its neighbours take.
      const Vec3 with_tooth = moved(movements.at(teeth[own]), s.vertices[v]);
      const double off = dist(out[v], with_tooth);
      // With weights summing to 1, the offset from the own tooth's position is the sum of each
      // other weight times the gap between the two moved positions. A neighbour with weight 0.25
      // and a gap of 0.4 mm allows 0.1 mm. The first term covers a row sum slightly off 1, the
      // constant covers rounding.
      double allowed = 1e-6 * dist(with_tooth, s.vertices[v]) + 1e-9;
      for (size_t t = 0; t < T; ++t)
        if (t != own) allowed += w.weights[v * T + t] * dist(moved(movements.at(teeth[t]), s.vertices[v]), with_tooth);
      ASSERT_LE(off, allowed) << v;
      // The row sum was checked to be at most 1 + 1e-6, so the other weights here are at most
      // about 1e-6. `deform_prep` drops weights that small, which leaves the motion of the own
      // tooth alone.
      if (w.weights[v * T + own] == 1.0f) {
        ++rigid_margin;
        ASSERT_LT(off, 1e-9) << v;
      }
      worst_margin = std::max(worst_margin, off);
    }
  }
  EXPECT_GT(far, 0u);
  EXPECT_GT(rigid_margin, 0u);
  // Prints the measured figures and checks nothing; the two inline functions add up the per-tooth
  // counts.
  std::printf(
      "[%s] scan %zu vertices (%zu crown), surface %zu (+%zu margin), membrane %zu (%zu lowered by col_mm, %zu "
      "papilla, top z %.2f under crown tips %.2f), closed +%zu base (%zu open edges); weights: %zu moving rows, max row sum %.9f, own margin weight "
      ">= %.6f; deformed: %zu far gum fixed, %zu/%zu margin vertices rigid with their tooth, worst margin lag %.4f mm\n",
      name, n, scanned_crown, N, N - n, [&] {
        size_t c = 0;
        for (const auto& [l, x] : crown) c += x;
        return c;
      }(),
      [&] {
        size_t c = 0;
        for (const auto& [l, x] : full_drop) c += x;
        return c;
      }(),
      papillae, membrane_top, crown_top, based.size() - N, *closed, moving, max_sum, min_own, far, rigid_margin, margin_rows, worst_margin);
}

// Runs the whole test once per arch.
INSTANTIATE_TEST_SUITE_P(Arches, GingivaFixture, ::testing::Values(Arch::Upper, Arch::Lower));

// The same bits on 1, 2 and 8 threads, on a smaller arch.
TEST(GingivaFixtureThreads, SameBitsOnAnyThreadCount) {
  qva_testkit::ArchParams ap;
  ap.arch = Arch::Lower;
  ap.target_faces = 12'000;
  const auto fx = qva_testkit::make_arch(ap);
  ASSERT_TRUE(fx);
  const auto v = widen(fx->mesh);
  const std::vector<Fdi> teeth = teeth_of(*fx);
  // The surface and its weights are both built inside the callback, so each run repeats the full
  // computation.
  const auto runs = qv_jobs::under_thread_counts([&] {
    auto s = gum_surface(v, fx->mesh.faces, *fx->mesh.vertex_labels, Params::defaults());
    EXPECT_TRUE(s);
    return std::pair{*s, gum_weights(*s, teeth, Params::defaults())};
  });
  // Shows that margin vertices were added, so the comparison covers more than a copied scan.
  EXPECT_GT(runs[0].first.size(), v.size());
  for (size_t i = 1; i < runs.size(); ++i) {
    // Compared with `==` and no tolerance: a sum taken in a different order could already differ
    // in the last bit and fail.
    EXPECT_TRUE(runs[i].first == runs[0].first) << i;
    EXPECT_TRUE(runs[i].second == runs[0].second) << i;
  }
}

}  // namespace
