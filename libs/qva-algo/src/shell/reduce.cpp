/*
 * Simplifies a triangle mesh within a tolerance, working on slabs of it in parallel and then
 * repairing the places where the result went bad. Slabs cuts the faces into groups along the
 * longest axis and decimates each group together with a rim of its neighbours' faces. weld_slabs
 * joins the pieces again by exact coordinates, and reduce_to tests the joined mesh for closed
 * edges, crossing faces and degenerate faces. Two pieces of state link the passes: frozen marks
 * input faces that must not be simplified, and an empty slot marks a slab still to be reduced.
 * When no pass gives a good mesh, the input itself is returned.
 */
#include "qva_algo/shell/reduce.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

#include "qv_geom/bvh.hpp"
#include "qv_geom/qem.hpp"
#include "qv_jobs/parallel.hpp"
#include "qva_algo/shell/faces.hpp"
#include "qva_algo/shell/measure.hpp"

namespace qva_algo::shell {

// Sorts the faces by position along one axis, cuts the order into runs of nearly equal size, and
// builds the vertex-to-face table from which seam vertices are found.
Slabs Slabs::make(const qv_mesh::TriMesh& mesh) {
  Slabs s;
  const size_t F = mesh.faces.size(), V = mesh.vertices.size();
  // Division rounded up, so a partly filled slab still counts. The lower clamp gives an empty mesh
  // one empty slab instead of none.
  const size_t k = std::clamp<size_t>((F + kFacesPerSlab - 1) / kFacesPerSlab, 1, kMaxSlabs);
  int axis = 0;
  if (auto box = mesh.aabb()) {
    const float ex = box->max[0] - box->min[0], ey = box->max[1] - box->min[1], ez = box->max[2] - box->min[2];
    // Takes the longest side of the box; on a tie the lower axis wins, which keeps the split the
    // same from run to run.
    axis = (ex >= ey && ex >= ez) ? 0 : (ey >= ez ? 1 : 2);
  }
  // Faces in the total order of their centre sums (std::strong_order), ties
  // by index: the order's bits above the index, so the sort compares in place.
  std::vector<uint64_t> order(F);
  // The sum of the three corners orders faces just as their mean would, so the division by three
  // is left out.
  qv_jobs::par_for(F, 16384, [&](size_t f) {
    float sum = mesh.vertices[mesh.faces[f][0]][axis];
    sum += mesh.vertices[mesh.faces[f][1]][axis];
    sum += mesh.vertices[mesh.faces[f][2]][axis];
    const uint32_t b = std::bit_cast<uint32_t>(sum);
    // Turns float bits into integers that sort like the numbers. Negatives have all bits flipped
    // and the rest get the top bit set: -2 becomes 0x3FFFFFFF, -1 becomes 0x407FFFFF and 1 becomes
    // 0xBF800000.
    const uint32_t total = (b & 0x80000000u) ? ~b : (b | 0x80000000u);
    order[f] = (uint64_t{total} << 32) | f;
  });
  qv_jobs::par_sort(order.begin(), order.end());
  s.slab_of.assign(F, 0);
  // The low 32 bits of the sort key are the face index. The integer formula spreads the remainder:
  // 10 faces in 3 slabs give runs of 4, 3 and 3.
  for (size_t p = 0; p < F; ++p) s.slab_of[uint32_t(order[p])] = static_cast<uint64_t>((p * k) / F);
  s.slab_faces.assign(k, {});
  // Walking the faces in index order leaves each slab's list ascending, which the std::merge in
  // reduce_one requires.
  for (size_t f = 0; f < F; ++f) s.slab_faces[s.slab_of[f]].push_back(static_cast<uint32_t>(f));
  // After the prefix sum, the faces of vertex v lie in vertex_faces from run_starts[v] up to, but
  // not including, run_starts[v + 1]. Counting at v + 1 is what makes the sum yield starts.
  s.run_starts.assign(V + 1, 0);
  for (const auto& f : mesh.faces)
    for (uint32_t v : f) ++s.run_starts[v + 1];
  for (size_t v = 0; v < V; ++v) s.run_starts[v + 1] += s.run_starts[v];
  s.vertex_faces.assign(3 * F, 0);
  // A copy of the starts serves as write positions, so run_starts itself stays intact for the
  // lookups.
  std::vector<uint32_t> fill(s.run_starts.begin(), s.run_starts.end() - 1);
  for (size_t f = 0; f < F; ++f)
    for (uint32_t v : mesh.faces[f]) s.vertex_faces[fill[v]++] = static_cast<uint32_t>(f);
  s.seam.assign(V, false);
  for (size_t v = 0; v < V; ++v) {
    // Compares each later face with the vertex's first one. A vertex with no face or a single face
    // never enters the loop and is no seam.
    for (uint32_t i = s.run_starts[v] + 1; i < s.run_starts[v + 1]; ++i)
      if (s.slab_of[s.vertex_faces[i]] != s.slab_of[s.vertex_faces[s.run_starts[v]]]) {
        s.seam[v] = true;
        break;
      }
  }
  return s;
}

// Decimates one slab with the touching faces of other slabs around it, then removes those again.
// weld_slabs matches vertices bit by bit, so a seam vertex has to come out of both its slabs with
// the same coordinates. The face labels tell the decimator the roles: 2 for the borrowed ring, 1
// for free faces, and 3 upwards for faces to be kept.
ShellResult<qv_mesh::TriMesh> Slabs::reduce_one(size_t slab, const qv_mesh::TriMesh& mesh, double tolerance,
                                                const std::vector<char>& frozen) const {
  const auto& own = slab_faces[slab];
  std::vector<uint32_t> ring;
  for (uint32_t f : own)
    for (uint32_t v : mesh.faces[f]) {
      if (!seam[v]) continue;
      for (uint32_t i = run_starts[v]; i < run_starts[v + 1]; ++i)
        if (slab_of[vertex_faces[i]] != slab) ring.push_back(vertex_faces[i]);
    }
  // A face is found once for each seam vertex it shares with this slab, so repeats have to go.
  std::sort(ring.begin(), ring.end());
  ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
  std::vector<uint32_t> local(own.size() + ring.size());
  // Both lists are sorted and share no face, so the merge gives the local faces in the order of
  // the whole mesh.
  std::merge(own.begin(), own.end(), ring.begin(), ring.end(), local.begin());
  HashCompaction st;
  st.map.reserve(local.size());
  qv_mesh::TriMesh lm;
  lm.faces.reserve(local.size());
  std::vector<uint16_t> labels;
  labels.reserve(local.size());
  uint32_t next = 3;
  for (uint32_t f : local) {
    lm.faces.push_back(compact_face(mesh.faces[f], mesh.vertices, st));
    if (slab_of[f] != slab) {
      labels.push_back(2);
      continue;
    }
    const auto& fc = mesh.faces[f];
    // One seam corner is enough to keep a face from being free, even if no earlier pass has frozen
    // it.
    const bool free_face = !frozen[f] && !seam[fc[0]] && !seam[fc[1]] && !seam[fc[2]];
    if (free_face) {
      labels.push_back(1);
    } else {
      labels.push_back(static_cast<uint16_t>(next));
      // Each kept face gets its own label. The counter wraps from 65535 to 3, so that it never
      // runs into the labels with a fixed meaning.
      next = next == 65535 ? 3 : next + 1;
    }
  }
  lm.vertices = std::move(st.out);
  lm.face_labels = std::move(labels);
  auto d = qv_geom::qem::decimate(lm, qv_geom::qem::to_tolerance(tolerance));
  if (!d) return std::unexpected(geom(d.error()));
  qv_mesh::TriMesh out;
  out.vertices = std::move(d->mesh.vertices);
  const auto& fl = d->mesh.face_labels;
  // Only the ring's faces are dropped. The vertices were moved over whole, so some may now belong
  // to no face until weld_slabs compacts them.
  for (size_t f = 0; f < d->mesh.faces.size(); ++f)
    if (!fl || (*fl)[f] != 2) out.faces.push_back(d->mesh.faces[f]);
  return out;
}

// Fills the empty slots and leaves the others alone, which is how later passes redo just the slabs
// that were reset. Results are taken in slot order, so with several failures the one of the lowest
// slot is returned.
ShellResult<void> Slabs::reduce(std::vector<std::optional<qv_mesh::TriMesh>>& slots, const qv_mesh::TriMesh& mesh,
                                double tolerance, const std::vector<char>& frozen) const {
  std::vector<size_t> todo;
  for (size_t s = 0; s < slots.size(); ++s)
    if (!slots[s]) todo.push_back(s);
  auto results = qv_jobs::par_map(todo.size(), 1, [&](size_t i) { return reduce_one(todo[i], mesh, tolerance, frozen); });
  for (size_t i = 0; i < todo.size(); ++i) {
    if (!results[i]) return std::unexpected(results[i].error());
    slots[todo[i]] = std::move(*results[i]);
  }
  return {};
}

namespace {

struct BitsHash {
  size_t operator()(const std::array<uint32_t, 3>& k) const {
    uint64_t h = (uint64_t(k[0]) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(k[1]) * 0xC2B2AE3D27D4EB4Full) ^
                 (uint64_t(k[2]) * 0x165667B19E3779F9ull);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;  // the probe takes the low bits: mix the high ones in
    return static_cast<size_t>(h ^ (h >> 32));
  }
};

}  // namespace

// Joins vertices whose three floats have identical bits; there is no distance tolerance. The first
// copy met sets the index, and empty slots are skipped.
qv_mesh::TriMesh weld_slabs(const std::vector<std::optional<qv_mesh::TriMesh>>& slots) {
  FirstIndex<std::array<uint32_t, 3>, BitsHash> index;
  std::vector<Vec3f> verts;
  std::vector<qv_mesh::Face> faces;
  size_t nv = 0, nf = 0;
  for (const auto& slot : slots)
    if (slot) nv += slot->vertices.size(), nf += slot->faces.size();
  index.reserve(nv);
  faces.reserve(nf);
  for (const auto& slot : slots) {
    if (!slot) continue;
    std::vector<uint32_t> map(slot->vertices.size());
    for (size_t v = 0; v < slot->vertices.size(); ++v) {
      const auto& p = slot->vertices[v];
      // Comparing bits rather than values means that 0.0 and -0.0 count as different coordinates.
      const std::array<uint32_t, 3> key{std::bit_cast<uint32_t>(p[0]), std::bit_cast<uint32_t>(p[1]),
                                        std::bit_cast<uint32_t>(p[2])};
      const auto [at, fresh] = index.try_emplace(key, static_cast<uint32_t>(verts.size()));
      if (fresh) verts.push_back(p);
      map[v] = at;
    }
    for (const auto& f : slot->faces) faces.push_back(remap_face(f, map));
  }
  // A second remapping built from the faces alone, which leaves out vertices that only the dropped
  // ring faces used.
  DenseCompaction st(verts.size());
  qv_mesh::TriMesh out;
  out.faces.reserve(faces.size());
  for (const auto& f : faces) out.faces.push_back(compact_face(f, verts, st));
  out.vertices = std::move(st.out);
  return out;
}

// Tells whether each edge is shared by exactly two faces, and returns false for an index beyond
// the vertices. Edges are stored without direction, so the winding of the faces plays no part, and
// a mesh without faces passes.
bool closed_manifold(const qv_mesh::TriMesh& mesh) {
  const size_t V = mesh.vertices.size();
  for (const auto& f : mesh.faces)
    for (uint32_t v : f)
      if (v >= V) return false;
  // The far ends of every edge, bucketed by the near end; half-edges of one
  // vertex repeated in a face do not count (as in EdgeAdjacency).
  std::vector<uint32_t> start(V + 1, 0);
  for (const auto& f : mesh.faces)
    for (int k = 0; k < 3; ++k) {
      const uint32_t u = f[k], v = f[(k + 1) % 3];
      if (u != v) ++start[std::min(u, v) + 1];
    }
  for (size_t v = 0; v < V; ++v) start[v + 1] += start[v];
  std::vector<uint32_t> far(start[V]);
  {
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (const auto& f : mesh.faces)
      for (int k = 0; k < 3; ++k) {
        const uint32_t u = f[k], v = f[(k + 1) % 3];
        if (u != v) far[fill[std::min(u, v)]++] = std::max(u, v);
      }
  }
  std::atomic<bool> open{false};
  // Each vertex's bucket is a separate stretch of far, so the pieces can sort in parallel without
  // locks. The flag only lets other pieces stop early, which is why relaxed access is enough.
  qv_jobs::par_pieces(V, 16384, [&](size_t b, size_t e) {
    for (size_t v = b; v < e && !open.load(std::memory_order_relaxed); ++v) {
      const auto first = far.begin() + start[v], last = far.begin() + start[v + 1];
      std::sort(first, last);
      // Sorted far ends must form exact pairs: 5 5 9 9 passes, while 5 9 9 (an open edge) and 5 5
      // 5 5 (four faces on one edge) fail. An odd count breaks out before the step of two could
      // pass the end.
      for (auto it = first; it != last; it += 2)
        if (it + 1 == last || it[1] != it[0] || (it + 2 != last && it[2] == it[0])) {
          open.store(true, std::memory_order_relaxed);
          break;
        }
    }
  });
  return !open.load();
}

MeshTree::MeshTree(const qv_mesh::TriMesh& mesh) : mesh_(mesh) {}

MeshTree::~MeshTree() = default;

// Builds the tree on the first call and keeps it, so a mesh that reduces without defects never
// pays for it. The pointer belongs to this object. After a failed build tree_ is still empty, and
// the next call tries again.
ShellResult<const qv_geom::bvh::Bvh*> MeshTree::get() {
  if (!tree_) {
    auto b = qv_geom::bvh::Bvh::build(mesh_);
    if (!b) return std::unexpected(geom(b.error()));
    tree_ = std::make_unique<qv_geom::bvh::Bvh>(std::move(*b));
  }
  return tree_.get();
}

// Each pass reduces the empty slots, welds, looks for defects, then freezes the input faces near
// them and empties their slabs for the next pass. If a transform is given, crossings are sought in
// the moved copy, whose coordinates are rounded to float anew, but the unmoved mesh is returned.
// The flag clean becomes true only when a pass ends without defects, not when the input is handed
// back.
ShellResult<qv_mesh::TriMesh> reduce_to(const qv_mesh::TriMesh& mesh, double tolerance,
                                        const std::optional<qv_case::Mat4>& transform, MeshTree& tree,
                                        bool* clean) {
  if (clean) *clean = false;
  if (tolerance <= 0.0 || mesh.faces.size() < kMinReduceFaces) return mesh;
  for (const auto& f : mesh.faces)
    for (uint32_t v : f)
      if (v >= mesh.vertices.size()) return mesh;  // not a mesh this reduction can weld: keep it
  const Slabs slabs = Slabs::make(mesh);
  std::vector<std::optional<qv_mesh::TriMesh>> slots(slabs.slab_faces.size());
  std::vector<char> frozen(mesh.faces.size(), 0);
  // The last pass's crossing pairs as (slot, face in slot) twice: a pair of
  // two slots kept as they were crosses again, so only pairs with a face of
  // a slot reduced anew are searched.
  std::vector<std::array<uint32_t, 4>> known;
  std::vector<char> fresh(slots.size());
  for (int pass = 0; pass < kReducePasses; ++pass) {
    bool all_fresh = true;
    for (size_t s = 0; s < slots.size(); ++s) {
      // Must be noted before reduce fills the slots, since afterwards nothing shows which ones are
      // new.
      fresh[s] = !slots[s];
      all_fresh = all_fresh && fresh[s];
    }
    if (auto r = slabs.reduce(slots, mesh, tolerance, frozen); !r) return std::unexpected(r.error());
    qv_mesh::TriMesh welded = weld_slabs(slots);
    // An open or overused edge ends the attempt at once with the input, whether it comes from the
    // seams or was already in the input.
    if (!closed_manifold(welded)) return mesh;
    const qv_mesh::TriMesh* test = &welded;
    qv_mesh::TriMesh moved;
    if (transform) {
      moved.faces = welded.faces;
      moved.vertices.reserve(welded.vertices.size());
      for (const auto& v : welded.vertices) moved.vertices.push_back(map_point_f(*transform, v));
      test = &moved;
    }
    // weld_slabs keeps the faces slot by slot.
    std::vector<uint32_t> first(slots.size() + 1, 0);
    for (size_t s = 0; s < slots.size(); ++s) first[s + 1] = first[s] + static_cast<uint32_t>(slots[s]->faces.size());
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    if (all_fresh) {
      pairs = crossing_pairs(*test);
    } else {
      std::vector<uint8_t> marked(test->faces.size(), 0);
      for (size_t s = 0; s < slots.size(); ++s)
        if (fresh[s]) std::fill(marked.begin() + first[s], marked.begin() + first[s + 1], uint8_t{1});
      pairs = crossing_pairs_touching(*test, marked);
      // Pairs between two untouched slots are carried over with new offsets. If slot 2 started at
      // face 100 and now starts at 120, its face 7 moves from 107 to 127.
      for (const auto& [sa, fa, sb, fb] : known)
        if (!fresh[sa] && !fresh[sb]) pairs.emplace_back(first[sa] + fa, first[sb] + fb);
    }
    known.clear();
    std::vector<uint32_t> defects;
    for (const auto& [a, b] : pairs) {
      defects.push_back(a);
      defects.push_back(b);
      // Finds the slot holding a face: with starts 0, 100, 180, face 100 gives slot 1, face 0. If
      // an empty slot shares its start with the next, the later one is chosen, which is the one
      // with the face.
      const auto sa = static_cast<uint32_t>(std::upper_bound(first.begin(), first.end(), a) - first.begin() - 1);
      const auto sb = static_cast<uint32_t>(std::upper_bound(first.begin(), first.end(), b) - first.begin() - 1);
      known.push_back({sa, a - first[sa], sb, b - first[sb]});
    }
    for (size_t f = 0; f < test->faces.size(); ++f) {
      const auto& fc = test->faces[f];
      if (fc[0] == fc[1] || fc[1] == fc[2] || fc[0] == fc[2]) {
        defects.push_back(static_cast<uint32_t>(f));
        continue;
      }
      const auto& p0 = test->vertices[fc[0]];
      const auto& p1 = test->vertices[fc[1]];
      const auto& p2 = test->vertices[fc[2]];
      const double e1[3] = {double(p1[0]) - p0[0], double(p1[1]) - p0[1], double(p1[2]) - p0[2]};
      const double e2[3] = {double(p2[0]) - p0[0], double(p2[1]) - p0[1], double(p2[2]) - p0[2]};
      const double c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      // The length of the cross product is twice the area. The negated test also catches NaN, and
      // the edges are taken in double to spare thin faces the float rounding.
      if (!(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) >= 1e-10)) defects.push_back(static_cast<uint32_t>(f));
    }
    if (defects.empty()) {
      if (clean) *clean = true;
      return welded;
    }
    auto built = tree.get();
    if (!built) return std::unexpected(built.error());
    const qv_geom::bvh::Bvh& bvh = **built;
    for (uint32_t f : defects) {
      // The box comes from the welded mesh, not the moved one, because the tree holds the input
      // mesh in its own coordinates. Face indices fit both, as the moved copy shares the face
      // list.
      const auto c = face_corners(welded.faces[f], std::span<const Vec3f>(welded.vertices));
      Vec3f lo = c[0], hi = c[0];
      for (int k = 1; k < 3; ++k)
        for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], c[k][a]), hi[a] = std::max(hi[a], c[k][a]);
      // Widens the box by 0.5 on each side, so that the faces around a defect are frozen along
      // with those at it.
      for (int a = 0; a < 3; ++a) lo[a] -= 0.5f, hi[a] += 0.5f;
      for (uint32_t g : bvh.overlap_aabb(lo, hi))
        if (!frozen[g]) {
          // Freezing lasts for the remaining passes, so the kept region only grows. The slab that
          // owns the face is emptied, even if the defect was found in its neighbour.
          frozen[g] = 1;
          slots[slabs.slab_of[g]].reset();
        }
    }
  }
  // Passes used up: the input goes back unreduced, with clean still false.
  return mesh;
}

// Uses a tree that lives for this call only. A caller reducing the same mesh several times can
// pass its own MeshTree and build the tree once.
ShellResult<qv_mesh::TriMesh> reduce_to(const qv_mesh::TriMesh& mesh, double tolerance,
                                        const std::optional<qv_case::Mat4>& transform) {
  MeshTree tree(mesh);
  return reduce_to(mesh, tolerance, transform, tree);
}

ShellResult<qv_mesh::TriMesh> reduce(const qv_mesh::TriMesh& mesh, double tolerance) {
  return reduce_to(mesh, tolerance, std::nullopt);
}

}  // namespace qva_algo::shell
