#include <gtest/gtest.h>

#include "qv_ui/harness/headless.hpp"
#include "qv_workspace/view/toasts.hpp"

namespace qv_workspace {
namespace {

using toasts::StackToast;

StackToast info(const char* key, std::optional<double> shown = std::nullopt) {
  return {ViewToast{0, key, std::nullopt, false}, shown};
}
StackToast error(const char* key) { return {ViewToast{3, key, std::nullopt, false}, std::nullopt}; }
StackToast sticky(const char* key) { return {ViewToast{1, key, std::nullopt, true}, std::nullopt}; }

TEST(ToastStack, WhichToastsAreShown) {
  const struct {
    std::vector<StackToast> list;
    std::vector<size_t> want;
  } cases[] = {
      {{info("a"), info("b"), info("c"), info("d"), info("e"), info("f")}, {2, 3, 4, 5}},  // the four newest
      {{error("e1"), info("a"), error("e2"), info("b"), info("c")}, {0, 2, 3, 4}},
      {{sticky("s1"), sticky("s2"), sticky("s3"), sticky("s4"), sticky("s5"), info("a")}, {0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(toasts::visible(c.list), c.want);
}

TEST(ToastStack, ExpiryStartsWhenFirstShown) {
  std::vector<StackToast> list{info("old"), info("a", 0.0), error("e")};
  list[2].shown_at = 0.0;
  toasts::expire(list, 5.9);
  EXPECT_EQ(list.size(), 3u);
  toasts::expire(list, 6.0);
  ASSERT_EQ(list.size(), 2u);  // never shown, or an error: they stay
  EXPECT_EQ(list[0].toast.key, "old");
  EXPECT_FALSE(list[0].shown_at);
}

TEST(ToastStack, LayoutFromTheBottomSkipsWhatDoesNotFit) {
  const qv_ui::Rect overlay{{16, 16}, {616, 176}};  // 160 high
  std::vector<StackToast> list{error("e"), info("a"), info("b")};
  list[1].toast.detail = "many lines";
  auto cards = toasts::layout(list, overlay, 1.0, [](size_t, float) { return 500.0f; });
  // b at the bottom (44), then a (134 with its detail) does not fit and is
  // skipped, then the error is drawn in its place.
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].index, 2u);
  EXPECT_EQ(cards[0].rect, (qv_ui::Rect{{276, 92}, {616, 136}}));
  EXPECT_EQ(cards[1].index, 0u);
  EXPECT_EQ(cards[1].rect.max.y, 84);
  EXPECT_TRUE(list[1].shown_at);  // chosen, so its time runs
  const auto tall = toasts::layout(list, {{0, 0}, {300, 1000}}, 1.0, [](size_t, float) { return 500.0f; });
  EXPECT_EQ(tall[1].rect.height(), 134);
  EXPECT_EQ(tall[1].rect.width(), 300);
}

TEST(ToastStack, CloseAreaDismisses) {
  qv_ui::harness::Headless h;
  std::vector<StackToast> list{error("ws-toast-contacts-unavailable")};
  const qv_ui::Rect overlay{{16, 16}, {784, 584}};
  // The close area of the only card: 18 from the right, 22 below its top.
  const qv_ui::Vec2 close{784 - 18, 584 - 40 - 44 + 22};
  qv_ui::harness::Script script;
  script.idle().click(close);
  const auto frames = h.run(script, [&](qv_ui::Ui& ui) { toasts::toasts_ui(ui, overlay, list); });
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(frames.front().repaint_after);  // toasts expire without input
}

}  // namespace
}  // namespace qv_workspace
