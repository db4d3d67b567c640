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
using panels::PanelPiece;

constexpr float kWidth = 360, kHeight = 860;

void render(const std::string& name, qv_ui::ThemePreference theme, const std::function<void(qv_ui::Ui&)>& build) {
  auto gl = qv_ui::harness::Offscreen::create({.width = uint32_t(kWidth), .height = uint32_t(kHeight), .samples = 4});
  ASSERT_TRUE(gl.has_value()) << gl.error().message();
  qv_ui::harness::Headless h;
  qv_ui::theme::install(h.context(), theme);
  auto renderer = qv_ui::UiRenderer::create(h.context());
  ASSERT_TRUE(renderer.has_value());
  const auto in = qv_ui::harness::Script(qv_ui::Vec2{kWidth, kHeight}).idle().frames()[0];
  h.frame(in, build);
  ImDrawData* data = nullptr;
  h.frame(in, build, &data);
  (*gl)->clear({0, 0, 0, 1});
  (*renderer)->render(data);
  auto img = (*gl)->read();
  ASSERT_TRUE(img.has_value());
  renderer->reset();
  ASSERT_TRUE(qv_ui::harness::write_png(*img, fs::current_path() / (name + ".png")).has_value());
  const fs::path dir = fs::path(QV_TEST_DATA_DIR) / "golden" / (*gl)->golden_key();
  const fs::path golden = dir / (name + ".png");
  if (const char* u = std::getenv("QV_UPDATE_GOLDENS"); u && std::string(u) == "1") {
    fs::create_directories(dir);
    ASSERT_TRUE(qv_ui::harness::write_png(*img, golden).has_value());
    return;
  }
  if ((*gl)->golden_key().empty() || !fs::exists(golden))
    GTEST_SKIP() << "no golden image for the renderer \"" << (*gl)->renderer() << "\"";
  auto want = qv_ui::harness::read_png(golden);
  ASSERT_TRUE(want.has_value());
  const qv_ui::harness::Tolerance tol{.channel = 3, .share = 0.002};
  const auto d = qv_ui::harness::compare(*img, *want, tol);
  EXPECT_TRUE(d.within(tol)) << name << ": " << d.beyond << " pixels beyond";
}

TEST(StepPanelGolden, EveryStepInBothThemes) {
  (void)loader();
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En));
  const auto& chain = panels_test::demo_chain();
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
  link->host(ws).run("aligners.settings.staging", qv_json::Value({{"start_date", "2026-03-02"}}));
  ASSERT_TRUE(ws.wait_for_jobs(30s));
  ASSERT_EQ(ws.undo_stack.versions().size(), 2u);
  struct Row {
    const char* name;
    const char* step;
    bool advanced;
  };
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
  for (const Row& r : rows)
    for (auto [theme, suffix] : {std::pair{qv_ui::ThemePreference::Dark, "dark"}, std::pair{qv_ui::ThemePreference::Light, "light"}})
      render(std::string("ws-panel-") + r.name + "-" + suffix, theme, [&](qv_ui::Ui& ui) {
        kit::set_advanced(ui, r.advanced);
        ui.painter().rect_filled(ui.max_rect(), 0, qv_ui::theme::colors(ui).bg_panel);
        ui.child({{12, 12}, {kWidth - 12, kHeight - 12}}, qv_ui::Direction::TopDown, [&](qv_ui::Ui& c) {
          for (auto p : {PanelPiece::NotApplicable, PanelPiece::Results, PanelPiece::Params, PanelPiece::Corrections,
                         PanelPiece::ExtraCorrections})
            if (ws.step_panels->panel(ws, c, r.step, p) && p == PanelPiece::NotApplicable) return;
        });
      });
}

}  // namespace
}  // namespace qv_workspace
