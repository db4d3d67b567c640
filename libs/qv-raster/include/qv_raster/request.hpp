#pragma once
// Render requests: the JSON render parameters of the command-line tool's
// render command and of the control bridge's "render" method, read into the
// image size, view, options and shown scan roles. Every bad key fails with a
// fixed English text that callers pass on unchanged.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_json/json.hpp"
#include "qv_raster/camera.hpp"
#include "qv_scene/scene.hpp"

namespace qv_raster {

using qv_scene::Color;

struct RenderOptions {
  bool wireframe = false;
  Color wire_color{0.15f, 0.15f, 0.18f, 1.0f};
  uint32_t width = 1024;
  uint32_t height = 768;
  Color background{0.11f, 0.12f, 0.14f, 1.0f};
  float margin = 0.05f;  // of the image on each side, 0..0.45
  float ambient = 0.25f;
  uint32_t supersample = 2;  // 1..4 from a request
  View view = View::Occlusal;
  bool operator==(const RenderOptions&) const = default;
};

// For a role, the blob of a copy of its scan mesh that carries vertex labels.
using LabelledBlobs = std::map<qv_case::ScanRole, qv_case::BlobRef>;

struct RenderRequest {
  std::optional<std::vector<qv_case::ScanRole>> visible;  // none: every scan
  RenderOptions options;
  // The view was not given or given as "occlusal": the renderer may turn it
  // to occlusal_lower when only a lower arch shows.
  bool auto_view = true;

  // null: the default request; an object: from_map; else an error.
  static std::expected<RenderRequest, std::string> from_json(const qv_json::Value& v);
  // Reads "size", "width", "height", "view" (or "preset"), "wireframe",
  // "supersample", "margin", "background", "visible" in that order; absent
  // or null keys keep their defaults; other keys are ignored.
  static std::expected<RenderRequest, std::string> from_map(const qv_json::Value& object);
  // The objects merged in order, later keys replacing earlier ones.
  static std::expected<RenderRequest, std::string> from_layers(std::span<const qv_json::Value> layers);

  // The case's scans and the mesh entries rendered as PNG bytes, or the
  // display text of the rendering or encoding error (qv_raster/case.hpp).
  std::expected<std::vector<uint8_t>, std::string> render_case_png_with(
      const qv_case::CaseState& state, const LabelledBlobs& labelled,
      std::span<const qv_scene::SceneEntry> entries) const;
  std::expected<std::vector<uint8_t>, std::string> render_case_png(const qv_case::CaseState& state,
                                                                   const LabelledBlobs& labelled) const;

  bool operator==(const RenderRequest&) const = default;
};

// "800x600", "800 X 600", "800*600"; zero is accepted (the renderer rejects it).
std::optional<std::pair<uint32_t, uint32_t>> parse_size(std::string_view text);
// "upper", "lower", "bite" after trimming, any ASCII case.
std::optional<qv_case::ScanRole> role(std::string_view text);

}  // namespace qv_raster
