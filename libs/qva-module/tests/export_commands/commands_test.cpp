// The export commands on a small staged case: their checks in order, the
// print check's entries, the plain and the full export as files that
// outside tools read, cancellation mid-export, and export-all.
#include <gtest/gtest.h>

#include <cstdlib>

#include "qv_project/write.hpp"
#include "qva_algo/export/manifest.hpp"
#include "qva_module/commands/export/commands.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_module/commands/wrappers.hpp"
#include "qva_module/module.hpp"
#include "qva_testkit/export_tools.hpp"
#include "qva_testkit/forwarding_fs.hpp"
#include "support.hpp"

namespace qva_module::commands::export_ {
namespace {

using export_test::staged_case;
using export_test::TempDir;
using qv_command::CommandError;
using qv_json::Value;
using Kind = CommandError::Kind;

// Runs during static initialisation, before main starts the tests, because messages are compared
// with English text below. The variables are set before loader() is called, so the language is
// fixed by the time it runs; the value 0 merely gives the initialiser something to store.
[[maybe_unused]] const int kPinned = [] {
  ::setenv("LANGUAGE", "en", 1);
  ::setenv("LANG", "C", 1);
  ::setenv("LC_ALL", "C", 1);
  (void)qva_module::loader();
  return 0;
}();

// Goes through the registry as a caller would, so a test also fails when a command is not
// registered. That case comes back as an error of kind Failed instead of dereferencing an empty
// lookup. The default context is detached; pass one to cancel the job.
CommandResult<RunOutput> run(std::string_view id, const qv_case::CaseState& state, const Value& params,
                             const qv_jobs::JobCtx& ctx = qv_jobs::JobCtx::detached()) {
  auto command = find(id);
  if (!command) return std::unexpected(CommandError::failed("not registered"));
  return command->execute(state, params, ctx);
}

// The shell stage builds every model and aligner: seconds per mesh in an
// optimised build, too slow for the sanitised run unless QV_EXPORT_SLOW=1.
bool slow_enabled() {
#if defined(__SANITIZE_ADDRESS__)
  // Unset and any value other than "1" both mean skip. Without the address sanitiser the slow
  // tests always run.
  const char* v = std::getenv("QV_EXPORT_SLOW");
  return v && std::string_view(v) == "1";
#else
  return true;
#endif
}

// f edits a copy of the state held in the staged case, and the result is a new case, so the case
// shared by the other tests keeps its settings.
qv_case::CaseState with_settings(auto f) {
  auto s = export_test::state_of(staged_case());
  f(s);
  return export_test::with(staged_case(), s);
}

TEST(ExportCommands, RegisteredInOrderWithTheirKeys) {
  const auto list = specs();
  ASSERT_EQ(list.size(), 4u);
  const std::vector<std::pair<std::string_view, std::string_view>> want = {
      {"aligners.output.export-stl", "aligners-cmd-export"},
      {"aligners.output.print-check", "aligners-cmd-print-check"},
      {"aligners.output.manifest", "aligners-cmd-manifest"},
      {"aligners.output.report", "aligners-cmd-report"}};
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].id, want[i].first);
    EXPECT_EQ(list[i].label_key, want[i].second);
    EXPECT_EQ(std::string(list[i].doc_key), std::string(want[i].second) + "-doc");
    // tr gives the key itself back when there is no text for it, so equality here means a missing
    // translation.
    EXPECT_NE(messages::tr(list[i].doc_key), list[i].doc_key) << "no text for " << list[i].doc_key;
    EXPECT_TRUE(is_registered(list[i].id));
  }
  // export-all is registered apart from the four specs above, so the size check on the list does
  // not cover it.
  EXPECT_TRUE(is_registered("aligners.output.export-all"));
  EXPECT_EQ(find("aligners.output.report")->schema()["title"], "FullParams");
}

// Some rows break two rules at once, so the message shows which check runs first. With no stages
// and a blank folder, export-stl complains about the aligners but report complains about the
// folder. Swapping checks in a command changes the error a user sees and fails here.
TEST(ExportCommands, ChecksComeInTheirOrder) {
  TempDir d("errors");
  const std::string dir = d.path.string();
  auto no_stages = export_test::state_of(staged_case());
  no_stages.stages.clear();
  const auto empty = export_test::with(staged_case(), no_stages);
  const std::string no_aligners = messages::tr("aligners-err-no-aligners");
  const std::string range4 = messages::tr("aligners-err-staging-settings-range",
                                          {{"name", "interval_days"}, {"min", "5"}, {"max", "21"}, {"value", "4"}});
  // The bad interval sits in the case's settings, not in the parameters: a row below leaves
  // interval_days out and must still be refused, so the value is checked after the settings have
  // filled it in.
  const auto slow = with_settings([](auto& s) { s.settings.interval_days = 30; });
  struct Case {
    std::string_view id;
    // Points at locals of the test or at the shared staged case; both outlive the table.
    const qv_case::CaseState* state;
    Value params;
    Kind kind;
    std::string text;  // the start of the message
  };
  // A folder of blanks counts as missing. The interval is refused on both sides of its range, 4
  // and 22, and rejected parameters are matched by their prefix alone, as the rest of that text is
  // not fixed here.
  const std::vector<Case> cases = {
      {"aligners.output.export-stl", &empty, Value{{"dir", "   "}}, Kind::Invalid, no_aligners},
      {"aligners.output.report", &empty, Value{{"dir", "   "}}, Kind::Invalid, "dir: the target directory is required"},
      {"aligners.output.print-check", &empty, Value(), Kind::Invalid, no_aligners},
      {"aligners.output.export-stl", &staged_case(), Value{{"dir", "   "}}, Kind::Invalid,
       "dir: the target directory is required"},
      {"aligners.output.export-stl", &staged_case(), Value{{"dir", dir}, {"interval_days", 4}}, Kind::Invalid, range4},
      {"aligners.output.report", &staged_case(), Value{{"dir", dir}, {"interval_days", 4}}, Kind::Invalid, range4},
      {"aligners.output.report", &staged_case(), Value{{"dir", dir}, {"interval_days", 22}}, Kind::Invalid,
       "interval_days must be between 5 and 21 (got 22)"},
      {"aligners.output.export-stl", &slow, Value{{"dir", dir}}, Kind::Invalid,
       "interval_days must be between 5 and 21 (got 30)"},
      {"aligners.output.report", &staged_case(), Value{{"dir", dir}, {"generated", "tomorrow"}}, Kind::Invalid,
       "generated: invalid date \"tomorrow\""},
      {"aligners.output.print-check", &staged_case(), Value{{"voxel_mm", 0.01}}, Kind::Invalid,
       "voxel_mm must be between 0.04 and 0.5, got 0.01"},
      {"aligners.output.print-check", &staged_case(), Value{{"stage", 1}}, Kind::Invalid, "parameters: "},
      {"aligners.output.export-stl", &staged_case(), Value{{"dir", dir}, {"folder", 1}}, Kind::Invalid, "parameters: "},
      {"aligners.output.report", &staged_case(), Value{{"dir", dir}, {"reports", 1}}, Kind::Invalid, "parameters: "},
  };
  for (const auto& c : cases) {
    auto r = run(c.id, *c.state, c.params);
    ASSERT_FALSE(r) << c.id << " " << c.params.dump();
    EXPECT_EQ(r.error().kind, c.kind) << c.id << " " << c.params.dump();
    EXPECT_TRUE(r.error().text.starts_with(c.text)) << c.id << " " << c.params.dump() << ": " << r.error().message();
  }
  // Nothing of these reached the folder.
  EXPECT_TRUE(export_test::tree(d.path).empty());

  const auto cancelled = qv_jobs::JobCtx::detached();
  // The token shares its state with the context, so the job is already cancelled when execute
  // starts. The parameters below are otherwise good, so that no other error can hide the Cancelled
  // one.
  cancelled.cancel_token().cancel();
  for (const auto& s : specs()) {
    const Value params = s.id == "aligners.output.print-check" ? Value() : Value{{"dir", dir}};
    EXPECT_EQ(s.execute(staged_case(), params, cancelled).error().kind, Kind::Cancelled) << s.id;
  }
}

// Flattens the file list to texts such as "upper model 0", keeping its order, so one comparison
// covers arch, kind, stage and sequence.
std::vector<std::string> entries(const Value& out) {
  std::vector<std::string> v;
  for (const auto& f : out["files"])
    v.push_back(f["arch"].get<std::string>() + " " + f["kind"].get<std::string>() + " " +
                std::to_string(f["stage"].get<uint32_t>()));
  return v;
}

TEST(PrintCheck, ScansGiveModelsOnlyInTheRequestedOrder) {
  using V = std::vector<std::string>;
  // Without stages, the first and last of each arch are checked: 0 and 2 above, 0 and 1 below. A
  // given list is followed in its own order within each arch, repeats included; {2, 1, 1, 40}
  // gives 2, 1, 1 for the upper and 1, 1 for the lower, since the lower has no stage 2 and neither
  // has a stage 40.
  const std::vector<std::pair<Value, V>> cases = {
      {Value{{"shells", false}}, V{"upper model 0", "upper model 2", "lower model 0", "lower model 1"}},
      {Value{{"shells", false}, {"stages", {2, 1, 1, 40}}}, V{"upper model 2", "upper model 1", "upper model 1",
                                                               "lower model 1", "lower model 1"}},
      {Value{{"shells", false}, {"stages", {0}}}, V{"upper model 0", "lower model 0"}},
  };
  for (const auto& [params, want] : cases) {
    auto r = run("aligners.output.print-check", staged_case(), params);
    ASSERT_TRUE(r) << r.error().message();
    const Value& out = r->second;
    EXPECT_EQ(entries(out), want) << params.dump();
    // Repeated stages count as often as they are listed.
    EXPECT_EQ(out["checked"], want.size());
    EXPECT_EQ(out["meshes"], "scans");
    ASSERT_EQ(out["notes"].size(), 1u);
    EXPECT_TRUE(out["notes"][0].get<std::string>().ends_with("shells: false")) << out["notes"][0];
    EXPECT_FALSE(out.contains("warnings"));
  }
}

TEST(PrintCheck, AFailedCheckCountsButDoesNotPass) {
  // A plate of 1 x 1 x 1 is too small for either model, so both files fail. The command itself
  // must still succeed: a bad mesh is a finding in the output, not an error.
  auto r = run("aligners.output.print-check", staged_case(),
               Value{{"shells", false}, {"stages", {0}}, {"build_plate_mm", {1, 1, 1}}, {"self_intersections", false}});
  ASSERT_TRUE(r) << r.error().message();
  const Value& out = r->second;
  EXPECT_EQ(out["checked"], 2);
  EXPECT_EQ(out["passed"], 0);
  for (const auto& f : out["files"]) {
    EXPECT_EQ(f["ok"], false);
    EXPECT_EQ(f["check"]["fits_plate"], false);
    // A check that was switched off reports null, which keeps it apart from a count of 0.
    EXPECT_EQ(f["check"]["self_intersections"], nullptr);
    bool fit = false;
    for (const auto& t : f["problems"]) fit = fit || t.get<std::string>().find("build") != std::string::npos;
    EXPECT_TRUE(fit) << f["problems"];
  }
  // A null plate turns the fit check off, so fits_plate is null and not true.
  auto no_plate = run("aligners.output.print-check", staged_case(),
                      Value{{"shells", false}, {"stages", {0}}, {"build_plate_mm", nullptr}, {"self_intersections", false}});
  ASSERT_TRUE(no_plate);
  for (const auto& f : no_plate->second["files"]) EXPECT_EQ(f["check"]["fits_plate"], nullptr);
}

TEST(PrintCheck, ShellsGiveModelAndAlignerWithTheWallOnTheAlignerOnly) {
  if (!slow_enabled()) GTEST_SKIP() << "sanitised build: set QV_EXPORT_SLOW=1";
  // 0.5 is the coarsest voxel the command accepts, which keeps the build of the shells short; one
  // stage is enough to get a model and an aligner for both arches.
  auto r = run("aligners.output.print-check", staged_case(),
               Value{{"stages", {1}}, {"voxel_mm", 0.5}, {"self_intersections", false}});
  ASSERT_TRUE(r) << r.error().message();
  const Value& out = r->second;
  EXPECT_EQ(out["meshes"], "shells");
  EXPECT_EQ(entries(out), (std::vector<std::string>{"upper model 1", "upper aligner 1", "lower model 1",
                                                    "lower aligner 1"}));
  for (const auto& f : out["files"]) {
    if (f["kind"] == "model") {
      // Thickness is measured for aligners only; a number here would mean the model was judged as
      // if it had a wall.
      EXPECT_EQ(f["check"]["min_thickness_mm"], nullptr);
    }
    if (f["kind"] == "aligner") {
      EXPECT_TRUE(f["check"]["min_thickness_mm"].is_number()) << f["check"];
    }
  }
  EXPECT_TRUE(out["notes"][0].get<std::string>().starts_with("models and aligners from the shell stage"))
      << out["notes"][0];
}

TEST(ExportStl, WritesTheMovedScansWithDoubtWarnings) {
  TempDir d("plain");
  // Two doubts on one scan must give a single warning, and the arch without doubts must be absent
  // from the output rather than listed empty.
  const auto doubting = with_settings([](auto& s) { s.segmentation_doubts[qv_case::ScanRole::Lower] = {"31?", "32?"}; });
  auto r = run("aligners.output.export-stl", doubting, Value{{"dir", d.path.string()}, {"start_date", "2027-01-04"}});
  ASSERT_TRUE(r) << r.error().message();
  const Value& out = r->second;
  EXPECT_EQ(out["warnings"].size(), 1u);
  EXPECT_TRUE(out["segmentation_doubts"].contains("lower"));
  EXPECT_FALSE(out["segmentation_doubts"].contains("upper"));
  EXPECT_EQ(out["start"], "2027-01-04");
  const auto files = export_test::tree(d.path);
  for (const char* f : {"upper_stage_00.stl", "upper_stage_02.stl", "lower_stage_01.stl", "stages.csv", "visits.ics"})
    EXPECT_NE(std::find(files.begin(), files.end(), f), files.end()) << f;
}

// Cancels the job when the package has moved `after` files into place.
struct CancelAfter final : qva_testkit::ForwardingFs {
  qv_jobs::CancelToken token;
  int after = 1;
  // Atomic, so the count holds even if files are moved from several threads.
  std::atomic<int> renames{0};
  std::error_code rename(const std::filesystem::path& f, const std::filesystem::path& t) override {
    // The token is cancelled before the move, yet the move still goes through, so the export meets
    // the cancellation with files already in place and has to clean up after itself.
    if (++renames >= after) token.cancel();
    return os.rename(f, t);
  }
};

TEST(Report, CancelledMidExportLeavesNoStagingFolder) {
  TempDir d("cancel");
  const auto ctx = qv_jobs::JobCtx::detached();
  CancelAfter fs;
  // This copy of the token acts on the job's own state, so cancelling it inside rename reaches
  // ctx.
  fs.token = ctx.cancel_token();
  fs.after = 2;
  qva_algo::export_::Env env;
  env.fs = &fs;
  // Takes the environment as an argument, which lets the test slip in its own file system; env
  // holds a plain pointer, so fs must outlive the call.
  auto r = run_report_in(staged_case(), Value{{"dir", d.path.string()}, {"shells", false}, {"parallel", 1}}, ctx, env);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Cancelled);
  EXPECT_EQ(r.error().message(), "cancelled");
  // Shows that the cancellation came while files were being moved; stopping earlier would leave
  // the two folder checks below with nothing to prove.
  EXPECT_GE(fs.renames.load(), 2);
  EXPECT_FALSE(std::filesystem::exists(d.path / ".quorvex-export"));
  EXPECT_FALSE(std::filesystem::exists(d.path / "manifest.json"));
}

TEST(Report, FullPackageOfTheScansReadsBackWithOutsideTools) {
  TempDir d("full");
  auto r = run("aligners.output.report", staged_case(),
               Value{{"dir", d.path.string()}, {"shells", false}, {"generated", "2027-01-04"},
                     {"start_date", "2027-01-05"}, {"self_intersections", false}});
  ASSERT_TRUE(r) << r.error().message();
  const Value& out = r->second;
  EXPECT_EQ(out["meshes"], "scans");
  EXPECT_TRUE(out["notes"][0].get<std::string>().ends_with("shells: false")) << out["notes"];
  EXPECT_EQ(out["warnings"], Value::array());
  // Stage 0 has a model but no aligner: the upper has models 0 to 2 and 2 aligners, the lower
  // models 0 and 1 and 1 aligner.
  EXPECT_EQ(out["aligners"], (Value{{"lower", 1}, {"upper", 2}}));
  EXPECT_FALSE(std::filesystem::exists(d.path / ".quorvex-export"));

  // Reads the folder that the report has just written, so the two commands must agree on the
  // manifest's format.
  auto v = run("aligners.output.manifest", staged_case(), Value{{"dir", d.path.string()}});
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->second["ok"], true) << v->second;

  // Outside tools read the package back.
  TempDir scratch("full-scratch");
  namespace tools = qva_testkit::export_tools;
  EXPECT_EQ(tools::b3sum_manifest(d.path, scratch.path), "");
  std::string why;
  EXPECT_EQ(tools::ics_events(d.path / "visits.ics", scratch.path, &why), 6) << why;
  EXPECT_EQ(tools::tidy_errors(d.path / "report.html"), "");
  int images = 0;
  EXPECT_EQ(tools::pngcheck_embedded(d.path / "report.html", scratch.path, &images), "");
  // Same number as the views render_views gives for this case, so both were embedded.
  EXPECT_EQ(images, 2);
}

TEST(Report, NoRendersWithoutEmbedding) {
  TempDir d("norender");
  auto r = run("aligners.output.report", staged_case(),
               Value{{"dir", d.path.string()}, {"shells", false}, {"embed_renders", false}, {"print_check", false}});
  ASSERT_TRUE(r) << r.error().message();
  // Embedded pictures would appear as data URIs, so their absence from the page is the proof.
  EXPECT_EQ(export_test::read_file(d.path / "report.html").find("data:image/png"), std::string::npos);
}

TEST(RenderViews, OcclusalOfTheUpperElseTheLowerAndFrontal) {
  const auto both = render_views(staged_case(), export_test::state_of(staged_case()));
  ASSERT_EQ(both.images.size(), 2u);
  EXPECT_EQ(both.images[0].first, "occlusal");
  EXPECT_EQ(both.images[1].first, "frontal");
  for (const auto& [name, png] : both.images) {
    ASSERT_GT(png.size(), 8u);
    // A PNG starts with an eight-byte signature whose second byte is the letter P; the size check
    // above makes this index valid and asks for more than the signature.
    EXPECT_EQ(png[1], 'P');
  }
  qv_case::CaseState lower = staged_case();
  // With the upper scan gone the occlusal view falls back to the lower, so two images remain but
  // the first one must differ from before.
  std::erase_if(lower.case_.scans, [](const auto& s) { return s.role == qv_case::ScanRole::Upper; });
  const auto one = render_views(lower, export_test::state_of(lower));
  ASSERT_EQ(one.images.size(), 2u);
  EXPECT_NE(one.images[0].second, both.images[0].second);
  qv_case::CaseState none = staged_case();
  none.case_.scans.clear();
  // A case without scans gives no images rather than an error or blank pictures.
  EXPECT_TRUE(render_views(none, export_test::state_of(none)).images.empty());
}

// export-all over a stand-in report command.
struct FakeReport {
  // Static members carry data in and out of run, which has no object of its own. Set output before
  // each call; seen holds the parameters of the latest call until the next one.
  static inline Value seen;
  static inline Value output;
  static CommandResult<RunOutput> run(const qv_case::CaseState& s, const Value& p, const qv_jobs::JobCtx&) {
    seen = p;
    return RunOutput{s, output};
  }
};

// Knows the report command alone; looking up any other id gives nothing, so export-all has to
// manage with the report.
auto fake_lookup(std::string_view id) -> std::optional<qv_module_api::CommandSpec> {
  if (id != "aligners.output.report") return std::nullopt;
  return qv_module_api::CommandSpec{"aligners.output.report", "aligners-cmd-report", "aligners-cmd-report-doc", nullptr,
                                    FakeReport::run};
}

TEST(ExportAll, RefusesAFailedPrintCheckAndRecordsTheAbsoluteFolder) {
  const auto state = with_settings([](auto& s) {
    s.settings.quality = qva_model::Quality::Light;
    s.settings.stamp.code = "ZX-9";
  });
  FakeReport::output = Value::parse(R"({"dir": "/exports/p1", "print_check": {"checked": 4, "passed": 2,
                                        "failed": ["a.stl", 7, "b.stl"]}, "seconds": 0})");
  auto refused = wrappers::run_export_all_with(state, Value{{"dir", "out"}}, qv_jobs::JobCtx::detached(), fake_lookup);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::Failed);
  // The list of failed files holds three entries, but 7 is not a string and is passed over, which
  // leaves two names. The message must give the folder as well, since the files were written
  // before the refusal.
  EXPECT_EQ(refused.error().text,
            "the files are in /exports/p1, but 2 of them fail the print check and must not be printed as they are: "
            "a.stl, b.stl");
  // The caller gave just dir; shells is switched on, and quality and stamp_code come from the
  // settings changed above. The folder is handed on as written, still relative.
  EXPECT_EQ(FakeReport::seen, Value::parse(R"({"dir": "out", "shells": true, "quality": "light", "stamp_code": "ZX-9",
                                               "lang": "en"})"));

  FakeReport::output = Value::parse(R"({"dir": "rel/out", "print_check": {"checked": 4, "passed": 4, "failed": []}})");
  auto ok = wrappers::run_export_all_with(state, Value{{"dir", "rel/out"}, {"interval_days", 10}},
                                          qv_jobs::JobCtx::detached(), fake_lookup);
  ASSERT_TRUE(ok) << ok.error().message();
  // This output has no seconds, so export-all adds the number itself.
  EXPECT_TRUE(ok->second["seconds"].is_number());
  EXPECT_FALSE(ok->second.contains("steps"));
  EXPECT_EQ(FakeReport::seen["interval_days"], 10);
  const auto recorded = export_test::state_of(ok->first).export_dir;
  ASSERT_TRUE(recorded);
  // The report answered with a relative folder; it is joined to the working directory before being
  // stored, so that the record stays valid if that directory changes later.
  EXPECT_EQ(*recorded, (std::filesystem::current_path() / "rel/out").string());
  // The folder is recorded in the returned case; the one passed in stays as it was.
  EXPECT_FALSE(export_test::state_of(state).export_dir);
}

}  // namespace
}  // namespace qva_module::commands::export_
