/*
 * Checks the volume's parameters, scales camera intrinsics and samples the stored distances. Reads
 * form a chain: gradient samples through trilinear, which asks corners for the eight voxels around
 * a point, and corners reads one block directly or goes through voxel for each corner. A missing
 * block or a zero weight at a corner makes the sample an empty optional, which keeps unobserved
 * space apart from a real distance. Sample positions are in voxel units, so callers divide world
 * coordinates by voxel_mm first.
 */
#include <cmath>

#include <fmt/format.h>

#include "common.hpp"
#include "qv_base/numtext.hpp"
#include "qv_geom/tsdf.hpp"

namespace qv_geom::tsdf {

using namespace detail;

std::string TsdfParams::debug() const {
  return fmt::format("TsdfParams {{ voxel_mm: {}, trunc_mm: {}, max_weight: {} }}", qv_base::num_debug(voxel_mm),
                     qv_base::num_debug(trunc_mm), qv_base::num_debug(max_weight));
}

CameraIntrinsics CameraIntrinsics::downscaled(uint32_t factor) const {
  const uint32_t f = factor == 0 ? 1 : factor;
  const float ff = float(f);
  CameraIntrinsics r = *this;
  // Division drops leftover pixels, but a side never falls below 1.
  r.width = std::max<uint32_t>(width / f, 1);
  r.height = std::max<uint32_t>(height / f, 1);
  r.fx = fx / ff;
  r.fy = fy / ff;
  // Pixel centres sit at integer coordinates, so the image edge is at -0.5 and the shift by half a
  // pixel keeps it fixed: cx = 319.5 at factor 2 becomes 159.5.
  r.cx = (cx + 0.5f) / ff - 0.5f;
  r.cy = (cy + 0.5f) / ff - 0.5f;
  return r;
}

TsdfVolume::TsdfVolume(TsdfParams p) : params(p) {
  // The negated test also catches NaN. The voxel size must be settled first, since the truncation
  // distance is derived from it: with 0.3 voxels, a truncation of 0.1 is raised to 0.3 and one of
  // 0 becomes 1.2.
  if (!(std::isfinite(p.voxel_mm) && p.voxel_mm > 0.0f)) params.voxel_mm = 0.3f;
  if (std::isnormal(p.trunc_mm) && p.trunc_mm > 0.0f)
    params.trunc_mm = std::max(p.trunc_mm, params.voxel_mm);
  else
    params.trunc_mm = 4.0f * params.voxel_mm;
}

// Empty only when the block is not allocated. A voxel never observed is returned with weight 0, so
// callers must check the weight.
std::optional<std::pair<float, float>> TsdfVolume::voxel(const Vec3i& v) const {
  const Block* b = block_at(block_of(v));
  if (!b) return std::nullopt;
  const int i = local_of(v);
  return std::pair{b->tsdf[i], b->weight[i]};
}

std::optional<std::array<float, 8>> TsdfVolume::corners(const Vec3i& v) const {
  std::array<float, 8> c;
  // With each local coordinate at most 6, all eight corners share one block and a single lookup is
  // enough. The mask also works for negatives: -1 & 7 is 7.
  if ((v[0] & 7) <= 6 && (v[1] & 7) <= 6 && (v[2] & 7) <= 6) {
    const Block* b = block_at(block_of(v));
    if (!b) return std::nullopt;
    // Corner k has bit 0 for x, bit 1 for y and bit 2 for z, in the x + 8y + 64z layout that
    // update writes.
    static constexpr int kOff[8] = {0, 1, 8, 9, 64, 65, 72, 73};
    const int base = local_of(v);
    for (int k = 0; k < 8; ++k) {
      const int i = base + kOff[k];
      if (!(b->weight[i] > 0.0f)) return std::nullopt;
      c[k] = b->tsdf[i];
    }
    return c;
  }
  // Some corner lies in a neighbouring block: for v = (7, 0, 0), corner 1 is voxel (8, 0, 0).
  for (int k = 0; k < 8; ++k) {
    const Vec3i q{v[0] + (k & 1), v[1] + ((k >> 1) & 1), v[2] + ((k >> 2) & 1)};
    auto s = voxel(q);
    if (!s || !(s->second > 0.0f)) return std::nullopt;
    c[k] = s->first;
  }
  return c;
}

namespace {
inline float lerp(float a, float b, float t) { return (b - a) * t + a; }
}  // namespace

std::optional<float> TsdfVolume::trilinear(const Vec3f& q) const {
  const Vec3i base{sat_i32(std::floor(q[0])), sat_i32(std::floor(q[1])), sat_i32(std::floor(q[2]))};
  auto c = corners(base);
  if (!c) return std::nullopt;
  const float fx = q[0] - float(base[0]), fy = q[1] - float(base[1]), fz = q[2] - float(base[2]);
  const float e0 = lerp((*c)[0], (*c)[1], fx), e1 = lerp((*c)[2], (*c)[3], fx);
  const float e2 = lerp((*c)[4], (*c)[5], fx), e3 = lerp((*c)[6], (*c)[7], fx);
  return lerp(lerp(e0, e1, fy), lerp(e2, e3, fy), fz);
}

std::optional<Vec3f> TsdfVolume::gradient(const Vec3f& p) const {
  Vec3f g{};
  bool all = true;
  // Central differences half a voxel to either side. They may need voxels outside the cell of p,
  // so one failed sample drops all three axes.
  for (int a = 0; a < 3 && all; ++a) {
    Vec3f hi = p, lo = p;
    hi[a] += 0.5f;
    lo[a] -= 0.5f;
    auto th = trilinear(hi);
    auto tl = th ? trilinear(lo) : std::nullopt;
    if (!th || !tl) all = false;
    else g[a] = *th - *tl;
  }
  // Falls back to the exact derivative of the trilinear blend, which needs only the cell around p.
  // Each axis takes its four edge differences and blends them along the other two axes.
  if (!all) {
    const Vec3i base{sat_i32(std::floor(p[0])), sat_i32(std::floor(p[1])), sat_i32(std::floor(p[2]))};
    auto cc = corners(base);
    if (!cc) return std::nullopt;
    const auto& c = *cc;
    const float fx = p[0] - float(base[0]), fy = p[1] - float(base[1]), fz = p[2] - float(base[2]);
    const float b0 = (c[1] - c[0]) + ((c[3] - c[2]) - (c[1] - c[0])) * fy;
    const float b1 = (c[5] - c[4]) + ((c[7] - c[6]) - (c[5] - c[4])) * fy;
    const float j0 = (c[2] - c[0]) + ((c[3] - c[1]) - (c[2] - c[0])) * fx;
    const float j1 = (c[6] - c[4]) + ((c[7] - c[5]) - (c[6] - c[4])) * fx;
    const float i0 = (c[4] - c[0]) + ((c[5] - c[1]) - (c[4] - c[0])) * fx;
    const float i1 = (c[6] - c[2]) + ((c[7] - c[3]) - (c[6] - c[2])) * fx;
    g = {lerp(b0, b1, fz), lerp(j0, j1, fz), lerp(i0, i1, fy)};
  }
  const float r = 1.0f / std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
  // A zero gradient makes r infinite and has no direction to return.
  if (!(std::isfinite(r) && r > 0.0f)) return std::nullopt;
  const Vec3f n{g[0] * r, g[1] * r, g[2] * r};
  if (n[0] == 0.0f && n[1] == 0.0f && n[2] == 0.0f) return std::nullopt;
  return n;
}

// All four go together: index holds positions into blocks and keys, and bounds describes the same
// blocks. The parameters stay.
void TsdfVolume::clear() {
  blocks.clear();
  keys.clear();
  index.clear();
  bounds.reset();
}

std::string TsdfVolume::debug() const {
  return fmt::format("TsdfVolume {{ params: {}, blocks: {} }}", params.debug(), blocks.size());
}

}  // namespace qv_geom::tsdf
