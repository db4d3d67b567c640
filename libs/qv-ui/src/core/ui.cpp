/*
 * Runs immediate-mode frames on a private ImGui context and lays out widgets inside them.
 * run_frame copies the input into ImGui, opens one borderless root window, lets the caller's build
 * function place widgets through a Ui, runs the overlays, renders and then settles keyboard focus
 * for the next frame. A Ui hands out rectangles from a moving cursor, and interact turns a
 * rectangle and an id into a Response. Ui objects share the Context's per-frame state, such as
 * focus order and scroll stack, and what it keeps across frames, such as drags and animations.
 * Widget calls belong inside run_frame, since they need ImGui's current window.
 */
#include "qv_ui/core/ui.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

#include "imgui_convert.hpp"

namespace qv_ui {
namespace {

using detail::im;
using detail::qv;

Rect unite(Rect a, Rect b) {
  return {{std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y)},
          {std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y)}};
}

// The keys ImGui 1.86 itself reads (text editing, navigation).
void map_keys(ImGuiIO& io) {
  // KeyMap holds indices into KeysDown, which run_frame fills by the numeric value of Key, so both
  // places must use the same numbering.
  auto m = [&io](ImGuiKey_ imk, Key k) { io.KeyMap[imk] = static_cast<int>(k); };
  m(ImGuiKey_Tab, Key::Tab);
  m(ImGuiKey_LeftArrow, Key::Left);
  m(ImGuiKey_RightArrow, Key::Right);
  m(ImGuiKey_UpArrow, Key::Up);
  m(ImGuiKey_DownArrow, Key::Down);
  m(ImGuiKey_PageUp, Key::PageUp);
  m(ImGuiKey_PageDown, Key::PageDown);
  m(ImGuiKey_Home, Key::Home);
  m(ImGuiKey_End, Key::End);
  m(ImGuiKey_Insert, Key::Insert);
  m(ImGuiKey_Delete, Key::Delete);
  m(ImGuiKey_Backspace, Key::Backspace);
  m(ImGuiKey_Space, Key::Space);
  m(ImGuiKey_Enter, Key::Enter);
  m(ImGuiKey_Escape, Key::Escape);
  m(ImGuiKey_KeyPadEnter, Key::KeypadEnter);
  m(ImGuiKey_A, Key::A);
  m(ImGuiKey_C, Key::C);
  m(ImGuiKey_V, Key::V);
  m(ImGuiKey_X, Key::X);
  m(ImGuiKey_Y, Key::Y);
  m(ImGuiKey_Z, Key::Z);
}

// The first frame, and a clock that did not move, still need a positive
// time step.
constexpr float kFirstFrame = 1.0f / 60.0f;
constexpr float kMinStep = 1e-6f;

}  // namespace

// Another context that was current stays current afterwards; without one, the new context is left
// current.
Context::Context(ContextOptions options) : options_(std::move(options)) {
  ImGuiContext* prev = ImGui::GetCurrentContext();
  ctx_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx_);
  ImGuiIO& io = ImGui::GetIO();
  // Without file names ImGui keeps no settings or log file on disk.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  // Lets ImGui split draw lists of more than 65536 vertices by offset, which the renderer must
  // honour.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  map_keys(io);
  io.Fonts->AddFontDefault();
  // NewFrame requires a built atlas, so building it here lets frames run even before a renderer
  // exists.
  io.Fonts->Build();
  ImGui::SetCurrentContext(prev ? prev : ctx_);
}

Context::~Context() {
  if (ImGui::GetCurrentContext() == ctx_) ImGui::SetCurrentContext(nullptr);
  ImGui::DestroyContext(ctx_);
}

// The order matters: per-frame records are cleared before build fills them, and focus is settled
// only after the widgets and overlays have registered. The widgets therefore see the focus decided
// at the end of the previous frame.
FrameOutput Context::run_frame(const FrameInput& input, const std::function<void(Ui&)>& build) {
  ImGui::SetCurrentContext(ctx_);
  input_ = input;
  // Only keys that went down since the last frame count as pressed; a key held over five frames is
  // set here in the first one alone.
  pressed_ = input.keys_down & ~prev_keys_;
  prev_keys_ = input.keys_down;
  consumed_.reset();
  repaint_.reset();
  access_.clear();
  focus_order_.clear();
  focus_next_.reset();
  scroll_stack_.clear();
  overlays_.clear();
  wheel_taken_ = false;

  ImGuiIO& io = ImGui::GetIO();
  auto now = options_.clock->now();
  float dt = kFirstFrame;
  if (last_frame_) {
    dt = std::max(kMinStep, std::chrono::duration<float>(now - *last_frame_).count());
    // A moving mean over about ten frames: one slow frame does not make
    // the readout jump.
    frame_interval_ = interval_measured_ ? frame_interval_ + (dt - frame_interval_) * 0.1f : dt;
    interval_measured_ = true;
  }
  last_frame_ = now;
  if (!start_) start_ = now;
  input_time_ = std::chrono::duration<double>(now - *start_).count();
  arrow_lock_ = 0;
  cursor_ = CursorIcon::Default;
  io.DeltaTime = dt;
  io.DisplaySize = im(input.display_size);
  // ImGui reads -FLT_MAX as no mouse position, so nothing is hovered while the pointer is away.
  io.MousePos = input.has_mouse ? im(input.mouse_pos) : ImVec2(-FLT_MAX, -FLT_MAX);
  for (size_t i = 0; i < 3; ++i) io.MouseDown[i] = input.mouse_down[i];
  io.MouseWheel = input.wheel.y;
  io.MouseWheelH = input.wheel.x;
  for (size_t k = 0; k < kKeyCount; ++k) io.KeysDown[k] = input.keys_down[k];
  io.KeyCtrl = input.modifiers.ctrl;
  io.KeyShift = input.modifiers.shift;
  io.KeyAlt = input.modifiers.alt;
  io.KeySuper = input.modifiers.super;
  for (char32_t c : input.text) io.AddInputCharacter(static_cast<unsigned int>(c));

  ImGui::NewFrame();
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize(io.DisplaySize);
  // Begin takes padding and border from the style at the time of the call; popping them right
  // after it keeps windows opened by widgets unaffected.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin("##qv-root", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoMove);
  ImGui::PopStyleVar(2);
  // Made anew for this frame, because it holds the root window's draw list and the current font.
  painter_ = std::make_unique<DrawListPainter>(ImGui::GetWindowDrawList(), ImGui::GetFont(),
                                               [this](std::string_view k) { return font(k); });
  {
    Ui root(*this, Rect{{0, 0}, input.display_size}, Direction::TopDown, false, 0, *painter_);
    build(root);
    // Overlays may add more (a tooltip's own node); each runs once.
    for (size_t i = 0; i < overlays_.size(); ++i) {
      // Moved out before the call: an overlay that adds another can make the vector reallocate,
      // which would otherwise destroy the function while it runs.
      auto paint = std::move(overlays_[i]);
      paint(root);
    }
    overlays_.clear();
  }
  ImGui::End();
  ImGui::Render();
  settle_focus();

  // Animations still moving keep the frames coming.
  FrameOutput out;
  // ImGui owns the draw data and reuses it at its next NewFrame, so it has to be painted before
  // run_frame is called again.
  out.draw_data = ImGui::GetDrawData();
  out.access = std::move(access_);
  access_ = AccessRecord{};
  out.repaint_after = repaint_;
  if (repaint_ && options_.repaint) options_.repaint->repaint_after(*repaint_, "qv-ui frame");
  return out;
}

// Picks the focus for the next frame. An explicit request, such as a pressed widget's, wins over
// Tab, and Tab wins over a mouse press on nothing focusable, which clears the focus. A focused
// widget that was not laid out this frame loses the focus too.
void Context::settle_focus() {
  uint64_t next = focus_;
  const bool laid_out = std::find(focus_order_.begin(), focus_order_.end(), focus_) != focus_order_.end();
  if (!laid_out) next = 0;
  const auto tab = static_cast<size_t>(Key::Tab);
  if (focus_next_) {
    next = *focus_next_;
  } else if (pressed_[tab] && !consumed_[tab] && !focus_order_.empty()) {
    // Signed, because Shift+Tab steps back below zero. With n = 3 and at = 0 the step gives -1,
    // which % leaves at -1, and adding 3 turns it into 2, the last widget. If the focused widget
    // is gone, Tab starts at the first one and Shift+Tab at the last.
    const auto n = static_cast<ptrdiff_t>(focus_order_.size());
    auto it = std::find(focus_order_.begin(), focus_order_.end(), focus_);
    ptrdiff_t at = it - focus_order_.begin();
    if (it == focus_order_.end())
      at = input_.modifiers.shift ? n - 1 : 0;
    else
      at = ((at + (input_.modifiers.shift ? -1 : 1)) % n + n) % n;
    next = focus_order_[static_cast<size_t>(at)];
  } else if (ImGui::GetIO().MouseClicked[0] || ImGui::GetIO().MouseClicked[1]) {
    // A press that no focusable widget took (those set focus_next_).
    next = 0;
  }
  // Keeping the old focus lets interact report gained_focus and lost_focus for exactly one frame,
  // as both values agree again after the next settling.
  focus_before_ = focus_;
  focus_ = next;
}

// Once a widget has marked the wheel as taken, later callers in the frame get zero, so nested
// scroll areas do not move together. Two notches give 80 points.
Vec2 Context::wheel() const {
  if (wheel_taken_) return {};
  // Window systems report notches (lines); the toolkit scrolls 40 points each.
  return {input_.wheel.x * 40.0f, input_.wheel.y * 40.0f};
}

// The modifiers must match exactly, so Ctrl+Shift+Z does not fire a Ctrl+Z shortcut. The first
// caller to match uses up the press for this frame; a consumed Tab no longer moves the focus in
// settle_focus either.
bool Context::consume_shortcut(Shortcut s) {
  auto i = static_cast<size_t>(s.key);
  if (!pressed_[i] || consumed_[i] || !(input_.modifiers == s.modifiers)) return false;
  consumed_[i] = true;
  return true;
}

// Negative delays count as zero. The frame keeps the smallest delay asked for: requests of 500, 16
// and 100 leave 16.
void Context::request_repaint_after(Duration after, std::string_view cause) {
  if (after.count() < 0) after = Duration{0};
  if (!repaint_ || after < *repaint_) repaint_ = after;
  // The scheduler hears each cause; the frame reports the earliest.
  if (options_.repaint) options_.repaint->repaint_after(after, cause);
}

// Returns the progress from 0 to 1 towards value. An id seen for the first time starts at its
// goal, so a widget appears without animating.
float Context::animate_bool(uint64_t id, bool value, Duration duration) {
  auto now = options_.clock->now();
  auto [it, fresh] = anims_.try_emplace(id, Anim{value, value ? 1.0f : 0.0f, now});
  Anim& a = it->second;
  auto progress_at = [&](qv_base::Clock::time_point t) {
    float goal = a.target ? 1.0f : 0.0f;
    if (duration.count() <= 0) return goal;
    // The share of the full duration that has passed since the last change of target. Reversing
    // part-way takes only the matching part of the time: switched on for 50 ms of 200, the value
    // is 0.25, and going back to 0 needs another 50 ms.
    float step = std::chrono::duration<float>(t - a.start).count() / std::chrono::duration<float>(duration).count();
    float dist = std::abs(goal - a.from);
    if (step >= dist) return goal;
    return a.target ? a.from + step : a.from - step;
  };
  if (!fresh && a.target != value) {
    // Computed while target and start still describe the old movement; assigning either first
    // would make the value jump.
    a.from = progress_at(now);
    a.target = value;
    a.start = now;
  }
  float p = progress_at(now);
  float goal = a.target ? 1.0f : 0.0f;
  // Exact comparison works because progress_at returns the goal itself once the distance is
  // covered, so the repaint requests end there.
  if (p != goal) request_repaint_after(Duration{16'666'666}, "qv-ui animate_bool");
  return p;
}

// The system's mode may be unknown, in which case the fallback mode stands in. The shared lock
// keeps the preference and the system mode consistent with each other during the read.
ThemeMode Context::resolved_mode() const {
  std::shared_lock lock(options_lock_);
  switch (preference_) {
    case ThemePreference::Dark: return ThemeMode::Dark;
    case ThemePreference::Light: return ThemeMode::Light;
    case ThemePreference::System: return system_mode_.value_or(fallback_mode());
  }
  return fallback_mode();
}

// Replaces all fonts. ImFont pointers handed out before become invalid with Clear, so fonts must
// not change in the middle of a frame. The renderer makes its font texture from this atlas as it
// stands when UiRenderer::create runs.
void Context::set_fonts(const std::vector<FontFamilyFaces>& families) {
  ImGuiContext* prev = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx_);
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  atlas->Clear();
  fonts_.clear();
  // Latin-1 and general punctuation: what the interface texts use.
  static const ImWchar kText[] = {0x0020, 0x00FF, 0x0100, 0x017F, 0x2000, 0x206F, 0x20AC, 0x20AC, 0x2190, 0x21FF,
                                  0x2212, 0x2212, 0};
  // Glyphs are rasterised once, at a size the widgets' text scales from.
  constexpr float kRaster = 26.0f;
  for (const FontFamilyFaces& fam : families) {
    ImFont* first = nullptr;
    for (size_t i = 0; i < fam.faces.size(); ++i) {
      const FontFace& face = fam.faces[i];
      ImFontConfig cfg;
      // The atlas only borrows the bytes, so the caller's font data must stay alive while the
      // atlas refers to it.
      cfg.FontDataOwnedByAtlas = false;
      // Later faces are merged into the family's first font and supply only the glyphs it does not
      // have yet. Their order in the list is thus their priority.
      cfg.MergeMode = i > 0;
      cfg.OversampleH = 2;
      cfg.OversampleV = 1;
      // ImGui keeps this pointer until Build, so kText is static. A face's own ranges must
      // likewise outlive the call, and must be inclusive pairs ended by a zero.
      const ImWchar* ranges = face.ranges.empty() ? kText : reinterpret_cast<const ImWchar*>(face.ranges.data());
      static_assert(sizeof(ImWchar) == sizeof(char16_t));
      ImFont* f = atlas->AddFontFromMemoryTTF(const_cast<uint8_t*>(face.data.data()), static_cast<int>(face.data.size()),
                                              kRaster, &cfg, ranges);
      if (!first) first = f;
    }
    if (first) fonts_[fam.key] = first;
  }
  // With no usable family the built-in font keeps the atlas from being empty, so text can still be
  // drawn.
  if (fonts_.empty()) atlas->AddFontDefault();
  atlas->Build();
  if (auto it = fonts_.find(""); it != fonts_.end()) ImGui::GetIO().FontDefault = it->second;
  ImGui::SetCurrentContext(prev ? prev : ctx_);
}

// Falls back from the asked family to the default entry and then to the atlas's first font. The
// result is null only if the atlas holds no fonts.
ImFont* Context::font(std::string_view key) const {
  if (auto it = fonts_.find(std::string(key)); it != fonts_.end()) return it->second;
  if (auto it = fonts_.find(""); it != fonts_.end()) return it->second;
  ImGuiContext* prev = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx_);
  ImFont* f = ImGui::GetIO().Fonts->Fonts.empty() ? nullptr : ImGui::GetIO().Fonts->Fonts[0];
  ImGui::SetCurrentContext(prev);
  return f;
}

// One timer serves all widgets, as it follows a single hovered id. The first hovered call returns
// zero, and moving to another id starts again from there.
std::optional<Duration> Context::hovered_for(uint64_t id, bool hovered) {
  if (!hovered) {
    // Only the widget that owns the timer may stop it; the others report no hover each frame and
    // would otherwise reset it.
    if (hover_id_ == id) hover_id_ = 0;
    return std::nullopt;
  }
  const auto now = options_.clock->now();
  if (hover_id_ != id) {
    hover_id_ = id;
    hover_start_ = now;
  }
  return std::chrono::duration_cast<Duration>(now - hover_start_);
}

// An empty result means the id was never set, which callers can tell apart from a stored false.
// Values last across frames.
std::optional<bool> Context::temp_bool(uint64_t id) const {
  auto it = temps_.find(id);
  if (it == temps_.end()) return std::nullopt;
  return it->second;
}

void Context::set_temp_bool(uint64_t id, bool value) { temps_[id] = value; }

// The cursor starts at the corner where the first item goes: top right for right-to-left, top left
// otherwise. The used rectangle starts empty there.
Ui::Ui(Context& ctx, Rect max_rect, Direction dir, bool wrap, uint64_t parent, Painter& painter)
    : ctx_(ctx), max_rect_(max_rect), dir_(dir), wrap_(wrap), parent_(parent), painter_(&painter),
      spacing_(ctx.options_.item_spacing) {
  cursor_ = dir == Direction::RightToLeft ? Vec2{max_rect.max.x, max_rect.min.y} : max_rect.min;
  used_ = Rect{cursor_, cursor_};
}

// Space left between the cursor and the far edges. A column reports its full width, since its
// items all start at the left edge. Values turn negative once the content runs past an edge.
Vec2 Ui::available() const {
  switch (dir_) {
    case Direction::TopDown: return {max_rect_.width(), max_rect_.max.y - cursor_.y};
    case Direction::LeftToRight: return {max_rect_.max.x - cursor_.x, max_rect_.max.y - cursor_.y};
    case Direction::RightToLeft: return {cursor_.x - max_rect_.min.x, max_rect_.max.y - cursor_.y};
  }
  return {};
}

// Hands out the next rectangle, moves the cursor past it plus the gap and grows the used area.
// Negative sizes count as zero.
Rect Ui::place(Vec2 size) {
  size.x = std::max(0.0f, size.x);
  size.y = std::max(0.0f, size.y);
  const float gap = spacing_;
  Rect r;
  switch (dir_) {
    case Direction::TopDown:
      r = Rect::from_min_size(cursor_, size);
      cursor_.y += size.y + gap;
      break;
    case Direction::LeftToRight:
      // With a width of 100 and a gap of 8, an item of 60 moves the cursor to 68; one of 40 would
      // end at 108 and goes to a new line below the tallest item so far. The first test keeps an
      // item that is too wide at the start of its line, instead of leaving an empty line above it.
      if (wrap_ && cursor_.x > max_rect_.min.x && cursor_.x + size.x > max_rect_.max.x) {
        cursor_ = {max_rect_.min.x, cursor_.y + line_extent_ + gap};
        line_extent_ = 0;
      }
      r = Rect::from_min_size(cursor_, size);
      cursor_.x += size.x + gap;
      line_extent_ = std::max(line_extent_, size.y);
      break;
    case Direction::RightToLeft:
      if (wrap_ && cursor_.x < max_rect_.max.x && cursor_.x - size.x < max_rect_.min.x) {
        cursor_ = {max_rect_.max.x, cursor_.y + line_extent_ + gap};
        line_extent_ = 0;
      }
      r = Rect{{cursor_.x - size.x, cursor_.y}, {cursor_.x, cursor_.y + size.y}};
      cursor_.x -= size.x + gap;
      line_extent_ = std::max(line_extent_, size.y);
      break;
  }
  // The first item replaces the empty starting rectangle instead of being united with it.
  used_ = any_ ? unite(used_, r) : r;
  any_ = true;
  return r;
}

// Hashes the text together with ImGui's id stack, so the same label gives different ids under
// different with_id_salt or area scopes.
uint64_t Ui::make_id(std::string_view source) const {
  ImGui::SetCurrentContext(ctx_.imgui());
  return ImGui::GetID(source.data(), source.data() + source.size());
}

void Ui::with_id_salt(std::string_view salt, const std::function<void(Ui&)>& body) {
  ImGui::PushID(salt.data(), salt.data() + salt.size());
  body(*this);
  ImGui::PopID();
}

Rect Ui::allocate_space(Vec2 size) { return place(size); }

// Records a rectangle the caller chose itself. The cursor only moves forward: with a gap of 8 and
// the cursor at y = 100 in a column, a rectangle ending at 150 moves it to 158, while one ending
// at 50 leaves it alone.
void Ui::place_at(Rect r) {
  const float gap = spacing_;
  switch (dir_) {
    case Direction::TopDown: cursor_.y = std::max(cursor_.y, r.max.y + gap); break;
    case Direction::LeftToRight:
      cursor_.x = std::max(cursor_.x, r.max.x + gap);
      line_extent_ = std::max(line_extent_, r.max.y - cursor_.y);
      break;
    case Direction::RightToLeft:
      cursor_.x = std::min(cursor_.x, r.min.x - gap);
      line_extent_ = std::max(line_extent_, r.max.y - cursor_.y);
      break;
  }
  used_ = any_ ? unite(used_, r) : r;
  any_ = true;
}

// Lays out inside a given rectangle without moving this Ui's cursor; the caller reserves the
// space. The child opens no id scope, so its labels must differ from its siblings'.
Rect Ui::child(Rect r, Direction dir, const std::function<void(Ui&)>& body) {
  Ui c(ctx_, r, dir, false, parent_, *painter_);
  c.mode_ = mode_;
  c.spacing_ = spacing_;
  c.enabled_ = enabled_;
  c.inert_ = inert_;
  body(c);
  return c.min_rect();
}

// The id source has to be unique within the current id scope, or two widgets would share press,
// drag and focus state.
Response Ui::allocate_exact_size(Vec2 size, Sense sense, std::string_view id_source, Overlap overlap) {
  Rect r = place(size);
  return interact(r, sense, make_id(id_source), overlap);
}

Response Ui::interact(Rect r, Sense sense, uint64_t id, Overlap overlap) {
  ImGuiContext& g = *ctx_.imgui();
  // ImGui's ids have 32 bits. The toolkit's own records use the full id, which for ids from
  // make_id has the same value.
  const auto gid = static_cast<ImGuiID>(id);
  Response out;
  out.id = id;
  out.rect = r;
  const ImRect bb = im(r);
  // Hover-only areas and widgets of an inert Ui stay out of the Tab order.
  const bool focusable = sense != Sense::Hover && !inert_;
  // Shared by the clipped and the visible path, so Tab order follows the order of the calls
  // whether or not a widget is in view.
  auto take_focus_part = [&] {
    if (!focusable) return;
    ctx_.focus_order_.push_back(id);
    out.has_focus = ctx_.focus_ == id;
    out.gained_focus = out.has_focus && ctx_.focus_before_ != id;
    out.lost_focus = !out.has_focus && ctx_.focus_before_ == id;
    // Keyboard focus moving to a widget scrolled out of sight brings it back.
    if (out.gained_focus && !ctx_.scroll_stack_.empty() && !ctx_.scroll_stack_.back().target)
      ctx_.scroll_stack_.back().target = r;
  };
  if (!ImGui::ItemAdd(bb, gid)) {
    // Clipped (scrolled away): Tab still reaches it.
    ctx_.dragging_.erase(id);
    take_focus_part();
    return out;
  }
  const ImGuiIO& io = g.IO;
  if (inert_) {
    // Under a window drawn later in the frame: no hover, no press, and
    // nothing left held or dragged from before.
    ctx_.dragging_.erase(id);
    if (g.ActiveId == gid) ImGui::ClearActiveID();
  } else if (sense == Sense::Hover) {
    // Without claiming the hover: widgets inside a hover-only area (the
    // segments of a group, an editor in a field) still get the pointer.
    out.hovered = ImGui::ItemHoverable(bb, 0);
  } else {
    bool hovered = false, held = false;
    // A press counts only when the button is released over the widget it went down on.
    int flags = int(ImGuiButtonFlags_MouseButtonLeft) | int(ImGuiButtonFlags_PressedOnClickRelease);
    if (overlap == Overlap::Below) flags |= int(ImGuiButtonFlags_AllowItemOverlap);
    // Held over frames of its own (the window gives a press one more frame
    // before its release): the press survives only while the widget is
    // marked alive each frame, else the release finds nothing held.
    ImGui::KeepAliveID(gid);
    const bool pressed = ImGui::ButtonBehavior(bb, gid, &hovered, &held, flags);
    // Later widgets over this one may then claim the hover, and with it the
    // press.
    if (overlap == Overlap::Below) ImGui::SetItemAllowOverlap();
    out.hovered = hovered;
    out.pressed = held;
    // A press focuses the widget (keyboard input goes to it next).
    if (held && g.ActiveIdIsJustActivated && g.ActiveId == gid) ctx_.focus_next_ = id;
    const bool drags = sense == Sense::Drag || sense == Sense::ClickAndDrag;
    // Last frame's drag state, read before it is overwritten below. On release now is false and
    // was is true, which reports drag_stopped and keeps the end of a drag from counting as a
    // click.
    const bool was = ctx_.dragging_.contains(id);
    // ImGui reports dragging only after the pointer has passed its distance threshold, so a small
    // shake during a press still ends as a click.
    const bool now = drags && held && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
    if (now)
      ctx_.dragging_[id] = true;
    else
      ctx_.dragging_.erase(id);
    out.dragged = now;
    out.drag_started = now && !was;
    out.drag_stopped = was && !now;
    if (now) out.drag_delta = qv(io.MouseDelta);
    const bool clicks = sense != Sense::Drag;
    out.clicked = clicks && pressed && !was;
    out.double_clicked = clicks && hovered && io.MouseDoubleClicked[0];
    // A right click needs both its press and its release on the widget.
    out.secondary_clicked = clicks && hovered && io.MouseReleased[1] &&
                            r.contains(qv(io.MouseClickedPos[1]));
  }
  take_focus_part();
  return out;
}

// Aims at the innermost open scroll area and does nothing outside one. The last call in a frame
// wins, also over a target set by keyboard focus.
void Ui::scroll_to(Rect r, ScrollAlign align) {
  auto& stack = ctx_.scroll_stack_;
  if (stack.empty()) return;
  stack.back().target = r;
  stack.back().align = align;
}

void Ui::describe(const Response& r, Role role, std::string_view label, bool enabled, bool selected) {
  ctx_.access_.add(AccessNode{r.id, parent_, role, std::string(label), enabled, selected, r.rect, {}});
}

// Runs the body in a child Ui covering the space left, then reserves what it used with a single
// place call. In a column the row takes at least the full width.
void Ui::row(Direction dir, bool wrap, const std::function<void(Ui&)>& body) {
  Rect region;
  switch (dir_) {
    case Direction::TopDown:
    case Direction::LeftToRight: region = Rect{cursor_, max_rect_.max}; break;
    case Direction::RightToLeft: region = Rect{{max_rect_.min.x, cursor_.y}, {cursor_.x, max_rect_.max.y}}; break;
  }
  if (dir_ == Direction::TopDown) region.min.x = max_rect_.min.x;
  Ui child(ctx_, region, dir, wrap, parent_, *painter_);
  child.mode_ = mode_;
  child.spacing_ = spacing_;
  child.enabled_ = enabled_;
  child.inert_ = inert_;
  body(child);
  Rect used = child.min_rect();
  // The parent takes the row's extent from its own cursor.
  // A row wider than the region still shows as used (for overflow checks).
  place({dir_ == Direction::TopDown ? std::max(region.width(), used.max.x - region.min.x) : used.width(),
         used.height()});
}

// Opens a clipped region that is also an id scope and a parent in the access record: nodes
// described inside carry its id. It does not advance this Ui's cursor.
void Ui::area(Rect r, Role role, std::string_view label, const std::function<void(Ui&)>& body) {
  uint64_t id = make_id(label);
  ctx_.access_.add(AccessNode{id, parent_, role, std::string(label), true, false, r, {}});
  painter_->push_clip(r);
  ImGui::PushID(static_cast<int>(static_cast<uint32_t>(id)));
  Ui child(ctx_, r, Direction::TopDown, false, id, *painter_);
  child.mode_ = mode_;
  child.enabled_ = enabled_;
  child.inert_ = inert_;
  body(child);
  ImGui::PopID();
  painter_->pop_clip();
}

Vec2 Ui::text_size(std::string_view text, float size) const {
  ImGui::SetCurrentContext(ctx_.imgui());
  ImFont* font = ImGui::GetFont();
  return qv(font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()));
}

// Raises the wrap width to at least 1, as DrawListPainter::text_wrapped does, so measured and
// drawn text break alike.
Vec2 Ui::text_size_wrapped(std::string_view text, float size, float wrap) const {
  ImGui::SetCurrentContext(ctx_.imgui());
  ImFont* font = ImGui::GetFont();
  return qv(font->CalcTextSizeA(size, FLT_MAX, std::max(wrap, 1.0f), text.data(), text.data() + text.size()));
}

// Uses the same family lookup and wrap rule as DrawListPainter::text_in, where zero or less means
// no wrapping.
Vec2 Ui::text_size_in(std::string_view family, std::string_view text, float size, float wrap) const {
  ImGui::SetCurrentContext(ctx_.imgui());
  ImFont* font = ctx_.font(family);
  if (!font) font = ImGui::GetFont();
  return qv(font->CalcTextSizeA(size, FLT_MAX, wrap > 0 ? wrap : 0.0f, text.data(), text.data() + text.size()));
}

}  // namespace qv_ui
