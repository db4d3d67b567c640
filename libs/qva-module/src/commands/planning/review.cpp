/*
 * Keeps the list of clinical review records of a case: classification builds them from the
 * diagnosis, and decisions then confirm, change or reset them, singly or in bulk. The specs
 * wrappers parse JSON parameters strictly and pass them to the run functions. Each run function
 * takes the aligners data out of the case, edits that copy and puts it into a new case state
 * through with_data, so an error leaves the caller's state as it was. Classification may also
 * rerun the automatic staging when the reviewed pattern differs from the one last used.
 */
#include "qva_module/commands/planning/review.hpp"

#include <algorithm>
#include <utility>

#include "qv_module_api/schema.hpp"
#include "qva_algo/review/review.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/planning/staging.hpp"
#include "qva_module/commands/registry.hpp"
#include "strict.hpp"

namespace qva_module::commands::review {

namespace {

using qv_case::ScanRole;
using qv_command::CommandError;
using qv_json::Value;
using qv_module_api::schema::Schema;
using qva_algo::anatomy::Arch;
using qva_algo::review::Decision;
using qva_algo::staging::Pattern;
using qva_model::AlignersState;
using qva_model::ReviewRecord;
using qva_model::ReviewStatus;

// Any role other than Upper comes out as lower, so callers must pass only the two arch roles, as
// the classification does.
const char* name_of(ScanRole r) { return r == ScanRole::Upper ? "upper" : "lower"; }

// Whole seconds of the clock, 0 before 1970.
uint64_t seconds(const Clock& clock) {
  // Casting a negative time to unsigned would wrap it: -1 would become 18446744073709551615.
  const int64_t t = clock();
  return t < 0 ? 0 : static_cast<uint64_t>(t);
}

// The pattern the staging would choose by itself for the arch; the same
// thresholds, all strict, give the review's computed pattern.
Pattern automatic_pattern(const qva_algo::review::ReviewInput& in) {
  // Distalization is tested first and wins: 0.6 mm gives SequentialDistal even with 5 mm of
  // crowding. Values exactly on a limit do not count, so 0.5, 3.0 and 6.0 together in a case that
  // is not complex give Proportional.
  if (in.distalization_mm > 0.5) return Pattern::SequentialDistal;
  if (in.complex_case || in.crowding_mm > 3.0 || in.little_mm > 6.0) return Pattern::Structured;
  return Pattern::Proportional;
}

// Copies the case and replaces only the aligners module in the copy; the state passed in is not
// changed.
qv_case::CaseState with_data(const qv_case::CaseState& state, AlignersState s) {
  qv_case::CaseState next = state;
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  return next;
}

// Returns an index rather than a pointer, so the result still holds after the callers move the
// data on to decided. An empty list gets its own message, to tell a case without records from a
// wrong key.
CommandResult<size_t> find_record(const std::vector<ReviewRecord>& records, const std::string& key) {
  if (records.empty()) return std::unexpected(messages::invalid("aligners-err-review-none"));
  for (size_t i = 0; i < records.size(); ++i)
    if (records[i].key() == key) return i;
  return std::unexpected(messages::invalid("aligners-err-review-key", {{"key", key}}));
}

Value counts_of(const std::vector<ReviewRecord>& records) { return qva_algo::review::counts(records).to_json(); }

// Common ending of the single-record decisions. The reference r points into s, so everything the
// output needs is read before s is moved into the new state on the last line.
RunOutput decided(const qv_case::CaseState& state, AlignersState s, size_t index, bool with_next) {
  const ReviewRecord& r = s.review[index];
  Value out = Value::object();
  out["key"] = r.key();
  out["status"] = std::string(qva_model::json_text(r.status));
  out["decided"] = r.decided;
  const std::string next = with_next ? next_pending(s.review, index) : std::string();
  // The field is always present: it holds a default Value when no next record was asked for or
  // none is pending.
  out["next"] = next.empty() ? Value() : Value(next);
  out["counts"] = counts_of(s.review);
  return RunOutput{with_data(state, std::move(s)), std::move(out)};
}

// P selects the parameter struct to parse into. A parse error returns before run is called, so the
// run functions see only parsed parameters.
template <class P, class F>
CommandResult<RunOutput> run_parsed(const qv_case::CaseState& state, const Value& params, F&& run) {
  auto p = planning::strict_params<P>(params);
  if (!p) return std::unexpected(p.error());
  return run(state, *p);
}

// The only wrapper that passes the job context on, because classification can start a staging run
// and must be cancellable. The other wrappers ignore it and leave the clock to its default
// argument.
CommandResult<RunOutput> classify_spec(const qv_case::CaseState& state, const Value& params,
                                       const qv_jobs::JobCtx& ctx) {
  return run_parsed<ClassifyParams>(state, params,
                                    [&](const auto& s, const auto& p) { return run_classify(s, p, ctx); });
}
CommandResult<RunOutput> decide_spec(const qv_case::CaseState& state, const Value& params, const qv_jobs::JobCtx&) {
  return run_parsed<DecideParams>(state, params, [](const auto& s, const auto& p) { return run_decide(s, p); });
}
CommandResult<RunOutput> set_value_spec(const qv_case::CaseState& state, const Value& params,
                                        const qv_jobs::JobCtx&) {
  return run_parsed<SetValueParams>(state, params, [](const auto& s, const auto& p) { return run_set_value(s, p); });
}
CommandResult<RunOutput> bulk_spec(const qv_case::CaseState& state, const Value& params, const qv_jobs::JobCtx&) {
  return run_parsed<BulkParams>(state, params, [](const auto& s, const auto& p) { return run_bulk(s, p); });
}

}  // namespace

// Each row ties a command name to its schema function and its wrapper. The schema and the struct
// that the wrapper parses describe the same fields, so change them together.
std::vector<CommandSpec> specs() {
  return {
      {"aligners.review.classify", "aligners-menu-review-classify", "aligners-cmd-review-classify-doc",
       classify_schema, classify_spec},
      {"aligners.review.decide", "aligners-cmd-review-decide", "aligners-cmd-review-decide-doc", decide_schema,
       decide_spec},
      {"aligners.review.set-value", "aligners-cmd-review-set-value", "aligners-cmd-review-set-value-doc",
       set_value_schema, set_value_spec},
      {"aligners.review.bulk", "aligners-cmd-review-bulk", "aligners-cmd-review-bulk-doc", bulk_schema, bulk_spec},
  };
}

// --- schemas ---------------------------------------------------------------------

Value classify_schema() {
  Value v = Schema::object()
                .title("ClassifyParams")
                .description("Parameters of `aligners.review.classify`.")
                .property("arch", Schema::ref("Which")
                                      .description("Arches to classify (all that have a diagnosis).")
                                      .default_value("all"))
                .additional_properties(false)
                .root();
  // The definition comes ready-made as a Value, so it is put into the finished root; without it
  // the reference to Which would point nowhere.
  v["$defs"]["Which"] = qva_algo::teeth::which_schema();
  return v;
}

// Only the key is required; leaving out the action means confirm.
Value decide_schema() {
  return Schema::object()
      .title("DecideParams")
      .description("Parameters of `aligners.review.decide`.")
      .property("key",
                Schema::string().description("The record (`lower:attachment:33`, `upper:complexity:arch`; the\nkeys "
                                             "are in the output of the classification and in the case)."),
                Schema::Required)
      .property("action", Schema::ref("DecideAction").description("`confirm` (default), `computed` or `reset`."))
      .additional_properties(false)
      .define("DecideAction", Schema::choice("What `aligners.review.decide` does with the record.",
                                             {{"confirm", "Confirm the proposal."},
                                              {"computed", "Keep the computed value."},
                                              {"reset", "Back to the proposal, to review."}}))
      .root();
}

// The value is a plain string here because the options differ from record to record; run_set_value
// checks it against the record itself.
Value set_value_schema() {
  return Schema::object()
      .title("SetValueParams")
      .description("Parameters of `aligners.review.set-value`.")
      .property("key", Schema::string().description("The record."), Schema::Required)
      .property("value", Schema::string().description("One of the options of the record."), Schema::Required)
      .additional_properties(false)
      .root();
}

// No field is required: a call without a mode confirms the unflagged proposals and does not reset
// anything.
Value bulk_schema() {
  return Schema::object()
      .title("BulkParams")
      .description("Parameters of `aligners.review.bulk`.")
      .property("mode", Schema::ref("BulkMode").description("`confirm_unflagged` (default) or `reset`."))
      .additional_properties(false)
      .define("BulkMode",
              Schema::choice("What `aligners.review.bulk` does.",
                             {{"confirm_unflagged", "Confirm the proposals still to review that have no note asking "
                                                    "for\na check."},
                              {"reset", "Every record back to its proposal, to review."}}))
      .root();
}

// --- classification ------------------------------------------------------------

CommandResult<RunOutput> run_classify(const qv_case::CaseState& state, const ClassifyParams& params,
                                      const qv_jobs::JobCtx& ctx) {
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  auto data = staging::aligners_data(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);

  std::vector<ScanRole> roles;
  // Each test excludes the opposite arch, so Which::All passes both and yields upper, then lower.
  if (params.arch != qva_algo::teeth::Which::Lower) roles.push_back(ScanRole::Upper);
  if (params.arch != qva_algo::teeth::Which::Upper) roles.push_back(ScanRole::Lower);

  std::vector<ReviewRecord> fresh;
  std::vector<std::pair<ScanRole, Pattern>> classified;
  for (ScanRole role : roles) {
    const auto input = qva_algo::review::arch_input(s, role);
    if (!input) {
      // A missing diagnosis is skipped when all arches were asked for, but is an error for an arch
      // named explicitly.
      if (params.arch == qva_algo::teeth::Which::All) continue;
      return std::unexpected(messages::invalid(
          "aligners-err-review-no-diagnosis",
          {{"arch", messages::arch_word(role == ScanRole::Upper ? Arch::Upper : Arch::Lower)}}));
    }
    auto records = qva_algo::review::build_records(*input);
    fresh.insert(fresh.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    // The computed pattern is noted now, while the input is at hand; the restaging below compares
    // the review with it.
    classified.emplace_back(role, automatic_pattern(*input));
  }
  // Reached when all arches were asked for and none has a diagnosis.
  if (classified.empty()) return std::unexpected(messages::invalid("aligners-err-review-nothing"));

  // The stored list goes in together with the fresh records, and the result replaces it.
  s.review = qva_algo::review::store(s.review, std::move(fresh));
  // Read before the next line moves s away. Only the automatic setting lets the review steer the
  // staging; a pattern fixed in the settings stays in force.
  const bool automatic = s.settings.staging.pattern == qva_model::StagingPattern::Auto;
  qv_case::CaseState current = with_data(state, std::move(s));

  std::vector<std::string> restaged;
  if (automatic) {
    for (const auto& [role, pattern] : classified) {
      // Read again on each turn, since restaging the previous arch may have replaced the current
      // state.
      auto now = staging::aligners_data(current);
      if (!now) return std::unexpected(now.error());
      const auto override_ = qva_algo::review::pattern_override(*now, role, pattern);
      if (!override_) continue;
      const auto made = now->staging_results.find(role);
      // Restaging replaces a plan, so it happens only where a result exists and its pattern
      // differs from the override. An arch without a result is left alone, which includes one that
      // was just replanned, because replanning erases it.
      if (made == now->staging_results.end() || made->second.pattern == *override_) continue;
      if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
      const auto staging_cmd = commands::find("aligners.planning.staging.automatic");
      if (!staging_cmd) return std::unexpected(CommandError::failed("the aligner sequence command is not registered"));
      // Goes through the registered command, so the restaging follows the same path as when the
      // user starts it. It receives the current state, which already holds the new review records.
      auto r = staging_cmd->execute(current, Value{{"arch", name_of(role)}}, ctx);
      if (!r) return std::unexpected(r.error());
      current = std::move(r->first);
      restaged.emplace_back(name_of(role));
    }
  }

  // The summary is taken from the final state, because the staging command may have changed the
  // data since the records were stored.
  auto final_data = staging::aligners_data(current);
  if (!final_data) return std::unexpected(final_data.error());
  const AlignersState& f = *final_data;
  Value keys = Value::array();
  for (const auto& r : f.review) keys.push_back(r.key());
  Value arches = Value::object();
  // Only arches classified in this run get a summary here, while the keys and counts at the top
  // level cover the whole stored list. After classifying just the lower arch, stored upper records
  // still show in the totals.
  for (const auto& [role, _] : classified) {
    std::vector<ReviewRecord> own;
    for (const auto& r : f.review)
      if (r.arch == role) own.push_back(r);
    Value a = Value::object();
    a["records"] = own.size();
    a["counts"] = counts_of(own);
    Value teeth = Value::array();
    for (const auto& t : f.attachment_teeth(role)) teeth.push_back(t);
    a["attachments"] = std::move(teeth);
    arches[name_of(role)] = std::move(a);
  }
  Value restaged_json = Value::array();
  for (const auto& r : restaged) restaged_json.push_back(r);
  Value out = Value::object();
  out["records"] = std::move(keys);
  out["counts"] = counts_of(f.review);
  out["arches"] = std::move(arches);
  out["restaged"] = std::move(restaged_json);
  return RunOutput{std::move(current), std::move(out)};
}

// --- decisions -------------------------------------------------------------------

std::string next_pending(const std::vector<ReviewRecord>& records, size_t index) {
  for (size_t i = index + 1; i < records.size(); ++i)
    if (records[i].status == ReviewStatus::Pending) return records[i].key();
  for (size_t i = 0; i < index && i < records.size(); ++i)
    if (records[i].status == ReviewStatus::Pending) return records[i].key();
  return {};
}

// The clock is a parameter, so a caller can fix the time that is passed with the decision.
CommandResult<RunOutput> run_decide(const qv_case::CaseState& state, const DecideParams& params, const Clock& clock) {
  auto data = staging::aligners_data(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);
  auto index = find_record(s.review, params.key);
  if (!index) return std::unexpected(index.error());
  // Any action other than confirm or computed is taken as a reset.
  const Decision d = params.action == DecideAction::Confirm    ? Decision::confirm()
                     : params.action == DecideAction::Computed ? Decision::computed()
                                                               : Decision::reset();
  // The record is edited inside the local copy, so a refused decision leaves nothing behind in the
  // case.
  if (auto ok = qva_algo::review::decide(s.review[*index], d, seconds(clock)); !ok)
    return std::unexpected(CommandError::invalid(ok.error().message()));
  // Confirm and computed lead on to the next pending record; a reset reports none.
  return decided(state, std::move(s), *index, params.action != DecideAction::Reset);
}

CommandResult<RunOutput> run_set_value(const qv_case::CaseState& state, const SetValueParams& params,
                                       const Clock& clock) {
  auto data = staging::aligners_data(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);
  auto index = find_record(s.review, params.key);
  if (!index) return std::unexpected(index.error());
  ReviewRecord& r = s.review[*index];
  // Checked before deciding, so that the message can list the allowed options, joined as in "a,
  // b".
  if (std::find(r.options.begin(), r.options.end(), params.value) == r.options.end()) {
    std::string joined;
    for (const auto& o : r.options) joined += (joined.empty() ? "" : ", ") + o;
    return std::unexpected(
        messages::invalid("aligners-err-review-value", {{"value", params.value}, {"options", joined}}));
  }
  if (auto ok = qva_algo::review::decide(r, Decision::set(params.value), seconds(clock)); !ok)
    return std::unexpected(CommandError::invalid(ok.error().message()));
  // No next record is reported after setting a value. The index is used because r refers into s,
  // which is moved here.
  return decided(state, std::move(s), *index, false);
}

// Acts on the whole list, over both arches. An empty list is an error rather than a count of 0.
CommandResult<RunOutput> run_bulk(const qv_case::CaseState& state, const BulkParams& params, const Clock& clock) {
  auto data = staging::aligners_data(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);
  if (s.review.empty()) return std::unexpected(messages::invalid("aligners-err-review-none"));
  Value out = Value::object();
  if (params.mode == BulkMode::Reset) {
    // Records that are already pending are reset too, so the reported number is the size of the
    // list. The other mode reports the number that decide_all returns.
    for (auto& r : s.review) (void)qva_algo::review::decide(r, Decision::reset(), 0);
    out["reset"] = s.review.size();
  } else {
    out["confirmed"] = qva_algo::review::decide_all(s.review, seconds(clock));
  }
  // Counted after the changes and before s is moved into the new state.
  out["counts"] = counts_of(s.review);
  return RunOutput{with_data(state, std::move(s)), std::move(out)};
}

}  // namespace qva_module::commands::review
