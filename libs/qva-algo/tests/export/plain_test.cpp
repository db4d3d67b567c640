/*
 * Tests the plain export, which writes one STL file per arch and stage along with stages.csv and
 * visits.ics, on real temporary folders. Case supplies two arches and a plan, run does the export,
 * and the tests compare names, sizes and bytes on disk with values computed again from the same
 * input. The outcome is also read by outside programs, which have to be installed. Failures are
 * injected through FaultyFs, and HeldFs lets two exports meet in one folder; after a failure the
 * folder has to look as it did before.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <regex>

#include "fixture.hpp"
#include "held_fs.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/export/plain.hpp"
#include "qva_algo/schedule/ics.hpp"

namespace qva_algo::export_ {
namespace {

using namespace testing;
namespace fs = std::filesystem;

struct Case {
  ArchData upper = make_arch(Arch::Upper);
  ArchData lower = make_arch(Arch::Lower);
  // 9 upper and 12 lower aligners, so here the upper arch is the shorter one whose calendar has to
  // be stretched.
  std::vector<qva_model::Stage> stages = plan_stages(9, 12);
  ExportInput input() const { return {{upper.series(), lower.series()}, stages}; }
};

// Keeps the address of the file system, which therefore has to outlive the run. The clock is fixed
// because visits.ics carries a time stamp.
Env env_with(FileSystem& fs) { return {&fs, [] { return june_first(); }}; }

// Folders are listed too, so a staging folder left behind shows up even when it is empty.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Runs a shell command and collects both output streams through a file, which is read before
// TempDir removes it. Returns the raw status of std::system, where 0 means success. Paths are
// wrapped in single quotes and so must not contain one.
int sh(const std::string& cmd, std::string* out = nullptr) {
  TempDir t;
  const fs::path o = t.path / "out.txt";
  const int rc = std::system((cmd + " > '" + o.string() + "' 2>&1").c_str());
  if (out) *out = slurp(o);
  return rc;
}

TEST(PlainExport, NineUpperAndTwelveLower) {
  TempDir tmp;
  Case c;
  Params p;
  p.dir = (tmp.path / "new" / "out").string();
  p.start_date = "2025-06-02";
  p.title = "case 7";
  FaultyFs os;
  auto r = run(c.input(), p, {}, env_with(os));
  ASSERT_TRUE(r) << r.error().message();
  std::vector<std::string> stl;
  for (int k = 0; k <= 12; ++k) stl.push_back(fmt::format("lower_stage_{:02}.stl", k));
  for (int k = 0; k <= 9; ++k) stl.push_back(fmt::format("upper_stage_{:02}.stl", k));
  std::vector<std::string> listed;
  for (const auto& f : r->files) listed.push_back(f.name);
  std::vector<std::string> want = stl;
  want.push_back("stages.csv");
  want.push_back("visits.ics");
  EXPECT_EQ(listed, want);  // STL files in name order, then the two tables
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(p.dir), want);
  EXPECT_EQ(r->aligners, (std::map<std::string, uint32_t>{{"lower", 12}, {"upper", 9}}));
  EXPECT_EQ(r->total_aligners, 12u);
  EXPECT_EQ(r->start, "2025-06-02");
  EXPECT_EQ(r->end, "2025-11-17");  // the upper calendar spans 12 aligners too
  // No interval is given, so the default of 14 days applies: 12 x 14 = 168, which leads from
  // 2025-06-02 to 2025-11-17.
  EXPECT_EQ(r->total_days, 168u);
  EXPECT_EQ(r->dir, p.dir);
  for (const auto& f : r->files) EXPECT_EQ(f.bytes, fs::file_size(fs::path(p.dir) / f.name)) << f.name;
  // A binary STL file has an 80-byte header, a 4-byte count and 50 bytes per triangle.
  EXPECT_EQ(r->files[0].bytes, 84u + 50u * c.lower.scan.faces.size());
  EXPECT_TRUE(qv_json::to_text(*r).value().starts_with("{\"dir\":\"" + p.dir +
                                                       "\",\"files\":[{\"name\":\"lower_stage_00.stl\""));

  // Stage 0 is the scan itself; the last stage moved every lower tooth.
  const auto s0 = slurp(fs::path(p.dir) / "upper_stage_00.stl");
  std::vector<uint8_t> scan_stl = stl_bytes(c.upper.scan).value();
  EXPECT_EQ(std::string(scan_stl.begin(), scan_stl.end()), s0);
  EXPECT_NE(slurp(fs::path(p.dir) / "lower_stage_12.stl"), slurp(fs::path(p.dir) / "lower_stage_00.stl"));
  EXPECT_EQ(slurp(fs::path(p.dir) / "stages.csv"),
            stages_csv(c.input(), plan_calendars(c.input(), p, {}).value().calendars));

  // Read back by independent programs.
  for (const char* name : {"upper_stage_09.stl", "lower_stage_12.stl"}) {
    const std::string path = (fs::path(p.dir) / name).string();
    std::string out;
    ASSERT_EQ(sh("admesh '" + path + "'", &out), 0) << out;
    // The count of the upper scan is used for the lower file as well, so both test arches must
    // have equally many faces.
    const std::string faces = std::to_string(c.upper.scan.faces.size());
    // The space after the number stops a longer one from matching: a count of 1000 would otherwise
    // be found in 10000.
    EXPECT_TRUE(std::regex_search(out, std::regex("Number of facets +: +" + faces + " "))) << out;
    ASSERT_EQ(sh("assimp info '" + path + "'", &out), 0) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\nFaces: +" + faces + "\n"))) << out;
  }
  const std::string ics = slurp(fs::path(p.dir) / "visits.ics");
  // Two arches with 12 changes and one closing event each: 2 x 13 = 26.
  EXPECT_EQ(schedule::validate_ics(ics), 26u);  // 12 changes and a closing event per arch
  EXPECT_NE(ics.find("DTSTAMP:20250601T120000Z"), std::string::npos);
  TempDir py;
  // Events 0 to 12 belong to the upper arch, so index 13 is the first one of the lower arch. The
  // script prints both to show the order of the arches in the file.
  spit(py.path / "read.py", R"(import sys
from icalendar import Calendar
cal = Calendar.from_ical(open(sys.argv[1], 'rb').read())
events = [c for c in cal.walk() if c.name == 'VEVENT']
print(len(events), events[0].decoded('DTSTART').isoformat(), str(events[0]['SUMMARY']))
print(str(events[13]['SUMMARY']))
)");
  std::string out;
  ASSERT_EQ(sh("/usr/bin/python3 '" + (py.path / "read.py").string() + "' '" + (fs::path(p.dir) / "visits.ics").string() + "'", &out), 0)
      << out << "python3-icalendar must be installed (scripts/setup.sh)";
  EXPECT_EQ(out, "26 2025-06-02 upper arch: start aligner 1/12\nlower arch: start aligner 1/12\n");
}

TEST(PlainExport, RefusalsComeBeforeAnythingIsWritten) {
  Case c;
  ArchData short_labels = make_arch(Arch::Upper, 40, 25);  // 1000 vertices
  short_labels.labels.resize(998);
  struct Row {
    const char* what;
    ExportInput input;
    Params params;
    std::string message;
  };
  TempDir tmp;
  const std::string dir = (tmp.path / "never").string();
  Params bad_date;
  bad_date.dir = dir;
  // Has the right form but is no day of the calendar, so a check of the pattern alone would let it
  // through.
  bad_date.start_date = "2025-02-30";
  Params ok;
  ok.dir = dir;
  Params blank;
  blank.dir = " \t ";
  const std::vector<qva_model::Stage> none;
  const Row rows[] = {
      {"blank", c.input(), blank, "no target directory"},
      {"labels", {{short_labels.series()}, c.stages}, ok,
       "the upper tooth colours do not match the scan (998 colours, 1000 points)"},
      {"no aligners", {{c.upper.series()}, none}, ok, "there are no aligners yet"},
      {"start date", c.input(), bad_date, "invalid start date \"2025-02-30\": expected YYYY-MM-DD"},
  };
  for (const Row& row : rows) {
    auto r = run(row.input, row.params, {});
    ASSERT_FALSE(r) << row.what;
    EXPECT_EQ(r.error().message(), row.message) << row.what;
    // The rows share one folder, so this fails as soon as one refused export has created it.
    EXPECT_FALSE(fs::exists(dir)) << row.what;
  }
}

TEST(PlainExport, FailedStepsLeaveNoTemporaryFile) {
  using S = FaultyFs::Step;
  struct Row {
    S step;
    const char* file;
    const char* named;  // the path the error names
    const char* text;
  };
  const Row rows[] = {
      {S::Create, "upper_stage_03.stl.tmp", ".quorvex-export/upper_stage_03.stl.tmp", "Permission denied"},
      {S::Write, "lower_stage_07.stl.tmp", ".quorvex-export/lower_stage_07.stl.tmp", "No space left on device"},
      {S::Sync, "stages.csv.tmp", ".quorvex-export/stages.csv.tmp", "Input/output error"},
      {S::Rename, "visits.ics", ".quorvex-export/visits.ics", "Text file busy"},
  };
  Case c;
  for (const Row& row : rows) {
    TempDir tmp;
    // An earlier export in the folder, and the staging folder a killed one left.
    spit(tmp.path / "upper_stage_00.stl", "old");
    fs::create_directories(tmp.path / ".quorvex-export");
    spit(tmp.path / ".quorvex-export" / "upper_stage_05.stl", "left");
    // The variable has the same name as the namespace alias. A name before :: is looked up without
    // regard to variables, so fs::exists further down still means the namespace.
    FaultyFs fs;
    fs.step = row.step;
    // The slash makes the suffix match a whole file name and not merely the end of a longer one.
    fs.suffix = std::string("/") + row.file;
    Params p;
    p.dir = tmp.path.string();
    auto r = run(c.input(), p, {}, env_with(fs));
    ASSERT_FALSE(r) << row.file;
    EXPECT_EQ(r.error().kind, ExportError::Kind::Io);
    EXPECT_EQ(r.error().message(), (tmp.path / row.named).string() + ": " + row.text);
    // A failed export (a full disk) leaves nothing that looks complete: the
    // earlier files as they were, no new file and no staging folder.
    EXPECT_EQ(names_in(tmp.path), std::vector<std::string>{"upper_stage_00.stl"}) << row.file;
    EXPECT_EQ(slurp(tmp.path / "upper_stage_00.stl"), "old");
  }
  // The next export succeeds over what a killed one left.
  TempDir tmp;
  fs::create_directories(tmp.path / ".quorvex-export");
  // A leftover of this kind must neither block the next export nor end up among its files.
  spit(tmp.path / ".quorvex-export" / "upper_stage_05.stl.tmp", "left");
  FaultyFs fs;
  Params p;
  p.dir = tmp.path.string();
  ASSERT_TRUE(run(c.input(), p, {}, env_with(fs)));
  EXPECT_FALSE(fs::exists(tmp.path / ".quorvex-export"));
  EXPECT_TRUE(fs::exists(tmp.path / "upper_stage_05.stl"));
}

TEST(PlainExport, ASecondExportIntoTheFolderIsRefused) {
  Case c;
  TempDir tmp;
  spit(tmp.path / "upper_stage_00.stl", "old");
  Params p;
  p.dir = tmp.path.string();
  HeldFs held;
  FaultyFs os;
  bool staging_left = false;
  auto [r, second] = while_held(
      held, [&] { return run(c.input(), p, {}, env_with(held)); },
      [&] {
        auto s = run(c.input(), p, {}, env_with(os));
        // Has to be looked at while the first export is still held; once that one finishes, the
        // staging folder is gone in any case.
        staging_left = fs::exists(tmp.path / ".quorvex-export");  // the first one's, left alone
        return s;
      });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), tmp.path.string() + ": another export is writing into this folder");
  EXPECT_TRUE(staging_left);
  ASSERT_TRUE(r) << r.error().message();
  std::vector<std::string> want;
  for (const auto& f : r->files) {
    want.push_back(f.name);
    EXPECT_EQ(fs::file_size(tmp.path / f.name), f.bytes) << f.name;
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(tmp.path), want);
  const std::vector<uint8_t> scan = stl_bytes(c.upper.scan).value();
  EXPECT_EQ(slurp(tmp.path / "upper_stage_00.stl"), std::string(scan.begin(), scan.end()));
  // Free again once it is done.
  ASSERT_TRUE(run(c.input(), p, {}, env_with(os)));
}

TEST(PlainExport, AFailedMoveLeavesTheFolderAsItWas) {
  Case c;
  TempDir tmp;
  spit(tmp.path / "upper_stage_00.stl", "old");
  spit(tmp.path / "stages.csv", "old csv");
  spit(tmp.path / "notes.txt", "mine");
  FaultyFs fs;
  fs.step = FaultyFs::Step::Rename;
  // The full path matches only the target of the last move. The rename inside the staging folder
  // ends in .quorvex-export/visits.ics and goes through, so the files moved before have to be
  // undone.
  fs.suffix = (tmp.path / "visits.ics").string();  // the last move into the folder
  Params p;
  p.dir = tmp.path.string();
  auto r = run(c.input(), p, {}, env_with(fs));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), (tmp.path / "visits.ics").string() + ": Text file busy");
  // Both files that the export would replace are back, the unrelated one was not touched, and no
  // new STL file remains.
  EXPECT_EQ(names_in(tmp.path), (std::vector<std::string>{"notes.txt", "stages.csv", "upper_stage_00.stl"}));
  EXPECT_EQ(slurp(tmp.path / "upper_stage_00.stl"), "old");
  EXPECT_EQ(slurp(tmp.path / "stages.csv"), "old csv");
}

TEST(PlainExport, AtomicWriteReplacesAndSyncsTheFolder) {
  TempDir tmp;
  const fs::path target = tmp.path / "a.csv";
  spit(target, "old");
  // The temporary name is fixed, so a stale file can already sit there; it must be overwritten and
  // not refused.
  spit(tmp.path / "a.csv.tmp", "left by a killed export");
  ASSERT_TRUE(write_atomic(target, std::string_view("new")));
  EXPECT_EQ(slurp(target), "new");
  EXPECT_FALSE(fs::exists(tmp.path / "a.csv.tmp"));
  FaultyFs faulty;
  // A sync failure of the folder is reported with the folder's path and not the file's, because
  // the rename itself has already worked.
  faulty.step = FaultyFs::Step::SyncFolder;
  auto r = write_atomic(target, std::string_view("newer"), faulty);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), tmp.path.string() + ": Input/output error");
  // A folder in the way of the rename.
  fs::create_directories(tmp.path / "d.stl" / "x");
  auto d = write_atomic(tmp.path / "d.stl", std::string_view("x"));
  ASSERT_FALSE(d);
  // A file cannot be renamed over a folder. Only the path at the start is compared, as the rest of
  // the text comes from the system.
  EXPECT_TRUE(d.error().message().starts_with((tmp.path / "d.stl").string() + ": ")) << d.error().message();
  EXPECT_FALSE(fs::exists(tmp.path / "d.stl.tmp"));
}

TEST(PlainExport, SameBytesOnAnyThreadCount) {
  Case c;
  const auto runs = qv_jobs::under_thread_counts([&] {
    TempDir tmp;
    Params p;
    p.dir = tmp.path.string();
    p.start_date = "2025-06-02";
    auto r = run(c.input(), p, {}, Env{&qv_project::write::os_file_system(), [] { return june_first(); }});
    std::string all;
    // Names go into the text along with the contents, so a change in the order of the files is
    // noticed as well. r.value() throws if the export failed, which ends the test instead of
    // comparing empty texts.
    for (const auto& f : r.value().files) all += f.name + "\n" + slurp(tmp.path / f.name);
    return all;
  });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

TEST(PlainExport, NamesAndEncoder) {
  EXPECT_EQ(stl_name(Arch::Upper, 7, 2), "upper_stage_07.stl");
  EXPECT_EQ(stl_name(Arch::Lower, 120, 3), "lower_stage_120.stl");
  // The last argument is the least number of digits: 5 with 3 gives 005, while 7 with 2 gives 07.
  EXPECT_EQ(stl_name(Arch::Lower, 5, 3), "lower_stage_005.stl");
  // One vertex, but a face that refers to vertices 1 and 2: the encoder has to report this as a
  // Mesh error and not read past the end.
  qv_mesh::TriMesh bad({{0, 0, 0}}, {{0, 1, 2}});
  auto b = stl_bytes(bad);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind, ExportError::Kind::Mesh);
  // 120 aligners: three digits.
  ArchData a = make_arch(Arch::Upper, 4, 2);
  const auto st = plan_stages(120, 0);
  TempDir tmp;
  Params p;
  p.dir = tmp.path.string();
  auto r = run({{a.series()}, st}, p, {});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->files.front().name, "upper_stage_000.stl");
  // Stage and index agree only because of the padding to three digits: in name order stages 000 to
  // 119 come before 120. With two digits, 100 would sort before 11.
  EXPECT_EQ(r->files[120].name, "upper_stage_120.stl");
}

TEST(PlainExport, ParamsFromJson) {
  auto d = read_params(qv_json::Value());
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, Params{});
  auto only_dir = read_params(qv_json::parse(R"({"dir": "x"})").value());
  ASSERT_TRUE(only_dir);
  EXPECT_EQ(only_dir->title, "aligners");
  // Stays empty on reading; the 14 days are filled in later, when the calendars are planned.
  EXPECT_FALSE(only_dir->interval_days);
  auto arr = read_params(qv_json::parse(R"(["x", "2025-01-01", 10])").value());
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->interval_days, 10u);
  auto unknown = read_params(qv_json::parse(R"({"colour": 1})").value());
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().text.starts_with("unknown field `colour`")) << unknown.error().text;
  EXPECT_FALSE(read_params(qv_json::parse(R"(["a", null, null, null, "en", "t", 1])").value()));
  // The trailing space is intended: names of a workflow have to match exactly, without trimming.
  EXPECT_FALSE(qv_json::from_text<Workflow>(R"("both ")"));
  EXPECT_EQ(params_schema()["additionalProperties"], false);
  EXPECT_EQ(params_schema()["description"], "Parameters of the export.");
}

}  // namespace
}  // namespace qva_algo::export_
