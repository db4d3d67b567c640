/*
 * Checks the mesh repairs of the scan editor, from the JSON that names them to their effect on a
 * mesh and on the undo history. Small wavy grids with known face counts serve for the argument,
 * undo and cancellation rules, while a generated dental arch with holes cut into it tests hole
 * filling and the full finish on a realistic shape. Most cases start from an editor that already
 * holds a mesh and one undo step, and compare mesh pointers and undo depth before and after. The
 * last case sends the same kind of repair through the controller's commands, where JSON parsing,
 * the editor and undo meet.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "qv_geom/bvh.hpp"
#include "qv_mesh/io.hpp"
#include "qv_scanner/control/controller.hpp"
#include "qv_scanner/editor/editor.hpp"
#include "qva_testkit/arch.hpp"
#include "../support.hpp"

namespace qv_scanner::editor {
namespace {

using qv_json::Value;
using scanner_test::kNever;

using scanner_test::json;

// A square grid of side x side vertices: one open border, no hole.
qv_mesh::TriMesh shifted_grid(uint32_t side, float dx = 0.0f) {
  qv_mesh::TriMesh m;
  // Vertices go row by row, so (x, y) has index y * side + x, which the faces below rely on. The
  // sine lifts them off a common plane.
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x)
      m.vertices.push_back({float(x) + dx, float(y), 0.1f * std::sin(float(x + 2 * y))});
  // Written as y + 1 < side because side - 1 would wrap for an unsigned side of 0.
  for (uint32_t y = 0; y + 1 < side; ++y)
    for (uint32_t x = 0; x + 1 < side; ++x) {
      // `a` is the corner of the cell with the lowest x and y. Both triangles share the diagonal
      // from a + 1 to a + side and wind the same way, so their normals agree. Side 9 gives 2 * 8 *
      // 8 = 128 faces and side 5 gives 32, the counts used further down.
      const uint32_t a = y * side + x;
      m.faces.push_back({a, a + 1, a + side});
      m.faces.push_back({a + 1, a + side + 1, a + side});
    }
  return m;
}

// The two meshes as one, the second's indices shifted.
qv_mesh::TriMesh merged(qv_mesh::TriMesh a, const qv_mesh::TriMesh& b) {
  // Must be taken before the insert, since afterwards the size would include the second mesh's
  // vertices and shift its faces too far.
  const auto n = uint32_t(a.vertices.size());
  a.vertices.insert(a.vertices.end(), b.vertices.begin(), b.vertices.end());
  for (auto f : b.faces) a.faces.push_back({f[0] + n, f[1] + n, f[2] + n});
  return a;
}

// An editor whose current mesh is `m` (one undo step recorded for it).
ScanEditor editor_with(qv_mesh::TriMesh m) {
  ScanEditor e(qv_mesh::PointCloud{});
  e.set_mesh(std::move(m));
  return e;
}

// Gives "(ok)" on success, so a text that is wrongly accepted fails the comparison with its
// expected message.
std::string read_mesh_error(std::string_view text) {
  auto r = control::parse<control::MeshParams>(json(text));
  return r ? std::string("(ok)") : r.error().message();
}

TEST(MeshOpJson, ReadsWritesAndRefuses) {
  struct Good {
    const char* text;
    MeshOp op;
  };
  // Extra keys inside the operation are skipped, and a whole number is accepted for a float.
  // Finish may leave out its fields in both forms: ["finish", 0.5] sets the first and keeps 0.015
  // for the second.
  for (const auto& g : std::vector<Good>{
           {R"({"op": {"max_edges": 60, "op": "fill-holes", "extra": true}})", mesh_op::FillHoles{60}},
           {R"({"op": ["decimate", 0.5]})", mesh_op::Decimate{0.5f}},
           {R"({"op": {"op": "decimate", "ratio": 1}})", mesh_op::Decimate{1.0f}},
           {R"({"op": {"op": "finish"}})", mesh_op::Finish{1.0f, 0.015f}},
           {R"({"op": ["finish"]})", mesh_op::Finish{1.0f, 0.015f}},
           {R"({"op": ["finish", 0.5]})", mesh_op::Finish{0.5f, 0.015f}},
           {R"({"op": {"op": "smooth", "mu": -0.53, "iterations": 3, "lambda": 0.5}})", mesh_op::Smooth{3, 0.5f, -0.53f}},
       }) {
    auto r = control::parse<control::MeshParams>(json(g.text));
    ASSERT_TRUE(r) << g.text << ": " << r.error().message();
    EXPECT_EQ(r->op, g.op) << g.text;
    // Written and read back the same.
    const Value w = qv_json::to_value(g.op).value();
    EXPECT_EQ(qv_json::read<MeshOp>(w).value(), g.op) << w.dump();
  }
  // The float is widened to double before it is printed, so 0.3f shows the digits of its nearest
  // binary value.
  EXPECT_EQ(qv_json::to_value(MeshOp(mesh_op::Decimate{0.3f})).value().dump(),
            R"({"op":"decimate","ratio":0.30000001192092896})");

  struct Bad {
    const char* text;
    const char* message;
  };
  // The refusals mark where the leniency ends. An explicit null is not the same as a left-out
  // field, even for one with a default; names are case-sensitive; surplus array elements are
  // refused although surplus keys inside the operation are not; and an unknown key beside `op` is
  // refused. 4294967296 is 2^32, one more than a u32 holds.
  for (const auto& b : std::vector<Bad>{
           {R"({"op": {"ratio": 1}})", "invalid parameter: missing field `op`"},
           {R"({"op": {"op": "decimate"}})", "invalid parameter: missing field `ratio`"},
           {R"({"op": {"op": "smooth", "iterations": 1, "mu": -0.5}})", "invalid parameter: missing field `lambda`"},
           {R"({"op": {"op": "Decimate", "ratio": 1}})",
            "invalid parameter: unknown variant `Decimate`, expected one of `fill-holes`, `smooth`, `remove-islands`, "
            "`decimate`, `finish`"},
           {R"({"op": {"op": 3}})", "invalid parameter: invalid type: integer `3`, expected variant identifier"},
           {R"({"op": {"op": "finish", "max_error_mm": null}})",
            "invalid parameter: invalid type: null, expected f32"},
           {R"({"op": {"op": "fill-holes", "max_edges": -1}})",
            "invalid parameter: invalid value: integer `-1`, expected usize"},
           {R"({"op": {"op": "fill-holes", "max_edges": 2.5}})",
            "invalid parameter: invalid type: floating point `2.5`, expected usize"},
           {R"({"op": {"op": "smooth", "iterations": 4294967296, "lambda": 0.5, "mu": -0.5}})",
            "invalid parameter: invalid value: integer `4294967296`, expected u32"},
           {R"({"op": ["smooth", 3]})",
            "invalid parameter: invalid length 1, expected struct variant MeshOp::Smooth with 3 elements"},
           {R"({"op": ["fill-holes"]})",
            "invalid parameter: invalid length 0, expected struct variant MeshOp::FillHoles with 1 element"},
           {R"({"op": ["decimate", 0.5, 1]})", "invalid parameter: invalid length 2, expected fewer elements in array"},
           {R"({"op": "finish"})", "invalid parameter: invalid type: string \"finish\", expected internally tagged enum MeshOp"},
           {R"({"op": {"op": "finish"}, "x": 1})", "invalid parameter: unknown field `x`, expected `op`"},
       })
    EXPECT_EQ(read_mesh_error(b.text), b.message) << b.text;
}

TEST(MeshOpApply, ChecksComeAfterTheMeshAndChangeNothing) {
  ScanEditor none(qv_mesh::PointCloud{});
  // The ratio 0 is invalid as well, so the message shows that a missing mesh is reported before
  // the arguments are looked at.
  auto e = none.apply_mesh(mesh_op::Decimate{0.0f});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "nothing to process: mesh");

  ScanEditor ed = editor_with(shifted_grid(6));
  const auto* before = ed.mesh();
  struct Case {
    MeshOp op;
    const char* message;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Covers both sides of the limits, including the open ends: ratio 0 and mu 0 are refused. NaN
  // and infinity must fail too, so the range checks cannot be written in a way that lets NaN
  // through.
  for (const auto& c : std::vector<Case>{
           {mesh_op::FillHoles{0}, "max_edges must be >= 1"},
           {mesh_op::Smooth{1, 0.0f, -0.5f}, "need 0 < lambda <= 1 and -1 <= mu < 0 (got 0, -0.5)"},
           {mesh_op::Smooth{1, 0.5f, 0.0f}, "need 0 < lambda <= 1 and -1 <= mu < 0 (got 0.5, 0)"},
           {mesh_op::Smooth{1, 1.25f, -1.5f}, "need 0 < lambda <= 1 and -1 <= mu < 0 (got 1.25, -1.5)"},
           {mesh_op::RemoveIslands{1.5f}, "min_fraction 1.5 not in [0, 1]"},
           {mesh_op::RemoveIslands{std::nanf("")}, "min_fraction NaN not in [0, 1]"},
           {mesh_op::Decimate{0.0f}, "ratio 0 not in (0, 1]"},
           {mesh_op::Decimate{inf}, "ratio inf not in (0, 1]"},
           {mesh_op::Finish{-0.25f, 0.015f}, "min_island_fraction -0.25 not in [0, 1]"},
           {mesh_op::Finish{1.0f, 0.25f}, "max_error_mm 0.25 not in (0, 0.2]"},
           {mesh_op::Finish{1.0f, 0.0f}, "max_error_mm 0 not in (0, 0.2]"},
       }) {
    auto r = ed.apply_mesh(c.op);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().code(), "invalid-params");
    EXPECT_EQ(r.error().message(), std::string("invalid parameter: ") + c.message);
  }
  // The same pointer means the mesh was not even replaced by an equal copy; the single undo step
  // is the one editor_with recorded.
  EXPECT_EQ(ed.mesh(), before);
  EXPECT_EQ(ed.undo_depth(), 1u);
  EXPECT_FALSE(ed.can_redo());
}

TEST(MeshOpApply, EveryRepairIsOneUndoStep) {
  // Two sheets, the second a quarter of the first: an island to remove.
  const qv_mesh::TriMesh two = merged(shifted_grid(9), shifted_grid(5, 20.0f));
  // 128 + 32 = 160 faces.
  const size_t faces = two.faces.size();
  ScanEditor ed = editor_with(two);
  struct Step {
    MeshOp op;
    size_t faces;
    const char* extra;
    uint64_t extra_value;
  };
  // The order matters: the first four repairs must leave both sheets whole, and the last one drops
  // the sheet of 32 faces. The borders have 32 and 16 edges, far above the limit of 2, so nothing
  // is filled.
  for (const auto& s : std::vector<Step>{
           {mesh_op::FillHoles{2}, faces, "holes_filled", 0},  // nothing to close, still a step
           {mesh_op::Smooth{0, 1.0f, -1.0f}, faces, nullptr, 0},
           {mesh_op::RemoveIslands{0.0f}, faces, "removed", 0},
           {mesh_op::Decimate{1.0f}, faces, nullptr, 0},
           {mesh_op::RemoveIslands{1.0f}, 128, "removed", 1},
       }) {
    const auto* before = ed.mesh();
    const size_t depth = ed.undo_depth();
    auto r = ed.apply_mesh(s.op);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->at("faces"), s.faces);
    EXPECT_EQ(r->at("vertices"), ed.mesh()->vertices.size());
    // The report holds faces and vertices, plus one count for the repairs that have one; a new key
    // would have to be added here.
    EXPECT_EQ(r->size(), s.extra ? 3u : 2u);
    if (s.extra) {
      EXPECT_EQ(r->at(s.extra), s.extra_value);
    }
    // Even a repair that alters nothing stores a new mesh object, so that one undo always matches
    // one command.
    EXPECT_NE(ed.mesh(), before);
    EXPECT_EQ(ed.undo_depth(), depth + 1);
    ASSERT_TRUE(ed.mesh()->normals);
  }
  // Zero smoothing passes keep the positions.
  ed.undo();
  EXPECT_TRUE(ed.undo());
  EXPECT_TRUE(ed.undo());
  // Three undos take back the island removal at 1, the decimation and the island removal at 0,
  // which leaves the result of the smoothing with zero passes.
  EXPECT_EQ(ed.mesh()->vertices, two.vertices);
}

TEST(MeshOpApply, StoppedRepairsChangeNothing) {
  ScanEditor ed = editor_with(shifted_grid(8));
  const auto* before = ed.mesh();
  // A finish stopped after its first step, and smoothing of 2^32 - 1
  // passes stopped after a few.
  for (const MeshOp& op : {MeshOp(mesh_op::Finish{}), MeshOp(mesh_op::Smooth{UINT32_MAX, 0.5f, -0.53f})}) {
    // The callback says no three times and yes on the fourth. A count of exactly 4 shows that the
    // repair stops at the first yes and does not ask again.
    int asked = 0;
    auto r = ed.apply_mesh_cancellable(op, [&] { return ++asked > 3; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "cancelled");
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(ed.mesh(), before);
    EXPECT_EQ(ed.undo_depth(), 1u);
  }
}

// Faces with a corner within `radius` of `c`.
std::vector<bool> outside(const qv_mesh::TriMesh& m, const qv_mesh::Vec3f& c, float radius, std::vector<bool> keep) {
  // Only clears flags, so calls for several centres can be chained by passing the result back in.
  // `keep` needs one entry per face. Comparing squared lengths avoids a root for each corner.
  for (size_t f = 0; f < m.faces.size(); ++f)
    for (uint32_t v : m.faces[f]) {
      const auto d = qv_mesh::sub(m.vertices[v], c);
      if (qv_mesh::dot(d, d) < radius * radius) keep[f] = false;
    }
  return keep;
}

// The modulo joins the last vertex back to the first, so the closing edge is counted too; an empty
// loop gives 0.
float perimeter(const qv_mesh::TriMesh& m, const std::vector<uint32_t>& loop) {
  float p = 0.0f;
  for (size_t i = 0; i < loop.size(); ++i) {
    const auto d = qv_mesh::sub(m.vertices[loop[i]], m.vertices[loop[(i + 1) % loop.size()]]);
    p += std::sqrt(qv_mesh::dot(d, d));
  }
  return p;
}

TEST(MeshOpApply, HolesPunchedIntoTheArchCloseAndTheBaseStaysOpen) {
  // The demonstration arch as a scanner gives it: one open surface, the
  // gum cut off along the bottom.
  qva_testkit::ArchParams params;
  params.target_faces = 20'000;
  auto fixture = qva_testkit::make_arch(params);
  ASSERT_TRUE(fixture) << fixture.error().message();
  const qv_mesh::TriMesh* arch = &fixture->mesh;
  const auto base_loops = arch->boundary_loops();
  // With a single loop, loop 0 is surely the base, and its perimeter can serve as the reference.
  ASSERT_EQ(base_loops.size(), 1u);
  const float base_perimeter = perimeter(*arch, base_loops[0]);

  // Round holes of 1.2 mm at the occlusal centres of four crowns, well apart.
  std::vector<qv_mesh::Vec3f> centres;
  // Takes seeds 0, 3, 6 and 9, so the fixture must have at least ten.
  for (size_t i = 0; i < fixture->seeds.size() && centres.size() < 4; i += 3) {
    const auto& p = fixture->seeds[i].position;
    centres.push_back({float(p[0]), float(p[1]), float(p[2])});
  }
  ASSERT_EQ(centres.size(), 4u);
  std::vector<bool> keep(arch->faces.size(), true);
  for (const auto& c : centres) keep = outside(*arch, c, 1.2f, std::move(keep));
  qv_mesh::TriMesh holed;
  // All vertices are kept, including those no face uses any more, so the old face indices stay
  // valid.
  holed.vertices = arch->vertices;
  for (size_t f = 0; f < keep.size(); ++f)
    if (keep[f]) holed.faces.push_back(arch->faces[f]);
  // The base and four separate holes. Fewer loops would mean that holes had run into each other or
  // into the base.
  ASSERT_EQ(holed.boundary_loops().size(), 5u);

  // One loop left and a perimeter within 1% of the original show that the open bottom was neither
  // closed nor eaten away. The lambda returns nothing because ASSERT_EQ needs a void function.
  auto base_kept = [&](const qv_mesh::TriMesh& m) {
    const auto loops = m.boundary_loops();
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_NEAR(perimeter(m, loops[0]), base_perimeter, 0.01f * base_perimeter);
  };
  {
    ScanEditor ed = editor_with(holed);
    auto r = ed.apply_mesh(mesh_op::FillHoles{1000});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->at("holes_filled"), 4u);
    base_kept(*ed.mesh());
    // The patches follow the crowns that were cut away.
    const auto bvh = qv_geom::bvh::Bvh::build(*arch);
    ASSERT_TRUE(bvh);
    const auto& filled = *ed.mesh();
    float worst = 0.0f;
    // New vertices are taken to follow the old ones, so starting at the old count measures the
    // patches alone.
    for (size_t v = holed.vertices.size(); v < filled.vertices.size(); ++v)
      worst = std::max(worst, bvh->closest_point(filled.vertices[v], 10.0f)->distance);
    // Without this check a fill that adds no vertices would pass, as the loop would not run and
    // `worst` would stay 0.
    EXPECT_GT(filled.vertices.size(), holed.vertices.size());
    EXPECT_LT(worst, 0.25f);
    std::printf("fill-holes: %zu -> %zu faces, 4 holes closed, base loop kept, patch %.3f mm from the crowns\n",
                holed.faces.size(), filled.faces.size(), worst);
  }
  ScanEditor ed = editor_with(holed);
  auto r = ed.apply_mesh(mesh_op::Finish{});
  ASSERT_TRUE(r) << r.error().message();
  const Value& rep = r->at("finish");
  EXPECT_EQ(rep.at("holes_filled"), 4u);
  EXPECT_EQ(rep.at("holes_left"), 0u);
  EXPECT_EQ(rep.at("boundary_loops"), 1u);
  EXPECT_EQ(rep.at("faces_after"), r->at("faces"));
  // The small margin allows for rounding in the reported error.
  EXPECT_LE(rep.at("max_error_mm").get<double>(), 0.015 + 1e-6);
  // Fixes the number of keys in the finish report, so adding or dropping one means changing this
  // line.
  EXPECT_EQ(rep.size(), 19u);
  base_kept(*ed.mesh());
  std::printf("finish: %zu -> %s faces, holes filled %s, boundary loops %s\n", holed.faces.size(),
              r->at("faces").dump().c_str(), rep.at("holes_filled").dump().c_str(),
              rep.at("boundary_loops").dump().c_str());
}

TEST(MeshCommand, ThroughTheController) {
  control::ScanController c;
  auto none = c.execute("scan.mesh", json(R"({"op": {"op": "finish"}})"), kNever);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "nothing to process: no scan: stop the acquisition first");
  // There is still no scan here, yet the missing field is what gets reported: the parameters are
  // parsed before the scan is looked for.
  auto bad = c.execute("scan.mesh", json(R"({"op": {"op": "decimate"}})"), kNever);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid parameter: missing field `ratio`");

  // Puts an editor in place by hand, standing in for a finished acquisition, with an empty cloud
  // and a mesh of 160 faces.
  c.editor().emplace(qv_mesh::PointCloud{});
  c.editor()->set_mesh(merged(shifted_grid(9), shifted_grid(5, 20.0f)));
  auto r = c.execute("scan.mesh", json(R"({"op": ["remove-islands", 1]})"), kNever);
  ASSERT_TRUE(r) << r.error().message();
  // The repair's own counts sit at the top level of the reply, next to the editor's summary under
  // "editor".
  EXPECT_EQ(r->at("removed"), 1u);
  EXPECT_EQ(r->at("editor").at("mesh_faces"), 128u);
  EXPECT_EQ(r->at("editor").at("can_undo"), true);
  auto u = c.execute("scan.undo", Value(), kNever);
  ASSERT_TRUE(u);
  // One undo brings back both sheets; the step from set_mesh is still in the history behind it.
  EXPECT_EQ(u->at("editor").at("mesh_faces"), 128u + 32u);
}

}  // namespace
}  // namespace qv_scanner::editor
