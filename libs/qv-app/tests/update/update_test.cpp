// The update flow against qv-update's local HTTPS server with a test key,
// the update dialog's pages and choices, and the diagnostics consent
// dialog (the one place consent is given).
#include "qv_diagnostics/service/service.hpp"
#include "support/app_fixture.hpp"
#include "support/archives.hpp"
#include "support/support.hpp"

namespace qv_app::test {
namespace {

using namespace update;
namespace ut = qv_update::test;

// Runs the app against a local HTTPS server and reads the outcome from three places: the updater's
// phase, the accessibility text of the drawn frame, and the settings saved on disk. Updates signs
// a manifest with a test key and hands the app a source that carries the matching public key, so a
// check runs from download to signature. The phase moves through the variant's states while frames
// are run, so the tests step frames until it leaves Checking or Downloading. Consent does the same
// for diagnostics, where an answer has to survive a second start on the same folders.
class Updates : public AppTest {
 protected:
  void SetUp() override {
    write_manifest(R"({"version": "9.9.9", "notes_url": "https://example.com/notes"})");
  }
  // With `sign` false the old .minisig stays on the server. It then belongs to the previous text,
  // so the manifest is served with a signature that does not match, not without one.
  void write_manifest(const std::string& text, bool sign = true) {
    ut::write_file(server_.root() / "stable.json", text);
    if (sign) ut::write_file(server_.root() / "stable.json.minisig", key_.sign(text));
  }
  // The updater is put in through the deps hook, before the app exists. Tests that use plain
  // make() run without one. The server's transport options go in too, so the app reaches the test
  // server with the settings the server itself supplies.
  QuorvexApp& make_with_updates(app::AppSeams seams = {}) {
    return make(std::move(seams), false, [&](app::AppDeps& d) {
      update::Updates u{qv_update::check::Source{server_.url("/files/stable.json"), key_.public_key()},
                        root_.path / "data" / "updates", true, server_.transport().options()};
      d.updates = std::move(u);
    });
  }
  // Steps frames until the check has ended in either outcome, found or failed, so callers still
  // have to test which phase they got. It holds at once if no check is running.
  bool settled(QuorvexApp& a) {
    return frames_until([&] { return !std::holds_alternative<phase::Checking>(a.updater.phase); });
  }
  ut::HttpsServer server_;
  ut::MinisignKey key_;
};

TEST_F(Updates, CheckSkipAndARefusedManifest) {
  QuorvexApp& a = make_with_updates();
  a.settings.check_updates = false;  // no start-up check: the clean-up thread only
  idle();
  EXPECT_TRUE(std::holds_alternative<phase::Idle>(a.updater.phase));
  // A poll without a check gives a plain text, which is a different alternative of AgentPoll from
  // Pending and from the JSON result.
  EXPECT_EQ(a.agent_update_check_poll(), AgentPoll(std::string("no update check ran")));

  a.check_for_updates();
  EXPECT_TRUE(a.updater.show_update_dialog);
  // Has to be polled before settled() runs the frames that take in the result; afterwards the
  // answer would no longer be Pending.
  EXPECT_TRUE(std::holds_alternative<Pending>(a.agent_update_check_poll()));
  ASSERT_TRUE(settled(a));
  ASSERT_TRUE(std::holds_alternative<phase::Available>(a.updater.phase))
      << (std::holds_alternative<phase::CheckFailed>(a.updater.phase)
              ? std::get<phase::CheckFailed>(a.updater.phase).error.text()
              : "");
  EXPECT_EQ(a.update_available(), "9.9.9");
  EXPECT_TRUE(log_->has("Quorvex 9.9.9 is available ("));
  auto r = idle();
  EXPECT_NE(r.access.find("A new version is available"), nullptr) << r.access.dump();
  // What's new opens the notes; Skip remembers the version and hides.
  click("What's new");
  // The address comes from notes_url of the manifest written in SetUp; the fake window records it
  // instead of opening it.
  EXPECT_EQ(window_->opened, std::vector<std::string>{"https://example.com/notes"});
  click("Skip this version");
  EXPECT_FALSE(a.updater.show_update_dialog);
  EXPECT_EQ(a.store.load_settings().skipped_update, "9.9.9");
  EXPECT_TRUE(std::holds_alternative<phase::Available>(a.updater.phase)) << "the phase stays";

  // A start-up check of the skipped version does not open the dialog.
  a.start_check(CheckOrigin::Startup);
  ASSERT_TRUE(settled(a));
  EXPECT_TRUE(std::holds_alternative<phase::Available>(a.updater.phase));
  EXPECT_FALSE(a.updater.show_update_dialog);

  // A manifest whose signature does not verify changes nothing but the
  // phase: no file in the work folder, the settings as they were.
  const auto settings_before = a.store.load_settings();
  write_manifest(R"({"version": "10.0.0"})", false);
  a.check_for_updates();
  ASSERT_TRUE(settled(a));
  ASSERT_TRUE(std::holds_alternative<phase::CheckFailed>(a.updater.phase));
  EXPECT_EQ(std::get<phase::CheckFailed>(a.updater.phase).error.kind, UpdateError::Kind::NotGenuine);
  EXPECT_TRUE(log_->has("code=update.not-genuine source=update diag=true"));
  EXPECT_EQ(a.store.load_settings(), settings_before);
  // Holds both when the work folder was never made and when it exists but is empty.
  EXPECT_FALSE(fs::exists(root_.path / "data" / "updates") && !fs::is_empty(root_.path / "data" / "updates"));
  // The 9.9.9 found earlier is gone too: the failed check replaced the Available phase that held
  // it.
  EXPECT_FALSE(a.update_available());
  r = idle();
  EXPECT_NE(r.access.find("The update check did not work"), nullptr) << r.access.dump();
  EXPECT_NE(r.access.find("Try again"), nullptr);
  // Esc closes: the failed result is forgotten.
  run(script().key(qv_ui::Key::Escape));
  EXPECT_FALSE(a.updater.show_update_dialog);
  EXPECT_TRUE(std::holds_alternative<phase::Idle>(a.updater.phase));
}

// Without an updater, agents get the kUpdatesOff text as the direct return value, while a user's
// check ends in CheckFailed with the same text. No settled() is needed, since the phase is already
// set when start_check returns.
TEST_F(Updates, AgentsAndTheWindowWithoutAnUpdater) {
  QuorvexApp& a = make();
  idle();
  EXPECT_EQ(a.agent_update_check(), std::string(kUpdatesOff));
  EXPECT_EQ(a.agent_update_apply(true), std::string(kUpdatesOff));
  a.start_check(CheckOrigin::User);
  ASSERT_TRUE(std::holds_alternative<phase::CheckFailed>(a.updater.phase));
  EXPECT_EQ(std::get<phase::CheckFailed>(a.updater.phase).error.detail, kUpdatesOff);
  // What closing the dialog means depends on the phase: a running download is hidden, a ready
  // update is put off, and a finished check is closed.
  EXPECT_EQ(close_choice(phase::Downloading{}), Click::Hide);
  EXPECT_EQ(close_choice(phase::Ready{}), Click::Later);
  EXPECT_EQ(close_choice(phase::Latest{}), Click::Close);
  // Decimal megabytes with one digit: 12,345,678 / 1,000,000 = 12.345678, shown as 12.3. Dividing
  // by 1,048,576 would give 11.8.
  EXPECT_EQ(megabytes(12'345'678), "12.3");
  // Restart now without a workspace closes the window in the next frame.
  a.updater.show_update_dialog = true;
  // The click only sets the two flags; the window itself is closed by the frame that idle() runs.
  a.apply_update_click(Click::RestartNow);
  EXPECT_TRUE(a.closing && a.updater.restart_requested);
  idle();
  EXPECT_TRUE(window_->closed);
}

// The start_thread seam refuses each thread, so both the check and the download have to report the
// failure within the call itself, with no frames run in between.
TEST_F(Updates, ThreadsThatCannotStartFailWithTheSystemsText) {
  QuorvexApp& a = make_with_updates(app::AppSeams{.start_thread = refuse_thread});
  a.settings.check_updates = false;
  idle();
  a.start_check(CheckOrigin::User);
  // Points into the phase variant, so it must not be used once the phase is assigned again further
  // down.
  const auto* failed = std::get_if<phase::CheckFailed>(&a.updater.phase);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error.kind, UpdateError::Kind::Install);
  EXPECT_EQ(failed->error.text(), "cannot install the new version: Resource temporarily unavailable");
  // A hand-made result with an Install action lets start_download get as far as starting its
  // thread, though no check has succeeded.
  Check c;
  c.manifest.version = "99.0.0";
  c.action = qv_update::check::action::Install{};
  a.updater.phase = phase::Available{std::make_shared<Check>(c)};
  a.start_download();
  const auto* download = std::get_if<phase::UpdateFailed>(&a.updater.phase);
  ASSERT_TRUE(download);
  EXPECT_EQ(download->error.text(), "cannot install the new version: Resource temporarily unavailable");
  EXPECT_TRUE(a.updater.show_update_dialog);
}

TEST_F(Updates, AnAgentAskedToApplyDownloadsOnceTheCheckFindsOne) {
  QuorvexApp& a = make_with_updates();
  a.settings.check_updates = false;
  idle();
  // An empty optional means the request was accepted; the outcome comes later through
  // agent_update_apply_poll.
  EXPECT_EQ(a.agent_update_apply(false), std::nullopt);
  EXPECT_TRUE(a.updater.agent_apply_pending);
  ASSERT_TRUE(settled(a));
  // The running test program is no installation that downloads by itself:
  // the request ends with the check, which the poll reports.
  EXPECT_FALSE(a.updater.agent_apply_pending);
  const AgentPoll p = a.agent_update_apply_poll();
  ASSERT_TRUE(std::holds_alternative<qv_json::Value>(p));
  EXPECT_EQ(std::get<qv_json::Value>(p)["updated"], false);
  EXPECT_EQ(std::get<qv_json::Value>(p)["latest"], "9.9.9");
  EXPECT_FALSE(a.updater.show_update_dialog) << "an agent's check does not open the dialog";
}

TEST_F(Updates, DownloadThenInstallWhenTheWindowCloses) {
  // A standalone installation and a signed release of it.
  const fs::path inst_dir = root_.path / "Quorvex";
  // Used both for the installed file and for the archive entry, so the install replaces exactly
  // this file.
  const std::string exe(qv_update::install::kExecutable);
  ut::write_file(inst_dir / exe, "old program");
  ut::write_file(inst_dir / "install-kind", "standalone\n");
  ut::TarBuilder()
      .add("quorvex-99.0.0/", '5', "", 0755)
      .add("quorvex-99.0.0/" + exe, '0', "new program", 0755)
      .write_gz(server_.root() / "quorvex-linux.tar.gz");
  // The hash and size describe the archive on disk, so it has to be written before this call, and
  // the manifest after it.
  const auto asset = server_.asset("quorvex-linux.tar.gz");
  qv_json::Value m{{"version", "99.0.0"},
                   {"assets", {{"linux-standalone", {{"url", asset.url}, {"sha256", asset.sha256}, {"size", asset.size}}}}}};
  write_manifest(m.dump());
  QuorvexApp& a = make_with_updates();
  a.settings.check_updates = false;
  idle();
  // The check is made directly, with the installation in inst_dir given explicitly. The app's own
  // check would look at the running test program, which cannot install, so the result is put into
  // the phase by hand.
  auto c = qv_update::check::check(a.updater.updates->source,
                                   qv_update::install::Installation::detect_with(inst_dir, std::nullopt, false),
                                   server_.transport());
  ASSERT_TRUE(c.has_value()) << c.error().text();
  ASSERT_EQ(c->to_json()["action"], "install");
  a.updater.phase = phase::Available{std::make_shared<Check>(std::move(*c))};
  a.updater.show_update_dialog = true;
  auto r = idle();
  ASSERT_NE(r.access.find("The update is downloaded and checked first; it is put in place when Quorvex closes or restarts."),
            nullptr)
      << r.access.dump();
  click("Update now");
  // A small archive from a local server may be finished before click() returns, so both phases are
  // right here.
  EXPECT_TRUE(std::holds_alternative<phase::Downloading>(a.updater.phase) ||
              std::holds_alternative<phase::Ready>(a.updater.phase));
  ASSERT_TRUE(frames_until([&] { return !std::holds_alternative<phase::Downloading>(a.updater.phase); }));
  ASSERT_TRUE(std::holds_alternative<phase::Ready>(a.updater.phase))
      << (std::holds_alternative<phase::UpdateFailed>(a.updater.phase)
              ? std::get<phase::UpdateFailed>(a.updater.phase).error.text()
              : "");
  EXPECT_TRUE(log_->has("update 99.0.0 ready"));
  r = idle();
  EXPECT_NE(r.access.find("Quorvex 99.0.0 is ready"), nullptr) << r.access.dump();
  EXPECT_EQ(ut::read_file(inst_dir / exe), "old program") << "nothing changes before the close";
  // Later: the dialog hides, the update waits for the close.
  click("Later");
  EXPECT_FALSE(a.updater.show_update_dialog);
  EXPECT_TRUE(std::holds_alternative<phase::Ready>(a.updater.phase));
  // The fake window reports a close in the next frame. That close, not the Later click, puts the
  // new program in place and returns the phase to Idle.
  window_->close_next = true;
  idle();
  EXPECT_TRUE(window_->closed);
  EXPECT_EQ(ut::read_file(inst_dir / exe), "new program");
  EXPECT_TRUE(std::holds_alternative<phase::Idle>(a.updater.phase));
}

class Consent : public AppTest {
 protected:
  // Reads the settings from disk on each call, so a second app starts with the consent and install
  // id the first one saved. The reporting address is on loopback.
  QuorvexApp& make_with_diagnostics() {
    return make({}, false, [&](app::AppDeps& d) {
      auto cfg = qv_diagnostics::service::Config::standard({root_.path / "config", root_.path / "data"},
                                                           "http://127.0.0.1:9");
      const auto s = config::Store(config::Dirs::under(root_.path)).load_settings();
      d.diagnostics = qv_diagnostics::service::Diagnostics::make(cfg, {s.diagnostics, s.install_id});
    });
  }
};

TEST_F(Consent, AskedUntilAnsweredAndSwitchedInTheSettings) {
  {
    QuorvexApp& a = make_with_diagnostics();
    idle();
    EXPECT_TRUE(a.consent_open);
    auto r = idle();
    EXPECT_NE(r.access.find("Help fix bugs in Quorvex"), nullptr) << r.access.dump();
    run(script().key(qv_ui::Key::Escape));
    EXPECT_FALSE(a.consent_open);
    // The setting has three states: no value means not asked or not answered, and only true or
    // false stops the question from coming back.
    EXPECT_FALSE(a.settings.diagnostics.has_value()) << "closing is no answer";
  }
  QuorvexApp& a = make_with_diagnostics();
  idle();
  ASSERT_TRUE(a.consent_open) << "asked again at the next start";
  click("Send anonymous diagnostic data to help fix bugs");
  EXPECT_TRUE(a.consent_choice_on);
  click("Continue");
  EXPECT_FALSE(a.consent_open);
  auto saved = a.store.load_settings();
  EXPECT_EQ(saved.diagnostics, true);
  ASSERT_TRUE(saved.install_id.has_value());
  // The saved id must be the one the running service uses, or the next start would report under a
  // different one.
  EXPECT_EQ(saved.install_id, a.diagnostics->install_id());
  EXPECT_TRUE(a.diagnostics->enabled());
  EXPECT_TRUE(log_->has("anonymous diagnostics turned on"));
  // Switched off in the settings dialog.
  a.settings_open = true;
  click("Send anonymous diagnostic data");
  saved = a.store.load_settings();
  EXPECT_EQ(saved.diagnostics, false);
  // Switching off also removes the id from the saved settings, so none is left there to be handed
  // to the service at the next start.
  EXPECT_FALSE(saved.install_id.has_value());
  EXPECT_FALSE(a.diagnostics->enabled());
  EXPECT_TRUE(log_->has("anonymous diagnostics turned off"));
}

TEST_F(Consent, SettingsDialogChanges) {
  QuorvexApp& a = make();
  idle();
  a.settings_open = true;
  click("System");
  // Read back from the store, not from a.settings, to show that the click is saved at once without
  // closing the dialog; the next line shows it also reached the drawn interface.
  EXPECT_EQ(a.store.load_settings().theme, config::ThemePref::System);
  EXPECT_EQ(h_.context().theme_preference(), qv_ui::ThemePreference::System);
  click("Advanced options and parameters");
  EXPECT_TRUE(a.settings.advanced);
  EXPECT_TRUE(log_->has("shown advanced options and parameters"));
  EXPECT_EQ(a.settings_summary()["advanced"], true);
  a.set_advanced(false);
  EXPECT_TRUE(log_->has("hidden advanced options and parameters"));
  // Check now without an updater: the dialog closes, the update dialog
  // opens on the failure.
  click("Check now");
  EXPECT_FALSE(a.settings_open);
  EXPECT_TRUE(a.updater.show_update_dialog);
  EXPECT_TRUE(std::holds_alternative<phase::CheckFailed>(a.updater.phase));
}

}  // namespace
}  // namespace qv_app::test
