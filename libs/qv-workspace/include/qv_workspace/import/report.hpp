#pragma once
// Scan files into the open case: the scan-file test, the import command's
// parameters, the toasts of an import report, the scan window's target and
// the name the project is shown under.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/module.hpp"

namespace qv_workspace::workspace {
class Workspace;
}

namespace qv_workspace::import {

using qv_module_api::Toast;

bool is_scan_file(const std::filesystem::path& path);
// The scan files and the others, each in the order given.
std::pair<std::vector<std::filesystem::path>, std::vector<std::filesystem::path>> split_scan_files(
    std::span<const std::filesystem::path> paths);
qv_json::Value params(std::span<const std::filesystem::path> paths, std::optional<qv_case::ScanRole> role);

enum class Cleared : uint8_t { Replaced = 0, Roles = 1, Removed = 2, Added = 3 };
std::string cleared_list(std::string_view module_id, std::span<const std::string> names);
std::optional<Toast> cleared_toast(std::string_view module_id, const qv_json::Value& report, Cleared kind);
std::optional<Toast> removed_toast(std::string_view module_id, const qv_json::Value& report);
std::optional<Toast> role_changed_toast(std::string_view module_id, const qv_json::Value& report);

struct ReportToast {
  Toast toast;
  bool sticky = false;
};
std::vector<ReportToast> report_toasts(const qv_json::Value& report, std::string_view module_id);

// The roles the scan window offers: those of the menu's first import-scans
// leaf.
std::vector<qv_case::ScanRole> scan_roles(const qv_module_api::MenuTree& menu);

// --- operations on the workspace ------------------------------------------------------
void import_files(workspace::Workspace& ws, std::span<const std::filesystem::path> paths);
void import_dropped(workspace::Workspace& ws, std::span<const std::filesystem::path> paths);
void show_import_report(workspace::Workspace& ws, const qv_json::Value& report);
std::string display_name(const workspace::Workspace& ws);

}  // namespace qv_workspace::import
