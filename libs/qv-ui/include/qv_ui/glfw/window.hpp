#pragma once
// A desktop window: GLFW 3.3 (X11) with an OpenGL 3.3 core context. Input
// is read into the facade's FrameInput, keys from GLFW's key state (ImGui
// 1.86 names too few), and the frame loop waits for events or for the
// earliest repaint a frame asked for.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <array>
#include <bitset>
#include <mutex>
#include <vector>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qv_ui/core/error.hpp"
#include "qv_ui/core/types.hpp"
#include "qv_ui/platform/repaint.hpp"

struct GLFWwindow;

namespace qv_ui::glfw {

struct WindowOptions {
  std::string title = "Quorvex";
  int width = 1280;
  int height = 800;
  std::optional<std::pair<int, int>> position;
  bool decorated = true;
  std::optional<std::pair<int, int>> min_size;
  // The X11 class and instance name the desktop groups the windows by.
  std::string app_id;
};

// The GLFW key of each facade key.
int glfw_key(Key k);

class Window final : public RepaintScheduler {
 public:
  static std::expected<std::unique_ptr<Window>, UiError> open(const WindowOptions& options);
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  bool should_close() const;
  // Sets or clears the close request (a program that must ask first
  // cancels the system's request).
  void set_should_close(bool close);
  void set_clipboard(std::string_view text);
  // The inside of the window in points, and a request to the window system
  // to change it.
  std::pair<int, int> inner_size() const;
  void set_inner_size(int width, int height);
  // The back buffer as drawn so far (call after rendering, before present):
  // physical pixels, 8-bit RGBA, rows from the top.
  struct Pixels {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
  };
  Pixels read_back();
  // Waits for input or the earliest scheduled repaint, then reads the
  // frame's input.
  FrameInput next_frame();
  void make_current();
  // GL_RENDERER and GL_VERSION of the window's context (current).
  std::pair<std::string, std::string> gl_strings() const;
  // Binds the default framebuffer at its size.
  void begin_paint(std::array<float, 4> clear_rgba);
  void present();

  void repaint_after(Duration after, std::string_view cause) override;

  // The files dropped on the window since the last call, in the order the
  // window system gave them (at most kMaxDropped per drop). The pointer
  // position of the frame is where they were dropped.
  static constexpr size_t kMaxDropped = 1000;
  std::vector<std::filesystem::path> take_dropped() { return std::exchange(dropped_, {}); }

 private:
  Window() = default;
  static void on_char(GLFWwindow* w, unsigned int c);
  static void on_scroll(GLFWwindow* w, double x, double y);
  static void on_button(GLFWwindow* w, int button, int action, int mods);
  static void on_key(GLFWwindow* w, int key, int scancode, int action, int mods);
  static void on_cursor(GLFWwindow* w, double x, double y);
  static void on_enter(GLFWwindow* w, int entered);
  static void on_drop(GLFWwindow* w, int count, const char** paths);
  // Button and key states after each event since the last frame: a press
  // and its release between two frames become two frames, so no click or
  // shortcut is lost.
  struct Snapshot {
    std::array<bool, 3> mouse{};
    std::bitset<kKeyCount> keys;
    std::array<bool, 8> mod_keys{};  // left and right Ctrl, Shift, Alt, Super
    // Where the pointer was at that event: a release queued behind a move
    // away is judged where it happened, not where the pointer is by the
    // time its frame is drawn.
    bool pointer_known = false;  // no pointer event yet: ask the window
    bool has_mouse = false;
    Vec2 mouse_pos;
    // The wheel turned after this event and before the next: a Shift+wheel
    // read in one batch with the Shift's release still scrolls sideways.
    Vec2 wheel;
  };
  void changed();
  GLFWwindow* window_ = nullptr;
  Snapshot state_;
  std::vector<Snapshot> pending_;
  Snapshot shown_;       // the states of the last frame
  bool settle_ = false;  // the last frame took input: draw one more
  std::u32string text_;
  std::vector<std::filesystem::path> dropped_;
  Vec2 wheel_;  // turned before any queued state: belongs to the shown one
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace qv_ui::glfw
