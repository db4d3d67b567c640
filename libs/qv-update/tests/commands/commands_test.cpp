/*
 * Tests the two update commands from their descriptions down to a finished installation.
 * Parameters are checked on their own first. The fixture then publishes a signed manifest on a
 * local HTTPS server and runs the apply command with injected dependencies: a transport that
 * reaches this server, a chosen installation, and a spawner that counts calls and starts nothing.
 * Results are read from the returned JSON and from the files on disk.
 */
#include <gtest/gtest.h>

#include "qv_base/version.hpp"
#include "qv_update/apply/spawn.hpp"
#include "qv_update/commands/commands.hpp"
#include "support/archives.hpp"
#include "support/support.hpp"

namespace {

using namespace qv_update;
using namespace qv_update::commands;
using qv_json::Value;
using install::InstallKind;
namespace fs = std::filesystem;

TEST(UpdateCommands, DescriptionsAndSchemas) {
  const auto s = specs();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].label_key, "app-cmd-update-check");
  EXPECT_EQ(s[1].doc_key, "app-cmd-update-apply-doc");
  EXPECT_EQ(no_params(), (Value{{"$schema", "https://json-schema.org/draft/2020-12/schema"},
                                {"additionalProperties", false},
                                {"title", "NoParams"},
                                {"type", "object"}}));
  const Value apply = apply_params();
  EXPECT_EQ(apply["title"], "ApplyParams");
  EXPECT_EQ(apply["additionalProperties"], false);
  EXPECT_EQ(apply["properties"]["restart"]["type"], "boolean");
  EXPECT_EQ(apply["properties"]["restart"]["default"], false);
  // The specs serve to describe the commands. Running one through the ordinary route must fail
  // with an error, even with valid empty parameters.
  for (const auto& spec : s) {
    auto r = spec.execute(qv_case::CaseState(qv_case::Case::make("P")), Value::object(), qv_jobs::JobCtx::detached());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "invalid: app command: the CLI or the app runs it");
  }
}

TEST(UpdateCommands, RestartParam) {
  // No parameters, an empty object and an explicit null all mean no restart.
  EXPECT_EQ(restart_param(nullptr), false);
  EXPECT_EQ(restart_param(Value::object()), false);
  EXPECT_EQ(restart_param(Value{{"restart", nullptr}}), false);
  EXPECT_EQ(restart_param(Value{{"restart", true}}), true);
  EXPECT_EQ(restart_param(1).error(), "parameters: expected an object");
  // An unknown name is refused even when `restart` beside it is valid, in line with
  // `additionalProperties: false` in the schema.
  EXPECT_EQ(restart_param(Value{{"a", 1}, {"restart", true}}).error(), "unknown parameter `a`");
  // Strings are not converted to booleans.
  EXPECT_EQ(restart_param(Value{{"restart", "yes"}}).error(), "`restart` must be true or false");
}

// Reports success without starting a process, so a test can tell how often an installer would have
// been launched.
struct CountingSpawner : apply::Spawner {
  int calls = 0;
  std::expected<uint32_t, std::string> spawn(const apply::SpawnRequest&) override {
    ++calls;
    return 1u;
  }
};

class Apply : public ::testing::Test {
 protected:
  // The release file must already be under the server root, as its hash and size go into the
  // manifest. The signature covers the same dumped text that is written to `stable.json`.
  // Publishing again replaces both files, so a test can move from one version to the next.
  check::Source publish(const std::string& version, const std::string& name, const std::string& file) {
    const auto a = server_.asset(file);
    Value m{{"version", version}, {"assets", {{name, {{"url", a.url}, {"sha256", a.sha256}, {"size", a.size}}}}}};
    test::write_file(server_.root() / "stable.json", m.dump());
    test::write_file(server_.root() / "stable.json.minisig", key_.sign(m.dump()));
    return {server_.url("/files/stable.json"), key_.public_key()};
  }
  // Holds addresses only, so the installation passed in must outlive the call that uses the
  // result.
  Deps deps(const install::Installation& inst) { return Deps{&transport_, &inst, {&spawner_, {}}}; }

  test::HttpsServer server_;
  test::MinisignKey key_;
  test::TempDir dir_;
  // Members are initialised in the order they are declared, so this has to stay below `server_`.
  download::Transport transport_ = server_.transport();
  CountingSpawner spawner_;
};

TEST_F(Apply, NothingToDownload) {
  // Not a real archive: neither run in this test gets as far as unpacking it.
  test::write_file(server_.root() / "q.tar.gz", "x");
  install::Installation deb;
  deb.kind = InstallKind::Deb;
  auto up_to_date = run_apply(publish(std::string(qv_base::kVersion), "linux-standalone", "q.tar.gz"), dir_ / "w", {},
                              deps(deb));
  ASSERT_TRUE(up_to_date.has_value()) << up_to_date.error().text();
  EXPECT_EQ((*up_to_date)["action"], "none");
  EXPECT_EQ((*up_to_date)["update_available"], false);
  EXPECT_EQ((*up_to_date)["updated"], false);
  EXPECT_FALSE(up_to_date->contains("installed"));

  // The same installation now sees a newer version. The answer carries the command for the user to
  // run, and `updated` stays false because nothing was installed.
  auto newer = run_apply(publish("99.0.0", "linux-standalone", "q.tar.gz"), dir_ / "w", {}, deps(deb));
  ASSERT_TRUE(newer.has_value());
  EXPECT_EQ((*newer)["action"], "package-manager");
  EXPECT_EQ((*newer)["command"], "sudo apt update && sudo apt upgrade quorvex");
  EXPECT_EQ((*newer)["updated"], false);
  // Covers both runs: the work folder is not even created when there is nothing to download.
  EXPECT_FALSE(fs::exists(dir_ / "w"));
}

TEST_F(Apply, InstalledNowOrWhenTheProgramEnds) {
  const fs::path app = dir_ / "app";
  // The old content proves the replacement: it must read "new" after the run, in the same folder.
  test::write_file(app / std::string(install::kExecutable), "old");
  test::TarBuilder().add("q/" + std::string(install::kExecutable), '0', "new", 0755).write_gz(server_.root() / "q.tar.gz");
  install::Installation standalone{app, std::nullopt, InstallKind::Standalone};
  auto now = run_apply(publish("99.0.0", "linux-standalone", "q.tar.gz"), dir_ / "w", {}, deps(standalone));
  ASSERT_TRUE(now.has_value()) << now.error().text();
  EXPECT_EQ((*now)["updated"], true);
  EXPECT_EQ((*now)["installed"], "now");
  EXPECT_EQ(test::read_file(app / std::string(install::kExecutable)), "new");

  // A Windows setup installation (planned as a Windows build would).
  test::write_file(server_.root() / "setup.exe", "MZ");
  const auto source = publish("99.0.0", "windows-exe", "setup.exe");
  install::Installation exe{dir_ / "win", std::nullopt, InstallKind::Exe};
  auto m = source.fetch(transport_);
  ASSERT_TRUE(m.has_value());
  // run_apply() is not used here because the plan has to be made for Windows whatever the host is.
  // The check is built with that platform by hand, and apply_now() carries it out.
  const auto c = check::Check::make(qv_base::kVersion, *m, exe, install::Platform::Windows);
  auto later = apply_now(c, dir_ / "w", {}, deps(exe));
  ASSERT_TRUE(later.has_value()) << later.error().text();
  EXPECT_EQ((*later)["updated"], true);
  EXPECT_EQ((*later)["installed"], "when this program ends");
  // The counter spans both halves of the test: the archive was installed without starting a
  // process, and the setup program needed one.
  EXPECT_EQ(spawner_.calls, 1);
}

}  // namespace
