/*
 * Measures how strongly an aligner is held by the teeth when pulled off along a straight, possibly
 * slanted path. A shear gives the sideways shift per unit of height; lock_of casts a grid of
 * parallel rays along it, marks cells where tooth lies above an aligner face, and erode_lock turns
 * the mask into areas and a depth. removal_lock does this for several shears, path_lock for one on
 * a fine grid, and rigid_lock first picks the best direction on a coarse grid.
 */
#include "qva_algo/trim/removal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_jobs/parallel.hpp"
#include "qva_algo/trim/float_rules.hpp"

namespace qva_algo::trim::removal {
namespace {

struct Tri {
  Vec3 a, b, c;
};

Vec3 corner(const qv_mesh::TriMesh& m, uint32_t v) {
  const auto& p = m.vertices[v];
  return {p[0], p[1], p[2]};
}

// Unit normal of an aligner face; zero length divides by 1; faces naming
// missing vertices have none (they never lock).
std::optional<Vec3> face_normal(const qv_mesh::TriMesh& m, uint32_t f) {
  if (f >= m.faces.size()) return std::nullopt;
  const auto& face = m.faces[f];
  const size_t n = m.vertices.size();
  if (face[0] >= n || face[1] >= n || face[2] >= n) return std::nullopt;
  const Vec3 a = corner(m, face[0]);
  const Vec3 nn = cross(sub(corner(m, face[1]), a), sub(corner(m, face[2]), a));
  const double len = norm(nn);
  return scale(nn, len == 0.0 ? 1.0 : 1.0 / len);
}

std::optional<Lock> lock_of(const qv_mesh::TriMesh& m, const Bvh& abvh, const Bvh* teeth, Vec2 s, double step,
                            double top) {
  double xmin = std::numeric_limits<double>::infinity(), ymin = xmin, xmax = -xmin, ymax = -xmin;
  for (const auto& v : m.vertices) {
    // Slides the vertex along the pull direction down to z = 0, so the limits enclose the slanted
    // footprint.
    const double x = static_cast<double>(v[0]) - static_cast<double>(v[2]) * s[0];
    const double y = static_cast<double>(v[1]) - static_cast<double>(v[2]) * s[1];
    xmin = std::min(xmin, x), xmax = std::max(xmax, x);
    ymin = std::min(ymin, y), ymax = std::max(ymax, y);
  }
  const double sx = (xmax + step - xmin) / step, sy = (ymax + step - ymin) / step;
  // Checked in floating point before any allocation, and NaN fails as well. The exact count is
  // tested again once the axes exist.
  if (!(sx * sy <= static_cast<double>(kMaxLockCells))) return std::nullopt;
  const std::vector<double> xs = arange(xmin, xmax + step, step);
  const std::vector<double> ys = arange(ymin, ymax + step, step);
  const size_t nx = xs.size(), ny = ys.size();
  if (static_cast<uint64_t>(nx) * ny > kMaxLockCells) return std::nullopt;
  // Rays start above the highest aligner vertex. Adding s * c to the grid point makes the ray pass
  // through that point at z = 0.
  const double c = top + 5.0;
  const double len = std::sqrt((s[0] * s[0] + s[1] * s[1]) + 1.0);
  const Vec3 d{-s[0] / len, -s[1] / len, -1.0 / len};
  const qv_mesh::Vec3f df{static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])};
  // One byte per cell lets parallel tasks write their own entries without sharing, which
  // vector<bool> would not allow. Without teeth the mask stays zero.
  std::vector<uint8_t> flags(nx * ny, 0);
  if (teeth) {
    qv_jobs::par_for(nx * ny, 256, [&](size_t k) {
      // The same layout, ix * ny + iy, is used by erode_lock.
      const size_t ix = k / ny, iy = k % ny;
      const qv_mesh::Vec3f o{static_cast<float>(xs[ix] + s[0] * c), static_cast<float>(ys[iy] + s[1] * c),
                             static_cast<float>(c)};
      const auto th = heights(*teeth, o, df, c, 1.0 / len);
      if (th.empty()) return;
      double highest = -std::numeric_limits<double>::infinity();
      for (const auto& [h, f] : th) highest = std::max(highest, h);
      for (const auto& [h, f] : heights(abvh, o, df, c, 1.0 / len)) {
        const auto n = face_normal(m, f);
        // Keeps faces turned against the ray, that is, towards the pull direction.
        if (!n || !(dot(d, *n) < 0.0)) continue;
        // Tooth more than 0.1 higher on the same line blocks the aligner from moving up there. One
        // such face settles the cell.
        if (highest > h + 0.1) {
          flags[k] = 1;
          return;
        }
      }
    });
  }
  return erode_lock(std::move(flags), nx, ny, step);
}

}  // namespace

std::vector<double> arange(double start, double end, double step) {
  // The end is excluded, as in arange(0, 1, 0.3), which gives 0, 0.3, 0.6, 0.9. A NaN or
  // non-positive count gives an empty list.
  const double n = std::ceil((end - start) / step);
  std::vector<double> out;
  if (!(n > 0.0)) return out;
  const auto count = static_cast<size_t>(std::min(n, 1e9));
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (i == 0) out.push_back(start);
    else if (i == 1) out.push_back(start + step);
    else out.push_back(start + static_cast<double>(i) * ((start + step) - start));
  }
  return out;
}

std::vector<std::pair<double, uint32_t>> heights(const Bvh& bvh, const qv_mesh::Vec3f& origin,
                                                 const qv_mesh::Vec3f& dir, double top, double inv_len) {
  std::vector<std::pair<double, uint32_t>> out;
  // Turns distance along the ray into z. This needs top to be the z of the origin and inv_len the
  // downward part of a unit direction: with top 15, inv_len 0.8 and t = 10, z is 7.
  for (const auto& h : bvh.ray_hits(origin, dir, std::numeric_limits<float>::infinity(), 8, 1e-4f))
    out.emplace_back(top - static_cast<double>(h.t) * inv_len, h.tri);
  return out;
}

Lock erode_lock(std::vector<uint8_t> mask, size_t nx, size_t ny, double h) {
  size_t locked = 0;
  // Summing counts cells because the mask holds just 0 and 1.
  for (uint8_t v : mask) locked += v;
  std::vector<uint8_t> deep(mask.size(), 0), next(mask.size(), 0);
  size_t j = 0, r = 0;
  bool any = locked > 0;
  // Peels one layer per pass until nothing is left. A 3 by 3 block away from the edge shrinks to
  // its centre, then vanishes, so r = 2 and the depth at h = 0.15 is 0.3.
  for (;;) {
    if (!any) {
      r = j;
      break;
    }
    // Upper limit on passes, so the reported depth stops at 200 * h.
    if (j == 200) {
      r = 200;
      break;
    }
    any = false;
    for (size_t ix = 0; ix < nx; ++ix)
      for (size_t iy = 0; iy < ny; ++iy) {
        const size_t k = ix * ny + iy;
        // Cells on the grid border go in the first pass, which also keeps the four neighbour reads
        // inside the array.
        const bool keep = mask[k] && ix > 0 && ix + 1 < nx && iy > 0 && iy + 1 < ny && mask[k - ny] &&
                          mask[k + ny] && mask[k - 1] && mask[k + 1];
        next[k] = keep ? 1 : 0;
        any = any || keep;
      }
    std::swap(mask, next);
    ++j;
    // Collects cells that survive more than 0.25 of peeling: from the second pass at h = 0.15,
    // from the first at 0.3.
    if (static_cast<double>(j) * h > 0.25)
      for (size_t k = 0; k < mask.size(); ++k) deep[k] = deep[k] | mask[k];
  }
  size_t dcount = 0;
  for (uint8_t v : deep) dcount += v;
  // Total locked area, deeply locked area and depth, in that order. A cell covers h * h.
  return {num::round2(h * (static_cast<double>(locked) * h)), num::round2(h * (h * static_cast<double>(dcount))),
          num::round2(static_cast<double>(r) * h)};
}

std::vector<std::optional<Lock>> removal_lock(const qv_mesh::TriMesh& aligner, const Bvh& aligner_bvh,
                                              const Bvh* teeth, std::span<const Vec2> shears, double step) {
  std::vector<std::optional<Lock>> out;
  // One result per shear in the same order. An empty aligner has a zero lock, while an unusable
  // step, NaN included, has no result.
  if (aligner.vertices.empty()) return std::vector<std::optional<Lock>>(shears.size(), Lock{});
  if (!(step > 0.0)) return std::vector<std::optional<Lock>>(shears.size(), std::nullopt);
  double top = -std::numeric_limits<double>::infinity();
  for (const auto& v : aligner.vertices)
    if (static_cast<double>(v[2]) > top) top = v[2];
  for (const Vec2& s : shears) out.push_back(lock_of(aligner, aligner_bvh, teeth, s, step, top));
  return out;
}

std::optional<Removal> path_lock(const qv_mesh::TriMesh& aligner, const Bvh& aligner_bvh, const Bvh* teeth,
                                 Vec2 shear) {
  const auto l = removal_lock(aligner, aligner_bvh, teeth, std::span(&shear, 1), 0.15);
  if (!l[0]) return std::nullopt;
  return Removal{*l[0], shear};
}

std::optional<Removal> rigid_lock(const qv_mesh::TriMesh& aligner, const Bvh& aligner_bvh, const Bvh* teeth,
                                  std::span<const Vec2> shears) {
  Vec2 a{0.0, 0.0};
  for (const Vec2& s : shears) a = add(a, s);
  if (!shears.empty()) a = scale(a, 1.0 / static_cast<double>(shears.size()));
  // With hardly any mean shear there is no direction to tilt along, so the tilts go towards +y.
  const double phi = norm(a) > 1e-9 ? std::atan2(a[1], a[0]) : 1.5707963267948966;
  std::vector<Vec2> cand{a};
  for (double deg : {10.0, 15.0, 20.0, 25.0}) {
    // The tangent turns a tilt into shear: 10 degrees gives about 0.176, 25 degrees about 0.466.
    const double t = std::tan(deg * 0.017453292519943295);
    cand.push_back({std::cos(phi) * t, std::sin(phi) * t});
  }
  const auto coarse = removal_lock(aligner, aligner_bvh, teeth, cand, 0.3);
  std::optional<size_t> pick;
  for (size_t i = 0; i < cand.size(); ++i) {
    // Candidates whose grid was too large have no result and are passed over.
    if (!coarse[i]) continue;
    if (!pick) {
      pick = i;
      continue;
    }
    const Lock& c = *coarse[i];
    const Lock& b = *coarse[*pick];
    // Least deep area wins, then least total area. A full tie keeps the earlier candidate, so the
    // mean shear comes before the tilts.
    if (c.deep_mm2 < b.deep_mm2 || (c.deep_mm2 == b.deep_mm2 && c.area_mm2 < b.area_mm2)) pick = i;
  }
  if (!pick) return std::nullopt;
  // The winner is measured again at step 0.15. That needs about four times as many cells, so this
  // can still return nothing after the coarse pass succeeded.
  return path_lock(aligner, aligner_bvh, teeth, cand[*pick]);
}

}  // namespace qva_algo::trim::removal
