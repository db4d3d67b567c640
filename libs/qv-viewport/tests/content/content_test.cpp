// Content: reuse by mesh identity against a counting GPU, the entry's own
// mesh before the blob store, bounds and highlight generations; colouring
// tables; geometry that leaves out faces naming missing vertices, and
// geometry prepared ahead for one mesh object.
#include <gtest/gtest.h>

#include <cmath>

#include "qv_viewport/content/content.hpp"

namespace qv_viewport {
namespace {

using qv_mesh::TriMesh;
using qv_scene::Solid;

struct CountingGpu : Gpu {
  struct Mesh : GpuMesh {};
  struct Points : GpuPoints {};
  int uploads = 0, color_writes = 0, point_uploads = 0;
  std::vector<uint32_t> last_attributes;
  std::shared_ptr<GpuMesh> upload(const TriMesh&, std::span<const uint32_t> a) override {
    ++uploads;
    last_attributes.assign(a.begin(), a.end());
    return std::make_shared<Mesh>();
  }
  void update_colors(GpuMesh&, std::span<const uint32_t> a) override {
    ++color_writes;
    last_attributes.assign(a.begin(), a.end());
  }
  std::shared_ptr<GpuPoints> upload_points(const std::vector<Vec3>&, const std::vector<std::array<uint8_t, 3>>*,
                                           const std::vector<Vec3>*) override {
    ++point_uploads;
    return std::make_shared<Points>();
  }
};

MeshPtr tri(float z = 0) {
  return std::make_shared<const TriMesh>(TriMesh({{0, 0, z}, {1, 0, z}, {0, 1, z}}, {{0, 1, 2}}));
}

ViewMesh view(uint64_t id, MeshPtr m, qv_scene::MeshColoring c = Solid{{1, 0, 0, 1}}) {
  ViewMesh v;
  v.id = id;
  v.mesh = std::move(m);
  v.coloring = std::move(c);
  return v;
}

TEST(Content, ReuseByMeshIdentity) {
  auto gpu = std::make_shared<CountingGpu>();
  Content c(gpu);
  const MeshPtr a = tri(), b = tri(1);
  c.set_meshes({view(1, a), view(2, b)});
  EXPECT_EQ(gpu->uploads, 2);
  EXPECT_EQ(c.content_generation, 1u);
  EXPECT_TRUE(c.fit_pending);
  // A pick fills entry 1's tree; showing the same list again keeps it.
  c.fit_pending = false;
  c.fitted = true;
  ASSERT_TRUE(c.pick_ray({{0.2f, 0.2f, 5}, {0, 0, -1}}));
  const auto tree = c.entries[1].bvh;
  EXPECT_TRUE(tree->filled());
  c.set_meshes({view(1, a), view(2, b)});
  EXPECT_EQ(gpu->uploads, 2);
  EXPECT_EQ(gpu->color_writes, 0);
  EXPECT_EQ(c.entries[1].bvh, tree);
  EXPECT_EQ(c.content_generation, 2u);
  EXPECT_FALSE(c.fit_pending);  // framed once already
  // An equal copy of the colouring writes nothing; a new one rewrites only
  // the attributes; a NaN colour never equals itself.
  c.set_meshes({view(1, a, Solid{{1, 0, 0, 1}}), view(2, b, Solid{{0, 1, 0, 1}})});
  EXPECT_EQ(gpu->uploads, 2);
  EXPECT_EQ(gpu->color_writes, 1);
  c.set_meshes({view(1, a), view(2, b, Solid{{NAN, 1, 0, 1}})});
  c.set_meshes({view(1, a), view(2, b, Solid{{NAN, 1, 0, 1}})});
  EXPECT_EQ(gpu->color_writes, 3);
  // A new mesh object under an identifier: fresh upload and empty tree.
  c.set_meshes({view(1, a), view(2, tri(1))});
  EXPECT_EQ(gpu->uploads, 3);
  EXPECT_FALSE(c.entries[1].bvh->filled());
  // The same identifier twice: the first reuses, the second is uploaded.
  c.set_meshes({view(1, a), view(1, a)});
  EXPECT_EQ(gpu->uploads, 4);
  ASSERT_EQ(c.entries.size(), 2u);
}

TEST(Content, TreesBuiltInAJobWhenContentArrives) {
  auto jobs = qv_jobs::JobSystem::create(2);
  ASSERT_TRUE(jobs.has_value());
  Content c(std::make_shared<CountingGpu>(), &*jobs);
  c.set_meshes({view(1, tri()), view(2, tri(1))});
  c.wait_for_trees();
  EXPECT_TRUE(c.entries[0].bvh->filled());
  EXPECT_TRUE(c.entries[1].bvh->filled());
  // A pick racing a job still sees one tree.
  c.set_meshes({view(1, c.entries[0].mesh), view(3, tri(2))});
  const auto p = c.pick_ray({{0.2f, 0.2f, 5}, {0, 0, -1}});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->entry, 3u);
  c.wait_for_trees();
}

TEST(Content, BoundsVisibilityAndPicking) {
  Content c(std::make_shared<CountingGpu>());
  ViewMesh hidden = view(1, tri(10)), clear = view(2, tri(-3)), shown = view(3, tri());
  hidden.visible = false;
  clear.opacity = 0;
  shown.transform = Mat4::translation({5, 0, 0});
  c.set_meshes({hidden, clear, shown});
  ASSERT_TRUE(c.bounds);
  // The invisible entry adds nothing; the transparent-to-nothing one does.
  EXPECT_EQ(c.bounds->min, (Vec3{0, 0, -3}));
  EXPECT_EQ(c.bounds->max, (Vec3{6, 1, -3 + 3}));
  // Neither is picked: only the shown entry, through its transform.
  EXPECT_FALSE(c.pick_ray({{0.2f, 0.2f, 50}, {0, 0, -1}}));
  const auto p = c.pick_ray({{5.2f, 0.2f, 50}, {0, 0, -1}});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->entry, 3u);
  const auto s = c.scene_sphere();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->center, (Vec3{3, 0.5f, -1.5f}));
  // A mesh without vertices is uploaded but has no box.
  Content e(std::make_shared<CountingGpu>());
  e.set_meshes({view(9, std::make_shared<const TriMesh>())});
  EXPECT_FALSE(e.bounds);
  EXPECT_FALSE(e.fit_pending);
}

TEST(Content, PointsReuseAndDropMismatchedLists) {
  auto gpu = std::make_shared<CountingGpu>();
  Content c(gpu);
  const PointsPtr pts = std::make_shared<const std::vector<Vec3>>(std::vector<Vec3>{{0, 0, 0}, {2, 1, NAN}, {1, 2, 3}});
  ViewPoints v;
  v.id = 4;
  v.points = pts;
  v.normals = std::make_shared<const std::vector<Vec3>>(std::vector<Vec3>{{0, 0, 1}});  // one short
  c.set_points({v});
  EXPECT_EQ(gpu->point_uploads, 1);
  EXPECT_FALSE(c.points[0].has_normals);
  ASSERT_TRUE(c.bounds);
  EXPECT_EQ(c.bounds->max, (Vec3{1, 2, 3}));  // the NaN point is left out
  const uint64_t gen = c.content_generation;
  c.set_points({v});  // identical: nothing happens
  EXPECT_EQ(gpu->point_uploads, 1);
  EXPECT_EQ(c.content_generation, gen);
  v.size = 5;
  c.set_points({v});
  EXPECT_EQ(gpu->point_uploads, 1);
  EXPECT_EQ(c.content_generation, gen + 1);
  // Only non-finite points: no bounds and no framing.
  Content d(std::make_shared<CountingGpu>());
  ViewPoints w;
  w.points = std::make_shared<const std::vector<Vec3>>(std::vector<Vec3>{{NAN, 0, 0}, {INFINITY, 0, 0}});
  d.set_points({w});
  EXPECT_FALSE(d.bounds);
  EXPECT_FALSE(d.fit_pending);
}

TEST(Content, HighlightCountsOnlyRealChanges) {
  Content c(std::make_shared<CountingGpu>());
  const uint64_t s[] = {1, 2}, r[] = {2, 1}, h[] = {3};
  c.set_highlight(s, h);
  c.set_highlight(s, h);
  EXPECT_EQ(c.highlight_generation, 1u);
  c.set_highlight(r, h);  // another order is a change
  EXPECT_EQ(c.highlight_generation, 2u);
}

TEST(Content, FromSceneItemResolvesTheEntrysOwnMeshFirst) {
  qv_case::BlobStore store;
  const auto stored = store.insert(TriMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}));
  qv_scene::SceneEntry e;
  qv_scene::MeshItem item;
  item.blob = stored;
  item.pose.t = {1, 2, 3};
  item.pickable = false;
  e.kind = item;
  auto v = ViewMesh::from_scene_item(5, e, store);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->mesh, store.get(stored));
  EXPECT_EQ(v->transform(0, 3), 1.0f);
  EXPECT_EQ(v->transform(2, 3), 3.0f);
  EXPECT_FALSE(v->pickable);
  // A mesh the module resolved itself (not in the store) is shown.
  const MeshPtr own = tri(4);
  e.mesh = own;
  std::get<qv_scene::MeshItem>(e.kind).blob = qv_case::BlobRef{};
  v = ViewMesh::from_scene_item(5, e, store);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->mesh, own);
  e.mesh = nullptr;
  EXPECT_FALSE(ViewMesh::from_scene_item(5, e, store));
  e.kind = qv_scene::PointsItem{};
  EXPECT_FALSE(ViewMesh::from_scene_item(5, e, store));
}

TEST(Geometry, FacesNamingMissingVerticesAreLeftOut) {
  TriMesh m({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 9}, {2, 1, 3}});
  const MeshGeometry g = mesh_geometry(m);
  EXPECT_EQ(g.indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
  ASSERT_EQ(g.vertices.size(), 24u);
  for (int v = 0; v < 4; ++v) EXPECT_EQ(g.vertices[size_t(v * 6 + 5)], 1.0f);  // +Z normals
  // The mesh's own normals win when there is one per vertex.
  m.normals = std::vector<qv_mesh::Vec3f>(4, {1, 0, 0});
  EXPECT_EQ(mesh_geometry(m).vertices[3], 1.0f);
  // Edges once each, smaller index first.
  EXPECT_EQ(edge_indices(m), (std::vector<uint32_t>{0, 1, 0, 2, 1, 2, 1, 3, 2, 3}));
}

TEST(Geometry, PreparedAheadIsTheSameAndHandedToThatMeshOnce) {
  auto m = std::make_shared<TriMesh>(TriMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0.5f}}, {{0, 1, 2}, {2, 1, 3}}));
  const MeshPtr mesh = m;
  const TriMesh twin = *m;  // equal content, another object
  prepare_geometry(mesh);
  prepare_geometry(mesh);  // held once
  prepare_geometry(nullptr);
  EXPECT_FALSE(take_prepared_geometry(twin));
  const auto g = take_prepared_geometry(*mesh);
  ASSERT_TRUE(g);
  const MeshGeometry fresh = mesh_geometry(*mesh);
  EXPECT_EQ(g->vertices, fresh.vertices);  // bit for bit: the same pixels
  EXPECT_EQ(g->indices, fresh.indices);
  EXPECT_FALSE(take_prepared_geometry(*mesh));
}

TEST(Coloring, Table) {
  EXPECT_EQ(srgb_byte(0), 0);
  EXPECT_EQ(srgb_byte(1), 255);
  EXPECT_EQ(srgb_byte(0.5f), 188);
  EXPECT_EQ(srgb_byte(-2), 0);
  EXPECT_EQ(srgb_byte(7), 255);
  TriMesh m({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  // Per-vertex colours pack sRGB bytes with a linear alpha.
  const auto cols = std::make_shared<const std::vector<Color>>(std::vector<Color>(3, Color{1, 1, 1, 0.5f}));
  const ColorData pv = ColorData::make(m, qv_scene::VertexColors{cols});
  EXPECT_EQ(pv.mode, ColorMode::PerVertex);
  EXPECT_EQ(pv.attributes[0], 0x80FFFFFFu);
  // One short: the fallback colour on both paths.
  const auto shortl = std::make_shared<const std::vector<Color>>(std::vector<Color>(2));
  EXPECT_EQ(ColorData::make(m, qv_scene::VertexColors{shortl}).base, kFallbackColor);
  EXPECT_EQ(resolve_colors(m, qv_scene::VertexColors{shortl})[2], kFallbackColor);
  // Labels asked of a mesh without them: unlabelled on the GPU, fallback on the CPU.
  const LabelPalette std12 = LabelPalette::standard();
  EXPECT_EQ(ColorData::make(m, qv_scene::Labels{std12}).base, std12.unlabelled);
  EXPECT_EQ(resolve_colors(m, qv_scene::Labels{std12})[0], kFallbackColor);
  // Label 11 takes colour 10, 13 wraps to colour 0; 40 colours: 31 on the GPU.
  EXPECT_EQ(label_colors({0, 11, 13}, std12), (std::vector<Color>{std12.unlabelled, std12.colors[10], std12.colors[0]}));
  LabelPalette big;
  for (int i = 0; i < 40; ++i) big.colors.push_back({float(i) / 40, 0, 0, 1});
  m.vertex_labels = std::vector<uint16_t>{0, 35, 1};
  const ColorData lab = ColorData::make(m, qv_scene::Labels{big});
  EXPECT_EQ(lab.mode, ColorMode::Palette);
  EXPECT_EQ(lab.palette_count, 31u);
  EXPECT_EQ(lab.attributes, (std::vector<uint32_t>{0, 35, 1}));
  EXPECT_EQ(resolve_colors(m, qv_scene::Labels{big})[1], big.colors[34]);
  EXPECT_EQ(label_colors({5}, LabelPalette{{}, {0, 1, 0, 1}})[0], (Color{0, 1, 0, 1}));
  // label_coloring needs one source label per vertex.
  TriMesh src = m;
  EXPECT_TRUE(label_coloring(m, src, std12));
  src.vertex_labels->pop_back();
  EXPECT_FALSE(label_coloring(m, src, std12));
  EXPECT_TRUE(ColorData::make(TriMesh{}, qv_scene::Labels{std12}).attributes.empty());
}

}  // namespace
}  // namespace qv_viewport
