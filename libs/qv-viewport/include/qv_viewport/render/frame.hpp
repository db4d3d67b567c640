#pragma once
// One frame's draw list, built on the CPU from the viewport's state and
// handed to the GPU layer: uniform records, mesh draws (opaque in entry
// order, transparent far to near), point sprites, the selection outline.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "qv_viewport/content/content.hpp"
#include "qv_viewport/render/gl_mesh.hpp"

namespace qv_viewport {

struct MeshRecord {
  Mat4 model{};
  Mat4 normal{};  // inverse transpose of view x model
  Color base{1, 1, 1, 1};
  std::array<Color, 32> palette{};
  ColorMode mode = ColorMode::Uniform;
  BackfaceMode backface = BackfaceMode::Tint;
  float opacity = 1;
  uint32_t palette_count = 0;
  bool tint = false;
};
MeshRecord mesh_uniform(const Mat4& model, const Mat4& view, const ColorData& colors, float opacity,
                        BackfaceMode backface, bool tint);

struct PointsRecord {
  Color color{1, 1, 1, 1};
  float diameter = 2;  // pixels
  float target_w = 1, target_h = 1;
  bool has_normals = false;
};
PointsRecord points_uniform(Color color, float diameter, std::array<uint32_t, 2> target, bool has_normals);

struct CameraRecord {
  Mat4 view{};
  Mat4 proj{};
  Vec4 params{};  // x 1 orthographic, y wire depth offset
  Color wire{};
  Color back{};
  Color hover{};
};

struct DrawItem {
  MeshRecord record;
  std::shared_ptr<GpuMesh> mesh;
  float sort_depth = 0;  // view-space z of the box centre (more negative is farther)
  bool transparent = false;
  bool show_edges = false;
};

struct PointDraw {
  std::shared_ptr<GpuPoints> points;
  PointsRecord record;
};

// Pixel rectangle, x right and y down from the target's top left.
struct PixelRect {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  bool operator==(const PixelRect&) const = default;
};

struct OutlinePass {
  std::vector<std::shared_ptr<GpuMesh>> meshes;
  Color color{};
  float radius = 2;   // pixels, 1..8
  float hidden = 0;   // strength of the outline behind other surfaces
  // Where the outline shader runs: the selection's rectangle padded by the
  // radius and cut to the target; the whole target without a rectangle.
  PixelRect scissor{};

  static OutlinePass make(std::vector<std::shared_ptr<GpuMesh>> meshes, Color color, float radius, float hidden,
                          std::optional<PixelRect> rect, std::array<uint32_t, 2> size);
};

struct FrameCallback {
  std::vector<PointDraw> points;
  std::vector<DrawItem> items;
  std::optional<OutlinePass> outline;
  std::shared_ptr<Gpu> gpu;
  std::shared_ptr<Targets> targets;
  CameraRecord camera;
  std::array<float, 3> background{};

  // Opaque items in list order, then transparent ones far to near (IEEE
  // total order of the sort depth, stable).
  std::vector<const DrawItem*> draw_order() const;
};

}  // namespace qv_viewport
