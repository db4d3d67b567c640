// The Home screen's frame time with eight recent projects, the file checks
// answering at once or stuck forever: the frame must not notice.
#include <benchmark/benchmark.h>

#include <future>
#include <random>

#include "qv_app/app/app.hpp"
#include "qv_app/loader.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_ui/toolkit/theme.hpp"

namespace {

namespace fs = std::filesystem;

// Both benchmarks run this same body; `stalled` only decides whether the file callbacks wait on
// the gate.
void home_frames(benchmark::State& state, bool stalled) {
  qv_app::register_bundles();
  std::random_device rd;
  const fs::path root = fs::temp_directory_path() / ("qv-bench-screens-" + std::to_string(rd()));
  auto window = std::make_shared<qv_app::app::HeadlessWindow>();
  auto gate = std::make_shared<std::promise<void>>();
  // A shared future can be copied into both callbacks and waited on by several threads at once.
  auto wait = gate->get_future().share();
  {
    qv_app::QuorvexApp app(qv_app::app::AppDeps::headless(root), window);
    app.settings.diagnostics = false;
    // Checks go through the same seam the window uses, stuck or not.
    app.thumbnails.~RecentFiles();
    // The old object was destroyed by hand just above, and the new one takes its storage, so the
    // app's destructor later destroys this one. Nothing may use `thumbnails` between the two
    // steps.
    new (&app.thumbnails) qv_app::screens::RecentFiles(
        {.exists = [stalled, wait](const fs::path&) {
           if (stalled) wait.wait();
           return true;
         },
         .read = [stalled, wait](const fs::path&) {
           if (stalled) wait.wait();
           return std::optional<qv_app::screens::Rgba>();
         },
         .wake = [] {}});
    for (int i = 0; i < 8; ++i) app.recent.touch("/net/share/case-" + std::to_string(i) + ".qvprj", "aligners");
    app.recent_show_all = true;
    qv_ui::harness::Headless h;
    qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
    app.ctx = &h.context();
    qv_ui::harness::Script script(qv_ui::Vec2{1600, 1200});
    script.idle();
    // One idle frame's input is reused for every iteration, so the runs differ only in how the
    // file checks answer.
    const qv_ui::FrameInput in = script.frames()[0];
    for (auto _ : state) {
      h.frame(in, [&](qv_ui::Ui& ui) { app.show(ui); });
      window->end_frame();
    }
    // Must come before the block ends: callbacks still waiting are released while the app exists,
    // not left blocked as it is destroyed.
    gate->set_value();
  }
  // The folder goes after the app that used it; with the error code, a failed removal does not
  // throw.
  std::error_code ec;
  fs::remove_all(root, ec);
}

void BM_HomeFrame_FilesAnswer(benchmark::State& s) { home_frames(s, false); }
void BM_HomeFrame_FilesStalled(benchmark::State& s) { home_frames(s, true); }
BENCHMARK(BM_HomeFrame_FilesAnswer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HomeFrame_FilesStalled)->Unit(benchmark::kMicrosecond);

}  // namespace
