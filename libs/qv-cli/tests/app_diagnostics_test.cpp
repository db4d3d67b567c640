// The diagnostics and settings app commands through the command-line host
// and its MCP server, on per-user folders of a temporary home.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qv_cli/cli.hpp"
#include "qv_json/json.hpp"
#include "support/ran.hpp"

namespace qv_cli {
namespace {

using qv_json::Value;

// Points the per-user folders into a scratch directory, so it must exist before the first cli call
// of a test. The variables stay set afterwards; the next Home sets them again.
struct Home {
  // The process id keeps test programs running at the same time apart. Tests within one process
  // share the path, which is why it is cleared at both ends.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qv-cli-app-" + std::to_string(getpid()));
  // Only removes the directory and does not create it, so a test can tell from its existence
  // whether a command wrote anything. The language is fixed because labels are compared in
  // English.
  Home() {
    std::filesystem::remove_all(dir);
    ::setenv("LANGUAGE", "en", 1);
    ::setenv("LC_ALL", "C", 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  }
  ~Home() { std::filesystem::remove_all(dir); }
  std::filesystem::path settings() const { return dir / "config" / "quorvex" / "settings.json"; }
};

using qv_cli_test::cli;
using qv_cli_test::Ran;

// Updates, then diagnostics, then settings.
const std::vector<std::string> kAppIds = {"app.update.check",       "app.update.apply",    "app.diagnostics.status",
                                          "app.diagnostics.set",    "app.diagnostics.preview",
                                          "app.diagnostics.send",   "app.settings.get",    "app.settings.set"};

// Keeps the order of the listing, so comparing with kAppIds catches a missing, extra or moved
// command.
std::vector<std::string> app_rows(const Value& rows) {
  std::vector<std::string> ids;
  for (const auto& r : rows)
    if (r["source"] == "app") ids.push_back(r["id"].get<std::string>());
  return ids;
}

TEST(AppCommands, ListedAndDescribed) {
  Home home;
  Ran list = cli({"commands", "--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  const Value rows = *qv_json::parse(list.out);
  EXPECT_EQ(app_rows(rows), kAppIds);
  // The last row overall is app.settings.set, which also holds the app commands to the end of the
  // list.
  EXPECT_EQ(rows.back()["label"], "Change the settings");

  Ran d = cli({"describe", "app.diagnostics.set", "--json"});
  ASSERT_EQ(d.status, 0) << d.err;
  const Value desc = *qv_json::parse(d.out);
  EXPECT_EQ(desc["source"], "app");
  EXPECT_EQ(desc["label"], "Turn diagnostics off");
  EXPECT_EQ(desc["params_schema"]["title"], "SetDiagnosticsParams");
}

// The steps build on each other: first a home with no files, then a first saved setting, then a
// damaged settings file. Moving one changes what the later ones test.
TEST(AppCommands, RunWithoutAWindow) {
  Home home;
  Ran status = cli({"run", "--cmd", "app.diagnostics.status"});
  ASSERT_EQ(status.status, 0) << status.err;
  const Value out = (*qv_json::parse(status.out))["results"][0]["output"];
  // Null, not false: with no settings file the user has not chosen yet.
  EXPECT_TRUE(out["enabled"].is_null());
  EXPECT_EQ(out["pending"], 0);

  Ran on = cli({"run", "--cmd", R"(app.diagnostics.set={"enabled":true})"});
  EXPECT_EQ(on.status, 1);
  EXPECT_NE(on.err.find("app.diagnostics.set: consent-only-in-app: "), std::string::npos) << on.err;
  EXPECT_FALSE(std::filesystem::exists(home.settings()));
  // Without consent nothing is written, also by preview and send.
  EXPECT_EQ(cli({"run", "--cmd", "app.diagnostics.preview"}).status, 0);
  EXPECT_EQ(cli({"run", "--cmd", "app.diagnostics.send"}).status, 1);
  // Stricter than the check on the settings file above: neither the config nor the data folder may
  // have been created.
  EXPECT_FALSE(std::filesystem::exists(home.dir));

  // This first save also creates the config folder, which the stream below needs because it does
  // not create directories.
  Ran set = cli({"run", "--cmd", R"(app.settings.set={"advanced":true})"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ((*qv_json::parse(set.out))["results"][0]["output"]["advanced"], true);

  // A settings file that is not an object is refused and left as it is.
  std::ofstream(home.settings(), std::ios::trunc) << "[\"not\", \"an object\"]";
  Ran refused = cli({"run", "--cmd", R"(app.settings.set={"advanced":false})"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("app.settings.set: cannot save the setting: "), std::string::npos) << refused.err;
  // Turning diagnostics off is not stopped by the consent rule, so it gets as far as saving and
  // fails there, on the damaged file.
  Ran off = cli({"run", "--cmd", R"(app.diagnostics.set={"enabled":false})"});
  EXPECT_EQ(off.status, 1);
  EXPECT_NE(off.err.find("app.diagnostics.set: cannot save the setting: "), std::string::npos) << off.err;
  // Read back whole, so even a rewrite with other spacing would fail.
  std::ifstream in(home.settings());
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "[\"not\", \"an object\"]");
}

// Feeds a whole session as input, one JSON message per line. The requests carry ids 1 to 6; the
// notification has none and expects no answer.
TEST(AppCommands, OverMcp) {
  Home home;
  const std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_commands","arguments":{}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"execute","arguments":{"id":"app.diagnostics.set","params":{"enabled":true}}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"execute","arguments":{"id":"app.settings.get"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"batch","arguments":{"commands":[{"id":"app.diagnostics.status"},{"id":"app.diagnostics.set","params":{"enabled":true}}]}}})"
      "\n";
  Ran r = cli({"mcp"}, input);
  ASSERT_EQ(r.status, 0) << r.err;
  // Keyed by request id, so the checks below do not depend on the order of the answers.
  std::map<int, Value> answers;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    auto v = qv_json::parse(line);
    // Each output line must be JSON, so a stray print to standard output fails the test.
    ASSERT_TRUE(v) << line;
    if (v->contains("id") && (*v)["id"].is_number()) answers[(*v)["id"].get<int>()] = *v;
  }
  const Value& tools = answers[2]["result"]["tools"];
  EXPECT_EQ(tools.size(), 13u);
  EXPECT_EQ(tools[0]["name"], "list_commands");
  // The command list arrives as JSON text inside a text item, hence the second parse.
  const Value listed = *qv_json::parse(answers[3]["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(app_rows(listed), kAppIds);
  // A refused command comes back as a tool result marked as an error, not as a protocol error.
  EXPECT_EQ(answers[4]["result"]["isError"], true);
  EXPECT_NE(answers[4]["result"]["content"][0]["text"].get<std::string>().find("consent-only-in-app"),
            std::string::npos);
  // Nothing has been saved in this home, so this is the default theme.
  EXPECT_EQ(answers[5]["result"]["structuredContent"]["theme"], "dark");
  // The batch runs status at index 0, then the refused change at index 1. The message counts from
  // zero, so "command 1" is the second one, and its failure marks the whole batch as an error.
  EXPECT_EQ(answers[6]["result"]["isError"], true);
  EXPECT_TRUE(answers[6]["result"]["content"][0]["text"].get<std::string>().starts_with(
      "command 1 (app.diagnostics.set) failed: app.diagnostics.set: consent-only-in-app"))
      << answers[6];
}

}  // namespace
}  // namespace qv_cli
