#include "qv_ui/core/gl_renderer.hpp"

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "qv_ui/core/ui.hpp"

namespace qv_ui {

std::expected<std::unique_ptr<UiRenderer>, UiError> UiRenderer::create(Context& ui) {
  ImGui::SetCurrentContext(ui.imgui());
  if (!ImGui_ImplOpenGL3_Init("#version 330 core")) return std::unexpected(UiError::gl("toolkit renderer"));
  // The font texture now, so that draw lists of the next frame name it.
  ImGui_ImplOpenGL3_NewFrame();
  return std::unique_ptr<UiRenderer>(new UiRenderer(ui));
}

UiRenderer::~UiRenderer() {
  ImGui::SetCurrentContext(ui_.imgui());
  ImGui_ImplOpenGL3_Shutdown();
}

void UiRenderer::render(ImDrawData* data) {
  ImGui::SetCurrentContext(ui_.imgui());
  if (data) ImGui_ImplOpenGL3_RenderDrawData(data);
}

}  // namespace qv_ui
