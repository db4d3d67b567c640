// Operations that restore true distances: redistancing, offsets, opening and
// closing, and the interior fill.
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "bvh_bridge.hpp"
#include "common.hpp"
#include "qv_geom/sdf/build.hpp"
#include "qv_geom/sdf/flood.hpp"
#include "qv_geom/sdf/mesher.hpp"
#include "qv_geom/sdf/ops.hpp"
#include "qv_jobs/parallel.hpp"

namespace qv_geom::sdf {

using detail::inside_value;
using detail::num;

namespace {

using bvh::Bvh;
using bvh::ClosestHit;

// The store that redistancing makes of a grid; the grid itself is only read.
// With `read_at`, the next step reads the store only at that level (the
// crossings there) and by each voxel's side of it: a voxel whose side its
// sign and a lower bound of its distance settle, and which no voxel past the
// level neighbours, keeps the band without a query. With `side_only`, the
// reader's own account of the voxels it takes only by side does the same.
GeomResult<Store> redistanced_store(const SdfGrid& grid, float band, const KeySet* restriction,
                                    std::optional<float> read_at = std::nullopt,
                                    const ops::SideOnly* side_only = nullptr) {
  auto [verts, tris] = mesher::extract(grid.store, grid.band, grid.origin, grid.voxel_size, 0.0f);
  if (tris.empty()) return Store{};
  const qv_mesh::TriMesh mesh(std::move(verts), std::move(tris));
  auto tree = Bvh::build(mesh);
  if (!tree) return std::unexpected(tree.error());
  auto cands = build::candidate_blocks(*tree, grid.origin, grid.voxel_size, band);
  if (!cands) return std::unexpected(cands.error());

  const Store& old = grid.store;
  using Block = std::pair<IVec3, std::vector<float>>;
  std::vector<Block> kept =
      qv_jobs::par_filter_map(cands->size(), 1, [&](size_t i) -> std::optional<Block> {
        const build::Candidate& c = (*cands)[i];
        const uint32_t* on = old.find(c.block);
        const float* ref = on ? old.block_values(*on) : nullptr;
        if (ref && restriction && !restriction->contains(pack(c.block)))
          return Block{c.block, std::vector<float>(ref, ref + 512)};
        const float def = old.is_tile(c.block) ? -grid.band : grid.band;
        std::vector<float> v(512, band);
        bool any = false;
        const auto visit = [&](uint32_t s, const Vec3f&, float t, const ClosestHit* hit) {
          const bool neg = (ref ? ref[s] : def) < 0.0f;
          // Without a hit: the band, or the bound a voxel read only by side
          // was settled at.
          if (t < band) any = true;
          v[s] = neg ? inside_value(t) : t;
        };
        // Neighbours differ by at most a voxel, and a level farther than that
        // from the surface has voxels of one side only next to it: those on
        // the surface's other side, and on its side those beyond the level by
        // a voxel, are never read but by side (the band keeps it), nor are
        // those short of it by a voxel on either side of the surface (a bound
        // under the level keeps it).
        const float level = read_at.value_or(0.0f), v_far = 1.0001f * grid.voxel_size + 1e-5f;
        if (read_at && std::fabs(level) >= 1.1f * grid.voxel_size && band > std::fabs(level) + v_far) {
          const bool level_inside = level < 0.0f;
          const float far = std::fabs(level) + v_far, short_of = std::fabs(level) - v_far;
          build::scan_block(
              *tree, c.block, c.distance, grid.origin, grid.voxel_size, band, visit,
              [&](uint32_t s, float bound) {
                const bool neg = (ref ? ref[s] : def) < 0.0f;
                return neg != level_inside || bound > far;
              },
              [&](uint32_t, float bound) { return bound < short_of; });
        } else if (side_only) {
          build::scan_block(*tree, c.block, c.distance, grid.origin, grid.voxel_size, band, visit,
                            [&](uint32_t s, float bound) {
                              const bool neg = (ref ? ref[s] : def) < 0.0f;
                              const IVec3 at{8 * c.block[0] + int32_t(s & 7), 8 * c.block[1] + int32_t((s >> 3) & 7),
                                             8 * c.block[2] + int32_t(s >> 6)};
                              return (*side_only)(at, neg, detail::fmin2(bound, band));
                            });
        } else {
          build::scan_block(*tree, c.block, c.distance, grid.origin, grid.voxel_size, band, visit);
        }
        if (!any) return std::nullopt;
        return Block{c.block, std::move(v)};
      });

  KeySet keys(kept.size());
  for (const Block& b : kept) keys.insert(pack(b.first));
  std::vector<IVec3> tiles = old.sorted_tiles();
  for (size_t n = 0; n < old.blocks.size(); ++n)
    if (!keys.contains(pack(old.blocks[n])) && old.block_values(uint32_t(n))[0] < 0.0f)
      tiles.push_back(old.blocks[n]);

  std::vector<IVec3> blocks(kept.size());
  Values values(kept.size() * 512);
  qv_jobs::par_for(kept.size(), 64, [&](size_t n) {
    blocks[n] = kept[n].first;
    std::copy(kept[n].second.begin(), kept[n].second.end(), values.begin() + std::ptrdiff_t(512 * n));
    std::vector<float>().swap(kept[n].second);
  });
  return Store(std::move(blocks), std::move(values), tiles);
}

}  // namespace

GeomResult<void> ops::redistance_in(SdfGrid& grid, float band, const KeySet* restriction) {
  auto st = redistanced_store(grid, band, restriction);
  if (!st) return std::unexpected(st.error());
  grid.store = std::move(*st);
  grid.band = band;
  grid.exact = true;
  return {};
}

GeomResult<void> SdfGrid::redistance() { return ops::redistance_in(*this, band, nullptr); }

GeomResult<void> ops::redistance_read(SdfGrid& grid, const SideOnly& side_only) {
  auto st = redistanced_store(grid, grid.band, nullptr, std::nullopt, &side_only);
  if (!st) return std::unexpected(st.error());
  grid.store = std::move(*st);
  grid.exact = false;
  return {};
}

namespace {

// The offset of `g` by d; with `next`, the result is read only at that level
// and by side (the other half of an opening or closing), so its own
// redistancing queries only what that reader takes, and it is not marked
// exact. `second` is that other half: it takes the grid as its first half
// left it. With `side_only` the result is read as that says, and not marked
// exact.
GeomResult<void> offset_for(SdfGrid& g, float d, std::optional<float> next,
                            const ops::SideOnly* side_only = nullptr, bool second = false) {
  const float voxel_size = g.voxel_size, band = g.band;
  const Store& store = g.store;
  if (!std::isfinite(d))
    return std::unexpected(GeomError::invalid(fmt::format("offset must be finite, got {}", num(d))));
  if (std::fabs(d) < 0.000001f * voxel_size) return {};
  const float need = std::fabs(d) + 1.5f * voxel_size;
  // All work happens on a copy: a failure at any step leaves this grid as it was.
  SdfGrid work;
  work.voxel_size = voxel_size;
  work.origin = g.origin;
  if (!(g.exact || second) || need > band) {
    // Shifted by d below, this store is read only at the level d.
    const float wide = detail::fmax2(band, need);
    auto st = redistanced_store(g, wide, nullptr, d);
    if (!st) return std::unexpected(st.error());
    work.store = std::move(*st);
    work.band = wide;
  } else {
    work.store = store;
    work.band = band;
  }
  Values& v = work.store.values;
  qv_jobs::par_for(v.size(), 1 << 14, [&](size_t i) { v[i] -= d; });
  auto st = redistanced_store(work, work.band, nullptr, next, side_only);
  if (!st) return std::unexpected(st.error());
  g.store = std::move(*st);
  g.band = work.band;
  g.exact = side_only == nullptr && !next;
  return {};
}

GeomResult<void> check_radius(float r) {
  if (!detail::finite_non_negative(r))
    return std::unexpected(
        GeomError::invalid(fmt::format("radius must be finite and not negative, got {}", num(r))));
  return {};
}

}  // namespace

GeomResult<void> SdfGrid::offset(float d) { return offset_for(*this, d, std::nullopt); }

GeomResult<void> SdfGrid::open(float r) {
  if (auto e = check_radius(r); !e) return e;
  if (auto e = offset_for(*this, -r, r); !e) return e;
  return offset_for(*this, r, std::nullopt, nullptr, true);
}

GeomResult<void> ops::open_read(SdfGrid& grid, float r, const SideOnly& side_only) {
  if (auto e = check_radius(r); !e) return e;
  if (auto e = offset_for(grid, -r, r); !e) return e;
  return offset_for(grid, r, std::nullopt, &side_only, true);
}

GeomResult<void> SdfGrid::close(float r) {
  if (auto e = check_radius(r); !e) return e;
  if (auto e = offset_for(*this, r, -r); !e) return e;
  return offset_for(*this, -r, std::nullopt, nullptr, true);
}

GeomResult<void> SdfGrid::fill_interior() {
  using flood::Mask;
  const std::vector<IVec3> tiles = store.sorted_tiles();
  auto domain = flood::Domain::create(store.blocks, tiles);
  if (!domain) return std::unexpected(domain.error());
  const Store& st = store;
  std::vector<Mask> open = qv_jobs::par_map(st.blocks.size(), 1, [&](size_t n) {
    Mask m{};
    const float* v = st.block_values(uint32_t(n));
    for (uint32_t s = 0; s < 512; ++s)
      if (v[s] >= 0.0f) m[s >> 6] |= uint64_t{1} << (s & 63);
    return m;
  });
  const flood::Exterior ext =
      flood::flood(*domain, open, [&](const IVec3& b) { return st.is_tile(b); });

  std::vector<IVec3> new_tiles = tiles;
  size_t enclosed_blocks = 0;
  const auto& dm = *domain;
  for (int32_t cz = 0; cz < dm.dims[2]; ++cz)
    for (int32_t cy = 0; cy < dm.dims[1]; ++cy)
      for (int32_t cx = 0; cx < dm.dims[0]; ++cx) {
        const size_t idx = dm.cell_index(cx, cy, cz);
        if (dm.cells[idx] != flood::kEmptyCell || ext.outside[idx]) continue;
        const IVec3 b{dm.corner[0] + cx, dm.corner[1] + cy, dm.corner[2] + cz};
        if (st.is_tile(b)) continue;
        new_tiles.push_back(b);
        ++enclosed_blocks;
      }
  std::vector<size_t> enclosed = qv_jobs::par_flat_map<size_t>(
      st.blocks.size(), 1, [&](size_t n, std::vector<size_t>& out) {
        for (uint32_t s = 0; s < 512; ++s) {
          const uint64_t bit = uint64_t{1} << (s & 63);
          if ((open[n][s >> 6] & bit) && !(ext.reached[n][s >> 6] & bit)) out.push_back(512 * n + s);
        }
      });
  if (enclosed_blocks == 0 && enclosed.empty()) return {};

  // The filled field is built beside this one and redistanced; only success replaces it.
  SdfGrid work;
  work.voxel_size = voxel_size;
  work.origin = origin;
  work.band = band;
  work.exact = exact;
  Values values = st.values;
  for (size_t p : enclosed) values[p] = inside_value(values[p]);
  work.store = Store(st.blocks, std::move(values), new_tiles);
  auto rd = redistanced_store(work, band, nullptr);
  if (!rd) return std::unexpected(rd.error());
  store = std::move(*rd);
  exact = true;
  return {};
}

}  // namespace qv_geom::sdf
