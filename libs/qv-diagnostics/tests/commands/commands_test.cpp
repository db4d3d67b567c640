/*
 * Runs the diagnostics commands against a temporary settings and data directory and checks
 * answers, error texts and what is left on disk. Events are recorded through one Headless and then
 * read or sent through another, so they have to pass through the stored files. Sending talks to a
 * local server whose address is written into the settings as the issuer.
 */
#include "qv_diagnostics/commands/commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../service/local_server.hpp"
#include "../temp_dir.hpp"

namespace qv_diagnostics::commands {
namespace {

using testing::TempDir;

Value j(const char* text) { return *qv_json::parse(text); }

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary directory is declared before the paths because members are set up in that order
// and the paths are built from it.
struct Machine {
  TempDir tmp;
  settings::Paths paths{tmp / "config", tmp / "data"};
  void settings(const std::string& json) {
    std::filesystem::create_directories(paths.config);
    std::ofstream(paths.settings()) << json;
  }
  std::expected<Value, std::string> run(std::string_view id, const Value& params,
                                        std::shared_ptr<const send::Client> client = nullptr) {
    // A new Headless for each command acts like a separate run of the program, with nothing
    // carried over in the object itself.
    return Headless(paths, std::move(client)).run(id, params);
  }
};

TEST(Commands, StatusWhenNeverAsked) {
  Machine m;
  auto r = m.run("app.diagnostics.status", Value(nullptr));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE((*r)["enabled"].is_null());
  EXPECT_TRUE((*r)["install_id"].is_null());
  EXPECT_EQ((*r)["pending"], 0);
  EXPECT_EQ((*r)["endpoint"], "https://account.quorvex.com/api/v1/diagnostics/reports");
  // Asking for the status must not create the data directory.
  EXPECT_FALSE(std::filesystem::exists(m.tmp / "data"));
  EXPECT_EQ(m.run("app.diagnostics.status", j(R"({"x":1})")).error(), "unknown parameter `x`");
  EXPECT_EQ(m.run("app.diagnostics.reset", Value(nullptr)).error(), "unknown command app.diagnostics.reset");
}

TEST(Commands, SetOnIsRefusedAndChangesNothing) {
  Machine m;
  m.settings(R"({"diagnostics":true,"install_id":"id-1"})");
  {
    // The inner scope ends this Headless before the next command opens the same directories.
    Headless h(m.paths);
    ASSERT_TRUE(h.service().record(event::NewEvent::make(event::Kind::Error, event::Source::App, "c", "m")));
  }
  auto r = m.run("app.diagnostics.set", j(R"({"enabled":true})"));
  EXPECT_EQ(r.error(), kConsentOnlyInApp);
  // Compared byte for byte, since a refused request must not even rewrite the file. The event
  // recorded above must still be waiting too.
  EXPECT_EQ(slurp(m.paths.settings()), R"({"diagnostics":true,"install_id":"id-1"})");
  EXPECT_EQ(m.run("app.diagnostics.status", Value(nullptr))->at("pending"), 1);

  auto off = m.run("app.diagnostics.set", j(R"({"enabled":false})"));
  ASSERT_TRUE(off) << off.error();
  // Turning diagnostics off clears the id and drops the waiting event, so pending goes from 1 to
  // 0.
  EXPECT_EQ(qv_json::dump(*off), R"({"enabled":false,"endpoint":"https://account.quorvex.com/api/v1/diagnostics/reports","install_id":null,"pending":0})");
  // Parsed before comparing, because here the content counts and not the spacing of the rewritten
  // file.
  EXPECT_EQ(*qv_json::parse(slurp(m.paths.settings())), j(R"({"diagnostics":false,"install_id":null})"));
  // Off again: still stores false and null.
  auto again = m.run("app.diagnostics.set", j(R"({"enabled":false})"));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["enabled"], false);
}

TEST(Commands, EnabledParamErrors) {
  // Null counts as missing, the string "false" is not converted to a boolean, and an extra key is
  // an error even beside a valid one.
  const std::pair<const char*, const char*> rows[] = {
      {"{}", "`enabled` is required"},
      {R"({"enabled":null})", "`enabled` is required"},
      {R"({"enabled":"false"})", "`enabled` must be true or false"},
      {R"({"enabled":false,"why":1})", "unknown parameter `why`"},
      {"[]", "parameters: expected an object with `enabled`"},
  };
  for (const auto& [p, want] : rows) EXPECT_EQ(enabled_param(j(p)).error(), want) << p;
  EXPECT_TRUE(off_param(j(R"({"enabled":false})")));
  EXPECT_EQ(off_param(j(R"({"enabled":true})")).error(), kConsentOnlyInApp);
}

// With consent but no stored id, each run reports an id of its own. The two differ because the
// status command does not save the one it made, as the unchanged file shows.
TEST(Commands, FreshIdEachRunWithoutAStoredOne) {
  Machine m;
  m.settings(R"({"diagnostics":true})");
  const auto a = m.run("app.diagnostics.status", Value(nullptr));
  const auto b = m.run("app.diagnostics.status", Value(nullptr));
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*a)["enabled"], true);
  EXPECT_TRUE((*a)["install_id"].is_string());
  EXPECT_NE((*a)["install_id"], (*b)["install_id"]);
  EXPECT_EQ(slurp(m.paths.settings()), R"({"diagnostics":true})");
}

TEST(Commands, PreviewAndSendWhenOff) {
  Machine m;
  EXPECT_EQ(m.run("app.diagnostics.send", Value(nullptr)).error(), "diagnostics are off: nothing is collected or sent");
  m.settings(R"({"diagnostics":true,"install_id":"i"})");
  // An empty object is accepted like null as no parameters, and with no events waiting the report
  // is null.
  auto p = m.run("app.diagnostics.preview", Value::object());
  ASSERT_TRUE(p);
  EXPECT_EQ(qv_json::dump(*p), R"({"enabled":true,"pending":0,"report":null})");
}

TEST(Commands, SendAgainstTheLocalServer) {
  auto& srv = testing::LocalServer::get();
  ASSERT_TRUE(srv.ready()) << srv.why();
  Machine m;
  // The name given to url selects how the server replies, and the address also picks out this
  // test's requests below.
  const std::string issuer = srv.url("ok");
  m.settings(R"({"diagnostics":true,"install_id":"i","auth_issuer":")" + issuer + R"("})");
  {
    Headless h(m.paths);
    for (int i = 0; i < 3; ++i)
      h.service().record(event::NewEvent::make(event::Kind::Error, event::Source::App, "c", "m" + std::to_string(i)));
  }
  auto sent = m.run("app.diagnostics.send", Value(nullptr), srv.client());
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(qv_json::dump(*sent), R"({"accepted":3,"dropped":0,"duplicates":0,"remaining":0,"sent":3})");
  const auto reqs = srv.requests(issuer);
  // Three events must travel in one request. The size is asserted first because reqs[0] is read
  // next.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0]["path"].get<std::string>().ends_with("/api/v1/diagnostics/reports"));

  // The server now answers 503. The new event must be kept for later, which the count of 1 in the
  // error confirms; the three sent before no longer count.
  const std::string failing = srv.url("503");
  m.settings(R"({"diagnostics":true,"install_id":"i","auth_issuer":")" + failing + R"("})");
  Headless(m.paths).service().record(event::NewEvent::make(event::Kind::Error, event::Source::App, "c", "m"));
  EXPECT_EQ(m.run("app.diagnostics.send", Value(nullptr), srv.client()).error(),
            "the diagnostics were not sent (HTTP 503); 1 events wait and are sent later");
}

TEST(Commands, SpecsInOrder) {
  const auto s = specs();
  // Asserted, not just expected, because s[3] below would read past the end of a shorter list.
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].id, "app.diagnostics.status");
  EXPECT_EQ(s[3].id, "app.diagnostics.send");
  EXPECT_EQ(qv_json::dump(set_params()["required"]), R"(["enabled"])");
  for (const auto& c : s) EXPECT_TRUE(is_diagnostics_command(c.id));
  // Settings ids share the app. prefix but must not be claimed by the diagnostics commands.
  EXPECT_FALSE(is_diagnostics_command("app.settings.get"));
}

}  // namespace
}  // namespace qv_diagnostics::commands
