// Operations that restore true distances: redistancing, offsets, opening and
// closing, and the interior fill.
#include <algorithm>
#include <array>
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

using detail::hit_distance;
using detail::inside_value;
using detail::kInf;
using detail::num;

namespace {

using bvh::Bvh;
using bvh::ClosestHit;

using Block = std::pair<IVec3, std::vector<float>>;

// The redistanced store from the blocks kept, in key order: a block of the
// old store left out becomes a tile where it starts inside.
Store assembled(const Store& old, std::vector<Block>& kept) {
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
  auto cands = build::candidate_hits(*tree, grid.origin, grid.voxel_size, band);
  if (!cands) return std::unexpected(cands.error());

  const Store& old = grid.store;
  std::vector<Block> kept =
      qv_jobs::par_filter_map(cands->size(), 1, [&](size_t i) -> std::optional<Block> {
        const build::CandidateHit& c = (*cands)[i];
        const uint32_t* on = old.find(c.block);
        const float* ref = on ? old.block_values(*on) : nullptr;
        if (ref && restriction && !restriction->contains(pack(c.block)))
          return Block{c.block, std::vector<float>(ref, ref + 512)};
        const float def = old.is_tile(c.block) ? -grid.band : grid.band;
        std::vector<float> v(512, band);
        bool any = false;
        const auto visit = [&](uint32_t s, const Vec3f&, float t, const ClosestHit*) {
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
              *tree, c.block, c.centre, grid.origin, grid.voxel_size, band, visit,
              [&](uint32_t s, float bound) {
                const bool neg = (ref ? ref[s] : def) < 0.0f;
                return neg != level_inside || bound > far;
              },
              [&](uint32_t, float bound) { return bound < short_of; });
        } else if (side_only) {
          build::scan_block(*tree, c.block, c.centre, grid.origin, grid.voxel_size, band, visit,
                            [&](uint32_t s, float bound) {
                              const bool neg = (ref ? ref[s] : def) < 0.0f;
                              const IVec3 at{8 * c.block[0] + int32_t(s & 7), 8 * c.block[1] + int32_t((s >> 3) & 7),
                                             8 * c.block[2] + int32_t(s >> 6)};
                              return (*side_only)(at, neg, detail::fmin2(bound, band));
                            });
        } else {
          build::scan_block(*tree, c.block, hit_distance(c.centre), grid.origin, grid.voxel_size, band, visit);
        }
        if (!any) return std::nullopt;
        return Block{c.block, std::move(v)};
      });

  return assembled(old, kept);
}

// Squared distance from q to a triangle as the tree's closest-point query
// computes it, so that comparisons against its limits decide alike.
double tri_dist2(const bvh::Vec3d& q, const Vec3f& p0, const Vec3f& p1, const Vec3f& p2) {
  const bvh::Vec3d a{double(p0[0]), double(p0[1]), double(p0[2])};
  const bvh::Vec3d b{double(p1[0]), double(p1[1]), double(p1[2])};
  const bvh::Vec3d c{double(p2[0]), double(p2[1]), double(p2[2])};
  const auto [pt, w] = bvh::closest_on_triangle(q, a, b, c);
  const double dx = q[0] - pt[0], dy = q[1] - pt[1], dz = q[2] - pt[2];
  return (dx * dx + dy * dy) + dz * dz;
}

// Squared distance between two boxes, a lower bound for any two points in them.
double box_gap2(const Vec3f& lo_a, const Vec3f& hi_a, const Vec3f& lo_b, const Vec3f& hi_b) {
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double g = std::max({double(lo_a[k]) - double(hi_b[k]), double(lo_b[k]) - double(hi_a[k]), 0.0});
    sum += g * g;
  }
  return sum;
}

// Redistancing restricted to some blocks without the tree of the whole
// zero set. The whole-field pass keeps every candidate block of the old
// store outside the restriction as it was, samples the restricted ones and
// every candidate the old store lacks, and drops the old blocks that are no
// candidates. Here the candidates come from direct tests against the
// triangles of the nearby cells (the mesh keeps each triangle in the cells
// of the block it was made in), the unstored ones matter only where one of
// their voxels lies within the band, and only the blocks sampled get a tree:
// of the triangles of the blocks within reach of their queries, in the
// whole mesh's order. Nothing when a decision falls within rounding of a
// limit: the caller then takes the whole field.
std::optional<GeomResult<Store>> restricted_store(const SdfGrid& grid, float band, const KeySet& restriction) {
  const Store& old = grid.store;
  const float vs = grid.voxel_size;
  const Vec3f origin = grid.origin;
  mesher::Extraction ex = mesher::extract_by_block(old, grid.band, origin, vs, 0.0f);
  const size_t nt = ex.triangles.size();
  if (nt == 0) return std::nullopt;
  auto corner = [&](size_t t, int j) -> const Vec3f& { return ex.vertices[ex.triangles[t][size_t(j)]]; };
  auto tri_box = [&](size_t t) {
    std::pair<Vec3f, Vec3f> b;
    for (int k = 0; k < 3; ++k) {
      b.first[k] = std::min(std::min(corner(t, 0)[k], corner(t, 1)[k]), corner(t, 2)[k]);
      b.second[k] = std::max(std::max(corner(t, 0)[k], corner(t, 1)[k]), corner(t, 2)[k]);
    }
    return b;
  };
  // Each block's box of its triangles with finite corners (those the tree
  // keeps), and the root box over all.
  struct Box {
    Vec3f lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
    bool any = false;
  };
  std::vector<uint8_t> finite(nt);
  const size_t nb = ex.blocks.size();
  const std::vector<Box> boxes = qv_jobs::par_map(nb, 16, [&](size_t n) {
    Box box;
    for (size_t t = ex.first[n]; t < ex.first[n + 1]; ++t) {
      bool ok = true;
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) ok = ok && std::isfinite(corner(t, j)[k]);
      finite[t] = ok;
      if (!ok) continue;
      box.any = true;
      const auto [tl, th] = tri_box(t);
      for (int k = 0; k < 3; ++k) {
        box.lo[k] = std::min(box.lo[k], tl[k]);
        box.hi[k] = std::max(box.hi[k], th[k]);
      }
    }
    return box;
  });
  Vec3f bmin{kInf, kInf, kInf}, bmax{-kInf, -kInf, -kInf};
  bool any_finite = false;
  for (const Box& box : boxes) {
    if (!box.any) continue;
    any_finite = true;
    for (int k = 0; k < 3; ++k) {
      bmin[k] = std::min(bmin[k], box.lo[k]);
      bmax[k] = std::max(bmax[k], box.hi[k]);
    }
  }
  if (!any_finite) return std::nullopt;
  IVec3 lob, hib;
  float coord = 0.0f;
  for (int k = 0; k < 3; ++k) {
    const float lo = std::floor(((bmin[k] - band) - origin[k]) / vs);
    const float hi = std::ceil(((bmax[k] + band) - origin[k]) / vs);
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo < -8388592.0f || hi > 8388592.0f) return std::nullopt;
    lob[k] = int32_t(lo) >> 3;
    hib[k] = int32_t(hi) >> 3;
    coord = std::max({coord, std::fabs(bmin[k]), std::fabs(bmax[k]), std::fabs(origin[k])});
  }
  auto in_range = [&](const IVec3& b) {
    for (int k = 0; k < 3; ++k)
      if (b[k] < lob[k] || b[k] > hib[k]) return false;
    return true;
  };

  KeyMap index(ex.blocks.size());
  for (size_t n = 0; n < ex.blocks.size(); ++n) index.insert(pack(ex.blocks[n]), uint32_t(n));
  // Calls f(n) for the blocks from b - below to b + above with triangles.
  auto near_blocks = [&](const IVec3& b, int32_t below, int32_t above, auto&& f) {
    for (int32_t z = b[2] - below; z <= b[2] + above; ++z)
      for (int32_t y = b[1] - below; y <= b[1] + above; ++y)
        for (int32_t x = b[0] - below; x <= b[0] + above; ++x) {
          const IVec3 l{x, y, z};
          if (!block_in_range(l)) continue;
          const uint32_t* n = index.find(pack(l));
          if (n && boxes[*n].any) f(*n);
        }
  };
  // Blocks a distance in voxels can reach: the cells of block l span
  // [8 l, 8 l + 8] and a block's voxels [8 b, 8 b + 7].
  auto reach_below = [](float voxels) { return int32_t(std::floor(voxels / 8.0f)) + 1; };
  auto reach_above = [](float voxels) { return int32_t(std::floor((voxels + 7.0f) / 8.0f)); };

  // The first level of the candidate search: a triangle within the block
  // radius of its centre, as the search asks it. One found short of it by
  // the margin is within every enclosing node's radius as well.
  constexpr float kSqrt3 = 1.7320508f;
  const float radius = vs * 3.5f * kSqrt3 + band;
  const double margin = 1e-3 * double(vs) + 4e-6 * double(coord);
  const double r2 = double(radius) * double(radius);
  const double sure2 = (double(radius) - margin) * (double(radius) - margin);
  // From the centre, 3.5 voxels into the block.
  const float radius_voxels = radius / vs * 1.001f + 0.01f;
  const int32_t cand_below = int32_t(std::floor((radius_voxels - 3.5f + 8.0f) / 8.0f));
  const int32_t cand_above = int32_t(std::floor((radius_voxels + 3.5f) / 8.0f));
  // Box distances are taken short by `slack`, far above the rounding of a
  // closest point inside the box.
  const double slack = 1e-6 * double(vs) + 1e-9 * double(coord);
  auto widened = [&](double d2) {
    const double d = std::sqrt(d2) + slack;
    return d * d;
  };
  const double r2_wide = widened(r2);
  enum class Level : uint8_t { kMiss, kHit, kUnsure };
  auto level_one = [&](const IVec3& b) {
    if (!in_range(b)) return Level::kMiss;
    const Vec3f c = build::block_centre(b, origin, vs);
    const bvh::Vec3d q{double(c[0]), double(c[1]), double(c[2])};
    double best = kInf;
    auto in_block = [&](uint32_t n) {
      for (size_t t = ex.first[n]; t < ex.first[n + 1]; ++t)
        if (finite[t]) {
          best = std::min(best, tri_dist2(q, corner(t, 0), corner(t, 1), corner(t, 2)));
          if (best <= sure2) return true;
        }
      return false;
    };
    const uint32_t* own = index.find(pack(b));
    if (own && in_block(*own)) return Level::kHit;
    // The others nearest box first, while a box may still hold a nearer one.
    std::vector<std::pair<double, uint32_t>> order;
    near_blocks(b, cand_below, cand_above, [&](uint32_t n) {
      if (own && n == *own) return;
      const double g = box_gap2(c, c, boxes[n].lo, boxes[n].hi);
      if (g <= r2_wide) order.push_back({g, n});
    });
    std::sort(order.begin(), order.end());
    for (const auto& [g, n] : order) {
      if (best < kInf && g > widened(best)) break;
      if (in_block(n)) return Level::kHit;
    }
    return best <= r2 ? Level::kUnsure : Level::kMiss;
  };

  // Which old blocks stay candidates.
  const std::vector<Level> old_level =
      qv_jobs::par_map(old.blocks.size(), 16, [&](size_t n) { return level_one(old.blocks[n]); });
  for (Level l : old_level)
    if (l == Level::kUnsure) return std::nullopt;

  // Unstored blocks with a voxel within the band of a triangle: those the
  // whole-field pass keeps. Block l's triangles reach below it what the
  // band reaches above a voxel, and the other way round.
  const float band_voxels = band / vs * 1.001f + 0.01f;
  const int32_t near_below = reach_below(band_voxels), near_above = reach_above(band_voxels);
  const double prune = double(band) * 1.0001 + margin;
  const double prune2 = prune * prune;
  auto voxel_box = [&](const IVec3& b) {
    return std::pair{build::voxel_point(b, 0, origin, vs), build::voxel_point(b, 511, origin, vs)};
  };
  std::vector<IVec3> around = qv_jobs::par_flat_map<IVec3>(nb, 16, [&](size_t n, std::vector<IVec3>& out) {
    if (!boxes[n].any) return;
    const IVec3& l = ex.blocks[n];
    for (int32_t z = l[2] - near_above; z <= l[2] + near_below; ++z)
      for (int32_t y = l[1] - near_above; y <= l[1] + near_below; ++y)
        for (int32_t x = l[0] - near_above; x <= l[0] + near_below; ++x) {
          const IVec3 b{x, y, z};
          if (!block_in_range(b) || old.find(b)) continue;
          const auto [lo, hi] = voxel_box(b);
          if (box_gap2(lo, hi, boxes[n].lo, boxes[n].hi) <= prune2) out.push_back(b);
        }
  });
  sort_keys(around);
  const double band2 = double(band) * double(band);
  auto within_band = [&](const IVec3& b) {
    std::vector<size_t> list;
    std::vector<std::pair<Vec3f, Vec3f>> tboxes;
    const auto [lo, hi] = voxel_box(b);
    near_blocks(b, near_below, near_above, [&](uint32_t n) {
      if (box_gap2(lo, hi, boxes[n].lo, boxes[n].hi) > prune2) return;
      for (size_t t = ex.first[n]; t < ex.first[n + 1]; ++t) {
        if (!finite[t]) continue;
        const auto [tl, th] = tri_box(t);
        if (box_gap2(lo, hi, tl, th) <= prune2) {
          list.push_back(t);
          tboxes.push_back({tl, th});
        }
      }
    });
    if (list.empty()) return false;
    std::vector<size_t> part;
    for (uint32_t o = 0; o < 8; ++o) {
      const uint32_t s0 = 4 * (o & 1) + 32 * ((o >> 1) & 1) + 256 * (o >> 2);
      const Vec3f olo = build::voxel_point(b, s0, origin, vs), ohi = build::voxel_point(b, s0 + 3 + 24 + 192, origin, vs);
      part.clear();
      for (size_t i = 0; i < list.size(); ++i)
        if (box_gap2(olo, ohi, tboxes[i].first, tboxes[i].second) <= prune2) part.push_back(i);
      if (part.empty()) continue;
      for (uint32_t dz = 0; dz < 4; ++dz)
        for (uint32_t dy = 0; dy < 4; ++dy)
          for (uint32_t dx = 0; dx < 4; ++dx) {
            const uint32_t s = s0 + dx + 8 * dy + 64 * dz;
            const Vec3f p = build::voxel_point(b, s, origin, vs);
            const bvh::Vec3d q{double(p[0]), double(p[1]), double(p[2])};
            for (size_t i : part) {
              if (box_gap2(p, p, tboxes[i].first, tboxes[i].second) > prune2) continue;
              const size_t t = list[i];
              const double e2 = tri_dist2(q, corner(t, 0), corner(t, 1), corner(t, 2));
              // The scan's distance, clamped to the band, falls short of it.
              if (e2 <= band2 && float(std::sqrt(e2)) < band) return true;
            }
          }
    }
    return false;
  };
  const std::vector<IVec3> added = qv_jobs::par_filter_map(around.size(), 8, [&](size_t i) -> std::optional<IVec3> {
    if (!within_band(around[i])) return std::nullopt;
    return around[i];
  });
  for (const IVec3& b : added)
    if (level_one(b) != Level::kHit) return std::nullopt;

  // The candidates in key order, with those to sample.
  struct Cand {
    IVec3 block;
    const float* ref;  // kept as it is
  };
  std::vector<Cand> cands;
  cands.reserve(old.blocks.size() + added.size());
  for (size_t n = 0; n < old.blocks.size(); ++n)
    if (old_level[n] == Level::kHit)
      cands.push_back({old.blocks[n], restriction.contains(pack(old.blocks[n])) ? nullptr : old.block_values(uint32_t(n))});
  for (const IVec3& b : added) cands.push_back({b, nullptr});
  std::sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) { return pack(a.block) < pack(b.block); });

  // The tree of the triangles any query of a sampled block can meet, per
  // axis in voxels from the block's first: the centre's (at 3.5) within the
  // block radius, an octant centre's (at 1.5 and 5.5) within the scan's
  // octant reach, a voxel's (0 to 7) within the band.
  std::vector<uint8_t> region(ex.blocks.size(), 0);
  const float octant = (band * 1.0001f + 2.6f * vs + 3e-5f + 1.2e-5f * coord) / vs * 1.001f + 0.01f;
  const float lower_end = std::max({radius_voxels - 3.5f, octant - 1.5f, band_voxels});
  const float upper_end = std::max({radius_voxels + 3.5f, octant + 5.5f, band_voxels + 7.0f});
  const int32_t q_below = int32_t(std::floor((lower_end + 8.0f) / 8.0f));
  const int32_t q_above = int32_t(std::floor(upper_end / 8.0f));
  bool sampled = false;
  for (const Cand& c : cands) {
    if (c.ref) continue;
    sampled = true;
    for (int32_t z = c.block[2] - q_below; z <= c.block[2] + q_above; ++z)
      for (int32_t y = c.block[1] - q_below; y <= c.block[1] + q_above; ++y)
        for (int32_t x = c.block[0] - q_below; x <= c.block[0] + q_above; ++x) {
          const IVec3 l{x, y, z};
          if (!block_in_range(l)) continue;
          if (const uint32_t* n = index.find(pack(l))) region[*n] = 1;
        }
  }
  std::optional<Bvh> tree;
  if (sampled) {
    std::vector<qv_mesh::Face> faces;
    for (size_t n = 0; n < ex.blocks.size(); ++n)
      if (region[n]) faces.insert(faces.end(), ex.triangles.begin() + std::ptrdiff_t(ex.first[n]),
                                  ex.triangles.begin() + std::ptrdiff_t(ex.first[n + 1]));
    const qv_mesh::TriMesh mesh(std::move(ex.vertices), std::move(faces));
    auto built = Bvh::build(mesh);
    if (!built) return std::unexpected(built.error());
    tree = std::move(*built);
  }

  // Every block sampled has a triangle within its radius in the tree, as
  // its first level found it there.
  std::vector<Block> kept =
      qv_jobs::par_filter_map(cands.size(), 1, [&](size_t i) -> std::optional<Block> {
        const Cand& c = cands[i];
        if (c.ref) return Block{c.block, std::vector<float>(c.ref, c.ref + 512)};
        const auto hit = detail::closest(*tree, build::block_centre(c.block, origin, vs), radius);
        if (!hit) return std::nullopt;
        const uint32_t* on = old.find(c.block);
        const float* ref = on ? old.block_values(*on) : nullptr;
        const float def = old.is_tile(c.block) ? -grid.band : grid.band;
        std::vector<float> v(512, band);
        bool any = false;
        build::scan_block(*tree, c.block, hit_distance(*hit), origin, vs, band,
                          [&](uint32_t s, const Vec3f&, float t, const ClosestHit*) {
                            const bool neg = (ref ? ref[s] : def) < 0.0f;
                            if (t < band) any = true;
                            v[s] = neg ? inside_value(t) : t;
                          });
        if (!any) return std::nullopt;
        return Block{c.block, std::move(v)};
      });
  return GeomResult<Store>(assembled(old, kept));
}

}  // namespace

GeomResult<void> ops::redistance_in(SdfGrid& grid, float band, const KeySet* restriction) {
  std::optional<GeomResult<Store>> part;
  if (restriction) part = restricted_store(grid, band, *restriction);
  auto st = part ? std::move(*part) : redistanced_store(grid, band, restriction);
  if (!st) return std::unexpected(st.error());
  grid.store = std::move(*st);
  grid.band = band;
  grid.exact = true;
  return {};
}

GeomResult<void> ops::redistance_in_whole(SdfGrid& grid, float band, const KeySet* restriction) {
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
