/*
 * Tests the registry, the language type and the error texts through the public interface. Most
 * registry tests share one process and its registry, so they use common test domains, expect them
 * in a fixed order and return to English at the end. Cases that depend on an untouched registry or
 * leave a broken domain behind run in a child process, whose exit code carries the result back.
 * The embedded sources are static because the registry keeps pointers to them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "qv_i18n/i18n.hpp"

namespace qv_i18n {
namespace {

// The registry is process-wide and only ever grows; tests that need it
// untouched, or that leave a domain behind which would break other tests,
// run in a fresh process.
template <class F>
void in_fresh_process(F body) {
  // The threadsafe style starts the test program anew for the child instead of only forking, so
  // the child does not inherit the domains registered so far.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failed expectations in the child are not seen by the parent, so they are turned into exit code
  // 1, which does not match the expected 0.
  EXPECT_EXIT(
      {
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Restores English for the tests that run after.
struct ItalianScope {
  // Uses EXPECT because the ASSERT macros return from the function and cannot be used in a
  // constructor or destructor.
  ItalianScope() { EXPECT_TRUE(set_language(Lang::It).has_value()); }
  ~ItalianScope() { EXPECT_TRUE(set_language(Lang::En).has_value()); }
};

// "shared" is also defined by the second domain with another text, so the answer tells which
// domain supplied it.
const EmbeddedFile kFirstFiles[] = {
    {"en/test-first.ftl", "shared = from first\nfirst-only = First { $what }\n"},
    {"it/test-first.ftl", "shared = dal primo\nfirst-only = Primo { $what }\n"},
};
const EmbeddedFiles kFirst{kFirstFiles};

// "only-english" has no Italian entry, to test the fallback for a single message in a domain that
// does have an Italian file.
const EmbeddedFile kSecondFiles[] = {
    {"en/test-second.ftl", "shared = from second\nsecond-only = Second\nonly-english = Only English\n"},
    {"it/test-second.ftl", "shared = dal secondo\nsecond-only = Secondo\n"},
};
const EmbeddedFiles kSecond{kSecondFiles};

// Has the same domain name as kFirst but other texts and an extra key, so a replacement or a merge
// would show.
const EmbeddedFile kOtherFirstFiles[] = {
    {"en/test-first.ftl", "shared = replaced\nfirst-only = replaced\nnew-key = new\n"},
};
const EmbeddedFiles kOtherFirst{kOtherFirstFiles};

// Registered once in this process, first before second.
void register_test_domains() {
  // The static initializer runs once per process, so any test can call this first, whatever the
  // order or selection of tests.
  static const bool done = [] {
    EXPECT_TRUE(register_domain(new_loader("test-first"), kFirst).has_value());
    EXPECT_TRUE(register_domain(new_loader("test-second"), kSecond).has_value());
    return true;
  }();
  (void)done;
}

TEST(Registry, AnswersFromTheFirstDomainThatHoldsTheKey) {
  register_test_domains();
  EXPECT_EQ(tr("shared"), "from first");
  EXPECT_EQ(tr("second-only"), "Second");
  // This text comes from the library's own domain, which the lookup registers by itself if needed.
  EXPECT_EQ(tr("cancel"), "Cancel");
  EXPECT_EQ(tr("no-such-key"), "no-such-key");
  EXPECT_TRUE(has("second-only"));
  EXPECT_FALSE(has("no-such-key"));
  const auto names = domains();
  EXPECT_NE(std::find(names.begin(), names.end(), "qv-i18n"), names.end());
  const auto first = std::find(names.begin(), names.end(), "test-first");
  const auto second = std::find(names.begin(), names.end(), "test-second");
  ASSERT_NE(second, names.end());
  // A missing "test-first" would be names.end() and fail here too.
  EXPECT_LT(first, second);
}

TEST(Registry, RegisteringADomainAgainChangesNothing) {
  register_test_domains();
  // Success is expected although nothing is added: the name is already taken, so the new loader is
  // ignored.
  EXPECT_TRUE(register_domain(new_loader("test-first"), kOtherFirst).has_value());
  EXPECT_TRUE(register_domain(new_loader("test-first"), kFirst).has_value());
  EXPECT_EQ(tr("shared"), "from first");
  EXPECT_FALSE(has("new-key"));
  const auto names = domains();
  EXPECT_EQ(std::count(names.begin(), names.end(), "test-first"), 1);
}

TEST(Registry, FormatsArgumentsExactly) {
  register_test_domains();
  EXPECT_EQ(tr_args("undo-action", {{"action", "Move tooth"}}), "Undo Move tooth");
  // The same argument name twice: the later value replaces the earlier one.
  EXPECT_EQ(tr_args("redo-action", {{"action", "x"}, {"action", "last wins"}}), "Redo last wins");
  // Pairs of owned strings go through the tr_args overload that takes a span of pairs.
  const std::vector<std::pair<std::string, std::string>> owned{{"what", "thing"}};
  EXPECT_EQ(tr_args("first-only", owned), "First thing");
  // Without arguments the placeholder stays readable in the text.
  EXPECT_EQ(tr("undo-action"), "Undo {$action}");
  EXPECT_EQ(tr_args("no-such-key", {{"action", "x"}}), "no-such-key");
  EXPECT_EQ(tr("save-as"), "Save as\xE2\x80\xA6");
}

TEST(Registry, SwitchesEveryDomainAndFallsBackPerMessage) {
  register_test_domains();
  {
    // The destructor at the end of this block switches back to English, which the checks after the
    // block rely on.
    ItalianScope italian;
    EXPECT_EQ(current(), Lang::It);
    EXPECT_EQ(tr("cancel"), "Annulla");
    EXPECT_EQ(tr("shared"), "dal primo");
    EXPECT_EQ(tr("second-only"), "Secondo");
    // The Italian file lacks this message, so the English one further down the same domain's chain
    // answers.
    EXPECT_EQ(tr("only-english"), "Only English");
    EXPECT_EQ(tr_args("undo-action", {{"action", "Sposta"}}), "Annulla Sposta");
    // Only Italian was requested; the loader added "en" as its fallback.
    EXPECT_EQ(loader().languages(), (std::vector<std::string>{"it", "en"}));

    // A domain registered after the switch starts in Italian; one without
    // an Italian file answers in English.
    static const EmbeddedFile late_files[] = {
        {"en/test-late.ftl", "late = Late\n"},
        {"it/test-late.ftl", "late = Tardi\n"},
    };
    // Static because the domain stays registered after this test, and later switches read the
    // files again.
    static const EmbeddedFiles late{late_files};
    static const EmbeddedFile english_files[] = {{"en/test-english.ftl", "english = Just English\n"}};
    static const EmbeddedFiles english{english_files};
    ASSERT_TRUE(register_domain(new_loader("test-late"), late).has_value());
    ASSERT_TRUE(register_domain(new_loader("test-english"), english).has_value());
    EXPECT_EQ(tr("late"), "Tardi");
    EXPECT_EQ(tr("english"), "Just English");
  }
  EXPECT_EQ(current(), Lang::En);
  // The switch back reloaded this domain as well, although it was first loaded in Italian.
  EXPECT_EQ(tr("late"), "Late");
  EXPECT_EQ(tr("cancel"), "Cancel");
}

// Four threads look up one key while the main thread switches the language 50 times. Each lookup
// must give a complete answer in one of the two languages.
TEST(Registry, LookupsRunBesideLanguageSwitches) {
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        const std::string s = tr("cancel");
        // A lookup that found no message would return the key "cancel", which counts as bad too.
        if (s != "Cancel" && s != "Annulla") ++bad;
      }
    });
  }
  // Even values of i switch to Italian and odd ones to English, so the last round, 49, leaves
  // English for the tests that follow.
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(set_language(i % 2 ? Lang::En : Lang::It).has_value());
  }
  // Must come before the joins, since the readers loop until they see it.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(current(), Lang::En);
}

TEST(Registry, OwnDomainComesFirstUnlessALibraryRegisteredEarlier) {
  // Asking for the domains is enough to register the library's own.
  in_fresh_process([] { EXPECT_EQ(domains(), std::vector<std::string>{"qv-i18n"}); });
  in_fresh_process([] {
    // register_domain does not bring in the library's own domain; that happens in the domains()
    // call below, so "test-first" is ahead.
    ASSERT_TRUE(register_domain(new_loader("test-first"), kFirst).has_value());
    EXPECT_EQ(domains(), (std::vector<std::string>{"test-first", "qv-i18n"}));
  });
  in_fresh_process([] {
    // As the first call in the process, this registers the own domain in English and then switches
    // it.
    ASSERT_TRUE(set_language(Lang::It).has_value());
    EXPECT_EQ(current(), Lang::It);
    EXPECT_EQ(tr("cancel"), "Annulla");
    EXPECT_EQ(domains(), std::vector<std::string>{"qv-i18n"});
  });
}

// Only the Italian file is malformed. Registering in English reads just the English one and
// succeeds, so the fault appears at the switch.
const EmbeddedFile kBrokenItalianFiles[] = {
    {"en/test-broken-it.ftl", "fine = Fine\n"},
    {"it/test-broken-it.ftl", "fine = Bene\nbroken = { $x\n"},
};
const EmbeddedFiles kBrokenItalian{kBrokenItalianFiles};

TEST(Registry, AFailedSwitchStopsAtTheFailingDomain) {
  in_fresh_process([] {
    ASSERT_TRUE(register_domain(new_loader("test-first"), kFirst).has_value());
    ASSERT_TRUE(register_domain(new_loader("test-broken-it"), kBrokenItalian).has_value());
    ASSERT_TRUE(register_domain(new_loader("test-second"), kSecond).has_value());
    // This first lookup registers "qv-i18n", which makes it the last of four domains and so places
    // it behind the failing one.
    EXPECT_EQ(tr("fine"), "Fine");
    auto r = set_language(Lang::It);
    ASSERT_FALSE(r.has_value());
    // The error names the domain that failed, and its message adds the file and the line.
    EXPECT_EQ(r.error().domain, "test-broken-it");
    EXPECT_EQ(r.error().message(), "cannot load translations for test-broken-it: it/test-broken-it.ftl, line 2: "
                                   "expected '}'");
    // The language is recorded before the domains are loaded, so it reads Italian even though the
    // switch failed.
    EXPECT_EQ(current(), Lang::It);
    EXPECT_EQ(tr("shared"), "dal primo");       // switched before the failure
    EXPECT_EQ(tr("fine"), "Fine");              // kept its language
    EXPECT_EQ(tr("second-only"), "Second");     // not reached
    EXPECT_EQ(tr("cancel"), "Cancel");          // "qv-i18n" registered last, not reached
  });
}

TEST(Registry, AFailedRegistrationAddsNothingAndMayBeRetried) {
  static const EmbeddedFile broken_files[] = {{"en/test-retry.ftl", "a = { \n"}};
  static const EmbeddedFiles broken{broken_files};
  static const EmbeddedFile no_english_files[] = {{"it/test-retry.ftl", "a = A\n"}};
  static const EmbeddedFiles no_english{no_english_files};
  static const EmbeddedFile good_files[] = {{"en/test-retry.ftl", "retry-ok = Good\n"}};
  static const EmbeddedFiles good{good_files};
  // The same loader is used for all three attempts; a failed load leaves nothing in it that blocks
  // the next.
  DomainLoader& l = new_loader("test-retry");
  auto r = register_domain(l, broken);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().domain, "test-retry");
  // Finding the text at position 0 means that the message starts with it; the parser's reason
  // after the line number is left open.
  EXPECT_EQ(r.error().message().rfind("cannot load translations for test-retry: en/test-retry.ftl, line 1: ", 0), 0u)
      << r.error().message();
  // No English file matches the request, so the loader goes to its fallback "en" and fails when it
  // asks for that file.
  auto missing = register_domain(l, no_english);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().source, "no message file en/test-retry.ftl");
  auto d = domains();
  EXPECT_EQ(std::find(d.begin(), d.end(), "test-retry"), d.end());
  ASSERT_TRUE(register_domain(l, good).has_value());
  EXPECT_EQ(tr("retry-ok"), "Good");
}

// Unlike register_domain, register_embedded does not return the error: it prints it to stderr and
// aborts, and the death test matches the printed text. The term in the file is a syntax error.
TEST(Registry, BrokenEmbeddedFilesAreFatal) {
  static const EmbeddedFile files[] = {{"en/test-fatal.ftl", "-term = x\n"}};
  static const EmbeddedFiles source{files};
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(register_embedded("test-fatal", source), "cannot load translations for test-fatal: ");
}

TEST(Registry, BackslashesInFilePathsReadAsSlashes) {
  // Looks up the same file with both kinds of separator and expects the same content.
  EXPECT_EQ(kFirst.get("en\\test-first.ftl"), kFirst.get("en/test-first.ftl"));
  EXPECT_FALSE(kFirst.get("fr/test-first.ftl"));
  EXPECT_EQ(kFirst.names(), (std::vector<std::string>{"en/test-first.ftl", "it/test-first.ftl"}));
}

// Only the part before the first '-' or '_' counts, and it must match in full: "it_CH" is Italian,
// "eng" is not English, and "-it" has an empty first part and gives no language.
TEST(Lang, FromCode) {
  const struct {
    const char* code;
    std::optional<Lang> want;
  } cases[] = {
      {"en", Lang::En},   {"EN", Lang::En},       {"en-GB", Lang::En}, {"it_IT", Lang::It}, {"it-IT", Lang::It},
      {"IT", Lang::It},   {"it_CH", Lang::It},    {"", std::nullopt},  {"-it", std::nullopt}, {"eng", std::nullopt},
      {"fr", std::nullopt}, {"de", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Lang::from_code(c.code), c.want) << c.code;
  EXPECT_EQ(Lang(Lang::It).code(), "it");
  EXPECT_EQ(Lang(Lang::En).langid(), "en");
}

TEST(Lang, FromSystemPreferences) {
  EXPECT_EQ(Lang::from_preferred(std::vector<std::string>{"fr", "it"}), Lang::It);
  EXPECT_EQ(Lang::from_preferred(std::vector<std::string>{"de"}), Lang::En);
  EXPECT_EQ(Lang::from_preferred({}), Lang::En);

  // A null pointer stands for an unset variable and "" for one that is set but empty; both must be
  // passed over. In the first row LANGUAGE gives "fr" and "it_IT", and LANG then adds "de_DE"
  // without its encoding.
  struct Env {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::vector<std::string> want;
  } cases[] = {
      {"fr:it_IT", nullptr, nullptr, "de_DE.UTF-8", {"fr", "it_IT", "de_DE"}},
      {nullptr, "it_IT.UTF-8@euro", "en_US", "de_DE", {"it_IT"}},
      {nullptr, nullptr, "en_GB.UTF-8", "it_IT", {"en_GB"}},
      {"", nullptr, "", "it", {"it"}},
      {nullptr, nullptr, nullptr, "C.UTF-8", {}},
  };
  const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  // An absent value records that the variable was unset, so that it can be unset again instead of
  // being set to an empty text.
  std::vector<std::optional<std::string>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
  }
  for (const auto& c : cases) {
    const char* values[] = {c.language, c.lc_all, c.lc_messages, c.lang};
    for (int i = 0; i < 4; ++i) {
      if (values[i])
        setenv(names[i], values[i], 1);
      else
        unsetenv(names[i]);
    }
    EXPECT_EQ(system_languages(), c.want);
  }
  // Neither language in LANGUAGE is supported, so the choice falls to LANG, which comes after them
  // in the list.
  setenv("LANGUAGE", "fr:de", 1);
  setenv("LANG", "it_IT.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  EXPECT_EQ(Lang::from_system(), Lang::It);
  setenv("LANGUAGE", "de", 1);
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(Lang::from_system(), Lang::En);
  // Puts the environment back for later tests. The checks above use EXPECT, which does not return
  // early, so a failed one still gets here.
  for (int i = 0; i < 4; ++i) {
    if (saved[i])
      setenv(names[i], saved[i]->c_str(), 1);
    else
      unsetenv(names[i]);
  }
}

TEST(I18nError, Texts) {
  const I18nError e{"qv-x", "no message file en/qv-x.ftl"};
  EXPECT_EQ(e.message(), "cannot load translations for qv-x: no message file en/qv-x.ftl");
  // The debug text puts both fields in quotes, unlike the plain message.
  EXPECT_EQ(e.debug(), R"(I18nError { domain: "qv-x", source: "no message file en/qv-x.ftl" })");
}

}  // namespace
}  // namespace qv_i18n
