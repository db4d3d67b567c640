/*
 * Runs make_base and its companions on small hand-made meshes whose vertex, face and volume
 * figures can be worked out by hand. Most tests close a mesh through closed(), check it with
 * expect_solid() and then cut the scan back out with open_part(), which must return the input
 * unchanged. That round trip relies on one layout: scan vertices and kept faces come first, added
 * ones after, and the record stores where the split lies. Further tests cover rejected arguments,
 * equal results on different thread counts, and random tangles where only the bookkeeping is
 * checked.
 */
#include "qva_algo/scan_base/scan_base.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "admesh.hpp"
#include "meshes.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qv_mesh/solid.hpp"
#include "qva_algo/scan_base/openings.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::scan_base;
using namespace scan_base_test;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The flat test meshes wind counter-clockwise seen from +z, so this direction looks at their front
// and needs no flipping.
const Vec3 kUp{0, 0, 1};

// Closes a mesh that is expected to need closing. The checks are EXPECT and not ASSERT because the
// fatal macros return without a value and do not compile in a function that returns one.
Based closed(const TriMesh& m, const Vec3& dir = kUp, double height = 3.0) {
  auto r = make_base(m, dir, height);
  EXPECT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r && *r);
  return std::move(**r);
}

// The closed mesh is one clean solid of positive volume.
void expect_solid(const Based& b, const char* what) {
  // Counted afresh from the mesh, so the figures that make_base reports about itself are not the
  // only evidence.
  const auto topo = qv_mesh::solid_topology(b.mesh);
  EXPECT_EQ(b.open_after, 0u) << what;
  EXPECT_EQ(b.nonmanifold_after, 0u) << what;
  EXPECT_EQ(topo.boundary_edges, 0u) << what;
  EXPECT_EQ(topo.non_manifold_edges, 0u) << what;
  EXPECT_EQ(topo.flipped_edges, 0u) << what;
  EXPECT_GT(signed_volume(b.mesh), 0.0) << what;
  EXPECT_TRUE(b.mesh.check()) << what;
  // Each added vertex names one source, so the list is as long as the part of the vertex array
  // beyond the recorded scan vertices.
  EXPECT_EQ(b.sources.size(), b.mesh.vertices.size() - b.record.vertices) << what;
}

// The order shows in cases with several faults: a NaN height with a zero direction and no faces
// must report the height, and a zero direction with no faces must report the direction.
TEST(ScanBase, ArgumentChecksInOrder) {
  const TriMesh disc = fan_disc(8);
  struct Bad {
    double height;
    Vec3 dir;
    TriMesh mesh;
    const char* text;
  };
  TriMesh no_faces = disc;
  no_faces.faces.clear();
  TriMesh nan_point = disc;
  nan_point.vertices[3][1] = float(kNaN);
  TriMesh inf_point = disc;
  inf_point.vertices[0][2] = float(kInf);
  TriMesh bad_index = disc;
  // The disc has a centre and 8 rim points, numbered 0 to 8, so 9 is the first index out of range.
  bad_index.faces[2][1] = 9;
  TriMesh short_colors = disc;
  // Three colours for nine vertices: an attribute array must match the vertex count.
  short_colors.vertex_colors.emplace(3, qv_mesh::Rgba{1, 2, 3, 4});
  const char* scan = "the scan is empty or has an invalid point";
  const char* dir = "the occlusal direction is not a valid direction";
  // The components of 1e300 are finite, but their squares overflow a double, so testing the
  // components alone would let that direction through.
  const Bad cases[] = {
      {0.49, kUp, disc, "the base height must be between 0.5 and 20 mm (got 0.49)"},
      {20.5, kUp, disc, "the base height must be between 0.5 and 20 mm (got 20.5)"},
      {25.0, kUp, disc, "the base height must be between 0.5 and 20 mm (got 25)"},
      {kNaN, {0, 0, 0}, no_faces, "the base height must be between 0.5 and 20 mm (got NaN)"},
      {-kInf, kUp, disc, "the base height must be between 0.5 and 20 mm (got -inf)"},
      {3.0, {0, 0, 0}, no_faces, dir},
      {3.0, {0, kInf, 0}, disc, dir},
      {3.0, {kNaN, 0, 1}, disc, dir},
      {3.0, {1e300, 1e300, 1e300}, disc, dir},
      {3.0, kUp, no_faces, scan},
      {3.0, kUp, nan_point, scan},
      {3.0, kUp, inf_point, scan},
      {3.0, kUp, bad_index, scan},
      {3.0, kUp, short_colors, scan},
  };
  for (const Bad& b : cases) {
    const auto r = make_base(b.mesh, b.dir, b.height);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().message(), b.text);
  }
  EXPECT_EQ(make_base(disc, kUp, 0.2).error(), BaseError::bad_height(0.2));
  // Both ends of the height range are allowed.
  for (double h : {0.5, 20.0}) EXPECT_TRUE(make_base(disc, kUp, h)) << h;
}

TEST(ScanBase, ClosedScansNeedNothingUnlessAnEdgeIsCrowded) {
  EXPECT_EQ(*make_base(cube(2), kUp, 3.0), std::nullopt);
  EXPECT_EQ(*make_base(tetrahedron(), kUp, 3.0), std::nullopt);
  // A closed cube with a fin: two extra faces on one of its edges.
  TriMesh fin = cube(1);
  // The cube uses vertices 0 to 7, so the tips of the fin are 8 and 9. With both fin faces on it,
  // the edge between 0 and 1 has more than two faces, and some must be dropped before the mesh can
  // be closed.
  fin.vertices.push_back({0.5f, -1.0f, -0.5f});
  fin.vertices.push_back({0.5f, -1.0f, -0.4f});
  fin.faces.push_back({0, 1, 8});
  fin.faces.push_back({1, 0, 9});
  const Based b = closed(fin);
  EXPECT_GT(b.dropped_faces, 0u);
  // The record counts the scan faces that were kept, not those passed in.
  EXPECT_EQ(b.record.faces, fin.faces.size() - b.dropped_faces);
}

TEST(ScanBase, DiscClosesOnAWallAndAFlatBottom) {
  struct Case {
    const char* name;
    TriMesh disc;
    // Number of border vertices, which equals the number of border edges: 12 for the fan, 4 * 5 =
    // 20 for the grid.
    size_t rim;
  };
  const Case cases[] = {{"fan", fan_disc(12), 12}, {"grid", grid(5), 20}};
  for (const Case& c : cases) {
    const size_t V = c.disc.vertices.size(), F = c.disc.faces.size(), k = c.rim;
    for (double sign : {1.0, -1.0}) {
      const Based b = closed(c.disc, {0, 0, 5 * sign}, 2.5);
      expect_solid(b, c.name);
      // Only the direction counts, not its length: 5 and 1 must give the same mesh.
      EXPECT_EQ(b.mesh, closed(c.disc, {0, 0, sign}, 2.5).mesh) << c.name;
      EXPECT_EQ(b.mesh.vertices.size(), V + k) << c.name;
      // The wall takes two triangles per rim edge and the flat bottom k - 2. For the fan with k =
      // 12 that is 24 + 10 = 34 new faces.
      EXPECT_EQ(b.mesh.faces.size(), F + 3 * k - 2) << c.name;
      EXPECT_EQ(b.open_edges, k) << c.name;
      EXPECT_EQ(b.dropped_faces, 0u) << c.name;
      EXPECT_EQ(b.record, (ScanBase{uint32_t(V), uint32_t(F), sign < 0, ClosedBy::Import})) << c.name;
      // The level is measured along the given direction, so it is -2.5 for both signs, while the z
      // coordinate checked below changes sign with the direction.
      EXPECT_DOUBLE_EQ(b.level, -2.5) << c.name;
      for (size_t i = V; i < V + k; ++i) {
        EXPECT_FLOAT_EQ(b.mesh.vertices[i][2], float(-2.5 * sign)) << c.name;
        // Each new vertex lies straight below or above its source, so x is copied exactly.
        EXPECT_EQ(b.mesh.vertices[i][0], b.mesh.vertices[b.sources[i - V]][0]) << c.name;
      }
      // A straight prism: the grid has area 25, which gives 62.5 at height 2.5.
      EXPECT_NEAR(signed_volume(b.mesh), 2.5 * double(c.disc.area()), 1e-3) << c.name;
      const auto part = open_part(b.mesh, b.record);
      ASSERT_TRUE(part) << c.name;
      // This holds for the downward direction too, so open_part has to undo the flip noted in the
      // record.
      EXPECT_EQ(*part, c.disc) << c.name;
    }
  }
}

TEST(ScanBase, AttributesAreCarriedOverAndOpenPartGivesThemBack) {
  TriMesh disc = grid(3);
  const size_t V = disc.vertices.size(), F = disc.faces.size();
  disc.vertex_colors.emplace();
  disc.vertex_labels.emplace();
  disc.normals.emplace();
  for (size_t i = 0; i < V; ++i) {
    disc.vertex_colors->push_back({uint8_t(i), uint8_t(2 * i), 7, 255});
    // Labels start at 100 here and at 1 for faces, so a carried label cannot be mistaken for the
    // zero given to added parts.
    disc.vertex_labels->push_back(uint16_t(100 + i));
    // A unit vector that differs from the true normal of the flat grid, so normals that were
    // recomputed instead of carried over would show.
    disc.normals->push_back({0.0f, 0.6f, 0.8f});
  }
  disc.face_labels.emplace();
  for (size_t f = 0; f < F; ++f) disc.face_labels->push_back(uint16_t(f + 1));
  for (double sign : {1.0, -1.0}) {
    const Based b = closed(disc, {0, 0, sign});
    const TriMesh& m = b.mesh;
    ASSERT_TRUE(m.check());
    for (size_t i = V; i < m.vertices.size(); ++i) {
      // Added vertices take the colour of their source but not its label.
      EXPECT_EQ((*m.vertex_colors)[i], (*disc.vertex_colors)[b.sources[i - V]]);
      EXPECT_EQ((*m.vertex_labels)[i], 0);
    }
    for (size_t f = F; f < m.faces.size(); ++f) EXPECT_EQ((*m.face_labels)[f], 0);
    const auto computed = m.compute_vertex_normals();
    // Scan normals are kept, and negated when the scan is flipped; added vertices get the normals
    // computed on the closed mesh. The -0.0f is harmless, as it compares equal to 0.0f.
    for (size_t i = 0; i < m.vertices.size(); ++i)
      EXPECT_EQ((*m.normals)[i], i < V ? (sign > 0 ? Vec3f{0.0f, 0.6f, 0.8f} : Vec3f{-0.0f, -0.6f, -0.8f})
                                       : computed[i]);
    const auto part = open_part(m, b.record);
    ASSERT_TRUE(part);
    EXPECT_EQ(*part, disc);
  }

  const Based b = closed(disc);
  // Records that do not fit the mesh must give an empty result instead of reading past the arrays.
  // Each case below spoils one thing.
  ScanBase too_many = b.record;
  too_many.vertices = uint32_t(b.mesh.vertices.size() + 1);
  EXPECT_EQ(open_part(b.mesh, too_many), std::nullopt);
  ScanBase faces_too_many = b.record;
  faces_too_many.faces = uint32_t(b.mesh.faces.size() + 1);
  EXPECT_EQ(open_part(b.mesh, faces_too_many), std::nullopt);
  ScanBase few_vertices = b.record;
  few_vertices.vertices = 3;  // kept faces then name vertices beyond the part
  EXPECT_EQ(open_part(b.mesh, few_vertices), std::nullopt);
  TriMesh short_labels = b.mesh;
  short_labels.face_labels->resize(F - 1);
  EXPECT_EQ(open_part(short_labels, b.record), std::nullopt);
}

TEST(ScanBase, OpeningsThatAreAllHolesAreFilledWithoutABase) {
  // A 4 x 4 x 4 cube missing one top cell and, separately, two touching
  // top cells: holes far under a tenth of the projected hull.
  for (const std::set<uint32_t>& skip : {std::set<uint32_t>{5}, std::set<uint32_t>{5, 10}}) {
    // Each missing cell covers 1 of the 16 units of the projected hull, 0.0625. Cells 5 and 10 are
    // (1, 1) and (2, 2), which share only a corner.
    const TriMesh box = cube(4, skip);
    const Based b = closed(box);
    expect_solid(b, "box");
    // The level is reported as 0 - 3 even though no base is built there.
    EXPECT_DOUBLE_EQ(b.level, -3.0);
    for (size_t i = box.vertices.size(); i < b.mesh.vertices.size(); ++i)
      EXPECT_GT(b.mesh.vertices[i][2], 3.0f);  // filled in the top, nothing below
    EXPECT_EQ(b.record.flipped, false);
    EXPECT_NEAR(signed_volume(b.mesh), 64.0, 0.5);
  }
}

TEST(ScanBase, TouchingHolesAndSeveralPieces) {
  // A grid with two holes meeting at a vertex, a loose bow-tie of two
  // triangles and a second piece: every rim gets its own wall and bottom.
  TriMesh m = grid(4, {5, 10});
  auto add = [&](const TriMesh& p, Vec3f at) {
    // Taken before the vertices are appended, since the face indices are shifted by the old count.
    const uint32_t off = uint32_t(m.vertices.size());
    for (Vec3f v : p.vertices) m.vertices.push_back({v[0] + at[0], v[1] + at[1], v[2] + at[2]});
    for (const Face& f : p.faces) m.faces.push_back({f[0] + off, f[1] + off, f[2] + off});
  };
  add(grid(2), {10, 0, 1});
  add(TriMesh({{0, 0, 0}, {1, -0.3f, 0}, {1, 0.3f, 0}, {-1, 0.3f, 0}, {-1, -0.3f, 0}}, {{0, 1, 2}, {0, 3, 4}}),
      {0, 10, 0});
  const Based b = closed(m, {0, 0, 1}, 1.0);
  expect_solid(b, "pieces");
  // The terms are the outer rim of the large grid, its two holes, the rim of the small grid and
  // the two triangles of the bow-tie: 38 in all.
  EXPECT_EQ(b.open_edges, 16u + 4 + 4 + 8 + 6);
  // There is one level for the whole scan, set by the lowest point at z = 0 and not by the piece
  // raised to z = 1.
  EXPECT_DOUBLE_EQ(b.level, -1.0);
  const auto part = open_part(b.mesh, b.record);
  ASSERT_TRUE(part);
  EXPECT_EQ(*part, m);
}

TEST(ScanBase, RaggedArchClosesTheSameOnAnyThreadCount) {
  // The first two holes touch at one vertex, the next two share an edge and form one larger hole,
  // and the last stands alone.
  const TriMesh arch = ragged_arch(60, 12, {3 * 12 + 5, 4 * 12 + 6, 30 * 12 + 2, 30 * 12 + 3, 45 * 12 + 8}, 2);
  const auto dir = occlusal_direction(arch);
  ASSERT_TRUE(dir);
  EXPECT_GT((*dir)[2], 0.9);
  const auto runs = qv_jobs::under_thread_counts([&] { return closed(arch, *dir, 3.0); });
  for (const Based& r : runs) {
    // Exact equality, so even the order of the added vertices and faces may not depend on the
    // thread count.
    EXPECT_EQ(r.mesh, runs[0].mesh);
    EXPECT_EQ(r.sources, runs[0].sources);
  }
  const Based& b = runs[0];
  expect_solid(b, "arch");
  EXPECT_FALSE(b.record.flipped);
  EXPECT_EQ(qv_mesh::solid_topology(b.mesh).components, 3u);  // the arch and two islands
  if (const auto report = admesh(b.mesh)) {
    EXPECT_EQ(report->faults(), "") << report->text;
    EXPECT_EQ(report->value("Number of parts"), 3) << report->text;
    EXPECT_NEAR(report->value("Volume"), signed_volume(b.mesh), 1e-3 * signed_volume(b.mesh));
  }
  const auto part = open_part(b.mesh, b.record);
  ASSERT_TRUE(part);
  EXPECT_EQ(*part, arch);
}

TEST(ScanBase, OpenTestsAndVolume) {
  const TriMesh tri({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  EXPECT_TRUE(is_open(tri));
  EXPECT_FALSE(is_open(tetrahedron()));
  EXPECT_TRUE(is_open(grid(1)));
  EXPECT_FALSE(is_open(TriMesh({{0, 0, 0}}, {})));
  EXPECT_FALSE(is_open(TriMesh({{0, 0, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 1, 0}})));  // degenerate only
  TriMesh crowded = tetrahedron();
  crowded.vertices.push_back({1, 1, 1});
  crowded.faces.push_back({1, 2, 4});
  EXPECT_TRUE(is_open(crowded));  // (1, 2) has three faces, the fin's others one
  // The second fin face gives the edges at vertex 4 their second face, while (1, 2) now has four.
  // An edge with too many faces does not make a mesh open.
  crowded.faces.push_back({2, 1, 4});
  EXPECT_FALSE(is_open(crowded));  // only the edge (1, 2) is crowded
  EXPECT_NEAR(signed_volume(tetrahedron(2.0f)), 8.0 / 6.0, 1e-12);
  EXPECT_NEAR(signed_volume(cube(3)), 27.0, 1e-9);
  TriMesh bad = tetrahedron();
  // A face naming a missing vertex must add nothing, so the volume stays at 1/6.
  bad.faces.push_back({0, 1, 99});
  EXPECT_NEAR(signed_volume(bad), 1.0 / 6.0, 1e-12);
}

TEST(ScanBase, OcclusalDirectionFromThePrincipalAxes) {
  // The arch points its teeth up when laid out along +z, down when turned
  // over; a closed box votes by area.
  const TriMesh arch = ragged_arch(30, 8, {}, 0);
  EXPECT_GT((*occlusal_direction(arch))[2], 0.9);
  TriMesh over = arch;
  // Negating both y and z is a half turn about x, not a mirroring, so the faces still wind
  // outward.
  for (Vec3f& p : over.vertices) p = {p[0], -p[1], -p[2]};
  EXPECT_LT((*occlusal_direction(over))[2], -0.9);
  TriMesh flat = cube(1);
  // A box of 10 x 8 x 1. Its top and bottom have equal area, so the vote has no winner and only
  // the axis is checked, not its sign.
  for (Vec3f& p : flat.vertices) p = {p[0] * 10, p[1] * 8, p[2]};
  const auto axis = occlusal_direction(flat);
  ASSERT_TRUE(axis);
  EXPECT_NEAR(std::abs((*axis)[2]), 1.0, 1e-12);

  TriMesh two({{0, 0, 0}, {1, 0, 0}}, {{0, 1, 1}});
  EXPECT_EQ(occlusal_direction(two).error(), BaseError::scan());
  EXPECT_EQ(occlusal_direction(TriMesh(arch.vertices, {})).error(), BaseError::scan());
  TriMesh nan = arch;
  nan.vertices[4][0] = float(kNaN);
  EXPECT_EQ(occlusal_direction(nan).error(), BaseError::scan());
}

TEST(ScanBase, TangledScansAreClosedWithoutFault) {
  // A grid with random extra faces over its vertices: crowded edges,
  // bow-ties, flipped patches and repeated corners in every mix.
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    TriMesh m = grid(5);
    // The seed fixes the whole sequence, so a failing seed can be replayed. The state must not be
    // zero, as the shifts and xors would then give only zeros; an odd multiplier keeps it nonzero
    // for these seeds.
    uint64_t state = seed * 0x9E3779B97F4A7C15ull;
    auto next = [&](uint32_t n) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return uint32_t(state % n);
    };
    for (Vec3f& p : m.vertices) p[2] = 0.3f * float(next(7));
    const uint32_t extra = 3 + next(12);
    // Indices run over the 36 vertices of the grid and may repeat within a face. The braces draw
    // them from left to right, so a seed gives the same faces with any compiler.
    for (uint32_t k = 0; k < extra; ++k) m.faces.push_back({next(36), next(36), next(36)});
    const auto r = make_base(m, {0.1, 0.2, 1.0}, 2.0);
    ASSERT_TRUE(r) << seed;
    // A tangle may turn out to need no closing, which is a valid answer.
    if (!*r) continue;
    const Based& b = **r;
    ASSERT_TRUE(b.mesh.check()) << seed;
    for (uint32_t s : b.sources) ASSERT_LT(s, m.vertices.size()) << seed;
    // Each input face is either kept or counted as dropped.
    EXPECT_EQ(b.record.faces + b.dropped_faces, m.faces.size()) << seed;
    const auto part = open_part(b.mesh, b.record);
    ASSERT_TRUE(part) << seed;
    std::vector<Face> kept;
    // The same repair is run directly, with the direction normalized, to learn which faces should
    // survive; they must come back in input order.
    const auto keep = openings(m.vertices, m.faces, normalize(Vec3{0.1, 0.2, 1.0})).keep;
    for (size_t f = 0; f < m.faces.size(); ++f)
      if (keep[f]) kept.push_back(m.faces[f]);
    EXPECT_EQ(part->faces, kept) << seed;
    // Dropping faces removes no vertices, even those that no face uses any more, so the scan's
    // numbering stays valid.
    EXPECT_EQ(part->vertices, m.vertices) << seed;
  }
}

}  // namespace
