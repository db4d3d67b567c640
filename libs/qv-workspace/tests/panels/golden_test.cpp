// Each step's panel on the demonstration case carried through the aligner
// module's commands, drawn by the workspace's step link in the dark and the
// light theme on llvmpipe, against committed golden images
// (QV_UPDATE_GOLDENS=1 rewrites them).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "fixture.hpp"
#include "qv_i18n/i18n.hpp"
#include "qv_ui/core/gl_renderer.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_ui/harness/image.hpp"
#include "qv_ui/harness/offscreen.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_workspace/core/workspace.hpp"
#include "qv_workspace/loader.hpp"
#include "qv_workspace/panels/kit.hpp"
#include "qv_workspace/panels/steps.hpp"
#include "qva_module/module.hpp"

namespace qv_workspace {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using panels::PanelBlock;

constexpr float kWidth = 360, kHeight = 860;

// One offscreen target and renderer per theme; each panel drawn twice (the
// toolkit settles its layout in the first frame) and compared.
class Renderer {
 public:
  // A constructor cannot use the ASSERT macros, which return from the function, so a failure is
  // kept in error_ and reported by check. The offscreen target comes first because the renderer
  // needs its GL context.
  explicit Renderer(qv_ui::ThemePreference theme) {
    auto gl = qv_ui::harness::Offscreen::create({.width = uint32_t(kWidth), .height = uint32_t(kHeight), .samples = 4});
    if (!gl) {
      error_ = gl.error().message();
      return;
    }
    gl_ = std::move(*gl);
    qv_ui::theme::install(h_.context(), theme);
    auto r = qv_ui::UiRenderer::create(h_.context());
    if (r) renderer_ = std::move(*r);
  }

  // A failed ASSERT or a skip leaves only this function, so the caller goes on to the next panel.
  void check(const std::string& name, const std::function<void(qv_ui::Ui&)>& build) {
    ASSERT_TRUE(gl_) << error_;
    ASSERT_TRUE(renderer_);
    const auto in = qv_ui::harness::Script(qv_ui::Vec2{kWidth, kHeight}).idle().frames()[0];
    h_.frame(in, build);
    ImDrawData* data = nullptr;
    // Only the second frame's draw data is rendered. ImGui owns it and it lasts until the next
    // frame, so it is used at once.
    h_.frame(in, build, &data);
    gl_->clear({0, 0, 0, 1});
    renderer_->render(data);
    auto img = gl_->read();
    ASSERT_TRUE(img.has_value());
    // Written to the working directory before any comparison, so there is a picture to look at
    // after a failure or a skip.
    ASSERT_TRUE(qv_ui::harness::write_png(*img, fs::current_path() / (name + ".png")).has_value());
    // Goldens are kept per renderer, because different renderers do not produce identical pixels.
    const fs::path dir = fs::path(QV_TEST_DATA_DIR) / "golden" / gl_->golden_key();
    const fs::path golden = dir / (name + ".png");
    if (const char* u = std::getenv("QV_UPDATE_GOLDENS"); u && std::string(u) == "1") {
      fs::create_directories(dir);
      ASSERT_TRUE(qv_ui::harness::write_png(*img, golden).has_value());
      return;
    }
    // One missing image marks the whole test as skipped, unless another panel fails, which takes
    // precedence.
    if (gl_->golden_key().empty() || !fs::exists(golden))
      GTEST_SKIP() << "no golden image for the renderer \"" << gl_->renderer() << "\"";
    auto want = qv_ui::harness::read_png(golden);
    ASSERT_TRUE(want.has_value());
    // A share of 0.002 of 360 x 860 = 309,600 pixels lets about 619 differ by more than the
    // channel tolerance.
    const qv_ui::harness::Tolerance tol{.channel = 3, .share = 0.002};
    const auto d = qv_ui::harness::compare(*img, *want, tol);
    EXPECT_TRUE(d.within(tol)) << name << ": " << d.beyond << " pixels beyond";
  }

 private:
  qv_ui::harness::Headless h_;
  std::unique_ptr<qv_ui::harness::Offscreen> gl_;
  std::unique_ptr<qv_ui::UiRenderer> renderer_;  // released before its context
  std::string error_;
};

TEST(StepPanelGolden, EveryStepInBothThemes) {
  (void)loader();
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En));
  const auto& chain = panels_test::demo_chain();
  // The message is built only on failure, so front() is not called on an empty list.
  ASSERT_TRUE(chain.failed.empty()) << chain.failed.front();
  workspace::Options opt;
  opt.step_panels = std::make_unique<panels::StepPanels>();
  opt.log = [](const LogEvent&) {};
  auto made = workspace::Workspace::create_headless(std::make_unique<qva_module::AlignersModule>(),
                                                    qv_project::Project::make({}, "t", *chain.last()), std::nullopt,
                                                    std::move(opt));
  ASSERT_TRUE(made.has_value());
  auto& ws = **made;
  // The staging calendar starts on a fixed day so the dates do not follow the clock.
  auto* link = static_cast<panels::StepPanels*>(ws.step_panels.get());
  // The change runs as a job, so it must be finished before any panel is drawn.
  link->host(ws).run("aligners.settings.staging", qv_json::Value({{"start_date", "2026-03-02"}}));
  ASSERT_TRUE(ws.wait_for_jobs(30s));
  // The starting case and the settings change make two versions. A refused command would leave
  // one, and the calendar would not have its fixed day.
  ASSERT_EQ(ws.undo_stack.versions().size(), 2u);
  struct Row {
    const char* name;
    const char* step;
    bool advanced;
  };
  // The name becomes part of the golden's file name, as in ws-panel-teeth-dark.png, so renaming a
  // row needs a new image.
  const Row rows[] = {
      {"segmentation", "aligners.preparation.segmentation.automatic", true},
      {"teeth", "aligners.teeth.build", false},
      {"analysis", "aligners.diagnosis.space-analysis", true},
      {"setup", "aligners.planning.setup.automatic", true},
      {"bite", "aligners.occlusion.align", true},
      {"review", "aligners.review.classify", true},
      {"production", "aligners.output.export-all", true},
      {"staging", "aligners.planning.aligners", true},
  };
  for (auto [theme, suffix] :
       {std::pair{qv_ui::ThemePreference::Dark, "dark"}, std::pair{qv_ui::ThemePreference::Light, "light"}}) {
    // The theme is installed in the constructor, so each theme gets a renderer of its own.
    Renderer out(theme);
    for (const Row& r : rows)
      out.check(std::string("ws-panel-") + r.name + "-" + suffix, [&](qv_ui::Ui& ui) {
        // Set on every draw because the rows share one UI context, and the flag would otherwise
        // carry over from the row before.
        kit::set_advanced(ui, r.advanced);
        // The target is cleared to black, so the panel's own background has to be painted.
        ui.painter().rect_filled(ui.max_rect(), 0, qv_ui::theme::colors(ui).bg_panel);
        ui.child({{12, 12}, {kWidth - 12, kHeight - 12}}, qv_ui::Direction::TopDown, [&](qv_ui::Ui& c) {
          // The blocks are drawn in this order from top to bottom. If NotApplicable draws
          // something, the rest are left out; the results of the other blocks are ignored.
          for (auto p : {PanelBlock::NotApplicable, PanelBlock::Results, PanelBlock::Params, PanelBlock::Corrections,
                         PanelBlock::ExtraCorrections})
            if (ws.step_panels->panel(ws, c, r.step, p) && p == PanelBlock::NotApplicable) return;
        });
      });
  }
}

}  // namespace
}  // namespace qv_workspace
