#include "qva_algo/shell/grids.hpp"

#include <cmath>
#include <limits>

#include "qv_base/numtext.hpp"
#include "qv_geom/sdf/build.hpp"
#include "qv_jobs/parallel.hpp"
#include "qva_algo/shell/faces.hpp"

namespace qva_algo::shell {

namespace {

double nan_max(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

enum class Read { All, Surface, Outside };

ShellResult<SdfGrid> closed_with_band(const qv_mesh::TriMesh& mesh, double v, double closing, double span,
                                      Read read = Read::All, double inner = 0.0, double outer = 0.0,
                                      double side = 0.0) {
  if (!(v >= kVoxelMin && v <= kVoxelMax)) return std::unexpected(ShellError::voxel_range("voxel_mm", v));
  const double band = (std::ceil(std::max(span, 0.0) / v) + 3.0) * v;
  if (read != Read::All && !std::isnan(closing)) {
    // A voxel and a little: the crossings the mesher reads. A wall outside
    // reads every value there, and inside only what the gradients and
    // crossings at the surface take: the cutter's samples lie within half a
    // voxel of the clearance level and read their six neighbours, a voxel and
    // a half deep. Deeper values reach the wall only more than a voxel off
    // its inner surface, and the surface alone reads nothing deep inside, so
    // for both inside voxels in the empty ball of an inside query are settled
    // too.
    const float r = float(v) * 1.001f;
    qv_geom::sdf::build::Reach reach =
        read == Read::Surface
            ? qv_geom::sdf::build::Reach{r, r, 0.0f, true}
            : qv_geom::sdf::build::Reach{std::numeric_limits<float>::infinity(), 1.75f * r, 0.0f, true};
    if (read == Read::Outside && side > 0.0 && outer - inner > 2.0 * side) {
      reach.outer_above = float(inner + side);
      reach.outer_below = float(outer - side);
    }
    auto g = qv_geom::sdf::build::closed(mesh, float(v), float(band), float(closing), reach);
    if (!g) return std::unexpected(geom(g.error()));
    return std::move(*g);
  }
  auto g = SdfGrid::from_mesh_closed(mesh, float(v), float(band), float(closing));
  if (!g) return std::unexpected(geom(g.error()));
  return std::move(*g);
}

}  // namespace

ShellResult<SdfGrid> closed_grid(const qv_mesh::TriMesh& mesh, double voxel, double closing) {
  return closed_with_band(mesh, voxel, closing, std::isnan(closing) ? 0.0 : closing);
}

ShellResult<SdfGrid> closed_grid_for(const qv_mesh::TriMesh& mesh, double voxel, double closing, double reach) {
  return closed_with_band(mesh, voxel, closing, nan_max(closing, reach));
}

ShellResult<SdfGrid> closed_surface_grid(const qv_mesh::TriMesh& mesh, double voxel, double closing) {
  return closed_with_band(mesh, voxel, closing, std::isnan(closing) ? 0.0 : closing, Read::Surface);
}

ShellResult<SdfGrid> closed_wall_grid(const qv_mesh::TriMesh& mesh, double voxel, double closing, double inner,
                                      double outer, double side) {
  return closed_with_band(mesh, voxel, closing, nan_max(closing, outer), Read::Outside, inner, outer, side);
}

qv_mesh::TriMesh gum_surface(const ShellStage& stage) {
  qv_mesh::TriMesh out;
  if (!stage.gum) return out;
  const qv_mesh::TriMesh& gum = *stage.gum;
  DenseCompaction st(gum.vertices.size());
  st.transform = &stage.to_frame;
  for (size_t f = 0; f < gum.faces.size(); ++f)
    if (f >= stage.cover.size() || !stage.cover[f]) out.faces.push_back(compact_face(gum.faces[f], gum.vertices, st));
  out.vertices = std::move(st.out);
  return out;
}

namespace {

// The open sheet thickened by x: the unsigned distance to it less x, with
// values kept up to `band` outside. A signed field would need a closed
// surface; behind an open sheet it would count everything as inside.
// Given the field it will be united with, a voxel where that field already
// lies at or below every value the sheet could take there keeps the band
// without a query: the union is the same bit for bit. With `middle`, the
// union is read only by side strictly between those values, so a voxel where
// the field and every value the sheet could take lie above its low end, and
// the field below its high end, keeps the band too: the union stays there.
using Middle = std::optional<std::pair<float, float>>;
ShellResult<SdfGrid> thickened_sheet(const qv_mesh::TriMesh& sheet, float voxel, float band, double x,
                                     const SdfGrid* under = nullptr, const Middle& middle = std::nullopt) {
  namespace b = qv_geom::sdf::build;
  if (!std::isfinite(x))
    return std::unexpected(geom(qv_geom::GeomError::invalid("gum clearance must be finite, got " + qv_base::num_plain(x))));
  // The reach sizes the blocks sampled: at most the largest clearance over a coarse voxel.
  if (x > kMaxSheetVoxels * double(voxel))
    return std::unexpected(geom(qv_geom::GeomError::invalid("gum clearance " + qv_base::num_plain(x) +
                                                            " mm is more than " + qv_base::num_plain(kMaxSheetVoxels) +
                                                            " voxels")));
  const auto eff = b::check_params(voxel, band);
  if (!eff) return std::unexpected(geom(eff.error()));
  if (auto c = sheet.check(); !c) return std::unexpected(geom(qv_geom::GeomError::from_mesh(c.error())));
  auto tree = b::Bvh::build(sheet);
  if (!tree) return std::unexpected(geom(tree.error()));
  const float out_band = *eff, xf = float(x), reach = out_band + xf;
  const qv_mesh::Vec3f origin{0.0f, 0.0f, 0.0f};
  auto cands = b::candidate_hits(*tree, origin, voxel, reach);
  if (!cands) return std::unexpected(geom(cands.error()));
  const bool lattice = under && under->voxel_size == voxel && under->origin == origin;
  struct Block {
    qv_geom::sdf::IVec3 at;
    std::vector<float> values;
  };
  std::vector<Block> found = qv_jobs::par_filter_map(cands->size(), 1, [&](size_t i) -> std::optional<Block> {
    const b::CandidateHit& c = (*cands)[i];
    Block blk{c.block, std::vector<float>(512, out_band)};
    bool any = false;
    const auto visit = [&](uint32_t slot, const qv_mesh::Vec3f&, float t, const b::ClosestHit*) {
      const float v = std::min(t - xf, out_band);
      blk.values[slot] = v;
      any = any || v < out_band;
    };
    const uint32_t* on = lattice ? under->store.find(c.block) : nullptr;
    if (on) {
      // A voxel left out takes the value of no hit, so the field must lie at
      // or below that too.
      const float* below = under->store.block_values(*on);
      const float none = std::min(reach - xf, out_band);
      const float lo = middle ? middle->first : 0.0f, hi = middle ? middle->second : 0.0f;
      b::scan_block(*tree, c.block, c.centre, origin, voxel, reach, visit, [&](uint32_t slot, float bound) {
        const float at_least = std::min(bound - xf, none);
        return below[slot] <= at_least || (middle && below[slot] > lo && below[slot] < hi && at_least > lo);
      });
    } else {
      b::scan_block(*tree, c.block, c.centre.distance, origin, voxel, reach, visit);
    }
    if (!any) return std::nullopt;
    return blk;
  });
  std::vector<qv_geom::sdf::IVec3> blocks;
  qv_geom::sdf::Values values;
  blocks.reserve(found.size());
  values.reserve(found.size() * 512);
  for (const Block& blk : found) {
    blocks.push_back(blk.at);
    values.insert(values.end(), blk.values.begin(), blk.values.end());
  }
  SdfGrid g;
  g.voxel_size = voxel;
  g.origin = origin;
  g.band = out_band;
  g.exact = true;
  g.store = qv_geom::sdf::Store(std::move(blocks), std::move(values), {});
  return g;
}

}  // namespace

ShellResult<std::optional<SdfGrid>> gum_sheet(const qv_mesh::TriMesh& gum, float voxel, float band, double x) {
  if (x <= 0.0 || gum.faces.empty()) return std::optional<SdfGrid>{};
  auto s = thickened_sheet(gum, voxel, band, x);
  if (!s) return std::unexpected(s.error());
  return std::optional<SdfGrid>{std::move(*s)};
}

namespace {

ShellResult<std::optional<SdfGrid>> relieved(const SdfGrid& grid, const qv_mesh::TriMesh& gum, double x,
                                             const Middle& middle) {
  if (x <= 0.0 || gum.faces.empty()) return std::optional<SdfGrid>{};
  auto s = thickened_sheet(gum, grid.voxel_size, grid.band, x, &grid, middle);
  if (!s) return std::unexpected(s.error());
  SdfGrid out = grid;
  if (auto r = out.union_(*s); !r) return std::unexpected(geom(r.error()));
  return std::optional<SdfGrid>{std::move(out)};
}

// Whether shell_grid takes the wall from the field's own values.
bool wall_from_values(const SdfGrid& grid, const Design& d) {
  const double v = grid.voxel_size, B = grid.band;
  const float outer = float(d.clearance_mm + d.thickness_mm), inner = float(d.clearance_mm);
  return B >= 1.5 * v + outer && B >= 1.5 * v - inner;
}

}  // namespace

ShellResult<std::optional<SdfGrid>> gum_relieved(const SdfGrid& grid, const qv_mesh::TriMesh& gum, double x) {
  return relieved(grid, gum, x, std::nullopt);
}

ShellResult<SdfGrid> shell_grid(const SdfGrid& grid, const Design& d) {
  const double t = d.thickness_mm, c = d.clearance_mm, v = grid.voxel_size, B = grid.band;
  if (!(t + 1e-6 >= 2.0 * v)) return std::unexpected(ShellError::wall_too_thin(t, v));
  const float outer = float(c + t), inner = float(c);
  if (wall_from_values(grid, d)) {
    auto w = grid.shell(inner, outer);
    if (!w) return std::unexpected(geom(w.error()));
    return std::move(*w);
  }
  const float level = float(std::max(B - 2.0 * v, 0.0));
  auto surf = grid.to_mesh_at(level);
  if (!surf) return std::unexpected(geom(surf.error()));
  if (surf->faces.empty()) {
    auto e = SdfGrid::empty(float(v), float(B));
    if (!e) return std::unexpected(geom(e.error()));
    return std::move(*e);
  }
  auto out = SdfGrid::from_mesh(*surf, float(v), float((std::ceil((outer - level) / v) + 3.0) * v));
  if (!out) return std::unexpected(geom(out.error()));
  if (auto r = out->shift(outer - level); !r) return std::unexpected(geom(r.error()));
  SdfGrid in = grid;
  if (auto r = in.shift(inner); !r) return std::unexpected(geom(r.error()));
  if (auto r = out->subtract(in); !r) return std::unexpected(geom(r.error()));
  return std::move(*out);
}

ShellResult<std::pair<SdfGrid, SdfGrid>> relieved_shell(SdfGrid grid, const qv_mesh::TriMesh& gum, const Design& d,
                                                        double side) {
  // A wall taken from the relieved field's values is as deep there as the
  // field is inside both levels.
  const double inner = d.clearance_mm, outer = d.clearance_mm + d.thickness_mm;
  Middle middle;
  if (side > 0.0 && outer - inner > 2.0 * side && wall_from_values(grid, d))
    middle = std::pair{float(inner + side), float(outer - side)};
  auto r = relieved(grid, gum, d.gum_clearance_mm, middle);
  if (!r) return std::unexpected(r.error());
  SdfGrid base = *r ? std::move(**r) : std::move(grid);
  auto w = shell_grid(base, d);
  if (!w) return std::unexpected(w.error());
  return std::pair{std::move(base), std::move(*w)};
}

namespace {

using D3 = std::array<double, 3>;
using R3 = std::array<D3, 3>;  // rows

D3 unit(const D3& a) {
  const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  return {a[0] / n, a[1] / n, a[2] / n};
}

// Shortest-arc rotation carrying the unit vector a onto +z.
R3 onto_z(const D3& a) {
  if (a[2] >= 1.0) return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  if (a[2] <= -1.0 + 1e-15) return {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};  // half turn about x
  // Rodrigues with k = a x z / |a x z|, cos = a.z.
  const D3 k0 = {a[1], -a[0], 0.0};
  const double s = std::sqrt(k0[0] * k0[0] + k0[1] * k0[1]), c = a[2];
  const D3 k = {k0[0] / s, k0[1] / s, 0.0};
  const double C = 1.0 - c;
  return {{{c + k[0] * k[0] * C, k[0] * k[1] * C - k[2] * s, k[0] * k[2] * C + k[1] * s},
           {k[1] * k[0] * C + k[2] * s, c + k[1] * k[1] * C, k[1] * k[2] * C - k[0] * s},
           {k[2] * k[0] * C - k[1] * s, k[2] * k[1] * C + k[0] * s, c + k[2] * k[2] * C}}};
}

D3 mul(const R3& r, const D3& p) {
  return {(r[0][0] * p[0] + r[0][1] * p[1]) + r[0][2] * p[2], (r[1][0] * p[0] + r[1][1] * p[1]) + r[1][2] * p[2],
          (r[2][0] * p[0] + r[2][1] * p[1]) + r[2][2] * p[2]};
}
D3 mul_t(const R3& r, const D3& p) {
  return {(r[0][0] * p[0] + r[1][0] * p[1]) + r[2][0] * p[2], (r[0][1] * p[0] + r[1][1] * p[1]) + r[2][1] * p[2],
          (r[0][2] * p[0] + r[1][2] * p[1]) + r[2][2] * p[2]};
}

}  // namespace

qv_mesh::TriMesh sweep_prisms(const qv_mesh::TriMesh& mesh, const std::array<double, 3>& axis, double jitter,
                              double outset) {
  const R3 R = onto_z(unit(axis));
  const auto normals = mesh.compute_vertex_normals();
  std::vector<D3> q(mesh.vertices.size());
  double lo = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < q.size(); ++i) {
    const auto& v = mesh.vertices[i];
    const D3 p = mul(R, {v[0], v[1], v[2]});
    const D3 n = mul(R, {normals[i][0], normals[i][1], normals[i][2]});
    q[i] = {p[0] + jitter * 0.37 + outset * n[0], p[1] + jitter * 0.61 + outset * n[1], p[2]};
    if (!std::isnan(q[i][2])) lo = std::min(lo, q[i][2]);
  }
  const double f = lo - 0.05;
  qv_mesh::TriMesh out;
  const std::span<const D3> qs(q);
  const auto push = [&](const D3& p) {
    const D3 w = mul_t(R, p);
    out.vertices.push_back({float(w[0]), float(w[1]), float(w[2])});
  };
  for (const auto& face : mesh.faces) {
    const auto c = face_corners(face, qs);
    const double z = (c[1][0] - c[0][0]) * (c[2][1] - c[0][1]) - (c[1][1] - c[0][1]) * (c[2][0] - c[0][0]);
    if (!(z > 1e-12)) continue;
    const uint32_t b = static_cast<uint32_t>(out.vertices.size());
    for (const D3& p : c) push(p);
    for (const D3& p : c) push({p[0], p[1], f});
    const uint32_t t0 = b, t1 = b + 1, t2 = b + 2, b0 = b + 3, b1 = b + 4, b2 = b + 5;
    for (const qv_mesh::Face& g : {qv_mesh::Face{t0, t1, t2}, {b0, b2, b1}, {t0, b0, b1}, {t0, b1, t1}, {t1, b1, b2},
                                   {t1, b2, t2}, {t2, b2, b0}, {t2, b0, t0}})
      out.faces.push_back(g);
  }
  return out;
}

ShellResult<SdfGrid> blockout_grid(const SdfGrid& grid, const qv_mesh::TriMesh& mesh, const std::array<double, 3>& axis,
                                   double tolerance_mm) {
  const D3 a = unit(axis);
  SdfGrid out = grid;
  if (a[2] >= kVerticalAxis) {
    float floor = std::numeric_limits<float>::infinity();
    for (const auto& v : mesh.vertices)
      if (!std::isnan(v[2])) floor = std::min(floor, v[2]);
    if (!std::isfinite(floor)) return out;
    if (auto r = out.sweep_down(floor); !r) return std::unexpected(geom(r.error()));
    return out;
  }
  const auto prisms = sweep_prisms(mesh, axis, 0.0, tolerance_mm + 0.1 * grid.voxel_size);
  if (prisms.faces.empty()) return out;
  auto pg = SdfGrid::from_mesh(prisms, grid.voxel_size, 3.0f * grid.voxel_size);
  if (!pg) return std::unexpected(geom(pg.error()));
  if (auto r = out.union_(*pg); !r) return std::unexpected(geom(r.error()));
  return out;
}

}  // namespace qva_algo::shell
