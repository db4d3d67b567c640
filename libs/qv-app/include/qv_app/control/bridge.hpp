#pragma once
// The bridge's view of the application on the UI thread: the catalogue of
// every command the window offers, the routes that run them against the
// open window (module commands as a click on their menu leaf, the rest as
// undoable commands, scanner commands through the scan window, print
// commands beside it, the application's own commands), inspection and
// rendering of the case, and the window commands. `ControlledApp` pumps
// the server once per frame before the application draws.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_app/control/app.hpp"
#include "qv_control/methods.hpp"
#include "qv_control/server.hpp"

namespace qv_app::control {

using qv_control::Entry;
using qv_control::Outcome;
using qv_control::Result;
using qv_control::RpcError;

// The four window commands' catalogue entries, in their order.
std::vector<qv_module_api::CommandSpec> window_specs();
Value menu_select_params();
Value window_view_params();
Value window_layout_params();
Value window_screenshot_params();

// Straight alpha from the window's premultiplied pixels.
std::vector<uint8_t> write_png(const WindowImage& image);

class Bridge final : public qv_control::BridgeHost {
 public:
  explicit Bridge(AppLink& app);

  qv_control::Methods& methods() { return methods_; }
  // The window, once the first frame is drawn.
  void set_window(WindowLink* window) { window_ = window; }
  const Value& view() const { return view_; }

  // qv_control::BridgeHost
  std::string version() const override { return app_.version(); }
  std::vector<Entry> specs() override;
  bool opening() override { return app_.opening(); }
  bool has_workspace() override { return app_.workspace() != nullptr; }
  bool jobs_left() override;
  std::optional<Outcome> route(std::string_view id, const Value& params) override;
  Outcome start(std::string_view id, const Value& params, const Entry& entry) override;
  Result inspect(const std::optional<std::string>& path) override;
  Result render(const Value& params) override;

  // The open workspace, else a new empty "aligners" one.
  std::expected<Workspace*, RpcError> workspace();

 private:
  Outcome general(std::string_view id, const Value& params, const Entry& entry);
  Outcome open(const Value& params);
  Outcome save(const Value& params);
  Outcome project_new(const Value& params);
  Outcome view_set(std::string_view id, const Value& params);
  Outcome app_command(std::string_view id, const Value& params);
  Outcome menu_select(const Value& params);
  Outcome window_view(const Value& params);
  Outcome window_layout(const Value& params);
  Outcome window_screenshot(const Value& params);
  Outcome scanner(std::string_view id, const Value& params);
  Outcome print(std::string_view id, const Value& params);
  // The window's view state answered by "app.window.view" without changes.
  std::expected<Value, std::string> window_state();

  AppLink& app_;
  qv_control::Methods methods_;
  Value view_ = Value::object();
  WindowLink* window_ = nullptr;
};

// The application as the window runs it with the bridge on.
class ControlledApp {
 public:
  ControlledApp(AppLink& app, std::unique_ptr<qv_control::ControlServer> server);
  // One frame: on the first, the waker and the window are handed over;
  // then the bridge is pumped (a pending operation asks for the next frame
  // in 1/60 s); then the application draws.
  template <class Draw>
  void show(WindowLink& window, Draw&& draw) {
    pump(window);
    draw();
  }
  void pump(WindowLink& window);
  Bridge& bridge() { return bridge_; }
  qv_control::ControlServer& server() { return *server_; }

 private:
  Bridge bridge_;
  std::unique_ptr<qv_control::ControlServer> server_;
  bool waker_installed_ = false;
};

}  // namespace qv_app::control
