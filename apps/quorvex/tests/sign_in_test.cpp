// Signing in from a real window under an Xvfb of its own, against the
// sign-in client's fake provider on loopback (QV_AUTH_ISSUER): Home's Sign
// in, the sign-in screen's button, a stand-in browser (curl as xdg-open on
// PATH) that follows the provider's redirect back to the program, and the
// signed-in Home with the account chip naming the user (screenshot against
// its golden image).
#include <gtest/gtest.h>

#include "support.hpp"
#include "window_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SignIn, FromHomeThroughTheBrowserToTheSignedInHome) {
  if (!qv_ui::harness::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  ASSERT_TRUE(qv_ui::harness::find_program("curl")) << "curl comes with scripts/setup.sh";
  qv_auth_test::FakeProvider provider(/*plain=*/true);
  ASSERT_TRUE(provider.up()) << "the fake provider did not start (python3 with jwt and cryptography)";
  quorvex_test::Sandbox box("sign-in");
  box.quiet_settings();
  // The browser: follows the provider's answer to the program's loopback
  // receiver, as a browser does after the user signed in.
  box.stand_in("xdg-open", "printf '%s\\n' \"$1\" >> '" + (box.root / "opened").string() +
                               "'\nexec curl -sS -L --max-time 20 -o /dev/null \"$1\"\n");
  quorvex_test::WindowOptions o;
  o.env = {"QV_AUTH_ISSUER=" + provider.issuer, "NO_PROXY=127.0.0.1,localhost", "no_proxy=127.0.0.1,localhost"};
  auto w = quorvex_test::RunningWindow::start(box, o);
  ASSERT_TRUE(w.has_value()) << w.error();
  ASSERT_TRUE((*w)->wait_log("sign-in server: " + provider.issuer)) << (*w)->log_text();

  // Home's account card: Sign in opens the browser at once.
  ASSERT_TRUE((*w)->click(1235, 167));
  ASSERT_TRUE((*w)->wait_log("INFO qv_app::app: signed in")) << (*w)->log_text();
  const std::string opened = quorvex_test::read_file(box.root / "opened");
  EXPECT_TRUE(opened.starts_with(provider.issuer + "/authorize?")) << opened;
  EXPECT_NE(opened.find("code_challenge_method=S256"), std::string::npos) << opened;
  EXPECT_EQ(provider.requests("/token").size(), 1u);
  EXPECT_EQ(provider.requests("/api/v1/me").size(), 1u);
  // The card of the signed-in user; the workstation row shows this
  // machine's name.
  quorvex_test::expect_golden(**w, "sign-in-done",
                              [](auto& im) { quorvex_test::blank(im, 1100, 440, 1350, 475); });
  ASSERT_TRUE((*w)->click(1140, 560));
  ASSERT_TRUE((*w)->move(800, 952));
  // The date line and the greeting follow the wall clock.
  quorvex_test::expect_golden(**w, "sign-in-home", [](auto& im) { quorvex_test::blank(im, 40, 80, 1000, 180); });

  ASSERT_TRUE((*w)->close());
  auto ended = (*w)->end();
  EXPECT_EQ(ended.status, 0) << ended.err;
}

}  // namespace
