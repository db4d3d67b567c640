/*
 * Pins the QVM1 byte layout by comparing hand-built blobs with what encode writes, then checks
 * that decode restores a mesh bit for bit and names the right fault in damaged input. A blob is a
 * fixed header, a table of attribute kinds, positions, faces and then the attribute blocks in
 * table order. Bytes and header build both the expected and the damaged blobs, and error_of turns
 * a decode result into text for the table of faults.
 */
#include "qv_mesh/qvm.hpp"

#include <bit>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "fixtures.hpp"

using namespace qv_mesh;

namespace {

// Little-endian blob builder.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& raw(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& u32(uint32_t v) {
    // Shifting out the low byte first gives the same bytes whatever the host's byte order.
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  Bytes& u16(uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
    return *this;
  }
  // Copies the bit pattern, so NaN payloads and the sign of zero survive.
  Bytes& f32(float v) { return u32(std::bit_cast<uint32_t>(v)); }
  Bytes& zeros(size_t n) {
    b.resize(b.size() + n);
    return *this;
  }
};

Bytes header(uint32_t nv, uint32_t nf, std::vector<uint32_t> table) {
  Bytes h;
  // Five 4-byte fields make 20 bytes, with the table length at offset 16; each table entry adds 4.
  h.raw("QVM1").u32(1).u32(nv).u32(nf).u32(uint32_t(table.size()));
  for (uint32_t k : table) h.u32(k);
  return h;
}

std::string error_of(const std::vector<uint8_t>& blob) {
  auto r = qvm::decode(blob);
  return r ? "ok" : r.error().message();
}

TriMesh labelled() {
  TriMesh m = test::cube();
  m.update_normals();
  // One label per vertex (8) and, below, one per face (12), with distinct values so that a shifted
  // or swapped block shows up. 65535 is the top of the uint16 range.
  m.vertex_labels = std::vector<uint16_t>{0, 11, 12, 13, 21, 22, 23, 65535};
  m.face_labels = std::vector<uint16_t>(12);
  for (uint16_t i = 0; i < 12; ++i) (*m.face_labels)[i] = uint16_t(100 + i);
  return m;
}

}  // namespace

TEST(Qvm, EmptyMeshLayout) {
  const auto blob = qvm::encode(TriMesh{});
  EXPECT_EQ(blob, header(0, 0, {}).b);
  auto m = qvm::decode(blob);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, TriMesh{});
}

TEST(Qvm, AttributeTableAndOrder) {
  TriMesh m({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {{0, 1, 2}});
  m.face_labels = std::vector<uint16_t>{0x0102};
  // Kind 3 is face labels; kind 1, added below, is normals and comes before it in both the table
  // and the body.
  Bytes want = header(3, 1, {3});
  for (float v : {1, 2, 3, 4, 5, 6, 7, 8, 9}) want.f32(v);
  want.u32(0).u32(1).u32(2).u16(0x0102);
  EXPECT_EQ(qvm::encode(m), want.b);

  m.normals = std::vector<Vec3f>{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
  const auto blob = qvm::encode(m);
  Bytes both = header(3, 1, {1, 3});
  EXPECT_TRUE(std::equal(both.b.begin(), both.b.end(), blob.begin()));
  // 36 bytes of positions and 12 of face indices lie between the table and the normals.
  const size_t normals_at = both.b.size() + 36 + 12;
  EXPECT_EQ(blob.size(), normals_at + 36 + 2);
  EXPECT_EQ(blob[normals_at + 8 + 3], 0x3f);  // high byte of 1.0f, first normal's z
  // The label 0x0102 closes the blob low byte first, as 02 01.
  EXPECT_EQ(blob[blob.size() - 2], 0x02);
}

TEST(Qvm, RoundTripIsBitExact) {
  TriMesh m = labelled();
  (*m.normals)[3] = {std::bit_cast<float>(0x7fc01234u), -0.0f, std::numeric_limits<float>::infinity()};
  m.vertices[2][0] = -0.0f;
  const auto blob = qvm::encode(m);
  // Header 20, three table entries 12, 8 positions 96, 12 faces 144, 8 normals 96, vertex labels
  // 16, face labels 24.
  EXPECT_EQ(blob.size(), 20 + 12 + 96 + 144 + 96 + 16 + 24);
  auto back = qvm::decode(blob);
  ASSERT_TRUE(back);
  // Raw bytes are compared because == would fail on the NaN and would take -0.0f for 0.0f.
  EXPECT_EQ(std::memcmp(back->vertices.data(), m.vertices.data(), 96), 0);
  EXPECT_EQ(std::memcmp(back->normals->data(), m.normals->data(), 96), 0);
  EXPECT_EQ(back->faces, m.faces);
  EXPECT_EQ(back->vertex_labels, m.vertex_labels);
  EXPECT_EQ(back->face_labels, m.face_labels);
  EXPECT_EQ(qvm::encode(*back), blob);

  for (const TriMesh& plain : {test::cube(), test::torus()}) {
    auto p = qvm::decode(qvm::encode(plain));
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, plain);
  }
}

TEST(Qvm, ColoursIgnoredSignedZeroNot) {
  TriMesh a = test::cube();
  TriMesh b = a;
  b.vertex_colors = std::vector<Rgba>(8, Rgba{1, 2, 3, 4});
  // Colours are not part of the format: they do not change the bytes and do not come back from
  // decode.
  EXPECT_EQ(qvm::encode(a), qvm::encode(b));
  EXPECT_FALSE(qvm::decode(qvm::encode(b))->vertex_colors);
  b = a;
  b.vertices[0][1] = -0.0f;
  EXPECT_NE(qvm::encode(a), qvm::encode(b));
}

TEST(Qvm, DecodeErrors) {
  const auto good = qvm::encode(labelled());
  auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + n); };
  auto with_attrs = [](std::vector<uint32_t> table, size_t body) {
    Bytes b = header(3, 1, std::move(table));
    // One triangle with valid indices, then the given number of zero bytes where the attribute
    // blocks go.
    b.zeros(36).u32(0).u32(1).u32(2).zeros(body);
    return b.b;
  };
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  Bytes v2;
  v2.raw("QVM1").u32(2).u32(0).u32(0).u32(0);
  Bytes attrs4 = header(0, 0, {});
  // Patches the low byte of the table length. No entries follow, so the length is refused before
  // the table is read.
  attrs4.b[16] = 4;
  Bytes attrs5 = attrs4;
  attrs5.b[16] = 5;
  Bytes huge;
  // 4,000,000,000 positions of 12 bytes would take 48 GB, and only 80 bytes follow.
  huge.raw("QVM1").u32(1).u32(4'000'000'000u).u32(0).u32(0).zeros(80);
  Bytes huge_faces;
  huge_faces.raw("QVM1").u32(1).u32(0).u32(0xffffffffu).u32(0).zeros(80);
  Bytes huge_labels = header(3, 1, {2});
  huge_labels.zeros(36).u32(0).u32(1).u32(2);
  // Kind 4 is unknown, but the faces before it are a byte short, so truncation is met first and
  // reported.
  std::vector<uint8_t> faces_cut = with_attrs({4}, 0);
  faces_cut.pop_back();
  Bytes bad_index = header(3, 1, {});
  bad_index.zeros(36).u32(0).u32(3).u32(1);

  // Faults are reported in reading order. With the table {1, 4}, 36 bytes fill the normals of
  // three vertices and the unknown kind 4 is reached; with 35 the normals run out first.
  const std::pair<std::vector<uint8_t>, std::string> cases[] = {
      {{}, "invalid QVM1 data: truncated data"},
      {cut(3), "invalid QVM1 data: truncated data"},
      {Bytes{}.raw("QVM0").u32(1).b, "invalid QVM1 data: bad magic"},
      {cut(6), "invalid QVM1 data: truncated data"},
      {cut(12), "invalid QVM1 data: truncated data"},
      {cut(18), "invalid QVM1 data: truncated data"},
      {cut(21), "invalid QVM1 data: truncated data"},
      {v2.b, "invalid QVM1 data: unsupported version 2"},
      {attrs4.b, "invalid QVM1 data: too many attributes"},
      {attrs5.b, "invalid QVM1 data: too many attributes"},
      {header(0, 0, {2, 2}).b, "invalid QVM1 data: attribute table not strictly increasing"},
      {header(0, 0, {3, 1}).b, "invalid QVM1 data: attribute table not strictly increasing"},
      {faces_cut, "invalid QVM1 data: truncated data"},
      {with_attrs({1, 4}, 36), "invalid QVM1 data: unknown attribute kind 4"},
      {with_attrs({4}, 0), "invalid QVM1 data: unknown attribute kind 4"},
      {with_attrs({1, 4}, 35), "invalid QVM1 data: truncated data"},
      {longer, "invalid QVM1 data: trailing bytes"},
      {cut(good.size() - 1), "invalid QVM1 data: truncated data"},
      {huge.b, "invalid QVM1 data: truncated data"},
      {huge_faces.b, "invalid QVM1 data: truncated data"},
      {huge_labels.b, "invalid QVM1 data: truncated data"},
      {bad_index.b, "triangle 0 references vertex 3, but the mesh has 3 vertices"},
  };
  for (const auto& [blob, text] : cases) EXPECT_EQ(error_of(blob), text) << blob.size() << " bytes";

  const auto e = qvm::decode(v2.b).error();
  EXPECT_EQ(e.kind, MeshErrorKind::Format);
  EXPECT_EQ(e.format, "QVM1");
  EXPECT_EQ(e.reason, "unsupported version 2");
  // A bad index has its own error, not a Format one: triangle 0 uses vertex 3, while three
  // vertices allow 0 to 2.
  EXPECT_EQ(qvm::decode(bad_index.b).error(), MeshError::index_out_of_range(0, 3, 3));
}

TEST(Qvm, CheckedEncodeOfOrdinaryMesh) {
  auto r = qvm::try_encode(labelled());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, qvm::encode(labelled()));
}
