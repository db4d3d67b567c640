// The window test's program: the print window in a GLFW window, opened on a
// print command output (a JSON file), with the resin of a given store file
// and saving straight into the output's export folder. Each frame it
// reports, as files written whole (a temporary renamed): "state" (the
// phase, the message kind and the rectangles of the buttons the test
// clicks) and "ready" once frames are on screen. Ends on SIGTERM, on
// closing the print window or after 120 s.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qv_print_window/popup/popup.hpp"
#include "qv_ui/core/gl_renderer.hpp"
#include "qv_ui/glfw/window.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"

namespace {
namespace fs = std::filesystem;
volatile std::sig_atomic_t g_stop = 0;
void on_term(int) { g_stop = 1; }

void report(const fs::path& dir, const std::string& name, const std::string& text) {
  const fs::path tmp = dir / (name + ".tmp");
  std::ofstream(tmp) << text;
  fs::rename(tmp, dir / name);
}

const char* phase_name(const qv_print_window::Phase& p) {
  switch (p.index()) {
    case 0: return "idle";
    case 1: return "preparing";
    case 2: return "ready";
    default: return "saving";
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: qv-print-window-app <print.json> <resin store> <report folder>\n");
    return 2;
  }
  std::signal(SIGTERM, on_term);
  const fs::path dir = argv[3];
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  auto req = qv_print_window::PrintRequest::from_output(qv_json::Value::parse(text.str()));
  if (!req) {
    std::fprintf(stderr, "%s: no print request\n", argv[1]);
    return 1;
  }
  auto window = qv_ui::glfw::Window::open({"qv-print-window", 1280, 800, std::pair{0, 0}, false});
  if (!window) {
    std::fprintf(stderr, "%s\n", window.error().message().c_str());
    return 1;
  }
  qv_ui::Context ui(qv_ui::ContextOptions{qv_base::system_clock(), window->get(), 4.0f});
  qv_ui::theme::install(ui, qv_ui::ThemePreference::Dark);
  qv_ui::fonts::install(ui);
  auto renderer = qv_ui::UiRenderer::create(ui);
  if (!renderer) return 1;
  {
    qv_print_window::PrintPopup popup{qv_print_window::resin::ResinStore{fs::path(argv[2])}};
    popup.open(*req);
    int frames = 0;
    std::string last;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!g_stop && !(*window)->should_close() && popup.is_open() && std::chrono::steady_clock::now() < until) {
      qv_ui::FrameInput fin = (*window)->next_frame();
      auto out = ui.run_frame(fin, [&](qv_ui::Ui& root) {
        root.painter().rect_filled(root.max_rect(), 0, qv_ui::theme::colors(root).bg_canvas);
        popup.show(root);
        // The test reads the state files: frames keep coming.
        root.ctx().request_repaint_after(std::chrono::milliseconds(16), "window test loop");
      });
      (*window)->begin_paint({0, 0, 0, 1});
      (*renderer)->render(out.draw_data);
      (*window)->present();
      std::string s = std::string("phase ") + phase_name(popup.phase()) + "\nmessage " +
                      (popup.message() ? std::to_string(popup.message()->index()) : std::string("none")) + "\n";
      for (const char* label : {"Prepare the print", "Save print files…"})
        if (const auto* n = out.access.find(label))
          s += std::string("button ") + (n->enabled ? "on " : "off ") + std::to_string(int(n->rect.center().x)) + " " +
               std::to_string(int(n->rect.center().y)) + " " + label + "\n";
      if (s != last) {
        report(dir, "state", s);
        last = s;
      }
      if (++frames == 3) report(dir, "ready", "1\n");
    }
    for (const auto& e : popup.take_events()) report(dir, "event", std::to_string(e.ids.size()) + "\n");
  }
  return 0;
}
