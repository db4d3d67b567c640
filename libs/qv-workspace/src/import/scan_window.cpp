/*
 * Adapts the popup scan window to the workspace's scan interface and gives the workspace its scan
 * entry points. Finished scans are converted and taken out by take_outputs, and the outcome of
 * each goes back under the same id through output_done. Commands started through the workspace
 * return a ticket, which scan_result later redeems.
 */
#include "qv_workspace/import/scan_window.hpp"

#include "qv_workspace/core/workspace.hpp"

namespace qv_workspace::import {

workspace::ScanOutput scan_output(qv_scan_window::ScanOutput o) {
  struct Held {
    Held(std::shared_ptr<qv_scan_window::TempDir> d, std::filesystem::path p) : dir(std::move(d)), folder(std::move(p)) {}
    std::shared_ptr<qv_scan_window::TempDir> dir;
    workspace::TempFolder folder;
  };
  // The path is read first because the next line moves o.dir away.
  std::filesystem::path dir_path = o.dir ? o.dir->path() : std::filesystem::path();
  auto held = std::make_shared<Held>(std::move(o.dir), std::move(dir_path));
  // The returned pointer shows the folder but shares ownership of Held, so the temporary directory
  // lives as long as the workspace keeps the folder.
  return {std::move(o.path), std::shared_ptr<workspace::TempFolder>(held, &held->folder), o.id,
          o.role.value_or(qv_case::ScanRole::Upper)};
}

PopupScanWindow::PopupScanWindow(std::optional<qv_scan_window::popup::RenderState> render_state)
    : popup_(std::move(render_state)) {}

void PopupScanWindow::poll() { popup_.poll(); }

std::vector<workspace::ScanOutput> PopupScanWindow::take_outputs() {
  std::vector<workspace::ScanOutput> out;
  for (auto& o : popup_.outputs) out.push_back(scan_output(std::move(o)));
  popup_.outputs.clear();
  return out;
}

void PopupScanWindow::output_done(uint64_t id, std::expected<qv_json::Value, workspace::ScanFailure> result) {
  if (result) {
    popup_.output_done(id, qv_scan_window::Result(std::move(*result)));
  } else {
    popup_.output_done(id, std::unexpected(qv_scan_window::ScanFailure(std::move(result.error().code),
                                                                       std::move(result.error().detail))));
  }
}

}  // namespace qv_workspace::import

namespace qv_workspace::workspace {

ScanTarget Workspace::scan_target() const {
  ScanTarget target;
  // Drops any default roles, so a menu without an import leaf gives an empty list.
  target.roles.clear();
  for (std::string_view id : menu.command_ids()) {
    if (!qv_module_api::is_import_scans_command(id)) continue;
    if (const auto* item = menu::leaf_of(menu, id); item && item->scan_roles)
      target.roles.assign(item->scan_roles->begin(), item->scan_roles->end());
    break;
  }
  return target;
}

void Workspace::open_scan() { scan_window->open(scan_target()); }

std::expected<uint64_t, std::string> Workspace::start_scan_command(std::string_view id, qv_json::Value params) {
  // An open window keeps the target it was opened with; a closed one gets the current one first.
  if (!scan_window->is_open()) scan_window->set_target(scan_target());
  return scan_window->start_command(id, std::move(params));
}

std::optional<std::expected<qv_json::Value, std::string>> Workspace::scan_result(uint64_t ticket) {
  // Polls first, so a result that has just arrived can be taken in the same call.
  poll();
  return scan_window->take_result(ticket);
}

}  // namespace qv_workspace::workspace
