/*
 * Turns a mesh's colouring into vertex attributes with a palette for the GPU, or into a plain list
 * with one colour per vertex. ColorData::make and resolve_colors walk the same alternatives and
 * fall back to a single colour when a list is missing or its length differs from the vertex count.
 * Colours stay linear except where pack encodes them into bytes.
 */
#include "qv_viewport/content/coloring.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace qv_viewport {

namespace {

// Red sits in the lowest byte and alpha in the highest, so opaque red gives 0xFF0000FF. Alpha is
// coverage and skips the sRGB curve.
uint32_t pack(const Color& c) {
  const float a = std::clamp(std::clamp(c.a, 0.0f, 1.0f) * 255.0f + 0.5f, 0.0f, 255.0f);
  return uint32_t(srgb_byte(c.r)) | uint32_t(srgb_byte(c.g)) << 8 | uint32_t(srgb_byte(c.b)) << 16 |
         uint32_t(uint8_t(a)) << 24;
}

ColorData palette_data(const std::vector<uint16_t>& labels, const LabelPalette& p) {
  ColorData d;
  d.attributes.assign(labels.begin(), labels.end());
  d.mode = ColorMode::Palette;
  // Slot 0 is for label 0, which shifts the colours up by one: label 1 reads palette[1], taken
  // from colors[0]. Colours after the 31st are left out.
  d.palette[0] = p.unlabelled;
  const size_t k = std::min<size_t>(p.colors.size(), 31);
  for (size_t i = 0; i < k; ++i) d.palette[i + 1] = p.colors[i];
  d.palette_count = uint32_t(k);
  return d;
}

ColorData uniform(size_t v, Color c) {
  ColorData d;
  // Zeros still fill one attribute per vertex, so the buffer keeps the mesh's length.
  d.attributes.assign(v, 0);
  d.base = c;
  return d;
}

Color label_color(uint16_t l, const LabelPalette& p) {
  if (l == 0 || p.colors.empty()) return p.unlabelled;
  // Labels past the end wrap round: with 3 colours, label 4 takes the first again.
  return p.colors[size_t(l - 1) % p.colors.size()];
}

}  // namespace

uint8_t srgb_byte(float x) {
  x = std::clamp(x, 0.0f, 1.0f);
  const float s = x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
  // Adding 0.5 rounds to the nearest byte; linear 0.5 becomes 188.
  return uint8_t(std::clamp(s * 255.0f + 0.5f, 0.0f, 255.0f));
}

ColorData ColorData::make(const qv_mesh::TriMesh& mesh, const MeshColoring& coloring) {
  const size_t v = mesh.vertices.size();
  if (const auto* s = std::get_if<qv_scene::Solid>(&coloring)) return uniform(v, s->color);
  if (const auto* pv = std::get_if<qv_scene::VertexColors>(&coloring)) {
    if (!pv->colors || pv->colors->size() != v) return uniform(v, kFallbackColor);
    ColorData d;
    d.mode = ColorMode::PerVertex;
    d.attributes.reserve(v);
    for (const Color& c : *pv->colors) d.attributes.push_back(pack(c));
    return d;
  }
  if (const auto* l = std::get_if<qv_scene::Labels>(&coloring)) {
    if (!mesh.vertex_labels || mesh.vertex_labels->size() != v) return uniform(v, l->palette.unlabelled);
    return palette_data(*mesh.vertex_labels, l->palette);
  }
  // The last alternative is taken unchecked, so a new one needs its own branch above or std::get
  // throws.
  const auto& lw = std::get<qv_scene::LabelsWith>(coloring);
  if (!lw.labels || lw.labels->size() != v) return uniform(v, kFallbackColor);
  return palette_data(*lw.labels, lw.palette);
}

std::vector<Color> label_colors(const std::vector<uint16_t>& labels, const LabelPalette& palette) {
  std::vector<Color> out;
  out.reserve(labels.size());
  for (uint16_t l : labels) out.push_back(label_color(l, palette));
  return out;
}

std::vector<Color> resolve_colors(const qv_mesh::TriMesh& mesh, const MeshColoring& coloring) {
  const size_t v = mesh.vertices.size();
  if (const auto* s = std::get_if<qv_scene::Solid>(&coloring)) return std::vector<Color>(v, s->color);
  if (const auto* pv = std::get_if<qv_scene::VertexColors>(&coloring)) {
    if (pv->colors && pv->colors->size() == v) return *pv->colors;
    return std::vector<Color>(v, kFallbackColor);
  }
  if (const auto* l = std::get_if<qv_scene::Labels>(&coloring)) {
    if (mesh.vertex_labels && mesh.vertex_labels->size() == v) return label_colors(*mesh.vertex_labels, l->palette);
    return std::vector<Color>(v, kFallbackColor);
  }
  const auto& lw = std::get<qv_scene::LabelsWith>(coloring);
  if (lw.labels && lw.labels->size() == v) return label_colors(*lw.labels, lw.palette);
  return std::vector<Color>(v, kFallbackColor);
}

std::optional<MeshColoring> label_coloring(const qv_mesh::TriMesh& mesh, const qv_mesh::TriMesh& source,
                                           const LabelPalette& palette) {
  // Only the counts are compared; the caller must know that both meshes number their vertices
  // alike.
  if (!source.vertex_labels || source.vertex_labels->size() != mesh.vertices.size()) return std::nullopt;
  // The labels are copied, so the colouring outlives `source`.
  return MeshColoring{
      qv_scene::LabelsWith{palette, std::make_shared<const std::vector<uint16_t>>(*source.vertex_labels)}};
}

}  // namespace qv_viewport
