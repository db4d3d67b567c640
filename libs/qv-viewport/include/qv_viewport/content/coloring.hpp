#pragma once
// Scene colourings turned into per-vertex data: `ColorData` for the GPU (one
// u32 per vertex, a base colour, up to 31 label colours and a mode the mesh
// shader decodes) and `resolve_colors` for code that needs colours on the
// CPU. A colouring that does not fit the mesh falls back to one colour.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qv_scene/scene.hpp"

namespace qv_viewport {

using qv_scene::Color;
using qv_scene::LabelPalette;
using qv_scene::MeshColoring;

inline constexpr Color kFallbackColor{0.93f, 0.91f, 0.84f, 1.0f};

enum class ColorMode : uint8_t { Uniform = 0, PerVertex = 1, Palette = 2 };

struct ColorData {
  std::vector<uint32_t> attributes;  // one per vertex
  Color base{1, 1, 1, 1};
  std::array<Color, 32> palette{};  // slot 0 unlabelled, 1..31 label colours
  uint32_t palette_count = 0;
  ColorMode mode = ColorMode::Uniform;

  static ColorData make(const qv_mesh::TriMesh& mesh, const MeshColoring& coloring);
  bool operator==(const ColorData&) const = default;
};

// Linear 0..1 to an sRGB byte.
uint8_t srgb_byte(float x);
std::vector<Color> resolve_colors(const qv_mesh::TriMesh& mesh, const MeshColoring& coloring);
std::vector<Color> label_colors(const std::vector<uint16_t>& labels, const LabelPalette& palette);
std::optional<MeshColoring> label_coloring(const qv_mesh::TriMesh& mesh, const qv_mesh::TriMesh& source,
                                           const LabelPalette& palette);

}  // namespace qv_viewport
