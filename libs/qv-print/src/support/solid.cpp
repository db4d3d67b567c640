/*
 * Builds closed triangle meshes for support struts and for the raft beneath them. strut_mesh
 * stacks three octagonal rings into one solid, while raft_mesh puts a pad under each distinct foot
 * and joins the pads with bars along a spanning tree. Pads and bars both go through
 * push_chamfered, which appends to a shared mesh, so the raft is a set of overlapping solids and
 * not one merged surface.
 */
#include "qv_print/support/solid.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

namespace qv_print::support::solid {

namespace {
// Corners run counter-clockwise from 22.5 degrees in steps of 45; the cap and side windings in
// strut_mesh depend on that order.
constexpr float kC8[8] = {0.9238795f, 0.38268343f, -0.38268343f, -0.9238795f,
                          -0.9238795f, -0.38268343f, 0.38268343f, 0.9238795f};
constexpr float kS8[8] = {0.38268343f, 0.9238795f, 0.9238795f, 0.38268343f,
                          -0.38268343f, -0.9238795f, -0.9238795f, -0.38268343f};
}  // namespace

qv_mesh::TriMesh strut_mesh(const part::Strut& s) {
  const float rt = s.tip_d_mm / 2.0f, rs = s.shaft_d_mm / 2.0f;
  // The tip cone takes 60 % of the strut height, at most 2 mm: a 3 mm strut gets 1.8 mm, a 10 mm
  // one 2 mm. Placer::body_clear repeats this formula, so change both together.
  const float c = std::min(std::max(s.tip[2] - s.foot[2], 0.0f) * 0.6f, 2.0f);
  const float radius[3] = {1.25f * rs, rs, rt};
  // Both ends overlap what they meet: the foot sinks 0.1 mm, though not below z = 0, and the tip
  // goes 0.2 mm past the contact point.
  const float z[3] = {std::max(s.foot[2] - 0.1f, 0.0f), s.tip[2] - c, s.tip[2] + 0.2f};
  std::vector<qv_mesh::Vec3f> v;
  v.reserve(24);
  for (int ring = 0; ring < 3; ++ring)
    for (int k = 0; k < 8; ++k) v.push_back({s.tip[0] + radius[ring] * kC8[k], s.tip[1] + radius[ring] * kS8[k], z[ring]});
  std::vector<qv_mesh::Face> f;
  f.reserve(44);
  for (uint32_t j = 0; j < 6; ++j) {
    f.push_back({0, j + 2, j + 1});
    f.push_back({16, 17 + j, 18 + j});
  }
  for (uint32_t base : {0u, 8u})
    for (uint32_t k = 0; k < 8; ++k) {
      const uint32_t k1 = (k + 1) % 8;
      f.push_back({base + k, base + k1, base + 8 + k1});
      f.push_back({base + k, base + 8 + k1, base + 8 + k});
    }
  return qv_mesh::TriMesh(std::move(v), std::move(f));
}

// The outline must run counter-clockwise, or the faces point inwards. The bottom ring is wider
// than the top by height, which gives 45 degree sides.
void push_chamfered(qv_mesh::TriMesh& mesh, const std::vector<OutlinePair>& outline, float offset, float height) {
  const uint32_t n = static_cast<uint32_t>(outline.size());
  const uint32_t b = static_cast<uint32_t>(mesh.vertices.size());
  mesh.vertices.reserve(mesh.vertices.size() + 2 * n);
  for (const auto& p : outline)
    mesh.vertices.push_back({p.point[0] + (offset + height) * p.dir[0], p.point[1] + (offset + height) * p.dir[1], 0.0f});
  for (const auto& p : outline)
    mesh.vertices.push_back({p.point[0] + offset * p.dir[0], p.point[1] + offset * p.dir[1], height});
  // Written as j + 2 < n because n - 2 would wrap around for an unsigned n below 2.
  for (uint32_t j = 0; j + 2 < n; ++j) {
    mesh.faces.push_back({b, b + j + 2, b + j + 1});
    mesh.faces.push_back({b + n, b + n + j + 1, b + n + j + 2});
  }
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t k1 = (k + 1) % n;
    mesh.faces.push_back({b + k, b + k1, b + n + k1});
    mesh.faces.push_back({b + k, b + n + k1, b + n + k});
  }
}

// Prim's algorithm on squared distances: each step adds the outside point nearest to the tree. On
// a tie the lowest index wins, which keeps the result repeatable.
std::vector<std::pair<uint32_t, uint32_t>> spanning_tree(const std::vector<Pt2f>& pts) {
  const size_t n = pts.size();
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  if (n < 2) return edges;
  auto d2 = [&](size_t a, size_t b) {
    const double dx = static_cast<double>(pts[a][0]) - pts[b][0], dy = static_cast<double>(pts[a][1]) - pts[b][1];
    return dy * dy + dx * dx;
  };
  std::vector<double> best(n);
  std::vector<uint32_t> parent(n, 0);
  std::vector<char> in(n, 0);
  for (size_t i = 0; i < n; ++i) best[i] = d2(0, i);
  in[0] = 1;
  for (size_t step = 1; step < n; ++step) {
    size_t pick = n;
    for (size_t i = 0; i < n; ++i)
      if (!in[i] && (pick == n || std::strong_order(best[i], best[pick]) < 0)) pick = i;
    in[pick] = 1;
    edges.push_back({parent[pick], static_cast<uint32_t>(pick)});
    for (size_t s = 0; s < n; ++s)
      if (!in[s]) {
        const double d = d2(pick, s);
        if (d < best[s]) {
          best[s] = d;
          parent[s] = static_cast<uint32_t>(pick);
        }
      }
  }
  return edges;
}

qv_mesh::TriMesh raft_mesh(const std::vector<Pt2f>& feet, float thickness, float pad_r, float bar_r) {
  qv_mesh::TriMesh mesh;
  if (feet.empty() || !(thickness > 0.0f)) return mesh;
  std::vector<Pt2f> pads = feet;
  // Sorting brings equal feet together, which std::unique needs to drop the repeats.
  std::stable_sort(pads.begin(), pads.end(), [](const Pt2f& a, const Pt2f& b) {
    if (auto c = std::strong_order(a[0], b[0]); c != 0) return c < 0;
    return std::strong_order(a[1], b[1]) < 0;
  });
  pads.erase(std::unique(pads.begin(), pads.end(),
                         [](const Pt2f& a, const Pt2f& b) { return a[0] == b[0] && a[1] == b[1]; }),
             pads.end());
  std::vector<Pt2f> dirs(24);
  dirs[0] = {1.0f, 0.0f};
  for (int k = 1; k < 24; ++k) {
    const float x = dirs[k - 1][0], y = dirs[k - 1][1];
    dirs[k] = {x * 0.9659258f - y * 0.25881904f, y * 0.9659258f + x * 0.25881904f};
  }
  for (const auto& c : pads) {
    std::vector<OutlinePair> o(24);
    for (int k = 0; k < 24; ++k) o[k] = {c, dirs[k]};
    push_chamfered(mesh, o, pad_r, thickness);
  }
  if (pads.size() >= 2) {
    // std::min would hand back a NaN pad_r, so that case is taken out first.
    const float w = std::isnan(pad_r) ? bar_r : std::min(pad_r, bar_r);
    for (const auto& [i, j] : spanning_tree(pads)) {
      const Pt2f L = pads[i], R = pads[j];
      const float len = std::sqrt((L[0] - R[0]) * (L[0] - R[0]) + (L[1] - R[1]) * (L[1] - R[1]));
      // The direction below is divided by len, so nearly coincident pads get no bar.
      if (len < 0.01f) continue;
      const Pt2f P{-(R[1] - L[1]) / len, (R[0] - L[0]) / len};
      const Pt2f mP{-P[0], -P[1]};
      push_chamfered(mesh, {{L, mP}, {R, mP}, {R, P}, {L, P}}, w, thickness);
    }
  }
  return mesh;
}

}  // namespace qv_print::support::solid
