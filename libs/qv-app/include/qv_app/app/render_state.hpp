#pragma once
// What the window's GPU renderer hands to the application object: the 3D
// view's GPU handles and the renderer's names.
#include <string>

#include "qv_scan_window/popup/state.hpp"

namespace qv_app::app {

struct RenderState {
  qv_scan_window::popup::RenderState gpu;  // shared with the scan window and each workspace
  std::string backend = "OpenGL";
  std::string name;    // GL_RENDERER
  std::string driver;  // GL_VERSION
};

}  // namespace qv_app::app
