#pragma once
// Triangle bounding-volume hierarchy: closest points, overlaps and rays.
//
// The tree is built once from a mesh and never changed; it keeps its own copy
// of the triangle corners. Queries read f32 data, compute in f64, keep answers
// that lie exactly at a limit and break ties by the lower triangle index, so
// results depend neither on the tree's shape nor on the number of threads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv_base/big_array.hpp"
#include "qv_geom/error.hpp"
#include "qv_mesh/mesh.hpp"
#include "qv_mesh/wide_tree.hpp"

namespace qv_geom::bvh {

using Vec3f = qv_mesh::Vec3f;
using Vec3d = std::array<double, 3>;

// One tree node. Leaf: `offset` is the item position of its first item and
// `count` (1 to 8) the number of items. Interior: `count` is 0, the left
// child follows directly and the right child lies `offset` nodes further on.
struct Node {
  Vec3f min;
  Vec3f max;
  uint32_t offset;
  uint32_t count;
  bool operator==(const Node&) const = default;
};

// One item of a tree: a face's corners and its index in the mesh, side by
// side so that a leaf's items and face numbers share cache lines.
struct Tri {
  std::array<Vec3f, 3> corners;
  uint32_t id;
  bool operator==(const Tri&) const = default;
};
static_assert(sizeof(Tri) == 40);

struct ClosestHit {
  uint32_t tri;                // face index in the mesh
  Vec3f point;                 // nearest point on that face
  float distance;              // Euclidean, not squared
  std::array<float, 3> bary;   // weights of the face's corners 0, 1, 2
  bool operator==(const ClosestHit&) const = default;
};

struct RayHit {
  uint32_t tri;
  float t;                     // hit point = origin + t * dir
  std::array<float, 3> bary;
  bool operator==(const RayHit&) const = default;
};

// Nearest point of triangle (a, b, c) to p and its corner weights.
std::pair<Vec3d, Vec3d> closest_on_triangle(const Vec3d& p, const Vec3d& a, const Vec3d& b, const Vec3d& c);

// Exact separating-axis test of a triangle against the box of the given
// centre and half extents; touching counts as overlap.
bool tri_box_overlap(const Vec3d& centre, const Vec3d& half, const Vec3d& a, const Vec3d& b, const Vec3d& c);

// Where the closest walks of a region's queries start: the subtrees and
// leaves within a reach of the region's box, a few levels down, found once
// for the region. A query in the box, no farther-reaching than that, skips
// the levels above them; it finds what a walk from the root finds.
struct ClosestStart {
  static constexpr int kGroups = 8;
  // Eight entries a group as the wide tree's nodes hold children; unused
  // lanes have the inverted box.
  std::array<qv_mesh::wide::Node8, kGroups> groups;
  int used = 0;  // groups in use; 0: the walk starts at the root
  Vec3f lo{}, hi{};
  float reach = -1.0f;
  // The tree that made it: its entries name that tree's nodes, so another
  // tree (or another build of the same mesh) walks from its root instead.
  uint64_t tree = 0;
};

class Bvh {
 public:
  Bvh() = default;

  // Fails only with InvalidInput when a face names a vertex out of range
  // (the lowest such face is reported). Faces with a non-finite corner are
  // left out.
  static GeomResult<Bvh> build(const qv_mesh::TriMesh& mesh);

  const qv_base::BigArray<Node>& nodes() const { return nodes_; }
  const qv_base::BigArray<Tri>& tris() const { return tris_; }
  bool empty() const { return nodes_.empty(); }

  // Closest points; `max_dist` is a distance (inclusive), +inf for no limit.
  std::optional<ClosestHit> closest_point(const Vec3f& q, float max_dist) const;
  // The same answer, found sooner when face `seed` lies near the answer (a
  // neighbouring query's face, say): its distance bounds the walk from the
  // start. Ties still go to the lowest face index, so the seed never changes
  // the hit; a seed the tree left out, or beyond `max_dist`, is ignored.
  std::optional<ClosestHit> closest_point(const Vec3f& q, float max_dist, uint32_t seed) const;
  std::vector<std::optional<ClosestHit>> closest_points(std::span<const Vec3f> qs, float max_dist) const;
  // The start of the walks of queries in the box [lo, hi] up to `reach`
  // away, and the seeded query from it: the same answer as without, for any
  // query (one outside the box or reaching farther, or a start another tree
  // made, walks from the root).
  ClosestStart closest_start(const Vec3f& lo, const Vec3f& hi, float reach) const;
  std::optional<ClosestHit> closest_point(const ClosestStart& start, const Vec3f& q, float max_dist,
                                          uint32_t seed) const;

  // Ascending triangle indices of the faces meeting the region.
  std::vector<uint32_t> overlap_aabb(const Vec3f& min, const Vec3f& max) const;
  std::vector<uint32_t> overlap_sphere(const Vec3f& centre, float radius) const;
  std::vector<std::vector<uint32_t>> overlap_spheres(std::span<const Vec3f> centres, float radius) const;

  // Rays: points origin + t * dir; both ends of every range are included.
  std::optional<RayHit> ray_cast(const Vec3f& origin, const Vec3f& dir, float max_t) const;
  std::optional<RayHit> ray_cast_range(const Vec3f& origin, const Vec3f& dir, float t_min, float t_max) const;
  std::vector<RayHit> ray_all(const Vec3f& origin, const Vec3f& dir, float max_t) const;
  std::vector<RayHit> ray_hits(const Vec3f& origin, const Vec3f& dir, float max_t, size_t max_hits,
                               float gap) const;
  std::vector<std::optional<RayHit>> ray_casts(std::span<const Vec3f> origins, std::span<const Vec3f> dirs,
                                               float max_t) const;
  // The same answers written into `out`, for callers that keep one buffer
  // from batch to batch: a fresh vector's pages cost a fault and a clear
  // each. As many rays are answered as the shortest of the three spans holds.
  void ray_casts(std::span<const Vec3f> origins, std::span<const Vec3f> dirs, float max_t,
                 std::span<std::optional<RayHit>> out) const;
  // Nearest hits of rays taken 32 at a time in the given order, each group
  // walked through the tree together: for rays that run close together (a
  // camera's pixel tiles) the nodes are read once per group. The answers are
  // ray_cast's bit for bit. On the calling thread; as many rays are answered
  // as the shortest of the three spans holds.
  void ray_packets(std::span<const Vec3f> origins, std::span<const Vec3f> dirs, float max_t,
                   std::span<std::optional<RayHit>> out) const;
  std::vector<std::vector<RayHit>> ray_hits_batch(std::span<const Vec3f> origins, std::span<const Vec3f> dirs,
                                                  float max_t, size_t max_hits, float gap) const;

 private:
  struct FirstHit {
    RayHit hit;
    double t;  // the unrounded ray parameter
  };
  std::optional<FirstHit> first_hit(const Vec3d& o, const Vec3d& d, double t_min, double t_max, bool valid) const;
  std::optional<FirstHit> first_hit_binary(const Vec3d& o, const Vec3d& d, double t_min, double t_max) const;
  std::optional<ClosestHit> closest_from(const ClosestStart* start, const Vec3f& q, float max_dist,
                                         uint32_t seed) const;
#ifdef QV_WIDE_HAVE_AVX
  void casts_avx(size_t from, size_t to, std::span<const Vec3f> origins, std::span<const Vec3f> dirs, float max_t,
                 std::optional<RayHit>* out) const;
  std::optional<FirstHit> first_hit_avx(const qv_mesh::wide::Ray4& r4, const Vec3d& o, const Vec3d& d, double t_min,
                                        double t_max) const;
  void packet_avx(const Vec3f* origins, const Vec3f* dirs, uint32_t n, float max_t, std::optional<RayHit>* out) const;
#endif

  // Each tree built gets its own number, which its copies share: they hold
  // the same nodes. An unbuilt tree has 0, as has a start that names no
  // tree; such a start is never walked (it has no entries).
  static uint64_t next_identity();
  uint64_t identity_ = 0;
  // The largest coordinate magnitude of the root box: the tree's part of
  // the scale of the closest test's margins.
  double root_scale_ = 0.0;
  // Filled in parallel as they are built: no serial zeroing first.
  qv_base::BigArray<Node> nodes_;
  // The same tree eight children wide, for nearest hits; a subtree of a few
  // items is one leaf there.
  qv_base::BigArray<qv_mesh::wide::Node8> wide_;
  float wide_reach_ = 0.0f;
  qv_base::BigArray<Tri> tris_;
  // Per face of the mesh: its item, or kNoItem for a face left out.
  static constexpr uint32_t kNoItem = 0xFFFFFFFFu;
  qv_base::BigArray<uint32_t> item_of_;
  // Per item: its corners lie (nearly) on one line, as closest points test.
  qv_base::BigArray<uint8_t> collinear_;
};

}  // namespace qv_geom::bvh
