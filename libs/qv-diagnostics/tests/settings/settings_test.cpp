/*
 * Checks the settings file, the consent and issuer values kept in it, the standard folders and the
 * translated command texts. Most tests call run_headless() on a file in a temporary folder and
 * then compare both the answer and the bytes or JSON left on disk. The rule behind many of them is
 * that a write changes its own keys only, and that a file which cannot be understood is left as it
 * is. Some tests change environment variables or the language, which belong to the whole process.
 */
#include "qv_diagnostics/settings/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "../temp_dir.hpp"
#include "qv_diagnostics/commands/commands.hpp"
#include "qv_diagnostics/loader.hpp"
#include "qv_i18n/i18n.hpp"

namespace qv_diagnostics::settings {
namespace {

using testing::TempDir;

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The text must be valid JSON, because the result is dereferenced without a check.
Value j(const char* text) { return *qv_json::parse(text); }

TEST(Settings, GetWithoutAFile) {
  TempDir t;
  const auto file = t / "config" / "settings.json";
  auto r = run_headless(file, "app.settings.get", Value(nullptr));
  ASSERT_TRUE(r) << r.error();
  // These are the defaults. Diagnostics is null, not false: the user has not been asked yet.
  EXPECT_EQ((*r)["advanced"], false);
  EXPECT_EQ((*r)["check_updates"], true);
  EXPECT_TRUE((*r)["diagnostics"].is_null());
  EXPECT_EQ((*r)["language"], std::string(qv_i18n::Lang::from_system().code()));
  EXPECT_EQ((*r)["theme"], "dark");
  // Reading must not create the folder, let alone the file.
  EXPECT_FALSE(std::filesystem::exists(t / "config"));
  EXPECT_TRUE(run_headless(file, "app.settings.get", Value::object()));
  // The parameter named is the first in sorted order, "a", although "b" is written first.
  EXPECT_EQ(run_headless(file, "app.settings.get", j(R"({"b":1,"a":2})")).error(), "unknown parameter `a`");
  EXPECT_EQ(run_headless(file, "app.settings.get", j("[]")).error(), "parameters: expected an object");
  EXPECT_EQ(run_headless(file, "app.settings.reset", Value(nullptr)).error(), "unknown command app.settings.reset");
}

TEST(Settings, SetKeepsEveryOtherKey) {
  TempDir t;
  const auto file = t / "config" / "settings.json";
  ASSERT_TRUE(run_headless(file, "app.settings.set", j(R"({"advanced":true})")));
  // The missing folder is created, and only the changed key is written. Defaults stay out of the
  // file.
  EXPECT_EQ(slurp(file), "{\n  \"advanced\": true\n}");
  // Holds keys these commands do not know, one of them nested; they have to survive the write.
  std::ofstream(file) << R"({"theme":"light","menu_width":240,"future":{"x":[1,2]},"advanced":false})";
  auto r = run_headless(file, "app.settings.set", j(R"({"advanced":true})"));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["theme"], "light");
  EXPECT_EQ(*qv_json::parse(slurp(file)), j(R"({"advanced":true,"future":{"x":[1,2]},"menu_width":240,"theme":"light"})"));
  // No temporary file may stay beside the settings after a write.
  EXPECT_FALSE(std::filesystem::exists(t / "config" / "settings.json.tmp"));
}

TEST(Settings, ChangeParamErrors) {
  // An unknown key is reported ahead of the missing `advanced`, again the first in sorted order.
  // Null and the string "true" are not converted to a boolean.
  const std::pair<const char*, const char*> rows[] = {
      {"{}", "nothing to change: give `advanced`"},
      {"[true]", "parameters: expected an object with `advanced`"},
      {"3", "parameters: expected an object with `advanced`"},
      {R"({"zeta":1,"beta":2})", "unknown parameter `beta`"},
      {R"({"advanced":null})", "`advanced` must be true or false"},
      {R"({"advanced":"true"})", "`advanced` must be true or false"},
  };
  for (const auto& [params, want] : rows) EXPECT_EQ(change_param(j(params)).error(), want) << params;
}

// A file that exists but is not an object is refused, never replaced.
TEST(Settings, UnreadableFileIsRefused) {
  TempDir t;
  const auto file = t / "settings.json";
  // Broken JSON, and valid JSON that is not an object, are treated alike.
  for (const char* content : {"{broken", "[1,2]", "\"text\""}) {
    std::ofstream(file, std::ios::trunc) << content;
    auto r = run_headless(file, "app.settings.set", j(R"({"advanced":true})"));
    ASSERT_FALSE(r) << content;
    EXPECT_TRUE(r.error().starts_with("cannot save the setting: ")) << r.error();
    EXPECT_EQ(slurp(file), content);
    // Consent is written by another function, which has to refuse such a file too.
    EXPECT_FALSE(write_consent(file, Consent{false, std::nullopt}));
    EXPECT_EQ(slurp(file), content);
    // Reading still answers the defaults.
    EXPECT_EQ(run_headless(file, "app.settings.get", Value(nullptr))->at("theme"), "dark");
  }
  // Root can read a file whatever its mode, so this part would fail for that user.
  if (geteuid() != 0) {
    std::ofstream(file, std::ios::trunc) << R"({"theme":"light"})";
    chmod(file.c_str(), 0);
    EXPECT_FALSE(run_headless(file, "app.settings.set", j(R"({"advanced":true})")));
    // Access must come back before slurp(), which would otherwise read nothing.
    chmod(file.c_str(), 0600);
    EXPECT_EQ(slurp(file), R"({"theme":"light"})");
  }
  // A folder in the way of the file: the system's error text.
  std::filesystem::remove(file);
  // Creating "x" below it turns the settings path itself into a folder.
  std::filesystem::create_directories(file / "x");
  auto r = run_headless(file, "app.settings.set", j(R"({"advanced":true})"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("cannot save the setting: ")) << r.error();
}

TEST(Settings, SummaryReadsLoosely) {
  // Theme and language are brought to their plain forms, "Dark" to "dark" and "it_IT" to "it".
  // Diagnostics is strict: "yes" is not a boolean, so it reads as not asked and never as consent.
  const Value s = summary(j(R"({"theme":"Dark","language":"it_IT","diagnostics":"yes","check_updates":false})"));
  EXPECT_EQ(s["theme"], "dark");
  EXPECT_EQ(s["language"], "it");
  EXPECT_TRUE(s["diagnostics"].is_null());
  EXPECT_EQ(s["check_updates"], false);
  EXPECT_EQ(summary(j(R"({"theme":"system"})"))["theme"], "system");
}

TEST(Settings, ConsentAndIssuer) {
  TempDir t;
  const auto file = t / "settings.json";
  std::ofstream(file) << R"({"diagnostics":true,"install_id":"abc","auth_issuer":"","other":1})";
  const Consent c = read_consent(file);
  EXPECT_EQ(c.diagnostics, true);
  EXPECT_EQ(c.install_id, "abc");
  // A consent without an id writes null over the old "abc", so the former id does not stay in the
  // file. The other keys are kept.
  ASSERT_TRUE(write_consent(file, Consent{false, std::nullopt}));
  EXPECT_EQ(*qv_json::parse(slurp(file)), j(R"({"auth_issuer":"","diagnostics":false,"install_id":null,"other":1})"));
  EXPECT_EQ(read_saved_issuer(file), "");
  unsetenv("QV_AUTH_ISSUER");
  // An empty saved issuer is a choice of its own and stays empty. Only when nothing is saved does
  // the default apply.
  EXPECT_EQ(resolve_issuer(read_saved_issuer(file)), "");
  EXPECT_EQ(resolve_issuer(std::nullopt), kDefaultIssuer);
  // A variable of blanks counts as unset, so the saved value wins; a real value in the variable
  // wins over the saved one.
  setenv("QV_AUTH_ISSUER", "   ", 1);
  EXPECT_EQ(resolve_issuer(std::string("https://saved")), "https://saved");
  setenv("QV_AUTH_ISSUER", "https://env.example", 1);
  EXPECT_EQ(resolve_issuer(std::string("https://saved")), "https://env.example");
  unsetenv("QV_AUTH_ISSUER");
}

TEST(Paths, StandardFolders) {
  // Copied to a string because HOME is changed below and the pointer from getenv may not outlive
  // that.
  const std::string home = getenv("HOME") ? getenv("HOME") : "";
  setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
  setenv("XDG_DATA_HOME", "/x/data", 1);
  EXPECT_EQ(Paths::standard().settings(), "/x/cfg/quorvex/settings.json");
  EXPECT_EQ(Paths::standard().diagnostics(), "/x/data/quorvex/diagnostics");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  // With neither the XDG variables nor HOME, the folders fall back to one below the current
  // directory.
  EXPECT_EQ(Paths::standard().settings(), std::filesystem::current_path() / "quorvex-data/config/settings.json");
  setenv("HOME", "/h", 1);
  // HOME alone gives the usual XDG default for data, ~/.local/share.
  EXPECT_EQ(Paths::standard().logs(), "/h/.local/share/quorvex/logs");
  if (!home.empty()) setenv("HOME", home.c_str(), 1);
}

TEST(Texts, SpecsLabelsAndFiles) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([i] {
      if (i % 2)
        (void)specs();
      else
        (void)commands::specs();
      (void)loader();
    });
  for (auto& th : threads) th.join();
  const auto domains = qv_i18n::domains();
  // However many threads get there first, the text domain is registered once.
  EXPECT_EQ(std::count(domains.begin(), domains.end(), "qv-diagnostics"), 1);
  const auto& files = assets();
  // A backslash in the name is taken as a slash. A language without a file gives no value, not the
  // English text.
  EXPECT_TRUE(files.get("en\\qv-diagnostics.ftl"));
  EXPECT_FALSE(files.get("fr/qv-diagnostics.ftl"));
  EXPECT_TRUE(files.get("en/qv-diagnostics.ftl")->starts_with("# Quorvex anonymous diagnostics (English, base language).\n"));
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::It));
  // The spec holds a key, not a text, so the same spec reads differently after a language change.
  EXPECT_EQ(qv_i18n::tr(specs()[0].label_key), "Impostazioni");
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En));
  EXPECT_EQ(qv_i18n::tr(specs()[0].label_key), "Settings");
  EXPECT_EQ(qv_i18n::tr("app-cmd-diagnostics-set"), "Turn diagnostics off");
}

// Each app command must be listed with a schema, yet calling run() on it gives a fixed error,
// since it needs the CLI or the app and not a case.
TEST(Texts, AppCommandsAreRunByTheHost) {
  const qv_case::CaseState state{qv_case::Case{}};
  for (const auto& s : commands::specs()) {
    auto r = s.run(state, Value::object(), qv_jobs::JobCtx::detached());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "app command: the CLI or the app runs it");
    EXPECT_EQ(s.schema()["$schema"], "https://json-schema.org/draft/2020-12/schema");
  }
}

}  // namespace
}  // namespace qv_diagnostics::settings
