// The session: command table, lookup, execution, undo and redo, dirty
// tracking, view parameters, steps and batches.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "qv_session/session.hpp"

namespace {

using qv_json::Value;
using qv_session::Session;
using qv_session::SessionError;
using qv_session_test::DemoModule;
using qv_session_test::error_text;

using qv_session_test::json;

// Runs commands on a Session by id and checks the effect through its lists, undo stack, dirty
// flag, view and steps. Built-in commands come first in the table and those of registered modules
// follow; DemoModule plays the module, with commands that change the case, leave it equal or fail.
// A command that edits the case adds a version to the undo stack, and the dirty flag follows which
// version is current. View, step and print commands leave both alone. No test shares its Session
// with another.
std::vector<std::string> ids(const Session& s) {
  std::vector<std::string> out;
  for (const auto& c : s.list_commands()) out.push_back(c.id);
  return out;
}

TEST(Session, ListsBuiltinsThenModuleCommands) {
  Session s;
  auto list = s.list_commands();
  // The built-ins fill indexes 0 to 43, so the first module command lands at 44 and three demo
  // commands bring the total to 47. Adding a built-in shifts these numbers here and in the tests
  // below.
  ASSERT_EQ(list.size(), 44u);
  EXPECT_EQ(list[0].id, "project.new");
  EXPECT_EQ(list[0].label, "New project");
  EXPECT_EQ(list[10].id, "view.set");
  EXPECT_EQ(list[11].id, "scan.devices");
  EXPECT_EQ(list[40].id, "turntable.calibration");
  EXPECT_EQ(list[41].id, "print.profiles");
  EXPECT_EQ(list[43].id, "print.prepare");
  EXPECT_EQ(list[43].label, "Prepare print plates");
  // Built-ins carry "session" as their source; module commands carry the id of their module.
  for (const auto& c : list) EXPECT_EQ(c.source, "session");

  ASSERT_TRUE(s.register_module(std::make_unique<DemoModule>()));
  list = s.list_commands();
  ASSERT_EQ(list.size(), 47u);
  EXPECT_EQ(list[44].id, "demo.fill");
  EXPECT_EQ(list[44].source, "demo");
  EXPECT_EQ(list[44].label, "demo-cmd-fill");  // no domain holds it: the key
  EXPECT_EQ(list[46].id, "demo.fail");
  EXPECT_EQ(qv_session::to_json(list)[44], (Value{{"id", "demo.fill"}, {"source", "demo"}, {"label", "demo-cmd-fill"}}));

  const auto d = s.describe("case.import").value();
  EXPECT_EQ(d.label, "Import scan");
  EXPECT_EQ(d.doc_key, "session-cmd-case-import-doc");
  EXPECT_TRUE(d.doc.starts_with("Imports STL, OBJ or PLY scans"));
  EXPECT_EQ(d.params_schema["title"], "ImportParams");
  const Value dj = qv_session::to_json(d);
  EXPECT_EQ(dj["label_key"], "session-cmd-case-import");
  EXPECT_EQ(dj["source"], "session");
}

TEST(Session, DisabledModulesHideTheirCommands) {
  Session s;
  ASSERT_TRUE(s.register_module(std::make_unique<DemoModule>()));
  ASSERT_TRUE(s.set_module_enabled("demo", false));
  EXPECT_EQ(ids(s).size(), 44u);
  // A command of a disabled module gives the same error as one that was never registered.
  EXPECT_EQ(error_text(s.describe("demo.fill")), "unknown command demo.fill");
  EXPECT_EQ(error_text(s.execute("demo.fill", nullptr)), "unknown command demo.fill");
  EXPECT_FALSE(s.is_dirty());
  // Enabling brings the commands back without registering the module again.
  ASSERT_TRUE(s.set_module_enabled("demo", true));
  EXPECT_TRUE(s.execute("demo.fill", nullptr));
  EXPECT_EQ(error_text(s.set_module_enabled("nope", true)), "unknown module nope");
  EXPECT_EQ(error_text(s.execute("nope.x", nullptr)), "unknown command nope.x");
}

TEST(Session, RegistrationRefusesDuplicatesAndRegistersNothing) {
  Session s;
  using qv_session_test::no_schema;
  using qv_session_test::run_same;
  // The first command is valid and the second collides with a built-in, so the test can tell
  // whether a refused module leaves its first command behind.
  auto clash = std::make_unique<DemoModule>(
      "demo", std::vector<qv_module_api::CommandSpec>{{"demo.ok", "k", "k-doc", no_schema, run_same},
                                                      {"case.import", "k", "k-doc", no_schema, run_same}});
  auto r = s.register_module(std::move(clash));
  EXPECT_EQ(error_text(r), "command case.import is already registered");
  EXPECT_EQ(r.error().kind, SessionError::Kind::DuplicateCommand);
  EXPECT_EQ(s.registry().get("demo"), nullptr);

  // Here the clash is inside the module's own list, so checking against the existing table alone
  // would not find it.
  auto twice = std::make_unique<DemoModule>(
      "demo", std::vector<qv_module_api::CommandSpec>{{"demo.a", "k", "k-doc", no_schema, run_same},
                                                      {"demo.a", "k", "k-doc", no_schema, run_same}});
  EXPECT_EQ(error_text(s.register_module(std::move(twice))), "command demo.a is already registered");

  ASSERT_TRUE(s.register_module(std::make_unique<DemoModule>()));  // the id is still free
  // With an empty command list only the module id can clash.
  EXPECT_EQ(error_text(s.register_module(std::make_unique<DemoModule>("demo", std::vector<qv_module_api::CommandSpec>{}))),
            "module demo is already registered");
  EXPECT_EQ(ids(s).size(), 47u);
}

TEST(Session, PrintCommandsRunThroughTheSessionWithoutUndo) {
  Session s;
  const auto d = s.describe("print.prepare").value();
  EXPECT_EQ(d.label, "Prepare print plates");
  EXPECT_TRUE(d.doc.starts_with("Prepares aligner shells for direct printing"));
  EXPECT_EQ(d.params_schema["title"], "PrepareParams");
  auto profiles = s.execute("print.profiles", nullptr);
  ASSERT_TRUE(profiles);
  EXPECT_EQ((*profiles)["profiles"][0]["id"], "saturn-4-ultra-16k");
  // Just the starting version: running a print command adds nothing to undo.
  EXPECT_EQ(s.undo_stack().versions().size(), 1u);
  EXPECT_FALSE(s.is_dirty());
  // The folder alone is not enough; the error keeps the print code and lists each resin setting
  // still needed.
  EXPECT_EQ(error_text(s.execute("print.prepare", json(R"({"out_dir": "/nonexistent/x"})"))),
            "print.prepare: invalid: print-no-resin-preset: missing layer_um, exposure_s, bottom_exposure_s, "
            "bottom_layers, rest_s, resin_name, density_g_ml");
  // Unlike nope.x, an unknown name under "print." reaches the print commands and comes back as an
  // invalid parameter error, not as an unknown command.
  EXPECT_EQ(error_text(s.execute("print.nope", nullptr)),
            "print.nope: invalid: invalid-params: print.nope is not a print command");
  EXPECT_EQ(qv_session::builtins::print_specs().size(), 3u);
}

TEST(Session, PrintErrorsMapByCode) {
  using qv_print::commands::PrintCommandError;
  using qv_print::job::JobError;
  auto kind = [](PrintCommandError e) { return qv_session::builtins::print_error(e).kind; };
  using K = qv_command::CommandError::Kind;
  // What the caller passed wrongly maps to Invalid, a cancelled job to Cancelled and the rest to
  // Failed. Note the close pair: no_inputs is Invalid, but no_parts, found by the job, is Failed.
  EXPECT_EQ(kind(PrintCommandError::invalid("x")), K::Invalid);
  EXPECT_EQ(kind(PrintCommandError::no_inputs("x")), K::Invalid);
  EXPECT_EQ(kind(PrintCommandError::of_job(JobError::invalid_settings("x"))), K::Invalid);
  EXPECT_EQ(kind(PrintCommandError::of_job(JobError::cancelled())), K::Cancelled);
  EXPECT_EQ(kind(PrintCommandError::write("p", "e")), K::Failed);
  EXPECT_EQ(kind(PrintCommandError::of_job(JobError::no_parts())), K::Failed);
  // 800 ml plus 139.568 ml makes 939.568 ml, more than the 870 ml the vat holds. The text rounds
  // the rest in the vat to 139.6.
  const auto vat = qv_session::builtins::print_error(PrintCommandError::of_job(JobError::vat_overflow(1, 800, 139.568, 870)));
  EXPECT_EQ(vat.kind, K::Failed);
  EXPECT_EQ(vat.message(),
            "failed: print-vat-overflow: plate 1 needs 800.0 ml plus 139.6 ml left in the vat, the vat holds 870 ml");
}

TEST(Session, CodecsComeFromEveryRegisteredModule) {
  Session s;
  auto a = std::make_unique<DemoModule>("demo");
  // Different numbers in the two codecs show that each lookup returns the right one. They are set
  // first because registration takes ownership of the module.
  a->codec_.current = 3;
  // No commands, so this module cannot clash with the first one over command ids.
  auto b = std::make_unique<DemoModule>("other", std::vector<qv_module_api::CommandSpec>{});
  b->codec_.current = 7;
  ASSERT_TRUE(s.register_module(std::move(a)));
  ASSERT_TRUE(s.register_module(std::move(b)));
  ASSERT_TRUE(s.set_module_enabled("other", false));
  const auto codecs = s.codecs();
  ASSERT_NE(codecs.get("demo"), nullptr);
  ASSERT_NE(codecs.get("other"), nullptr);  // disabled modules still decode their states
  EXPECT_EQ(codecs.get("demo")->current, 3u);
  EXPECT_EQ(codecs.get("other")->current, 7u);
  EXPECT_EQ(codecs.get("aligners"), nullptr);
}

TEST(Session, UndoRedoAndDirtyByIdentity) {
  Session s;
  ASSERT_TRUE(s.register_module(std::make_unique<DemoModule>()));
  EXPECT_FALSE(s.is_dirty());
  // Nothing to undo is a normal result with done false, not an error. The depth is 0 although the
  // stack holds the starting version, because it counts the steps that can be undone.
  EXPECT_EQ(s.execute("edit.undo", nullptr).value(), json(R"({"done": false, "undo_depth": 0, "redo_depth": 0})"));

  EXPECT_EQ(s.execute("demo.fill", json(R"({"n": 2})")).value(), json(R"({"filled": 2})"));
  EXPECT_TRUE(s.is_dirty());
  EXPECT_EQ(s.undo_stack().versions().back().label, "demo-cmd-fill");
  EXPECT_EQ(s.execute("edit.undo", json("[]")).value(), json(R"({"done": true, "undo_depth": 0, "redo_depth": 1})"));
  // The flag is not latched: undoing back to the starting version makes the session clean again.
  EXPECT_FALSE(s.is_dirty());
  EXPECT_EQ(s.execute("edit.redo", json("{}")).value(), json(R"({"done": true, "undo_depth": 1, "redo_depth": 0})"));
  EXPECT_TRUE(s.is_dirty());
  EXPECT_EQ(s.execute("edit.redo", nullptr).value()["done"], false);

  // An equal state is still a new version: dirty.
  ASSERT_TRUE(s.undo());
  ASSERT_FALSE(s.is_dirty());
  // The new version also drops the redo step of demo.fill. That is why the undo below reports a
  // redo depth of 1, not 2.
  ASSERT_TRUE(s.execute("demo.same", nullptr));
  EXPECT_TRUE(s.is_dirty());
  EXPECT_EQ(s.execute("edit.undo", nullptr).value()["redo_depth"], 1);
  ASSERT_TRUE(s.execute("demo.same", nullptr));
  // The second demo.same removed the redo step left by the undo, so there is nothing to redo.
  EXPECT_EQ(s.execute("edit.redo", nullptr).value(), json(R"({"done": false, "undo_depth": 1, "redo_depth": 0})"));

  // A failing command changes nothing; a bad parameter of a built-in neither.
  const auto before = s.current();
  EXPECT_EQ(error_text(s.execute("demo.fail", nullptr)), "demo.fail: failed: demo failure");
  // Built-ins refuse unknown fields even when they take none, so a misspelled or unsupported
  // option is not silently ignored.
  auto bad = s.execute("edit.undo", json(R"({"steps": 2})"));
  EXPECT_EQ(error_text(bad), "edit.undo: invalid: parameters: unknown field `steps`, there are no fields");
  EXPECT_EQ(bad.error().kind, SessionError::Kind::Command);
  EXPECT_EQ(s.current(), before);
}

TEST(Session, CaseCommandsAreUndoable) {
  qv_session_test::TempDir dir;
  Session s;
  auto out = s.execute("case.import", Value{{"path", qv_session_test::write_box(dir / "scan.obj").string()}});
  ASSERT_TRUE(out) << out.error().message();
  const std::string id = (*out)["scan_id"];
  // The version stores the label key, not the translated text.
  EXPECT_EQ(s.undo_stack().versions().back().label, "session-cmd-case-import");
  ASSERT_TRUE(s.execute("case.remove-scan", Value{{"scan_id", id}}));
  EXPECT_TRUE(s.current()->case_.scans.empty());
  ASSERT_TRUE(s.undo());
  // An ASSERT, because the next lines read scans[0].
  ASSERT_EQ(s.current()->case_.scans.size(), 1u);
  EXPECT_EQ(s.current()->case_.scans[0].id.to_string(), id);
  // The mesh must still be found after its scan was removed and brought back by undo.
  EXPECT_TRUE(s.current()->mesh(s.current()->case_.scans[0].mesh));

  EXPECT_EQ(error_text(s.execute("case.set-role", json(R"({"from": "bite", "to": "upper"})"))),
            "case.set-role: invalid: The case has no scan with the role bite.");
}

TEST(Session, ViewParameters) {
  Session s;
  EXPECT_EQ(s.execute("view.set", json(R"({"width": 800, "preset": "front"})")).value(),
            json(R"({"preset": "front", "width": 800})"));
  // Parameters are merged into the view: null removes width, extra is added and preset, not
  // mentioned, stays.
  EXPECT_EQ(s.execute("view.set", json(R"({"width": null, "extra": [1]})")).value(),
            json(R"({"extra": [1], "preset": "front"})"));
  // With null parameters nothing changes and the reply is the whole view, so this also serves to
  // read it.
  EXPECT_EQ(s.execute("view.set", nullptr).value(), json(R"({"extra": [1], "preset": "front"})"));
  auto bad = s.execute("view.set", json("[1]"));
  EXPECT_EQ(error_text(bad), "view.set: invalid: parameters: expected an object");
  // The refused array changed nothing: extra and preset remain.
  EXPECT_EQ(s.view().size(), 2u);
  EXPECT_FALSE(s.is_dirty());
}

TEST(Session, StepsWithAndWithoutAGraph) {
  Session s;
  Value list = s.execute("steps.list", nullptr).value();
  EXPECT_EQ(list, json(R"({"can_undo_rewind": false, "records": {}, "rev": 0, "status": null})"));
  auto r = s.execute("steps.rewind", json(R"({"step": "a"})"));
  EXPECT_EQ(error_text(r), "no step pipeline is known");
  // Parameters are parsed before the pipeline is looked up, so the missing field is reported even
  // though no graph is set.
  EXPECT_EQ(error_text(s.execute("steps.rewind", nullptr)), "steps.rewind: invalid: parameters: missing field `step`");

  // Step b depends on a, which decides the order of the checkpoints and what a rewind removes.
  auto graph = qv_command::StepGraph::make({{"a", {}}, {"b", {"a"}}}).value();
  qv_command::StepHistory history;
  ASSERT_TRUE(history.checkpoint(graph, "a", {}));
  ASSERT_TRUE(history.checkpoint(graph, "b", {}));
  s.reset(qv_case::CaseState(qv_case::Case::make("P")), history);
  s.set_step_graph(graph);

  list = s.execute("steps.list", nullptr).value();
  // Two checkpoints give revision 2.
  EXPECT_EQ(list["rev"], 2);
  ASSERT_EQ(list["status"].size(), 2u);
  EXPECT_EQ(list["status"][0]["id"], "a");
  EXPECT_EQ(list["status"][0]["state"], "done");
  EXPECT_TRUE(list["status"][0]["failure"].is_null());
  EXPECT_TRUE(list["records"].contains("b"));

  // A one-element array fills the step field by position. Rewinding a removes b too, since b was
  // built on it.
  EXPECT_EQ(s.execute("steps.rewind", json(R"(["a"])")).value(),
            json(R"({"removed": ["a", "b"], "step": "a", "undo_available": true})"));
  EXPECT_EQ(s.steps_json()["can_undo_rewind"], true);
  EXPECT_EQ(error_text(s.execute("steps.rewind", json(R"({"step": "z"})"))), "unknown step: z");
  // The rewind has its own undo, reported in the steps, and does not add a version to the case's
  // stack.
  EXPECT_EQ(s.undo_stack().versions().size(), 1u);
  EXPECT_FALSE(s.is_dirty());
}

TEST(Session, BatchStopsAtTheFirstFailureAndKeepsEarlierEffects) {
  Session s;
  ASSERT_TRUE(s.register_module(std::make_unique<DemoModule>()));
  // An empty batch succeeds with an empty result.
  EXPECT_TRUE(s.batch({}).value().empty());

  auto r = s.batch({{"demo.fill", nullptr}, {"demo.fail", nullptr}, {"view.set", json(R"({"a": 1})")}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SessionError::Kind::Batch);
  // The index counts from 0, so 1 is the second command. The error it gave is kept whole in inner,
  // and its text ends the batch message.
  EXPECT_EQ(r.error().index, 1u);
  EXPECT_EQ(r.error().text, "demo.fail");
  EXPECT_EQ(r.error().inner->kind, SessionError::Kind::Command);
  EXPECT_EQ(r.error().message(), "command 1 (demo.fail) failed: demo.fail: failed: demo failure");
  // The starting version plus the one from demo.fill: a batch is not rolled back.
  EXPECT_EQ(s.undo_stack().versions().size(), 2u);  // the fill stays
  EXPECT_TRUE(s.view().empty());                    // the third did not run

  // The view change adds no version, so the undo reaches back to the fill left by the failed batch
  // above.
  auto ok = s.batch({{"view.set", json(R"({"a": 1})")}, {"edit.undo", nullptr}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[1]["done"], true);
}

TEST(SessionError, Texts) {
  EXPECT_EQ(SessionError::read_only("/a/b.qvprj").message(), "/a/b.qvprj was opened read-only: save it to another path");
  EXPECT_EQ(SessionError::no_path().message(), "the project has no file yet: give a path");
  EXPECT_EQ(SessionError::path_not_found("a.b").message(), "nothing at a.b");
  // The JSON error text passes through unchanged, with no prefix.
  EXPECT_EQ(SessionError::of_json(qv_json::JsonError{"bad"}).message(), "bad");
}

}  // namespace
