/*
 * Pins down tooth numbers and mesh blob references as values, as text and as JSON. Tooth numbers
 * enter through a checked factory, and its error text is expected unchanged when the bad number
 * arrives as JSON. Blob references are derived from encoded mesh bytes, so the store test reuses
 * the refs returned by its own inserts and depends on the order of inserting, retaining and
 * inserting again.
 */
#include <gtest/gtest.h>

#include <map>

#include "qv_case/blob.hpp"
#include "qv_case/fdi.hpp"
#include "qv_mesh/qvm.hpp"
#include "fixtures.hpp"

namespace {

using qv_case::BlobRef;
using qv_case::BlobStore;
using qv_case::Fdi;

using qv_case_test::tri;

TEST(Fdi, Validity) {
  for (unsigned n : {11, 18, 21, 28, 31, 38, 41, 48, 51, 55, 61, 65, 71, 75, 81, 85}) EXPECT_TRUE(Fdi::try_from(n)) << n;
  for (unsigned n : {0, 9, 10, 19, 20, 49, 50, 56, 59, 60, 86, 89, 90, 91, 99, 255}) {
    auto f = Fdi::try_from(static_cast<uint8_t>(n));
    ASSERT_FALSE(f) << n;
    EXPECT_EQ(f.error().message(), "invalid FDI tooth number: " + std::to_string(n));
  }
  int valid = 0;
  // Walks the whole uint8_t range: 4 permanent quadrants of 8 teeth and 4 deciduous quadrants of 5
  // give 32 + 20 = 52.
  for (unsigned n = 0; n < 256; ++n) valid += Fdi::is_valid(n);
  EXPECT_EQ(valid, 52);
  auto up = Fdi::permanent_arch(true), low = Fdi::permanent_arch(false);
  // Indexes 7 and 8 lie on either side of the midline, where the quadrant changes: 11 to 21 above,
  // 41 to 31 below.
  EXPECT_EQ(up[0].get(), 18);
  EXPECT_EQ(up[7].get(), 11);
  EXPECT_EQ(up[8].get(), 21);
  EXPECT_EQ(up[15].get(), 28);
  EXPECT_EQ(low[7].get(), 41);
  EXPECT_EQ(low[8].get(), 31);
  EXPECT_EQ(Fdi::try_from(51)->to_string(), "51");
  EXPECT_EQ(Fdi::try_from(51)->debug(), "Fdi(51)");
}

TEST(Fdi, Json) {
  using M = std::map<Fdi, double>;
  auto m = qv_json::from_text<M>(R"({"21": 1.0, "11": 2.0})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->begin()->first.get(), 11);
  EXPECT_EQ(*qv_json::to_text(*m), R"({"11":2.0,"21":1.0})");
  EXPECT_EQ(qv_json::from_text<Fdi>("19").error().message(), "invalid FDI tooth number: 19");
  EXPECT_EQ(qv_json::from_text<M>(R"({"19": 1})").error().message(), "invalid FDI tooth number: 19");
  // The quoted "11" fails as a value although the same text is accepted as a map key above; 256 is
  // one past uint8_t.
  for (const char* bad : {"11.5", "-11", "\"11\"", "256", "null"}) EXPECT_FALSE(qv_json::from_text<Fdi>(bad)) << bad;
  EXPECT_EQ(*qv_json::to_text(std::vector<std::pair<Fdi, double>>{{*Fdi::try_from(11), 0.25}}), "[[11,0.25]]");
  // The result is the path to the NaN: map key 21, field q, element 0.
  std::map<Fdi, qv_case::Pose> poses{{*Fdi::try_from(21), qv_case::Pose{{0, 0, 0}, {std::nan(""), 0, 0, 1}}}};
  EXPECT_EQ(qv_json::find_non_finite(poses), "[21].q[0]");
}

TEST(BlobRef, HexForms) {
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  auto r = BlobRef::from_hex(upper);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->to_hex(), "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  EXPECT_EQ(r->debug(), "BlobRef(0123456789ab)");
  std::string multibyte = upper.substr(0, 62) + "é";  // 64 bytes, 63 characters
  // Four of these are exactly 64 bytes long (the trailing g, the multibyte one, the leading space
  // and the 0x prefix), so a length check alone would let them through.
  for (const std::string& bad : {upper.substr(0, 63), upper + "0", upper.substr(0, 63) + "g", multibyte,
                                 " " + upper.substr(1), "0x" + upper.substr(2)}) {
    auto e = BlobRef::from_hex(bad);
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().text, bad);
  }
  EXPECT_EQ(BlobRef::from_hex("abc").error().message(), "invalid blob reference: \"abc\"");
  EXPECT_EQ(qv_json::read<BlobRef>(qv_json::Value("abc")).error().message(), "invalid blob reference: \"abc\"");
  EXPECT_EQ(qv_json::read<BlobRef>(qv_json::Value(5)).error().message(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(*qv_json::read<std::optional<BlobRef>>(qv_json::Value(nullptr)), std::nullopt);
  EXPECT_EQ(*qv_json::read<BlobRef>(qv_json::Value(upper)), *r);
}

TEST(BlobStore, ContentAddressed) {
  BlobStore store;
  auto a = std::make_shared<const qv_mesh::TriMesh>(tri());
  BlobRef ra = store.insert_arc(a);
  EXPECT_EQ(ra, BlobRef::of_bytes(qv_mesh::qvm::encode(*a)));
  auto a2 = std::make_shared<const qv_mesh::TriMesh>(tri());
  EXPECT_EQ(store.insert_arc(a2), ra);
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.get(ra), a);  // the first pointer stays

  // Vertex colours do not enter the reference: the coloured triangle gets the same ref as the
  // plain one.
  qv_mesh::TriMesh colored = tri();
  colored.vertex_colors = std::vector<qv_mesh::Rgba>{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 9, 9, 9}};
  EXPECT_EQ(BlobRef::of_mesh(colored), ra);

  BlobRef rb = store.insert(tri(1));
  EXPECT_NE(rb, ra);
  // Which hash is smaller is not known here, so min and max supply the sorted order that the debug
  // text uses.
  EXPECT_EQ(store.debug(), "BlobStore { blobs: [" + std::min(ra, rb).debug() + ", " + std::max(ra, rb).debug() + "] }");
  store.retain_only({rb});
  EXPECT_FALSE(store.contains(ra));
  auto miss = store.require(ra);
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().message(), "missing blob " + ra.to_hex());
  // With ra dropped above, the slot is free again, so this time a2 becomes the stored pointer
  // instead of a.
  store.insert_verified(ra, a2);
  EXPECT_EQ(store.get(ra), a2);
  store.retain_only({});
  EXPECT_EQ(store.size(), 0u);
}

}  // namespace
