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
#include "qv_workspace/view/overlay.hpp"
#include "qv_workspace/view/scene.hpp"
#include "../fdi.hpp"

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

namespace qv_workspace {
namespace {

using qv_case::Fdi;
using qv_case::Pose;
using qv_case::ScanRole;
using qva_model::AlignersState;

using qv_workspace_test::fdi;
qv_viewport::Vec3 f32(const qv_case::Vec3& p) { return {float(p[0]), float(p[1]), float(p[2])}; }

TEST(IprMarks, StepsWithoutGeometrySkippedAndPointsFacingTheOtherTooth) {
  AlignersState s;
  auto tooth = [&](uint8_t n, qv_case::Vec3 c, qv_case::Vec3 m, qv_case::Vec3 d) {
    qva_model::ToothMeasures t;
    t.centroid = c, t.contact_m = m, t.contact_d = d;
    s.tooth_geometry[fdi(n)] = t;
  };
  tooth(11, {-4, 0, 0}, {-1, 0, 0}, {-7, 0, 0});
  tooth(21, {4, 0, 0}, {1, 0, 0}, {7, 0, 0});
  tooth(12, {-10, 2, 0}, {-7.5, 1, 0}, {-12, 3, 0});
  tooth(31, {0, 0, -8}, {1, 0, -8}, {-1, 0, -8});  // both contacts as far from 41
  tooth(41, {0, 5, -8}, {0, 4, -8}, {0, 6, -8});
  s.setup.ipr = {{{fdi(11), fdi(21)}, 0.2},
                 {{fdi(13), fdi(12)}, 0.1},  // 13 has no geometry
                 {{fdi(12), fdi(11)}, 0.3},
                 {{fdi(31), fdi(41)}, 0.15}};
  const Pose world = Pose::make({0, 0, 10}, {0, 0, 0, 1});
  const auto marks = labels::ipr_marks(s, world);
  ASSERT_EQ(marks.size(), 3u);  // the skipped step leaves no gap
  EXPECT_EQ(marks[0], (labels::IprMark{0.2, {-1, 0, 10}, {1, 0, 10}, 11, 21, true}));
  EXPECT_EQ(marks[1], (labels::IprMark{0.3, {-7.5, 1, 10}, {-7, 0, 10}, 12, 11, true}));
  // A tie takes the mesial contact; a lower first tooth is a lower mark.
  EXPECT_EQ(marks[2], (labels::IprMark{0.15, {1, 0, 2}, {0, 4, 2}, 31, 41, false}));
  EXPECT_TRUE(labels::ipr_marks(AlignersState{}, world).empty());
}

TEST(PosedPoint, MovesWithTheDrawnToothAndStaysWithoutItsMove) {
  qv_case::CaseState c = *test::small_staged();
  c.case_.world_frame.from_case = Pose::make({4, -3, 12}, {0.1, -0.2, 0.3, 0.92});  // W·M·W⁻¹ is not M
  const AlignersState& s = test::aligners_of(c);
  const qva_model::Stage& st = s.stages[s.stages.size() / 2];
  const qv_case::Scan* scan = c.case_.scan(ScanRole::Upper);
  const auto mesh = c.mesh(scan->mesh);
  const auto labels = overlay::scan_label_list(c, ScanRole::Upper, *mesh);
  ASSERT_TRUE(labels);
  const auto posed = overlay::posed_mesh(*mesh, *labels, s.tooth_frames, st);
  ASSERT_TRUE(posed);
  // The view places scan vertices by W·(import pose); a point of the tooth
  // moved by posed_point lands on the same vertex of the posed scan.
  const qv_viewport::Mat4 place = view::world_matrix(c) * view::to_f32(scan->import_xform.to_mat4());
  double worst = 0;
  size_t moved = 0;
  for (size_t i = 0; i < mesh->vertices.size(); i += 7) {
    const uint16_t l = (*labels)[i];
    if (l == 0 || l > 255) continue;
    const auto& v = mesh->vertices[i];
    const auto& w = posed->vertices[i];
    const auto got = labels::posed_point(c, &st, uint8_t(l), qv_viewport::transform_point(place, {v[0], v[1], v[2]}));
    const auto want = qv_viewport::transform_point(place, {w[0], w[1], w[2]});
    worst = std::max<double>(worst, std::hypot(got.x - want.x, got.y - want.y, got.z - want.z));
    moved += v != w;
  }
  std::printf("posed point against the posed scan: %zu vertices moved, worst %.2g mm\n", moved, worst);
  EXPECT_GT(moved, 100u);
  EXPECT_LT(worst, 1e-3);  // f32 round trips only
  // No stage, no pose at the stage, no tooth frame: the point stays.
  const qv_viewport::Vec3 p{1, 2, 3};
  const uint8_t moving = st.poses.begin()->first.get();
  EXPECT_EQ(labels::posed_point(c, nullptr, moving, p), p);
  qva_model::Stage none = st;
  none.poses.clear();
  EXPECT_EQ(labels::posed_point(c, &none, moving, p), p);
  AlignersState no_frames = s;
  no_frames.tooth_frames.clear();
  qv_case::CaseState bare = c;
  bare.set_module("aligners", qv_case::ModuleState::make<AlignersState>(no_frames));
  EXPECT_EQ(labels::posed_point(bare, &st, moving, p), p);
  EXPECT_NE(labels::posed_point(c, &st, moving, p), p);
}

TEST(ToothChips, AnchorSourcesInTheirOrder) {
  const auto& c = *test::small_staged();
  const AlignersState& s = test::aligners_of(c);
  const Pose& w = c.case_.world_frame.from_case;
  const auto anchors = labels::anchors_of(c, false);
  ASSERT_FALSE(anchors.empty());
  EXPECT_TRUE(std::is_sorted(anchors.begin(), anchors.end(),
                             [](const auto& a, const auto& b) { return a.fdi < b.fdi; }));
  // Measured teeth point at their tip.
  size_t tips = 0;
  for (const auto& a : anchors)
    if (auto g = s.tooth_geometry.find(fdi(a.fdi)); g != s.tooth_geometry.end()) {
      EXPECT_EQ(a.point, f32(w.apply_point(g->second.tip))) << int(a.fdi);
      ++tips;
    }
  ASSERT_GT(tips, 20u);
  // Without its geometry a tooth takes its crown spot from the labelled
  // scan; without labels too, its mark; a missing tooth has none.
  const uint8_t t1 = anchors[0].fdi, t2 = anchors[1].fdi, t3 = anchors[2].fdi;
  AlignersState e = s;
  e.tooth_geometry.erase(fdi(t1));
  e.tooth_geometry.erase(fdi(t2));
  e.missing.insert(fdi(t3));
  qv_case::CaseState edited = c;
  edited.set_module("aligners", qv_case::ModuleState::make<AlignersState>(e));
  const auto spot_anchors = labels::anchors_of(edited, false);
  auto find = [](const std::vector<labels::Anchor>& l, uint8_t n) {
    auto it = std::find_if(l.begin(), l.end(), [&](const auto& a) { return a.fdi == n; });
    return it == l.end() ? std::nullopt : std::optional(*it);
  };
  ASSERT_TRUE(find(spot_anchors, t1));
  EXPECT_NE(find(spot_anchors, t1)->point, anchors[0].point);
  EXPECT_FALSE(find(spot_anchors, t3));
  e.labels.clear();
  edited.set_module("aligners", qv_case::ModuleState::make<AlignersState>(e));
  const auto mark_anchors = labels::anchors_of(edited, false);
  const auto seed = std::find_if(s.seeds.begin(), s.seeds.end(), [&](const auto& x) { return x.fdi.get() == t2; });
  ASSERT_NE(seed, s.seeds.end());
  ASSERT_TRUE(find(mark_anchors, t2));
  EXPECT_EQ(find(mark_anchors, t2)->point, f32(w.apply_point(seed->position)));
  // No aligner state: no anchors at all.
  qv_case::CaseState plain{c.case_};
  EXPECT_TRUE(labels::anchors_of(plain, false).empty());
}

}  // namespace
}  // namespace qv_workspace
