/*
 * Tests the update command from three sides: the progress reporter alone, whole runs against a
 * local HTTPS server, and the update commands as the host lists and executes them. In the fixture,
 * publish() puts a signed manifest into the server's folder and env() points the command at it
 * with the matching public key, a work folder and the server's transport. A run writes JSON to one
 * stream and progress to the other, and the tests compare both along with the files on disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "qv_base/version.hpp"
#include "qv_cli/host.hpp"
#include "qv_cli/update.hpp"
#include "support/archives.hpp"
#include "support/support.hpp"

namespace qv_cli {
namespace {

using qv_json::Value;
namespace fs = std::filesystem;
namespace test = qv_update::test;

// getline drops each line feed and yields nothing after the last one, so the size of the result is
// the number of lines printed.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(UpdateProgress, OneLinePerFivePercentStep) {
  std::ostringstream err;
  update::ProgressReporter p(err);
  // The 1001 calls advance by 0.1% and end exactly at the total (1000 * 52,428 = 52,428,000).
  // Steps of 5% from 0 to 100 make the 21 lines expected below; the other calls must print
  // nothing.
  for (uint64_t i = 0; i <= 1000; ++i) p(i * 52'428, 52'428'000);
  p(52'428'000, 52'428'000);  // repeated: nothing
  const auto lines = lines_of(err.str());
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines.front(), "download: 0% of 52.4 MB");
  EXPECT_EQ(lines[1], "download: 5% of 52.4 MB");
  EXPECT_EQ(lines.back(), "download: 100% of 52.4 MB");

  std::ostringstream zero;
  update::ProgressReporter z(zero);
  // A total of zero must still give a line, with no division by it.
  z(0, 0);
  EXPECT_EQ(zero.str(), "download: 0% of 0.0 MB\n");
  std::ostringstream mb;
  update::ProgressReporter m(mb);
  // A megabyte is a million bytes here: 52,428,800 shows as 52.4, where units of 1,048,576 bytes
  // would give 50.0.
  m(0, 52'428'800);
  EXPECT_EQ(mb.str(), "download: 0% of 52.4 MB\n");
}

class UpdateCli : public ::testing::Test {
 protected:
  // Call this after writing the archive, since the manifest announces the URL, hash and size that
  // the server reports for it.
  void publish(const std::string& version, const std::string& name, const std::string& file) {
    const auto a = server_.asset(file);
    Value m{{"version", version},
            {"notes_url", "https://example.com/notes/99"},
            {"assets", {{name, {{"url", a.url}, {"sha256", a.sha256}, {"size", a.size}}}}}};
    test::write_file(server_.root() / "stable.json", m.dump());
    // The signature covers the same dump() text that is stored as the manifest, so the two files
    // must be replaced together.
    test::write_file(server_.root() / "stable.json.minisig", key_.sign(m.dump()));
  }
  // The result holds pointers to transport_ and `inst`, so both must outlive the command that uses
  // it.
  update::Env env(const qv_update::install::Installation& inst) {
    update::Env e{{server_.url("/files/stable.json"), key_.public_key()}, dir_ / "work", {}};
    e.deps.transport = &transport_;
    e.deps.installation = &inst;
    return e;
  }

  test::HttpsServer server_;
  test::MinisignKey key_;
  test::TempDir dir_;
  // Declared after server_ because members are initialised in declaration order and this one is
  // made from it.
  qv_update::download::Transport transport_ = server_.transport();
};

TEST_F(UpdateCli, CheckPrintsTheJsonAndChangesNothing) {
  test::TarBuilder().add("q/quorvex", '0', "new", 0755).write_gz(server_.root() / "quorvex-99.0.0-linux.tar.gz");
  publish("99.0.0", "linux-standalone", "quorvex-99.0.0-linux.tar.gz");
  // The app folder is never created, so the check at the end also shows that looking for an update
  // does not make it.
  const qv_update::install::Installation inst{dir_ / "app", std::nullopt, qv_update::install::InstallKind::Standalone};
  std::ostringstream out, err;
  ASSERT_TRUE(update::cmd_update(UpdateArgs{true}, out, err, env(inst)).has_value());
  // The compressed size is read from disk, as it depends on the compressor.
  const auto size = fs::file_size(server_.root() / "quorvex-99.0.0-linux.tar.gz");
  EXPECT_EQ(out.str(), "{\n"
                       "  \"action\": \"install\",\n"
                       "  \"current\": \"" + std::string(qv_base::kVersion) + "\",\n"
                       "  \"download\": {\n"
                       "    \"size\": " + std::to_string(size) + ",\n"
                       "    \"url\": \"" + server_.url("/files/quorvex-99.0.0-linux.tar.gz") + "\"\n"
                       "  },\n"
                       "  \"kind\": \"standalone\",\n"
                       "  \"latest\": \"99.0.0\",\n"
                       "  \"notes_url\": \"https://example.com/notes/99\",\n"
                       "  \"update_available\": true\n"
                       "}\n");
  // No progress is printed because a check downloads no archive.
  EXPECT_EQ(err.str(), "");
  EXPECT_FALSE(fs::exists(dir_ / "work"));
  EXPECT_FALSE(fs::exists(dir_ / "app"));
}

TEST_F(UpdateCli, UpdateInstallsAndReportsProgress) {
  test::write_file(dir_ / "app" / "quorvex", "old");
  // 200,000 equal bytes compress to far below a megabyte, so the progress lines are matched only
  // up to "0.".
  test::TarBuilder().add("q/quorvex", '0', std::string(200'000, 'n'), 0755).write_gz(server_.root() / "q.tar.gz");
  publish("99.0.0", "linux-standalone", "q.tar.gz");
  const qv_update::install::Installation inst{dir_ / "app", std::nullopt, qv_update::install::InstallKind::Standalone};
  std::ostringstream out, err;
  ASSERT_TRUE(update::cmd_update(UpdateArgs{false}, out, err, env(inst)).has_value());
  auto v = qv_json::parse(out.str());
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)["updated"], true);
  EXPECT_EQ((*v)["installed"], "now");
  // The archive's entry is q/quorvex, but the file lands directly in the app folder: the leading
  // folder is dropped.
  EXPECT_EQ(test::read_file(dir_ / "app" / "quorvex"), std::string(200'000, 'n'));
  const auto lines = lines_of(err.str());
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().starts_with("download: 0% of 0.")) << err.str();
  EXPECT_TRUE(lines.back().starts_with("download: 100% of 0.")) << err.str();

  // A damaged download: the error's text, nothing changed.
  test::write_file(server_.root() / "q.tar.gz", "not the file");
  // The manifest still announces the first archive's size and hash, so the new content cannot
  // match. The run gets as far as downloading because the current version is the compiled-in one,
  // which the earlier install does not change.
  std::ostringstream out2, err2;
  auto r = update::cmd_update(UpdateArgs{false}, out2, err2, env(inst));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "the download does not match the size and SHA-256 announced: deleted");
  EXPECT_EQ(out2.str(), "");
}

TEST(UpdateHost, AppCommandsBesideTheSession) {
  auto host = host::CliHost::make();
  ASSERT_TRUE(host.has_value());
  const auto rows = host->list_commands();
  // The session's commands, then the app commands, updates first.
  auto first_app = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.source == "app"; });
  // Stops the test here if there are fewer than two rows, before the indexing below would run past
  // the end.
  ASSERT_GE(rows.end() - first_app, 2);
  EXPECT_EQ(first_app[0].id, "app.update.check");
  EXPECT_EQ(first_app[1].id, "app.update.apply");
  EXPECT_EQ(first_app[1].label, "Update Quorvex");
  EXPECT_TRUE(std::all_of(first_app, rows.end(), [](const auto& r) { return r.source == "app"; }));
  auto d = host->describe_command("app.update.apply");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->source, "app");
  EXPECT_EQ(d->params_schema["title"], "ApplyParams");
  EXPECT_TRUE(d->doc.starts_with("Installs the newest version"));

  // Wrong parameters are refused with a message that starts with the command's id.
  EXPECT_EQ(host->execute("app.update.apply", Value{{"restart", "yes"}}).error().message(),
            "app.update.apply: `restart` must be true or false");
  EXPECT_EQ(host->execute("app.update.check", Value{{"x", 1}}).error().message(),
            "app.update.check: takes no parameters");
  // The address comes from QV_UPDATE_URL: a closed port answers at once.
  const char* before = std::getenv("QV_UPDATE_URL");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = before ? before : "";
  ::setenv("QV_UPDATE_URL", "http://127.0.0.1:1/update.json", 1);
  auto offline = host->execute("app.update.check", Value::object());
  // Restored before the assertions, since a failed ASSERT returns at once and would leave the
  // closed port set for later tests.
  if (before) ::setenv("QV_UPDATE_URL", saved.c_str(), 1); else ::unsetenv("QV_UPDATE_URL");
  ASSERT_FALSE(offline.has_value());
  EXPECT_TRUE(offline.error().message().starts_with("app.update.check: cannot reach the Quorvex website: "))
      << offline.error().message();
}

}  // namespace
}  // namespace qv_cli
