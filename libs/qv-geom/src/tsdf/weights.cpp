// Back-projection and per-pixel confidence weights of depth images.
#include <cmath>

#include "common.hpp"
#include "qv_geom/tsdf.hpp"
#include "qv_jobs/parallel.hpp"

namespace qv_geom::tsdf {

using namespace detail;

// Returns camera-space points and, at the same place in the second vector, the pixel index each
// came from.
std::pair<std::vector<Vec3f>, std::vector<size_t>> backproject(std::span<const float> depth,
                                                                const CameraIntrinsics& k, uint32_t stride) {
  std::pair<std::vector<Vec3f>, std::vector<size_t>> out;
  // A stride of 0 would never advance the loops.
  const size_t s = stride == 0 ? 1 : stride;
  if (k.width == 0) return out;
  // A short buffer yields only its complete rows: 1000 values at width 640 give one row.
  const size_t rows = std::min<size_t>(depth.size() / k.width, k.height);
  for (size_t r = 0; r < rows; r += s) {
    const float yn = (float(r) - k.cy) / k.fy;
    for (size_t c = 0; c < k.width; c += s) {
      const size_t i = r * k.width + c;
      const float d = depth[i];
      if (!valid_depth(d)) continue;
      out.first.push_back({((float(c) - k.cx) / k.fx) * d, yn * d, d});
      out.second.push_back(i);
    }
  }
  return out;
}

// Gives each pixel edge ramp times viewing cosine times a squared depth ratio. Pixels that fail a
// test keep 0, which weighted integration skips.
std::vector<float> depth_weights(std::span<const float> depth, const CameraIntrinsics& k,
                                 const DepthWeightParams& p) {
  const size_t n = depth.size();
  std::vector<float> out(n, 0.0f);
  const size_t w = k.width, h = k.height;
  if (w < 3 || h < 3 || n != w * h) return out;
  constexpr size_t kChunk = 4096;

  // Edges: border, holes, pixels next to a hole or a depth jump.
  std::vector<uint8_t> edge(n, 0);
  qv_jobs::par_for(n, kChunk, [&](size_t i) {
    const size_t x = i % w, y = i / w;
    const float z = depth[i];
    // The border test comes first, so the four neighbour indices below stay inside the image.
    if (x == 0 || y == 0 || x + 1 == w || y + 1 == h || !valid_depth(z)) {
      edge[i] = 1;
      return;
    }
    // The allowed jump grows with depth like the width of a pixel: factor 3 at depth 300 and fx
    // 600 allows 1.5.
    const float t = (p.jump_factor * z) / k.fx;
    for (size_t j : {i - 1, i + 1, i - w, i + w}) {
      const float zn = depth[j];
      if (!valid_depth(zn) || std::fabs(zn - z) > t) {
        edge[i] = 1;
        return;
      }
    }
  });

  // City-block distance to the nearest edge pixel, two sweeps.
  std::vector<uint32_t> dist(n);
  // Stands for not reached yet. Adding 1 to it still fits in 32 bits, whereas the largest uint32_t
  // would wrap to 0.
  for (size_t i = 0; i < n; ++i) dist[i] = edge[i] ? 0u : 2147483647u;
  // Carries distances from the left and above; the second sweep carries them from the right and
  // below. Each pixel reads results of the same sweep, so the order matters and the loops stay
  // serial.
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      uint32_t& d = dist[y * w + x];
      if (x > 0) d = std::min(d, dist[y * w + x - 1] + 1);
      if (y > 0) d = std::min(d, dist[(y - 1) * w + x] + 1);
    }
  for (size_t y = h; y-- > 0;)
    for (size_t x = w; x-- > 0;) {
      uint32_t& d = dist[y * w + x];
      if (x + 1 < w) d = std::min(d, dist[y * w + x + 1] + 1);
      if (y + 1 < h) d = std::min(d, dist[(y + 1) * w + x] + 1);
    }
  edge.clear();
  edge.shrink_to_fit();

  // Despite its name this is the smallest cosine accepted: 60 degrees gives 0.5.
  const float cos_max = std::cos(p.max_angle_deg * float(3.14159265358979323846 / 180.0));
  qv_jobs::par_for(n, kChunk, [&](size_t i) {
    const uint32_t d = dist[i];
    // Must precede the unsigned subtraction below. With band 2 and ramp 4, distance 4 weighs 0.5
    // and distance 6 or more weighs 1.
    if (d <= p.edge_band_px) return;
    const float e = p.ramp_px == 0 ? 1.0f : std::min(float(d - p.edge_band_px) / float(p.ramp_px), 1.0f);
    const size_t x = i % w, y = i / w;
    if (x < 2 || y < 2 || x + 2 >= w || y + 2 >= h) return;
    auto point = [&](size_t u, size_t v) -> std::optional<Vec3f> {
      const float s = depth[v * w + u];
      if (!valid_depth(s)) return std::nullopt;
      return Vec3f{s * (float(u) - k.cx) / k.fx, s * (float(v) - k.cy) / k.fy, s};
    };
    // The normal comes from neighbours two pixels away on either side, which damps depth noise; a
    // hole at one of them leaves the weight at 0.
    const auto l = point(x - 2, y), r = point(x + 2, y), a = point(x, y - 2), b = point(x, y + 2);
    if (!l || !r || !a || !b) return;
    const Vec3f hv = qv_mesh::sub(*r, *l), vv = qv_mesh::sub(*b, *a);
    const Vec3f nrm = qv_mesh::cross(vv, hv);
    const Vec3f ray{(float(x) - k.cx) / k.fx, (float(y) - k.cy) / k.fy, 1.0f};
    const float den = std::sqrt(qv_mesh::dot(ray, ray)) * std::sqrt(qv_mesh::dot(nrm, nrm));
    if (!(den > 0.0f)) return;
    // The absolute value makes the normal's sign irrelevant.
    const float ang = std::fabs(qv_mesh::dot(ray, nrm)) / den;
    if (ang < cos_max) return;
    // Falls with the square of depth: reference 300 at depth 600 gives 0.25. It is not capped, so
    // depth 150 gives 4.
    const float q = p.ref_depth_mm / depth[i];
    out[i] = (e * ang) * (q * q);
  });
  return out;
}

}  // namespace qv_geom::tsdf
