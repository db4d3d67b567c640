#pragma once
// The toolkit's own OpenGL 3 renderer (ImGui's backend) for one context,
// shared by the window and the offscreen framebuffer.
#include <expected>
#include <memory>

#include "qv_ui/core/error.hpp"

struct ImDrawData;

namespace qv_ui {

class Context;

class UiRenderer {
 public:
  // With the window's or the offscreen context current.
  static std::expected<std::unique_ptr<UiRenderer>, UiError> create(Context& ui);
  ~UiRenderer();
  UiRenderer(const UiRenderer&) = delete;
  UiRenderer& operator=(const UiRenderer&) = delete;
  void render(ImDrawData* data);

 private:
  explicit UiRenderer(Context& ui) : ui_(ui) {}
  Context& ui_;
};

}  // namespace qv_ui
