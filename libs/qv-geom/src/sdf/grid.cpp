/*
 * Validates grid parameters and reads a finished distance field as interpolated values, slopes,
 * meshes or debug text. World points become lattice coordinates by subtracting the origin and
 * dividing by the voxel size, with the stored values at whole coordinates. gradient is built on
 * sample, while lattice_gradient reads the store directly. Both mesh functions hand the store to
 * mesher::extract and differ in the level. Bad parameters come back as a GeomError, but sample
 * reports an unusable point as NaN.
 */
#include "qv_geom/sdf/grid.hpp"

#include <cmath>

#include <fmt/format.h>

#include "common.hpp"
#include "qv_base/numtext.hpp"
#include "qv_geom/sdf/mesher.hpp"

namespace qv_geom::sdf {

using detail::num;

// Returns the band to use, which is at least 1.5 voxels: voxel size 0.5 with band 0.2 gives 0.75.
// Callers must go on with the result, not with their own argument.
GeomResult<float> build::check_params(float voxel_size, float band) {
  if (!(std::isfinite(voxel_size) && voxel_size > 0.0f))
    return std::unexpected(
        GeomError::invalid(fmt::format("voxel size must be positive, got {}", num(voxel_size))));
  if (!detail::finite_non_negative(band))
    return std::unexpected(GeomError::invalid(
        fmt::format("band must be finite and not negative, got {}", num(band))));
  const float min_band = 1.5f * voxel_size;
  return band > min_band ? band : min_band;
}

GeomResult<SdfGrid> SdfGrid::empty(float voxel_size, float band) {
  auto eff = build::check_params(voxel_size, band);
  if (!eff) return std::unexpected(eff.error());
  SdfGrid g;
  g.voxel_size = voxel_size;
  g.origin = {0.0f, 0.0f, 0.0f};
  g.band = *eff;
  g.exact = true;
  return g;
}

// Blends the eight surrounding voxels along x, then y, then z. With origin 0 and voxel size 0.5, x
// = 1.2 lies at 2.4, so voxels 2 and 3 are mixed with tx = 0.4.
float SdfGrid::sample(const Vec3f& p) const {
  const float qz = (p[2] - origin[2]) / voxel_size;
  if (!std::isfinite(qz)) return NAN;
  const float qx = (p[0] - origin[0]) / voxel_size;
  const float qy = (p[1] - origin[1]) / voxel_size;
  if (!std::isfinite(qx) || !std::isfinite(qy)) return NAN;
  const float fx = std::floor(qx), fy = std::floor(qy), fz = std::floor(qz);
  const float tx = qx - fx, ty = qy - fy, tz = qz - fz;
  // Corners outside the voxel range read +band; the floors are converted only
  // once they are known to fit.
  auto in_range = [](float f) { return f >= float(kVoxelMin) && f <= float(kVoxelMax); };
  const bool ok[3] = {in_range(fx), in_range(fy), in_range(fz)};
  // The 0 for an axis out of range is a filler: v returns the band before using it.
  const int64_t base[3] = {ok[0] ? int64_t(fx) : 0, ok[1] ? int64_t(fy) : 0, ok[2] ? int64_t(fz) : 0};
  auto v = [&](int a, int b, int c) -> float {
    const int64_t idx[3] = {base[0] + a, base[1] + b, base[2] + c};
    // A floor in range is already at least kVoxelMin and the corner offset is 0 or 1, so just the
    // upper end needs a test.
    for (int k = 0; k < 3; ++k)
      if (!ok[k] || idx[k] > kVoxelMax) return band;
    return store.value(IVec3{int32_t(idx[0]), int32_t(idx[1]), int32_t(idx[2])}, band);
  };
  auto lerp = [](float u, float w, float t) { return u + (w - u) * t; };
  const float e00 = lerp(v(0, 0, 0), v(1, 0, 0), tx);
  const float e10 = lerp(v(0, 1, 0), v(1, 1, 0), tx);
  const float e01 = lerp(v(0, 0, 1), v(1, 0, 1), tx);
  const float e11 = lerp(v(0, 1, 1), v(1, 1, 1), tx);
  const float f0 = lerp(e00, e10, ty);
  const float f1 = lerp(e01, e11, ty);
  return lerp(f0, f1, tz);
}

// Central differences over one voxel to either side, so the result is not normalised. A NaN from
// sample carries into the component that used it.
Vec3f SdfGrid::gradient(const Vec3f& p) const {
  const float h = voxel_size;
  const float z0 = 0.0f * h;
  auto at = [&](float dx, float dy, float dz) {
    return sample(Vec3f{p[0] + dx, p[1] + dy, p[2] + dz});
  };
  const float sx1 = at(h, z0, z0), sx0 = at(-h, z0, z0);
  const float sy1 = at(z0, h, z0), sy0 = at(z0, -h, z0);
  const float sz1 = at(z0, z0, h), sz0 = at(z0, z0, -h);
  const float d = h + h;
  return {(sx1 - sx0) / d, (sy1 - sy0) / d, (sz1 - sz0) / d};
}

// Takes voxel indices, not a world point, and needs no interpolation. Each index plus or minus one
// must still fit in int32_t.
Vec3f SdfGrid::lattice_gradient(const IVec3& v) const {
  auto at = [&](int k, int32_t step) {
    IVec3 n = v;
    n[k] += step;
    return store.value(n, band);
  };
  const float d = voxel_size + voxel_size;
  return {(at(0, 1) - at(0, -1)) / d, (at(1, 1) - at(1, -1)) / d, (at(2, 1) - at(2, -1)) / d};
}

// The mesher counts a value as inside when it is below zero, so a voxel holding exactly zero is
// outside.
qv_mesh::TriMesh SdfGrid::to_mesh() const {
  auto [v, f] = mesher::extract(store, band, origin, voxel_size, 0.0f);
  return qv_mesh::TriMesh(std::move(v), std::move(f));
}

// The mesher subtracts the level before testing signs: at level 0.2 a voxel holding 0.1 counts as
// inside, so a positive level moves the surface outwards.
GeomResult<qv_mesh::TriMesh> SdfGrid::to_mesh_at(float level) const {
  if (!std::isfinite(level))
    return std::unexpected(
        GeomError::invalid(fmt::format("iso level must be finite, got {}", num(level))));
  auto [v, f] = mesher::extract(store, band, origin, voxel_size, level);
  return qv_mesh::TriMesh(std::move(v), std::move(f));
}

std::string SdfGrid::debug() const {
  using qv_base::num_debug;
  return fmt::format("SdfGrid {{ voxel_size: {}, origin: [{}, {}, {}], band: {}, blocks: {}, tiles: {} }}",
                     num_debug(voxel_size), num_debug(origin[0]), num_debug(origin[1]),
                     num_debug(origin[2]), num_debug(band), store.blocks.size(), store.tiles.size());
}

}  // namespace qv_geom::sdf
