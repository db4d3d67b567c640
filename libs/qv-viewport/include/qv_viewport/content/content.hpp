#pragma once
// What a viewport shows: the view meshes and point clouds its owner hands
// in, and the entries it keeps between calls. Entries are reused by the
// identity of the shared mesh (or point lists): the GPU copy and the picking
// tree survive, and only a changed colouring is rewritten.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "qv_case/blob.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_mesh/mesh.hpp"
#include "qv_scene/scene.hpp"
#include "qv_viewport/camera/camera.hpp"
#include "qv_viewport/content/coloring.hpp"
#include "qv_viewport/math.hpp"
#include "qv_viewport/picking/bvh.hpp"

namespace qv_viewport {

using MeshPtr = std::shared_ptr<const qv_mesh::TriMesh>;
using PointsPtr = std::shared_ptr<const std::vector<Vec3>>;
using RgbPtr = std::shared_ptr<const std::vector<std::array<uint8_t, 3>>>;

struct Box {
  Vec3 min{};
  Vec3 max{};
  bool operator==(const Box&) const = default;
};
// The box of the 8 transformed corners.
Box transform_box(const Mat4& m, const Box& b);

// What the GPU side gets of a mesh: per vertex position and normal
// (interleaved, 6 floats), and the faces whose three indices are in range.
struct MeshGeometry {
  std::vector<float> vertices;
  std::vector<uint32_t> indices;
};
// The mesh's own normals when there is one per vertex, else normals from
// the faces; faces naming a missing vertex are left out of both.
MeshGeometry mesh_geometry(const qv_mesh::TriMesh& mesh);
// The geometry of a mesh computed ahead on a worker (the project's open
// job does it for the scans), so the first upload of that very mesh object
// only writes buffers on the GL thread. Held while the mesh lives and within
// a memory budget (beyond it the upload computes the geometry itself);
// preparing a mesh already held does nothing.
void prepare_geometry(const MeshPtr& mesh);
// The geometry prepared for this mesh object, handed over once; none when
// there is none.
std::optional<MeshGeometry> take_prepared_geometry(const qv_mesh::TriMesh& mesh);
// Undirected edges of the valid faces, each once (smaller index first),
// in ascending order of (smaller, larger).
std::vector<uint32_t> edge_indices(const qv_mesh::TriMesh& mesh);

// The uploaded copies; what they hold is the GPU layer's business.
struct GpuMesh {
  virtual ~GpuMesh() = default;
};
struct GpuPoints {
  virtual ~GpuPoints() = default;
};

// Offscreen colour and depth of one view, read by the toolkit as an image.
struct Targets {
  virtual ~Targets() = default;
  uint32_t width = 1, height = 1;
};

struct FrameCallback;

// The upload seam between content and the GPU renderer.
class Gpu {
 public:
  virtual ~Gpu() = default;
  // Targets of `width` x `height` pixels; none when the layer has no targets.
  virtual std::shared_ptr<Targets> targets(uint32_t, uint32_t) { return nullptr; }
  // Builds the edge list of an uploaded mesh once, for the wire pass.
  virtual void ensure_edges(GpuMesh&, const qv_mesh::TriMesh&) {}
  // Renders a frame into its targets.
  virtual void render(const FrameCallback&) {}
  virtual std::shared_ptr<GpuMesh> upload(const qv_mesh::TriMesh& mesh, std::span<const uint32_t> attributes) = 0;
  // Writes the attributes over the mesh's attribute buffer from offset 0.
  virtual void update_colors(GpuMesh& mesh, std::span<const uint32_t> attributes) = 0;
  virtual std::shared_ptr<GpuPoints> upload_points(const std::vector<Vec3>& points,
                                                   const std::vector<std::array<uint8_t, 3>>* colors,
                                                   const std::vector<Vec3>* normals) = 0;
};

struct ViewMesh {
  MeshColoring coloring = qv_scene::Solid{};
  Mat4 transform{};
  MeshPtr mesh;
  uint64_t id = 0;
  float opacity = 1.0f;
  bool visible = true;
  bool pickable = true;

  // A mesh item of the scene: the entry's own resolved mesh first, else the
  // blob store's; none for other kinds or when neither has a mesh.
  static std::optional<ViewMesh> from_scene_item(uint64_t id, const qv_scene::SceneEntry& entry,
                                                 const qv_case::BlobStore& blobs);
  ViewMesh with_coloring(MeshColoring c) && {
    coloring = std::move(c);
    return std::move(*this);
  }
};

struct ViewPoints {
  PointsPtr points;
  uint64_t id = 0;
  PointsPtr normals;
  RgbPtr colors;
  Color color{1, 1, 1, 1};
  float size = 2.0f;
  bool visible = true;

  ViewPoints with_colors(RgbPtr c) && {
    colors = std::move(c);
    return std::move(*this);
  }
  ViewPoints with_normals(PointsPtr n) && {
    normals = std::move(n);
    return std::move(*this);
  }
};

// Same form and equal content: colours as floats (a NaN never equals),
// shared lists equal when the same list or equal elements.
bool same_coloring(const MeshColoring& a, const MeshColoring& b);

struct Entry {
  ColorData colors;
  MeshColoring coloring;
  Mat4 transform{};
  MeshPtr mesh;
  std::shared_ptr<GpuMesh> gpu_mesh;
  std::shared_ptr<BvhCell> bvh;
  uint64_t id = 0;
  std::optional<Box> local_bounds;
  float opacity = 1.0f;
  bool visible = true;
  bool pickable = true;

  bool drawn() const { return visible && opacity > 0; }
  bool can_pick() const { return visible && pickable && opacity > 0; }
};

struct PointEntry {
  Color color{1, 1, 1, 1};
  uint64_t id = 0;
  PointsPtr normals;
  RgbPtr colors;
  PointsPtr points;
  std::shared_ptr<GpuPoints> gpu_points;
  float size = 2.0f;
  std::optional<Box> bounds;
  bool has_normals = false;
  bool has_colors = false;
  bool visible = true;
};

// The content part of a viewport: entries, highlight lists, bounds and the
// generations that key the hover and frame caches.
class Content {
 public:
  // With a job system, each new mesh's picking tree is built in a job as
  // the content arrives, so the first hover on a large scan does not stall
  // the UI thread (a pick before the job ends waits for it, never builds
  // twice). Without one the first pick builds it.
  explicit Content(std::shared_ptr<Gpu> gpu, qv_jobs::JobSystem* jobs = nullptr)
      : gpu_(std::move(gpu)), jobs_(jobs) {}
  // Blocks until the tree jobs started so far have ended.
  void wait_for_trees();

  void set_meshes(std::vector<ViewMesh> list);
  void set_points(std::vector<ViewPoints> list);
  void set_highlight(std::span<const uint64_t> selected, std::span<const uint64_t> hovered);
  void refresh_bounds();
  // Centre and half diagonal of `bounds`.
  std::optional<Bounds> scene_sphere() const;
  // Nearest hit of a world ray on the pickable entries, in entry order.
  std::optional<Pick> pick_ray(const Ray& ray) const;

  std::vector<Entry> entries;
  std::vector<PointEntry> points;
  std::vector<uint64_t> selected;
  std::vector<uint64_t> hovered;
  uint64_t content_generation = 0;
  uint64_t highlight_generation = 0;
  std::optional<Box> bounds;
  std::optional<Pick> hover;
  bool fitted = false;
  bool fit_pending = false;

 private:
  std::shared_ptr<Gpu> gpu_;
  qv_jobs::JobSystem* jobs_ = nullptr;
  std::vector<qv_jobs::JobHandle<void>> tree_jobs_;
};

}  // namespace qv_viewport
