// Every message file of the project parses completely, and the English and
// Italian files of each domain define the same keys.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "qv_i18n/fluent.hpp"
#include "qv_project_ftl.hpp"

namespace {

// A side stays empty until its file is seen, which is how a missing translation shows up.
struct DomainFiles {
  std::optional<std::string_view> en, it;
};

// The name only labels failures. Parse errors do not stop the test, so the keys that did parse are
// still compared.
std::set<std::string> keys_of(std::string_view name, std::string_view text) {
  std::vector<qv_i18n::fluent::ParseError> errors;
  const auto r = qv_i18n::fluent::Resource::parse(text, &errors);
  for (const auto& e : errors) ADD_FAILURE() << name << ", " << e.text();
  return {r.ids().begin(), r.ids().end()};
}

TEST(ProjectMessageFiles, ParseAndDefineTheSameKeysInBothLanguages) {
  const auto& files = qv_project_ftl::ftl_files();
  // "<library folder>/<lang>/<domain>.ftl"
  std::map<std::string, DomainFiles> domains;
  for (const auto& name : files.names()) {
    // For "qv-i18n/en/qv-i18n.ftl" a is 7 and b is 10, so the language is "en" and the map key
    // "qv-i18n/qv-i18n.ftl". A name with fewer than two slashes leaves b at npos and fails the
    // assertion.
    const size_t a = name.find('/');
    const size_t b = name.find('/', a + 1);
    ASSERT_NE(b, std::string::npos) << name;
    const std::string lang = name.substr(a + 1, b - a - 1);
    const std::string domain = name.substr(0, a) + "/" + name.substr(b + 1);
    (lang == "en" ? domains[domain].en : domains[domain].it) = files.get(name);
  }
  // Without this, an empty file list would skip the loop below and pass.
  ASSERT_TRUE(domains.contains("qv-i18n/qv-i18n.ftl"));

  for (const auto& [domain, pair] : domains) {
    ASSERT_TRUE(pair.en) << domain << " has no English file";
    ASSERT_TRUE(pair.it) << domain << " has no Italian file";
    const auto en = keys_of(domain + " (en)", *pair.en);
    const auto it = keys_of(domain + " (it)", *pair.it);
    EXPECT_FALSE(en.empty()) << domain;
    // Compared in both directions, so an extra key on either side is named.
    for (const auto& k : en)
      EXPECT_TRUE(it.contains(k)) << domain << ": " << k << " is missing from the Italian file";
    for (const auto& k : it)
      EXPECT_TRUE(en.contains(k)) << domain << ": " << k << " is missing from the English file";
  }
}

}  // namespace
