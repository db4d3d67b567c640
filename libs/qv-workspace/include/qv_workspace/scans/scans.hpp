#pragma once
// The scans of the case in the import step's card: the role preset of the
// next import, the list with its role changes and flips, removing a scan
// (with its lock) and closing open arch scans with a flat base.
#include <optional>
#include <string>
#include <string_view>

#include "qv_case/case.hpp"
#include "qv_ui/core/ui.hpp"
#include "qv_workspace/core/workspace.hpp"

namespace qv_workspace::scans {

using workspace::Workspace;

std::string role_label(qv_case::ScanRole role);
// A guessed role waits for the clinician's confirmation.
bool needs_confirming(qv_case::RoleSource source);

enum class BaseStatus : uint8_t { Import, Hand, ToothMarks, Open, Read };
struct BaseLook {
  std::string_view badge_key, icon, hint_key, button_key;  // no button: empty
  uint8_t tone;                                              // qv_ui::widgets::BadgeTone
};
BaseLook base_look(BaseStatus status);
// The base of an arch scan's mesh; none while its open test runs.
std::optional<BaseStatus> base_status(Workspace& ws, const qv_case::BlobRef& mesh);

// A command the list would start: its id and parameters.
struct Request {
  std::string id;
  qv_json::Value params;
  bool operator==(const Request&) const = default;
};
std::optional<Request> role_request(const Workspace& ws, const qv_json::Uuid& scan, qv_case::ScanRole from,
                                    qv_case::ScanRole to);
std::optional<Request> flip_request(const Workspace& ws, qv_case::ScanRole role);
std::optional<Request> remove_request(const Workspace& ws, const qv_json::Uuid& scan);
std::optional<Request> base_request(const Workspace& ws, qv_case::ScanRole role, float height_mm);

void set_scan_role(Workspace& ws, const qv_json::Uuid& scan, qv_case::ScanRole from, qv_case::ScanRole to);
void flip_occlusal(Workspace& ws, qv_case::ScanRole role);

// Why the scan cannot be removed now, or none.
std::optional<std::string> scan_removal_locked(const Workspace& ws, const qv_json::Uuid& scan);
void ask_remove_scan(Workspace& ws, const qv_json::Uuid& scan);
void remove_scan(Workspace& ws, const qv_json::Uuid& scan);
void close_with_base(Workspace& ws, qv_case::ScanRole role, float height_mm);
inline constexpr float kBaseMin = 0.5f, kBaseMax = 20.0f, kBaseDefault = 3.0f;

// The sections and the modal.
void import_role_params(Workspace& ws, qv_ui::Ui& ui);
void import_scan_list(Workspace& ws, qv_ui::Ui& ui);
void import_base(Workspace& ws, qv_ui::Ui& ui);
bool scan_bin(Workspace& ws, qv_ui::Ui& ui, const qv_json::Uuid& scan, bool busy);
// 0 remove, -1 cancelled; none while open.
std::optional<int> remove_dialog(Workspace& ws, qv_ui::Ui& ui);

}  // namespace qv_workspace::scans
