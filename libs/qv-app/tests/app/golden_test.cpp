// The bars, the dialogs and the overlays rendered offscreen (EGL on Mesa)
// against committed golden images (QV_UPDATE_GOLDENS=1 rewrites them).
// Each is drawn alone over the canvas colour, so that the screens' own
// content does not enter these images.
#include <cstdlib>

#include "qv_app/app/modal.hpp"
#include "qv_ui/core/gl_renderer.hpp"
#include "qv_ui/harness/image.hpp"
#include "qv_ui/harness/offscreen.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "support/app_fixture.hpp"

namespace qv_app::test {
namespace {

namespace h = qv_ui::harness;
// Both compare and within get this one limit, so the count of pixels beyond and the verdict always
// agree.
constexpr h::Tolerance kTolerance{.channel = 3, .share = 0.002};

class Golden : public AppTest {
 protected:
  // Draws build over the canvas colour, reads the pixels back and compares them with the PNG of
  // that name in the renderer's own golden folder. The assertions and the skip return from check
  // alone: a test that calls it several times still goes on to its next image.
  void check(const std::string& name, const std::function<void(qv_ui::Ui&)>& build, uint32_t W = 1280,
             uint32_t H = 800) {
    auto gl = h::Offscreen::create({.width = W, .height = H, .samples = 4});
    ASSERT_TRUE(gl.has_value()) << gl.error().message();
    auto renderer = qv_ui::UiRenderer::create(h_.context());
    ASSERT_TRUE(renderer.has_value());
    qv_ui::FrameInput in;
    in.display_size = {float(W), float(H)};
    const auto full = [&](qv_ui::Ui& root) {
      root.painter().rect_filled(root.max_rect(), 0, qv_ui::theme::colors(root).bg_canvas);
      build(root);
    };
    // Three frames go by undrawn and the fourth supplies the draw data, so what needs earlier
    // frames to settle has had them. build thus runs four times per image and must bear repeating.
    for (int i = 0; i < 3; ++i) h_.frame(in, full);
    ImDrawData* data = nullptr;
    h_.frame(in, full, &data);
    (*gl)->clear({0, 0, 0, 1});
    (*renderer)->render(data);
    auto img = (*gl)->read();
    ASSERT_TRUE(img.has_value());
    // Empties the pointer inside the result, so the renderer goes while its offscreen context
    // still exists.
    renderer->reset();
    const fs::path dir = fs::path(QV_TEST_DATA_DIR) / "golden" / (*gl)->golden_key();
    const fs::path golden = dir / (name + ".png");
    // Only the exact value 1 rewrites. The branch comes before the search for the golden file, so
    // a new image can be made, and it returns without comparing anything.
    if (const char* u = std::getenv("QV_UPDATE_GOLDENS"); u && std::string(u) == "1") {
      fs::create_directories(dir);
      ASSERT_TRUE(h::write_png(*img, golden).has_value());
      return;
    }
    // A renderer without a key or a stored image skips instead of failing.
    if ((*gl)->golden_key().empty() || !fs::exists(golden))
      GTEST_SKIP() << "no golden image for the renderer \"" << (*gl)->renderer() << "\"";
    auto want = h::read_png(golden);
    ASSERT_TRUE(want.has_value());
    const h::Diff d = h::compare(*img, *want, kTolerance);
    if (!d.within(kTolerance)) (void)h::write_png(*img, fs::current_path() / (name + ".png"));
    EXPECT_TRUE(d.within(kTolerance)) << name << ": " << d.beyond << " pixels beyond (written to the working folder)";
  }
};

TEST_F(Golden, BarsSignedOutAndSignedIn) {
  QuorvexApp& a = make();
  a.settings.advanced = true;
  const auto bars = [&](qv_ui::Ui& root) {
    qv_ui::Rect rest = root.max_rect();
    a.top_bar(root, rest);
    a.status_bar(root, rest);
  };
  check("bars-signed-out", bars, 1280, 200);
  // The client goes first, so that its sign-in restore cannot replace the state set by hand.
  a.auth.reset();
  a.auth_state = qv_auth_client::state::SignedIn{{"sub", "ada@example.com", "Ada Lovelace"}};
  check("bars-signed-in", bars, 1280, 200);
}

TEST_F(Golden, Dialogs) {
  QuorvexApp& a = make();
  check("settings", [&](qv_ui::Ui& root) { a.settings_dialog(root); });
  a.about_page = 0;
  check("about", [&](qv_ui::Ui& root) {
    // Set again in each of the four frames, whatever the dialog did to the page in the one before.
    a.about_page = 0;
    a.about_dialog(root);
  });
  a.updater.phase = update::phase::CheckFailed{qv_update::UpdateError::offline("no route to host")};
  check("update-check-failed", [&](qv_ui::Ui& root) { a.update_dialog(root); });
  check("consent", [&](qv_ui::Ui& root) { a.consent_dialog(root); });
}

TEST_F(Golden, ToastsShortcutsAndCreationProgress) {
  // The thread is reported as started but its body never runs, so the creation stays at its first
  // stage in every frame and the scan paths need not exist.
  QuorvexApp& a = make(app::AppSeams{.start_thread = [](const char*, std::function<void()>) { return Started{}; }});
  for (uint8_t level : {1, 2, 3, 4}) a.toast(level, "Toast of level " + std::to_string(level) + ": the text wraps when it is long enough to need a second line.");
  // Puts the expiry far off, so the image does not depend on the clock.
  for (auto& t : a.toasts) t.expires_at = 1e9;
  a.shortcuts_open = true;
  create_job::NewProjectRequest req;
  req.scans = {{"/a.stl", std::nullopt}, {"/b.stl", std::nullopt}};
  a.start_create(req);
  check("overlays", [&](qv_ui::Ui& root) { a.overlays(root); });
}

}  // namespace
}  // namespace qv_app::test
