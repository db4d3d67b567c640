/*
 * Exercises the case record and the state built around it. The record tests write and read JSON
 * through qv_json and compare exact text or error messages, then cover look-ups and the search for
 * non-finite numbers. The state tests work in memory: they set modules on a CaseState, ask for
 * them by type, collect blob references and check that copies are independent. The local scan
 * helper gives each scan a new random id.
 */
#include <gtest/gtest.h>

#include "qv_case/case.hpp"
#include "qv_case/finite.hpp"
#include "qv_case/module.hpp"
#include "fixtures.hpp"
#include "test_module.hpp"

namespace {

using namespace qv_case;

using qv_case_test::kNan;
const std::string kHex(64, 'a');

Scan scan(ScanRole role, std::string name, const BlobRef& mesh = {}) {
  Scan s;
  s.id = Uuid::new_v4();
  s.role = role;
  s.source_name = std::move(name);
  s.mesh = mesh;
  return s;
}

// The expected text is built around a.id because each new case gets a random id.
TEST(CaseRecord, NewCaseJson) {
  Case a = Case::make(""), b = Case::make("");
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(*qv_json::to_text(a), R"({"id":")" + a.id.to_string() +
                                      R"(","patient_code":"","case_id":"","notes":"","jaws":"both","scans":[],)"
                                      R"("world_frame":{"from_case":{"t":[0.0,0.0,0.0],"q":[0.0,0.0,0.0,1.0]}}})");
  auto v = qv_json::to_value(a);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->begin().key(), "case_id");  // a generic value sorts its keys
}

// The input has an unknown member at each level: x in the poses, future in the scan, y in the
// frame and z in the case. They are skipped. The absent case_id, notes, jaws and role_source take
// their defaults.
TEST(CaseRecord, ReadDefaultsAndRoundTrip) {
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const std::string pose = R"({"t":[0,0,0],"q":[0,0,0,1],"x":1})";
  const std::string scan_json = R"({"id":")" + id + R"(","role":"lower","source_name":"l.stl","source_units":"cm",)" +
                                R"("import_xform":)" + pose + R"(,"mesh":")" + kHex + R"(","future":[1]})";
  const std::string text = R"({"patient_code":"P","id":")" + id + R"(","scans":[)" + scan_json +
                           R"(],"world_frame":{"from_case":)" + pose + R"(,"y":2},"z":{}})";
  auto c = qv_json::from_text<Case>(text);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->case_id, "");
  EXPECT_EQ(c->jaws, Jaws::Both);
  ASSERT_EQ(c->scans.size(), 1u);
  EXPECT_EQ(c->scans[0].role_source, RoleSource::Explicit);
  EXPECT_EQ(c->scans[0].source_units, Units::Centimeters);
  auto written = qv_json::to_text(*c);
  EXPECT_NE(written->find(R"("case_id":"","notes":"","jaws":"both")"), std::string::npos);
  // Compares records rather than text, since the unknown members are gone and whole coordinates
  // are written as 0.0.
  EXPECT_EQ(*qv_json::from_text<Case>(*written), *c);
}

// A bad value is reported before a missing field: a scan holding just "role":"Upper" fails on the
// variant, not on its absent id. Of several missing fields one is named, so the first row reports
// id although world_frame is absent too. A null is refused where an absent member would take its
// default. An array is read as fields by position, which is why [1] fails on the id.
TEST(CaseRecord, ReadErrors) {
  const std::string wf = R"("world_frame":{"from_case":{"t":[0,0,0],"q":[0,0,0,1]}})";
  struct Row {
    std::string text;
    std::string error;
  };
  const Row rows[] = {
      {R"({"patient_code":"P","scans":[]})", "missing field `id`"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","patient_code":"P",)" + wf + "}", "missing field `scans`"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","patient_code":"P","case_id":null,"scans":[],)" + wf + "}",
       "invalid type: null, expected a string"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","patient_code":"P","jaws":"Both","scans":[],)" + wf + "}",
       "unknown variant `Both`, expected one of `upper`, `lower`, `both`"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","patient_code":"P","scans":[{"role":"Upper"}],)" + wf + "}",
       "unknown variant `Upper`, expected one of `upper`, `lower`, `bite`"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","patient_code":"P","scans":[{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","role":"bite"}],)" +
           wf + "}",
       "missing field `source_name`"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","patient_code":"P","scans":[{"role_source":7}],)" + wf + "}",
       "invalid type: integer `7`, expected string or map"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","patient_code":"P","scans":[{"source_units":"inch"}],)" + wf +
           "}",
       "unknown variant `inch`, expected one of `m`, `cm`, `mm`, `um`"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","patient_code":"P","scans":[{"mesh":"abc"}],)" + wf + "}",
       "invalid blob reference: \"abc\""},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","patient_code":"P","scans":{},)" + wf + "}",
       "invalid type: map, expected a sequence"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","patient_code":"P","scans":[],"world_frame":[]})",
       "invalid length 0, expected struct WorldFrame with 1 element"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})",
       "duplicate field `id`"},
      {R"([1])", "invalid type: integer `1`, expected a formatted UUID string"},
      {R"("case")", "invalid type: string \"case\", expected struct Case"},
  };
  for (const Row& r : rows) {
    auto c = qv_json::from_text<Case>(r.text);
    ASSERT_FALSE(c) << r.text;
    EXPECT_EQ(c.error().message(), r.error) << r.text;
  }
}

// The list is assigned directly and stays unsorted. scan() gives the first match in list order,
// scans_of() keeps that order, and a role or id without a match gives nullptr.
TEST(CaseRecord, LookUps) {
  Case c = Case::make("x");
  c.scans = {scan(ScanRole::Bite, "b1"), scan(ScanRole::Upper, "u"), scan(ScanRole::Bite, "b2")};
  EXPECT_EQ(c.scan(ScanRole::Bite)->source_name, "b1");
  auto bites = c.scans_of(ScanRole::Bite);
  ASSERT_EQ(bites.size(), 2u);
  EXPECT_EQ(bites[1]->source_name, "b2");
  EXPECT_EQ(c.scan(ScanRole::Lower), nullptr);
  EXPECT_EQ(c.scan_by_id(c.scans[1].id)->source_name, "u");
  EXPECT_EQ(c.scan_by_id(Uuid::new_v4()), nullptr);
}

TEST(CaseRecord, NonFinitePaths) {
  Case c = Case::make("x");
  EXPECT_EQ(find_non_finite(c), std::nullopt);
  c.scans = {scan(ScanRole::Upper, "u"), scan(ScanRole::Lower, "l")};
  // A huge value and a negative zero are still finite.
  c.scans[0].import_xform.t = {1e308, -0.0, 0};
  EXPECT_EQ(find_non_finite(c), std::nullopt);
  c.world_frame.from_case.q[3] = INFINITY;
  EXPECT_EQ(find_non_finite(c), "world_frame.from_case.q[3]");
  // The frame keeps its infinity, but scans are searched before the frame and t before q, so the
  // path changes to this one.
  c.scans[1].import_xform.t[2] = kNan;
  c.scans[1].import_xform.q[0] = kNan;
  EXPECT_EQ(find_non_finite(c), "scans[1].import_xform.t[2]");
  std::map<ScanRole, Pose> by_role{{ScanRole::Upper, Pose{{kNan, 0, 0}, {0, 0, 0, 1}}}};
  EXPECT_EQ(find_non_finite(by_role), "[\"upper\"].t[0]");
}

TEST(CaseState, ModulesAndReferences) {
  CaseState st(Case::make(""));
  EXPECT_EQ(st.approx_bytes_without_blobs(), 248u);
  BlobRef shared = BlobRef::of_bytes(std::vector<uint8_t>{1});
  st.case_.scans = {scan(ScanRole::Upper, "u", shared), scan(ScanRole::Lower, "l", shared)};
  // Two scans that name one mesh give one reference.
  EXPECT_EQ(st.referenced_blobs().size(), 1u);
  EXPECT_EQ(st.approx_bytes_without_blobs(), 248u + 2 * 136u);

  auto doc = qv_json::parse(R"({"a":1})");
  st.set_module("zeta", ModuleState::make<OpaqueModuleData>(7, *doc));
  // The compact text {"a":1} is 7 characters long; that the schema version is also 7 has no
  // bearing on it.
  EXPECT_EQ(st.module("zeta")->data().approx_bytes(), 7u);
  EXPECT_TRUE(st.module("zeta")->is_opaque());
  EXPECT_EQ(st.module_data<OpaqueModuleData>("zeta")->schema_version(), 7u);
  // Asking for a type other than the stored one gives nullptr.
  EXPECT_EQ(st.module_data<qv_case_test::TestModule>("zeta"), nullptr);

  qv_case_test::TestModule m;
  m.meshes = {BlobRef::of_bytes(std::vector<uint8_t>{2})};
  st.set_module("aligners", ModuleState::make<qv_case_test::TestModule>(m));
  st.set_module("aligners", ModuleState::make<qv_case_test::TestModule>(qv_case_test::TestModule{}));
  EXPECT_TRUE(st.module_data<qv_case_test::TestModule>("aligners")->meshes.empty());  // the second one is kept
  EXPECT_EQ(st.module_data<qv_case_test::TestModule>("zeta"), nullptr);
  EXPECT_FALSE(st.module("aligners")->is_opaque());

  // Copies of a state are deep for module states.
  CaseState copy = st;
  copy.module_data_mut<qv_case_test::TestModule>("aligners")->meshes.push_back(shared);
  EXPECT_TRUE(st.module_data<qv_case_test::TestModule>("aligners")->meshes.empty());
  EXPECT_EQ(st.module("missing"), nullptr);
}

// The document holds one digest as an array element, in upper case as a member value, and as a
// member name, plus a value with a z in it. Two references come back, the nested one and the
// upper-case one: member names are not searched, z is not a hex digit and "short" has the wrong
// length. The two are equal and still both listed, so repeats are not merged.
TEST(OpaqueModuleData, ReferenceWalkAndCopies) {
  std::string lower(64, '0');
  // The digest needs letters, or its upper-case form would be the same text.
  lower.replace(0, 4, "abcd");
  std::string upper = lower;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string z = lower;
  z[5] = 'z';
  auto doc = qv_json::parse(R"({"a":{"b":[1,")" + lower + R"(",null]},"c":")" + upper + R"(",")" + lower +
                            R"(":")" + z + R"(","d":"short"})");
  ASSERT_TRUE(doc);
  OpaqueModuleData o(3, *doc);
  auto refs = o.referenced_blobs();
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0], refs[1]);
  EXPECT_EQ(*o.to_json(), *doc);
  EXPECT_EQ(o.find_non_finite(), std::nullopt);
  Scan s;
  // Scan changes clear nothing in an opaque state and leave its document as it was.
  EXPECT_TRUE(o.scan_removed(s).empty());
  EXPECT_TRUE(o.scan_replaced(ScanRole::Upper).empty());
  EXPECT_EQ(o.value, *doc);
  ModuleState a = ModuleState::make<OpaqueModuleData>(o);
  ModuleState b = a;
  // Written through the copy; the original must still equal doc.
  b.downcast_mut<OpaqueModuleData>()->value["d"] = 1;
  EXPECT_EQ(a.downcast_ref<OpaqueModuleData>()->value, *doc);
  EXPECT_EQ(ModuleState::make<OpaqueModuleData>(1, qv_json::Value::array()).debug(),
            "ModuleState(OpaqueModuleData { schema_version: 1, value: [] })");
}

}  // namespace
