/*
 * Reports on the aligner layer of a case and decides what its toggle does. For each arch with
 * active stages it looks up a built aligner mesh near the requested stage, and turns the outcome
 * into a translated status line. It also turns a finished command's JSON output into a toast. The
 * functions here only read the case state; a change is handed back as a command with parameters
 * for the caller to run.
 */
#include "qv_workspace/view/aligner.hpp"

#include <cmath>
#include <cstdio>

#include "qv_i18n/i18n.hpp"
#include "qv_workspace/loader.hpp"
#include "qv_workspace/view/overlay.hpp"
#include "qva_algo/schedule/calendar.hpp"
#include "qva_module/commands/aligner_view/aligner_view.hpp"

namespace qv_workspace::aligner {

using qv_case::ScanRole;
using qva_model::AlignersState;

// An arch with no active stages is left out, so callers can take an entry as proof that there is
// something to show. Upper comes before Lower.
std::vector<std::pair<ScanRole, uint32_t>> arches(const AlignersState& s) {
  std::vector<std::pair<ScanRole, uint32_t>> out;
  for (auto [role, arch] : {std::pair{ScanRole::Upper, qva_algo::anatomy::Arch::Upper},
                            std::pair{ScanRole::Lower, qva_algo::anatomy::Arch::Lower}}) {
    const uint32_t n = qva_algo::schedule::active_stages(arch, s.stages);
    if (n > 0) out.emplace_back(role, n);
  }
  return out;
}

std::vector<std::pair<ScanRole, ArchAligner>> arch_aligners(const qv_case::CaseState& state, uint32_t stage) {
  std::vector<std::pair<ScanRole, ArchAligner>> out;
  const AlignersState* s = overlay::aligners(state);
  if (!s) return out;
  const std::string key = qva_module::commands::aligner_view::view_key(state, *s);
  for (const auto& [role, active] : arches(*s)) {
    ArchAligner a;
    // The arches may have different numbers of active stages, so the request is capped for each
    // one: stage 12 on an arch with 8 active stages looks up stage 8.
    a.stage = std::min(stage, active);
    if (const auto* base = s->aligner_view.nearest(role, key, a.stage)) {
      a.kind = ArchAligner::Kind::Built;
      a.exact = base->exact;
      a.built_stage = base->stage;
    } else {
      // Nothing matched the current key. If the arch still has a base stored under some key, it
      // counts as out of date; without one, as not built at all.
      bool any = false;
      for (const auto& b : s->aligner_view.bases) any = any || b.arch == role;
      a.kind = any ? ArchAligner::Kind::OutOfDate : ArchAligner::Kind::None;
    }
    out.emplace_back(role, a);
  }
  return out;
}

bool is_view_aligner(const AlignersState* s, const qv_case::BlobRef& blob) {
  if (!s) return false;
  for (const auto& b : s->aligner_view.bases)
    if (b.mesh == blob) return true;
  return false;
}

std::string arch_line(ScanRole role, const ArchAligner& a) {
  // The result is dropped: the call is made for its effect before the translation below.
  loader();
  const std::string arch = overlay::role_name(role);
  const bool built = a.kind == ArchAligner::Kind::Built;
  const std::string stage = std::to_string(built ? a.stage : 0);
  const std::string from = std::to_string(built ? a.built_stage : 0);
  // Stage 10 shown from a mesh built at stage 7 gives "ws-aln-moved". Equal stages give one of the
  // two "here" keys, depending on the exact flag.
  std::string_view key = "ws-aln-none";
  if (a.kind == ArchAligner::Kind::OutOfDate) key = "ws-aln-out-of-date";
  else if (built) key = a.built_stage == a.stage ? (a.exact ? "ws-aln-exact-here" : "ws-aln-here") : "ws-aln-moved";
  return qv_i18n::tr_args(key, {{"arch", arch}, {"stage", stage}, {"built", from}});
}

// Notes come first and are reported for whichever command produced them. Without notes only
// kExactCommand gives a toast, and only when its "built" array has entries.
std::optional<ViewToast> report(std::string_view command, const qv_json::Value& output) {
  if (!output.is_object()) return std::nullopt;
  if (auto notes = output.find("notes"); notes != output.end() && notes->is_array()) {
    std::string text;
    for (const auto& n : *notes) {
      // A malformed note is passed over, so it cannot hide the readable ones after it.
      if (!n.is_object()) continue;
      auto d = n.find("detail");
      if (d == n.end() || !d->is_string()) continue;
      if (!text.empty()) text += '\n';
      text += d->get<std::string>();
    }
    if (!text.empty()) return ViewToast{2, "ws-toast-aligner-notes", std::move(text), true};
  }
  if (command != kExactCommand) return std::nullopt;
  auto built = output.find("built");
  if (built == output.end() || !built->is_array() || built->empty()) return std::nullopt;
  // The longest single time is shown, not the sum: entries of 12.4 and 30.6 seconds give "31".
  double seconds = 0;
  for (const auto& b : *built)
    if (b.is_object())
      if (auto sec = b.find("seconds"); sec != b.end() && sec->is_number()) seconds = std::max(seconds, sec->get<double>());
  // Stays 0 when the field is absent or is not an unsigned number.
  uint64_t stage = 0;
  if (auto st = output.find("stage"); st != output.end() && st->is_number_unsigned()) stage = st->get<uint64_t>();
  loader();
  const std::string stage_text = std::to_string(stage);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", seconds);
  const std::string sec_text = buf;
  return ViewToast{1, "ws-toast-aligner-exact",
                   qv_i18n::tr_args("ws-aln-exact-done", {{"stage", stage_text}, {"seconds", sec_text}}), false};
}

bool has_aligners(const qv_case::CaseState& state) {
  const AlignersState* s = overlay::aligners(state);
  return s && !arches(*s).empty();
}

bool aligner_shown(const qv_case::CaseState& state) {
  const AlignersState* s = overlay::aligners(state);
  return s && s->aligner_view.shown;
}

ToggleAction toggle_layer(const qv_case::CaseState& state, uint32_t stage) {
  ToggleAction a;
  // Hiding is tested first, so a visible layer can be switched off even when no arch has active
  // stages any more. The stage is sent only when showing.
  if (aligner_shown(state)) {
    a.command = kViewCommand;
    a.params = qv_json::Value::object();
    a.params["show"] = false;
    a.job_label = "ws-job-aligner-hide";
  } else if (has_aligners(state)) {
    a.command = kViewCommand;
    a.params = qv_json::Value::object();
    a.params["show"] = true;
    a.params["stage"] = stage;
    a.job_label = "ws-job-aligner";
  } else {
    // The command stays unset here; the toast is the whole result.
    a.toast = ViewToast{0, "ws-toast-aligner-none", std::nullopt, false};
  }
  return a;
}

}  // namespace qv_workspace::aligner
