/*
 * Fills the holes of a triangle mesh while keeping its largest opening. Border loops are collected
 * and filtered, the one with the longest perimeter is dropped, and the rest are patched in
 * parallel against the unchanged input. The finished patches are then appended one after another
 * to a copy of the mesh, so vertex and face order follow the hole numbers and not the order in
 * which tasks finish.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <unordered_set>

#include "qv_geom/holefill.hpp"

namespace qv_geom::holefill {
namespace {

using qv_mesh::TriMesh;

// A border loop as mesh vertex indices, with its length kept for choosing the loop to leave open.
struct Candidate {
  std::vector<uint32_t> loop;
  float perimeter = 0.0f;
};

// A closed chain of at least three distinct vertices.
bool is_fillable_loop(const Edges& edges, const std::vector<uint32_t>& loop) {
  if (loop.size() < 3) return false;
  // The step from the last vertex back to the first must itself be a border edge, one with exactly
  // one face; otherwise the chain is open.
  if (edges.face_count(loop.back(), loop.front()) != 1) return false;
  std::unordered_set<uint32_t> seen;
  seen.reserve(loop.size());
  // A repeated vertex means the border touches itself there, and such a loop is rejected.
  for (uint32_t v : loop)
    if (!seen.insert(v).second) return false;
  return true;
}

float loop_perimeter(std::span<const Vec3f> p, const std::vector<uint32_t>& loop) {
  float s = 0.0f;
  for (size_t i = 0; i < loop.size(); ++i) {
    const Vec3f d = qv_mesh::sub(p[loop[i]], p[loop[(i + 1) % loop.size()]]);
    s += std::sqrt(qv_mesh::dot(d, d));
  }
  return s;
}

bool within_edge_limit(const Candidate& c, size_t max_edges) { return c.loop.size() <= max_edges; }

// IEEE total-order key of an f32.
int32_t total_key(float v) {
  // Negative values get their lower 31 bits flipped so that integer order matches float order:
  // -1.0f, 0xBF800000, becomes 0xC07FFFFF. Non-negative values are unchanged. Unlike a plain
  // comparison, this also gives NaN a fixed place.
  const int32_t s = std::bit_cast<int32_t>(v);
  return s ^ int32_t(uint32_t(s >> 31) >> 1);
}

// Each hole vertex with its distinct mesh neighbours, faces in order.
OuterRing outer_ring(const TriMesh& mesh, const std::vector<Candidate>& holes) {
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  // Dense table from mesh vertex to its place in order, which lets one pass over all faces serve
  // every hole. A vertex shared by two holes gets one slot.
  std::vector<uint32_t> slot(mesh.vertices.size(), kNone);
  std::vector<uint32_t> order;
  for (const Candidate& h : holes)
    for (uint32_t v : h.loop)
      if (slot[v] == kNone) {
        slot[v] = uint32_t(order.size());
        order.push_back(v);
      }
  std::vector<std::vector<uint32_t>> lists(order.size());
  auto add = [](std::vector<uint32_t>& l, uint32_t v) {
    if (std::find(l.begin(), l.end(), v) == l.end()) l.push_back(v);
  };
  for (const Face& f : mesh.faces)
    for (int r = 0; r < 3; ++r)
      if (slot[f[r]] != kNone) {
        auto& l = lists[slot[f[r]]];
        add(l, f[(r + 1) % 3]);
        add(l, f[(r + 2) % 3]);
      }
  OuterRing ring;
  ring.reserve(order.size());
  for (size_t i = 0; i < order.size(); ++i) ring.emplace(order[i], std::move(lists[i]));
  return ring;
}

// Indices below nv are input vertices and stay; the others are patch vertices and move to base.
// With nv 100 and base 130, index 102 becomes 132.
Face remap_patch_face(const Face& f, uint32_t nv, uint32_t base) {
  Face out;
  for (int k = 0; k < 3; ++k) out[k] = f[k] < nv ? f[k] : base + (f[k] - nv);
  return out;
}

void merge_patch(TriMesh& out, const Patch& p, uint32_t nv) {
  // Must be read before the insertion, as it is the index the patch's first new vertex receives.
  const uint32_t base = uint32_t(out.vertices.size());
  out.vertices.insert(out.vertices.end(), p.vertices.begin(), p.vertices.end());
  if (out.vertex_labels) out.vertex_labels->resize(out.vertices.size(), 0);
  // New vertices take the average border colour. Adding n / 2 rounds to nearest: channel values 10
  // and 11 sum to 21, and (21 + 1) / 2 gives 11.
  if (out.vertex_colors) {
    qv_mesh::Rgba mean{0, 0, 0, 0};
    const uint64_t n = p.boundary.size();
    if (n > 0)
      for (int c = 0; c < 4; ++c) {
        uint64_t sum = 0;
        for (uint32_t v : p.boundary) sum += (*out.vertex_colors)[v][c];
        mean[c] = uint8_t((sum + n / 2) / n);
      }
    out.vertex_colors->resize(out.vertices.size(), mean);
  }
  if (out.face_labels) out.face_labels->resize(out.face_labels->size() + p.faces.size(), 0);
  out.faces.reserve(out.faces.size() + p.faces.size());
  for (const Face& f : p.faces) out.faces.push_back(remap_patch_face(f, nv, base));
}

}  // namespace

GeomResult<Filled> fill_holes(const TriMesh& mesh, const FillParams& params) {
  if (auto ok = mesh.check(); !ok) return std::unexpected(GeomError::from_mesh(ok.error()));
  const uint32_t nv = uint32_t(mesh.vertices.size());
  // Built once from the input faces and shared by all patches for their tests against existing
  // edges.
  const Edges edges(mesh.faces, nv);

  std::vector<Candidate> holes;
  for (auto& loop : edges.boundary_loops())
    if (is_fillable_loop(edges, loop)) {
      const float perimeter = loop_perimeter(mesh.vertices, loop);
      holes.push_back({std::move(loop), perimeter});
    }
  // The longest border is the open base of a scan; the last of equal maxima.
  if (!holes.empty()) {
    size_t largest = 0;
    for (size_t i = 1; i < holes.size(); ++i)
      if (total_key(holes[i].perimeter) >= total_key(holes[largest].perimeter)) largest = i;
    // Fills the gap with the last hole, which changes the numbering but shifts nothing else. The
    // test avoids moving an element onto itself.
    if (largest + 1 != holes.size()) holes[largest] = std::move(holes.back());
    holes.pop_back();
  }
  // Runs after the longest border is dropped, so max_edges has no influence on which loop counts
  // as the base.
  std::erase_if(holes, [&](const Candidate& c) { return !within_edge_limit(c, params.max_edges); });

  const OuterRing ring = params.fair && params.fair_curvature ? outer_ring(mesh, holes) : OuterRing{};

  std::vector<size_t> order(holes.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Longest loops are handed out first. Results are stored by hole number, so this order does not
  // affect the output.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return holes[a].loop.size() > holes[b].loop.size(); });

  // patch_hole: one hole per task, results by hole number.
  std::vector<std::optional<Patch>> slots(holes.size());
  qv_jobs::par_for(order.size(), 1, [&](size_t t) {
    const size_t h = order[t];
    // Each task writes only its own slot and reads shared data, so no locking is needed. An empty
    // slot is a hole that could not be triangulated and stays open.
    slots[h] = patch(mesh.vertices, edges, holes[h].loop, ring, params);
  });

  Filled out{mesh, 0};
  for (const auto& s : slots)
    if (s) {
      // nv stays the input's vertex count for every patch, since all were built against the input,
      // while the base inside merge_patch grows with each one.
      merge_patch(out.mesh, *s, nv);
      ++out.holes_filled;
    }
  if (out.holes_filled > 0 && out.mesh.normals) out.mesh.update_normals();
  return out;
}

}  // namespace qv_geom::holefill
