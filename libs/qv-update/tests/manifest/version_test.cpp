/*
 * Checks version parsing, the comparison that decides whether an update is offered as newer, and
 * the rule for which URLs may be used. Most tests are tables run through one function, so a new
 * case is a new row. Parsing returns no value on failure, the comparison then answers false, and
 * check_url works the other way round: no value means that the URL is fine.
 */
#include <gtest/gtest.h>

#include "qv_update/manifest/url.hpp"
#include "qv_update/manifest/version.hpp"

namespace {

using namespace qv_update::manifest;

TEST(Version, ParsesWithPrefixesAndWhiteSpace) {
  const auto base = parse_version("0.2.0-alpha.16");
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base->major, 0u);
  EXPECT_EQ(base->minor, 2u);
  EXPECT_EQ(base->pre, (std::vector<std::string>{"alpha", "16"}));
  // White space is trimmed before the "v" is taken off, and more than one "v" may go. White space
  // outside ASCII counts too. The last literal is split because the hex escape would otherwise
  // swallow the digit 0 after it.
  for (const char* t : {"v0.2.0-alpha.16", "vv0.2.0-alpha.16", "  0.2.0-alpha.16\n", "\xc2\xa0v0.2.0-alpha.16\t",
                        "\xe3\x80\x80" "0.2.0-alpha.16\xe2\x80\xa8"})
    EXPECT_EQ(parse_version(t), base) << t;
  // Leading zeros are kept in build parts, although the pre-release "01" is refused in the next
  // test.
  EXPECT_EQ(parse_version("1.2.3+build.007")->build, (std::vector<std::string>{"build", "007"}));
}

TEST(Version, RefusesWhatIsNoSemanticVersion) {
  // The long number is 2^64, one more than 64 bits can hold; the number accepted below is the
  // largest that fits. A capital "V" is not a prefix.
  for (const char* t : {"V0.2.0", "0.2", "1.02.0", "", "  ", "latest", "1.0.0-", "1.0.0-a..b", "1.0.0-01",
                        "1.0.0+", "1.0.0-a_b", "18446744073709551616.0.0", "1.0.0.0", "-1.0.0"})
    EXPECT_FALSE(parse_version(t).has_value()) << t;
  EXPECT_TRUE(parse_version("18446744073709551615.0.0").has_value());
}

TEST(Version, NewerByPrecedence) {
  struct Case {
    const char* current;
    const char* candidate;
    bool newer;
  };
  // Numeric parts compare as numbers, so alpha.9 comes before alpha.16, and they rank below words.
  // With equal parts the longer list wins, a release beats its own pre-releases, and build data
  // does not count. An unreadable version on either side gives false.
  const Case cases[] = {
      {"0.2.0-alpha.16", "0.2.0-alpha.17", true}, {"0.2.0-alpha.9", "0.2.0-alpha.16", true},
      {"0.2.0-alpha.16", "0.2.0-beta", true},     {"0.2.0-rc.1", "0.2.0", true},
      {"0.2.0", "0.2.1", true},                   {"0.9.9", "1.0.0", true},
      {"1.0.0-alpha", "1.0.0-alpha.1", true},     {"1.0.0-alpha.beta", "1.0.0-beta", true},
      {"1.0.0-1", "1.0.0-alpha", true},           {"0.2.0", "0.2.0-rc.1", false},
      {"1.0.0+a", "1.0.0+b", false},              {"1.0.0", "1.0.0", false},
      {"1.0.1", "1.0.0", false},                  {"latest", "1.0.0", false},
      {"1.0.0", "latest", false},                 {"0.2.0-alpha.10", "0.2.0-alpha.9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer(c.current, c.candidate), c.newer) << c.current << " -> " << c.candidate;
}

TEST(CheckUrl, AcceptsHttpsAndLoopbackHttpOnly) {
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"https://example.com/a.tar.gz", true},  {"HTTPS://example.com/x", true},
      {"hTtPs://h:8443/p?q=1#f", true},        {"https://user:pw@h/x", true},
      {"https://[2001:db8::1]/x", true},       {"http://localhost/x", true},
      {"http://localhost:8080/x", true},       {"http://127.0.0.1:1/x", true},
      {"HTTP://[::1]:9/x", true},              {"http://example.com/x", false},
      {"http://LOCALHOST/x", false},           {"http://127.0.0.2/x", false},
      {"http://localhost.evil.com/x", false},  {"http://user@localhost.evil/x", false},
      {"ftp://example.com/x", false},          {"file:///etc/passwd", false},
      {"https:///path", false},                {"https://", false},
      {"/relative/path", false},               {"relative", false},
      {"https://exa mple.com/", false},        {"https://h/%zz", false},
      {"1https://h/", false},                  {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!check_url(c.url).has_value(), c.ok) << c.url;
  EXPECT_EQ(check_url("http://example.com/x"), "URL \"http://example.com/x\" is not https");
  const auto bad = check_url("https://exa mple.com/");
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad->starts_with("URL \"https://exa mple.com/\": ")) << *bad;
}

}  // namespace
