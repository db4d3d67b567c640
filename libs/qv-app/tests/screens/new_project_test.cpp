#include <cstdio>
#include <deque>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "qv_app/screens/new_project.hpp"
#include "qv_mesh/io.hpp"

namespace qv_app::screens {
namespace {

namespace imp = qv_case::import;
using qv_case::ScanRole;
using qv_mesh::io::Units;

// Probe threads held back until the test runs them, and the probes they
// were asked for.
struct HeldThreads {
  struct Call {
    Path path;
    bool rescale;
    qv_jobs::JobCtx ctx;
  };
  std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
  std::shared_ptr<std::deque<std::function<void()>>> bodies = std::make_shared<std::deque<std::function<void()>>>();
  bool refuse = false;

  ProbeFn fn() const {
    return [calls = calls](const Path& p, const imp::PrepareOptions& o, const qv_jobs::JobCtx& ctx) -> ProbeResult {
      calls->push_back({p, o.normalize_units, ctx});
      if (ctx.is_cancelled()) return std::unexpected(imp::ImportError::cancelled());
      return ScanFacts{100, 12, o.normalize_units ? Units::Centimeters : Units::Millimeters,
                       o.normalize_units ? std::nullopt : std::optional<std::string>("cm")};
    };
  }
  ThreadStart start() {
    return [this](const char* name, std::function<void()> body) {
      EXPECT_STREQ(name, "qv-scan-probe");
      if (refuse) return false;
      bodies->push_back(std::move(body));
      return true;
    };
  }
  void run_all() {
    while (!bodies->empty()) {
      auto b = std::move(bodies->front());
      bodies->pop_front();
      b();
    }
  }
};

std::optional<ScanRole> role_of(const NewProjectState& s, size_t i) { return s.scans.at(i).role(); }

TEST(NewProjectScans, AddsScanFilesOnceAndSkipsOthers) {
  HeldThreads held;
  auto s = NewProjectState::make("/projects", held.fn(), held.start());
  s.add_scans({"/in/upper.stl", "/in/notes.txt", "/in/Lower.PLY", "/in/upper.stl", "/in/x.obj"});
  s.add_scans({"/in/upper.stl"});
  ASSERT_EQ(s.scans.size(), 3u);
  EXPECT_EQ(s.scans[0].name_role, ScanRole::Upper);
  EXPECT_EQ(s.scans[1].name_role, ScanRole::Lower);
  EXPECT_EQ(s.scans[2].name_role, std::nullopt);
  EXPECT_TRUE(s.probing());
  held.run_all();
  EXPECT_TRUE(s.poll_probes());
  EXPECT_FALSE(s.probing());
  EXPECT_FALSE(s.poll_probes());
  const auto* done = std::get_if<probe::Done>(&s.scans[0].probe);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->facts.unit, Units::Centimeters);
}

TEST(NewProjectScans, CyclingRolesReprobesOnlyAcrossBite) {
  HeldThreads held;
  auto s = NewProjectState::make("/projects", held.fn(), held.start());
  s.add_scans({"/in/lower_arch.stl", "/in/scan01.stl"});
  held.run_all();
  s.poll_probes();
  // A name that says lower: bite, upper, lower (chosen role cleared), never Auto.
  const std::optional<ScanRole> named[] = {ScanRole::Bite, ScanRole::Upper, ScanRole::Lower, ScanRole::Bite};
  for (auto want : named) {
    s.cycle_scan(0);
    EXPECT_EQ(role_of(s, 0), want);
  }
  // An unnamed file: upper, lower, bite, Auto.
  const std::optional<ScanRole> unnamed[] = {ScanRole::Upper, ScanRole::Lower, ScanRole::Bite, std::nullopt};
  for (auto want : unnamed) {
    s.cycle_scan(1);
    EXPECT_EQ(role_of(s, 1), want);
  }
  s.cycle_scan(7);  // past the end: nothing

  // Entry 0 went lower→bite (reprobe), bite→upper (reprobe), upper→lower
  // (kept), lower→bite (reprobe): three new probes, the last without
  // rescaling. Entry 1 reprobed into and out of bite. They share the
  // queue's threads, and the superseded probes, cancelled while waiting,
  // never run.
  EXPECT_EQ(held.bodies->size(), kProbeThreads);
  held.run_all();
  const auto& calls = *held.calls;
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].path, "/in/lower_arch.stl");
  EXPECT_FALSE(calls[2].rescale);
  EXPECT_EQ(calls[3].path, "/in/scan01.stl");
  EXPECT_TRUE(calls[3].rescale);
  EXPECT_FALSE(calls[2].ctx.is_cancelled() || calls[3].ctx.is_cancelled());
  s.poll_probes();
  const auto* bite = std::get_if<probe::Done>(&s.scans[0].probe);
  ASSERT_NE(bite, nullptr);
  EXPECT_EQ(bite->facts.unit, Units::Millimeters);
  EXPECT_EQ(bite->facts.suspect_unit, "cm");
  EXPECT_EQ(s.scans[0].chosen_role, ScanRole::Bite);
}

TEST(NewProjectScans, RemovingCancelsAndDropsTheLateAnswer) {
  HeldThreads held;
  auto s = NewProjectState::make("/projects", held.fn(), held.start());
  s.add_scans({"/in/a.stl", "/in/b.stl"});
  s.remove_scan(0);
  s.remove_scan(5);
  held.run_all();
  ASSERT_EQ(held.calls->size(), 1u);  // the removed scan's probe never ran
  EXPECT_EQ((*held.calls)[0].path, "/in/b.stl");
  EXPECT_TRUE(s.poll_probes());
  ASSERT_EQ(s.scans.size(), 1u);
  EXPECT_EQ(s.scans[0].scan_path, "/in/b.stl");
  EXPECT_TRUE(std::holds_alternative<probe::Done>(s.scans[0].probe));
}

// A thousand dropped files: the form keeps kMaxScans of them and says how
// many it left out; their probes run through a queue on kProbeThreads
// threads, not one thread (and mesh in memory) each.
TEST(NewProjectScans, ManyFilesAreBoundedAndQueued) {
  testing::english();
  HeldThreads held;
  auto s = NewProjectState::make("/projects", held.fn(), held.start());
  std::vector<Path> paths;
  for (int i = 0; i < 1000; ++i) paths.push_back("/in/scan" + std::to_string(i) + ".stl");
  EXPECT_EQ(s.add_scans({paths.begin(), paths.begin() + 3}), 0u);
  EXPECT_EQ(s.add_scans(paths), 1000u - kMaxScans);
  ASSERT_EQ(s.scans.size(), kMaxScans);
  EXPECT_EQ(s.scans.back().scan_path, paths[kMaxScans - 1]);
  EXPECT_EQ(s.add_scans({"/in/more.stl", "/in/notes.txt"}), 1u);
  EXPECT_EQ(held.bodies->size(), kProbeThreads);
  held.run_all();
  EXPECT_EQ(held.calls->size(), kMaxScans);
  EXPECT_TRUE(s.poll_probes());
  EXPECT_FALSE(s.probing());
  EXPECT_EQ(scans_left_out_text(976), "976 more scan files were not added: a new project takes at most 24 scans.");
  // Once the queue ran dry its threads ended: the next scan starts one again.
  s.remove_scan(0);
  s.add_scans({"/in/more.stl"});
  EXPECT_EQ(held.bodies->size(), 1u);
}

// With real threads every answer arrives, whatever the order the threads
// take the queue in.
TEST(NewProjectScans, QueuedProbesOnRealThreadsAllAnswer) {
  auto s = NewProjectState::make("/projects", [](const Path&, const imp::PrepareOptions&, const qv_jobs::JobCtx&) {
    return ProbeResult(ScanFacts{1, 2, Units::Millimeters, std::nullopt});
  });
  std::vector<Path> paths;
  for (size_t i = 0; i < kMaxScans; ++i) paths.push_back("/in/s" + std::to_string(i) + ".ply");
  s.add_scans(paths);
  for (int i = 0; i < 5000 && s.probing(); ++i) {
    s.poll_probes();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(s.probing());
  for (const auto& e : s.scans) EXPECT_TRUE(std::holds_alternative<probe::Done>(e.probe)) << e.scan_path;
}

TEST(NewProjectScans, ThreadsThatCannotStartFailAtOnce) {
  HeldThreads held;
  held.refuse = true;
  auto s = NewProjectState::make("/projects", held.fn(), held.start());
  s.add_scans({"/in/a.stl", "/in/b.stl"});
  for (const auto& e : s.scans) {
    const auto* f = std::get_if<probe::Failed>(&e.probe);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->error.kind, imp::ImportErrorKind::Unreadable);
    EXPECT_EQ(f->error.name, file_name(e.scan_path));
  }
  EXPECT_FALSE(s.probing());
}

TEST(NewProjectScans, ScannerEntriesAreNamedByRoleAndDropped) {
  testing::english();
  HeldThreads held;
  auto s = NewProjectState::make("/projects", held.fn(), held.start());
  testing::TempDir dir;
  s.add_scans({"/in/a.stl"});
  s.add_scan_output(ScanOutput{dir.path() / "scan.ply", nullptr, 1, ScanRole::Bite});
  EXPECT_EQ(entry_name(s.scans[1]), "Scan – Bite registration");
  EXPECT_TRUE(s.scans[1].probed_as_bite);
  s.cycle_scan(1);  // bite → Auto
  EXPECT_EQ(entry_name(s.scans[1]), "Scan from the scanner");
  s.drop_scanned();
  ASSERT_EQ(s.scans.size(), 1u);
  EXPECT_EQ(entry_name(s.scans[0]), "a.stl");
}

TEST(NewProjectForm, PathAndRequest) {
  HeldThreads held;
  auto s = NewProjectState::make("/projects", held.fn(), held.start());
  struct {
    const char *case_id, *alias, *file;
  } stems[] = {{" AL 2026/01 ", "PAT-07", "AL-2026-01_PAT-07.qvprj"},
               {"\u00c9tude 1", "PAT_7", "\u00c9tude-1_PAT_7.qvprj"},
               {"", " x.y ", "x-y.qvprj"},
               {"  ", "", "project.qvprj"}};
  for (auto c : stems) {
    s.case_id = c.case_id;
    s.alias = c.alias;
    EXPECT_EQ(s.path(), Path("/projects") / c.file) << c.case_id;
  }

  s.case_id = "AL-2026-0001";
  s.alias = "   ";
  EXPECT_EQ(s.problems(), std::make_pair(false, true));
  EXPECT_FALSE(s.request());

  s.alias = " PAT-07\t";
  s.notes = "  check 17 \n";
  s.jaws = qv_case::Jaws::Upper;
  s.add_scans({"/in/upper.stl", "/in/scan.stl"});
  s.cycle_scan(1);  // the user's choice travels; the name's role does not
  auto r = s.request();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->module, "aligners");
  EXPECT_EQ(r->alias, "PAT-07");
  EXPECT_EQ(r->notes, "check 17");
  ASSERT_EQ(r->scans.size(), 2u);
  EXPECT_EQ(r->scans[0].second, std::nullopt);
  EXPECT_EQ(r->scans[1].second, ScanRole::Upper);
  EXPECT_EQ(r->path, "/projects/AL-2026-0001_PAT-07.qvprj");
  EXPECT_EQ(r->jaws, qv_case::Jaws::Upper);

  s.location = project_location("/cases/x.zip");
  EXPECT_EQ(s.path(), "/cases/x.qvprj");
  EXPECT_EQ(project_location("/cases/y.QVPRJ"), "/cases/y.QVPRJ");
  EXPECT_EQ(project_location("/cases/bundle"), "/cases/bundle.qvprj");
}

TEST(NewProjectForm, FactsLineAndColumns) {
  testing::english();
  const ScanFacts f{1572864, 1234567, Units::Centimeters, std::nullopt};
  EXPECT_EQ(new_project::facts_line(f, ','), "1.5 MB · 1,234,567 triangles · cm → mm");
  EXPECT_EQ(new_project::group_digits(1234567, '.'), "1.234.567");
  EXPECT_EQ(new_project::group_digits(999, ','), "999");
  EXPECT_EQ(new_project::group_digits(0, ','), "0");
  EXPECT_EQ(new_project::unit_text(Units::Micrometers), "µm → mm");
  EXPECT_EQ(new_project::unit_text(Units::Millimeters), "mm");

  struct {
    float w, m, c, s;
  } cols[] = {{1184, 284.16f, 402.56f, 449.28f}, {2304, 400, 640, 1216}, {900, 216, 306, 360}};
  for (auto c : cols) {
    const auto got = new_project::columns(c.w, 500);
    EXPECT_NEAR(got.module, c.m, 1e-3);
    EXPECT_NEAR(got.cas, c.c, 1e-3);
    EXPECT_NEAR(got.scans, c.s, 1e-3);
    EXPECT_FLOAT_EQ(got.height, 640);
  }
}

// What admesh reads in the file: the facet count and the bounding box.
struct AdmeshFacts {
  uint64_t facets = 0;
  double size_x = 0;
};
std::optional<AdmeshFacts> admesh(const Path& stl) {
  std::FILE* p = popen(("admesh '" + stl.string() + "' 2>/dev/null").c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  if (pclose(p) != 0) return std::nullopt;
  std::smatch m;
  AdmeshFacts f;
  if (!std::regex_search(out, m, std::regex(R"(Number of facets\s*:\s*(\d+))"))) return std::nullopt;
  f.facets = std::stoull(m[1]);
  if (!std::regex_search(out, m, std::regex(R"(Min X =\s*(-?[\d.]+), Max X =\s*(-?[\d.]+))"))) return std::nullopt;
  f.size_x = std::stod(m[2]) - std::stod(m[1]);
  return f;
}

TEST(NewProjectProbe, SampleArchAgreesWithAdmeshAndCentimetresAreFound) {
  const Path sample = Path(QV_SOURCE_DIR) / "samples" / "arch-upper.stl";
  const auto facts = admesh(sample);
  if (!facts) GTEST_SKIP() << "admesh is not installed";
  auto r = probe_file(sample, {}, qv_jobs::JobCtx::detached());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->triangles, facts->facets);
  EXPECT_EQ(r->bytes, std::filesystem::file_size(sample));
  EXPECT_EQ(r->unit, Units::Millimeters);
  EXPECT_GT(facts->size_x, 20.0);  // an arch in millimetres
  EXPECT_EQ(r->suspect_unit, std::nullopt);

  // The same arch written in centimetres.
  auto mesh = qv_mesh::io::read_with(sample, qv_mesh::io::MeshFormat::Stl, 0.0f);
  ASSERT_TRUE(mesh);
  for (auto& v : mesh->vertices)
    for (float& c : v) c *= 0.1f;
  testing::TempDir dir;
  const Path cm = dir.path() / "upper_cm.stl";
  ASSERT_TRUE(qv_mesh::io::write(cm, *mesh, qv_mesh::io::MeshFormat::Stl));
  auto as_upper = probe_file(cm, {}, qv_jobs::JobCtx::detached());
  ASSERT_TRUE(as_upper);
  EXPECT_EQ(as_upper->unit, Units::Centimeters);
  EXPECT_EQ(as_upper->suspect_unit, std::nullopt);
  EXPECT_EQ(new_project::unit_text(as_upper->unit), "cm → mm");
  imp::PrepareOptions bite;
  bite.normalize_units = false;
  auto as_bite = probe_file(cm, bite, qv_jobs::JobCtx::detached());
  ASSERT_TRUE(as_bite);
  EXPECT_EQ(as_bite->unit, Units::Millimeters);
  EXPECT_EQ(as_bite->suspect_unit, "cm");

  auto ctx = qv_jobs::JobCtx::detached();
  ctx.cancel_token().cancel();
  auto cancelled = probe_file(sample, {}, ctx);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, imp::ImportErrorKind::Cancelled);
  auto missing = probe_file(dir.path() / "gone.stl", {}, qv_jobs::JobCtx::detached());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, imp::ImportErrorKind::Unreadable);
}

TEST(NewProjectProbe, RealThreadsLandTheirAnswers) {
  auto s = NewProjectState::make("/projects");
  s.add_scans({Path(QV_SOURCE_DIR) / "samples" / "arch-upper.stl", "/nonexistent/lower.stl"});
  ASSERT_TRUE(testing::eventually([&] {
    s.poll_probes();
    return !s.probing();
  }));
  EXPECT_TRUE(std::holds_alternative<probe::Done>(s.scans[0].probe));
  EXPECT_TRUE(std::holds_alternative<probe::Failed>(s.scans[1].probe));
}

}  // namespace
}  // namespace qv_app::screens
