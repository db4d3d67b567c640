// Saving: the archive's layout, refusals before anything is replaced, the
// backup, and a failure injected at every file-system step.
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <zlib.h>

#include <map>
#include <sstream>

#include "support.hpp"

namespace qv_project_test {
namespace {

using namespace qv_project;
using write::ZipMethod;

// Keeps the archive order, so a test can compare the layout itself and not just the set of names.
std::vector<std::string> names_of(const std::vector<ZEntry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.name);
  return out;
}

// Raw deflate size of the bytes at a level, as zlib's own stream minus its
// 2-byte header and 4-byte trailer.
size_t deflated_size(const std::string& data, int level) {
  // compressBound gives the largest size compress2 can need for this input, so the buffer cannot
  // be too small; compress2 then sets n to the size really used.
  uLongf n = compressBound(data.size());
  std::vector<Bytef> out(n);
  EXPECT_EQ(compress2(out.data(), &n, reinterpret_cast<const Bytef*>(data.data()), data.size(), level), Z_OK);
  return n - 6;
}

// Reads the packed size of each entry from the archive's directory, keyed by name, because ZEntry
// keeps only the unpacked data.
std::map<std::string, uint64_t> compressed_sizes(const fs::path& p) {
  std::map<std::string, uint64_t> out;
  int err = 0;
  zip_t* za = zip_open(p.c_str(), ZIP_RDONLY, &err);
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    out[st.name] = st.comp_size;
  }
  zip_discard(za);
  return out;
}

TEST(Save, ArchiveLayout) {
  TempDir dir;
  Sample s = sample_project();
  auto r = save(dir / "a.qvprj", s.project);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->empty());
  // One file in the folder means that neither a temporary file nor a backup was left behind.
  EXPECT_EQ(dir.files(), std::vector<std::string>{"a.qvprj"});

  // The upper mesh is named by a scan and by the marks module but is expected once. Blobs follow
  // the order of their references, not the order in which scans or modules name them.
  std::vector<BlobRef> blobs = {s.upper, s.lower, s.marked};
  std::sort(blobs.begin(), blobs.end());
  std::vector<std::string> expected = {"mimetype", "manifest.json", "case.json", "modules/future-module/state.json",
                                       "modules/marks/state.json", "history/steps.json"};
  for (const auto& b : blobs) expected.push_back(blob_path(b));
  expected.push_back("thumbnail.png");
  auto es = read_archive(dir / "a.qvprj");
  EXPECT_EQ(names_of(es), expected);  // the unreferenced mesh is left out

  // The MIME text stands right behind the first local header.
  const std::string file = read_file(dir / "a.qvprj");
  // A local header has 30 fixed bytes, then the name. "mimetype" takes 8, so the content starts at
  // 38, which holds only if the header has no extra field and the entry is stored uncompressed.
  EXPECT_EQ(file.substr(30, 8), "mimetype");
  EXPECT_EQ(file.substr(38, kMimeType.size()), kMimeType);

  EXPECT_EQ(find_entry(es, "case.json")->data, *qv_json::to_text(s.project.state.case_));
  // The sample history gives "step" before "cmd"; the saved text has the keys of each object
  // sorted, while the array keeps its order.
  EXPECT_EQ(find_entry(es, "history/steps.json")->data,
            R"([{"cmd":"import","step":1},{"cmd":"trim","step":2,"x":0.5}])");
  // Keys are sorted here too, but the mesh list keeps the module's own order: marked first, then
  // upper.
  EXPECT_EQ(find_entry(es, "modules/marks/state.json")->data,
            R"({"label":"trimmed","meshes":[")" + s.marked.to_hex() + R"(",")" + s.upper.to_hex() +
                R"("],"offset":0.1})");

  auto m = qv_json::read<Manifest>(manifest_of(es));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->project_id, s.project.manifest.project_id);
  std::vector<std::string> listed;
  for (const auto& [name, info] : m->entries) {
    listed.push_back(name);
    const ZEntry* e = find_entry(es, name);
    // The assertion ends the test before a null entry could be dereferenced below.
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(info.bytes, e->data.size()) << name;
    EXPECT_EQ(info.blake3, BlobRef::of_bytes(as_bytes(e->data))) << name;
  }
  // Skips the first two names: the manifest lists neither the MIME entry nor itself, as it cannot
  // hold its own digest.
  std::vector<std::string> sorted_expected(expected.begin() + 2, expected.end());
  std::sort(sorted_expected.begin(), sorted_expected.end());
  EXPECT_EQ(listed, sorted_expected);
  // The sample's manifest is made without a module list, so both modules get the app's version
  // 0.4.1. The last number is the schema version reported by each state: 7 for the opaque one, 2
  // for Marks.
  EXPECT_EQ(m->modules, (std::vector<ModuleEntry>{{"future-module", "0.4.1", 7}, {"marks", "0.4.1", 2}}));

  // Stored, deflate level 6 for JSON, level 3 for meshes.
  auto comp = compressed_sizes(dir / "a.qvprj");
  for (const auto& e : es) {
    if (e.name == "mimetype" || e.name == "thumbnail.png") {
      EXPECT_EQ(e.method, ZipMethod::Stored) << e.name;
      continue;
    }
    EXPECT_EQ(e.method, ZipMethod::Deflate) << e.name;
    // The archive does not record the exact level, so it is checked through the packed size: the
    // entry must be as long as zlib's output for the same bytes at the expected level.
    EXPECT_EQ(comp[e.name], deflated_size(e.data, e.name.starts_with("blobs/") ? 3 : 6)) << e.name;
  }
}

TEST(Save, ToolsAcceptTheArchive) {
  for (const char* tool : {"unzip", "zipinfo", "b3sum"})
    if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
  TempDir dir;
  Sample s = sample_project();
  const fs::path p = dir / "a.qvprj";
  ASSERT_TRUE(save(p, s.project));
  int status = -1;
  // unzip -t unpacks every entry and checks its CRC without writing files; the quotes keep the
  // path a single shell word.
  run("unzip -tq '" + p.string() + "'", &status);
  EXPECT_EQ(status, 0);

  auto listing = run("zipinfo -T '" + p.string() + "'");
  ASSERT_TRUE(listing);
  std::istringstream lines(*listing);
  std::string line;
  int rows = 0;
  while (std::getline(lines, line)) {
    // Entry rows start with the permission string; the heading and the totals line start otherwise
    // and are skipped. A "?" row is kept so that an entry of unknown type fails the permission
    // check instead of dropping out of the count.
    if (!line.starts_with("-") && !line.starts_with("?")) continue;
    std::istringstream f(line);
    std::string perm, ver, os, size, kind, method, when, name;
    // Splitting on blanks works because no entry name in the sample contains one.
    f >> perm >> ver >> os >> size >> kind >> method >> when >> name;
    ++rows;
    EXPECT_EQ(perm, "-rw-r--r--") << line;
    EXPECT_EQ(os, "unx") << line;
    // A fixed time stamp keeps the archive bytes independent of when the save ran;
    // FailureAtEveryStep compares whole files and relies on that.
    EXPECT_EQ(when, "19800101.000000") << line;
    EXPECT_EQ(method, name == "mimetype" || name == "thumbnail.png" ? "stor" : "defN") << line;
    if (name.starts_with("blobs/")) {
      auto sum = run("unzip -p '" + p.string() + "' '" + name + "' | b3sum --no-names");
      ASSERT_TRUE(sum);
      // "blobs/" is 6 characters long and the next 64 are the hex digest, so the name must match
      // what b3sum computes from the unpacked bytes.
      EXPECT_EQ(sum->substr(0, 64), name.substr(6, 64));
    }
  }
  // Ten rows: mimetype, manifest, case, two module states, history, three meshes and the
  // thumbnail.
  EXPECT_EQ(rows, 10);
}

TEST(WriteHelpers, SiblingAndJsonBytes) {
  // The suffix goes behind the whole file name and does not replace the extension. With a trailing
  // slash the file name is empty, so the suffix alone becomes the name.
  EXPECT_EQ(write::sibling("/d/a.qvprj", ".bak"), fs::path("/d/a.qvprj.bak"));
  EXPECT_EQ(write::sibling("a.qvprj", ".x.tmp"), fs::path("a.qvprj.x.tmp"));
  EXPECT_EQ(write::sibling("/d/", ".bak"), fs::path("/d/.bak"));
  // Keys sort by byte value, so "B" comes before "a", in nested objects as well; the sign of -0.0
  // must survive.
  Value v = *qv_json::parse(R"({"b":[1,2.5,"x"],"a":{"d":null,"c":true},"B":-0.0})");
  EXPECT_EQ(write::json_bytes(v).value(), R"({"B":-0.0,"a":{"c":true,"d":null},"b":[1,2.5,"x"]})");
  // The error has to give the path to the bad number, with the array index counted from 0.
  v["b"][1] = std::nan("");
  EXPECT_EQ(write::json_bytes(v).error().message(), R"(cannot write a non-finite number at ["b"][1])");
}

// With no scans, modules or thumbnail their entries are absent, yet the history is still written
// as an empty array. The manifest then lists two of the four entries, since it leaves out mimetype
// and itself.
TEST(Save, EmptyProject) {
  TempDir dir;
  Project p = Project::make(kApp, kTime, qv_case::CaseState(qv_case::Case::make("")));
  ASSERT_TRUE(save(dir / "e.qvprj", p));
  auto es = read_archive(dir / "e.qvprj");
  EXPECT_EQ(names_of(es), (std::vector<std::string>{"mimetype", "manifest.json", "case.json", "history/steps.json"}));
  EXPECT_EQ(find_entry(es, "history/steps.json")->data, "[]");
  Value m = manifest_of(es);
  EXPECT_EQ(m["modules"], Value::array());
  EXPECT_EQ(m["entries"].size(), 2u);
  EXPECT_TRUE(m["entries"].contains("case.json"));
  EXPECT_TRUE(m["entries"].contains("history/steps.json"));
}

TEST(Save, ManifestFieldsAndModuleVersions) {
  TempDir dir;
  Sample s = sample_project();
  // The writer sets the format name and version itself, while units and both times are taken over
  // from the project.
  s.project.manifest.format = "other";
  s.project.manifest.format_version = 9;
  s.project.manifest.units = "cm";
  s.project.manifest.modified = "2024-06-01T00:00:00Z";
  // "marks" is listed twice with an old schema version, and "gone" has no state in the project.
  // The expected list keeps 0.3.0 from the first "marks", takes schema 2 from the state and drops
  // "gone".
  s.project.manifest.modules = {{"marks", "0.3.0", 1}, {"marks", "0.2.0", 1}, {"gone", "1.0", 1}};
  // The entry table is built from what is written, so a leftover name must not reach the new
  // manifest.
  s.project.manifest.entries["stale"] = EntryInfo{};
  ASSERT_TRUE(save(dir / "a.qvprj", s.project));
  auto es = read_archive(dir / "a.qvprj");
  auto m = qv_json::read<Manifest>(manifest_of(es));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->format, "qvprj");
  EXPECT_EQ(m->format_version, 1u);
  EXPECT_EQ(m->units, "cm");
  EXPECT_EQ(m->created, kTime);
  EXPECT_EQ(m->modified, "2024-06-01T00:00:00Z");
  EXPECT_EQ(m->project_id, s.project.manifest.project_id);
  // A listed module keeps its first listed version; a new one gets the app's.
  EXPECT_EQ(m->modules, (std::vector<ModuleEntry>{{"future-module", "0.4.1", 7}, {"marks", "0.3.0", 2}}));
  EXPECT_FALSE(m->entries.contains("stale"));
}

TEST(Save, RefusalsLeaveTheOldFile) {
  // One way to spoil a valid sample, with the exact error kind and message that the save must
  // return.
  struct Refusal {
    std::string what;
    std::function<void(Project&, const Sample&)> spoil;
    QvprjErrorKind kind;
    std::string message;
  };
  Sample base = sample_project();
  // Taken from another sample than the one being spoiled; this works because grid yields the same
  // mesh, and so the same reference, on each call.
  const BlobRef upper = base.upper;
  const std::vector<Refusal> cases = {
      {"NaN in a scan pose",
       [](Project& p, const Sample&) { p.state.case_.scans[1].import_xform.t[2] = std::nan(""); },
       QvprjErrorKind::NonFinite,
       "cannot save: case.json contains an invalid number (not finite) at scans[1].import_xform.t[2]; the previous "
       "file is unchanged"},
      {"infinity in a module state with an invalid id",
       [](Project& p, const Sample&) {
         // Two faults at once fix the order of the checks: the non-finite number is reported
         // before the invalid id.
         Marks m;
         m.offset = INFINITY;
         p.state.set_module("bad.id", qv_case::ModuleState::make<Marks>(m));
       },
       QvprjErrorKind::NonFinite,
       "cannot save: modules/bad.id/state.json contains an invalid number (not finite) at offset; the previous file "
       "is unchanged"},
      {"invalid module id",
       [](Project& p, const Sample&) { p.state.set_module("a.b", qv_case::ModuleState::make<Marks>()); },
       QvprjErrorKind::InvalidModuleId, R"(invalid module id "a.b")"},
      {"mesh stored under a wrong reference",
       [upper](Project& p, const Sample&) {
         // Files a different mesh under the upper scan's reference, so the digest of the bytes to
         // be written no longer fits the entry name.
         p.state.blobs.insert_verified(upper, std::make_shared<const qv_mesh::TriMesh>(grid(1)));
       },
       QvprjErrorKind::HashMismatch, "corrupt entry blobs/" + upper.to_hex() + ".qvm: hash mismatch"},
      {"history that JSON cannot hold",
       [](Project& p, const Sample&) { p.history = Value::array({std::string("\xff")}); }, QvprjErrorKind::Json,
       "string contains invalid UTF-8 characters"},
  };
  for (const auto& c : cases) {
    // The folder's path is the same in each round; the destructor at the end of the round clears
    // it for the next one.
    TempDir dir;
    write_file(dir / "a.qvprj", "old file");
    write_file(dir / "a.qvprj.bak", "old backup");
    // Each case spoils its own sample, so changes do not add up.
    Sample s = sample_project();
    c.spoil(s.project, s);
    auto r = save(dir / "a.qvprj", s.project);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what;
    EXPECT_EQ(r.error().message(), c.message) << c.what;
    // Besides keeping both old files, a refused save must leave no temporary file.
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"a.qvprj", "a.qvprj.bak"})) << c.what;
    EXPECT_EQ(read_file(dir / "a.qvprj"), "old file") << c.what;
    EXPECT_EQ(read_file(dir / "a.qvprj.bak"), "old backup") << c.what;
  }
}

TEST(Save, BackupAndPermissions) {
  TempDir dir;
  const fs::path p = dir / "a.qvprj";
  Sample s = sample_project();
  auto first = save(p, s.project);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->empty());
  EXPECT_EQ(dir.files(), std::vector<std::string>{"a.qvprj"});  // nothing to back up
  const std::string v1 = read_file(p);

  // An unusual mode on the old file shows whether the replacement takes it over.
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  // Changing one manifest field makes the second archive differ from v1, so the backup and the new
  // file can be told apart.
  s.project.manifest.modified = "2024-05-02T00:00:00Z";
  auto second = save(p, s.project);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->empty());
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"a.qvprj", "a.qvprj.bak"}));
  EXPECT_EQ(read_file(dir / "a.qvprj.bak"), v1);
  EXPECT_NE(read_file(p), v1);
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permission bits, including set-id and
  // sticky.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A backup name that cannot be replaced: the save still succeeds.
  const std::string v2 = read_file(p);
  fs::remove(dir / "a.qvprj.bak");
  // The inner folder keeps the backup path non-empty, so neither a rename of a file onto it nor a
  // non-recursive remove can clear it away.
  fs::create_directories(dir / "a.qvprj.bak" / "keep");
  s.project.manifest.modified = "2024-05-03T00:00:00Z";
  auto third = save(p, s.project);
  ASSERT_TRUE(third);
  // A backup that fails after all is reported as a warning in a successful result, not as an
  // error.
  ASSERT_EQ(third->size(), 1u);
  EXPECT_EQ((*third)[0].kind, SaveWarningKind::Backup);
  EXPECT_EQ((*third)[0].path, (dir / "a.qvprj.bak").string());
  EXPECT_TRUE(fs::is_directory(dir / "a.qvprj.bak" / "keep"));
  EXPECT_NE(read_file(p), v2);
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"a.qvprj", "a.qvprj.bak"}));
}

// Every step of the save through here; any one of them can be made to fail.
class FaultFs final : public write::FileSystem {
 public:
  // Counts file and file-system calls in one sequence; 0 fails none. A single call matches, so
  // clean-up calls made after the failure run for real.
  int fail_at = 0;                              // 1-based step that fails
  // Keyed by the operation name passed to hit; checked before fail_at.
  std::map<std::string, std::errc> fail_kinds;  // steps that always fail
  std::vector<std::string> ops;

  // The call is recorded first, so the length of ops is its 1-based number: the third call sees
  // size 3 and fails when fail_at is 3. Failed calls are recorded as well.
  std::error_code hit(const std::string& op) {
    ops.push_back(op);
    if (auto it = fail_kinds.find(op); it != fail_kinds.end()) return std::make_error_code(it->second);
    if (static_cast<int>(ops.size()) == fail_at) return std::make_error_code(std::errc::io_error);
    return {};
  }

  class FaultFile final : public write::File {
   public:
    // Keeps a reference to the FaultFs, which must therefore outlive the file, and owns the real
    // file it forwards to.
    FaultFile(FaultFs& fs, std::unique_ptr<write::File> inner) : fs_(fs), inner_(std::move(inner)) {}
    std::error_code write(std::span<const uint8_t> b) override {
      // An injected failure returns before the real file is touched; the other operations do the
      // same, except close.
      if (auto e = fs_.hit("write")) return e;
      return inner_->write(b);
    }
    std::error_code write_at(uint64_t off, std::span<const uint8_t> b) override {
      if (auto e = fs_.hit("write_at")) return e;
      return inner_->write_at(off, b);
    }
    std::error_code set_permissions(uint32_t mode) override {
      if (auto e = fs_.hit("set_permissions")) return e;
      return inner_->set_permissions(mode);
    }
    std::error_code sync() override {
      if (auto e = fs_.hit("sync")) return e;
      return inner_->sync();
    }
    std::error_code close() override {
      // The real file is closed even when a failure is injected, so no handle stays open; the
      // injected error takes precedence over the real one.
      auto e = fs_.hit("close");
      auto inner = inner_->close();
      return e ? e : inner;
    }

   private:
    FaultFs& fs_;
    std::unique_ptr<write::File> inner_;
  };

  std::expected<std::unique_ptr<write::File>, std::error_code> create_new(const fs::path& p) override {
    if (auto e = hit("create_new")) return std::unexpected(e);
    auto f = os().create_new(p);
    if (!f) return std::unexpected(f.error());
    // Wrapping the real file makes its later calls count as steps too.
    return std::make_unique<FaultFile>(*this, std::move(*f));
  }
  std::expected<write::FileStatus, std::error_code> status(const fs::path& p) override {
    if (auto e = hit("status")) return std::unexpected(e);
    return os().status(p);
  }
  std::error_code remove(const fs::path& p) override {
    if (auto e = hit("remove")) return e;
    return os().remove(p);
  }
  std::error_code hard_link(const fs::path& a, const fs::path& b) override {
    if (auto e = hit("hard_link")) return e;
    return os().hard_link(a, b);
  }
  std::error_code copy(const fs::path& a, const fs::path& b) override {
    if (auto e = hit("copy")) return e;
    return os().copy(a, b);
  }
  std::error_code rename(const fs::path& a, const fs::path& b) override {
    if (auto e = hit("rename")) return e;
    return os().rename(a, b);
  }
  std::error_code sync_folder(const fs::path& d) override {
    if (auto e = hit("sync_folder")) return e;
    return os().sync_folder(d);
  }

 private:
  static write::FileSystem& os() { return write::os_file_system(); }
};

TEST(Save, FailureAtEveryStep) {
  Sample s = sample_project();
  // Large enough that the archive leaves the write buffer several times and
  // a local header is patched in the file rather than in the buffer.
  const BlobRef big = s.project.state.blobs.insert(grid(60));
  s.project.state.case_.scans[0].mesh = big;

  TempDir ref_dir;
  ASSERT_TRUE(save(ref_dir / "a.qvprj", s.project));
  // Must be read before the next TempDir: within one test they share a path, and the constructor
  // empties it.
  const std::string expected_new = read_file(ref_dir / "a.qvprj");
  const std::string old_file = "old project";
  const std::string old_backup = "old backup";

  // A run without failures records the list of steps that the loop below goes through; it lives
  // outside the block so that ops outlasts the folder.
  FaultFs clean;
  {
    TempDir dir;
    write_file(dir / "a.qvprj", old_file);
    write_file(dir / "a.qvprj.bak", old_backup);
    ASSERT_TRUE(write::save(dir / "a.qvprj", s.project, clean));
  }
  // Guards the premise of the test: if the sample became too small, the loop would no longer cover
  // buffer flushes and patches in the file.
  ASSERT_GT(std::count(clean.ops.begin(), clean.ops.end(), "write"), 3);
  ASSERT_GT(std::count(clean.ops.begin(), clean.ops.end(), "write_at"), 0);

  // The last status step is the backup's look at the old file.
  const int backup_status = static_cast<int>(clean.ops.rend() - std::find(clean.ops.rbegin(), clean.ops.rend(), "status"));
  // Step k of the clean run names the failing call, which requires each run to make the same calls
  // up to that point.
  for (int k = 1; k <= static_cast<int>(clean.ops.size()); ++k) {
    const std::string op = clean.ops[k - 1];
    SCOPED_TRACE("step " + std::to_string(k) + ": " + op);
    TempDir dir;
    write_file(dir / "a.qvprj", old_file);
    write_file(dir / "a.qvprj.bak", old_backup);
    FaultFs f;
    f.fail_at = k;
    auto r = write::save(dir / "a.qvprj", s.project, f);
    // Holds for failed and successful saves alike: the temporary file is gone in both.
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"a.qvprj", "a.qvprj.bak"}));
    const std::string p = read_file(dir / "a.qvprj"), b = read_file(dir / "a.qvprj.bak");
    // An error is allowed only while both old files are still untouched; once the new project is
    // in place, trouble must come back as warnings.
    if (!r) {
      EXPECT_EQ(r.error().kind, QvprjErrorKind::Io);
      EXPECT_EQ(p, old_file);
      EXPECT_EQ(b, old_backup);
      continue;
    }
    EXPECT_EQ(p, expected_new);
    const bool backup_warned = std::ranges::any_of(*r, [](auto& w) { return w.kind == SaveWarningKind::Backup; });
    // The backup keeps its old content if updating it failed with a warning, or if the look at the
    // old file failed, for which no warning is required here. Otherwise it holds the previous
    // project.
    if (backup_warned || k == backup_status)
      EXPECT_EQ(b, old_backup);
    else
      EXPECT_EQ(b, old_file);
    if (op == "hard_link") {
      EXPECT_TRUE(r->empty());  // the backup became a copy
    }
    if (op == "sync_folder") {
      // By the time the folder is synced the new file is already in place, so the failure yields
      // exactly this one warning.
      EXPECT_EQ(*r, std::vector<SaveWarning>{
                        SaveWarning::folder_sync(std::make_error_code(std::errc::io_error).message())});
    }
  }
}

TEST(Save, NoLinkAndNoCopy) {
  TempDir dir;
  write_file(dir / "a.qvprj", "old project");
  write_file(dir / "a.qvprj.bak", "old backup");
  FaultFs f;
  // Both ways to make the backup fail for the whole run, with different errors, so the message
  // shows which one is reported: that of the copy, the last attempt.
  f.fail_kinds = {{"hard_link", std::errc::operation_not_permitted}, {"copy", std::errc::no_space_on_device}};
  Sample s = sample_project();
  auto r = write::save(dir / "a.qvprj", s.project, f);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].message(), "saved, but the backup " + (dir / "a.qvprj.bak").string() + " could not be updated: " +
                                   std::make_error_code(std::errc::no_space_on_device).message());
  EXPECT_EQ(read_file(dir / "a.qvprj.bak"), "old backup");
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"a.qvprj", "a.qvprj.bak"}));
}

TEST(Save, TemporaryNameTakenNineTimes) {
  TempDir dir;
  write_file(dir / "a.qvprj", "old project");
  FaultFs f;
  // Each attempt finds its name taken, so the save has to give up after a fixed number of tries
  // and hand on the last error.
  f.fail_kinds = {{"create_new", std::errc::file_exists}};
  Sample s = sample_project();
  auto r = write::save(dir / "a.qvprj", s.project, f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), QvprjError::from_io(std::make_error_code(std::errc::file_exists)));
  EXPECT_EQ(std::count(f.ops.begin(), f.ops.end(), "create_new"), 9);
  // No backup appears either, as the save stops before touching the project file.
  EXPECT_EQ(dir.files(), std::vector<std::string>{"a.qvprj"});
}

TEST(Save, MeshMissingFromTheStoreIsLogged) {
  TempDir dir;
  Sample s = sample_project();
  // The lower scan still names this mesh, so the reference now points at nothing in the store.
  s.project.state.blobs.blobs.erase(s.lower);
  std::ostringstream log;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
  auto r = save(dir / "a.qvprj", s.project);
  // Restored before the assertions, since a failing ASSERT returns at once and would leave the
  // default logger writing to a stream that no longer exists.
  spdlog::set_default_logger(previous);
  ASSERT_TRUE(r);
  // The gap shows up in the log alone: the save succeeds and returns no warnings.
  EXPECT_TRUE(r->empty());
  EXPECT_NE(log.str().find("mesh " + s.lower.to_hex() + " is referenced but not in the blob store"), std::string::npos)
      << log.str();
  auto es = read_archive(dir / "a.qvprj");
  EXPECT_EQ(find_entry(es, blob_path(s.lower)), nullptr);
}

TEST(ZipWriter, Zip64EntriesAndEndRecord) {
  TempDir dir;
  const fs::path p = dir / "z.zip";
  {
    auto f = write::os_file_system().create_new(p);
    ASSERT_TRUE(f);
    write::ZipWriter z(**f);
    const std::string a(20000, 'a');
    ASSERT_TRUE(z.add("large-deflated", as_bytes(a), ZipMethod::Deflate, 3, true));
    ASSERT_TRUE(z.add("large-stored", as_bytes("stored"), ZipMethod::Stored, 6, true));
    // More entries than the classic end record can count.
    for (int i = 0; i < 65600; ++i) ASSERT_TRUE(z.add("e" + std::to_string(i), as_bytes("x"), ZipMethod::Stored));
    // finish has to come before close, because it still writes the directory and end records to
    // the file.
    ASSERT_TRUE(z.finish());
    ASSERT_FALSE((*f)->close());
  }
  int err = 0;
  // ZIP_CHECKCONS makes libzip compare the local headers with the central directory, which a plain
  // open does not do.
  zip_t* za = zip_open(p.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_NE(za, nullptr) << err;
  // The classic count field has 16 bits and ends at 65535; 65600 small entries and the two large
  // ones make 65602.
  EXPECT_EQ(zip_get_num_entries(za, 0), 65602);
  zip_discard(za);
  auto es = read_archive(p);
  ASSERT_EQ(es.size(), 65602u);
  EXPECT_EQ(es[0].data, std::string(20000, 'a'));
  EXPECT_EQ(es[1].data, "stored");
  // An extra check where the tool exists; the libzip checks above count even without it.
  if (have_tool("unzip")) {
    int status = -1;
    run("unzip -tqq '" + p.string() + "'", &status);
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
}  // namespace qv_project_test
