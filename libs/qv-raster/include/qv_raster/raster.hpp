#pragma once
// The software rasteriser: shaded triangle meshes seen by an orthographic
// camera, with a depth buffer, optional edges, per-vertex or per-label
// colours, supersampling and a box-filter reduction, encoded as PNG.
//
// Rendering is parallel over bands of rows; each pixel sees the faces in
// list order whatever the thread count, so images are bit-identical.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qv_raster/camera.hpp"
#include "qv_raster/request.hpp"
#include "qv_scene/scene.hpp"

namespace qv_raster {

// 4x4, column-major (three axis columns, then the translation).
using Mat4f = std::array<float, 16>;
inline constexpr Mat4f kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// One mesh to draw; the mesh is borrowed from a case state or a scene entry
// that outlives the item.
struct Item {
  qv_scene::MeshColoring coloring;
  Mat4f transform = kIdentity;
  const qv_mesh::TriMesh* mesh = nullptr;

  Item with_coloring(qv_scene::MeshColoring c) const {
    Item out = *this;
    out.coloring = std::move(c);
    return out;
  }
};

// 8-bit RGBA, rows top to bottom.
struct Image {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;

  static Image filled(uint32_t width, uint32_t height, std::array<uint8_t, 4> rgba);
  std::array<uint8_t, 4> pixel(uint32_t x, uint32_t y) const;
  // PNG, RGBA with 8 bits per channel.
  std::expected<std::vector<uint8_t>, struct RasterError> to_png() const;
  bool operator==(const Image&) const = default;
};

inline constexpr uint32_t kMaxSide = 16384;
inline constexpr uint64_t kMaxPixels = 67108864;  // 8192 x 8192

struct RasterError {
  enum class Kind { Size, Png, Io };
  Kind kind = Kind::Size;
  uint32_t width = 0, height = 0;  // Size: as requested
  std::string text;                // Png: the encoder's message
  std::error_code io;              // Io

  static RasterError size(uint32_t w, uint32_t h) { return {Kind::Size, w, h, {}, {}}; }
  static RasterError png(std::string t) { return {Kind::Png, 0, 0, std::move(t), {}}; }
  static RasterError io_error(std::error_code e) { return {Kind::Io, 0, 0, {}, e}; }
  // "invalid image size WxH (each side 1..=16384 and at most 67108864
  // pixels, supersampling included)", "PNG encoding failed: …", or the
  // input/output error's own text.
  std::string message() const;
};

// The byte of a colour channel: clamped to 0..1, times 255, plus 0.5,
// truncated (0.11 gives 28); NaN gives 0.
uint8_t channel_byte(float c);

// Box around every finite transformed vertex of every item; none without one.
std::optional<qv_mesh::Aabb> scene_bounds(std::span<const Item> items);

// The drawn size, width·f × height·f with f the supersampling factor (0
// counts as 1), or Size when a side is 0, a drawn side exceeds 16384 or the
// drawn image exceeds 67108864 pixels.
std::expected<std::pair<uint32_t, uint32_t>, RasterError> drawn_size(const RenderOptions& options);

// Size checks, framing, drawing at width·f × height·f, reduction by f.
std::expected<Image, RasterError> render(std::span<const Item> items, const RenderOptions& options);
Image render_camera(std::span<const Item> items, const Camera& camera, const RenderOptions& options);
// `factor` widens the triangle edges (the supersampling factor).
Image render_with_camera(std::span<const Item> items, const Camera& camera, const RenderOptions& options,
                         float factor);
// Box filter by an integer factor f >= 2, rounding halves up.
Image downsample(const Image& image, uint32_t factor);

}  // namespace qv_raster
