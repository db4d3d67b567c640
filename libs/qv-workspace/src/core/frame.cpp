// One frame of the workspace: polling, keys, the six panels, the windows
// and the modals, in that order.
#include <imgui.h>

#include <algorithm>

#include "qv_ui/toolkit/side_panel.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/tokens.hpp"
#include "qv_workspace/core/text.hpp"
#include "qv_workspace/core/workspace.hpp"

namespace qv_workspace::workspace {

using qv_ui::Key;
using qv_ui::Rect;
using keys::KeyCombo;

namespace {

// Wraps one mesh in the list form the import command is given: a mesh a.stl yields {"files":
// [{"path": "a.stl", "role": ...}]}, with the role as its text form.
qv_json::Value import_params(const std::filesystem::path& mesh, qv_case::ScanRole role) {
  qv_json::Value file = qv_json::Value::object();
  file["path"] = mesh.string();
  file["role"] = std::string(qv_case::to_text(role));
  qv_json::Value params = qv_json::Value::object();
  params["files"] = qv_json::Value::array({file});
  return params;
}

}  // namespace

// --- polling ------------------------------------------------------------------------------

void Workspace::handle_answer(DialogAnswer answer) {
  // A failure is reported first, but the answer is still visited below, so each branch has to cope
  // with an answer that carries no files or no path.
  if (answer.failure) {
    job_error("ws-toast-dialog-failed", *answer.failure);
    // A leave that waited on the save dialog asks again.
    if (auto* s = std::get_if<DialogAnswer::Save>(&answer.answer); s && s->exit) pending_exit = s->exit;
  }
  std::visit(
      [&](auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, DialogAnswer::Import>) {
          // The role is remembered only when files came with it; a dialog closed without a choice
          // leaves import_role as it was.
          if (a.role && !a.files.empty()) import_role = a.role;
          if (parts.import_files) parts.import_files(*this, a);
        } else if constexpr (std::is_same_v<A, DialogAnswer::Save>) {
          // A save answer without a path goes no further, so nothing is written for it.
          if (a.path && parts.save_answer) parts.save_answer(*this, a);
        } else {
          if (parts.leaf_answer) parts.leaf_answer(*this, a);
        }
      },
      answer.answer);
}

// Runs at the start of each frame: first the dialog's answer, then finished jobs, then scans and
// prints. The last two start commands only while the case is idle, so they come after the jobs
// that may just have freed it.
void Workspace::poll() {
  if (dialog) {
    auto got = dialog->try_receive();
    if (std::holds_alternative<DialogReceiver::Gone>(got)) {
      dialog.reset();
    } else if (auto* a = std::get_if<DialogAnswer>(&got)) {
      // The answer is moved out and the receiver cleared before handling, because the handler may
      // open another dialog, which a later reset would throw away.
      DialogAnswer answer = std::move(*a);
      dialog.reset();
      handle_answer(std::move(answer));
    }
  }

  // Finished jobs leave `running` before any of them lands, in start order:
  // landing may start new jobs.
  std::vector<Running> done;
  // erase returns the next element, so the iterator advances only when nothing was removed. Jobs
  // 1, 2 and 3 with 1 and 3 finished leave 2 running and land as 1, then 3.
  for (auto it = running.begin(); it != running.end();) {
    if (it->is_finished()) {
      done.push_back(std::move(*it));
      it = running.erase(it);
    } else {
      ++it;
    }
  }
  for (Running& r : done) finish(std::move(r));

  poll_scans();
  poll_prints();
}

// Collects finished scans in queued_scans and starts at most one import per call; the others wait
// for later frames.
void Workspace::poll_scans() {
  scan_window->poll();
  for (ScanOutput& out : scan_window->take_outputs()) {
    if (!import_spec) {
      // Without an import command the scan window is told of the failure, so its request gets an
      // answer instead of staying open.
      scan_window->output_done(out.request, std::unexpected(ScanFailure{"import", "no import command"}));
      continue;  // dropped with its folder
    }
    // A finished scan is never dropped for being early: it waits until the
    // case is idle.
    queued_scans.push_back(std::move(out));
  }
  if (!queued_scans.empty() && !is_busy() && import_spec) {
    ScanOutput out = std::move(queued_scans.front());
    queued_scans.pop_front();
    // A copy, so the command's description does not depend on import_spec staying unchanged while
    // run_spec works on the workspace.
    const CommandSpec spec = *import_spec;
    run_spec(spec, import_params(out.mesh, out.role), SpecPurpose::scan_import(out.request), "ws-job-import");
    // The job got only the mesh's path as text. Holding the output here keeps it, and the folder
    // that goes with it, past the end of this call.
    scan_import = std::move(out);
  }
}

// Turns print events into marks queued in print_marks, then sends at most one per call through the
// normal command path. Events are taken even while the case is busy, so none is lost by waiting.
void Workspace::poll_prints() {
  print_window->poll();
  for (PrintEvent& e : print_window->take_events()) {
    qv_json::Value mark = qv_json::Value::object();
    mark["ids"] = e.ids;
    mark["status"] = "sent";
    std::string job;
    for (const auto& f : e.files) {
      if (!job.empty()) job += ", ";
      job += f.string();
    }
    // The file paths are joined into one text: a.stl and b.stl become "a.stl, b.stl".
    mark["job"] = job;
    mark["by"] = "app";
    print_marks.push_back(std::move(mark));
  }
  if (print_marks.empty() || is_busy()) return;
  // Checked before the mark is popped, so marks stay queued for as long as the command is not
  // among the specs.
  const bool has = std::any_of(specs.begin(), specs.end(), [](const CommandSpec& s) { return s.id == "aligners.print.mark"; });
  if (!has) return;
  qv_json::Value params = std::move(print_marks.front());
  print_marks.pop_front();
  run_button_command("aligners.print.mark", std::move(params), "ws-job-command");
}

// --- keys --------------------------------------------------------------------------------------

void Workspace::keyboard(keys::KeyInput& keys) {
  // Read once, before Escape can leave the menu's search, so the whole pass treats the keyboard as
  // it was when the keys arrived. A key that is consumed is gone for the tests further down, which
  // makes their order a matter of priority.
  const bool text = keys.text_focused();
  const KeyCombo escape{Key::Escape};
  // Escape in the menu's search leaves the search, whoever has the keyboard.
  if (menu_view.filter_focused && keys.consume(escape)) {
    menu_view.filter.clear();
    menu_view.filter_focused = false;
    menu_view.drop_focus = true;
  }
  if (!text) step_panels->tool_keys(*this, keys);

  // This block up to F1 is not guarded by the text test, so undo, redo, save and close also work
  // while a text field has the keyboard.
  if (keys.consume({Key::Z, false, true, true}) || keys.consume({Key::Y, false, false, true})) {
    redo();
  }
  if (keys.consume({Key::Z, false, false, true})) undo();
  if (keys.consume({Key::S, false, true, true})) {
    if (parts.request_save_dialog) parts.request_save_dialog(*this, std::nullopt);
  }
  if (keys.consume({Key::S, false, false, true})) {
    if (parts.save_then) parts.save_then(*this, std::nullopt);
  }
  if (keys.consume({Key::W, false, false, true})) request_exit(ExitKind::Close);
  if (keys.consume({Key::F1})) help_open = true;

  // The loop walks its own list, because opening a tool or selecting a command acts on the
  // workspace that holds the shortcuts.
  const auto list = shortcuts;
  for (const auto& [command, combo] : list) {
    // A shortcut without modifiers is ordinary typing while a text field is focused; it is skipped
    // before consume, so the field still gets the key.
    if (!combo.has_modifiers() && text) continue;
    if (!keys.consume(combo)) continue;
    if (auto tool = function::tool_of(command)) {
      step_panels->open_tool(*this, *tool);
    } else {
      select_command(command);
    }
  }
  // From here on the keys are mostly bare letters and editing keys, which must stay with a focused
  // text field.
  if (text) return;

  if (selection.selected) {
    using qv_viewport::GizmoMode;
    const std::pair<Key, GizmoMode> modes[] = {{Key::W, GizmoMode::Move}, {Key::E, GizmoMode::Rotate},
                                               {Key::R, GizmoMode::Scale}};
    for (const auto& [key, mode] : modes) {
      // The key is consumed even if its mode is already active: W in Move mode changes nothing and
      // keeps a running drag. A real change drops hover and drag, since they belong to the old
      // mode's handles.
      if (keys.consume({key}) && selection.gizmo_mode != mode) {
        selection.gizmo_mode = mode;
        selection.hovered.reset();
        selection.drag.reset();
      }
    }
  }
  // Delete and Backspace reach the scan only when no tool or sequence is active. They never remove
  // it directly: either the part asks, or remove_confirm opens the question in modals.
  if (!manual.tool && !manual.sequence && selection.selected &&
      selection.selected->kind == select::Component::Kind::Scan) {
    if (keys.consume({Key::Delete}) || keys.consume({Key::Backspace})) {
      if (parts.ask_remove_scan) parts.ask_remove_scan(*this, selection.selected->scan);
      else remove_confirm = selection.selected->scan;
    }
  }
  if (keys.consume(escape)) escape_cascade();
  if (keys.consume({Key::Slash})) menu_view.focus_filter = true;
  if (parts.timeline_keys) parts.timeline_keys(*this, keys);
}

// Undoes one layer per press, innermost first. With a hovered handle, a shown region and a
// selected tooth, the first press drops the hover, the second hides the region, the third clears
// the selection and the fourth leaves the command and its tool.
void Workspace::escape_cascade() {
  if (menu_view.filter_focused) {
    menu_view.filter.clear();
    menu_view.filter_focused = false;
    menu_view.drop_focus = true;
    return;
  }
  const bool pick = drop_picks();
  if (pick || selection.hovered || selection.drag) {
    selection.hovered.reset();
    selection.drag.reset();
    return;
  }
  if (drop_region()) return;
  if (selection.selected) {
    clear_selection();
    return;
  }
  // Has to come before the reset, which removes the very value tested here.
  if (selected) clear_step_errors();
  selected.reset();
  close_tool();
  drop_region();
}

void Workspace::clear_selection() {
  selection.selected.reset();
  selection.hovered.reset();
  selection.drag.reset();
  drop_picks();
}

void Workspace::close_tool() { manual::close_tool(manual, &view); }

// Returns whether there was a stroke to drop, so Escape knows if the press was used up. That is
// read before the clearing.
bool Workspace::drop_picks() {
  const bool held = !manual.stroke.empty();
  manual.stroke.clear();
  manual.stroke_dots.clear();
  return held;
}

// Only hides the region and tells whether it was shown; the cached and pending results stay,
// unlike in clear_region.
bool Workspace::drop_region() { return std::exchange(region.shown, false); }

void Workspace::clear_region() {
  region.shown = false;
  region.cached.reset();
  region.pending.reset();
}

bool Workspace::region_on_tooth() const {
  return region.shown && selection.selected && selection.selected->kind == select::Component::Kind::Tooth;
}

// The tool is handed on as its number, or as no value when no tool is open.
bool Workspace::forced_to_scans(const ViewState& v) const {
  const auto tool = manual.tool ? std::optional<uint8_t>(static_cast<uint8_t>(*manual.tool)) : std::nullopt;
  return centre::forced_to_scans(v, tool, region_on_tooth());
}

// --- the frame ------------------------------------------------------------------------------------

std::optional<WorkspaceAction> Workspace::show(qv_ui::Ui& ui, std::span<const std::filesystem::path> dropped) {
  // Set before poll, because everything called from here on may need the context of the current
  // frame.
  ctx = &ui.ctx();
  poll();
  if (parts.autosave_tick) {
    // The tick returns how long until it wants to run again; asking for a repaint then brings a
    // frame even if the user does nothing.
    if (auto d = parts.autosave_tick(*this, ui.ctx().input_time())) ui.ctx().request_repaint_after(*d, "autosave");
  }
  // Decided once, before the keys are handled. F1 pressed now opens the help in this frame, but
  // the panels turn inert only from the next one. Dropped files are not imported either while this
  // is false.
  const bool input = !pending_exit && !remove_confirm && !help_open && !settings_open && !scan_window->is_open() &&
                     !print_window->is_open();
  if (input) {
    if (!dropped.empty() && parts.import_dropped) {
      view_link->show_drop();
      parts.import_dropped(*this, std::vector<std::filesystem::path>(dropped.begin(), dropped.end()));
    }
    keys::ContextKeys keys(ui.ctx());
    keyboard(keys);
  }

  // Under an open window or dialog the workspace is drawn but takes no
  // pointer: its widgets come first in the frame and would claim the clicks
  // meant for the window's buttons above them.
  const bool was_inert = ui.inert();
  ui.set_inert(was_inert || !input);
  const auto& sz = qv_ui::tokens().size;
  const qv_ui::Palette& p = qv_ui::theme::colors(ui);
  const Rect full = ui.max_rect();
  // The bars take fixed heights and the middle gets the rest: in an area 1000 high, bars of 50 and
  // 30 would leave 50 to 970.
  const Rect top{full.min, {full.max.x, full.min.y + sz.topbar_workspace}};
  const Rect status{{full.min.x, full.max.y - sz.statusbar}, full.max};
  const Rect middle{{full.min.x, top.max.y}, {full.max.x, status.min.y}};
  auto bar = [&](Rect r, std::string_view id, const std::function<void(Workspace&, qv_ui::Ui&)>& content,
                 qv_ui::Direction dir) {
    ui.painter().rect_filled(r, 0, p.bg_panel);
    ui.with_id_salt(id, [&](qv_ui::Ui& u) {
      u.child(Rect{{r.min.x + 12, r.min.y}, {r.max.x - 12, r.max.y}}, dir, [&](qv_ui::Ui& c) {
        if (content) content(*this, c);
      });
    });
  };
  bar(top, "qv-workspace-topbar", parts.top_bar, qv_ui::Direction::LeftToRight);
  bar(status, "qv-workspace-status", parts.status_bar, qv_ui::Direction::TopDown);

  ui.child(middle, qv_ui::Direction::TopDown, [&](qv_ui::Ui& m) {
    qv_ui::widgets::Frame frame;
    frame.fill = p.bg_panel;
    // The menu is laid out first but must leave room for the inspector, so the inspector's width
    // is worked out ahead from the stored value and its limits.
    const float inspector_shown =
        qv_ui::clamp_width(panel_widths.inspector, sz.inspector_min_width, sz.inspector_max_width,
                           sz.inspector_max_width);
    const qv_ui::SidePanel left{"qv-workspace-menu", sz.left_menu_min_width, sz.left_menu_max_width, frame,
                                sz.left_menu_width, sz.viewport_min_width + inspector_shown, qv_ui::PanelSide::Left};
    const auto lr = left.show(m, panel_widths.menu, [&](qv_ui::Ui& c) { left_panel(c); });
    menu_rect = lr.rect;
    menu_extent = lr.overflow;
    // Or-ed, so a change seen earlier is not lost when this frame brings none.
    widths_changed = widths_changed || lr.width_changed;

    // The inspector's texts and full-width buttons keep off both panel edges.
    qv_ui::widgets::Frame inspector_frame = frame;
    inspector_frame.inner_margin = 12;
    // The menu's real width is known by now, so the inspector reserves that plus the viewport's
    // minimum.
    const qv_ui::SidePanel right{"qv-workspace-inspector", sz.inspector_min_width, sz.inspector_max_width, inspector_frame,
                                 sz.inspector_width, sz.viewport_min_width + lr.rect.width(), qv_ui::PanelSide::Right};
    const auto rr = right.show(m, panel_widths.inspector, [&](qv_ui::Ui& c) {
      if (parts.inspector) parts.inspector(*this, c);
    });
    inspector_rect = rr.rect;
    // A request can raise the extent for one frame: overflow 40 with a request of 120 gives 120,
    // and 40 again in the next frame, as the request is reset below. NaN is passed over.
    inspector_extent = std::isnan(inspector_request) ? rr.overflow : std::max(rr.overflow, inspector_request);
    inspector_request = 0;
    widths_changed = widths_changed || rr.width_changed;

    // Built from the rectangles both panels actually took, so it must follow both show calls.
    const Rect centre_all{{lr.rect.max.x, middle.min.y}, {rr.rect.min.x, middle.max.y}};
    const Rect timeline{{centre_all.min.x, centre_all.max.y - sz.timeline_height}, centre_all.max};
    m.painter().rect_filled(timeline, 0, p.bg_panel);
    m.with_id_salt("qv-workspace-timeline", [&](qv_ui::Ui& u) {
      u.child(Rect{{timeline.min.x + 16, timeline.min.y + 8}, {timeline.max.x - 16, timeline.max.y - 10}},
              [&](qv_ui::Ui& c) {
                if (parts.timeline) parts.timeline(*this, c);
              });
    });
    const Rect centre{centre_all.min, {centre_all.max.x, timeline.min.y}};
    // The view may narrow it to the part it draws the scene in.
    view_rect = centre;
    m.child(centre, [&](qv_ui::Ui& c) { view_link->centre(*this, c); });
  });

  ui.set_inert(was_inert);
  // The windows and modals come after the inert state is restored, so they take the pointer while
  // the panels beneath do not.
  scan_window->show(ui);
  print_window->show(ui);
  modals(ui);
  // Keeps frames coming while jobs run, since only poll notices that one has finished.
  if (!running.empty()) ui.ctx().request_repaint_after(std::chrono::milliseconds(50), "workspace jobs");
  return take_action();
}

void Workspace::modals(qv_ui::Ui& ui) {
  if (pending_exit) {
    const ExitKind kind = *pending_exit;
    std::optional<int> answer = parts.confirm_exit ? parts.confirm_exit(*this, ui) : std::nullopt;
    if (answer) {
      // The question is closed before the answer is acted on, so a part called below may raise it
      // again. Answer 0 saves and then leaves, 1 leaves at once, and any other just stays.
      pending_exit.reset();
      if (*answer == 0) {
        if (parts.save_then) parts.save_then(*this, kind);
      } else if (*answer == 1) {
        exit_after_save.reset();
        actions.push_back(WorkspaceAction::of_exit(kind));
      }
    }
  }
  if (remove_confirm) {
    // The scan may have gone while the question was open; then there is nothing left to ask.
    if (!current()->case_.scan_by_id(*remove_confirm)) {
      remove_confirm.reset();
    } else if (parts.confirm_remove) {
      if (auto answer = parts.confirm_remove(*this, ui)) {
        // Copied out, because the reset on the next line ends the value it is read from.
        const qv_json::Uuid id = *remove_confirm;
        remove_confirm.reset();
        if (*answer == 0 && parts.remove_scan) parts.remove_scan(*this, id);
      }
    }
  }
  if (help_open && parts.help && parts.help(*this, ui)) help_open = false;
}

}  // namespace qv_workspace::workspace
