// The smoke test's window: one button on a dark ground. A click turns the
// button green from the next frame on, as a click changes an application's
// screen; between the first frames and that one the window asks for no
// repaint, so the green frame must come without more input. Progress is reported by files in the folder given as the
// only argument: "ready" once frames are on screen, "clicked" once the
// clicked state has been shown, "shortcut" when Ctrl+F5 was pressed;
// the test's "hold" stops the reading of events ("held" once stopped);
// every frame that took a wheel turn adds a line to "wheel". Ends on SIGTERM, on closing, or after 60 s.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "qv_ui/core/gl_renderer.hpp"
#include "qv_ui/core/ui.hpp"
#include "qv_ui/glfw/window.hpp"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_term(int) { g_stop = 1; }
void touch(const std::filesystem::path& p) { std::ofstream(p) << "1\n"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qv-ui-smoke <folder>\n");
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::signal(SIGTERM, on_term);
  auto window = qv_ui::glfw::Window::open({"qv-ui smoke", 320, 240, std::pair{0, 0}, false});
  if (!window) {
    std::fprintf(stderr, "%s\n", window.error().message().c_str());
    return 1;
  }
  qv_ui::Context ui(qv_ui::ContextOptions{qv_base::system_clock(), window->get(), 4.0f});
  auto renderer = qv_ui::UiRenderer::create(ui);
  if (!renderer) {
    std::fprintf(stderr, "%s\n", renderer.error().message().c_str());
    return 1;
  }
  bool clicked = false;
  int frames = 0, frames_since_click = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!g_stop && !(*window)->should_close() && std::chrono::steady_clock::now() < until) {
    // While "hold" exists no events are read, as on a loaded machine: what
    // the test sends meanwhile comes in one batch.
    while (!g_stop && std::filesystem::exists(dir / "hold")) {
      if (!std::filesystem::exists(dir / "held")) touch(dir / "held");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    qv_ui::FrameInput in = (*window)->next_frame();
    if (in.wheel.x != 0 || in.wheel.y != 0)
      std::ofstream(dir / "wheel", std::ios::app) << (in.modifiers.shift ? "shift " : "plain ") << in.wheel.x << " "
                                                  << in.wheel.y << "\n";
    auto out = ui.run_frame(in, [&](qv_ui::Ui& root) {
      root.allocate_space({40, 40});
      root.horizontal([&](qv_ui::Ui& row) {
        row.allocate_space({36, 0});
        auto r = row.allocate_exact_size({200, 80}, qv_ui::Sense::Click, "smoke-button");
        qv_ui::Color fill = clicked ? qv_ui::Color{40, 200, 60, 255} : qv_ui::Color{70, 90, 200, 255};
        if (r.clicked) clicked = true;
        row.painter().rect_filled(r.rect, 6.0f, fill);
        row.painter().text({r.rect.min.x + 70, r.rect.min.y + 32}, 13.0f, {255, 255, 255, 255}, "Press me");
        row.describe(r, qv_ui::Role::Button, "Press me");
      });
      if (root.ctx().consume_shortcut({{.ctrl = true}, qv_ui::Key::F5})) touch(dir / "shortcut");
      // Keep frames coming so SIGTERM is seen promptly, except while the
      // click is awaited.
      if (frames < 3 || frames_since_click > 0)
        root.ctx().request_repaint_after(std::chrono::milliseconds(16), "smoke loop");
    });
    (*window)->begin_paint({0.08f, 0.08f, 0.1f, 1.0f});
    (*renderer)->render(out.draw_data);
    (*window)->present();
    if (++frames == 3) touch(dir / "ready");
    // The first frame painted green.
    if (clicked && ++frames_since_click == 2) touch(dir / "clicked");
  }
  return 0;
}
