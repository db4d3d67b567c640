#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "geom_support.hpp"
#include "qv_geom/knn.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qv_mesh/wide_tree.hpp"
#include "non_finite.hpp"

using qv_geom::knn::knn;
using qv_geom::knn::KnnIndex;
using qv_geom::knn::KnnResult;
using qv_geom::knn::Neighbor;
using namespace geom_test;

namespace {

using geom_values::kNaN;
using geom_values::kInf;
using List = std::vector<Neighbor>;

KnnIndex built(const std::vector<Vec3f>& pts) {
  auto r = KnnIndex::build(pts);
  EXPECT_TRUE(r) << r.error().message();
  return std::move(*r);
}

// Every point as (f64 squared distance, position), ranked.
std::vector<std::pair<double, uint32_t>> ranked_d2(const std::vector<Vec3f>& pts, const Vec3f& q) {
  std::vector<std::pair<double, uint32_t>> c;
  for (uint32_t i = 0; i < pts.size(); ++i) {
    const double dx = double(pts[i][0]) - q[0], dy = double(pts[i][1]) - q[1], dz = double(pts[i][2]) - q[2];
    c.emplace_back((dx * dx + dy * dy) + dz * dz, i);
  }
  std::sort(c.begin(), c.end());
  return c;
}

List ranked(const std::vector<Vec3f>& pts, const Vec3f& q, double bound = std::numeric_limits<double>::infinity()) {
  List out;
  for (const auto& [d2, i] : ranked_d2(pts, q))
    if (d2 <= bound) out.push_back({i, float(std::sqrt(d2))});
  return out;
}

List first(List l, size_t k) {
  l.resize(std::min(k, l.size()));
  return l;
}

}  // namespace

TEST(Knn, EmptyIndex) {
  KnnIndex t = built({});
  EXPECT_EQ(t.len(), 0u);
  EXPECT_EQ(t.debug(), "KnnIndex { len: 0 }");
  EXPECT_FALSE(t.nearest({0, 0, 0}));
  EXPECT_TRUE(t.nearest_k({0, 0, 0}, 3).empty());
  EXPECT_TRUE(t.within_radius({0, 0, 0}, kInf).empty());
  const std::vector<Vec3f> qs{{0, 0, 0}, {1, 2, 3}};
  const KnnResult r = t.knn_batch(qs, 3);
  EXPECT_EQ(r.k, 3u);
  EXPECT_EQ(r.indices, std::vector<uint32_t>(6, 4294967295u));
  EXPECT_EQ(r.distances, std::vector<float>(6, kInf));
}

TEST(Knn, BuildErrors) {
  std::vector<Vec3f> pts(12, Vec3f{1, 2, 3});
  pts[7][1] = kNaN;
  pts[9][2] = -kInf;
  auto r = KnnIndex::build(pts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid input: point 7 is not finite");
  auto k = knn(pts, pts, 2);
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().message(), "invalid input: point 7 is not finite");
  pts[7][1] = 0;
  EXPECT_EQ(KnnIndex::build(pts).error().message(), "invalid input: point 9 is not finite");
}

TEST(Knn, TiesBoundsAndCounts) {
  // Positions 1 and 4 equally far from the origin, nothing closer.
  const std::vector<Vec3f> pts{{5, 5, 5}, {0, 2, 0}, {3, 3, 3}, {0, 0, 9}, {2, 0, 0}, {0, 2, 0}};
  KnnIndex t = built(pts);
  EXPECT_EQ(t.debug(), "KnnIndex { len: 6 }");
  EXPECT_EQ(t.nearest({0, 0, 0}), (Neighbor{1, 2.0f}));
  EXPECT_EQ(t.nearest_k({0, 0, 0}, 1), (List{{1, 2.0f}}));
  // The tie straddles the cut at k = 2: positions 1 and 4, then 5.
  EXPECT_EQ(t.nearest_k({0, 0, 0}, 2), (List{{1, 2.0f}, {4, 2.0f}}));
  EXPECT_EQ(t.nearest_k({0, 0, 0}, 3), (List{{1, 2.0f}, {4, 2.0f}, {5, 2.0f}}));
  EXPECT_TRUE(t.nearest_k({0, 0, 0}, 0).empty());
  EXPECT_EQ(t.nearest_k({0, 0, 0}, 100), ranked(pts, {0, 0, 0}));
  // Duplicates: the lower position first, at distance 0.
  EXPECT_EQ(t.nearest({0, 2, 0}), (Neighbor{1, 0.0f}));
  EXPECT_EQ(t.nearest_k({0, 2, 0}, 2), (List{{1, 0.0f}, {5, 0.0f}}));

  // Radius bounds are inclusive; -0 is 0.
  EXPECT_EQ(t.within_radius({0, 0, 0}, 2.0f), (List{{1, 2.0f}, {4, 2.0f}, {5, 2.0f}}));
  EXPECT_TRUE(t.within_radius({0, 0, 0}, 1.99f).empty());
  EXPECT_EQ(t.within_radius({0, 2, 0}, 0.0f), (List{{1, 0.0f}, {5, 0.0f}}));
  EXPECT_EQ(t.within_radius({0, 2, 0}, -0.0f), (List{{1, 0.0f}, {5, 0.0f}}));
  EXPECT_TRUE(t.within_radius({0, 2, 1e-6f}, 0.0f).empty());
  EXPECT_TRUE(t.within_radius({0, 0, 0}, -1.0f).empty());
  EXPECT_TRUE(t.within_radius({0, 0, 0}, kNaN).empty());
  EXPECT_EQ(t.within_radius({0, 0, 0}, kInf), ranked(pts, {0, 0, 0}));

  // A NaN query finds nothing and keeps its batch row empty.
  EXPECT_FALSE(t.nearest({kNaN, 0, 0}));
  EXPECT_TRUE(t.nearest_k({0, kInf, 0}, 3).empty());
  EXPECT_TRUE(t.within_radius({0, 0, kNaN}, kInf).empty());
  const std::vector<Vec3f> qs{{0, 0, 0}, {kNaN, 0, 0}};
  const KnnResult r = t.knn_batch(qs, 8);
  EXPECT_EQ(r.k, 8u);
  ASSERT_EQ(r.indices.size(), 16u);
  EXPECT_EQ(std::vector<uint32_t>(r.indices_of(0).begin(), r.indices_of(0).end()),
            (std::vector<uint32_t>{1, 4, 5, 2, 0, 3, 4294967295u, 4294967295u}));
  EXPECT_EQ(r.distances_of(0)[6], kInf);
  for (size_t j = 0; j < 8; ++j) {
    EXPECT_EQ(r.indices_of(1)[j], 4294967295u);
    EXPECT_EQ(r.distances_of(1)[j], kInf);
  }
}

TEST(Knn, RankingUsesExactDistances) {
  // Both show dist 1.0f, but position 1 is nearer in f64.
  KnnIndex t = built({{1, 1e-5f, 0}, {1, 0, 0}});
  const List l = t.nearest_k({0, 0, 0}, 2);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], (Neighbor{1, 1.0f}));
  EXPECT_EQ(l[1], (Neighbor{0, 1.0f}));
}

TEST(Knn, EmptyRowsAndCallerErrors) {
  KnnIndex t = built({{0, 0, 0}, {1, 1, 1}});
  const std::vector<Vec3f> qs{{0, 0, 0}, {1, 0, 0}};
  const KnnResult r0 = t.knn_batch(qs, 0);
  EXPECT_EQ(r0.k, 0u);
  EXPECT_TRUE(r0.indices.empty() && r0.distances.empty());
  EXPECT_TRUE(r0.indices_of(100).empty());
  const KnnResult r = t.knn_batch(qs, 1);
  EXPECT_DEATH((void)r.indices_of(2), "out of range");
  EXPECT_DEATH((void)r.distances_of(size_t(-1)), "out of range");
  // queries × k wraps around: refused before anything is allocated.
  const std::vector<Vec3f> four(4, Vec3f{0, 0, 0});
  EXPECT_DEATH((void)t.knn_batch(four, size_t(1) << 62), "does not fit");
  auto k = knn(four, four, size_t(1) << 62);
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().message(), "invalid input: queries times k does not fit in memory");
}

TEST(Knn, MatchesExhaustiveRankingForAnyThreadCount) {
  // Points on a coarse grid: many duplicates and equal distances.
  Rng rng(17);
  std::vector<Vec3f> pts;
  for (int i = 0; i < 3000; ++i)
    pts.push_back({float(rng.next() % 10), float(rng.next() % 10), float(rng.next() % 10)});
  std::vector<Vec3f> qs;
  for (int i = 0; i < 9000; ++i) {
    if (i % 2) qs.push_back({float(rng.next() % 12) - 1, float(rng.next() % 12) - 1, float(rng.next() % 12) - 1});
    else qs.push_back(rng.point(-1, 11));
  }
  qs[7] = {kNaN, 1, 1};
  KnnIndex t = built(pts);
  std::vector<std::optional<Neighbor>> nearest;
  std::vector<List> within;
  for (size_t qi = 0; qi < qs.size(); ++qi) {
    const Vec3f& q = qs[qi];
    if (qi >= 400) {  // checked exhaustively: the first 400
      nearest.push_back(t.nearest(q));
      within.push_back(t.within_radius(q, 2.0f));
      continue;
    }
    const List all = std::isnan(q[0]) ? List{} : ranked(pts, q);
    nearest.push_back(all.empty() ? std::nullopt : std::optional<Neighbor>(all[0]));
    ASSERT_EQ(t.nearest(q), nearest.back());
    for (size_t k : {1, 2, 7, 33, 100}) ASSERT_EQ(t.nearest_k(q, k), first(all, k)) << k;
    within.push_back(std::isnan(q[0]) ? List{} : ranked(pts, q, 4.0));
    ASSERT_EQ(t.within_radius(q, 2.0f), within.back());
  }
  // Leaves are scanned four points at a time where AVX runs, else one by
  // one: both give every answer.
  const bool avx = qv_mesh::wide::avx_usable();
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "avx" : "scalar");
    qv_mesh::wide::avx_enabled() = wide && avx;
    for (const auto& b : qv_jobs::under_thread_counts([&] { return t.nearest_batch(qs); })) EXPECT_EQ(b, nearest);
    // A hint only bounds the search: no hint, the answer itself, a tied point
    // of higher position, any point (the search starts in a far leaf), an
    // out-of-range one; NaN rows stay empty.
    for (int kind = 0; kind < 5; ++kind) {
      std::vector<uint32_t> hints(qs.size());
      for (size_t i = 0; i < qs.size(); ++i) {
        const uint32_t answer = nearest[i] ? nearest[i]->index : 0;
        uint32_t tied = answer;
        for (uint32_t j = uint32_t(pts.size()); j-- > answer + 1;)
          if (nearest[i] && pts[j] == pts[answer]) tied = j;
        const uint32_t h[] = {KnnResult::kNoIndex, answer, tied, uint32_t((i * 7919) % pts.size()),
                              uint32_t(pts.size())};
        hints[i] = h[kind];
      }
      for (const auto& b : qv_jobs::under_thread_counts([&] { return t.nearest_batch(qs, hints); }))
        EXPECT_EQ(b, nearest) << kind;
    }
    for (const auto& b : qv_jobs::under_thread_counts([&] { return t.within_radius_batch(qs, 2.0f); }))
      EXPECT_EQ(b, within);
    for (const auto& r : qv_jobs::under_thread_counts([&] { return t.knn_batch(qs, 7); })) {
      ASSERT_EQ(r.k, 7u);
      for (size_t i = 0; i < qs.size(); ++i) {
        const List want = t.nearest_k(qs[i], 7);
        for (size_t j = 0; j < 7; ++j) {
          EXPECT_EQ(r.indices_of(i)[j], j < want.size() ? want[j].index : KnnResult::kNoIndex);
          EXPECT_EQ(r.distances_of(i)[j], j < want.size() ? want[j].dist : kInf);
        }
      }
    }
  }
  qv_mesh::wide::avx_enabled() = avx;
}

TEST(Knn, LargeSetsBuildInParallel) {
  Rng rng(23);
  std::vector<Vec3f> pts;
  for (int i = 0; i < 300000; ++i) pts.push_back(rng.point(-50, 50));
  for (int i = 0; i < 1000; ++i) pts.push_back(pts[size_t(i) * 97]);  // duplicates at high positions
  std::vector<Vec3f> qs;
  for (int i = 0; i < 8; ++i) qs.push_back(rng.point(-50, 50));
  qs.push_back(pts[97 * 5]);
  std::vector<List> expect;
  for (const Vec3f& q : qs) expect.push_back(first(ranked(pts, q), 12));
  for (const auto& lists : qv_jobs::under_thread_counts([&] {
         KnnIndex t = built(pts);
         std::vector<List> out;
         for (const Vec3f& q : qs) out.push_back(t.nearest_k(q, 12));
         return out;
       })) {
    EXPECT_EQ(lists, expect);
  }
}

TEST(Knn, TrackedQueriesAnswerAsASearchWhileTheyMove) {
  // Grid points (duplicates, ties) and scattered ones; each query walks with
  // steps from far below the spacing to beyond it.
  Rng rng(31);
  std::vector<Vec3f> pts;
  for (int i = 0; i < 2000; ++i)
    pts.push_back({float(rng.next() % 8), float(rng.next() % 8), float(rng.next() % 8)});
  for (int i = 0; i < 2000; ++i) pts.push_back(rng.point(0, 8));
  const KnnIndex t = built(pts);
  const float steps[] = {1e-6f, 1e-4f, 1e-2f, 0.2f, 3.0f};
  const bool avx = qv_mesh::wide::avx_usable();
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "avx" : "scalar");
    qv_mesh::wide::avx_enabled() = wide && avx;
    for (int walk = 0; walk < 200; ++walk) {
      KnnIndex::Track track;
      Vec3f q = walk % 4 ? rng.point(-1, 9) : Vec3f{float(rng.next() % 8), float(rng.next() % 8), 0.5f};
      for (int k = 0; k < 40; ++k) {
        ASSERT_EQ(t.nearest_tracked(q, track), t.nearest(q)->index) << walk << " " << k;
        const float s = steps[rng.next() % 5];
        const Vec3f d = rng.point(-1, 1);
        q = {q[0] + s * d[0], q[1] + s * d[1], q[2] + s * d[2]};
      }
    }
  }
  qv_mesh::wide::avx_enabled() = avx;

  // Two points: the tie at the midpoint goes to the lower position, a move
  // past it to the other; a small move keeps the track where it was searched.
  const KnnIndex two = built({{0, 0, 0}, {1, 0, 0}});
  KnnIndex::Track track;
  EXPECT_EQ(two.nearest_tracked({0.2f, 0, 0}, track), 0u);
  EXPECT_EQ(two.nearest_tracked({0.25f, 0, 0}, track), 0u);
  EXPECT_EQ(track.from, (Vec3f{0.2f, 0, 0}));
  EXPECT_EQ(two.nearest_tracked({0.5f, 0, 0}, track), 0u);
  EXPECT_EQ(two.nearest_tracked({0.5000001f, 0, 0}, track), 1u);
  // A query that is not finite has no answer and drops its track; a tracked
  // point beyond the index is no track.
  EXPECT_EQ(two.nearest_tracked({kNaN, 0, 0}, track), KnnResult::kNoIndex);
  EXPECT_EQ(track.index, KnnResult::kNoIndex);
  track = {{0.9f, 0, 0}, 7, 100.0};
  EXPECT_EQ(two.nearest_tracked({0.9f, 0, 0}, track), 1u);
  // Duplicates never share a reach: each answer is searched, lowest first.
  const KnnIndex dup = built({{1, 1, 1}, {0, 0, 0}, {0, 0, 0}});
  track = {};
  for (int k = 0; k < 3; ++k) EXPECT_EQ(dup.nearest_tracked({0, 0, 1e-3f * float(k)}, track), 1u);
  EXPECT_EQ(track.from, (Vec3f{0, 0, 2e-3f}));
  // One point is the nearest wherever the query goes.
  const KnnIndex one = built({{5, 5, 5}});
  track = {};
  EXPECT_EQ(one.nearest_tracked({0, 0, 0}, track), 0u);
  EXPECT_EQ(one.nearest_tracked({1e6f, 0, 0}, track), 0u);
  EXPECT_EQ(built({}).nearest_tracked({0, 0, 0}, track), KnnResult::kNoIndex);
}
