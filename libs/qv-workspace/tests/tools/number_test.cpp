/*
 * Plays scripted pointer and keyboard input against the numeric field and checks that the bound
 * variable ends inside its range. A first idle frame finds where the field is laid out; the script
 * then aims at that rectangle's centre on the same harness.
 */
#include "qv_workspace/tools/number.hpp"

#include <gtest/gtest.h>

#include "qv_ui/harness/headless.hpp"

namespace qv_workspace {
namespace {

using qv_ui::harness::Headless;
using qv_ui::harness::Script;

template <class T>
qv_ui::Rect field_rect(Headless& h, T& v, manual::NumberRange r, double speed) {
  qv_ui::Rect rect;
  h.run(Script().idle(), [&](qv_ui::Ui& ui) { rect = manual::number(ui, "Tooth", v, r, speed, "").rect; });
  return rect;
}

TEST(NumberField, DragAndTypeStayInRange) {
  {  // 20 points at 0.05 per point: +1.0
    Headless h;
    float radius = 1.0f;
    const auto rect = field_rect(h, radius, {0.1, 8.0}, 0.05);
    const qv_ui::Vec2 c = rect.center();
    h.run(Script().drag(c, {c.x + 20, c.y}, 10).idle(),
          [&](qv_ui::Ui& ui) { manual::number(ui, "Radius", radius, {0.1, 8.0}, 0.05, " mm"); });
    EXPECT_NEAR(radius, 2.0f, 1e-5f);
  }
  {  // dragging far stops at the bound
    Headless h;
    double v = 4.0;
    const auto rect = field_rect(h, v, {-5, 5}, 0.05);
    const qv_ui::Vec2 c = rect.center();
    h.run(Script().drag(c, {c.x + 300, c.y}, 10).idle(),
          [&](qv_ui::Ui& ui) { manual::number(ui, "Tooth", v, {-5, 5}, 0.05, " mm"); });
    // 300 points at 0.05 would add 15 and give 19, so the exact 5.0 comes from the clamp.
    EXPECT_EQ(v, 5.0);
  }
  {  // a tooth typed as 60 becomes 48
    Headless h;
    uint8_t tooth = 11;
    const auto rect = field_rect(h, tooth, {0, 48}, 1.0);
    Script s;
    // Ctrl+A selects the old text so that 60 replaces 11, and Enter commits it.
    s.double_click(rect.center()).key(qv_ui::Key::A, qv_ui::Modifiers{.ctrl = true}).text(U"60").key(qv_ui::Key::Enter).idle(2);
    h.run(s, [&](qv_ui::Ui& ui) { manual::number(ui, "Tooth", tooth, {0, 48}, 1.0, ""); });
    EXPECT_EQ(tooth, 48);
  }
}

}  // namespace
}  // namespace qv_workspace
