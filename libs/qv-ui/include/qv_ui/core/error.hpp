#pragma once
#include <string>

namespace qv_ui {

// Failures of the platform layer: no GPU context, a PNG that cannot be read
// or written, a window or child process that does not start.
struct UiError {
  enum class Kind { Egl, Gl, Png, Io, Window, Spawn, Dialog };
  Kind kind = Kind::Io;
  std::string detail;

  static UiError egl(std::string d) { return {Kind::Egl, std::move(d)}; }
  static UiError gl(std::string d) { return {Kind::Gl, std::move(d)}; }
  static UiError png(std::string d) { return {Kind::Png, std::move(d)}; }
  static UiError io(std::string d) { return {Kind::Io, std::move(d)}; }
  static UiError window(std::string d) { return {Kind::Window, std::move(d)}; }
  static UiError spawn(std::string d) { return {Kind::Spawn, std::move(d)}; }
  static UiError dialog(std::string d) { return {Kind::Dialog, std::move(d)}; }

  std::string message() const;
  std::string debug() const;
  bool operator==(const UiError&) const = default;
};

}  // namespace qv_ui
