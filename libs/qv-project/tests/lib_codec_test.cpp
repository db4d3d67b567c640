// Records, naming rules, error texts, module codecs and container migration.
#include "support.hpp"
#include "qv_project/migrate.hpp"

namespace qv_project_test {
namespace {

using namespace qv_project;

// An id becomes a folder name inside the archive, so dots, slashes, spaces and non-ASCII bytes
// (here a UTF-8 e with an accent) are refused. The table also pins that the empty id is invalid
// and that 1000 characters are accepted.
TEST(Naming, ModuleIds) {
  struct Case {
    std::string id;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", false},         {"a.b", false}, {"a/b", false},           {"a b", false}, {"caf\xc3\xa9", false},
      {"aligners", true},  {"-_-", true},  {std::string(1000, 'x'), true}, {"A9-z_", true},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_module_id(c.id), c.valid) << c.id;
  // Both path forms are part of the file format; changing them would make entries of existing
  // projects unfindable.
  EXPECT_EQ(module_state_path("aligners"), "modules/aligners/state.json");
  auto ref = BlobRef::of_bytes(as_bytes("x"));
  EXPECT_EQ(blob_path(ref), "blobs/" + ref.to_hex() + ".qvm");
}

// Pins the exact message texts, so a change of wording has to be made here as well.
TEST(Errors, Texts) {
  // Quotes and backslashes in the id come out escaped, which keeps the quoted part of the message
  // unambiguous.
  EXPECT_EQ(QvprjError::invalid_module_id("a\"b\\c").message(), R"(invalid module id "a\"b\\c")");
  EXPECT_EQ(QvprjError::non_finite("case.json", "scans[0].import_xform.t[1]").message(),
            "cannot save: case.json contains an invalid number (not finite) at scans[0].import_xform.t[1]; the "
            "previous file is unchanged");
  // The first argument is the version found, the second the newest one supported.
  EXPECT_EQ(QvprjError::unsupported_version(2, 1).message(), "format version 2 is newer than the supported 1");
  EXPECT_EQ(QvprjError::migration("project", 0, "case is not an object").message(),
            "migration of project from version 0 failed: case is not an object");
  EXPECT_EQ(QvprjError::hash_mismatch("blobs/x.qvm").message(), "corrupt entry blobs/x.qvm: hash mismatch");
  EXPECT_EQ(QvprjError::zip("Not a zip archive").message(), "invalid project archive: Not a zip archive");
  EXPECT_EQ(QvprjError::corrupt("x").message(), "corrupt project: x");
  // The system's own text is passed through without a prefix. It differs between platforms, so the
  // expected value is built from the same error code.
  EXPECT_EQ(QvprjError::from_io(std::make_error_code(std::errc::permission_denied)).message(),
            std::make_error_code(std::errc::permission_denied).message());
  EXPECT_EQ(QvprjError::from_json(qv_json::missing_field("units")).message(), "missing field `units`");
  EXPECT_EQ(SaveWarning::backup("/d/a.qvprj.bak", "Permission denied").message(),
            "saved, but the backup /d/a.qvprj.bak could not be updated: Permission denied");
  EXPECT_EQ(SaveWarning::folder_sync("I/O error").message(), "saved, but the folder could not be synced to disk: I/O error");
  EXPECT_EQ(LoadIssue::unlisted_entry("x").message(), "entry x is not listed in the manifest");
  // The arguments are the module id, the schema found and the schema supported, in that order.
  EXPECT_EQ(LoadIssue::newer_module_schema("m", 4, 3).message(),
            "module m state has schema 4, newer than the supported 3: kept as is");
  // A digest is printed in full, as 64 hex digits.
  EXPECT_EQ(LoadIssue::missing_mesh(BlobRef{}).message(), "mesh " + std::string(64, '0') + " could not be loaded");
}

// Follows one manifest from creation through its text form and back, including input that does not
// match the record exactly.
TEST(ManifestRecord, NewAndJson) {
  Manifest a = Manifest::make(kApp, kTime);
  Manifest b = Manifest::make(kApp, kTime);
  EXPECT_EQ(a.format, "qvprj");
  EXPECT_EQ(a.format_version, 1u);
  // The id is drawn anew for each manifest, even with equal arguments, so it is taken from a
  // itself in the expected text below.
  EXPECT_NE(a.project_id, b.project_id);
  EXPECT_EQ(a.created, kTime);
  EXPECT_EQ(a.modified, kTime);
  EXPECT_EQ(a.units, "mm");
  auto text = qv_json::to_text(a, qv_json::Style::Pretty);
  ASSERT_TRUE(text);
  // Comparing the whole text pins the field order, the two-space indent and how an empty list and
  // an empty object are written.
  EXPECT_EQ(*text, "{\n  \"format\": \"qvprj\",\n  \"format_version\": 1,\n  \"project_id\": \"" +
                       a.project_id.to_string() +
                       "\",\n  \"app\": {\n    \"version\": \"0.4.1\",\n    \"commit\": \"abc1234\"\n  },\n"
                       "  \"created\": \"" + kTime + "\",\n  \"modified\": \"" + kTime +
                       "\",\n  \"units\": \"mm\",\n  \"modules\": [],\n  \"entries\": {}\n}");

  Value v = *qv_json::parse(*text);
  // An unknown field is ignored on reading, so the result still equals the original.
  v["extra"] = 5;
  auto back = qv_json::read<Manifest>(v);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, a);
  // A missing field, by contrast, is an error that names the field; no default is filled in.
  v.erase("units");
  EXPECT_EQ(qv_json::read<Manifest>(v).error().message(), "missing field `units`");
  // Nested records also read from the array-of-fields form.
  auto e = qv_json::read<EntryInfo>(*qv_json::parse("[\"" + std::string(64, 'A') + "\", 9]"));
  ASSERT_TRUE(e);
  // The array form assigns by position, so the second element lands in bytes. The digest was given
  // in upper-case hex and is accepted.
  EXPECT_EQ(e->bytes, 9u);
}

// --- codecs ---

// A decoder that shows what reached it: the document as text, in the label.
ModuleCodec tracing_codec(uint32_t current, bool* decoded = nullptr) {
  // Since the label holds the document as the decoder saw it, a test can read from it which
  // migrations ran before. A document with the key "bad" makes the decoder fail on demand.
  ModuleCodec c;
  c.current = current;
  c.decode = std::make_shared<const DecodeFn>(
      [decoded](Value v) -> std::expected<qv_case::ModuleState, std::string> {
        // The flag is reached through a plain pointer, so the caller's variable has to outlive the
        // codec and its copies.
        if (decoded) *decoded = true;
        if (v.contains("bad")) return std::unexpected(std::string("bad document"));
        Marks m;
        m.label = qv_json::dump(v);
        return qv_case::ModuleState::make<Marks>(m);
      });
  return c;
}

// Makes a migration that appends its number to "trail", which records both which steps ran and in
// what order.
std::shared_ptr<const MigrateFn> append_step(int n) {
  return std::make_shared<const MigrateFn>([n](Value& v) -> std::expected<void, std::string> {
    v["trail"].push_back(n);
    return {};
  });
}

// Folds both outcomes into one string, so that a single comparison covers the label on success or
// the version and text on failure.
std::string label_of(const std::expected<qv_case::ModuleState, DecodeError>& r) {
  return r ? r->downcast_ref<Marks>()->label : "error " + std::to_string(r.error().version) + ": " + r.error().text;
}

TEST(ModuleCodec, DecodeFrom) {
  ModuleCodec c = tracing_codec(3);
  // The key is the version a step starts from: migrations[1] leads from 1 to 2, and migrations[2]
  // from 2 to 3, the current one.
  c.migrations[1] = append_step(1);
  c.migrations[2] = append_step(2);
  const Value doc = *qv_json::parse(R"({"trail":[]})");
  // Starting at 1, step 1 and step 2 run and then the decoder, hence [1,2]. Starting at 2 only the
  // second step runs, and at 3 none. The trail is empty at each start because doc itself is not
  // changed.
  EXPECT_EQ(label_of(c.decode_from(doc, 1)), R"({"trail":[1,2]})");
  EXPECT_EQ(label_of(c.decode_from(doc, 2)), R"({"trail":[2]})");
  EXPECT_EQ(label_of(c.decode_from(doc, 3)), R"({"trail":[]})");
  EXPECT_EQ(label_of(c.decode_from(doc, 9)), R"({"trail":[]})");  // above current: decode as it is
  // No step starts from 0, so decoding stops there instead of skipping ahead to step 1.
  EXPECT_EQ(label_of(c.decode_from(doc, 0)), "error 0: no migration from schema version 0");
  EXPECT_EQ(c.debug(), "ModuleCodec { current: 3, migrations: [1, 2], .. }");

  EXPECT_EQ(label_of(tracing_codec(3).decode_from(doc, 2)), "error 2: no migration from schema version 2");
  // An error from the decoder itself carries the version the document had reached by then, here 3.
  EXPECT_EQ(label_of(c.decode_from(*qv_json::parse(R"({"bad":1})"), 3)), "error 3: bad document");

  bool decoded = false;
  ModuleCodec failing = tracing_codec(3, &decoded);
  failing.migrations[1] = append_step(1);
  failing.migrations[2] = std::make_shared<const MigrateFn>(
      [](Value&) -> std::expected<void, std::string> { return std::unexpected(std::string("step two broke")); });
  // The version in the error is the one the failing step starts from, 2, not the 1 at which the
  // document came in. The flag checked next shows that a half-migrated document does not reach the
  // decoder.
  EXPECT_EQ(label_of(failing.decode_from(doc, 1)), "error 2: step two broke");
  EXPECT_FALSE(decoded);
}

TEST(ModuleCodec, TypedAndRegistry) {
  ModuleCodec typed = ModuleCodec::typed<Marks>(2);
  // The extra field "more" is ignored, while the missing label below is an error reported with the
  // version of the document.
  auto ok = typed.decode_from(*qv_json::parse(R"({"meshes":[],"offset":2.5,"label":"x","more":0})"), 2);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->downcast_ref<Marks>()->offset, 2.5);
  auto bad = typed.decode_from(*qv_json::parse(R"({"meshes":[],"offset":2.5})"), 2);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), (DecodeError{2, "missing field `label`"}));

  ModuleCodecs reg;
  // An unregistered id gives a null pointer, which callers have to check for.
  EXPECT_EQ(reg.get("marks"), nullptr);
  reg.register_codec("marks", tracing_codec(1));
  reg.register_codec("marks", tracing_codec(5));
  ASSERT_NE(reg.get("marks"), nullptr);
  // Registering the same id again replaces the earlier codec: current is 5, not 1.
  EXPECT_EQ(reg.get("marks")->current, 5u);
  // Ids are compared with regard to case.
  EXPECT_EQ(reg.get("Marks"), nullptr);
}

// Going from version 0 to 1 renames "patient" to "patient_code" and adds units "mm". Values
// already present win: "in" stays, and an existing "patient_code" is kept while the old "patient"
// is dropped.
TEST(ContainerMigration, VersionZero) {
  struct Case {
    std::string manifest, case_doc;
    std::string manifest_after, case_after;  // or the error reason in manifest_after
    bool fails = false;
  };
  const std::vector<Case> cases = {
      {R"({"format":"qvprj","format_version":0})", R"({"patient":"P1","id":"x"})",
       R"({"format":"qvprj","format_version":1,"units":"mm"})", R"({"id":"x","patient_code":"P1"})"},
      {R"({"format_version":0,"units":"in"})", R"({"patient":"old","patient_code":"new"})",
       R"({"format_version":1,"units":"in"})", R"({"patient_code":"new"})"},
      {R"({"format_version":0})", R"({"id":"x"})", R"({"format_version":1,"units":"mm"})", R"({"id":"x"})"},
      {R"({"format_version":0})", R"([1,2])", "case is not an object", "", true},
      {R"([0])", R"({"patient":"p"})", "manifest is not an object", "", true},
  };
  for (const auto& c : cases) {
    // migrate_container changes both documents in place, so each row parses its own.
    Value m = *qv_json::parse(c.manifest), k = *qv_json::parse(c.case_doc);
    auto r = migrate_container(m, k, 0);
    if (c.fails) {
      ASSERT_FALSE(r) << c.manifest;
      EXPECT_EQ(r.error().kind, QvprjErrorKind::Migration);
      EXPECT_EQ(r.error().message(), "migration of project from version 0 failed: " + c.manifest_after);
      continue;
    }
    ASSERT_TRUE(r) << c.manifest;
    // The dumps are compared as text, so key order counts too: "patient_code" comes after "id"
    // although "patient" stood before it.
    EXPECT_EQ(qv_json::dump(m), c.manifest_after);
    EXPECT_EQ(qv_json::dump(k), c.case_after);
  }
  // Version 1 and newer pass through untouched.
  Value m = *qv_json::parse(R"({"format_version":1})"), k = *qv_json::parse(R"({"patient":"p"})");
  ASSERT_TRUE(migrate_container(m, k, 1));
  // The old key survives, which shows that the version argument decides whether the rename runs,
  // not the content of the document.
  EXPECT_EQ(qv_json::dump(k), R"({"patient":"p"})");
  EXPECT_FALSE(m.contains("units"));
}

}  // namespace
}  // namespace qv_project_test
