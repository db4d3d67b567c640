// The viewport inside the toolkit, driven by the headless harness: a
// secondary-button drag orbits, a primary click picks, the wheel zooms, and
// the image and the axis gizmo are painted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "qv_ui/harness/headless.hpp"
#include "qv_viewport/view/widget.hpp"

namespace qv_viewport {
namespace {

using qv_ui::MouseButton;
using qv_ui::harness::Headless;
using qv_ui::harness::PaintOp;
using qv_ui::harness::Script;

struct TargetsGpu : Gpu {
  struct Mesh : GpuMesh {};
  int renders = 0;
  std::shared_ptr<GpuMesh> upload(const qv_mesh::TriMesh&, std::span<const uint32_t>) override {
    return std::make_shared<Mesh>();
  }
  void update_colors(GpuMesh&, std::span<const uint32_t>) override {}
  std::shared_ptr<GpuPoints> upload_points(const std::vector<Vec3>&, const std::vector<std::array<uint8_t, 3>>*,
                                           const std::vector<Vec3>*) override {
    return nullptr;
  }
  std::shared_ptr<Targets> targets(uint32_t w, uint32_t h) override {
    auto t = std::make_shared<Targets>();
    t->width = w;
    t->height = h;
    return t;
  }
  void render(const FrameCallback&) override { ++renders; }
};

TEST(ViewportWidget, OrbitPickZoomAndPaintThroughTheToolkit) {
  auto gpu = std::make_shared<TargetsGpu>();
  GlTextureRegistry reg;
  Viewport vp(gpu, &reg);
  ViewMesh m;
  m.id = 4;
  m.mesh = std::make_shared<const qv_mesh::TriMesh>(
      qv_mesh::TriMesh({{-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0}}, {{0, 1, 2}, {0, 2, 3}}));
  vp.content.set_meshes({m});
  vp.set_view(StdView::OcclusalLower);

  Headless h;
  std::vector<ViewportResponse> out;
  const auto build = [&](qv_ui::Ui& ui) { out.push_back(viewport_ui(vp, reg, ui)); };

  // First frame frames the square; a click at the centre picks it.
  auto frames = h.run(Script().move_to({400, 300}).idle().click({400, 300}), build);
  EXPECT_TRUE(out.front().fitted);
  bool picked = false;
  for (const auto& r : out) picked = picked || (r.clicked && r.clicked->entry == 4);
  EXPECT_TRUE(picked);
  bool image = false, gizmo = false;
  for (const PaintOp& op : frames.back().paint) {
    image = image || op.kind == PaintOp::Kind::Image;
    gizmo = gizmo || (op.kind == PaintOp::Kind::Text && op.text == "X");
  }
  EXPECT_TRUE(image && gizmo);
  EXPECT_EQ(gpu->renders, 1);  // idle frames paint the same image

  // Secondary drag of 100 points to the right: -0.8 rad about the vertical.
  const Vec3 before = vp.camera.up();
  Script s;
  s.move_to({400, 300}).press(MouseButton::Secondary).move_to({450, 300}).move_to({500, 300});
  s.release(MouseButton::Secondary);
  h.run(s, build);
  const Vec3 after = vp.camera.up();
  EXPECT_NEAR(std::atan2(after.y, after.x) - std::atan2(before.y, before.x), -0.8f, 1e-3f);
  EXPECT_GT(gpu->renders, 1);

  // The wheel zooms about the pointer.
  const float d = vp.camera.distance;
  qv_ui::FrameInput in;
  in.has_mouse = true;
  in.mouse_pos = {400, 300};
  in.wheel = {0, 1};
  h.frame(in, build);
  EXPECT_NEAR(vp.camera.distance / d, std::exp(-kScrollPointsPerLine * 0.0025f), 1e-4f);
}

TEST(ViewportWidget, GizmoDragPaintsItsReadoutMeasuredByTheToolkit) {
  auto gpu = std::make_shared<TargetsGpu>();
  GlTextureRegistry reg;
  Viewport vp(gpu, &reg);
  vp.set_view(StdView::Front);
  vp.gizmo = TransformGizmo{{0, 0, 0}, GizmoMode::Scale};
  Headless h;
  std::vector<PaintOp> gizmo_ops;
  const auto build = [&](qv_ui::Ui& ui) {
    viewport_ui(vp, reg, ui);
    qv_ui::Painter& real = ui.painter();
    qv_ui::harness::RecordingPainter rec(&real);
    ui.set_painter(rec);
    paint_transform_gizmo(vp, ui, Vec2{500, 400});
    ui.set_painter(real);
    gizmo_ops = rec.ops();
  };
  // Hold the primary button on the circle (70 points right of the pivot)
  // and drag outwards.
  const Vec2 c = vp.screen_pos({{0, 0}, {800, 600}}, {0, 0, 0});
  Script s;
  s.move_to({c.x + 70, c.y}).idle().press().move_to({c.x + 90, c.y}).move_to({c.x + 110, c.y});
  h.run(s, build);
  ASSERT_TRUE(vp.drag);
  ASSERT_FALSE(gizmo_ops.empty());
  EXPECT_EQ(gizmo_ops.front().kind, PaintOp::Kind::PushClip);
  const auto text = std::find_if(gizmo_ops.begin(), gizmo_ops.end(), [](const PaintOp& o) { return o.kind == PaintOp::Kind::Text; });
  ASSERT_NE(text, gizmo_ops.end());
  EXPECT_EQ(text->text.rfind("\u00d7", 0), 0u) << text->text;
  EXPECT_EQ(text->rect.min, (qv_ui::Vec2{514, 386}));
  // The background spans the measured text and 4 points more each side.
  const PaintOp& bg = *(text - 1);
  EXPECT_EQ(bg.kind, PaintOp::Kind::RectFilled);
  EXPECT_GT(bg.rect.width(), 8 + 20);
}

}  // namespace
}  // namespace qv_viewport
