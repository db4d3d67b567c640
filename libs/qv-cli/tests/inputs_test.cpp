/*
 * Checks how --in and --role become an import request, and how a script of commands and files is
 * run against a host. plan_inputs separates a leading project from the scans and pairs scans with
 * roles, import_params writes them as JSON, and load_inputs opens the project before it imports.
 * run_script parses the steps, has a host made, loads the inputs and then executes the steps in
 * order. The host is a Recorder that writes its open and execute calls to a log owned by the test,
 * so order and early refusals can be read from that log.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qv_cli/inputs.hpp"

namespace qv_cli {
namespace {

// Records the host calls; fails the ids it is told to.
struct Recorder {
  // The log is borrowed, not owned: it must outlive the recorder, and copies of a recorder write
  // to the same one.
  explicit Recorder(std::vector<std::string>* l, std::string fails = "") : log(l), failing(std::move(fails)) {}
  std::vector<std::string>* log;
  std::string failing;  // an id (or "open") that fails
  // Only the general import command is listed by default, so loading falls back to it; one test
  // adds the module's command to see that preferred.
  Value commands = Value::array({Value{{"id", "case.import"}}});

  // Logs before it decides to fail, so a failing call still appears in the log as the last one
  // made. Success echoes the id, which lets a test see which command gave a result.
  qv_mcp::HostResult<Value> note(const std::string& what, const std::string& id, const Value& arg) {
    log->push_back(what + " " + id + " " + arg.dump());
    if (id == failing) return std::unexpected(qv_mcp::HostError{"it broke"});
    return Value{{"ran", id}};
  }
  qv_mcp::HostResult<Value> list() { return commands; }
  qv_mcp::HostResult<Value> describe(std::string_view) { return Value(); }
  qv_mcp::HostResult<Value> execute(std::string_view id, Value p) { return note("execute", std::string(id), p); }
  qv_mcp::HostResult<Value> batch(std::vector<qv_mcp::BatchStep>) { return Value(); }
  qv_mcp::HostResult<Value> inspect(const std::optional<std::string>&) { return Value::object(); }
  // Passes "open" as the id too, so that failing = "open" selects it; its log lines therefore
  // start with "open open".
  qv_mcp::HostResult<Value> open(const std::string& p) { return note("open", "open", p); }
  qv_mcp::HostResult<Value> save(const std::optional<std::string>&) { return Value(); }
  qv_mcp::HostResult<Value> undo() { return Value(); }
  qv_mcp::HostResult<Value> redo() { return Value(); }
  qv_mcp::HostResult<std::optional<qv_mcp::Png>> render(const Value&) { return std::nullopt; }
};

// The extension is matched without regard to case and must be the last one of the file name
// itself. A name that is nothing but the extension does not count, nor does a directory that ends
// in it.
TEST(IsProject, ExtensionRules) {
  EXPECT_TRUE(is_project("case.qvprj"));
  EXPECT_TRUE(is_project("dir/case.QvPrJ"));
  EXPECT_TRUE(is_project("a.b.qvprj"));
  EXPECT_FALSE(is_project(".qvprj"));
  EXPECT_FALSE(is_project("dir/.qvprj"));
  EXPECT_FALSE(is_project("qvprj"));
  EXPECT_FALSE(is_project("case.qvprj.stl"));
  EXPECT_FALSE(is_project("case.qvprjx"));
  EXPECT_FALSE(is_project("x.qvprj/y"));
}

TEST(PlanInputs, RolesAndProjects) {
  struct Case {
    std::vector<std::string> in, role;
    const char* error;  // nullptr: accepted
  };
  // Roles may be absent, given once for all scans, or given once per scan. A project is not
  // counted as a scan, so case.qvprj with two roles is reported as 2 roles for 0 files, while a
  // single role without scans has its own message.
  const Case cases[] = {
      {{"a.stl", "b.stl"}, {"upper", "lower", "bite"}, "--role was given 3 times for 2 scan file(s): give it once (for all the scans) or once per scan file"},
      {{}, {"upper"}, "--role needs a scan file given with --in"},
      {{"case.qvprj"}, {"upper"}, "--role needs a scan file given with --in"},
      {{"case.qvprj"}, {"upper", "lower"}, "--role was given 2 times for 0 scan file(s): give it once (for all the scans) or once per scan file"},
      {{"upper.stl", "case.qvprj"}, {}, "--in case.qvprj: a project (.qvprj) is only allowed as the first --in; give scans after it"},
      {{"a.qvprj", "b.QVPRJ"}, {}, "--in b.QVPRJ: a project (.qvprj) is only allowed as the first --in; give scans after it"},
      {{"a.stl", "b.stl"}, {"upper"}, nullptr},
      {{"a.stl", "b.stl"}, {"upper", "lower"}, nullptr},
      {{}, {}, nullptr},
  };
  for (const auto& c : cases) {
    auto p = plan_inputs({c.in, c.role});
    if (c.error) {
      ASSERT_FALSE(p.has_value());
      EXPECT_EQ(p.error(), c.error);
    } else {
      EXPECT_TRUE(p.has_value()) << p.error();
    }
  }
  // The project is taken out of the list, so the one role spreads over the two scans and not over
  // the project.
  auto p = plan_inputs({{"case.QVPRJ", "a.stl", "b.stl"}, {"upper"}});
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->project, "case.QVPRJ");
  EXPECT_EQ(import_params(p->scans),
            Value::parse(R"({"files":[{"path":"a.stl","role":"upper"},{"path":"b.stl","role":"upper"}]})"));
  // With as many roles as scans they pair up by position, and "auto" is passed on like the others.
  p = plan_inputs({{"a.stl", "b.stl"}, {"auto", "lower"}});
  EXPECT_EQ(import_params(p->scans),
            Value::parse(R"({"files":[{"path":"a.stl","role":"auto"},{"path":"b.stl","role":"lower"}]})"));
  // The byte FF is not valid UTF-8 and could not stand in JSON, so it is expected as the
  // replacement character EF BF BD. Without a role the key is left out instead of being null.
  p = plan_inputs({{"a.stl", "b\xFF.stl"}, {}});
  EXPECT_EQ(import_params(p->scans), Value::parse("{\"files\":[{\"path\":\"a.stl\"},{\"path\":\"b\xEF\xBF\xBD.stl\"}]}"));
}

TEST(LoadInputs, OpensThenImportsWithTheModuleCommand) {
  std::vector<std::string> log;
  Recorder host(&log);
  // Both import commands are on offer and the module's must be chosen, although it is listed
  // second.
  host.commands = Value::array({Value{{"id", "case.import"}}, Value{{"id", "aligners.case.import-scans"}}});
  auto r = load_inputs(host, {{"c.qvprj", "u.stl"}, {"upper"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  // Two layers are unwrapped: the outer one holds an error or success, the inner one is empty when
  // there was nothing to import.
  EXPECT_EQ(**r, Value::parse(R"({"ran":"aligners.case.import-scans"})"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "open open \"c.qvprj\"");
  EXPECT_EQ(log[1], R"(execute aligners.case.import-scans {"files":[{"path":"u.stl","role":"upper"}]})");

  log.clear();
  // A project alone is a success without an import result, and the log shows just the opening.
  EXPECT_FALSE(load_inputs(host, {{"c.qvprj"}, {}}).value().has_value());
  EXPECT_EQ(log.size(), 1u);

  host.failing = "open";
  // A failed opening names the project file, whereas a failed import is reported under plain --in,
  // as one command covers the scans together.
  EXPECT_EQ(load_inputs(host, {{"c.qvprj", "u.stl"}, {}}).error(), "--in c.qvprj: it broke");
  host.failing = "aligners.case.import-scans";
  EXPECT_EQ(load_inputs(host, {{"u.stl"}, {}}).error(), "--in: it broke");
  log.clear();
  EXPECT_FALSE(load_inputs(host, {{"u.stl", "c.qvprj"}, {}}).has_value());
  EXPECT_TRUE(log.empty()) << "refused before anything is opened";
}

// Gives each test a directory named after it, a log and a count of hosts made. The log belongs to
// the fixture, so it can still be read when a failed run hands no host back.
struct RunScript : ::testing::Test {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("qv-cli-run-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  std::vector<std::string> log;
  int made = 0;
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Returns the full path, which serves both as the script argument and as the start of the
  // expected error label.
  std::string file(const std::string& name, const std::string& text) {
    auto p = (dir / name).string();
    std::ofstream(p) << text;
    return p;
  }
  // Passes a factory instead of a finished host, so made tells whether a run got as far as needing
  // one.
  std::expected<ScriptOutcome<Recorder>, std::string> go(Script s, std::string failing = "") {
    return run_script<Recorder>(s, [&]() -> std::expected<Recorder, std::string> {
      ++made;
      return Recorder(&log, failing);
    });
  }
  static ScriptArg cmd(std::string t) { return {ScriptArg::Kind::Cmd, std::move(t)}; }
  static ScriptArg at(std::string t) { return {ScriptArg::Kind::File, std::move(t)}; }
};

TEST_F(RunScript, StepsRunInCommandLineOrderAfterTheImport) {
  // Shows the accepted line forms: a bare id, an id with JSON after an equals sign, and in the
  // second file a whole JSON object. Comment lines and blank lines give no step.
  const auto a = file("a.txt", "# first\nstep.a1\n\nstep.a2={\"n\":1}\n");
  const auto b = file("b.txt", "{\"id\":\"step.b\"}\n");
  auto r = go({{{"u.stl"}, {}}, {at(a), cmd("x"), at(b), cmd("x")}});
  ASSERT_TRUE(r.has_value()) << r.error();
  std::vector<std::string> ids;
  // "execute " is eight characters long, so the search starts at the id and cuts off the
  // parameters behind it.
  for (const auto& l : log) ids.push_back(l.substr(0, l.find(' ', 8)));
  EXPECT_EQ(ids, (std::vector<std::string>{"execute case.import", "execute step.a1", "execute step.a2", "execute x",
                                           "execute step.b", "execute x"}));
  // Six calls were logged but there are five results, because the import is kept apart from the
  // steps.
  ASSERT_EQ(r->results.size(), 5u);
  EXPECT_EQ(r->results[1], Value::parse(R"({"id":"step.a2","output":{"ran":"step.a2"}})"));
  EXPECT_EQ(r->import, Value::parse(R"({"ran":"case.import"})"));
}

TEST_F(RunScript, ParseFailuresComeFirstAndTouchNothing) {
  const auto missing = (dir / "none.txt").string();
  auto r = go({{{"u.stl"}, {}}, {cmd("a"), cmd("b={")}});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("--cmd 2: parameters of b: ")) << r.error();
  // The missing file is reported although a bad command follows it, so the first failure in
  // command-line order wins.
  r = go({{{}, {}}, {cmd("ok"), at(missing), cmd("bad id")}});
  EXPECT_EQ(r.error(), missing + ": No such file or directory");
  // Labels count --cmd options only.
  const auto f = file("f.txt", "fine\n");
  // The bad command is the second argument but the first --cmd, hence number 1.
  r = go({{{}, {}}, {at(f), cmd("two words")}});
  EXPECT_EQ(r.error(), "--cmd 1: expected COMMAND or COMMAND=JSON, got \"two words\"");
  // The steps parse here, so a host is made before the roles are refused. This call accounts for
  // the single host counted below; the three before it made none.
  r = go({{{}, {"upper"}}, {}});
  EXPECT_EQ(r.error(), "--role needs a scan file given with --in");
  EXPECT_EQ(made, 1) << "the host is made only after every step parsed";
  EXPECT_TRUE(log.empty());
}

TEST_F(RunScript, AFailingStepStopsTheRest) {
  auto r = go({{{}, {}}, {cmd("s1"), cmd("s2"), cmd("s3"), cmd("s4"), cmd("s5")}}, "s3");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "--cmd 3 (s3): it broke");
  // s1, s2 and the failing s3 were sent to the host; s4 and s5 never were.
  EXPECT_EQ(log.size(), 3u);
  const auto f = file("steps.txt", "\n\nbroken\n");
  r = go({{{}, {}}, {at(f)}}, "broken");
  EXPECT_EQ(r.error(), f + ":3 (broken): it broke");
  // A file without steps is a success: the results are an empty array rather than null, and
  // without inputs there is no import.
  auto empty = go({{{}, {}}, {at(file("c.txt", "# nothing\n"))}});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->results, Value::array());
  EXPECT_FALSE(empty->import.has_value());
}

}  // namespace
}  // namespace qv_cli
