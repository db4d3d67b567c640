/*
 * Builds scripted input and runs a UI function over it without a window, returning the paint
 * operations and the access output of each frame. Script calls edit one running input state and
 * push snapshots of it, so the order of calls is the order of frames. Headless passes the
 * snapshots to its context one at a time, wraps the frame's painter in a recorder that notes each
 * operation before forwarding it, and steps a manual clock after each frame.
 */
#include "qv_ui/harness/headless.hpp"

namespace qv_ui::harness {

Script::Script(Vec2 display) { state_.display_size = display; }

// Stores a copy of the running state, then clears text and wheel, which would otherwise repeat in
// later frames. Pointer, buttons, keys and modifiers carry over until a call changes them. Use the
// returned reference before the next push, which may move the stored frames.
FrameInput& Script::push() {
  frames_.push_back(state_);
  state_.text.clear();
  state_.wheel = {};
  return frames_.back();
}

Script& Script::idle(int frames) {
  for (int i = 0; i < frames; ++i) push();
  return *this;
}

Script& Script::move_to(Vec2 p) {
  state_.has_mouse = true;
  state_.mouse_pos = p;
  push();
  return *this;
}

Script& Script::press(MouseButton b) {
  state_.mouse_down[static_cast<size_t>(b)] = true;
  push();
  return *this;
}

Script& Script::release(MouseButton b) {
  state_.mouse_down[static_cast<size_t>(b)] = false;
  push();
  return *this;
}

// Moves and releases in a single frame, whereas move_to followed by release would take two.
Script& Script::release_at(Vec2 p, MouseButton b) {
  state_.has_mouse = true;
  state_.mouse_pos = p;
  state_.mouse_down[static_cast<size_t>(b)] = false;
  push();
  return *this;
}

Script& Script::click(Vec2 p, MouseButton b) { return move_to(p).press(b).release(b); }

// Takes five frames: one move, then down, up, down, up at the same point. The time between the
// clicks comes from the clock step per frame.
Script& Script::double_click(Vec2 p) { return move_to(p).press().release().press().release(); }

Script& Script::drag(Vec2 from, Vec2 to, int steps) {
  move_to(from).press();
  // Keeps the division below defined and guarantees a move that lands on the end point. From x = 0
  // to x = 10 in 4 steps the moves reach 2.5, 5, 7.5 and 10, seven frames in all with the first
  // move, the press and the release.
  if (steps < 1) steps = 1;
  for (int i = 1; i <= steps; ++i) {
    float t = float(i) / float(steps);
    move_to({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
  }
  return release();
}

// The last position and any held buttons stay in the state; has_mouse alone tells that the pointer
// is gone.
Script& Script::leave() {
  state_.has_mouse = false;
  push();
  return *this;
}

Script& Script::wheel(Vec2 notches) {
  state_.wheel = notches;
  push();
  return *this;
}

Script& Script::key_down(Key k) {
  state_.keys_down.set(static_cast<size_t>(k));
  push();
  return *this;
}

Script& Script::key_up(Key k) {
  state_.keys_down.reset(static_cast<size_t>(k));
  push();
  return *this;
}

// Both the down and the up frame carry mods. The earlier modifiers return without a frame of their
// own, so they first show in the next frame pushed.
Script& Script::key(Key k, Modifiers mods) {
  Modifiers before = state_.modifiers;
  state_.modifiers = mods;
  key_down(k);
  key_up(k);
  state_.modifiers = before;
  return *this;
}

Script& Script::text(std::u32string chars) {
  state_.text = std::move(chars);
  push();
  return *this;
}

namespace {
// The meaning of a depends on the kind: corner rounding for rectangles, radius for circles, font
// size for text.
PaintOp op(PaintOp::Kind k, Rect r, float a, float w, Color c) {
  PaintOp o;
  o.kind = k;
  o.rect = r;
  o.a = a;
  o.width = w;
  o.color = c;
  return o;
}
}  // namespace

void RecordingPainter::rect_filled(Rect r, float rounding, Color fill) {
  ops_.push_back(op(PaintOp::Kind::RectFilled, r, rounding, 0, fill));
  if (inner_) inner_->rect_filled(r, rounding, fill);
}

void RecordingPainter::rect_stroke(Rect r, float rounding, float width, Color stroke) {
  ops_.push_back(op(PaintOp::Kind::RectStroke, r, rounding, width, stroke));
  if (inner_) inner_->rect_stroke(r, rounding, width, stroke);
}

void RecordingPainter::line(Vec2 a, Vec2 b, float width, Color stroke) {
  // The rect holds the two end points as given, so its corners are not sorted.
  ops_.push_back(op(PaintOp::Kind::Line, {a, b}, 0, width, stroke));
  if (inner_) inner_->line(a, b, width, stroke);
}

void RecordingPainter::circle_filled(Vec2 centre, float radius, Color fill) {
  ops_.push_back(op(PaintOp::Kind::CircleFilled, {centre, centre}, radius, 0, fill));
  if (inner_) inner_->circle_filled(centre, radius, fill);
}

void RecordingPainter::text_wrapped(Vec2 pos, float size, float wrap, Color color, std::string_view text) {
  PaintOp o = op(PaintOp::Kind::Text, {pos, pos}, size, wrap, color);
  o.text = std::string(text);
  ops_.push_back(std::move(o));
  if (inner_) inner_->text_wrapped(pos, size, wrap, color, text);
}

void RecordingPainter::text_in(Vec2 pos, std::string_view family, float size, float wrap, Color color,
                               std::string_view text) {
  PaintOp o = op(PaintOp::Kind::Text, {pos, pos}, size, wrap, color);
  o.text = std::string(text);
  // An empty family is recorded as "proportional", while the wrapped painter still receives the
  // empty name.
  o.font = family.empty() ? "proportional" : std::string(family);
  ops_.push_back(std::move(o));
  if (inner_) inner_->text_in(pos, family, size, wrap, color, text);
}

void RecordingPainter::circle_stroke(Vec2 centre, float radius, float width, Color stroke) {
  ops_.push_back(op(PaintOp::Kind::CircleStroke, {centre, centre}, radius, width, stroke));
  if (inner_) inner_->circle_stroke(centre, radius, width, stroke);
}

void RecordingPainter::text(Vec2 pos, float size, Color color, std::string_view text) {
  PaintOp o = op(PaintOp::Kind::Text, {pos, pos}, size, 0, color);
  o.text = std::string(text);
  ops_.push_back(std::move(o));
  if (inner_) inner_->text(pos, size, color, text);
}

void RecordingPainter::image(TextureId texture, Rect r, Rect uv, Color tint) {
  // The uv rectangle is forwarded but not recorded, so two draws that differ only in uv give equal
  // ops.
  PaintOp o = op(PaintOp::Kind::Image, r, 0, 0, tint);
  o.texture = texture.value;
  ops_.push_back(std::move(o));
  if (inner_) inner_->image(texture, r, uv, tint);
}

void RecordingPainter::convex_filled(std::span<const Vec2> points, Color fill) {
  PaintOp o = op(PaintOp::Kind::ConvexFilled, {}, 0, 0, fill);
  // The span only borrows the caller's points, so the op keeps its own copy.
  o.points.assign(points.begin(), points.end());
  ops_.push_back(std::move(o));
  if (inner_) inner_->convex_filled(points, fill);
}

void RecordingPainter::polyline(std::span<const Vec2> points, bool closed, float width, Color stroke) {
  PaintOp o = op(PaintOp::Kind::Polyline, {}, 0, width, stroke);
  o.points.assign(points.begin(), points.end());
  o.closed = closed;
  ops_.push_back(std::move(o));
  if (inner_) inner_->polyline(points, closed, width, stroke);
}

void RecordingPainter::push_clip(Rect r) {
  ops_.push_back(op(PaintOp::Kind::PushClip, r, 0, 0, {}));
  if (inner_) inner_->push_clip(r);
}

void RecordingPainter::pop_clip() {
  ops_.push_back(op(PaintOp::Kind::PopClip, {}, 0, 0, {}));
  if (inner_) inner_->pop_clip();
}

// The context's options read clock_, so clock_ must be declared before ctx_ in the class: members
// are initialised in declaration order.
Headless::Headless()
    : clock_(std::make_shared<qv_base::ManualClock>()), ctx_(ContextOptions{clock_, &repaint_, 4.0f}) {}

FrameResult Headless::frame(const FrameInput& input, const std::function<void(Ui&)>& build,
                            ImDrawData** draw_data) {
  RecordingPainter* rec = nullptr;
  // Owned outside the callback so that the recorder is still alive when its ops are read after
  // run_frame.
  std::unique_ptr<RecordingPainter> holder;
  FrameOutput out = ctx_.run_frame(input, [&](Ui& ui) {
    holder = std::make_unique<RecordingPainter>(&ui.painter());
    rec = holder.get();
    ui.set_painter(*rec);
    build(ui);
  });
  clock_->advance(kFramePeriod);
  if (draw_data) *draw_data = out.draw_data;
  return FrameResult{std::move(out.access), rec ? rec->ops() : std::vector<PaintOp>{}, out.repaint_after};
}

std::vector<FrameResult> Headless::run(const Script& script, const std::function<void(Ui&)>& build) {
  std::vector<FrameResult> out;
  out.reserve(script.frames().size());
  for (const FrameInput& in : script.frames()) out.push_back(frame(in, build));
  return out;
}

}  // namespace qv_ui::harness
