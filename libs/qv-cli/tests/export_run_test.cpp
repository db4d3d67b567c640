// The export commands through `run` on a small staged demonstration case:
// the print check, the full package with its manifest, and the package from
// the shell stage with export-all (minutes when sanitised: there only with
// QV_EXPORT_SLOW=1).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>
#include <filesystem>
#include <sstream>

#include "qv_cli/cli.hpp"
#include "qv_jobs/parallel.hpp"
#include "qv_project/read.hpp"
#include "qv_project/write.hpp"
#include "qva_algo/printcheck/check.hpp"
#include "qva_model/state_codec.hpp"
#include "qva_module/commands/export/prepare.hpp"
#include "qva_module/commands/planning/staging.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_testkit/export_tools.hpp"
#include "qva_testkit/print_case.hpp"
#include "support/run_env.hpp"

namespace {

namespace fs = std::filesystem;
namespace tools = qva_testkit::export_tools;
using qv_json::Value;

// Owns a temporary folder with a saved demonstration project and removes it when the test ends,
// also after a fatal assertion. Packages go beside `scratch`, not into it, so files the checking
// tools leave there cannot end up in a package.
struct Workdir {
  fs::path dir;
  fs::path project;
  explicit Workdir(const std::string& tag, uint32_t stages = 2) {
    dir = fs::temp_directory_path() / ("qv-cli-export-" + tag + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "scratch");
    project = dir / "demo.qvprj";
    const auto state = qva_testkit::print_case::print_case(
        {{qva_algo::anatomy::Arch::Lower, qva_algo::anatomy::Arch::Upper}, 6'000, 3, stages});
    // A constructor cannot use the fatal assertions, which return from the function; if the save
    // fails, the test goes on and the run that loads the project reports it.
    EXPECT_TRUE(qv_project::save(project, qv_project::Project::make({"test", "test"}, "2026-01-01T00:00:00Z", state)));
  }
  ~Workdir() { fs::remove_all(dir); }
};

// {"status", "out" (parsed), "err"} of one run.
struct Ran {
  int status = 0;
  Value out;
  std::string err;
};

Ran run(const std::vector<std::string>& args) {
  std::istringstream in;
  std::ostringstream out, err;
  Ran r;
  r.status = qv_cli::run(args, in, out, err);
  // Parsing is told not to throw, because a failed run prints nothing on standard output. Callers
  // check the status before they use `out`.
  r.out = Value::parse(out.str(), nullptr, false);
  r.err = err.str();
  return r;
}

TEST(ExportRun, PrintCheckAndScansPackageThroughTheCli) {
  Workdir w("scans");
  const fs::path pkg = w.dir / "package";
  // The three commands run in this order for a reason: the report writes the package folder, and
  // the manifest command then works on that same folder.
  const Ran r = run({"run", "--in", w.project.string(), "--cmd",
                     R"(aligners.output.print-check={"shells": false, "self_intersections": false})", "--cmd",
                     "aligners.output.report=" + Value{{"dir", pkg.string()}, {"shells", false},
                                                       {"generated", "2027-01-04"}, {"start_date", "2027-01-05"}}
                                                     .dump(),
                     "--cmd", "aligners.output.manifest=" + Value{{"dir", pkg.string()}}.dump()});
  ASSERT_EQ(r.status, 0) << r.err;
  const Value& results = r.out["results"];
  ASSERT_EQ(results.size(), 3u);
  const Value& check = results[0]["output"];
  EXPECT_EQ(check["meshes"], "scans");
  EXPECT_EQ(check["checked"], 4);  // stages 0 and 2 of both arches
  const Value& report = results[1]["output"];
  EXPECT_EQ(report["aligners"], (Value{{"lower", 2}, {"upper", 2}}));
  EXPECT_EQ(results[2]["output"]["ok"], true) << results[2]["output"];
  // The helper returns its complaint as text, so an empty string means that the checksums match.
  // The same holds for the other tool checks compared with an empty string below.
  EXPECT_EQ(tools::b3sum_manifest(pkg, w.dir / "scratch"), "");
  EXPECT_FALSE(fs::exists(pkg / ".quorvex-export"));
}

TEST(ExportRun, ShellPackageReadsBackAndExportAllGatesOnThePrintCheck) {
#if defined(__SANITIZE_ADDRESS__)
  const char* slow = std::getenv("QV_EXPORT_SLOW");
  // The null test has to come first, since a `string_view` must not be built from a null pointer.
  if (!slow || std::string_view(slow) != "1") GTEST_SKIP() << "sanitised build: set QV_EXPORT_SLOW=1 (builds every shell)";
#endif
  Workdir w("shells", 3);
  const fs::path pkg = w.dir / "package";
  const Ran r = run({"run", "--in", w.project.string(), "--cmd",
                     R"(aligners.output.print-check={"stages": [0, 1, 2, 3], "quality": "draft"})", "--cmd",
                     "aligners.output.report=" + Value{{"dir", pkg.string()}, {"quality", "draft"},
                                                       {"generated", "2027-01-04"}, {"start_date", "2027-01-05"}}
                                                     .dump(),
                     "--cmd", "aligners.output.manifest=" + Value{{"dir", pkg.string()}}.dump()});
  ASSERT_EQ(r.status, 0) << r.err;
  const Value& results = r.out["results"];
  const Value& check = results[0]["output"];
  EXPECT_EQ(check["meshes"], "shells");
  EXPECT_EQ(check["checked"], 2 * (4 + 3));  // models 0..3 and aligners 1..3 of both arches
  for (const auto& f : check["files"])
    std::printf("print check %s %s %u: %s %s\n", f["arch"].get<std::string>().c_str(),
                f["kind"].get<std::string>().c_str(), f["stage"].get<uint32_t>(), f["ok"] == true ? "ok" : "FAIL",
                f["problems"].dump().c_str());
  const Value& report = results[1]["output"];
  EXPECT_EQ(report["meshes"], "shells");
  EXPECT_EQ(results[2]["output"]["ok"], true) << results[2]["output"];

  EXPECT_EQ(tools::b3sum_manifest(pkg, w.dir / "scratch"), "");
  std::string why;
  // The count must be positive rather than exact; `why` carries the tool's explanation into the
  // failure message.
  EXPECT_GT(tools::ics_events(pkg / "visits.ics", w.dir / "scratch", &why), 0) << why;
  EXPECT_EQ(tools::tidy_errors(pkg / "report.html"), "");
  int images = 0;
  EXPECT_EQ(tools::pngcheck_embedded(pkg / "report.html", w.dir / "scratch", &images), "");
  EXPECT_EQ(images, 2);
  int stls = 0;
  for (const auto& e : fs::recursive_directory_iterator(pkg))
    if (e.path().extension() == ".stl") {
      ++stls;
      EXPECT_EQ(tools::admesh_open(e.path()), "");
    }
  // The package must hold the same 14 files the print check counted: for each of the two arches,
  // four models and three aligners.
  EXPECT_EQ(stls, 2 * (4 + 3));
  const Value summary = Value::parse(tools::slurp(pkg / "print_check.json"))["summary"];
  std::printf("print_check.json: %s\n", summary.dump().c_str());

  // export-all: refused while a file fails the print check, else the
  // folder is recorded; either way the files are there.
  const fs::path all = w.dir / "all";
  const Ran e = run({"run", "--in", w.project.string(), "--cmd",
                     "aligners.output.export-all=" + Value{{"dir", all.string()}, {"quality", "draft"}}.dump(),
                     "--save", (w.dir / "after").string()});
  // Whether draft meshes pass is not fixed by the test. It reads the verdict from the package's
  // own check file and then expects the exit status and the message to agree with it.
  const Value verify = qv_json::Value::parse(tools::slurp(all / "print_check.json"))["summary"];
  if (verify["failed"].empty()) {
    ASSERT_EQ(e.status, 0) << e.err;
  } else {
    EXPECT_NE(e.status, 0);
    // The number in the message has to equal the length of the `failed` list, so the refusal and
    // the file cannot tell different stories.
    EXPECT_NE(e.err.find("the files are in " + all.string() + ", but " + std::to_string(verify["failed"].size()) +
                         " of them fail the print check"),
              std::string::npos)
        << e.err;
    std::printf("export-all refused: %s\n", e.err.c_str());
  }
  EXPECT_EQ(tools::b3sum_manifest(all, w.dir / "scratch"), "");
}

// The job's own fraction, sampled while the shell package is built, never
// steps back and moves inside the builds, not only at their ends.
TEST(ExportRun, ProgressOfAShellExportNeverStepsBack) {
#if defined(__SANITIZE_ADDRESS__)
  const char* slow = std::getenv("QV_EXPORT_SLOW");
  if (!slow || std::string_view(slow) != "1") GTEST_SKIP() << "sanitised build: set QV_EXPORT_SLOW=1 (builds every shell)";
#endif
  Workdir w("progress", 2);
  auto codecs = qv_project::ModuleCodecs{};
  // The codec must be registered before the load, because the aligner data in the project is read
  // through it.
  qva_model::register_aligners_codec(codecs);
  const auto loaded = qv_project::load(w.project, codecs);
  ASSERT_TRUE(loaded);
  const auto command = qva_module::commands::find("aligners.output.report");
  ASSERT_TRUE(command);
  const auto ctx = qv_jobs::JobCtx::detached();
  std::atomic<bool> done{false};
  std::vector<float> seen;
  // Until the join, only this thread touches `seen`, so the vector needs no lock; `done` is atomic
  // because both threads use it.
  std::thread sampler([&] {
    while (!done.load()) {
      seen.push_back(ctx.progress().fraction);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto r = command->execute(loaded->project.state,
                                  Value{{"dir", (w.dir / "package").string()}, {"quality", "draft"},
                                        {"self_intersections", false}, {"report", false}},
                                  ctx);
  // The flag has to be set before the join, or the sampler would never leave its loop. Both come
  // before the assertion on the result, because returning with a thread still joinable would end
  // the whole process.
  done = true;
  sampler.join();
  ASSERT_TRUE(r) << r.error().message();
  // One more sample after the join records the final fraction, which the sampler may have missed
  // while it slept.
  seen.push_back(ctx.progress().fraction);
  for (size_t i = 1; i < seen.size(); ++i) ASSERT_LE(seen[i - 1], seen[i]) << "sample " << i;
  // A set keeps distinct values only. Progress that moved just at the start and the end would give
  // far fewer than six.
  EXPECT_GE(std::set<float>(seen.begin(), seen.end()).size(), 6u);
  EXPECT_GE(seen.back(), 0.9f);
}

// Every quality level on the shipped sample pair: a stamped model and an
// aligner of one stage of each arch, built as the export builds them, pass
// the print check (upper 1 and lower 4: at the default quality their stamped
// models used to cross themselves). Draft and the default run here; light and
// high, and all of them when sanitised, only with QV_EXPORT_SLOW=1 (minutes).
TEST(ExportRun, SamplePairAtEveryQualityPassesThePrintCheck) {
  namespace ex = qva_module::commands::export_;
  namespace pc = qva_algo::printcheck;
  using qva_algo::anatomy::Arch;
  using qva_model::Quality;
  const char* slow_env = std::getenv("QV_EXPORT_SLOW");
  const bool slow = slow_env && std::string_view(slow_env) == "1";
#if defined(__SANITIZE_ADDRESS__)
  if (!slow) GTEST_SKIP() << "sanitised build: set QV_EXPORT_SLOW=1 (builds every shell)";
#endif
  const fs::path dir = qv_cli_test::fresh_dir("export-standard");
  const fs::path project = dir / "sample.qvprj";
  const fs::path samples = fs::path(QV_TEST_DATA_DIR) / "../../../../samples";
  const Ran r = run({"run", "--in", (samples / "arch-upper.stl").string(), "--in", (samples / "arch-lower.stl").string(),
                     "--cmd", "aligners.auto", "--save", project.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto codecs = qv_project::ModuleCodecs{};
  qva_model::register_aligners_codec(codecs);
  const auto loaded = qv_project::load(project, codecs);
  // The loaded state is in memory by now, so the folder can go before the assertions below, which
  // may leave the test early.
  fs::remove_all(dir);
  ASSERT_TRUE(loaded);
  const qv_case::CaseState& state = loaded->project.state;
  const auto s = qva_module::commands::staging::aligners_data(state);
  ASSERT_TRUE(s);
  // Ties the list of levels to the project: `standard` runs without the slow switch because it is
  // the level a new case gets.
  EXPECT_EQ(s->settings.quality, Quality::Standard);
  // The preparation is done once and shared by all levels; what changes from level to level is the
  // `MeshChoice` below.
  const auto arches = ex::prepare(state, *s);
  ASSERT_TRUE(arches) << arches.error().message();
  const auto in = ex::input(*arches, *s);

  struct Level {
    Quality quality;
    const char* name;
    bool slow;
  };
  const Level levels[] = {{Quality::Draft, "draft", false},
                          {Quality::Light, "light", true},
                          {Quality::Standard, "standard", false},
                          {Quality::High, "high", true}};
  struct Part {
    Arch arch;
    uint32_t stage;
    bool aligner;
  };
  const std::vector<Part> parts = {{Arch::Upper, 1, false}, {Arch::Upper, 1, true}, {Arch::Lower, 4, false},
                                   {Arch::Lower, 4, true}};
  for (const Level& level : levels) {
    if (level.slow && !slow) continue;
    SCOPED_TRACE(level.name);
    ex::MeshChoice choice;
    choice.stamp = true;
    choice.quality = level.quality;
    choice.date = *qva_algo::schedule::Date::parse("2027-01-04");
    choice.stamp_code = "P-1";
    const auto provided = ex::mesh_provider(state, *s, in, choice);
    ASSERT_TRUE(provided) << provided.error().message();
    // Checks that shells really were chosen, since another kind of mesh would make the results
    // below say nothing about the quality level.
    ASSERT_EQ(provided->meshes, "shells");
    // The work returns text instead of asserting, so failures are reported afterwards on the
    // test's own thread, where the trace with the level's name applies. Result i belongs to part
    // i.
    const auto checks = qv_jobs::par_map(parts.size(), 1, [&](size_t i) -> std::string {
      const Part& p = parts[i];
      auto mesh = p.aligner ? provided->provider->aligner(p.arch, p.stage) : provided->provider->model(p.arch, p.stage);
      // A build can end in two ways without a mesh: with an error, or with success and an empty
      // pointer. Each gets its own text, so neither is mistaken for a pass.
      if (!mesh) return "failed: " + mesh.error().message();
      if (!*mesh) return "no mesh";
      pc::CheckOptions o;
      o.self_intersections = true;
      // The minimum thickness of 0.3 mm applies to aligners only; for a model the empty option
      // leaves that limit unset.
      o.min_thickness_mm = p.aligner ? std::optional<double>(0.3) : std::nullopt;
      // Genus 0 allows no handles or through-holes, so the surface must be equivalent to a sphere.
      o.max_genus = 0;
      o.thickness_samples = 20000;
      const pc::PrintCheck c = pc::check(**mesh, o);
      if (c.ok) return "";
      std::string why;
      for (const auto& t : c.problem_texts(qva_algo::schedule::Lang::En)) why += t + "; ";
      return why;
    });
    for (size_t i = 0; i < parts.size(); ++i)
      EXPECT_EQ(checks[i], "") << (parts[i].arch == Arch::Upper ? "upper " : "lower ")
                               << (parts[i].aligner ? "aligner " : "model ") << parts[i].stage;
  }
}

}  // namespace
