// Downsampling, selections and the neighbour index of a cloud.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common.hpp"
#include "qv_geom/mc.hpp"

namespace qv_geom::cloud {

using namespace detail;

namespace {
// Converting an out-of-range or NaN float to int32_t is undefined, so those cases are handled
// first. The upper test uses >= because 2^31 is a float but INT32_MAX is not; -2^31 itself fits
// and is converted.
inline int32_t sat_i32(float x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483648.0f) return INT32_MAX;
  if (x < -2147483648.0f) return INT32_MIN;
  return int32_t(x);
}
}  // namespace

// Averages the finite points of each cubic cell of edge s. Output follows the order in which cells
// are first met. An unusable s returns the cloud unchanged, and attribute lists whose length
// differs from the point count are left out of the result.
PointCloud voxel_downsample(const PointCloud& cloud, float s) {
  if (!(std::isfinite(s) && s > 0.0f)) return cloud;
  const float r = 1.0f / s;
  const size_t n = cloud.points.size();
  const auto* normals = per_point(cloud.normals, n);
  const auto* colors = per_point(cloud.colors, n);
  struct Acc {
    Vec3f pos{0, 0, 0};
    Vec3f nrm{0, 0, 0};
    uint64_t col[3] = {0, 0, 0};  // 64-bit: no voxel can overflow them
    uint32_t count = 0;
  };
  std::vector<Acc> acc;
  mc::FlatIndex<mc::Vec3i> slots;
  slots.reserve(n / 4);
  for (size_t i = 0; i < n; ++i) {
    const Vec3f& p = cloud.points[i];
    if (!finite3(p)) continue;
    // Floor, not truncation, keeps cells equal in width around zero: with s = 0.5, 0.3 falls in
    // cell 0 and -0.3 in cell -1.
    const mc::Vec3i key{sat_i32(std::floor(p[0] * r)), sat_i32(std::floor(p[1] * r)), sat_i32(std::floor(p[2] * r))};
    const uint32_t slot = slots.insert(key, uint32_t(acc.size()));
    // A slot equal to the current size means the key is new, so its accumulator must be appended
    // before it is used.
    if (slot == acc.size()) acc.emplace_back();
    Acc& a = acc[slot];
    for (int c = 0; c < 3; ++c) a.pos[c] += p[c];
    a.count += 1;
    if (normals)
      for (int c = 0; c < 3; ++c) a.nrm[c] += (*normals)[i][c];
    if (colors)
      for (int c = 0; c < 3; ++c) a.col[c] += (*colors)[i][c];
  }
  PointCloud out;
  out.points.reserve(acc.size());
  if (normals) out.normals.emplace().reserve(acc.size());
  if (colors) out.colors.emplace().reserve(acc.size());
  for (const Acc& a : acc) {
    const float cnt = float(a.count);
    out.points.push_back({a.pos[0] / cnt, a.pos[1] / cnt, a.pos[2] / cnt});
    // Normals that cancel out yield a zero vector.
    if (normals) out.normals->push_back(unit_or_zero(a.nrm));
    if (colors) {
      qv_mesh::Rgb c;
      // Adding half the count rounds to nearest: 10 and 11 sum to 21, and (21 + 1) / 2 = 11.
      for (int k = 0; k < 3; ++k) c[k] = uint8_t((a.col[k] + a.count / 2) / a.count);
      out.colors->push_back(c);
    }
  }
  return out;
}

std::vector<uint32_t> select_in_aabb(const PointCloud& cloud, const Vec3f& a, const Vec3f& b) {
  Vec3f lo, hi;
  // The corners may come in any order, as each axis is sorted separately. Faces count as inside.
  for (int c = 0; c < 3; ++c) {
    lo[c] = a[c] < b[c] ? a[c] : b[c];
    hi[c] = a[c] > b[c] ? a[c] : b[c];
  }
  return select(cloud, [&](const Vec3f& p) {
    return lo[0] <= p[0] && lo[1] <= p[1] && lo[2] <= p[2] && p[0] <= hi[0] && p[1] <= hi[1] && p[2] <= hi[2];
  });
}

std::vector<uint32_t> select_in_sphere(const PointCloud& cloud, const Vec3f& centre, float radius) {
  const float r2 = radius * radius;
  return select(cloud, [&](const Vec3f& p) {
    const Vec3f d{p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
    return dot3(d, d) <= r2;
  });
}

std::vector<uint32_t> select_by_plane(const PointCloud& cloud, const Vec3f& point, const Vec3f& normal) {
  const Vec3f n = unit_or_zero(normal);
  // A zero or non-finite normal becomes zero here and selects nothing.
  if (n[0] == 0.0f && n[1] == 0.0f && n[2] == 0.0f) return {};
  return select(cloud, [&](const Vec3f& p) {
    const Vec3f d{p[0] - point[0], p[1] - point[1], p[2] - point[2]};
    // Strict, so points on the plane itself are not selected.
    return dot3(d, n) > 0.0f;
  });
}

knn::KnnIndex index_of(std::span<const Vec3f> points) {
  const float far = std::bit_cast<float>(0x7e7fffffu);
  std::vector<Vec3f> copy(points.begin(), points.end());
  // Non-finite points are moved, not dropped, so that index entries keep the numbering of the
  // cloud.
  for (auto& p : copy)
    if (!finite3(p)) p = {far, far, far};
  if (auto idx = knn::KnnIndex::build(copy)) return std::move(*idx);
  // If the build fails, callers get an index over no points; only a failure of that one too ends
  // the process.
  auto empty = knn::KnnIndex::build(std::span<const Vec3f>{});
  if (!empty) {
    std::fputs("empty index\n", stderr);
    std::abort();
  }
  return std::move(*empty);
}

}  // namespace qv_geom::cloud
