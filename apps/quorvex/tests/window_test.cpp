// quorvex in a real window under an Xvfb of its own: it starts, shows the
// Home frame (screenshot checked with pngcheck and against the golden
// image), and exits 0 when the window is closed as a window manager closes
// it (WM_DELETE_WINDOW).
#include <algorithm>
#include <gtest/gtest.h>
#include <X11/Xatom.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "qv_app/logging/logging.hpp"
#include "qv_ui/harness/image.hpp"
#include "qv_ui/harness/offscreen.hpp"
#include "qv_ui/harness/xserver.hpp"
#include "qv_ui/platform/child.hpp"
#include "run_quorvex.hpp"
#include "window_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Window, StartsShowsHomeAndClosesWithStatusZero) {
  if (!qv_ui::harness::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  auto xdotool = qv_ui::harness::find_program("xdotool");
  auto import = qv_ui::harness::find_program("import");
  auto pngcheck = qv_ui::harness::find_program("pngcheck");
  ASSERT_TRUE(xdotool && import && pngcheck) << "xdotool, imagemagick and pngcheck come with scripts/setup.sh";

  const fs::path root = fs::temp_directory_path() / ("quorvex-window-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "home");
  fs::create_directories(root / "run");
  auto server = qv_ui::harness::XServer::start(1600, 960);
  ASSERT_TRUE(server.has_value()) << server.error().message();
  const std::string display = (*server)->display();

  auto env = quorvex_test::base_env(root);
  env.push_back("DISPLAY=" + display);
  env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
  env.push_back("QV_LOG=info,qv_app::app=debug");
  auto child = quorvex_test::start({}, env);
  ASSERT_GT(child.pid, 0);
  const fs::path log = root / "home/.local/share/quorvex/logs" /
                       qv_app::logging::file_name(std::chrono::system_clock::now());
  const bool shown = quorvex_test::wait_for_text(log, "DEBUG qv_app::app: first frame after", 30s);
  if (!shown) {
    auto e = quorvex_test::finish(child, 1s);
    FAIL() << "no first frame\n" << e.err;
  }

  setenv("DISPLAY", display.c_str(), 1);
  auto found = qv_ui::run_child(*xdotool, {"search", "--sync", "--name", "^Quorvex$"});
  ASSERT_TRUE(found && found->exit_code == 0);
  const unsigned long window = std::stoul(found->out);
  auto geometry = qv_ui::run_child(*xdotool, {"getwindowgeometry", std::to_string(window)});
  ASSERT_TRUE(geometry && geometry->exit_code == 0);
  EXPECT_NE(geometry->out.find("Geometry: 1600x960"), std::string::npos) << geometry->out;

  // The golden image of this renderer, keyed like the toolkit's.
  auto gl = qv_ui::harness::Offscreen::create({16, 16});
  ASSERT_TRUE(gl.has_value()) << gl.error().message();
  const std::string key = (*gl)->golden_key();
  gl->reset();
  const fs::path golden = fs::path(QV_TEST_DATA_DIR) / "golden" / key / "home-frame.png";
  const char* u = std::getenv("QV_UPDATE_GOLDENS");
  const bool update = u && std::string(u) == "1";
  if (!update && (key.empty() || !fs::exists(golden))) {
    ADD_FAILURE() << "no golden image for " << (key.empty() ? "this renderer" : key);
  }
  std::optional<qv_ui::harness::Image> want;
  if (!update && fs::exists(golden)) {
    auto w = qv_ui::harness::read_png(golden);
    ASSERT_TRUE(w.has_value());
    want = std::move(*w);
  }
  // The date line and the greeting follow the wall clock: left out of the
  // comparison.
  auto mask = [](qv_ui::harness::Image& im) {
    for (uint32_t y = 80; y < std::min(180u, im.height); ++y)
      for (uint32_t x = 40; x < std::min(1000u, im.width); ++x)
        std::fill_n(&im.rgba[(size_t(y) * im.width + x) * 4], 4, uint8_t{0});
  };
  if (want) mask(*want);

  // The first-start dialog opens on the frame after the first one: under
  // load the first screenshots may come before it is shown.
  const fs::path shot = root / "home.png";
  for (int attempt = 0;; ++attempt) {
    setenv("DISPLAY", display.c_str(), 1);
    auto taken = qv_ui::run_child(*import, {"-display", display, "-window", std::to_string(window), shot.string()});
    unsetenv("DISPLAY");
    ASSERT_TRUE(taken && taken->exit_code == 0);
    auto checked = qv_ui::run_child(*pngcheck, {shot.string()});
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->exit_code, 0) << checked->out;
    auto img = qv_ui::harness::read_png(shot);
    ASSERT_TRUE(img.has_value()) << img.error().message();
    fs::copy_file(shot, fs::current_path() / "quorvex-home.png", fs::copy_options::overwrite_existing);
    ASSERT_EQ(img->width, 1600u);
    ASSERT_EQ(img->height, 960u);
    if (update) {
      fs::create_directories(golden.parent_path());
      // import writes RGB; the golden is stored in the harness's own form.
      ASSERT_TRUE(qv_ui::harness::write_png(*img, golden).has_value());
      break;
    }
    if (!want) break;
    mask(*img);
    const qv_ui::harness::Tolerance tol{4, 0.002};
    const auto d = qv_ui::harness::compare(*img, *want, tol);
    if (d.within(tol)) break;
    if (attempt == 40) {
      ADD_FAILURE() << d.beyond << " pixels beyond the tolerance (see quorvex-home.png)";
      break;
    }
    std::this_thread::sleep_for(250ms);
  }

  ASSERT_TRUE(quorvex_test::send_wm_delete(display, window));
  auto ended = quorvex_test::finish(child, 20s);
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_TRUE(quorvex_test::wait_for_text(log, " INFO quorvex: Quorvex ended: the window closed\n", 5s)) << quorvex_test::read_file(log);
  server->reset();
  fs::remove_all(root);
}

}  // namespace
