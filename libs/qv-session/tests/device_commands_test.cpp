// The scanner, turntable and print rows of the session: their table, the
// error conversions, the lazily made scan controller and scan.import.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "fixtures.hpp"
#include "qv_i18n/i18n.hpp"
#include "qv_session/session.hpp"

namespace {

using namespace std::chrono_literals;
using qv_command::CommandError;
using qv_json::Value;
using qv_scanner::ScanError;
using qv_scanner::ScanErrorKind;
using qv_session::Session;
using qv_session_test::error_text;
using qv_session_test::TempDir;
namespace fs = std::filesystem;
namespace builtins = qv_session::builtins;

using qv_session_test::json;

// Walks the scan table and the scanner's own catalogue in step, so rows have to keep the
// catalogue's order. A label key comes from the id: scan.mesh-build gives scan-cmd-mesh-build, and
// the doc key adds -doc to that. A new command therefore needs its catalogue entry, its row, both
// texts in each language and the counts here.
TEST(DeviceTable, ScanRowsFollowTheCatalogueWithTheirTexts) {
  const auto table = builtins::scan_specs();
  const auto infos = qv_scanner::control::command_infos();
  // ASSERT rather than EXPECT, because the loop below uses one index for both lists and would run
  // past the end of a shorter one.
  ASSERT_EQ(table.size(), 30u);
  ASSERT_EQ(infos.size(), 30u);
  const qv_case::CaseState state(qv_case::Case::make("P1"));
  for (size_t i = 0; i < table.size(); ++i) {
    const auto& s = table[i];
    EXPECT_EQ(s.id, infos[i].name);
    const std::string_view id = s.id;
    const std::string rest(id.substr(id.find('.') + 1));
    EXPECT_EQ(s.label_key, (id.starts_with("scan.") ? "scan-cmd-" : "turntable-cmd-") + rest);
    EXPECT_EQ(std::string(s.doc_key), std::string(s.label_key) + "-doc");
    EXPECT_EQ(s.schema(), infos[i].schema());
    // A row's own execute gets only a case state and no session, so it can't reach the scan
    // controller; it has to answer with this error instead of doing work.
    EXPECT_EQ(error_text(s.execute(state, Value(nullptr), qv_jobs::JobCtx::detached())),
              "invalid: session command: run it through Session::execute");
  }
  // Pins where the groups meet: rows 0 to 19 are scan commands and 20 to 29 turntable commands.
  // The index column of the cases below relies on these positions.
  EXPECT_EQ(table[0].id, "scan.devices");
  EXPECT_EQ(table[19].id, "scan.auto");
  EXPECT_EQ(table[20].id, "turntable.devices");
  EXPECT_EQ(table[29].id, "turntable.calibration");

  // Every row of the three tables has its label and doc in both languages.
  auto rows = table;
  for (const auto& p : builtins::print_specs()) rows.push_back(p);
  for (auto lang : {qv_i18n::Lang::En, qv_i18n::Lang::It}) {
    ASSERT_TRUE(qv_i18n::set_language(lang));
    for (const auto& s : rows) {
      EXPECT_TRUE(qv_i18n::has(s.label_key)) << s.label_key;
      EXPECT_TRUE(qv_i18n::has(s.doc_key)) << s.doc_key;
      // A doc text equal to its label would mean that one was pasted over the other.
      EXPECT_NE(qv_i18n::tr(s.doc_key), qv_i18n::tr(s.label_key)) << s.doc_key;
    }
  }
  struct Row {
    size_t index;
    const char* en;
    const char* it;
    const char* title;
  };
  const Row cases[] = {
      {1, "Connect scanner", "Collega scanner", "ConnectParams"},
      {11, "Build mesh", "Crea mesh", "MeshBuildParams"},
      {17, "Import scan into the case", "Importa scansione nel caso", "ImportParams"},
      {20, "List turntables", "Elenca piattaforme girevoli", "DevicesParams"},
      {24, "Turntable speed", "Velocità della piattaforma girevole", "SpeedParams"},
      {29, "Turntable calibration", "Calibrazione della piattaforma girevole", "NoParams"},
  };
  for (const auto& c : cases) {
    // Italian is checked first and English last, so each round, and the test itself, ends with
    // English as the current language.
    ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::It));
    EXPECT_EQ(qv_i18n::tr(table[c.index].label_key), c.it);
    ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En));
    EXPECT_EQ(qv_i18n::tr(table[c.index].label_key), c.en);
    EXPECT_EQ(table[c.index].schema()["title"], c.title) << table[c.index].id;
  }
}

// Follows an error through scan_error into a command error. Invalid parameters keep just their
// text and a cancellation has none, while other kinds put their code in front: NoMesh becomes
// "failed: " plus "no-mesh: no mesh built yet".
TEST(DeviceTable, ScanErrorsMapByKind) {
  using K = CommandError::Kind;
  struct Case {
    ScanError error;
    K kind;
    const char* message;
  };
  const Case cases[] = {
      {ScanError::of(ScanErrorKind::InvalidParams, "resolution_mm 9 not in [0.05, 5]"), K::Invalid,
       "invalid: resolution_mm 9 not in [0.05, 5]"},
      {ScanError::of(ScanErrorKind::Cancelled), K::Cancelled, "cancelled"},
      {ScanError::of(ScanErrorKind::NoMesh), K::Failed, "failed: no-mesh: no mesh built yet"},
      // Turntable errors of these two kinds arrive as the scanner's own.
      {ScanError::from(qv_turntable::TurntableError::invalid_params("axis")), K::Invalid, "invalid: axis"},
      {ScanError::from(qv_turntable::TurntableError::cancelled()), K::Cancelled, "cancelled"},
  };
  for (const auto& c : cases) {
    const CommandError e = builtins::scan_error(c.error);
    EXPECT_EQ(e.kind, c.kind) << c.message;
    EXPECT_EQ(e.message(), c.message);
  }
  // Any other turntable error keeps its own code in front.
  const ScanError busy = ScanError::from(qv_turntable::TurntableError::busy());
  const CommandError e = builtins::scan_error(busy);
  EXPECT_EQ(e.kind, K::Failed);
  // Compares text, which lacks the "failed: " that message() puts in front.
  EXPECT_EQ(e.text, busy.code() + ": " + busy.message());
  // The code has to name the actual turntable error; a general "turntable" would hide which one
  // occurred.
  EXPECT_NE(busy.code(), "turntable");
}

// Points the system's temporary directory at a fresh folder for one test,
// so that scan.import's scratch folders can be counted.
class TmpDirScope {
 public:
  // dir_ is already built when this body runs, so its own folder lies in the previous temporary
  // directory and only later lookups land inside it. The old value is copied into a string because
  // setenv may invalidate the pointer from getenv.
  TmpDirScope() {
    if (const char* t = ::getenv("TMPDIR")) old_ = t;
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  // Restores the variable before dir_ is destroyed and its folder removed, since members go after
  // this body. Tests declare the scope ahead of their Session, so the session is gone by the time
  // the variable changes back.
  ~TmpDirScope() {
    if (old_)
      ::setenv("TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  // Counts direct entries by name prefix, each match adding 1. The prefix has to stay equal to the
  // one scan.import gives its folders, or the count would be 0 whatever was left behind.
  size_t scratch_folders() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      n += e.path().filename().string().starts_with("quorvex-scan-");
    return n;
  }

 private:
  TempDir dir_;
  // Empty when TMPDIR was not set at all, which the destructor answers with unsetenv rather than
  // with an empty value.
  std::optional<std::string> old_;
};

// The controller is made on first need. Commands outside the scanner, and even the search for
// turntables, have to work without it, so that they don't pay for or disturb a device connection.
TEST(DeviceCommands, TurntableSearchAndOtherCommandsLeaveTheControllerUnmade) {
  Session s;
  ASSERT_TRUE(s.execute("print.profiles", nullptr));
  ASSERT_TRUE(s.execute("view.set", json(R"({"width": 10})")));
  // A timeout of 0 still lists the simulated turntable, so the test needs no hardware and no
  // waiting.
  auto found = s.execute("turntable.devices", json(R"({"timeout_s": 0})"));
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_NE(found->dump().find("\"sim\""), std::string::npos) << found->dump();
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // wording of the range open. The refused value must not make the controller either.
  EXPECT_EQ(error_text(s.execute("turntable.devices", json(R"({"timeout_s": 31})"))).rfind("turntable.devices: invalid: ", 0),
            0u);
  EXPECT_FALSE(s.has_scan_controller());

  // Any other scanner or turntable command makes it, once.
  auto status = s.execute("turntable.status", nullptr);
  ASSERT_TRUE(status) << status.error().message();
  ASSERT_TRUE(s.has_scan_controller());
  const auto first = s.scan_controller();
  // The same pointer both times shows that asking again does not replace the controller.
  EXPECT_EQ(s.scan_controller(), first);
  EXPECT_EQ(error_text(s.execute("scan.nope", nullptr)), "unknown command scan.nope");
  // The message is built in layers: the command id, the kind of error, the scanner's code and then
  // its text.
  EXPECT_EQ(error_text(s.execute("scan.start", nullptr)), "scan.start: failed: not-connected: no scanner connected");
  // One version is the starting state; neither view.set nor a device command may add to it.
  EXPECT_EQ(s.undo_stack().versions().size(), 1u);
  EXPECT_FALSE(s.is_dirty());
}

// Covers two failures at different depths. A bad role is refused while the parameters are read,
// before a controller exists; without parameters the command gets as far as the controller and
// fails there for lack of a mesh.
TEST(DeviceCommands, ImportWithoutAMeshFailsAndLeavesNothing) {
  TmpDirScope tmp;
  Session s;
  EXPECT_EQ(error_text(s.execute("scan.import", json(R"({"role": "left"})"))).rfind("scan.import: invalid: ", 0), 0u);
  EXPECT_FALSE(s.has_scan_controller());  // a bad role stops before the export
  EXPECT_EQ(error_text(s.execute("scan.import", nullptr)), "scan.import: failed: no-mesh: no mesh built yet");
  EXPECT_TRUE(s.has_scan_controller());
  EXPECT_EQ(tmp.scratch_folders(), 0u);
  EXPECT_EQ(s.undo_stack().versions().size(), 1u);
  EXPECT_FALSE(s.is_dirty());
}

// A scan on the fast simulator, stopped and meshed through the session.
void scan_and_mesh(Session& s) {
  // Runs one command and returns its result, or a null value after recording a failure. EXPECT is
  // used because ASSERT can't leave a lambda that returns a value. The streamed text is evaluated
  // only on failure, so r.error() is not touched on success.
  auto run = [&](std::string_view id, Value p = nullptr) {
    auto r = s.execute(id, std::move(p));
    EXPECT_TRUE(r) << id << ": " << r.error().message();
    return r.value_or(Value());
  };
  run("scan.connect",
      json(R"({"backend": "sim", "device": "sim-typodont-upper",
               "options": {"realtime": false, "width": 160, "height": 120, "lost_after": 12}})"));
  // Start answers at once while frames are still being taken, hence the polling below.
  EXPECT_EQ(run("scan.start"), json(R"({"state": "scanning"})"));
  // The simulated scanner goes away after 12 frames, which ends the acquisition.
  for (int i = 0; i < 4000 && run("scan.status")["state"] != "stopped"; ++i) std::this_thread::sleep_for(5ms);
  // The polling gives up after 4000 rounds of 5 ms, about 20 seconds, so this check tells a real
  // stop from a timeout.
  EXPECT_EQ(run("scan.status")["state"], "stopped");
  // The acquisition has already ended by itself; scan.stop still has to succeed then and report
  // the collected points.
  EXPECT_GT(run("scan.stop")["points"].get<uint64_t>(), 1000u);
  EXPECT_GT(run("scan.mesh-build", json(R"({"resolution_mm": 1.0})"))["faces"].get<uint64_t>(), 100u);
  EXPECT_EQ(s.undo_stack().versions().size(), 1u);  // scanner work is not a case change
  EXPECT_FALSE(s.is_dirty());
}

// Takes a simulated scan through export and import into the case. However many steps that involves
// inside, the user must be able to take it back with a single undo.
TEST(DeviceCommands, SimulatedScanImportsAsOneUndoVersion) {
  TmpDirScope tmp;
  Session s;
  scan_and_mesh(s);
  auto imported = s.execute("scan.import", json(R"({"role": "bite"})"));
  ASSERT_TRUE(imported) << imported.error().message();
  EXPECT_EQ((*imported)["role"], "bite");
  // The exported file is named after the role, and this name becomes the scan's source name;
  // without a role it is plain scan.ply, as checked further down.
  EXPECT_EQ((*imported)["source_name"], "scan-bite.ply");
  EXPECT_EQ(tmp.scratch_folders(), 0u);
  ASSERT_EQ(s.undo_stack().versions().size(), 2u);
  // The version carries the label of case.import, not one of scan.import, because the built-in
  // import does the change.
  EXPECT_EQ(s.undo_stack().versions().back().label, "session-cmd-case-import");
  EXPECT_EQ(s.current()->case_.scans.size(), 1u);
  EXPECT_TRUE(s.is_dirty());

  // The scan stays with the controller across a new project: import it again.
  s.new_project("P2");
  auto again = s.execute("scan.import", nullptr);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ((*again)["source_name"], "scan.ply");
  EXPECT_EQ(tmp.scratch_folders(), 0u);
}

// demo.import-scans: records the parameters it was given.
qv_module_api::CommandResult<qv_module_api::RunOutput> run_record(const qv_case::CaseState& state, const Value& params,
                                                                 const qv_jobs::JobCtx&) {
  // Checks the file while the command runs: the scratch folder may go only after the import has
  // returned.
  if (!fs::exists(params["path"].get<std::string>()))
    return std::unexpected(CommandError::failed("the exported file is missing"));
  // Role "lower" is the test's switch for a failing import. The key is looked up first because a
  // call without a role leaves it out.
  if (params.contains("role") && params["role"] == "lower") return std::unexpected(CommandError::failed("no lower"));
  qv_case::CaseState next = state;
  // A visible change to the copy, so the returned state differs from the one passed in.
  next.case_.patient_code = "imported";
  return qv_module_api::RunOutput{std::move(next), Value{{"given", params}}};
}

// With an enabled module offering an import command, scan.import hands the exported file to that
// command; otherwise it uses the built-in case import. The test goes through success, failure and
// the fallback after disabling the module.
TEST(DeviceCommands, ImportGoesToAnEnabledModulesImportCommand) {
  TmpDirScope tmp;
  Session s;
  using qv_session_test::no_schema;
  ASSERT_TRUE(s.register_module(std::make_unique<qv_session_test::DemoModule>(
      "demo", std::vector<qv_module_api::CommandSpec>{
                  {"demo.import-scans", "demo-cmd-import", "demo-cmd-import-doc", no_schema, run_record}})));
  scan_and_mesh(s);
  auto r = s.execute("scan.import", nullptr);
  ASSERT_TRUE(r) << r.error().message();
  const Value given = (*r)["given"];
  // A role the caller left out stays out; it is not passed on as null or as a default.
  EXPECT_FALSE(given.contains("role"));
  EXPECT_EQ(fs::path(given["path"].get<std::string>()).filename(), "scan.ply");
  EXPECT_EQ(s.undo_stack().versions().back().label, "demo-cmd-import");
  EXPECT_EQ(s.undo_stack().versions().size(), 2u);

  // A failing import names its own command; the folder still goes.
  EXPECT_EQ(error_text(s.execute("scan.import", json(R"({"role": "lower"})"))), "demo.import-scans: failed: no lower");
  EXPECT_EQ(s.undo_stack().versions().size(), 2u);
  EXPECT_EQ(tmp.scratch_folders(), 0u);

  // The module stays registered and is only switched off, which is enough to bring back the
  // built-in import.
  ASSERT_TRUE(s.set_module_enabled("demo", false));
  auto fallback = s.execute("scan.import", json(R"({"role": "upper"})"));
  ASSERT_TRUE(fallback) << fallback.error().message();
  EXPECT_EQ((*fallback)["role"], "upper");
  EXPECT_EQ(s.undo_stack().versions().back().label, "session-cmd-case-import");
  // Three versions: the start, the module's import and this one. The failed import in between
  // added none.
  EXPECT_EQ(s.undo_stack().versions().size(), 3u);
  EXPECT_EQ(tmp.scratch_folders(), 0u);
}

}  // namespace
