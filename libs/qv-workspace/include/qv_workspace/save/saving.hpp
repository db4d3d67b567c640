#pragma once
// Saving the open project: the save job with its merge and queue, what a
// finished save does, the read-only rules, the dirty test, the autosave
// clock, the save status of the status bar and the native dialogs.
#include <filesystem>
#include <optional>

#include "qv_ui/core/ui.hpp"
#include "qv_workspace/core/workspace.hpp"

namespace qv_workspace::save {

using workspace::DialogAnswer;
using workspace::ExitKind;
using workspace::Workspace;

void save(Workspace& ws);
void save_as(Workspace& ws);
void save_to(Workspace& ws, const std::filesystem::path& path);
void save_then(Workspace& ws, std::optional<ExitKind> exit);
void save_to_then(Workspace& ws, const std::filesystem::path& path, std::optional<ExitKind> exit, bool explicit_);
void save_failed(Workspace& ws, const qv_command::StatePtr& version, std::optional<ExitKind> exit, bool explicit_,
                 const std::string& text);
bool writes_over_read_only(const Workspace& ws, const std::filesystem::path& path);
bool is_dirty(const Workspace& ws);
bool is_saving(const Workspace& ws);
// The autosave: a save 2.0 s after the last new version; otherwise the
// delay after which to look again.
std::optional<double> tick(Workspace& ws, double now);
// The answer of the save dialog.
void save_answer(Workspace& ws, const DialogAnswer::Save& answer);

// What the save status element shows.
struct Status {
  std::string text_key;   // empty: nothing drawn
  std::string dot_token;  // "status_success", ...
  std::string hover_key;
  bool operator==(const Status&) const = default;
};
Status status(const Workspace& ws);
void status_ui(Workspace& ws, qv_ui::Ui& ui);

// The dialogs: each runs on a thread "qv-dialog" of its own, one at a time,
// and answers over the workspace's dialog channel.
void request_save_dialog(Workspace& ws, std::optional<ExitKind> exit);
void request_import_dialog(Workspace& ws, std::optional<qv_case::ScanRole> role);
void request_leaf_dialog(Workspace& ws, const qv_module_api::MenuItem& leaf);
// The requests the dialogs show.
qv_ui::DialogRequest save_request(const Workspace& ws);
qv_ui::DialogRequest import_request();

}  // namespace qv_workspace::save
