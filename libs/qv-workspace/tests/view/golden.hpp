#pragma once
// The golden-image check of the view's drawing tests: the frame that
// `build` draws (after one frame to settle) rendered into the offscreen
// target and compared with the committed image of that name for the
// renderer (QV_UPDATE_GOLDENS=1 rewrites it). The picture is also written
// to the working folder for a look.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "qv_ui/core/gl_renderer.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_ui/harness/image.hpp"
#include "qv_ui/harness/offscreen.hpp"

namespace qv_workspace::test {

inline void expect_golden(qv_ui::harness::Offscreen& gl, qv_ui::harness::Headless& h, qv_ui::Vec2 size,
                          const std::function<void(qv_ui::Ui&)>& build, const std::string& name) {
  namespace fs = std::filesystem;
  auto renderer = qv_ui::UiRenderer::create(h.context());
  ASSERT_TRUE(renderer.has_value());
  const auto in = qv_ui::harness::Script(size).idle().frames()[0];
  h.frame(in, build);
  ImDrawData* data = nullptr;
  h.frame(in, build, &data);
  gl.bind();  // a viewport drew into its own targets
  gl.clear({0, 0, 0, 1});
  (*renderer)->render(data);
  auto img = gl.read();
  ASSERT_TRUE(img.has_value());
  renderer->reset();
  ASSERT_TRUE(qv_ui::harness::write_png(*img, fs::current_path() / (name + ".png")).has_value());
  const fs::path dir = fs::path(QV_TEST_DATA_DIR) / "golden" / gl.golden_key();
  const fs::path golden = dir / (name + ".png");
  if (const char* u = std::getenv("QV_UPDATE_GOLDENS"); u && std::string(u) == "1") {
    fs::create_directories(dir);
    ASSERT_TRUE(qv_ui::harness::write_png(*img, golden).has_value());
    return;
  }
  if (gl.golden_key().empty() || !fs::exists(golden))
    GTEST_SKIP() << "no golden image for the renderer \"" << gl.renderer() << "\"";
  auto want = qv_ui::harness::read_png(golden);
  ASSERT_TRUE(want.has_value());
  const qv_ui::harness::Tolerance tol{.channel = 3, .share = 0.002};
  const auto d = qv_ui::harness::compare(*img, *want, tol);
  EXPECT_TRUE(d.within(tol)) << name << ": " << d.beyond << " pixels beyond";
}

}  // namespace qv_workspace::test
