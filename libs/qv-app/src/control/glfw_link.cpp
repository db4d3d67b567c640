#include "qv_app/control/glfw_link.hpp"

#include <cmath>

namespace qv_app::control {

std::pair<float, float> GlfwLink::content_size() {
  const auto [w, h] = w_.inner_size();
  return {static_cast<float>(w), static_cast<float>(h)};
}

void GlfwLink::set_inner_size(float width, float height) {
  w_.set_inner_size(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
}

void GlfwLink::screenshot_next_frame(std::function<void(WindowImage)> deliver) { shot_ = std::move(deliver); }

void GlfwLink::repaint() { w_.repaint_after(qv_ui::Duration(0), "control"); }

void GlfwLink::repaint_after(std::chrono::nanoseconds after) {
  w_.repaint_after(std::chrono::duration_cast<qv_ui::Duration>(after), "control");
}

void GlfwLink::rendered() {
  if (!shot_) return;
  auto deliver = std::exchange(shot_, nullptr);
  auto p = w_.read_back();
  if (p.rgba.empty()) return;  // no read-back: the request times out
  // The frame is drawn opaque over the canvas colour: straight and
  // premultiplied alpha agree.
  deliver(WindowImage{p.width, p.height, std::move(p.rgba)});
}

}  // namespace qv_app::control
