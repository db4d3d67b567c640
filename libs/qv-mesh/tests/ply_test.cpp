/*
 * Feeds hand-built PLY text and bytes to the reader and checks the mesh or the exact error text
 * that comes back, then does the reverse for the writer. Helpers in the anonymous namespace
 * assemble headers and one sample mesh in three body formats. The error tests are tables of input
 * and expected reason, split by whether the header or the body is at fault. The writer tests
 * compare the header byte for byte, check the total size and read the output back.
 */
#include "qv_mesh/ply.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "io_test_util.hpp"
#include "qv_mesh/io.hpp"

using namespace qv_mesh;
using namespace qv_mesh::testing;
namespace ply = qv_mesh::io::ply;

namespace {

// Three float coordinates, so one binary vertex takes 12 bytes; the size figures in the body tests
// count on this.
const std::string kXyz = "property float x\nproperty float y\nproperty float z\n";
const std::string kFaceList = "property list uchar int vertex_indices\n";

// Puts the magic and format lines in front. The caller supplies the rest, end_header and body
// included, so a case can leave either out.
std::string ascii(const std::string& header_body) { return "ply\nformat ascii 1.0\n" + header_body; }

// The same two-vertex, one-quad mesh with normals, colours and an extra
// element between vertices and faces, in each body format.
std::vector<uint8_t> sample(std::string_view format) {
  // The header also carries things the reader has to step over: a CR LF line end, comment and
  // obj_info lines, an empty line, an unknown keyword, and properties the mesh has no place for
  // (quality, flags). With float and double coordinates mixed, a wrong property width would shift
  // everything after it.
  std::string h = "ply\r\nformat " + std::string(format) +
                  " 1.0\ncomment made by hand\nobj_info nothing\n\n"
                  "element vertex 4\nproperty float x\nproperty double y\nproperty float z\n"
                  "property float nx\nproperty float ny\nproperty float nz\n"
                  "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty float alpha\n"
                  "property int quality\n"
                  "element extra 2\nproperty short s\nproperty list uchar float values\n"
                  "element face 1\nproperty uchar flags\nproperty list uint int vertex_indices\n"
                  "weird line here\n"
                  "end_header\n";
  std::vector<uint8_t> out = vec_of(h);
  const float pos[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0.5f}};
  if (format == "ascii") {
    std::string b;
    // Each vertex is split over two lines after y, so this reads correctly only if ascii values
    // are taken as a stream of words and not line by line.
    for (int i = 0; i < 4; ++i)
      b += fmt::format("{} {}\n{} 0 0 1 {} 20 30 0.5 -7\n", pos[i][0], pos[i][1], pos[i][2], 10 * i);
    b += "1 2 1.5 2.5 -3 3 4 5\n";
    // flags is 9, then comes a list of four indices: the quad 0 1 2 3.
    b += "9 4 0 1 2 3\n";
    out.insert(out.end(), b.begin(), b.end());
    return out;
  }
  const bool be = format == "binary_big_endian";
  auto f32 = [&](float v) { be ? put_be(out, v) : put(out, v); };
  // Writes as many bytes as the argument's type has, so callers cast to the type the header
  // declares. A bare 20 would go out as a four-byte int where a uchar is due.
  auto any = [&](auto v) { be ? put_be(out, v) : put(out, v); };
  for (int i = 0; i < 4; ++i) {
    f32(pos[i][0]);
    any(double(pos[i][1]));
    f32(pos[i][2]);
    f32(0), f32(0), f32(1);
    any(uint8_t(10 * i)), any(uint8_t(20)), any(uint8_t(30)), f32(0.5f);
    any(int32_t(-7));
  }
  // The two extra items have lists of two and three floats, so they take 11 and 15 bytes. The
  // reader can find the face element only by reading each list count on the way.
  any(int16_t(1)), any(uint8_t(2)), f32(1.5f), f32(2.5f);
  any(int16_t(-3)), any(uint8_t(3)), f32(4), f32(5), f32(6);
  // The flags byte has to be skipped first; the index count after it is a uint and takes four
  // bytes.
  any(uint8_t(9)), any(uint32_t(4));
  for (int32_t i : {0, 1, 2, 3}) any(i);
  return out;
}

}  // namespace

TEST(PlyRead, SameMeshInEveryBodyFormat) {
  for (std::string_view f : {"ascii", "binary_little_endian", "binary_big_endian"}) {
    std::vector<uint8_t> data = sample(f);
    if (f == "ascii") {
      // The extra element's list holds three values in ascii as in binary.
      std::string s = text_of(data);
      // The nine characters replaced are the whole row with its line feed. Without the 6, the list
      // would take the face's flags value 9 as its third entry and the numbers after it would
      // shift by one.
      s.replace(s.find("-3 3 4 5\n"), 9, "-3 3 4 5 6\n");
      data = vec_of(s);
    }
    auto m = ply::read(data);
    ASSERT_TRUE(m) << f << ": " << m.error().message();
    EXPECT_EQ(m->vertices, (std::vector<Vec3f>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0.5f}})) << f;
    // The quad 0 1 2 3 is split as a fan around its first corner.
    EXPECT_EQ(m->faces, (std::vector<Face>{{0, 1, 2}, {0, 2, 3}})) << f;
    ASSERT_TRUE(m->normals && m->vertex_colors) << f;
    EXPECT_EQ((*m->normals)[3], (Vec3f{0, 0, 1}));
    // Red is 10 * i. The float alpha 0.5 scales to 127.5 and rounds to 128, while the uchar
    // channels are taken as they are.
    EXPECT_EQ(*m->vertex_colors,
              (std::vector<Rgba>{{0, 20, 30, 128}, {10, 20, 30, 128}, {20, 20, 30, 128}, {30, 20, 30, 128}}));
    EXPECT_FALSE(m->vertex_labels || m->face_labels);
  }
}

// None of these inputs has a body, so each reason comes from the header alone.
TEST(PlyRead, HeaderErrors) {
  struct Case {
    std::string text, reason;
  };
  // Counts must fit in 64 bits: 18446744073709551616 is 2^64, one too many, and a lone plus or a
  // negative number is refused as well. A type word missing after "property list" is looked up as
  // an empty name, which is what the message shows. A byte that is not UTF-8 keeps end_header from
  // being found, even when it sits in a comment. In the quoted format name, quotes and backslashes
  // are escaped, and the vertical tab, which does not split words, prints as a hex escape.
  const Case cases[] = {
      {"", "missing `ply` magic"},
      {"PLY\nformat ascii 1.0\nend_header\n", "missing `ply` magic"},
      {"pl\xFF\nformat ascii 1.0\nend_header\n", "missing `ply` magic"},
      {"ply", "header not terminated by end_header"},
      {"ply\nformat ascii 1.0\nelement vertex 1\n", "header not terminated by end_header"},
      {"ply\nformat ascii 1.0\ncomment \xFF\nend_header\n", "header not terminated by end_header"},
      {"ply\nformat\nend_header\n", "unknown format None"},
      {"ply\nformat binary 1.0\nend_header\n", "unknown format Some(\"binary\")"},
      {"ply\nformat bin\"a\\r\x0By 1.0\nend_header\n", "unknown format Some(\"bin\\\"a\\\\r\\u{b}y\")"},
      {ascii("element\nend_header\n"), "element without name"},
      {ascii("element vertex\nend_header\n"), "element without valid count"},
      {ascii("element vertex +\nend_header\n"), "element without valid count"},
      {ascii("element vertex -1\nend_header\n"), "element without valid count"},
      {ascii("element vertex 18446744073709551616\nend_header\n"), "element without valid count"},
      {ascii("property float x\nend_header\n"), "property before element"},
      {ascii("element vertex 0\nproperty\nend_header\n"), "incomplete property"},
      {ascii("element vertex 0\nproperty int64 x\nend_header\n"), "unknown property type `int64`"},
      {ascii("element vertex 0\nproperty Float x\nend_header\n"), "unknown property type `Float`"},
      {ascii("element vertex 0\nproperty list\nend_header\n"), "unknown property type ``"},
      {ascii("element vertex 0\nproperty list uchar\nend_header\n"), "unknown property type ``"},
      {ascii("element vertex 0\nproperty list uchar int\nend_header\n"), "property without name"},
      {ascii("element vertex 0\nproperty float\nend_header\n"), "property without name"},
      {"ply\nelement vertex 0\nend_header\n", "missing format line"},
      {ascii("end_header\n"), "no vertex element"},
      {ascii("element face 0\n" + kFaceList + "end_header\n"), "no vertex element"},
  };
  // The input is printed on failure to tell which row of the table went wrong.
  for (const Case& c : cases) EXPECT_EQ(reason(ply::read(bytes_of(c.text))), c.reason) << c.text;
}

// Short bodies are caught in two places: an estimate from the element counts before reading, and
// the reads themselves. For one ascii vertex, a body of 2 bytes fails the estimate, while the 4
// bytes of "0 0" and a line feed pass it and run out at z.
TEST(PlyRead, BodyErrors) {
  const std::string v1 = "element vertex 1\n" + kXyz;
  const std::string f1 = "element face 1\n" + kFaceList;
  // At 12 bytes a vertex, ten vertices need 120 bytes and only 100 are given. The count
  // 6148914691236517206 times three coordinates is 2^64 + 2, so a size product that wrapped would
  // look tiny. Strings with zero bytes are built with an explicit length, since a plain literal
  // would end at the first one.
  const std::string bin = "ply\nformat binary_little_endian 1.0\n";
  struct Case {
    // A row may expect <success>, which shows that its neighbours fail for their own values and
    // not for the header they share.
    std::string text, reason;
  };
  // Faces and other lists differ: a face count of 3.5 or inf reports too few vertices, while a
  // length of -1 or 0.5 elsewhere is an invalid list length. A length of 1e300 is a whole number,
  // so it is accepted and the data then runs out. Infinity and NaN parse as numbers and are
  // refused later as coordinates, as is 1e39, which overflows a float; nan(1) does not parse at
  // all. Index 4294967296 is 2^32, just past 32 bits.
  const Case cases[] = {
      {ascii(v1 + "end_header\n0 0 \xFF\n"), "ASCII body is not UTF-8"},
      {ascii(v1 + "end_header\n0\n"), "element counts need more data than the 2 bytes of the body"},
      {ascii(v1 + "end_header\n0 0\n"), "unexpected end of data"},
      {ascii(v1 + "end_header\n0 0 0\n"), "<success>"},
      {ascii(v1 + "end_header\n0 0    "), "unexpected end of data"},
      {ascii(v1 + "end_header\n0 0,5 0\n"), "bad number `0,5`"},
      {ascii(v1 + "end_header\n0 0 nan(1)\n"), "bad number `nan(1)`"},
      {ascii(v1 + "end_header\n0 1e39 0\n"), "non-finite vertex coordinate"},
      {ascii(v1 + "end_header\n0 -Infinity 0\n"), "non-finite vertex coordinate"},
      {ascii(v1 + "end_header\n0 NaN 0\n"), "non-finite vertex coordinate"},
      {ascii("element vertex 1\nproperty float x\nproperty float y\nend_header\n0 0\n"),
       "vertex element lacks x/y/z"},
      {ascii(v1 + f1 + "end_header\n0 0 0\n2 0 0\n"), "face with fewer than 3 vertices"},
      {ascii(v1 + f1 + "end_header\n0 0 0\n3.5 0 0 0\n"), "face with fewer than 3 vertices"},
      {ascii(v1 + f1 + "end_header\n0 0 0\ninf 0 0 0\n"), "face with fewer than 3 vertices"},
      {ascii(v1 + f1 + "end_header\n0 0 0\n3 0 -1 0\n"), "invalid vertex index"},
      {ascii(v1 + f1 + "end_header\n0 0 0\n3 0 1.5 0\n"), "invalid vertex index"},
      {ascii(v1 + f1 + "end_header\n0 0 0\n3 0 4294967296 0\n"), "invalid vertex index"},
      {ascii(v1 + f1 + "end_header\n0 0 0\n3 0 0\n"), "unexpected end of data"},
      {ascii(v1 + "element face 1\nproperty int vertex_indices\nend_header\n0 0 0\n1\n"),
       "face element lacks a vertex_indices list"},
      {ascii(v1 + "element face 1\nproperty list uchar int idx\nend_header\n0 0 0\n3 0 0 0\n"),
       "face element lacks a vertex_indices list"},
      {ascii(v1 + "element other 1\nproperty list uchar int l\nend_header\n0 0 0\n-1\n"), "invalid list length"},
      {ascii(v1 + "element other 1\nproperty list uchar int l\nend_header\n0 0 0\n0.5\n"), "invalid list length"},
      {ascii(v1 + "element other 1\nproperty list uchar int l\nend_header\n0 0 0\n1e300 1 2\n"),
       "unexpected end of data"},
      {bin + "element vertex 10\n" + kXyz + "end_header\n" + std::string(100, '\0'),
       "element counts need more data than the 100 bytes of the body"},
      {bin + "element vertex 1\n" + kXyz + "element face 1\nproperty list uint uint vertex_indices\nend_header\n" +
           std::string(12, '\0') + std::string("\xFF\xFF\xFF\xFF", 4),
       "unexpected end of data"},
      {bin + "element vertex 1\n" + kXyz + "element other 1\nproperty list uint double d\nend_header\n" +
           std::string(12, '\0') + std::string("\xFF\xFF\xFF\x7F", 4),
       "unexpected end of data"},
      {bin + "element vertex 1\n" + kXyz + "end_header\n" + std::string(8, '\0') + std::string("\x00\x00\x80\x7F", 4),
       "non-finite vertex coordinate"},
      {bin + "element vertex 6148914691236517206\n" + kXyz + "end_header\n",
       "element counts need more data than the 0 bytes of the body"},
  };
  for (const Case& c : cases) EXPECT_EQ(reason(ply::read(bytes_of(c.text))), c.reason) << c.text;
}

TEST(PlyRead, HugeElementWithoutPropertiesIsSkippedAtOnce) {
  // Nothing to read per item: this must not walk 2^64 - 1 items.
  for (std::string_view f : {"ascii", "binary_little_endian"}) {
    // The count is the largest that still fits in 64 bits, so the header accepts it, and the body
    // is empty.
    std::string text = "ply\nformat " + std::string(f) +
                       " 1.0\nelement vertex 0\n" + kXyz + "element junk 18446744073709551615\nend_header\n";
    auto m = ply::read(bytes_of(text));
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_TRUE(m->vertices.empty());
  }
  // A vertex or face element without properties fails before its items.
  EXPECT_EQ(reason(ply::read(bytes_of(ascii("element vertex 18446744073709551615\nend_header\n")))),
            "vertex element lacks x/y/z");
  // The vertex element is complete this time, so the face element is the one at fault.
  EXPECT_EQ(reason(ply::read(bytes_of(ascii("element vertex 0\n" + kXyz +
                                            "element face 18446744073709551615\nend_header\n")))),
            "face element lacks a vertex_indices list");
}

TEST(PlyRead, Polygons) {
  const std::string head = ascii("element vertex 5\n" + kXyz + "element face 2\n" + kFaceList + "end_header\n") +
                           "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 2 0\n";
  // A polygon of n corners gives n - 2 triangles around its first corner, in file order: three for
  // the pentagon, then two for the quad. Nothing in the mesh marks where one polygon ends.
  auto m = ply::read(bytes_of(head + "5 0 1 2 3 4\n4 0 1 2 3\n"));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->faces, (std::vector<Face>{{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 1, 2}, {0, 2, 3}}));
  // An index at the vertex count passes the reader; the mesh check reports it.
  auto out = ply::read(bytes_of(head + "3 0 1 5\n3 0 1 2\n"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->faces[0], (Face{0, 1, 5}));
  // vertex_index is accepted too, and a face element of count 0 keeps the faces.
  auto alt = ply::read(bytes_of(ascii("element vertex 3\n" + kXyz +
                                      "element face 1\nproperty list uchar uint vertex_index\n"
                                      "element face 0\nproperty float nothing\nend_header\n"
                                      "0 0 0 1 0 0 0 1 0 3 2 1 0\n")));
  ASSERT_TRUE(alt) << alt.error().message();
  // The whole body sits on one line: nine coordinates, then the list count 3 and the indices 2 1
  // 0, whose order is kept.
  EXPECT_EQ(alt->faces, (std::vector<Face>{{2, 1, 0}}));
}

TEST(PlyRead, AttributeRules) {
  struct Case {
    std::string props, values;
    // Empty when the properties do not make a full set; the mesh must then lack the attribute
    // altogether.
    std::optional<Rgba> color;
    std::optional<Vec3f> normal;
    // A repeated property overwrites the earlier value, so the row that declares x again gets 9
    // for x.
    Vec3f pos;
  };
  // The declared type picks the scale: floats run from 0 to 1 and are multiplied by 255 (0.5 gives
  // 127.5, rounded to 128), integers already run from 0 to 255. Results are clamped, so 1.2, 300
  // and 1000 give 255, while -0.1 and -5 give 0; nan also gives 0. An int property may hold 12.5
  // in ascii, which rounds to 13. A missing alpha reads as 255.
  const Case cases[] = {
      {"property float red\nproperty float green\nproperty float blue\n", "0.5 1.2 -0.1", Rgba{128, 255, 0, 255},
       std::nullopt, {1, 2, 3}},
      {"property uchar r\nproperty ushort g\nproperty short b\nproperty uchar a\n", "200 300 -5 7",
       Rgba{200, 255, 0, 7}, std::nullopt, {1, 2, 3}},
      {"property double diffuse_red\nproperty uint diffuse_green\nproperty int diffuse_blue\n", "nan 1000 12.5",
       Rgba{0, 255, 13, 255}, std::nullopt, {1, 2, 3}},
      {"property uchar red\nproperty uchar green\n", "1 2", std::nullopt, std::nullopt, {1, 2, 3}},
      {"property uchar alpha\n", "1", std::nullopt, std::nullopt, {1, 2, 3}},
      {"property float nx\nproperty float ny\n", "1 0", std::nullopt, std::nullopt, {1, 2, 3}},
      {"property float nz\nproperty float ny\nproperty float nx\n", "3 2 1", std::nullopt, Vec3f{1, 2, 3}, {1, 2, 3}},
      {"property float x\n", "9", std::nullopt, std::nullopt, {9, 2, 3}},
  };
  for (const Case& c : cases) {
    // Values are matched to properties by name and not by place: nz ny nx with 3 2 1 gives the
    // normal 1 2 3.
    auto m = ply::read(bytes_of(ascii("element vertex 1\n" + kXyz + c.props + "end_header\n1 2 3 " + c.values)));
    ASSERT_TRUE(m) << c.props << m.error().message();
    EXPECT_EQ(m->vertices[0], c.pos) << c.props;
    EXPECT_EQ(m->vertex_colors.has_value(), c.color.has_value()) << c.props;
    // The check above does not stop the test on a mismatch, so this guard keeps an empty optional
    // from being dereferenced.
    if (c.color && m->vertex_colors) {
      EXPECT_EQ((*m->vertex_colors)[0], *c.color) << c.props;
    }
    EXPECT_EQ(m->normals.has_value(), c.normal.has_value()) << c.props;
    if (c.normal && m->normals) {
      EXPECT_EQ((*m->normals)[0], *c.normal) << c.props;
    }
  }
  // x declared only as a list passes the name test and reads as 0.
  auto listx = ply::read(bytes_of(ascii("element vertex 1\nproperty list uchar float x\nproperty float y\n"
                                        "property float z\nend_header\n2 7 8 2 3")));
  ASSERT_TRUE(listx) << listx.error().message();
  // The list takes 2 as its length and 7 8 as its values, which leaves 2 and 3 for y and z.
  EXPECT_EQ(listx->vertices[0], (Vec3f{0, 2, 3}));
  // A later vertex element replaces the earlier one, attributes included.
  auto two = ply::read(bytes_of(ascii("element vertex 1\n" + kXyz + "property uchar red\nproperty uchar green\n"
                                      "property uchar blue\nelement vertex 2\n" + kXyz +
                                      "end_header\n1 1 1 5 5 5 2 2 2 3 3 3\n")));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->vertices, (std::vector<Vec3f>{{2, 2, 2}, {3, 3, 3}}));
  // The first element's colour 5 5 5 must not carry over to vertices that have none.
  EXPECT_FALSE(two->vertex_colors);
}

TEST(PlyRead, AsciiLayoutIsFree) {
  // Values wrap across lines; the body may end without a line feed; bytes
  // after the last element are ignored; "end_header" may end the input.
  auto m = ply::read(bytes_of(ascii("element vertex 2\n" + kXyz + "end_header\n1\n2 3\t4\r\n5\f6 junk")));
  ASSERT_TRUE(m) << m.error().message();
  // Spaces, tabs, line feeds, carriage returns and form feeds all separate values here.
  EXPECT_EQ(m->vertices, (std::vector<Vec3f>{{1, 2, 3}, {4, 5, 6}}));
  auto e = ply::read(bytes_of(ascii("element vertex 0\n" + kXyz + "end_header")));
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->vertices.empty());
}

TEST(PlyCloud, ReadDropsFacesAndAlpha) {
  auto c = ply::read_cloud(sample("binary_little_endian"));
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->points.size(), 4u);
  ASSERT_TRUE(c->colors && c->normals);
  // The sample's alpha of 128 has no place in an Rgb, so only the three channels are left.
  EXPECT_EQ((*c->colors)[1], (Rgb{10, 20, 30}));
  auto same = io::read_ply_bytes(sample("binary_little_endian"));
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, *c);
}

TEST(PlyWrite, MeshLayoutAndRoundTrip) {
  TriMesh m({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  m.normals = std::vector<Vec3f>{{0, 0, 1}, {0, 0, 1}, {0, 0, -1}};
  m.vertex_colors = std::vector<Rgba>{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
  // The header below has no property for labels, so they are lost in the file and expect drops
  // them before the comparison.
  m.vertex_labels = std::vector<uint16_t>{1, 2, 3};
  std::vector<uint8_t> out;
  ASSERT_TRUE(io::write_to(out, m, io::MeshFormat::Ply));
  const std::string header =
      "ply\nformat binary_little_endian 1.0\ncomment qv-mesh\nelement vertex 3\n"
      "property float x\nproperty float y\nproperty float z\n"
      "property float nx\nproperty float ny\nproperty float nz\n"
      "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n"
      "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
  // A vertex is 12 bytes of position, 12 of normal and 4 of colour, 28 in all. A face is one count
  // byte and three 4-byte indices, 13 in all.
  ASSERT_EQ(out.size(), header.size() + 3 * 28 + 13);
  EXPECT_EQ(std::string(out.begin(), out.begin() + header.size()), header);
  EXPECT_EQ(out[header.size() + 3 * 28], 3);
  auto back = ply::read(out);
  ASSERT_TRUE(back);
  TriMesh expect = m;
  expect.vertex_labels.reset();
  EXPECT_EQ(*back, expect);

  // With no faces the face element is still declared, with count 0, and an absent attribute leaves
  // no properties in the header.
  TriMesh bare({{1, 2, 3}}, {});
  out.clear();
  ASSERT_TRUE(io::write_to(out, bare, io::MeshFormat::Ply));
  const std::string text = text_of(out);
  EXPECT_NE(text.find("element face 0\nproperty list uchar int vertex_indices\nend_header\n"), std::string::npos);
  EXPECT_EQ(text.find("nx"), std::string::npos);
  auto b2 = ply::read(out);
  ASSERT_TRUE(b2);
  EXPECT_EQ(*b2, bare);
}

TEST(PlyWrite, PointCloud) {
  TempDir dir;
  PointCloud c = PointCloud::from_points({{1, 2, 3}, {4, 5, 6}});
  c.colors = std::vector<Rgb>{{1, 2, 3}, {4, 5, 6}};
  // One normal for two points: attribute lengths have to match the point count, and the write is
  // refused before a file is created.
  c.normals = std::vector<Vec3f>{{0, 0, 1}};
  auto bad = io::write_ply(c, dir.path / "bad.ply");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "attribute `normals` has 1 entries, expected 2");
  // With the normals gone, the short colour list is the one reported.
  c.normals.reset();
  c.colors->pop_back();
  EXPECT_EQ(io::write_ply(c, dir.path / "bad.ply").error().message(), "attribute `colors` has 1 entries, expected 2");
  EXPECT_TRUE(dir.names().empty());  // no empty file left behind

  c.colors->push_back({4, 5, 6});
  c.normals = std::vector<Vec3f>{{0, 0, 1}, {0, 1, 0}};
  ASSERT_TRUE(io::write_ply(c, dir.path / "cloud.ply"));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"cloud.ply"}));
  const auto data = read_all(dir.path / "cloud.ply");
  const std::string header =
      "ply\nformat binary_little_endian 1.0\ncomment qv-mesh\nelement vertex 2\n"
      "property float x\nproperty float y\nproperty float z\n"
      "property float nx\nproperty float ny\nproperty float nz\n"
      "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
  // 12 bytes of position, 12 of normal and 3 of colour. Unlike a mesh, a cloud has no alpha and no
  // face element.
  ASSERT_EQ(data.size(), header.size() + 2 * 27);
  EXPECT_EQ(std::string(data.begin(), data.begin() + header.size()), header);
  auto back = io::read_ply_bytes(data);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
}
