/*
 * Checks that ASCII and binary STL input turn into the same welded mesh, how the reader tells the
 * two formats apart, what it reports for damaged input, and the bytes the writer produces. STL
 * stores loose triangles, so shared vertices come back only through welding, which has tests of
 * its own for exact and tolerant keys. The last test compares the welder with a simple map-based
 * version on a large soup, under several thread counts.
 */
#include "qv_mesh/stl.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include <map>

#include "io_test_util.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qv_mesh/io.hpp"
#include "qv_mesh/weld.hpp"

using namespace qv_mesh;
using namespace qv_mesh::testing;
namespace stl = qv_mesh::io::stl;

namespace {

// The two triangles share the edge from 0 0 0 to 1 1 0, so their six corners weld to four
// vertices.
const std::vector<std::array<Vec3f, 3>> kQuad = {
    {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}},
    {{{0, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
};

// The same quad as kQuad, with keywords in mixed case, both kinds of line ending, numbers written
// as 1. and .0 and +0, and no line feed at the end.
constexpr std::string_view kAsciiQuad =
    "solid quad\n"
    "  facet normal 0 0 1\n"
    "    outer loop\n"
    "      vertex 0 0 0\n"
    "      vertex 1 0 0\n"
    "      vertex 1 1 0\n"
    "    endloop\n"
    "  endfacet\n"
    "  FACET NORMAL 0 0 1\r\n"
    "    Outer Loop\r\n"
    "      VERTEX 0 0 0\r\n"
    "      Vertex 1. 1 0\r\n"
    "      vertex .0 1e0 +0\n"
    "    endloop\n"
    "  endfacet\n"
    "endsolid quad";

void expect_quad(const TriMesh& m) {
  ASSERT_EQ(m.vertices.size(), 4u);
  EXPECT_EQ(m.vertices, (std::vector<Vec3f>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
  // Vertices are numbered by first use: the second triangle finds 0 and 2 already there and adds
  // only 3. The facet normals of the input are not kept.
  EXPECT_EQ(m.faces, (std::vector<Face>{{0, 1, 2}, {0, 2, 3}}));
  EXPECT_FALSE(m.normals || m.vertex_colors || m.vertex_labels || m.face_labels);
}

}  // namespace

TEST(StlRead, AsciiAndBinaryGiveTheSameWeldedMesh) {
  auto a = stl::read(bytes_of(kAsciiQuad), 0.0f);
  ASSERT_TRUE(a) << a.error().message();
  expect_quad(*a);
  auto b = stl::read(binary_stl(kQuad), 0.0f);
  ASSERT_TRUE(b) << b.error().message();
  expect_quad(*b);
}

TEST(StlRead, EmptyInputs) {
  auto a = stl::read(binary_stl({}), 0.0f);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->vertices.empty() && a->faces.empty());
  // The endsolid line is what makes an empty solid acceptable; "solid x" by itself is an error in
  // the test below.
  auto b = stl::read(bytes_of("solid a\nendsolid a\n"), 0.0f);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->faces.empty());
  // Both inputs are shorter than the 84 bytes that a binary header and count take, and neither has
  // the solid keyword.
  EXPECT_EQ(reason(stl::read({}, 0.0f)), "file too short to be an STL");
  EXPECT_EQ(reason(stl::read(bytes_of("hello"), 0.0f)), "file too short to be an STL");
}

TEST(StlRead, AsciiErrors) {
  struct Case {
    std::string text, reason;
  };
  // Line numbers start at 1 and count empty lines, and keywords are shown in lower case.
  // Coordinates must be plain decimal and finite as floats, so hex, a doubled sign, an exponent
  // without digits and 1e39 are refused. A byte that is not UTF-8 appears in the message as the
  // replacement character U+FFFD.
  const Case cases[] = {
      {"solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nColour 1 2 3\n", "line 5: unexpected keyword `colour`"},
      {"solid x\n\n  vertex 1 2\n", "line 3: bad vertex"},
      {"solid x\nvertex 1 nan 2\n", "line 2: bad vertex"},
      {"solid x\nvertex 1 inf 2\n", "line 2: bad vertex"},
      {"solid x\nvertex 1 1e39 2\n", "line 2: bad vertex"},
      {"solid x\nvertex 1 0x10 2\n", "line 2: bad vertex"},
      {"solid x\nvertex 1 +-1 2\n", "line 2: bad vertex"},
      {"solid x\nvertex 1 1e 2\n", "line 2: bad vertex"},
      {"solid x\nvertex 0 0 0\nvertex 1 0 0\nendsolid\n", "vertex count is not a multiple of 3"},
      {"solid x", "no facets found"},
      {"solid x\n\xC3\x28oops 1\n", "line 2: unexpected keyword `\xEF\xBF\xBD(oops`"},
  };
  for (const Case& c : cases) EXPECT_EQ(reason(stl::read(bytes_of(c.text), 0.0f)), c.reason) << c.text;
}

// Bare vertex lines are enough: three of them make a face without facet or loop lines around them.
TEST(StlRead, AsciiNumbers) {
  // Four numbers: the fourth is ignored; underflow reads as zero.
  auto m = stl::read(bytes_of("solid\nvertex 1 2 3 4\nvertex 1e-50 -2.5E+1 7\nvertex -0 0 0\nendsolid"), 0.0f);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->vertices[0], (Vec3f{1, 2, 3}));
  EXPECT_EQ(m->vertices[1], (Vec3f{0, -25, 7}));
}

TEST(StlRead, AsciiWindowAndByteOrderMark) {
  // "solid" must start within the first 512 bytes.
  std::string ok = std::string(507, ' ') + "solid x\nendsolid\n";
  // 507 spaces and the five letters of the keyword fill the 512 bytes exactly.
  EXPECT_TRUE(stl::read(bytes_of(ok), 0.0f));
  // One byte further and the data is read as binary. The count at offset 80 is then four line
  // feeds, 0x0A0A0A0A or 168430090, and (600 - 84) / 50 leaves room for 10 whole triangles.
  std::string late = std::string(508, '\n') + "solid x\nendsolid\n";
  late.resize(600, ' ');
  EXPECT_EQ(reason(stl::read(bytes_of(late), 0.0f)), "truncated binary STL: header announces 168430090 triangles, data holds 10");
  // A byte-order mark hides the keyword: long enough, the data is binary.
  std::string bom = "\xEF\xBB\xBFsolid x\nendsolid\n";
  EXPECT_EQ(reason(stl::read(bytes_of(bom), 0.0f)), "file too short to be an STL");
  // Header and count, one 50-byte triangle and 7 spare bytes.
  bom.resize(84 + 50 + 7, ' ');
  std::memset(bom.data() + 80, 0, 4);
  // The count is little-endian, so a 1 in its first byte means one triangle. The spaces that fill
  // that triangle read as finite floats.
  bom[80] = 1;
  auto m = stl::read(bytes_of(bom), 0.0f);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->faces.size(), 1u);
}

TEST(StlRead, BinaryWithSolidHeader) {
  // Exact size: binary without an ASCII attempt.
  auto exact = binary_stl(kQuad, "solid but binary");
  // Two triangles need 84 + 2 * 50 = 184 bytes, which is the size of the data, so the word solid
  // in the header does not matter.
  auto m = stl::read(exact, 0.0f);
  ASSERT_TRUE(m) << m.error().message();
  expect_quad(*m);
  // Extra bytes: the ASCII parse fails, the binary retry succeeds.
  auto extra = exact;
  extra.insert(extra.end(), {1, 2, 3});
  m = stl::read(extra, 0.0f);
  ASSERT_TRUE(m) << m.error().message();
  expect_quad(*m);
  // A zero count gives the ASCII error instead.
  auto empty = binary_stl({}, "solid x\nfacet\nbogus\n");
  // The ten spaces move the size off 84; at exactly 84 bytes the data would count as an empty
  // binary file.
  empty.insert(empty.end(), 10, ' ');
  EXPECT_EQ(reason(stl::read(empty, 0.0f)), "line 3: unexpected keyword `bogus`");
}

TEST(StlRead, BinaryCountsAndTruncation) {
  std::vector<std::array<Vec3f, 3>> nine(9, kQuad[0]);
  EXPECT_EQ(reason(stl::read(binary_stl(nine, "", 10), 0.0f)),
            "truncated binary STL: header announces 10 triangles, data holds 9");
  std::vector<std::array<Vec3f, 3>> three(3, kQuad[0]);
  // More data than announced is accepted, and the third triangle is ignored.
  auto m = stl::read(binary_stl(three, "", 2), 0.0f);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->faces.size(), 2u);
  // A count near 2^32 must not wrap: 84 + 50 * n is computed in 64 bits.
  EXPECT_EQ(reason(stl::read(binary_stl(kQuad, "", 0xFFFFFFFF), 0.0f)),
            "truncated binary STL: header announces 4294967295 triangles, data holds 2");
  // 50 * 85899346 is 2^32 + 4. With 84 added, a 32-bit size would wrap to 88, less than the 184
  // bytes present, and the count would pass.
  EXPECT_EQ(reason(stl::read(binary_stl(kQuad, "", 85899346), 0.0f)),
            "truncated binary STL: header announces 85899346 triangles, data holds 2");
  auto bad = kQuad;
  // The bad value sits in the last corner of the last triangle, so a check of the first triangle
  // alone would miss it.
  bad[1][2][1] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(reason(stl::read(binary_stl(bad), 0.0f)), "non-finite vertex coordinate");
  bad[1][2][1] = -std::numeric_limits<float>::infinity();
  EXPECT_EQ(reason(stl::read_binary(binary_stl(bad))), "non-finite vertex coordinate");
}

TEST(Weld, ExactKeys) {
  const float next = std::nextafter(1.0f, 2.0f);
  std::vector<Vec3f> soup = {{0.0f, 1, 0}, {1, 0, 0}, {1, 1, 0},   //
                             {-0.0f, 1, 0}, {next, 0, 0}, {1, 1, 0},  //
                             {5, 5, 5}, {5, 5, 5}, {5, 5, 5},       //
                             {9, 9, 9}};                             // leftover corner
  // Zero, negative and NaN tolerances all mean exact welding.
  for (float tol : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    TriMesh m = io::weld::weld_soup(soup, tol);
    EXPECT_EQ(m.vertices, (std::vector<Vec3f>{{0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {next, 0, 0}, {5, 5, 5}}));
    // 0.0f and -0.0f share vertex 0, while next, one bit above 1, gets its own vertex 3. The
    // triangle with three equal corners is kept as 4 4 4, and the tenth corner makes no face and
    // no vertex.
    EXPECT_EQ(m.faces, (std::vector<Face>{{0, 1, 2}, {0, 3, 2}, {4, 4, 4}}));
    EXPECT_FALSE(std::signbit(m.vertices[0][0]));  // first corner's position is kept
  }
}

TEST(Weld, TolerantKeysRoundToCells) {
  // Diagonal 10 (box 6 x 8 x 0) and tolerance 0.01 give cells of 0.1.
  std::vector<Vec3f> soup = {{0, 0, 0}, {6, 8, 0}, {1.04f, 0, 0},  //
                             {1.06f, 0, 0}, {0.96f, 0.01f, 0}, {1.16f, 0, 0}};
  TriMesh m = io::weld::weld_soup(soup, 0.01f);
  // 1.04 -> cell 10, 1.06 -> 11, 0.96 -> 10, 1.16 -> 12.
  EXPECT_EQ(m.vertices.size(), 5u);
  // Cells decide, not distance: 0.96 joins vertex 2 although it is 0.08 away from 1.04, while
  // 1.06, only 0.02 away, falls in the next cell and becomes vertex 3.
  EXPECT_EQ(m.faces, (std::vector<Face>{{0, 1, 2}, {3, 2, 4}}));
  EXPECT_EQ(m.vertices[2], (Vec3f{1.04f, 0, 0}));
  // All corners equal: the diagonal is 0, exact welding.
  TriMesh same = io::weld::weld_soup(std::vector<Vec3f>(3, Vec3f{1, 1, 1}), 0.5f);
  // The cell size would be 0.5 * 0, which cannot be divided by. The collapsed triangle is still
  // kept.
  EXPECT_EQ(same.faces, (std::vector<Face>{{0, 0, 0}}));
  EXPECT_TRUE(io::weld::weld_soup({}, 0.5f).vertices.empty());
}

TEST(StlWrite, LayoutAndRoundTrip) {
  TriMesh m({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 2, 2}, {7, 7, 7}}, {{0, 1, 2}, {0, 3, 3}});
  // Stored normals are not written: the first facet below has 0 0 1, which follows from its
  // corners, and not 9 9 9.
  m.normals = std::vector<Vec3f>(5, Vec3f{9, 9, 9});
  m.vertex_labels = std::vector<uint16_t>(5, 11);
  std::vector<uint8_t> out;
  ASSERT_TRUE(io::write_to(out, m, io::MeshFormat::Stl));
  ASSERT_EQ(out.size(), 84u + 2 * 50);
  // The 26 characters of text are padded with spaces to 80. They do not begin with solid, which
  // would mark the data as possible ASCII.
  EXPECT_EQ(std::string(out.begin(), out.begin() + 80),
            "Quorvex qv-mesh binary STL" + std::string(80 - 26, ' '));
  uint32_t count;
  std::memcpy(&count, out.data() + 80, 4);
  EXPECT_EQ(count, 2u);
  float facet[12];
  std::memcpy(facet, out.data() + 84, 48);
  // A record is the normal and three corners, 12 floats or 48 bytes, then two attribute bytes that
  // are zero here (offsets 132 and 133). The second record therefore starts at 84 + 50 = 134.
  EXPECT_EQ(std::vector<float>(facet, facet + 12), (std::vector<float>{0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0}));
  std::memcpy(facet, out.data() + 134, 12);
  EXPECT_EQ(std::vector<float>(facet, facet + 3), (std::vector<float>{0, 0, 0}));  // degenerate face
  EXPECT_EQ(out[132], 0);
  EXPECT_EQ(out[133], 0);

  auto back = stl::read(out, 0.0f);
  ASSERT_TRUE(back);
  // Merged by exact position, numbered by first use; unused vertex 4 is gone.
  EXPECT_EQ(back->vertices, (std::vector<Vec3f>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 2, 2}}));
  // The indices survive unchanged only because vertices 0 to 3 are already in order of first use.
  EXPECT_EQ(back->faces, m.faces);

  std::vector<uint8_t> empty;
  ASSERT_TRUE(io::write_to(empty, TriMesh{}, io::MeshFormat::Stl));
  EXPECT_EQ(empty.size(), 84u);
  EXPECT_EQ(empty[80] | empty[81] | empty[82] | empty[83], 0);
}

TEST(Weld, LargeSoupMatchesFirstAppearanceForAnyThreadCount) {
  // Enough corners for several shards and pieces; corners drawn from a small
  // pool, some nudged within the tolerant cell or by one bit.
  std::vector<Vec3f> pool;
  uint32_t x = 7;
  // Unsigned arithmetic wraps, so the fixed seed gives the same soup on each run.
  auto next = [&] { return x = x * 1664525u + 1013904223u; };
  for (int i = 0; i < 5000; ++i)
    pool.push_back({float(next() % 1000) * 0.1f, float(next() % 1000) * 0.1f, float(next() % 1000) * 0.1f});
  std::vector<Vec3f> soup;
  for (int i = 0; i < 3 * 30000; ++i) {
    Vec3f p = pool[next() % pool.size()];
    // About one corner in seven moves up by a single bit in x, which exact keys must tell apart.
    if (next() % 7 == 0) p[0] = std::nextafter(p[0], 1000.0f);
    soup.push_back(p);
  }
  soup.push_back({1, 2, 3});  // leftover corner
  for (float tol : {0.0f, 1e-5f}) {
    // Reference: keys in a map, vertices in order of first appearance.
    const auto box = *Aabb::from_points(soup);
    // The box includes the leftover corner, and the diagonal is worked out in float before it is
    // widened. A slightly different eps would move the cell borders and could change the
    // numbering.
    const float dx = box.max[0] - box.min[0], dy = box.max[1] - box.min[1], dz = box.max[2] - box.min[2];
    const double eps = double(std::sqrt(dx * dx + dy * dy + dz * dz)) * double(tol);
    std::map<std::array<int64_t, 3>, uint32_t> ids;
    TriMesh ref;
    for (size_t t = 0; t < soup.size() / 3; ++t) {
      Face f;
      for (int j = 0; j < 3; ++j) {
        const Vec3f& p = soup[3 * t + j];
        std::array<int64_t, 3> k;
        // Adding 0.0f turns -0.0f into 0.0f, so both zeros give the same bits in the exact key.
        for (int a = 0; a < 3; ++a)
          k[a] = tol > 0 ? int64_t(std::round(double(p[a]) / eps)) : int64_t(std::bit_cast<uint32_t>(p[a] + 0.0f));
        // emplace leaves an existing entry alone, so the first corner with a key sets both the
        // number and the position.
        auto [it, fresh] = ids.emplace(k, uint32_t(ref.vertices.size()));
        if (fresh) ref.vertices.push_back(p);
        f[j] = it->second;
      }
      ref.faces.push_back(f);
    }
    // Each run must match the reference in numbering as well as in positions, so the result may
    // not depend on how the work is split.
    const auto runs = qv_jobs::under_thread_counts([&] { return io::weld::weld_soup(soup, tol); });
    for (const TriMesh& m : runs) {
      EXPECT_EQ(m.vertices, ref.vertices) << tol;
      EXPECT_EQ(m.faces, ref.faces) << tol;
    }
    // Exact keys give at most two positions for each of the 5000 pool points, plain and nudged. In
    // the tolerant run the cells are about 0.0017 wide, far more than a one-bit step, so a nudged
    // point is expected to share its original's cell.
    EXPECT_LT(ref.vertices.size(), tol > 0 ? 5001u : 10001u);
  }
}
