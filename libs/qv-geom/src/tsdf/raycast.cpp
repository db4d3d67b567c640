// Ray casting of the fused surface into vertex and normal maps.
#include <bit>
#include <cmath>
#include <limits>

#include "common.hpp"
#include "qv_geom/tsdf.hpp"
#include "qv_jobs/parallel.hpp"

namespace qv_geom::tsdf {

using namespace detail;

namespace {
// Moves t forward by `delta`, by at least one float step: far from the
// origin a small step can round back to t and the march would never end.
inline float advance(float t, float delta) {
  const float n = t + delta;
  // Floats at 16777216 are 2 apart, so adding 0.15 gives t back and the next float, 16777218, is
  // taken.
  return n > t ? n : std::nextafter(t, std::numeric_limits<float>::infinity());
}
}  // namespace

// Marches one ray per pixel and returns world-space hit points and unit normals in row order. A
// pixel without a hit, or whose hit yields no normal, stays NaN in both maps.
std::pair<std::vector<Vec3f>, std::vector<Vec3f>> TsdfVolume::raycast(const CameraIntrinsics& k,
                                                                       const Mat4f& pose_m) const {
  const float nan = std::bit_cast<float>(0x7FC00000u);
  const size_t w = k.width, h = k.height;
  std::pair<std::vector<Vec3f>, std::vector<Vec3f>> maps;
  maps.first.assign(w * h, Vec3f{nan, nan, nan});
  maps.second.assign(w * h, Vec3f{nan, nan, nan});
  if (!bounds || w == 0 || h == 0) return maps;

  const float v = params.voxel_mm, T = params.trunc_mm;
  Vec3f bmin, bmax;
  for (int a = 0; a < 3; ++a) {
    bmin[a] = float(8 * bounds->first[a]) * v;
    // The upper bound is an inclusive block coordinate, hence the extra 8 voxels: last block 1 at
    // 0.5 mm ends at 8 mm.
    bmax[a] = float(8 * bounds->second[a] + 8) * v;
  }
  const Affine pose = pose_affine(pose_m);
  const Vec3f o = pose.t;
  const float B = 8.0f * v, r = 1.0f / v, margin = v * 0.001f, min_step = v * 0.5f;

  qv_jobs::par_for(h, 1, [&](size_t y) {
    Vec3f* vrow = maps.first.data() + y * w;
    Vec3f* nrow = maps.second.data() + y * w;
    const float wy = (float(y) - k.cy) / k.fy;
    for (size_t x = 0; x < w; ++x) {
      const float u = (float(x) - k.cx) / k.fx;
      Vec3f d;
      for (int a = 0; a < 3; ++a) d[a] = (u * pose.c0[a] + wy * pose.c1[a]) + pose.c2[a];
      // With a unit direction, t is a distance in the volume's length unit and can be compared
      // with voxel and truncation sizes.
      const float il = 1.0f / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      const Vec3f dir{d[0] * il, d[1] * il, d[2] * il};
      // A non-finite camera or direction would march without end.
      if (!finite3(dir) || !finite3(o)) continue;
      Vec3f inv;
      float t_far = 0.0f, t_near = 0.0f;
      for (int a = 0; a < 3; ++a) {
        // A zero component gives an infinite inverse. If the origin also lies on a box face, 0 *
        // inf is NaN, which fmin and fmax drop in favour of the other operand.
        inv[a] = 1.0f / dir[a];
        const float t1 = (bmin[a] - o[a]) * inv[a], t2 = (bmax[a] - o[a]) * inv[a];
        t_far = a == 0 ? std::fmax(t1, t2) : std::fmin(t_far, std::fmax(t1, t2));
        t_near = a == 0 ? std::fmin(t1, t2) : std::fmax(t_near, std::fmin(t1, t2));
      }
      if (std::isnan(t_far)) continue;
      float t = std::fmax(t_near, 0.0f);
      // True while s_prev comes from the sample just before this one, with no gap between them.
      bool held = false;
      float t_prev = 0.0f, s_prev = 0.0f;
      while (t_far > t) {
        Vec3f p, g;
        Vec3i i, kb;
        auto locate = [&] {
          for (int a = 0; a < 3; ++a) {
            p[a] = dir[a] * t + o[a];
            g[a] = p[a] * r;
            i[a] = sat_i32(std::floor(g[a]));
            // The arithmetic shift rounds down, so voxel -1 falls in block -1 and not in block 0.
            kb[a] = i[a] >> 3;
          }
        };
        locate();
        bool skipped = false, inside = true;
        // Jumps over unallocated blocks. The larger face distance on an axis is where the ray
        // leaves the block on that axis, and the smallest of the three is the exit; margin then
        // pushes t past the face.
        while (!index.contains(kb)) {
          float s = std::numeric_limits<float>::infinity();
          for (int a = 0; a < 3; ++a) {
            const float lo = float(kb[a]) * B;
            s = std::fmin(s, std::fmax((lo - p[a]) * inv[a], (lo + B - p[a]) * inv[a]));
          }
          s = std::isfinite(s) ? std::fmax(s, 0.0f) : 0.0f;
          t = advance(t, s + margin);
          skipped = true;
          if (!(t_far > t)) {
            inside = false;
            break;
          }
          locate();
        }
        if (!inside) break;
        // A sign change across skipped space is not a surface, so the earlier sample is dropped.
        if (skipped) held = false;
        auto c = corners(i);
        // An unobserved corner leaves no value to interpolate; move one voxel and start afresh.
        if (!c) {
          t = advance(t, v);
          held = false;
          continue;
        }
        const float f[3] = {g[0] - std::floor(g[0]), g[1] - std::floor(g[1]), g[2] - std::floor(g[2])};
        auto lerp = [](float a, float b, float tt) { return (b - a) * tt + a; };
        const float x00 = lerp((*c)[0], (*c)[1], f[0]), x10 = lerp((*c)[2], (*c)[3], f[0]);
        const float x01 = lerp((*c)[4], (*c)[5], f[0]), x11 = lerp((*c)[6], (*c)[7], f[0]);
        const float s = lerp(lerp(x00, x10, f[1]), lerp(x01, x11, f[1]), f[2]);
        if (held && s_prev > 0.0f && s <= 0.0f) {
          // Linear zero crossing: 0.3 at t = 10 and -0.1 at t = 10.4 give th = 10.3.
          const float th = (t - t_prev) * s_prev / (s_prev - s) + t_prev;
          const Vec3f hp{dir[0] * th + o[0], dir[1] * th + o[1], dir[2] * th + o[2]};
          if (auto n = gradient({hp[0] * r, hp[1] * r, hp[2] * r})) {
            vrow[x] = hp;
            nrow[x] = *n;
          }
          break;
        }
        // The first value after a gap is already negative, so the ray is behind a surface and
        // stops without a hit.
        if (!held && s < 0.0f) break;
        t_prev = t;
        s_prev = s;
        held = true;
        // T * s turns the stored fraction back into a distance. Taking 0.8 of it lowers the risk
        // of jumping over a thin surface, and the half-voxel minimum lets the ray cross zero.
        t = advance(t, std::fmax((T * s) * 0.8f, min_step));
      }
    }
  });
  return maps;
}

}  // namespace qv_geom::tsdf
