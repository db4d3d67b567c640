/*
 * Checks the wording, keys and codes of updater errors and the labels of its commands, in English
 * and Italian. The language is set through a free function and shared by the tests, so whoever
 * changes it has to put English back. The last test enters the library from several threads at
 * once and then counts how often its message domain was registered.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "qv_update/commands/commands.hpp"
#include "qv_update/error.hpp"
#include "qv_update/loader.hpp"

namespace {

using namespace qv_update;

// Restores English after a test that switches the language.
struct English {
  ~English() { (void)qv_i18n::set_language(qv_i18n::Lang::En); }
};

TEST(UpdateError, TextsKeysAndCodes) {
  const auto all = UpdateError::examples();
  ASSERT_EQ(all.size(), 8u);
  // Sets drop duplicates, so a size of 8 further down means that no two errors share a key or a
  // code.
  std::set<std::string_view> keys, codes;
  for (const auto& e : all) {
    keys.insert(e.key());
    codes.insert(e.code());
    EXPECT_NE(e.message(), e.key()) << e.key();  // the key resolves
  }
  EXPECT_EQ(keys.size(), 8u);
  EXPECT_EQ(codes.size(), 8u);
  EXPECT_EQ(all[5].text(), "cannot write to /opt/quorvex");
  EXPECT_EQ(all[2].code(), "update.not-genuine");

  const auto server = UpdateError::server("update.json: expected value at line 1 column 1");
  EXPECT_EQ(server.text(), "unusable update information: update.json: expected value at line 1 column 1");
  EXPECT_EQ(server.message(), "The Quorvex website did not answer as expected. Try again later.");
  EXPECT_EQ(UpdateError::damaged().text(), "the download does not match the size and SHA-256 announced: deleted");
}

TEST(UpdateTexts, BothLanguages) {
  // Declared before the first ASSERT, which returns from the test on failure, so English comes
  // back on that path too.
  English restore;
  const auto specs = commands::specs();
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[0].id, "app.update.check");
  EXPECT_EQ(specs[1].id, "app.update.apply");
  EXPECT_EQ(qv_i18n::tr(specs[0].label_key), "Check for updates");
  const auto nw = UpdateError::not_writable("/opt/quorvex");
  EXPECT_NE(nw.message().find("/opt/quorvex"), std::string::npos);
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::It).has_value());
  EXPECT_EQ(qv_i18n::tr(specs[0].label_key), "Cerca aggiornamenti");
  // The error was built while English was set; its text is looked up when message() is called, not
  // stored.
  EXPECT_TRUE(nw.message().starts_with("Quorvex non può aggiungere file in /opt/quorvex.")) << nw.message();
}

TEST(UpdateTexts, FilesAndOneRegistration) {
  EXPECT_TRUE(message_files().get("en\\qv-update.ftl").value_or("").starts_with("# Quorvex updates (English"));
  EXPECT_TRUE(message_files().get("it/qv-update.ftl").has_value());
  EXPECT_FALSE(message_files().get("fr/qv-update.ftl").has_value());
  std::vector<std::thread> threads;
  // Two threads for each entry point: i = 0 and 3 call specs(), 1 and 4 message(), 2 and 5
  // loader().
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([i] {
      if (i % 3 == 0) (void)commands::specs();
      if (i % 3 == 1) (void)UpdateError::cancelled().message();
      if (i % 3 == 2) (void)loader();
    });
  for (auto& t : threads) t.join();
  const auto domains = qv_i18n::domains();
  EXPECT_EQ(std::count(domains.begin(), domains.end(), "qv-update"), 1);
}

}  // namespace
