/*
 * Makes an aligner calendar for each requested arch and returns it as JSON, without changing the
 * case. run_spec parses the parameters strictly; run_schedule then picks the arches and fills each
 * option from the call or, failing that, from the case settings. The calendar options and the
 * series total are worked out once and shared by the arches, while the attachment teeth are chosen
 * per arch. The clock can be passed in, which fixes what today means.
 */
#include "qva_module/commands/planning/schedule.hpp"

#include <charconv>

#include "qv_module_api/schema.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/planning/staging.hpp"
#include "qva_module/commands/planning/steps.hpp"
#include "strict.hpp"

namespace qva_module::commands::schedule {

namespace {

using qv_case::ScanRole;
using qv_command::CommandError;
using qv_json::Value;
using qv_module_api::schema::Schema;
using qva_algo::anatomy::Arch;

CommandResult<RunOutput> run_spec(const qv_case::CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  auto p = planning::strict_params<Params>(params);
  if (!p) return std::unexpected(p.error());
  return run_schedule(state, *p, ctx);
}

// The given attachment teeth that belong to the arch: one list serves both
// arches, and a lower calendar must not ask to bond an upper tooth.
CommandResult<std::vector<std::string>> attachments_of(const std::vector<std::string>& given, Arch arch) {
  std::vector<std::string> out;
  for (const auto& text : given) {
    unsigned n = 0;
    // The whole text must be a number: "33a" stops early, and an empty text or "-1" fails to
    // parse. The limit of 255 comes before the cast to 8 bits, where 289 would wrap to 33 and pass
    // as a real tooth.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    const auto tooth = ec == std::errc{} && end == text.data() + text.size() && n <= 255
                           ? qv_case::Fdi::try_from(static_cast<uint8_t>(n))
                           : std::unexpected(qv_case::CaseError{});
    // A bad entry fails the whole call, whichever arch is being scheduled; a valid tooth of the
    // other arch is just left out.
    if (!tooth) return std::unexpected(CommandError::invalid("attachments: " + text + " is not a tooth number"));
    if (planning::arch_of_quadrant(*tooth) == arch) out.push_back(tooth->to_string());
  }
  return out;
}

}  // namespace

std::vector<CommandSpec> specs() {
  return {{"aligners.planning.schedule", "aligners-cmd-schedule", "aligners-cmd-schedule-doc", params_schema, run_spec}};
}

Value params_schema() {
  // Marks a parameter as optional with a null default, so leaving it out and sending null both
  // select the fallback described in its text.
  auto opt = [](Schema s, std::string_view d) { return std::move(s).nullable().description(d).default_value(Value()); };
  Value v = Schema::object()
                .title("Params")
                .description("Parameters of the command.")
                .property("arch", Schema::ref("Which").description("Arches (all that have aligners).").default_value("all"))
                .property("start_date", opt(Schema::string(),
                                            "Delivery date of the first aligner, `YYYY-MM-DD` (default: the case\n"
                                            "settings, else today)."))
                .property("interval_days",
                          opt(Schema::integer<uint32_t>(), "Days of wear of each aligner (default: the case settings)."))
                .property("policy", opt(Schema::ref("IntervalPolicy"), "Interval policy (default: the case settings)."))
                .property("lang", Schema::choice("Language of the text of the to-do items.", {{"en", "English."}, {"it", "Italian."}})
                                      .description("Language of the text of the to-do items.")
                                      .default_value("en"))
                .property("attachments", opt(Schema::array(Schema::string()),
                                             "Teeth that get an attachment, bonded before aligner 1 (default: the\n"
                                             "teeth with an attachment in the clinical review of the arch)."))
                .additional_properties(false)
                .root();
  // Both definitions are added to the finished root because they come ready-made as Values; the
  // references above need them under these names.
  v["$defs"]["Which"] = qva_algo::teeth::which_schema();
  v["$defs"]["IntervalPolicy"] = qva_model::enum_schema<qva_model::IntervalPolicy>();
  return v;
}

CommandResult<RunOutput> run_schedule(const qv_case::CaseState& state, const Params& params, const qv_jobs::JobCtx& ctx,
                                      const qva_algo::schedule::Clock& clock) {
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  auto data = staging::aligners_data(state);
  if (!data) return std::unexpected(data.error());
  const qva_model::AlignersState& s = *data;
  auto arches = scheduled_arches(params.arch, s.stages);
  if (!arches) return std::unexpected(arches.error());
  // One total for all chosen arches together, so their calendars agree on the length of the
  // series.
  const uint32_t total = series_total(*arches, s.stages);

  qva_algo::schedule::Params cp;
  // The date given in the call wins over the one in the settings, and today is used only when both
  // are absent.
  cp.start_date = params.start_date   ? *params.start_date
                  : s.settings.start_date ? *s.settings.start_date
                                          : qva_algo::schedule::Date::today(clock).to_iso();
  // The check runs on the value finally chosen, so an interval stored in the settings must pass
  // the same limits as one given in the call.
  auto days = staging::check_interval_days(params.interval_days.value_or(s.settings.interval_days));
  if (!days) return std::unexpected(days.error());
  cp.interval_days = *days;
  cp.policy = params.policy.value_or(s.settings.interval_policy);
  cp.wear_hours = s.settings.wear_hours;
  cp.lang = params.lang;

  Value out = Value::object();
  for (Arch arch : *arches) {
    const ScanRole role = arch == Arch::Upper ? ScanRole::Upper : ScanRole::Lower;
    std::vector<std::string> teeth;
    // A given list replaces the teeth from the review even when it is empty, so an empty list
    // means no attachments. Only a missing list falls back to the review.
    if (params.attachments) {
      auto own = attachments_of(*params.attachments, arch);
      if (!own) return std::unexpected(own.error());
      teeth = std::move(*own);
    } else {
      teeth = s.attachment_teeth(role);
    }
    auto input = qva_algo::schedule::input_from_stages(arch, s.stages, std::move(teeth));
    input.passive = true;
    // Takes the shared total instead of this arch's own number of stages.
    input.n_total = total;
    auto cal = qva_algo::schedule::run(input, cp, clock);
    // One arch that cannot be scheduled fails the command as a whole; no partial calendar is
    // returned.
    if (!cal) return std::unexpected(CommandError::invalid(cal.error().message()));
    auto json = qv_json::to_value(*cal);
    if (!json) return std::unexpected(CommandError::failed(json.error().message()));
    out[arch == Arch::Upper ? "upper" : "lower"] = std::move(*json);
  }
  // The state goes back as it came in: dates and options given in the call are not saved to the
  // case settings.
  return RunOutput{state, std::move(out)};
}

}  // namespace qva_module::commands::schedule
