// Each screen rendered offscreen (EGL, Mesa's llvmpipe) in the dark and
// the light theme and compared with the committed images, kept per
// renderer; QV_UPDATE_GOLDENS=1 rewrites them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "fixture.hpp"
#include "qv_app/app/app.hpp"
#include "qv_app/screens/home.hpp"
#include "qv_project/write.hpp"
#include "qv_ui/core/gl_renderer.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_ui/harness/image.hpp"
#include "qv_ui/harness/offscreen.hpp"
#include "qv_ui/toolkit/theme.hpp"

namespace qv_app::screens {
namespace {

namespace fs = std::filesystem;
using qv_ui::harness::Offscreen;
// On an image of 1280 x 800, which is 1,024,000 pixels, a share of 0.002 is 2048 pixels.
constexpr qv_ui::harness::Tolerance kTolerance{.channel = 3, .share = 0.002};
constexpr uint32_t kW = 1280, kH = 800;

// Stands in for values that differ from machine to machine, which would otherwise change the
// rendered text.
SystemInfo fixed_info() {
  SystemInfo s;
  s.version = "0.1.0";
  s.build = "dev";
  s.os = "Debian GNU/Linux 12 (bookworm), x86_64";
  s.memory = std::pair{31.3, 17.4};
  s.logs = "/var/lib/quorvex/logs";
  return s;
}

TEST(ScreensGolden, EveryScreenDarkAndLight) {
  testing::english();
  // Monday 5 January 2026, 09:30 UTC, read in UTC.
  setenv("TZ", "UTC", 1);
  // Makes the C library read the changed TZ, so local times come out the same on every machine.
  tzset();
  home::set_wall_clock(1767605400);
  struct Case {
    const char* name;
    app::Screen screen;
  } cases[] = {{"home", app::Screen::Home},
               {"sign-in", app::Screen::SignIn},
               {"new-project", app::Screen::NewProject},
               {"support", app::Screen::Support}};
  for (qv_ui::ThemePreference mode : {qv_ui::ThemePreference::Dark, qv_ui::ThemePreference::Light}) {
    // One target serves all four screens of a theme, while the app, the UI context and the
    // renderer are made anew for each screen.
    auto gl = Offscreen::create({.width = kW, .height = kH, .samples = 4});
    ASSERT_TRUE(gl.has_value()) << gl.error().message();
    for (const auto& c : cases) {
      const std::string name = std::string(c.name) + (mode == qv_ui::ThemePreference::Dark ? "-dark" : "-light");
      // A fixed folder: the Home screen shows the projects folder.
      const fs::path root = fs::temp_directory_path() / "qv-screens-golden";
      std::error_code ec;
      // Removes what an earlier case or an interrupted run left behind. The error code keeps a
      // failed removal from throwing.
      fs::remove_all(root, ec);
      auto window = std::make_shared<app::HeadlessWindow>();
      QuorvexApp app(app::AppDeps::headless(root), window);
      // Set again after the app is built, so the language of the frames does not depend on what
      // construction did.
      testing::english();
      app.settings.diagnostics = false;
      app.system_info = fixed_info();
      app.new_project.folder = "/srv/cases";
      app.new_project.case_id = "AL-2026-0001";
      app.screen = c.screen;
      // Stays empty except for Home, and so also decides below whether to wait for a thumbnail.
      std::optional<fs::path> thumb_project;
      if (c.screen == app::Screen::Home) {
        // One recent project whose file holds a thumbnail, touched yesterday.
        auto pr = qv_project::Project::make({"0.1.0", "test"}, "2026-01-04T09:00:00Z",
                                            qv_case::CaseState(qv_case::Case::make("")));
        // Every byte starts at 255, and the loop writes only the first three of each pixel, so the
        // image stays opaque. Red runs from 40 to 135 and green from 60 to 186, both within a
        // byte.
        qv_ui::harness::Image img{96, 64, std::vector<uint8_t>(96 * 64 * 4, 255)};
        for (uint32_t y = 0; y < 64; ++y)
          for (uint32_t x = 0; x < 96; ++x) {
            uint8_t* px = &img.rgba[(size_t(y) * 96 + x) * 4];
            px[0] = static_cast<uint8_t>(40 + x), px[1] = static_cast<uint8_t>(60 + 2 * y), px[2] = 160;
          }
        pr.thumbnail = *qv_ui::harness::encode_png(img);
        thumb_project = root / "AL-2026-0001_PAT-07.qvprj";
        // The folder was removed above and has to exist before the project can be saved into it.
        fs::create_directories(root);
        ASSERT_TRUE(qv_project::save(*thumb_project, pr));
        // 90000 seconds are 25 hours, just over one day of 86400.
        app.recent.touch(*thumb_project, "aligners", config::now_unix() - 90000);
      }
      qv_ui::harness::Headless h;
      qv_ui::theme::install(h.context(), mode);
      app.ctx = &h.context();
      auto renderer = qv_ui::UiRenderer::create(h.context());
      ASSERT_TRUE(renderer.has_value());
      // The state is put back after each show, so the next frame starts signed out whatever this
      // one did.
      auto build = [&](qv_ui::Ui& ui) {
        app.show(ui);
        app.auth_state = qv_auth_client::state::SignedOut{};  // what the sign-in stand-in reports
      };
      qv_ui::harness::Script script(qv_ui::Vec2{float(kW), float(kH)});
      script.idle();
      // One idle input is reused for every frame, so the number of frames drawn while waiting
      // brings no new input.
      const qv_ui::FrameInput in = script.frames()[0];
      (*gl)->bind();
      h.frame(in, build);
      if (thumb_project) {
        // Keeps drawing frames until the thumbnail has become a texture, for about 10 seconds at
        // most. Until then the result may be null or hold another state, and an image taken too
        // early would lack the picture.
        ASSERT_TRUE(testing::eventually([&] {
          h.frame(in, build);
          auto* t = app.thumbnails.thumbnail(*thumb_project, {});
          return t && std::holds_alternative<qv_ui::TextureId>(*t);
        }));
      }
      ImDrawData* data = nullptr;
      // The draw data comes from one more frame after the wait, so it includes the finished
      // thumbnail.
      h.frame(in, build, &data);
      (*gl)->clear({0, 0, 0, 1});
      (*renderer)->render(data);
      auto img = (*gl)->read();
      ASSERT_TRUE(img.has_value());
      // Releases the renderer while the UI context and the GL target it was used with still exist;
      // the pixels have already been read.
      renderer->reset();
      // The actual image is written before any comparison, so it is there to look at when the
      // comparison fails.
      ASSERT_TRUE(qv_ui::harness::write_png(*img, fs::current_path() / (name + ".png")).has_value());
      const fs::path gdir = fs::path(QV_TEST_DATA_DIR) / "golden" / (*gl)->golden_key();
      const fs::path golden = gdir / (name + ".png");
      // Only the exact value "1" rewrites the golden images, and the comparison is then left out
      // for that screen.
      if (const char* u = std::getenv("QV_UPDATE_GOLDENS"); u && std::string(u) == "1") {
        fs::create_directories(gdir);
        ASSERT_TRUE(qv_ui::harness::write_png(*img, golden).has_value());
        continue;
      }
      // An empty key would point at the golden folder itself, so it counts as having no image. The
      // skip returns from the whole test, not just from this case.
      if ((*gl)->golden_key().empty() || !fs::exists(golden))
        GTEST_SKIP() << "no golden image for the renderer \"" << (*gl)->renderer() << "\"";
      auto want = qv_ui::harness::read_png(golden);
      ASSERT_TRUE(want.has_value());
      const auto d = qv_ui::harness::compare(*img, *want, kTolerance);
      std::printf("%s: %llu pixels beyond the tolerance\n", name.c_str(), static_cast<unsigned long long>(d.beyond));
      // An expectation, so one differing screen does not keep the remaining ones from being
      // compared.
      EXPECT_TRUE(d.within(kTolerance)) << name << ": " << d.beyond << " pixels beyond";
    }
  }
  // Lifts the fixed time, which is shared by the process and would otherwise carry over into later
  // tests.
  home::set_wall_clock(std::nullopt);
  std::error_code ec;
  fs::remove_all(fs::temp_directory_path() / "qv-screens-golden", ec);
}

}  // namespace
}  // namespace qv_app::screens
