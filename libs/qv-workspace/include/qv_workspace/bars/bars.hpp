#pragma once
// The chrome around the workspace: the top bar, the status line, the
// leave confirmation and the shortcut list, with the small helpers other
// panels share (icon glyphs, sub-headings, byte counts).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_jobs/jobs.hpp"
#include "qv_ui/core/ui.hpp"
#include "qv_workspace/core/workspace.hpp"

namespace qv_workspace::icons {
// The icon font's glyph for a menu icon name; U+ECE0 for any other name.
std::string_view glyph(std::string_view name);
}  // namespace qv_workspace::icons

namespace qv_workspace::ui {

using workspace::Workspace;

// "0 kB", "1 MB", "1.6 GB": decimal units, no byte unit.
std::string format_bytes(uint64_t n);
// The frame rate of a frame interval in seconds: "60 fps" (at most 1000).
std::string fps_text(double interval);
void sub_heading(qv_ui::Ui& ui, std::string_view key);
// The global advanced-interface switch.
bool advanced(const qv_ui::Ui& ui);

// Undo and redo are refused while a job other than a save runs.
bool can_undo(const Workspace& ws);
bool can_redo(const Workspace& ws);

// The status line's description of a running job: title, then " · " and the
// stopping text or the progress message when that says more.
std::string job_text(std::string_view name_key, const qv_jobs::Progress& progress, bool cancelled);
// "about 3 min left", "about 40 s left", "a few seconds left".
std::string time_left_text(double seconds);

// The rows of the shortcut list: keys and meaning.
std::vector<std::pair<std::string, std::string>> shortcut_rows(const Workspace& ws);

void top_bar(Workspace& ws, qv_ui::Ui& ui);
void status_bar(Workspace& ws, qv_ui::Ui& ui);
// The leave confirmation: 0 save, 1 don't save, -1 cancelled; none while open.
std::optional<int> confirm_exit(Workspace& ws, qv_ui::Ui& ui);
// True when the shortcut list closes.
bool help(Workspace& ws, qv_ui::Ui& ui);

// A modal card centred on the screen over a dimmed backdrop; true when
// Escape or a press outside the card closes it.
bool modal(qv_ui::Ui& ui, std::string_view id, float width, const std::function<void(qv_ui::Ui&)>& body);

}  // namespace qv_workspace::ui
