/*
 * Exercises the small steps behind shell export with hand-made values: moving a mesh to another
 * frame and back, converting units, deriving stamp sites and trim axes from tooth poses, padding
 * boxes, wording messages, counting mesh defects and ordering notes. Several cases share one
 * triangle and a quarter-turn matrix, so results can be worked out by hand and compared exactly.
 * The two defect tests belong together: one judges a candidate against a baseline count, the other
 * demands that a partial recount equals a count of the whole mesh.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "qva_module/commands/export/shells/provider.hpp"
#include "qva_module/commands/export/shells/steps.hpp"
#include "qva_algo/printcheck/check.hpp"

namespace {

using namespace qva_module::commands::export_::shells;
using qv_mesh::TriMesh;

// The result of try_from is dereferenced unchecked, so pass only numbers that Fdi accepts.
Fdi fdi(uint8_t n) { return *Fdi::try_from(n); }

// A quarter turn about z, then a shift.
constexpr Mat4 kTurn = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
// Inverse of kTurn; both are column-major with the shift in elements 12 to 14. kTurn takes (x, y,
// z) to (10 - y, 20 + x, 30 + z), this one takes it to (y - 20, 10 - x, z - 30). If one changes,
// the other must follow.
constexpr Mat4 kTurnBack = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, -20, 10, -30, 1};
constexpr Mat4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Vertex 0 does not survive a trip through kTurn and back: 0.1 is stored as 20.1 in between and
// loses low bits. The whole numbers of vertices 1 and 2 stay exact, so they can be compared with
// ==.
TriMesh triangle() { return TriMesh({{0.1f, 0.2f, 0.3f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}}, {{0, 1, 2}}); }

TEST(ShellSteps, RigidMovesPositionsAndKeepsFaces) {
  const TriMesh m = rigid(kTurn, triangle());
  EXPECT_EQ(m.faces, triangle().faces);
  EXPECT_EQ(m.vertices[1], (qv_mesh::Vec3f{10.0f, 21.0f, 30.0f}));
  EXPECT_EQ(m.vertices[2], (qv_mesh::Vec3f{9.0f, 20.0f, 30.0f}));
}

TEST(ShellSteps, PlaceBackKeepsUntouchedVerticesBitForBit) {
  const TriMesh model = triangle();
  const TriMesh moved = rigid(kTurn, model);
  // The stamp moved vertex 1 and added vertex 3 and a face.
  TriMesh s = moved;
  s.vertices[1] = {11.0f, 21.0f, 30.0f};
  s.vertices.push_back({10.0f, 20.0f, 31.0f});
  s.faces.push_back({0, 1, 3});
  // A vertex of s equal to its counterpart in moved takes the model's own coordinates; a changed
  // one, or one past the end of moved, goes through kTurnBack. So moved must be the mesh that s
  // was made from.
  const TriMesh back = place_back(s, moved, model, kTurnBack);
  EXPECT_EQ(back.faces, s.faces);
  EXPECT_EQ(back.vertices[0], model.vertices[0]);  // exact, not a round trip
  EXPECT_EQ(back.vertices[2], model.vertices[2]);
  EXPECT_EQ(back.vertices[1], (qv_mesh::Vec3f{1.0f, -1.0f, 0.0f}));
  EXPECT_EQ(back.vertices[3], (qv_mesh::Vec3f{0.0f, 0.0f, 1.0f}));
  // Untouched: the whole model comes back unchanged.
  EXPECT_EQ(place_back(moved, moved, model, kTurnBack), model);
}

TEST(ShellSteps, MicrometresRoundAndClamp) {
  struct Row {
    double mm;
    uint32_t um;
  };
  // Halves round up: 0.0005 mm is 0.5 and gives 1, while 0.0004 gives 0. Negative input and NaN
  // end at 0, and values too big for 32 bits stop at the maximum instead of wrapping.
  for (const Row& r : {Row{0.2, 200}, Row{0.0004, 0}, Row{0.0005, 1}, Row{-1.0, 0}, Row{5e9, 4294967295u},
                       Row{std::numeric_limits<double>::infinity(), 4294967295u}, Row{std::nan(""), 0}})
    EXPECT_EQ(micrometres(r.mm), r.um) << r.mm;
}

TEST(ShellSteps, SitesAndTrimAxesFollowTheToothAtItsStage) {
  std::map<Fdi, qva_model::ToothFrame> frames;
  qva_model::ToothFrame f;
  f.pose = qv_case::Pose::make({1.0, 2.0, 3.0}, {0.0, 0.0, 0.0, 1.0});
  frames[fdi(16)] = f;
  f.pose = qv_case::Pose::make({0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 0.0});  // cannot normalise: identity
  frames[fdi(15)] = f;
  // Tooth 16 moves by a shift at the stage; 15 has no pose there.
  std::map<Fdi, Mat4> deltas;
  deltas[fdi(16)] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1};

  std::vector<qva_algo::trim::Tooth> teeth(3);
  teeth[0].fdi = fdi(16);
  teeth[0].points = {{1.0, 1.0, 1.0}};
  teeth[1].fdi = fdi(15);
  teeth[2].fdi = fdi(14);  // no frame
  const auto sites = stamp_sites(teeth, deltas, kTurn, frames);
  // A tooth without a frame keeps its site with an empty axis, so sites stay in step with teeth by
  // index; trim_axes below drops such a tooth instead.
  ASSERT_EQ(sites.size(), 3u);
  EXPECT_EQ(sites[0].tooth, fdi(16));
  EXPECT_EQ(sites[0].points, teeth[0].points);
  ASSERT_TRUE(sites[0].axis);
  EXPECT_EQ(*sites[0].axis, (Vec3{0.0, 1.0, 0.0}));  // x turned, the shift ignored
  ASSERT_TRUE(sites[1].axis);
  EXPECT_EQ(*sites[1].axis, (Vec3{0.0, 1.0, 0.0}));
  EXPECT_FALSE(sites[2].axis);

  const std::vector<Fdi> fdis = {fdi(16), fdi(15), fdi(14)};
  const auto axes = trim_axes(fdis, deltas, kTurn, frames);
  ASSERT_EQ(axes.size(), 2u);  // 14 has no frame
  // The stage shift takes (1, 2, 3) to (1, 2, 8), and kTurn takes that to (10 - 2, 20 + 1, 30 +
  // 8). The direction is the tooth's y axis, which turns to (-1, 0, 0) and takes no shift.
  EXPECT_EQ(axes.at(fdi(16)).first, (Vec3{8.0, 21.0, 38.0}));
  EXPECT_EQ(axes.at(fdi(16)).second, (Vec3{-1.0, 0.0, 0.0}));
  EXPECT_EQ(axes.at(fdi(15)).first, (Vec3{10.0, 20.0, 30.0}));  // identity pose at the stage
  // A placement that flattens the axis gives a zero direction.
  const Mat4 flat = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // flat wipes out y, the axis used here, so no length is left to normalise; the result must be
  // zeros, not NaN.
  EXPECT_EQ(trim_axes(fdis, {}, flat, frames).at(fdi(15)).second, (Vec3{0.0, 0.0, 0.0}));
  EXPECT_EQ(trim_axes(fdis, {}, kIdentity, frames).at(fdi(16)).second, (Vec3{0.0, 1.0, 0.0}));
}

TEST(ShellSteps, RampBoxesSkipEmptyMeshes) {
  const std::vector<TriMesh> meshes = {TriMesh(), triangle()};
  const auto boxes = ramp_boxes(meshes, 0.3 + 0.25);
  // Boxes do not line up with meshes by index: boxes[0] belongs to meshes[1].
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_DOUBLE_EQ(boxes[0].min[0], -0.55);
  EXPECT_DOUBLE_EQ(boxes[0].max[0], 1.55);
  EXPECT_DOUBLE_EQ(boxes[0].min[2], -0.55);
  // The vertex holds 0.3 as a float, so the expected value starts from the float too; the double
  // 0.3 would differ by more than this comparison allows.
  EXPECT_DOUBLE_EQ(boxes[0].max[2], double(0.3f) + 0.55);
  EXPECT_TRUE(ramp_boxes({}, 1.0).empty());
}

TEST(ShellSteps, BarAndWeakJoinTexts) {
  std::vector<qva_algo::trim::bars::Bar> bars(1);
  bars[0].a = fdi(11);
  bars[0].b = fdi(21);
  EXPECT_EQ(bars_text(bars), "11-21");
  bars.push_back(bars[0]);
  bars[1].a = fdi(21), bars[1].b = fdi(22);
  EXPECT_EQ(bars_text(bars), "11-21, 21-22");
  std::vector<qva_algo::trim::bars::Weak> weak = {{fdi(13), fdi(12), 0.1, false}, {fdi(24), fdi(25), 2.0, true}};
  EXPECT_EQ(weak_text(weak), "13-12 (0.1 mm²), 24-25 (2 mm²)");
}

TEST(ShellSteps, FoldCheckComparesWithTheBaseline) {
  struct Row {
    Defects base, candidate;
    const char* text;  // none: accepted
  };
  // The text gives the growth over the baseline, not the total: 5 crossings against 3 are reported
  // as 2. A drop is accepted and shows as 0. A missing crossing count in the baseline acts as 0,
  // and a missing one in the candidate adds nothing, while triangles of no area are still judged.
  const std::vector<Row> rows = {
      {{3, 1}, {3, 1}, nullptr},
      {{3, 1}, {2, 0}, nullptr},
      {{3, 1}, {5, 1}, "the text would fold the surface (2 self-intersections, 0 triangles of no area)"},
      {{3, 1}, {3, 4}, "the text would fold the surface (0 self-intersections, 3 triangles of no area)"},
      {{std::nullopt, 1}, {2, 1}, "the text would fold the surface (2 self-intersections, 0 triangles of no area)"},
      {{std::nullopt, 1}, {std::nullopt, 1}, nullptr},
      {{4, 0}, {std::nullopt, 2}, "the text would fold the surface (0 self-intersections, 2 triangles of no area)"},
  };
  for (const Row& r : rows) {
    const auto got = fold_check(r.base, r.candidate);
    if (!r.text)
      EXPECT_EQ(got, std::nullopt);
    else
      EXPECT_EQ(got, std::optional<std::string>(r.text));
  }
}

// A flat sheet of 12 x 12 cells in z = 0 and upright triangles through it:
// each crosses the sheet's faces where it stands.
TriMesh sheet_with_posts(std::vector<std::array<float, 2>> posts) {
  TriMesh m;
  constexpr uint32_t n = 12;
  for (uint32_t y = 0; y <= n; ++y)
    for (uint32_t x = 0; x <= n; ++x) m.vertices.push_back({float(x), float(y), 0.0f});
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) {
      // A row holds 13 vertices, so c lies one row above a. Both faces share the diagonal a-d and
      // wind the same way.
      const uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
      m.faces.push_back({a, b, d});
      m.faces.push_back({a, d, c});
    }
  for (const auto& [x, y] : posts) {
    const auto v = uint32_t(m.vertices.size());
    // The edges of a post at (2.5, 2.5) pass z = 0 at (2.65, 2.6) and (2.4, 2.65), on either side
    // of the cell's diagonal, so it crosses both faces of that cell.
    m.vertices.push_back({x, y, -1.0f});
    m.vertices.push_back({x + 0.3f, y + 0.2f, 1.0f});
    m.vertices.push_back({x - 0.2f, y + 0.3f, 1.0f});
    m.faces.push_back({v, v + 1, v + 2});
  }
  return m;
}

TEST(ShellSteps, DefectsAfterAChangeCountOnlyAroundItAndMatchAWholeCount) {
  size_t largest = 0;
  const auto count = [&](const TriMesh& m) {
    largest = std::max(largest, m.faces.size());
    qva_algo::printcheck::CheckOptions o;
    o.min_thickness_mm = std::nullopt;
    o.build_plate_mm = std::nullopt;
    const auto c = qva_algo::printcheck::check(m, o);
    return Defects{c.self_intersections, c.degenerate};
  };
  const TriMesh before = sheet_with_posts({{2.5f, 2.5f}});
  // The same faces in another order, on renumbered vertices.
  TriMesh shuffled = before;
  std::reverse(shuffled.faces.begin(), shuffled.faces.end());
  std::reverse(shuffled.vertices.begin(), shuffled.vertices.end());
  const auto nv = uint32_t(shuffled.vertices.size());
  // Reversing moved vertex v to nv - 1 - v; with 172 vertices, 0 became 171. Renumbering keeps the
  // same corners on the faces.
  for (auto& f : shuffled.faces)
    for (auto& v : f) v = nv - 1 - v;
  // A crossing of the far corner's post removed by lifting it off the sheet.
  TriMesh lifted = sheet_with_posts({{2.5f, 2.5f}, {9.5f, 9.5f}});
  // The last three vertices are the second post; its heights go from -1 and 1 to 1.5 and 3.5,
  // clear of the sheet.
  for (size_t k = lifted.vertices.size() - 3; k < lifted.vertices.size(); ++k) lifted.vertices[k][2] += 2.5f;
  // A fold of no area beside a new post.
  TriMesh folded = sheet_with_posts({{2.5f, 2.5f}, {9.5f, 9.5f}});
  folded.faces.push_back({0, 1, 0});
  // A post's face once more, on its own copies of the corners: equal faces
  // count as many times as they occur.
  TriMesh doubled = sheet_with_posts({{2.5f, 2.5f}, {9.5f, 9.5f}});
  doubled.faces.push_back(doubled.faces.back());
  TriMesh tripled = doubled;
  {
    const auto v = uint32_t(tripled.vertices.size());
    for (uint32_t c : tripled.faces.back()) tripled.vertices.push_back(tripled.vertices[c]);
    // Added after the loop, as growing faces could move the face that the loop reads.
    tripled.faces.push_back({v, v + 1, v + 2});
  }
  struct Row {
    const char* name;
    TriMesh before, after;
  };
  const std::vector<Row> rows = {
      {"unchanged", before, before},
      {"reordered", before, shuffled},
      {"a post added", before, sheet_with_posts({{2.5f, 2.5f}, {9.5f, 9.5f}})},
      {"a post removed", sheet_with_posts({{2.5f, 2.5f}, {9.5f, 9.5f}}), before},
      {"a post lifted", sheet_with_posts({{2.5f, 2.5f}, {9.5f, 9.5f}}), lifted},
      {"a post moved far", sheet_with_posts({{2.5f, 2.5f}}), sheet_with_posts({{9.5f, 9.5f}})},
      {"a fold", before, folded},
      {"a face doubled", sheet_with_posts({{2.5f, 2.5f}, {9.5f, 9.5f}}), doubled},
      {"a doubled face tripled", doubled, tripled},
  };
  for (const Row& r : rows) {
    const Defects base = count(r.before), whole = count(r.after);
    ASSERT_TRUE(whole.self_intersections) << r.name;
    // Here the change must alter the count, or a function that merely returned base would pass.
    if (std::string_view(r.name).ends_with("tripled") || std::string_view(r.name).ends_with("doubled") ||
        std::string_view(r.name).ends_with("removed")) {
      EXPECT_NE(base, whole) << r.name;
    }
    // Forgets the two whole counts above, so largest covers just the calls made by
    // defects_after_change.
    largest = 0;
    EXPECT_EQ(defects_after_change(r.before, base, r.after, count), whole) << r.name;
    if (std::string_view(r.name) == "a post added") {
      // The mesh has 288 sheet faces and 2 posts, so the largest part counted must stay below 290
      // / 4 = 72 faces.
      EXPECT_LT(largest, r.after.faces.size() / 4) << r.name;
    }
  }
  EXPECT_GT(*count(before).self_intersections, 0u);
}

TEST(ShellSteps, NotesSortByFileBeforeKey) {
  using qva_algo::export_::Note;
  using qva_algo::anatomy::Arch;
  auto note = [](std::string key, std::optional<Arch> arch, std::optional<uint32_t> stage, bool aligner,
                 bool passive) { return Note{std::move(key), {}, arch, stage, aligner, passive}; };
  // In the wanted order; the keys run against it.
  const std::vector<Note> want = {
      note("z", std::nullopt, std::nullopt, true, false), note("y", Arch::Upper, std::nullopt, false, false),
      note("x", Arch::Upper, 1, false, false),           note("w", Arch::Upper, 1, true, false),
      note("v", Arch::Upper, 3, true, true),             note("u", Arch::Lower, 0, false, false),
  };
  // Comparing neighbours both ways rules out ties. Arch outranks stage (upper 3 comes before lower
  // 0) and the aligner flag (the first note has it set), and a missing arch or stage sorts first.
  for (size_t i = 0; i + 1 < want.size(); ++i) {
    EXPECT_TRUE(note_before(want[i], want[i + 1])) << i;
    EXPECT_FALSE(note_before(want[i + 1], want[i])) << i;
  }
}

TEST(ShellSteps, ParallelHintGrowsWithTheVoxel) {
  struct Row {
    double voxel;
    size_t hint;
  };
  // The hint stays at 2 for the two finest voxels and at 64 for the two coarsest. Between them it
  // grows about with the square: 0.1 to 0.2 takes it from 4 to 16.
  for (const Row& r : {Row{0.04, 2}, Row{0.05, 2}, Row{0.1, 4}, Row{0.15, 8}, Row{0.2, 16}, Row{0.25, 25},
                       Row{0.3, 35}, Row{0.4, 64}, Row{0.5, 64}})
    EXPECT_EQ(parallel_hint_for(r.voxel), r.hint) << r.voxel;
}

}  // namespace
