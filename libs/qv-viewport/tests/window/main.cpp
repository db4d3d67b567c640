// The window test's program: the demonstration arch in a viewport filling a
// GLFW window, seen from below, rendered by the GL renderer. Arguments: the
// mesh file and a folder for its reports, each written whole (a temporary
// file renamed): "ready" once frames are on screen; "camera" after every
// frame that changed the camera (orientation x y z w, target, distance);
// "input" when the pointer or the buttons a frame saw changed (x y, then
// primary, secondary and middle down as 0 or 1); "pick" after a primary click on the view that hit the arch (pointer x y,
// entry, face). Ends on SIGTERM, on closing, or after 60 s.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "qv_mesh/io.hpp"
#include "qv_ui/core/gl_renderer.hpp"
#include "qv_ui/core/ui.hpp"
#include "qv_ui/glfw/window.hpp"
#include "qv_viewport/render/gl_gpu.hpp"
#include "qv_viewport/view/widget.hpp"

namespace {
namespace fs = std::filesystem;
volatile std::sig_atomic_t g_stop = 0;
void on_term(int) { g_stop = 1; }

void report(const fs::path& dir, const std::string& name, const std::string& text) {
  const fs::path tmp = dir / (name + ".tmp");
  std::ofstream(tmp) << text;
  fs::rename(tmp, dir / name);
}

std::string camera_line(const qv_viewport::Camera& c) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g\n", double(c.orientation.x),
                double(c.orientation.y), double(c.orientation.z), double(c.orientation.w), double(c.target.x),
                double(c.target.y), double(c.target.z), double(c.distance));
  return buf;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qv-viewport-window <mesh> <folder>\n");
    return 2;
  }
  const fs::path dir = argv[2];
  std::signal(SIGTERM, on_term);
  auto mesh = qv_mesh::io::read_with(argv[1], qv_mesh::io::MeshFormat::Stl, 0.0f);
  if (!mesh) {
    std::fprintf(stderr, "%s: cannot read the mesh\n", argv[1]);
    return 1;
  }
  auto window = qv_ui::glfw::Window::open({"qv-viewport window", 320, 240, std::pair{0, 0}, false});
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
  auto gpu = qv_viewport::GlGpu::create(4);
  if (!gpu) {
    std::fprintf(stderr, "%s\n", gpu.error().c_str());
    return 1;
  }
  {
    qv_viewport::GlTextureRegistry registry;
    qv_viewport::Viewport vp(*gpu, &registry);
    qv_viewport::ViewMesh m;
    m.id = 7;
    m.mesh = std::make_shared<const qv_mesh::TriMesh>(std::move(*mesh));
    m.coloring = qv_scene::Solid{{0.92f, 0.88f, 0.80f, 1}};
    vp.content.set_meshes({m});
    vp.set_view(qv_viewport::StdView::OcclusalLower);
    vp.background = qv_viewport::Color{0.12f, 0.13f, 0.16f, 1};
    int frames = 0;
    std::string last_input;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!g_stop && !(*window)->should_close() && std::chrono::steady_clock::now() < until) {
      qv_ui::FrameInput in = (*window)->next_frame();
      qv_viewport::ViewportResponse r;
      auto out = ui.run_frame(in, [&](qv_ui::Ui& root) {
        r = qv_viewport::viewport_ui(vp, registry, root);
        root.ctx().request_repaint_after(std::chrono::milliseconds(16), "window test loop");
      });
      (*window)->begin_paint({0, 0, 0, 1});
      (*renderer)->render(out.draw_data);
      (*window)->present();
      if (r.camera_changed || r.fitted || frames == 0) report(dir, "camera", camera_line(vp.camera));
      char seen[96];
      std::snprintf(seen, sizeof seen, "%.9g %.9g %d %d %d\n", double(in.mouse_pos.x), double(in.mouse_pos.y),
                    int(in.mouse_down[0]), int(in.mouse_down[1]), int(in.mouse_down[2]));
      if (in.has_mouse && seen != last_input) {
        last_input = seen;
        report(dir, "input", seen);
      }
      if (r.clicked) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "%.9g %.9g %llu %u\n", double(in.mouse_pos.x), double(in.mouse_pos.y),
                      static_cast<unsigned long long>(r.clicked->entry), r.clicked->face);
        report(dir, "pick", buf);
      }
      if (++frames == 3) report(dir, "ready", "1\n");
    }
  }
  return 0;
}
