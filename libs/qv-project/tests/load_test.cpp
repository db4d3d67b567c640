// Loading: round trips, module codecs on load, container version 0, and a
// corpus of damaged projects made here from a good one.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>

#include "support.hpp"

namespace qv_project_test {
namespace {

using namespace qv_project;

// Keeps the order of the issues, so a comparison with the result also checks the order in which
// load reported them.
std::vector<std::string> messages(const std::vector<LoadIssue>& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues) out.push_back(i.message());
  return out;
}

// Saves a sample, loads it, compares part by part, then saves the loaded project again. The second
// save catches losses that the single comparisons do not look at.
TEST(Load, RoundTripKeepsEverything) {
  TempDir dir;
  Sample s = sample_project();
  ASSERT_TRUE(save(dir / "a.qvprj", s.project));
  auto out = load(dir / "a.qvprj", marks_codecs());
  ASSERT_TRUE(out) << out.error().message();
  // The one module this build does not know is kept as read.
  EXPECT_EQ(messages(out->issues), std::vector<std::string>{"module future-module is unknown: state kept as is"});
  EXPECT_FALSE(out->read_only);

  const Project& p = out->project;
  EXPECT_EQ(p.state.case_, s.project.state.case_);
  EXPECT_EQ(p.manifest.project_id, s.project.manifest.project_id);
  EXPECT_EQ(p.manifest.modules.size(), 2u);
  EXPECT_EQ(p.history, s.project.history);
  EXPECT_EQ(p.thumbnail, s.project.thumbnail);
  const Marks* marks = p.state.module_data<Marks>("marks");
  ASSERT_NE(marks, nullptr);
  // Compared as a list, so the order of the references counts as well as their values.
  EXPECT_EQ(marks->meshes, (std::vector<BlobRef>{s.marked, s.upper}));
  EXPECT_EQ(marks->offset, 0.1);
  const auto* opaque = p.state.module_data<qv_case::OpaqueModuleData>("future-module");
  ASSERT_NE(opaque, nullptr);
  EXPECT_EQ(opaque->schema_version(), 7u);
  // The left side is the value read from the file, the right side the JSON that the module in
  // memory gives for itself, so the state passes through save and load without a codec and must
  // come out equal.
  EXPECT_EQ(opaque->value, s.project.state.module("future-module")->to_json().value());
  EXPECT_EQ(p.state.blobs.size(), 3u);  // the unreferenced mesh was not saved
  // Hashes each loaded mesh anew instead of trusting the key it was found under, so a mesh stored
  // under the wrong reference would show.
  for (const BlobRef& r : {s.upper, s.lower, s.marked}) {
    ASSERT_NE(p.state.mesh(r), nullptr);
    EXPECT_EQ(BlobRef::of_mesh(*p.state.mesh(r)), r);
  }

  // Saved again, the file is the same to the byte.
  ASSERT_TRUE(save(dir / "b.qvprj", p));
  // Holds only while save writes nothing that varies from run to run, such as the time of saving
  // or an unstable order of keys or entries.
  EXPECT_EQ(read_file(dir / "b.qvprj"), read_file(dir / "a.qvprj"));
}

// Loads one file with three sets of codecs: none, one that is too old and one that fails. The
// first two leave the project writable; the third makes it read-only. In all three the marks state
// survives in its raw form.
TEST(Load, ModulesThisBuildCannotDecode) {
  TempDir dir;
  Sample s = sample_project();
  ASSERT_TRUE(save(dir / "a.qvprj", s.project));
  const std::string original = read_file(dir / "a.qvprj");

  // Unknown modules: kept as read, writable, written back unchanged.
  auto unknown = load(dir / "a.qvprj", ModuleCodecs{});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(messages(unknown->issues),
            (std::vector<std::string>{"module future-module is unknown: state kept as is",
                                      "module marks is unknown: state kept as is"}));
  EXPECT_FALSE(unknown->read_only);
  EXPECT_TRUE(unknown->project.state.module("marks")->is_opaque());
  EXPECT_EQ(unknown->project.state.blobs.size(), 3u);  // opaque states still name their meshes
  ASSERT_TRUE(save(dir / "b.qvprj", unknown->project));
  // The modules went through memory as opaque values, so equal bytes show that neither their JSON
  // nor their schema versions were touched.
  EXPECT_EQ(read_file(dir / "b.qvprj"), original);

  // A newer schema than the codec's: same, with its own schema version.
  ModuleCodecs older;
  // The file holds marks at schema 2 and this codec stops at 1, hence the arguments 2 and 1 in the
  // expected issue.
  older.register_codec("marks", ModuleCodec::typed<Marks>(1));
  auto newer = load(dir / "a.qvprj", older);
  ASSERT_TRUE(newer);
  // The issue about future-module is reported too and comes first, so the one for marks is the
  // last.
  EXPECT_EQ(newer->issues.back(), LoadIssue::newer_module_schema("marks", 2, 1));
  EXPECT_FALSE(newer->read_only);
  ASSERT_TRUE(save(dir / "c.qvprj", newer->project));
  EXPECT_EQ(read_file(dir / "c.qvprj"), original);

  // A codec that fails: read-only, and the state is kept as read.
  ModuleCodecs failing;
  // With a codec at schema 3 the stored schema 2 state has to pass the migration filed under 2
  // before it is decoded.
  ModuleCodec c = ModuleCodec::typed<Marks>(3);
  c.migrations[2] = std::make_shared<const MigrateFn>([](Value& v) -> std::expected<void, std::string> {
    // The migration itself succeeds but leaves a number where Marks wants a string. The failure
    // thus comes from the decoding after it, when the value has already been changed.
    v["label"] = 5;
    return {};
  });
  failing.register_codec("marks", c);
  auto bad = load(dir / "a.qvprj", failing);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->issues.back(),
            LoadIssue::undecodable_module("marks", "invalid type: integer `5`, expected a string"));
  EXPECT_TRUE(bad->read_only);
  const auto* kept = bad->project.state.module_data<qv_case::OpaqueModuleData>("marks");
  ASSERT_NE(kept, nullptr);
  // Still the text from the file and not the 5 set by the migration: what is kept is the state
  // from before any migration, together with its schema version 2.
  EXPECT_EQ(kept->value["label"], "trimmed");
  EXPECT_EQ(kept->schema_version(), 2u);
}

// Turns a current file into a version 0 one by undoing what the migration has to redo: the version
// number, the units field and the name of the patient code field.
TEST(Load, ContainerVersionZero) {
  TempDir dir;
  Sample s = sample_project();
  ASSERT_TRUE(save(dir / "a.qvprj", s.project));
  auto es = read_archive(dir / "a.qvprj");
  Value m = manifest_of(es);
  m["format_version"] = 0;
  m.erase("units");
  set_manifest(es, m);
  Value c = *qv_json::parse(find_entry(es, "case.json")->data);
  c["patient"] = c["patient_code"];
  c.erase("patient_code");
  find_entry(es, "case.json")->data = qv_json::dump(c);
  // Needed after the change to case.json, whose hash and size in the manifest would otherwise no
  // longer fit. The load would then report damage instead of testing the migration.
  relist(es);
  write_archive(dir / "v0.qvprj", es);

  auto out = load(dir / "v0.qvprj", marks_codecs());
  ASSERT_TRUE(out) << out.error().message();
  // The migration leaves no issue of its own; the module without a codec is the one thing
  // reported.
  EXPECT_EQ(out->issues, std::vector<LoadIssue>{LoadIssue::unknown_module("future-module")});
  // The manifest in memory carries the version after migration, not the 0 that the file holds.
  EXPECT_EQ(out->project.manifest.format_version, 1u);
  EXPECT_EQ(out->project.manifest.units, "mm");
  EXPECT_EQ(out->project.state.case_, s.project.state.case_);

  // A version-0 case that is no object cannot be migrated.
  find_entry(es, "case.json")->data = "[]";
  relist(es);
  write_archive(dir / "v0bad.qvprj", es);
  auto bad = load(dir / "v0bad.qvprj", marks_codecs());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), QvprjError::migration("project", 0, "case is not an object"));
}

// Overwrites a 32-bit field of the central directory record of an entry.
void patch_central(const fs::path& p, const std::string& name, size_t field, uint32_t value) {
  std::string f = read_file(p);
  // Walks over the signatures of central records. The bytes could also turn up inside entry data,
  // so a hit counts only if the wanted name follows at the right place.
  for (size_t at = f.find("PK\x01\x02"); at != std::string::npos; at = f.find("PK\x01\x02", at + 4)) {
    uint16_t len;
    // In a central record the name length is at offset 28 and the name itself starts at 46, after
    // the fixed part. The copy takes the bytes in host order, which fits the zip layout on
    // little-endian machines.
    std::memcpy(&len, f.data() + at + 28, 2);
    if (f.compare(at + 46, len, name) != 0) continue;
    // Overwrites four bytes in place, so the file keeps its length and all offsets stay valid. The
    // local header of the entry is not changed and may now disagree with the directory.
    std::memcpy(f.data() + at + field, &value, 4);
    write_file(p, f);
    return;
  }
  FAIL() << "no central record for " << name;
}
// Offset of the uncompressed size in a central record. Patching it to 0x7FFFFFF0 gives the
// 2147483632 bytes that the corpus expects in an issue text.
constexpr size_t kCentralSize = 24;

// Gives balanced brackets, for example [[[]]] for a depth of 3. This is valid JSON, so a parser
// can refuse it for its depth alone.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A valid QVM1 blob whose header claims more faces (or vertices) than it has.
std::string lying_qvm(uint32_t field_offset, uint32_t value) {
  // Changes one header field and leaves the rest of the blob as encoded. Callers name the blob by
  // the hash of the changed bytes, so hash checks pass and the mesh decoder has to find the lie.
  auto bytes = qv_mesh::qvm::encode(grid(1));
  std::memcpy(bytes.data() + field_offset, &value, 4);
  return std::string(bytes.begin(), bytes.end());
}

// Each row damages a fresh copy of one good project and states either the error or the exact list
// of issues that load must give.
TEST(Load, DamagedProjects) {
  TempDir dir;
  Sample s = sample_project();
  // Without a codec this module would add an issue to every load that succeeds, and one that does
  // not make the project read-only. Both the issue lists and the read-only check at the end of the
  // loop rely on its absence.
  s.project.state.modules.erase("future-module");
  const fs::path good = dir / "good.qvprj";
  ASSERT_TRUE(save(good, s.project));
  const std::vector<ZEntry> base = read_archive(good);
  const std::string up = blob_path(s.upper);
  const std::string lo = blob_path(s.lower);
  // The same hash with its letters a to f in upper case: equal as a number, but a different entry
  // name.
  std::string up_upper = s.upper.to_hex();
  for (char& ch : up_upper)
    if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
  up_upper = "blobs/" + up_upper + ".qvm";
  // Text of the issue for a mesh that is referenced but did not load. It comes after the issue
  // that tells what was wrong with the entry.
  auto missing_mesh = [](const BlobRef& r) { return "mesh " + r.to_hex() + " could not be loaded"; };

  struct Damage {
    std::string what;
    std::function<void(std::vector<ZEntry>&)> edit;  // on the entries, before writing
    std::function<void(const fs::path&)> raw;        // on the file, after writing
    std::string error;                               // expected error text ("..." ends a prefix), or
    std::vector<std::string> issues = {};            // the issues of a load that succeeds
  };
  // Takes a JSON value and not an integer, so that rows can also try 1.0, -1 and a string.
  auto set_version = [](Value v) {
    return [v](std::vector<ZEntry>& es) {
      Value m = manifest_of(es);
      m["format_version"] = v;
      set_manifest(es, m);
    };
  };
  // Changes the size claimed in the manifest and leaves the data and its listed hash alone.
  auto declare = [](std::string name, uint64_t bytes) {
    return [name, bytes](std::vector<ZEntry>& es) {
      Value m = manifest_of(es);
      m["entries"][name]["bytes"] = bytes;
      set_manifest(es, m);
    };
  };
  // Offset 12 holds the number of faces and offset 8 the number of vertices; 0xFFFFFFFF claims
  // 4294967295 vertices.
  const std::string bad_qvm_faces = lying_qvm(12, 1000);
  const BlobRef bad_faces_ref = BlobRef::of_bytes(as_bytes(bad_qvm_faces));
  const std::string bad_qvm_verts = lying_qvm(8, 0xFFFFFFFFu);

  // Rows that use positions rely on the order in a saved file: es[0] is the mimetype and es[1] the
  // manifest. The two size rows sit on either side of the limit for one entry: 3 GiB is over it,
  // while exactly 2 GiB is not and is refused by the check on what the entries declare together.
  const std::vector<Damage> corpus = {
      {"not a zip", {}, [](const fs::path& p) { write_file(p, "just some text, long enough to look at"); },
       "invalid project archive: Not a zip archive"},
      {"empty file", {}, [](const fs::path& p) { write_file(p, ""); }, "invalid project archive: Not a zip archive"},
      {"truncated", {}, [](const fs::path& p) { write_file(p, read_file(p).substr(0, read_file(p).size() / 2)); },
       "invalid project archive: ..."},
      {"manifest first", [](auto& es) { std::swap(es[0], es[1]); }, {}, "not a Quorvex project"},
      {"mimetype compressed", [](auto& es) { es[0].method = write::ZipMethod::Deflate; }, {}, "not a Quorvex project"},
      {"mimetype with a line end", [](auto& es) { es[0].data += "\n"; }, {}, "not a Quorvex project"},
      {"other format",
       [](auto& es) {
         Value m = manifest_of(es);
         m["format"] = "qvprj2";
         set_manifest(es, m);
       },
       {}, "not a Quorvex project"},
      {"version 1.0", set_version(1.0), {}, "corrupt project: manifest.format_version is missing or invalid"},
      {"version -1", set_version(-1), {}, "corrupt project: manifest.format_version is missing or invalid"},
      {"version as text", set_version("1"), {}, "corrupt project: manifest.format_version is missing or invalid"},
      {"version past u32", set_version(4294967296ull), {},
       "corrupt project: manifest.format_version is missing or invalid"},
      {"no entries map",
       [](auto& es) {
         Value m = manifest_of(es);
         m.erase("entries");
         set_manifest(es, m);
       },
       {}, "corrupt project: manifest.entries is missing"},
      {"no manifest", [](auto& es) { es.erase(es.begin() + 1); }, {}, "missing entry manifest.json"},
      {"manifest nested too deep",
       [](auto& es) { find_entry(es, "manifest.json")->data = R"({"format":"qvprj","x":)" + nested(5000) + "}"; },
       {}, "recursion limit exceeded: ..."},
      {"manifest over 64 MiB",
       [](auto& es) {
         auto& d = find_entry(es, "manifest.json")->data;
         // The spaces go in after the opening brace, where JSON allows them. The manifest stays
         // valid and is refused for its size, one byte more than 64 MiB of padding plus its own
         // text.
         d.insert(1, std::string((64u << 20) + 1, ' '));
       },
       {}, "corrupt project: manifest.json is too large"},
      {"duplicate entry names", [](auto& es) { es.push_back(*find_entry(es, "case.json")); }, {},
       "corrupt project: duplicate archive entry names"},
      {"names equal once read as UTF-8",
       [](auto& es) {
         // The bytes 0xff and 0xfe never occur in valid UTF-8. The two names differ as bytes but
         // become the same text once the bad byte is replaced.
         es.push_back({"x\xff", "a"});
         es.push_back({"x\xfe", "b"});
       },
       {}, "corrupt project: duplicate archive entry names"},
      {"entry declares 3 GiB", declare(up, 3ull << 30), {},
       "corrupt project: " + up + " declares 3221225472 bytes, more than the limit of 2147483648"},
      {"entry declares exactly 2 GiB", declare(up, 2ull << 30), {},
       "corrupt project: entries declare ..."},
      {"zip records far more than the manifest", {},
       [&](const fs::path& p) { patch_central(p, up, kCentralSize, 0x7FFFFFF0u); },
       "",
       {"cannot read " + up + ": size 2147483632 differs from the manifest (" +
            std::to_string(qv_mesh::qvm::encode(*s.project.state.mesh(s.upper)).size()) + " bytes)",
        missing_mesh(s.upper)}},
      {"inflates far past its declared size",
       [&](auto& es) {
         find_entry(es, lo)->data = std::string(8u << 20, '\0');
         // The manifest and, through the raw step, the zip directory both claim 100 bytes, so the
         // comparison of the two sizes passes. The stream really holds 8388608 bytes, and the
         // listed hash is still that of the old mesh.
         declare(lo, 100)(es);
       },
       [&](const fs::path& p) { patch_central(p, lo, kCentralSize, 100); }, "",
       {"corrupt entry " + lo + ": hash mismatch", missing_mesh(s.lower)}},
      {"mesh bytes changed", [&](auto& es) { find_entry(es, up)->data[40] ^= 1; }, {}, "",
       {"corrupt entry " + up + ": hash mismatch", missing_mesh(s.upper)}},
      {"case.json changed in place",
       [](auto& es) {
         auto& d = find_entry(es, "case.json")->data;
         // The replacement is as long as the original, so the size still fits and the hash alone
         // gives the change away. That costs write access but not the load, whereas the next row
         // changes the size and is an error.
         d.replace(d.find("P-0042"), 6, "P-0043");
       },
       {}, "", {"corrupt entry case.json: hash mismatch"}},
      {"case.json of another size", [](auto& es) { find_entry(es, "case.json")->data += " "; }, {},
       "corrupt project: case.json: size ... differs from the manifest (..."},
      {"mesh named in upper case",
       [&](auto& es) {
         find_entry(es, up)->name = up_upper;
         Value m = manifest_of(es);
         // The listing moves along with the entry, hash and size unchanged, so the contents still
         // agree with the manifest. What is wrong is the name, which is not the lower-case form
         // that references lead to.
         m["entries"][up_upper] = m["entries"][up];
         m["entries"].erase(up);
         set_manifest(es, m);
       },
       {}, "", {"corrupt entry " + up_upper + ": hash mismatch", missing_mesh(s.upper)}},
      {"names with .. and absolute paths",
       [](auto& es) {
         es.push_back({"../evil.txt", "x"});
         es.push_back({"/etc/passwd", "x"});
         es.push_back({"blobs/../x.qvm", "x"});
         Value m = manifest_of(es);
         // Listed with its true hash and size, unlike the two names before it. The reported
         // mismatch therefore comes from the name under blobs/, not from a difference to the
         // manifest.
         m["entries"]["blobs/../x.qvm"] = {{"blake3", BlobRef::of_bytes(as_bytes("x")).to_hex()}, {"bytes", 1}};
         set_manifest(es, m);
       },
       {}, "",
       {"entry ../evil.txt is not listed in the manifest", "entry /etc/passwd is not listed in the manifest",
        "corrupt entry blobs/../x.qvm: hash mismatch"}},
      {"listed entry absent",
       [](auto& es) {
         // The manifest promises an entry that the archive lacks. Nothing in the case needs it, so
         // the load succeeds with an issue.
         Value m = manifest_of(es);
         m["entries"]["extra.bin"] = {{"blake3", std::string(64, '0')}, {"bytes", 3}};
         set_manifest(es, m);
       },
       {}, "", {"missing entry extra.bin"}},
      {"no case.json", [](auto& es) { std::erase_if(es, [](auto& e) { return e.name == "case.json"; }); }, {},
       "missing entry case.json"},
      {"module state nested too deep",
       [](auto& es) {
         find_entry(es, "modules/marks/state.json")->data = nested(300);
         // Makes hash and size fit the new text, so the JSON parser is what refuses it. In the
         // manifest such nesting ends the load; here it costs one module.
         relist(es);
       },
       {}, "",
       {"cannot read modules/marks/state.json: ..."}},
      {"history is no JSON",
       [](auto& es) {
         find_entry(es, "history/steps.json")->data = "[1,";
         relist(es);
       },
       {}, "", {"cannot read history/steps.json: ..."}},
      {"newer format that still reads", set_version(2), {}, "",
       {"format version 2 is newer than the supported 1"}},
      {"newer format that does not read",
       [&](auto& es) {
         set_version(2)(es);
         // An empty case is not readable, yet the expected error names the version: for a file
         // from a newer format that is the more useful cause. The row before shows that the
         // version alone does not stop a load.
         find_entry(es, "case.json")->data = "{}";
         relist(es);
       },
       {}, "format version 2 is newer than the supported 1"},
      {"QVM1 blob with more faces than bytes",
       [&](auto& es) {
         es.push_back({blob_path(bad_faces_ref), bad_qvm_faces});
         Value c = *qv_json::parse(find_entry(es, "case.json")->data);
         // Points a scan at the broken blob, so the load reports two things: the mesh that does
         // not decode and the reference that stays without one.
         c["scans"][1]["mesh"] = bad_faces_ref.to_hex();
         find_entry(es, "case.json")->data = qv_json::dump(c);
         relist(es);
       },
       {}, "",
       {"invalid mesh " + blob_path(bad_faces_ref) + ": ...", missing_mesh(bad_faces_ref)}},
      {"QVM1 blob with four billion vertices",
       [&](auto& es) {
         // Nothing refers to this blob, so there is one issue for the entry and none for a missing
         // mesh. The decoder has to turn down the vertex count before it reserves room for it.
         es.push_back({blob_path(BlobRef::of_bytes(as_bytes(bad_qvm_verts))), bad_qvm_verts});
         relist(es);
       },
       {}, "", {"invalid mesh " + blob_path(BlobRef::of_bytes(as_bytes(bad_qvm_verts))) + ": ..."}},
      {"module id with dots and a slash",
       [](auto& es) {
         Value m = manifest_of(es);
         // The id becomes part of the path modules/<id>/state.json, so one with dots and a slash
         // ends the whole load instead of losing a single module.
         m["modules"].push_back({{"id", "../x"}, {"version", "1"}, {"schema_version", 1}});
         set_manifest(es, m);
       },
       {}, R"(corrupt project: invalid module id "../x")"},
      {"module listed without a state file",
       [](auto& es) {
         Value m = manifest_of(es);
         // A module without a state file is no damage: the row expects no issues, and with that a
         // writable project.
         m["modules"].push_back({{"id", "ghost"}, {"version", "1"}, {"schema_version", 1}});
         set_manifest(es, m);
       },
       {}, "", {}},
  };

  // "..." in an expected text stands for any text.
  auto matches = [](const std::string& got, const std::string& want) {
    // Cuts the wanted text at each "..." and looks for the pieces in order, with `at` as the end
    // of the last match. For "corrupt project: case.json: size ... differs from the manifest (..."
    // the first piece must start the message, the second must come somewhere after it, and the
    // closing dots accept the rest.
    size_t at = 0, from = 0;
    for (;;) {
      const size_t gap = want.find("...", from);
      const std::string piece = want.substr(from, gap == std::string::npos ? std::string::npos : gap - from);
      // The first piece is tied to the start of the text; later ones may begin anywhere from `at`
      // on.
      if (from == 0 ? !got.starts_with(piece) : (at = got.find(piece, at)) == std::string::npos) return false;
      at += piece.size();
      // No more dots: the last piece has to end exactly where the text ends. A wanted text without
      // dots is thus compared as a whole.
      if (gap == std::string::npos) return at == got.size();
      from = gap + 3;
      if (from == want.size()) return true;
    }
  };
  for (const Damage& d : corpus) {
    SCOPED_TRACE(d.what);
    // A fresh copy for each row, so damage does not add up from one row to the next.
    std::vector<ZEntry> es = base;
    if (d.edit) d.edit(es);
    const fs::path p = dir / "damaged.qvprj";
    write_archive(p, es);
    if (d.raw) d.raw(p);
    auto out = load(p, marks_codecs());
    if (!d.error.empty()) {
      ASSERT_FALSE(out) << messages(out->issues).size();
      EXPECT_TRUE(matches(out.error().message(), d.error)) << out.error().message();
      continue;
    }
    ASSERT_TRUE(out) << out.error().message();
    const auto got = messages(out->issues);
    // Has to stop the test on a difference, since the loop below uses the same index for both
    // lists.
    ASSERT_EQ(got.size(), d.issues.size()) << ::testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(matches(got[i], d.issues[i])) << got[i];
    // In this corpus any issue makes the project read-only and a load without issues leaves it
    // writable.
    EXPECT_EQ(out->read_only, !d.issues.empty());
  }
}

// Damages the optional parts all at once, to check what stands in for each of them in a project
// that still loads.
TEST(Load, DamageThatLeavesPartsOut) {
  TempDir dir;
  Sample s = sample_project();
  ASSERT_TRUE(save(dir / "a.qvprj", s.project));
  auto es = read_archive(dir / "a.qvprj");
  find_entry(es, "history/steps.json")->data = "{";
  find_entry(es, "thumbnail.png")->data = "not the listed bytes";
  find_entry(es, "modules/marks/state.json")->data = "[";
  relist(es);
  Value m = manifest_of(es);
  // Must come after relist, which would put the right size back. The text has 20 bytes and the
  // manifest now says 3, so the thumbnail is dropped for its size while the other two parts fail
  // as JSON.
  m["entries"]["thumbnail.png"]["bytes"] = 3;
  set_manifest(es, m);
  write_archive(dir / "b.qvprj", es);
  auto out = load(dir / "b.qvprj", marks_codecs());
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->read_only);
  // Unreadable history becomes an empty array, not a null value.
  EXPECT_EQ(out->project.history, Value::array());
  EXPECT_FALSE(out->project.thumbnail.has_value());
  // Text that does not parse leaves no value to keep, so the module is gone altogether. A state
  // that parses but cannot be decoded is kept as opaque instead.
  EXPECT_EQ(out->project.state.module("marks"), nullptr);
  EXPECT_NE(out->project.state.module("future-module"), nullptr);
  EXPECT_EQ(out->project.state.blobs.size(), 3u);  // unreferenced meshes load all the same
}

// Small files that would inflate to gigabytes are refused before anything
// big is read: meshes that nothing references beyond a small budget, and
// entries that claim to inflate far more than real data does. A FIFO is
// refused, not waited on.
TEST(Load, BombsAndEndlessFilesRefusedAtOnce) {
  TempDir dir;
  Sample s = sample_project();
  const fs::path good = dir / "good.qvprj";
  ASSERT_TRUE(save(good, s.project));
  const std::vector<ZEntry> base = read_archive(good);
  auto with_blob = [](std::vector<ZEntry>& es, std::string data) {
    // The name is worked out before the data is moved into the entry; the other way round it would
    // be the hash of a moved-from string.
    const std::string name = blob_path(BlobRef::of_bytes(as_bytes(data)));
    es.push_back({name, std::move(data)});
  };
  struct Bomb {
    const char* what;
    std::function<void(std::vector<ZEntry>&)> edit;
    std::string error_start;
  };
  const Bomb bombs[] = {
      {"three valid meshes that nothing uses",
       [&](auto& es) {
         // The different heights give the three meshes different hashes and so different names.
         // Equal ones would be refused as duplicate entries before the budget is looked at.
         for (float z : {1.0f, 2.0f, 3.0f}) {
           const auto b = qv_mesh::qvm::encode(grid(420, z));
           with_blob(es, std::string(b.begin(), b.end()));
         }
       },
       "corrupt project: meshes that the case does not use declare "},
      {"20 MiB of zeros as a mesh", [&](auto& es) { with_blob(es, std::string(20u << 20, '\0')); },
       "corrupt project: blobs/"},
      {"20 MiB history of spaces",
       [](auto& es) { find_entry(es, "history/steps.json")->data = "[" + std::string(20u << 20, ' ') + "]"; },
       "corrupt project: history/steps.json declares 20971522 bytes from "},
  };
  for (const auto& b : bombs) {
    std::vector<ZEntry> es = base;
    b.edit(es);
    relist(es);
    const fs::path p = dir / "bomb.qvprj";
    write_archive(p, es);
    // Started after the file is written, so the limit covers the load and not the making of the
    // bomb.
    const auto start = std::chrono::steady_clock::now();
    auto out = load(p, marks_codecs());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << b.what;
    ASSERT_FALSE(out) << b.what;
    EXPECT_TRUE(out.error().message().starts_with(b.error_start)) << b.what << ": " << out.error().message();
  }
  // The pipe has no writer. A plain blocking open for reading would wait forever, and the test
  // would hang rather than fail.
  ASSERT_EQ(::mkfifo((dir / "pipe.qvprj").c_str(), 0600), 0);
  auto fifo = load(dir / "pipe.qvprj", marks_codecs());
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message(), "not a regular file");
}

// A zip written by hand: the given entries stored flat, then `copies`
// module states that all share one deflated stream (compressed once), as a
// hostile file would be made.
void write_module_bomb(const fs::path& p, const std::vector<ZEntry>& flat, const std::vector<std::string>& states,
                       const std::string& state) {
  std::string packed(compressBound(static_cast<uLong>(state.size())), '\0');
  z_stream z{};
  // Negative window bits give a raw deflate stream without the zlib header and checksum, which is
  // the form that zip entries hold.
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(state.data()));
  z.avail_in = static_cast<uInt>(state.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  // One call has to finish the stream, which works because the buffer was sized with
  // compressBound. It is cut down to the bytes really written afterwards.
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  packed.resize(z.total_out);
  deflateEnd(&z);
  std::string out, central;
  auto u16 = [](std::string& s, uint32_t v) { s.push_back(char(v & 0xFF)), s.push_back(char(v >> 8)); };
  // Writes the low half first, each half low byte first, so 0x04034b50 comes out as the bytes 50
  // 4b 03 04, the "PK" mark of a local header.
  auto u32 = [&](std::string& s, uint32_t v) { u16(s, v & 0xFFFF), u16(s, v >> 16); };
  size_t count = 0;
  auto add = [&](const std::string& name, std::string_view data, std::string_view stored, uint16_t method) {
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // Taken before the local header is appended: this is the offset that the central record has to
    // give for the entry.
    const uint32_t at = static_cast<uint32_t>(out.size());
    // The local header and the central record share most of their fields in the same order, so one
    // loop writes both. The central one has an extra version in front and, before the name, the
    // comment length, disk, attributes and the offset of the entry.
    for (std::string* h : {&out, &central}) {
      u32(*h, h == &out ? 0x04034b50 : 0x02014b50);
      if (h == &central) u16(*h, 20);
      // The date 0x21 is month 1, day 1 of year 0 in the DOS format, that is 1 January 1980; a
      // plain 0 would have no valid month or day.
      u16(*h, 20), u16(*h, 0), u16(*h, method), u16(*h, 0), u16(*h, 0x21);
      u32(*h, crc), u32(*h, uint32_t(stored.size())), u32(*h, uint32_t(data.size()));
      u16(*h, uint16_t(name.size())), u16(*h, 0);
      if (h == &central) u16(*h, 0), u16(*h, 0), u16(*h, 0), u32(*h, 0), u32(*h, at);
      *h += name;
    }
    out += stored;
    ++count;
  };
  for (const auto& e : flat) add(e.name, e.data, e.data, 0);
  // Method 8 marks deflated data. Checksum and full size come from the state, while the bytes
  // written are the ready-made stream, so no state is compressed again.
  for (const auto& n : states) add(n, state, packed, 8);
  // Must be read before the directory is appended, as the closing record has to say where the
  // directory starts.
  const uint32_t dir_at = static_cast<uint32_t>(out.size());
  out += central;
  u32(out, 0x06054b50), u16(out, 0), u16(out, 0), u16(out, uint16_t(count)), u16(out, uint16_t(count));
  u32(out, uint32_t(central.size())), u32(out, dir_at), u16(out, 0);
  write_file(p, out);
}

TEST(Load, ManyModuleStatesRefusedByTheirTotal) {
  TempDir dir;
  Sample s = sample_project();
  ASSERT_TRUE(save(dir / "good.qvprj", s.project));
  std::vector<ZEntry> flat = read_archive(dir / "good.qvprj");
  // Each state a 16 MiB JSON string: under any size a single entry may
  // inflate to freely.
  const std::string state = "\"" + std::string((16u << 20) - 2, 'a') + "\"";
  const std::string digest = BlobRef::of_bytes(as_bytes(state)).to_hex();
  struct Bomb {
    const char* what;
    size_t modules;
    size_t ballast;  // bytes of flat noise in the file, so the file's size alone does not refuse it
    std::string error_start;
  };
  // 100 states declare 1600 MiB in a file of about 2 MB, which the check on all entries refuses.
  // Five declare 80 MiB beside 40 MiB of noise, which is in proportion to the file, so the check
  // on the module states has to catch them.
  const Bomb bombs[] = {
      {"100 states in 2 MB", 100, 0, "corrupt project: entries declare "},
      {"5 states beside 40 MB of noise", 5, 40u << 20, "corrupt project: module states declare "},
  };
  for (const auto& b : bombs) {
    std::vector<ZEntry> es = flat;
    Value m = manifest_of(es);
    std::vector<std::string> names;
    for (size_t i = 0; i < b.modules; ++i) {
      const std::string id = "bomb" + std::to_string(i);
      m["modules"].push_back({{"id", id}, {"version", "1"}, {"schema_version", 1}});
      names.push_back("modules/" + id + "/state.json");
      // All states have the same contents, so one hash and one size serve for every listing.
      m["entries"][names.back()] = {{"blake3", digest}, {"bytes", state.size()}};
    }
    if (b.ballast) {
      std::string noise(b.ballast, '\0');
      uint64_t x = 0x9E3779B97F4A7C15ull;
      // A xorshift generator with a fixed seed makes the same noise in each run. The seed must not
      // be 0, since the shifts and xors would then yield zeros for ever.
      for (char& c : noise) x ^= x << 13, x ^= x >> 7, x ^= x << 17, c = char(x);
      es.push_back({"noise.bin", std::move(noise)});
      m["entries"]["noise.bin"] = {{"blake3", BlobRef::of_bytes(as_bytes(es.back().data)).to_hex()}, {"bytes", b.ballast}};
    }
    // The listings are made by hand above, as the states are not among the entries in `es`; they
    // are added while the zip is written.
    set_manifest(es, m);
    const fs::path p = dir / "bomb.qvprj";
    write_module_bomb(p, es, names, state);
    // Frees the noise before the fork. The child starts with the memory of the parent, and 40 MB
    // of it would count towards the peak checked below.
    es.clear();
    // Loaded in a child, whose peak memory is its own.
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto out = load(p, marks_codecs());
      // Leaves at once, without running the exit handlers and test teardown inherited from the
      // parent. The verdict travels back as the exit code.
      _exit(!out && out.error().message().starts_with(b.error_start) ? 0 : 1);
    }
    int status = 0;
    rusage use{};
    // Reports the resource use of this one child, so neither the parent nor the child of an
    // earlier round affects the figure.
    ASSERT_EQ(::wait4(child, &status, 0, &use), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << b.what;
#ifndef __SANITIZE_ADDRESS__
    // Under AddressSanitizer its shadow memory and the quarantine of freed
    // blocks the child inherits make both figures meaningless.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << b.what;
    EXPECT_LT(use.ru_maxrss, 100 * 1024) << b.what;  // KiB
#else
    (void)start;
    (void)use;
#endif
    // Checks the bomb itself: apart from the noise it must stay under 3 MiB on disk, or the case
    // would not show a small file with huge claims.
    EXPECT_LT(fs::file_size(p), b.ballast + (3u << 20)) << b.what;
    // Loaded once more in this process, because the child can pass on no more than success or
    // failure and the error text is wanted in the report.
    auto out = load(p, marks_codecs());
    ASSERT_FALSE(out) << b.what;
    EXPECT_TRUE(out.error().message().starts_with(b.error_start)) << b.what << ": " << out.error().message();
  }
}

TEST(Load, MissingFile) {
  TempDir dir;
  auto out = load(dir / "none.qvprj", marks_codecs());
  ASSERT_FALSE(out);
  // The system's error is passed on as it is, so a caller can tell a missing file from a damaged
  // one.
  EXPECT_EQ(out.error(), QvprjError::from_io(std::make_error_code(std::errc::no_such_file_or_directory)));
}

}  // namespace
}  // namespace qv_project_test
