/*
 * Holds the meshes and point clouds of the view with their GPU buffers, colours, bounds and
 * picking trees. set_meshes and set_points take whole new lists, match them by identifier to the
 * old entries and keep the costly parts when the shared data pointers are the same. Both lead to
 * refresh_bounds, which advances the content generation that the viewport compares to decide on a
 * new render. Apart from that, a store shared by the whole process keeps vertex data computed
 * early until it is taken once.
 */
#include "qv_viewport/content/content.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace qv_viewport {

namespace {

// An empty start takes the first box as it is, so no made-up origin gets into the bounds.
Box merge(const std::optional<Box>& a, const Box& b) {
  if (!a) return b;
  return {vmin(a->min, b.min), vmax(a->max, b.max)};
}

bool same_colors(const Color& a, const Color& b) { return a == b; }

template <class T>
bool same_list(const std::shared_ptr<const std::vector<T>>& a, const std::shared_ptr<const std::vector<T>>& b) {
  // The same pointer, or null on both sides, settles it without walking a long list.
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

bool finite3(Vec3 p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

// The result encloses the eight moved corners, so under a rotation it can be larger than the
// content. Bits of i choose the corner: 5 is max x, min y, max z.
Box transform_box(const Mat4& m, const Box& b) {
  Box out{transform_point(m, b.min), transform_point(m, b.min)};
  for (int i = 1; i < 8; ++i) {
    const Vec3 c{(i & 1) ? b.max.x : b.min.x, (i & 2) ? b.max.y : b.min.y, (i & 4) ? b.max.z : b.min.z};
    const Vec3 p = transform_point(m, c);
    out.min = vmin(out.min, p);
    out.max = vmax(out.max, p);
  }
  return out;
}

MeshGeometry mesh_geometry(const qv_mesh::TriMesh& mesh) {
  const size_t nv = mesh.vertices.size();
  // compute_vertex_normals leaves out faces naming missing vertices.
  const std::vector<qv_mesh::Vec3f> normals =
      (mesh.normals && mesh.normals->size() == nv) ? *mesh.normals : mesh.compute_vertex_normals();
  MeshGeometry g;
  // Six floats per vertex, position then normal. Stored normals serve only if there is one for
  // each vertex.
  g.vertices.reserve(nv * 6);
  for (size_t i = 0; i < nv; ++i) {
    g.vertices.insert(g.vertices.end(), mesh.vertices[i].begin(), mesh.vertices[i].end());
    g.vertices.insert(g.vertices.end(), normals[i].begin(), normals[i].end());
  }
  g.indices.reserve(mesh.faces.size() * 3);
  // Indices past the last vertex must not reach the index buffer, so such a face is left out
  // whole.
  for (const auto& f : mesh.faces)
    if (f[0] < nv && f[1] < nv && f[2] < nv) g.indices.insert(g.indices.end(), f.begin(), f.end());
  return g;
}

namespace {

// Geometry prepared ahead of its upload, found by the mesh object's address;
// the weak pointer tells that live mesh from a later one at the same address.
struct Prepared {
  std::weak_ptr<const qv_mesh::TriMesh> mesh;
  const qv_mesh::TriMesh* key = nullptr;
  MeshGeometry geometry;
};
// Two large scans take about 25 MB; a project of many meshes falls back to
// the upload's own computation rather than holding copies without bound.
constexpr size_t kPreparedBudget = size_t(512) << 20;

struct PreparedStore {
  // Guards `list`; callers of tidy and holds lock it first.
  std::mutex m;
  std::vector<Prepared> list;

  // Under `m`: drops what belongs to ended meshes; the bytes still held.
  size_t tidy() {
    std::erase_if(list, [](const Prepared& p) { return p.mesh.expired(); });
    size_t bytes = 0;
    // Floats and indices both take four bytes.
    for (const Prepared& p : list) bytes += (p.geometry.vertices.size() + p.geometry.indices.size()) * 4;
    return bytes;
  }
  bool holds(const qv_mesh::TriMesh* key) const {
    return std::ranges::any_of(list, [key](const Prepared& p) { return p.key == key; });
  }
};

PreparedStore& prepared_store() {
  static PreparedStore s;
  return s;
}

}  // namespace

void prepare_geometry(const MeshPtr& mesh) {
  if (!mesh) return;
  // An upper bound, as dropped faces only make it smaller: 100,000 vertices and 200,000 faces need
  // 4.8 MB.
  const size_t need = (mesh->vertices.size() * 6 + mesh->faces.size() * 3) * 4;
  PreparedStore& s = prepared_store();
  {
    std::lock_guard l(s.m);
    if (s.holds(mesh.get()) || s.tidy() + need > kPreparedBudget) return;
  }
  // Computed without the lock so that other threads are not held up. The checks are repeated
  // afterwards because another thread may have added this mesh or used up the budget meanwhile.
  MeshGeometry g = mesh_geometry(*mesh);
  std::lock_guard l(s.m);
  if (s.holds(mesh.get()) || s.tidy() + need > kPreparedBudget) return;
  s.list.push_back({mesh, mesh.get(), std::move(g)});
}

// Hands the geometry over and forgets it, so a second call for the same mesh returns nothing and
// the caller has to compute it.
std::optional<MeshGeometry> take_prepared_geometry(const qv_mesh::TriMesh& mesh) {
  PreparedStore& s = prepared_store();
  std::lock_guard l(s.m);
  // Must come before the search: an entry of an ended mesh could otherwise match a new mesh at the
  // same address.
  s.tidy();
  const auto it = std::ranges::find_if(s.list, [&](const Prepared& p) { return p.key == &mesh; });
  if (it == s.list.end()) return std::nullopt;
  std::optional<MeshGeometry> out = std::move(it->geometry);
  s.list.erase(it);
  return out;
}

std::vector<uint32_t> edge_indices(const qv_mesh::TriMesh& mesh) {
  const size_t nv = mesh.vertices.size();
  std::vector<uint64_t> keys;
  keys.reserve(mesh.faces.size() * 3);
  for (const auto& f : mesh.faces) {
    if (f[0] >= nv || f[1] >= nv || f[2] >= nv) continue;
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = f[size_t(k)], b = f[size_t((k + 1) % 3)];
      // The smaller index goes in the high half, so both directions of a shared edge give one key.
      // Faces (0,1,2) and (2,1,3) push six keys, of which five remain.
      keys.push_back(uint64_t(std::min(a, b)) << 32 | std::max(a, b));
    }
  }
  // std::unique removes only neighbours, hence the sort.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<uint32_t> out;
  out.reserve(keys.size() * 2);
  for (uint64_t k : keys) {
    out.push_back(uint32_t(k >> 32));
    out.push_back(uint32_t(k));
  }
  return out;
}

bool same_coloring(const MeshColoring& a, const MeshColoring& b) {
  // Equal alternatives are required first; the std::get calls on `b` below would throw otherwise.
  if (a.index() != b.index()) return false;
  if (const auto* s = std::get_if<qv_scene::Solid>(&a)) return same_colors(s->color, std::get<qv_scene::Solid>(b).color);
  if (const auto* v = std::get_if<qv_scene::VertexColors>(&a))
    return same_list(v->colors, std::get<qv_scene::VertexColors>(b).colors);
  // The labels themselves belong to the mesh, so this answer holds only while both colourings are
  // for the same mesh, as in set_meshes.
  if (const auto* l = std::get_if<qv_scene::Labels>(&a)) return l->palette == std::get<qv_scene::Labels>(b).palette;
  const auto& x = std::get<qv_scene::LabelsWith>(a);
  const auto& y = std::get<qv_scene::LabelsWith>(b);
  return x.palette == y.palette && same_list(x.labels, y.labels);
}

std::optional<ViewMesh> ViewMesh::from_scene_item(uint64_t id, const qv_scene::SceneEntry& entry,
                                                  const qv_case::BlobStore& blobs) {
  const qv_scene::MeshItem* item = entry.mesh_item();
  if (!item) return std::nullopt;
  // A module may resolve its mesh itself (study models are not in the store).
  MeshPtr mesh = entry.mesh ? entry.mesh : blobs.get(item->blob);
  if (!mesh) return std::nullopt;
  ViewMesh v;
  const auto m = item->pose.to_mat4();
  // The pose matrix is stored column by column, so element (r, c) is at 4 * c + r.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) v.transform(r, c) = float(m[size_t(4 * c + r)]);
  v.coloring = item->coloring;
  v.mesh = std::move(mesh);
  v.id = id;
  v.pickable = item->pickable;
  return v;
}

// Blocks until the tree jobs started by set_meshes have ended.
void Content::wait_for_trees() {
  for (auto& h : tree_jobs_) h.wait();
  tree_jobs_.clear();
}

void Content::set_meshes(std::vector<ViewMesh> list) {
  // Handles of ended tree jobs are let go.
  std::erase_if(tree_jobs_, [](qv_jobs::JobHandle<void>& h) { return h.try_take().has_value(); });
  std::map<uint64_t, Entry> old;
  // If identifiers repeat, the last entry is kept and the earlier ones are released.
  for (Entry& e : entries) old.insert_or_assign(e.id, std::move(e));
  entries.clear();
  entries.reserve(list.size());
  for (ViewMesh& v : list) {
    std::optional<Entry> prev;
    if (auto it = old.find(v.id); it != old.end()) {
      prev = std::move(it->second);
      old.erase(it);
    }
    // Compared by pointer, not by content: a changed mesh has to arrive as a new object, or the
    // old buffers, tree and bounds stay in use.
    if (prev && prev->mesh == v.mesh) {
      Entry e = std::move(*prev);
      if (!same_coloring(v.coloring, e.coloring)) {
        // Built before the colouring is moved from on the next line.
        e.colors = ColorData::make(*e.mesh, v.coloring);
        e.coloring = std::move(v.coloring);
        if (!e.colors.attributes.empty() && e.gpu_mesh) gpu_->update_colors(*e.gpu_mesh, e.colors.attributes);
      }
      e.transform = v.transform;
      e.opacity = v.opacity;
      e.visible = v.visible;
      e.pickable = v.pickable;
      entries.push_back(std::move(e));
      continue;
    }
    prev.reset();  // another mesh under this identifier: dropped now
    // An empty mesh stands in for null, so the code below and later picks can dereference it.
    if (!v.mesh) v.mesh = std::make_shared<const qv_mesh::TriMesh>();
    Entry e;
    e.colors = ColorData::make(*v.mesh, v.coloring);
    e.coloring = std::move(v.coloring);
    e.gpu_mesh = gpu_->upload(*v.mesh, e.colors.attributes);
    e.bvh = std::make_shared<BvhCell>();
    // The job shares ownership of the mesh and the cell, so it can finish even if the entry is
    // replaced meanwhile.
    if (jobs_)
      tree_jobs_.push_back(jobs_->spawn("qv_viewport.bvh", [mesh = v.mesh, cell = e.bvh](const qv_jobs::JobCtx&) {
        (void)cell->get(*mesh);
      }));
    if (const auto b = v.mesh->aabb())
      e.local_bounds = Box{{b->min[0], b->min[1], b->min[2]}, {b->max[0], b->max[1], b->max[2]}};
    e.transform = v.transform;
    // Moved only now, after the upload, the job and the bounds have read it.
    e.mesh = std::move(v.mesh);
    e.id = v.id;
    e.opacity = v.opacity;
    e.visible = v.visible;
    e.pickable = v.pickable;
    entries.push_back(std::move(e));
  }
  list.clear();
  refresh_bounds();
}

void Content::set_points(std::vector<ViewPoints> list) {
  bool changed = list.size() != points.size();
  std::map<uint64_t, PointEntry> old;
  for (PointEntry& p : points) old.insert_or_assign(p.id, std::move(p));
  points.clear();
  for (ViewPoints& v : list) {
    if (!v.points) v.points = std::make_shared<const std::vector<Vec3>>();
    const size_t n = v.points->size();
    // Normals or colours of the wrong length are dropped before the comparison below, so a
    // repeated bad list still matches its stored entry.
    if (v.normals && v.normals->size() != n) v.normals.reset();
    if (v.colors && v.colors->size() != n) v.colors.reset();
    std::optional<PointEntry> prev;
    if (auto it = old.find(v.id); it != old.end()) {
      prev = std::move(it->second);
      old.erase(it);
    }
    PointEntry e;
    if (prev && prev->points == v.points && prev->normals == v.normals && prev->colors == v.colors) {
      e = std::move(*prev);
      // Colour, size and visibility need no new upload but do change the picture; they are
      // compared before being overwritten below.
      if (!(e.color == v.color) || e.size != v.size || e.visible != v.visible) changed = true;
    } else {
      prev.reset();
      e.gpu_points = gpu_->upload_points(*v.points, v.colors.get(), v.normals.get());
      // Points with NaN or infinite coordinates are uploaded but kept out of the bounds.
      for (const Vec3& p : *v.points)
        if (finite3(p)) e.bounds = merge(e.bounds, Box{p, p});
      changed = true;
    }
    e.color = v.color;
    e.size = v.size;
    e.visible = v.visible;
    e.id = v.id;
    e.points = std::move(v.points);
    e.normals = std::move(v.normals);
    e.colors = std::move(v.colors);
    e.has_normals = e.normals != nullptr;
    e.has_colors = e.colors != nullptr;
    points.push_back(std::move(e));
  }
  // An identical list leaves the generation alone and so causes no new render.
  if (changed || !old.empty()) refresh_bounds();
}

void Content::set_highlight(std::span<const uint64_t> sel, std::span<const uint64_t> hov) {
  // Order counts: the same identifiers in another order are a change.
  if (std::ranges::equal(sel, selected) && std::ranges::equal(hov, hovered)) return;
  selected.assign(sel.begin(), sel.end());
  hovered.assign(hov.begin(), hov.end());
  ++highlight_generation;
}

void Content::refresh_bounds() {
  std::optional<Box> b;
  // Hidden entries do not count, so showing or hiding one can change the bounds.
  for (const Entry& e : entries)
    if (e.visible && e.local_bounds) b = merge(b, transform_box(e.transform, *e.local_bounds));
  for (const PointEntry& p : points)
    if (p.visible && p.bounds) b = merge(b, *p.bounds);
  bounds = b;
  ++content_generation;
  // The hover pick may name something that has moved or gone.
  hover.reset();
  // A fit is requested once there is something to see, until `fitted` is set.
  if (!fitted && bounds) fit_pending = true;
}

std::optional<Bounds> Content::scene_sphere() const {
  if (!bounds) return std::nullopt;
  // The sphere through the box's corners: sides 2, 4 and 4 have a diagonal of 6, so the radius is
  // 3.
  return Bounds{(bounds->min + bounds->max) / 2, length(bounds->max - bounds->min) / 2};
}

std::optional<Pick> Content::pick_ray(const Ray& ray) const {
  std::vector<PickCandidate> c;
  for (const Entry& e : entries)
    if (e.can_pick()) c.push_back({e.id, e.mesh.get(), e.bvh.get(), e.transform});
  return pick(ray, c);
}

}  // namespace qv_viewport
