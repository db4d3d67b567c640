// Feature-preserving denoising and the stand-alone repair edits.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "qv_geom/denoise.hpp"
#include "qv_geom/repair.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "scan_support.hpp"
#include "non_finite.hpp"

using namespace qv_geom::denoise;
using namespace qv_geom::repair;
using qv_mesh::Face;
using qv_mesh::TriMesh;
using qv_mesh::Vec3f;

namespace {

using geom_values::kNaN;
using geom_values::kInf;

// The second field is the number of vertex passes, the third sigma_normal and the fourth
// max_displacement.
DenoiseParams pipeline(float cap) { return {4, 8, 0.35f, cap}; }

// Heights vary by up to 0.01 on a grid of spacing 0.1. The fixed seed makes the mesh repeatable,
// which lets a test rebuild or compare it exactly.
TriMesh noisy_plane(uint64_t seed) {
  geom_test::Rng rng(seed);
  return scan_test::grid(16, 16, 0.1f, [&](float, float) { return float(rng.uniform(-0.01, 0.01)); });
}

// Works in float, like the value denoise returns, because a test below compares the largest of
// these distances with that value for exact equality.
float dist(const Vec3f& a, const Vec3f& b) {
  const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

// Joins two meshes without merging vertices, so they stay separate components. The base is read
// before the vertices are added, since b's face indices shift by a's old vertex count. Labels and
// other attributes are not extended; set them after the last append.
TriMesh append(TriMesh a, const TriMesh& b) {
  const uint32_t base = uint32_t(a.vertices.size());
  for (const Vec3f& v : b.vertices) a.vertices.push_back(v);
  for (const Face& t : b.faces) a.faces.push_back({t[0] + base, t[1] + base, t[2] + base});
  return a;
}

}  // namespace

TEST(Denoise, ParameterAndTrivialCases) {
  const TriMesh m = noisy_plane(1);
  // Each set breaks one limit. NaN needs its own cases because comparisons with it are false, so a
  // plain test for "too small" would let it through.
  for (DenoiseParams p : {DenoiseParams{4, 8, 0.0f, 0.1f}, DenoiseParams{4, 8, -1.0f, 0.1f},
                          DenoiseParams{4, 8, kNaN, 0.1f}, DenoiseParams{4, 8, 0.35f, -0.1f},
                          DenoiseParams{4, 8, 0.35f, kNaN}}) {
    TriMesh c = m;
    const auto r = denoise(c, p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid input: sigma_normal must be > 0 and max_displacement >= 0");
    // denoise edits its argument in place, so a refused call must leave it as it was.
    EXPECT_EQ(c, m);
  }
  TriMesh with_normals = m;
  // Normals along x are plainly wrong for a nearly flat sheet in x and y, which shows whether a
  // call recomputed them.
  with_normals.normals = std::vector<Vec3f>(m.vertices.size(), {1, 0, 0});
  TriMesh c = with_normals;
  EXPECT_EQ(*denoise(c, pipeline(0.0f)), 0.0f);
  EXPECT_EQ(c, with_normals);  // untouched, stale normals included
  // Triangles sharing no vertex: no spatial scale, nothing done.
  TriMesh soup = geom_test::soup(20, 0.1, 2.0, 3);
  const TriMesh soup0 = soup;
  EXPECT_EQ(*denoise(soup, pipeline(0.1f)), 0.0f);
  EXPECT_EQ(soup, soup0);
  // No vertex passes: positions unchanged, normals recomputed.
  c = with_normals;
  EXPECT_EQ(*denoise(c, DenoiseParams{4, 0, 0.35f, 0.1f}), 0.0f);
  EXPECT_EQ(c.vertices, m.vertices);
  EXPECT_EQ(*c.normals, m.compute_vertex_normals());
  TriMesh bad = m;
  bad.faces[3][0] = 9999;
  EXPECT_EQ(denoise(bad, pipeline(0.1f)).error().kind, qv_geom::GeomErrorKind::Mesh);
}

TEST(Denoise, FlattensNoiseWithinCap) {
  const TriMesh m = noisy_plane(2);
  double before = 0, after = 0;
  TriMesh loose = m;
  // An infinite cap is valid and leaves the moves unlimited.
  const float moved = *denoise(loose, pipeline(kInf));
  size_t inner = 0;
  for (size_t v = 0; v < m.vertices.size(); ++v) {
    // The sheet runs from 0 to 1.6 in x and y; comparing with 1.59 finds the far border in spite
    // of float rounding.
    const bool border = m.vertices[v][0] == 0 || m.vertices[v][1] == 0 || m.vertices[v][0] > 1.59f ||
                        m.vertices[v][1] > 1.59f;
    if (border) {
      EXPECT_EQ(loose.vertices[v], m.vertices[v]);
      continue;
    }
    ++inner;
    before += std::abs(m.vertices[v][2]);
    after += std::abs(loose.vertices[v][2]);
  }
  // The summed absolute height of the inner vertices must fall to less than half.
  EXPECT_LT(after, 0.5 * before);
  EXPECT_GT(inner, 0u);
  float largest = 0;
  for (size_t v = 0; v < m.vertices.size(); ++v) largest = std::max(largest, dist(loose.vertices[v], m.vertices[v]));
  // The return value is the largest distance between a vertex's first and last position, not the
  // length of the path over the passes.
  EXPECT_EQ(moved, largest);

  // A tight cap: no vertex ends farther than the cap, moves that hit it end
  // at it.
  const float cap = 0.002f;
  TriMesh capped = m;
  const float r = *denoise(capped, pipeline(cap));
  EXPECT_LE(r, cap * 1.0001f);
  // The lower bound shows that at least one vertex reached the cap; the factor 1.0001 leaves room
  // for rounding in the distance.
  EXPECT_GE(r, cap * 0.9999f);
  for (size_t v = 0; v < m.vertices.size(); ++v) EXPECT_LE(dist(capped.vertices[v], m.vertices[v]), cap * 1.0001f);
  EXPECT_EQ(capped.faces, m.faces);
}

TEST(Denoise, KeepsCreaseSharp) {
  // Two planes at a right angle along x = 0.8, with small noise.
  geom_test::Rng rng(4);
  const TriMesh m = scan_test::grid(16, 16, 0.1f, [&](float x, float) {
    return std::max(0.0f, x - 0.8f) + float(rng.uniform(-0.003, 0.003));
  });
  TriMesh c = m;
  ASSERT_TRUE(denoise(c, pipeline(0.01f)));
  // Faces next to the crease keep the normal of their own plane.
  for (size_t f = 0; f < c.faces.size(); ++f) {
    const Vec3f n = c.face_normal(f);
    const auto tri = c.triangle(f);
    const float cx = (tri[0][0] + tri[1][0] + tri[2][0]) / 3;
    // The bend at x = 0.8 lies between the grid columns 0.7 to 0.8 and 0.8 to 0.9. The two windows
    // test the next column out on either side.
    if (cx < 0.7f && cx > 0.6f) {
      EXPECT_GT(n[2], 0.99f);
    }
    if (cx > 0.9f && cx < 1.0f) {
      // Beyond x = 0.8 the height rises with slope 1, so the unit normal there is (-0.7071, 0,
      // 0.7071). This is the dot product with it, which is 1 when the directions agree.
      EXPECT_NEAR(n[0] * -0.7071f + n[2] * 0.7071f, 1.0f, 0.02f);
    }
  }
}

TEST(Denoise, SameBitsForAnyThreadCount) {
  const TriMesh m = geom_test::bumpy_sphere(60, 80, 5.0f, 5);  // more than one 4096-face chunk
  const auto runs = qv_jobs::under_thread_counts([&] {
    TriMesh c = m;
    const float r = *denoise(c, pipeline(0.05f));
    return std::make_pair(r, c.vertices);
  });
  // Makes sure that the runs moved something, as equal results would otherwise prove little.
  EXPECT_GT(runs[0].first, 0.0f);
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

TEST(Taubin, BorderAndDeterminism) {
  TriMesh square({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0.5f}}, {{0, 1, 2}, {0, 2, 3}});
  square.vertex_colors = std::vector<qv_mesh::Rgba>(4, {9, 9, 9, 9});
  // Zero passes give back an equal mesh, colours included.
  EXPECT_EQ(taubin_smooth(square, 0, 0.5f, -0.53f), square);
  // One lambda pass only (mu = 0): each corner moves halfway to the mean of
  // its two border neighbours; the diagonal plays no part.
  const TriMesh once = taubin_smooth(square, 1, 0.5f, 0.0f);
  // The neighbours (1, 0, 0) and (0, 1, 0.5) have the mean (0.5, 0.5, 0.25), and half the way
  // there from the origin is this point. Had the diagonal to vertex 2 counted, the mean would
  // differ.
  EXPECT_EQ(once.vertices[0], (Vec3f{0.25f, 0.25f, 0.125f}));
  EXPECT_EQ(once.vertices[1], (Vec3f{0.75f, 0.25f, 0.0f}));
  EXPECT_EQ(once.faces, square.faces);
  EXPECT_EQ(once.vertex_colors, square.vertex_colors);
  // Normals are not added to a mesh that came without them; the sphere below has them, and they
  // are recomputed.
  EXPECT_FALSE(once.normals.has_value());

  TriMesh sphere = geom_test::bumpy_sphere(10, 16, 4.0f, 6);
  sphere.vertices.push_back({100, 100, 100});  // unused: no neighbours
  sphere.update_normals();
  const TriMesh a = taubin_smooth(sphere, 5, 0.5f, -0.53f);
  EXPECT_EQ(a, taubin_smooth(sphere, 5, 0.5f, -0.53f));
  EXPECT_EQ(a.vertices.back(), (Vec3f{100, 100, 100}));
  EXPECT_NE(a.normals, sphere.normals);
}

TEST(Components, RemoveSmallAndKeepFaces) {
  // Pieces of 1000, 120 and 98 faces.
  TriMesh m = scan_test::flat_grid(50, 10);
  m = append(m, scan_test::grid(60, 1, 1.0f, [](float, float) { return 5.0f; }));
  m = append(m, scan_test::grid(49, 1, 1.0f, [](float, float) { return 9.0f; }));
  m.face_labels = std::vector<uint16_t>(m.faces.size());
  for (size_t f = 0; f < m.faces.size(); ++f) (*m.face_labels)[f] = uint16_t(f);
  // The threshold is a fraction of the largest piece: 0.1 of 1000 faces is 100, so the piece of 98
  // goes and the one of 120 stays.
  const auto [kept, removed] = remove_small_components(m, 0.1f);  // threshold 100
  EXPECT_EQ(removed, 1u);
  EXPECT_EQ(kept.faces.size(), 1120u);
  // Labels travel with their faces: the second piece still starts at face 1000.
  EXPECT_EQ((*kept.face_labels)[1000], 1000);
  EXPECT_EQ(remove_small_components(m, 0.0f).second, 0u);
  EXPECT_EQ(remove_small_components(m, kNaN).second, 0u);
  // A fraction above 1 puts the threshold at 1500, beyond even the largest piece, so all three go.
  const auto [none, all] = remove_small_components(m, 1.5f);
  EXPECT_EQ(all, 3u);
  EXPECT_TRUE(none.vertices.empty() && none.faces.empty());
  // An emptied mesh keeps its label array, with no entries, rather than losing the attribute.
  EXPECT_TRUE(none.face_labels && none.face_labels->empty());
  // Two pieces sharing one vertex are one component.
  const TriMesh bow({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}, {{0, 1, 2}, {0, 3, 4}});
  EXPECT_EQ(remove_small_components(bow, 1.0f).second, 0u);

  // keep_faces: unused vertices go, the others shift down in order.
  TriMesh g = scan_test::flat_grid(2, 1);
  // Putting the unused vertex first forces all the others to shift, so the faces must be
  // renumbered to match the plain grid again.
  g.vertices.insert(g.vertices.begin(), Vec3f{7, 7, 7});
  for (Face& t : g.faces)
    for (uint32_t& v : t) ++v;
  g.vertex_labels = std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6};
  const TriMesh all_kept = keep_faces(g, std::vector<bool>(4, true));
  EXPECT_EQ(all_kept.vertices.size(), 6u);
  EXPECT_EQ(all_kept.faces, scan_test::flat_grid(2, 1).faces);
  EXPECT_EQ(*all_kept.vertex_labels, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
  const TriMesh one = keep_faces(g, {false, false, true, false});
  EXPECT_EQ(one.faces, (std::vector<Face>{{0, 1, 2}}));
  // Face 2 uses vertices 2, 3 and 6, which become 0, 1 and 2; their labels still show the old
  // numbers.
  EXPECT_EQ(*one.vertex_labels, (std::vector<uint16_t>{2, 3, 6}));
}
