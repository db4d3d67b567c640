// The four screens driven through the application object in the
// toolkit's headless harness: what they show and what their clicks do.
#include <gtest/gtest.h>

#include <set>

#include "fixture.hpp"
#include "qv_app/app/app.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_ui/toolkit/theme.hpp"

namespace qv_app::screens {
namespace {

using qv_ui::Vec2;
using qv_ui::harness::Script;
namespace st = qv_auth_client::state;

struct AppHarness {
  testing::TempDir dir;
  std::shared_ptr<app::HeadlessWindow> window = std::make_shared<app::HeadlessWindow>();
  std::unique_ptr<QuorvexApp> app;
  qv_ui::harness::Headless h;
  Vec2 size{1600, 1400};  // tall enough for every card without scrolling

  AppHarness() {
    app = std::make_unique<QuorvexApp>(app::AppDeps::headless(dir.path()), window);
    // The theme and fonts go in before the first frame: the font atlas is
    // locked inside one.
    qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
    app->ctx = &h.context();
    testing::english();
    app->settings.diagnostics = false;  // no consent question over the screens
    app->consent_open = false;
  }
  qv_ui::harness::FrameResult frame(const qv_ui::FrameInput& in) {
    auto r = h.frame(in, [&](qv_ui::Ui& ui) { app->show(ui); });
    window->end_frame();
    return r;
  }
  qv_ui::harness::FrameResult idle() { return frame(Script(size).idle().frames()[0]); }
  // Clicks the centre of the first node with this label; false when absent.
  bool click(std::string_view label) {
    const auto shown = idle();
    const auto* n = shown.access.find(label);
    if (!n) return false;
    Script script(size);
    script.click(n->rect.center()).idle();
    for (const auto& f : script.frames()) frame(f);
    return true;
  }
  static bool painted(const qv_ui::harness::FrameResult& r, std::string_view text) {
    for (const auto& op : r.paint)
      if (op.kind == qv_ui::harness::PaintOp::Kind::Text && op.text.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST(ScreensHome, ButtonsAndModuleCardsSwitchScreens) {
  AppHarness t;
  auto shown = t.idle();
  EXPECT_TRUE(AppHarness::painted(shown, "Good ")) << shown.access.dump();
  EXPECT_TRUE(AppHarness::painted(shown, "1 installed, 4 on the way"));
  EXPECT_TRUE(AppHarness::painted(shown, "No projects yet."));
  EXPECT_TRUE(AppHarness::painted(shown, "Not signed in"));
  // A half-filled form survives New project.
  t.app->new_project.case_id = "AL-1";
  t.app->new_project.module = "other";
  ASSERT_TRUE(t.click("Open Aligners"));
  EXPECT_EQ(t.app->screen, app::Screen::NewProject);
  EXPECT_EQ(t.app->new_project.module, "aligners");
  EXPECT_EQ(t.app->new_project.case_id, "AL-1");
  t.app->screen = app::Screen::Home;
  ASSERT_TRUE(t.click("Notify me Splint"));
  EXPECT_EQ(t.app->screen, app::Screen::Home);
  ASSERT_FALSE(t.app->toasts.empty());
  EXPECT_EQ(t.app->toasts.back().text, "Noted. Quorvex will tell you when this module is available.");
  ASSERT_TRUE(t.click("New project"));
  EXPECT_EQ(t.app->screen, app::Screen::NewProject);
}

TEST(ScreensHome, RecentCardsMarkMissingFilesAndForget) {
  AppHarness t;
  const auto gone = t.dir.path() / "gone.qvprj";
  t.app->recent.touch(gone, "aligners", config::now_unix() - 90000);
  t.idle();
  // The check runs on its own thread; the badge follows within frames.
  ASSERT_TRUE(testing::eventually([&] { return AppHarness::painted(t.idle(), "File missing"); }));
  EXPECT_TRUE(AppHarness::painted(t.idle(), "Yesterday"));
  ASSERT_TRUE(t.click("gone.qvprj"));
  ASSERT_FALSE(t.app->toasts.empty());
  EXPECT_NE(t.app->toasts.back().text.find("is no longer there"), std::string::npos);
  EXPECT_EQ(t.app->recent.items.size(), 1u);
  // A secondary click opens the card's menu, whose one item forgets the
  // entry and saves the list.
  const auto frame = t.idle();
  const auto* n = frame.access.find("gone.qvprj");
  ASSERT_NE(n, nullptr);
  Script script(t.size);
  script.click(n->rect.center(), qv_ui::MouseButton::Secondary).idle();
  for (const auto& f : script.frames()) t.frame(f);
  EXPECT_EQ(t.app->recent.items.size(), 1u);
  ASSERT_TRUE(t.click("Remove from recent projects"));
  EXPECT_TRUE(t.app->recent.items.empty());
  EXPECT_TRUE(t.app->store.load_recent().items.empty());
  EXPECT_FALSE(t.app->recent_menu);
}

TEST(ScreensSignIn, FormsFollowTheStateAndTheCountdownRuns) {
  AppHarness t;
  t.app->screen = app::Screen::SignIn;
  auto shown = t.idle();
  EXPECT_TRUE(AppHarness::painted(shown, "Sign in to Quorvex"));
  t.app->auth_state = st::Waiting{"http://127.0.0.1:9/authorize?client_id=quorvex-desktop&state=x"};
  t.app->sign_in_started.reset();
  shown = t.idle();
  EXPECT_TRUE(AppHarness::painted(shown, "05:00"));
  EXPECT_TRUE(AppHarness::painted(shown, "We opened 127.0.0.1:9."));
  ASSERT_TRUE(t.app->sign_in_started);
  *t.app->sign_in_started -= 250;
  EXPECT_TRUE(AppHarness::painted(t.idle(), "00:49") || AppHarness::painted(t.idle(), "00:50"));
  ASSERT_TRUE(t.click("Copy sign-in link"));
  EXPECT_EQ(t.window->clipboard, "http://127.0.0.1:9/authorize?client_id=quorvex-desktop&state=x");
  EXPECT_EQ(t.app->toasts.back().text, "Sign-in link copied. Paste it into your browser.");

  t.app->auth_state = st::SignedIn{{"sub", "ada@lab.example", "Ada Byron King"}};
  shown = t.idle();
  EXPECT_TRUE(AppHarness::painted(shown, "You're signed in, Ada."));
  EXPECT_TRUE(AppHarness::painted(shown, "4 coming soon"));
  ASSERT_TRUE(t.click("Continue to Quorvex"));
  EXPECT_EQ(t.app->screen, app::Screen::Home);

  t.app->screen = app::Screen::SignIn;
  t.app->auth_state = st::Error{qv_auth_client::AuthError{qv_auth_client::AuthErrorCode::Clock, "skew"}};
  shown = t.idle();
  EXPECT_TRUE(AppHarness::painted(shown, "The clock of this computer looks wrong"));
  EXPECT_FALSE(AppHarness::painted(shown, "skew"));
  EXPECT_TRUE(AppHarness::painted(shown, "Sign-in server: http://127.0.0.1:9"));
}

TEST(ScreensNewProject, CreateShowsRequiredMarksAndBanners) {
  AppHarness t;
  t.app->screen = app::Screen::NewProject;
  t.app->new_project.case_id = "AL-2026-0001";
  ASSERT_TRUE(t.click("Create project"));
  EXPECT_TRUE(t.app->new_project.show_required);
  EXPECT_FALSE(t.app->create_job);
  auto shown = t.idle();
  EXPECT_TRUE(AppHarness::painted(shown, "Required"));
  EXPECT_TRUE(AppHarness::painted(shown, "AL-2026-0001.qvprj"));
  t.app->new_project.failures = {"a.stl: the file cannot be read.", "b.stl: x", "c.stl: y"};
  shown = t.idle();
  EXPECT_TRUE(AppHarness::painted(shown, "No project was created: none of the scans could be imported."));
  EXPECT_TRUE(AppHarness::painted(shown, "c.stl: y"));
  // A dropped STL is listed and probed; a dropped text file is not.
  const std::vector<std::filesystem::path> drops{std::filesystem::path(QV_SOURCE_DIR) / "samples" / "arch-upper.stl",
                                                 t.dir.path() / "notes.txt"};
  t.h.frame(Script(t.size).idle().frames()[0], [&](qv_ui::Ui& ui) {
    t.app->poll_background(ui.ctx());
    new_project_ui(*t.app, ui, {drops, true});
  });
  ASSERT_EQ(t.app->new_project.scans.size(), 1u);
  ASSERT_TRUE(testing::eventually([&] {
    t.app->new_project.poll_probes();
    return !t.app->new_project.probing();
  }));
  shown = t.idle();
  EXPECT_TRUE(AppHarness::painted(shown, "47,880 triangles · mm")) << shown.access.dump();
  EXPECT_TRUE(AppHarness::painted(shown, "Placeholder arch for arch-upper.stl."));

  // Filled in, Create hands the request to project creation.
  t.app->new_project.failures.clear();
  t.app->new_project.alias = " PAT-07 ";
  ASSERT_TRUE(t.click("Create project"));
  ASSERT_TRUE(testing::eventually([&] {
    t.idle();
    return t.app->screen == app::Screen::Workspace || !t.app->new_project.create_error.value_or("").empty();
  }));
  // Creation itself belongs to the application core; what it answers
  // shows here: the Workspace, or the banner with its reason.
  if (t.app->screen != app::Screen::Workspace) {
    const auto reason = *t.app->new_project.create_error;
    EXPECT_TRUE(AppHarness::painted(t.idle(), "The project could not be created: " + reason));
    EXPECT_EQ(t.app->new_project.alias, " PAT-07 ");  // the form is kept for another try
  } else {
    EXPECT_TRUE(std::filesystem::exists(t.app->store.dirs().projects / "AL-2026-0001_PAT-07.qvprj"));
  }
}

TEST(ScreensSupport, SearchFiltersLinksAndSendNeedsFields) {
  AppHarness t;
  t.app->screen = app::Screen::Support;
  auto shown = t.idle();
  EXPECT_TRUE(AppHarness::painted(shown, "Printing and export"));
  EXPECT_TRUE(AppHarness::painted(shown, "Anonymous diagnostics are off."));
  t.app->support.search = "zzz";
  shown = t.idle();
  EXPECT_FALSE(AppHarness::painted(shown, "Printing and export"));
  EXPECT_TRUE(AppHarness::painted(shown, "Nothing in the manual matches this search."));
  ASSERT_TRUE(t.click("Send ticket"));
  EXPECT_TRUE(t.app->support.attempted);
  EXPECT_FALSE(t.app->support.sending);
  EXPECT_TRUE(AppHarness::painted(t.idle(), "Required"));
  ASSERT_TRUE(t.click("Copy system info"));
  EXPECT_EQ(t.window->clipboard, t.app->system_info.to_text());
  t.app->support.outcome = support_client::outcome::Unavailable{};
  shown = t.idle();
  EXPECT_TRUE(AppHarness::painted(shown, "Ticket service not available yet"));
  ASSERT_TRUE(t.click("Email us"));
  ASSERT_FALSE(t.window->opened.empty());
  EXPECT_TRUE(t.window->opened.back().starts_with("mailto:support@quorvex.app?subject=%5Baligners-staging%5D"));
}


// The frame's hover texts are shown: the pointer resting on the language
// switch brings up "Interface language" and the record keeps it.
TEST(ScreensHome, LanguageSwitchShowsItsHoverText) {
  AppHarness t;
  t.size = {1280, 800};
  auto shown = t.idle();
  const qv_ui::AccessNode* en = shown.access.find("EN");
  ASSERT_TRUE(en);
  Script rest(t.size);
  rest.move_to(en->rect.center()).idle(30);
  for (const auto& f : rest.frames()) shown = t.frame(f);
  const qv_ui::AccessNode* tip = shown.access.find("Interface language");
  ASSERT_TRUE(tip) << shown.access.dump();
  EXPECT_EQ(tip->role, qv_ui::Role::Label);
  EXPECT_TRUE(AppHarness::painted(shown, "Interface language"));
  EXPECT_NE(shown.access.dump().find("tip \"Interface language\""), std::string::npos);
}

// At the smallest window the screens scroll: every control can be brought
// into view by the wheel, and nothing of New project lies over its footer.
TEST(ScreensAtTheSmallestWindow, EveryControlScrollsIntoViewAndTheFooterStaysClear) {
  struct Case {
    app::Screen screen;
    const char* scroll;
  };
  for (const Case c : {Case{app::Screen::NewProject, "qv-np-scroll"}, Case{app::Screen::Support, "qv-support-scroll"},
                       Case{app::Screen::Home, "qv-home-scroll"}}) {
    AppHarness t;
    t.size = {1280, 800};
    t.app->screen = c.screen;
    t.idle();
    auto shown = t.idle();
    const qv_ui::AccessNode* area = shown.access.find(c.scroll);
    ASSERT_TRUE(area) << c.scroll;
    const qv_ui::Rect view = area->rect;
    EXPECT_LE(view.max.y, 800);
    if (c.screen == app::Screen::NewProject) {
      EXPECT_EQ(view.max.y, 800 - 84) << "the form ends where the footer begins";
      for (const char* b : {"Create project", "Cancel", "Change location"}) {
        const qv_ui::AccessNode* n = shown.access.find(b);
        ASSERT_TRUE(n) << b;
        EXPECT_GE(n->rect.min.y, view.max.y) << b << " is in the footer";
        EXPECT_LE(n->rect.max.y, 800) << b;
      }
    }
    // The controls inside the area, by label (at the start the content
    // begins in view: what lies above it is the top bar): each must be seen
    // whole in the view at some scroll position.
    const std::set<std::string> footer{"Create project", "Cancel", "Change location"};
    auto controls = [&](const qv_ui::harness::FrameResult& f) {
      std::vector<const qv_ui::AccessNode*> out;
      for (const auto& n : f.access.nodes()) {
        const bool control = n.role == qv_ui::Role::Button || n.role == qv_ui::Role::TextField ||
                             n.role == qv_ui::Role::Link || n.role == qv_ui::Role::RadioButton ||
                             n.role == qv_ui::Role::CheckBox;
        if (control && !n.label.empty() && !(c.screen == app::Screen::NewProject && footer.contains(n.label)))
          out.push_back(&n);
      }
      return out;
    };
    std::set<std::string> unseen;
    for (const auto* n : controls(shown))
      if (n->rect.min.y >= view.min.y && n->rect.max.y > view.max.y) unseen.insert(n->label);
    for (int step = 0; step < 40 && !unseen.empty(); ++step) {
      Script wheel(t.size);
      wheel.move_to({view.min.x + 20, view.center().y}).wheel({0, -2}).idle();
      for (const auto& f : wheel.frames()) t.frame(f);
      shown = t.idle();
      for (const auto* n : controls(shown))
        if (n->rect.min.y >= view.min.y && n->rect.max.y <= view.max.y) unseen.erase(n->label);
    }
    EXPECT_TRUE(unseen.empty()) << c.scroll << ": never scrolled into view: " << *unseen.begin();
    if (c.screen == app::Screen::Support) {
      // Send, now in view, answers a click.
      const qv_ui::AccessNode* send = shown.access.find("Send ticket");
      ASSERT_TRUE(send);
      EXPECT_LE(send->rect.max.y, view.max.y);
      Script click(t.size);
      click.click(send->rect.center()).idle();
      for (const auto& f : click.frames()) t.frame(f);
      EXPECT_TRUE(t.app->support.attempted);
    }
  }
}

}  // namespace
}  // namespace qv_app::screens

