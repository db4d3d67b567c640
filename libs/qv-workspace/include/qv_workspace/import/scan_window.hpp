#pragma once
// The workspace's scan window: the scan window library's popup behind the
// workspace's `ScanWindow` link. Every workspace has one, a headless one
// without GPU resources (its commands still run; it only cannot draw its
// 3D view).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_scan_window/popup.hpp"
#include "qv_workspace/core/links.hpp"

namespace qv_workspace::import {

// A scan handed over by the window as the workspace imports it; its folder
// lives as long as either handle.
workspace::ScanOutput scan_output(qv_scan_window::ScanOutput out);

class PopupScanWindow final : public workspace::ScanWindow {
 public:
  explicit PopupScanWindow(std::optional<qv_scan_window::popup::RenderState> render_state = std::nullopt);

  void poll() override;
  std::vector<workspace::ScanOutput> take_outputs() override;
  void output_done(uint64_t id, std::expected<qv_json::Value, workspace::ScanFailure> result) override;
  bool is_open() const override { return popup_.ui.open; }
  void show(qv_ui::Ui& ui) override { popup_.show(ui); }
  void open(workspace::ScanTarget target) override { popup_.open(std::move(target)); }
  void set_target(workspace::ScanTarget target) override { popup_.set_target(std::move(target)); }
  std::expected<uint64_t, std::string> start_command(std::string_view id, qv_json::Value params) override {
    return popup_.start_command(id, std::move(params));
  }
  std::optional<std::expected<qv_json::Value, std::string>> take_result(uint64_t ticket) override {
    return popup_.take_result(ticket);
  }

  qv_scan_window::ScanPopup& popup() { return popup_; }

 private:
  qv_scan_window::ScanPopup popup_;
};

}  // namespace qv_workspace::import
