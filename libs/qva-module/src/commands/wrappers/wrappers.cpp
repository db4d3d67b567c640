/*
 * Offers single commands that run chains of smaller registered ones: finding teeth, aligning the
 * bite, planning aligners and exporting. Each handler reads its parameters, turns them into steps
 * with JSON parameters and hands these to a shared runner, which feeds the state left by one step
 * into the next and gathers their reports. The export differs, since it runs the single report
 * step, turns failed print checks into an error and records the folder in the case. Handlers work
 * on copies, so an error leaves the caller's state untouched.
 */
#include "qva_module/commands/wrappers.hpp"

#include <chrono>
#include <filesystem>

#include "qv_base/text.hpp"
#include "qv_i18n/i18n.hpp"
#include "qv_module_api/schema.hpp"
#include "qva_module/commands/autoseed.hpp"
#include "qva_module/commands/bite/occlusion.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/planning/staging.hpp"
#include "qva_module/commands/teeth_build.hpp"
#include "../planning/strict.hpp"

namespace qva_module::commands::wrappers {

namespace {

using qv_command::CommandError;
using qv_json::Value;
using qv_module_api::schema::Schema;

Value steps_output(Value reports) { return Value{{"steps", std::move(reports)}}; }

}  // namespace

CommandResult<AlignersParams> read_aligners_params(const Value& v) {
  return planning::strict_params<AlignersParams>(v);
}

// Accepts null, `{}` and `[]` as no parameters and words the refusal by the kind of value: `{"a":
// 1}` reports the unknown field `a`, and `[1, 2]` reports an invalid length of 2.
CommandResult<void> read_bite_params(const Value& v) {
  // Empty containers have to pass before the branches below, because `v.begin().key()` needs at
  // least one entry.
  if (v.is_null() || (v.is_object() && v.empty()) || (v.is_array() && v.empty())) return {};
  if (v.is_object())
    return std::unexpected(CommandError::invalid("parameters: unknown field `" + v.begin().key() +
                                                 "`, there are no fields"));
  if (v.is_array())
    return std::unexpected(CommandError::invalid("parameters: invalid length " + std::to_string(v.size()) +
                                                 ", expected struct BiteParams with 0 elements"));
  // Reached by scalars such as a number, a string or a boolean, since null, objects and arrays
  // were dealt with above.
  return std::unexpected(
      CommandError::invalid("parameters: " + qv_json::invalid_type(v, "struct BiteParams").message()));
}

Value aligners_schema() {
  // Marks a property as optional with a null default, so the reader can tell a missing value from
  // a chosen one and leave the default to a later step.
  auto opt = [](Schema s, std::string_view d) { return std::move(s).nullable().description(d).default_value(Value()); };
  Value v = Schema::object()
                .title("AlignersParams")
                .description("Parameters of `aligners.planning.aligners`.")
                .property("arch", Schema::ref("Which")
                                      .description("Arches (default all the arches with a final position).")
                                      .default_value("all"))
                .property("start_date", opt(Schema::string(),
                                            "Delivery date of the first aligner, `YYYY-MM-DD` (default: the case\n"
                                            "settings, else today)."))
                .property("interval_days",
                          opt(Schema::integer<uint32_t>(), "Days of wear of each aligner (default: the case settings)."))
                .property("policy", opt(Schema::ref("IntervalPolicy"),
                                        "Interval policy, `fixed` or `adaptive` (default: the case settings)."))
                .additional_properties(false)
                .root();
  // Both names are used by `ref` above and need an entry under `$defs` to resolve.
  v["$defs"]["Which"] = qva_algo::teeth::which_schema();
  v["$defs"]["IntervalPolicy"] = qva_model::enum_schema<qva_model::IntervalPolicy>();
  return v;
}

// Closed to extra properties, in line with read_bite_params, which refuses an object that has any
// field.
Value bite_schema() {
  return Schema::object()
      .title("BiteParams")
      .description("Parameters of `aligners.occlusion.align`: none.")
      .additional_properties(false)
      .root();
}

CommandResult<ExportParams> read_export_params(const Value& v) { return planning::strict_params<ExportParams>(v); }

Value export_schema() {
  auto opt = [](Schema s, std::string_view d) { return std::move(s).nullable().description(d).default_value(Value()); };
  Value v = Schema::object()
                .title("ExportParams")
                .description("Parameters of `aligners.output.export-all`.")
                .property("dir", Schema::string()
                                     .description("Target folder (created if it does not exist).")
                                     .default_value(""))
                .property("start_date", opt(Schema::string(),
                                            "Delivery date of the first aligner, `YYYY-MM-DD` (default today)."))
                .property("interval_days",
                          opt(Schema::integer<uint32_t>(), "Days of wear of each aligner (default: the case settings)."))
                .property("quality", opt(Schema::ref("Quality"),
                                         "Quality of the print files (default: the case settings, the\n"
                                         "production quality when they were never changed)."))
                .property("lang", opt(Schema::ref("Lang"),
                                      "Language of the report, the programmes and the calendar (default the\n"
                                      "language of the app)."))
                .property("stamp_code", opt(Schema::string(),
                                            "Case code in the stamp (letters, digits, `-`; at most 8; never the\n"
                                            "name of the patient; default: the case settings)."))
                .additional_properties(false)
                .root();
  v["$defs"]["Quality"] = qva_model::enum_schema<qva_model::Quality>();
  // The codes listed here are the ones report_params writes, so a further language needs a change
  // in both places.
  v["$defs"]["Lang"] =
      qva_model::enum_schema_of("Language of the texts.", {{"en", "English."}, {"it", "Italian."}}, false);
  return v;
}

// Turns the export request into parameters for the report step. Quality and stamp code fall back
// to the case settings here, so the step receives definite values, and shells are requested in
// every export.
Value report_params(const ExportParams& p, const qva_model::AlignersState& s) {
  // A language in the request wins. Otherwise the app's language decides, and anything but Italian
  // becomes English.
  const qva_algo::schedule::Lang lang =
      p.lang.value_or(qv_i18n::current() == qv_i18n::Lang::It ? qva_algo::schedule::Lang::It : qva_algo::schedule::Lang::En);
  Value v{{"dir", p.dir},
          {"shells", true},
          {"quality", std::string(qv_json::text_of(p.quality.value_or(s.settings.quality)))},
          {"stamp_code", p.stamp_code.value_or(s.settings.stamp.code)},
          {"lang", lang == qva_algo::schedule::Lang::It ? "it" : "en"}};
  // The dates are passed on when given and otherwise left out, so the report step applies its own
  // defaults. A request with just `interval_days` 10 sends that key and no `start_date`.
  if (p.start_date) v["start_date"] = *p.start_date;
  if (p.interval_days) v["interval_days"] = *p.interval_days;
  return v;
}

// Runs the steps in order on a working copy and returns the last state with one report per step.
// The first failure returns its error and drops the copy with the reports so far. An empty list
// returns the state unchanged and an empty array.
CommandResult<std::pair<CaseState, Value>> run_steps(const CaseState& state, const std::vector<Step>& steps,
                                                     const qv_jobs::JobCtx& ctx, const auto_::Lookup& lookup) {
  CaseState working = state;
  Value reports = Value::array();
  ctx.set_fraction(0.0f);
  for (size_t i = 0; i < steps.size(); ++i) {
    // Each step gets an equal slice of the progress bar: with two steps the first has 0 to 0.5 and
    // the second 0.5 to 1. The division is inside the loop, so an empty list cannot divide by
    // zero.
    const float lo = static_cast<float>(i) / static_cast<float>(steps.size());
    const float hi = static_cast<float>(i + 1) / static_cast<float>(steps.size());
    ctx.set_fraction(lo);
    // The step reads `working`, not the original state, so it sees what earlier steps changed. The
    // lambda captures by reference and is invoked during this call, before `working` is replaced.
    auto r = auto_::with_span(lo, hi, [&] { return auto_::run_step(working, steps[i], i, ctx, lookup); });
    if (!r) return std::unexpected(r.error());
    working = std::move(r->first);
    reports.push_back(std::move(r->second));
  }
  ctx.set_fraction(1.0f);
  return std::pair{std::move(working), std::move(reports)};
}

// Picks the way to set the bite from the data at hand: registration when the case has a bite scan,
// a virtual bite when it has none. The contact map comes second so that it works on the bite just
// set. The first element names the method for the report.
std::pair<std::string, std::vector<Step>> bite_steps(const CaseState& state) {
  const bool scan = state.case_.scan(qv_case::ScanRole::Bite) != nullptr;
  return {scan ? "bite_scan" : "virtual_bite",
          {{nullptr, scan ? "aligners.occlusion.bite-registration.icp" : "aligners.occlusion.virtual-bite"},
           {nullptr, "aligners.occlusion.contact-map"}}};
}

// Staging comes before the schedule because the steps share the evolving state, and the calendar
// is then made from the new stages. Both steps get the same arch choice.
std::vector<Step> aligners_steps(const AlignersParams& p) {
  const std::string arch(qv_json::text_of(p.arch));
  Value calendar{{"arch", arch}, {"lang", qv_i18n::current() == qv_i18n::Lang::It ? "it" : "en"}};
  // Optional values are added when present, so the schedule step falls back to its own defaults
  // for the rest.
  if (p.start_date) calendar["start_date"] = *p.start_date;
  if (p.interval_days) calendar["interval_days"] = *p.interval_days;
  if (p.policy) calendar["policy"] = std::string(qv_json::text_of(*p.policy));
  return {{Value{{"arch", arch}}, "aligners.planning.staging.automatic"},
          {std::move(calendar), "aligners.planning.schedule"}};
}

// Numbers the teeth, then orients them, with the second step working on the numbered state. The
// parsed parameters are written out again as JSON because steps take their input in that form.
CommandResult<RunOutput> run_find(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  auto p = autoseed::read_numbering_params(params);
  if (!p) return std::unexpected(CommandError::invalid("parameters: " + p.error().message()));
  Value missing = Value::array();
  for (uint8_t n : p->missing) missing.push_back(n);
  const char* arch = p->arch == autoseed::Arches::Upper ? "upper" : p->arch == autoseed::Arches::Lower ? "lower" : "all";
  // `ends` is sent as a pair of values or as an explicit null, so the key is present either way.
  Value numbering{{"arch", arch}, {"third_molars", p->third_molars}, {"missing", std::move(missing)},
                  {"ends", p->ends ? Value::array({(*p->ends)[0], (*p->ends)[1]}) : Value(nullptr)}};
  auto r = run_steps(state,
                     {{std::move(numbering), "aligners.preparation.numbering.automatic"},
                      {nullptr, "aligners.preparation.orientation.automatic"}},
                     ctx);
  if (!r) return std::unexpected(r.error());
  return RunOutput{std::move(r->first), steps_output(std::move(r->second))};
}

// Parameters are checked before the state is looked at, so bad input is refused even when the case
// would take the early return.
CommandResult<RunOutput> run_align(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  if (auto p = read_bite_params(params); !p) return std::unexpected(p.error());
  // When one_arch yields a result, it is returned as it stands, and neither the bite step nor the
  // contact map runs.
  if (auto one = occlusion::one_arch(state)) return std::move(*one);
  auto [method, steps] = bite_steps(state);
  auto r = run_steps(state, steps, ctx);
  if (!r) return std::unexpected(r.error());
  return RunOutput{std::move(r->first), Value{{"method", method}, {"steps", std::move(r->second)}}};
}

CommandResult<RunOutput> run_aligners(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  auto p = read_aligners_params(params);
  if (!p) return std::unexpected(p.error());
  auto r = run_steps(state, aligners_steps(*p), ctx);
  if (!r) return std::unexpected(r.error());
  return RunOutput{std::move(r->first), steps_output(std::move(r->second))};
}

CommandResult<RunOutput> run_export_all(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  // Uses the registered commands as lookup; the variant below takes another one, so the report
  // step can be supplied by the caller.
  return run_export_all_with(state, params, ctx, auto_::registered);
}

// Runs the report, checks its print results and then records the export folder in the case. The
// order matters: the folder is stored after the print check has passed, so a failed export returns
// an error and no new state.
CommandResult<RunOutput> run_export_all_with(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx,
                                             const auto_::Lookup& lookup) {
  auto p = read_export_params(params);
  if (!p) return std::unexpected(p.error());
  auto s = staging::aligners_data(state);
  if (!s) return std::unexpected(s.error());
  const auto t0 = std::chrono::steady_clock::now();
  auto r = auto_::run_step(state, Step{report_params(*p, *s), "aligners.output.report"}, 0, ctx, lookup);
  if (!r) return std::unexpected(r.error());
  // The step wraps its result under `output`; without that key an empty object takes its place and
  // the code below still has something to fill.
  Value out = r->second.contains("output") ? r->second["output"] : Value::object();
  if (out.is_object())
    out["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The folder named by the report step takes precedence over the requested one, because it is
  // where the step says it wrote.
  const std::string dir = out.is_object() && out.contains("dir") && out["dir"].is_string()
                              ? out["dir"].get<std::string>()
                              : p->dir;

  std::vector<std::string> failed;
  // Every level is tested before it is read, so a report without a print check counts as having no
  // failures. Entries that are not strings are passed over.
  if (out.is_object() && out.contains("print_check") && out["print_check"].is_object() &&
      out["print_check"].contains("failed") && out["print_check"]["failed"].is_array())
    for (const Value& f : out["print_check"]["failed"])
      if (f.is_string()) failed.push_back(f.get<std::string>());
  if (!failed.empty()) {
    std::string files;
    // The separator goes before each name but the first: "a.stl" and "b.stl" give "a.stl, b.stl",
    // with a count of 2.
    for (size_t i = 0; i < failed.size(); ++i) files += (i ? ", " : "") + failed[i];
    return std::unexpected(CommandError::failed(messages::tr(
        "aligners-err-print-check-failed", {{"dir", dir}, {"count", std::to_string(failed.size())}, {"files", files}})));
  }

  CaseState next = std::move(r->first);
  // Read again from the state the report step returned, not from `s`, so that writing the module
  // back keeps changes made by that step.
  auto after = staging::aligners_data(next);
  if (!after) return std::unexpected(after.error());
  std::error_code ec;
  const std::filesystem::path absolute = dir.empty() ? std::filesystem::path() : std::filesystem::absolute(dir, ec);
  // Stores an absolute path, so the folder can be found again from another working directory.
  // Normalising is purely textual: `/a/b/../c` becomes `/a/c` without a look at the disk. If the
  // absolute path cannot be formed, or the folder is empty, the text is kept as given.
  after->export_dir = qv_base::utf8_lossy(dir.empty() || ec ? dir : absolute.lexically_normal().string());
  // Replaces the aligners module state as a whole, which is why `after` had to start from the
  // complete current data.
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<qva_model::AlignersState>(*after));
  return RunOutput{std::move(next), std::move(out)};
}

// The result keeps a fixed order: finding teeth, the tooth building commands, then bite, planning
// and export.
std::vector<CommandSpec> specs() {
  std::vector<CommandSpec> out{{"aligners.teeth.find", "aligners-menu-teeth-find", "aligners-cmd-teeth-find-doc",
                                autoseed::numbering_schema, run_find}};
  for (const auto& s : teeth_build::specs()) out.push_back(s);
  // The temporary vector lives until the loop ends, so binding its elements by reference is valid
  // while they are copied into `out`.
  for (auto& s : std::vector<CommandSpec>{
          {"aligners.occlusion.align", "aligners-menu-occlusion-align", "aligners-cmd-occlusion-align-doc", bite_schema,
           run_align},
          {"aligners.planning.aligners", "aligners-menu-planning-aligners", "aligners-cmd-planning-aligners-doc",
           aligners_schema, run_aligners},
          {"aligners.output.export-all", "aligners-menu-output-export-all", "aligners-cmd-export-all-doc",
           export_schema, run_export_all}})
    out.push_back(s);
  return out;
}

}  // namespace qva_module::commands::wrappers
