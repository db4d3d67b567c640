// The GPU layer's frame passes on llvmpipe (EGL surfaceless through qv-ui's
// harness): the sample lower arch scan in three views against committed golden
// images (keyed by renderer and Mesa version; QV_UPDATE_GOLDENS=1 rewrites
// them) with a pixel near the centre equal to the shading evaluated on the
// CPU (stored as sRGB);
// transparency order, wire, sprites, outline and the single-sample fallback.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "qv_mesh/io.hpp"
#include "qv_ui/harness/image.hpp"
#include "qv_ui/harness/offscreen.hpp"
#include "qv_viewport/render/gl_gpu.hpp"
#include "qv_viewport/view/viewport.hpp"

namespace qv_viewport {
namespace {

namespace fs = std::filesystem;
using qv_ui::harness::Image;
using qv_ui::harness::Offscreen;

struct Registry : TextureRegistry {
  uint64_t register_texture(const Targets&) override { return 1; }
  void update_texture(uint64_t, const Targets&) override {}
  void free_texture(uint64_t) override {}
};

struct Gl {
  std::unique_ptr<Offscreen> context;
  std::shared_ptr<GlGpu> gpu;
};

Gl gl(uint32_t samples = 4) {
  auto o = Offscreen::create({.width = 16, .height = 16, .samples = 0});
  // setup.sh installs Mesa: no context here is a fault, not a reason to skip.
  EXPECT_TRUE(o.has_value()) << (o ? "" : o.error().message());
  if (!o) return {};
  (*o)->bind();
  auto g = GlGpu::create(samples);
  EXPECT_TRUE(g.has_value()) << (g ? "" : g.error());
  if (!g) return {};
  return {std::move(*o), std::move(*g)};
}

Image image_of(const Viewport& vp) {
  const auto& t = static_cast<const GlTargets&>(*vp.targets);
  return {t.width, t.height, t.read()};
}

ViewInput frame_of(float w, float h) {
  ViewInput in;
  in.rect = {{0, 0}, {w, h}};
  return in;
}

std::shared_ptr<const qv_mesh::TriMesh> sample_arch() {
  static auto mesh = [] {
    auto m = qv_mesh::io::read_with(fs::path(QV_VIEWPORT_SAMPLES) / "arch-lower.stl", qv_mesh::io::MeshFormat::Stl, 0.0f);
    EXPECT_TRUE(m.has_value());
    return m ? std::make_shared<const qv_mesh::TriMesh>(std::move(*m)) : nullptr;
  }();
  return mesh;
}

void expect_golden(const Offscreen& o, const Image& img, const std::string& name) {
  ASSERT_TRUE(qv_ui::harness::write_png(img, fs::current_path() / (name + ".png")).has_value());
  const std::string key = o.golden_key();
  const fs::path dir = fs::path(QV_TEST_DATA_DIR) / "golden" / key;
  const fs::path golden = dir / (name + ".png");
  const char* update = std::getenv("QV_UPDATE_GOLDENS");
  if (update && std::string(update) == "1") {
    fs::create_directories(dir);
    ASSERT_TRUE(qv_ui::harness::write_png(img, golden).has_value());
    return;
  }
  if (key.empty() || !fs::exists(dir))
    GTEST_SKIP() << "no golden images for the renderer \"" << o.renderer() << "\" (" << o.version() << ")";
  auto want = qv_ui::harness::read_png(golden);
  ASSERT_TRUE(want.has_value()) << golden;
  const qv_ui::harness::Tolerance tol{.channel = 3, .share = 0.002};
  const auto d = qv_ui::harness::compare(img, *want, tol);
  std::printf("%s against %s: %llu pixels changed, %llu beyond the tolerance, largest difference %d\n", name.c_str(),
              key.c_str(), static_cast<unsigned long long>(d.changed), static_cast<unsigned long long>(d.beyond),
              int(d.max_delta));
  EXPECT_TRUE(d.within(tol)) << name << ": " << d.beyond << " pixels beyond, largest " << int(d.max_delta);
}

// The mesh program's lighting for a view-space normal n at view position p.
std::array<float, 3> shade(Color base, Vec3 n, Vec3 p, bool ortho) {
  const Vec3 v = ortho ? Vec3{0, 0, 1} : normalize(p * -1.0f);
  const float ndl = std::max(dot(n, v), 0.0f);
  const float specular = std::pow(ndl, 48.0f) * 0.18f;
  const float t = n.y * 0.5f + 0.5f;
  const float amb[3] = {0.20f + 0.22f * t, 0.18f + 0.26f * t, 0.17f + 0.31f * t};
  const float b[3] = {base.r, base.g, base.b};
  std::array<float, 3> out{};
  for (int k = 0; k < 3; ++k) out[size_t(k)] = std::clamp(b[k] * (amb[k] + 0.72f * ndl) + specular, 0.0f, 1.0f);
  return out;
}

// The byte the target stores for a linear value.
float stored(float linear, bool srgb) { return srgb ? float(srgb_byte(linear)) : linear * 255.0f; }

constexpr Color kArchColor{0.92f, 0.88f, 0.80f, 1};

TEST(GlFrame, SampleArchInThreeViews) {
  Gl g = gl();
  ASSERT_TRUE(g.gpu);
  const auto arch = sample_arch();
  ASSERT_TRUE(arch);
  const MeshGeometry geo = mesh_geometry(*arch);
  Registry reg;
  const std::pair<StdView, const char*> views[] = {
      {StdView::Front, "viewport-arch-front"}, {StdView::OcclusalLower, "viewport-arch-occlusal"},
      {StdView::Right, "viewport-arch-right"}};
  for (const auto& [view, name] : views) {
    Viewport vp(g.gpu, &reg);
    ViewMesh m;
    m.id = 1;
    m.mesh = arch;
    m.coloring = qv_scene::Solid{kArchColor};
    vp.content.set_meshes({m});
    vp.set_view(view);
    vp.background = Color{0.12f, 0.13f, 0.16f, 1};
    vp.ui(frame_of(320, 240));
    ASSERT_TRUE(vp.last_result.rendered);
    EXPECT_EQ(static_cast<const GlTargets&>(*vp.targets).samples, 4u);
    const bool srgb = static_cast<const GlTargets&>(*vp.targets).srgb;
    EXPECT_TRUE(srgb);  // llvmpipe has texture views
    const Image img = image_of(vp);
    expect_golden(*g.context, img, name);

    // The pixel nearest the centre on the vertical centre line whose
    // neighbourhood all sees the surface (an arch is open in the middle),
    // against the CPU's shading of the surface its ray hits (normals
    // interpolated as the GPU does).
    std::optional<Pick> hit;
    uint32_t px_x = 160, px_y = 0;
    for (int step = 0; step < 230 && !hit; ++step) {
      const int y = 120 + (step % 2 ? 1 : -1) * (step / 2);
      const auto at = [&](int dx, int dy) { return vp.pick_at(vp.last_rect, {160.5f + float(dx), float(y) + 0.5f + float(dy)}); };
      if (at(-2, 0) && at(2, 0) && at(0, -2) && at(0, 2)) {
        hit = at(0, 0);
        px_y = uint32_t(y);
      }
    }
    ASSERT_TRUE(hit) << name;
    const auto& f = arch->faces[hit->face];
    Vec3 n{};
    const float w[3] = {hit->bary.x, hit->bary.y, hit->bary.z};
    for (int k = 0; k < 3; ++k) {
      const float* p = &geo.vertices[size_t(f[k]) * 6 + 3];
      n = n + Vec3{p[0], p[1], p[2]} * w[k];
    }
    const Mat4 view_m = vp.camera.view_matrix();
    Vec3 nv = normalize(transform_vector(view_m, n));
    const Vec3 pv = transform_point(view_m, hit->point);
    if (dot(nv, pv) > 0) nv = nv * -1.0f;  // seen from behind: lit as its back
    const auto want = shade(kArchColor, nv, pv, false);
    const uint8_t* px = img.at(px_x, px_y);
    for (int k = 0; k < 3; ++k) EXPECT_LE(std::abs(px[k] - stored(want[size_t(k)], srgb)), 2.0f) << name << " channel " << k;
  }
}

// A flat square facing the camera of the occlusal view.
std::shared_ptr<const qv_mesh::TriMesh> square(float z, float half) {
  return std::make_shared<const qv_mesh::TriMesh>(qv_mesh::TriMesh(
      {{-half, -half, z}, {half, -half, z}, {half, half, z}, {-half, half, z}}, {{0, 1, 2}, {0, 2, 3}}));
}

ViewMesh plate(uint64_t id, float z, float half, Color c, float opacity = 1) {
  ViewMesh v;
  v.id = id;
  v.mesh = square(z, half);
  v.coloring = qv_scene::Solid{c};
  v.opacity = opacity;
  return v;
}

struct Scene {
  Registry reg;
  Viewport vp;
  explicit Scene(std::shared_ptr<Gpu> gpu) : vp(std::move(gpu), &reg) {
    vp.camera.set_view(StdView::OcclusalLower);
    vp.camera.orthographic = true;
    vp.camera.distance = 100;
    vp.content.fitted = true;
    vp.background = Color{0, 0, 0, 1};
    vp.appearance.axis_corner.reset();
  }
  Image render() {
    vp.content.fit_pending = false;
    vp.last_frame.reset();
    vp.ui(frame_of(128, 128));
    return image_of(vp);
  }
};

TEST(GlFrame, TransparentMeshesAreDrawnFarToNearWhateverTheListOrder) {
  Gl g = gl();
  ASSERT_TRUE(g.gpu);
  Scene s(g.gpu);
  const ViewMesh near_red = plate(1, 10, 30, {1, 0, 0, 1}, 0.5f), far_blue = plate(2, 0, 30, {0, 0, 1, 1}, 0.5f);
  s.vp.content.set_meshes({near_red, far_blue});
  const Image a = s.render();
  s.vp.content.set_meshes({far_blue, near_red});
  const Image b = s.render();
  EXPECT_EQ(a, b);
  // Red over blue over black: red carries half, blue a quarter.
  const auto red = shade({1, 0, 0, 1}, {0, 0, 1}, {0, 0, -90}, true);
  const auto blue = shade({0, 0, 1, 1}, {0, 0, 1}, {0, 0, -100}, true);
  const uint8_t* p = a.at(64, 64);
  const bool srgb = static_cast<const GlTargets&>(*s.vp.targets).srgb;
  for (int k = 0; k < 3; ++k)
    EXPECT_LE(std::abs(p[k] - stored(red[size_t(k)] * 0.5f + blue[size_t(k)] * 0.25f, srgb)), 2.0f) << "channel " << k;
  EXPECT_EQ(p[3], 255);  // the image stays opaque
}

TEST(GlFrame, WireSpritesOutlineAndSingleSampleFallback) {
  Gl g = gl();
  ASSERT_TRUE(g.gpu);
  Scene s(g.gpu);
  s.vp.content.set_meshes({plate(1, 0, 20, {0.6f, 0.6f, 0.6f, 1})});
  const Image plain = s.render();
  // Wire: the diagonal edge through the centre shows in the wire colour.
  s.vp.appearance.wireframe = true;
  s.vp.appearance.wire_color = {1, 0, 1, 1};
  const Image wire = s.render();
  // The 1-pixel diagonal passes through a pixel next to the centre.
  int best = -255;
  for (uint32_t y = 62; y <= 66; ++y)
    for (uint32_t x = 62; x <= 66; ++x) best = std::max(best, int(wire.at(x, y)[0]) - int(wire.at(x, y)[1]));
  EXPECT_GT(best, 150);
  uint64_t changed = 0;
  for (size_t k = 0; k < plain.rgba.size(); k += 4) changed += plain.rgba[k + 1] != wire.rgba[k + 1];
  EXPECT_GT(changed, 200u);  // the outer edges and the diagonal
  EXPECT_LT(changed, 1500u);
  s.vp.appearance.wireframe = false;

  // Outline: the selection colour just outside the plate's edge, nothing far
  // away, the plate itself unchanged.
  s.vp.appearance.selection_color = {0, 1, 0, 1};
  s.vp.appearance.outline_radius = 2;
  s.vp.content.set_highlight(std::vector<uint64_t>{1}, {});
  const Image outlined = s.render();
  const Vec2 edge = s.vp.screen_pos(s.vp.last_rect, {20, 0, 0});
  const int side = edge.x > 64 ? 1 : -1;
  int ring = 0;
  for (int d = 1; d <= 4; ++d) {
    const uint8_t* o = outlined.at(uint32_t(int(std::lround(edge.x)) + side * d), 64);
    if (o[0] < 30) ring = std::max(ring, int(o[1]));
  }
  EXPECT_GT(ring, 200) << "outside the edge at x " << edge.x;
  EXPECT_EQ(outlined.at(2, 2)[1], 0);
  EXPECT_EQ(outlined.at(64, 70)[0], plain.at(64, 70)[0]);
  (void)qv_ui::harness::write_png(outlined, fs::current_path() / "viewport-outline.png");
  s.vp.content.set_highlight({}, {});

  // Sprites: a round point of 20 pixels, unlit red at 0.95.
  ViewPoints pts;
  pts.id = 5;
  pts.points = std::make_shared<const std::vector<Vec3>>(std::vector<Vec3>{{0, 0, 30}});
  pts.colors = std::make_shared<const std::vector<std::array<uint8_t, 3>>>(1, std::array<uint8_t, 3>{255, 0, 0});
  pts.size = 20;
  s.vp.content.set_points({pts});
  s.vp.content.set_meshes({});
  const Image sprite = s.render();
  const uint8_t* c = sprite.at(64, 64);
  EXPECT_NEAR(c[0], stored(0.95f, static_cast<const GlTargets&>(*s.vp.targets).srgb), 2);
  EXPECT_EQ(c[1], 0);
  EXPECT_EQ(sprite.at(64 + 8, 64 + 8)[0], 0);  // inside the square, outside the disc
  EXPECT_GT(sprite.at(64 + 8, 64)[0], 200);
  (void)qv_ui::harness::write_png(sprite, fs::current_path() / "viewport-sprite.png");

  // The same scene on single-sampled targets when multisampling is refused.
  s.vp.content.set_points({});
  s.vp.content.set_meshes({plate(1, 0, 20, {0.6f, 0.6f, 0.6f, 1})});
  const Image msaa = s.render();
  g.gpu->refuse_multisampling(true);
  s.vp.targets.reset();
  const Image single = s.render();
  EXPECT_EQ(static_cast<const GlTargets&>(*s.vp.targets).samples, 1u);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(single.at(64, 64)[k], msaa.at(64, 64)[k], 2);
  // Edges are hard without samples: only full plate or full background.
  const auto diff = qv_ui::harness::compare(single, msaa, {.channel = 0, .share = 0});
  EXPECT_GT(diff.changed, 0u);
  g.gpu->refuse_multisampling(false);
}

}  // namespace
}  // namespace qv_viewport
