#pragma once
// Sparse truncated signed distance volume of 8x8x8 voxel blocks, fed by
// depth images and read by ray casting and surface extraction.
//
// Frames: voxel v samples the world point v * voxel_mm (no half-voxel
// offset). Cameras look along +z with x right and y down; pixel (u, v) sees
// the ray ((u - cx)/fx, (v - cy)/fy, 1). Poses are world-from-camera, four
// f32 columns (x, y, z axes and translation); the bottom row is unused.
// A depth is valid when finite and > 0.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qv_geom/mc.hpp"
#include "qv_mesh/cloud.hpp"
#include "qv_mesh/mesh.hpp"

namespace qv_geom::tsdf {

using Vec3f = qv_mesh::Vec3f;
using Vec3i = mc::Vec3i;
using Mat4f = qv_mesh::Mat4f;

// Chosen by the caller; the volume repairs unusable sizes (see TsdfVolume).
struct TsdfParams {
  float voxel_mm;
  float trunc_mm;
  float max_weight;  // cap of a voxel's accumulated weight

  std::string debug() const;
  bool operator==(const TsdfParams&) const = default;
};

struct Block {
  std::array<float, 512> tsdf;    // signed distance / trunc_mm, x fastest
  std::array<float, 512> weight;  // 0: unobserved
  Block() {
    tsdf.fill(1.0f);
    weight.fill(0.0f);
  }
};

struct CameraIntrinsics {
  uint32_t width = 0;
  uint32_t height = 0;
  float fx = 0.0f;
  float fy = 0.0f;
  float cx = 0.0f;
  float cy = 0.0f;

  // The intrinsics of the image shrunk by an integer factor (0 acts as 1);
  // pixel centres keep their places.
  CameraIntrinsics downscaled(uint32_t factor) const;
  bool operator==(const CameraIntrinsics&) const = default;
};

struct DepthWeightParams {
  uint32_t edge_band_px;
  uint32_t ramp_px;
  float jump_factor;
  float max_angle_deg;
  float ref_depth_mm;
};

// Camera-space points of the valid pixels on a stride grid (0 acts as 1),
// with their pixel indices, row-major.
std::pair<std::vector<Vec3f>, std::vector<size_t>> backproject(std::span<const float> depth,
                                                                const CameraIntrinsics& k, uint32_t stride);

// One confidence weight per pixel (edge, viewing angle and depth factors).
std::vector<float> depth_weights(std::span<const float> depth, const CameraIntrinsics& k,
                                 const DepthWeightParams& p);

class TsdfVolume {
 public:
  // A voxel size that is not positive and finite becomes 0.3 mm; a
  // truncation that is a positive normal number is raised to at least the
  // voxel size, any other becomes four voxels.
  explicit TsdfVolume(TsdfParams params);

  TsdfParams params;
  std::vector<std::unique_ptr<Block>> blocks;  // allocation order
  std::vector<Vec3i> keys;                     // keys[i] names blocks[i]
  mc::BlockIndex index;                        // key -> position
  std::optional<std::pair<Vec3i, Vec3i>> bounds;

  size_t block_count() const { return blocks.size(); }

  // (tsdf, weight) of voxel v, absent when its block is not allocated.
  std::optional<std::pair<float, float>> voxel(const Vec3i& v) const;
  // The tsdf values of the cell with lowest corner v (bit 0 steps x, bit 1
  // y, bit 2 z); absent unless all eight voxels are allocated and observed.
  std::optional<std::array<float, 8>> corners(const Vec3i& v) const;
  // Unit gradient at p (voxel units), towards growing tsdf.
  std::optional<Vec3f> gradient(const Vec3f& p) const;
  void clear();
  std::string debug() const;

  void integrate(std::span<const float> depth, const CameraIntrinsics& k, const Mat4f& pose);
  void integrate_weighted(std::span<const float> depth, std::span<const float> weights, const CameraIntrinsics& k,
                          const Mat4f& pose);
  void deintegrate_weighted(std::span<const float> depth, std::span<const float> weights,
                            const CameraIntrinsics& k, const Mat4f& pose);
  void update(std::span<const float> depth, std::optional<std::span<const float>> weights,
              const CameraIntrinsics& k, const Mat4f& pose, bool deintegrate);
  // Positions of the blocks within the truncation band of the image, in
  // ascending packed-key order; allocates the missing ones when `allocate`.
  std::vector<uint32_t> touch(std::span<const float> depth, std::optional<std::span<const float>> weights,
                              const CameraIntrinsics& k, const Mat4f& pose, bool allocate);

  // Vertex and normal maps of the fused surface seen from `pose`; pixels
  // without a surface hold NaN in both.
  std::pair<std::vector<Vec3f>, std::vector<Vec3f>> raycast(const CameraIntrinsics& k, const Mat4f& pose) const;

  // One point with normal on every lattice edge crossing the surface.
  qv_mesh::PointCloud extract_cloud() const;

  // Marching-cubes mesh over voxels with weight > 0 and >= min_weight.
  qv_mesh::TriMesh extract_mesh_with(float min_weight) const;
  qv_mesh::TriMesh extract_mesh() const { return extract_mesh_with(0.0f); }

 private:
  const Block* block_at(const Vec3i& b) const {
    auto p = index.find(b);
    return p ? blocks[*p].get() : nullptr;
  }
  std::optional<float> trilinear(const Vec3f& q) const;
};

}  // namespace qv_geom::tsdf
