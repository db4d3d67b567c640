/*
 * Exercises the removal of mesh handles: a short loop around a handle is cut and closed with caps,
 * which turns genus 1 into genus 0. Tori give exact loop lengths for the length limit, one capped
 * torus is then pierced by hand, and a shell offset from a frame runs the whole repair.
 */
#include <gtest/gtest.h>

#include "cut_fixture.hpp"
#include "qv_geom/sdf/grid.hpp"
#include "qva_algo/trim/cut/repair.hpp"

namespace qva_algo::trim::holes {
namespace {

using namespace cut_test;

TEST(TrimHolesRepair, ShortLoopsAreCappedLongOnesNever) {
  const Model none;
  const WallSpec walls{0.6, 0.2, 0.0, 0.1};
  const struct {
    const char* name;
    double r;
    size_t repairs;
    int64_t genus;
  } cases[] = {
      {"thin tube, off the band but short", 0.5, 1, 0},
      {"3.7 mm meridian off the band", 0.6, 0, 1},
      {"meridian beyond 6 mm", 1.0, 0, 1},
  };
  for (const auto& c : cases) {
    // The meridian is about 2 * pi * r long: 3.1 mm at r = 0.5, which is capped, against 3.8 mm at
    // 0.6 and 6.3 mm at 1.0, which keep their handle.
    auto mesh = torus(3, c.r, 36, 24).mesh();
    mesh.normals = mesh.compute_vertex_normals();
    const auto p = plug_holes(mesh, none, walls, false, 0);
    EXPECT_EQ(p.repairs, c.repairs) << c.name;
    EXPECT_EQ(p.genus, c.genus) << c.name;
    // Normals come back only with an unrepaired mesh.
    EXPECT_EQ(p.mesh.normals.has_value(), c.repairs == 0) << c.name;
    if (c.repairs) {
      // Recounted from the returned faces, so the reported genus is not taken on its word.
      EXPECT_EQ(genus(p.mesh.vertices.size(), std::vector<Face>(p.mesh.faces.begin(), p.mesh.faces.end())), 0);
    }
  }
  // A known genus 0 returns at once, whatever the mesh.
  const auto t = torus(3, 0.5, 36, 24).mesh();
  // This torus really has genus 1 and was repaired above, so unchanged faces show that the passed
  // genus decides.
  const auto same = plug_holes(t, none, walls, true, 0);
  EXPECT_EQ(same.repairs, 0u);
  EXPECT_EQ(same.mesh.faces, t.faces);
}

TEST(TrimHolesRepair, CapCrossing) {
  Capped plain;
  plain.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  plain.faces = {{0, 1, 2}};
  plain.new_faces = {0};
  EXPECT_FALSE(cap_crosses(plain, 0.5));
  const Surface t = torus(3, 0.5, 36, 24);
  Loop meridian;
  // The first 24 vertices form one ring around the tube.
  for (uint32_t j = 0; j < 24; ++j) meridian.push_back(j);
  const auto c = cap_loop(t.v, t.f, meridian, false, false, 0);
  ASSERT_TRUE(c);
  EXPECT_FALSE(cap_crosses(*c, 0.5));
  // A stray triangle through the second fan cap, across its plane.
  Capped pierced = *c;
  // The last two vertices are the fan centres; copy them before the pushes below move the end.
  const Vec3 c1 = pierced.vertices[pierced.vertices.size() - 2];
  const Vec3 c2 = pierced.vertices[pierced.vertices.size() - 1];
  Vec3 n{c2[0] - c1[0], c2[1] - c1[1], c2[2] - c1[2]};
  const double len = std::hypot(n[0], n[1], n[2]);
  for (auto& x : n) x *= 0.3 / len;
  const auto base = uint32_t(pierced.vertices.size());
  pierced.vertices.push_back({c2[0] + n[0], c2[1] + n[1], c2[2] + 0.1});
  pierced.vertices.push_back({c2[0] - n[0], c2[1] - n[1], c2[2] + 0.1});
  pierced.vertices.push_back({c2[0] + n[0], c2[1] + n[1], c2[2] - 0.2});
  // With c2 as origin, the triangle's edges meet the cap plane at z = 0.1 and z = -0.05, well
  // inside the 0.5 radius.
  pierced.faces.push_back({base, base + 1, base + 2});
  pierced.new_faces.push_back(0);
  EXPECT_TRUE(cap_crosses(pierced, 0.5));
}

// A square frame (bars 1 mm, hole 2 mm, 1 mm thick) as the model; the shell's
// outer surface 0.6 mm off it keeps a 0.8 mm tunnel through the hole.
TEST(TrimHolesRepair, SdfShellWithAThinTunnelBecomesGenusZero) {
  const Surface f = frame(4, 4, {{1, 1}, {1, 2}, {2, 1}, {2, 2}});
  const auto model = f.mesh();
  auto field = qv_geom::sdf::SdfGrid::from_mesh(model, 0.1f, 0.9f);
  ASSERT_TRUE(field);
  ASSERT_TRUE(field->offset(0.6f));
  const auto shell = field->to_mesh();
  const std::vector<Face> sf(shell.faces.begin(), shell.faces.end());
  // The repair below is told genus 1 as known, so this must hold first.
  ASSERT_EQ(genus(shell.vertices.size(), sf), 1);
  const qv_mesh::TriMesh* meshes[] = {&model};
  const auto m = Model::make(meshes);
  ASSERT_TRUE(m);
  const auto p = plug_holes(shell, *m, WallSpec{0.6, 0.2, 0.0, 0.1}, true, 1);
  EXPECT_EQ(p.genus, 0);
  EXPECT_EQ(p.repairs, 1u);
  const std::vector<Face> pf(p.mesh.faces.begin(), p.mesh.faces.end());
  EXPECT_EQ(genus(p.mesh.vertices.size(), pf), 0);
  // Genus alone would not show whether the cut had split the shell.
  EXPECT_EQ(piece_count(pf, p.mesh.vertices.size()), 1u);
}

}  // namespace
}  // namespace qva_algo::trim::holes
