/*
 * Turns a UiError's kind and detail into text: message() gives a readable sentence, debug() a
 * terse struct-like form.
 */
#include "qv_ui/core/error.hpp"

namespace qv_ui {

std::string UiError::message() const {
  switch (kind) {
    case Kind::Egl: return "no offscreen OpenGL context: " + detail;
    case Kind::Gl: return "OpenGL failed: " + detail;
    case Kind::Png: return "bad PNG image: " + detail;
    case Kind::Io: return "file error: " + detail;
    case Kind::Window: return "cannot open a window: " + detail;
    case Kind::Spawn: return "cannot start a program: " + detail;
    case Kind::Dialog: return "file dialog failed: " + detail;
  }
  return detail;
}

std::string UiError::debug() const {
  // Indexed by the numeric value of kind, so the names must stay in the order of the enumerators.
  static constexpr const char* kNames[] = {"Egl", "Gl", "Png", "Io", "Window", "Spawn", "Dialog"};
  return std::string(kNames[static_cast<int>(kind)]) + " { detail: \"" + detail + "\" }";
}

}  // namespace qv_ui
