#pragma once
// What the control bridge needs of the application object and of the
// window: the two seams the bridge is written against. The application
// object implements `AppLink`, the desktop window `WindowLink`; tests use
// headless stand-ins of both.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_module_api/module.hpp"

namespace qv_workspace::workspace {
class Workspace;
}

namespace qv_app::control {

using qv_json::Value;
using qv_workspace::workspace::Workspace;

enum class Screen : uint8_t { Home, SignIn, Support, NewProject, Workspace };
// "home", "signin", "support", "newproject", "workspace".
std::string_view screen_name(Screen s);

// An outcome that arrives later: nothing while it is under way.
using Pending = std::optional<std::expected<Value, std::string>>;

class AppLink {
 public:
  virtual ~AppLink() = default;
  virtual std::string version() const = 0;
  virtual Screen screen() const = 0;
  // The open workspace, or null.
  virtual Workspace* workspace() = 0;
  virtual const qv_module_api::ModuleRegistry& registry() const = 0;

  // The project open job (the New-project creation job does not count).
  virtual bool opening() const = 0;
  virtual void open_project(const std::filesystem::path& path) = 0;
  // An empty workspace of the module in place of the open one (dropped with
  // its unsaved changes); true when the Workspace screen shows one.
  virtual bool new_workspace(std::string_view module) = 0;
  // Starts saving the open workspace to `path` in the background.
  virtual void save_workspace(const std::filesystem::path& path) = 0;
  // A panel-edge drag's widths, kept for the next start.
  virtual void remember_panel_widths(float menu, float inspector) = 0;

  virtual Value settings_summary() = 0;
  virtual void set_advanced(bool on) = 0;
  virtual Value diagnostics_status() = 0;
  virtual Value diagnostics_preview() = 0;
  virtual void set_diagnostics(bool on) = 0;
  // Starts sending the queued reports; the poll of its outcome, or why it
  // cannot start.
  virtual std::expected<std::function<Pending()>, std::string> diagnostics_send() = 0;
  virtual std::expected<void, std::string> update_check() = 0;
  virtual Pending update_check_poll() = 0;
  virtual std::expected<void, std::string> update_apply(bool restart) = 0;
  virtual Pending update_apply_poll() = 0;
};

// One captured frame: physical pixels, rows from the top, RGBA with the
// colours premultiplied by alpha.
struct WindowImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// The window as the bridge drives it; known from the first frame on.
class WindowLink {
 public:
  virtual ~WindowLink() = default;
  // The inside of the window in points.
  virtual std::pair<float, float> content_size() = 0;
  virtual void set_inner_size(float width, float height) = 0;
  // The next frame's image, given once to `deliver` (from the UI thread).
  virtual void screenshot_next_frame(std::function<void(WindowImage)> deliver) = 0;
  virtual void repaint() = 0;
  virtual void repaint_after(std::chrono::nanoseconds after) = 0;
};

}  // namespace qv_app::control
