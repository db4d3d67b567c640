// The picking hierarchy and pick: tree shape, the triangle test's edge
// cases, and equality with a brute-force scan (ties included) on a bumpy
// arch-sized surface (bench/viewport does the same on the demonstration
// arch and a 780,000-face arch).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <random>

#include "qv_jobs/thread_counts.hpp"
#include "qv_viewport/picking/bvh.hpp"

namespace qv_viewport {
namespace {

using qv_mesh::TriMesh;
constexpr float kInf = std::numeric_limits<float>::infinity();

// The tree of `m` with QNode8s whatever its size, where the processor has
// FMA (elsewhere the FMA walk does not run).
Bvh build_quantized(const TriMesh& m) {
  std::atomic<size_t>& from = Bvh::quantize_from();
  const size_t keep = from.exchange(0);
  Bvh b = Bvh::build(m);
  from = keep;
  return b;
}

bool fma_cpu() {
#ifdef QV_WIDE_HAVE_AVX
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

// n unit right triangles in a row along x.
TriMesh strip(int n) {
  TriMesh m;
  for (int i = 0; i < n; ++i) {
    const float x = float(i) * 2;
    const uint32_t b = uint32_t(m.vertices.size());
    m.vertices.insert(m.vertices.end(), {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}});
    m.faces.push_back({b, b + 1, b + 2});
  }
  return m;
}

TEST(Bvh, TreeShape) {
  // Leaves hold up to sixteen faces, four groups of the four-wide test.
  const Bvh sixteen = Bvh::build(strip(16));
  ASSERT_EQ(sixteen.nodes().size(), 1u);
  EXPECT_EQ(sixteen.nodes()[0].count, 16u);
  const Bvh more = Bvh::build(strip(17));
  ASSERT_EQ(more.nodes().size(), 3u);
  EXPECT_EQ(more.nodes()[0].count, 0u);
  EXPECT_EQ(more.nodes()[0].first, 2u);
  EXPECT_EQ(more.nodes()[1].count + more.nodes()[2].count, 17u);
  EXPECT_EQ(more.nodes()[2].first, more.nodes()[1].count);
  // Copies of one triangle share a centroid: one leaf however many.
  TriMesh same = strip(1);
  same.faces.assign(50, same.faces[0]);
  const Bvh one = Bvh::build(same);
  ASSERT_EQ(one.nodes().size(), 1u);
  EXPECT_EQ(one.nodes()[0].count, 50u);
  // Faces naming missing vertices get NaN corners and stay out of the tree.
  TriMesh bad = strip(3);
  bad.faces.push_back({0, 1, 99});
  bad.faces.push_back({99, 1, 2});
  const Bvh b = Bvh::build(bad);
  ASSERT_EQ(b.tris().size(), 5u);
  EXPECT_TRUE(std::isnan(b.tris()[3][0].x));
  EXPECT_TRUE(std::isnan(b.tris()[4][2].z));
  EXPECT_EQ(b.order().size(), 3u);
  // A non-finite corner after the first one keeps its face out too, and
  // does not shrink the box of the faces around it.
  for (const float x : {std::numeric_limits<float>::quiet_NaN(), kInf}) {
    TriMesh odd = strip(3);
    odd.vertices.push_back({x, 0, 0});
    odd.faces.push_back({0, 9, 2});
    const Bvh t = Bvh::build(odd);
    EXPECT_EQ(t.order().size(), 3u);
    for (int i = 0; i < 3; ++i) {
      const auto h = t.ray_cast({float(i) * 2 + 0.25f, 0.25f, 1}, {0, 0, -1}, 0, kInf);
      ASSERT_TRUE(h) << x << " " << i;
      EXPECT_EQ(h->tri, uint32_t(i));
    }
  }
  TriMesh all_bad;
  all_bad.faces = {{0, 1, 2}};
  EXPECT_TRUE(Bvh::build(all_bad).nodes().empty());
  EXPECT_FALSE(Bvh::build(all_bad).ray_cast({0, 0, 1}, {0, 0, -1}, 0, kInf));
  EXPECT_TRUE(Bvh::build(TriMesh{}).nodes().empty());
}

// Faces around one centroid make one leaf whose last group is partly
// filled. Face k lies in the plane z = k/64 x, so a vertical
// ray meets the highest-numbered one first: the answer sits in the last,
// partly filled group.
TEST(Bvh, ALargeLeafIsTestedToItsLastLane) {
  // 50 ends in a pass of four lanes with two in use, 54 in one of eight
  // with six; 300 is more than a QNode8 counts, so that tree keeps Node8s.
  for (const int faces : {50, 54, 300}) {
    TriMesh fan;
    for (int k = 0; k < faces; ++k) {
      const float s = float(k) / 64;
      const uint32_t b = uint32_t(fan.vertices.size());
      fan.vertices.insert(fan.vertices.end(), {{-3, -3, -3 * s}, {6, 0, 6 * s}, {-3, 3, -3 * s}});
      fan.faces.push_back({b, b + 1, b + 2});
    }
    const Vec3 o{0.5f, 0.1f, 10}, d{0, 0, -1};
    const size_t last = size_t(faces - 1);
    for (const bool tie : {false, true}) {
      if (tie)  // the last face into the one before's plane
        for (int c = 0; c < 3; ++c) fan.vertices[3 * last + size_t(c)][2] = fan.vertices[3 * (last - 1) + size_t(c)][2];
      const Bvh b = Bvh::build(fan);
      ASSERT_EQ(b.nodes().size(), 1u);
      const auto got = b.ray_cast(o, d, 0, kInf);
      ASSERT_TRUE(got) << faces;
      EXPECT_EQ(got->tri, tie ? last - 1 : last) << faces;  // at equal t the lower face
      EXPECT_EQ(got->t, 10 - 0.5f * float(tie ? last - 1 : last) / 64) << faces;
      EXPECT_EQ(got->bary, ray_triangle(b.tris()[got->tri], o, d, 0, kInf)->bary);
      // Below the nearest face's distance the next ones are found.
      const auto below = b.ray_cast(o, d, got->t, kInf);
      ASSERT_TRUE(below);
      EXPECT_EQ(below->tri, tie ? last - 2 : last - 1) << faces;
      const Bvh q = build_quantized(fan);
      EXPECT_EQ(q.quantized(), fma_cpu() && faces <= 255) << faces;
      EXPECT_EQ(q.ray_cast(o, d, 0, kInf), got) << faces;
      EXPECT_EQ(q.ray_cast(o, d, got->t, kInf), below) << faces;
#ifdef QV_WIDE_HAVE_AVX
      // The SSE2 walk reads a leaf's eight-lane rows by halves.
      const bool avx = qv_mesh::wide::avx_usable();
      qv_mesh::wide::avx_enabled() = false;
      EXPECT_EQ(b.ray_cast(o, d, 0, kInf), got) << faces;
      EXPECT_EQ(b.ray_cast(o, d, got->t, kInf), below) << faces;
      qv_mesh::wide::avx_enabled() = avx;
#endif
    }
  }
}

TEST(Bvh, TriangleTestEdgeCases) {
  const Bvh b = Bvh::build(strip(1));
  // Corners give unit weights, from either side.
  struct Row {
    Vec3 at, bary;
  };
  for (const Row& r : {Row{{0, 0, 0}, {1, 0, 0}}, Row{{1, 0, 0}, {0, 1, 0}}, Row{{0, 1, 0}, {0, 0, 1}}})
    for (float side : {1.0f, -1.0f}) {
      const auto h = b.ray_cast(r.at + Vec3{0, 0, 5 * side}, {0, 0, -2 * side}, 0, kInf);
      ASSERT_TRUE(h);
      EXPECT_EQ(h->bary, r.bary);
      EXPECT_FLOAT_EQ(h->t, 2.5f);  // the direction is not normalised
    }
  // An origin on the triangle is not a hit with t_min 0.
  EXPECT_FALSE(b.ray_cast({0.2f, 0.2f, 0}, {0, 0, 1}, 0, kInf));
  EXPECT_FALSE(b.ray_cast({0.2f, 0.2f, 0}, {0, 0, -1}, 0, kInf));
  // t_max is strict too.
  EXPECT_FALSE(b.ray_cast({0.2f, 0.2f, 1}, {0, 0, -1}, 0, 1.0f));
  // Zero direction components (inverse 1e30) still find the hit; an
  // edge-on ray never does.
  EXPECT_TRUE(b.ray_cast({0.25f, 0.25f, 3}, {0, 0, -1}, 0, kInf));
  EXPECT_TRUE(b.ray_cast({0.25f, 0.25f, 3}, {-0.0f, 0, -1}, 0, kInf));
  EXPECT_FALSE(b.ray_cast({-1, 0.25f, 0}, {1, 0, 0}, 0, kInf));
  // Rays through the inside at a slope below the determinant floor (here
  // 1.2e-10) miss and above it hit, in passes of four lanes and of eight
  // (one face, eight) and on both walks (a direction part zero or not).
  for (const int faces : {1, 8}) {
    const Bvh s = Bvh::build(strip(faces));
    for (const float dy : {0.0f, 1e-3f})
      for (const float k : {1e-11f, 1e-9f}) {
        const Vec3 o{-1, 0.25f, -1.25f * k}, d{1, dy, k};
        const auto h = s.ray_cast(o, d, 0, kInf);
        EXPECT_EQ(h.has_value(), k > 1e-10f) << faces << " " << dy << " " << k;
        EXPECT_EQ(h.has_value(), ray_triangle(s.tris()[0], o, d, 0, kInf).has_value());
      }
  }
  // Degenerate triangles never hit.
  TriMesh flat({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}});
  EXPECT_FALSE(Bvh::build(flat).ray_cast({1, 0, 1}, {0, 0, -1}, 0, kInf));
}

TEST(Bvh, EdgesAndCornersAtEveryScaleAnswerAsTheTriangleTest) {
  // Rays exactly at corners and edge midpoints, straight and oblique, on
  // triangles from 1e-16 (determinants below 1e-30) to 1e6: the leaf
  // passes of four and eight lanes on both paths give the scalar test's
  // answer, so no bound decided before the divisions drops a hit, nor a
  // box in 8-bit steps at either end of the scales.
  const bool avx = qv_mesh::wide::avx_enabled().load();
  for (const bool use_avx : {false, avx}) {
    qv_mesh::wide::avx_enabled().store(use_avx);
    for (const int n : {3, 6})
      for (const float scale : {1e-16f, 1e-6f, 1.0f, 1e6f}) {
        TriMesh m = strip(n);
        for (auto& v : m.vertices)
          for (float& c : v) c *= scale;
        for (const bool quant : {false, true}) {
          const Bvh b = quant ? build_quantized(m) : Bvh::build(m);
          for (uint32_t f = 0; f < uint32_t(n); ++f) {
            const auto& t = b.tris()[f];
            for (const Vec3 at : {t[0], t[1], t[2], (t[0] + t[1]) / 2, (t[1] + t[2]) / 2, (t[0] + t[2]) / 2})
              for (const Vec3 d : {Vec3{0, 0, -scale}, Vec3{0.3f * scale, -0.2f * scale, -scale}}) {
                const Vec3 o = at - d * 5;
                const auto want = ray_triangle(t, o, d, 0, kInf);
                const auto got = b.ray_cast(o, d, 0, kInf);
                ASSERT_EQ(got.has_value(), want.has_value()) << scale << " " << f;
                if (!got) continue;
                EXPECT_EQ(got->tri, f);
                EXPECT_EQ(got->t, want->t);
                EXPECT_EQ(got->bary, want->bary);
              }
          }
        }
      }
  }
  // Rays whose edge parameters round onto the far edge (u + v = 1) though
  // their numerators lie just beyond the determinant; alone (a pass of four
  // lanes) and with five farther copies below (a pass of eight).
  struct Case {
    Vec3 o, d;
  };
  const Case cases[] = {
      {{0x1.ac9774p+0f, 0x1.0ef702p+0f, 0x1.375f4ap+2f}, {-0x1.cb1e18p-4f, -0x1.3c4aa8p-3f, -1}},
      {{-0x1.a93df8p+0f, 0x1.36747ap+0f, 0x1.423ebcp+2f}, {0x1.d4e1p-2f, -0x1.69512p-4f, -1}},
      {{0x1.c0d5bep+0f, 0x1.9de0ccp-3f, 0x1.36789cp+2f}, {-0x1.eaf118p-4f, 0x1.1ffd8p-7f, -1}},
  };
  for (const bool use_avx : {false, avx}) {
    qv_mesh::wide::avx_enabled().store(use_avx);
    for (const int copies : {1, 6}) {
      TriMesh m;
      for (int k = 0; k < copies; ++k) {
        const float z = -100.0f * float(k);
        const uint32_t at = uint32_t(m.vertices.size());
        m.vertices.insert(m.vertices.end(), {{0.1f, 0.2f, 0.05f + z}, {1.3f, 0.1f, -0.2f + z}, {0.3f, 1.1f, 0.15f + z}});
        m.faces.push_back({at, at + 1, at + 2});
      }
      const Bvh b = Bvh::build(m);
      for (const Case& c : cases) {
        const auto want = ray_triangle(b.tris()[0], c.o, c.d, 0, kInf);
        ASSERT_TRUE(want);
        const auto got = b.ray_cast(c.o, c.d, 0, kInf);
        ASSERT_TRUE(got) << copies;
        EXPECT_EQ(got->tri, 0u);
        EXPECT_EQ(got->t, want->t);
      }
    }
  }
  qv_mesh::wide::avx_enabled().store(avx);
}

TEST(Bvh, SharedEdgeReportsOneTriangle) {
  // Two triangles sharing the diagonal of a unit square; a ray through the
  // diagonal meets both at the same t and the first tested is kept.
  TriMesh sq({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  const auto h = Bvh::build(sq).ray_cast({0.5f, 0.5f, 1}, {0, 0, -1}, 0, kInf);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->tri, 0u);
  EXPECT_FLOAT_EQ(h->t, 1);
}

// Brute force: every valid face in face order; returns the best t and
// every face reaching it.
struct Brute {
  float t = kInf;
  std::vector<uint32_t> faces;
};
Brute brute(const Bvh& b, Vec3 o, Vec3 d) {
  Brute out;
  for (uint32_t f = 0; f < b.tris().size(); ++f) {
    const auto h = ray_triangle(b.tris()[f], o, d, 0, kInf);
    if (!h) continue;
    if (h->t < out.t) {
      out.t = h->t;
      out.faces = {f};
    } else if (h->t == out.t) {
      out.faces.push_back(f);
    }
  }
  return out;
}

// Whether a walk's answer is the scan's: a hit where the scan has one, at
// its t and, of tied faces, on the lowest.
::testing::AssertionResult as_scan(const std::optional<BvhHit>& got, const Brute& want) {
  if (got.has_value() != !want.faces.empty())
    return ::testing::AssertionFailure() << (got ? "a hit where the scan has none" : "a miss where the scan hits");
  if (got && (got->t != want.t || got->tri != want.faces.front()))
    return ::testing::AssertionFailure() << "face " << got->tri << " at " << got->t << ", the scan's "
                                         << want.faces.front() << " at " << want.t;
  return ::testing::AssertionSuccess();
}

// A folded, bumpy sheet of 10,000 faces, 60 x 40 mm: a horseshoe
// bend so rays from every side cross it several times.
TriMesh bumpy_arch() {
  TriMesh m;
  const int nu = 100, nv = 50;
  for (int j = 0; j <= nv; ++j)
    for (int i = 0; i <= nu; ++i) {
      const float a = float(i) / nu * 3.1415927f, h = float(j) / nv;
      const float r = 25 + 3 * std::sin(9 * a) * h;
      m.vertices.push_back({r * std::cos(a), -r * std::sin(a), 12 * h + 0.8f * std::sin(17 * a + 5 * h)});
    }
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i) {
      const uint32_t v = uint32_t(j * (nu + 1) + i), w = v + uint32_t(nu + 1);
      m.faces.push_back({v, v + 1, w});
      m.faces.push_back({v + 1, w + 1, w});
    }
  return m;
}

// The bumpy arch, its tree (also with QNode8s) and its box.
struct ArchFrame {
  TriMesh mesh = bumpy_arch();
  Bvh bvh = Bvh::build(mesh);
  Bvh quant = build_quantized(mesh);
  Vec3 lo, hi, c;
  ArchFrame() {
    const auto box = *mesh.aabb();
    lo = {box.min[0], box.min[1], box.min[2]};
    hi = {box.max[0], box.max[1], box.max[2]};
    c = (lo + hi) / 2;
  }
};

// The walk's answer, checked to be the SSE2 walk's bit for bit where the
// processor runs AVX, and that of the same tree with QNode8s (`quant`).
std::optional<BvhHit> cast_checked(const Bvh& bvh, const Vec3& o, const Vec3& d, float t_min, const Bvh& quant) {
  const auto got = bvh.ray_cast(o, d, t_min, kInf);
  EXPECT_EQ(quant.ray_cast(o, d, t_min, kInf), got);
#ifdef QV_WIDE_HAVE_AVX
  const bool avx = qv_mesh::wide::avx_usable();
  qv_mesh::wide::avx_enabled() = false;
  const auto sse2 = bvh.ray_cast(o, d, t_min, kInf);
  qv_mesh::wide::avx_enabled() = avx;
  EXPECT_EQ(sse2, got);
#endif
  return got;
}

TEST(Bvh, EqualsBruteForceOnAnArchSizedSurface) {
  const ArchFrame arch;
  const TriMesh& mesh = arch.mesh;
  const Bvh& bvh = arch.bvh;
  const Vec3 &lo = arch.lo, &hi = arch.hi, &c = arch.c;
  const float r = length(hi - lo);
  std::mt19937 rng(68);
  std::uniform_real_distribution<float> u(-1, 1);
  std::uniform_int_distribution<size_t> pick_v(0, mesh.vertices.size() - 1);
  std::uniform_int_distribution<size_t> pick_f(0, mesh.faces.size() - 1);
  size_t hits = 0, ties = 0;
  for (int i = 0; i < 10000; ++i) {
    const Vec3 o = c + normalize(Vec3{u(rng), u(rng), u(rng)}) * r;
    Vec3 aim;
    switch (i % 4) {
      case 0: {  // a mesh vertex: rays through shared corners make ties
        const auto& v = mesh.vertices[pick_v(rng)];
        aim = {v[0], v[1], v[2]};
        break;
      }
      case 1: {  // the midpoint of an edge
        const auto& f = mesh.faces[pick_f(rng)];
        const auto &a = mesh.vertices[f[0]], &b = mesh.vertices[f[1]];
        aim = Vec3{a[0] + b[0], a[1] + b[1], a[2] + b[2]} / 2;
        break;
      }
      case 2:  // anywhere in the box, hits and misses
        aim = c + Vec3{u(rng) * (hi.x - lo.x), u(rng) * (hi.y - lo.y), u(rng) * (hi.z - lo.z)} / 2;
        break;
      default: {  // inside a face
        const auto& f = mesh.faces[pick_f(rng)];
        const auto &a = mesh.vertices[f[0]], &b = mesh.vertices[f[1]], &cc = mesh.vertices[f[2]];
        aim = Vec3{a[0] + b[0] + cc[0], a[1] + b[1] + cc[1], a[2] + b[2] + cc[2]} / 3;
      }
    }
    Vec3 d = aim - o;  // unnormalised on purpose
    // A direction part this small takes the exact binary walk instead of
    // the wide one.
    if (i % 10 == 5) d[i % 3] = 1e-25f;
    const Brute want = brute(bvh, o, d);
    const auto got = cast_checked(bvh, o, d, 0, arch.quant);
    ASSERT_TRUE(as_scan(got, want)) << "ray " << i;
    if (!got) continue;
    ++hits;
    if (want.faces.size() > 1) ++ties;
    ASSERT_EQ(got->bary, ray_triangle(bvh.tris()[got->tri], o, d, 0, kInf)->bary);
  }
  std::printf("surface, %zu faces: %zu of 10000 rays hit, %zu with tied faces\n", mesh.faces.size(), hits,
              ties);
  EXPECT_GT(hits, 5000u);
  EXPECT_GT(ties, 100u);
  EXPECT_EQ(arch.quant.quantized(), fma_cpu());
  EXPECT_FALSE(bvh.quantized());  // far below the default size
}

// Rays that start inside the tree's boxes, some from beyond a start
// distance: every child the start lies in is entered at that start, so a
// node meets several children at equal entries and the walk must keep them
// all.
TEST(Bvh, RaysStartingAmongTheBoxesEqualBruteForce) {
  const ArchFrame arch;
  const TriMesh& mesh = arch.mesh;
  const Bvh& bvh = arch.bvh;
  const Vec3 &lo = arch.lo, &hi = arch.hi, &c = arch.c;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1, 1);
  std::uniform_int_distribution<size_t> pick_v(0, mesh.vertices.size() - 1);
  size_t hits = 0;
  for (int i = 0; i < 3000; ++i) {
    Vec3 o = c + Vec3{u(rng) * (hi.x - lo.x), u(rng) * (hi.y - lo.y), u(rng) * (hi.z - lo.z)} / 2;
    if (i % 3 == 0) {  // right on the surface, inside the boxes of every level above it
      const auto& v = mesh.vertices[pick_v(rng)];
      o = {v[0], v[1], v[2]};
    }
    const Vec3 d{u(rng), u(rng), u(rng)};
    const float t_min = i % 2 ? 0.0f : 2.0f;
    Brute want;
    for (uint32_t f = 0; f < bvh.tris().size(); ++f) {
      const auto h = ray_triangle(bvh.tris()[f], o, d, t_min, kInf);
      if (h && h->t < want.t) want = {h->t, {f}};
      else if (h && h->t == want.t) want.faces.push_back(f);
    }
    const auto got = cast_checked(bvh, o, d, t_min, arch.quant);
    ASSERT_TRUE(as_scan(got, want)) << "ray " << i;
    if (!got) continue;
    ++hits;
  }
  EXPECT_GT(hits, 500u);
}

// Rays the triangle test answers with rounding that puts the hit outside
// the triangle's box: axis-parallel rays with a part just above the flat
// threshold, rays gliding along a face or through a shared edge in a
// neighbour's plane, and rays from a million units away. A walk that does
// not reach such a box would differ from the scan; both refuse those hits.
TEST(Bvh, HostileRaysEqualBruteForce) {
  // A 30 x 30 grid in z = 0 with every fifth vertex raised: flat boxes and
  // sloped faces side by side.
  TriMesh m;
  const int n = 30;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) m.vertices.push_back({float(i), float(j), (i * 7 + j * 3) % 5 == 0 ? 0.25f : 0.0f});
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const uint32_t v = uint32_t(j * (n + 1) + i), w = v + uint32_t(n + 1);
      m.faces.push_back({v, v + 1, w});
      m.faces.push_back({v + 1, w + 1, w});
    }
  const Bvh bvh = Bvh::build(m), quant = build_quantized(m);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u01(0, 1), u(-1, 1);
  std::uniform_int_distribution<size_t> pick_v(0, m.vertices.size() - 1), pick_f(0, m.faces.size() - 1);
  auto vert = [&](size_t i) { return Vec3{m.vertices[i][0], m.vertices[i][1], m.vertices[i][2]}; };
  const float tiny[] = {1e-29f, 1e-25f, 1e-20f, 1e-18f, 1e-12f, 1e-8f};
  size_t hits = 0;
  for (int i = 0; i < 6000; ++i) {
    const auto& f = m.faces[pick_f(rng)];
    const Vec3 a = vert(f[0]), b = vert(f[1]), c = vert(f[2]);
    const Vec3 nrm = normalize(cross(b - a, c - a));
    Vec3 o, d;
    switch (i % 4) {
      case 0: {  // along an axis through a vertex, drifting by a tiny part
        const int axis = int(rng() % 2), drift = 2 - axis;
        d = Vec3{0, 0, 0};
        d[axis] = rng() % 2 ? 1.0f : -1.0f;
        d[drift] = tiny[rng() % std::size(tiny)] * (rng() % 2 ? 1.0f : -1.0f);
        o = vert(pick_v(rng)) - d * 40.0f;
        break;
      }
      case 1:  // through a shared edge, in the plane of the face beside it
        o = a + (a - c) * (1 + u01(rng));
        d = c - a + nrm * tiny[rng() % std::size(tiny)];
        break;
      case 2:  // gliding over a face from beyond its edge
        o = a - (b - a) * (1 + 3 * u01(rng)) + nrm * (rng() % 2 ? 1e-6f : 0.0f);
        d = b - a + nrm * (rng() % 2 ? 1e-7f : 0.0f);
        break;
      default:  // from a million units away, at a vertex
        o = Vec3{15, 15, 0} + normalize(Vec3{u(rng), u(rng), u(rng)}) * 1e6f;
        d = vert(pick_v(rng)) - o;
    }
    const Brute want = brute(bvh, o, d);
    const auto got = cast_checked(bvh, o, d, 0, quant);
    ASSERT_TRUE(as_scan(got, want)) << "ray " << i;
    if (!got) continue;
    ++hits;
  }
  EXPECT_GT(hits, 3000u);
}

// Large runs scan their faces in parallel chunks: the tree and its answers
// are the same whatever the number of threads. Faces that cannot be hit, spread over
// many pieces of the first pass, leave exactly the others in the tree.
TEST(Bvh, SameTreeForAnyThreadCount) {
  TriMesh m;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-20, 20);
  std::vector<uint32_t> good;
  for (int f = 0; f < 150000; ++f) {
    const uint32_t b = uint32_t(m.vertices.size());
    const qv_mesh::Vec3f c{u(rng), u(rng), u(rng) * 0.2f};
    for (int k = 0; k < 3; ++k) m.vertices.push_back({c[0] + u(rng) * 0.02f, c[1] + u(rng) * 0.02f, c[2] + u(rng) * 0.02f});
    if (f % 997 == 3) m.vertices.back()[1] = std::numeric_limits<float>::quiet_NaN();
    m.faces.push_back({b, b + 1, f % 1009 == 7 ? 1u << 30 : b + 2});
    if (f % 997 != 3 && f % 1009 != 7) good.push_back(uint32_t(f));
  }
  std::vector<uint32_t> order = Bvh::build(m).order();
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, good);
  auto shape = [&] {
    const Bvh t = Bvh::build(m);
    std::vector<float> out;
    for (const Bvh::Node& n : t.nodes())
      out.insert(out.end(), {n.min.x, n.min.y, n.min.z, n.max.x, n.max.y, n.max.z, float(n.first), float(n.count)});
    for (uint32_t f : t.order()) out.push_back(float(f));
    // The leaves' groups are filled in parallel too: rays read them.
    for (size_t i = 0; i < good.size(); i += 300) {
      const auto& f = m.faces[good[i]];
      const auto &a = m.vertices[f[0]], &b = m.vertices[f[1]], &c = m.vertices[f[2]];
      const Vec3 aim = Vec3{a[0] + b[0] + c[0], a[1] + b[1] + c[1], a[2] + b[2] + c[2]} / 3;
      const Vec3 d{0.01f, 0.02f, -1};
      const auto h = t.ray_cast(aim - d * 10, d, 0, kInf);
      out.insert(out.end(), {h ? float(h->tri) : -1.0f, h ? h->t : 0.0f});
    }
    return out;
  };
  const auto shapes = qv_jobs::under_thread_counts(shape);
  EXPECT_GT(shapes[0].size(), 150000u);
  for (const auto& s : shapes) EXPECT_TRUE(s == shapes[0]);
}

TEST(Pick, NearestEntryWinsAndEqualDistanceKeepsTheEarlier) {
  const TriMesh m = strip(1);
  BvhCell cell;
  EXPECT_FALSE(cell.filled());
  const Ray down{{0.25f, 0.25f, 10}, {0, 0, -1}};
  // Same mesh, three transforms: lifted by 2, at rest, lifted by 2 again.
  const PickCandidate c[] = {{7, &m, &cell, Mat4::translation({0, 0, 2})},
                             {8, &m, &cell, Mat4::identity()},
                             {9, &m, &cell, Mat4::translation({0, 0, 2})}};
  const auto p = pick(down, c);
  ASSERT_TRUE(p);
  EXPECT_TRUE(cell.filled());
  EXPECT_EQ(p->entry, 7u);
  EXPECT_FLOAT_EQ(p->t, 8);
  EXPECT_EQ(p->point, (Vec3{0.25f, 0.25f, 2}));
  EXPECT_EQ(p->normal, (Vec3{0, 0, 1}));
  EXPECT_EQ(p->face, 0u);
  EXPECT_FALSE(pick(down, std::span<const PickCandidate>{}));
  EXPECT_FALSE(pick({{5, 5, 10}, {0, 0, -1}}, c));
}

TEST(Pick, TransformsOfEntries) {
  const TriMesh m = strip(1);
  BvhCell cell;
  // A collapsed transform is skipped; the entry behind it is found.
  const PickCandidate flat[] = {{1, &m, &cell, Mat4::scale({1, 1, 0}) * Mat4::translation({0, 0, 3})},
                                {2, &m, &cell, Mat4::translation({0, 0, -1})}};
  const auto p = pick({{0.25f, 0.25f, 10}, {0, 0, -1}}, flat);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->entry, 2u);
  // A tilted, non-uniformly scaled triangle: the normal follows the inverse
  // transpose (stays perpendicular to the world triangle), unit length.
  const Mat4 mm = Mat4::rotation(axis_angle({1, 0, 0}, 0.5f)) * Mat4::scale({3, 1, 1});
  const PickCandidate s[] = {{3, &m, &cell, mm}};
  const auto q = pick({{0.5f, 0.2f, 10}, {0, 0, -1}}, s);
  ASSERT_TRUE(q);
  const Vec3 e1 = transform_vector(mm, {1, 0, 0}), e2 = transform_vector(mm, {0, 1, 0});
  EXPECT_NEAR(dot(q->normal, e1), 0, 1e-6);
  EXPECT_NEAR(dot(q->normal, e2), 0, 1e-6);
  EXPECT_NEAR(length(q->normal), 1, 1e-6);
  const Vec3 back = transform_point(mm, Vec3{1, 0, 0} * q->bary.y + Vec3{0, 1, 0} * q->bary.z);
  EXPECT_NEAR(back.x, q->point.x, 1e-5);
  EXPECT_NEAR(back.y, q->point.y, 1e-5);
  EXPECT_NEAR(back.z, q->point.z, 1e-5);
}

}  // namespace
}  // namespace qv_viewport
