/*
 * Draws the print panel: how many aligners are printed, then one row per aligner with its status
 * and a menu for marking it. Choices made in the menus are collected while the rows are drawn and
 * turned into a queued command only after the list is closed, so the panel itself does not change
 * the case. Which marks a row offers depends on its present status.
 */
#include "qva_module/print_ui/panel.hpp"

#include <memory>

#include "qv_json/json.hpp"
#include "qva_model/state.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/print/print.hpp"
#include "qva_module/commands/registry.hpp"

namespace qva_module::print_ui {

namespace {

namespace msg = commands::messages;
namespace print = commands::print;

// No status at all is shown weak. Queued and Sent fall to the default and are shown plain, so a
// newly added status would be plain too.
Tone tone_of(std::optional<PrintStatus> s) {
  if (!s) return Tone::Weak;
  switch (*s) {
    case PrintStatus::Printed: return Tone::Strong;
    case PrintStatus::Failed:
    case PrintStatus::Reprint: return Tone::Warning;
    default: return Tone::Plain;
  }
}

}  // namespace

// An empty status compares unequal to Printed, so an aligner with no record can be marked printed
// and nothing else. Queued or Sent allows Printed and Failed, Printed allows only Reprint, Failed
// allows Printed and Reprint, and Reprint allows Printed. The pointers refer to entries of
// kMarkOptions, in its order.
std::vector<const MarkOption*> options_for(std::optional<PrintStatus> current) {
  std::vector<const MarkOption*> out;
  for (const MarkOption& o : kMarkOptions) {
    bool ok = false;
    switch (o.status) {
      case PrintStatus::Printed: ok = current != PrintStatus::Printed; break;
      case PrintStatus::Failed: ok = current == PrintStatus::Queued || current == PrintStatus::Sent; break;
      case PrintStatus::Reprint: ok = current == PrintStatus::Printed || current == PrintStatus::Failed; break;
      default: break;
    }
    if (ok) out.push_back(&o);
  }
  return out;
}

void menu_body(PanelUi& ui, std::span<const MarkOption* const> choices, std::string_view id, Pending& pending) {
  for (const MarkOption* o : choices)
    if (ui.menu_item(msg::tr(o->label_key))) {
      // The id is copied into a string because the view refers to a local of the row loop in show,
      // which is gone by the time pending is read.
      pending.emplace_back(std::string(id), o->status);
      ui.close_menu();
    }
}

void show(qv_module_api::Ui& base, qv_module_api::ModuleCtx& ctx) {
  // A Ui without the panel widgets gets nothing drawn and no error.
  auto* ui = dynamic_cast<PanelUi*>(&base);
  if (!ui) return;
  const auto* s = ctx.state ? ctx.state->module_data<qva_model::AlignersState>(qva_model::kAlignersModuleId) : nullptr;
  const auto keys = s ? print::series(*s, print::Which::All) : std::vector<qva_model::PrintKey>{};
  // Without state the key list is empty, so past this return s is not null.
  if (keys.empty()) {
    ui->label(msg::tr("aligners-print-no-aligners"), Tone::Weak);
    return;
  }
  size_t printed = 0;
  // Adds one for each printed key. With 5 keys of which 2 are printed, the labels get 2 of 5 and 3
  // missing; a failed or queued aligner counts as missing.
  for (const auto& k : keys) printed += qva_model::print_status(s->prints, k) == PrintStatus::Printed;
  ui->label(msg::tr("aligners-print-count", {{"printed", std::to_string(printed)}, {"total", std::to_string(keys.size())}}),
            Tone::Strong);
  ui->label(msg::tr("aligners-print-missing", {{"count", std::to_string(keys.size() - printed)}}), Tone::Plain);
  if (!s->export_dir) ui->label(msg::tr("aligners-print-no-export"), Tone::Weak);
  ui->space(6);
  const bool advanced = qv_module_api::advanced_ui(ui->context());

  Pending pending;
  ui->begin_scroll("aligners-print-list", 320);
  for (const auto& k : keys) {
    const auto status = qva_model::print_status(s->prints, k);
    const std::string id = k.to_string();
    ui->begin_horizontal();
    ui->label(id, Tone::Monospace);
    ui->label(print::status_label(status), tone_of(status));
    const auto choices = options_for(status);
    // The aligner's id is part of the menu id, which keeps the rows' menus apart. end_menu is
    // called only when begin_menu returned true.
    if (!choices.empty() && ui->begin_menu("aligners-print-mark-" + id, msg::tr("aligners-print-mark"))) {
      menu_body(*ui, choices, id, pending);
      ui->end_menu();
    }
    ui->end_horizontal();
    // Time and job appear in the advanced interface only, and only for keys with a print record; a
    // dash stands in for a missing job.
    if (advanced)
      if (auto rec = s->prints.find(k); rec != s->prints.end())
        ui->label(print::utc_text(rec->second.at) + "  " + rec->second.job.value_or("\u2013"), Tone::Weak);
  }
  ui->end_scroll();

  // One mark per frame: a menu closes on its first choice.
  if (pending.empty()) return;
  // If the mark command is not registered, the choice is dropped without a message. Only the first
  // pending pair is sent, as an array holding one id.
  if (auto mark = commands::find("aligners.print.mark")) {
    qv_json::Value params = qv_json::Value::object();
    params["ids"] = qv_json::Value::array({pending.front().first});
    params["status"] = std::string(qva_model::json_text(pending.front().second));
    params["by"] = "user";
    ctx.queue(std::make_unique<qv_module_api::SpecCommand>(*mark, std::move(params)));
  }
}

}  // namespace qva_module::print_ui
