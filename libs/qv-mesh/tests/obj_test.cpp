/*
 * Tests the OBJ reader and writer: which statements count, how faces, colours and objects are
 * interpreted, and the exact text of errors and output. The reading cases use short literal files.
 * The writing cases compare the whole text and then read it back, which also shows what the format
 * loses: alpha, normals and labels.
 */
#include "qv_mesh/obj.hpp"

#include <gtest/gtest.h>

#include "io_test_util.hpp"
#include "qv_base/numtext.hpp"
#include "qv_mesh/io.hpp"

using namespace qv_mesh;
using namespace qv_mesh::testing;
namespace obj = qv_mesh::io::obj;

TEST(ObjRead, VerticesFacesAndSkippedStatements) {
  constexpr std::string_view text =
      "# a comment\n"
      "mtllib x.mtl\n"
      "v 0 0 0 # trailing comment\n"
      "v 1 0 0\r\n"
      "vt 0.5 0.5\n"
      "vn 0 0 1\n"
      "\n"
      "v 1 1 0 1.0\n"  // w coordinate: no colour
      "v 0 1 0\n"
      "g group\n"
      "usemtl red\n"
      "s off\n"
      "F 1 2 3\n"
      "V 9 9 9\n"
      "f 1/1/1 2//2 3/9\n"
      "f -4 -2 -1\n"
      "f 1 2 3 4\n"
      "l 1 2";
  auto r = obj::read_counted(bytes_of(text));
  ASSERT_TRUE(r) << r.error().message();
  const TriMesh& m = r->first;
  EXPECT_EQ(m.vertices, (std::vector<Vec3f>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
  // "1/1/1 2//2 3/9" uses only the numbers before the slashes. With four vertices, -4 -2 -1 means
  // 0, 2, 3, and the quad is split as a fan from its first corner. Capital F and V are not
  // statements, so they add nothing.
  EXPECT_EQ(m.faces, (std::vector<Face>{{0, 1, 2}, {0, 2, 3}, {0, 1, 2}, {0, 2, 3}}));
  EXPECT_FALSE(m.vertex_colors || m.normals || m.vertex_labels || m.face_labels);
  EXPECT_EQ(r->second, 1u);
}

TEST(ObjRead, Colours) {
  // Components are clamped to 0..1, scaled by 255 and rounded: 0.5 gives 127.5 and so 128. Values
  // such as 200 300 255 are therefore not taken as bytes but clamp to white, and a seventh number
  // is ignored.
  auto m = obj::read(bytes_of("v 0 0 0\nv 1 2 3 0.5 0.25 1\nv 1 2 3 1.5 -1 0 7\nv 0 0 0 200 300 255\n"));
  ASSERT_TRUE(m) << m.error().message();
  ASSERT_TRUE(m->vertex_colors);
  EXPECT_EQ(*m->vertex_colors,
            (std::vector<Rgba>{{255, 255, 255, 255}, {128, 64, 255, 255}, {255, 0, 0, 255}, {255, 255, 255, 255}}));
  // Two numbers after the position are not enough for a colour, so the mesh has none.
  auto five = obj::read(bytes_of("v 0 0 0 1 1\nv 0 0 0\n"));
  ASSERT_TRUE(five);
  EXPECT_FALSE(five->vertex_colors);
  // Only the middle vertex is coloured: the others become white.
  auto mid = obj::read(bytes_of("v 0 0 0\nv 0 0 0 0 0 0\nv 0 0 0\n"));
  ASSERT_TRUE(mid);
  EXPECT_EQ(*mid->vertex_colors, (std::vector<Rgba>{{255, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}}));
}

TEST(ObjRead, Errors) {
  struct Case {
    std::string text, reason;
  };
  // Blank and comment lines count towards the line number, and a face sees only the vertices above
  // it. The smallest 64-bit integer still parses and is out of range, while a longer number is a
  // bad index. In "f 1 \xFF" the bad index is reported before the missing third corner, with the
  // invalid byte shown as U+FFFD.
  const Case cases[] = {
      {"v 1 2\n", "line 1: bad number"},
      {"\n# c\nv 1 2 nan\n", "line 3: bad number"},
      {"v 1 2 3 0.5 x 1\n", "line 1: bad number"},
      {"v 1 2 3 0.5 inf 1\n", "line 1: bad number"},
      {"v 0 0 0\nv 0 0 0\nf 0 1 2\n", "line 3: face index 0 out of range (vertices: 2)"},
      {"v 0 0 0\nv 0 0 0\nv 0 0 0\nv 0 0 0\nf 1 2 5\n", "line 5: face index 5 out of range (vertices: 4)"},
      {"v 0 0 0\nv 0 0 0\nf 1 2 3\nv 0 0 0\n", "line 3: face index 3 out of range (vertices: 2)"},
      {"v 0 0 0\nf 1 1 -2\n", "line 2: face index -2 out of range (vertices: 1)"},
      {"v 0 0 0\nf /1 1 1\n", "line 2: bad face index `/1`"},
      {"v 0 0 0\nf 1 1 1x/2\n", "line 2: bad face index `1x/2`"},
      {"v 0 0 0\nf 1 1 +\n", "line 2: bad face index `+`"},
      {"v 0 0 0\nf 1 1 99999999999999999999\n", "line 2: bad face index `99999999999999999999`"},
      {"v 0 0 0\nf 1 1 -9223372036854775808\n", "line 2: face index -9223372036854775808 out of range (vertices: 1)"},
      {"v 0 0 0\nf 1 \xFF\n", "line 2: bad face index `\xEF\xBF\xBD`"},
      {"v 0 0 0\nv 0 0 0\nf 1 2\n", "line 3: face with fewer than 3 vertices"},
      {"f\n", "line 1: face with fewer than 3 vertices"},
  };
  for (const Case& c : cases) EXPECT_EQ(reason(obj::read(bytes_of(c.text))), c.reason) << c.text;
}

TEST(ObjRead, ObjectCount) {
  const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  struct Case {
    std::string text;
    uint64_t objects;
  };
  // An object counts once it has a face. Faces before the first "o" form an object of their own,
  // names without faces add nothing, and "g" does not start a new one.
  const Case cases[] = {
      {tri + "f 1 2 3\no b\nf 1 2 3\n", 2},
      {"o a\no b\n" + tri + "f 1 2 3\nf 1 2 3\n", 1},
      {tri, 0},
      {tri + "g a\nf 1 2 3\ng b\nf 1 2 3\n", 1},
      {tri + "o a\nf 1 2 3\no b\no c\nf 1 2 3\n", 2},
  };
  for (const Case& c : cases) {
    auto r = obj::read_counted(bytes_of(c.text));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->second, c.objects) << c.text;
  }
}

TEST(ObjWrite, TextAndRoundTrip) {
  TriMesh m({{1, 0.5f, -0.0f}, {1e-7f, 123456.789f, -2}, {3, 4, 5}}, {{0, 1, 2}, {2, 1, 0}});
  std::vector<uint8_t> out;
  ASSERT_TRUE(io::write_to(out, m, io::MeshFormat::Obj));
  // Numbers are plain decimals without an exponent, as short as still reads back to the same
  // float, and the sign of -0 is kept.
  EXPECT_EQ(text_of(out),
            "# qv-mesh OBJ\n"
            "v 1 0.5 -0\n"
            "v 0.0000001 123456.79 -2\n"
            "v 3 4 5\n"
            "f 1 2 3\n"
            "f 3 2 1\n");
  m.vertex_colors = std::vector<Rgba>{{255, 128, 0, 17}, {1, 2, 3, 4}, {0, 0, 0, 0}};
  m.normals = std::vector<Vec3f>(3, Vec3f{0, 0, 1});
  m.face_labels = std::vector<uint16_t>{11, 12};
  out.clear();
  ASSERT_TRUE(io::write_to(out, m, io::MeshFormat::Obj));
  // 128 / 255 is written as 0.5019608, which rounds back to 128 on reading.
  EXPECT_NE(text_of(out).find("v 1 0.5 -0 1 0.5019608 0\n"), std::string::npos);
  auto back = obj::read(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->faces, m.faces);
  ASSERT_EQ(back->vertices.size(), 3u);
  for (size_t i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(std::bit_cast<uint32_t>(back->vertices[i][k]), std::bit_cast<uint32_t>(m.vertices[i][k]));
  // Alpha has no place in the file, so 17 and 4 come back as 255.
  EXPECT_EQ(*back->vertex_colors, (std::vector<Rgba>{{255, 128, 0, 255}, {1, 2, 3, 255}, {0, 0, 0, 255}}));
  EXPECT_FALSE(back->normals || back->face_labels);
}

TEST(ObjWrite, NumbersMatchThePlainNumberText) {
  // Every colour byte, and a spread of bit patterns across magnitudes.
  std::vector<Vec3f> v;
  for (int b = 0; b < 256; ++b) v.push_back({float(b) / 255.0f, -float(b) / 255.0f, float(b)});
  uint32_t x = 12345;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1664525u + 1013904223u;
    // The mask keeps sign and mantissa, and the exponent field is set to 95..164. It never reaches
    // 0 or 255, so no subnormal, infinite or NaN value appears.
    const uint32_t bits = (x & 0x807FFFFFu) | ((95u + (x >> 8) % 70u) << 23);  // exponents 2^-32 .. 2^37
    // The other two coordinates are exact: halves below 2^23, and even whole numbers from 2^24 on,
    // where floats are 2 apart.
    v.push_back({std::bit_cast<float>(bits), float(i) * 1024.0f + 0.5f, 16777216.0f + float(i) * 2.0f});
  }
  TriMesh m(v, {});
  m.vertex_colors = std::vector<Rgba>(v.size(), Rgba{0, 0, 0, 0});
  // Red and green run through all 256 byte values; vertices after these stay black.
  for (size_t i = 0; i < 256; ++i) (*m.vertex_colors)[i] = Rgba{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
  std::vector<uint8_t> out;
  ASSERT_TRUE(io::write_to(out, m, io::MeshFormat::Obj));
  std::string expect = "# qv-mesh OBJ\n";
  for (size_t i = 0; i < v.size(); ++i) {
    expect += "v";
    for (float c : v[i]) expect += " " + qv_base::num_plain(c);
    // The expected colour text comes from the byte divided by 255 in single precision, so the
    // writer has to match that rounding digit for digit.
    for (int k = 0; k < 3; ++k) expect += " " + qv_base::num_plain(float((*m.vertex_colors)[i][k]) / 255.0f);
    expect += "\n";
  }
  ASSERT_EQ(text_of(out), expect);
  auto back = obj::read(out);
  ASSERT_TRUE(back);
  for (size_t i = 0; i < 256; ++i) EXPECT_EQ((*back->vertex_colors)[i], (Rgba{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 255}));
}
