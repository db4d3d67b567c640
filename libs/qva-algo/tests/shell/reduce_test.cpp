#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "qv_geom/sdf/build.hpp"
#include "qv_geom/sdf/ops.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/printcheck/check.hpp"
#include "qva_algo/shell/build.hpp"
#include "qva_algo/shell/grids.hpp"
#include "qva_algo/shell/measure.hpp"
#include "qva_algo/shell/reduce.hpp"

namespace qva_algo::shell {
namespace {

using qv_mesh::TriMesh;

// Closed outward ellipsoid of 2 * segs * (rings - 1) faces.
TriMesh ellipsoid(uint32_t rings, uint32_t segs, const Vec3& r) {
  TriMesh m;
  m.vertices.push_back({0, 0, float(-r[2])});
  for (uint32_t i = 1; i < rings; ++i) {
    const double th = -1.5707963267948966 + 3.141592653589793 * i / rings;
    for (uint32_t j = 0; j < segs; ++j) {
      const double ph = 6.283185307179586 * j / segs;
      m.vertices.push_back({float(r[0] * std::cos(th) * std::cos(ph)), float(r[1] * std::cos(th) * std::sin(ph)),
                            float(r[2] * std::sin(th))});
    }
  }
  m.vertices.push_back({0, 0, float(r[2])});
  const uint32_t top = uint32_t(m.vertices.size() - 1);
  auto at = [&](uint32_t i, uint32_t j) { return 1 + (i - 1) * segs + j % segs; };
  for (uint32_t j = 0; j < segs; ++j) m.faces.push_back({0, at(1, j + 1), at(1, j)});
  for (uint32_t i = 1; i + 1 < rings; ++i)
    for (uint32_t j = 0; j < segs; ++j) {
      m.faces.push_back({at(i, j), at(i, j + 1), at(i + 1, j + 1)});
      m.faces.push_back({at(i, j), at(i + 1, j + 1), at(i + 1, j)});
    }
  for (uint32_t j = 0; j < segs; ++j) m.faces.push_back({top, at(rings - 1, j), at(rings - 1, j + 1)});
  return m;
}

TEST(Slabs, CountAxisAndSeams) {
  TriMesh flat;
  for (uint32_t f = 0; f < 30001; ++f) {
    const float x = float(f);
    flat.vertices.push_back({x, 0, 0});
    flat.vertices.push_back({x, 1, 0});
    flat.vertices.push_back({x, 0, 1});
    flat.faces.push_back({3 * f, 3 * f + 1, 3 * f + 2});
  }
  EXPECT_EQ(Slabs::make(flat).slab_faces.size(), 2u);
  flat.faces.pop_back();
  EXPECT_EQ(Slabs::make(flat).slab_faces.size(), 1u);

  // Centre sums -6, -0 and +0 by face index mod 3: slabs follow their total
  // order, ties by index.
  for (uint32_t f = 0; f < 30001; ++f) {
    const float x = f % 3 == 0 ? -0.0f : (f % 3 == 1 ? 0.0f : -2.0f);
    for (uint32_t k = 0; k < 3; ++k) flat.vertices[3 * f + k][0] = x;
  }
  flat.faces.push_back({90000, 90001, 90002});
  std::vector<uint32_t> first;
  for (uint32_t f = 0; f < 30001; ++f)
    if (f % 3 == 2 || (f % 3 == 0 && f <= 15000)) first.push_back(f);
  const Slabs signs = Slabs::make(flat);
  ASSERT_EQ(signs.slab_faces.size(), 2u);
  EXPECT_EQ(signs.slab_faces[0], first);

  const TriMesh longy = ellipsoid(60, 80, {2, 20, 2});  // 9440 faces: one slab
  const Slabs one = Slabs::make(longy);
  EXPECT_EQ(one.slab_faces.size(), 1u);
  EXPECT_EQ(std::count(one.seam.begin(), one.seam.end(), true), 0);
  const TriMesh big = ellipsoid(200, 200, {2, 20, 2});  // 79600 faces: three slabs cut across y
  const Slabs s = Slabs::make(big);
  ASSERT_EQ(s.slab_faces.size(), 3u);
  float max0 = -1e9f, min2 = 1e9f, xlo = 1e9f, xhi = -1e9f;
  for (uint32_t f : s.slab_faces[0])
    for (uint32_t v : big.faces[f]) {
      max0 = std::max(max0, big.vertices[v][1]);
      xlo = std::min(xlo, big.vertices[v][0]), xhi = std::max(xhi, big.vertices[v][0]);
    }
  for (uint32_t f : s.slab_faces[2])
    for (uint32_t v : big.faces[f]) min2 = std::min(min2, big.vertices[v][1]);
  EXPECT_LT(max0, min2);  // cut across y
  EXPECT_LT(xhi - xlo, 4.01f);
  EXPECT_GT(xhi - xlo, 3.0f);
  EXPECT_EQ(s.run_starts.back(), 3 * big.faces.size());
}

TEST(Reduce, SmallOrUntoleratedMeshesComeBackAsCopies) {
  TriMesh m = ellipsoid(40, 62, {3, 4, 5});  // 4836 faces
  ASSERT_LT(m.faces.size(), kMinReduceFaces);
  m.vertex_labels = std::vector<uint16_t>(m.vertices.size(), 7);
  EXPECT_EQ(*reduce(m, 0.01), m);
  const TriMesh big = ellipsoid(80, 100, {3, 4, 5});
  EXPECT_EQ(*reduce(big, 0.0), big);
  const auto nan = reduce(big, std::numeric_limits<double>::quiet_NaN());
  ASSERT_FALSE(nan.has_value());
  EXPECT_EQ(nan.error().kind, ShellError::Kind::Geometry);
  EXPECT_NE(nan.error().message().find("tolerance"), std::string::npos);
  // An open mesh is never returned reduced.
  TriMesh open = big;
  open.faces.pop_back();
  EXPECT_EQ(*reduce(open, 0.05), open);
}

TEST(Reduce, SlabsWeldIntoAClosedMeshWithinTheTolerance) {
  const TriMesh m = ellipsoid(90, 200, {6, 25, 5});  // 35600 faces, two slabs
  const auto runs = qv_jobs::under_thread_counts([&] { return reduce(m, 0.02); });
  ASSERT_TRUE(runs[0].has_value());
  const TriMesh& r = *runs[0];
  for (const auto& x : runs) EXPECT_EQ(*x, r);
  EXPECT_LT(r.faces.size(), m.faces.size() / 3);
  const auto v = r.validate();
  EXPECT_EQ(v.boundary_edges, 0u);
  EXPECT_EQ(v.non_manifold_edges, 0u);
  EXPECT_TRUE(crossing_pairs(r).empty());
  EXPECT_FALSE(r.face_labels.has_value());
  const auto d = deviation_stats(m, r);
  ASSERT_TRUE(d.has_value());
  EXPECT_LE(d->max, 0.05);
  // Moved by a transform for the defect test only: the result stays in the input's frame.
  const qv_case::Mat4 shift = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1};
  EXPECT_EQ(*reduce_to(m, 0.02, shift), r);
}

TEST(Reduce, ClosedManifoldAgreesWithValidate) {
  const TriMesh closed = ellipsoid(6, 8, {1, 2, 3});
  const auto with = [&](auto change) {
    TriMesh m = closed;
    change(m);
    return m;
  };
  const struct {
    const char* name;
    TriMesh mesh;
    bool closed;
  } cases[] = {
      {"closed", closed, true},
      {"two faces back to back", with([](TriMesh& m) { m.faces = {{0, 1, 2}, {0, 2, 1}}; }), true},
      {"one vertex three times", with([](TriMesh& m) { m.faces.push_back({3, 3, 3}); }), true},
      {"face removed", with([](TriMesh& m) { m.faces.pop_back(); }), false},
      {"face twice", with([](TriMesh& m) { m.faces.push_back(m.faces[5]); }), false},
      {"third face on an edge", with([](TriMesh& m) { m.faces.push_back({m.faces[5][0], m.faces[5][1], 0}); }), false},
      {"repeated vertex on an edge",
       with([](TriMesh& m) { m.faces.push_back({m.faces[5][0], m.faces[5][0], m.faces[5][1]}); }), false},
      {"face out of range", with([](TriMesh& m) { m.faces[5][2] = uint32_t(m.vertices.size()); }), false},
  };
  for (const auto& c : cases) {
    const auto v = c.mesh.validate();
    EXPECT_EQ(!v.out_of_range_faces && !v.boundary_edges && !v.non_manifold_edges, c.closed) << c.name;
    EXPECT_EQ(closed_manifold(c.mesh), c.closed) << c.name;
  }
}

TEST(Reduce, SharedTreeIsBuiltOnFirstReadOnly) {
  const TriMesh m = ellipsoid(90, 200, {6, 25, 5});
  MeshTree tree(m);
  EXPECT_EQ(*reduce_to(m, 0.02, std::nullopt, tree), *reduce(m, 0.02));
  const auto first = tree.get();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*tree.get(), *first);
  // A face out of range: the tree refuses it, but the reduction hands the
  // mesh back unreduced without reading the tree.
  TriMesh bad = m;
  bad.faces[7][1] = uint32_t(bad.vertices.size());
  MeshTree bad_tree(bad);
  EXPECT_EQ(*reduce_to(bad, 0.02, std::nullopt, bad_tree), bad);
  const auto refused = bad_tree.get();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ShellError::Kind::Geometry);
}

TEST(Finish, ToleranceZeroKeepsTheFullMesh) {
  TriMesh two = ellipsoid(80, 100, {3, 4, 5});
  const TriMesh small = ellipsoid(10, 10, {1, 1, 1});
  const uint32_t base = uint32_t(two.vertices.size());
  for (const auto& p : small.vertices) two.vertices.push_back({p[0] + 20, p[1], p[2]});
  for (const auto& f : small.faces) two.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
  const auto f0 = finish(two, 1, 0.0, kIdentity);
  ASSERT_TRUE(f0.has_value());
  EXPECT_EQ(f0->mesh.faces.size(), 15800u);
  EXPECT_EQ(f0->full_faces, 15800u);
  EXPECT_EQ(f0->deviation_mm, 0.0);
  const auto f1 = finish(two, 2, 0.01, kIdentity);
  ASSERT_TRUE(f1.has_value());
  EXPECT_EQ(f1->full_faces, two.faces.size());
  EXPECT_LT(f1->mesh.faces.size(), two.faces.size());
  EXPECT_GT(f1->deviation_mm, 0.0);
  EXPECT_LE(f1->deviation_mm, 0.05);
  Report rep;
  f1->record("shell", 1.5, rep);
  EXPECT_EQ(rep.faces.at("shell"), f1->mesh.faces.size());
  EXPECT_EQ(rep.seconds.at("shell"), 1.5);
}

TEST(ShellGrids, VoxelRangeBandAndWall) {
  const TriMesh ball = ellipsoid(40, 60, {5, 5, 5});
  for (double v : {0.0399, 0.5001, std::numeric_limits<double>::quiet_NaN()}) {
    const auto g = closed_grid(ball, v, 0.3);
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error().kind, ShellError::Kind::VoxelRange);
    EXPECT_EQ(g.error().text, "voxel_mm");
  }
  EXPECT_TRUE(closed_grid(ball, 0.5, 0.3).has_value());
  const auto g0 = closed_grid_for(ball, 0.25, 0.0, 0.0);
  ASSERT_TRUE(g0.has_value());
  EXPECT_FLOAT_EQ(g0->band, 0.75f);
  const auto wide = closed_grid_for(ball, 0.25, 0.3, 1.2);
  EXPECT_FLOAT_EQ(wide->band, (5 + 3) * 0.25f);

  EXPECT_EQ(shell_grid(*g0, {0.49, 0, 0}).error().kind, ShellError::Kind::WallTooThin);
  EXPECT_TRUE(shell_grid(*g0, {0.5 - 5e-7, 0, 0}).has_value());
  // Direct hollowing (wide band) and re-sampling (narrow band) give the same wall.
  for (const SdfGrid* g : {&*wide, &*g0}) {
    const auto w = shell_grid(*g, {0.8, 0.3, 0});
    ASSERT_TRUE(w.has_value());
    const TriMesh wall = w->to_mesh();
    const auto d = wall_distances(wall, ball);
    ASSERT_TRUE(d.has_value());
    for (double x : *d) {
      EXPECT_GT(x, 0.3 - 0.25);
      EXPECT_LT(x, 1.1 + 0.25);
    }
  }
}

TEST(ShellGrids, GumReliefAndBlockout) {
  const TriMesh ball = ellipsoid(40, 60, {5, 5, 5});
  const auto g = closed_grid_for(ball, 0.25, 0.3, 1.2);
  ASSERT_TRUE(g.has_value());
  EXPECT_FALSE(gum_relieved(*g, ball, 0.0)->has_value());
  EXPECT_FALSE(gum_relieved(*g, TriMesh{}, 0.3)->has_value());
  EXPECT_EQ(gum_relieved(*g, ball, std::numeric_limits<double>::quiet_NaN()).error().kind, ShellError::Kind::Geometry);
  const auto rel = gum_relieved(*g, ball, 0.4);
  ASSERT_TRUE(rel.has_value() && rel->has_value());
  EXPECT_LT((*rel)->sample({5.2f, 0, 0}), 0.0f);  // grown over the surface by the relief
  const auto [base, wall] = *relieved_shell(*g, TriMesh{}, {0.8, 0.3, 0.3});
  EXPECT_EQ(base.band_voxel_count(), g->band_voxel_count());

  // Vertical: everything under the ball down to its lowest point is filled.
  const auto down = blockout_grid(*g, ball, {0, 0, 2}, 0.01);
  ASSERT_TRUE(down.has_value());
  EXPECT_GT(g->sample({0, 4.9f, -4.0f}), 0.0f);
  EXPECT_LT(down->sample({0, 4.9f, -4.0f}), 0.0f);
  EXPECT_EQ(blockout_grid(*g, TriMesh{}, {0, 0, 1}, 0.01)->band_voxel_count(), g->band_voxel_count());
  // Tilted towards +x over a base plate: the shadow of the ball falls
  // towards -x, the point mirrored across the axis stays free.
  TriMesh scene = ball;
  const uint32_t b0 = uint32_t(scene.vertices.size());
  for (int k = 0; k < 8; ++k)
    scene.vertices.push_back({k & 1 ? 6.0f : -6.0f, k & 2 ? 6.0f : -6.0f, k & 4 ? -9.0f : -9.5f});
  for (const qv_mesh::Face& f : std::initializer_list<qv_mesh::Face>{{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6},
                                                                      {0, 1, 5}, {0, 5, 4}, {2, 6, 7}, {2, 7, 3},
                                                                      {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}})
    scene.faces.push_back({f[0] + b0, f[1] + b0, f[2] + b0});
  const auto sg = closed_grid_for(scene, 0.25, 0.3, 0.0);
  ASSERT_TRUE(sg.has_value());
  const double a = 0.4;
  const auto tilt = blockout_grid(*sg, scene, {std::sin(a), 0, std::cos(a)}, 0.01);
  ASSERT_TRUE(tilt.has_value());
  const qv_mesh::Vec3f hidden{float(-7 * std::sin(a)), 0, float(-7 * std::cos(a))}, free{4.5f, 0, hidden[2]};
  EXPECT_GT(sg->sample(hidden), 0.0f);
  EXPECT_LT(tilt->sample(hidden), 0.0f);
  EXPECT_GT(tilt->sample(free), 0.0f);
}

// A closed box x, y in [0, 10], z in [-4, 0], wound outward.
TriMesh box10() {
  TriMesh m;
  for (int k = 0; k < 8; ++k) m.vertices.push_back({k & 1 ? 10.0f : 0.0f, k & 2 ? 10.0f : 0.0f, k & 4 ? 0.0f : -4.0f});
  for (const qv_mesh::Face& f : std::initializer_list<qv_mesh::Face>{{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6},
                                                                      {0, 1, 5}, {0, 5, 4}, {2, 6, 7}, {2, 7, 3},
                                                                      {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}})
    m.faces.push_back(f);
  return m;
}

// An open gum sheet lying on the box top from x = 2 and running on 4 mm past
// its edge into the air: the relief is a layer of the clearance round the
// sheet, on both sides, and never the space behind it.
bool same_store(const SdfGrid& a, const SdfGrid& b) {
  return a.band == b.band && a.store.blocks == b.store.blocks && a.store.values == b.store.values &&
         a.store.sorted_tiles() == b.store.sorted_tiles();
}

// `mesh` with `bar` beside it, moved `dx` along x.
TriMesh with_bar(TriMesh mesh, const TriMesh& bar, float dx) {
  const auto base = uint32_t(mesh.vertices.size());
  for (const auto& v : bar.vertices) mesh.vertices.push_back({v[0] + dx, v[1], v[2]});
  for (const auto& f : bar.faces) mesh.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
  return mesh;
}

// The gum: the lower cap of a model, an open sheet on its surface.
TriMesh lower_cap(const TriMesh& model) {
  TriMesh gum;
  gum.vertices = model.vertices;
  for (const auto& f : model.faces)
    if (model.vertices[f[0]][2] < -2.0f) gum.faces.push_back(f);
  return gum;
}

// The relief leaves out the sheet's queries where the model already lies
// below anything the sheet could add: the same fields as the union with the
// whole sheet, bit for bit, at clearances below and above a voxel.
TEST(ShellGrids, ReliefGivesTheUnionWithTheWholeSheet) {
  const TriMesh ball = ellipsoid(40, 60, {5, 5, 5});
  const TriMesh barred = with_bar(ball, ellipsoid(10, 16, {1.5, 1.0, 1.0}), 5.5f);
  const TriMesh gum = lower_cap(ball);
  for (const TriMesh* m : {&ball, static_cast<const TriMesh*>(&barred)})
    for (const double x : {0.1, 0.3, 0.6}) {
      const Design d{0.8, 0.1, x};
      const auto g = closed_grid_for(*m, 0.25, 0.3, 0.9);
      ASSERT_TRUE(g.has_value());
      const auto sheet = gum_sheet(gum, g->voxel_size, g->band, x);
      ASSERT_TRUE(sheet.has_value() && sheet->has_value());
      SdfGrid whole = *g;
      ASSERT_TRUE(whole.union_(**sheet).has_value());
      const auto rel = relieved_shell(*g, gum, d);
      ASSERT_TRUE(rel.has_value());
      EXPECT_TRUE(same_store(rel->first, whole)) << x;
      EXPECT_FALSE(same_store(rel->first, *g)) << x;  // the relief did something
      const auto wall = shell_grid(whole, d);
      ASSERT_TRUE(wall.has_value());
      EXPECT_TRUE(same_store(rel->second, *wall)) << x;
    }
  EXPECT_FALSE(gum_sheet(gum, 0.25f, 1.5f, 0.0)->has_value());
}

// The wall's field keeps inside only what the surface reads: the closed
// surface, the relieved wall and the occlusal cutter's samples (the surface
// voxels and their six neighbours) are those of the whole field, with far
// fewer voxels sampled inside; a groove narrower than the closing shows the
// closing is kept.
TEST(ShellGrids, WallFieldKeepsTheSurfaceAndTheWall) {
  const TriMesh two = with_bar(ellipsoid(40, 60, {5, 5, 5}), ellipsoid(16, 24, {1.5, 4.0, 4.0}), 6.6f);
  const TriMesh gum = lower_cap(two);
  for (const double v : {0.1, 0.25}) {
    const Design d{0.8, 0.05, 0.3};
    const auto whole = closed_grid_for(two, v, 0.3, d.thickness_mm + d.clearance_mm);
    const auto wall = closed_wall_grid(two, v, 0.3, d.clearance_mm, d.thickness_mm + d.clearance_mm);
    ASSERT_TRUE(whole.has_value() && wall.has_value());
    EXPECT_EQ(wall->band, whole->band);
    EXPECT_LT(wall->band_voxel_count(), whole->band_voxel_count());
    const TriMesh a = whole->to_mesh(), b = wall->to_mesh();
    EXPECT_EQ(a.vertices, b.vertices) << v;
    EXPECT_EQ(a.faces, b.faces) << v;
    const auto rw = relieved_shell(*whole, gum, d), rn = relieved_shell(*wall, gum, d);
    ASSERT_TRUE(rw.has_value() && rn.has_value());
    const TriMesh ww = rw->second.to_mesh(), wn = rn->second.to_mesh();
    EXPECT_GT(ww.faces.size(), 0u);
    EXPECT_EQ(ww.vertices, wn.vertices) << v;
    EXPECT_EQ(ww.faces, wn.faces) << v;
    // Values the occlusal cutter reads: voxels within half a voxel of the
    // surface and their axis neighbours.
    size_t read = 0;
    qv_geom::sdf::ops::for_each_voxel(whole->store, [&](const qv_geom::sdf::IVec3& c, float x) {
      if (!(std::fabs(x) <= 0.5f * float(v))) return;
      ++read;
      for (const qv_geom::sdf::IVec3& o : {qv_geom::sdf::IVec3{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0},
                                           {0, 0, 1}, {0, 0, -1}}) {
        const qv_geom::sdf::IVec3 q{c[0] + o[0], c[1] + o[1], c[2] + o[2]};
        ASSERT_EQ(whole->store.value(q, whole->band), wall->store.value(q, wall->band));
      }
    });
    EXPECT_GT(read, 1000u);
    // Deeper than that the empty balls of inside queries settle voxels the
    // rows alone leave holding distances.
    const float reach = 1.75f * float(v) * 1.001f;
    const auto rows = qv_geom::sdf::build::closed(two, float(v), wall->band, 0.3f,
                                                  {std::numeric_limits<float>::infinity(), reach});
    ASSERT_TRUE(rows.has_value());
    auto deep = [&](const SdfGrid& g) {
      size_t n = 0;
      qv_geom::sdf::ops::for_each_voxel(g.store, [&](const qv_geom::sdf::IVec3&, float x) {
        n += x < -reach && x > -g.band;
      });
      return n;
    };
    EXPECT_LT(deep(*wall), deep(*rows)) << v;
  }
}

// Read only by side in its middle, the wall's field keeps every value
// within that depth of the wall's levels: the surface and the relieved wall
// are those of the field read throughout, and the wall's values differ only
// deeper inside it than the depth.
TEST(ShellGrids, WallMiddleReadBySideKeepsTheWallNearItsLevels) {
  const TriMesh two = with_bar(ellipsoid(40, 60, {5, 5, 5}), ellipsoid(16, 24, {1.5, 4.0, 4.0}), 6.6f);
  const TriMesh gum = lower_cap(two);
  const double v = 0.1, side = 2.5 * v;
  const Design d{1.2, 0.05, 0.3};
  const double outer = d.thickness_mm + d.clearance_mm;
  const auto all = closed_wall_grid(two, v, 0.3, d.clearance_mm, outer);
  const auto mid = closed_wall_grid(two, v, 0.3, d.clearance_mm, outer, side);
  ASSERT_TRUE(all.has_value() && mid.has_value());
  EXPECT_TRUE(all->to_mesh() == mid->to_mesh());
  const auto ra = relieved_shell(*all, gum, d), rm = relieved_shell(*mid, gum, d);
  ASSERT_TRUE(ra.has_value() && rm.has_value());
  EXPECT_TRUE(ra->second.to_mesh() == rm->second.to_mesh());
  EXPECT_EQ(ra->second.store.blocks, rm->second.store.blocks);
  size_t differ = 0, wrong = 0;
  const float deep = -float(side);
  qv_geom::sdf::ops::for_each_voxel(ra->second.store, [&](const qv_geom::sdf::IVec3& at, float a) {
    const float b = rm->second.voxel(at);
    if (std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b)) return;
    ++differ;
    wrong += !(a < deep && b < deep);
  });
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(differ, 1000u);
}

// Told that readers take the wall's middle only by side, the relief skips
// the voxels whose union lands there: the surface and the wall are those of
// the relief queried throughout, the wall's values differ only deeper inside
// it than the side, the relieved field's only within that middle, alike on
// 1, 2 and 8 threads.
TEST(ShellGrids, ReliefReadBySideInTheWallsMiddleKeepsTheWallNearItsLevels) {
  const TriMesh two = with_bar(ellipsoid(40, 60, {5, 5, 5}), ellipsoid(16, 24, {1.5, 4.0, 4.0}), 6.6f);
  const TriMesh gum = lower_cap(two);
  const double v = 0.1, side = 2.5 * v;
  const Design d{1.2, 0.05, 0.3};
  const auto mid = closed_wall_grid(two, v, 0.3, d.clearance_mm, d.thickness_mm + d.clearance_mm, side);
  ASSERT_TRUE(mid.has_value());
  const auto ra = relieved_shell(*mid, gum, d), rm = relieved_shell(*mid, gum, d, side);
  ASSERT_TRUE(ra.has_value() && rm.has_value());
  const auto runs = qv_jobs::under_thread_counts([&] { return *relieved_shell(*mid, gum, d, side); });
  for (const auto& r : runs)
    for (int k : {0, 1}) {
      const SdfGrid& g = k ? r.second : r.first;
      const SdfGrid& h = k ? rm->second : rm->first;
      EXPECT_TRUE(g.store.blocks == h.store.blocks && g.store.values == h.store.values);
    }
  EXPECT_TRUE(ra->first.to_mesh() == rm->first.to_mesh());
  EXPECT_TRUE(ra->second.to_mesh() == rm->second.to_mesh());
  const float lo = float(d.clearance_mm + side), hi = float(d.clearance_mm + d.thickness_mm - side);
  size_t differ = 0, wrong = 0;
  qv_geom::sdf::ops::for_each_voxel(ra->first.store, [&](const qv_geom::sdf::IVec3& at, float a) {
    const float b = rm->first.voxel(at);
    if (std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b)) return;
    ++differ;
    wrong += !(a > lo && a < hi && b > lo && b < hi);
  });
  qv_geom::sdf::ops::for_each_voxel(ra->second.store, [&](const qv_geom::sdf::IVec3& at, float a) {
    const float b = rm->second.voxel(at);
    if (std::bit_cast<uint32_t>(a) != std::bit_cast<uint32_t>(b)) wrong += !(a < -float(side) && b < -float(side));
  });
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(differ, 1000u);
}

TEST(ShellGrids, OpenGumSheetOverhangingTheModelIsReliefOfTheClearanceOnly) {
  const TriMesh model = box10();
  TriMesh sheet;
  const int nx = 12, ny = 6;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) sheet.vertices.push_back({2.0f + float(i), 2.0f + float(j), 0.0f});
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const uint32_t a = uint32_t(j * (nx + 1) + i), b = a + 1, c = a + uint32_t(nx + 1), d = c + 1;
      sheet.faces.push_back({a, b, d});
      sheet.faces.push_back({a, d, c});
    }
  const double v = 0.25, x = 0.3;
  const Design design{0.6, 0.1, x};
  const auto g = closed_grid_for(model, v, 0.3, design.thickness_mm + design.clearance_mm);
  ASSERT_TRUE(g.has_value());
  const auto rel = gum_relieved(*g, sheet, x);
  ASSERT_TRUE(rel.has_value() && rel->has_value());
  const SdfGrid& r = **rel;
  struct Probe {
    qv_mesh::Vec3f p;
    bool inside;
  };
  // Symmetric about the sheet: a signed field of the open sheet puts its
  // back side inside and so grows the relief behind it.
  const Probe probes[] = {
      {{5, 5, 0.2f}, true},     // over the gum on the model
      {{5, 5, 0.42f}, false},   // beyond the clearance
      {{1, 5, 0.2f}, false},    // model top without gum
      {{12, 5, 0.15f}, true},   // round the overhang, above
      {{12, 5, -0.15f}, true},  // and below
      {{12, 5, 0.42f}, false},  // beyond the clearance above the overhang
      {{12, 5, -0.42f}, false}, // and below it
      {{12, 5, -1.2f}, false},  // behind the overhang: open space
      {{15, 5, 0.0f}, false},   // past the sheet's end
  };
  for (const Probe& q : probes)
    EXPECT_EQ(r.sample(q.p) < 0.0f, q.inside) << q.p[0] << " " << q.p[1] << " " << q.p[2] << ": " << r.sample(q.p);

  // A sheet that closes round a pocket but for one cell: open space inside
  // for the relief, which a signed field of the sheet would fill.
  TriMesh pocket;
  const int n = 16;
  const float cell = 0.25f;
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          if (axis == 2 && side == 0 && i == n / 2 && j == n / 2) continue;  // the opening
          const auto at = [&](int a, int b) {
            float p[3];
            p[axis] = side ? n * cell : 0.0f;
            p[(axis + 1) % 3] = a * cell;
            p[(axis + 2) % 3] = b * cell;
            return qv_mesh::Vec3f{20.0f + p[0], 20.0f + p[1], p[2]};
          };
          const auto base = uint32_t(pocket.vertices.size());
          for (const auto& q : {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)}) pocket.vertices.push_back(q);
          pocket.faces.push_back({base, base + 1, base + 2});
          pocket.faces.push_back({base, base + 2, base + 3});
        }
  const auto with_pocket = gum_relieved(*g, pocket, x);
  ASSERT_TRUE(with_pocket.has_value() && with_pocket->has_value());
  EXPECT_GT((*with_pocket)->sample({22, 22, 2}), 0.0f);       // the pocket stays open
  EXPECT_LT((*with_pocket)->sample({22, 22, 4.15f}), 0.0f);   // its sheet is relieved
  EXPECT_LT((*with_pocket)->sample({22, 22, 3.85f}), 0.0f);   // on both sides

  // The wall over model and sheet stays within clearance + thickness + relief
  // (one voxel of slack) of the nearer of the two everywhere.
  const auto wall = shell_grid(r, design);
  ASSERT_TRUE(wall.has_value());
  const TriMesh w = wall->to_mesh();
  ASSERT_FALSE(w.faces.empty());
  const auto dm = wall_distances(w, model), ds = wall_distances(w, sheet);
  ASSERT_TRUE(dm && ds);
  const double over_gum = design.thickness_mm + design.clearance_mm + x;
  double hi = 0.0;
  size_t beyond = 0;
  for (size_t i = 0; i < dm->size(); ++i) {
    const double d = std::min((*dm)[i], (*ds)[i]);
    hi = std::max(hi, d);
    beyond += d > over_gum + v ? 1 : 0;
  }
  EXPECT_EQ(beyond, 0u) << "max " << hi;
}

TEST(ShellGrids, SweepPrismsOfUpFacingFaces) {
  TriMesh tri;
  tri.vertices = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1.5f}, {0, 0, 0}, {1, 0, 0}, {0, 0, 2}};
  tri.faces = {{0, 1, 2}, {3, 5, 4}};  // up-facing, and edge-on seen from above
  const TriMesh p = sweep_prisms(tri, {0, 0, 1}, 0.0, 0.0);
  ASSERT_EQ(p.vertices.size(), 6u);
  ASSERT_EQ(p.faces.size(), 8u);
  EXPECT_EQ(p.vertices[0], tri.vertices[0]);
  EXPECT_FLOAT_EQ(p.vertices[3][2], -0.05f);
  const auto v = p.validate();
  EXPECT_EQ(v.boundary_edges, 0u);
  double vol = 0;
  for (const auto& f : p.faces) {
    const auto &a = p.vertices[f[0]], &b = p.vertices[f[1]], &c = p.vertices[f[2]];
    vol += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) - double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
            double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) / 6;
  }
  EXPECT_GT(vol, 0.0);
  EXPECT_TRUE(sweep_prisms(tri, {0, 0, -1}, 0.0, 0.0).faces.size() == 0u);  // seen from below it faces away
  EXPECT_TRUE(sweep_prisms(TriMesh{}, {1, 0, 1}, 0.0, 0.1).faces.empty());
  // Nearly vertical axes.
  EXPECT_GE(std::cos(1e-7), kVerticalAxis);
  EXPECT_LT(std::cos(1e-5), kVerticalAxis);
}

// The model's print check is skipped on the strength of `clean`: it is set
// only for a reduction the last pass found without crossings or degenerate
// faces where the transform put it.
TEST(Reduce, CleanOnlyForAReductionCheckedWhereItWasMoved) {
  const TriMesh m = ellipsoid(90, 200, {6, 25, 5});
  const qv_case::Mat4 shift = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1};
  MeshTree tree(m);
  bool clean = false;
  const auto r = reduce_to(m, 0.02, shift, tree, &clean);
  ASSERT_TRUE(r.has_value());
  EXPECT_LT(r->faces.size(), m.faces.size());
  EXPECT_TRUE(clean);
  qva_algo::printcheck::CheckOptions o;
  o.self_intersections = true;
  const auto c = qva_algo::printcheck::check(transformed(*r, shift), o);
  EXPECT_EQ(c.self_intersections, 0u);
  EXPECT_EQ(c.degenerate, 0u);

  TriMesh open = m, bad = m;
  open.faces.pop_back();
  bad.faces[7][1] = uint32_t(bad.vertices.size());
  const struct {
    const char* name;
    const TriMesh& mesh;
    double tolerance;
  } kept[] = {{"no tolerance", m, 0.0}, {"open", open, 0.02}, {"face out of range", bad, 0.02}};
  for (const auto& k : kept) {
    MeshTree t(k.mesh);
    bool kept_clean = true;
    const auto back = reduce_to(k.mesh, k.tolerance, shift, t, &kept_clean);
    ASSERT_TRUE(back.has_value()) << k.name;
    EXPECT_EQ(*back, k.mesh) << k.name;
    EXPECT_FALSE(kept_clean) << k.name;
  }
}

}  // namespace
}  // namespace qva_algo::shell
