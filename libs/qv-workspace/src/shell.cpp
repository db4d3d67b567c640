#include "qv_workspace/shell.hpp"

#include "qv_workspace/bars/bars.hpp"
#include "qv_workspace/import/report.hpp"
#include "qv_workspace/inspector/inspector.hpp"
#include "qv_workspace/save/saving.hpp"
#include "qv_workspace/scans/scans.hpp"
#include "qv_workspace/timeline/timeline.hpp"

namespace qv_workspace::shell {

using workspace::DialogAnswer;
using workspace::Workspace;

workspace::ShellParts standard_parts() {
  workspace::ShellParts p;
  p.top_bar = ui::top_bar;
  p.status_bar = ui::status_bar;
  p.inspector = inspector::inspector_panel;
  p.timeline = [](Workspace& ws, qv_ui::Ui& u) {
    timeline::show(u, timeline::TimelineModel::from_state(*ws.current()), ws.timeline);
  };
  p.confirm_exit = ui::confirm_exit;
  p.confirm_remove = scans::remove_dialog;
  p.help = ui::help;
  p.save_then = save::save_then;
  p.request_save_dialog = save::request_save_dialog;
  p.request_import_dialog = save::request_import_dialog;
  p.request_leaf_dialog = save::request_leaf_dialog;
  p.import_files = [](Workspace& ws, const DialogAnswer::Import& a) { import::import_files(ws, a.files); };
  p.save_answer = save::save_answer;
  p.leaf_answer = inspector::answer_leaf_input;
  p.import_dropped = [](Workspace& ws, std::vector<std::filesystem::path> files) { import::import_dropped(ws, files); };
  p.remove_scan = scans::remove_scan;
  p.autosave_tick = [](Workspace& ws, double now) -> std::optional<qv_ui::Duration> {
    const auto d = save::tick(ws, now);
    if (!d) return std::nullopt;
    return std::chrono::duration_cast<qv_ui::Duration>(std::chrono::duration<double>(*d));
  };
  p.timeline_keys = [](Workspace& ws, keys::KeyInput& k) {
    const auto m = timeline::TimelineModel::from_state(*ws.current());
    const double now = ws.ctx ? ws.ctx->input_time() : 0.0;
    ws.timeline.keys(k, m.present ? m.last : 0, now);
  };
  return p;
}

}  // namespace qv_workspace::shell
