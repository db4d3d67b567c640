/*
 * Runs the full package export end to end on real temporary folders and reads the results back
 * from disk. A test usually builds a Case, turns it into an ExportInput and passes it to run or
 * run_cancellable with FakeProvider for the meshes, FakeDocs for checks and texts, and an Env
 * holding a file system and a fixed clock. The switches of FakeProvider have to be set before the
 * run, because worker threads read them; its counters are read afterwards. FaultyFs makes one
 * chosen file step fail, and HeldFs keeps a first export inside the folder while a second one
 * tries.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>

#include "fixture.hpp"
#include "held_fs.hpp"
#include "qv_base/version.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/export/package.hpp"

namespace qva_algo::export_::package {
namespace {

using namespace export_::testing;
namespace fs = std::filesystem;

// A closed tetrahedron, shifted by the stage so that every file differs.
qv_mesh::TriMesh tetra(float shift) {
  // The three legs are 10 long, so the bounding box is 10 x 10 x 10 for any shift, which is the
  // size the CSV rows expect. All four faces wind outwards; keep that order when editing the
  // vertices.
  return qv_mesh::TriMesh({{shift, 0, 0}, {shift + 10, 0, 0}, {shift, 10, 0}, {shift, 0, 10}},
                          {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
}

// Stage models from the scans, aligners as small solids; failures, gaps and
// reach on request.
struct FakeProvider final : MeshProvider {
  ScanProvider scans;
  // Parts listed here come back as a success without a mesh, which the export treats as a gap and
  // not as an error.
  std::set<std::tuple<Arch, uint32_t, Kind>> absent;
  // Holds at most one part. An empty optional compares unequal to any tuple, so give needs no
  // separate test for "not set".
  std::optional<std::tuple<Arch, uint32_t, Kind>> failing;
  std::optional<std::tuple<Arch, uint32_t, Kind>> throwing;  // std::bad_alloc
  bool passive_throws = false;
  bool passive_meshes = false;
  // Reach of single aligners; parts not listed get 0. The first test sets 7 for upper aligner 4
  // and expects it to fail the print check with "flap".
  std::map<std::pair<Arch, uint32_t>, uint32_t> far;
  std::optional<size_t> hint;
  bool tells = false;  // aligners tell half, a quarter (late) and more than all of their build
  // Calls inside give at this moment, and the highest such number so far. They are mutable atomics
  // because the provider's methods are const and run on several threads at once.
  mutable std::atomic<int> running{0}, most{0};
  mutable std::atomic<bool> unnamed{false};

  explicit FakeProvider(const ExportInput& in) : scans(in) {}
  // Common path of model and aligner: notes the thread's name and the number of parallel calls,
  // then throws, fails, reports a gap or builds through f, in that order of priority. passive does
  // not come through here, so it counts in neither.
  MeshOutcome give(Arch a, uint32_t k, Kind kind, const std::function<MeshOutcome()>& f) const {
    // 16 bytes is the Linux limit for a thread name with its closing zero. The buffer starts
    // zeroed, so it reads as an empty name, and sets unnamed, if the call writes nothing.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (!std::string_view(name).starts_with("qv-")) unnamed = true;
    const int now = ++running;
    int m = most.load();
    // A failed exchange loads the current value into m, so the loop ends once another thread has
    // stored an equal or higher peak. With now 3 and m 2, a thread that stores 4 first makes m 4,
    // and 3 is dropped.
    while (now > m && !most.compare_exchange_weak(m, now)) {
    }
    if (throwing == std::tuple{a, k, kind}) {
      // Taken back by hand, since the throw skips the decrement at the end; otherwise later peaks
      // would read one too high.
      --running;
      throw std::bad_alloc();
    }
    // Each arm is spelled as a MeshOutcome because an unexpected, a nullopt and a mesh have no
    // common type for the conditional operator. A part listed in both failing and absent fails.
    MeshOutcome out = failing == std::tuple{a, k, kind}
                          ? MeshOutcome(std::unexpected(ExportError::build(fmt::format("shell of the {} aligner {}: no",
                                                                                       arch_name(a), k))))
                      : absent.contains({a, k, kind}) ? MeshOutcome(std::nullopt)
                                                      : f();
    --running;
    return out;
  }
  MeshOutcome model(Arch a, uint32_t k) const override {
    return give(a, k, Kind::Model, [&] { return scans.model(a, k); });
  }
  MeshOutcome aligner(Arch a, uint32_t k) const override {
    // The lower arch is moved by another 100, so lower aligner 9 starts at x = 109 and upper
    // aligner 9 at x = 9. A mix-up of arch or stage therefore changes the file's bytes.
    return give(a, k, Kind::Aligner, [&] { return MeshOutcome(tetra(static_cast<float>(k) + (a == Arch::Lower ? 100.f : 0.f))); });
  }
  // Tells its values before the build is entered. 0.25 after 0.5 tests that the bar does not step
  // back, 2.0 that a part cannot claim more than itself, and NaN that a value without order does
  // no harm.
  MeshOutcome aligner_told(Arch a, uint32_t k, const PartProgress& told) const override {
    if (tells)
      for (float f : {0.5f, 0.25f, 2.0f, std::numeric_limits<float>::quiet_NaN()}) told(f);
    return aligner(a, k);
  }
  // With no switch set it returns no mesh, and the export then copies the last lower aligner. The
  // offset of 1000 keeps a mesh built here different from any such copy.
  MeshOutcome passive(Arch a, uint32_t, uint32_t n) const override {
    if (passive_throws) throw std::runtime_error("passive base lost");
    if (!passive_meshes) return std::nullopt;
    return tetra(1000.0f + static_cast<float>(n) + (a == Arch::Lower ? 100.f : 0.f));
  }
  std::vector<Note> notes() const override { return {Note{"rpt-note-weak", NoteArg::text_args("x"), Arch::Upper, 3, true, false}}; }
  std::optional<Reach> reach(Arch a, uint32_t k) const override {
    auto f = far.find({a, k});
    if (f == far.end()) return Reach{0};
    return Reach{f->second};
  }
  std::optional<size_t> parallel_hint() const override { return hint; }
};

struct FakeDocs final : Documents {
  // Guards options, which check fills from the export's worker threads although it is const. The
  // tests read options without the lock, after run has returned.
  mutable std::mutex m;
  mutable std::vector<CheckOptions> options;
  PrintCheck check(const qv_mesh::TriMesh& mesh, const CheckOptions& o) const override {
    {
      std::lock_guard lock(m);
      options.push_back(o);
    }
    PrintCheck c;
    // Needs a mesh that has a bounding box, because the result is dereferenced without a test.
    const auto box = *mesh.aabb();
    c.size_mm = {box.max[0] - box.min[0], box.max[1] - box.min[1], box.max[2] - box.min[2]};
    // A tetrahedron has 4 faces and so gets 4004 mm3, which the CSV shows as 4.00 ml. The odd 4
    // makes the rounding to two decimals visible.
    c.volume_mm3 = 1000.0 * static_cast<double>(mesh.faces.size()) + 4.0;
    return c;
  }
  std::vector<std::string> problem_texts(const PrintCheck& c, Lang) const override {
    std::vector<std::string> out;
    for (const auto& p : c.problems) out.push_back(p["code"].get<std::string>());
    return out;
  }
  std::string patient_html(const schedule::Calendar& cal, const std::string& heading, Lang) const override {
    return "<h1>" + heading + "</h1>" + std::to_string(cal.rows.size());
  }
  std::string report_html(const ReportInput& r) const override {
    // Puts the fields it is given straight into the page, so a change in patient code, date,
    // version, file order or notes changes the bytes of report.html and with them the manifest.
    std::string s = "<p>" + r.patient_code + " " + r.date + " " + r.version + "</p>";
    for (const auto& e : *r.entries) s += e.name + "\n";
    for (const auto& n : *r.notes) s += n + "\n";
    return s;
  }
  std::string note_text(const Note& n, Lang) const override { return n.key; }
};

struct Case {
  ArchData upper = make_arch(Arch::Upper);
  ArchData lower = make_arch(Arch::Lower);
  // 12 upper and 9 lower aligners. The uneven numbers matter: they make lower aligners 10 to 12
  // passive, which several tests rely on.
  std::vector<qva_model::Stage> stages = plan_stages(12, 9);
  qva_model::AlignersState state;
  ExportInput input() const { return {{upper.series(), lower.series()}, stages}; }
  CaseInfo info() const {
    CaseInfo i;
    i.patient_code = "P-1";
    // CaseInfo keeps a pointer to the member, so the Case has to outlive the info and the export
    // that uses it.
    i.state = &state;
    i.meshes = "scans";
    // The comma in the text is deliberate: it forces the field to be quoted in the print CSV.
    i.attachments[Arch::Lower] = {"IPR 0.2, 13-14"};
    return i;
  }
};

// Env stores the address of the file system, so the caller's object has to live until the export
// returns. The fixed clock keeps the output independent of the day the tests run.
Env fixed_env(FileSystem& fs) { return {&fs, [] { return june_first(); }}; }

// Fixes both dates as well as the folder, because start and generation date end up in the written
// files and would otherwise vary between runs.
FullParams params_in(const fs::path& dir) {
  FullParams p;
  p.dir = dir.string();
  p.start_date = "2025-06-02";
  p.generated = "2025-06-01";
  return p;
}

// Lists files only, with paths relative to dir, so an empty folder does not show and has to be
// tested on its own. Sorted, because the order of directory iteration is unspecified.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (!e.is_directory()) out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FullExport, TwelveUpperAndNineLowerBoth) {
  TempDir tmp;
  Case c;
  const ExportInput in = c.input();
  FakeProvider prov(in);
  prov.far[{Arch::Upper, 4}] = 7;
  FakeDocs docs;
  const FullParams p = params_in(tmp.path / "pkg");
  std::mutex m;
  float top = 0.0f;
  FaultyFs os;
  auto r = run_cancellable(in, c.info(), prov, docs, p, [] { return false; },
                           [&](float f) {
                             std::lock_guard lock(m);
                             top = std::max(top, f);
                           },
                           fixed_env(os));
  ASSERT_TRUE(r) << r.error().message();
  // The largest value told is 0.9, reached when all 44 parts are done; nothing above it comes
  // through the callback.
  EXPECT_FLOAT_EQ(top, 0.9f);
  EXPECT_FALSE(prov.unnamed.load());  // every worker is a "qv-" thread
  std::vector<std::string> want;
  for (uint32_t k = 0; k <= 9; ++k) want.push_back(model_name(Arch::Lower, k));
  for (uint32_t k = 0; k <= 12; ++k) want.push_back(model_name(Arch::Upper, k));
  // The lower arch has 9 aligners of its own, so numbers 10 to 12 carry the passive name and bring
  // it up to the 12 of the upper arch.
  for (uint32_t k = 1; k <= 9; ++k) want.push_back(aligner_name(Arch::Lower, k, false));
  for (uint32_t k = 10; k <= 12; ++k) want.push_back(aligner_name(Arch::Lower, k, true));
  for (uint32_t k = 1; k <= 12; ++k) want.push_back(aligner_name(Arch::Upper, k, false));
  for (const char* n : {"INF_manifest_stampa.csv", "INF_programma_paziente.html", "SUP_manifest_stampa.csv",
                        "SUP_programma_paziente.html", "print_check.json", "report.html", "stages.csv", "visits.ics"})
    want.push_back(n);
  std::sort(want.begin(), want.end());
  std::vector<std::string> listed;
  for (const auto& e : r->files) listed.push_back(e.name);
  EXPECT_EQ(listed, want);
  // The manifest cannot list itself, so it is missing from r->files but present on disk. That is
  // why it joins the expected names only after the first comparison.
  want.push_back("manifest.json");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(tree(p.dir), want);  // the staging folder is gone
  // The lists above are built with the same helpers as the export, so one name is spelled out here
  // to catch a change in the helpers themselves.
  EXPECT_EQ(model_name(Arch::Upper, 0), "modelli_termoformatura/SUP_modello_00_iniziale.stl");

  // The manifest checks out and describes the package.
  auto v = manifest::verify(p.dir);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->verified, r->files.size());
  EXPECT_TRUE(v->missing.empty() && v->mismatched.empty() && v->unlisted.empty());
  const auto man = manifest::read(p.dir).value();
  EXPECT_EQ(man.generator.version, std::string(qv_base::kVersion));
  EXPECT_EQ(man.generated, "2025-06-01");
  EXPECT_EQ(man.total_aligners, 12u);
  EXPECT_EQ(man.aligners, (std::map<std::string, uint32_t>{{"lower", 9}, {"upper", 12}}));
  EXPECT_EQ(man.print_check.checked, 47u);  // 23 models, 21 aligners, 3 passive
  EXPECT_EQ(man.print_check.failed, std::vector<std::string>{aligner_name(Arch::Upper, 4, false)});
  EXPECT_EQ(man.settings["start"], "2025-06-02");
  EXPECT_EQ(man.settings["voxel_mm"], 0.1);
  EXPECT_EQ(man.settings["build_plate_mm"], qv_json::Value::array({203.68, 110.37, 220.0}));
  const std::string text = slurp(fs::path(p.dir) / "manifest.json");
  // Reading and writing again gives the same bytes, so the parser loses nothing that the writer
  // puts in.
  EXPECT_EQ(text, manifest::write_text(man));
  EXPECT_EQ(man.files.front().name, "INF_manifest_stampa.csv");  // sorted by bytes

  // Entries of mesh files carry arch, stage and the verdict.
  for (const auto& e : r->files)
    if (e.kind == "stl") {
      EXPECT_TRUE(e.arch && e.stage && e.printable) << e.name;
    }
  // Thickness only for aligners; the budget is fixed.
  for (const auto& o : docs.options) EXPECT_EQ(o.sample_budget, 20000u);

  // The passive copies are byte copies of the last lower aligner with its check.
  const std::string last = slurp(fs::path(p.dir) / aligner_name(Arch::Lower, 9, false));
  EXPECT_EQ(slurp(fs::path(p.dir) / aligner_name(Arch::Lower, 12, true)), last);

  const std::string pm = slurp(fs::path(p.dir) / "INF_manifest_stampa.csv");
  const auto lines = [&] {
    std::vector<std::string> out;
    size_t a = 0;
    // Takes only lines that end in a newline. A last line without one would be dropped, and the
    // count of 13, a header and 12 aligners, would then fail.
    for (size_t b; (b = pm.find('\n', a)) != std::string::npos; a = b + 1) out.push_back(pm.substr(a, b - a));
    return out;
  }();
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "aligner,plan_stage,passive,model,shell,volume_ml,size_mm,printable,start,end,before");
  EXPECT_EQ(lines[1],
            "1,1,no,modelli_termoformatura/INF_modello_01.stl,stampa_resina/INF_allineatore_01.stl,4.00,10.0x10.0x10.0,"
            "yes,2025-06-02,2025-06-15,\"bond the attachments (IPR 0.2, 13-14)\"");
  // The passive aligner 12 shows plan stage 9, whose shell it copies, and has no model. Its start
  // is 11 periods of 14 days after 2025-06-02, so 154 days later: 2025-11-03.
  EXPECT_EQ(lines[12], "12,9,yes,,stampa_resina/INF_allineatore_12_passivo.stl,4.00,10.0x10.0x10.0,yes,2025-11-03,"
                       "2025-11-16,");
  const auto pc = qv_json::parse(slurp(fs::path(p.dir) / "print_check.json")).value();
  EXPECT_EQ(pc["summary"]["checked"], 47);
  EXPECT_EQ(pc["min_thickness_mm"], 0.3);
  // Stays false if the file is missing from the list, so the check covers both the presence of the
  // entry and its text.
  bool flap = false;
  for (const auto& f : pc["files"])
    if (f["name"] == aligner_name(Arch::Upper, 4, false)) flap = f["problems_text"] == qv_json::Value::array({"flap"});
  EXPECT_TRUE(flap);
  // The stamp is midnight of the generated date. The plain export, which is given no such date,
  // stamps the clock's 12:00 instead.
  EXPECT_NE(slurp(fs::path(p.dir) / "visits.ics").find("DTSTAMP:20250601T000000Z"), std::string::npos);
  EXPECT_EQ(r->notes, std::vector<std::string>{"rpt-note-weak"});
  EXPECT_EQ(r->start, "2025-06-02");
  EXPECT_EQ(r->meshes, "scans");
  const auto rv = report_value(*r);
  EXPECT_EQ(rv["print_check"]["checked"], 47);
  EXPECT_EQ(rv.begin().key(), "aligners");
}

// Compares digests of manifest.json instead of whole packages: the manifest describes the other
// files, so a difference in their contents shows up there. Widths 1 to 4 are each run under
// several thread counts, and a last run uses a pool of its own.
TEST(FullExport, SameBytesForAnyThreadsAndWidth) {
  Case c;
  const ExportInput in = c.input();
  std::vector<std::string> digests;
  for (size_t width = 1; width <= 4; ++width) {
    const auto runs = qv_jobs::under_thread_counts([&] {
      TempDir tmp;
      FakeProvider prov(in);
      FakeDocs docs;
      FullParams p = params_in(tmp.path / "pkg");
      p.parallel = width;
      FaultyFs os;
      auto r = run(in, c.info(), prov, docs, p, fixed_env(os));
      EXPECT_TRUE(r);
      // The peak counted in give may stay below the width when few threads are available, but may
      // not exceed it.
      EXPECT_LE(prov.most.load(), static_cast<int>(width));
      // Both temporary strings live until the end of this return statement, so the span stays
      // valid while the hash is computed. Moving the span into a statement of its own would need a
      // named string, as in the block below.
      return manifest::hash(std::span<const uint8_t>(
          reinterpret_cast<const uint8_t*>(slurp(tmp.path / "pkg" / "manifest.json").data()),
          slurp(tmp.path / "pkg" / "manifest.json").size()));
    });
    digests.insert(digests.end(), runs.begin(), runs.end());
  }
  {
    // An own pool of two threads.
    TempDir tmp;
    FakeProvider prov(in);
    FakeDocs docs;
    FullParams p = params_in(tmp.path / "pkg");
    p.threads = 2;
    FaultyFs os;
    ASSERT_TRUE(run(in, c.info(), prov, docs, p, fixed_env(os)));
    const std::string m = slurp(tmp.path / "pkg" / "manifest.json");
    digests.push_back(manifest::hash(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(m.data()), m.size())));
  }
  for (const auto& d : digests) EXPECT_EQ(d, digests[0]);
}

// The bar moves inside a part as its build tells, and never back: neither
// when a part tells less than before nor when parts end on other threads
// out of order.
TEST(FullExport, ProgressWithinPartsNeverStepsBack) {
  Case c;
  const ExportInput in = c.input();
  // Here the width comes from the provider's hint and not from the parameters. Width 1 gives a
  // fixed order and exact values; width 4 lets parts end out of order.
  for (size_t width : {1, 4}) {
    TempDir tmp;
    FakeProvider prov(in);
    prov.tells = true;
    prov.hint = width;
    FakeDocs docs;
    FaultyFs os;
    std::mutex m;
    std::vector<float> seen;
    auto r = run_cancellable(in, c.info(), prov, docs, params_in(tmp.path), [] { return false; },
                             [&](float f) {
                               std::lock_guard lock(m);
                               seen.push_back(f);
                             },
                             fixed_env(os));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << width;
    // The values are sorted by now, so equal neighbours are the only way a value could appear
    // twice.
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a value told twice";
    EXPECT_FLOAT_EQ(seen.back(), 0.9f);
    const float part = 0.9f / 44.0f;  // 21 aligners and 23 models
    if (width == 1) {
      // The build takes 0.95 of a part's share: 0.9 / 44 is about 0.02045, and half of 0.95 of
      // that is about 0.00972. The first value being this one also shows that an aligner is built
      // before the models, since models tell nothing while building.
      EXPECT_NEAR(seen.front(), 0.5f * 0.95f * part, 1e-6f);
    }  // half of the first aligner's build
    EXPECT_LT(seen.front(), part) << width;
  }
}

TEST(FullExport, WorkflowsGapsAndPassiveMeshes) {
  Case c;
  const ExportInput in = c.input();
  {
    TempDir tmp;
    FakeProvider prov(in);
    FakeDocs docs;
    FullParams p = params_in(tmp.path);
    p.workflow = Workflow::Thermo;
    p.print_check = false;
    FaultyFs os;
    auto r = run(in, c.info(), prov, docs, p, fixed_env(os));
    ASSERT_TRUE(r);
    EXPECT_FALSE(fs::exists(tmp.path / "stampa_resina"));
    EXPECT_FALSE(fs::exists(tmp.path / "print_check.json"));
    EXPECT_FALSE(r->print_check);
    EXPECT_TRUE(report_value(*r)["print_check"].is_null());
    for (const auto& e : r->files) EXPECT_FALSE(e.printable) << e.name;
    const std::string pm = slurp(tmp.path / "SUP_manifest_stampa.csv");
    // Without shells and checks the columns shell, volume_ml, size_mm and printable stay empty but
    // keep their commas, so the dates remain in their columns.
    EXPECT_NE(pm.find("\n1,1,no,modelli_termoformatura/SUP_modello_01.stl,,,,,2025-06-02,"), std::string::npos) << pm;
    const auto man = manifest::read(tmp.path).value();
    EXPECT_EQ(man.print_check, PrintSummary{});
  }
  {
    TempDir tmp;
    FakeProvider prov(in);
    // Two kinds of gap: upper 5 is an ordinary hole in the middle, while lower 9 is the source of
    // the passive copies and takes 10 to 12 with it.
    prov.absent = {{Arch::Lower, 9, Kind::Aligner}, {Arch::Upper, 5, Kind::Aligner}};
    FakeDocs docs;
    FullParams p = params_in(tmp.path);
    p.workflow = Workflow::Direct;
    FaultyFs os;
    float top = 0;
    auto r = run_cancellable(in, c.info(), prov, docs, p, [] { return false; }, [&](float f) { top = std::max(top, f); },
                             fixed_env(os));
    ASSERT_TRUE(r);
    // Parts that came back without a mesh do not advance the bar, so it stops short of 0.9
    // although the export succeeds.
    EXPECT_LT(top, 0.9f);
    EXPECT_FALSE(fs::exists(tmp.path / "modelli_termoformatura"));
    EXPECT_FALSE(fs::exists(tmp.path / aligner_name(Arch::Upper, 5, false)));
    EXPECT_FALSE(fs::exists(tmp.path / aligner_name(Arch::Lower, 10, true)));  // no last lower aligner: no passives
    const std::string pm = slurp(tmp.path / "SUP_manifest_stampa.csv");
    // The row of a missing aligner is kept so that the calendar has no hole; only its file and
    // check columns are empty.
    EXPECT_NE(pm.find("\n5,5,no,,,,,,"), std::string::npos) << pm;
  }
  {
    TempDir tmp;
    FakeProvider prov(in);
    prov.passive_meshes = true;
    FakeDocs docs;
    FaultyFs os;
    ASSERT_TRUE(run(in, c.info(), prov, docs, params_in(tmp.path), fixed_env(os)));
    // The provider's own passive mesh takes precedence over the byte copy of aligner 9.
    EXPECT_NE(slurp(tmp.path / aligner_name(Arch::Lower, 10, true)), slurp(tmp.path / aligner_name(Arch::Lower, 9, false)));
  }
}

TEST(FullExport, CancellationRemovesStagingAndTheNewTarget) {
  Case c;
  const ExportInput in = c.input();
  TempDir tmp;
  FakeProvider prov(in);
  FakeDocs docs;
  const FullParams p = params_in(tmp.path / "new" / "pkg");
  std::atomic<int> asked{0};
  FaultyFs os;
  // The first 20 questions are answered no, the 21st and later ones yes. That is late enough for
  // the export to have made its folders, as the surviving "new" shows.
  auto r = run_cancellable(in, c.info(), prov, docs, p, [&] { return ++asked > 20; }, [](float) {}, fixed_env(os));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "the export was cancelled");
  EXPECT_FALSE(fs::exists(tmp.path / "new" / "pkg"));
  EXPECT_TRUE(fs::exists(tmp.path / "new"));  // only the target itself goes
}

TEST(FullExport, FailuresBeforeWritingAndOfJobs) {
  Case c;
  const ExportInput in = c.input();
  FakeDocs docs;
  FaultyFs os;
  {
    TempDir tmp;
    FakeProvider prov(in);
    FullParams p = params_in(tmp.path / "pkg");
    p.generated = "2025-6-1x";
    auto r = run(in, c.info(), prov, docs, p, fixed_env(os));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid date \"2025-6-1x\"");
    EXPECT_FALSE(fs::exists(tmp.path / "pkg"));
    // The earlier fault is taken out before the next one is put in, so each refusal has a single
    // cause. 1u << 20 asks for 1048576 threads, which comes back as a Build error.
    p.generated.reset();
    p.threads = 1u << 20;
    EXPECT_EQ(run(in, c.info(), prov, docs, p, fixed_env(os)).error().kind, ExportError::Kind::Build);
    p.threads.reset();
    p.dir = "  ";
    EXPECT_EQ(run(in, c.info(), prov, docs, p, fixed_env(os)).error().message(), "no target directory");
  }
  {
    TempDir tmp;
    FakeProvider prov(in);
    prov.failing = std::tuple{Arch::Lower, 2u, Kind::Aligner};
    auto r = run(in, c.info(), prov, docs, params_in(tmp.path / "pkg"), fixed_env(os));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "shell of the lower aligner 2: no");
    EXPECT_FALSE(fs::exists(tmp.path / "pkg"));
  }
}

// A folder that appears after the export was asked for (made by the user
// or another export) is not the failing export's to remove.
TEST(FullExport, AFolderMadeMeanwhileOutlivesAFailure) {
  Case c;
  const ExportInput in = c.input();
  FakeDocs docs;
  FaultyFs os;
  TempDir tmp;
  const fs::path target = tmp.path / "pkg";
  FakeProvider prov(in);
  prov.failing = std::tuple{Arch::Lower, 2u, Kind::Aligner};
  // The clock is first read while the export plans its calendars.
  Env env{&os, [&] {
            std::error_code ignore;
            // Repeated clock reads do no harm, because create_directories accepts an existing
            // folder. A real failure is not lost either: the is_directory check at the end would
            // catch it.
            fs::create_directories(target, ignore);
            return june_first();
          }};
  auto r = run(in, c.info(), prov, docs, params_in(target), env);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "shell of the lower aligner 2: no");
  EXPECT_TRUE(fs::is_directory(target));
  // Empty means that the staging folder was removed even though the target itself was spared.
  EXPECT_TRUE(fs::is_empty(target));
}

// A provider that throws, on a worker or on the calling thread, fails the
// export with its error: the process lives, the staging folder goes, an
// older package in the target stays whole.
TEST(FullExport, ExceptionsOfTheProviderFailTheExport) {
  Case c;
  const ExportInput in = c.input();
  FakeDocs docs;
  FaultyFs os;
  for (const bool older : {false, true})
    for (const bool on_worker : {true, false}) {
      SCOPED_TRACE(std::to_string(older) + std::to_string(on_worker));
      TempDir tmp;
      const fs::path target = tmp.path / "pkg";
      if (older) {
        fs::create_directories(target);
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before the export starts.
        std::ofstream(target / "manifest.json") << "{}";
      }
      FakeProvider prov(in);
      if (on_worker)
        prov.throwing = std::tuple{Arch::Upper, 3u, Kind::Aligner};
      else
        prov.passive_throws = true;
      FullParams p = params_in(target);
      p.threads = 4;
      auto r = run(in, c.info(), prov, docs, p, fixed_env(os));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), on_worker ? "out of memory" : "passive base lost");
      EXPECT_FALSE(fs::exists(target / ".quorvex-export"));
      // The target exists afterwards exactly when it existed before: a folder made by the failed
      // export goes, an older one stays.
      EXPECT_EQ(fs::exists(target), older);
      if (older) {
        EXPECT_EQ(tree(target), std::vector<std::string>{"manifest.json"});
      }
    }
}

TEST(FullExport, OlderPackageInTheTarget) {
  Case c;
  const ExportInput in = c.input();
  FakeDocs docs;
  TempDir tmp;
  // An empty folder with the name the package uses. The rollback has to leave it in place, and
  // since tree shows only files it is checked separately.
  fs::create_directories(tmp.path / "stampa_resina");
  spit(tmp.path / "old.txt", "kept");
  spit(tmp.path / "stages.csv", "old");
  spit(tmp.path / "manifest.json", "{}");
  {
    // A move that fails half-way: no manifest describes the mix.
    FakeProvider prov(in);
    FaultyFs faulty;
    faulty.step = FaultyFs::Step::Rename;
    faulty.suffix = (tmp.path / "report.html").string();  // the move, not the staging write
    auto r = run(in, c.info(), prov, docs, params_in(tmp.path), fixed_env(faulty));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), (tmp.path / "report.html").string() + ": Text file busy");
    // The folder as it was before the export.
    EXPECT_EQ(tree(tmp.path), (std::vector<std::string>{"manifest.json", "old.txt", "stages.csv"}));
    EXPECT_EQ(slurp(tmp.path / "manifest.json"), "{}");
    EXPECT_EQ(slurp(tmp.path / "stages.csv"), "old");
    EXPECT_TRUE(fs::is_directory(tmp.path / "stampa_resina"));
  }
  FakeProvider prov(in);
  FaultyFs os;
  ASSERT_TRUE(run(in, c.info(), prov, docs, params_in(tmp.path), fixed_env(os)));
  EXPECT_EQ(slurp(tmp.path / "old.txt"), "kept");
  EXPECT_NE(slurp(tmp.path / "stages.csv"), "old");
  auto v = manifest::verify(tmp.path).value();
  // The new manifest does not claim files it did not write: old.txt is kept in the folder but
  // reported as unlisted.
  EXPECT_EQ(v.unlisted, std::vector<std::string>{"old.txt"});
  EXPECT_TRUE(v.missing.empty() && v.mismatched.empty());
}

// Two exports of one case into one folder, the first through a held file
// system.
struct TwoExports {
  // Members are initialised in the order of declaration: in is built from c, and both providers
  // from in. Reordering them would read members that do not exist yet.
  Case c;
  const ExportInput in = c.input();
  FakeDocs docs;
  TempDir tmp;
  FakeProvider prov_a{in}, prov_b{in};
  HeldFs held;
  FaultyFs os;
  // Starts the second export while the first is held inside its file work. Only the first goes
  // through held; a second one using it too would no longer be an independent rival. Returns the
  // first result, then the second.
  auto both(const FullParams& first) {
    return while_held(
        held, [&] { return run(in, c.info(), prov_a, docs, first, fixed_env(held)); },
        [&] { return run(in, c.info(), prov_b, docs, params_in(tmp.path), fixed_env(os)); });
  }
};

TEST(FullExport, ASecondExportIntoTheFolderIsRefused) {
  TwoExports x;
  const TempDir& tmp = x.tmp;
  auto [r, second] = x.both(params_in(tmp.path));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), tmp.path.string() + ": another export is writing into this folder");
  ASSERT_TRUE(r) << r.error().message();
  auto v = manifest::verify(tmp.path).value();
  EXPECT_TRUE(v.missing.empty() && v.mismatched.empty() && v.unlisted.empty());
  // Counts agree on both sides, so the refused export neither added nor replaced a file of the
  // first one's package.
  EXPECT_EQ(v.verified, v.listed);
  EXPECT_EQ(v.listed, r->files.size());
}

// A first export refused before it writes a file never holds the folder:
// the second one still runs and both answers come back instead of the two
// waiting for each other.
TEST(FullExport, AFirstExportRefusedBeforeWritingHoldsNothingBack) {
  TwoExports x;
  FullParams bad = params_in(x.tmp.path);
  bad.generated = "2025-6-1x";
  auto [r, second] = x.both(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid date \"2025-6-1x\"");
  EXPECT_TRUE(second) << second.error().message();
}

TEST(FullExport, StagingLinkIsRemovedNotFollowed) {
  Case c;
  const ExportInput in = c.input();
  TempDir tmp, elsewhere;
  spit(elsewhere.path / "precious", "p");
  fs::create_directory_symlink(elsewhere.path, tmp.path / ".quorvex-export");
  FakeProvider prov(in);
  FakeDocs docs;
  FaultyFs os;
  ASSERT_TRUE(run(in, c.info(), prov, docs, params_in(tmp.path), fixed_env(os)));
  EXPECT_EQ(slurp(elsewhere.path / "precious"), "p");
  EXPECT_EQ(fs::directory_iterator(elsewhere.path)->path().filename(), "precious");
  // symlink_status looks at the link itself. Plain fs::exists follows the link and would also be
  // false for one left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path / ".quorvex-export")));
}

TEST(FullExport, NamesAndFields) {
  EXPECT_EQ(aligner_name(Arch::Upper, 100, false), "stampa_resina/SUP_allineatore_100.stl");
  EXPECT_EQ(aligner_name(Arch::Lower, 7, true), "stampa_resina/INF_allineatore_07_passivo.stl");
  EXPECT_EQ(model_name(Arch::Lower, 3), "modelli_termoformatura/INF_modello_03.stl");
  // Commas, quotes and line feeds lead to quoting, with inner quotes doubled. A lone carriage
  // return and an empty text pass through unchanged.
  const std::pair<const char*, const char*> fields[] = {
      {"IPR 0.2, 13-14", "\"IPR 0.2, 13-14\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"a\rb", "a\rb"},
      {"a\nb", "\"a\nb\""}, {"", ""}};
  for (auto [in, out] : fields) EXPECT_EQ(csv_field(in), out) << in;
}

TEST(FullExport, ParamsFromJson) {
  auto d = read_full_params(qv_json::parse("{}").value());
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, FullParams{});
  EXPECT_EQ(*read_full_params(qv_json::Value()), FullParams{});
  auto t = read_full_params(qv_json::parse(R"({"workflow": "thermo", "print_check": false})").value()).value();
  FullParams want;
  want.workflow = Workflow::Thermo;
  want.print_check = false;
  EXPECT_EQ(t, want);
  // An explicit null differs from an absent field: it clears the thickness limit, which otherwise
  // defaults to the 0.3 seen in print_check.json. Other fields keep their defaults.
  auto n = read_full_params(qv_json::parse(R"({"min_thickness_mm": null})").value()).value();
  EXPECT_FALSE(n.min_thickness_mm);
  EXPECT_EQ(n.build_plate_mm, kBuildPlateMm);
  auto u = read_full_params(qv_json::parse(R"({"dirr": "x"})").value());
  ASSERT_FALSE(u);
  EXPECT_TRUE(u.error().text.starts_with("unknown field `dirr`")) << u.error().text;
  // An array fills the fields by position, here folder, start date and interval, and the fields
  // after its end take their defaults. Reordering the fields would therefore change what existing
  // callers mean.
  auto a = read_full_params(qv_json::parse(R"(["d", "2025-01-01", 7])").value()).value();
  EXPECT_EQ(a.dir, "d");
  EXPECT_EQ(a.interval_days, 7u);
  EXPECT_EQ(a.title, "aligners");
  EXPECT_FALSE(read_full_params(qv_json::parse("5").value()));
  const auto s = full_params_schema();
  // Pins the number of fields, so a parameter added or dropped has to be changed here as well.
  EXPECT_EQ(s["properties"].size(), 21u);
  EXPECT_EQ(s["additionalProperties"], false);
  EXPECT_EQ(s["properties"]["build_plate_mm"]["default"], qv_json::Value::array({203.68, 110.37, 220.0}));
  EXPECT_EQ(FullParams{}.base(), Params{});
}

}  // namespace
}  // namespace qva_algo::export_::package
