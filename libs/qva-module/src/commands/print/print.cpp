/*
 * Lists the aligners that a plan needs printed and keeps a print status for each. The list is not
 * stored: series derives it from the plan's stages each time, and the stored records are looked up
 * by key, so an aligner without a record counts as missing. Three commands only read and return
 * the case as it was; marking goes through mark_at, which checks the ids against the derived list,
 * lets the model accept or refuse the change and returns a new state.
 */
#include "qva_module/commands/print/print.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "qv_base/text.hpp"
#include "qv_module_api/schema.hpp"
#include "qva_algo/export/package.hpp"
#include "qva_algo/schedule/calendar.hpp"
#include "qva_algo/schedule/date.hpp"
#include "qva_module/commands/bite/occlusion.hpp"
#include "qva_module/commands/messages.hpp"
#include "../planning/strict.hpp"

namespace qva_module::commands::print {

namespace {

namespace fs = std::filesystem;
using qv_case::ScanRole;
using qv_json::Value;
using qv_module_api::schema::Schema;
using qva_algo::anatomy::Arch;

Arch arch_of(ScanRole r) { return r == ScanRole::Upper ? Arch::Upper : Arch::Lower; }
ScanRole role_of(Arch a) { return a == Arch::Upper ? ScanRole::Upper : ScanRole::Lower; }
// Apart from `all`, the two comparisons must agree: for lower and lower both are false, which
// makes them equal and selects the arch.
bool selects(Which w, Arch a) {
  return w == Which::All || (w == Which::Upper) == (a == Arch::Upper);
}

std::string status_name(PrintStatus s) { return std::string(qva_model::json_text(s)); }

// No record has its own text, the same one that serves as fallback after the switch for a value
// outside the listed statuses.
std::string_view label_key(std::optional<PrintStatus> s) {
  if (!s) return "aligners-print-status-missing";
  switch (*s) {
    case PrintStatus::Queued: return "aligners-print-status-queued";
    case PrintStatus::Sent: return "aligners-print-status-sent";
    case PrintStatus::Printed: return "aligners-print-status-printed";
    case PrintStatus::Failed: return "aligners-print-status-failed";
    case PrintStatus::Reprint: return "aligners-print-status-reprint";
  }
  return "aligners-print-status-missing";
}

Value export_dir_json(const AlignersState& s) { return s.export_dir ? Value(*s.export_dir) : Value(); }

Value parts_list(const AlignersState& s, const std::vector<PrintKey>& keys) {
  Value out = Value::array();
  for (const auto& k : keys) out.push_back(part_json(s, k));
  return out;
}


// Absent, empty and white-space-only texts are treated alike. The unsigned char matters: isspace
// is undefined for negative values, which a plain char can hold for non-ASCII bytes.
bool blank(const std::optional<std::string>& t) {
  return !t || std::all_of(t->begin(), t->end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

// Both arches run to the same number of aligners, the shorter one being filled up with passive
// ones. With 3 active stages above and 5 below, upper 4 and 5 are passive. An arch with no active
// stage is left out altogether and gets no passive aligners either.
std::vector<PrintKey> series(const AlignersState& s, Which which) {
  std::vector<std::pair<Arch, uint32_t>> kept;
  for (Arch a : {Arch::Upper, Arch::Lower})
    if (uint32_t n = qva_algo::schedule::active_stages(a, s.stages); n > 0) kept.emplace_back(a, n);
  // Taken over both arches before the selection is applied, so asking for the upper arch alone
  // gives the same passive aligners as asking for both.
  uint32_t longest = 0;
  for (const auto& [a, n] : kept) longest = std::max(longest, n);
  std::vector<PrintKey> out;
  for (const auto& [a, n] : kept) {
    if (!selects(which, a)) continue;
    for (uint32_t k = 1; k <= longest; ++k) out.push_back(PrintKey{role_of(a), k, k > n});
  }
  return out;
}

// For commands where an empty list means that there is nothing to work on. run_status calls series
// directly, and so reports zeros instead.
CommandResult<std::vector<PrintKey>> series_of(const AlignersState& s, Which which) {
  auto keys = series(s, which);
  if (keys.empty()) return std::unexpected(messages::invalid("aligners-err-no-aligners"));
  return keys;
}

// The word missing has two meanings here. At the top level it covers everything not printed, while
// under `by_status` it counts only aligners without a record. One printed, one queued and one
// without a record give `missing` 2 but `by_status.missing` 1.
Value summary(const AlignersState& s, const std::vector<PrintKey>& keys) {
  Value by = Value::object();
  // Every status starts at 0, so the output has the same keys for any list and the count below
  // finds a number to add to. A new status needs its name here too.
  for (const char* k : {"missing", "queued", "sent", "printed", "failed", "reprint"}) by[k] = 0;
  Value printed = Value::array(), missing = Value::array();
  for (const auto& k : keys) {
    const auto st = qva_model::print_status(s.prints, k);
    const std::string name = st ? status_name(*st) : "missing";
    by[name] = by[name].get<uint64_t>() + 1;
    (st == PrintStatus::Printed ? printed : missing).push_back(k.to_string());
  }
  Value out = Value::object();
  out["total"] = keys.size();
  out["printed"] = printed.size();
  out["missing"] = missing.size();
  out["by_status"] = std::move(by);
  out["printed_ids"] = std::move(printed);
  out["missing_ids"] = std::move(missing);
  return out;
}

// Two digits are a minimum, not a limit: upper stage 3 reads `SUP 03`, passive lower stage 12
// reads `INF 12 P`, and stage 112 keeps its three digits.
std::string part_label(const PrintKey& key) {
  char num[16];
  std::snprintf(num, sizeof num, "%02u", key.stage);
  std::string out = key.arch == ScanRole::Upper ? "SUP " : "INF ";
  out += num;
  if (key.passive) out += " P";
  return out;
}

std::string status_label(std::optional<PrintStatus> status) { return messages::tr(label_key(status)); }

// Describes one aligner with its file and print record. The path stays null unless an export
// folder is set and the file is there now, so a path in the output points to a file that existed
// when it was looked up.
Value part_json(const AlignersState& s, const PrintKey& key) {
  Value path;
  if (s.export_dir) {
    fs::path p = fs::path(*s.export_dir);
    const std::string name = qva_algo::export_::package::aligner_name(arch_of(key.arch), key.stage, key.passive);
    size_t start = 0;
    // The package name uses `/` between folders; adding the pieces one by one lets the path type
    // put in the platform's own separator. The last piece has no slash after it and ends the loop.
    while (start <= name.size()) {
      const size_t slash = name.find('/', start);
      p /= name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    // With the error code, a folder that cannot be read gives false instead of an exception, and
    // the path stays null.
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) path = p.string();
  }
  Value out = Value::object();
  out["id"] = key.to_string();
  out["label"] = part_label(key);
  out["arch"] = key.arch == ScanRole::Upper ? "upper" : "lower";
  out["stage"] = key.stage;
  out["passive"] = key.passive;
  out["path"] = std::move(path);
  auto it = s.prints.find(key);
  // Without a record only the status is written and `record` is left out; job and reason likewise
  // appear only when they were given.
  if (it == s.prints.end()) {
    out["status"] = "missing";
  } else {
    const auto& r = it->second;
    out["status"] = status_name(r.status);
    Value rec = Value::object();
    rec["at"] = r.at;
    rec["at_utc"] = utc_text(r.at);
    rec["by"] = std::string(qva_model::json_text(r.by));
    if (r.job) rec["job"] = *r.job;
    if (r.reason) rec["reason"] = *r.reason;
    out["record"] = std::move(rec);
  }
  return out;
}

// Splits seconds into whole days and the rest of the day: 90061 is day 1 with 3661 left, which
// gives `T01:01:01Z`. No time zone or daylight saving is applied.
std::string utc_text(uint64_t secs) {
  const auto date = qva_algo::schedule::Date::from_days(static_cast<int64_t>(secs / 86400));
  const uint64_t rest = secs % 86400;
  char t[32];
  std::snprintf(t, sizeof t, "T%02u:%02u:%02uZ", unsigned(rest / 3600), unsigned((rest / 60) % 60),
                unsigned(rest % 60));
  return date.to_iso() + t;
}

Value parts_schema() {
  return Schema::object()
      .title("PartsParams")
      .description("Parameters of the commands that list or count the aligners.")
      .property("arch", Schema::choice("The arches (`all`, `upper`, `lower`).",
                                       {{"all", "Both arches."}, {"upper", "The upper arch."}, {"lower", "The lower arch."}})
                            .default_value("all"))
      .additional_properties(false)
      .root();
}

// The schema accepts `printed` together with `app`. That pair is refused later, when mark_at
// applies the mark, because the rule concerns two fields at once.
Value mark_schema() {
  return Schema::object()
      .title("MarkParams")
      .description("Parameters of `aligners.print.mark`.")
      .property("ids",
                Schema::array(Schema::string())
                    .description("The aligners, by id (`SUP-03`, `INF-12-P`), as `aligners.print.parts`\nlists them."),
                Schema::Required)
      .property("status",
                Schema::choice("The new status: `queued`, `sent`, `printed`, `failed`, `reprint`.",
                               {{"queued", "On a prepared plate, not sent yet."},
                                {"sent", "Sent to the printer, or its plate file saved for a USB stick."},
                                {"printed", "Printed: the user confirmed it, or the printer reported the job done."},
                                {"failed", "The print failed (printer error or stop)."},
                                {"reprint", "Printed, but to print again (broken or lost aligner)."}}),
                Schema::Required)
      .property("by",
                Schema::choice("Who marks: `user` (default), `printer`, `app`. `printed` is refused\nfrom `app`.",
                               {{"user", "The user (a click, or an agent acting on the user's request)."},
                                {"printer", "The printer's own report on a job sent to it."},
                                {"app", "The app on its own (preparing a plate, sending or saving it)."}})
                    .default_value("user"))
      .property("job", Schema::string()
                           .nullable()
                           .description("The plate or job the aligners went with (the plate file, the\nprinter's task).")
                           .default_value(Value()))
      .property("reason",
                Schema::string().nullable().description("Why, for `failed` and `reprint`.").default_value(Value()))
      .additional_properties(false)
      .root();
}

// Gives the part list together with the two counts, so one call is enough to show progress. Its
// `missing` is the count of all aligners not printed, taken from summary.
CommandResult<RunOutput> run_production_print(const qv_case::CaseState& state, const Value& params,
                                              const qv_jobs::JobCtx& ctx) {
  auto l = planning::strict_load<PartsParams>(state, params, ctx);
  if (!l) return std::unexpected(l.error());
  const auto& [p, a] = *l;
  auto keys = series_of(a, p.arch);
  if (!keys) return std::unexpected(keys.error());
  Value sum = summary(a, *keys);
  Value out = Value::object();
  out["print_parts"] = parts_list(a, *keys);
  out["export_dir"] = export_dir_json(a);
  out["printed"] = sum["printed"];
  out["missing"] = sum["missing"];
  return RunOutput{state, std::move(out)};
}

CommandResult<RunOutput> run_parts(const qv_case::CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  auto l = planning::strict_load<PartsParams>(state, params, ctx);
  if (!l) return std::unexpected(l.error());
  const auto& [p, a] = *l;
  auto keys = series_of(a, p.arch);
  if (!keys) return std::unexpected(keys.error());
  Value out = Value::object();
  out["parts"] = parts_list(a, *keys);
  out["export_dir"] = export_dir_json(a);
  return RunOutput{state, std::move(out)};
}

// A plan without aligners is a valid answer here: the counts are 0 and the id lists empty, where
// the listing commands return an error.
CommandResult<RunOutput> run_status(const qv_case::CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  auto l = planning::strict_load<PartsParams>(state, params, ctx);
  if (!l) return std::unexpected(l.error());
  const auto& [p, a] = *l;
  return RunOutput{state, summary(a, series(a, p.arch))};
}

// Applies one mark to all the given ids or to none: an unknown id or a refused change ends the
// command before a new state is made. The time is a parameter, so the result depends only on the
// arguments; run_mark supplies the real clock.
CommandResult<RunOutput> mark_at(const qv_case::CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx,
                                 int64_t now) {
  auto l = planning::strict_load<MarkParams>(state, params, ctx);
  if (!l) return std::unexpected(l.error());
  auto& [p, a] = *l;
  if (p.ids.empty()) return std::unexpected(messages::invalid("aligners-err-print-no-ids"));
  // Ids are checked against both arches of the current plan, so a well-formed id is still refused
  // if the plan does not reach it: with 5 stages, `SUP-06` is unknown.
  const auto all = series(a, Which::All);
  std::vector<PrintKey> marked;
  for (const auto& id : p.ids) {
    auto key = PrintKey::from_str(qv_base::trim_ascii(id));
    if (!key || std::find(all.begin(), all.end(), *key) == all.end())
      return std::unexpected(messages::invalid("aligners-err-print-unknown-id", {{"id", id}}));
    // An id given twice is marked once, at its first place in the list.
    if (std::find(marked.begin(), marked.end(), *key) == marked.end()) marked.push_back(*key);
  }
  // A time of zero or less is stored as 0, since converting a negative number to unsigned would
  // give a huge one. Blank job and reason texts are stored as absent.
  qva_model::PrintMark mark{p.status, now > 0 ? static_cast<uint64_t>(now) : 0, p.by,
                            blank(p.job) ? std::nullopt : p.job, blank(p.reason) ? std::nullopt : p.reason};
  // The records are changed in the local copy of the aligner state, so returning on a refusal
  // drops whatever was done to it.
  if (auto done = qva_model::mark_prints(a.prints, marked, mark); !done) {
    const auto& refused = done.error();
    const std::string id = refused.key.to_string();
    // This refusal depends on who marks, not on the status before, so it gets its own message;
    // other refusals name the old and the new status.
    if (p.status == PrintStatus::Printed && p.by == MarkSource::App)
      return std::unexpected(messages::invalid("aligners-err-print-printed-by-app", {{"id", id}}));
    return std::unexpected(messages::invalid(
        "aligners-err-print-transition",
        {{"id", id}, {"from", status_label(refused.current)}, {"to", status_label(refused.wanted)}}));
  }
  // Built after the marking, so it shows the new statuses, and before the aligner state is moved
  // into the next case. The summary covers the whole plan, not just the marked aligners.
  Value out = Value::object();
  out["marked"] = parts_list(a, marked);
  out["summary"] = summary(a, all);
  qv_case::CaseState next = state;
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(a)));
  return RunOutput{std::move(next), std::move(out)};
}

// Whole seconds since the epoch, the unit that utc_text expects when the record is shown.
CommandResult<RunOutput> run_mark(const qv_case::CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return mark_at(state, params, ctx, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// The three reading commands share one parameter schema and differ in what they return; only the
// mark command changes the case.
std::vector<qv_module_api::CommandSpec> specs() {
  return {
      {"aligners.production.print", "aligners-menu-production-print", "aligners-cmd-production-print-doc",
       parts_schema, run_production_print},
      {"aligners.print.parts", "aligners-cmd-print-parts", "aligners-cmd-print-parts-doc", parts_schema, run_parts},
      {"aligners.print.status", "aligners-cmd-print-status", "aligners-cmd-print-status-doc", parts_schema,
       run_status},
      {"aligners.print.mark", "aligners-cmd-print-mark", "aligners-cmd-print-mark-doc", mark_schema, run_mark},
  };
}

}  // namespace qva_module::commands::print
