/*
 * Checks how a case becomes drawable items, then a view, then a PNG. Meshes are first stored as
 * blobs, and scans refer to them by reference. case_items pairs scans with labelled copies,
 * case_items_with also mixes in scene entries, and effective_view picks the view from the
 * resulting items together with the request. render_case_png is tested as the whole path,
 * including its errors.
 */
#include <gtest/gtest.h>

#include "arch_fixture.hpp"
#include "png_util.hpp"
#include "qv_raster/case.hpp"

namespace qv_raster {
namespace {

using qv_case::CaseState;
using qv_case::ScanRole;
using qv_json::Value;
using Roles = std::optional<std::vector<ScanRole>>;

using testing::kBg;

qv_case::Scan scan(ScanRole role, const qv_case::BlobRef& mesh, qv_case::Pose pose = {}) {
  qv_case::Scan s;
  s.role = role;
  s.mesh = mesh;
  s.import_xform = pose;
  return s;
}

// The order of the scans matters: tests reach the lower scan as scans[1]. The meshes carry no
// labels, so with this fixture only the scan roles can steer the automatic view.
struct Fixture {
  CaseState state{qv_case::Case::make("P")};
  qv_case::BlobRef upper, lower;
  Fixture() {
    upper = state.blobs.insert(testing::upper_arch(60, 12, false));
    lower = state.blobs.insert(testing::arch(60, 12, false));
    state.case_.scans = {scan(ScanRole::Upper, upper), scan(ScanRole::Lower, lower)};
  }
};

// Dereferences the result without a check, so the text must hold valid parameters.
RenderRequest request(const char* json) { return *RenderRequest::from_json(Value::parse(json)); }

// The items are built with the request's own `visible` filter, because the automatic view depends
// on what is shown and not on all that the case holds.
View::Value view_of(const Fixture& f, const RenderRequest& r, std::span<const qv_scene::SceneEntry> entries = {}) {
  return case_render::effective_view(r, f.state, case_render::case_items_with(f.state, {}, r.visible, entries));
}

TEST(CaseRender, AutomaticViewFromTheShownScans) {
  const Fixture f;
  struct Case {
    const char* json;
    View::Value want;
  };
  // The lower view is chosen automatically only while the lower scan is shown without the upper
  // one; the bite role changes nothing here, as the fixture has no bite scan. "occlusal_upper" and
  // "bottom" are explicit, so they stay Occlusal even for a lone lower scan. With both scans or
  // none shown, the result is Occlusal.
  const Case cases[] = {
      {R"({"visible": ["lower"]})", View::OcclusalLower},
      {R"({"visible": ["lower", "bite"]})", View::OcclusalLower},
      {R"({"visible": ["lower"], "view": "Occlusal"})", View::OcclusalLower},
      {R"({"visible": ["lower"], "view": "occlusal_upper"})", View::Occlusal},
      {R"({"visible": ["lower"], "view": "bottom"})", View::Occlusal},
      {R"({"visible": ["lower"], "view": "left"})", View::Left},
      {R"({})", View::Occlusal},
      {R"({"visible": ["upper"]})", View::Occlusal},
      {R"({"visible": []})", View::Occlusal},
  };
  for (const auto& c : cases) EXPECT_EQ(view_of(f, request(c.json)), c.want) << c.json;

  // The lower scan alone, seen from above, fills the picture.
  auto png = request(R"({"visible": ["lower"], "size": "64x48"})").render_case_png(f.state, {});
  ASSERT_TRUE(png);
  auto img = testing::decode_png(*png);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 64u);
  EXPECT_EQ(img->height, 48u);
  size_t drawn = 0;
  for (uint32_t y = 0; y < 48; ++y)
    for (uint32_t x = 0; x < 64; ++x) drawn += img->pixel(x, y) != kBg;
  // 600 of the 64 x 48 = 3072 pixels is about a fifth of the picture, which leaves room for the
  // gap inside the horseshoe and for the margin.
  EXPECT_GT(drawn, 600u);
}

TEST(CaseRender, AutomaticViewFromLabels) {
  // A case holding only an "upper" scan whose labelled copy has its teeth
  // standing up: the labels say lower and win over the scan role.
  CaseState s(qv_case::Case::make("P"));
  const auto plain = s.blobs.insert(testing::arch(60, 12, false));
  const auto labelled_up = s.blobs.insert(testing::arch(60, 12, true));
  const auto labelled_down = s.blobs.insert(testing::upper_arch(60, 12, true));
  // The mesh stands upright like a lower arch, but it has no labels. With no labelled copy given,
  // the role alone decides, and the view stays Occlusal.
  s.case_.scans = {scan(ScanRole::Upper, plain)};
  const RenderRequest r = request("{}");
  auto view = [&](const LabelledBlobs& lab) {
    return View::Value(case_render::effective_view(r, s, case_render::case_items(s, lab, r.visible)));
  };
  EXPECT_EQ(view({}), View::Occlusal);
  EXPECT_EQ(view({{ScanRole::Upper, labelled_up}}), View::OcclusalLower);
  // Here the role and the labels agree: the crowns point down, so the labelled copy also asks for
  // Occlusal.
  s.case_.scans = {scan(ScanRole::Upper, s.blobs.insert(testing::upper_arch(60, 12, false)))};
  EXPECT_EQ(view({{ScanRole::Upper, labelled_down}}), View::Occlusal);

  // Labels on every vertex decide nothing: the scans do.
  qv_mesh::TriMesh all = testing::arch(60, 12, true);
  for (auto& l : *all.vertex_labels) l = 3;
  const auto all_ref = s.blobs.insert(std::move(all));
  // The same fully labelled blob is tried under both roles. The view follows the role each time,
  // which shows that the labels had no say.
  s.case_.scans = {scan(ScanRole::Lower, plain)};
  EXPECT_EQ(view({{ScanRole::Lower, all_ref}}), View::OcclusalLower);
  s.case_.scans = {scan(ScanRole::Upper, plain)};
  EXPECT_EQ(view({{ScanRole::Upper, all_ref}}), View::Occlusal);
}

// A labelled copy is used in one of two ways. One with the same grid as the scan (60 x 12 = 720
// vertices) only lends its labels to the scan's own mesh; one with another grid (30 x 12 = 360)
// cannot be matched vertex by vertex, so it is drawn itself with its own labels.
TEST(CaseRender, LabelledCopies) {
  CaseState s(qv_case::Case::make("P"));
  const auto plain = s.blobs.insert(testing::arch(60, 12, false));
  const auto same = s.blobs.insert(testing::arch(60, 12, true));
  const auto other = s.blobs.insert(testing::arch(30, 12, true));
  const qv_case::Pose moved = qv_case::Pose::make({5, 0, 0}, {0, 0, 0, 1});
  s.case_.scans = {scan(ScanRole::Lower, plain, moved), scan(ScanRole::Upper, plain)};

  auto items = case_render::case_items(s, {{ScanRole::Lower, same}}, std::nullopt);
  ASSERT_EQ(items.size(), 2u);
  // Pointer equality shows that the item refers to the mesh held by the case and not to a copy.
  // The item does not own it, so the case must outlive the items.
  EXPECT_EQ(items[0].mesh, s.mesh(plain).get());
  const auto* lw = std::get_if<qv_scene::LabelsWith>(&items[0].coloring);
  ASSERT_TRUE(lw);
  EXPECT_EQ(*lw->labels, *s.mesh(same)->vertex_labels);
  EXPECT_EQ(std::get<qv_scene::Solid>(items[1].coloring).color, kScanColor);

  items = case_render::case_items(s, {{ScanRole::Lower, other}}, std::nullopt);
  EXPECT_EQ(items[0].mesh, s.mesh(other).get());
  EXPECT_TRUE(std::holds_alternative<qv_scene::Labels>(items[0].coloring));
  EXPECT_EQ(items[0].transform[12], 5.0f);  // placed by the scan's import transform

  // A missing or unlabelled blob: the plain scan colour.
  items = case_render::case_items(s, {{ScanRole::Lower, plain}, {ScanRole::Upper, qv_case::BlobRef{}}}, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<qv_scene::Solid>(items[0].coloring));
  EXPECT_TRUE(std::holds_alternative<qv_scene::Solid>(items[1].coloring));
}

TEST(CaseRender, EntriesReplaceScansAndEverythingIsInWorldCoordinates) {
  Fixture f;
  // A shift of 100 along z that every item must pick up, on top of its own placement.
  f.state.case_.world_frame.from_case = qv_case::Pose::make({0, 0, 100}, {0, 0, 0, 1});
  f.state.case_.scans[1].import_xform = qv_case::Pose::make({1, 2, 3}, {0, 0, 0, 1});
  auto model = std::make_shared<const qv_mesh::TriMesh>(testing::arch(20, 6, false));
  auto entry = [&](bool replaces, std::optional<ScanRole> role) {
    qv_scene::SceneEntry e{qv_scene::MeshItem{qv_scene::Solid{{0, 1, 0, 1}}, qv_case::BlobRef{},
                                              qv_case::Pose::make({0, 0, 7}, {0, 0, 0, 1}), true},
                           model, std::nullopt, replaces, role};
    return e;
  };

  // The replacing entry removes the upper scan and comes after the scans that remain, so the lower
  // scan is items[0] and the entry is items[1].
  const qv_scene::SceneEntry replacing[] = {entry(true, ScanRole::Upper)};
  auto items = case_render::case_items_with(f.state, {}, std::nullopt, replacing);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].mesh, f.state.mesh(f.lower).get());
  EXPECT_EQ(items[1].mesh, model.get());
  // Elements 12 and 14 of the transform are the x and z shifts. The scan's own z of 3 plus the
  // world frame's 100 gives 103, and the entry's 7 plus 100 gives 107.
  EXPECT_EQ(items[0].transform[12], 1.0f);
  EXPECT_EQ(items[0].transform[14], 103.0f);
  EXPECT_EQ(items[1].transform[14], 107.0f);

  // Without the replace flag both scans stay, so two scans and one entry make three items.
  const qv_scene::SceneEntry alongside[] = {entry(false, ScanRole::Upper)};
  EXPECT_EQ(case_render::case_items_with(f.state, {}, std::nullopt, alongside).size(), 3u);

  // A hidden role hides its entry, and a hidden replacing entry replaces nothing.
  EXPECT_EQ(case_render::case_items_with(f.state, {}, Roles{{ScanRole::Lower}}, replacing).size(), 1u);
  // Entries without a role always show; an entry whose mesh is missing does not.
  qv_scene::SceneEntry unresolved = entry(false, std::nullopt);
  unresolved.mesh = nullptr;
  // The empty role list hides both scans. Of the three entries, only the first has no role, a mesh
  // and a mesh item, so one item is left.
  const qv_scene::SceneEntry mixed[] = {entry(false, std::nullopt), unresolved,
                                        qv_scene::SceneEntry{qv_scene::PointsItem{}, model, {}, false, {}}};
  EXPECT_EQ(case_render::case_items_with(f.state, {}, Roles{std::vector<ScanRole>{}}, mixed).size(), 1u);
}

TEST(CaseRender, EmptyCasesErrorsAndPng) {
  // A case without scans is not an error: it gives a picture of the requested size filled with the
  // background.
  const CaseState empty(qv_case::Case::make("P"));
  auto png = request(R"({"size": "40x30"})").render_case_png(empty, {});
  ASSERT_TRUE(png);
  auto img = testing::decode_png(*png);
  ASSERT_TRUE(img);
  EXPECT_EQ(*img, Image::filled(40, 30, kBg));

  // A scan whose mesh is not in the case is left out.
  CaseState missing(qv_case::Case::make("P"));
  missing.case_.scans = {scan(ScanRole::Upper, qv_case::BlobRef{})};
  EXPECT_TRUE(case_render::case_items(missing, {}, std::nullopt).empty());

  // Only the width is set, so the 768 in the message is the default height. The request itself
  // accepts zero; the error comes from rendering.
  EXPECT_EQ(request(R"({"width": 0})").render_case_png(empty, {}).error(),
            "invalid image size 0x768 (each side 1..=16384 and at most 67108864 pixels, supersampling included)");

  const Fixture f;
  auto full = request(R"({"size": "120x90", "view": "iso", "wireframe": true})").render_case_png(f.state, {});
  ASSERT_TRUE(full);
  // The skip stands last so that all the checks before it still run where the tool is absent.
  if (!testing::have_pngcheck()) GTEST_SKIP() << "pngcheck is not installed";
  EXPECT_EQ(testing::pngcheck(*full, "qv_case_render"), "");
}

}  // namespace
}  // namespace qv_raster
