// Every themed widget rendered offscreen in the dark and the light theme
// and compared with the committed golden images (see the harness's render
// test for the keying by renderer; QV_UPDATE_GOLDENS=1 rewrites them).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "qv_ui/core/gl_renderer.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_ui/harness/image.hpp"
#include "qv_ui/harness/offscreen.hpp"
#include "qv_ui/toolkit/side_panel.hpp"
#include "qv_ui/toolkit/widgets.hpp"

namespace qv_ui::widgets {
namespace {

namespace fs = std::filesystem;
using harness::Headless;
using harness::Image;
using harness::Offscreen;
using harness::Script;

// Draws one page of widgets in two themes and holds the pixels against stored PNG files. The
// gallery lays out the page from values the test owns; the test builds it twice in a headless
// context, renders the second frame's draw data into an offscreen framebuffer and reads that back.
// Moving, adding or recolouring a widget on the page therefore calls for new golden images in both
// themes. The share of 0.002 leaves room for about 537 of the 560 x 480 = 268800 pixels to differ
// by more than 3 in a channel.
constexpr harness::Tolerance kTolerance{.channel = 3, .share = 0.002};

// The widgets take these values by reference and may write to them, so the caller has to keep them
// alive over both frames.
void gallery(Ui& root, float& slider, uint32_t& stage, std::string& text, bool& on, size_t& seg) {
  const Palette& p = theme::colors(root);
  root.painter().rect_filled(root.max_rect(), 0, p.bg_canvas);
  // Leaves a margin of 12 on each side of the 560 x 480 page: 560 - 12 = 548 and 480 - 12 = 468.
  root.child({{12, 12}, {548, 468}}, Direction::TopDown, [&](Ui& ui) {
    section_header(ui, "Widgets", std::string("all of them"));
    ui.horizontal([&](Ui& row) {
      Button("New case", ButtonKind::Primary).with_icon(glyph::sparkle).show(row);
      Button("Open").show(row);
      Button("Cancel", ButtonKind::Ghost).show(row);
      Button("Grid").with_selected(true).show(row);
      Button("Off").with_enabled(false).show(row);
      icon_button(row, glyph::check, "Apply");
      link(row, "Privacy");
    });
    ui.horizontal([&](Ui& row) {
      for (BadgeTone t : {BadgeTone::Neutral, BadgeTone::Info, BadgeTone::Success, BadgeTone::Warning,
                          BadgeTone::Danger, BadgeTone::Accent})
        badge(row, t, "Tone");
      status_dot(row, p.status_success);
      spinner(row, 16);
    });
    hairline(ui);
    ui.horizontal([&](Ui& row) {
      // These start afresh in every frame, which is enough because the idle input changes none of
      // them.
      bool checked = true, unchecked = false, off = false;
      checkbox(row, checked, "Trim");
      checkbox(row, unchecked, "Engrave");
      toggle_impl(row, on, "Wireframe", true);
      toggle_impl(row, off, "", false);
      radio_indicator(row, true, true);
      radio_indicator(row, false, true);
      divider_v(row, 20);
      const std::vector<std::string> opts{"Points", "Surface"};
      segmented_impl(row, seg, opts, 28, std::nullopt);
    });
    card_frame(ui).show(ui, [&](Ui& c) {
      text_input(c, "Patient", text, "Name", std::string_view("As on the referral"), {});
    });
    sunken_frame(ui).show(ui, [&](Ui& c) {
      std::string empty;
      text_input(c, "Clinic", empty, "Required field", {}, std::string_view("Required"));
    });
    labeled_slider_mm(ui, "Offset", slider, {0, 2}, 0.5f);
    stage_slider(ui, stage, 12, "Stage");
    ui.horizontal([&](Ui& row) {
      progress_bar(row, 0.6f, 200);
      progress_bar(row, std::nullopt, 200);
    });
  });
}

TEST(WidgetGolden, DarkAndLight) {
  for (ThemePreference mode : {ThemePreference::Dark, ThemePreference::Light}) {
    const std::string name = mode == ThemePreference::Dark ? "widgets-dark" : "widgets-light";
    auto gl = Offscreen::create({.width = 560, .height = 480, .samples = 4});
    ASSERT_TRUE(gl.has_value()) << gl.error().message();
    Headless h;
    // Comes before the first frame, since the gallery takes its palette from the context.
    theme::install(h.context(), mode);
    auto renderer = UiRenderer::create(h.context());
    ASSERT_TRUE(renderer.has_value());
    // Set inside the loop so that both themes are drawn from the same starting values.
    float slider = 1.25f;
    uint32_t stage = 4;
    std::string text = "Rossi";
    bool on = true;
    size_t seg = 1;
    auto build = [&](Ui& ui) { gallery(ui, slider, stage, text, on, seg); };
    const FrameInput in = Script(Vec2{560, 480}).idle().frames()[0];
    h.frame(in, build);
    // Only the second frame is rendered. Its draw data belongs to the context and holds until the
    // next frame begins, so the render has to come first.
    ImDrawData* data = nullptr;
    h.frame(in, build, &data);
    (*gl)->clear({0, 0, 0, 1});
    (*renderer)->render(data);
    auto img = (*gl)->read();
    ASSERT_TRUE(img.has_value());
    // Frees the renderer itself, not just the expected around it, while the GL context it was made
    // in still exists.
    renderer->reset();
    // Written before the comparison, so the picture is there to look at when the test fails or is
    // skipped.
    ASSERT_TRUE(harness::write_png(*img, fs::current_path() / (name + ".png")).has_value());
    const fs::path dir = fs::path(QV_TEST_DATA_DIR) / "golden" / (*gl)->golden_key();
    const fs::path golden = dir / (name + ".png");
    // Stands before the search for a golden image because a new renderer has none yet; continue
    // goes on to write the other theme too.
    if (const char* u = std::getenv("QV_UPDATE_GOLDENS"); u && std::string(u) == "1") {
      fs::create_directories(dir);
      ASSERT_TRUE(harness::write_png(*img, golden).has_value());
      continue;
    }
    // The skip returns from the whole test: with no dark image, the light theme is not drawn
    // either.
    if ((*gl)->golden_key().empty() || !fs::exists(golden))
      GTEST_SKIP() << "no golden image for the renderer \"" << (*gl)->renderer() << "\"";
    auto want = harness::read_png(golden);
    ASSERT_TRUE(want.has_value());
    harness::Diff d = harness::compare(*img, *want, kTolerance);
    std::printf("%s: %llu pixels beyond the tolerance\n", name.c_str(), static_cast<unsigned long long>(d.beyond));
    EXPECT_TRUE(d.within(kTolerance)) << name << ": " << d.beyond << " pixels beyond";
  }
}

}  // namespace
}  // namespace qv_ui::widgets
