/*
 * Draws the side card of the active manual tool and runs what the user asks for. tool_controls
 * picks the card: tooth adjustment, bite points and the arch line have their own, and the other
 * tools share common_card. The cards mostly note clicks in local flags while drawing and act on
 * them afterwards, when no widget still reads the state being changed. Commands go out through the
 * callbacks in CardHost, while values that last between frames live in Manual. The bite and
 * sequence key handlers reach the same actions from the keyboard.
 */
#include "qv_workspace/tools/card.hpp"

#include "qv_i18n/i18n.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"
#include "qv_workspace/loader.hpp"
#include "qv_workspace/panels/form.hpp"
#include "qv_workspace/tools/number.hpp"
#include "qva_algo/diagnosis/classify.hpp"
#include "qv_workspace/view/overlay.hpp"

namespace qv_workspace::manual {

namespace {
namespace w = qv_ui::widgets;

// A running sequence overrides the tool's own hint.
std::string_view hint_key(const Manual& m, Tool t) {
  if (m.sequence) return "ws-manual-hint-seq";
  switch (t) {
    case Tool::Brush: return "ws-manual-hint-brush";
    case Tool::Seeds: return "ws-manual-hint-seeds";
    case Tool::Delete: return "ws-manual-hint-delete";
    default: return "ws-manual-hint-pick";
  }
}

bool button(qv_ui::Ui& ui, std::string_view key, bool bordered) {
  return w::Button(qv_i18n::tr(key), bordered ? w::ButtonKind::Secondary : w::ButtonKind::Ghost).show(ui).clicked;
}
}  // namespace

void common_card(qv_ui::Ui& ui, Manual& m, Tool t, const CardHost& host) {
  loader();
  const auto& p = qv_ui::theme::colors(ui);
  w::label(ui, qv_i18n::tr(hint_key(m, t)), qv_ui::fonts::medium(12), p.text_secondary);
  if (t != Tool::Delete) number(ui, qv_i18n::tr("ws-manual-tooth"), m.tooth, {0, 48}, 1.0, "");
  bool start = false, cancel = false, clear = false;
  // Carries the sequence action for sequence_key: 0 skips, 1 goes back, 2 finishes.
  std::optional<uint8_t> key;
  switch (t) {
    case Tool::Brush:
      if (host.advanced) number(ui, qv_i18n::tr("ws-manual-radius"), m.radius_mm, {0.1, 8.0}, 0.05, " mm");
      break;
    case Tool::Clean:
      if (host.advanced) number(ui, qv_i18n::tr("ws-manual-rings"), m.rings, {0, 3}, 1.0, "");
      break;
    case Tool::Seeds:
      if (!m.sequence) {
        w::checkbox(ui, m.third_molars, qv_i18n::tr("ws-manual-seq-third"));
        start = button(ui, "ws-manual-seq-start", true);
        clear = button(ui, "ws-manual-clear", false);
      } else {
        // This reference points into m.sequence, so the buttons below only set flags. Resetting
        // the sequence here would leave it dangling.
        const Sequence& s = *m.sequence;
        // The number of steps taken is also the index of the next tooth: after 2 steps the label
        // names s.order[2]. Once the steps have caught up with the order, the text depends on
        // whether an arch is set.
        const std::string progress =
            s.steps.size() < s.order.size()
                ? qv_i18n::tr_args("ws-manual-seq-next", {{"fdi", std::to_string(s.order[s.steps.size()])}})
                : qv_i18n::tr(s.arch ? "ws-manual-seq-done" : "ws-manual-seq-first");
        w::label(ui, progress, qv_ui::fonts::semibold(13), p.text_primary);
        ui.horizontal_wrapped([&](qv_ui::Ui& row) {
          if (button(row, "ws-manual-seq-skip", true)) key = 0;
          if (button(row, "ws-manual-seq-back", true)) key = 1;
        });
        ui.horizontal_wrapped([&](qv_ui::Ui& row) {
          if (button(row, "ws-manual-seq-finish", true)) key = 2;
          cancel = button(row, "ws-manual-seq-cancel", false);
        });
      }
      break;
    case Tool::Renumber: number(ui, qv_i18n::tr("ws-manual-dst"), m.dst, {0, 48}, 1.0, ""); break;
    case Tool::Missing: w::checkbox(ui, m.missing, qv_i18n::tr("ws-manual-is-missing")); break;
    case Tool::Rebuild:
      if (host.advanced) w::checkbox(ui, m.resegment, qv_i18n::tr("ws-manual-resegment"));
      break;
    default: break;
  }
  ui.allocate_space({0, 6});
  bool apply = false, close = false;
  // The remaining tools on this card get no apply button, so params_for is not reached for them
  // from here.
  const bool has_apply = t == Tool::Clean || t == Tool::Renumber || t == Tool::Missing || t == Tool::Rebuild;
  ui.horizontal_wrapped([&](qv_ui::Ui& row) {
    if (has_apply) apply = button(row, "ws-manual-apply", true);
    close = button(row, "ws-manual-close", false);
  });

  // Closing returns at once, so nothing else on the card takes effect in that frame.
  if (close) {
    close_tool(m, host.tools.view);
    return;
  }
  if (cancel) {
    m.sequence.reset();
    m.sequence_case.reset();
  }
  if (start && host.current) {
    m.sequence = Sequence::start(*host.current, m.third_molars);
    // Remembers the case the sequence was started on, next to the sequence itself; cancelling
    // clears both.
    m.sequence_case = host.current;
  }
  if (key) manual_action(m, sequence_key(m, *key), host.run, host.tools);
  if (clear) run_manual(m, "aligners.preparation.numbering.clear-seeds", qv_json::Value::object(), host.run);
  if (apply) {
    // params_for gives either the parameters or a text key saying why they cannot be built. The
    // key goes to a toast if the host offers one, and no command runs.
    auto r = params_for(m, t, host.stage);
    if (auto* v = std::get_if<qv_json::Value>(&r)) run_manual(m, command_of(t), std::move(*v), host.run);
    else if (host.toast) host.toast(Toast{0, std::string(std::get<std::string_view>(r)), std::nullopt, false});
  }
}

}  // namespace qv_workspace::manual

namespace qv_workspace::manual {

namespace {
// One row of the adjust card. limit bounds the exact-value field in both directions, so torque
// accepts -30 to 30 degrees.
struct Component {
  std::string_view label;
  bool degrees;
  double limit;
};
// The order is a contract: the same index is used for m.delta, the result of movement, step_params
// and movement_flags. Reordering the rows alone would attach labels to the wrong values.
constexpr std::array<Component, 6> kComponents = {{{"ws-manual-mesial", false, 5},
                                                   {"ws-manual-buccal", false, 5},
                                                   {"ws-manual-extrusion", false, 5},
                                                   {"ws-manual-torque", true, 30},
                                                   {"ws-manual-tip", true, 30},
                                                   {"ws-manual-rotation", true, 60}}};
}  // namespace

// Edits one tooth's movement by steps or exact values. m.delta follows the stored movement until
// the user types, when delta_set freezes it so that the next frame does not overwrite the input.
void adjust_card(qv_ui::Ui& ui, Manual& m, const CardHost& host) {
  loader();
  const auto& p = qv_ui::theme::colors(ui);
  w::label(ui, qv_i18n::tr("ws-manual-hint-pick"), qv_ui::fonts::medium(12), p.text_secondary);
  number(ui, qv_i18n::tr("ws-manual-tooth"), m.tooth, {0, 48}, 1.0, "");
  // Values typed for one tooth must not carry over to another, so a change of tooth lets m.delta
  // follow the stored movement again.
  if (m.tooth != m.shown_tooth) {
    m.shown_tooth = m.tooth;
    m.delta_set = false;
  }
  const qva_model::AlignersState* a = host.current ? overlay::aligners(*host.current) : nullptr;
  // Checked before the settings are read through a, which is null when there is no case.
  if (!host.current || !valid_adjust_tooth(*host.current, m.tooth)) {
    w::label(ui, qv_i18n::tr("ws-manual-adjust-choose"), qv_ui::fonts::medium(12), p.text_secondary);
    ui.allocate_space({0, 6});
    if (button(ui, "ws-manual-close", false)) close_tool(m, host.tools.view);
    return;
  }
  // Stage 0 counts as no choice: with at_stage on, stage 4 gives 4, while stage 0 gives nullopt.
  const std::optional<uint32_t> stage_choice =
      m.at_stage && host.stage != 0 ? std::optional<uint32_t>(host.stage) : std::nullopt;
  const auto moved = movement(*host.current, m.tooth, stage_choice);
  if (!m.delta_set) m.delta = moved;
  ui.allocate_space({0, 4});
  w::label(ui, qv_i18n::tr("ws-manual-steps-hint"), qv_ui::fonts::medium(12), p.text_secondary);
  // Dereferences a, so valid_adjust_tooth has to have refused a case without aligners.
  const double step_mm = a->settings.setup.adjust_step_mm, step_deg = a->settings.setup.adjust_step_deg;
  // Filled by a step button, the lock or the reset, and sent once after drawing. Should several be
  // set in one frame, the last one wins.
  std::optional<qv_json::Value> pending;
  for (size_t i = 0; i < kComponents.size(); ++i) {
    // Each row's buttons have the same texts: the row's own id keeps them apart.
    ui.with_id_salt(kComponents[i].label, [&](qv_ui::Ui& salted) {
      salted.horizontal([&](qv_ui::Ui& row) {
        w::label(row, qv_i18n::tr(kComponents[i].label), qv_ui::fonts::medium(12), p.text_primary);
        // Laid out from the right edge, so the plus button, added first, ends up rightmost and the
        // minus button left of the value.
        row.right_to_left([&](qv_ui::Ui& r) {
          if (w::Button("+").with_size(w::ButtonSize::Small).show(r).clicked)
            pending = step_params(m, i, 1, step_mm, step_deg, host.stage);
          w::label(r, row_value(moved[i], kComponents[i].degrees), qv_ui::fonts::mono_bold(12), p.text_primary);
          if (w::Button("\u2212").with_size(w::ButtonSize::Small).show(r).clicked)
            pending = step_params(m, i, -1, step_mm, step_deg, host.stage);
        });
      });
    });
  }
  if (host.advanced) {
    form::Patch patch;
    form::setup_slider(ui, a->settings.setup, {"adjust_step_mm", "ws-manual-step-mm", "mm", 2, 0.01f}, m.step_drag,
                       patch);
    form::setup_slider(ui, a->settings.setup, {"adjust_step_deg", "ws-manual-step-deg", "°", 1, 0.1f},
                       m.step_drag, patch);
    // Step sizes belong to the setup settings, so they go out as their own command and not through
    // pending.
    if (patch) run_manual(m, "aligners.settings.setup", std::move(*patch), host.run);
  }
  const auto fdi = qv_case::Fdi::try_from(m.tooth);
  ui.horizontal_wrapped([&](qv_ui::Ui& row) {
    if (host.advanced) {
      // The lock is the setup's: disabled while a stage is adjusted.
      bool locked = fdi && a->setup.locked.contains(*fdi);
      const bool was = row.enabled();
      // The row's earlier enabled state is saved and restored, so the reset button after it keeps
      // the state it had.
      row.set_enabled(was && !stage_choice);
      if (w::checkbox(row, locked, qv_i18n::tr("ws-manual-lock")).changed && !stage_choice)
        pending = qv_json::Value{{"fdi", m.tooth}, {"lock", locked}};
      row.set_enabled(was);
    }
    if (button(row, "ws-manual-reset-tooth", true)) pending = reset_params(m, host.stage);
  });
  for (const auto& f : movement_flags(m.tooth, moved)) {
    // Flags without a translation fall back to their own text.
    const std::string key = form::flag_key(f.key);
    w::label(ui, qv_i18n::has(key) ? qv_i18n::tr(key) : f.text, qv_ui::fonts::ui_weight(12, qv_ui::Weight::Regular),
             f.level < 2 ? p.status_warning : p.status_danger);
  }
  bool write = false;
  if (host.advanced) {
    ui.allocate_space({0, 6});
    w::label(ui, qv_i18n::tr("ws-manual-exact-hint"), qv_ui::fonts::medium(12), p.text_secondary);
    // Copied before the fields are drawn, so that any change made in this frame can be detected by
    // comparison.
    const auto before = m.delta;
    for (size_t i = 0; i < kComponents.size(); ++i)
      number(ui, qv_i18n::tr(kComponents[i].label), m.delta[i], {-kComponents[i].limit, kComponents[i].limit}, 0.05,
             kComponents[i].degrees ? "°" : " mm");
    for (size_t i = 0; i < 6; ++i)
      if (!(m.delta[i] == before[i])) m.delta_set = true;
    write = button(ui, "ws-manual-write-exact", true);
    ui.allocate_space({0, 4});
    // The box edits a copy that is stored only when the stage is not 0. At stage 0 it is disabled
    // and the earlier choice is kept for later. A change takes effect in the next frame, as
    // stage_choice was computed above.
    bool at_stage = m.at_stage;
    const bool was = ui.enabled();
    ui.set_enabled(was && host.stage != 0);
    w::checkbox(ui, at_stage, qv_i18n::tr("ws-manual-at-stage"));
    ui.set_enabled(was);
    if (host.stage != 0) m.at_stage = at_stage;
    w::checkbox(ui, m.refuse, qv_i18n::tr("ws-manual-refuse"));
  }
  ui.allocate_space({0, 6});
  const bool close = button(ui, "ws-manual-close", false);

  constexpr std::string_view kMovements = "aligners.planning.movements";
  if (pending) {
    // The command is about to change the movement, so typed values are dropped and the fields
    // follow the stored result again.
    m.delta_set = false;
    run_manual(m, kMovements, std::move(*pending), host.run);
  }
  if (write) {
    auto r = params_for(m, Tool::Adjust, host.stage);
    if (auto* v = std::get_if<qv_json::Value>(&r)) {
      // Cleared only once the parameters are valid, so a refused write keeps what the user typed.
      m.delta_set = false;
      run_manual(m, kMovements, std::move(*v), host.run);
    } else if (host.toast) {
      host.toast(Toast{0, std::string(std::get<std::string_view>(r)), std::nullopt, false});
    }
  }
  if (close) close_tool(m, host.tools.view);
}

}  // namespace qv_workspace::manual

namespace qv_workspace::manual {

// Takes the components in kComponents order. Index 4, the tip, is not passed on, so its value
// cannot raise a flag. An invalid tooth number gives no flags.
std::vector<qva_algo::diagnosis::classify::MovementFlag> movement_flags(uint8_t fdi, const std::array<double, 6>& m) {
  const auto f = qv_case::Fdi::try_from(fdi);
  if (!f) return {};
  qva_algo::diagnosis::classify::MovementInput in;
  in.mesial_mm = m[0];
  in.buccal_mm = m[1];
  in.extrusion_mm = m[2];
  in.torque_deg = m[3];
  in.rotation_deg = m[5];
  return qva_algo::diagnosis::classify::movement_flags(*f, in);
}

// finish must come first, as it builds the command from the points. On success the tool is closed
// and then the command runs; on a hint the tool and its points stay, so picking can go on.
void bite_register(Manual& m, const CardHost& host) {
  ManualAction a = m.bite.finish();
  if (std::holds_alternative<Run>(a)) close_tool(m, host.tools.view);
  manual_action(m, std::move(a), host.run, host.tools);
}

void bite_card(qv_ui::Ui& ui, Manual& m, const CardHost& host) {
  loader();
  const auto& p = qv_ui::theme::colors(ui);
  // Needs an open case: host.current is dereferenced without a check.
  const auto& c = host.current->case_;
  // The picking hint appears only when the bite, upper and lower scans all exist, even though the
  // upper points are optional.
  const bool scans = bite::first_bite(*host.current) && c.scan(qv_case::ScanRole::Upper) && c.scan(qv_case::ScanRole::Lower);
  if (scans) w::label(ui, m.bite.hint(), qv_ui::fonts::semibold(13), p.text_primary);
  else w::label(ui, qv_i18n::tr("ws-bite-points-no-scan"), qv_ui::fonts::medium(12), p.text_secondary);
  bool undo = false, apply = false;
  ui.horizontal_wrapped([&](qv_ui::Ui& row) {
    undo = w::Button(qv_i18n::tr("ws-bite-points-undo")).with_enabled(!m.bite.is_empty()).show(row).clicked;
    apply = w::Button(qv_i18n::tr("ws-bite-points-apply"))
                .with_enabled(m.bite.points[1].size() == 3 && !host.busy)
                .show(row)
                .clicked;
  });
  if (undo) m.bite.take_back();
  if (apply) bite_register(m, host);
  ui.allocate_space({0, 6});
  if (button(ui, "ws-manual-close", false)) close_tool(m, host.tools.view);
}

void bite_keys(Manual& m, keys::KeyInput& keys, const CardHost& host) {
  // While a text field has focus, its Backspace and Enter must not be taken as undo and apply.
  if (m.tool != Tool::Bite || keys.text_focused()) return;
  if (keys.consume({qv_ui::Key::Backspace})) m.bite.take_back();
  if (keys.consume({qv_ui::Key::Enter})) bite_register(m, host);
  // Enter may have closed the tool just above, so the tool is checked again before Escape is
  // consumed.
  if (m.tool == Tool::Bite && keys.consume({qv_ui::Key::Escape})) close_tool(m, host.tools.view);
}

// Handles at most one key per call. Escape finishes the sequence just as Enter does; dropping it
// is left to the card's cancel button.
void sequence_keys(Manual& m, keys::KeyInput& keys, const CardHost& host) {
  if (!m.sequence || keys.text_focused()) return;
  std::optional<ManualAction> a;
  if (keys.consume({qv_ui::Key::S})) a = sequence_key(m, 0);
  else if (keys.consume({qv_ui::Key::Backspace})) a = sequence_key(m, 1);
  else if (keys.consume({qv_ui::Key::Enter}) || keys.consume({qv_ui::Key::Escape})) a = sequence_finish(m);
  if (a) manual_action(m, std::move(*a), host.run, host.tools);
}

void line_card(qv_ui::Ui& ui, Manual& m, const CardHost& host) {
  loader();
  const auto& p = qv_ui::theme::colors(ui);
  auto line = [&](std::string_view key, qv_ui::Color c) { w::label(ui, qv_i18n::tr(key), qv_ui::fonts::medium(12), c); };
  if (!host.arch_edit || !host.current) return;
  archline::ArchLine& ed = *host.arch_edit;
  const qv_case::CaseState& state = *host.current;
  // Lets the editor catch up with the current case before its arch and edits are read below.
  ed.follow(state);
  const auto arches = archline::arches_with_line(state);
  if (arches.empty()) {
    line("ws-archline-none", p.text_secondary);
    ui.allocate_space({0, 6});
    if (button(ui, "ws-manual-close", false)) close_tool(m, host.tools.view);
    return;
  }
  // The chosen arch may no longer have a line, so the selection falls back to the first one that
  // does.
  if (std::find(arches.begin(), arches.end(), ed.arch) == arches.end()) ed.arch = arches.front();
  line("ws-archline-hint", p.text_secondary);
  ui.allocate_space({0, 6});
  if (arches.size() == 2) {
    ui.horizontal_wrapped([&](qv_ui::Ui& row) {
      for (const auto a : arches) {
        const bool sel = ed.arch == a;
        if (w::Button(qv_i18n::tr(a == qv_case::ScanRole::Upper ? "ws-role-upper" : "ws-role-lower"))
                .with_selected(sel)
                .show(row)
                .clicked)
          ed.arch = a;
      }
    });
    ui.allocate_space({0, 4});
  }
  const auto stored = archline::line_of(state, ed.arch);
  // The line counts as drawn only if one is stored and its second member is set; otherwise the
  // card calls it automatic.
  const bool drawn = stored && stored->second;
  line(drawn ? "ws-archline-is-drawn" : "ws-archline-is-auto", p.text_secondary);
  const bool pending = ed.pending(state, ed.arch);
  if (pending) line("ws-archline-pending", p.status_warning);
  ui.allocate_space({0, 4});
  w::checkbox(ui, ed.recompute, qv_i18n::tr("ws-archline-recompute"));
  bool apply = false, reset = false, close = false;
  ui.horizontal_wrapped([&](qv_ui::Ui& row) {
    apply = w::Button(qv_i18n::tr("ws-archline-apply"), w::ButtonKind::Primary).with_enabled(!host.busy).show(row).clicked;
    reset = w::Button(qv_i18n::tr("ws-archline-reset")).with_enabled(!host.busy && (drawn || pending)).show(row).clicked;
  });
  ui.horizontal_wrapped([&](qv_ui::Ui& row) {
    if (w::Button(qv_i18n::tr(ed.hidden ? "ws-archline-show" : "ws-archline-hide")).show(row).clicked)
      ed.hidden = !ed.hidden;
    close = button(row, "ws-manual-close", false);
  });
  constexpr std::string_view kLine = "aligners.planning.setup.line";
  // apply_params may return nothing, and then no command is run.
  if (apply)
    if (auto params = ed.apply_params(state, ed.arch)) run_manual(m, kLine, std::move(*params), host.run);
  if (reset) {
    // Reset drops the local edits first. The command runs only if the stored line is drawn: with
    // edits pending on an automatic line, erasing them is enough.
    ed.edits.erase(ed.arch);
    if (drawn) run_manual(m, kLine, archline::reset_params(ed.arch), host.run);
  }
  if (close) close_tool(m, host.tools.view);
}

void tool_controls(qv_ui::Ui& ui, Manual& m, const CardHost& host) {
  if (!m.tool) return;
  switch (*m.tool) {
    case Tool::Adjust: adjust_card(ui, m, host); break;
    case Tool::Bite: bite_card(ui, m, host); break;
    case Tool::Line: line_card(ui, m, host); break;
    // The tool is passed by value, so the card's copy stays valid even if closing changes m.tool.
    default: common_card(ui, m, *m.tool, host); break;
  }
}

}  // namespace qv_workspace::manual
