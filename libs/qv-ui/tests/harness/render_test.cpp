// Offscreen rendering on EGL surfaceless (llvmpipe on machines with no GPU)
// compared with the committed golden images. The images are keyed by
// renderer and Mesa version (tests/data/golden/<key>/): another driver has
// no images to match and the comparisons are skipped with the reason.
// QV_UPDATE_GOLDENS=1 writes the current renders as the golden images.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qv_mesh/io.hpp"
#include "qv_ui/core/gl_renderer.hpp"
#include "qv_ui/core/ui.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_ui/harness/image.hpp"
#include "qv_ui/harness/offscreen.hpp"
#include "qv_ui/platform/child.hpp"

#include <unistd.h>

namespace qv_ui::harness {
namespace {

namespace fs = std::filesystem;

// llvmpipe gives the same bytes run after run on one machine; a little room
// for other CPUs' vector widths on the same Mesa version.
constexpr Tolerance kGoldenTolerance{.channel = 3, .share = 0.002};

std::unique_ptr<Offscreen> offscreen(uint32_t w, uint32_t h) {
  auto o = Offscreen::create({.width = w, .height = h, .samples = 4});
  // setup.sh installs Mesa: no context here is a fault, not a reason to skip.
  EXPECT_TRUE(o.has_value()) << (o ? "" : o.error().message());
  return o ? std::move(*o) : nullptr;
}

// Compares with the golden image of `name`; the render is kept beside the
// test binary for looking at.
void expect_golden(const Offscreen& gl, const Image& img, const std::string& name) {
  ASSERT_TRUE(write_png(img, fs::current_path() / (name + ".png")).has_value());
  const std::string key = gl.golden_key();
  const fs::path dir = fs::path(QV_TEST_DATA_DIR) / "golden" / key;
  const fs::path golden = dir / (name + ".png");
  const char* update = std::getenv("QV_UPDATE_GOLDENS");
  if (update && std::string(update) == "1") {
    fs::create_directories(dir);
    ASSERT_TRUE(write_png(img, golden).has_value());
    return;
  }
  if (key.empty() || !fs::exists(dir))
    GTEST_SKIP() << "no golden images for the renderer \"" << gl.renderer() << "\" (" << gl.version() << ")";
  auto want = read_png(golden);
  ASSERT_TRUE(want.has_value()) << golden << ": " << want.error().message();
  Diff d = compare(img, *want, kGoldenTolerance);
  std::printf("%s against %s: %llu pixels changed, %llu beyond the tolerance, largest difference %d\n", name.c_str(),
              key.c_str(), static_cast<unsigned long long>(d.changed), static_cast<unsigned long long>(d.beyond),
              int(d.max_delta));
  EXPECT_TRUE(d.within(kGoldenTolerance)) << name << ": " << d.beyond << " pixels beyond " << int(kGoldenTolerance.channel)
                                          << " (share " << d.share << "), largest difference " << int(d.max_delta);
}

TEST(Offscreen, ContextIsMesaCoreProfileWithMultisampling) {
  auto gl = offscreen(64, 32);
  ASSERT_TRUE(gl);
  EXPECT_NE(gl->version().find("Core Profile"), std::string::npos) << gl->version();
  EXPECT_FALSE(gl->golden_key().empty()) << gl->version();
  // A cleared framebuffer reads back as the clear colour, rows top down.
  gl->clear({1.0f, 0.5f, 0.0f, 1.0f});
  auto img = gl->read();
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->width, 64u);
  EXPECT_EQ(img->height, 32u);
  const uint8_t* p = img->at(63, 31);
  EXPECT_EQ(p[0], 255);
  EXPECT_NEAR(p[1], 128, 1);
  EXPECT_EQ(p[2], 0);
  EXPECT_FALSE(Offscreen::create({.width = 0, .height = 10}).has_value());
  EXPECT_FALSE(Offscreen::create({.width = 10, .height = kMaxSide + 1}).has_value());
}

// This process's threads by name.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    std::string n;
    std::getline(std::ifstream(e.path() / "comm"), n);
    names.push_back(n);
  }
  return names;
}

// The renderer's threads belong to the display: offscreens share them, and
// none outlives the last offscreen (a thread left running at exit can crash
// the leak checker); a later offscreen starts them anew.
TEST(Offscreen, RendererThreadsEndWithTheLastOffscreen) {
  const size_t before = thread_names().size();
  auto renders = [](Offscreen& gl, std::array<float, 4> c) {
    gl.clear(c);
    auto img = gl.read();
    return img && img->at(0, 0)[1] == uint8_t(c[1] * 255);
  };
  {
    auto a = offscreen(8, 8), b = offscreen(8, 8);
    ASSERT_TRUE(a && b);
    if (!a->renderer().starts_with("llvmpipe")) GTEST_SKIP() << "not llvmpipe: " << a->renderer();
    EXPECT_TRUE(renders(*a, {0, 1, 0, 1}));
    const auto names = thread_names();
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("llvmpipe"); }));
    a.reset();
    EXPECT_TRUE(renders(*b, {0, 0, 0, 1}));
  }
  EXPECT_EQ(thread_names().size(), before);
  auto c = offscreen(4, 4);
  ASSERT_TRUE(c);
  EXPECT_TRUE(renders(*c, {0, 1, 0, 1}));
}

TEST(OffscreenRender, SmallWindowOfWidgetsMatchesItsGolden) {
  auto gl = offscreen(240, 140);
  ASSERT_TRUE(gl);
  Headless h;
  auto renderer = UiRenderer::create(h.context());
  ASSERT_TRUE(renderer.has_value());
  auto build = [](Ui& ui) {
    ui.area({{10, 10}, {230, 130}}, Role::Window, "Export", [](Ui& w) {
      w.painter().rect_filled(w.max_rect(), 8.0f, {30, 32, 38, 255});
      w.painter().rect_stroke(w.max_rect(), 8.0f, 1.0f, {90, 96, 110, 255});
      w.allocate_space({0, 6});
      w.horizontal([](Ui& row) {
        row.allocate_space({6, 0});
        Rect t = row.allocate_space({200, 16});
        row.painter().text(t.min, 13.0f, {235, 235, 240, 255}, "Export aligners");
      });
      w.horizontal([](Ui& row) {
        row.allocate_space({6, 0});
        Rect bar = row.allocate_space({200, 8});
        row.painter().rect_filled(bar, 4.0f, {50, 54, 64, 255});
        row.painter().rect_filled({bar.min, {bar.min.x + 130, bar.max.y}}, 4.0f, {52, 120, 220, 255});
      });
      w.allocate_space({0, 30});
      w.right_to_left([](Ui& row) {
        row.allocate_space({6, 0});
        for (const char* label : {"Export", "Cancel"}) {
          Rect b = row.allocate_space({70, 26});
          // Half-transparent premultiplied fill over the window.
          row.painter().rect_filled(b, 6.0f, Color::from_straight(80, 140, 255, 160));
          row.painter().text({b.min.x + 14, b.min.y + 6}, 13.0f, {255, 255, 255, 255}, label);
        }
      });
    });
  };
  h.frame(Script(Vec2{240, 140}).idle().frames()[0], build);
  ImDrawData* data = nullptr;
  h.frame(Script(Vec2{240, 140}).idle().frames()[0], build, &data);
  gl->clear({0.1f, 0.1f, 0.12f, 1.0f});
  (*renderer)->render(data);
  auto img = gl->read();
  ASSERT_TRUE(img.has_value());
  renderer->reset();
  expect_golden(*gl, *img, "widgets");
}

// The sample lower arch scan (samples/arch-lower.stl, crowns up) seen from
// the occlusal side, slightly from the front.
std::expected<Image, UiError> render_arch(const qv_mesh::TriMesh& mesh) {
  auto gl = Offscreen::create({.width = 320, .height = 240, .samples = 4});
  if (!gl) return std::unexpected(gl.error());
  auto r = MeshRenderer::create();
  if (!r) return std::unexpected(r.error());
  std::vector<float> pos, nrm;
  std::vector<uint32_t> idx;
  auto normals = mesh.compute_vertex_normals();
  for (size_t i = 0; i < mesh.vertices.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      pos.push_back(mesh.vertices[i][c]);
      nrm.push_back(normals[i][c]);
    }
  for (const auto& f : mesh.faces)
    for (int c = 0; c < 3; ++c) idx.push_back(f[c]);
  auto box = mesh.aabb();
  if (!box) return std::unexpected(UiError::gl("empty mesh"));
  std::array<float, 3> centre{};
  for (int c = 0; c < 3; ++c) centre[size_t(c)] = (box->min[c] + box->max[c]) * 0.5f;
  MeshCamera cam;
  cam.target = centre;
  cam.eye = {centre[0], centre[1] - 60.0f, centre[2] + 115.0f};
  cam.up = {0, 1, 0};
  (*gl)->clear({0.12f, 0.13f, 0.16f, 1.0f});
  auto drawn = (*r)->draw(pos, nrm, idx, cam, 320.0f / 240.0f, {0.92f, 0.88f, 0.80f});
  if (!drawn) return std::unexpected(drawn.error());
  r->reset();
  return (*gl)->read();
}

TEST(OffscreenRender, SampleArchMatchesItsGoldenOnEveryRun) {
  auto mesh = qv_mesh::io::read_with(fs::path(QV_UI_SAMPLES) / "arch-lower.stl", qv_mesh::io::MeshFormat::Stl, 0.0f);
  ASSERT_TRUE(mesh.has_value()) << mesh.error().message();
  auto first = render_arch(*mesh);
  auto second = render_arch(*mesh);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_TRUE(*first == *second) << "two renders differ";
  // Not an empty picture: the arch covers a good part of the frame.
  uint64_t lit = 0;
  for (size_t i = 0; i < first->rgba.size(); i += 4) lit += first->rgba[i] > 100 ? 1 : 0;
  EXPECT_GT(lit, 320u * 240u / 8u);
  auto gl = offscreen(8, 8);
  ASSERT_TRUE(gl);
  expect_golden(*gl, *first, "sample-arch");
}

TEST(MeshRenderer, RefusesFacesBeyondTheVertices) {
  auto gl = offscreen(16, 16);
  ASSERT_TRUE(gl);
  auto r = MeshRenderer::create();
  ASSERT_TRUE(r.has_value());
  const std::vector<float> p = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const std::vector<uint32_t> bad = {0, 1, 3};
  EXPECT_FALSE((*r)->draw(p, p, bad, {}, 1.0f, {1, 1, 1}).has_value());
  EXPECT_FALSE((*r)->draw(p, std::span(p).first(6), std::vector<uint32_t>{0, 1, 2}, {}, 1.0f, {1, 1, 1}).has_value());
}

TEST(Shaders, CompileWithTheReferenceCompiler) {
  const fs::path dir = fs::temp_directory_path() / ("qv-ui-shaders-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (auto [name, src] : {std::pair{"mesh.vert", MeshRenderer::vertex_source()},
                           std::pair{"mesh.frag", MeshRenderer::fragment_source()}}) {
    const fs::path f = dir / name;
    std::ofstream(f) << src;
    auto res = run_child("glslangValidator", {f.string()});
    ASSERT_TRUE(res.has_value()) << res.error().message();
    EXPECT_EQ(res->exit_code, 0) << name << ": " << res->out;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv_ui::harness
