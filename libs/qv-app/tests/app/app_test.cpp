// The application object's frame without a window: start-up state, keys
// and the Esc order, closing with an unsaved workspace, entering
// workspaces, panel widths, toasts and their expiry, and the bars.
#include <fstream>

#include "qv_app/app/modal.hpp"
#include "qv_app/app/overlays.hpp"
#include "qv_ui/toolkit/tokens.hpp"
#include "support/app_fixture.hpp"

namespace qv_app::test {
namespace {

using app::Screen;
using qv_ui::Key;
using qv_ui::Modifiers;

TEST_F(AppTest, HeadlessDepsAndTheFirstFrame) {
  QuorvexApp& a = make();
  EXPECT_EQ(a.store.dirs(), config::Dirs::under(root_.path));
  EXPECT_TRUE(a.auth.has_value());
  EXPECT_FALSE(a.render_state || a.gpu || a.diagnostics || a.updater.updates);
  EXPECT_FALSE(a.native_dialogs);
  EXPECT_EQ(a.screen, Screen::Home);
  EXPECT_EQ(a.about_page, 255);
  EXPECT_FALSE(a.ctx);
  // The sign-in restore runs at once against an address nobody answers.
  EXPECT_TRUE(std::holds_alternative<qv_auth_client::state::Working>(a.auth_state) ||
              std::holds_alternative<qv_auth_client::state::SignedOut>(a.auth_state));
  idle();
  EXPECT_EQ(a.ctx, &h_.context());
  // Without a diagnostics service the consent question never comes; the
  // first start writes no settings file.
  EXPECT_FALSE(a.consent_open);
  EXPECT_FALSE(fs::exists(a.store.settings_path()));
  auto r = idle();
  for (const char* label : {"qv-app-topbar", "qv-app-statusbar", "Back to Home"})
    EXPECT_NE(r.access.find(label), nullptr) << label << "\n" << r.access.dump();
}

TEST_F(AppTest, KeysAndTheEscapeOrder) {
  QuorvexApp& a = make();
  idle();
  // F1 twice in two frames shows and hides the shortcuts window.
  run(script().key(Key::F1));
  EXPECT_TRUE(a.shortcuts_open);
  run(script().key(Key::F1));
  EXPECT_FALSE(a.shortcuts_open);
  // With About and the shortcuts both open, Esc closes About first.
  a.about_page = 0;
  a.shortcuts_open = true;
  run(script().key(Key::Escape));
  EXPECT_EQ(a.about_page, 255);
  EXPECT_TRUE(a.shortcuts_open);
  run(script().key(Key::Escape));
  EXPECT_FALSE(a.shortcuts_open);
  // Ctrl+N from the Sign-in screen, Esc back Home; Esc on Home does nothing.
  a.screen = Screen::SignIn;
  run(script().key(Key::N, Modifiers{.ctrl = true}));
  EXPECT_EQ(a.screen, Screen::NewProject);
  run(script().key(Key::Escape));
  EXPECT_EQ(a.screen, Screen::Home);
  run(script().key(Key::Escape));
  EXPECT_EQ(a.screen, Screen::Home);
  // Esc while a dialog owns it leaves the screen alone.
  a.screen = Screen::Support;
  a.settings_open = true;
  run(script().key(Key::Escape));
  EXPECT_EQ(a.screen, Screen::Support);
  EXPECT_FALSE(a.settings_open) << "the settings modal itself closes on Esc";
  // The workspace handles its own keys.
  ASSERT_TRUE(a.new_workspace("aligners"));
  run(script().key(Key::F1));
  EXPECT_FALSE(a.shortcuts_open);
}

TEST_F(AppTest, EscapeKeepsTheFormWhileACreationRuns) {
  QuorvexApp& a = make(app::AppSeams{.start_thread = refuse_thread});
  idle();
  a.screen = Screen::Support;
  create_job::NewProjectRequest req;
  req.case_id = "A";
  req.alias = "B";
  req.path = root_.path / "x.qvprj";
  a.start_create(req);
  ASSERT_TRUE(a.create_job);
  a.create_job->cancel();
  // The job never started: the first poll reports it and ends the job.
  run(script().key(Key::Escape));
  EXPECT_FALSE(a.create_job);
  EXPECT_EQ(a.new_project.create_error, "the import stopped unexpectedly");
  EXPECT_TRUE(log_->has("cannot create the project: the import stopped unexpectedly code=project-create-failed"));
}

TEST_F(AppTest, ClosingWithUnsavedWorkAsksTheWorkspaceFirst) {
  QuorvexApp& a = make();
  idle();
  ASSERT_TRUE(a.new_workspace("aligners"));
  // Unsaved changes: no saved version is the current one.
  a.workspace->saved_state = nullptr;
  a.workspace->clean_states.clear();
  a.screen = Screen::Home;
  window_->close_next = true;
  idle();
  EXPECT_FALSE(window_->closed);
  EXPECT_EQ(window_->cancels, 1);
  EXPECT_EQ(a.screen, Screen::Workspace);
  EXPECT_TRUE(log_->has("the window was asked to close: the open project is saved first"));
  EXPECT_FALSE(log_->has("the window was asked to close: closing"));
  ASSERT_TRUE(a.workspace->pending_exit.has_value()) << "the workspace asks whether to save";
  // The user answers "don't save": the workspace sends its quit action,
  // the next frame closes without asking again.
  a.workspace->pending_exit.reset();
  a.workspace->actions.push_back(qv_workspace::workspace::WorkspaceAction::of_exit(qv_workspace::workspace::ExitKind::Quit));
  idle();
  EXPECT_TRUE(a.closing);
  EXPECT_FALSE(window_->closed);
  idle();
  EXPECT_TRUE(window_->closed);
  EXPECT_EQ(log_->count("the window was asked to close: closing"), 1u);
  EXPECT_TRUE(a.close_requested());
}

TEST_F(AppTest, CloseIsGrantedAtOnceWithoutAnUnsavedProject) {
  QuorvexApp& a = make();
  idle();
  ASSERT_TRUE(a.new_workspace("aligners"));
  EXPECT_TRUE(a.close_requested()) << "a fresh, unchanged case";
  window_->close_next = true;
  idle();
  EXPECT_TRUE(window_->closed);
  EXPECT_EQ(window_->cancels, 0);
}

TEST_F(AppTest, EnteringWorkspaces) {
  QuorvexApp& a = make();
  idle();
  a.screen = Screen::Support;
  a.enter_workspace("model-builder", std::nullopt, std::nullopt, false);
  EXPECT_EQ(a.screen, Screen::Support);
  EXPECT_FALSE(a.workspace);
  ASSERT_EQ(a.toasts.size(), 1u);
  EXPECT_EQ(a.toasts[0].level, 4);
  EXPECT_NE(a.toasts[0].text.find("model-builder"), std::string::npos) << a.toasts[0].text;
  EXPECT_FALSE(a.new_workspace("no-such-module"));
  // Saved widths reach the workspace, clamped.
  a.settings.menu_width = 10;
  a.settings.inspector_width = 400;
  ASSERT_TRUE(a.new_workspace("aligners"));
  EXPECT_EQ(a.screen, Screen::Workspace);
  const auto want = qv_workspace::panels::PanelWidths::clamped(10, 400);
  EXPECT_EQ(a.workspace->panel_widths.menu, want.menu);
  EXPECT_EQ(a.workspace->panel_widths.inspector, want.inspector);
  a.enter_workspace("aligners", std::nullopt, std::nullopt, true);
  EXPECT_TRUE(a.workspace->read_only);
  // Leaving goes Home and drops the workspace.
  a.workspace->actions.push_back(qv_workspace::workspace::WorkspaceAction::of_exit(qv_workspace::workspace::ExitKind::Home));
  idle();
  EXPECT_EQ(a.screen, Screen::Home);
  EXPECT_FALSE(a.workspace);
}

// Files dropped on the window go to the screen shown for one frame (not
// under a modal); the scan window's queue runs whatever screen is shown.
TEST_F(AppTest, DropsGoToTheScreenShownAndTheScanWindowRunsOnEveryScreen) {
  QuorvexApp& a = make();
  idle();
  const auto id = a.scan_popup->start_command("scan.status", nullptr);
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_TRUE(frames_until([&] { return a.scan_popup->take_result(*id).has_value(); })) << "polled only on New project";

  a.dropped = {"/d/upper.stl"};
  idle();
  EXPECT_TRUE(a.dropped.empty());
  EXPECT_TRUE(a.new_project.scans.empty()) << "Home takes no scans";
  a.screen = Screen::NewProject;
  a.dropped = {"/d/upper.stl", "/d/lower.stl"};
  idle();
  EXPECT_EQ(a.new_project.scans.size(), 2u);
  a.screen = Screen::Support;
  a.dropped = {"/d/log.txt"};
  idle();
  EXPECT_EQ(a.support.attachments, std::vector<fs::path>{"/d/log.txt"});
  a.settings_open = true;
  a.dropped = {"/d/other.txt"};
  idle();
  EXPECT_EQ(a.support.attachments.size(), 1u) << "a modal is over the screen";
  EXPECT_TRUE(a.dropped.empty());
}

// Each attachment's remove button removes that one, and a file dropped or
// chosen again is listed once.
TEST_F(AppTest, TicketAttachmentsRemoveTheOneClickedAndListAFileOnce) {
  QuorvexApp& a = make();
  a.screen = Screen::Support;
  a.dropped = {"/d/a.txt", "/d/b.txt", "/d/a.txt"};
  idle();
  a.dropped = {"/d/c.txt", "/d/b.txt"};
  idle();
  ASSERT_EQ(a.support.attachments, (std::vector<fs::path>{"/d/a.txt", "/d/b.txt", "/d/c.txt"}));
  click_among("Remove", 1, 3);
  idle();
  EXPECT_EQ(a.support.attachments, (std::vector<fs::path>{"/d/a.txt", "/d/c.txt"}));
}

// A full attachment list takes none of the files dropped or chosen beyond
// it and a toast says how many were left out; files already listed, or
// given twice, are not counted.
TEST_F(AppTest, TicketAttachmentsBeyondTheLimitAreToldNotDropped) {
  QuorvexApp& a = make();
  a.screen = Screen::Support;
  const size_t max = screens::SupportState::kMaxAttachments;
  for (size_t i = 0; i + 2 < max; ++i) a.dropped.push_back("/d/f" + std::to_string(i) + ".png");
  idle();
  ASSERT_EQ(a.support.attachments.size(), max - 2);
  EXPECT_TRUE(a.toasts.empty());
  a.dropped = {"/d/f0.png", "/d/x.png", "/d/y.png", "/d/z.png", "/d/w.png", "/d/z.png"};
  idle();
  ASSERT_EQ(a.support.attachments.size(), max);
  EXPECT_EQ(a.support.attachments.back(), fs::path("/d/y.png"));
  ASSERT_EQ(a.toasts.size(), 1u);
  EXPECT_EQ(a.toasts[0].level, 3);
  EXPECT_EQ(a.toasts[0].text, "2 more files were not attached: a ticket takes at most 100 attachments.");
  idle();
  EXPECT_EQ(a.toasts.size(), 1u) << "told once per drop";
  a.dialog_done(dialogs::DialogPurpose::TicketAttachments, {"/d/v.png"});
  EXPECT_EQ(a.support.attachments.size(), max);
  ASSERT_EQ(a.toasts.size(), 2u);
  EXPECT_EQ(a.toasts[1].text, "1 more file was not attached: a ticket takes at most 100 attachments.");
}

// Each listed scan's remove button removes that scan.
TEST_F(AppTest, NewProjectScanRemoveButtonsRemoveTheirOwnScan) {
  QuorvexApp& a = make();
  a.screen = Screen::NewProject;
  a.dropped = {"/d/upper.stl", "/d/lower.stl", "/d/bite.stl"};
  idle();
  ASSERT_EQ(a.new_project.scans.size(), 3u);
  click_among("Remove", 1, 3);
  idle();
  std::vector<fs::path> left;
  for (const auto& e : a.new_project.scans) left.push_back(e.scan_path);
  EXPECT_EQ(left, (std::vector<fs::path>{"/d/upper.stl", "/d/bite.stl"}));
}

TEST_F(AppTest, PanelWidthsAreStoredAsWholeNumbersOnlyWhenTheyChange) {
  QuorvexApp& a = make();
  a.remember_panel_widths(300.4f, 380.6f);
  ASSERT_TRUE(fs::exists(a.store.settings_path()));
  EXPECT_EQ(a.settings.menu_width, 300u);
  EXPECT_EQ(a.settings.inspector_width, 381u);
  const auto stamp = fs::last_write_time(a.store.settings_path());
  fs::remove(a.store.settings_path());
  a.remember_panel_widths(300.2f, 381.4f);  // rounds to what is stored
  EXPECT_FALSE(fs::exists(a.store.settings_path()));
  (void)stamp;
  a.remember_panel_widths(std::nanf(""), 381);
  EXPECT_EQ(a.settings.menu_width, config::stored_width(qv_workspace::panels::PanelWidths::defaults().menu));
  // The Sign-in story side: 420 at 800, about 546.6 at 1280, 820 at 2400.
  EXPECT_EQ(app::sign_in_story_width(800), 420.0f);
  EXPECT_NEAR(app::sign_in_story_width(1280), 546.56f, 0.01f);
  EXPECT_EQ(app::sign_in_story_width(2400), 820.0f);
}

TEST_F(AppTest, LanguagesFromSettings) {
  // A saved "fr": the system's language is used and the file keeps "fr".
  {
    config::Store store(config::Dirs::under(root_.path));
    config::Settings s;
    s.language = "fr";
    store.save_settings(s);
  }
  QuorvexApp& a = make();
  EXPECT_EQ(qv_i18n::current(), qv_i18n::Lang::from_system());
  EXPECT_EQ(a.store.load_settings().language, "fr");
  a.set_language(qv_i18n::Lang::It);
  EXPECT_EQ(qv_i18n::current(), qv_i18n::Lang::It);
  EXPECT_EQ(a.store.load_settings().language, "it");
  auto r = idle();
  EXPECT_NE(r.access.find("Torna alla Home"), nullptr) << "the bar's texts follow in the next frame";
  a.set_language(qv_i18n::Lang::En);
}

TEST_F(AppTest, ToastsLiveSixOrTwelveSeconds) {
  QuorvexApp& a = make();
  // Without a window context the time is 0.
  a.toast(4, "e");
  a.toast(3, "w");
  EXPECT_EQ(a.toasts[0].expires_at, 12.0);
  EXPECT_EQ(a.toasts[1].expires_at, 6.0);
  a.toasts.clear();
  idle();
  // The headless clock moves one frame period per frame; run to 10 s.
  while (h_.context().input_time() < 10.0 - 1e-9) idle();
  const double t0 = a.ui_time();
  a.toast(4, "error");
  a.toast(3, "warning");
  a.toast(3, "warning");  // equal texts are both kept
  ASSERT_EQ(a.toasts.size(), 3u);
  EXPECT_DOUBLE_EQ(a.toasts[0].expires_at, t0 + 12);
  EXPECT_DOUBLE_EQ(a.toasts[1].expires_at, t0 + 6);
  auto r = idle();
  EXPECT_TRUE(r.repaint_after && *r.repaint_after <= std::chrono::milliseconds(500));
  while (a.ui_time() < t0 + 6 - 1e-9) idle();
  EXPECT_EQ(a.toasts.size(), 1u) << "the warnings are gone at +6 s";
  while (a.ui_time() < t0 + 12 - 0.02) idle();
  EXPECT_EQ(a.toasts.size(), 1u);
  while (a.ui_time() < t0 + 12 - 1e-9) idle();
  EXPECT_TRUE(a.toasts.empty());
  // With no toasts nothing asks for a repaint.
  EXPECT_FALSE(idle().repaint_after);
}

TEST_F(AppTest, ToastLooksAndTheNewestLowest) {
  QuorvexApp& a = make();
  idle();
  const auto& p = qv_ui::theme::ctx_colors(h_.context());
  EXPECT_EQ(overlays::level_look(p, 4).icon, "\uE4F8");
  EXPECT_EQ(overlays::level_look(p, 4).accent, p.status_danger);
  EXPECT_EQ(overlays::level_look(p, 1).accent, p.select_blue);
  a.toast(1, "first");
  a.toast(2, "second");
  a.toast(4, "third");
  auto r = idle();
  const auto* first = r.access.find("first");
  const auto* third = r.access.find("third");
  ASSERT_TRUE(first && third);
  EXPECT_LT(first->rect.max.y, third->rect.min.y);
  EXPECT_FLOAT_EQ(third->rect.max.y, display_.y - 52) << "8 points above the 44-point offset";
  EXPECT_FLOAT_EQ(third->rect.max.x, display_.x - 24);
  // Its accent bar is drawn in the danger colour.
  bool bar = false;
  for (const auto& op : r.paint)
    bar |= op.kind == qv_ui::harness::PaintOp::Kind::Line && op.color == p.status_danger && op.width == 3;
  EXPECT_TRUE(bar);
}

TEST_F(AppTest, TopBarNavigationAndStatusBar) {
  QuorvexApp& a = make();
  idle();
  click("Support");
  EXPECT_EQ(a.screen, Screen::Support);
  auto r = idle();
  EXPECT_EQ(r.access.find("qv-app-statusbar"), nullptr) << "the status bar is on Home only";
  click("Back to Home");
  EXPECT_EQ(a.screen, Screen::Home);
  r = idle();
  EXPECT_NE(r.access.find("Not signed in: working offline on local projects."), nullptr);
  a.settings.advanced = true;
  r = idle();
  EXPECT_NE(r.access.find("renderer not available"), nullptr);
  // The settings button opens the settings dialog.
  click("Settings");
  EXPECT_TRUE(a.settings_open);
}

TEST_F(AppTest, TopBarControlsTakeAPressHeldOverFrames) {
  // The window gives a press frames of its own before the release comes.
  QuorvexApp& a = make();
  idle();
  const auto held_click = [&](std::string_view label) {
    idle();
    const auto f = idle();
    const qv_ui::AccessNode* n = f.access.find(label);
    ASSERT_NE(n, nullptr) << label;
    run(script().move_to(n->rect.center()).idle().press().idle(2).release().idle());
  };
  held_click("Support");
  ASSERT_EQ(a.screen, Screen::Support);
  held_click("Back to Home");
  EXPECT_EQ(a.screen, Screen::Home);
  held_click("Settings");
  EXPECT_TRUE(a.settings_open);
}

TEST_F(AppTest, ShortcutsWindowEndsWhereItsDragIsReleased) {
  // A busy window delivers a drag's last motion with its release: the
  // window lands where the pointer let go, not one step short.
  QuorvexApp& a = make();
  a.shortcuts_open = true;
  idle();
  const auto before = idle();
  const qv_ui::AccessNode* n = before.access.find("qv-shortcuts");
  ASSERT_NE(n, nullptr);
  const qv_ui::Rect win = n->rect;
  const qv_ui::Vec2 grab{win.min.x + 60, win.min.y + 24};
  run(script().move_to(grab).press().move_to({grab.x - 40, grab.y + 30}).move_to({grab.x - 80, grab.y + 60})
          .release_at({grab.x - 400, grab.y + 300}).idle(2));
  const auto after = idle();
  n = after.access.find("qv-shortcuts");
  ASSERT_NE(n, nullptr);
  EXPECT_NEAR(n->rect.min.x, win.min.x - 400, 1);
  EXPECT_NEAR(n->rect.min.y, win.min.y + 300, 1);
}

TEST_F(AppTest, NoticesScrollSidewaysWhereverTheyAreScrolled) {
  // Only the rows in view are laid out, yet the sideways extent is that of
  // the widest row wherever it lies.
  QuorvexApp& a = make();
  a.about_page = 2;
  idle();
  auto r = idle();
  const qv_ui::AccessNode* area = r.access.find("qv-about-notices");
  ASSERT_NE(area, nullptr) << r.access.dump();
  const qv_ui::Rect view = area->rect;
  const auto left_edge = [&](const qv_ui::AccessRecord& t) {
    // The dialog's own rows, not those of Home behind it.
    float x = 1e9f;
    bool in_dialog = false;
    for (const auto& n : t.nodes()) {
      in_dialog |= n.role == qv_ui::Role::Window && n.label == "qv-about";
      if (in_dialog && n.role == qv_ui::Role::Label && n.rect.center().y > view.min.y && n.rect.center().y < view.max.y)
        x = std::min(x, n.rect.min.x);
    }
    return x;
  };
  // As far right as it goes at the top; then further down (to the end),
  // kept there and as far right again: the same place each time.
  run(script().move_to(view.center()).wheel({-1000, 0}).idle(2));
  r = idle();
  const float right = left_edge(r.access);
  ASSERT_LT(right, view.min.x - 60) << "the notices scroll sideways at the top";
  for (const float down : {-400.0f, -4000.0f, -100000.0f}) {
    run(script().move_to(view.center()).wheel({0, down}).idle(2));
    r = idle();
    EXPECT_FLOAT_EQ(left_edge(r.access), right) << "the sideways place is kept further down";
    run(script().move_to(view.center()).wheel({-1000, 0}).idle(2));
    r = idle();
    EXPECT_FLOAT_EQ(left_edge(r.access), right) << "and goes no further";
  }
}

TEST_F(AppTest, SignedInChipAndItsMenu) {
  QuorvexApp& a = make();
  a.auth.reset();
  a.auth_state = qv_auth_client::state::SignedIn{{"sub", "ada@example.com", ""}};
  idle();
  auto r = idle();
  const auto* chip = r.access.find("Account and settings");
  ASSERT_NE(chip, nullptr) << r.access.dump();
  EXPECT_EQ(chip->role, qv_ui::Role::Button);
  const qv_ui::Rect chip_rect = chip->rect;
  // An empty name shows the e-mail, with its first letter as the initials.
  bool mail = false, initial = false;
  for (const auto& op : r.paint) {
    mail |= op.kind == qv_ui::harness::PaintOp::Kind::Text && op.text == "ada@example.com";
    initial |= op.kind == qv_ui::harness::PaintOp::Kind::Text && op.text == "A";
  }
  EXPECT_TRUE(mail && initial);
  run(script().click(chip_rect.center()));
  r = idle();
  ASSERT_NE(r.access.find("qv-account-menu"), nullptr) << r.access.dump();
  // Without a client, "Sign out" only closes the menu.
  click("\uE42A  Sign out");
  EXPECT_EQ(idle().access.find("qv-account-menu"), nullptr);
  EXPECT_TRUE(std::holds_alternative<qv_auth_client::state::SignedIn>(a.auth_state));
  // The licence item opens About on page 0.
  run(script().click(chip_rect.center()));
  click("\uE604  Licence and notices");
  EXPECT_EQ(a.about_page, 0);
}

TEST_F(AppTest, ModalsTakeTheInputOfTheScreenUnderThem) {
  QuorvexApp& a = make();
  idle();
  a.about_page = 0;
  auto r = idle();
  const auto* support = r.access.find("Support");
  ASSERT_NE(support, nullptr);
  run(script().click(support->rect.center()));
  EXPECT_EQ(a.screen, Screen::Home) << "a click on the bar under the About dialog does nothing";
  EXPECT_EQ(a.about_page, 255) << "but closes the dialog (a click outside it)";
}

}  // namespace
}  // namespace qv_app::test

namespace qv_app::test {
namespace {

TEST(Addresses, OnlyWebMailAndFileAddressesAreOpened) {
  for (const char* ok : {"https://docs.quorvex.app/x", "HTTP://a", "mailto:support@quorvex.com", "file:///tmp/a.zip"})
    EXPECT_TRUE(app::url_allowed(ok)) << ok;
  for (const char* bad : {"javascript:alert(1)", "/etc/passwd", "-e x", "ftp://h/f", "", "https://a\nb", "smb://h/s"})
    EXPECT_FALSE(app::url_allowed(bad)) << bad;
}

}  // namespace
}  // namespace qv_app::test

#include "qv_app/control/quorvex.hpp"

namespace qv_app::test {
namespace {

TEST_F(AppTest, WithoutADiagnosticsServiceTheBridgeAnswersFromTheSettings) {
  QuorvexApp& a = make();
  if (a.diagnostics) GTEST_SKIP() << "the headless object has a diagnostics service";
  control::QuorvexLink link(a);
  a.settings.diagnostics.reset();
  a.settings.install_id.reset();
  EXPECT_EQ(link.diagnostics_status(),
            (qv_json::Value{{"enabled", nullptr}, {"endpoint", nullptr}, {"install_id", nullptr}, {"pending", 0}}));
  a.settings.diagnostics = false;
  a.settings.install_id = "id-1";
  EXPECT_EQ(link.diagnostics_status(),
            (qv_json::Value{{"enabled", false}, {"endpoint", nullptr}, {"install_id", "id-1"}, {"pending", 0}}));
  auto send = link.diagnostics_send();
  ASSERT_FALSE(send.has_value());
  EXPECT_EQ(send.error(), "diagnostics are off in this app");
}

}  // namespace
}  // namespace qv_app::test
