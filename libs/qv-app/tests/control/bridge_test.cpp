// The bridge against a real headless workspace of the aligner module: the
// catalogue, every command family's route, the waiting rule, projects,
// inspection and rendering, and the window commands.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "qv_i18n/i18n.hpp"
#include "qv_workspace/import/scan_window.hpp"
#include "qv_ui/harness/image.hpp"
#include "qva_testkit/arch.hpp"
#include "qva_testkit/write.hpp"
#include "support.hpp"

namespace qv_app::control {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::FakeWindow;
using testing::HeadlessApp;

// `mkdtemp` replaces the X characters in place, so it needs a writable string, and it creates a
// folder with a unique name. Each fixture thus has its own folder.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qv-bridge-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  // The overload with an error code is used because an exception leaving a destructor would end
  // the whole test program.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// `bridge` is built from `app`, so `app` must be declared before it: members are built in this
// order and destroyed in reverse. The window is not handed to the bridge here; a test that needs
// it calls `set_window` itself.
struct Fixture {
  HeadlessApp app;
  Bridge bridge{app};
  FakeWindow window;
  TempDir dir;
  // Counts the frames drawn while the last deferred request was pending. A request answered at
  // once leaves the old number in place.
  int frames = 0;

  // Runs a request as the pump does: polled once at once, then once a frame.
  Result call(std::string_view method, Value params = nullptr) {
    // The outcome takes one of three forms: a value, an error, or an operation that must be polled
    // until it has a result. The first two return without drawing a frame.
    Outcome o = bridge.methods().handle(method, params);
    if (auto* v = std::get_if<Value>(&o)) return *v;
    if (auto* e = std::get_if<RpcError>(&o)) return std::unexpected(*e);
    auto& op = std::get<qv_control::Later>(o);
    frames = 0;
    // The limit turns an operation that never finishes into an ordinary error result, so the test
    // fails with a message and does not hang.
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until; ++frames) {
      if (auto r = op->poll()) return *r;
      window.frame();
      std::this_thread::sleep_for(1ms);
    }
    return std::unexpected(RpcError::host("did not end"));
  }
  // `params` is put in the request even when the caller gives none; it is then null, so commands
  // called this way must accept null as no parameters.
  Result exec(std::string_view id, Value params = nullptr) {
    return call("execute", Value{{"id", std::string(id)}, {"params", std::move(params)}});
  }
  // A failed write is recorded against the running test, but the path is still returned, so the
  // import that follows is likely to fail as well.
  fs::path scan(qva_testkit::Arch arch, std::string name) {
    const fs::path p = dir.path / name;
    EXPECT_TRUE(qva_testkit::write_scan(qva_testkit::test_arch(arch).mesh, p));
    return p;
  }
};

RpcError host(std::string m) { return RpcError::host(std::move(m)); }
RpcError invalid(std::string m) { return RpcError::invalid(std::move(m)); }

TEST(Bridge, CatalogueOrderSourcesAndItalianLabels) {
  Fixture f;
  const Value list = f.bridge.methods().list();
  // Also guards the tail check below, where `list.size() - 12` would wrap around on a shorter
  // list.
  ASSERT_GT(list.size(), 60u);
  EXPECT_EQ(list[0]["id"], "project.new");
  EXPECT_EQ(list[10]["id"], "view.set");
  EXPECT_EQ(list[11]["id"].get<std::string>().substr(0, 5), "scan.");
  // Groups in order: session, module (from the registry on Home), app.
  std::vector<std::string> sources;
  // Adds a source only when it differs from the one before. A group split in two would appear
  // twice in the result, so the comparison proves that each group is contiguous as well as the
  // order.
  for (const auto& e : list)
    if (sources.empty() || sources.back() != e["source"].get<std::string>()) sources.push_back(e["source"].get<std::string>());
  EXPECT_EQ(sources, (std::vector<std::string>{"session", "aligners", "app"}));
  std::vector<std::string> tail;
  for (size_t i = list.size() - 12; i < list.size(); ++i) tail.push_back(list[i]["id"]);
  EXPECT_EQ(tail, (std::vector<std::string>{"app.update.check", "app.update.apply", "app.diagnostics.status",
                                            "app.diagnostics.set", "app.diagnostics.preview", "app.diagnostics.send",
                                            "app.settings.get", "app.settings.set", "app.menu.select",
                                            "app.window.screenshot", "app.window.view", "app.window.layout"}));

  // The language is shared by the whole process. It is set back to English further down, or later
  // tests that compare English labels, such as `New project`, would fail.
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::It));
  const Value it = f.bridge.methods().list();
  // Searches the list fetched while Italian was active. An id that is not found gives `?`, which
  // cannot pass for a real label.
  auto label = [&](std::string_view id) {
    for (const auto& e : it)
      if (e["id"] == id) return e["label"].get<std::string>();
    return std::string("?");
  };
  EXPECT_EQ(label("app.menu.select"), "Seleziona una voce del menu");
  EXPECT_EQ(label("app.window.layout"), "Disposizione della finestra");
  // Only requires that the module's label is a text and not the bare id, so the module may reword
  // it freely.
  EXPECT_NE(label("aligners.teeth.find"), "aligners.teeth.find");
  auto d = f.call("describe", Value{{"id", "app.window.view"}});
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)["label"], "Vista della finestra");
  EXPECT_EQ((*d)["params_schema"]["title"], "WindowViewParams");
  // The schema announces what the command enforces: the window test below has an unknown parameter
  // refused.
  EXPECT_EQ((*d)["params_schema"]["additionalProperties"], false);
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En));
  EXPECT_EQ(label("app.menu.select"), "Seleziona una voce del menu");  // labels are read per request
  // Only the bridge runs the window commands.
  for (const auto& s : window_specs()) {
    auto r = s.run(qv_case::CaseState(qv_case::Case::make("")), nullptr, qv_jobs::JobCtx::detached());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid: app command: the app bridge runs it");
  }
}

TEST(Bridge, CommandsLandAsVersionsAndFailuresChangeNothing) {
  Fixture f;
  // A module command with no project open: an empty workspace first; the
  // menu leaf runs as its Run button does.
  const fs::path upper = f.scan(qva_testkit::Arch::Upper, "upper.stl");
  auto r = f.exec("aligners.case.import-scans", Value{{"files", {{{"path", upper.string()}, {"role", "upper"}}}}});
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(f.app.ws);
  EXPECT_EQ(f.app.ws->current()->case_.scans.size(), 1u);
  // One version is the empty starting case, the other is the import. The counts that follow build
  // on this.
  EXPECT_EQ(f.app.ws->undo_stack.versions().size(), 2u);
  EXPECT_TRUE(f.app.ws->is_done("aligners.case.import-scans"));

  // A session case command is no menu leaf: one version under its label.
  auto set = f.exec("case.set-role", Value{{"from", "upper"}, {"to", "lower"}});
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(f.app.ws->current()->case_.scans[0].role, qv_case::ScanRole::Lower);
  EXPECT_EQ(f.app.ws->undo_stack.versions().size(), 3u);
  // The version stores the label's key and not its translated text.
  EXPECT_EQ(f.app.ws->undo_stack.versions().back().label, "session-cmd-case-set-role");

  // Refused parameters: the id, a colon, the run function's text; no version.
  auto bad = f.exec("case.set-role", Value{{"from", "upper"}, {"to", "palate"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, -32000);
  // The compared length, 23, is exactly that of the expected prefix, so the wording after it is
  // free to change.
  EXPECT_EQ(bad.error().message.substr(0, 23), "case.set-role: invalid:");
  EXPECT_EQ(f.app.ws->undo_stack.versions().size(), 3u);

  // This refusal carries the id within its own sentence and not as a prefix before a colon, so the
  // whole error is compared.
  EXPECT_EQ(f.exec("steps.list").error(), host("steps.list is not available through the app bridge yet"));
  // undo and redo.
  EXPECT_EQ(f.call("undo").value(), (Value{{"done", true}}));
  EXPECT_EQ(f.app.ws->current()->case_.scans[0].role, qv_case::ScanRole::Upper);
  EXPECT_EQ(f.call("redo").value(), (Value{{"done", true}}));
  // With nothing left to redo the answer is `done: false`, not an error, so a client can repeat
  // the call until it sees false.
  EXPECT_EQ(f.call("redo").value(), (Value{{"done", false}}));

  // A batch whose second command fails: its index, and the third never runs.
  auto batch = f.call("batch", Value{{"commands",
                                      {{{"id", "view.set"}, {"params", {{"size", "64x48"}}}},
                                       {{"id", "case.remove-scan"}, {"params", {{"scan", "not-a-uuid"}}}},
                                       {{"id", "view.set"}, {"params", {{"never", true}}}}}}});
  ASSERT_FALSE(batch);
  // Commands are numbered from 0, so index 1 is the second one. The text after `failed: ` begins
  // with the command's own id again.
  EXPECT_EQ(batch.error().message.substr(0, 42), "command 1 (case.remove-scan) failed: case.");
  // A batch is not rolled back: the size set by the first command stays. The absence of `never`
  // shows that the third did not run.
  EXPECT_EQ(f.bridge.view(), (Value{{"size", "64x48"}}));
}

TEST(Bridge, WaitingRuleHoldsCommandsBehindTheOpenJob) {
  Fixture f;
  ASSERT_TRUE(f.app.new_workspace("aligners"));
  const fs::path saved = f.dir.path / "case.qvprj";
  // The path is given without an extension and the file appears as case.qvprj, the name that is
  // opened below.
  ASSERT_TRUE(f.call("save", Value{{"path", (f.dir.path / "case").string()}}));
  ASSERT_TRUE(fs::exists(saved));
  // The open job takes 5 frames; a command sent meanwhile starts after it,
  // in the opened project.
  f.app.ws.reset();
  // With the workspace dropped and the home screen shown, the workspace found at the end can only
  // come from the open job. Otherwise the command could have landed in the old one unnoticed.
  f.app.shown = Screen::Home;
  f.app.open_project(saved);
  f.app.open_polls = 5;
  auto r = f.exec("view.set", Value{{"k", 1}});
  ASSERT_TRUE(r);
  // At least five unanswered polls mean that the command waited for the job and did not run beside
  // it.
  EXPECT_GE(f.frames, 5);
  ASSERT_TRUE(f.app.ws);
  EXPECT_EQ(f.app.ws->file, saved);
}

// Holds its job until released.
struct Held final : qv_command::Command {
  // The flag is shared because the command itself is moved into the workspace, leaving the test
  // only this handle. It is atomic because the job reads it on another thread while the test sets
  // it.
  std::shared_ptr<std::atomic<bool>> go = std::make_shared<std::atomic<bool>>(false);
  std::string_view id() const override { return "test.held"; }
  std::string_view label_key() const override { return "test-held"; }
  // Spins until released, then returns a changed copy of the state. The note is the visible sign
  // that the job has landed, and it also leaves the case with unsaved changes.
  qv_command::CommandResult<qv_case::CaseState> apply(const qv_case::CaseState& s, const qv_jobs::JobCtx&) const override {
    while (!*go) std::this_thread::sleep_for(1ms);
    qv_case::CaseState next = s;
    next.case_.notes = "held";
    return next;
  }
};

TEST(Bridge, WaitingRuleHoldsCommandsBehindAWorkspaceJob) {
  Fixture f;
  ASSERT_TRUE(f.app.new_workspace("aligners"));
  auto held = std::make_unique<Held>();
  // Taken before the move below, after which `held` is null.
  auto go = held->go;
  f.app.ws->run_command(std::move(held));
  // Goes through `handle` and not `call`, which would keep polling for up to a minute while the
  // test itself is the one that has to release the job.
  Outcome o = f.bridge.methods().handle("execute", Value{{"id", "project.new"}, {"params", {{"patient_code", "after"}}}});
  auto& op = std::get<qv_control::Later>(o);
  // Twenty unanswered polls spread over at least 20 ms give a command that ignored the waiting
  // rule time to show itself.
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(op->poll());
    std::this_thread::sleep_for(1ms);
  }
  // Neither side has touched the case yet: the held job has not landed and project.new has not
  // replaced it.
  EXPECT_EQ(f.app.ws->current()->case_.notes, "");
  *go = true;
  std::optional<Result> r;
  // Bounded, so a job that never lands ends in the assertion below and not in an endless loop.
  for (int i = 0; i < 10000 && !r; ++i) {
    r = op->poll();
    std::this_thread::sleep_for(1ms);
  }
  // Two layers are checked before the value is read: the optional says that the operation ended,
  // and the result inside says that it succeeded.
  ASSERT_TRUE(r && *r);
  // It started after the held job had landed, on a dirty case.
  EXPECT_EQ(**r, (Value{{"discarded_unsaved_changes", true}, {"patient_code", "after"}}));
  EXPECT_EQ(f.app.ws->current()->case_.patient_code, "after");
}

TEST(Bridge, ProjectsNewOpenSave) {
  Fixture f;
  // undo with nothing open enters an empty workspace first.
  EXPECT_EQ(f.call("undo").value(), (Value{{"done", false}}));
  EXPECT_EQ(f.app.shown, Screen::Workspace);
  // A workspace that was never saved has no file to fall back on, so the path may not be left out
  // the first time.
  EXPECT_EQ(f.call("save").error(), host("the project has no file yet: give a path"));
  EXPECT_EQ(f.call("save", Value{{"path", 3}}).error(), invalid("parameter `path` must be a string"));

  auto made = f.exec("project.new", Value{{"patient_code", "PZ-7"}});
  ASSERT_TRUE(made);
  // The empty workspace opened by `undo` holds no changes, so nothing is reported as discarded.
  EXPECT_EQ(*made, (Value{{"discarded_unsaved_changes", false}, {"patient_code", "PZ-7"}}));
  EXPECT_EQ(f.app.ws->current()->case_.patient_code, "PZ-7");
  // Setting the patient code adds a version on top of the empty case. Without a code, as further
  // down, project.new leaves just one.
  ASSERT_EQ(f.app.ws->undo_stack.versions().size(), 2u);
  EXPECT_EQ(qv_i18n::tr(f.app.ws->undo_stack.versions().back().label), "New project");
  EXPECT_EQ(f.call("inspect", Value{{"path", "case.patient_code"}}).value(), "PZ-7");

  // save: the extension added, unless it is there in any case.
  auto s = f.call("save", Value{{"path", (f.dir.path / "case").string()}});
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ((*s)["path"], (f.dir.path / "case.qvprj").string());
  EXPECT_EQ((*s)["bytes"], fs::file_size(f.dir.path / "case.qvprj"));
  auto upper = f.call("save", Value{{"path", (f.dir.path / "CASE.QVPRJ").string()}});
  ASSERT_TRUE(upper);
  // The ending is compared without regard to case, so the name is kept as given and does not
  // become CASE.QVPRJ.qvprj.
  EXPECT_EQ((*upper)["path"], (f.dir.path / "CASE.QVPRJ").string());
  // Saving clears the unsaved state, on which the refusal to open another project depends.
  EXPECT_FALSE(f.call("inspect", Value{{"path", "project.dirty"}}).value());

  // open: a folder or a missing file starts nothing; a dirty workspace is
  // refused; a saved project opens.
  EXPECT_EQ(f.call("open", Value{{"path", f.dir.path.string()}}).error(), host(f.dir.path.string() + ": no such file"));
  EXPECT_EQ(f.call("open", Value{}).error(), invalid("missing string parameter `path`"));
  // Creating a project with a patient code counts as an unsaved change, which sets up the refusal
  // below.
  ASSERT_TRUE(f.exec("project.new", Value{{"patient_code", "dirty"}}));
  auto refused = f.call("open", Value{{"path", (f.dir.path / "case.qvprj").string()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "the open project has unsaved changes: save it first (save), or drop them with the command project.new");
  // The refused open must leave the current project as it was.
  EXPECT_EQ(f.app.ws->current()->case_.patient_code, "dirty");
  // project.new reports what it dropped.
  EXPECT_EQ(f.exec("project.new").value(), (Value{{"discarded_unsaved_changes", true}, {"patient_code", ""}}));
  // Without a patient code the new project has a single version and counts as unchanged, which is
  // why the next `open` is accepted without a save.
  EXPECT_EQ(f.app.ws->undo_stack.versions().size(), 1u);
  auto opened = f.call("open", Value{{"path", (f.dir.path / "case.qvprj").string()}});
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(*opened, (Value{{"modules", Value::array()},
                            {"path", (f.dir.path / "case.qvprj").string()},
                            {"patient_code", "PZ-7"},
                            {"scans", 0}}));

  // A file the app cannot read: the open job ends, the app shows why.
  std::ofstream(f.dir.path / "broken.qvprj") << "not a zip";
  // The bridge names only the path and points to the app, which shows the reason itself. The
  // broken file is already closed here, because its unnamed stream ended with the statement that
  // wrote it.
  EXPECT_EQ(f.call("open", Value{{"path", (f.dir.path / "broken.qvprj").string()}}).error(),
            host("cannot open " + (f.dir.path / "broken.qvprj").string() + " (the app shows why)"));
}

TEST(Bridge, BuiltInsAndConsent) {
  Fixture f;
  // view.set merges its parameters into the stored view and answers with the whole of it. A null
  // removes the key, so the next call returns an empty object.
  EXPECT_EQ(f.exec("view.set", Value{{"stage", 2}}).value(), (Value{{"stage", 2}}));
  EXPECT_EQ(f.exec("view.set", Value{{"stage", nullptr}}).value(), Value::object());
  EXPECT_EQ(f.exec("view.set", Value(3)).error(), invalid("view.set: parameters: expected an object"));
  struct Case {
    std::string id;
    Value params;
    RpcError want;
  };
  // The whole error is compared, code and text. Not every refusal carries the command id: the
  // wrong type for `patient_code` names only the parameter.
  const std::vector<Case> refusals = {
      {"app.diagnostics.set", Value{{"enabled", true}}, invalid(std::string("app.diagnostics.set: ") +
                                                                "consent-only-in-app: diagnostic data is sent only after "
                                                                "the user ticks the box in the app (the first-start "
                                                                "question or Settings); the CLI, MCP and the app bridge "
                                                                "can only turn it off (`enabled: false`)")},
      {"app.settings.set", Value::object(), invalid("app.settings.set: nothing to change: give `advanced`")},
      {"app.settings.get", Value{{"x", 1}}, invalid("app.settings.get: unknown parameter `x`")},
      {"app.update.check", nullptr, host("updates are off in this app")},
      {"app.update.apply", Value{{"restart", 1}}, invalid("app.update.apply: `restart` must be true or false")},
      {"project.new", Value{{"patient_code", 4}}, invalid("parameter `patient_code` must be a string")},
  };
  for (const Case& c : refusals) EXPECT_EQ(f.exec(c.id, c.params).error(), c.want) << c.id;
  // The refused request must not change the setting on its way out. Turning diagnostics off, tried
  // next, is the one direction the bridge allows.
  EXPECT_TRUE(f.app.diagnostics_on);
  EXPECT_EQ(f.exec("app.diagnostics.set", Value{{"enabled", false}}).value(), (Value{{"enabled", false}}));
  EXPECT_FALSE(f.app.diagnostics_on);
  EXPECT_EQ(f.exec("app.settings.set", Value{{"advanced", true}}).value(), (Value{{"advanced", true}}));
}

TEST(Bridge, PrintCommandsRunBesideTheWindow) {
  Fixture f;
  auto profiles = f.exec("print.profiles");
  ASSERT_TRUE(profiles) << profiles.error().message;
  EXPECT_FALSE(f.app.ws) << "print commands open no workspace";
  auto unknown = f.exec("print.machine-params", Value{{"profile", "no-such-printer"}});
  ASSERT_FALSE(unknown);
  // -32602 is the JSON-RPC code for invalid parameters, so a client can tell a wrong profile name
  // from a command that failed while running.
  EXPECT_EQ(unknown.error().code, -32602);
  EXPECT_EQ(unknown.error().message.substr(0, 45), "print.machine-params: print-unknown-profile: ");
}

// Casting to a reference throws `std::bad_cast` if the workspace has another kind of scan window,
// so a wrong set-up stops the test here instead of passing on a null pointer.
qv_scan_window::ScanPopup& scan_popup(Workspace& ws) {
  return dynamic_cast<qv_workspace::import::PopupScanWindow&>(*ws.scan_window).popup();
}

TEST(Bridge, ScannerCommandsRunInTheWorkspacesScanWindow) {
  Fixture f;
  // Without a project an empty workspace is opened; a status stays quiet.
  auto status = f.exec("scan.status");
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ((*status)["state"], "idle");
  ASSERT_TRUE(f.app.ws);
  // A status request is made for its answer only, so it must not bring the scan window up. The
  // failed start below does, so that the user can see the problem.
  EXPECT_FALSE(f.app.ws->scan_window->is_open());
  EXPECT_EQ(scan_popup(*f.app.ws).ui.target.roles.size(), 3u) << "aimed at the case";
  auto table = f.exec("turntable.status");
  ASSERT_TRUE(table) << table.error().message;
  // A failed command: the window's "code: detail", prefixed; the window shows.
  auto start = f.exec("scan.start");
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().code, -32000);
  // `rfind` with position 0 can match only at the very start, so this tests for the prefix without
  // searching the rest of the message.
  EXPECT_EQ(start.error().message.rfind("scan.start: ", 0), 0u) << start.error().message;
  EXPECT_TRUE(f.app.ws->scan_window->is_open());

  // A whole scan of the simulated typodont, handed into the case.
  ASSERT_TRUE(f.exec("scan.connect", Value::parse(R"({"backend": "sim", "device": "sim-typodont-lower",
                                                      "options": {"realtime": false, "width": 160, "height": 120}})")));
  ASSERT_TRUE(f.exec("scan.start"));
  uint64_t points = 0;
  // The scan runs on between requests, so the status is asked for repeatedly until 5000 points are
  // in. The cap on the loop ends a scan that makes no progress, and the assertion after it tells
  // the two endings apart.
  for (int i = 0; i < 10000 && points < 5000; ++i) points = f.exec("scan.status").value().value("points", uint64_t{0});
  ASSERT_GE(points, 5000u);
  ASSERT_TRUE(f.exec("scan.stop"));
  ASSERT_TRUE(f.exec("scan.mesh-build", Value{{"resolution_mm", 0.6}}));
  // The scan has been stopped and its mesh built by now; the import hands that mesh to the case
  // under the given role.
  auto imported = f.exec("scan.import", Value{{"role", "lower"}});
  ASSERT_TRUE(imported) << imported.error().message;
  const auto& scans = f.app.ws->current()->case_.scans;
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(scans[0].role, qv_case::ScanRole::Lower);
  auto seen = f.call("inspect", Value{{"path", "scans"}});
  ASSERT_TRUE(seen) << seen.error().message;
  // Printed for the log only. The counts depend on when the scan was stopped, so they are not
  // checked against fixed numbers.
  std::printf("typodont through the bridge: %llu points, scan of %s faces\n", static_cast<unsigned long long>(points),
              (*seen)[0]["faces"].dump().c_str());
  EXPECT_EQ((*seen)[0]["role"], "lower");
}

TEST(Bridge, AScannerCommandWaitsForJobsAndLosesItsWorkspace) {
  Fixture f;
  const fs::path upper = f.scan(qva_testkit::Arch::Upper, "upper.stl");
  ASSERT_TRUE(f.exec("project.new"));
  // Queued behind a running import: no ticket until the case is idle.
  ASSERT_TRUE(f.app.ws->run_leaf_command("aligners.case.import-scans",
                                         Value{{"files", Value::array({Value{{"path", upper.string()}, {"role", "upper"}}})}}));
  // Sent through `handle` while the import is still under way, so that the test holds the pending
  // operation and polls it without drawing frames.
  Outcome waiting = f.bridge.methods().handle("execute", Value{{"id", "scan.status"}});
  auto& w = std::get<qv_control::Later>(waiting);
  std::optional<Result> r;
  while (!(r = w->poll())) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(*r) << (*r).error().message;
  // The status answered only after the import's version was in place, which proves the order and
  // not just that both succeeded.
  EXPECT_EQ(f.app.ws->current()->case_.scans.size(), 1u) << "the import landed first";

  // The worker held mid-command; the workspace replaced before it answers.
  Workspace* old = f.app.ws.get();
  // Declared outside the block so that the pending operation outlives the lock.
  std::optional<Outcome> pending;
  {
    // Holding the controller lock stops the worker from answering, so the first poll is sure to
    // come back empty and does not depend on timing. The lock is released at the end of the block,
    // before the popup it was taken from is replaced.
    std::lock_guard hold(scan_popup(*old).controller_lock());
    pending = f.bridge.methods().handle("execute", Value{{"id", "scan.status"}});
    EXPECT_FALSE(std::get<qv_control::Later>(*pending)->poll());
  }
  ASSERT_TRUE(f.app.new_workspace("aligners"));
  // The command must end with an error once its workspace is gone. Otherwise the client would wait
  // for an answer that can no longer come.
  EXPECT_EQ(std::get<qv_control::Later>(*pending)->poll(), Result(std::unexpected(host("the workspace was closed"))));
}

TEST(Bridge, InspectAndRender) {
  Fixture f;
  // With no workspace open only the `app` and `view` parts are present; the project, case and scan
  // parts appear once there is something to describe.
  EXPECT_EQ(f.call("inspect").value(),
            (Value{{"app", {{"busy", false}, {"screen", "home"}, {"workspace_open", false}}}, {"view", Value::object()}}));
  // Without a workspace: the empty scene; the bridge's own keys are not read.
  auto empty = f.call("render", Value{{"size", "32x24"}, {"model", "gum"}});
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ((*empty)["width"], 32);
  // Same result without `model`, so the invalid `gum` above was not looked at. The same value is
  // refused below, once a workspace is open.
  EXPECT_EQ(f.call("screenshot", Value{{"size", "32x24"}}).value(), *empty);
  EXPECT_EQ(f.call("render", Value{{"size", "banana"}}).error().code, -32602);

  const fs::path upper = f.scan(qva_testkit::Arch::Upper, "upper.stl");
  const fs::path lower = f.scan(qva_testkit::Arch::Lower, "lower.stl");
  ASSERT_TRUE(f.exec("aligners.case.import-scans",
                     Value{{"files", {{{"path", upper.string()}, {"role", "upper"}}, {{"path", lower.string()}, {"role", "lower"}}}}}));
  auto doc = f.call("inspect").value();
  EXPECT_EQ(doc["app"]["screen"], "workspace");
  EXPECT_EQ(doc["modules"], Value::array({"aligners"}));
  // Scans are listed once, at the top level, and are left out of the case part.
  EXPECT_FALSE(doc["case"].contains("scans"));
  ASSERT_EQ(doc["scans"].size(), 2u);
  // A scan refers to its mesh and does not hold it, so the expected count is looked up through the
  // workspace state.
  EXPECT_EQ(doc["scans"][0]["faces"], f.app.ws->current()->mesh(f.app.ws->current()->case_.scans[0].mesh)->faces.size());
  EXPECT_GT(doc["scans"][0]["vertices"], 1000);
  EXPECT_EQ(doc["scans"][1]["role"], "lower");
  EXPECT_EQ(doc["project"]["dirty"], true);
  // Paths may use slashes or dots, and a number picks an entry of a list: `scans.1.role` is the
  // role of the second scan.
  EXPECT_EQ(f.call("inspect", Value{{"path", "/app/screen"}}).value(), "workspace");
  EXPECT_EQ(f.call("inspect", Value{{"path", "scans.1.role"}}).value(), "lower");
  EXPECT_TRUE(f.call("inspect", Value{{"path", "modules.aligners"}}).value().is_object());
  EXPECT_EQ(f.call("inspect", Value{{"path", "scans.5"}}).error(), host("nothing at scans.5"));
  EXPECT_EQ(f.call("inspect", Value{{"path", "a.b/c"}}).error(), host("nothing at a.b/c"));

  // The upper-case `TEETH` is accepted, so the model name is compared without regard to case.
  const Value settings{{"size", "96x72"}, {"model", "TEETH"}, {"stage", 0}, {"study", false}};
  auto a = f.call("render", settings);
  ASSERT_TRUE(a) << a.error().message;
  // Both methods must give the same picture for the same settings, which also requires rendering
  // to be repeatable down to the encoded bytes.
  EXPECT_EQ(f.call("screenshot", settings).value(), *a);
  EXPECT_NE((*a)["png"], (*empty)["png"]);
  struct Bad {
    Value params;
    std::string message;
  };
  for (const Bad& b : {Bad{{{"model", "gum"}}, "`model` must be \"scan\" or \"teeth\""},
                       Bad{{{"stage", 1.5}}, "`stage` must be a non-negative integer"},
                       Bad{{{"stage", -1}}, "`stage` must be a non-negative integer"},
                       Bad{{{"study", "yes"}}, "`study` must be true or false"}})
    EXPECT_EQ(f.call("render", b.params).error(), invalid(b.message)) << b.params.dump();
  // A stored bad value fails every render until it is removed.
  ASSERT_TRUE(f.exec("view.set", Value{{"model", "gum"}}));
  EXPECT_EQ(f.call("render").error(), invalid("`model` must be \"scan\" or \"teeth\""));
  // A parameter in the request takes the place of the stored one, so this render succeeds although
  // `gum` is still stored.
  EXPECT_TRUE(f.call("render", Value{{"size", "96x72"}, {"model", "teeth"}, {"stage", 0}, {"study", false}}));
}

TEST(Bridge, WindowCommands) {
  Fixture f;
  // The window is not known before the first frame.
  EXPECT_EQ(f.exec("app.window.screenshot", Value{{"path", "/tmp/x.png"}}).error(), host("the window has not drawn yet"));
  EXPECT_EQ(f.exec("app.window.layout").error(), host("the window has not drawn yet"));
  // From here on the bridge can reach the window. It gets a plain pointer, so the window must
  // outlive its use by the bridge.
  f.bridge.set_window(&f.window);

  EXPECT_EQ(f.exec("app.menu.select", Value{{"id", "aligners.teeth.find"}}).value(), (Value{{"selected", "aligners.teeth.find"}}));
  EXPECT_EQ(f.exec("app.menu.select", Value{{"id", "nope"}}).error(), invalid("app.menu.select: no menu entry nope"));
  // A value of the wrong type is reported with the same words as a missing one.
  EXPECT_EQ(f.exec("app.menu.select", Value{{"id", 1}}).error(), invalid("missing string parameter `id`"));

  auto state = f.exec("app.window.view", Value::object());
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(state->size(), 12u);
  EXPECT_EQ((*state)["last_stage"], 0);
  // A stage past the end is brought back to the last one and not refused. The last stage here is
  // 0, so 999 becomes 0.
  EXPECT_EQ(f.exec("app.window.view", Value{{"stage", 999}}).value()["stage"], 0);
  struct Bad {
    Value params;
    RpcError want;
  };
  // 3.0 is refused although it is whole, because JSON keeps it as a floating-point number.
  // 4294967296 is 2 to the 32nd, one more than 32 bits hold. View names are case-sensitive, so
  // `Front` is unknown, and its row adds a valid `model` that must not be applied either.
  for (const Bad& b : {Bad{{{"stage", 3.0}}, invalid("parameter `stage` must be a whole number from 0")},
                       Bad{{{"stage", -1}}, invalid("parameter `stage` must be a whole number from 0")},
                       Bad{{{"stage", 4294967296}}, invalid("parameter `stage` must be a whole number from 0")},
                       Bad{{{"zoom", 2}}, invalid("app.window.view: unknown parameter `zoom`")},
                       Bad{{{"study", "on"}}, invalid("parameter `study` must be a boolean")},
                       Bad{{{"view", "Front"}, {"model", "scan"}},
                           invalid("app.window.view: unknown view Front: occlusal, front, left, right or back")}})
    EXPECT_EQ(f.exec("app.window.view", b.params).error(), b.want) << b.params.dump();
  EXPECT_EQ(f.exec("app.window.view", Value::object()).value(), *state);  // nothing changed
  // The request is accepted, but with no target to show the flag stays false and a toast tells the
  // user. The view change in the same call still takes effect.
  auto target = f.exec("app.window.view", Value{{"target", true}, {"view", "front"}});
  ASSERT_TRUE(target);
  EXPECT_EQ((*target)["target"], false);
  EXPECT_EQ((*target)["view"], "front");
  const auto toasts = f.app.ws->toast_keys();
  EXPECT_NE(std::find(toasts.begin(), toasts.end(), "ws-toast-target-none"), toasts.end());
  // A tooth's region shown forces the scans for the bridge as for the view.
  qv_workspace::workspace::Workspace& ws = *f.app.ws;
  // Set directly on the workspace, because the test needs one exact state: teeth switched on with
  // tooth 11 selected, first without and then with its region shown.
  ws.view.teeth_on = true;
  ws.selection.selected = qv_workspace::select::Component::tooth(11);
  EXPECT_EQ(f.exec("app.window.view").value()["teeth_shown"], true);
  ws.region.shown = true;
  EXPECT_EQ(f.exec("app.window.view").value()["teeth_shown"], false);
  ws.clear_region();

  // Layout: checks, then the clamped widths saved and the window resized.
  for (const Bad& b : {Bad{{{"width", 1400}}, invalid("app.window.layout: give width and height together")},
                       Bad{{{"width", 0}, {"height", 800}}, invalid("app.window.layout: width and height must be above 0")},
                       Bad{{{"width", "1400"}, {"height", 800}}, invalid("parameter `width` must be a number")},
                       Bad{{{"depth", 1}}, invalid("app.window.layout: unknown parameter `depth`")}})
    EXPECT_EQ(f.exec("app.window.layout", b.params).error(), b.want) << b.params.dump();
  // The requested menu width of 10000 is cut to 480, and the clamped number is what is answered
  // and remembered.
  auto layout = f.exec("app.window.layout", Value{{"menu", 10000}, {"width", 1400}, {"height", 900}});
  ASSERT_TRUE(layout) << layout.error().message;
  EXPECT_EQ((*layout)["chosen"]["menu"], 480);
  EXPECT_EQ((*layout)["window"], (Value{{"height", 900}, {"width", 1400}}));
  // Two widths are remembered together, although only the menu width was in the request.
  EXPECT_EQ(f.app.remembered, (std::vector<float>{480, 360}));
  EXPECT_TRUE(layout->contains("overflow") && layout->contains("view") && layout->contains("inspector"));
  auto quiet = f.exec("app.window.layout");
  ASSERT_TRUE(quiet);
  // The first poll comes before any frame and the next two after one frame each, so an answer on
  // the third leaves the counter at 2.
  EXPECT_EQ(f.frames, 2);  // the third poll answers

  // Screenshot: the next frame's image, written with straight alpha.
  WindowImage img{2, 1, {64, 32, 0, 128, 10, 20, 30, 255}};
  const fs::path png = f.dir.path / "window.png";
  // This frame comes before the request, so its picture must not be used for the screenshot.
  f.window.frame();  // nothing asked yet
  Outcome o = f.bridge.methods().handle("execute", Value{{"id", "app.window.screenshot"}, {"params", {{"path", png.string()}}}});
  auto& op = std::get<qv_control::Later>(o);
  // No frame has been drawn since the request, so there is nothing to write yet.
  EXPECT_FALSE(op->poll());
  f.window.frame(img);
  auto shot = op->poll();
  ASSERT_TRUE(shot && *shot) << (shot ? shot->error().message : "pending");
  EXPECT_EQ(**shot, (Value{{"height", 1}, {"path", png.string()}, {"width", 2}}));
  auto back = qv_ui::harness::read_png(png);
  ASSERT_TRUE(back);
  // The colours come in multiplied by alpha and are divided again: 64 * 255 / 128 is 127.5, which
  // rounds to 128, and 32 gives 63.75 and so 64. The second pixel is opaque and stays as it was.
  EXPECT_EQ(back->rgba, (std::vector<uint8_t>{128, 64, 0, 128, 10, 20, 30, 255}));
  // A folder that does not exist: the path and the system's text.
  Outcome bad = f.bridge.methods().handle(
      "execute", Value{{"id", "app.window.screenshot"}, {"params", {{"path", (f.dir.path / "no" / "x.png").string()}}}});
  f.window.frame(img);
  auto failed = std::get<qv_control::Later>(bad)->poll();
  ASSERT_TRUE(failed && !*failed);
  // Compares the path and the two characters after it; the rest is the system's own text, which
  // varies by platform.
  EXPECT_EQ(failed->error().message.substr(0, (f.dir.path / "no" / "x.png").string().size() + 2),
            (f.dir.path / "no" / "x.png").string() + ": ");
}

TEST(Bridge, WritePngUndoesPremultipliedAlpha) {
  struct Px {
    std::array<uint8_t, 4> in, out;
  };
  // Alpha 0 leaves the colours alone, since there is nothing to divide by, and 255 changes
  // nothing. In the last row 200 * 255 / 100 would be 510 and is capped at 255, while 1 gives 2.55
  // and rounds to 3.
  for (const Px& p : {Px{{64, 32, 0, 128}, {128, 64, 0, 128}}, Px{{1, 2, 3, 0}, {1, 2, 3, 0}},
                      Px{{9, 8, 7, 255}, {9, 8, 7, 255}}, Px{{200, 1, 0, 100}, {255, 3, 0, 100}}}) {
    WindowImage img{1, 1, {p.in.begin(), p.in.end()}};
    EXPECT_EQ(write_png(img), (std::vector<uint8_t>{p.out.begin(), p.out.end()}));
  }
}

}  // namespace
}  // namespace qv_app::control
