// Surface extraction from the volume: a welded mesh and a point cloud.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common.hpp"
#include "qv_geom/tsdf.hpp"
#include "qv_jobs/parallel.hpp"

namespace qv_geom::tsdf {

using namespace detail;

namespace {
// Largest change of the stored value on a sign-changing edge: three voxels'
// worth of distance, kept within [0.5, 1.9] so that truncation fronts (+1
// next to -1) never count as surface.
float jump_limit(const TsdfParams& p) { return std::min(1.9f, std::max(0.5f, 3.0f * p.voxel_mm / p.trunc_mm)); }

// Sorts a copy, so the volume's own key order stays as it is.
std::vector<Vec3i> sorted_keys(const std::vector<Vec3i>& keys) {
  std::vector<Vec3i> s = keys;
  mc::sort_keys(s);
  return s;
}
}  // namespace

qv_mesh::TriMesh TsdfVolume::extract_mesh_with(float min_weight) const {
  const std::vector<Vec3i> sk = sorted_keys(keys);
  mc::BlockIndex idx;
  idx.reserve(sk.size());
  // The index stores positions in sk, and samples uses the same positions, so the two must stay in
  // step.
  for (size_t i = 0; i < sk.size(); ++i) idx.insert(sk[i], uint32_t(i));
  std::vector<mc::Samples> samples(sk.size());
  qv_jobs::par_for(sk.size(), 1, [&](size_t i) {
    const Block& b = *block_at(sk[i]);
    // NaN marks samples without enough weight. The separate test for a positive weight keeps
    // unobserved voxels out even when min_weight is 0.
    for (int j = 0; j < 512; ++j)
      samples[i][j] = (b.weight[j] > 0.0f && b.weight[j] >= min_weight) ? b.tsdf[j]
                                                                          : std::numeric_limits<float>::quiet_NaN();
  });
  mc::BlockGrid grid;
  grid.keys = sk;
  // The grid only points to idx, which must live until the extraction is done.
  grid.index = &idx;
  grid.samples = samples;
  grid.origin = {0.0f, 0.0f, 0.0f};
  grid.voxel = params.voxel_mm;
  grid.max_jump = jump_limit(params);
  auto [verts, faces] = mc::extract(grid);
  qv_mesh::TriMesh mesh(std::move(verts), std::move(faces));
  mesh.update_normals();
  return mesh;
}

// Places a point wherever the stored value changes sign between a voxel and its next neighbour
// along +x, +y or +z. Looking only in the positive directions visits each edge once.
qv_mesh::PointCloud TsdfVolume::extract_cloud() const {
  const float L = jump_limit(params);
  const float vox = params.voxel_mm;
  const std::vector<Vec3i> sk = sorted_keys(keys);
  struct Part {
    std::vector<Vec3f> points, normals;
  };
  std::vector<Part> parts = qv_jobs::par_map(sk.size(), 1, [&](size_t bi) {
    Part part;
    const Vec3i K = sk[bi];
    const Block& blk = *block_at(K);
    // Neighbour blocks along +x, +y, +z, looked up once.
    const Block* nb[3] = {block_at({K[0] + 1, K[1], K[2]}), block_at({K[0], K[1] + 1, K[2]}),
                          block_at({K[0], K[1], K[2] + 1})};
    for (int n = 0; n < 512; ++n) {
      if (!(blk.weight[n] > 0.0f)) continue;
      const float a = blk.tsdf[n];
      // Undoes the local index: n = 83 gives (3, 2, 1), as 3 + 8 * 2 + 64 * 1 = 83.
      const int loc[3] = {n & 7, (n >> 3) & 7, n >> 6};
      const Vec3i q{8 * K[0] + loc[0], 8 * K[1] + loc[1], 8 * K[2] + loc[2]};
      static constexpr int kStride[3] = {1, 8, 64};
      for (int ax = 0; ax < 3; ++ax) {
        const Block* ob = &blk;
        int j = n + kStride[ax];
        // At the block's far face the neighbour is position 0 of the next block: n = 7 along x
        // leads to j = 0 there.
        if (loc[ax] == 7) {
          ob = nb[ax];
          j = n - 7 * kStride[ax];
        }
        if (!ob || !(ob->weight[j] > 0.0f)) continue;
        const float b = ob->tsdf[j];
        // Zero counts as positive. Past this test the signs differ, so a - b below cannot be zero.
        if ((a < 0.0f) == (b < 0.0f)) continue;
        if (std::fabs(a - b) > L) continue;
        // Linear interpolation of the zero crossing: a = 0.25 and b = -0.75 give t = 0.25.
        const float t = a / (a - b);
        Vec3f c{float(q[0]), float(q[1]), float(q[2])};
        c[ax] = 1.0f * t + c[ax];
        auto g = gradient(c);
        // A point without a gradient is dropped before either push, which keeps points and normals
        // the same length.
        if (!g) continue;
        part.points.push_back({c[0] * vox, c[1] * vox, c[2] * vox});
        part.normals.push_back(*g);
      }
    }
    return part;
  });
  qv_mesh::PointCloud cloud;
  cloud.normals.emplace();
  size_t total = 0;
  for (auto& p : parts) total += p.points.size();
  cloud.points.reserve(total);
  cloud.normals->reserve(total);
  // Joining the parts in sorted block order makes the output independent of thread timing. Each
  // part is cleared once copied, to limit peak memory.
  for (auto& p : parts) {
    cloud.points.insert(cloud.points.end(), p.points.begin(), p.points.end());
    cloud.normals->insert(cloud.normals->end(), p.normals.begin(), p.normals.end());
    p = Part{};
  }
  return cloud;
}

}  // namespace qv_geom::tsdf
