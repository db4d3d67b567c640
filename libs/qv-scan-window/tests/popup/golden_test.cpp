// The scan window drawn on EGL (llvmpipe) in its main states against
// committed golden images, keyed by renderer and Mesa version like the
// toolkit's own; QV_UPDATE_GOLDENS=1 writes the current renders. The 3D
// view's background must be the frame's colour: the token is sRGB and the
// viewport stores linear colour in an sRGB target.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "qv_module_api/ui.hpp"
#include "qv_scan_window/popup.hpp"
#include "qv_scanner/sim/typodont.hpp"
#include "qv_ui/core/gl_renderer.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_ui/harness/image.hpp"
#include "qv_ui/harness/offscreen.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_viewport/render/gl_gpu.hpp"

namespace qv_scan_window::popup {
namespace {

namespace fs = std::filesystem;
using qv_scanner::ScanState;
using qv_ui::harness::Image;
using qv_ui::harness::Offscreen;

// Renders the window's contents offscreen through OpenGL and checks the pixels. The gl helper
// makes the target and the GPU object, render lays out a view state in a new headless context and
// reads the image back, and expect_golden saves that image and compares it with the stored one for
// this renderer. The view states get the GPU and a pointer to the texture registry from Gl, so Gl
// has to outlive them.
constexpr qv_ui::harness::Tolerance kTolerance{.channel = 3, .share = 0.002};
// This makes 640,000 pixels, so a share of 0.002 lets 1,280 of them differ by more than the
// channel tolerance.
constexpr uint32_t kW = 1000, kH = 640;

// Members are destroyed in reverse order, so the registry and this hold on the GPU go while the
// offscreen target still exists. Keep out first.
struct Gl {
  std::unique_ptr<Offscreen> out;
  std::shared_ptr<qv_viewport::GlGpu> gpu;
  qv_viewport::GlTextureRegistry registry;
};

// Returns null after a recorded failure, because GoogleTest's ASSERT macros cannot be used in a
// function that returns a value. Callers assert on the result.
std::unique_ptr<Gl> gl() {
  auto g = std::make_unique<Gl>();
  auto o = Offscreen::create({.width = kW, .height = kH, .samples = 4});
  EXPECT_TRUE(o.has_value()) << (o ? "" : o.error().message());
  if (!o) return nullptr;
  g->out = std::move(*o);
  // Bound before the GPU object is made, since creating OpenGL objects needs a current context.
  g->out->bind();
  auto gpu = qv_viewport::GlGpu::create(4);
  EXPECT_TRUE(gpu.has_value());
  if (!gpu) return nullptr;
  g->gpu = *gpu;
  return g;
}

// Two frames (the first frames the content), then the second's draw data.
Image render(Gl& g, ScanUi& u, bool advanced) {
  restore_steps_width(340);  // the process-wide width other tests move
  // A new context for each image, so that no scroll, focus or layout state carries over from an
  // earlier one.
  qv_ui::harness::Headless h;
  qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
  h.context().set_temp_bool(qv_module_api::advanced_ui_id().hash, advanced);
  auto renderer = qv_ui::UiRenderer::create(h.context());
  EXPECT_TRUE(renderer.has_value());
  std::vector<Act> acts;
  auto build = [&](qv_ui::Ui& ui) {
    const auto& pal = qv_ui::theme::colors(ui);
    ui.painter().rect_filled(ui.max_rect(), 0, pal.bg_raised);
    // The contents are inset by 16 on each side, which leaves a border of the raised background in
    // the image.
    const qv_ui::Rect inner{{16, 16}, {float(kW) - 16, float(kH) - 16}};
    ui.child(inner, [&](qv_ui::Ui& c) { u.contents(c, false, acts); });
  };
  const auto in = qv_ui::harness::Script(qv_ui::Vec2{float(kW), float(kH)}).idle().frames()[0];
  h.frame(in, build);
  ImDrawData* data = nullptr;
  h.frame(in, build, &data);
  // Building the contents can draw the 3D view into a target of its own, so the offscreen target
  // is bound again before the interface is drawn.
  g.out->bind();
  g.out->clear({0, 0, 0, 1});
  (*renderer)->render(data);
  auto img = g.out->read();
  EXPECT_TRUE(img.has_value());
  renderer->reset();
  return img ? *img : Image{};
}

// The render is saved in the working directory first, so it is there to look at even if the
// comparison fails or is skipped. The ASSERT and SKIP macros leave this function only; the calling
// test runs on.
void expect_golden(const Offscreen& o, const Image& img, const std::string& name) {
  ASSERT_TRUE(qv_ui::harness::write_png(img, fs::current_path() / (name + ".png")).has_value());
  const fs::path dir = fs::path(QV_TEST_DATA_DIR) / "golden" / o.golden_key();
  const fs::path golden = dir / (name + ".png");
  // Only the exact value "1" writes the golden image, and then nothing is compared.
  if (const char* u = std::getenv("QV_UPDATE_GOLDENS"); u && std::string(u) == "1") {
    fs::create_directories(dir);
    ASSERT_TRUE(qv_ui::harness::write_png(img, golden).has_value());
    return;
  }
  // With an empty key, dir would be the golden folder itself, so that counts as having no image.
  if (o.golden_key().empty() || !fs::exists(golden))
    GTEST_SKIP() << "no golden image for the renderer \"" << o.renderer() << "\" (" << o.version() << ")";
  auto want = qv_ui::harness::read_png(golden);
  ASSERT_TRUE(want.has_value());
  const auto d = qv_ui::harness::compare(img, *want, kTolerance);
  std::printf("%s: %llu pixels beyond the tolerance, largest difference %d\n", name.c_str(),
              static_cast<unsigned long long>(d.beyond), int(d.max_delta));
  EXPECT_TRUE(d.within(kTolerance)) << name << ": " << d.beyond << " pixels beyond";
}

std::shared_ptr<const qv_mesh::TriMesh> typodont() {
  static auto m = std::make_shared<const qv_mesh::TriMesh>(qv_scanner::sim::typodont_arch(true));
  return m;
}

TEST(ScanWindowGolden, BackgroundOfTheViewIsTheFramesColour) {
  auto g = gl();
  ASSERT_TRUE(g);
  ScanUi u(RenderState{g->gpu, &g->registry});
  const Image img = render(*g, u, false);
  // The view must have been created during render, or the pixel below would not show its
  // background.
  ASSERT_TRUE(u.viewport);
  // Well inside the view, left of the steps panel and above the centred text.
  const uint8_t* px = img.at(200, 420);
  // This second context serves only to look up the colour of the same dark theme that render
  // installed.
  qv_ui::harness::Headless h;
  qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
  const qv_ui::Color frame = qv_ui::theme::ctx_colors(h.context()).bg_viewport;
  std::printf("view background (%d, %d, %d), frame (%d, %d, %d)\n", px[0], px[1], px[2], frame.r, frame.g, frame.b);
  // A difference of 2 leaves room for rounding between sRGB and linear colour. A conversion left
  // out or done twice would move a tone that is not near black or white much further.
  EXPECT_NEAR(px[0], frame.r, 2);
  EXPECT_NEAR(px[1], frame.g, 2);
  EXPECT_NEAR(px[2], frame.b, 2);
  expect_golden(*g->out, img, "scan-window-idle");
}

TEST(ScanWindowGolden, CloudAndSurfaceOfTheTypodont) {
  auto g = gl();
  ASSERT_TRUE(g);
  Snapshot s;
  s.status.state = ScanState::Stopped;
  s.status.device = qv_scanner::DeviceInfo{"sim", "sim-typodont-upper", "Simulated typodont (upper)", "SIM-U-0001"};
  std::vector<qv_mesh::Vec3f> pts;
  const auto mesh = typodont();
  // Every third vertex, at 0, 3, 6 and so on, gives a thinner cloud of the same shape.
  for (size_t i = 0; i < mesh->vertices.size(); i += 3) pts.push_back(mesh->vertices[i]);
  s.cloud = std::make_shared<const qv_mesh::PointCloud>(qv_mesh::PointCloud::from_points(std::move(pts)));
  {
    ScanUi u(RenderState{g->gpu, &g->registry});
    u.snapshot = s;
    expect_golden(*g->out, render(*g, u, false), "scan-window-cloud");
  }
  // The mesh is added after the first image, which therefore shows the cloud alone.
  s.mesh = mesh;
  {
    ScanUi u(RenderState{g->gpu, &g->registry});
    u.snapshot = s;
    // Set by hand, because no command result passes through after here to switch the view to the
    // surface.
    u.show_surface = true;
    u.last_finish = turntable::FinishSnap{2, 1, 5, 1, 140000, 90000, 0.012f};
    expect_golden(*g->out, render(*g, u, true), "scan-window-surface-advanced");
  }
}

}  // namespace
}  // namespace qv_scan_window::popup
