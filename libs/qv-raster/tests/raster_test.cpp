/*
 * Checks the renderer stage by stage: size limits, bounds and camera framing, rasterising,
 * colouring, downsampling and PNG encoding. Many tests draw two scenes that must look the same and
 * compare the whole images, or count the pixels that differ from the background. Where one exact
 * pixel matters, the test sets up a camera itself and calls render_camera, so that framing cannot
 * move the result.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "arch_fixture.hpp"
#include "png_util.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qv_raster/raster.hpp"

namespace qv_raster {
namespace {

using qv_mesh::TriMesh;
using qv_scene::Color;
using qv_scene::Solid;

using testing::kBg;

TriMesh tri(Vec3f a, Vec3f b, Vec3f c) { return TriMesh({a, b, c}, {{0, 1, 2}}); }
// The item keeps only a pointer to the mesh. Pass a named mesh that outlives the item; a temporary
// would bind to the reference and leave the pointer dangling.
Item solid(const TriMesh& m, Color c = {1, 0, 0, 1}) { return Item{Solid{c}, kIdentity, &m}; }

// Supersampling is off unless asked for, so each output pixel is one drawn pixel and no edge is
// blended.
RenderOptions opts(uint32_t w, uint32_t h, uint32_t ss = 1) {
  RenderOptions o;
  o.width = w;
  o.height = h;
  o.supersample = ss;
  return o;
}

// Compares all four channels, so a pixel that differs only in alpha counts too.
size_t count_not(const Image& img, std::array<uint8_t, 4> px) {
  size_t n = 0;
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x) n += img.pixel(x, y) != px;
  return n;
}

TEST(Raster, ChannelBytes) {
  // Values are rounded and not cut off: 0.12 * 255 = 30.6 gives 31, and 0.14 * 255 = 35.7 gives
  // 36. Out-of-range input is clamped, and NaN becomes 0.
  EXPECT_EQ(channel_byte(0.11f), 28);
  EXPECT_EQ(channel_byte(0.12f), 31);
  EXPECT_EQ(channel_byte(0.14f), 36);
  EXPECT_EQ(channel_byte(0.93f), 237);
  EXPECT_EQ(channel_byte(1.5f), 255);
  EXPECT_EQ(channel_byte(-1.0f), 0);
  EXPECT_EQ(channel_byte(NAN), 0);
}

TEST(Raster, SizeLimits) {
  struct Case {
    uint32_t w, h, ss;
    bool ok;
  };
  // The limits apply after supersampling. 8192 x 8192 is exactly 67108864 pixels and passes, while
  // one more row fails; 16384 x 1 at factor 2 would be 32768 wide and fails. A factor of 0 counts
  // as 1. The rows with 4294967295 would wrap around in 32-bit arithmetic and could then look
  // small enough.
  const Case cases[] = {
      {0, 768, 1, false},       {768, 0, 1, false},        {8192, 8192, 1, true},   {8192, 8193, 1, false},
      {16384, 1, 1, true},      {16385, 1, 1, false},      {16384, 1, 2, false},    {4096, 4096, 2, true},
      {4096, 4097, 2, false},   {2048, 2048, 4, true},     {1024, 768, 0, true},    {4294967295u, 1, 1, false},
      {4294967295u, 4294967295u, 4294967295u, false},      {1, 1, 8192, true},      {1, 1, 8193, false},
  };
  for (const auto& c : cases) {
    auto s = drawn_size(opts(c.w, c.h, c.ss));
    EXPECT_EQ(s.has_value(), c.ok) << c.w << "x" << c.h << " ss " << c.ss;
  }
  // drawn_size returns the enlarged size that is rasterised, not the size of the finished picture.
  EXPECT_EQ(*drawn_size(opts(4096, 4096, 2)), (std::pair<uint32_t, uint32_t>{8192, 8192}));
  auto r = render({}, opts(0, 768));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "invalid image size 0x768 (each side 1..=16384 and at most 67108864 pixels, supersampling included)");
  // The message quotes the size as requested, 16384x2, and not the doubled one that broke the
  // limit.
  EXPECT_EQ(render({}, opts(16384, 2, 2)).error().message(),
            "invalid image size 16384x2 (each side 1..=16384 and at most 67108864 pixels, supersampling included)");
}

TEST(Raster, EmptyScenesGiveTheBackground) {
  auto img = render({}, RenderOptions{});
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 1024u);
  EXPECT_EQ(img->height, 768u);
  EXPECT_EQ(count_not(*img, kBg), 0u);
  const TriMesh no_vertices;
  // An item whose mesh has no vertices adds no bounds, and must give the same picture as a scene
  // without items.
  const Item items[] = {solid(no_vertices)};
  EXPECT_EQ(*render(items, RenderOptions{}), *img);
}

TEST(Raster, EdgeOnDrawsNothingAndBothSidesAreLit) {
  const TriMesh edge = tri({0, 0, 0}, {1, 0, 0}, {0, 0, 1});  // contains the occlusal view direction
  const Item e[] = {solid(edge)};
  EXPECT_EQ(count_not(*render(e, opts(64, 48)), kBg), 0u);

  // Both triangles have the same corners in opposite winding. Equal pictures show that neither
  // visibility nor shading depends on which way a face is wound.
  const TriMesh front = tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0.5f});
  const TriMesh back = tri({0, 0, 0}, {0, 1, 0.5f}, {1, 0, 0});
  const Item f[] = {solid(front)}, b[] = {solid(back)};
  auto fi = render(f, opts(64, 48)), bi = render(b, opts(64, 48));
  EXPECT_GT(count_not(*fi, kBg), 100u);
  EXPECT_EQ(*fi, *bi);
}

TEST(Raster, FirstOfCoincidentFacesKeepsThePixels) {
  const TriMesh m = tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  // Both items lie at the same depth, so only their order can decide. Red comes first and must
  // keep every pixel, as if blue were not there.
  const Item both[] = {solid(m, {1, 0, 0, 1}), solid(m, {0, 0, 1, 1})};
  const Item first[] = {solid(m, {1, 0, 0, 1})};
  EXPECT_EQ(*render(both, opts(64, 48)), *render(first, opts(64, 48)));
  TriMesh twice = m;
  // The same face listed twice within one mesh must not change the picture either.
  twice.faces.push_back({0, 1, 2});
  twice.vertex_colors = std::nullopt;
  const Item one_mesh[] = {solid(twice, {1, 0, 0, 1})};
  EXPECT_EQ(*render(one_mesh, opts(64, 48)), *render(first, opts(64, 48)));
}

TEST(Raster, Downsample) {
  Image img = Image::filled(2, 2, {0, 3, 9, 255});
  // Pixel i's channel c is at i * 4 + c. Red averages (255 + 255 + 0 + 0) / 4 = 127.5 and becomes
  // 128, and green averages (3 + 4 + 4 + 4) / 4 = 3.75 and becomes 4, so the mean is rounded to
  // nearest.
  img.pixels[0 * 4 + 0] = 255, img.pixels[1 * 4 + 0] = 255;      // red: 255, 255, 0, 0
  img.pixels[1 * 4 + 1] = 4, img.pixels[2 * 4 + 1] = 4, img.pixels[3 * 4 + 1] = 4;  // green: 3, 4, 4, 4
  const Image d = downsample(img, 2);
  ASSERT_EQ(d.width, 1u);
  EXPECT_EQ(d.pixel(0, 0), (std::array<uint8_t, 4>{128, 4, 9, 255}));
  // A column that does not fill a whole block is dropped: 5 / 2 gives 2. A picture narrower than
  // one block therefore ends up with no pixels at all.
  EXPECT_EQ(downsample(Image::filled(5, 7, kBg), 2).width, 2u);
  EXPECT_TRUE(downsample(Image::filled(1, 7, kBg), 2).pixels.empty());
}

TEST(Camera, FrameFillsAndCentres) {
  const qv_mesh::Aabb point{{1, 2, 3}, {1, 2, 3}};
  const Camera c = Camera::frame(point, View::Occlusal, 100, 80, 0.05f);
  // A single point has no extent, so 1e-6 is used in its place to avoid dividing by zero. The
  // shorter side, 80, sets the scale.
  EXPECT_FLOAT_EQ(c.scale, 0.9f * 80 / 1e-6f);
  EXPECT_EQ(c.target, (Vec3f{1, 2, 3}));

  const qv_mesh::Aabb box{{0, 0, 0}, {10, 5, 0}};
  const Camera f = Camera::frame(box, View::Occlusal, 200, 200, 0.05f);
  // The width allows 0.9 * 200 / 10 = 18 and the height 0.9 * 200 / 5 = 36; the smaller value
  // wins, so the whole box fits.
  EXPECT_FLOAT_EQ(f.scale, 18.0f);  // 90 % of the width for 10 mm
  EXPECT_EQ(f.right, (Vec3f{1, 0, 0}));
  EXPECT_EQ(f.up, (Vec3f{0, -1, 0}));
  // The margin is taken off on both sides, so 0.45 leaves 1 - 2 * 0.45 = 0.1 of the picture. A
  // negative margin becomes 0, giving 200 / 10 = 20.
  EXPECT_FLOAT_EQ(Camera::frame(box, View::Occlusal, 200, 200, 0.9f).scale, 0.1f * 200 / 10);  // margin clamped to 0.45
  EXPECT_EQ(Camera::frame(box, View::Occlusal, 200, 200, -1.0f).scale, 20.0f);

  const Camera iso = Camera::make(View::Iso, {0, 0, 0}, 1, 10, 10);
  // The axes must be perpendicular and of unit length, or the projection would skew or stretch the
  // picture.
  EXPECT_NEAR(qv_mesh::dot(iso.forward, iso.right), 0, 1e-6);
  EXPECT_NEAR(qv_mesh::dot(iso.up, iso.forward), 0, 1e-6);
  EXPECT_NEAR(qv_mesh::dot(iso.up, iso.up), 1, 1e-6);
}

TEST(Raster, MarginLeavesAFreeBorder) {
  // A square seen from above fills 90 % of the height of a square image.
  const TriMesh quad({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, {{0, 1, 2}, {0, 2, 3}});
  const Item items[] = {solid(quad)};
  const Image img = *render(items, opts(100, 100));
  uint32_t top = 100, bottom = 0;
  for (uint32_t y = 0; y < 100; ++y)
    if (img.pixel(50, y) != kBg) top = std::min(top, y), bottom = std::max(bottom, y);
  // A margin of 5 % on each side of 100 pixels leaves rows 5 to 94, which is 90 rows.
  EXPECT_EQ(top, 5u);
  EXPECT_EQ(bottom, 94u);
}

TEST(Raster, NonFiniteAndFarVerticesAreHandled) {
  // A stray NaN vertex no face uses, and a face through it: the bounds skip
  // the vertex and the face is left out; the rest still shows.
  TriMesh m = tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  m.vertices.push_back({NAN, 0, 0});
  m.vertices.push_back({INFINITY, 1, 1});
  m.faces.push_back({0, 3, 1});
  m.faces.push_back({4, 1, 2});
  const Item items[] = {solid(m)};
  const TriMesh clean = tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  const Item clean_items[] = {solid(clean)};
  EXPECT_EQ(*render(items, opts(64, 48)), *render(clean_items, opts(64, 48)));
  auto b = scene_bounds(items);
  ASSERT_TRUE(b);
  // The infinite vertex has a finite z of 1. A maximum z of 0 shows that the whole vertex is
  // skipped and not just its bad coordinate.
  EXPECT_EQ(b->max, (Vec3f{1, 1, 0}));
  const TriMesh only_nan = tri({NAN, 0, 0}, {NAN, 1, 0}, {0, NAN, 0});
  const Item nan_items[] = {solid(only_nan)};
  // With no finite vertex at all there are no bounds, rather than an empty or inverted box.
  EXPECT_FALSE(scene_bounds(nan_items));

  // A vertex far outside the picture: the pixel range is clamped before it
  // becomes an integer.
  const TriMesh far = tri({0, 0, 0}, {1e30f, 0, 0}, {0, 10, 0});
  const Item far_items[] = {solid(far)};
  // The camera is fixed because framing a box 1e30 wide would shrink the visible part to nothing.
  // In C++, converting a float that does not fit the integer type is undefined, hence the need to
  // clamp first.
  const Camera cam = Camera::make(View::Occlusal, {0, 0, 0}, 2, 64, 48);
  EXPECT_GT(count_not(render_camera(far_items, cam, opts(64, 48)), kBg), 100u);
}

TEST(Raster, BadFaceIndicesAreSkipped) {
  TriMesh m({{0, 0, 0}, {1, 0, 0}, {0, 1, 0.3f}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}});
  TriMesh bad = m;
  // Index 99 is past the four vertices. The bad face sits between the two good ones, so the test
  // also shows that drawing goes on after it.
  bad.faces.insert(bad.faces.begin() + 1, qv_mesh::Face{1, 99, 3});
  const Item good_items[] = {solid(m)}, bad_items[] = {solid(bad)};
  EXPECT_EQ(*render(bad_items, opts(64, 48)), *render(good_items, opts(64, 48)));
}

TEST(Raster, ColouringLabelsAndWireframe) {
  // Face-on (full shade): colours come out unshaded.
  TriMesh m = tri({0, 0, 0}, {20, 0, 0}, {0, 20, 0});
  m.vertex_labels = std::vector<uint16_t>{1, 2, 3};
  const auto palette = qv_scene::LabelPalette::standard();
  const Camera cam = Camera::make(View::OcclusalLower, {5, 5, 0}, 3, 60, 60);
  // Finds the pixel for a point on the plane z = 0. The target lies at the centre (30, 30), each
  // unit covers 3 pixels, and the vertical part is subtracted because rows count downwards.
  auto at = [&](const Image& img, float x, float y) {
    const Vec3f d{x - cam.target[0], y - cam.target[1], -cam.target[2]};
    return img.pixel(uint32_t(30 + cam.scale * qv_mesh::dot(d, cam.right)),
                     uint32_t(30 - cam.scale * qv_mesh::dot(d, cam.up)));
  };
  auto bytes = [](Color c) { return std::array<uint8_t, 4>{channel_byte(c.r), channel_byte(c.g), channel_byte(c.b), 255}; };

  const Item labelled[] = {Item{qv_scene::Labels{palette}, kIdentity, &m}};
  const Image li = render_camera(labelled, cam, opts(60, 60));
  // Labels are not blended across a face; each pixel takes the label of its nearest corner. The
  // point (14, 1) is about 6 from vertex 1 and 14 from vertex 0, so it shows label 2.
  EXPECT_EQ(at(li, 1, 1), bytes(palette.color_of(1)));    // nearest vertex: 0
  EXPECT_EQ(at(li, 14, 1), bytes(palette.color_of(2)));   // vertex 1
  EXPECT_EQ(at(li, 1, 14), bytes(palette.color_of(3)));   // vertex 2

  // Labels of the wrong length: the unlabelled colour everywhere.
  auto short_labels = std::make_shared<const std::vector<uint16_t>>(std::vector<uint16_t>{1});
  const Item wrong[] = {Item{qv_scene::LabelsWith{palette, short_labels}, kIdentity, &m}};
  EXPECT_EQ(at(render_camera(wrong, cam, opts(60, 60)), 1, 1), bytes(palette.unlabelled));

  auto colors = std::make_shared<const std::vector<Color>>(std::vector<Color>{{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}});
  const Item vc[] = {Item{qv_scene::VertexColors{colors}, kIdentity, &m}};
  // At (5, 5) the corner weights are 0.5, 0.25 and 0.25, so plain blending gives about 128, 64 and
  // 64. The thresholds below leave some slack.
  const auto mid = at(render_camera(vc, cam, opts(60, 60)), 5, 5);
  EXPECT_GT(mid[0], 100);
  EXPECT_GT(mid[1], 40);
  EXPECT_GT(mid[2], 40);

  RenderOptions wire = opts(60, 60);
  wire.wireframe = true;
  const Item red[] = {solid(m)};
  const Image wi = render_camera(red, cam, wire);
  // The point is 0.1 * 3 = 0.3 pixels from the edge, so the line covers it. (5, 5) is 15 pixels
  // from the nearest edge and keeps the fill colour.
  EXPECT_EQ(at(wi, 5, 0.1f), bytes(wire.wire_color));  // on the edge y = 0
  EXPECT_EQ(at(wi, 5, 5), bytes(Color{1, 0, 0, 1}));
}

TEST(Raster, SameImageForAnyThreadCount) {
  const TriMesh a = testing::arch(700, 40);
  // The grid gives 699 * 39 * 2 = 54522 faces, above the 49152 required here; a smaller arch would
  // stop the test at this point.
  ASSERT_GT(a.faces.size(), 3 * 16384u);
  RenderOptions o = opts(320, 240, 2);
  o.wireframe = true;
  o.view = View::Iso;
  const Item items[] = {Item{qv_scene::Labels{qv_scene::LabelPalette::standard()}, kIdentity, &a}};
  auto images = qv_jobs::under_thread_counts([&] { return *render(items, o); });
  EXPECT_GT(count_not(images[0], kBg), 10000u);
  // The pictures must match byte for byte, so depth ties and blending may not depend on which
  // thread finishes first.
  EXPECT_EQ(images[0], images[1]);
  EXPECT_EQ(images[0], images[2]);
}

TEST(Png, EncodesRgbaThatDecodesBackAndPassesPngcheck) {
  const TriMesh a = testing::arch();
  const Item items[] = {Item{qv_scene::Labels{qv_scene::LabelPalette::standard()}, kIdentity, &a}};
  RenderOptions o = opts(96, 64, 2);
  o.background = Color{0, 0, 0, 0.5f};
  const Image img = *render(items, o);
  auto png = img.to_png();
  ASSERT_TRUE(png);
  // These eight bytes are the signature that opens every PNG file.
  EXPECT_EQ(std::vector<uint8_t>(png->begin(), png->begin() + 8),
            (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
  auto back = testing::decode_png(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, img);
  // 0.5 * 255 = 127.5 rounds to 128. The corner pixel lies in the free margin, so it shows the
  // plain background.
  EXPECT_EQ(img.pixel(0, 0), (std::array<uint8_t, 4>{0, 0, 0, 128}));  // background keeps its alpha

  Image broken = img;
  // One byte fewer than width * height * 4 must be refused instead of being encoded.
  broken.pixels.pop_back();
  EXPECT_FALSE(broken.to_png());
  if (!testing::have_pngcheck()) GTEST_SKIP() << "pngcheck is not installed";
  EXPECT_EQ(testing::pngcheck(*png, "qv_raster_arch"), "");
  EXPECT_EQ(testing::pngcheck(*Image::filled(1, 1, kBg).to_png(), "qv_raster_1x1"), "");
}

TEST(RasterError, Texts) {
  EXPECT_EQ(RasterError::png("bad").message(), "PNG encoding failed: bad");
  // The system's text differs between platforms, so it is compared with the library's own message
  // and not with a literal.
  EXPECT_EQ(RasterError::io_error(std::make_error_code(std::errc::no_space_on_device)).message(),
            std::make_error_code(std::errc::no_space_on_device).message());
}

}  // namespace
}  // namespace qv_raster
