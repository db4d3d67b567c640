#include <gtest/gtest.h>

#include "qv_viewport/camera/camera.hpp"
#include "qv_workspace/view/instruments.hpp"

namespace qv_workspace {
namespace {

using qv_ui::Rect;
using qv_ui::Vec2;

TEST(ViewCube, FrontFacePerStandardView) {
  const std::pair<qv_viewport::StdView, std::string_view> cases[] = {
      {qv_viewport::StdView::Front, "FRONT"},         {qv_viewport::StdView::Back, "BACK"},
      {qv_viewport::StdView::Right, "R"},             {qv_viewport::StdView::Left, "L"},
      {qv_viewport::StdView::OcclusalUpper, "OCC"},   {qv_viewport::StdView::OcclusalLower, "OCC L"},
  };
  const Vec2 centre{50, 50};
  for (const auto& [sv, label] : cases) {
    const auto faces = view::cube_faces(qv_viewport::rotation(sv), centre);
    ASSERT_EQ(faces.size(), 3u) << label;  // the tilt shows three faces
    EXPECT_EQ(faces.back().label, label);  // drawn last, nearest the viewer
    EXPECT_TRUE(faces.back().front);
    EXPECT_EQ(std::count_if(faces.begin(), faces.end(), [](auto& f) { return f.front; }), 1);
    EXPECT_EQ(faces.back().std_view, uint8_t(sv));
    // The front face's centre picks it, not the faces behind.
    Vec2 mid{};
    for (auto c : faces.back().corners) mid = {mid.x + c.x / 4, mid.y + c.y / 4};
    EXPECT_EQ(view::cube_hover(faces, mid), faces.size() - 1);
    EXPECT_FALSE(view::cube_hover(faces, {0, 0}));
    for (const auto& f : faces)
      for (auto c : f.corners) EXPECT_LE(std::hypot(c.x - 50, c.y - 50), 24 * std::sqrt(3.0f) + 1e-3f);
  }
}

TEST(ScaleBar, StepsLengthAndLabel) {
  const std::tuple<float, float, std::string_view> cases[] = {
      {200, 0.5f, "0.5 mm"}, {119, 1, "1 mm"}, {60, 1, "1 mm"}, {59.9f, 2, "2 mm"},
      {7, 10, "10 mm"},      {1, 100, "100 mm"}, {0.3f, 200, "200 mm"}, {0.01f, 200, "200 mm"}};
  for (const auto& [ppm, step, label] : cases) {
    EXPECT_EQ(view::scale_step(ppm), step) << ppm;
    EXPECT_EQ(view::scale_label(step), label);
  }
  EXPECT_EQ(view::scale_length(10, 7, 1000), 70);
  EXPECT_EQ(view::scale_length(10, 7, 100), 50);  // at most half the width
  EXPECT_EQ(view::scale_length(10, 7, NAN), 70);
}

TEST(ToothChips, PlacementCases) {
  const Rect clip{{0, 0}, {400, 300}};
  // One chip: 17 high, bottom 6 above the point, centred.
  auto one = labels::place_chips({{11, {100, 100}}}, 28, clip);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].rect, (Rect{{86, 77}, {114, 94}}));
  // The same point twice: the later chip sits 2 above the first.
  auto two = labels::place_chips({{11, {100, 100}}, {12, {100, 100}}}, 28, clip);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].rect.max.y, two[0].rect.min.y - 2);
  // Chips 1 point apart conflict (borders inclusive); 2 apart do not.
  auto near = labels::place_chips({{11, {100, 100}}, {12, {129, 100}}, {13, {160, 100}}}, 28, clip);
  EXPECT_LT(near[1].rect.max.y, near[0].rect.min.y);
  EXPECT_EQ(near[2].rect.min.y, 77);
  // Outside the clip (borders inside) is dropped.
  EXPECT_EQ(labels::place_chips({{1, {400, 300}}, {2, {401, 10}}, {3, {-1, 10}}}, 28, clip).size(), 1u);
  // Six at one point: the fifth and sixth stop after four moves.
  std::vector<labels::ChipEntry> six;
  for (uint8_t k = 0; k < 6; ++k) six.push_back({k, {200, 250}});
  auto stack = labels::place_chips(six, 28, clip);
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(stack[i].rect.max.y, stack[i - 1].rect.min.y - 2) << i;
  EXPECT_EQ(stack[5].rect, stack[4].rect);
}

TEST(ToothChips, HitTestChipsOverGemsAndContrast) {
  labels::Drawn d;
  d.chips = labels::place_chips({{11, {100, 100}}, {21, {100, 100}}}, 28, {{0, 0}, {400, 300}});
  d.gems = {{{100, 95}, 3, 31}, {{140, 100}, 3, 32}, {{146, 100}, 3, 33}};
  EXPECT_EQ(labels::hit_test(d, {100, 80}), 11);
  EXPECT_EQ(labels::hit_test(d, d.chips[1].rect.min), 21);
  EXPECT_EQ(labels::hit_test(d, {100, 95}), 31);     // below the chips
  EXPECT_EQ(labels::hit_test(d, {100, 94}), 11);     // chip over the gem
  EXPECT_EQ(labels::hit_test(d, {143, 100}), 32);    // equal distance: the earlier
  EXPECT_EQ(labels::hit_test(d, {153, 100}), 33);    // radius + 4
  EXPECT_FALSE(labels::hit_test(d, {153.5f, 100}));
  EXPECT_FALSE(labels::hit_test(d, {NAN, 80}));

  EXPECT_TRUE(labels::black_text_on(255, 255, 255));
  EXPECT_FALSE(labels::black_text_on(0, 0, 0));
  EXPECT_TRUE(labels::black_text_on(255, 200, 0));  // a yellow label
  EXPECT_FALSE(labels::black_text_on(30, 60, 200));
}

}  // namespace
}  // namespace qv_workspace

#include "fixture.hpp"
#include "qv_workspace/view/centre.hpp"

namespace qv_workspace {
namespace {

TEST(ToothChips, OneAnchorPerSeedOnASegmentedScan) {
  const auto state = test::small_staged();
  ASSERT_TRUE(state);
  const auto& st = test::aligners_of(*state);
  ASSERT_GE(st.seeds.size(), 20u);
  const auto anchors = labels::anchors_of(*state, false);
  std::map<uint8_t, int> count;
  for (const auto& a : anchors) ++count[a.fdi];
  for (const auto& s : st.seeds) {
    if (st.missing.contains(s.fdi)) continue;
    EXPECT_EQ(count[s.fdi.get()], 1) << int(s.fdi.get());
  }
  EXPECT_EQ(anchors.size(), count.size());  // no tooth twice
  // Each anchor sits at its tooth: near the seed the tooth was grown from.
  double worst = 0, sum = 0;
  for (const auto& s : st.seeds)
    for (const auto& a : anchors)
      if (a.fdi == s.fdi.get()) {
        const auto w = state->case_.world_frame.from_case.apply_point(s.position);
        const double d = std::hypot(a.point.x - w[0], a.point.y - w[1], a.point.z - w[2]);
        worst = std::max(worst, d), sum += d;
      }
  std::printf("anchor to seed: mean %.2f mm, worst %.2f mm over %zu teeth\n", sum / double(st.seeds.size()), worst,
              st.seeds.size());
  EXPECT_LT(worst, 10.0);  // the tip lies on the crown, within a crown width of its seed
}

}  // namespace
}  // namespace qv_workspace
