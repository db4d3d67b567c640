/*
 * Checks the helpers behind the sign-in screen: countdown, text, workstation name and layout
 * sizes. They work on their arguments, except hostname, which also falls back on environment
 * variables, so that test alone changes process state.
 */
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "qv_app/screens/sign_in.hpp"

namespace qv_app::screens::sign_in {
namespace {

TEST(SignInCountdown, CountsFiveMinutesFromTheStart) {
  // The span is 300 seconds and fractions are cut, not rounded: at 10.4 there are 299.6 left,
  // shown as 04:59.
  struct {
    double now;
    const char* text;
  } cases[] = {{10.0, "05:00"}, {10.4, "04:59"}, {250.0, "01:00"}, {309.5, "00:00"}, {310.0, "00:00"}, {1e9, "00:00"}};
  for (auto c : cases) EXPECT_EQ(countdown(remaining(10.0, c.now)), c.text) << c.now;
  EXPECT_EQ(countdown(59), "00:59");
  // A start far in the future saturates instead of wrapping.
  EXPECT_EQ(remaining(1e30, 0), UINT64_MAX);
}

TEST(SignInText, HostsWordsAndAddresses) {
  // Without "://" there is no host at all, while nothing after it gives an empty one.
  struct {
    const char* url;
    std::optional<std::string> host;
  } hosts[] = {{"s://signin-host/realm", "signin-host"},
               {"s://127.0.0.1:8080/cb?x=1", "127.0.0.1:8080"},
               {"no-scheme-here", std::nullopt},
               {"a://b://c", "b"},
               {"s://h?q", "h"},
               {"s://", ""},
               {"https://user@host:1/p", "user@host:1"}};
  for (const auto& h : hosts) EXPECT_EQ(url_host(h.url), h.host) << h.url;

  EXPECT_EQ(first_word("Ada Byron King"), "Ada");
  EXPECT_EQ(first_word("\u00a0 Jos\u00e9\u2003Luis"), "Jos\u00e9");
  EXPECT_EQ(first_word("   "), std::nullopt);
  EXPECT_EQ(first_word(""), std::nullopt);

  EXPECT_EQ(signup_url("https://id.example///"), "https://id.example/signup");
  EXPECT_EQ(signup_url("https://id.example"), "https://id.example/signup");
}

TEST(SignInText, WorkstationName) {
  testing::TempDir dir;
  const auto file = dir.path() / "hostname";
  const char* old_h = std::getenv("HOSTNAME");
  // Copied because a later setenv or unsetenv may invalidate the pointer from getenv.
  const std::string saved = old_h ? old_h : "";
  std::ofstream(file) << "  bench-2\n";
  EXPECT_EQ(hostname(file), "bench-2");
  // A blank file counts as no name, so the lookup moves on to HOSTNAME, then COMPUTERNAME, then a
  // dash.
  std::ofstream(file) << "   \n";
  setenv("HOSTNAME", "from-env", 1);
  EXPECT_EQ(hostname(file), "from-env");
  unsetenv("HOSTNAME");
  setenv("COMPUTERNAME", "LAB-PC", 1);
  EXPECT_EQ(hostname(dir.path() / "none"), "LAB-PC");
  unsetenv("COMPUTERNAME");
  EXPECT_EQ(hostname(dir.path() / "none"), "-");
  if (old_h) setenv("HOSTNAME", saved.c_str(), 1);
}

TEST(SignInLayout, PanelAndCard) {
  // 0.427 of 1280 is 546.56; the same share of 3000 or 900 falls outside the limits of 820 and
  // 420.
  EXPECT_NEAR(story_width(1280), 546.56f, 1e-3);
  EXPECT_FLOAT_EQ(story_width(3000), 820);
  EXPECT_FLOAT_EQ(story_width(900), 420);
  EXPECT_FLOAT_EQ(card_width(400), 352);
  EXPECT_FLOAT_EQ(card_width(1000), 480);
  EXPECT_FLOAT_EQ(card_top(1000), 240);
  EXPECT_FLOAT_EQ(card_top(200), 60);
}

}  // namespace
}  // namespace qv_app::screens::sign_in
