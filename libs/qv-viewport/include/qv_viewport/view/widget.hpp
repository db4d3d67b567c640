#pragma once
// The viewport inside the qv-ui toolkit: one call per frame takes the space
// left in the layout, reads the frame's pointer and keys into a `ViewInput`,
// runs the viewport and paints its image and the axis gizmo.
#include <cstdint>
#include <unordered_map>

#include "qv_ui/core/ui.hpp"
#include "qv_viewport/view/viewport.hpp"

namespace qv_viewport {

// Registered textures by a stable identifier; the toolkit's painter gets
// the GL colour texture of the targets the identifier points at now.
class GlTextureRegistry : public TextureRegistry {
 public:
  uint64_t register_texture(const Targets& targets) override;
  void update_texture(uint64_t id, const Targets& targets) override;
  void free_texture(uint64_t id) override { names_.erase(id); }
  // 0 for an unknown identifier.
  uint64_t native(uint64_t id) const;

 private:
  std::unordered_map<uint64_t, uint64_t> names_;
  uint64_t next_ = 1;
};

// Points of vertical scroll per wheel line (the toolkit reports lines).
inline constexpr float kScrollPointsPerLine = 40.0f;

ViewInput view_input(qv_ui::Ui& ui, const qv_ui::Response& r);
// `registry` is the one the viewport was made with.
ViewportResponse viewport_ui(Viewport& vp, const GlTextureRegistry& registry, qv_ui::Ui& ui);
// The transform gizmo over the view with the region's painter and fonts
// (the label usually at the pointer).
void paint_transform_gizmo(const Viewport& vp, qv_ui::Ui& ui, std::optional<Vec2> label);

}  // namespace qv_viewport
