#include "qv_app/app/modal.hpp"

#include <string>

#include <imgui.h>
#include <imgui_internal.h>
#include <unordered_map>

#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"

namespace qv_app::app {
namespace {

constexpr float kMargin = 24.0f;

// The cards' last rectangles by id (UI thread only): a card is centred on
// the height it took in the frame before.
std::unordered_map<std::string, qv_ui::Rect>& rects() {
  static std::unordered_map<std::string, qv_ui::Rect> r;
  return r;
}

}  // namespace

qv_ui::Rect modal_rect(std::string_view id) {
  auto it = rects().find(std::string(id));
  return it == rects().end() ? qv_ui::Rect{} : it->second;
}

bool modal(qv_ui::Ui& root, std::string_view id, float content_width, const std::function<void(qv_ui::Ui&)>& body) {
  const qv_ui::Rect screen = root.max_rect();
  root.painter().rect_filled(screen, 0, qv_ui::Color{0, 0, 0, 120});
  const float w = content_width + 2 * kMargin;
  const float last_h = modal_rect(id).height();
  const float h = last_h > 0 ? last_h : 200.0f;
  const qv_ui::Vec2 c = screen.center();
  const float top = std::max(screen.min.y + 16, c.y - h / 2);
  const qv_ui::Rect card{{c.x - w / 2, top}, {c.x + w / 2, screen.max.y - 16}};
  qv_ui::Rect used;
  root.area(card, qv_ui::Role::Window, id, [&](qv_ui::Ui& a) {
    qv_ui::widgets::Frame f = qv_ui::widgets::card_frame(a);
    f.inner_margin = kMargin;
    used = f.show(a, [&](qv_ui::Ui& content) {
      const qv_ui::Rect r = content.available_rect();
      const qv_ui::Rect inner = content.child(qv_ui::Rect{r.min, {r.min.x + content_width, r.max.y}},
                                              qv_ui::Direction::TopDown, body);
      content.allocate_space({content_width, std::max(0.0f, inner.height())});
    });
  });
  rects()[std::string(id)] = used;
  // A click outside the card, on the dimmed backdrop (after the card, so
  // that its own widgets take the pointer first).
  const qv_ui::Response back = root.interact(screen, qv_ui::Sense::Click, root.make_id(std::string(id) + "#backdrop"));
  const bool outside = back.clicked && !used.contains(root.ctx().pointer());
  const bool escape = root.ctx().consume_shortcut({qv_ui::Modifiers{}, qv_ui::Key::Escape});
  return escape || outside;
}

// Items outside the window's clip rectangle are culled by ImGui before
// they can be hovered, pressed or focused; the painter draws regardless.
NoInput::NoInput(bool active) : active_(active && ImGui::GetCurrentContext() && ImGui::GetCurrentWindow()) {
  if (!active_) return;
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  saved_[0] = w->ClipRect.Min.x;
  saved_[1] = w->ClipRect.Min.y;
  saved_[2] = w->ClipRect.Max.x;
  saved_[3] = w->ClipRect.Max.y;
  w->ClipRect = ImRect(-2, -2, -1, -1);
}

NoInput::~NoInput() {
  if (!active_) return;
  ImGui::GetCurrentWindow()->ClipRect = ImRect(saved_[0], saved_[1], saved_[2], saved_[3]);
}

void space(qv_ui::Ui& ui, float points) { ui.allocate_space({0, points}); }

qv_ui::Response text(qv_ui::Ui& ui, std::string_view s, float size, qv_ui::Color color, bool wrap,
                     std::string_view family) {
  const float wrap_w = wrap ? ui.available().x : 0.0f;
  const qv_ui::Vec2 sz = ui.text_size_in(family, s, size, wrap_w);
  qv_ui::Response r = ui.allocate_exact_size(sz, qv_ui::Sense::Hover, s);
  ui.painter().text_in(r.rect.min, family, size, wrap_w, color, s);
  ui.describe(r, qv_ui::Role::Label, s);
  return r;
}

}  // namespace qv_app::app
