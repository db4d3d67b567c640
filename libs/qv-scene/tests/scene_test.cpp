/*
 * Pins down the scene's value rules: which colour strings parse, how labels repeat over a palette,
 * how role filters treat missing and empty values, and when an entry asks the blob lookup for its
 * mesh.
 */
#include <gtest/gtest.h>

#include "qv_scene/scene.hpp"

namespace qv_scene {
namespace {

using qv_case::ScanRole;

TEST(Color, FromHex) {
  // Exact equality works because the parser performs the same division by 255.
  const Color want{78 / 255.0f, 121 / 255.0f, 167 / 255.0f, 1.0f};
  EXPECT_EQ(Color::from_hex("#4E79A7"), want);
  EXPECT_EQ(Color::from_hex("4e79a7"), want);
  Color half = want;
  // The alpha digits "80" are 8 * 16 + 0 = 128.
  half.a = 128 / 255.0f;
  EXPECT_EQ(Color::from_hex("#4E79A780"), half);
  // Most of these fail on length once a single "#" is removed. " #123456" has eight characters and
  // keeps its "#", so only the digit check stops it, as it does "#12G456".
  for (const char* bad : {"", "#", "#12345", "#1234567", "##123456", "#12G456", " #123456", "#12345\xC3\xA9"})
    EXPECT_EQ(Color::from_hex(bad), std::nullopt) << bad;
}

TEST(LabelPalette, CyclesThroughTheColours) {
  const LabelPalette p = LabelPalette::standard();
  ASSERT_EQ(p.colors.size(), 12u);
  EXPECT_EQ(p.color_of(0), (Color{0.85f, 0.45f, 0.47f, 1.0f}));
  EXPECT_EQ(p.color_of(1), *Color::from_hex("#4E79A7"));
  EXPECT_EQ(p.color_of(12), *Color::from_hex("#D37295"));
  EXPECT_EQ(p.color_of(13), *Color::from_hex("#4E79A7"));
  // The largest label: 65534 mod 12 is 2, which picks the third colour.
  EXPECT_EQ(p.color_of(65535), *Color::from_hex("#59A14F"));
  const LabelPalette empty{{}, Color{1, 0, 0, 1}};
  EXPECT_EQ(empty.color_of(5), (Color{1, 0, 0, 1}));
}

TEST(SceneEntry, ShownWithRoles) {
  SceneEntry none{MeshItem{}, nullptr, std::nullopt, false, std::nullopt};
  SceneEntry upper{MeshItem{}, nullptr, std::nullopt, false, ScanRole::Upper};
  using Roles = std::optional<std::vector<ScanRole>>;
  EXPECT_TRUE(none.shown_with(std::nullopt));
  EXPECT_TRUE(upper.shown_with(std::nullopt));
  EXPECT_TRUE(none.shown_with(Roles{std::vector<ScanRole>{}}));
  // An empty role list hides this entry, whereas the absent list above shows it.
  EXPECT_FALSE(upper.shown_with(Roles{std::vector<ScanRole>{}}));
  EXPECT_TRUE(upper.shown_with(Roles{{ScanRole::Lower, ScanRole::Upper}}));
  EXPECT_FALSE(upper.shown_with(Roles{{ScanRole::Bite}}));
}

TEST(SceneEntry, ResolveMesh) {
  auto stored = std::make_shared<const qv_mesh::TriMesh>();
  auto own = std::make_shared<const qv_mesh::TriMesh>();
  int calls = 0;
  const BlobLookup lookup = [&](const qv_case::BlobRef&) {
    ++calls;
    return stored;
  };
  SceneEntry e{MeshItem{}, nullptr, std::nullopt, false, std::nullopt};
  EXPECT_EQ(e.resolve_mesh(lookup), stored);
  EXPECT_EQ(calls, 1);
  // The entry e is consumed here; only r may be used afterwards.
  SceneEntry r = std::move(e).with_mesh(own);
  EXPECT_EQ(r.resolve_mesh(lookup), own);
  EXPECT_EQ(calls, 1);  // a resolved mesh never asks the lookup
  // Even with a mesh attached, an entry of another kind resolves to none.
  SceneEntry points{PointsItem{}, own, std::nullopt, false, std::nullopt};
  EXPECT_EQ(points.resolve_mesh(lookup), nullptr);
}

}  // namespace
}  // namespace qv_scene
