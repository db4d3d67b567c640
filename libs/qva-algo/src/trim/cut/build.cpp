#include "qva_algo/trim/cut/build.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "qv_geom/knn.hpp"
#include "qv_geom/sdf/build.hpp"
#include "qv_geom/sdf/store.hpp"
#include "qv_jobs/parallel.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/trim/float_rules.hpp"
#include "qva_algo/trim/smooth.hpp"
#include "../../sampled_grid.hpp"
#include "common.hpp"

namespace qva_algo::trim {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<Vec3> warped(const warp::PathWarp* w, std::span<const Vec3> pts) {
  if (!w) return {pts.begin(), pts.end()};
  std::vector<Vec3> out;
  out.reserve(pts.size());
  for (const Vec3& p : pts) out.push_back(w->to_warp(p));
  return out;
}

using detail::round6;

template <class T>
TrimResult<T> field_or(qv_geom::GeomResult<T> r) {
  if (!r) return std::unexpected(geom(r.error()));
  return std::move(*r);
}
TrimResult<void> ok_or(qv_geom::GeomResult<void> r) {
  if (!r) return std::unexpected(geom(r.error()));
  return {};
}

}  // namespace

std::vector<qv_case::Fdi> arch_order_of(std::span<const qv_case::Fdi> teeth) {
  if (teeth.empty()) return {};
  const unsigned q = anatomy::quadrant(teeth.front());
  const bool lower = q == 3 || q == 4 || q == 7 || q == 8;
  return anatomy::arch_sequence(teeth, lower ? anatomy::Arch::Lower : anatomy::Arch::Upper);
}

// --- equator parts ------------------------------------------------------------

TrimResult<EquatorParts> EquatorParts::make(const TrimInput& input, double equator_offset_mm,
                                            qva_model::InsertionAxis axis, double thickness_mm, const Box& fallback) {
  EquatorParts p;
  warp::Crowns crowns;
  for (const Tooth& t : input.teeth) crowns[t.fdi] = t.crown;
  std::vector<qv_case::Fdi> keys;
  for (const auto& [f, c] : crowns) keys.push_back(f);
  p.order = arch_order_of(keys);
  p.warp = warp::insertion_warp(crowns, axis, p.order);
  const warp::PathWarp* w = p.warp ? &*p.warp : nullptr;
  for (const Tooth& t : input.teeth) {
    Tooth c = t;
    c.crown = warped(w, t.crown);
    c.points = warped(w, t.points);
    c.margin = warped(w, t.margin);
    p.teeth.push_back(std::move(c));
  }
  p.tooth_mesh = warped_mesh(w, input.tooth_mesh);
  p.gum_mesh = warped_mesh(w, input.gum_mesh);
  p.bounds = trim::bounds(p.tooth_mesh, p.gum_mesh).value_or(fallback);
  auto loops = line::equator_loops(p.teeth, equator_offset_mm, thickness_mm);
  p.covered = std::move(loops.trimmed);
  p.uncovered = std::move(loops.plain);
  if (p.covered.empty())
    return std::unexpected(TrimError::invalid_input("no covered tooth has a crown with at least 20 points"));
  return p;
}

std::vector<double> EquatorParts::surface(const grid::PlanGrid& grid, std::span<const bars::Bar> bar_list,
                                          const cutter::FieldOffsets& offsets, double thickness_mm) const {
  const warp::PathWarp* w = warp ? &*warp : nullptr;
  std::vector<qv_mesh::TriMesh> bar_meshes;
  for (const bars::Bar& b : bar_list) bar_meshes.push_back(warped_mesh(w, b.mesh));
  const cutter::FieldContext ctx{tooth_mesh, gum_mesh, bar_list, bar_meshes, bounds.max[2] + 5.0};
  std::vector<const line::ToothLoop*> cov, unc;
  for (const auto& [f, l] : covered) cov.push_back(&l);
  for (const auto& [f, l] : uncovered) unc.push_back(&l);
  std::vector<double> heights = cutter::equator_field(grid, cov, unc, ctx, offsets);
  const double step = std::min(round6(0.3 * thickness_mm), 0.3);
  if (std::max(step, 0.1) < 0.3) {
    std::vector<std::vector<Vec3>> outlines;
    for (const auto& [f, l] : covered)
      if (l.points.size() >= 3) outlines.push_back(l.points);
    cutter::coarse_inside(grid, heights, outlines,
                          [&](const grid::PlanGrid& g) { return cutter::equator_field(g, cov, unc, ctx, offsets); });
  }
  return heights;
}

// --- the cutting build --------------------------------------------------------

namespace {

// The side of the slab a point far from its surface lies on: over the plan,
// on or above the cut surface (two triangles a-b-d, a-d-c per cell, as the
// slab is meshed) and below the top.
struct Heightfield {
  const qv_mesh::TriMesh& slab;
  size_t nx, ny;
  float x0, x1, y0, y1, level;

  bool inside(const qv_mesh::Vec3f& p) const {
    if (!(p[0] >= x0 && p[0] <= x1 && p[1] >= y0 && p[1] <= y1 && p[2] <= level)) return false;
    const double fx = double(p[0] - x0) / double(x1 - x0) * double(nx - 1);
    const double fy = double(p[1] - y0) / double(y1 - y0) * double(ny - 1);
    const size_t i = std::min(static_cast<size_t>(fx), nx - 2), j = std::min(static_cast<size_t>(fy), ny - 2);
    const double u = std::clamp(fx - double(i), 0.0, 1.0), w = std::clamp(fy - double(j), 0.0, 1.0);
    const size_t a = i * ny + j, b = a + 1, c = a + ny, d = c + 1;
    const auto z = [&](size_t k) { return double(slab.vertices[k][2]); };
    const double h = w >= u ? z(a) + w * (z(b) - z(a)) + u * (z(d) - z(b)) : z(a) + u * (z(c) - z(a)) + w * (z(d) - z(c));
    return double(p[2]) >= h;
  }
};

}  // namespace

TrimResult<SdfGrid> slab_field(const qv_mesh::TriMesh& slab, const grid::PlanGrid& grid, const SdfGrid& shell,
                               float read_within) {
  namespace sb = qv_geom::sdf::build;
  using qv_geom::sdf::IVec3;
  const size_t nx = grid.nx, ny = grid.ny;
  if (nx < 2 || ny < 2 || slab.vertices.size() != 2 * nx * ny)
    return std::unexpected(TrimError::invalid_input("the slab is not meshed on its plan grid"));
  const float voxel = shell.voxel_size;
  auto eff = field_or(sb::check_params(voxel, shell.band));
  if (!eff) return std::unexpected(eff.error());
  if (auto c = slab.check(); !c) return std::unexpected(geom(qv_geom::GeomError::from_mesh(c.error())));
  auto tree = field_or(sb::Bvh::build(slab));
  if (!tree) return std::unexpected(tree.error());
  const sb::PseudoNormals normals(slab);
  const size_t n = nx * ny;
  const Heightfield hf{slab,
                       nx,
                       ny,
                       slab.vertices[0][0],
                       slab.vertices[n - 1][0],
                       slab.vertices[0][1],
                       slab.vertices[n - 1][1],
                       slab.vertices[n][2]};
  const float band = *eff;
  const qv_mesh::Vec3f origin = shell.origin;
  // Every voxel of a block lies within 3.5 sqrt(3) voxels of its centre: a
  // centre farther than that beyond the band leaves the whole block at the band.
  const float reach = (3.5f * 1.7320508f * voxel + band) * 1.0001f + 1e-5f;
  std::vector<IVec3> keys = shell.store.blocks;
  for (const IVec3& t : shell.store.sorted_tiles()) keys.push_back(t);
  struct Block {
    IVec3 at;
    bool tile = false;
    std::vector<float> values;
  };
  std::vector<Block> found = qv_jobs::par_filter_map(keys.size(), 1, [&](size_t i) -> std::optional<Block> {
    const IVec3 k = keys[i];
    qv_mesh::Vec3f centre;
    for (int a = 0; a < 3; ++a) centre[a] = (float(8 * k[a]) + 3.5f) * voxel + origin[a];
    const auto hit = tree->closest_point(centre, reach);
    if (!hit) {
      if (!hf.inside(centre)) return std::nullopt;
      return Block{k, true, {}};
    }
    Block blk{k, false, std::vector<float>(512, band)};
    bool any = false;
    const auto visit = [&](uint32_t s, const qv_mesh::Vec3f& p, float t, const sb::ClosestHit* h) {
      const bool out = h ? normals.is_outside(p, *h) : !hf.inside(p);
      const float v = out ? t : -std::max(t, std::numeric_limits<float>::min());
      blk.values[s] = v;
      any = any || v < band;
    };
    if (read_within < band) {
      const uint32_t* at = shell.store.find(k);
      const float* own = at && !shell.store.is_tile(k) ? shell.store.block_values(*at) : nullptr;
      sb::scan_block(*tree, k, *hit, origin, voxel, band, visit, [&](uint32_t s, float bound) {
        return bound > read_within || (own && own[s] > read_within);
      });
    } else {
      sb::scan_block(*tree, k, hit->distance, origin, voxel, band, visit);
    }
    if (!any) return std::nullopt;
    return blk;
  });
  return qva_algo::detail::grid_of_blocks(found, voxel, origin, band);
}

namespace {

// Narrows the band of a field to `w`: values clamped, blocks kept.
void narrow(SdfGrid& g, float w) {
  if (!(w < g.band)) return;
  g.band = w;
  qv_geom::sdf::Values& v = g.store.values;
  qv_jobs::par_for(v.size(), 1 << 14, [&](size_t i) { v[i] = std::clamp(v[i], -w, w); });
}

}  // namespace

TrimResult<Cut> Build::cut(std::span<const double> heights) const {
  SdfGrid f = *shell;
  qv_mesh::TriMesh slab = grid::slab_solid(*grid, heights, top);
  if (warp)
    for (auto& v : slab.vertices) {
      const Vec3 m = warp->from_warp({v[0], v[1], v[2]});
      v = {static_cast<float>(m[0]), static_cast<float>(m[1]), static_cast<float>(m[2])};
    }
  // Unwarped, the slab is a heightfield: sampled only where the shell reads
  // it, and queried only where their intersection can lie within two voxels
  // of its zero set. What follows reads that field only by its zero set and
  // sign: the redistancing, the opening, the cutter's two-voxel blend and the
  // fills' offset of the sharp copy.
  auto sf = warp || grid->nx < 2 || grid->ny < 2
                ? field_or(SdfGrid::from_mesh(slab, shell->voxel_size, shell->band))
                : slab_field(slab, *grid, *shell, 2.0f * shell->voxel_size);
  if (!sf) return std::unexpected(sf.error());
  if (auto r = ok_or(f.intersect(*sf)); !r) return std::unexpected(r.error());
  if (auto r = ok_or(f.intersect(near)); !r) return std::unexpected(r.error());
  Cut out{SdfGrid{}, std::nullopt};
  // The rounding reads the field within its radius and a voxel and a half of
  // the zero set, the cutter's blend (two voxels) within four voxels of it:
  // rounding or redistancing the shell's whole band, which the zero set never
  // reads, would triple the closest-point queries for the same surface.
  // With the cutter, the last redistancing queries only what its blend and
  // the zero set read; without it the field is read at other levels (the
  // fills' closing), so it stays exact.
  const float voxel = f.voxel_size;
  namespace ops = qv_geom::sdf::ops;
  std::optional<ops::SideOnly> reads;
  if (input->cutter) reads = cut_away_reads(*input->cutter);
  if (round_mm > 0.0) {
    out.sharp = f;
    const auto r = static_cast<float>(round_mm);
    narrow(f, std::max(r + 1.5f * voxel, 4.0f * voxel));
    if (auto e = ok_or(reads ? ops::open_read(f, r, *reads) : f.open(r)); !e) return std::unexpected(e.error());
  } else {
    narrow(f, 5.0f * voxel);
    if (auto e = ok_or(reads ? ops::redistance_read(f, *reads) : f.redistance()); !e)
      return std::unexpected(e.error());
  }
  if (input->cutter) {
    if (auto r = cut_away(f, *input->cutter); !r) return std::unexpected(r.error());
    if (out.sharp)
      if (auto r = cut_away(*out.sharp, *input->cutter); !r) return std::unexpected(r.error());
  }
  out.grid = std::move(f);
  return out;
}

TrimResult<qv_mesh::TriMesh> Build::full(const Cut& c) const { return c.grid.to_mesh(); }

TrimResult<std::pair<qv_mesh::TriMesh, size_t>> Build::mesh(const Cut& c, const std::optional<Fill>& fill,
                                                             FillCache& cache) const {
  if (!fill || !c.sharp) return largest_piece(c.grid.to_mesh());
  const SdfGrid* support = shell;
  if (fill->out > 0.0) {
    if (!cache || !(cache->first == fill->out)) {
      SdfGrid filled = *shell;
      if (auto r = ok_or(filled.fill_interior()); !r) return std::unexpected(r.error());
      SdfGrid hollow = filled;
      if (auto r = ok_or(hollow.subtract(*shell)); !r) return std::unexpected(r.error());
      if (auto r = ok_or(hollow.offset(static_cast<float>(fill->out))); !r) return std::unexpected(r.error());
      if (auto r = ok_or(filled.subtract(hollow)); !r) return std::unexpected(r.error());
      cache.emplace(fill->out, std::move(filled));
    }
    support = &cache->second;
  }
  SdfGrid closed = c.grid;
  if (auto r = ok_or(closed.close(static_cast<float>(fill->rho))); !r) return std::unexpected(r.error());
  SdfGrid s = *c.sharp;
  if (auto r = ok_or(s.offset(0.15f)); !r) return std::unexpected(r.error());
  if (auto r = ok_or(s.intersect(*support)); !r) return std::unexpected(r.error());
  if (auto r = ok_or(s.intersect(closed)); !r) return std::unexpected(r.error());
  if (input->cutter)
    if (auto r = cut_away(s, *input->cutter); !r) return std::unexpected(r.error());
  if (auto r = ok_or(s.redistance()); !r) return std::unexpected(r.error());
  return largest_piece(s.to_mesh());
}

std::vector<Fill> shell_fills(double thickness_mm, double radius_mm) {
  if (!(radius_mm > 0.0) || round6(thickness_mm - 2.0 * radius_mm) >= 0.4) return {};
  return {{0.5, 0.0}, {0.5, 0.15}, {0.75, 0.15}};
}

TrimResult<void> cut_away(SdfGrid& field, const SdfGrid& cutter) {
  return ok_or(field.csg(cutter, qv_geom::sdf::CsgOp::smooth_subtract(2.0f * field.voxel_size)));
}

// The subtraction takes max(a, -b) plus at most blend / 4 (a the field, b
// the cutter). Outside the result is at least a: a voxel more than a voxel
// out has no neighbour within reach of zero. Inside, deeper than a voxel
// plus blend / 4, either the cutter alone gives the result (-b beyond a by
// the blend), or the cutter lies beyond blend / 4 at the voxel and its six
// neighbours, so all of them stay negative. Other voxels are queried.
// Margins cover the rounding of distances and sums.
qv_geom::sdf::ops::SideOnly cut_away_reads(const SdfGrid& cutter) {
  using qv_geom::sdf::IVec3;
  const float voxel = cutter.voxel_size, blend = 2.0f * voxel;
  const float step = 1.0001f * voxel + 1e-5f;
  const float lift = 0.25001f * blend + 1e-5f;
  const float apart = 1.0001f * blend + 1e-5f;
  return [&cutter, step, lift, apart](const IVec3& v, bool inside, float bound) {
    if (!inside) return bound > step;
    if (!(bound > step + lift)) return false;
    const float b = cutter.voxel(v);
    if (-b >= apart - bound) return true;
    if (!(b > lift)) return false;
    static constexpr int kSides[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& d : kSides)
      if (!(cutter.voxel({v[0] + d[0], v[1] + d[1], v[2] + d[2]}) > lift)) return false;
    return true;
  };
}

// --- bar source -----------------------------------------------------------------

TrimResult<BarSource> BarSource::make(const TrimInput& input, const EquatorParts* parts, double top) {
  BarSource s;
  const qv_mesh::TriMesh& teeth_mesh = parts ? parts->tooth_mesh : input.tooth_mesh;
  const qv_mesh::TriMesh& gum = parts ? parts->gum_mesh : input.gum_mesh;
  if (!teeth_mesh.faces.empty()) {
    auto b = qv_geom::bvh::Bvh::build(teeth_mesh);
    if (!b) return std::unexpected(geom(b.error()));
    s.teeth_bvh = std::move(*b);
  }
  if (!gum.faces.empty()) {
    auto b = qv_geom::bvh::Bvh::build(gum);
    if (!b) return std::unexpected(geom(b.error()));
    s.gum_bvh = std::move(*b);
  }
  s.gum_mesh = &gum;
  if (parts) {
    s.teeth = parts->teeth;
    s.loops = &parts->covered;
    s.top = parts->bounds.max[2] + 5.0;
    s.warp = parts->warp ? &*parts->warp : nullptr;
  } else {
    s.teeth = input.teeth;
    s.top = top;
  }
  return s;
}

std::optional<line::ToothLoop> BarSource::loop(const Tooth& tooth) const {
  if (loops) {
    const auto it = loops->find(tooth.fdi);
    if (it == loops->end()) return std::nullopt;
    return it->second;
  }
  return line::tooth_equator(tooth, line::kLoopSamples);
}

bars::BarSource BarSource::view() const {
  return {teeth_bvh ? &*teeth_bvh : nullptr, gum_bvh ? &*gum_bvh : nullptr, gum_mesh, top};
}

// --- near fields ------------------------------------------------------------------

namespace {

// Where the closest walks of an 8^3 block's voxels start, for queries
// reaching at most `reach`.
qv_geom::bvh::ClosestStart block_start(const qv_geom::bvh::Bvh& tree, const qv_geom::sdf::IVec3& b, float voxel,
                                       float reach) {
  qv_mesh::Vec3f lo, hi;
  for (int a = 0; a < 3; ++a) {
    lo[a] = float(8 * b[a]) * voxel;
    hi[a] = float(8 * b[a] + 7) * voxel;
  }
  return tree.closest_start(lo, hi, reach);
}

// The near field as the unsigned distance less the reach. Sampling it on the
// shell's voxels spends most of a trim's time on voxels far from its zero
// set, whose values the cut never reads. So it is sampled on a lattice of
// twice the voxel (an eighth of the closest-point queries) and read back by
// trilinear interpolation, which is off by at most about a voxel where
// neighbouring crowns make a crease; within `kExactNear` of the zero set each
// voxel is then queried exactly, so the zero set is the sampled one. Unsigned,
// because the coarse lattice may find another inside than the fine one where
// a crown is open or thin; the cut cannot tell: inside the crowns the shell's
// own field is positive and above this one, so their max is the shell's as
// with the signed field.
// The unsigned distance to the mesh on the lattice of `voxel` at the voxels
// `need` marks of each of `blocks` (ascending by packed key), the band at the
// others: at the marked voxels the distances the whole sampling finds. Blocks
// without a marked voxel within the band are left out.
using VoxelMask = std::array<uint64_t, 8>;
TrimResult<SdfGrid> unsigned_on(const qv_geom::bvh::Bvh& tree, const std::vector<qv_geom::sdf::IVec3>& blocks,
                                const std::vector<VoxelMask>& need, float voxel, float band) {
  namespace sb = qv_geom::sdf::build;
  using qv_geom::sdf::IVec3;
  auto eff = sb::check_params(voxel, band);
  if (!eff) return std::unexpected(geom(eff.error()));
  const float bd = *eff;
  const float radius = 3.5f * 1.7320508f * voxel;
  const float reach = (radius + bd) * 1.0001f + 1e-5f;
  const float step = 1.0001f * voxel + 1e-6f;
  struct Block {
    IVec3 at;
    std::vector<float> values;
  };
  std::vector<Block> found = qv_jobs::par_filter_map(blocks.size(), 1, [&](size_t i) -> std::optional<Block> {
    const IVec3 k = blocks[i];
    qv_mesh::Vec3f centre;
    for (int a = 0; a < 3; ++a) centre[a] = (float(8 * k[a]) + 3.5f) * voxel;
    const auto hit = tree.closest_point(centre, reach);
    if (!hit) return std::nullopt;
    // Each query is bounded by the block's reach and by the voxel before it
    // in its row, as the whole sampling bounds them: the distances are exact.
    const float r0 = std::min((radius + hit->distance) * 1.0001f + 1e-6f, bd);
    Block blk{k, std::vector<float>(512, bd)};
    bool any = false;
    // The voxels' walks start below the tree's top, from the block's start
    // (made at the first query), seeded with the face found last: neither
    // changes an answer.
    qv_geom::bvh::ClosestStart start;
    bool have_start = false;
    uint32_t seed = hit->tri;
    for (uint32_t row = 0; row < 64; ++row) {
      float prev = std::numeric_limits<float>::infinity();
      const float py = float(8 * k[1] + int32_t(row & 7)) * voxel, pz = float(8 * k[2] + int32_t(row >> 3)) * voxel;
      for (uint32_t x = 0; x < 8; ++x) {
        const uint32_t s = 8 * row + x;
        if (!((need[i][s >> 6] >> (s & 63)) & 1u)) {
          prev = std::numeric_limits<float>::infinity();
          continue;
        }
        const qv_mesh::Vec3f p{float(8 * k[0] + int32_t(x)) * voxel, py, pz};
        const float q = prev + step;
        if (!have_start) {
          start = block_start(tree, k, voxel, r0);
          have_start = true;
        }
        const auto h = tree.closest_point(start, p, q < r0 ? q : r0, seed);
        if (h) seed = h->tri;
        if (!h) {
          prev = std::numeric_limits<float>::infinity();
          continue;
        }
        blk.values[s] = std::min(h->distance, bd);
        any = any || h->distance < bd;
        prev = h->distance;
      }
    }
    if (!any) return std::nullopt;
    return blk;
  });
  std::vector<IVec3> at;
  qv_geom::sdf::Values values;
  at.reserve(found.size());
  values.reserve(found.size() * 512);
  for (const Block& b : found) {
    at.push_back(b.at);
    values.insert(values.end(), b.values.begin(), b.values.end());
  }
  SdfGrid g;
  g.voxel_size = voxel;
  g.origin = {0.0f, 0.0f, 0.0f};
  g.band = bd;
  g.exact = true;
  g.store = qv_geom::sdf::Store(std::move(at), std::move(values), {});
  return g;
}

TrimResult<SdfGrid> coarse_near(const qv_mesh::TriMesh& mesh, float r, float voxel, const BlockList* only) {
  using qv_geom::sdf::IVec3;
  auto tree = qv_geom::bvh::Bvh::build(mesh);
  if (!tree) return std::unexpected(geom(tree.error()));
  // The fine blocks to fill: every child of a stored coarse block, or those
  // of `only`, whose coarse neighbourhoods alone are sampled then.
  std::vector<IVec3> parents;
  std::vector<VoxelMask> need;
  if (only) {
    for (const IVec3& b : *only)
      for (int k = 0; k < 3; ++k)
        if (b[k] > qv_geom::sdf::kBlockMax - 1 || b[k] < qv_geom::sdf::kBlockMin)
          return std::unexpected(TrimError::invalid_input("the near field is beyond the voxel range"));
    // A fine block reads its coarse parent and, along each axis, the next one.
    for (const IVec3& b : *only)
      for (int o = 0; o < 8; ++o)
        parents.push_back({(b[0] >> 1) + (o & 1), (b[1] >> 1) + ((o >> 1) & 1), (b[2] >> 1) + (o >> 2)});
    const auto key = [](const IVec3& b) { return qv_geom::sdf::pack(b); };
    std::sort(parents.begin(), parents.end(), [&](const IVec3& a, const IVec3& b) { return key(a) < key(b); });
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    need.assign(parents.size(), VoxelMask{});
    for (const IVec3& b : *only)
      for (int o = 0; o < 8; ++o) {
        const IVec3 pb{(b[0] >> 1) + (o & 1), (b[1] >> 1) + ((o >> 1) & 1), (b[2] >> 1) + (o >> 2)};
        int lo[3], hi[3];
        bool empty = false;
        for (int a = 0; a < 3; ++a) {
          lo[a] = std::max(4 * b[a], 8 * pb[a]) - 8 * pb[a];
          hi[a] = std::min(4 * b[a] + 4, 8 * pb[a] + 7) - 8 * pb[a];
          empty = empty || lo[a] > hi[a];
        }
        if (empty) continue;
        const auto it = std::lower_bound(parents.begin(), parents.end(), pb,
                                         [&](const IVec3& x, const IVec3& y) { return key(x) < key(y); });
        VoxelMask& m = need[size_t(it - parents.begin())];
        for (int z = lo[2]; z <= hi[2]; ++z)
          for (int y = lo[1]; y <= hi[1]; ++y)
            for (int x = lo[0]; x <= hi[0]; ++x) {
              const uint32_t s = uint32_t(x + 8 * y + 64 * z);
              m[s >> 6] |= uint64_t{1} << (s & 63);
            }
      }
  }
  auto coarse = only ? unsigned_on(*tree, parents, need, 2.0f * voxel, 6.0f * voxel + r)
                     : field_or(SdfGrid::from_mesh(mesh, 2.0f * voxel, 6.0f * voxel + r));
  if (!coarse) return std::unexpected(coarse.error());
  constexpr float kExactNear = 0.5f;
  // As the fine sampling gives: values up to three voxels outside the zero
  // set, blocks beyond left out.
  const float band = 3.0f * voxel + r, top = 3.0f * voxel;
  const qv_geom::sdf::Store& cs = coarse->store;
  std::vector<IVec3> targets;
  if (only) {
    targets = *only;
  } else {
    for (const IVec3& b : cs.blocks)
      for (int k = 0; k < 3; ++k)
        if (int64_t(b[k]) * 2 + 1 > qv_geom::sdf::kBlockMax || int64_t(b[k]) * 2 < qv_geom::sdf::kBlockMin)
          return std::unexpected(TrimError::invalid_input("the near field is beyond the voxel range"));
    for (const IVec3& cb : cs.blocks)
      for (int o = 0; o < 8; ++o) targets.push_back({2 * cb[0] + (o & 1), 2 * cb[1] + ((o >> 1) & 1), 2 * cb[2] + (o >> 2)});
  }
  struct Fine {
    IVec3 at;
    std::vector<float> values;
  };
  const float cband = coarse->band;
  // Fine voxel 8f + x sits at coarse 4f + x/2: a 5^3 coarse neighbourhood per fine block.
  std::vector<Fine> fine = qv_jobs::par_flat_map<Fine>(targets.size(), 8, [&](size_t n, std::vector<Fine>& out) {
    {
      const IVec3 fb = targets[n];
      float c[5][5][5];
      for (int z = 0; z < 5; ++z)
        for (int y = 0; y < 5; ++y)
          for (int x = 0; x < 5; ++x)
            c[z][y][x] = std::fabs(cs.value({4 * fb[0] + x, 4 * fb[1] + y, 4 * fb[2] + z}, cband));
      // Corners all at the coarse band put every voxel more than a voxel
      // beyond the top: the block would read the top throughout and be left out.
      if (only && std::all_of(&c[0][0][0], &c[0][0][0] + 125, [&](float v) { return v >= cband; })) return;
      Fine f{fb, std::vector<float>(512)};
      bool all_out = true;
      // The exact queries start below the tree's top, from the block's start
      // (made at the first), seeded with the face found last: neither
      // changes an answer.
      qv_geom::bvh::ClosestStart start;
      bool have_start = false;
      uint32_t seed = 0xFFFFFFFFu;
      for (uint32_t s = 0; s < 512; ++s) {
        const int x = int(s & 7), y = int((s >> 3) & 7), z = int(s >> 6);
        const int x0 = x >> 1, y0 = y >> 1, z0 = z >> 1, x1 = x0 + (x & 1), y1 = y0 + (y & 1), z1 = z0 + (z & 1);
        // At the halves the interpolation is the mean of the corners each odd axis spans.
        const float v = 0.125f * (((c[z0][y0][x0] + c[z0][y0][x1]) + (c[z0][y1][x0] + c[z0][y1][x1])) +
                                  ((c[z1][y0][x0] + c[z1][y0][x1]) + (c[z1][y1][x0] + c[z1][y1][x1])));
        float w = std::clamp(v - r, -band, top);
        if (std::fabs(w) < kExactNear) {
          const qv_mesh::Vec3f p{float(8 * fb[0] + x) * voxel, float(8 * fb[1] + y) * voxel, float(8 * fb[2] + z) * voxel};
          if (!have_start) {
            start = block_start(*tree, fb, voxel, band);
            have_start = true;
          }
          const auto hit = tree->closest_point(start, p, band, seed);
          if (hit) seed = hit->tri;
          w = hit ? std::clamp(hit->distance - r, -band, top) : top;
        }
        f.values[s] = w;
        all_out = all_out && w >= top;
      }
      if (!all_out) out.push_back(std::move(f));
    }
  });
  std::vector<IVec3> blocks;
  qv_geom::sdf::Values values;
  blocks.reserve(fine.size());
  values.reserve(fine.size() * 512);
  for (const Fine& f : fine) {
    blocks.push_back(f.at);
    values.insert(values.end(), f.values.begin(), f.values.end());
  }
  SdfGrid g;
  g.voxel_size = voxel;
  g.origin = {0.0f, 0.0f, 0.0f};
  g.band = band;
  g.exact = false;
  g.store = qv_geom::sdf::Store(std::move(blocks), std::move(values), {});
  return g;
}

}  // namespace

// The field's zero set is the surface at `reach` from the mesh. The cut only
// reads that set and the sign (the shell's max with it is redistanced after),
// so the sampled distance less the reach serves: outside it is the distance to
// that surface, inside at most it, and a second sampling of the whole band
// around the offset surface (an exact offset) is spared. Far enough out, the
// field is sampled on the coarse lattice (see `coarse_near`).
TrimResult<SdfGrid> near_grid(const qv_mesh::TriMesh& mesh, double reach, float voxel, const BlockList* only) {
  const auto r = static_cast<float>(reach);
  if (r >= kCoarseNearReach && std::isfinite(voxel) && voxel > 0.0f) return coarse_near(mesh, r, voxel, only);
  auto f = SdfGrid::from_mesh(mesh, voxel, 3.0f * voxel + r);
  if (!f) return std::unexpected(geom(f.error()));
  if (auto o = f->shift(r); !o) return std::unexpected(geom(o.error()));
  return std::move(*f);
}

BlockList slab_kept_blocks(const BlockList& blocks, const grid::PlanGrid& plan, std::span<const double> heights, float voxel,
                    double margin) {
  if (plan.nx < 2 || plan.ny < 2 || heights.size() != plan.size() || !(margin >= 0.0)) return blocks;
  const double dx = (plan.max[0] - plan.min[0]) / double(plan.nx - 1);
  const double dy = (plan.max[1] - plan.min[1]) / double(plan.ny - 1);
  if (!(dx > 0.0) || !(dy > 0.0)) return blocks;
  const double v = voxel;
  BlockList out;
  out.reserve(blocks.size());
  for (const auto& b : blocks) {
    const double x0 = 8.0 * b[0] * v - margin, x1 = (8.0 * b[0] + 7.0) * v + margin;
    const double y0 = 8.0 * b[1] * v - margin, y1 = (8.0 * b[1] + 7.0) * v + margin;
    const double z1 = (8.0 * b[2] + 7.0) * v + margin;
    bool kept = x0 < plan.min[0] || y0 < plan.min[1] || x1 > plan.max[0] || y1 > plan.max[1];
    if (!kept) {
      const auto i0 = size_t(std::floor((x0 - plan.min[0]) / dx)), i1 = std::min(size_t(std::ceil((x1 - plan.min[0]) / dx)), plan.nx - 1);
      const auto j0 = size_t(std::floor((y0 - plan.min[1]) / dy)), j1 = std::min(size_t(std::ceil((y1 - plan.min[1]) / dy)), plan.ny - 1);
      for (size_t i = i0; i <= i1 && !kept; ++i)
        for (size_t j = j0; j <= j1 && !kept; ++j) kept = !(z1 < heights[i * plan.ny + j]);
    }
    if (kept) out.push_back(b);
  }
  return out;
}

BlockList field_blocks(const SdfGrid& field) {
  BlockList out = field.store.blocks;
  for (const auto& t : field.store.sorted_tiles()) out.push_back(t);
  const auto key = [](const qv_geom::sdf::IVec3& b) { return qv_geom::sdf::pack(b); };
  std::sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  return out;
}

TrimResult<SdfGrid> smooth_near(const TrimInput& input, std::span<const qv_case::Fdi> order, double reach,
                                double end_reach, float voxel, const BlockList* only) {
  const qv_mesh::TriMesh& crowns = input.crown_mesh;
  if (order.size() < 3) return near_grid(crowns, reach, voxel, only);
  std::vector<qv_mesh::Vec3f> pts;
  std::vector<uint8_t> end_flag;
  for (const Tooth& t : input.teeth) {
    const bool end = t.fdi == order.front() || t.fdi == order.back();
    for (const Vec3& p : t.crown) {
      pts.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
      end_flag.push_back(end);
    }
  }
  auto index = qv_geom::knn::KnnIndex::build(pts);
  if (!index) return std::unexpected(geom(index.error()));
  const auto nearest = index->nearest_batch(crowns.vertices);
  std::vector<qv_mesh::Face> end_faces, other_faces;
  for (const auto& f : crowns.faces) {
    const auto& nb = f[0] < nearest.size() ? nearest[f[0]] : std::nullopt;
    (nb && end_flag[nb->index] ? end_faces : other_faces).push_back(f);
  }
  if (end_faces.empty() || other_faces.empty()) return near_grid(crowns, reach, voxel, only);
  auto near = near_grid(faces_of(crowns, other_faces), reach, voxel, only);
  if (!near) return near;
  auto ends = near_grid(faces_of(crowns, end_faces), end_reach, voxel, only);
  if (!ends) return ends;
  if (auto r = near->union_(*ends); !r) return std::unexpected(geom(r.error()));
  return near;
}

TrimResult<SdfGrid> near_with_strips(SdfGrid near, std::span<const bars::Bar> bar_list, double reach, float voxel,
                                     const BlockList* only) {
  qv_mesh::TriMesh strips;
  for (const bars::Bar& b : bar_list) {
    const qv_mesh::TriMesh s = b.top_strip();
    const auto base = static_cast<uint32_t>(strips.vertices.size());
    strips.vertices.insert(strips.vertices.end(), s.vertices.begin(), s.vertices.end());
    for (const auto& f : s.faces) strips.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
  }
  if (strips.faces.empty()) return near;
  auto more = near_grid(strips, reach, voxel, only);
  if (!more) return more;
  if (auto r = near.union_(*more); !r) return std::unexpected(geom(r.error()));
  return near;
}

// --- smooth border ------------------------------------------------------------------

std::vector<qv_case::Fdi> smooth_order(std::span<const Tooth> teeth) {
  std::vector<qv_case::Fdi> ids;
  for (const Tooth& t : teeth)
    if (t.selected && t.margin.size() >= 3 && !t.crown.empty()) ids.push_back(t.fdi);
  return arch_order_of(ids);
}

std::optional<SmoothPoints> smooth_points(const TrimInput& input, const Params& params, double shell_distance) {
  std::set<qv_case::Fdi> selected;
  smooth::CrownMap crowns;
  for (const Tooth& t : input.teeth) {
    if (t.selected) selected.insert(t.fdi);
    if (!t.crown.empty()) crowns[t.fdi] = t.crown;
  }
  smooth::MarginList margins;
  for (const qv_case::Fdi f : smooth_order(input.teeth))
    for (const Tooth& t : input.teeth)
      if (t.fdi == f) {
        margins.emplace_back(f, t.margin);
        break;
      }
  std::optional<std::map<qv_case::Fdi, line::ToothLoop>> equators;
  if (input.equator_limit) {
    equators.emplace();
    for (const Tooth& t : input.teeth)
      if (t.selected)
        if (auto l = line::tooth_equator(t, line::kLoopSamples)) (*equators)[t.fdi] = std::move(*l);
  }
  smooth::BorderParams bp;
  bp.end_reach_mm = shell_distance;
  bp.margin_gap_mm = params.margin_gap_mm;
  bp.scallop_mm = params.scallop_mm;
  bp.papilla_relief_mm = params.papilla_relief_mm;
  bp.tight_contacts = input.equator_limit;
  bp.equator_offset_mm = params.equator_offset_mm;
  auto border = smooth::smooth_border_at(margins, crowns, selected, bp, equators ? &*equators : nullptr);
  if (!border) return std::nullopt;
  std::vector<Vec3> line = std::move(border->border);
  if (!input.border.empty() && !line.empty()) {
    const double lift = std::max(-params.margin_gap_mm, 0.0) + 0.5;
    for (Vec3& p : line) {
      double f = -kInf;
      for (const Vec3& q : input.border) {
        const double dx = q[0] - p[0], dy = q[1] - p[1];
        if (std::sqrt(dx * dx + dy * dy) < 4.0 && q[2] < p[2] + lift && q[2] > f) f = q[2];
      }
      p[2] = std::max(p[2], f + 1.0);
    }
  }
  SmoothPoints out;
  out.samples = line;
  out.samples.insert(out.samples.end(), border->raised.begin(), border->raised.end());
  out.line = std::move(line);
  return out;
}

}  // namespace qva_algo::trim
