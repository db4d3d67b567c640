#pragma once
// The viewport widget: each frame turns the pointer and keyboard state into
// camera moves, gizmo drags, clicks and hover picks, then renders the scene
// into offscreen targets only when the picture's inputs changed. The input
// of a frame is a plain `ViewInput` (the toolkit adapter fills it), so the
// whole mapping runs in tests without a window.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "qv_viewport/content/content.hpp"
#include "qv_viewport/gizmo/axis.hpp"
#include "qv_viewport/gizmo/drag.hpp"
#include "qv_viewport/gizmo/transform.hpp"
#include "qv_viewport/render/frame.hpp"

namespace qv_viewport {

enum class Corner : uint8_t { TopLeft, TopRight, BottomLeft, BottomRight };
enum class GizmoPhase : uint8_t { Dragging = 0, Finished = 1 };

// Pointer buttons: primary 0, secondary 1, middle 2, extras 3 and 4.
struct ViewInput {
  Rect rect{};
  bool hovered = false;
  bool clicked = false;         // the area was clicked this frame
  bool primary_click = false;
  bool primary_double_click = false;
  bool drag_started = false;
  bool dragged = false;         // being dragged with any button
  bool drag_stopped = false;
  std::optional<Vec2> pointer;  // the response's pointer position
  std::optional<Vec2> latest;   // latest pointer position of the input state
  std::optional<Vec2> press_origin;
  Vec2 motion{};
  std::array<bool, 5> down{};
  bool ctrl = false, shift = false, command = false;
  float scroll = 0;  // smoothed vertical scroll delta
  float zoom = 1;    // pinch or Ctrl-scroll factor
  // Layer transform from global coordinates: p * scaling + translation.
  std::optional<std::pair<float, Vec2>> layer;
  // Frame step.
  float pixels_per_point = 1;
  bool visible = true;
  bool will_discard = false;
};

struct ViewportResponse {
  Rect rect{};
  std::optional<std::pair<GizmoPhase, GizmoDelta>> gizmo;
  std::optional<Pick> clicked;
  std::optional<Pick> hover;
  bool camera_changed = false;
  bool fitted = false;
  bool gizmo_hovered = false;
  bool gizmo_active = false;
  // A primary drag began this frame, pressed at `drag_origin` (for tools
  // drawn over the view: a plain click is no drag).
  bool drag_started = false;
  std::optional<Vec2> drag_origin;
};

struct HoverKey {
  Camera camera;
  Vec2 pointer{};
  uint64_t generation = 0;
  bool operator==(const HoverKey&) const = default;
};

struct Appearance {
  Color wire_color{0.05f, 0.05f, 0.06f, 0.6f};
  Color back_color{0.25f, 0.32f, 0.55f, 0.65f};
  float fit_margin = 1.1f;
  Insets fit_insets{};
  Color selection_color{1.0f, 0.62f, 0.1f, 1.0f};
  float outline_radius = 2;
  float outline_hidden = 0.35f;
  float hover_strength = 0.25f;
  bool wireframe = false;
  bool hover_pick = false;
  BackfaceMode backface_mode = BackfaceMode::Tint;
  std::optional<Corner> axis_corner = Corner::BottomLeft;
  bool operator==(const Appearance&) const = default;
};

// The inputs of the picture in the targets; floats compare exactly, so a
// NaN re-renders every frame.
struct FrameKey {
  Camera camera;
  std::optional<Color> background;
  Appearance appearance;
  std::array<uint32_t, 2> pixel_size{};
  uint64_t content_generation = 0;
  uint64_t highlight_generation = 0;
  bool operator==(const FrameKey&) const = default;
};

// round(side x ppp) saturated to u32; 0 becomes 1; cut to the device limit.
uint32_t pixel_side(float side, float ppp, uint32_t max_texture_side);

// The image the toolkit shows; the identifier stays for the viewport's life.
class TextureRegistry {
 public:
  virtual ~TextureRegistry() = default;
  virtual uint64_t register_texture(const Targets& targets) = 0;
  virtual void update_texture(uint64_t id, const Targets& targets) = 0;
  virtual void free_texture(uint64_t id) = 0;
};

struct FrameResult {
  bool rendered = false;      // a frame callback was built and handed over
  bool image = false;         // the image was painted
  bool axis_gizmo = false;    // the axis gizmo was painted
};

class Viewport {
 public:
  Viewport(std::shared_ptr<Gpu> gpu, TextureRegistry* registry, uint32_t max_texture_side = 16384,
           qv_jobs::JobSystem* jobs = nullptr);
  ~Viewport();
  Viewport(const Viewport&) = delete;
  Viewport& operator=(const Viewport&) = delete;

  // One frame: input, then the frame step.
  ViewportResponse ui(const ViewInput& in);

  void set_view(StdView v) { camera.orientation = rotation(v); }
  std::optional<Pick> pick_at(const Rect& r, Vec2 p) const;
  std::optional<Pick> pick_ray(const Ray& ray) const { return content.pick_ray(ray); }
  Ray ray_at(const Rect& r, Vec2 p) const;
  Vec2 screen_pos(const Rect& r, Vec3 x) const;
  float screen_length(const Rect& r, Vec3 x, float length) const;
  // The transform gizmo over the view, clipped to the last rectangle; owners
  // call it after `ui`. Nothing while the pivot is behind the camera.
  void paint_transform_gizmo(qv_ui::Painter& painter, const transform::TextMeasure& measure,
                             std::optional<Vec2> label) const;
  // The draw list of the current state for targets of `size` pixels.
  FrameCallback build_frame(const Rect& r, float ppp, std::array<uint32_t, 2> size) const;

  Content content;
  Camera camera;
  Appearance appearance;
  std::optional<Color> background;
  Color theme_background{0.02f, 0.02f, 0.025f, 1};  // linear, when no background is set
  std::optional<TransformGizmo> gizmo;
  std::optional<Drag> drag;
  std::optional<GizmoHandle> gizmo_hover;
  std::optional<HoverKey> hover_key;
  std::optional<Box> fit_request;
  std::optional<FrameKey> last_frame;
  std::shared_ptr<Targets> targets;
  std::optional<uint64_t> texture;
  Rect last_rect{};
  uint8_t orbit_button = 1, pan_button = 2;
  float orbit_speed = 0.008f, zoom_speed = 0.0025f;
  FrameResult last_result;

 private:
  Vec2 map(Vec2 p, const ViewInput& in) const;
  void gizmo_input(const ViewInput& in, ViewportResponse& out);
  void camera_input(const ViewInput& in);
  void clicks(const ViewInput& in, ViewportResponse& out, bool axis_shown, Vec2 axis_centre);
  void recentre(const Rect& r, Vec2 q);
  void hover(const ViewInput& in, ViewportResponse& out);
  FrameResult frame(const ViewInput& in, bool axis_shown);

  std::shared_ptr<Gpu> gpu_;
  TextureRegistry* registry_;
  uint32_t max_texture_side_;
};

}  // namespace qv_viewport
