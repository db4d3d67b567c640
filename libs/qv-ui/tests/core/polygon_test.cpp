// Filled convex polygons and polylines through the toolkit's OpenGL
// backend: either winding covers the same pixels as the equal rectangle,
// and a closed polyline draws its closing edge.
#include <gtest/gtest.h>

#include <array>

#include "qv_ui/core/gl_renderer.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_ui/harness/image.hpp"
#include "qv_ui/harness/offscreen.hpp"

namespace qv_ui::harness {
namespace {

// Sum of the red channel over columns [x0, x1).
uint64_t coverage(const Image& img, uint32_t x0, uint32_t x1) {
  uint64_t s = 0;
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = x0; x < x1; ++x) s += img.at(x, y)[0];
  return s;
}

TEST(PainterPolygons, EitherWindingFillsLikeTheRectangleAndClosedLinesClose) {
  auto gl = Offscreen::create({.width = 200, .height = 100, .samples = 4});
  ASSERT_TRUE(gl.has_value()) << gl.error().message();
  Headless h;
  auto renderer = UiRenderer::create(h.context());
  ASSERT_TRUE(renderer.has_value());
  const Color white{255, 255, 255, 255};
  // Squares of 30 points at x 10, 60 and 110; the outline's open end runs
  // from (160, 70) back to (160, 10).
  const std::array<Vec2, 4> clockwise{{{60, 10}, {90, 10}, {90, 40}, {60, 40}}};
  const std::array<Vec2, 4> anticlockwise{{{110, 10}, {110, 40}, {140, 40}, {140, 10}}};
  const std::array<Vec2, 3> open{{{160, 10}, {190, 40}, {160, 70}}};
  auto build = [&](Ui& ui) {
    ui.painter().rect_filled({{10, 10}, {40, 40}}, 0, white);
    ui.painter().convex_filled(clockwise, white);
    ui.painter().convex_filled(anticlockwise, white);
    ui.painter().convex_filled(std::span(clockwise).first(2), white);  // nothing
    ui.painter().polyline(open, true, 2, white);
  };
  const FrameInput in = Script(Vec2{200, 100}).idle().frames()[0];
  FrameResult rec = h.frame(in, build);
  ImDrawData* data = nullptr;
  h.frame(in, build, &data);
  (*gl)->clear({0, 0, 0, 1});
  (*renderer)->render(data);
  auto img = (*gl)->read();
  ASSERT_TRUE(img.has_value());
  renderer->reset();
  ASSERT_TRUE(write_png(*img, "painter-polygons.png").has_value());

  const uint64_t rect = coverage(*img, 0, 50);
  EXPECT_NEAR(double(coverage(*img, 50, 100)) / double(rect), 1.0, 0.02);
  EXPECT_NEAR(double(coverage(*img, 100, 150)) / double(rect), 1.0, 0.02);
  EXPECT_EQ(img->at(75, 25)[0], 255);
  EXPECT_EQ(img->at(125, 25)[0], 255);
  EXPECT_EQ(img->at(125, 45)[0], 0);
  EXPECT_GT(img->at(160, 40)[0], 200);  // the closing edge
  EXPECT_EQ(img->at(170, 40)[0], 0);    // inside the outline: not filled

  // The recording keeps the points and the closing flag.
  std::vector<PaintOp> shapes;
  for (const PaintOp& op : rec.paint)
    if (op.kind == PaintOp::Kind::ConvexFilled || op.kind == PaintOp::Kind::Polyline) shapes.push_back(op);
  ASSERT_EQ(shapes.size(), 4u);
  EXPECT_EQ(shapes[1].points, std::vector<Vec2>(anticlockwise.begin(), anticlockwise.end()));
  EXPECT_TRUE(shapes[3].closed);
  EXPECT_EQ(shapes[3].width, 2);
}

}  // namespace
}  // namespace qv_ui::harness
