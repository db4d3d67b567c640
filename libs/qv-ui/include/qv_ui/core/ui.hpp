#pragma once
// The thin facade over Dear ImGui 1.86 that the widget toolkit builds on.
// `Context` owns one ImGui context and runs frames from `FrameInput`s;
// `Ui` is a layout region of a frame: widgets allocate exact-size
// rectangles from it with a sense and get back a `Response`, paint through
// its `Painter` and describe themselves in the frame's accessibility record.
// Layout is our own (top-down, left-to-right or right-to-left rows, with or
// without wrapping); ImGui decides hover, activation and focus.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "qv_base/clock.hpp"
#include "qv_ui/core/access.hpp"
#include "qv_ui/core/painter.hpp"
#include "qv_ui/core/types.hpp"
#include "qv_ui/platform/repaint.hpp"

struct ImGuiContext;
struct ImDrawData;
struct ImFont;

namespace qv_ui {

struct Style;  // qv_ui/toolkit/theme.hpp

// The two looks of the toolkit, and the user's choice among them.
enum class ThemeMode : uint8_t { Dark, Light };
enum class ThemePreference : uint8_t { Dark, Light, System };

enum class Sense : uint8_t { Hover, Click, Drag, ClickAndDrag, Focus };

struct Response {
  uint64_t id = 0;
  Rect rect;
  bool hovered = false;
  bool clicked = false;          // released over the widget after a press on it, no drag between
  bool secondary_clicked = false;
  bool double_clicked = false;   // the second press of a double click
  bool pressed = false;          // held down this frame
  bool drag_started = false;
  bool dragged = false;          // held and moved past the drag threshold
  bool drag_stopped = false;
  Vec2 drag_delta;               // pointer motion this frame while dragged
  bool has_focus = false;
  bool gained_focus = false;
  bool lost_focus = false;
  bool changed = false;          // the widget changed the caller's value
  std::string hover_text;        // a tooltip attached by the widget
  void mark_changed() { changed = true; }
};

struct Shortcut {
  Modifiers modifiers;
  Key key = Key::A;
};

enum class Direction : uint8_t { TopDown, LeftToRight, RightToLeft };

struct ContextOptions {
  std::shared_ptr<const qv_base::Clock> clock = qv_base::system_clock();
  RepaintScheduler* repaint = nullptr;  // none: requests are only reported per frame
  float item_spacing = 4.0f;
};

class Ui;

// Where a rectangle brought into a scroll area's view ends up.
enum class ScrollAlign : uint8_t {
  Nearest,  // the least movement that shows it whole
  Center,   // its middle at the middle of the view
};

// What a scroll area keeps between frames (qv_ui/toolkit/scroll_area.hpp).
struct ScrollState {
  Vec2 offset;           // how far the content is scrolled
  Vec2 content;          // the content's size in the last frame
  Vec2 view;             // the visible size in the last frame
  bool measured = false;  // laid out at least once
  std::optional<float> grab;  // while a scroll bar is held: the pointer's distance from its thumb's start
  bool grab_horizontal = false;
};

// A scroll area being laid out: its view on screen and what its content
// asked to be shown.
struct ScrollFrame {
  uint64_t id = 0;
  Rect view;
  std::optional<Rect> target;
  ScrollAlign align = ScrollAlign::Nearest;
};

// One font family for the toolkit: its faces in fallback order, each with
// the code points it contributes (empty: the face's Latin text ranges).
struct FontFace {
  std::span<const uint8_t> data;
  std::vector<char16_t> ranges;  // pairs of first and last code point, 0-terminated
};
struct FontFamilyFaces {
  std::string key;  // "" is the default family
  std::vector<FontFace> faces;
};

// What one frame leaves behind.
struct FrameOutput {
  ImDrawData* draw_data = nullptr;  // valid until the next frame
  AccessRecord access;
  std::optional<Duration> repaint_after;  // the earliest request
};

class Context {
 public:
  explicit Context(ContextOptions options = {});
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Runs one frame: `build` lays out the whole display.
  FrameOutput run_frame(const FrameInput& input, const std::function<void(Ui&)>& build);

  ImGuiContext* imgui() const { return ctx_; }
  // Replaces the font atlas (before the renderer uploads it); the family
  // with key "" becomes the default.
  void set_fonts(const std::vector<FontFamilyFaces>& families);
  // The toolkit's font of a family key (the default font for unknown keys).
  ImFont* font(std::string_view key) const;
  const qv_base::Clock& clock() const { return *options_.clock; }

  // Inside a frame.
  bool key_down(Key k) const { return input_.keys_down[static_cast<size_t>(k)]; }
  bool key_pressed(Key k) const { return pressed_[static_cast<size_t>(k)]; }
  Modifiers modifiers() const { return input_.modifiers; }
  // True once per press of the key with exactly these modifiers; the key
  // press is used up, so later matches in the same frame see nothing.
  bool consume_shortcut(Shortcut s);
  void request_repaint_after(Duration after, std::string_view cause);
  // 0..1 moving linearly towards `value` over `duration`; asks for the next
  // frame while it moves. The first call of an id starts settled.
  float animate_bool(uint64_t id, bool value, Duration duration);
  // How long the pointer has rested on `id` (zero on the first frame it is
  // hovered); none when `hovered` is false.
  std::optional<Duration> hovered_for(uint64_t id, bool hovered);
  // Values kept between frames for the caller, by id (never saved).
  std::optional<bool> temp_bool(uint64_t id) const;
  void set_temp_bool(uint64_t id, bool value);
  // Keyboard focus: a press on a focusable widget takes it, a press on
  // nothing focusable drops it, Tab and Shift+Tab (unless a shortcut used
  // them) move it in layout order. Changes show from the next frame on.
  uint64_t focused() const { return focus_; }
  // The focus came to `id` this frame (a text editor takes the keyboard then).
  bool focus_arrived(uint64_t id) const { return focus_ == id && focus_before_ != id; }
  void request_focus(uint64_t id) { focus_next_ = id; }
  // Arrow keys that a focused widget keeps for itself this frame.
  void lock_horizontal_arrows(uint64_t id) { arrow_lock_ = id; }

  // The theme's storage (qv_ui/toolkit/theme.hpp): one style per mode and
  // the preference, under the context's reader-writer lock.
  std::shared_mutex& options_lock() const { return options_lock_; }
  std::shared_ptr<const Style>& style_slot(ThemeMode m) { return styles_[static_cast<size_t>(m)]; }
  std::shared_ptr<const Style> style_of(ThemeMode m) const { return styles_[static_cast<size_t>(m)]; }
  ThemePreference& theme_preference() { return preference_; }
  ThemePreference theme_preference() const { return preference_; }
  // The mode the system reports for the window (none: no preference) and
  // the mode used while it reports none.
  void set_system_mode(std::optional<ThemeMode> m) { system_mode_ = m; }
  std::optional<ThemeMode> system_mode() const { return system_mode_; }
  ThemeMode fallback_mode() const { return ThemeMode::Dark; }
  // The mode in effect under the current preference.
  ThemeMode resolved_mode() const;
  // Input time of the frame in seconds since the context started.
  double input_time() const { return input_time_; }
  // The smoothed time between frames in seconds (1/60 before the second
  // frame), for frame-rate readouts.
  float frame_interval() const { return frame_interval_; }
  Vec2 pointer() const { return input_.mouse_pos; }
  enum class CursorIcon : uint8_t { Default, PointingHand, ResizeHorizontal };
  // The pointer's shape for this frame (reset at each frame's start).
  void set_cursor_icon(CursorIcon c) { cursor_ = c; }
  CursorIcon cursor_icon() const { return cursor_; }
  bool has_pointer() const { return input_.has_mouse; }
  bool mouse_down(MouseButton b) const { return input_.mouse_down[static_cast<size_t>(b)]; }
  // The wheel of this frame in points (40 per notch); none once a scroll
  // area took it.
  Vec2 wheel() const;
  void take_wheel() { wheel_taken_ = true; }
  bool wheel_taken() const { return wheel_taken_; }
  ScrollState& scroll_state(uint64_t id) { return scrolls_[id]; }
  // The scroll areas around the widget being laid out, outermost first.
  std::vector<ScrollFrame>& scroll_stack() { return scroll_stack_; }
  // Painted over everything once the frame's layout is done (tooltips).
  void defer_overlay(std::function<void(Ui&)> paint) { overlays_.push_back(std::move(paint)); }

 private:
  friend class Ui;
  struct Anim {
    bool target = false;
    float from = 0.0f;
    qv_base::Clock::time_point start;
  };
  ContextOptions options_;
  ImGuiContext* ctx_ = nullptr;
  FrameInput input_;
  std::bitset<kKeyCount> prev_keys_;
  std::bitset<kKeyCount> pressed_;
  std::bitset<kKeyCount> consumed_;
  std::optional<qv_base::Clock::time_point> last_frame_;
  std::optional<Duration> repaint_;
  AccessRecord access_;
  std::unordered_map<uint64_t, Anim> anims_;
  std::unordered_map<uint64_t, bool> temps_;
  std::unordered_map<uint64_t, bool> dragging_;  // per widget id, from the last frame
  void settle_focus();
  uint64_t focus_ = 0;         // during this frame
  uint64_t focus_before_ = 0;  // during the frame before
  std::optional<uint64_t> focus_next_;
  std::vector<uint64_t> focus_order_;
  std::unique_ptr<DrawListPainter> painter_;
  std::unordered_map<std::string, ImFont*> fonts_;
  uint64_t arrow_lock_ = 0;
  std::unordered_map<uint64_t, ScrollState> scrolls_;
  std::vector<ScrollFrame> scroll_stack_;
  std::vector<std::function<void(Ui&)>> overlays_;
  bool wheel_taken_ = false;
  uint64_t hover_id_ = 0;
  qv_base::Clock::time_point hover_start_{};
  CursorIcon cursor_ = CursorIcon::Default;
  mutable std::shared_mutex options_lock_;
  std::shared_ptr<const Style> styles_[2];
  ThemePreference preference_ = ThemePreference::Dark;
  std::optional<ThemeMode> system_mode_;
  std::optional<qv_base::Clock::time_point> start_;
  double input_time_ = 0;
  float frame_interval_ = 1.0f / 60.0f;
  bool interval_measured_ = false;
};

class Ui {
 public:
  Ui(Context& ctx, Rect max_rect, Direction dir, bool wrap, uint64_t parent, Painter& painter);

  Context& ctx() { return ctx_; }
  const Context& ctx() const { return ctx_; }
  Painter& painter() { return *painter_; }
  // Widgets on a recording painter in tests.
  void set_painter(Painter& p) { painter_ = &p; }
  Rect max_rect() const { return max_rect_; }
  Vec2 available() const;
  // The union of what was allocated so far.
  Rect min_rect() const { return used_; }

  // An id under the current salt stack.
  uint64_t make_id(std::string_view source) const;
  // Ids made inside `body` are salted with `salt`.
  void with_id_salt(std::string_view salt, const std::function<void(Ui&)>& body);

  // How a widget shares the pointer with widgets added after it over it.
  enum class Overlap : uint8_t {
    Above,  // it keeps the pointer
    Below,  // they take it (a 3D view under its own toolbar and buttons)
  };
  // Exactly `size` at the layout cursor, then the responses of `sense`.
  Response allocate_exact_size(Vec2 size, Sense sense, std::string_view id_source, Overlap overlap = Overlap::Above);
  // A rectangle chosen by the caller (inside this region's coordinates).
  Response interact(Rect r, Sense sense, uint64_t id, Overlap overlap = Overlap::Above);
  // Space without interaction.
  Rect allocate_space(Vec2 size);

  // The accessibility description of a response.
  void describe(const Response& r, Role role, std::string_view label, bool enabled = true,
                bool selected = false);

  // A row inside the remaining width; it takes the height its content used.
  void horizontal(const std::function<void(Ui&)>& body) { row(Direction::LeftToRight, false, body); }
  void horizontal_wrapped(const std::function<void(Ui&)>& body) { row(Direction::LeftToRight, true, body); }
  void right_to_left(const std::function<void(Ui&)>& body) { row(Direction::RightToLeft, false, body); }
  // A described region (a small window, a panel) at a fixed rectangle; its
  // content lays out top-down inside.
  void area(Rect r, Role role, std::string_view label, const std::function<void(Ui&)>& body);

  Vec2 text_size(std::string_view text, float size) const;
  // The size of `text` broken into lines no wider than `wrap` (words
  // stay whole where they fit).
  Vec2 text_size_wrapped(std::string_view text, float size, float wrap) const;
  // In the font of a family (wrap 0: one line).
  Vec2 text_size_in(std::string_view family, std::string_view text, float size, float wrap = 0) const;

  Direction direction() const { return dir_; }
  // The mode this region is drawn in: its own when forced, else the
  // context's.
  ThemeMode mode() const { return mode_ ? *mode_ : ctx_.resolved_mode(); }
  void force_mode(ThemeMode m) { mode_ = m; }
  // A child region of the same layout inside `r`.
  // Returns what the content used.
  Rect child(Rect r, const std::function<void(Ui&)>& body) { return child(r, dir_, body); }
  Rect child(Rect r, Direction dir, const std::function<void(Ui&)>& body);
  // The free part of the region from the layout cursor on.
  Rect available_rect() const {
    Vec2 a = available();
    return dir_ == Direction::RightToLeft ? Rect{max_rect_.min, {max_rect_.min.x + a.x, max_rect_.max.y}}
                                          : Rect{{max_rect_.max.x - a.x, max_rect_.max.y - a.y}, max_rect_.max};
  }
  float item_spacing() const { return spacing_; }
  void set_item_spacing(float s) { spacing_ = s; }
  bool enabled() const { return enabled_; }
  void set_enabled(bool e) { enabled_ = e; }
  // An inert region is drawn but takes no pointer: it lies under a window or
  // dialog that is drawn later in the frame and must get every click.
  bool inert() const { return inert_; }
  void set_inert(bool i) { inert_ = i; }
  // Moves the layout cursor past `r` as if it had been allocated.
  void advance_past(Rect r) { place_at(r); }
  // Asks the innermost scroll area around this region to bring `r` into
  // view (in the next frame).
  void scroll_to(Rect r, ScrollAlign align = ScrollAlign::Nearest);
  // The accessibility node of `id` gets its hover text; a response that
  // described no node (a group of segments) gets a group node of its own.
  void describe_hover_text(const Response& r, std::string_view text) {
    if (!ctx_.access_.set_hover_text(r.id, text))
      ctx_.access_.add(AccessNode{r.id, parent_, Role::Group, "", enabled_, false, r.rect, std::string(text)});
  }
  void describe_node(AccessNode n) { n.parent = parent_; ctx_.access_.add(std::move(n)); }

 private:
  void row(Direction dir, bool wrap, const std::function<void(Ui&)>& body);
  Rect place(Vec2 size);

  Context& ctx_;
  Rect max_rect_;
  Direction dir_;
  bool wrap_;
  uint64_t parent_;
  Painter* painter_;
  void place_at(Rect r);
  Vec2 cursor_;
  float line_extent_ = 0.0f;  // height of the current row
  std::optional<ThemeMode> mode_;
  float spacing_;
  bool enabled_ = true;
  bool inert_ = false;
  Rect used_;
  bool any_ = false;
};

}  // namespace qv_ui
