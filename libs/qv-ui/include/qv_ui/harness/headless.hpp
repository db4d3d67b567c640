#pragma once
// The toolkit without a window: scripted mouse, key and text input, one
// `FrameInput` per frame, run on a manual clock that moves one frame period
// per frame, with a painter that records what the widgets paint.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "qv_base/clock.hpp"
#include "qv_ui/core/ui.hpp"

namespace qv_ui::harness {

inline constexpr Duration kFramePeriod{16'666'666};

// Input frame by frame; each step appends frames. Mouse and key state carry
// over from the frame before.
class Script {
 public:
  explicit Script(Vec2 display = {800, 600});
  Script& idle(int frames = 1);
  Script& move_to(Vec2 p);
  Script& press(MouseButton b = MouseButton::Primary);
  Script& release(MouseButton b = MouseButton::Primary);
  // Moves and releases in one frame, as a busy window delivers a drag's last
  // motion together with its release.
  Script& release_at(Vec2 p, MouseButton b = MouseButton::Primary);
  // Move, press, release: three frames.
  Script& click(Vec2 p, MouseButton b = MouseButton::Primary);
  Script& double_click(Vec2 p);
  // Press at `from`, move to `to` in `steps` frames, release.
  Script& drag(Vec2 from, Vec2 to, int steps = 4);
  Script& leave();
  // One frame with the wheel turned by `notches` (positive: up, or left for x).
  Script& wheel(Vec2 notches);
  Script& key_down(Key k);
  Script& key_up(Key k);
  // Down for one frame with the modifiers held, then up.
  Script& key(Key k, Modifiers mods = {});
  Script& text(std::u32string chars);
  const std::vector<FrameInput>& frames() const { return frames_; }

 private:
  FrameInput& push();
  FrameInput state_;
  std::vector<FrameInput> frames_;
};

class RecordingPainter;

// What the widgets paint, in order.
struct PaintOp {
  enum class Kind {
    RectFilled, RectStroke, Line, CircleFilled, CircleStroke, Text, Image, PushClip, PopClip, ConvexFilled, Polyline
  };
  Kind kind = Kind::RectFilled;
  Rect rect;     // shapes, images, clips; a line's end points as min and max
  float a = 0;   // rounding, radius or font size
  float width = 0;  // stroke width; wrap width of wrapped text
  Color color;
  std::string text;
  uint64_t texture = 0;
  std::string font;  // the family of text painted in one
  std::vector<Vec2> points;  // polygons and polylines
  bool closed = false;       // a closed polyline
  bool operator==(const PaintOp&) const = default;
};

// Records every call and passes it on to `inner` when there is one.
class RecordingPainter final : public Painter {
 public:
  explicit RecordingPainter(Painter* inner = nullptr) : inner_(inner) {}
  void rect_filled(Rect r, float rounding, Color fill) override;
  void rect_stroke(Rect r, float rounding, float width, Color stroke) override;
  void line(Vec2 a, Vec2 b, float width, Color stroke) override;
  void circle_filled(Vec2 centre, float radius, Color fill) override;
  void text(Vec2 pos, float size, Color color, std::string_view text) override;
  void text_wrapped(Vec2 pos, float size, float wrap, Color color, std::string_view text) override;
  void circle_stroke(Vec2 centre, float radius, float width, Color stroke) override;
  void text_in(Vec2 pos, std::string_view family, float size, float wrap, Color color, std::string_view text) override;
  void convex_filled(std::span<const Vec2> points, Color fill) override;
  void polyline(std::span<const Vec2> points, bool closed, float width, Color stroke) override;
  void image(TextureId texture, Rect r, Rect uv, Color tint) override;
  void push_clip(Rect r) override;
  void pop_clip() override;
  const std::vector<PaintOp>& ops() const { return ops_; }
  void clear() { ops_.clear(); }

 private:
  Painter* inner_;
  std::vector<PaintOp> ops_;
};

// One frame's results as a test sees them.
struct FrameResult {
  AccessRecord access;
  std::vector<PaintOp> paint;
  std::optional<Duration> repaint_after;
};

class Headless {
 public:
  Headless();
  Context& context() { return ctx_; }
  const qv_base::ManualClock& clock() const { return *clock_; }
  FakeRepaintScheduler& repaints() { return repaint_; }

  // Runs every frame of the script through `build` (which paints through
  // the region's painter, recorded), advancing the clock one period after
  // each frame.
  std::vector<FrameResult> run(const Script& script, const std::function<void(Ui&)>& build);
  // One frame; the draw data stays valid until the next.
  FrameResult frame(const FrameInput& input, const std::function<void(Ui&)>& build,
                    ImDrawData** draw_data = nullptr);

 private:
  std::shared_ptr<qv_base::ManualClock> clock_;
  FakeRepaintScheduler repaint_;
  Context ctx_;
};

}  // namespace qv_ui::harness
