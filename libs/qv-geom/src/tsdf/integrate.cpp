// Depth integration: block allocation along the truncation band of every
// image, then a projective running-average update of the touched blocks.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common.hpp"
#include "qv_geom/tsdf.hpp"
#include "qv_jobs/parallel.hpp"

namespace qv_geom::tsdf {

using namespace detail;

namespace {

// Largest voxel coordinate touch accepts on an axis, in either direction. Samples beyond it are
// dropped before their block key is packed.
constexpr float kVoxelLimit = 524278.0f;
constexpr size_t kPixelChunk = 4096;
constexpr float kResetFraction = 0.0001f;

// A positive finite weight; NaN and infinities would poison the averages.
inline bool usable_weight(float w) { return w > 0.0f && std::isfinite(w); }

bool intrinsics_finite(const CameraIntrinsics& k) {
  return std::isfinite(k.fx) && std::isfinite(k.fy) && std::isfinite(k.cx) && std::isfinite(k.cy);
}

// Image shape and geometry that integration can use at all: a non-finite
// pose, inverse or intrinsic would turn every sample into NaN.
bool usable_input(std::span<const float> depth, const std::optional<std::span<const float>>& weights,
                  const CameraIntrinsics& k, const Affine& pose, const Affine& inv) {
  // The product is formed in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits.
  if (depth.empty() || depth.size() != uint64_t(k.width) * uint64_t(k.height)) return false;
  if (weights && weights->size() != depth.size()) return false;
  return intrinsics_finite(k) && pose.finite() && inv.finite();
}

}  // namespace

void TsdfVolume::integrate(std::span<const float> depth, const CameraIntrinsics& k, const Mat4f& pose) {
  // Without weights every valid depth pixel counts as 1.0.
  update(depth, std::nullopt, k, pose, false);
}

void TsdfVolume::integrate_weighted(std::span<const float> depth, std::span<const float> weights,
                                    const CameraIntrinsics& k, const Mat4f& pose) {
  // A weight image of another size makes the whole call a silent no-op.
  if (weights.size() != depth.size()) return;
  update(depth, weights, k, pose, false);
}

// Undoes an earlier integrate_weighted, so it needs the same depth, weights, intrinsics and pose.
// The inverse holds only for voxels whose weight was not capped at max_weight in between.
void TsdfVolume::deintegrate_weighted(std::span<const float> depth, std::span<const float> weights,
                                      const CameraIntrinsics& k, const Mat4f& pose) {
  if (weights.size() != depth.size()) return;
  update(depth, weights, k, pose, true);
}

// Returns the positions, in blocks and keys, of the blocks hit by samples along the truncation
// band. With allocate set, missing blocks are created; without it they are left out of the result.
std::vector<uint32_t> TsdfVolume::touch(std::span<const float> depth, std::optional<std::span<const float>> weights,
                                        const CameraIntrinsics& k, const Mat4f& pose_m, bool allocate) {
  const Affine pose = pose_affine(pose_m);
  if (!usable_input(depth, weights, k, pose, affine_inverse(pose))) return {};
  const size_t n = depth.size();
  auto usable = [&](size_t i) { return valid_depth(depth[i]) && (!weights || usable_weight((*weights)[i])); };

  constexpr float inf = std::numeric_limits<float>::infinity();
  // The smallest usable depth sets the sampling stride below; infinity means that no pixel is
  // usable.
  const float nearest = qv_jobs::par_chunked_reduce<float>(
      n, kPixelChunk, inf,
      [&](size_t b, size_t e) {
        float m = inf;
        for (size_t i = b; i < e; ++i)
          if (usable(i)) m = std::min(m, depth[i]);
        return m;
      },
      [](float a, float b) { return std::min(a, b); });
  if (!std::isfinite(nearest)) return {};

  const float vox = params.voxel_mm, trunc = params.trunc_mm;
  const float h = 8.0f * vox * 0.5f;
  const float footprint = nearest / std::fmax(k.fx, k.fy);
  // Picks a pixel step that spans at most half a block (h) at the nearest depth. With 0.3 mm
  // voxels h is 1.2 mm; at depth 300 and fx = fy = 600 a pixel covers 0.5 mm, so 2.4 is floored to
  // 2. The clamp below keeps the step from being 0.
  uint32_t stride = sat_u32(std::floor(h / footprint));
  stride = std::clamp<uint32_t>(stride, 1, 8);
  // Splits the band into pieces no longer than half a block. With trunc 1.2 and h 1.2 this gives 2
  // steps, hence three samples: d - 1.2, d and d + 1.2.
  const uint32_t steps = std::max<uint32_t>(sat_u32(std::ceil(2.0f * trunc / h)), 2);
  const float inv_vox = 1.0f / vox;
  const float span2 = 2.0f * trunc;

  // Rounds up so the last partial step still gets a row: height 10 with stride 4 visits rows 0, 4
  // and 8.
  const size_t rows = (size_t(k.height) + stride - 1) / stride;
  auto row_keys = qv_jobs::par_map(rows, 1, [&](size_t ri) {
    std::vector<uint64_t> out;
    const size_t r = ri * stride;
    const float yn = (float(r) - k.cy) / k.fy;
    for (size_t c = 0; c < k.width; c += stride) {
      const size_t i = r * k.width + c;
      if (!usable(i)) continue;
      const float d = depth[i];
      const float xn = (float(c) - k.cx) / k.fx;
      for (uint32_t s = 0; s <= steps; ++s) {
        // z is depth along the camera axis, not distance along the ray, which matches how depth
        // images are read here. Near surfaces can put the front of the band behind the camera;
        // those samples are skipped.
        const float z = span2 * float(s) / float(steps) + (d - trunc);
        if (!(z > 0.0f)) continue;
        const Vec3f p = pose.apply({xn * z, yn * z, z});
        const Vec3f g{p[0] * inv_vox, p[1] * inv_vox, p[2] * inv_vox};
        // NaN fails every comparison, so it must be excluded explicitly.
        if (!finite3(g)) continue;
        if (std::max({std::fabs(g[0]), std::fabs(g[1]), std::fabs(g[2])}) > kVoxelLimit) continue;
        // update places voxel i at i * voxel_mm, so rounding, not flooring, finds the voxel
        // nearest to the sample.
        const Vec3i v{sat_i32(std::round(g[0])), sat_i32(std::round(g[1])), sat_i32(std::round(g[2]))};
        out.push_back(mc::pack(block_of(v)));
      }
    }
    // Neighbouring pixels mostly hit the same blocks, so removing duplicates per row keeps the
    // merged list short.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  });
  std::vector<uint64_t> all;
  {
    size_t total = 0;
    for (auto& r : row_keys) total += r.size();
    all.reserve(total);
    for (auto& r : row_keys) all.insert(all.end(), r.begin(), r.end());
  }
  row_keys.clear();
  // Sorting brings equal keys from different rows together for the unique step, and new blocks get
  // their positions in key order, whatever the thread timing.
  qv_jobs::par_sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());

  std::vector<uint32_t> positions;
  positions.reserve(all.size());
  if (!allocate && index.empty()) return {};
  for (uint64_t key : all) {
    const Vec3i b = mc::unpack(key);
    if (allocate) {
      const uint32_t next = uint32_t(blocks.size());
      // A position equal to next means the block was not indexed before. blocks and keys must then
      // both grow by one, because the same position is used in either.
      const uint32_t pos = index.insert(b, next);
      if (pos == next) {
        keys.push_back(b);
        blocks.push_back(std::make_unique<Block>());
        // Inclusive range of block coordinates, which raycast clips its rays against. Only new
        // blocks can widen it.
        if (!bounds) {
          bounds = std::pair{b, b};
        } else {
          for (int a = 0; a < 3; ++a) {
            bounds->first[a] = std::min(bounds->first[a], b[a]);
            bounds->second[a] = std::max(bounds->second[a], b[a]);
          }
        }
      }
      positions.push_back(pos);
    } else if (auto pos = index.find(b)) {
      positions.push_back(*pos);
    }
  }
  return positions;
}

void TsdfVolume::update(std::span<const float> depth, std::optional<std::span<const float>> weights,
                        const CameraIntrinsics& k, const Mat4f& pose_m, bool deintegrate) {
  if (depth.empty() || depth.size() != uint64_t(k.width) * uint64_t(k.height)) return;
  // Only integration may allocate; removing a frame from a block that does not exist has nothing
  // to undo.
  const std::vector<uint32_t> positions = touch(depth, weights, k, pose_m, !deintegrate);
  if (positions.empty()) return;
  // Positions come from a duplicate-free key list, so each block is written
  // by exactly one task.
  const Affine inv = affine_inverse(pose_affine(pose_m));
  const float vox = params.voxel_mm, trunc = params.trunc_mm, max_w = params.max_weight;
  const float inv_trunc = 1.0f / trunc;
  // One voxel along world x moves the camera-space point by this constant, so each row of eight
  // voxels needs a single full transform.
  const Vec3f step{inv.c0[0] * vox, inv.c0[1] * vox, inv.c0[2] * vox};
  const int64_t width = k.width, height = k.height;

  qv_jobs::par_for(positions.size(), 1, [&](size_t pi) {
    const uint32_t pos = positions[pi];
    Block& blk = *blocks[pos];
    const Vec3i b = keys[pos];
    const float x0 = float(8 * b[0]) * vox;
    for (int z = 0; z < 8; ++z) {
      const float wz = float(8 * b[2] + z) * vox;
      for (int y = 0; y < 8; ++y) {
        const float wy = float(8 * b[1] + y) * vox;
        Vec3f q = inv.apply({x0, wy, wz});
        for (int x = 0; x < 8; ++x) {
          // The step comes before every continue in this loop, so a skipped voxel still moves q on
          // for the next one.
          if (x > 0)
            for (int a = 0; a < 3; ++a) q[a] += step[a];
          if (!(q[2] > 0.0f) || !finite3(q)) continue;
          const float iz = 1.0f / q[2];
          // Projects to the nearest pixel. The saturating conversion comes before the range check
          // because casting an out-of-range float to an integer is undefined.
          const int64_t u = sat_i64(std::round((k.fx * q[0]) * iz + k.cx));
          const int64_t r = sat_i64(std::round((k.fy * q[1]) * iz + k.cy));
          if (u < 0 || r < 0 || u >= width || r >= height) continue;
          const size_t i = size_t(r) * size_t(width) + size_t(u);
          const float d = depth[i];
          if (!valid_depth(d)) continue;
          const float w = weights ? (*weights)[i] : 1.0f;
          // Tested again because a touched block also projects onto pixels that touch rejected or
          // stepped over.
          if (!usable_weight(w)) continue;
          const float sdf = d - q[2];
          // Voxels more than trunc behind the surface are hidden from this view and keep their
          // value.
          if (!(sdf >= -trunc)) continue;
          // Positive in front of the surface, capped at 1. With trunc 1.2, an sdf of 0.6 gives 0.5
          // and 3.0 gives 1.
          const float o = std::min(sdf * inv_trunc, 1.0f);
          const int vi = x + 8 * y + 64 * z;
          float& t = blk.tsdf[vi];
          float& W = blk.weight[vi];
          if (!deintegrate) {
            // Weighted mean: t = 0.5 with W = 3 and a new o = -0.5 with w = 1 give 0.25 and W = 4.
            // The cap on W lets later frames keep changing the mean.
            t = (o * w + W * t) / (w + W);
            W = std::min(W + w, max_w);
          } else {
            const float rest = W - w;
            // When almost no weight would remain, or less than none, the division below would blow
            // up rounding errors, so the voxel goes back to unobserved. Otherwise the mean is
            // inverted: t = 0.25, W = 4 less o = -0.5, w = 1 gives 1.5 / 3 = 0.5.
            if (w * kResetFraction >= rest) {
              t = 1.0f;
              W = 0.0f;
            } else {
              t = std::clamp((W * t - w * o) / rest, -1.0f, 1.0f);
              W = rest;
            }
          }
        }
      }
    }
  });
}

}  // namespace qv_geom::tsdf
