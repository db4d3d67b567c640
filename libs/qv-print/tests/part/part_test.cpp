/*
 * Exercises reading meshes from disk, turning them in place and writing an orientation as JSON.
 * The reading test writes its own files to a temporary directory first, while the turning test
 * works on a two-vertex mesh with normals and no faces, so each expected coordinate can be checked
 * by hand.
 */
#include "qv_print/part/part.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "../goo/goo_fixture.hpp"
#include "../slice/shapes.hpp"
#include "qv_mesh/io.hpp"

using namespace qv_print;

TEST(PartRead, FormatsByExtensionAndErrors) {
  goo_fixture::TempDir dir;
  const auto cube = shapes::box({0, 0, 0}, {1, 2, 3});
  // The mixed-case extensions show that the format is chosen without regard to case.
  for (auto [name, fmt] : {std::pair{"a.STL", qv_mesh::io::MeshFormat::Stl}, {"b.Obj", qv_mesh::io::MeshFormat::Obj},
                           {"c.PLY", qv_mesh::io::MeshFormat::Ply}}) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(qv_mesh::io::write_to(bytes, cube, fmt));
    goo_fixture::write_file(dir.path / name, bytes);
    auto m = part::read_mesh(dir.path / name);
    ASSERT_TRUE(m) << name << ": " << m.error().message();
    EXPECT_EQ(m->vertices.size(), 8u) << name;  // STL corners welded
    EXPECT_EQ(m->faces.size(), 12u);
  }
  // Unsupported names never open the file (none of them exists).
  for (const char* name : {"x.stl.bak", "x.3mf", "noext"}) {
    auto m = part::read_mesh(dir.path / name);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().kind, qv_mesh::MeshErrorKind::UnsupportedFormat) << name;
  }
  // A supported extension gets past the format check, so here the absent file itself is reported,
  // as Io.
  auto missing = part::read_mesh(dir.path / "missing.stl");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, qv_mesh::MeshErrorKind::Io);
}

TEST(PartTurns, RotationQuarterTurnsAndJson) {
  qv_mesh::TriMesh m({{1, 0, 0}, {1, 2, 3}}, {});
  m.normals = std::vector<qv_mesh::Vec3f>{{1, 0, 0}, {0, 1, 0}};
  auto same = m;
  part::rotate_mesh(same, part::kIdentity);
  EXPECT_EQ(same, m);
  // A quaternion holds the sine and cosine of half the angle, so π/4 here makes a quarter turn
  // about z. The order is x, y, z, w, which is why kIdentity ends in 1.
  const float s = std::sin(0.78539816f), c = std::cos(0.78539816f);
  auto turned = m;
  part::rotate_mesh(turned, {0, 0, s, c});
  EXPECT_NEAR(turned.vertices[0][0], 0.0f, 1e-6f);
  EXPECT_NEAR(turned.vertices[0][1], 1.0f, 1e-6f);
  EXPECT_NEAR((*turned.normals)[1][0], -1.0f, 1e-6f);

  auto placed = m;
  // One quarter turn maps (x, y) to (-y, x) before the shift: (1, 2, 3) becomes (-2, 1, 3), then
  // (8, 21, 3). Exact comparison works because no rounded sine or cosine shows in the result.
  part::turn_and_shift(placed, 1, {10, 20});
  EXPECT_EQ(placed.vertices[1], (qv_mesh::Vec3f{8, 21, 3}));
  EXPECT_EQ(placed.vertices[0], (qv_mesh::Vec3f{10, 21, 0}));
  EXPECT_EQ((*placed.normals)[0], (qv_mesh::Vec3f{0, 1, 0}));  // turned, not shifted

  part::Orientation o{part::kIdentity, 5.0f};
  EXPECT_EQ(qv_json::dump(part::to_json(o).value()), R"({"lift_mm":5.0,"rotation":[0.0,0.0,0.0,1.0]})");
  // Infinity has no JSON number and is written as null.
  o.lift_mm = INFINITY;
  o.rotation[0] = 0.1f;
  EXPECT_EQ(qv_json::dump(part::to_json(o).value()),
            R"({"lift_mm":null,"rotation":[0.10000000149011612,0.0,0.0,1.0]})");
  EXPECT_NE(qv_json::read<part::Orientation>(qv_json::Value("x")).error().text.find("struct Orientation"),
            std::string::npos);
  EXPECT_NE(qv_json::read<part::Strut>(qv_json::Value(1)).error().text.find("struct Strut"), std::string::npos);
}
