#pragma once
// Quadric-error edge-collapse decimation against a reference surface.
//
// `decimate_against` simplifies a mesh to a face target or within a distance
// tolerance of a reference that has the mesh's faces; `decimate` uses the
// mesh as its own reference. Large meshes without a face target are
// decimated in grid cells in parallel, then finished by one serial run over
// the seams. Results do not depend on the number of threads.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "qv_geom/bvh.hpp"
#include "qv_geom/error.hpp"
#include "qv_jobs/parallel.hpp"
#include "qv_mesh/mesh.hpp"

namespace qv_geom::qem {

using qv_mesh::Face;
using qv_mesh::TriMesh;
using Vec3d = std::array<double, 3>;
using Key = unsigned __int128;

inline constexpr uint32_t kNone = 0xFFFFFFFFu;
// From this many live faces on, a run without a face target is partitioned.
inline constexpr size_t kPartitionFaces = 65536;

// Every caller sets every field; the initialisers only avoid indeterminate
// values.
struct DecimateParams {
  std::optional<double> ratio;      // fraction of faces kept, in (0, 1]; overrides target_faces
  std::optional<double> tolerance;  // largest distance from the reference, >= 0
  size_t target_faces = 0;          // 0: no face target
  double max_error = 0.0;           // largest cost of one collapse (+inf: none)
  double boundary_weight = 0.0;
  size_t max_valence = 0;           // 0: no limit
  double max_normal_angle_deg = 0;  // 0: no normal cap; only with a tolerance
  double max_edge = 0.0;            // 0: no limit
  bool keep_boundary = false;
  bool keep_labels = false;
  bool check_midpoints = false;     // only with a tolerance
};

// The reduction to a fraction of the faces that the scan editor, the tooth
// segmentation and the test fixtures share: no distance bound or cost limit,
// the open border held by weight 100 and kept in place.
DecimateParams to_fraction(double ratio, bool keep_labels);
// The reduction to a distance tolerance of the aligner shells: at most 16
// neighbours per vertex, the border and the labels held as above, no face
// target, cost limit or normal cap.
DecimateParams to_tolerance(double tolerance);

struct Decimation {
  TriMesh mesh;
  // Per input vertex, its vertex in `mesh` (after any merges), or kNone.
  std::vector<uint32_t> vertex_map;
  size_t collapses = 0;
  double max_cost = 0.0;
};

GeomResult<Decimation> decimate(const TriMesh& mesh, const DecimateParams& params);
// The reference must have the mesh's faces and vertex count, each mesh vertex
// within the tolerance (or 0) of its reference vertex.
GeomResult<Decimation> decimate_against(const TriMesh& mesh, const TriMesh& reference, const DecimateParams& params);

// ---- Internals, exposed for the tests ----

// Upper triangle of a symmetric 4x4 plane matrix.
struct Quadric {
  double xx = 0, xy = 0, xz = 0, xw = 0, yy = 0, yz = 0, yw = 0, zz = 0, zw = 0, ww = 0;

  // Plane through p with unit normal n, times w. Inline: the set-up adds
  // one per face corner, its sums kept in registers across a list.
  static Quadric plane(const Vec3d& n, const Vec3d& p, double w) {
    const double a = n[0], b = n[1], c = n[2], d = -(n[0] * p[0] + n[1] * p[1] + n[2] * p[2]);
    Quadric q;
    q.xx = a * a * w;
    q.xy = a * b * w;
    q.xz = a * c * w;
    q.xw = a * d * w;
    q.yy = b * b * w;
    q.yz = b * c * w;
    q.yw = b * d * w;
    q.zz = c * c * w;
    q.zw = c * d * w;
    q.ww = d * d * w;
    return q;
  }
  // Inline: summed and evaluated once per planned edge.
  Quadric& operator+=(const Quadric& o) {
    xx += o.xx;
    xy += o.xy;
    xz += o.xz;
    xw += o.xw;
    yy += o.yy;
    yz += o.yz;
    yw += o.yw;
    zz += o.zz;
    zw += o.zw;
    ww += o.ww;
    return *this;
  }
  Quadric operator+(const Quadric& o) const {
    Quadric q = *this;
    q += o;
    return q;
  }
  double error(const Vec3d& p) const {
    const double x = p[0], y = p[1], z = p[2];
    return xx * x * x + yy * y * y + zz * z * z + 2.0 * (xy * x * y + xz * x * z + yz * y * z) +
           2.0 * (xw * x + yw * y + zw * z) + ww;
  }
  // Eigenvalues ascending and their unit eigenvectors of the 3x3 block, by
  // the same arithmetic as Eigen's SelfAdjointEigenSolver (scaling,
  // Householder step, implicit QR with Wilkinson shift), so that placements
  // match it bit for bit. False when the iteration does not converge.
  bool eigen(std::array<double, 3>& values, std::array<Vec3d, 3>& vectors) const;
  struct Eigen3 {
    std::array<double, 3> values;
    std::array<Vec3d, 3> vectors;
    bool ok = false;
  };
  // Two decompositions at once, each bit for bit that of `eigen`: the
  // iteration is a chain of divisions and roots, so two chains side by side
  // cost little more than one.
  static void eigen_pair(const Quadric& a, const Quadric& b, Eigen3& ea, Eigen3& eb);
  // Four at once: in AVX lanes where the processor has them, else two pairs.
  static void eigen_four(const Quadric* const* in, Eigen3* const* out);
  // Least-error point, moved from `fallback` only along well-determined
  // directions.
  Vec3d optimum(const Vec3d& fallback) const;
  // The same from this quadric's decomposition.
  Vec3d optimum(const Eigen3& e, const Vec3d& fallback) const;
  // The least-error point of `optimum` without the iteration: eigenvalues in
  // closed form, classified against the threshold, and the step by a direct
  // solve. False when an eigenvalue lies too near the threshold, or two too
  // near each other, for the closed form to decide; the iteration must then.
  bool optimum_closed(const Vec3d& fallback, Vec3d& out) const;
  // Four at once, each bit for bit that of `optimum_closed` (in AVX lanes
  // where the processor has them, else two pairs): ok[i] is its answer.
  static void optimum_closed_four(const Quadric* const* in, const Vec3d* const* fallback, Vec3d* const* out,
                                  bool* ok);
  // Eight at once, the same way (in AVX-512 lanes, else two fours); worth it
  // only where closed_eight_lanes() says the processor has them.
  static void optimum_closed_eight(const Quadric* const* in, const Vec3d* const* fallback, Vec3d* const* out,
                                   bool* ok);
  static bool closed_eight_lanes();
  bool operator==(const Quadric&) const = default;
};

Vec3d normalize_or_zero(const Vec3d& v);
double segment_dist2(const Vec3d& p, const Vec3d& a, const Vec3d& b);
double point_triangle_dist2(const Vec3d& p, const Vec3d& a, const Vec3d& b, const Vec3d& c);

struct Plan {
  Vec3d position{};
  double cost = 0.0;
  uint32_t keep = 0;
  uint32_t remove = 0;
  bool free = false;
};

struct NewFace {
  std::array<Vec3d, 3> corners;
  Vec3d centroid;
  double radius;
  double radius2;  // radius squared as measured, before the square root
  uint32_t face;
};

// The tolerance check's walk over `n` new faces for four sample points at
// once, each bit for bit the scalar walk: the bound is the tolerance, or
// the distance to the point's own new face (own[i], null: none) when less;
// the faces in order, each skipped when its bounding sphere puts it beyond
// the limit (min(best, bound), enlarged by 1e-9), else measured by
// point_triangle_dist2 and taken when nearer than the best so far; a
// distance of 0 ends a point's walk. Writes the least distance (+inf: none
// measured) and its face (kNone) of each; `best` is aligned to 32 bytes.
void nearest_four(const NewFace* faces, size_t n, const Vec3d* const* points, const NewFace* const* own,
                  double tolerance2, double* best, uint32_t* face);

// `bytes` on whole cache lines, advised to large pages when large; freed by
// free_lines.
void* allocate_lines(size_t bytes);
void free_lines(void* p);

// Places slot 1 of a key array on a cache line, so that the four children
// 4i + 1 to 4i + 4 of every heap slot share one line; large arrays are
// advised to large pages.
template <class T>
struct HeapAllocator {
  using value_type = T;
  static constexpr size_t kLine = 64, kShift = kLine - sizeof(T);
  HeapAllocator() = default;
  template <class U>
  HeapAllocator(const HeapAllocator<U>&) {}
  T* allocate(size_t n) {
    return reinterpret_cast<T*>(static_cast<char*>(allocate_lines(n * sizeof(T) + kLine)) + kShift);
  }
  void deallocate(T* p, size_t) { free_lines(reinterpret_cast<char*>(p) - kShift); }
  template <class U>
  bool operator==(const HeapAllocator<U>&) const {
    return true;
  }
};

// Packed collapse keys, popped in ascending order: the keys of a round's
// start in one ascending run, read from its front, and the keys pushed since
// split in two. Those below `far_min` are in a 4-ary min-heap kept to a size
// the caches hold; the others, most of which go stale before they would
// pop, wait unordered outside it, and the lowest of them move to the heap
// when it runs dry. Most pops then cost no sift through a heap of a
// million keys, and most pushes none at all. Outside, the keys below
// `near_cut` wait in `near` and the rest in `far`: a refill reads only
// near, which is drawn from far once it runs low.
struct Queue {
  std::vector<Key> sorted;  // ascending; keys before `taken` are popped
  size_t taken = 0;
  std::vector<Key, HeapAllocator<Key>> heap;  // every key below far_min
  std::vector<Key, HeapAllocator<Key>> near;  // unordered, below near_cut
  std::vector<Key, HeapAllocator<Key>> far;   // unordered, from near_cut on
  static constexpr Key kNoKey = ~Key(0);      // above every key make_key makes
  Key far_min = kNoKey;                       // the least key in near and far
  Key near_cut = 0;
  size_t pushed = 0;  // keys pushed so far
  // Heap sizes: one past kHeapCap moves its upper half out; a refill takes
  // about kRefill keys from near, which holds about kNear once drawn.
  static constexpr size_t kHeapCap = size_t(1) << 16, kRefill = size_t(1) << 15, kNear = size_t(1) << 18;
  void push(Key key);
  Key pop();  // the queue must not be empty
  // `pop`, with the keys a refill brings for which `drop` holds left out:
  // the rest pop in the same order. Should all go, one stays, so that a key
  // is returned. `ahead` as for `remove_if`.
  template <class Drop, class Ahead>
  Key pop_dropping(const Drop& drop, const Ahead& ahead) {
    if (needs_refill()) {
      bring_from_far();
      const Key any = heap.front();
      keep_if<false>(heap, [&](Key k) { return !drop(k); }, ahead, nullptr);
      if (heap.empty()) heap.push_back(any);
      heapify();
    }
    return pop();
  }
  // The next key to pop; the queue must not be empty.
  Key top() const {
    const Key pushed_least = heap.empty() ? far_min : heap[0];
    if (taken < sorted.size() && sorted[taken] < pushed_least) return sorted[taken];
    return pushed_least;
  }
  void heapify();  // restores the heap order after keys were removed
  // Drops the keys for which `drop` holds; the rest pop in the same order
  // (keys are unique, so any heap of them does). `ahead` is shown each key
  // some keys before `drop` is asked, to start the loads `drop` will wait on.
  template <class Pred, class Ahead>
  void remove_if(const Pred& drop, const Ahead& ahead) {
    sorted.erase(sorted.begin(), sorted.begin() + ptrdiff_t(taken));
    taken = 0;
    auto keep = [&](Key k) { return !drop(k); };
    keep_if<false>(sorted, keep, ahead, nullptr);
    keep_if<false>(heap, keep, ahead, nullptr);
    heapify();
    const Key near_least = keep_if(near, keep, ahead, nullptr);
    const Key far_least = keep_if(far, keep, ahead, nullptr);
    far_min = near_least < far_least ? near_least : far_least;
  }
  template <class Pred>
  void remove_if(const Pred& drop) {
    remove_if(drop, [](Key) {});
  }
  void clear() {
    sorted.clear();
    taken = 0;
    heap.clear();
    near.clear();
    far.clear();
    far_min = kNoKey;
    near_cut = 0;
  }
  size_t size() const { return sorted.size() - taken + heap.size() + outside(); }
  bool empty() const { return taken == sorted.size() && heap.empty() && outside() == 0; }
  size_t outside() const { return near.size() + far.size(); }  // keys above the heap's
  // Keeps the keys of `keys` for which `keep` holds, in their order, and
  // appends those that leave, in their order, to *leave (nullptr: they are
  // dropped); returns the least key kept (kNoKey: none, or not `kLeast`).
  // `ahead` sees each key some keys before `keep` does. Arrays of
  // kSideBySide keys or more, on more than one thread, are filtered in
  // chunks side by side and closed up: the same keys in the same order as
  // one pass over the whole. Small chunks let the pool's threads, once a
  // batch is prepared, share a refill's or a compaction's filtering with the
  // caller instead of waiting for it.
  static constexpr size_t kChunk = size_t(1) << 13, kSideBySide = size_t(1) << 14;
  template <bool kLeast = true, class Keys, class Keep, class Ahead, class Leave>
  static Key keep_if(Keys& keys, const Keep& keep, const Ahead& ahead, Leave leave) {
    constexpr bool kSink = !std::is_same_v<Leave, std::nullptr_t>;
    const size_t n = keys.size();
    if (n == 0) return kNoKey;
    // Chunk p keeps its first kept[p] keys and hands the others to *out.
    auto pass = [&](size_t p, size_t chunk, auto out) {
      constexpr size_t kAhead = 16;
      Key* const at = keys.data() + p * chunk;
      const size_t m = std::min(chunk, n - p * chunk);
      Key low = kNoKey;
      size_t k = 0;
      for (size_t i = 0; i < m; ++i) {
        if (i + kAhead < m) ahead(at[i + kAhead]);
        const Key key = at[i];
        const bool stays = keep(key);
        if constexpr (kSink) {
          // Few keys leave: the branch is taken rarely.
          if (!stays) {
            out->push_back(key);
            continue;
          }
          at[k++] = key;
          if constexpr (kLeast) low = key < low ? key : low;
        } else {
          // Without a branch: about half the keys are dropped, at random.
          at[k] = key;
          k += stays;
        }
      }
      // The kept keys' least in a pass of its own: inside the loop above its
      // test would wait on `keep`.
      if constexpr (!kSink && kLeast)
        for (size_t i = 0; i < k; ++i) low = at[i] < low ? at[i] : low;
      return std::pair{k, low};
    };
    if (n < kSideBySide || qv_jobs::thread_count() == 1) {
      const auto [k, low] = pass(0, n, leave);
      keys.resize(k);
      return low;
    }
    const size_t chunks = (n + kChunk - 1) / kChunk;
    std::vector<size_t> kept(chunks);
    std::vector<Key> least(chunks);
    std::vector<std::vector<Key>> left(kSink ? chunks : 0);
    qv_jobs::par_for(chunks, 1, [&](size_t p) {
      std::vector<Key>* out = kSink ? &left[p] : nullptr;
      std::tie(kept[p], least[p]) = pass(p, kChunk, out);
    });
    Key low = kNoKey;
    size_t at = 0;
    for (size_t p = 0; p < chunks; ++p) {
      low = least[p] < low ? least[p] : low;
      std::copy_n(keys.data() + p * kChunk, kept[p], keys.data() + at);
      at += kept[p];
      if constexpr (kSink) leave->insert(leave->end(), left[p].begin(), left[p].end());
    }
    keys.resize(at);
    return low;
  }

 private:
  bool needs_refill() const {
    return heap.empty() && outside() != 0 && !(taken < sorted.size() && sorted[taken] < far_min);
  }
  void put_outside(Key key) { (key < near_cut ? near : far).push_back(key); }
  void spill();
  void draw_near();       // near refilled with far's lowest keys
  void bring_from_far();  // a refill's keys, appended to the empty heap unordered
  void refill();
};

// Key of a candidate collapse of (a, b), a < b.
Key make_key(double cost, uint32_t a, uint32_t b, uint32_t stamp, uint8_t mode);
uint32_t cost_bits(double cost);
// The keys of `parts` (unique), ascending, into `out`: a round's starting run.
void gather_sorted(const std::vector<std::vector<Key>>& parts, std::vector<Key>& out);

struct NormalCap {
  std::shared_ptr<const std::vector<Face>> faces;
  std::shared_ptr<const std::vector<Vec3d>> normals;
  double cos_max = 1.0;
};

struct Tolerance {
  std::vector<std::vector<uint32_t>> owned_points;  // per face
  std::vector<std::pair<uint32_t, uint32_t>> pending;
  // Per vertex: the sample points (and the faces that own them) that failed
  // the last two refused checks of edges at it with distinct points, latest
  // first (kNone: none). Refused checks are mostly of the same fans again,
  // in other placements or after a collapse nearby, and those points tend
  // to fail them first; two per end fill the walk's four lanes.
  std::vector<std::array<std::pair<uint32_t, uint32_t>, 2>> failed;
  std::shared_ptr<const std::vector<Vec3d>> points;
  std::shared_ptr<const bvh::Bvh> bvh;
  double tolerance2 = 0.0;
  std::optional<NormalCap> normal_cap;
  float search_radius = 0.0f;
  bool check_midpoints = false;
  // Face the last closest query found (kNone: none), the next query's seed:
  // the next check is mostly of the same edge or one nearby. A seed changes
  // no answer.
  uint32_t seed = kNone;
};

struct Cell;

// Per-vertex face lists: each vertex owns a run, one cache line that holds
// its header (size, room, offset) and, while it fits, the list itself; a
// longer list lives in a run of slots in a pool. A collapse reads the lists
// of vertices met at random, and a list in its header's line comes with the
// header's one load instead of two in a chain. A pooled list that outgrows
// its run moves to the end of the pool with twice the room; the runs it
// leaves are reclaimed by the next compaction or `assign`.
class FaceLists {
 public:
  // The live faces of a face table, each appended to its corners' lists in
  // ascending face order (`alive` empty: every face is live).
  void assign(size_t vertices, const std::vector<Face>& faces, const std::vector<uint8_t>& alive);
  size_t size() const { return runs_.size(); }
  std::span<const uint32_t> operator[](uint32_t v) const {
    const Run& r = runs_[v];
    return {data(r), r.size};
  }
  void push_back(uint32_t v, uint32_t f) {
    Run& r = runs_[v];
    if (r.size == r.room) grow(r);
    data(r)[r.size++] = f;
  }
  // Removes f from v's list, keeping the order of the rest.
  void erase(uint32_t v, uint32_t f);
  void clear(uint32_t v) { runs_[v].size = 0; }
  // Empties v's list for good: a pooled run is left over.
  void release(uint32_t v) { forget(detach(v)); }
  // Faces v's list takes before it moves.
  uint32_t spare(uint32_t v) const { return runs_[v].room - runs_[v].size; }
  // Moves v's list, as `push_back` does, until its run holds n faces.
  void reserve(uint32_t v, uint32_t n) {
    Run& r = runs_[v];
    while (r.room < n) grow(r);
  }
  // `release` for lists emptied side by side: returns the pooled room, which
  // `forget` then takes off the total once.
  uint32_t detach(uint32_t v) {
    Run& r = runs_[v];
    const uint32_t room = pooled(r) ? r.room : 0;
    r.size = 0;
    r.room = kInRun;
    r.offset = kHere;
    return room;
  }
  void forget(size_t room) { room_ -= room; }
  // Start the loads of v's header, and of a pooled list (which reads the
  // header).
  void prefetch(uint32_t v) const { __builtin_prefetch(&runs_[v]); }
  // Whether v's list lies in its header's line.
  bool in_run(uint32_t v) const { return !pooled(runs_[v]); }
  void prefetch_list(uint32_t v) const {
    const Run& r = runs_[v];
    if (pooled(r)) __builtin_prefetch(pool_.data() + r.offset);
  }
  // Corners plus spare room that a face table may have: pool offsets are
  // 32 bits and the pool holds at most about twice its runs' room.
  static constexpr size_t kMaxSlots = size_t(1) << 30;

 private:
  // Faces a run holds in its own line; offset kHere: the list is there.
  static constexpr uint32_t kInRun = 13, kHere = 0xFFFFFFFFu;
  struct alignas(64) Run {
    uint32_t size = 0, room = kInRun, offset = kHere;
    uint32_t here[kInRun];
  };
  static_assert(sizeof(Run) == 64);
  static bool pooled(const Run& r) { return r.offset != kHere; }
  const uint32_t* data(const Run& r) const { return pooled(r) ? pool_.data() + r.offset : r.here; }
  uint32_t* data(Run& r) { return pooled(r) ? pool_.data() + r.offset : r.here; }
  void grow(Run& r);
  void compact();
  std::vector<Run> runs_;
  std::vector<uint32_t> pool_;
  size_t room_ = 0;  // sum of the pooled runs' room; the rest of the pool is left over
};

// What the checks and the skipping of stale keys read of a vertex, in one
// 32-byte record instead of a line in each of six tables. The quadric,
// read only to plan, stays in a table of its own: with it the records
// would not stay in the last-level cache while the checks walk the
// neighbours. Flags are bytes (0/1) so that parallel loops may write
// neighbours.
struct alignas(32) VertexRecord {
  Vec3d position{};
  // During a run `Decimator::live_stamps` copies these two: whatever changes
  // them there must change the copy too (today only `merge_vertex` does).
  uint32_t stamp = 0;
  uint8_t alive = 1;
  uint8_t border = 0;
  uint8_t pinned = 0;
  uint8_t locked = 0;
};
static_assert(sizeof(VertexRecord) == 32);

struct Decimator {
  std::vector<VertexRecord> verts;
  std::vector<Quadric> quadrics;
  std::vector<Face> faces;
  std::vector<uint8_t> face_alive;
  FaceLists vertex_faces;
  std::vector<uint8_t> dirty;
  std::vector<uint32_t> merged_into;
  // Per vertex during a run: its stamp's low 31 bits, or kDeadTag once it is
  // removed. Most popped keys are stale and tested on this table alone, which
  // is an eighth of the records' size and stays in cache. Kept in step with
  // the records in `merge_vertex`, the one place a run moves a stamp or
  // removes a vertex.
  static constexpr uint32_t kDeadTag = 0x80000000u;
  std::vector<uint32_t> live_stamps;
  Queue queue;
  std::vector<uint32_t> scratch_a, scratch_b, scratch_c;
  std::vector<uint32_t> removed_faces;  // the collapse's copy of the removed vertex's list
  std::vector<std::pair<uint32_t, uint32_t>> edge_scratch;
  std::vector<Key> key_scratch;
  // The serial loop's next key (mode 0), planned by replan_around in the
  // lanes of keep's edges when plan_next is set and a collapse leaves its
  // ends as they were: `planned` is then the plan of `planned_key` (nullopt:
  // none), as long as that key is live.
  bool plan_next = false;
  Key next_to_plan = 0, planned_key = 0;
  std::optional<Plan> planned;
  std::optional<std::vector<uint16_t>> labels;
  std::optional<Tolerance> tolerance;
  Vec3d centre{};
  size_t live_faces = 0;
  size_t collapses = 0;
  double max_cost = 0.0;
  size_t max_valence = 0;
  double max_edge2 = 0.0;
  bool keep_boundary = false;
  // Without a distance bound and with more than one thread, runs of the next
  // keys are prepared in parallel and taken in key order (the serial result
  // bit for bit); false keeps the plain serial loop.
  bool speculate = true;
  // Reused by the tolerance check.
  std::vector<NewFace> new_faces;

  // `reference` may be `mesh` itself. Fails only when the reference's
  // hierarchy cannot be built.
  static GeomResult<Decimator> create(const TriMesh& mesh, const TriMesh& reference, const DecimateParams& params);

  std::optional<Plan> plan(uint32_t a, uint32_t b, uint8_t mode) const;
  // `plan` in two halves, so that callers can place two optimum edges at
  // once: the anchoring and the summed quadric, then the cost.
  enum class Placement : uint8_t { none, ready, optimum };  // optimum: from p.position
  Placement place(uint32_t a, uint32_t b, uint8_t mode, Plan& p, Quadric& q) const;
  // Inline: it runs once for every key pushed.
  static void price(Plan& p, const Quadric& q) {
    const double cost = q.error(p.position);
    p.cost = cost > 0.0 ? cost : 0.0;
  }
  // Appends the keys of the plannable edges (lo, hi) in mode 0.
  void plan_keys(std::span<const std::pair<uint32_t, uint32_t>> edges, std::vector<Key>& out) const;
  // Why `validate` refused a plan. The edge's other placements share keep
  // and remove: after `topology` (a check that reads no position) each is
  // refused as well; after `distance` each passes the checks of `topology`,
  // and scratch_a and scratch_b still hold the ends' neighbours.
  enum class Refusal : uint8_t { none, topology, placement, distance };
  bool validate(const Plan& p, Refusal* why = nullptr);
  // `validate` for another placement of an edge refused for `distance`:
  // only the checks that read the position, and the distance bound.
  bool validate_placed(const Plan& p);
  // The checks of `validate` before the distance bound; fills nk and nr with
  // the neighbours of keep and remove once it gets that far (else empty).
  bool check_shape(const Plan& p, std::vector<uint32_t>& nk, std::vector<uint32_t>& nr,
                   Refusal* why = nullptr) const;
  // Its checks that read the position (edge length, shape and orientation).
  bool check_placement(const Plan& p, const std::vector<uint32_t>& nk, const std::vector<uint32_t>& nr) const;
  bool check_tolerance(const Plan& p);

  void run(size_t target, double max_error);
  void collapse(const Plan& p);
  // The same for a plan that check_shape passed with these neighbour lists
  // of keep and remove (still as they were): keep's neighbours after the
  // collapse come from them instead of a walk over its new faces, and are
  // left in scratch_c (not moved: nothing reads them after the re-plan).
  void collapse(const Plan& p, const std::vector<uint32_t>& nk, const std::vector<uint32_t>& nr);
  // The end of a collapse at k, whose neighbours are in scratch_a: the
  // dirty flags, and the keys of the edges between them queued.
  void replan_around(uint32_t k);
  // The same with k's neighbours in `ring`.
  void replan_around(uint32_t k, const std::vector<uint32_t>& ring);
  // The collapse without re-planning the edges around it.
  void apply(const Plan& p);
  // Remove's vertex merged into keep's (the part every collapse shares).
  void merge_vertex(const Plan& p);
  // The table edits of `apply` without a distance bound, for a collapse
  // whose keep list has room for the faces it gains: collapses whose 1-rings
  // are disjoint may then run side by side. The counters are left to the
  // caller: returns the faces removed and the room of the removed list.
  std::pair<size_t, uint32_t> apply_edits(const Plan& p);
  // Starts the loads of what planning an edge at v reads.
  void prefetch_vertex(uint32_t v) const;
  Decimation finish(const TriMesh& mesh) &&;

  // Grid partition.
  double cell_size() const;
  struct Partition {
    std::vector<std::vector<uint32_t>> cells;  // ascending key order
    std::vector<uint8_t> seam;
  };
  Partition partition(double size, double offset) const;
  Cell cell(std::vector<uint32_t> faces, std::vector<std::vector<uint32_t>> lists,
            const std::vector<uint8_t>& seam) const;
  std::vector<uint8_t> run_cells(double size, double offset, double max_error);
  void run_partitioned(double max_error);
};

struct Cell {
  std::vector<uint32_t> vertex_ids;
  std::vector<uint32_t> face_ids;
  Decimator decimator;
};

// Distinct corners other than v of v's live faces, ascending.
void neighbours(const FaceLists& lists, const std::vector<Face>& faces, uint32_t v, std::vector<uint32_t>& out);
// The neighbours above v only: each edge once, from its lower end.
void neighbours_above(const FaceLists& lists, const std::vector<Face>& faces, uint32_t v, std::vector<uint32_t>& out);
// `neighbours` where each of v's faces holds v (as the decimator's lists
// do): a fan of up to eight faces in vector lanes, for the checks.
void fan_neighbours(const FaceLists& lists, const std::vector<Face>& faces, uint32_t v, std::vector<uint32_t>& out);

// Grid cell of a face centroid (corner sum c0 + c1 + c2 per axis).
uint64_t cell_key(const Vec3d& corner_sum, double size, double offset);

}  // namespace qv_geom::qem
