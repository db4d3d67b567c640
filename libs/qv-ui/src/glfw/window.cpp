/*
 * Opens GLFW windows with an OpenGL 3.3 core context and turns their events into one FrameInput
 * per frame. The callbacks update a current state and queue a copy of it for each button or key
 * change; next_frame replays the queue one state at a time, so that quick presses are not lost
 * between frames. Pointer moves are not queued, and wheel and text gather until a frame takes
 * them. repaint_after sets a deadline under a mutex and wakes the event wait. A frame runs from
 * next_frame through begin_paint and drawing to present.
 */
#include "qv_ui/glfw/window.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <utility>

#include "../platform/gl_driver.hpp"

namespace qv_ui::glfw {
namespace {

std::mutex g_init_mutex;
// Windows that hold GLFW open, guarded by g_init_mutex: the first one initialises the library and
// the last one to go terminates it.
int g_windows = 0;

}  // namespace

int glfw_key(Key k) {
  static const auto table = [] {
    std::array<int, kKeyCount> t{};
    auto set = [&t](Key key, int g) { t[static_cast<size_t>(key)] = g; };
    set(Key::Tab, GLFW_KEY_TAB);
    set(Key::Left, GLFW_KEY_LEFT);
    set(Key::Right, GLFW_KEY_RIGHT);
    set(Key::Up, GLFW_KEY_UP);
    set(Key::Down, GLFW_KEY_DOWN);
    set(Key::PageUp, GLFW_KEY_PAGE_UP);
    set(Key::PageDown, GLFW_KEY_PAGE_DOWN);
    set(Key::Home, GLFW_KEY_HOME);
    set(Key::End, GLFW_KEY_END);
    set(Key::Insert, GLFW_KEY_INSERT);
    set(Key::Delete, GLFW_KEY_DELETE);
    set(Key::Backspace, GLFW_KEY_BACKSPACE);
    set(Key::Space, GLFW_KEY_SPACE);
    set(Key::Enter, GLFW_KEY_ENTER);
    set(Key::Escape, GLFW_KEY_ESCAPE);
    set(Key::KeypadEnter, GLFW_KEY_KP_ENTER);
    // These loops rely on the letters, digits and function keys being consecutive in Key, as they
    // are in GLFW.
    for (int i = 0; i < 26; ++i) set(static_cast<Key>(static_cast<int>(Key::A) + i), GLFW_KEY_A + i);
    for (int i = 0; i < 10; ++i) set(static_cast<Key>(static_cast<int>(Key::Num0) + i), GLFW_KEY_0 + i);
    for (int i = 0; i < 12; ++i) set(static_cast<Key>(static_cast<int>(Key::F1) + i), GLFW_KEY_F1 + i);
    set(Key::Minus, GLFW_KEY_MINUS);
    set(Key::Equals, GLFW_KEY_EQUAL);
    set(Key::LeftBracket, GLFW_KEY_LEFT_BRACKET);
    set(Key::RightBracket, GLFW_KEY_RIGHT_BRACKET);
    set(Key::Backslash, GLFW_KEY_BACKSLASH);
    set(Key::Semicolon, GLFW_KEY_SEMICOLON);
    set(Key::Apostrophe, GLFW_KEY_APOSTROPHE);
    set(Key::Comma, GLFW_KEY_COMMA);
    set(Key::Period, GLFW_KEY_PERIOD);
    set(Key::Slash, GLFW_KEY_SLASH);
    set(Key::GraveAccent, GLFW_KEY_GRAVE_ACCENT);
    // A Key without an entry stays 0, which is no GLFW key code.
    return t;
  }();
  return table[static_cast<size_t>(k)];
}

std::expected<std::unique_ptr<Window>, UiError> Window::open(const WindowOptions& o) {
  {
    std::lock_guard lock(g_init_mutex);
    // A failed start returns before the count goes up and before a Window exists, so no destructor
    // runs to take it down again.
    if (g_windows == 0 && !glfwInit()) {
      const char* why = nullptr;
      glfwGetError(&why);
      return std::unexpected(UiError::window(why ? why : "glfwInit failed"));
    }
    ++g_windows;
  }
  // From here on the destructor balances the count, also when creating the window fails below and
  // w is dropped with a null window_.
  std::unique_ptr<Window> w(new Window());
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_DECORATED, o.decorated ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, o.app_id.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, o.app_id.c_str());
  w->window_ = glfwCreateWindow(o.width, o.height, o.title.c_str(), nullptr, nullptr);
  if (!w->window_) {
    const char* why = nullptr;
    glfwGetError(&why);
    return std::unexpected(UiError::window(why ? why : "glfwCreateWindow failed"));
  }
  if (o.position) glfwSetWindowPos(w->window_, o.position->first, o.position->second);
  if (o.min_size) glfwSetWindowSizeLimits(w->window_, o.min_size->first, o.min_size->second, GLFW_DONT_CARE, GLFW_DONT_CARE);
  // Set before the callbacks, as they all reach the Window through this pointer. The object stays
  // at its heap address while the unique_ptr is moved.
  glfwSetWindowUserPointer(w->window_, w.get());
  glfwSetCharCallback(w->window_, &Window::on_char);
  glfwSetScrollCallback(w->window_, &Window::on_scroll);
  glfwSetMouseButtonCallback(w->window_, &Window::on_button);
  glfwSetKeyCallback(w->window_, &Window::on_key);
  glfwSetCursorPosCallback(w->window_, &Window::on_cursor);
  glfwSetCursorEnterCallback(w->window_, &Window::on_enter);
  glfwSetDropCallback(w->window_, &Window::on_drop);
  // The swap interval applies to the current context, so this comes first.
  glfwMakeContextCurrent(w->window_);
  glfwSwapInterval(1);
  // The driver is loaded now; glfwTerminate would unload it.
  pin_loaded_libraries();
  return w;
}

// Needs this window's context to be current. A null answer from OpenGL becomes an empty string.
std::pair<std::string, std::string> Window::gl_strings() const {
  auto get = [](GLenum e) {
    const auto* s = reinterpret_cast<const char*>(glGetString(e));
    return std::string(s ? s : "");
  };
  return {get(GL_RENDERER), get(GL_VERSION)};
}

// The window has to go before the library is terminated.
Window::~Window() {
  if (window_) glfwDestroyWindow(window_);
  std::lock_guard lock(g_init_mutex);
  if (--g_windows == 0) glfwTerminate();
}

void Window::on_char(GLFWwindow* w, unsigned int c) {
  static_cast<Window*>(glfwGetWindowUserPointer(w))->text_.push_back(static_cast<char32_t>(c));
}

void Window::on_scroll(GLFWwindow* w, double x, double y) {
  auto* self = static_cast<Window*>(glfwGetWindowUserPointer(w));
  // A turn after a queued change belongs to that change, so it scrolls with the buttons and keys
  // held at that time; with nothing queued it gathers in wheel_.
  Vec2& to = self->pending_.empty() ? self->wheel_ : self->pending_.back().wheel;
  to.x += static_cast<float>(x);
  to.y += static_cast<float>(y);
}

// Only the current state changes, so a burst of moves costs one frame; next_frame notices the
// difference from what was last shown.
void Window::on_cursor(GLFWwindow* w, double x, double y) {
  auto* self = static_cast<Window*>(glfwGetWindowUserPointer(w));
  self->state_.pointer_known = true;
  self->state_.has_mouse = true;
  self->state_.mouse_pos = {static_cast<float>(x), static_cast<float>(y)};
}

// Reads the position at once, so that the first frame after entry does not use the place where the
// pointer left.
void Window::on_enter(GLFWwindow* w, int entered) {
  auto* self = static_cast<Window*>(glfwGetWindowUserPointer(w));
  self->state_.pointer_known = true;
  self->state_.has_mouse = entered == GLFW_TRUE;
  if (self->state_.has_mouse) {
    double x = 0, y = 0;
    glfwGetCursorPos(w, &x, &y);
    self->state_.mouse_pos = {static_cast<float>(x), static_cast<float>(y)};
  }
}

// GLFW frees the paths after the callback, so they are copied. At most kMaxDropped entries are
// looked at, and empty ones are skipped.
void Window::on_drop(GLFWwindow* w, int count, const char** paths) {
  auto* self = static_cast<Window*>(glfwGetWindowUserPointer(w));
  const size_t n = std::min(static_cast<size_t>(std::max(count, 0)), kMaxDropped);
  for (size_t i = 0; i < n; ++i)
    if (paths[i] && *paths[i]) self->dropped_.emplace_back(paths[i]);
}

// Queues a full copy, so a press and release between two frames remain two separate states.
void Window::changed() { pending_.push_back(state_); }

void Window::on_button(GLFWwindow* w, int button, int action, int) {
  auto* self = static_cast<Window*>(glfwGetWindowUserPointer(w));
  int i = button == GLFW_MOUSE_BUTTON_LEFT ? 0 : button == GLFW_MOUSE_BUTTON_RIGHT ? 1 : button == GLFW_MOUSE_BUTTON_MIDDLE ? 2 : -1;
  if (i < 0 || action == GLFW_REPEAT) return;
  // A press that comes in one batch of events with the move onto its
  // widget: a frame with the pointer there and the button still up comes
  // first, so that the widget is hovered when the press is seen (a
  // dialog's button takes a press only then).
  if (action == GLFW_PRESS && self->pending_.empty()) self->changed();
  self->state_.mouse[size_t(i)] = action == GLFW_PRESS;
  self->changed();
}

void Window::on_key(GLFWwindow* w, int key, int, int action, int) {
  static const auto reverse = [] {
    // The inverse of glfw_key, with -1 for GLFW keys that have no Key.
    std::array<int, GLFW_KEY_LAST + 1> t;
    t.fill(-1);
    for (size_t k = 0; k < kKeyCount; ++k) t[size_t(glfw_key(static_cast<Key>(k)))] = int(k);
    return t;
  }();
  // Left and right keys in pairs, in the order ctrl, shift, alt, super that next_frame relies on.
  // Keeping the two sides apart means that releasing one Ctrl while the other is down leaves the
  // modifier on.
  static constexpr int kMods[8] = {GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL, GLFW_KEY_LEFT_SHIFT,
                                   GLFW_KEY_RIGHT_SHIFT,   GLFW_KEY_LEFT_ALT,      GLFW_KEY_RIGHT_ALT,
                                   GLFW_KEY_LEFT_SUPER,    GLFW_KEY_RIGHT_SUPER};
  if (key < 0 || key > GLFW_KEY_LAST || action == GLFW_REPEAT) return;
  auto* self = static_cast<Window*>(glfwGetWindowUserPointer(w));
  const bool down = action == GLFW_PRESS;
  for (size_t i = 0; i < 8; ++i)
    if (kMods[i] == key) {
      self->state_.mod_keys[i] = down;
      self->changed();
      return;
    }
  if (reverse[size_t(key)] < 0) return;
  self->state_.keys[size_t(reverse[size_t(key)])] = down;
  self->changed();
}

bool Window::should_close() const { return glfwWindowShouldClose(window_); }

void Window::set_should_close(bool close) { glfwSetWindowShouldClose(window_, close ? GLFW_TRUE : GLFW_FALSE); }

// GLFW needs a terminated string, which a string_view does not promise.
void Window::set_clipboard(std::string_view text) { glfwSetClipboardString(window_, std::string(text).c_str()); }

std::pair<int, int> Window::inner_size() const {
  int w = 0, h = 0;
  glfwGetWindowSize(window_, &w, &h);
  return {w, h};
}

void Window::set_inner_size(int width, int height) { glfwSetWindowSize(window_, width, height); }

// Reads the back buffer, so it has to run after drawing and before present, which leaves that
// buffer's content undefined. A window without pixels or an OpenGL error gives an empty result.
Window::Pixels Window::read_back() {
  make_current();
  int w = 0, h = 0;
  glfwGetFramebufferSize(window_, &w, &h);
  Pixels p;
  if (w <= 0 || h <= 0) return p;
  p.width = static_cast<uint32_t>(w);
  p.height = static_cast<uint32_t>(h);
  std::vector<uint8_t> rows(size_t(w) * size_t(h) * 4);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  if (glGetError() != GL_NO_ERROR) return Pixels{};
  // OpenGL's rows run bottom to top.
  const size_t row = size_t(w) * 4;
  // Copied in reverse row order: with h = 3, output row 0 comes from source row 2.
  p.rgba.resize(rows.size());
  for (size_t y = 0; y < size_t(h); ++y)
    std::copy_n(rows.data() + (size_t(h) - 1 - y) * row, row, p.rgba.data() + y * row);
  return p;
}

void Window::repaint_after(Duration after, std::string_view) {
  auto at = std::chrono::steady_clock::now() + after;
  {
    std::lock_guard lock(mutex_);
    // Keeps the earliest deadline, so a later request cannot delay one already set.
    if (!deadline_ || at < *deadline_) deadline_ = at;
  }
  // Ends a wait already under way, which took its deadline before this one was set.
  glfwPostEmptyEvent();
}

// Waits for events only when nothing is left to show, then builds one frame's input. A click
// arriving in one batch is queued as up, down, up and becomes six frames, because each queued
// state is followed by a repeat.
FrameInput Window::next_frame() {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  {
    std::lock_guard lock(mutex_);
    // Taken out, so a deadline serves one call; whoever still needs frames has to ask again.
    deadline = std::exchange(deadline_, std::nullopt);
  }
  // A frame that took a button, key, character or wheel change acts on it
  // while it is drawn (a click changes the screen after its widget was
  // painted, a press raises the window it lands in): one more frame with
  // the same buttons and keys follows at once, before the next queued
  // state, or the change would show only at the next input and a release
  // queued right behind its press would miss the raised window.
  const bool settle = std::exchange(settle_, false);
  // A move read while queued states were drawn has had no frame of its own.
  const bool moved = state_.pointer_known && (state_.has_mouse != shown_.has_mouse ||
                                              state_.mouse_pos.x != shown_.mouse_pos.x ||
                                              state_.mouse_pos.y != shown_.mouse_pos.y);
  if (!pending_.empty() || settle || moved) {
    glfwPollEvents();  // states still queued: no waiting
  } else if (deadline) {
    double s = std::chrono::duration<double>(*deadline - std::chrono::steady_clock::now()).count();
    if (s > 0)
      glfwWaitEventsTimeout(s);
    else
      glfwPollEvents();
  } else {
    glfwWaitEvents();
  }
  FrameInput in;
  int w = 0, h = 0;
  glfwGetWindowSize(window_, &w, &h);
  in.display_size = {float(w), float(h)};
  // Read after the events were handled, so with an empty queue the frame shows the newest state.
  Snapshot now = state_;
  Vec2 wheel = std::exchange(wheel_, {});
  if (settle) {
    now = shown_;
  } else if (!pending_.empty()) {
    const bool wheel_before = wheel.x != 0 || wheel.y != 0;
    if (wheel_before) {
      // The wheel turned before the first queued change gets a frame with
      // the keys and buttons it was turned with.
      now = shown_;
      // Only the pointer comes from the queued state, which itself stays queued for a later frame.
      now.pointer_known = pending_.front().pointer_known;
      now.has_mouse = pending_.front().has_mouse;
      now.mouse_pos = pending_.front().mouse_pos;
    } else {
      now = pending_.front();
      wheel = now.wheel;
      pending_.erase(pending_.begin());
      settle_ = true;
    }
  }
  // The snapshot's wheel was already moved to the local value; left in shown_, it could scroll
  // again.
  now.wheel = {};
  shown_ = now;
  // Before the first pointer event the state knows no position, so GLFW is asked whether the
  // pointer already rests over the window.
  if (now.pointer_known) {
    in.has_mouse = now.has_mouse;
    in.mouse_pos = now.mouse_pos;
  } else if (glfwGetWindowAttrib(window_, GLFW_HOVERED)) {
    double x = 0, y = 0;
    glfwGetCursorPos(window_, &x, &y);
    in.has_mouse = true;
    in.mouse_pos = {float(x), float(y)};
  }
  for (size_t i = 0; i < 3; ++i) in.mouse_down[i] = now.mouse[i];
  in.keys_down = now.keys;
  const auto& m = now.mod_keys;
  in.modifiers = {m[0] || m[1], m[2] || m[3], m[4] || m[5], m[6] || m[7]};
  in.text = std::exchange(text_, {});
  in.wheel = wheel;
  if (!in.text.empty() || in.wheel.x != 0 || in.wheel.y != 0) settle_ = true;
  return in;
}

void Window::make_current() { glfwMakeContextCurrent(window_); }

void Window::begin_paint(std::array<float, 4> c) {
  make_current();
  int w = 0, h = 0;
  // The viewport is measured in framebuffer pixels, which differ from inner_size on scaled
  // displays.
  glfwGetFramebufferSize(window_, &w, &h);
  glViewport(0, 0, w, h);
  glClearColor(c[0], c[1], c[2], c[3]);
  glClear(GL_COLOR_BUFFER_BIT);
}

void Window::present() { glfwSwapBuffers(window_); }

}  // namespace qv_ui::glfw
