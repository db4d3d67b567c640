// The toast stack's cards over the workspace's own list: layout from the
// bottom, skipping what does not fit, and the close area.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_workspace/view/toasts.hpp"

namespace qv_workspace {
namespace {

using qv_module_api::Toast;
using qv_module_api::ToastLevel;
using workspace::ShownToast;

ShownToast shown(ToastLevel level, const char* key) { return {Toast{level, key, std::nullopt}, std::nullopt}; }

TEST(ToastStack, LayoutFromTheBottomSkipsWhatDoesNotFit) {
  const qv_ui::Rect overlay{{16, 16}, {616, 176}};  // 160 high
  std::vector<ShownToast> list{shown(ToastLevel::Error, "e"), shown(ToastLevel::Info, "a"),
                               shown(ToastLevel::Info, "b")};
  list[1].toast.detail = "many lines";
  const std::vector<size_t> all{0, 1, 2};
  auto cards = toasts::layout(list, all, overlay, [](size_t, float) { return 500.0f; });
  // b at the bottom (44), then a (134 with its detail) does not fit and is
  // skipped, then the error is drawn in its place.
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].index, 2u);
  EXPECT_EQ(cards[0].rect, (qv_ui::Rect{{276, 92}, {616, 136}}));
  EXPECT_EQ(cards[1].index, 0u);
  EXPECT_EQ(cards[1].rect.max.y, 84);
  const auto tall = toasts::layout(list, all, {{0, 0}, {300, 1000}}, [](size_t, float) { return 500.0f; });
  EXPECT_EQ(tall[1].rect.height(), 134);
  EXPECT_EQ(tall[1].rect.width(), 300);
}

TEST(ToastStack, DrawnFromTheWorkspaceListWhichTheCloseAreaEdits) {
  test::SceneModule module;
  auto ws = workspace::Workspace::create_headless(std::make_unique<test::SceneModule>(), std::nullopt, std::nullopt);
  ASSERT_TRUE(ws.has_value());
  auto& w = **ws;
  for (int i = 0; i < 6; ++i) w.toast(Toast{ToastLevel::Info, "i" + std::to_string(i), std::nullopt});
  w.toast(Toast{ToastLevel::Error, "ws-toast-contacts-unavailable", std::nullopt});
  qv_ui::harness::Headless h;
  const qv_ui::Rect overlay{{16, 16}, {784, 584}};
  const auto first = h.run(qv_ui::harness::Script().idle(), [&](qv_ui::Ui& ui) { toasts::toasts_ui(ui, overlay, w); });
  EXPECT_TRUE(first.front().repaint_after);  // toasts expire without input
  // The workspace's rule chose the error and the three newest others: only
  // those started their display time.
  std::vector<bool> started;
  for (const auto& t : w.toasts) started.push_back(t.shown_at.has_value());
  EXPECT_EQ(started, (std::vector<bool>{false, false, false, true, true, true, true}));
  // The close area of the newest card (the error): 18 from the right, 22
  // below its top.
  const qv_ui::Vec2 close{784 - 18, 584 - 40 - 44 + 22};
  h.run(qv_ui::harness::Script().click(close), [&](qv_ui::Ui& ui) { toasts::toasts_ui(ui, overlay, w); });
  EXPECT_EQ(w.toast_keys().size(), 6u);
  EXPECT_TRUE(w.sticky_toast_keys().empty());
}

}  // namespace
}  // namespace qv_workspace
