/*
 * Builds a triangle mesh from a point cloud by sampling a signed distance field near the points
 * and extracting its zero surface. Usable points and their unit normals are gathered first, then
 * the blocks of 8 x 8 x 8 samples within reach of them are listed, sampled and handed to the
 * polygoniser. Points and normals share one index, as do blocks and samples, so neither pair may
 * be reordered separately. Cancellation is polled between stages and between sampling chunks.
 */
#include "qv_geom/meshing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "qv_base/numtext.hpp"
#include "qv_geom/cloud.hpp"
#include "qv_geom/knn.hpp"
#include "qv_geom/mc.hpp"
#include "qv_jobs/parallel.hpp"

namespace qv_geom::meshing {

namespace {
using Vec3f = qv_mesh::Vec3f;
using mc::Vec3i;

// Converting an out-of-range float to int is undefined behaviour, so values are clamped first and
// NaN becomes 0. The upper test uses 2^31 because float cannot represent 2^31 - 1.
int32_t sat_i32(float x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (x < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return int32_t(x);
}
bool finite3(const Vec3f& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

constexpr size_t kBlockChunk = 256;
constexpr size_t kKeyPiece = 1024;
constexpr float kRangeVoxels = 524270.0f;
}  // namespace

GeomResult<qv_mesh::TriMesh> mesh_from_cloud(const qv_mesh::PointCloud& cloud, const CloudMeshParams& params,
                                             const std::function<bool()>& cancel) {
  const float vox = params.voxel_mm;
  if (!(std::isfinite(vox) && vox > 0.0f))
    return std::unexpected(GeomError::invalid(fmt::format("voxel size {}", qv_base::num_plain(vox))));
  // With 0.5 voxels, a band of 0.2 is raised to 1.0, while zero or a non-finite value selects 1.5.
  const float band = (std::isfinite(params.band_mm) && params.band_mm > 0.0f) ? std::max(params.band_mm, 2.0f * vox)
                                                                              : 3.0f * vox;
  const size_t kk = std::max<uint32_t>(params.k, 1);
  const size_t n = cloud.points.size();

  // Declared at this level because normals may point into it until the filtering loop is done.
  std::optional<std::vector<Vec3f>> estimated;
  const std::vector<Vec3f>* normals = nullptr;
  if (cloud.normals && cloud.normals->size() == n) {
    normals = &*cloud.normals;
  } else {
    qv_mesh::PointCloud copy = cloud;
    cloud::estimate_normals(copy, 12, std::nullopt);
    estimated = std::move(*copy.normals);
    normals = &*estimated;
  }
  if (cancel && cancel()) return std::unexpected(GeomError::cancelled());

  std::vector<Vec3f> pts, nrm;
  for (size_t i = 0; i < n; ++i) {
    const Vec3f& p = cloud.points[i];
    const Vec3f& m = (*normals)[i];
    // Points without a usable position or direction are dropped from both lists together, which
    // keeps pts[i] and nrm[i] paired.
    if (!finite3(p) || !finite3(m) || (m[0] == 0.0f && m[1] == 0.0f && m[2] == 0.0f)) continue;
    const float q = 1.0f / std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    pts.push_back(p);
    nrm.push_back({m[0] * q, m[1] * q, m[2] * q});
  }
  if (pts.size() < 3) return std::unexpected(GeomError::invalid("fewer than three oriented points"));
  const float limit = kRangeVoxels * vox;
  for (const auto& p : pts)
    if (std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])}) + band > limit)
      return std::unexpected(GeomError::invalid("point cloud too large for the voxel size"));

  const float r = 1.0f / vox;
  std::vector<uint64_t> keys = qv_jobs::par_flat_map<uint64_t>(pts.size(), kKeyPiece, [&](size_t i, auto& out) {
    int32_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      // The shift divides by 8 rounding down, so voxel -1 falls in block -1. With voxel 1 and band
      // 3, coordinate 6 spans voxels 3 to 9, hence blocks 0 and 1.
      lo[a] = sat_i32(std::floor((pts[i][a] - band) * r)) >> 3;
      hi[a] = sat_i32(std::ceil((pts[i][a] + band) * r)) >> 3;
    }
    for (int32_t z = lo[2]; z <= hi[2]; ++z)
      for (int32_t y = lo[1]; y <= hi[1]; ++y)
        for (int32_t x = lo[0]; x <= hi[0]; ++x) out.push_back(mc::pack({x, y, z}));
  });
  // Nearby points emit the same blocks many times, and unique removes only adjacent repeats, so
  // sorting must come first.
  qv_jobs::par_sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<Vec3i> blocks(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) blocks[i] = mc::unpack(keys[i]);
  keys = {};
  mc::sort_keys(blocks);
  if (cancel && cancel()) return std::unexpected(GeomError::cancelled());

  auto index = knn::KnnIndex::build(pts);
  if (!index) return std::unexpected(index.error());
  const float s2 = (vox * 1.5f) * (vox * 1.5f);
  const float nan = std::numeric_limits<float>::quiet_NaN();

  std::vector<mc::Samples> samples;
  samples.reserve(blocks.size());
  for (size_t c0 = 0; c0 < blocks.size(); c0 += kBlockChunk) {
    if (cancel && cancel()) return std::unexpected(GeomError::cancelled());
    const size_t c1 = std::min(blocks.size(), c0 + kBlockChunk);
    auto chunk = qv_jobs::par_map(c1 - c0, 1, [&](size_t bi) {
      const Vec3i B = blocks[c0 + bi];
      mc::Samples out;
      for (int i = 0; i < 512; ++i) {
        // Index i is x + 8y + 64z, the layout polygonise reads. Positions are already in cloud
        // coordinates, which is why the grid origin is zero below.
        const Vec3f x{float(8 * B[0] + (i & 7)) * vox, float(8 * B[1] + ((i >> 3) & 7)) * vox,
                      float(8 * B[2] + (i >> 6)) * vox};
        const auto nb = index->nearest_k(x, kk);
        // NaN marks samples too far from the cloud, so the surface ends there instead of being
        // closed over gaps.
        if (nb.empty() || nb[0].dist > band) {
          out[i] = nan;
          continue;
        }
        const Vec3f& nn = nrm[nb[0].index];
        float A = 0.0f, W = 0.0f;
        for (const auto& q : nb) {
          const Vec3f& nj = nrm[q.index];
          // Unit normals more than 60 degrees from the nearest point's are left out, so the two
          // sides of a thin wall do not average together.
          if ((nn[0] * nj[0] + nn[1] * nj[1]) + nn[2] * nj[2] < 0.5f) continue;
          // The floor keeps W above zero when the exponential underflows. A neighbour 1.5 voxels
          // away weighs exp(-1), about 0.37.
          const float w = std::max(std::exp(-(q.dist * q.dist) / s2), 1e-12f);
          const Vec3f& pj = pts[q.index];
          // Adds the weighted signed distance to the neighbour's tangent plane, positive on the
          // side its normal points to.
          A += w * ((nj[0] * (x[0] - pj[0]) + nj[1] * (x[1] - pj[1])) + nj[2] * (x[2] - pj[2]));
          W += w;
        }
        out[i] = A / W;
      }
      return out;
    });
    samples.insert(samples.end(), chunk.begin(), chunk.end());
  }
  if (cancel && cancel()) return std::unexpected(GeomError::cancelled());

  mc::BlockIndex idx;
  idx.reserve(blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) idx.insert(blocks[i], uint32_t(i));
  mc::BlockGrid grid;
  grid.keys = blocks;
  grid.index = &idx;
  grid.samples = samples;
  grid.origin = {0.0f, 0.0f, 0.0f};
  grid.voxel = vox;
  // Samples one voxel apart should differ by about one voxel in a distance field, so a sign change
  // with a step above two suggests unrelated surfaces, and the polygoniser skips that cell.
  grid.max_jump = 2.0f * vox;
  auto [verts, faces] = mc::extract(grid);
  qv_mesh::TriMesh mesh(std::move(verts), std::move(faces));
  mesh.update_normals();
  return mesh;
}

}  // namespace qv_geom::meshing
