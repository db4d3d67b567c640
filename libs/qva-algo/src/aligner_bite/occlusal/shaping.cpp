/*
 * Limits how high the upward-facing side of a shell may rise, using a raster of heights in the
 * bite frame. The raster comes from points on the shell's inner side, less a smoothed grind but no
 * lower than a kept thickness. shape_shell moves mesh vertices down to this limit. shape_cutter
 * instead turns it into a solid reaching upwards, samples that as a distance field and takes a
 * protection zone out of it, and shape_field subtracts the result from a shell. The cutter
 * remembers its source and the keys it has sampled, so cover can later extend it to further
 * blocks.
 */
#include "qva_algo/aligner_bite/occlusal/shaping.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "qv_base/numtext.hpp"
#include "qv_geom/bvh.hpp"
#include "qv_geom/sdf/build.hpp"
#include "qv_geom/sdf/ops.hpp"
#include "qv_jobs/parallel.hpp"
#include "../../sampled_grid.hpp"
#include "common.hpp"

namespace qva_algo::aligner_bite::occlusal {

namespace {

using detail::nan_min;
using detail::round2;

// The lower arch is the first surface here and the fixed grind in grind_of. The two choices must
// stay in step, because shape_limit combines both rasters cell by cell.
const Surface& surface_of(const Bite& b, Arch arch) {
  return arch == Arch::Lower ? b.surfaces.first : b.surfaces.second;
}
// Null means the bite has no equilibration, and callers then treat the grind as zero. The pointer
// refers into `b` and must not outlive it.
const Raster<double>* grind_of(const Bite& b, Arch arch) {
  if (!b.equilibration) return nullptr;
  return arch == Arch::Lower ? &b.equilibration->fixed_grind : &b.equilibration->moving_grind;
}

namespace sb = qv_geom::sdf::build;
using qv_geom::sdf::IVec3;
using qv_geom::sdf::SdfGrid;

// A voxel of the cutter farther than this from its solid's surface holds the
// band on its side. The cut shells are read only at their zero set and by
// side, and there a cutter value beyond the blend (two voxels) changes
// nothing: the cut differs from the exact one only where it lies deeper than
// three and a half voxels, on the same side.
constexpr float kReadVoxels = 6.0f;

// The side of the cutter solid at a point far from its surface: in the bite
// frame, over a complete cell of the limit, on or above its surface (the two
// triangles per cell height_solid meshes) and below the solid's top.
struct CutterSide {
  // The limit in the bite frame, infinite where nothing is limited. Rows run along x and columns
  // along y.
  Raster<double> heights;
  Grid grid;
  // Highest z of the solid in the bite frame, so it has to be taken before the vertices are moved
  // into the shell's frame.
  double top = 0.0;
  // Takes a point from the shell's frame to the bite frame, where the heights are defined.
  Mat4 pose{};

  bool inside(const qv_mesh::Vec3f& p) const {
    const Vec3 q = transform_point(pose, {double(p[0]), double(p[1]), double(p[2])});
    // The negated comparisons here and below also reject NaN, which a plain `>` would let through.
    if (!(q[2] <= top)) return false;
    const double u = (q[0] - grid.origin[0]) / grid.cell, v = (q[1] - grid.origin[1]) / grid.cell;
    const double fi = std::floor(u), fj = std::floor(v);
    const size_t rows = heights.rows, cols = heights.cols;
    if (!(fi >= 0.0 && fj >= 0.0 && fi + 1.0 < double(rows) && fj + 1.0 < double(cols))) return false;
    const auto i = size_t(fi), j = size_t(fj);
    const auto h = [&](size_t a, size_t c) { return heights.values[a * cols + c]; };
    const double h00 = h(i, j), h10 = h(i + 1, j), h11 = h(i + 1, j + 1), h01 = h(i, j + 1);
    if (!(std::isfinite(h00) && std::isfinite(h10) && std::isfinite(h11) && std::isfinite(h01))) return false;
    const double fx = u - fi, fy = v - fj;
    double z;
    // The split has to match height_solid, or this side would disagree with the meshed surface.
    // The diagonal joins the corner pair with the smaller height difference, and a tie takes
    // 00-11; the negation in cut_solid leaves these differences equal in size. With h00 = 0, h10 =
    // 2, h11 = 1 and h01 = 0 the diagonal is 00-11, and at fx = 0.75, fy = 0.25 the height is 1.5
    // - 0.25 = 1.25.
    if (std::fabs(h10 - h01) >= std::fabs(h11 - h00))
      z = fx >= fy ? h00 + fx * (h10 - h00) + fy * (h11 - h10) : h00 + fy * (h01 - h00) + fx * (h11 - h01);
    else
      z = fx + fy <= 1.0 ? h00 + fx * (h10 - h00) + fy * (h01 - h00)
                         : h11 + (1.0 - fx) * (h01 - h11) + (1.0 - fy) * (h10 - h11);
    return q[2] >= z;
  }
};

}  // namespace

// The cutter solid in the shell's frame with its tree and side, and the
// protection zone on the blocks a later `cover` may sample.
struct CutterSource {
  qv_mesh::TriMesh solid;
  // The tree and the normals are built from `solid` once it stands in the shell's frame. field
  // dereferences both without a check, so they must be set before it is called.
  std::optional<sb::Bvh> tree;
  std::optional<sb::PseudoNormals> normals;
  CutterSide side;
  float voxel = 0.0f, band = 0.0f;
  qv_mesh::Vec3f origin{0.0f, 0.0f, 0.0f};
  // Stays empty when the zone gave no surface to subtract; cover then adds new blocks uncut.
  std::optional<SdfGrid> zone;

  // Every voxel of a block lies within 3.5 sqrt(3) voxels of its centre.
  float block_reach() const { return (3.5f * 1.7320508f * voxel + band) * 1.0001f + 1e-5f; }
  // A block is eight voxels wide, so its centre falls between voxels 3 and 4. Key 1 covers voxels
  // 8 to 15 and has its centre 11.5 voxels from the origin.
  qv_mesh::Vec3f centre(const IVec3& k) const {
    qv_mesh::Vec3f c;
    for (int a = 0; a < 3; ++a) c[a] = (float(8 * k[a]) + 3.5f) * voxel + origin[a];
    return c;
  }

  // The solid's field on `keys` (ascending): the pseudo-normal side where the
  // surface is within the band, the solid's side elsewhere.
  SdfGrid field(std::span<const IVec3> keys) const {
    struct Block {
      IVec3 at;
      bool tile = false;
      std::vector<float> values;
    };
    const float reach = block_reach(), read = kReadVoxels * voxel;
    std::vector<Block> found = qv_jobs::par_filter_map(keys.size(), 1, [&](size_t i) -> std::optional<Block> {
      const IVec3 k = keys[i];
      const qv_mesh::Vec3f c = centre(k);
      // With no surface within reach of the centre, the whole block lies beyond the band and one
      // side test settles it: inside the solid it becomes a tile, outside it is dropped.
      const auto hit = tree->closest_point(c, reach);
      if (!hit) {
        if (!side.inside(c)) return std::nullopt;
        return Block{k, true, {}};
      }
      Block blk{k, false, std::vector<float>(512, band)};
      bool any = false;
      const auto visit = [&](uint32_t s, const qv_mesh::Vec3f& p, float t, const sb::ClosestHit* h) {
        // A closest hit lets the pseudo-normals decide the side. Without one the voxel is far from
        // the surface, and the cheaper height test is enough.
        const bool out = h ? normals->is_outside(p, *h) : !side.inside(p);
        // The sign carries the side, so an inside voxel at distance zero gets the smallest
        // positive float negated instead of a zero that would read as outside.
        blk.values[s] = out ? t : -std::max(t, std::numeric_limits<float>::min());
        any = any || t < band;
      };
      sb::scan_block(*tree, k, *hit, origin, voxel, band, visit, [&](uint32_t, float bound) { return bound > read; });
      // No voxel came nearer than the band, so the block is taken to lie on one side and its first
      // voxel speaks for it. Storing a tile or nothing saves 512 equal values.
      if (!any) {
        if (!(blk.values[0] < 0.0f)) return std::nullopt;
        return Block{k, true, {}};
      }
      return blk;
    });
    return qva_algo::detail::grid_of_blocks(found, voxel, origin, band);
  }
};

namespace {

// The blocks and tiles of `shell` not in `done`, ascending by key.
std::vector<IVec3> fresh_keys(const SdfGrid& shell, const qv_geom::sdf::KeySet& done) {
  std::vector<IVec3> keys;
  for (const IVec3& k : shell.store.blocks)
    if (!done.contains(qv_geom::sdf::pack(k))) keys.push_back(k);
  for (const IVec3& k : shell.store.sorted_tiles())
    if (!done.contains(qv_geom::sdf::pack(k))) keys.push_back(k);
  // Blocks and tiles were appended as two separate runs, while field expects one ascending list.
  qv_geom::sdf::sort_keys(keys);
  return keys;
}

}  // namespace

// Extends the cutter to blocks of `shell` it has not sampled yet. The voxel size and origin must
// be exactly equal, since keys from another lattice would name different places. A cutter without
// a source, or a shell with no fresh keys, leaves the grid as it is.
std::expected<void, qv_geom::GeomError> OcclusalCutter::cover(const SdfGrid& shell) {
  if (!source) return {};
  if (!(shell.voxel_size == grid.voxel_size && shell.origin == grid.origin))
    return std::unexpected(qv_geom::GeomError::invalid("the shell is not on the cutter's voxels"));
  const std::vector<IVec3> keys = fresh_keys(shell, sampled);
  if (keys.empty()) return {};
  SdfGrid more = source->field(keys);
  // The zone has to come out of the new part before the union, or the added blocks would cut into
  // the protected thickness.
  if (source->zone)
    if (auto r = more.subtract(*source->zone); !r) return std::unexpected(r.error());
  if (auto r = grid.union_(more); !r) return std::unexpected(r.error());
  // Keys are marked after the union has succeeded, so a failed call leaves them unmarked and a
  // later one samples them again.
  for (const IVec3& k : keys) sampled.insert(qv_geom::sdf::pack(k));
  return {};
}

// Shaping is due when the shell is thicker than the bite allowed for, or when some grind value
// exceeds 1e-4. The 1e-6 margin keeps equal thicknesses from counting: 0.75 against 0.75 compares
// 0.749999 and asks for nothing. NaN grind values do not count either.
bool needs_shaping(const Bite& b, Arch arch, const ShapingParams& p) {
  if (p.shell_thickness_mm - 1e-6 > b.thickness) return true;
  const Raster<double>* g = grind_of(b, arch);
  if (!g) return false;
  return std::any_of(g->values.begin(), g->values.end(), [](double v) { return v > 1e-4; });
}

// Widens the grind by one cell, then averages it twice over 3 by 3 cells so the limit has no sharp
// steps. A lone cell of 0.9 becomes a plus of five, is 0.5 at its centre after the first average
// and about 0.37 after the second.
Raster<double> smooth_grind(const Raster<double>& h) {
  Raster<double> d = h;
  static constexpr int64_t kDirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  // Neighbours are read from the input and not from the growing result, so a peak spreads to its
  // four direct neighbours and does not creep on to the diagonals. fmax lets a number win over
  // NaN.
  for (const auto& dir : kDirs) {
    const Raster<double> r = h.shifted(dir[0], dir[1], 0.0);
    for (size_t k = 0; k < d.values.size(); ++k) d.values[k] = std::fmax(d.values[k], r.values[k]);
  }
  // The sum is divided by nine at the border too, where cells outside count as zero, so the grind
  // fades out towards the edge of the raster.
  for (int pass = 0; pass < 2; ++pass) {
    Raster<double> s = Raster<double>::filled(d.rows, d.cols, 0.0);
    s.values.resize(d.values.size(), 0.0);
    for (int64_t di = -1; di <= 1; ++di)
      for (int64_t dj = -1; dj <= 1; ++dj) {
        const Raster<double> r = d.shifted(di, dj, 0.0);
        for (size_t k = 0; k < s.values.size(); ++k) s.values[k] += r.values[k];
      }
    for (double& v : s.values) v /= 9.0;
    d = std::move(s);
  }
  return d;
}

// Works out the highest permitted z per cell as the larger of two envelopes over the inner points:
// the full thickness less the grind, and the kept thickness, which grinding cannot go below. For a
// point at z = 0 with 0.8 full and 0.5 kept, a grind of 0.2 gives 0.6, while a grind of 0.4 would
// give 0.4 and is held at 0.5.
ShapingLimit shape_limit(std::span<const Vec3> points, const Bite& b, Arch arch, std::span<const Label> covered,
                         const ShapingParams& p) {
  const Surface& s = surface_of(b, arch);
  ShapingLimit out;
  out.grid = s.grid;
  out.kept_thickness_mm = nan_min(p.occlusal.min_thickness_mm, b.thickness);
  std::optional<Raster<double>> g;
  if (const Raster<double>* raw = grind_of(b, arch)) {
    const bool any = std::any_of(raw->values.begin(), raw->values.end(), [](double v) { return v > 0.0; });
    g = any ? smooth_grind(*raw) : *raw;
  }
  // A shell thicker than the bite's thickness gets a flattened envelope: it still reaches the full
  // shell thickness sideways but rises by no more than the bite's thickness.
  const bool thicker = p.shell_thickness_mm - 1e-6 > b.thickness;
  // The two envelopes read the same points alone: painted side by side.
  const auto [e1, e2] = qv_jobs::join(
      [&] { return envelope(points, p.shell_thickness_mm, s.grid, std::nullopt, thicker, b.thickness).heights; },
      [&] { return envelope(points, p.shell_thickness_mm, s.grid, std::nullopt, true, out.kept_thickness_mm).heights; });
  // Infinity stands for no limit. It remains wherever the cell is off the surface mask, has a
  // label outside `covered`, or was reached by no point.
  out.heights = Raster<double>::filled(e1.rows, e1.cols, kInf);
  for (size_t k = 0; k < e1.values.size(); ++k) {
    double v = e1.values[k] - (g && k < g->values.size() ? g->values[k] : 0.0);
    // A NaN from the grind gives way to the kept envelope, because std::max with NaN as its first
    // argument would return the NaN.
    if (k < e2.values.size() && std::isfinite(e2.values[k])) v = std::isnan(v) ? e2.values[k] : std::max(v, e2.values[k]);
    const bool on_top = k < s.mask.values.size() && s.mask.values[k];
    const bool mine = k < s.labels.values.size() && is_in(s.labels.values[k], covered);
    if (on_top && mine && std::isfinite(v)) out.heights.values[k] = v;
  }
  return out;
}

// Mesh route: moves outer vertices down to the limit and keeps faces and labels, so vertex indices
// stay valid for the caller. With bad parameters, nothing to shape or no search tree for the
// model, the result is the shell unchanged with a lowered count of zero.
ShapedShell shape_shell(const qv_mesh::TriMesh& shell, const qv_mesh::TriMesh& model, const Bite& b, Arch arch,
                        std::span<const Label> covered, const ShapingParams& p) {
  ShapedShell out{shell, b.report, std::nullopt, 0};
  if (check_params(p) || !needs_shaping(b, arch, p)) return out;
  const size_t nv = shell.vertices.size();
  std::vector<Vec3> x(nv);
  for (size_t i = 0; i < nv; ++i) x[i] = {double(shell.vertices[i][0]), double(shell.vertices[i][1]), double(shell.vertices[i][2])};
  auto bvh = qv_geom::bvh::Bvh::build(model);
  if (!bvh) return out;
  const auto hits = bvh->closest_points(shell.vertices, std::numeric_limits<float>::infinity());
  const std::vector<Vec3> n = vertex_normals(x, shell.faces);
  std::vector<bool> inner(nv);
  std::vector<Vec3> inner_points;
  for (size_t i = 0; i < nv; ++i) {
    // A vertex is inner when the nearest model point lies in front of it along its normal, or
    // within 0.05 of it. The distance test catches vertices touching the model, where the
    // direction to it says little.
    double s = 0.0;
    if (hits[i]) {
      const auto& q = hits[i]->point;
      s = dot(sub({double(q[0]), double(q[1]), double(q[2])}, x[i]), n[i]);
    }
    inner[i] = s > 0.0 || (hits[i] && hits[i]->distance <= 0.05f);
    if (inner[i]) inner_points.push_back(x[i]);
  }
  const ShapingLimit lim = shape_limit(inner_points, b, arch, covered, p);
  // Grid::sample gives up on a cell with an infinite corner, so unlimited cells get a huge finite
  // height. A corner weight of just 0.01 then adds 1e7 to the blend, which lifts the limit far
  // above the vertex.
  const Raster<double> f = lim.heights.map([](double v) { return std::isfinite(v) ? v : 1.0e9; });
  std::vector<size_t> cand;
  std::vector<Vec3> cand_x;
  for (size_t i = 0; i < nv; ++i)
    if (!inner[i] && n[i][2] > 0.3) {
      cand.push_back(i);
      cand_x.push_back(x[i]);
    }
  // Off the grid the fill is +infinity, so such a vertex fails the 1e8 test below and stays where
  // it is.
  const std::vector<double> limits = lim.grid.sample(f, cand_x, kInf, std::nullopt);
  std::vector<size_t> lowered;
  std::vector<Vec3> lowered_x;
  for (size_t k = 0; k < cand.size(); ++k)
    if (limits[k] < 1e8 && x[cand[k]][2] > limits[k] + 1e-6) {
      lowered.push_back(cand[k]);
      lowered_x.push_back(x[cand[k]]);
    }
  std::vector<Vec3> y = x;
  if (!lowered.empty()) {
    // The same raster and positions gave finite limits above, so the -infinity fill does not come
    // up here.
    const std::vector<double> l2 = lim.grid.sample(f, lowered_x, -kInf, std::nullopt);
    for (size_t k = 0; k < lowered.size(); ++k) y[lowered[k]][2] = l2[k];
    // Lowering straight down can bring a vertex too close to a sloping part of the model, so the
    // distance is measured again and the shortfall is added back in z. Dividing by the normal's z
    // turns a distance along the normal into a vertical one, with 0.5 as the floor to limit the
    // lift. With t = 0.6, a distance of 0.5 and a normal z of 0.8 the vertex rises by 0.125.
    const double t = nan_min(p.occlusal.min_thickness_mm, b.thickness) + p.clearance_mm;
    std::vector<qv_mesh::Vec3f> qy;
    qy.reserve(lowered.size());
    for (size_t o : lowered) qy.push_back({float(y[o][0]), float(y[o][1]), float(y[o][2])});
    const auto h2 = bvh->closest_points(qy, std::numeric_limits<float>::infinity());
    for (size_t k = 0; k < lowered.size(); ++k)
      if (h2[k] && double(h2[k]->distance) < t)
        y[lowered[k]][2] += (t - double(h2[k]->distance)) / std::max(n[lowered[k]][2], 0.5);
    // Radius zero makes this the height of the inner surface itself, so the difference below is
    // the vertical thickness left under a lowered vertex.
    const Raster<double> e = envelope(inner_points, 0.0, lim.grid, std::nullopt, false).heights;
    const std::vector<double> es = lim.grid.sample(e, lowered_x, -kInf, std::nullopt);
    std::vector<double> w;
    for (size_t k = 0; k < lowered.size(); ++k) {
      const double v = y[lowered[k]][2] - es[k];
      if (std::isfinite(v)) w.push_back(v);
    }
    if (!w.empty()) {
      std::sort(w.begin(), w.end());
      // Interpolates linearly between sorted neighbours. With five values the 0.05 quantile sits
      // at rank 0.2, a fifth of the way from the first to the second.
      auto quantile = [&](double q) {
        const double r = q * double(w.size() - 1);
        const auto a = size_t(std::floor(r));
        const size_t bb = std::min(a + 1, w.size() - 1);
        return round2(w[a] + (w[bb] - w[a]) * (r - double(a)));
      };
      out.thickness_stats = std::pair{quantile(0.05), quantile(0.5)};
    }
    out.lowered = lowered.size();
  }
  std::vector<qv_mesh::Vec3f> v32(nv);
  for (size_t i = 0; i < nv; ++i) v32[i] = {float(y[i][0]), float(y[i][1]), float(y[i][2])};
  out.mesh = qv_mesh::TriMesh(std::move(v32), shell.faces);
  out.mesh.vertex_labels = shell.vertex_labels;
  return out;
}

// Field route. An empty optional means there is nothing to cut, and `model` is then untouched.
// Otherwise `model` is shifted in place into the protection zone, so the caller no longer holds
// the original field afterwards.
std::expected<std::optional<OcclusalCutter>, qv_geom::GeomError> shape_cutter(
    qv_geom::sdf::SdfGrid& model, double clearance, const Bite& b, Arch arch, std::span<const Label> covered,
    const ShapingParams& params, const Mat4& pose, std::span<const KeepBox> keep_boxes,
    const qv_geom::sdf::SdfGrid& shell) {
  using qv_geom::sdf::SdfGrid;
  if (auto e = check_params(params)) return std::unexpected(qv_geom::GeomError::invalid(e->text));
  if (!std::isfinite(clearance) || clearance < 0.0 || clearance > 5.0)
    return std::unexpected(qv_geom::GeomError::invalid(
        fmt::format("clearance_mm must be between 0 and 5 mm, got {}", qv_base::num_plain(clearance))));
  if (!needs_shaping(b, arch, params)) return std::optional<OcclusalCutter>{};
  const auto x = float(clearance);
  // Half a voxel either side of the clearance level picks a thin layer of voxels around the
  // surface where the shell's inner side lies.
  const float h = 0.5f * model.voxel_size;
  struct Sample {
    qv_geom::sdf::IVec3 c;
    qv_mesh::Vec3f p;
    float d;
  };
  std::vector<Sample> samples;
  qv_geom::sdf::ops::for_each_voxel(model.store, [&](const qv_geom::sdf::IVec3& c, float v) {
    const float d = v - x;
    if (!(std::fabs(d) <= h)) return;
    samples.push_back({c,
                       {model.origin[0] + model.voxel_size * float(c[0]), model.origin[1] + model.voxel_size * float(c[1]),
                        model.origin[2] + model.voxel_size * float(c[2])},
                       d});
  });
  const std::vector<Vec3> points = qv_jobs::par_map(samples.size(), 1024, [&](size_t i) {
    const Sample& s = samples[i];
    // By index, so the field is read at the six neighbours only: a voxel
    // and a half from the level at most.
    const qv_mesh::Vec3f g = model.lattice_gradient(s.c);
    // The point slides along the gradient onto the level. With voxel 0.1 and clearance 0.1, a
    // value of 0.13 gives d = 0.03 and a step of 0.03 back. A zero gradient makes the inverse
    // infinite, and the voxel then stays in place instead of turning into NaN.
    const float len = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    const float inv = 1.0f / len;
    const qv_mesh::Vec3f n = std::isfinite(inv) && inv > 0.0f ? qv_mesh::Vec3f{g[0] * inv, g[1] * inv, g[2] * inv}
                                                               : qv_mesh::Vec3f{0.0f, 0.0f, 0.0f};
    const qv_mesh::Vec3f q{s.p[0] - n[0] * s.d, s.p[1] - n[1] * s.d, s.p[2] - n[2] * s.d};
    return transform_point(pose, {double(q[0]), double(q[1]), double(q[2])});
  });
  ShapingLimit lim = shape_limit(points, b, arch, covered, params);
  // Cells whose centre lies in a keep box, edges included, become unlimited, so the solid leaves
  // them out. The boxes are tested in the bite frame's x and y alone; their z plays no part.
  if (lim.grid.nx != 0 && lim.grid.ny != 0 && !keep_boxes.empty())
    for (size_t i = 0; i < lim.grid.nx; ++i)
      for (size_t j = 0; j < lim.grid.ny; ++j) {
        const Vec2 c = lim.grid.centre(i, j);
        for (const KeepBox& k : keep_boxes)
          if (k.min[0] <= c[0] && c[0] <= k.max[0] && k.min[1] <= c[1] && c[1] <= k.max[1]) {
            lim.heights.values[i * lim.grid.ny + j] = kInf;
            break;
          }
      }
  const auto limited = size_t(std::count_if(lim.heights.values.begin(), lim.heights.values.end(),
                                            [](double v) { return std::isfinite(v); }));
  // The solid reaches 5 mm plus the shell's thickness above the highest limit. No solid means no
  // cell has four finite corners.
  std::optional<qv_mesh::TriMesh> solid = cut_solid(lim, params.shell_thickness_mm + 5.0);
  if (!solid) return std::optional<OcclusalCutter>{};
  const Mat4 inv = [&] {
    // Rigid inverse: transposed rotation, translation -R^T t.
    Mat4 m{};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) m[size_t(4 * c + r)] = pose[size_t(4 * r + c)];
    for (int r = 0; r < 3; ++r)
      m[size_t(12 + r)] = -((m[size_t(r)] * pose[12] + m[size_t(4 + r)] * pose[13]) + m[size_t(8 + r)] * pose[14]);
    m[15] = 1.0;
    return m;
  }();
  auto source = std::make_shared<CutterSource>();
  CutterSource& src = *source;
  // Must run before the next loop, which moves the vertices out of the bite frame that
  // CutterSide::inside compares in.
  src.side.top = -kInf;
  for (const qv_mesh::Vec3f& v : solid->vertices) src.side.top = std::max(src.side.top, double(v[2]));
  for (qv_mesh::Vec3f& v : solid->vertices) {
    const Vec3 q = transform_point(inv, {double(v[0]), double(v[1]), double(v[2])});
    v = {float(q[0]), float(q[1]), float(q[2])};
  }
  auto eff = sb::check_params(shell.voxel_size, shell.band);
  if (!eff) return std::unexpected(eff.error());
  if (auto c = solid->check(); !c) return std::unexpected(qv_geom::GeomError::from_mesh(c.error()));
  src.solid = std::move(*solid);
  // The tree and normals follow the move into the shell's frame, because field measures distances
  // there.
  auto tree = sb::Bvh::build(src.solid);
  if (!tree) return std::unexpected(tree.error());
  src.tree = std::move(*tree);
  src.normals.emplace(src.solid);
  src.side.heights = lim.heights;
  src.side.grid = lim.grid;
  src.side.pose = pose;
  src.voxel = shell.voxel_size;
  src.band = *eff;
  src.origin = shell.origin;
  OcclusalCutter out{SdfGrid{}, limited, nullptr, {}};
  // Nothing is sampled yet, so this takes the shell's full set of blocks and tiles.
  const std::vector<IVec3> keys = fresh_keys(shell, out.sampled);
  std::optional<SdfGrid> cutter(src.field(keys));
  for (const IVec3& k : keys) out.sampled.insert(qv_geom::sdf::pack(k));
  const double offset = double(x) + lim.kept_thickness_mm;
  const bool same_lattice = model.voxel_size == cutter->voxel_size && model.origin == cutter->origin;
  // The samples were read from this field earlier, so the shift has to come after them. It covers
  // the clearance plus the kept thickness, which the cutter must not enter.
  if (auto r = model.shift(float(offset)); !r) return std::unexpected(r.error());
  std::optional<SdfGrid> zone;
  if (same_lattice) {
    if (auto r = cutter->subtract(model); !r) return std::unexpected(r.error());
  } else {
    // The protection zone is rebuilt on the cutter's lattice: a field of
    // another voxel cannot be subtracted directly.
    qv_mesh::TriMesh zone_mesh = model.to_mesh();
    if (!zone_mesh.faces.empty()) {
      auto z = SdfGrid::from_mesh(zone_mesh, cutter->voxel_size, cutter->band);
      if (!z) return std::unexpected(z.error());
      if (auto r = cutter->subtract(*z); !r) return std::unexpected(r.error());
      zone = std::move(*z);
    }
  }
  // A later cover samples blocks beyond the shell's: the zone is kept on
  // those where the cutter is not empty space.
  if (const SdfGrid* z = same_lattice ? &model : zone ? &*zone : nullptr) {
    const float reach = src.block_reach();
    // Relies on the shell's keys being in `sampled` already: those blocks have had the zone
    // subtracted, so keeping them again would waste memory.
    const auto wanted = [&](const IVec3& k) {
      if (out.sampled.contains(qv_geom::sdf::pack(k))) return false;
      const qv_mesh::Vec3f c = src.centre(k);
      return src.tree->closest_point(c, reach).has_value() || src.side.inside(c);
    };
    // One byte per block, since neighbouring elements of a vector<bool> share storage and parallel
    // writes to them would race.
    const std::vector<uint8_t> keep = qv_jobs::par_map(z->store.blocks.size(), 64, [&](size_t n) {
      return uint8_t(wanted(z->store.blocks[n]));
    });
    // The kept blocks are copied, as `z` may point at the caller's model while the source lives on
    // with the cutter. Keys and their 512 values are appended in the same order and must stay
    // paired.
    std::vector<IVec3> blocks, tiles;
    qv_geom::sdf::Values values;
    for (size_t n = 0; n < keep.size(); ++n) {
      if (!keep[n]) continue;
      blocks.push_back(z->store.blocks[n]);
      const float* v = z->store.block_values(uint32_t(n));
      values.insert(values.end(), v, v + 512);
    }
    for (const IVec3& k : z->store.sorted_tiles())
      if (wanted(k)) tiles.push_back(k);
    SdfGrid kept;
    kept.voxel_size = z->voxel_size;
    kept.origin = z->origin;
    kept.band = z->band;
    kept.exact = z->exact;
    kept.store = qv_geom::sdf::Store(std::move(blocks), std::move(values), tiles);
    src.zone = std::move(kept);
  }
  out.grid = std::move(*cutter);
  out.source = std::move(source);
  return std::optional<OcclusalCutter>(std::move(out));
}

// Returns the number of limited cells, or zero with the shell untouched when there is no cutter.
// `model` is altered as shape_cutter describes.
std::expected<size_t, qv_geom::GeomError> shape_field(qv_geom::sdf::SdfGrid& shell, qv_geom::sdf::SdfGrid& model,
                                                      double clearance, const Bite& bite, Arch arch,
                                                      std::span<const Label> covered, const ShapingParams& params,
                                                      const Mat4& pose, std::span<const KeepBox> keep_boxes) {
  auto c = shape_cutter(model, clearance, bite, arch, covered, params, pose, keep_boxes, shell);
  if (!c) return std::unexpected(c.error());
  if (!*c) return size_t(0);
  if (auto r = shell.subtract((*c)->grid); !r) return std::unexpected(r.error());
  return (*c)->limited_cells;
}

// Meshes the finite heights as a solid with a flat floor `depth` below the lowest one. Cells with
// four finite corners take part, and without one there is no solid. Three rows by two columns of
// finite heights give two cells: 12 vertices, 8 triangles on top and bottom and 12 on the six
// outer sides.
std::optional<qv_mesh::TriMesh> height_solid(const Raster<double>& hr, const Grid& grid, double depth) {
  double m = kInf;
  for (double v : hr.values)
    if (std::isfinite(v) && v < m) m = v;
  if (!(m < kInf)) return std::nullopt;
  const auto floor_z = float(m - depth);
  const size_t rows = hr.rows, cols = hr.cols;
  if (rows < 2 || cols < 2 || hr.values.size() < rows * cols) return std::nullopt;
  constexpr uint32_t kNone = 0xffffffffu;
  std::vector<uint32_t> top(rows * cols, kNone), bottom(rows * cols, kNone);
  std::vector<qv_mesh::Vec3f> verts;
  std::vector<qv_mesh::Face> faces;
  auto fin = [&](size_t i, size_t j) { return std::isfinite(hr.values[i * cols + j]); };
  auto complete = [&](size_t i, size_t j) { return fin(i, j) && fin(i + 1, j) && fin(i + 1, j + 1) && fin(i, j + 1); };
  // Creates a vertex on first use and returns the same index afterwards, so neighbouring cells
  // share corners and leave no seams.
  auto vertex = [&](std::vector<uint32_t>& map, size_t i, size_t j, float z) {
    uint32_t& v = map[i * cols + j];
    if (v == kNone) {
      v = uint32_t(verts.size());
      const Vec2 c = grid.centre(i, j);
      verts.push_back({float(c[0]), float(c[1]), z});
    }
    return v;
  };
  for (size_t i = 0; i + 1 < rows; ++i)
    for (size_t j = 0; j + 1 < cols; ++j) {
      if (!complete(i, j)) continue;
      auto hgt = [&](size_t a, size_t b2) { return hr.values[a * cols + b2]; };
      const uint32_t t00 = vertex(top, i, j, float(hgt(i, j))), t10 = vertex(top, i + 1, j, float(hgt(i + 1, j))),
                     t11 = vertex(top, i + 1, j + 1, float(hgt(i + 1, j + 1))),
                     t01 = vertex(top, i, j + 1, float(hgt(i, j + 1)));
      const uint32_t b00 = vertex(bottom, i, j, floor_z), b10 = vertex(bottom, i + 1, j, floor_z),
                     b11 = vertex(bottom, i + 1, j + 1, floor_z), b01 = vertex(bottom, i, j + 1, floor_z);
      // CutterSide::inside repeats this choice of diagonal; change both together.
      if (std::fabs(hgt(i + 1, j) - hgt(i, j + 1)) >= std::fabs(hgt(i + 1, j + 1) - hgt(i, j))) {
        faces.push_back({t00, t10, t11});
        faces.push_back({t00, t11, t01});
      } else {
        faces.push_back({t00, t10, t01});
        faces.push_back({t10, t11, t01});
      }
      faces.push_back({b00, b11, b10});
      faces.push_back({b00, b01, b11});
      // A wall goes up where the neighbouring cell is absent, as sides between two complete cells
      // lie inside the solid. The bounds test comes first in each of the four cases and keeps
      // complete() from reading past the raster.
      if (j == 0 || !complete(i, j - 1)) {
        faces.push_back({t00, b00, b10});
        faces.push_back({t00, b10, t10});
      }
      if (!(i + 2 < rows) || !complete(i + 1, j)) {
        faces.push_back({t10, b10, b11});
        faces.push_back({t10, b11, t11});
      }
      if (!(j + 2 < cols) || !complete(i, j + 1)) {
        faces.push_back({t11, b11, b01});
        faces.push_back({t11, b01, t01});
      }
      if (i == 0 || !complete(i - 1, j)) {
        faces.push_back({t01, b01, b00});
        faces.push_back({t01, b00, t00});
      }
    }
  if (faces.empty()) return std::nullopt;
  return qv_mesh::TriMesh(std::move(verts), std::move(faces));
}

// Builds the solid above the limit by meshing the negated heights and mirroring the result. With
// limits of 2 and 3 and a depth of 6, the negated floor is at -9 and becomes a flat ceiling at 9.
std::optional<qv_mesh::TriMesh> cut_solid(const ShapingLimit& limit, double depth) {
  const Raster<double> n = limit.heights.map([](double v) { return -v; });
  std::optional<qv_mesh::TriMesh> s = height_solid(n, limit.grid, depth);
  if (!s) return s;
  for (qv_mesh::Vec3f& v : s->vertices) v[2] = -v[2];
  // Mirroring in z turns the triangles inside out; swapping two corners makes them face outwards
  // again.
  for (qv_mesh::Face& f : s->faces) std::swap(f[1], f[2]);
  return s;
}

std::optional<qv_mesh::TriMesh> envelope_solid(const Surface& surface, double depth) {
  return height_solid(surface.top, surface.grid, depth);
}

}  // namespace qva_algo::aligner_bite::occlusal
