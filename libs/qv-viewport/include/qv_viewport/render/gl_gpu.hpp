#pragma once
// The GPU layer on the current OpenGL 3.3 core context: meshes and point
// clouds in buffers, offscreen targets (multisampled when the driver gives
// it, else single-sampled) and the frame passes: opaque meshes, transparent
// meshes far to near without depth writes, wire edges pulled towards the
// camera, round point sprites, and the selection outline from a mask.
// Shaders write linear colour; the target stores sRGB where the driver can
// show the stored bytes undecoded (texture views or skip-decode).
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "qv_viewport/render/frame.hpp"

namespace qv_viewport {

struct GlTargets : Targets {
  ~GlTargets() override;
  uint32_t samples = 1;  // what the colour target got
  uint32_t draw_fbo = 0, color_rb = 0, depth_rb = 0;            // drawn into
  uint32_t resolve_fbo = 0, color_tex = 0, resolve_depth = 0;   // shown; depth for the mask
  uint32_t mask_fbo = 0, mask_tex = 0;
  // What the toolkit samples: the stored sRGB bytes as they are (a plain
  // RGBA8 view of the colour, or the colour with decoding skipped); the
  // colour itself when the target holds linear bytes.
  uint32_t display_tex = 0;
  bool srgb = false;
  // Rows top to bottom, RGBA8 of the shown colour.
  std::vector<uint8_t> read() const;
};

class GlGpu : public Gpu {
 public:
  // `samples` is what targets ask for; 0 or 1 asks for none.
  static std::expected<std::shared_ptr<GlGpu>, std::string> create(uint32_t samples = 4);
  ~GlGpu() override;

  std::shared_ptr<GpuMesh> upload(const qv_mesh::TriMesh& mesh, std::span<const uint32_t> attributes) override;
  void update_colors(GpuMesh& mesh, std::span<const uint32_t> attributes) override;
  std::shared_ptr<GpuPoints> upload_points(const std::vector<Vec3>& points,
                                           const std::vector<std::array<uint8_t, 3>>* colors,
                                           const std::vector<Vec3>* normals) override;
  std::shared_ptr<Targets> targets(uint32_t width, uint32_t height) override;
  void ensure_edges(GpuMesh& mesh, const qv_mesh::TriMesh& source) override;
  void render(const FrameCallback& frame) override;

  // Test seam: pretend the driver refused multisampled targets.
  void refuse_multisampling(bool refuse) { refuse_msaa_ = refuse; }

 private:
  GlGpu() = default;
  uint32_t mesh_ = 0, wire_ = 0, mask_ = 0, points_ = 0, outline_ = 0, empty_vao_ = 0;
  uint32_t samples_ = 4;
  bool clip_control_ = false, refuse_msaa_ = false;
  bool texture_view_ = false, skip_decode_ = false;
};

}  // namespace qv_viewport
