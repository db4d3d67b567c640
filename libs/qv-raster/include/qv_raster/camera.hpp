#pragma once
// The standard views and the orthographic camera of the software renderer.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "qv_mesh/mesh.hpp"

namespace qv_raster {

using qv_mesh::Vec3f;

// A viewing direction (camera into the scene) and a world up hint, in case
// coordinates after the case's world frame.
class View {
 public:
  enum Value : uint8_t { Occlusal, OcclusalLower, Frontal, Back, Left, Right, Top, Iso };
  static constexpr size_t kCount = 8;

  constexpr View(Value v = Occlusal) : v_(v) {}
  constexpr operator Value() const { return v_; }

  // Trimmed, ASCII lower-cased, "-" read as "_", then the canonical names
  // and "occlusal_upper", "bottom" (occlusal), "front" (frontal),
  // "isometric" (iso); none otherwise or for an empty text.
  static std::optional<View> parse(std::string_view text);
  // "occlusal", "occlusal_lower", "frontal", "back", "left", "right", "top", "iso"
  std::string_view name() const;
  Vec3f direction() const;
  Vec3f up_hint() const;

 private:
  Value v_;
};

// "occlusal, occlusal_lower, frontal, back, left, right, top, iso"
std::string_view view_names();

// Orthographic: screen x = width/2 + scale (d·right), screen y = height/2 -
// scale (d·up), depth = d·forward, with d = p - target.
struct Camera {
  Vec3f target{};
  Vec3f forward{};
  Vec3f right{};
  Vec3f up{};
  float scale = 1;  // pixels per millimetre
  uint32_t width = 0;
  uint32_t height = 0;

  static Camera make(View view, Vec3f target, float scale, uint32_t width, uint32_t height);
  // Shows the box centred and as large as the margin (clamped to 0..0.45 of
  // the image on each side) allows.
  static Camera frame(const qv_mesh::Aabb& bounds, View view, uint32_t width, uint32_t height, float margin);
};

}  // namespace qv_raster
