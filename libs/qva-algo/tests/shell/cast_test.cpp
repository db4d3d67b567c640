#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <map>
#include <set>

#include "qv_mesh/mesh.hpp"
#include "qva_algo/shell/cast/cast.hpp"
#include "qva_algo/shell/stage.hpp"

namespace qva_algo::shell {
namespace {

using cast::CastGrid;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

CastGrid grid(size_t nx, size_t ny) { return {{0.0, 0.0}, 0.25, nx, ny}; }

TEST(CastGrid, NodeRoundsAwayFromZeroAndClamps) {
  const CastGrid g = grid(10, 12);
  EXPECT_EQ(g.node(-5, -5), (std::pair<size_t, size_t>{0, 0}));
  EXPECT_EQ(g.node(100, 100), (std::pair<size_t, size_t>{9, 11}));
  EXPECT_EQ(g.node(0.125, 0.375), (std::pair<size_t, size_t>{1, 2}));
  EXPECT_EQ(g.node(kNan, 0.5), (std::pair<size_t, size_t>{0, 2}));
  EXPECT_EQ(g.node(-0.025, 0.0), (std::pair<size_t, size_t>{0, 0}));
}

TEST(CastGrid, Box3MorphAndHoles) {
  const CastGrid g = grid(7, 7);
  std::vector<double> v(49, kNan);
  v[3 * 7 + 3] = 5.0;
  const auto m = g.box3(v, true);
  for (size_t i = 0; i < 7; ++i)
    for (size_t j = 0; j < 7; ++j) {
      const bool near = i >= 2 && i <= 4 && j >= 2 && j <= 4;
      if (near)
        EXPECT_EQ(m[i * 7 + j], 5.0);
      else
        EXPECT_TRUE(std::isnan(m[i * 7 + j]));
    }
  std::vector<double> w(49, -kInf);
  w[3 * 7 + 3] = 5.0;
  EXPECT_EQ(g.box3(w, true)[0], -kInf);
  std::vector<double> corner(49, 1.0);
  corner[8] = -2.0;  // node (1, 1) is a neighbour of the corner
  corner[16] = -3.0;  // node (2, 2) is not
  EXPECT_EQ(g.box3(corner, false)[0], -2.0);

  std::vector<bool> one(49, false);
  one[0] = true;
  const auto ero = g.morph(one, 1, true);
  EXPECT_EQ(std::count(ero.begin(), ero.end(), true), 0);
  const auto dil = g.morph(one, 1, false);
  EXPECT_EQ(std::count(dil.begin(), dil.end(), true), 4);  // clipped 3x3 at the corner
  const std::vector<bool> all(49, true);
  EXPECT_EQ(g.morph(all, 2, true), all);

  EXPECT_EQ(g.holes(std::vector<bool>(49, false)), std::vector<bool>(49, false));
  // A ring along the lattice border and column 4: its inside (1..3, 1..3 without the wall) is a hole.
  std::vector<bool> ring(49, false);
  for (size_t k = 0; k < 7; ++k) ring[0 * 7 + k] = ring[k * 7 + 0] = ring[6 * 7 + k] = ring[k * 7 + 4] = true;
  const auto h = g.holes(ring);
  for (size_t i = 0; i < 7; ++i)
    for (size_t j = 0; j < 7; ++j)
      EXPECT_EQ(h[i * 7 + j], i >= 1 && i <= 5 && j >= 1 && j <= 3) << i << "," << j;
}

TEST(CastGrid, CoverSetsNodesAndCellsOfEveryTriangle) {
  const CastGrid g = grid(20, 20);
  const std::array<Vec3, 3> tiny = {Vec3{1.01, 1.01, 0}, Vec3{1.02, 1.01, 0}, Vec3{1.01, 1.02, 0}};
  const auto c = g.cover(std::span(&tiny, 1));
  EXPECT_EQ(std::count(c.nodes.begin(), c.nodes.end(), true), 1);
  EXPECT_EQ(std::count(c.cells.begin(), c.cells.end(), true), 1);
  EXPECT_TRUE(c.nodes[4 * 20 + 4]);
  EXPECT_TRUE(c.cells[4 * 19 + 4]);
  const std::array<Vec3, 3> away = {Vec3{50, 50, 0}, Vec3{51, 50, 0}, Vec3{50, 51, 0}};
  const auto o = g.cover(std::span(&away, 1));
  EXPECT_TRUE(o.nodes[19 * 20 + 19]);
  EXPECT_TRUE(o.cells[18 * 19 + 18]);
}

// A flat square plate of gum at height z, cells of `step`.
struct Plate {
  std::vector<Vec3> v;
  std::vector<Tri> f;
};
Plate plate(double size, double step, double z) {
  Plate p;
  const int n = int(size / step);
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) p.v.push_back({i * step, j * step, z});
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const uint32_t a = uint32_t(i * (n + 1) + j);
      p.f.push_back({a, a + uint32_t(n + 1), a + uint32_t(n + 2)});
      p.f.push_back({a, a + uint32_t(n + 2), a + 1});
    }
  return p;
}

void expect_closed(std::span<const Vec3> vs, std::span<const Tri> fs) {
  qv_mesh::TriMesh m;
  for (const Vec3& p : vs) m.vertices.push_back({float(p[0]), float(p[1]), float(p[2])});
  m.faces.assign(fs.begin(), fs.end());
  const auto r = m.validate();
  EXPECT_EQ(r.boundary_edges, 0u);
  EXPECT_GT(cast::signed_volume(vs, fs), 0.0);
}

TEST(GumCast, FlatPlateWithoutTeethIsASlab) {
  const Plate p = plate(6.0, 0.5, 2.0);
  const auto c = cast::gum_cast(p.v, p.f, {}, {3.0, 0.25, 0.3}, p.f, {});
  EXPECT_TRUE(c.prism_faces.empty());
  EXPECT_DOUBLE_EQ(c.floor_z, -1.0);
  ASSERT_FALSE(c.solid_vertices.empty());
  const size_t V = c.solid_vertices.size() / 2;
  for (size_t k = 0; k < V; ++k) {
    EXPECT_NEAR(c.solid_vertices[k][2], 2.0, 1e-6);  // no relief away from teeth
    EXPECT_EQ(c.solid_vertices[V + k][2], -1.0);
  }
  expect_closed(c.solid_vertices, c.solid_faces);

  const auto none = cast::gum_cast(p.v, p.f, {}, {3.0, 0.25, 0.3}, {}, {});
  const size_t Vn = none.solid_vertices.size() / 2;
  ASSERT_GT(Vn, 0u);
  for (size_t k = 0; k < Vn; ++k) EXPECT_NEAR(none.solid_vertices[k][2], 1.7, 1e-6);  // lowered by the relief
}

TEST(GumCast, ToothPointChoosesPrismFacesAndRelievesAroundIt) {
  const Plate p = plate(12.0, 0.5, 2.0);
  const Vec2 tooth[] = {{6.0, 6.0}};
  const auto c = cast::gum_cast(p.v, p.f, tooth, {3.0, 0.25, 0.3}, p.f, {});
  ASSERT_FALSE(c.prism_faces.empty());
  for (const Tri& f : c.prism_faces) {
    const double cx = (p.v[f[0]][0] + p.v[f[1]][0] + p.v[f[2]][0]) / 3, cy = (p.v[f[0]][1] + p.v[f[1]][1] + p.v[f[2]][1]) / 3;
    EXPECT_LE(std::hypot(cx - 6.0, cy - 6.0), 4.5 + 0.25);
  }
  double lowest = 1e9, highest = -1e9;
  const size_t V = c.solid_vertices.size() / 2;
  for (size_t k = 0; k < V; ++k) lowest = std::min(lowest, c.solid_vertices[k][2]), highest = std::max(highest, c.solid_vertices[k][2]);
  EXPECT_NEAR(lowest, 1.7, 1e-6);
  EXPECT_NEAR(highest, 2.0, 1e-6);
  expect_closed(c.solid_vertices, c.solid_faces);

  const Solid prisms = cast::gum_prisms(p.v, c);
  EXPECT_EQ(prisms.vertices.size(), 6 * c.prism_faces.size());
  EXPECT_EQ(prisms.faces.size(), 8 * c.prism_faces.size());
  for (size_t i = 0; i < 3 * c.prism_faces.size(); ++i) {
    const double bottom = prisms.vertices[3 * c.prism_faces.size() + i][2];
    EXPECT_GE(bottom, c.floor_z);
    EXPECT_LT(bottom, prisms.vertices[i][2]);
  }
  // Each prism is a closed outward solid of its own.
  expect_closed(std::span(prisms.vertices), std::span(prisms.faces));
}

TEST(GumCast, PrismBottomsFollowTheCastTop) {
  cast::Cast c;
  c.grid = grid(40, 40);
  c.floor_z = -1.0;
  c.top_min.assign(1600, 0.0);
  const std::vector<Vec3> gum = {{2, 2, 2}, {2, 3, 2}, {3, 2, 2}, {5, 5, 0.3}, {6, 5, 0.3}, {5, 6, 0.3}};
  c.prism_faces = {{0, 1, 2}, {3, 4, 5}};  // the first is clockwise seen from above
  const Solid s = cast::gum_prisms(gum, c);
  EXPECT_EQ(s.vertices[1], (Vec3{3, 2, 2}));  // corners swapped to run counter-clockwise
  EXPECT_DOUBLE_EQ(s.vertices[6][2], -0.1);   // 0.1 below the cast top
  EXPECT_DOUBLE_EQ(s.vertices[9][2], -0.7);   // one millimetre below the corner
  c.top_min.assign(1600, kInf);
  EXPECT_DOUBLE_EQ(cast::gum_prisms(gum, c).vertices[6][2], -1.0);  // no cast around: the floor
}

// The prisms with their shared walls left out bound the same solid: welded
// by position their faces close up, and they hold the volume of all.
TEST(GumCast, PrismsLeaveOutOnlyTwinWalls) {
  cast::Cast c;
  c.grid = grid(40, 40);
  c.floor_z = -5.0;
  c.top_min.assign(1600, 0.0);
  for (size_t k = 0; k < 1600; ++k)
    if (k / 40 >= 24) c.top_min[k] = -2.0;  // a deeper cast from x = 6 mm
  // A strip of four gum squares along x, two triangles each. The first
  // square's prisms end a millimetre below the gum, the others' reach the
  // deeper cast.
  std::vector<Vec3> gum;
  for (int i = 0; i <= 4; ++i)
    for (int j = 0; j <= 1; ++j) gum.push_back({3.0 + 1.5 * i, 3.0 + 1.5 * j, 0.5 + 0.05 * i + 0.02 * j});
  const auto at = [](int i, int j) { return uint32_t(2 * i + j); };
  for (int i = 0; i < 4; ++i) {
    c.prism_faces.push_back({at(i, 0), at(i + 1, 0), at(i + 1, 1)});
    c.prism_faces.push_back({at(i, 0), at(i, 1), at(i + 1, 1)});  // clockwise: turned round
  }
  const Solid all = cast::gum_prisms(gum, c);
  const Solid lean = cast::gum_prisms(gum, c, false);
  ASSERT_EQ(all.faces.size(), 8 * c.prism_faces.size());
  EXPECT_EQ(lean.vertices, all.vertices);
  // The four diagonals and the edges between the last three squares have
  // twins: six edges, two walls of two faces each. The walls between the
  // first two squares end at other bottoms and stay.
  EXPECT_EQ(lean.faces.size(), all.faces.size() - 6 * 4);
  const auto welded = [](const Solid& s) {
    qv_mesh::TriMesh m;
    std::map<std::array<double, 3>, uint32_t> index;
    std::vector<uint32_t> of;
    for (const Vec3& p : s.vertices) {
      auto [it, fresh] = index.try_emplace({p[0], p[1], p[2]}, uint32_t(m.vertices.size()));
      if (fresh) m.vertices.push_back({float(p[0]), float(p[1]), float(p[2])});
      of.push_back(it->second);
    }
    for (const Tri& f : s.faces) m.faces.push_back({of[f[0]], of[f[1]], of[f[2]]});
    return m;
  };
  EXPECT_EQ(welded(lean).validate().boundary_edges, 0u);
  EXPECT_NEAR(cast::signed_volume(lean.vertices, lean.faces), cast::signed_volume(all.vertices, all.faces), 1e-9);
}

TEST(Tucking, BelowMarginAndTuck) {
  const std::vector<Vec3> pts = {{0, 0, 1}, {1, 0, 0.5}, {0, 0, 0.4}, {1, 1, 0.39}, {0.5, 0, -2}};
  EXPECT_TRUE(below_margin(pts, 0).empty());
  EXPECT_TRUE(below_margin(pts, 5).empty());
  EXPECT_TRUE(below_margin({}, 3).empty());
  EXPECT_EQ(below_margin(pts, 2), (std::vector<uint32_t>{3, 4}));  // 0.4 is exactly 0.1 below: kept out

  // Cast surface at z = 0 over [0, 10]^2; tooth frame = working frame shifted to (5, 5).
  const CastGrid g = grid(41, 41);
  const std::vector<double> h(41 * 41, 0.0);
  const Mat4 m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 5, 0, 1};
  const std::vector<Vec3> local = {{1, 1, -0.5}, {1, 1, 0.0}, {8, 0, -1}, {0.2, 0, 0.5}};
  const std::vector<uint32_t> stump = {0, 1, 2, 3};
  const auto w = tuck_below_margin(local, m, stump, g, h);
  EXPECT_EQ(w[0], (Vec3{6, 6, -0.5}));       // already under the gum
  EXPECT_EQ(w[1], (Vec3{6, 6, 0.0}));        // never under: keeps its place
  EXPECT_EQ(w[2], (Vec3{5 + 0.6 * 8, 5, -1}));  // outside the lattice until shrunk to 0.6
  EXPECT_EQ(w[3], (Vec3{5.2, 5, 0.5}));
}

TEST(ModelParts, RefusesWhatCannotBeAModel) {
  qv_mesh::TriMesh gum, tooth, bare;
  gum.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  gum.faces = {{0, 1, 2}};
  tooth = gum;
  bare.vertices = gum.vertices;
  const qv_mesh::TriMesh empty;
  // Meshes from projects and other commands: a tooth or gum point that is
  // not a number or lies absurdly far.
  qv_mesh::TriMesh nan_tooth = tooth, far_tooth = tooth, far_gum = gum;
  nan_tooth.vertices[1][0] = std::nanf("");
  far_tooth.vertices[2][1] = 1e30f;
  far_gum.vertices[0][2] = -1e30f;
  struct Case {
    const qv_mesh::TriMesh* gum;
    std::vector<qv_mesh::TriMesh> teeth;
    std::vector<bool> cover;
    const char* text;
  };
  const Case cases[] = {
      {&empty, {tooth}, {}, "the gingiva is empty"},
      {&gum, {bare}, {}, "no closed tooth"},
      {&empty, {bare}, {}, "the gingiva is empty"},
      {&gum, {tooth}, {true, false}, "cover has 2 entries for 1 gingiva faces"},
      {&gum, {tooth, nan_tooth}, {}, "a tooth has a point that is not finite or lies beyond 100000 mm"},
      {&gum, {far_tooth}, {}, "a tooth has a point that is not finite or lies beyond 100000 mm"},
      {&far_gum, {tooth}, {}, "the gingiva has a point that is not finite or lies beyond 100000 mm"},
  };
  for (const Case& c : cases) {
    ShellStage st;
    st.gum = c.gum;
    st.teeth = c.teeth;
    const std::unique_ptr<bool[]> cover(new bool[c.cover.size() + 1]);
    for (size_t i = 0; i < c.cover.size(); ++i) cover[i] = c.cover[i];
    st.cover = std::span<const bool>(cover.get(), c.cover.size());
    const auto r = model_parts(st, 3.0);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message(), c.text);
  }
  qv_mesh::TriMesh huge = gum;
  huge.vertices[1] = {5000, 0, 0};
  huge.vertices[2] = {0, 5000, 0};
  ShellStage st;
  st.gum = &huge;
  const std::vector<qv_mesh::TriMesh> teeth = {tooth};
  st.teeth = teeth;
  const auto r = model_parts(st, 3.0);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("cast nodes"), std::string::npos);
}

TEST(ModelParts, LargestPiecesKeepsTheFirstOfEqualComponents) {
  qv_mesh::TriMesh m;
  m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {9, 9, 9}};
  m.faces = {{3, 4, 5}, {0, 1, 2}};
  const auto one = largest_pieces(m, 1);
  EXPECT_EQ(one.vertices, (std::vector<qv_mesh::Vec3f>{{5, 0, 0}, {6, 0, 0}, {5, 1, 0}}));
  EXPECT_EQ(one.faces, (std::vector<qv_mesh::Face>{{0, 1, 2}}));
  EXPECT_EQ(largest_pieces(m, 5).faces.size(), 2u);
  EXPECT_TRUE(largest_pieces(m, 0).faces.empty());
}

qv_mesh::TriMesh cube(float x0, float size) {
  qv_mesh::TriMesh m;
  for (int k = 0; k < 8; ++k) m.vertices.push_back({k & 1 ? x0 + size : x0, k & 2 ? size : 0.0f, k & 4 ? size : 0.0f});
  m.faces = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
             {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  return m;
}

TEST(StageTeeth, PlacedTuckedAndReach) {
  const Mat4 shift = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
  std::map<Fdi, qv_mesh::TriMesh> closed;
  closed[*Fdi::try_from(31)] = cube(0, 1);
  closed[*Fdi::try_from(41)] = cube(5, 1);
  closed[*Fdi::try_from(41)].vertex_labels = std::vector<uint16_t>(8, 41);
  closed[*Fdi::try_from(31)].vertex_labels = std::vector<uint16_t>(8, 31);
  const auto staged = stage_teeth(closed, {{*Fdi::try_from(41), shift}});
  ASSERT_EQ(staged.size(), 2u);
  EXPECT_EQ(staged[0], closed.at(*Fdi::try_from(31)));  // unmoved: an exact copy
  EXPECT_FALSE(staged[1].vertex_labels.has_value());    // moved: positions and faces only
  EXPECT_EQ(staged[1].vertices[0], (qv_mesh::Vec3f{15, 0, 0}));

  const std::vector<Fdi> fdis = {*Fdi::try_from(31), *Fdi::try_from(41)};
  const auto points = arch_teeth(staged, kIdentity);
  EXPECT_EQ(placed(fdis, points, staged, nullptr).size(), 2u);
  const std::set<Fdi> none;
  EXPECT_TRUE(placed(fdis, points, staged, &none).empty());

  // Stumps: an empty list leaves a tooth as it is.
  const std::vector<Stump> stumps = {{kIdentity, {}}, {kIdentity, {}}};
  ShellStage st;
  st.teeth = staged;
  st.fdis = fdis;
  st.stumps = stumps;
  const auto tucked = tucked_teeth(st, points, grid(4, 4), std::vector<double>(16, 0.0));
  EXPECT_EQ(tucked, points);

  ShellStage shortfdi = st;
  shortfdi.fdis = std::span(fdis).first(1);
  for (const ShellStage* s : {&st, &shortfdi}) {
    const Reach r = reach_teeth(*s);
    EXPECT_EQ(r.tooth_of_face.size(), r.mesh.faces.size());
    EXPECT_EQ(r.mesh.faces.size(), 24u);  // cubes this far apart get no contact solid
    EXPECT_EQ(r.tooth_of_face[0], 31);
    EXPECT_EQ(r.tooth_of_face[12], s == &st ? 41 : 0);
  }
}

}  // namespace
}  // namespace qva_algo::shell
