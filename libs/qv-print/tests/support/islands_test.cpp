/*
 * Checks the island finder, which reports regions that begin in mid-air, against a slow reference
 * and against hand-computed values. The table test describes each scene as boxes, sends them
 * through islands() as meshes and through Raster and brute_islands() as cells, then compares the
 * two lists. Both sides must use the same layer height, cell size and grid origin, or their
 * positions would differ. The later tests pin down layer numbers, the vertex helpers and inputs
 * that yield no islands.
 */
#include <gtest/gtest.h>

#include <set>

#include "../slice/shapes.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qv_print/support/islands.hpp"

namespace {

using namespace qv_print::support::islands;
using qv_mesh::TriMesh;

MeshRefs refs(const std::vector<TriMesh>& ms) {
  MeshRefs r;
  for (const auto& m : ms) r.push_back(std::cref(m));
  return r;
}

// Axis-aligned boxes rastered cell by cell: a cell is material in a layer
// when the sampling plane crosses the box and the cell meets its footprint
// (centre inside, or the outline passing through it).
struct Raster {
  // Each box holds minimum x, y, z and then maximum x, y, z, in millimetres.
  std::vector<std::array<float, 6>> boxes;
  double h;
  LayerGrid g;
  bool material(int64_t c, int64_t r, uint32_t k) const {
    // A layer is sampled at its middle height. With h = 0.1, a box from z = 0.5 is missed by layer
    // 4 (plane 0.45) and first met by layer 5 (plane 0.55).
    const double e = (k + 0.5) * h;
    auto cell = [](double v, double o) { return int64_t(std::floor((v - o) / 0.1)); };
    for (const auto& b : boxes) {
      if (!(b[2] < e && b[5] >= e)) continue;
      // Both end cells are included, so a cell the outline merely enters counts as material.
      if (c >= cell(b[0], g.origin_mm[0]) && c <= cell(b[3], g.origin_mm[0]) && r >= cell(b[1], g.origin_mm[1]) &&
          r <= cell(b[4], g.origin_mm[1]))
        return true;
    }
    return false;
  }
};

// The 8-connected pieces of layer k that share no cell with layer k - 1.
std::vector<Island> brute_islands(const Raster& ras, uint32_t n) {
  std::vector<Island> out;
  // Layer 0 has no layer beneath it and is never reported, which is why the standing box expects
  // no islands.
  for (uint32_t k = 1; k < n; ++k) {
    // Pairs are stored as (row, column), while material() takes the column first.
    std::set<std::pair<int64_t, int64_t>> seen;
    for (int64_t r = 0; r < ras.g.ny; ++r)
      for (int64_t c = 0; c < ras.g.nx; ++c) {
        if (!ras.material(c, r, k) || seen.count({r, c})) continue;
        std::vector<std::pair<int64_t, int64_t>> stack{{r, c}}, cells;
        seen.insert({r, c});
        bool held = false;
        while (!stack.empty()) {
          auto [y, x] = stack.back();
          stack.pop_back();
          cells.push_back({y, x});
          // The flood goes on after support is found. Stopping early would leave cells unseen, and
          // the rest of a held piece could then be taken for an island of its own.
          held |= ras.material(x, y, k - 1);
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              const int64_t yy = y + dy, xx = x + dx;
              if (yy < 0 || xx < 0 || yy >= ras.g.ny || xx >= ras.g.nx) continue;
              // Marking a cell when it is pushed, not when it is popped, puts it on the stack only
              // once, so the cell count and the mean stay right.
              if (ras.material(xx, yy, k) && seen.insert({yy, xx}).second) stack.push_back({yy, xx});
            }
        }
        if (held) continue;
        Region reg;
        reg.x0 = reg.y0 = UINT32_MAX;
        for (auto [y, x] : cells) {
          reg.mean[0] += x;
          reg.mean[1] += y;
          reg.x0 = std::min<uint32_t>(reg.x0, x);
          reg.y0 = std::min<uint32_t>(reg.y0, y);
          // The upper bounds are exclusive: a single cell at column 7 gives x0 = 7 and x1 = 8, a
          // width of 0.1 mm.
          reg.x1 = std::max<uint32_t>(reg.x1, x + 1);
          reg.y1 = std::max<uint32_t>(reg.y1, y + 1);
        }
        reg.cells = cells.size();
        Island is;
        // The half cell moves the mean from cell corners to cell centres. With origin -0.1,
        // columns 10 to 14 average 12 and give -0.1 + 12.5 * 0.1 = 1.15 mm.
        is.centre_mm = {float(ras.g.origin_mm[0] + (reg.mean[0] / reg.cells + 0.5) * 0.1),
                        float(ras.g.origin_mm[1] + (reg.mean[1] / reg.cells + 0.5) * 0.1)};
        is.min_mm = {float(ras.g.origin_mm[0] + reg.x0 * 0.1), float(ras.g.origin_mm[1] + reg.y0 * 0.1)};
        is.max_mm = {float(ras.g.origin_mm[0] + reg.x1 * 0.1), float(ras.g.origin_mm[1] + reg.y1 * 0.1)};
        is.layer = k;
        is.area_mm2 = float(reg.cells * 0.1 * 0.1);
        // Islands come out by ascending layer, then by the first cell met in the row-by-row scan.
        // The vector comparison in the table test depends on this order.
        out.push_back(is);
      }
  }
  return out;
}

TEST(LayerIslands, BoxTablesMatchBruteForceRaster) {
  struct Case {
    const char* name;
    std::vector<std::array<float, 6>> boxes;
    size_t islands;
  };
  // In the last case the raised box must stay a separate piece. If it joined its neighbour, that
  // box's lower layers would hold it and the count would be 0.
  const std::vector<Case> cases = {
      {"standing box", {{0.03f, 0.07f, 0.0f, 2.03f, 1.57f, 1.0f}}, 0},
      {"lifted box", {{0.03f, 0.07f, 0.5f, 2.03f, 1.57f, 1.0f}}, 1},
      {"two lifted boxes", {{0.0f, 0.0f, 0.0f, 0.2f, 0.2f, 1.2f}, {1.0f, 0.2f, 0.31f, 1.6f, 0.9f, 0.9f}, {2.2f, 1.0f, 0.62f, 2.7f, 1.4f, 1.1f}}, 2},
      {"diagonal neighbour", {{0.0f, 0.0f, 0.0f, 0.5f, 0.5f, 1.0f}, {0.6f, 0.6f, 0.4f, 1.0f, 1.0f, 1.0f}}, 1},
  };
  for (const auto& c : cases) {
    std::vector<TriMesh> ms;
    for (const auto& b : c.boxes) ms.push_back(shapes::box({b[0], b[1], b[2]}, {b[3], b[4], b[5]}));
    // The layer height is passed in micrometres: 100 here matches the 0.1 mm given to Raster
    // below.
    const auto got = islands(refs(ms), 100);
    Raster ras{c.boxes, 0.1, {}};
    float xmin = 1e9f, ymin = 1e9f, xmax = -1e9f, ymax = -1e9f, zmax = 0;
    for (const auto& b : c.boxes) {
      xmin = std::min(xmin, b[0]);
      ymin = std::min(ymin, b[1]);
      xmax = std::max(xmax, b[3]);
      ymax = std::max(ymax, b[4]);
      zmax = std::max(zmax, b[5]);
    }
    // The origin snaps to the 0.1 mm grid, one cell below the lowest corner: xmin = 0.03 gives (0
    // - 1) * 0.1 = -0.1.
    ras.g.origin_mm = {(std::floor(double(xmin) / 0.1) - 1) * 0.1, (std::floor(double(ymin) / 0.1) - 1) * 0.1};
    ras.g.nx = uint32_t(std::ceil((double(xmax) - ras.g.origin_mm[0]) / 0.1)) + 2;
    ras.g.ny = uint32_t(std::ceil((double(ymax) - ras.g.origin_mm[1]) / 0.1)) + 2;
    // Rounding up may add an empty layer: 1.2f is slightly above 1.2, so it gives 13 layers, and
    // the plane at 1.25 meets nothing.
    const auto want = brute_islands(ras, uint32_t(std::ceil(double(zmax) / 0.1)));
    // The hand-written count guards against both methods agreeing on a wrong answer.
    EXPECT_EQ(got.size(), c.islands) << c.name;
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST(LayerIslands, LiftedBoxStartsAtItsFirstLayer) {
  const auto box = shapes::box({1, 2, 5}, {4, 6, 7});
  const auto found = islands({std::cref(box)}, 50);
  ASSERT_EQ(found.size(), 1u);
  // At 0.05 mm per layer, plane 99 lies at 4.975, under the box, and plane 100 at 5.025, inside
  // it.
  EXPECT_EQ(found[0].layer, 100u);
  // The bounds follow whole cells, so they may reach past the box but must not cut into it.
  EXPECT_LE(found[0].min_mm[0], 1.0f);
  EXPECT_LE(found[0].min_mm[1], 2.0f);
  EXPECT_GE(found[0].max_mm[0], 4.0f);
  EXPECT_GE(found[0].max_mm[1], 6.0f);
  EXPECT_TRUE(islands_at({std::cref(box)}, 50, {}).empty());
  // Layer 99 also yields nothing, since its plane passes below the box.
  const auto listed = islands_at({std::cref(box)}, 50, {0, 100, 100, 99, 100000});
  EXPECT_EQ(listed.size(), 2u);  // the duplicate twice, 0 and beyond-the-top dropped
  const auto runs = qv_jobs::under_thread_counts([&] { return islands({std::cref(box)}, 10); });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

TEST(LayerIslands, VertexHelpers) {
  const auto box = shapes::box({0, 0, 1}, {1, 1, 2});
  // Box corners: 0 (0,0,1) is the only lowest corner of each of its bottom faces.
  const auto minima = material_minima(box);
  EXPECT_EQ(minima, std::vector<uint32_t>({0}));
  auto flipped = box;
  shapes::flip(flipped);
  EXPECT_TRUE(material_minima(flipped).empty());
  // z = 1 with h = 0.05: between the planes of layers 19 and 20 only.
  EXPECT_EQ(layers_of(box, {0}, 50), std::vector<uint32_t>({20}));
  // z = 1.025 lies on the plane of layer 20: that layer and the next.
  TriMesh p;
  p.vertices = {{0, 0, 1.025f}, {0, 0, 0.0f}};
  EXPECT_EQ(layers_of(p, {0}, 50), std::vector<uint32_t>({20, 21}));
  // The first plane above z = 0 belongs to layer 0, which cannot start an island.
  EXPECT_TRUE(layers_of(p, {1}, 50).empty());
  std::vector<bool> flags(box.faces.size(), false);
  flags[0] = true;
  const auto t = vertex_touches(box, flags);
  // One flagged face marks just its own three corners.
  EXPECT_EQ(std::count(t.begin(), t.end(), true), 3);
  EXPECT_EQ(vertex_touches(box, {}).size(), box.vertices.size());
  Island is{{0.5f, 0.5f}, {0, 0}, {1, 1}, 20, 1.0f};
  // Index 0 is a valid answer, distinct from the empty result expected below.
  EXPECT_EQ(island_bottom(box, minima, is, 50), 0u);
  // Layer 30 samples at 1.525, far above the vertex at z = 1, so no minimum matches.
  is.layer = 30;
  EXPECT_FALSE(island_bottom(box, minima, is, 50));
  EXPECT_FALSE(island_bottom(box, {}, is, 50));
}

TEST(LayerIslands, NothingToSlice) {
  const auto flat = shapes::box({0, 0, -1}, {1, 1, 0});
  EXPECT_TRUE(islands({std::cref(flat)}, 50).empty());
  EXPECT_TRUE(islands({}, 50).empty());
  // Only the plane of layer 0, at 0.025, crosses this slab; the next, at 0.075, is above its top.
  const auto thin = shapes::box({0, 0, 0}, {1, 1, 0.04f});
  EXPECT_TRUE(islands({std::cref(thin)}, 50).empty());
  // A part kilometres wide needs more raster than the budget.
  const auto huge = shapes::box({0, 0, 0}, {200000, 1, 1});
  EXPECT_FALSE(within_budget({std::cref(huge)}, 50));
}

}  // namespace
