#include "qv_workspace/tools/card.hpp"

#include "qv_i18n/i18n.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"
#include "qv_workspace/loader.hpp"
#include "qv_workspace/tools/number.hpp"

namespace qv_workspace::manual {

namespace {
namespace w = qv_ui::widgets;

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
        const Sequence& s = *m.sequence;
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
  const bool has_apply = t == Tool::Clean || t == Tool::Renumber || t == Tool::Missing || t == Tool::Rebuild;
  ui.horizontal_wrapped([&](qv_ui::Ui& row) {
    if (has_apply) apply = button(row, "ws-manual-apply", true);
    close = button(row, "ws-manual-close", false);
  });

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
    m.sequence_case = host.current;
  }
  if (key) manual_action(m, sequence_key(m, *key), host.run, host.tools);
  if (clear) run_manual(m, "aligners.preparation.numbering.clear-seeds", qv_json::Value::object(), host.run);
  if (apply) {
    auto r = params_for(m, t, host.stage);
    if (auto* v = std::get_if<qv_json::Value>(&r)) run_manual(m, command_of(t), std::move(*v), host.run);
    else if (host.toast) host.toast(Toast{0, std::string(std::get<std::string_view>(r)), std::nullopt, false});
  }
}

}  // namespace qv_workspace::manual
