// Painting of the transform gizmo: its colours, the shapes of each mode in
// their order, the readout label, the viewport's guards, and a render of
// all three modes against a golden image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "qv_ui/core/gl_renderer.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_ui/harness/image.hpp"
#include "qv_ui/harness/offscreen.hpp"
#include "qv_viewport/gizmo/transform.hpp"
#include "qv_viewport/view/viewport.hpp"
#include "projector.hpp"

namespace qv_viewport {
namespace {

namespace fs = std::filesystem;
using UiColor = qv_ui::Color;  // named apart from the scene colour of the render tests
using qv_ui::harness::PaintOp;
using qv_ui::harness::RecordingPainter;
using K = GizmoHandle::Kind;
using PK = PaintOp::Kind;

// Expected colours are spelled out here, so a changed palette in the gizmo code fails these tests
// instead of moving along with it. The arrays below index the first three by axis, 0 to 2.
constexpr UiColor kX{220, 70, 70, 255}, kY{90, 180, 80, 255}, kZ{70, 120, 230, 255}, kNeutral{235, 235, 240, 255};
constexpr UiColor kShadow{0, 0, 0, 110};

using gizmo_test::projector;

// Every text 7 points a character by 12 high.
Vec2 fixed_measure(std::string_view, std::string_view text, float) { return {7.0f * float(text.size()), 12}; }

// Paints once into a fresh recorder and returns the operations in paint order, so an index is a
// depth: a later one covers an earlier one. The defaults mean nothing highlighted, no drag under
// way and no readout.
std::vector<PaintOp> record(const TransformGizmo& g, const Projector& pj, std::optional<GizmoHandle> hl = {},
                            std::optional<GizmoDelta> delta = {}, std::optional<Vec2> label = {}) {
  RecordingPainter p;
  transform::paint(p, fixed_measure, g, pj, hl, delta, label);
  return p.ops();
}

TEST(GizmoPaint, FadedAndHighlightedColours) {
  struct Row {
    UiColor got, want;
  };
  // The fade rows scale all four channels, alpha included, and round to nearest: 220 * 0.3 = 66
  // and 255 * 0.3 = 76.5, stored as 77. The highlight rows go 45% of the way to white and keep
  // alpha: 70 + 185 * 0.45 = 153.25, stored as 153.
  const Row rows[] = {
      {transform::fade(kX, 0.3f), {66, 21, 21, 77}},
      {transform::fade(kY, 0.3f), {27, 54, 24, 77}},
      {transform::fade(kZ, 0.3f), {21, 36, 69, 77}},
      {transform::fade(kNeutral, 0.6f), {141, 141, 144, 153}},
      {transform::fade(kNeutral, 0.35f), {82, 82, 84, 89}},
      {transform::highlight(kX), {236, 153, 153, 255}},
      {transform::highlight(kY), {164, 214, 159, 255}},
      {transform::highlight(kZ), {153, 181, 241, 255}},
      {transform::highlight(kNeutral), {244, 244, 247, 255}},
      {transform::fade(transform::highlight(kNeutral), 0.9f), {220, 220, 222, 230}},
      {transform::fade(kX, 2.0f), {255, 140, 140, 255}},  // clamped
  };
  // The int casts make the channels print as numbers; streamed as bytes they would come out as
  // characters.
  for (const Row& r : rows)
    EXPECT_EQ(r.got, r.want) << int(r.got.r) << "," << int(r.got.g) << "," << int(r.got.b) << "," << int(r.got.a);
}

TEST(GizmoPaint, MoveSquaresThenArrowsBackToFrontThenTheDisc) {
  // The turned view keeps every square and arrow long enough to be drawn. The fixed indices below
  // depend on that.
  const Projector pj = projector(StdView::Front);
  const TransformGizmo g{{0, 0, 0}, GizmoMode::Move};
  const GizmoLayout l = transform::layout(g, pj);
  const auto ops = record(g, pj, GizmoHandle{K::Plane, 1});
  // Three squares (fill, outline), three arrows (shadow, line, head, head
  // outline), the disc (fill, outline).
  ASSERT_EQ(ops.size(), 3 * 2 + 3 * 4 + 2u);
  // The highlighted square is brightened first and then faded by 0.55 where the others get 0.3, so
  // it is also more opaque: alpha 140 against 77.
  const UiColor plane_fill[3] = {{66, 21, 21, 77}, transform::fade(transform::highlight(kY), 0.55f), {21, 36, 69, 77}};
  // Squares come in axis order, not by depth: square i fills at 2i and is outlined at 2i + 1.
  for (size_t i = 0; i < 3; ++i) {
    const PaintOp& fill = ops[2 * i];
    const PaintOp& edge = ops[2 * i + 1];
    ASSERT_EQ(fill.kind, PK::ConvexFilled);
    EXPECT_EQ(fill.color, plane_fill[i]) << i;
    ASSERT_EQ(fill.points.size(), 4u);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(fill.points[k], (qv_ui::Vec2{(*l.planes[i])[k].x, (*l.planes[i])[k].y}));
    EXPECT_EQ(edge.kind, PK::Polyline);
    EXPECT_TRUE(edge.closed);
    EXPECT_EQ(edge.width, 1);
  }
  // Operation 3 is the outline of square 1, the highlighted one. Outlines take the colour unfaded.
  EXPECT_EQ(ops[3].color, transform::highlight(kY));

  // Arrows in decreasing axis . V.
  const Vec3 v = pj.view_dir(g.pivot);
  std::vector<int> order{0, 1, 2};
  // The axes are unit vectors, so axis i dotted with V is simply V's component i.
  const float along[3] = {v.x, v.y, v.z};
  // Largest first: components of 0.2, 0.9 and -0.1 would give the order 1, 0, 2. Being stable, the
  // sort leaves equal components with the lower axis first.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return along[a] > along[b]; });
  const UiColor axis[3] = {kX, kY, kZ};
  for (size_t n = 0; n < 3; ++n) {
    const int i = order[n];
    // Four operations an arrow after the six of the squares, so the arrows start at 6, 10 and 14
    // and the disc at 18.
    const PaintOp* a = &ops[6 + 4 * n];
    EXPECT_EQ(a[0].kind, PK::Line);
    // The shadow is recorded before its line and is two points wider, 5 against 3, so it still
    // shows beside the line drawn over it.
    EXPECT_EQ(a[0].width, 5);
    EXPECT_EQ(a[0].color, kShadow);
    EXPECT_EQ(a[1].color, axis[i]) << "arrow " << n << " is axis " << i;
    EXPECT_EQ(a[1].width, 3);
    // For a recorded line rect.max holds the end point.
    EXPECT_EQ(a[1].rect.max, (qv_ui::Vec2{l.ends[size_t(i)].second.x, l.ends[size_t(i)].second.y}));
    // The head's tip lies 12 points beyond the end, its base 12 wide.
    ASSERT_EQ(a[2].kind, PK::ConvexFilled);
    ASSERT_EQ(a[2].points.size(), 3u);
    const qv_ui::Vec2 e = a[1].rect.max, tip = a[2].points[0], b1 = a[2].points[1], b2 = a[2].points[2];
    // Measured as distances, so the check holds whichever way the arrow points on screen.
    EXPECT_NEAR(std::hypot(tip.x - e.x, tip.y - e.y), 12, 1e-3);
    EXPECT_NEAR(std::hypot(b1.x - b2.x, b1.y - b2.y), 12, 1e-3);
    EXPECT_EQ(a[3].color, kShadow);
    EXPECT_TRUE(a[3].closed);
  }
  EXPECT_EQ(ops[18].kind, PK::CircleFilled);
  // For the circle kinds `a` is the radius.
  EXPECT_EQ(ops[18].a, 7);
  EXPECT_EQ(ops[18].color, (UiColor{141, 141, 144, 153}));
  EXPECT_EQ(ops[19].kind, PK::CircleStroke);
  EXPECT_EQ(ops[19].width, 1.5f);

  // A highlighted arrow is wider and brighter; a highlighted disc brighter.
  const auto hx = record(g, pj, GizmoHandle{K::Axis, 0});
  // Searched by colour because the arrow's index depends on the depth order. The line precedes the
  // head of the same colour, so the first match is the line, and the operation just before it is
  // its shadow.
  const auto x_line = std::find_if(hx.begin(), hx.end(), [](const PaintOp& o) { return o.color == transform::highlight(kX); });
  ASSERT_NE(x_line, hx.end());
  EXPECT_EQ(x_line->width, 4);
  EXPECT_EQ((x_line - 1)->width, 6);
  EXPECT_EQ(record(g, pj, GizmoHandle{K::Center, 0}).back().kind, PK::CircleStroke);
  // The disc's fill is second to last, under its outline. It is brightened and then faded by 0.9:
  // 244 * 0.9 = 219.6, stored as 220.
  EXPECT_EQ(record(g, pj, GizmoHandle{K::Center, 0}).end()[-2].color, (UiColor{220, 220, 222, 230}));
}

TEST(GizmoPaint, StraightDownZShowsOnlyTheXYSquareAndTwoArrows) {
  // Built directly because the shared helper turns the camera. Here Z must point exactly along the
  // view, which leaves its arrow without length and the X and Y squares edge-on.
  Projector pj{Camera{}, {{0, 0}, {800, 600}}, std::nullopt};
  pj.camera.set_view(StdView::Top);
  const auto ops = record({{0, 0, 0}, GizmoMode::Move}, pj);
  EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const PaintOp& o) { return o.kind == PK::ConvexFilled; }),
            1 + 2);  // the Z square, two arrow heads
  EXPECT_EQ(ops[0].color, (UiColor{21, 36, 69, 77}));
  // The fill is faded and so does not match. A Z arrow, had one been drawn, would raise this
  // count.
  EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const PaintOp& o) { return o.color == kZ; }), 1);  // its edge
}

TEST(GizmoPaint, RotateFarHalvesUnderNearHalves) {
  const Projector pj = projector(StdView::Front);
  const TransformGizmo g{{0, 0, 0}, GizmoMode::Rotate};
  const GizmoLayout l = transform::layout(g, pj);
  const auto ops = record(g, pj, GizmoHandle{K::Ring, 2});
  // One backdrop circle, 72 segments for each of three rings, and the centre disc: 218 in all.
  ASSERT_EQ(ops.size(), 1 + 3 * 72 + 1u);
  EXPECT_EQ(ops.front().kind, PK::CircleStroke);
  EXPECT_EQ(ops.front().a, 90);
  EXPECT_EQ(ops.front().color, (UiColor{82, 82, 84, 89}));
  EXPECT_EQ(ops.back().kind, PK::CircleFilled);
  EXPECT_EQ(ops.back().color, kNeutral);
  // Far segments come first, all of them, then near ones.
  size_t far = 0;
  for (int i = 0; i < 3; ++i)
    for (size_t k = 0; k < 72; ++k) far += !l.rings[size_t(i)][k].second && !l.rings[size_t(i)][k + 1].second;
  ASSERT_GT(far, 0u);
  for (size_t n = 1; n <= 3 * 72; ++n) {
    const PaintOp& o = ops[n];
    ASSERT_EQ(o.kind, PK::Line);
    // The far segments of all three rings precede any near one, so no ring's back covers another's
    // front. Near widths are 3, or 4 on the highlighted ring, hence the lower bound.
    if (n <= far) EXPECT_EQ(o.width, 2) << n;
    else EXPECT_GE(o.width, 3) << n;
  }
  // Highlighting brightens both halves of the ring, but only the near half grows wider; the far
  // half is still faded by 0.35 and 2 wide.
  const UiColor near_z = transform::highlight(kZ);
  EXPECT_TRUE(std::any_of(ops.begin(), ops.end(), [&](const PaintOp& o) { return o.color == near_z && o.width == 4; }));
  EXPECT_TRUE(std::any_of(ops.begin(), ops.end(),
                          [&](const PaintOp& o) { return o.color == transform::fade(near_z, 0.35f) && o.width == 2; }));
}

TEST(GizmoPaint, ScaleCircleFollowsTheClampedFactor) {
  const Projector pj = projector(StdView::Front);
  const TransformGizmo g{{0, 0, 0}, GizmoMode::Scale};
  struct Row {
    std::optional<float> scale;
    float radius;
  };
  // The radius is 70 times the factor, held between 0.2 and 3: a factor of 5 stops at 210 and 0.1
  // at 14, while 1.5 gives 105 unclamped.
  for (const Row& r : {Row{std::nullopt, 70}, Row{5.0f, 210}, Row{0.1f, 14}, Row{1.5f, 105}}) {
    std::optional<GizmoDelta> d;
    if (r.scale) {
      d = GizmoDelta::identity({});
      d->scale = *r.scale;
    }
    const auto ops = record(g, pj, std::nullopt, d);
    // A wide circle, a narrower one over it, four square handles and the centre disc.
    ASSERT_EQ(ops.size(), 2 + 4 + 1u);
    EXPECT_EQ(ops[0].a, r.radius);
    EXPECT_EQ(ops[0].width, 4);
    EXPECT_EQ(ops[1].a, r.radius);
    EXPECT_EQ(ops[1].width, 2);
    const qv_ui::Vec2 c = ops[0].rect.min;
    // The handles sit on the circle's diagonals, at cos 45° of the radius on each axis: 49.5
    // points for a radius of 70. They must move with the circle as it grows.
    const float o = r.radius * 0.70710677f;
    EXPECT_NEAR(ops[2].rect.center().x - c.x, o, 1e-3);
    EXPECT_NEAR(ops[2].rect.center().y - c.y, o, 1e-3);
    EXPECT_NEAR(ops[4].rect.center().x - c.x, -o, 1e-3);
    EXPECT_EQ(ops[2].rect.width(), 9);
    EXPECT_EQ(ops[2].a, 1);
  }
  const auto hl = record(g, pj, GizmoHandle{K::Scale, 0});
  EXPECT_EQ(hl[1].width, 3);
  EXPECT_EQ(hl[1].color, (UiColor{244, 244, 247, 255}));
}

TEST(GizmoPaint, ReadoutOnlyWithDeltaAndLabel) {
  const Projector pj = projector(StdView::Front);
  const TransformGizmo g{{0, 0, 0}, GizmoMode::Move};
  GizmoDelta d = GizmoDelta::identity({});
  // A 3-4-5 triangle, so the readout is the length of the move, 5, and not one of its parts.
  d.translation = {3, 4, 0};
  const auto ops = record(g, pj, std::nullopt, d, Vec2{100, 200});
  ASSERT_GE(ops.size(), 2u);
  const PaintOp& bg = ops.end()[-2];
  const PaintOp& text = ops.back();
  EXPECT_EQ(text.kind, PK::Text);
  EXPECT_EQ(text.text, "5.00 mm");
  EXPECT_EQ(text.font, "monospace");
  EXPECT_EQ(text.a, 12);
  EXPECT_EQ(text.color, (UiColor{255, 255, 255, 255}));
  // The text starts 14 points right of the label position and 14 above it.
  EXPECT_EQ(text.rect.min, (qv_ui::Vec2{114, 186}));
  EXPECT_EQ(bg.kind, PK::RectFilled);
  // The text measures 7 characters * 7 = 49 by 12. The background adds 4 points at each side and 2
  // above and below, and is recorded first so that it lies under the text.
  EXPECT_EQ(bg.rect, (qv_ui::Rect{{110, 184}, {114 + 49 + 4, 186 + 12 + 2}}));
  EXPECT_EQ(bg.a, 3);
  EXPECT_EQ(bg.color, (UiColor{0, 0, 0, 170}));
  // Leaving out either the delta or the label drops both readout operations and nothing else.
  EXPECT_EQ(record(g, pj, std::nullopt, d).size(), ops.size() - 2);
  EXPECT_EQ(record(g, pj, std::nullopt, std::nullopt, Vec2{100, 200}).size(), ops.size() - 2);
}

// Stands in for the graphics device: uploads and targets return null and render discards its
// callback. That is enough here because gizmo painting goes to the recorder.
struct NoGpu : Gpu {
  std::shared_ptr<GpuMesh> upload(const qv_mesh::TriMesh&, std::span<const uint32_t>) override { return nullptr; }
  void update_colors(GpuMesh&, std::span<const uint32_t>) override {}
  std::shared_ptr<GpuPoints> upload_points(const std::vector<Vec3>&, const std::vector<std::array<uint8_t, 3>>*,
                                           const std::vector<Vec3>*) override {
    return nullptr;
  }
  std::shared_ptr<Targets> targets(uint32_t, uint32_t) override { return nullptr; }
  void render(const FrameCallback&) override {}
};

TEST(GizmoPaint, ViewportClipsToItsRectAndSkipsAPivotBehindTheCamera) {
  Viewport vp(std::make_shared<NoGpu>(), nullptr);
  RecordingPainter p;
  vp.gizmo = TransformGizmo{vp.camera.target, GizmoMode::Scale};
  vp.paint_transform_gizmo(p, fixed_measure, std::nullopt);
  EXPECT_TRUE(p.ops().empty());  // no rectangle yet
  ViewInput in;
  in.rect = {{10, 20}, {410, 320}};
  // The viewport learns its rectangle from this call; until then the gizmo has nowhere to be laid
  // out.
  vp.ui(in);
  vp.paint_transform_gizmo(p, fixed_measure, std::nullopt);
  // The clip pair and at least one shape between them. The pop has to come last, or the clip would
  // stay in force for whatever is painted next.
  ASSERT_GE(p.ops().size(), 3u);
  EXPECT_EQ(p.ops().front().kind, PK::PushClip);
  EXPECT_EQ(p.ops().front().rect, (qv_ui::Rect{{10, 20}, {410, 320}}));
  EXPECT_EQ(p.ops().back().kind, PK::PopClip);
  p.clear();
  // A point behind the eye has no usable projection. Nothing at all may be recorded, not even an
  // empty clip pair.
  vp.gizmo->pivot = vp.camera.eye() - vp.camera.forward();
  vp.paint_transform_gizmo(p, fixed_measure, std::nullopt);
  EXPECT_TRUE(p.ops().empty());
}

// The three modes side by side, each with one handle highlighted, rendered
// through the toolkit's OpenGL backend.
TEST(GizmoPaint, ThreeModesMatchTheirGolden) {
  auto gl = qv_ui::harness::Offscreen::create({.width = 600, .height = 220, .samples = 4});
  ASSERT_TRUE(gl.has_value()) << gl.error().message();
  qv_ui::harness::Headless h;
  auto renderer = qv_ui::UiRenderer::create(h.context());
  ASSERT_TRUE(renderer.has_value());
  GizmoDelta moved = GizmoDelta::identity({});
  moved.translation = {3, 4, 0};
  GizmoDelta grown = GizmoDelta::identity({});
  grown.scale = 1.25f;
  // Runs once for each frame below, so it must paint the same picture every time.
  auto build = [&](qv_ui::Ui& ui) {
    const transform::TextMeasure measure = [&](std::string_view f, std::string_view t, float s) {
      const qv_ui::Vec2 v = ui.text_size_in(f, t, s);
      return Vec2{v.x, v.y};
    };
    // An opaque ground over the whole canvas, so blending does not depend on the clear colour.
    ui.painter().rect_filled({{0, 0}, {600, 220}}, 0, {40, 44, 52, 255});
    transform::paint(ui.painter(), measure, {{0, 0, 0}, GizmoMode::Move}, projector(StdView::Front, {{0, 0}, {200, 220}}),
                     GizmoHandle{K::Axis, 0}, moved, Vec2{120, 200});
    transform::paint(ui.painter(), measure, {{0, 0, 0}, GizmoMode::Rotate},
                     projector(StdView::Front, {{200, 0}, {400, 220}}), GizmoHandle{K::Ring, 1}, std::nullopt,
                     std::nullopt);
    // Each mode has a third 200 points wide. The grown circle's radius is 70 * 1.25 = 87.5, which
    // still fits in the half width of 100.
    transform::paint(ui.painter(), measure, {{0, 0, 0}, GizmoMode::Scale},
                     projector(StdView::Front, {{400, 0}, {600, 220}}), GizmoHandle{K::Scale, 0}, grown, std::nullopt);
  };
  const qv_ui::FrameInput in = qv_ui::harness::Script(qv_ui::Vec2{600, 220}).idle().frames()[0];
  h.frame(in, build);
  // The first frame only lets the interface settle; the second hands out its draw data. That data
  // belongs to ImGui and lasts until the next frame starts, so it is rendered before anything else
  // runs.
  ImDrawData* data = nullptr;
  h.frame(in, build, &data);
  (*gl)->clear({0, 0, 0, 1});
  (*renderer)->render(data);
  auto img = (*gl)->read();
  ASSERT_TRUE(img.has_value());
  // Destroys the renderer while the GL context and the interface context it was made with still
  // exist.
  renderer->reset();
  const std::string name = "gizmo-modes";
  // Written before any comparison, so a failing run leaves its picture in the working directory.
  ASSERT_TRUE(qv_ui::harness::write_png(*img, fs::current_path() / (name + ".png")).has_value());
  // The centre of the Move gizmo shows the disc over the ground.
  const uint8_t* disc = img->at(100, 110);
  // The ground's red is 40, so a value above 100 shows that something bright was painted there.
  // This check runs even where no golden exists.
  EXPECT_GT(disc[0], 100);
  const std::string key = (*gl)->golden_key();
  const fs::path dir = fs::path(QV_TEST_DATA_DIR) / "golden" / key;
  const char* update = std::getenv("QV_UPDATE_GOLDENS");
  // Only the exact value "1" rewrites the golden. The test then ends without comparing anything.
  if (update && std::string(update) == "1") {
    fs::create_directories(dir);
    ASSERT_TRUE(qv_ui::harness::write_png(*img, dir / (name + ".png")).has_value());
    return;
  }
  // The empty key needs its own test: joined to the path it names the golden directory itself,
  // which may well exist. A directory that exists but lacks the picture fails below instead of
  // skipping.
  if (key.empty() || !fs::exists(dir)) GTEST_SKIP() << "no golden images for the renderer \"" << (*gl)->renderer() << "\"";
  auto want = qv_ui::harness::read_png(dir / (name + ".png"));
  ASSERT_TRUE(want.has_value());
  // A share of 0.002 of the 600 * 220 = 132,000 pixels lets 264 of them differ by more than 3 in a
  // channel.
  const qv_ui::harness::Tolerance tol{.channel = 3, .share = 0.002};
  const auto d = qv_ui::harness::compare(*img, *want, tol);
  std::printf("%s against %s: %llu pixels changed, %llu beyond the tolerance\n", name.c_str(), key.c_str(),
              static_cast<unsigned long long>(d.changed), static_cast<unsigned long long>(d.beyond));
  EXPECT_TRUE(d.within(tol)) << d.beyond << " pixels beyond, largest " << int(d.max_delta);
}

}  // namespace
}  // namespace qv_viewport
