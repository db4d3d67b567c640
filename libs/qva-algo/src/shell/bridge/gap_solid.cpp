/*
 * Turns a masked grid of samples into a closed triangle mesh. Each kept cell gives two triangles
 * on the start layer and two on the end layer, and walls along the mask's border join the layers.
 * Cells are pruned first so that the border forms simple loops, which the later smoothing relies
 * on. Faces use compact vertex numbers, with the end layer offset by w.
 */
#include "qva_algo/shell/bridge/gap_solid.hpp"

#include <utility>

namespace qva_algo::shell::bridge {

std::optional<Solid> gap_solid(std::span<const GapSample> nodes, size_t nx, size_t ny, const Vec3& dir,
                               const Mask& cells_in) {
  Mask cells = cells_in;
  // The sizes are tested before the subtractions are used, because nx - 1 would wrap for zero.
  if (nx < 2 || ny < 2 || cells.size() != (nx - 1) * (ny - 1) || nodes.size() != nx * ny) return std::nullopt;
  const size_t cr = nx - 1, cc = ny - 1;
  auto cell = [&](size_t i, size_t j) -> uint8_t& { return cells[i * cc + j]; };
  // Cells that meet only at a corner would give a node four border edges.
  if (cr >= 2 && cc >= 2) {
    // Of two cells touching at a corner, the one with the lower j is cleared. Clearing can create
    // a new such pair, hence the repetition; it ends because each further pass removes at least
    // one cell. Clearing after the scan keeps it independent of scan order.
    for (;;) {
      std::vector<size_t> clear;
      for (size_t i = 0; i + 1 < cr; ++i)
        for (size_t j = 0; j + 1 < cc; ++j) {
          const bool c00 = cell(i, j), c10 = cell(i + 1, j), c01 = cell(i, j + 1), c11 = cell(i + 1, j + 1);
          if (c00 && c11 && !c10 && !c01) clear.push_back(i * cc + j);
          if (c10 && c01 && !c00 && !c11) clear.push_back((i + 1) * cc + j);
        }
      if (clear.empty()) break;
      for (size_t k : clear) cells[k] = 0;
    }
  }
  std::vector<uint32_t> vid(nx * ny, UINT32_MAX);
  bool any = false;
  for (size_t i = 0; i < cr; ++i)
    for (size_t j = 0; j < cc; ++j)
      if (cell(i, j)) {
        any = true;
        // Zero is just a mark for a used node here; the loop below replaces it with the real
        // number in node order.
        vid[i * ny + j] = vid[(i + 1) * ny + j] = vid[i * ny + j + 1] = vid[(i + 1) * ny + j + 1] = 0;
      }
  if (!any) return std::nullopt;
  uint32_t w = 0;
  std::vector<size_t> used;
  for (size_t k = 0; k < nx * ny; ++k)
    if (vid[k] == 0) {
      vid[k] = w++;
      used.push_back(k);
    }
  std::vector<std::array<uint32_t, 4>> quads;
  // Border edges, directed around the cell as q0, q1, q3, q2. An edge shared by two kept cells
  // appears in no list, so walls arise just at the border and their winding matches the layers.
  std::array<std::vector<std::pair<uint32_t, uint32_t>>, 4> sides;
  for (size_t i = 0; i < cr; ++i)
    for (size_t j = 0; j < cc; ++j) {
      if (!cell(i, j)) continue;
      const uint32_t q0 = vid[i * ny + j], q1 = vid[(i + 1) * ny + j], q2 = vid[i * ny + j + 1],
                     q3 = vid[(i + 1) * ny + j + 1];
      quads.push_back({q0, q1, q2, q3});
      if (j == 0 || !cell(i, j - 1)) sides[0].push_back({q0, q1});
      if (i + 1 == cr || !cell(i + 1, j)) sides[1].push_back({q1, q3});
      if (j + 1 == cc || !cell(i, j + 1)) sides[2].push_back({q3, q2});
      if (i == 0 || !cell(i - 1, j)) sides[3].push_back({q2, q0});
    }
  Solid out;
  for (const auto& q : quads) out.faces.push_back({q[0] + w, q[1] + w, q[3] + w});
  for (const auto& q : quads) out.faces.push_back({q[0] + w, q[3] + w, q[2] + w});
  // The start layer is wound opposite to the end layer so that both face outwards.
  for (const auto& q : quads) out.faces.push_back({q[0], q[2], q[3]});
  for (const auto& q : quads) out.faces.push_back({q[0], q[3], q[1]});
  for (const auto& side : sides) {
    for (const auto& [a, b] : side) out.faces.push_back({a, b, b + w});
    for (const auto& [a, b] : side) out.faces.push_back({a, b + w, a + w});
  }
  std::vector<GapSample> s(w);
  for (uint32_t k = 0; k < w; ++k) s[k] = nodes[used[k]];
  std::vector<uint8_t> border(w, 0);
  for (const auto& side : sides)
    for (const auto& [a, b] : side) border[a] = border[b] = 1;
  for (int it = 0; it < 10; ++it) {
    // A border node has exactly two border edges, so half the sum is the mean of its neighbours,
    // and it moves halfway there: 0 between 1 and 3 becomes 1. Sums are complete before any node
    // moves, and inner nodes stay put.
    std::vector<GapSample> sum(w, GapSample{});
    for (const auto& side : sides)
      for (const auto& [a, b] : side)
        for (int c = 0; c < 5; ++c) {
          sum[a][c] += s[b][c];
          sum[b][c] += s[a][c];
        }
    for (uint32_t k = 0; k < w; ++k)
      if (border[k])
        for (int c = 0; c < 5; ++c) s[k][c] = s[k][c] + 0.5 * (0.5 * sum[k][c] - s[k][c]);
  }
  out.vertices.reserve(2 * size_t{w});
  for (int layer = 0; layer < 2; ++layer)
    for (uint32_t k = 0; k < w; ++k) {
      const Vec3 p{s[k][0], s[k][1], s[k][2]};
      // Component 3 is the start offset and 4 the end offset, so layer 0 fills vertices 0 to w - 1
      // and layer 1 the rest, as the faces expect.
      out.vertices.push_back(add(p, scale(dir, s[k][3 + layer])));
    }
  return out;
}

}  // namespace qva_algo::shell::bridge
