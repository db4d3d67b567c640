// The mesh program on llvmpipe (EGL surfaceless through qv-ui's harness):
// the centre pixel of a tilted plate in three views equals the shading
// evaluated on the CPU within 2/255; back-face modes and transparency.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "qv_ui/harness/offscreen.hpp"
#include "qv_viewport/render/gl_mesh.hpp"

namespace qv_viewport {
namespace {

constexpr uint32_t kSide = 96;

// A square plate through the camera's target, tilted by `tilt` about the
// camera's right axis; `flip` turns it to show its back.
qv_mesh::TriMesh plate(const Camera& c, float tilt, bool flip) {
  const Quat q = axis_angle(c.right(), tilt);
  const Vec3 r = rotate(q, c.right()) * 30.0f, u = rotate(q, c.up()) * 30.0f;
  auto v = [&](Vec3 p) { return qv_mesh::Vec3f{p.x, p.y, p.z}; };
  qv_mesh::TriMesh m({v(c.target - r - u), v(c.target + r - u), v(c.target + r + u), v(c.target - r + u)},
                     {{0, 1, 2}, {0, 2, 3}});
  if (flip) m.faces = {{0, 2, 1}, {0, 3, 2}};
  return m;
}

// The fragment shader's lighting at the centre, where the view vector is
// (0, 0, 1) and the normal, in view space, is (0, -sin tilt, cos tilt).
std::array<float, 3> shade(Color base, float tilt) {
  const float ny = -std::sin(tilt), ndl = std::cos(tilt);
  const float specular = std::pow(ndl, 48.0f) * 0.18f;
  const float t = ny * 0.5f + 0.5f;
  const float amb[3] = {0.20f + (0.42f - 0.20f) * t, 0.18f + (0.44f - 0.18f) * t, 0.17f + (0.48f - 0.17f) * t};
  const float b[3] = {base.r, base.g, base.b};
  std::array<float, 3> out;
  for (int k = 0; k < 3; ++k) out[size_t(k)] = b[k] * (amb[k] + 0.72f * ndl) + specular;
  return out;
}

struct Gl {
  std::unique_ptr<qv_ui::harness::Offscreen> target;
  std::unique_ptr<GlMeshRenderer> mesh;
};

Gl gl() {
  auto o = qv_ui::harness::Offscreen::create({.width = kSide, .height = kSide, .samples = 4});
  EXPECT_TRUE(o.has_value()) << (o ? "" : o.error().message());
  if (!o) return {};
  (*o)->bind();
  auto r = GlMeshRenderer::create();
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  if (!r) return {};
  return {std::move(*o), std::move(*r)};
}

std::array<int, 3> centre(qv_ui::harness::Offscreen& o, const std::string& name) {
  auto img = o.read();
  EXPECT_TRUE(img.has_value());
  if (!img) return {};
  (void)qv_ui::harness::write_png(*img, std::filesystem::current_path() / (name + ".png"));
  const uint8_t* p = img->at(kSide / 2, kSide / 2);
  return {p[0], p[1], p[2]};
}

void expect_rgb(std::array<int, 3> got, std::array<float, 3> want, const std::string& what) {
  for (int k = 0; k < 3; ++k)
    EXPECT_LE(std::abs(got[size_t(k)] - std::clamp(want[size_t(k)], 0.0f, 1.0f) * 255.0f), 2.0f) << what << " channel " << k;
}

TEST(GlMesh, CentreShadingMatchesTheCpuInThreeViews) {
  Gl g = gl();
  ASSERT_TRUE(g.mesh);
  const Color base{0.55f, 0.42f, 0.30f, 1.0f};
  const ColorData colors = ColorData::make(qv_mesh::TriMesh{}, qv_scene::Solid{base});
  for (StdView v : {StdView::Front, StdView::OcclusalLower, StdView::Right})
    for (bool ortho : {false, true}) {
      Camera c;
      c.set_view(v);
      c.orthographic = ortho;
      c.target = {2, -3, 1};
      const float tilt = 0.6f;
      const qv_mesh::TriMesh m = plate(c, tilt, false);
      ColorData cd = colors;
      cd.attributes.assign(m.vertices.size(), 0);
      g.target->clear({0, 0, 0, 1});
      g.mesh->draw(m, cd, Mat4::identity(), c, 1.0f, Bounds{c.target, 45}, {});
      const std::string name = "viewport-plate-" + std::to_string(int(v)) + (ortho ? "-ortho" : "");
      expect_rgb(centre(*g.target, name), shade(base, tilt), name);
    }
}

TEST(GlMesh, BackFaceModesAndTransparency) {
  Gl g = gl();
  ASSERT_TRUE(g.mesh);
  const Color base{0.6f, 0.6f, 0.6f, 1.0f};
  Camera c;
  const qv_mesh::TriMesh back = plate(c, 0.0f, true);
  ColorData cd = ColorData::make(back, qv_scene::Solid{base});
  const auto front = shade(base, 0.0f);
  MeshStyle st;
  // Same: lit as a front face with the normal flipped.
  st.backface = BackfaceMode::Same;
  g.target->clear({0, 0, 0, 1});
  g.mesh->draw(back, cd, Mat4::identity(), c, 1.0f, std::nullopt, st);
  expect_rgb(centre(*g.target, "viewport-back-same"), front, "same");
  // Tint: the base mixed towards the back colour.
  st.backface = BackfaceMode::Tint;
  g.target->clear({0, 0, 0, 1});
  g.mesh->draw(back, cd, Mat4::identity(), c, 1.0f, std::nullopt, st);
  const Color bc = st.back_color;
  const Color tinted{base.r + (bc.r - base.r) * bc.a, base.g + (bc.g - base.g) * bc.a, base.b + (bc.b - base.b) * bc.a, 1};
  expect_rgb(centre(*g.target, "viewport-back-tint"), shade(tinted, 0.0f), "tint");
  // Cull: not drawn, the clear colour stays.
  st.backface = BackfaceMode::Cull;
  g.target->clear({0.2f, 0.4f, 0.6f, 1});
  g.mesh->draw(back, cd, Mat4::identity(), c, 1.0f, std::nullopt, st);
  expect_rgb(centre(*g.target, "viewport-back-cull"), {0.2f, 0.4f, 0.6f}, "cull");
  // Transparent over the clear colour.
  const qv_mesh::TriMesh fr = plate(c, 0.0f, false);
  st = MeshStyle{};
  st.opacity = 0.4f;
  g.target->clear({0.0f, 0.0f, 1.0f, 1});
  g.mesh->draw(fr, cd, Mat4::identity(), c, 1.0f, std::nullopt, st);
  expect_rgb(centre(*g.target, "viewport-transparent"),
             {front[0] * 0.4f, front[1] * 0.4f, std::min(front[2], 1.0f) * 0.4f + 0.6f}, "transparent");
}

}  // namespace
}  // namespace qv_viewport
