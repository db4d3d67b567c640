/*
 * Adapts the application object to the bridge's `AppLink` seam, so the bridge can be written and
 * tested without the application's type. The adapter holds no state of its own beyond a reference
 * to that object.
 */
#pragma once
// The application object as the bridge sees it.
#include "qv_app/control/app.hpp"

namespace qv_app {
// Declared only by name: a reference member needs no full type, so including this header does not
// pull in the application's own.
class QuorvexApp;
}

namespace qv_app::control {

class QuorvexLink final : public AppLink {
 public:
  explicit QuorvexLink(QuorvexApp& app) : app_(app) {}
  std::string version() const override;
  Screen screen() const override;
  Workspace* workspace() override;
  const qv_module_api::ModuleRegistry& registry() const override;
  bool opening() const override;
  void open_project(const std::filesystem::path& path) override;
  // Replaces the open workspace, so a pointer taken from `workspace()` earlier must be fetched
  // again afterwards.
  bool new_workspace(std::string_view module) override;
  void save_workspace(const std::filesystem::path& path) override;
  void remember_panel_widths(float menu, float inspector) override;
  Value settings_summary() override;
  void set_advanced(bool on) override;
  Value diagnostics_status() override;
  Value diagnostics_preview() override;
  void set_diagnostics(bool on) override;
  std::expected<std::function<Pending()>, std::string> diagnostics_send() override;
  std::expected<void, std::string> update_check() override;
  Pending update_check_poll() override;
  std::expected<void, std::string> update_apply(bool restart) override;
  Pending update_apply_poll() override;

 private:
  // Not owned: the application object must outlive this link, and the reference cannot be pointed
  // at another one later.
  QuorvexApp& app_;
};

}  // namespace qv_app::control
