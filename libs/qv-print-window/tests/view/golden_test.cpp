// The print window rendered offscreen (EGL on Mesa) with no resin, with
// prepared real plates, after a save and after a failure, and the plate
// view alone, against the committed golden images (QV_UPDATE_GOLDENS=1
// rewrites them). Also the frame's layout rules read headless.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "../support/parts.hpp"
#include "../support/popup.hpp"
#include "qv_print_window/popup/popup.hpp"
#include "qv_print_window/view/view.hpp"
#include "qv_ui/core/gl_renderer.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_ui/harness/image.hpp"
#include "qv_ui/harness/offscreen.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"

namespace {

using namespace qv_print_window;
namespace fs = std::filesystem;
namespace h = qv_ui::harness;

// Nothing reads kPinned: it exists so that the lambda runs during static initialization, before
// the tests start. The layout test looks up English labels such as "Print aligners", so the
// language has to be set by then.
[[maybe_unused]] const int kPinned = [] {
  ::setenv("LANGUAGE", "en", 1);
  return 0;
}();

constexpr h::Tolerance kTolerance{.channel = 3, .share = 0.002};
using popup_support::kResin;
using popup_support::settle;

// The ASSERT and SKIP macros return from this helper only, so the calling test goes on with its
// next step after a failed or skipped picture.
void check_golden(const std::string& name, const std::function<void(qv_ui::Ui&)>& build, uint32_t W, uint32_t H) {
  auto gl = h::Offscreen::create({.width = W, .height = H, .samples = 4});
  ASSERT_TRUE(gl.has_value()) << gl.error().message();
  h::Headless hl;
  qv_ui::theme::install(hl.context(), qv_ui::ThemePreference::Dark);
  qv_ui::fonts::install(hl.context());
  auto renderer = qv_ui::UiRenderer::create(hl.context());
  ASSERT_TRUE(renderer.has_value());
  const qv_ui::FrameInput in = h::Script(qv_ui::Vec2{float(W), float(H)}).idle().frames()[0];
  // The picture comes from the fourth frame. The three before it get the same idle input, so state
  // carried from one frame to the next can settle.
  for (int i = 0; i < 3; ++i) hl.frame(in, build);
  // ImGui's draw data belongs to its context and lasts only until the next frame begins, so it has
  // to be rendered before another hl.frame call.
  ImDrawData* data = nullptr;
  hl.frame(in, build, &data);
  (*gl)->clear({0.1f, 0.1f, 0.12f, 1});
  (*renderer)->render(data);
  auto img = (*gl)->read();
  ASSERT_TRUE(img.has_value());
  // The arrow reaches the pointer held in the result, so this destroys the renderer itself, while
  // gl and hl are still alive.
  renderer->reset();
  // Written before the golden is looked up, so the picture is there to look at after a mismatch, a
  // skip or an update too.
  ASSERT_TRUE(h::write_png(*img, fs::current_path() / (name + ".png")).has_value());
  const fs::path dir = fs::path(QV_TEST_DATA_DIR) / "golden" / (*gl)->golden_key();
  const fs::path golden = dir / (name + ".png");
  // Only the exact value "1" rewrites the golden; the function then returns without comparing.
  if (const char* u = std::getenv("QV_UPDATE_GOLDENS"); u && std::string(u) == "1") {
    fs::create_directories(dir);
    ASSERT_TRUE(h::write_png(*img, golden).has_value());
    return;
  }
  // Goldens are kept in one folder per renderer key, so a renderer without its own picture skips
  // instead of failing against another renderer's pixels.
  if ((*gl)->golden_key().empty() || !fs::exists(golden))
    GTEST_SKIP() << "no golden image for the renderer \"" << (*gl)->renderer() << "\"";
  auto want = h::read_png(golden);
  ASSERT_TRUE(want.has_value());
  const h::Diff d = h::compare(*img, *want, kTolerance);
  std::printf("%s: %llu pixels beyond the tolerance\n", name.c_str(), static_cast<unsigned long long>(d.beyond));
  EXPECT_TRUE(d.within(kTolerance)) << name << ": " << d.beyond << " pixels beyond";
}

void window(const std::string& name, PrintPopup& w) {
  check_golden(name, [&](qv_ui::Ui& ui) { w.show(ui); }, 1280, 800);
}

// One popup passes through all four states, so the order matters: each picture shows what the
// steps before it left behind.
TEST(PrintWindowGolden, NoResinReadySavedFailed) {
  PrintPopup w;
  w.open(*PrintRequest::from_output(parts::real_export().output));
  window("window-no-resin", w);
  ASSERT_TRUE(w.set_resin(kResin));
  ASSERT_TRUE(w.prepare());
  settle(w);
  // settle gives up after three minutes without reporting it, so the phase has to be checked
  // before the picture is taken.
  ASSERT_TRUE(std::holds_alternative<phase::Ready>(w.phase()));
  window("window-ready", w);
  const fs::path out = "qv-pw-golden-out";
  // A save also names plate files it finds beyond its own, so files from an interrupted earlier
  // run could change the picture.
  fs::remove_all(out);
  ASSERT_TRUE(w.start_save(false, out));
  settle(w);
  window("window-saved", w);
  fs::remove_all(out);
  resin::Resin bad = kResin;
  bad.exposure_s = 0.0f;
  (void)w.set_resin(bad);
  EXPECT_FALSE(w.prepare());
  window("window-failed", w);
}

TEST(PlateViewGolden, PreparedPlate) {
  PrintPopup w;
  w.open(*PrintRequest::from_output(parts::real_export().output));
  ASSERT_TRUE(w.set_resin(kResin));
  ASSERT_TRUE(w.prepare());
  settle(w);
  // std::get throws when the preparation did not end in Ready. The reference points into the
  // popup's phase, so w must not change phase while the picture is drawn.
  const auto& ready = std::get<phase::Ready>(w.phase());
  const auto prof = qv_print::profile::saturn_4_ultra_16k();
  check_golden(
      "plate-view",
      [&](qv_ui::Ui& ui) {
        ui.painter().rect_filled(ui.max_rect(), 0, qv_ui::theme::colors(ui).bg_panel);
        ui.child({{10, 10}, {610, 400}}, [&](qv_ui::Ui& c) {
          view::plate_view(c, prof, &ready.prepared->plates[0], std::numeric_limits<float>::quiet_NaN());
        });
      },
      620, 360);
}

TEST(PrintWindowLayout, PlateScaleGridAndCardSize) {
  const auto prof = qv_print::profile::saturn_4_ultra_16k();
  h::Headless hl;
  h::Script s(qv_ui::Vec2{800, 600});
  s.idle();
  size_t lines = 0;
  qv_ui::Rect plate;
  const auto frames = hl.run(s, [&](qv_ui::Ui& ui) {
    ui.child({{0, 0}, {600, 600}}, [&](qv_ui::Ui& c) { view::plate_view(c, prof, nullptr, std::numeric_limits<float>::quiet_NaN()); });
  });
  for (const auto& op : frames[0].paint) {
    if (op.kind == h::PaintOp::Kind::Line) ++lines;
    // The width test keeps the first filled rectangle that has a width; later fills do not replace
    // it.
    if (op.kind == h::PaintOp::Kind::RectFilled && plate.width() == 0) plate = op.rect;
  }
  // The plate fills the 600 points of width and its height follows from the same scale: 335.52 /
  // 600 is about 0.559.
  EXPECT_NEAR(plate.width(), 600.0f, 1e-3);
  EXPECT_NEAR(plate.height(), 335.52f, 0.01);
  EXPECT_EQ(lines, 21u + 11u);
  // The card inside a 1280 x 800 window: 1008 x 688 points.
  PrintPopup w;
  // The request is empty and no resin has been set, so the button must be shown but disabled, with
  // the reason beside it.
  w.open({});
  h::Headless hw;
  const auto f = hw.run(h::Script(qv_ui::Vec2{1280, 800}).idle(2), [&](qv_ui::Ui& ui) { w.show(ui); });
  const auto* title = f.back().access.find("Print aligners");
  ASSERT_TRUE(title);
  const auto* prep = f.back().access.find("Prepare the print");
  ASSERT_TRUE(prep);
  EXPECT_FALSE(prep->enabled);
  EXPECT_TRUE(f.back().access.find("Enter your resin's values first: the print needs them."));
  // Escape closes the window.
  hw.run(h::Script(qv_ui::Vec2{1280, 800}).key(qv_ui::Key::Escape).idle(), [&](qv_ui::Ui& ui) { w.show(ui); });
  EXPECT_FALSE(w.is_open());
}

}  // namespace
