/*
 * Turns scene values into the records and passes the renderer consumes. Inputs are brought into
 * range here, so opacity, point size and the outline's scissor reach the GPU code already limited.
 * The frame's draw list is derived on demand, with opaque items ahead of sorted transparent ones.
 */
#include "qv_viewport/render/frame.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include "transpose.hpp"

namespace qv_viewport {

namespace {
using detail::transpose;
}  // namespace

MeshRecord mesh_uniform(const Mat4& model, const Mat4& view, const ColorData& colors, float opacity,
                        BackfaceMode backface, bool tint) {
  MeshRecord r;
  r.model = model;
  // The inverse transpose keeps normals perpendicular to surfaces under uneven scaling.
  r.normal = transpose(inverse(view * model));
  r.base = colors.base;
  r.palette = colors.palette;
  r.mode = colors.mode;
  r.backface = backface;
  r.opacity = std::clamp(opacity, 0.0f, 1.0f);
  r.palette_count = colors.palette_count;
  r.tint = tint;
  return r;
}

PointsRecord points_uniform(Color color, float diameter, std::array<uint32_t, 2> target, bool has_normals) {
  // Infinity and NaN both give 1, not the upper limit of 64.
  const float d = std::isfinite(diameter) ? std::clamp(diameter, 1.0f, 64.0f) : 1.0f;
  return {color, d, float(std::max(target[0], 1u)), float(std::max(target[1], 1u)), has_normals};
}

OutlinePass OutlinePass::make(std::vector<std::shared_ptr<GpuMesh>> meshes, Color color, float radius, float hidden,
                              std::optional<PixelRect> rect, std::array<uint32_t, 2> size) {
  OutlinePass p;
  p.meshes = std::move(meshes);
  p.color = color;
  // NaN falls to the smallest radius.
  p.radius = radius >= 1.0f ? std::min(radius, 8.0f) : 1.0f;
  p.hidden = std::clamp(hidden, 0.0f, 1.0f);
  const float w = float(size[0]), h = float(size[1]);
  const PixelRect r = rect.value_or(PixelRect{0, 0, w, h});
  // With radius 3 the pad is 5, so a left edge at 10.5 floors to 5.
  const float pad = 2 + p.radius;
  p.scissor = {std::clamp(std::floor(r.min_x - pad), 0.0f, w), std::clamp(std::floor(r.min_y - pad), 0.0f, h),
               std::clamp(std::ceil(r.max_x + pad), 0.0f, w), std::clamp(std::ceil(r.max_y + pad), 0.0f, h)};
  // NaN corners leave the whole target.
  if (!(p.scissor.max_x >= p.scissor.min_x && p.scissor.max_y >= p.scissor.min_y)) p.scissor = {0, 0, w, h};
  return p;
}

std::vector<const DrawItem*> FrameCallback::draw_order() const {
  std::vector<const DrawItem*> opaque, clear;
  for (const DrawItem& d : items) (d.transparent ? clear : opaque).push_back(&d);
  // Ascending sort_depth; ties keep list order. strong_order ranks NaN too, so the comparison
  // stays consistent. The pointers refer into items.
  std::stable_sort(clear.begin(), clear.end(),
                   [](const DrawItem* a, const DrawItem* b) { return std::strong_order(a->sort_depth, b->sort_depth) < 0; });
  opaque.insert(opaque.end(), clear.begin(), clear.end());
  return opaque;
}

}  // namespace qv_viewport
