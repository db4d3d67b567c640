/*
 * Turns the JSON output of finished workspace commands into toasts, and supplies the button keys,
 * file dialogs and parameters used to start them. report picks a builder by command id, and the
 * builders read members through tolerant helpers, so a missing or mistyped member becomes zero,
 * false or empty text instead of an exception. Warnings and invalidated results have separate
 * functions, since one output can carry several. An empty optional or vector means there is
 * nothing to show. Fixed wording goes through t or tr_args, while warnings found in the output are
 * shown as they are.
 */
#include "qv_workspace/panels/leaf.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "qv_i18n/i18n.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qv_workspace/core/workspace.hpp"
#include "qv_workspace/loader.hpp"
#include "qv_workspace/panels/format.hpp"
#include "qva_algo/diagnosis/edit.hpp"
#include "qva_model/state.hpp"
#include "qva_module/commands/import.hpp"
#include "qv_json/member.hpp"

namespace qv_workspace::leaf {

using qv_case::ScanRole;
using qv_json::Value;

namespace {

enum Level : uint8_t { kInfo = 0, kSuccess = 1, kWarning = 2, kError = 3 };

using qv_json::member;

// A non-negative integer member; 0 for anything else.
uint64_t count_of(const Value& v, std::string_view name) {
  const Value* m = member(v, name);
  if (!m) return 0;
  if (m->is_number_unsigned()) return m->get<uint64_t>();
  // A signed negative is clamped before the conversion to unsigned, where -1 would turn into
  // 18446744073709551615.
  if (m->is_number_integer()) return std::max<int64_t>(m->get<int64_t>(), 0);
  return 0;
}

// Tells a real zero apart from a missing or malformed member, both of which count_of reports as 0.
// Callers use it when a line should appear only if the number was given.
bool is_count(const Value* m) {
  return m && (m->is_number_unsigned() || (m->is_number_integer() && m->get<int64_t>() >= 0));
}

bool flag(const Value& v, std::string_view name) {
  const Value* m = member(v, name);
  return m && m->is_boolean() && m->get<bool>();
}

std::string text_of(const Value& v, std::string_view name) {
  const Value* m = member(v, name);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

double number_of(const Value& v, std::string_view name) {
  const Value* m = member(v, name);
  return m && m->is_number() ? m->get<double>() : 0.0;
}


std::string join(const std::vector<std::string>& lines, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += sep;
    out += lines[i];
  }
  return out;
}

ViewToast toast(uint8_t level, std::string_view key, std::optional<std::string> detail, bool sticky = false) {
  return ViewToast{level, std::string(key), std::move(detail), sticky};
}

ViewToast warning(std::string text) { return toast(kWarning, "ws-toast-to-check", std::move(text)); }

const qva_model::AlignersState* aligners_of(const qv_case::CaseState& state) {
  return state.module_data<qva_model::AlignersState>("aligners");
}

std::optional<ViewToast> segmentation_report(const Value& out) {
  // Per-arch entries win. Only when neither arch has a valid tooth count does the detail use the
  // totals at the top level of the output.
  const auto runs = seg_runs(out);
  std::string detail;
  if (!runs.empty()) {
    detail = join(seg_lines(runs), "\n");
  } else {
    detail = tr_args("ws-seg-result", {{"count", std::to_string(count_of(out, "teeth"))},
                                       {"time", duration_text(number_of(out, "seconds"))}});
  }
  return toast(kSuccess, "ws-toast-seg-done", std::move(detail));
}

// Accepts two output shapes: one with an arches object, and one that holds only the results of the
// separate steps. Index 0 is upper and index 1 is lower throughout, so counts and gum flags from
// either shape feed the same message.
std::optional<ViewToast> teeth_build_report(const Value& out) {
  uint64_t n[2] = {0, 0};
  bool gum[2] = {false, false};
  const char* arch[2] = {"upper", "lower"};
  const Value* arches = member(out, "arches");
  if (arches && arches->is_object()) {
    for (int i = 0; i < 2; ++i) {
      const Value* a = member(*arches, arch[i]);
      if (!a) continue;
      const Value* rebuilt = member(*a, "rebuilt");
      // The length of the rebuilt list takes priority over the teeth count, so a list of 3 with
      // teeth at 14 reports 3.
      n[i] = rebuilt && rebuilt->is_array() ? rebuilt->size() : count_of(*a, "teeth");
      gum[i] = flag(*a, "gingiva");
    }
  } else {
    const Value* rec = step_output(out, "aligners.preparation.reconstruction.automatic");
    const Value* gin = step_output(out, "aligners.preparation.gingiva");
    for (int i = 0; i < 2; ++i) {
      if (rec)
        if (const Value* a = member(*rec, arch[i])) {
          const Value* teeth = member(*a, "teeth");
          n[i] = teeth && teeth->is_object() ? teeth->size() : 0;
        }
      const Value* g = gin ? member(*gin, arch[i]) : nullptr;
      // A gingiva entry that is present but null counts as no gum for that arch.
      gum[i] = g && !g->is_null();
    }
  }
  const std::string_view key = gum[0] && gum[1] ? "ws-teeth-detail-both"
                               : gum[0]         ? "ws-teeth-detail-upper"
                               : gum[1]         ? "ws-teeth-detail-lower"
                                                : "ws-teeth-detail-none";
  std::string detail = tr_args(key, {{"count", std::to_string(n[0] + n[1])},
                                     {"upper", std::to_string(n[0])},
                                     {"lower", std::to_string(n[1])}});
  // Only the arches shape can say that an arch was not built. One such line turns the toast into a
  // warning and makes it sticky.
  const auto lines = arches ? teeth_report(*arches) : std::vector<std::string>{};
  for (const auto& l : lines) detail += "\n" + l;
  const bool bad = !lines.empty();
  return toast(bad ? kWarning : kSuccess, "ws-toast-teeth-built", std::move(detail), bad);
}

std::optional<ViewToast> arch_set_report(const Value& out) {
  std::vector<std::string> lines;
  // The first change found sets the title. If the arch was both renumbered and flipped, the toast
  // carries the renumbering title and lists both details.
  std::optional<std::string_view> key;
  if (flag(out, "renumbered")) {
    lines.push_back(tr_args("ws-arch-set-detail", {{"arch", text_of(out, "to")}}));
    key = "ws-toast-arch-set";
    const Value* rebuilt = member(out, "rebuilt");
    if (is_count(rebuilt) && count_of(out, "rebuilt") > 0)
      lines.push_back(tr_args("ws-arch-rebuilt-detail", {{"count", std::to_string(count_of(out, "rebuilt"))}}));
  }
  if (flag(out, "flipped")) {
    lines.push_back(t(flag(out, "occlusal_flipped") ? "ws-flipped-detail" : "ws-unflipped-detail"));
    if (!key) key = "ws-toast-flipped";
  }
  if (!key) return std::nullopt;
  return toast(kSuccess, *key, join(lines, "\n"));
}

std::optional<ViewToast> edited_report(const Value& out) {
  uint64_t score = count_of(out, "catcat_score");
  if (score > std::numeric_limits<uint32_t>::max()) score = 0;
  // Upper bounds are inclusive: 20 is easy, 21 and 40 are moderate, 41 and 60 are difficult, and
  // 61 starts very complex.
  const std::string_view level = score <= 20   ? "ws-ca-level-easy"
                                 : score <= 40 ? "ws-ca-level-moderate"
                                 : score <= 60 ? "ws-ca-level-difficult"
                                               : "ws-ca-level-very-complex";
  std::string detail = tr_args("ws-diag-edited-detail", {{"score", std::to_string(score)}, {"level", t(level)}});
  if (flag(out, "staging_outdated")) detail += "\n" + t("ws-diag-edited-stale");
  return toast(kSuccess, "ws-toast-diag-edited", std::move(detail));
}

// Collects the hand-entered values that were reset in either arch. Keys that from_key does not
// recognise are skipped, and no toast is made if nothing remains.
std::optional<ViewToast> reset_report(const Value& out) {
  using qva_algo::diagnosis::edit::EditField;
  std::vector<std::string> labels;
  for (const char* arch : {"upper", "lower"}) {
    const Value* a = member(out, arch);
    const Value* reset = a ? member(*a, "hand_values_reset") : nullptr;
    if (!reset || !reset->is_array()) continue;
    for (const auto& s : *reset) {
      if (!s.is_string()) continue;
      const auto field = qva_algo::diagnosis::edit::from_key(s.get<std::string>());
      if (!field) continue;
      std::string_view key = "ws-ca-edit-crowding";
      switch (*field) {
        case EditField::Discrepancy: key = "ws-ca-edit-crowding"; break;
        case EditField::Little: key = "ws-ca-edit-little"; break;
        case EditField::MidlineOffset: key = "ws-ca-edit-midline"; break;
        case EditField::LargestSpace: key = "ws-ca-edit-largest"; break;
      }
      std::string label = t(key);
      // Both arches can reset the same field, so labels are kept once, in the order first met:
      // crowding in both arches with midline in the lower gives crowding, midline.
      if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(std::move(label));
    }
  }
  if (labels.empty()) return std::nullopt;
  return toast(kInfo, "ws-toast-diag-reset", tr_args("ws-diag-reset-detail", {{"values", join(labels, ", ")}}));
}

}  // namespace

// Only aligners.teeth.find gets parameters; a null value for the rest means none are set here.
// Without an aligners state, the default settings are sent.
Value run_params(std::string_view command, const qv_case::CaseState& state) {
  if (command != "aligners.teeth.find") return nullptr;
  qva_model::FindTeethSettings s;
  if (const auto* a = aligners_of(state)) s = a->settings.find_teeth;
  return s.leaf_params();
}

// Has three outcomes that callers must keep apart: nullptr if the step is not listed, a pointer to
// a null value if it is listed without an output, and otherwise a pointer into the given output.
// That last pointer is valid only while the output lives and is unchanged. If an id occurs twice,
// the first entry is used.
const Value* step_output(const Value& output, std::string_view step) {
  const Value* steps = member(output, "steps");
  if (!steps || !steps->is_array()) return nullptr;
  // Static, because its address is returned and must outlive the call.
  static const Value kNull = nullptr;
  for (const auto& s : *steps) {
    const Value* id = member(s, "id");
    if (!id || !id->is_string() || id->get<std::string>() != step) continue;
    const Value* out = member(s, "output");
    return out ? out : &kNull;
  }
  return nullptr;
}

// Command-specific labels are tested before the input kind, so a scan import command keeps its own
// label even if its input is a folder. The done flag matters only when no earlier case applies.
std::string_view button_key(std::string_view command, Input input, bool done) {
  if (qv_module_api::is_import_scans_command(command)) return "ws-btn-choose-scans";
  if (command == "aligners.followup.visits") return "ws-btn-visit";
  if (command == "aligners.production.print") return "ws-btn-print";
  if (command == "aligners.output.export-all") return "ws-btn-export";
  if (input == Input::Folder) return "ws-btn-choose-folder";
  if (input == Input::ScanFile) return "ws-btn-choose-scan";
  return done ? "ws-btn-run-again" : "ws-btn-run";
}

std::optional<qv_ui::DialogRequest> pick_request(Input input) {
  qv_ui::DialogRequest r;
  if (input == Input::Folder) {
    r.kind = qv_ui::DialogRequest::Kind::Folder;
    r.title = t("ws-dialog-choose-folder");
    return r;
  }
  if (input == Input::ScanFile) {
    r.kind = qv_ui::DialogRequest::Kind::Open;
    r.title = t("ws-dialog-choose-scan");
    // Both letter cases are listed for file dialogs that match patterns case-sensitively.
    r.filters.push_back({t("ws-filter-meshes"), {"*.stl", "*.ply", "*.obj", "*.STL", "*.PLY", "*.OBJ"}});
    return r;
  }
  return std::nullopt;
}

// An empty result covers an input that needs no dialog as well as a cancelled one; pick_request
// tells them apart. If several paths come back, the first is used.
std::optional<std::filesystem::path> pick(Input input, qv_ui::FileDialogs& dialogs) {
  const auto r = pick_request(input);
  if (!r) return std::nullopt;
  auto answer = dialogs.choose(*r);
  if (!answer || answer->empty()) return std::nullopt;
  return answer->front();
}

std::string duration_text(double seconds) { return workspace::duration_text(seconds); }

std::string mm(double value) { return num(value, 1); }

std::string tr_args(std::string_view key, const Args& args) {
  loader();
  return qv_i18n::tr_args(key, std::span<const std::pair<std::string, std::string>>(args));
}

std::string t(std::string_view key) {
  loader();
  return qv_i18n::tr(key);
}

// Keeps only arches with a valid tooth count, upper first. A count of zero is valid and still
// yields a run, while a missing seconds member becomes 0.
std::vector<SegRun> seg_runs(const Value& output) {
  std::vector<SegRun> runs;
  for (auto [name, role] : {std::pair{"upper", ScanRole::Upper}, std::pair{"lower", ScanRole::Lower}}) {
    const Value* a = member(output, name);
    if (!a || !is_count(member(*a, "teeth"))) continue;
    runs.push_back({count_of(*a, "teeth"), number_of(*a, "seconds"), role});
  }
  return runs;
}

std::vector<std::string> seg_lines(std::span<const SegRun> runs) {
  // The arch is named only when there are two runs to tell apart; a single run uses the shorter
  // text.
  const bool per_arch = runs.size() > 1;
  std::vector<std::string> lines;
  for (const auto& r : runs) {
    const std::string count = std::to_string(r.teeth), time = duration_text(r.seconds);
    if (per_arch)
      lines.push_back(tr_args("ws-seg-result-arch", {{"arch", t(r.role == ScanRole::Upper ? "ws-arch-upper" : "ws-arch-lower")},
                                                     {"count", count},
                                                     {"time", time}}));
    else
      lines.push_back(tr_args("ws-seg-result", {{"count", count}, {"time", time}}));
  }
  return lines;
}

std::vector<std::string> teeth_report(const Value& arches) {
  std::vector<std::string> lines;
  if (!arches.is_object()) return lines;
  for (const auto& [name, entry] : arches.items()) {  // sorted keys: lower before upper
    const Value* built = member(entry, "built");
    // Only an explicit false makes a line; a missing or non-boolean member is passed over.
    if (built && built->is_boolean() && !built->get<bool>())
      lines.push_back(tr_args("ws-teeth-arch-not-built", {{"reason", text_of(entry, "reason")}}));
  }
  return lines;
}

// Commands without a branch here give no toast. The branches compare exact ids, so a renamed
// command would silently lose its message.
std::optional<ViewToast> report(std::string_view command, const Value& out) {
  if (command == "aligners.preparation.segmentation.automatic") return segmentation_report(out);
  if (command == "aligners.teeth.build") return teeth_build_report(out);
  if (command == "aligners.case.set-arch") return arch_set_report(out);
  if (command == "aligners.case.make-base") {
    if (flag(out, "already_closed")) return toast(kInfo, "ws-toast-base-closed", std::nullopt);
    return toast(kSuccess, "ws-toast-base-done",
                 tr_args("ws-base-detail", {{"edges", std::to_string(count_of(out, "closed_edges"))}}));
  }
  if (command == "aligners.review.classify") {
    const Value* counts = member(out, "counts");
    std::string detail =
        tr_args("ws-rev-done-detail", {{"n", std::to_string(counts ? count_of(*counts, "pending") : 0)}});
    const Value* restaged = member(out, "restaged");
    if (restaged && restaged->is_array() && !restaged->empty()) detail += " " + t("ws-rev-done-restaged");
    return toast(kSuccess, "ws-toast-review-done", std::move(detail));
  }
  if (command == "aligners.followup.visits") {
    std::optional<std::string> detail;
    // Both numbers must be present, or the toast appears without a detail line and avoids a
    // misleading 0 of 0.
    if (is_count(member(out, "on_track")) && is_count(member(out, "teeth")))
      detail = tr_args("ws-visit-detail", {{"on", std::to_string(count_of(out, "on_track"))},
                                           {"teeth", std::to_string(count_of(out, "teeth"))}});
    return toast(kSuccess, "ws-toast-visit-added", std::move(detail));
  }
  if (command == "aligners.occlusion.align") {
    const Value* applies = member(out, "applies");
    // Silent only when applies is explicitly false. If the member is missing, the method decides
    // the toast.
    if (applies && applies->is_boolean() && !applies->get<bool>()) return std::nullopt;
    if (text_of(out, "method") == "bite_scan") return toast(kSuccess, "ws-toast-bite-scan", t("ws-bite-detail-scan"));
    return toast(kWarning, "ws-toast-bite-estimated", t("ws-bite-detail-estimated"), true);
  }
  if (command == "aligners.output.export-all") {
    const Value* files = member(out, "files");
    // One is added to the listed files, so an array of 5 is reported as 6.
    const size_t n = (files && files->is_array() ? files->size() : 0) + 1;
    return toast(kSuccess, "ws-toast-export-done",
                 tr_args("ws-export-done-detail", {{"count", std::to_string(n)}, {"dir", text_of(out, "dir")}}), true);
  }
  if (command == "aligners.diagnosis.edit-values") return edited_report(out);
  if (command == "aligners.diagnosis.space-analysis") return reset_report(out);
  if (command == aligner::kViewCommand || command == aligner::kExactCommand) return aligner::report(command, out);
  return std::nullopt;
}

std::vector<ViewToast> warning_toasts(const Value& output) {
  std::vector<ViewToast> out;
  const Value* w = member(output, "warnings");
  if (!w || !w->is_array()) return out;
  for (const auto& e : *w)
    if (e.is_string() && !e.get<std::string>().empty()) out.push_back(warning(e.get<std::string>()));
  return out;
}

// Flattens the warnings of each step into one list in step order. Warnings at the top level of the
// output are not included; warning_toasts gives those.
std::vector<ViewToast> step_warning_toasts(const Value& output) {
  std::vector<ViewToast> out;
  const Value* steps = member(output, "steps");
  if (!steps || !steps->is_array()) return out;
  for (const auto& s : *steps)
    if (const Value* o = member(s, "output"))
      for (auto& t : warning_toasts(*o)) out.push_back(std::move(t));
  return out;
}

std::optional<ViewToast> outdated_toast(const Value& output) {
  static constexpr std::array<std::string_view, 17> kNames = {
      "bite_registered", "seeds",      "missing", "labels", "tooth_frames", "tooth_geometry",
      "crowns",          "gingiva",    "diagnosis", "bolton", "complexity", "setup",
      "stages",          "review",     "ramps",   "visits", "study_models"};
  const Value* inv = member(output, "invalidated");
  if (!inv || !inv->is_array()) return std::nullopt;
  std::vector<std::string> kept;
  // Walking kNames on the outside fixes the order of the list regardless of the output, ignores
  // names it does not know and keeps duplicates out: labels, seeds, labels gives seeds, labels.
  for (auto name : kNames)
    for (const auto& e : *inv)
      if (e.is_string() && e.get<std::string>() == name) {
        kept.emplace_back(name);
        break;
      }
  if (kept.empty()) return std::nullopt;
  return toast(kInfo, "ws-toast-marks-outdated",
               tr_args("ws-seg-outdated-detail", {{"list", qva_module::commands::import::cleared_list(kept)}}));
}

// Reads the saved case state instead of a command output, so it can be called without running
// anything.
std::vector<ViewToast> numbering_doubt_toasts(const qv_case::CaseState& state) {
  std::vector<ViewToast> out;
  const auto* a = aligners_of(state);
  if (!a) return out;
  for (const auto& [role, doubts] : a->numbering_doubts)  // map order: upper, lower, bite
    for (const auto& d : doubts)
      if (!d.empty()) out.push_back(warning(d));
  return out;
}

}  // namespace qv_workspace::leaf
