#pragma once
// The desktop window as the bridge drives it: its inside size, size
// requests, repaints, and the screenshot of the next frame, read back from
// the back buffer after the frame is rendered and before it is shown.
#include <functional>

#include "qv_app/control/app.hpp"
#include "qv_ui/glfw/window.hpp"

namespace qv_app::control {

class GlfwLink final : public WindowLink {
 public:
  explicit GlfwLink(qv_ui::glfw::Window& window) : w_(window) {}
  std::pair<float, float> content_size() override;
  void set_inner_size(float width, float height) override;
  void screenshot_next_frame(std::function<void(WindowImage)> deliver) override;
  void repaint() override;
  void repaint_after(std::chrono::nanoseconds after) override;
  // After the frame is rendered: hands a requested screenshot over.
  void rendered();

 private:
  qv_ui::glfw::Window& w_;
  std::function<void(WindowImage)> shot_;
};

}  // namespace qv_app::control
