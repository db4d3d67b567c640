/*
 * Carries out the automatic plan one step at a time, handing the case returned by each step to the
 * next and collecting a report for each. Arch detection runs first; when it decided a lone arch by
 * shape, the scan is tried as lower, and the widths measured after reconstruction can move it to
 * the other arch and start the plan again. Doubtful tooth numbers and a failed export end the run
 * early but still return the case built so far, while other failures and cancellation return an
 * error. The progress range of a step is thread-local, so it must be read on the thread that runs
 * the step.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <utility>

#include "fmt/format.h"
#include "qv_case/import.hpp"
#include "qva_algo/occlusion/arch_check.hpp"
#include "qva_algo/occlusion/related.hpp"
#include "qva_module/commands/auto/auto.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/planning/staging.hpp"
#include "qva_module/commands/planning/steps.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_module/manual/common.hpp"

namespace qva_module::commands::auto_ {

namespace {

using qv_case::ScanRole;
using qv_json::Value;
using Clock = std::chrono::steady_clock;
namespace arch_check = qva_algo::arch_check;

// The progress range of the step running on this thread.
thread_local std::optional<std::pair<float, float>> g_span;

using qva_module::manual::common::english;
ScanRole role_of(Arch a) { return a == Arch::Upper ? ScanRole::Upper : ScanRole::Lower; }

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The arch the recognition decided by the shape and the widths alone, when
// the case has exactly one arch.
std::optional<Arch> detected_by_shape(const std::vector<Arch>& A, const Value& report) {
  if (A.size() != 1) return std::nullopt;
  const Value& out = report["output"];
  // An output without the expected shape is read as no decision by shape, so the arch is left as
  // it is and no trial starts.
  if (!out.is_object() || !out.contains("scans") || !out["scans"].is_array()) return std::nullopt;
  for (const Value& row : out["scans"]) {
    // Only the row whose `to` names the arch the case now has can count; rows about other scans
    // are passed over.
    if (!row.is_object() || row.value("to", Value()) != english(A[0])) continue;
    const Value d = row.value("detection", Value());
    if (d.is_object() && d.value("source", Value()) == "shape_and_widths") return A[0];
  }
  return std::nullopt;
}

// Must stay equal to the id that plan() gives its numbering steps. If the two differed, the check
// for doubts would run before the numbering and read the doubts of an earlier run.
constexpr std::string_view kNumbering = "aligners.preparation.numbering.automatic";

// The doubts on the tooth numbers of each arch of the case that still has
// them, upper then lower.
std::map<Arch, std::vector<std::string>> doubted_numbers(const CaseState& state) {
  // Stays empty when the case has no aligners state. An arch with an empty list is left out as
  // well, so a map with entries is by itself the reason to stop.
  std::map<Arch, std::vector<std::string>> out;
  const qv_case::ModuleState* m = state.module(qva_model::kAlignersModuleId);
  const auto* s = m ? m->downcast_ref<qva_model::AlignersState>() : nullptr;
  if (!s) return out;
  for (Arch a : arches(state))
    if (auto it = s->numbering_doubts.find(role_of(a)); it != s->numbering_doubts.end() && !it->second.empty())
      out[a] = it->second;
  return out;
}

// The two ids plan() can put last. run_auto accepts a failure in these steps and in no others.
bool is_output_step(std::string_view id) { return id == "aligners.output.export-stl" || id == "aligners.output.report"; }

}  // namespace

// Nullopt is how a lookup tells run_step that an id has no command, which becomes an error naming
// the step.
std::optional<CommandSpec> registered(std::string_view id) { return commands::find(id); }

namespace detail {
// Hands back the previous range so that the caller can put it back afterwards; without that, a
// nested run would leave its own range behind for the code around it.
std::optional<std::pair<float, float>> exchange_span(std::optional<std::pair<float, float>> next) {
  return std::exchange(g_span, next);
}
}  // namespace detail

std::optional<std::pair<float, float>> current_span() { return g_span; }

// Outside a step with a range, the rest of the job's bar is used: at a fraction of 0.4 the result
// is 0.4 to 1.0.
std::pair<float, float> step_fraction(const qv_jobs::JobCtx& ctx) {
  if (g_span) return *g_span;
  return {ctx.progress().fraction, 1.0f};
}

// Executes one step and wraps its output with the index, the id and the time taken. The case
// passed in is not modified; the changed one is in the result.
CommandResult<std::pair<CaseState, Value>> run_step(const CaseState& state, const Step& step, uint64_t index,
                                                   const qv_jobs::JobCtx& ctx, const Lookup& lookup) {
  const std::optional<CommandSpec> command = lookup(step.id);
  if (!command) return std::unexpected(CommandError::failed(fmt::format("the step {} is not registered", step.id)));
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  // Passes the current fraction back unchanged, so only the label shown moves on to this step.
  ctx.set_progress(ctx.progress().fraction, command->label_key);
  const auto t0 = Clock::now();
  auto r = command->execute(state, step.params, ctx);
  if (!r) {
    CommandError e = std::move(r.error());
    // Returned without the step text around it, because run_auto tells a cancelled export from a
    // failed one by this kind.
    if (e.kind == CommandError::Kind::Cancelled) return std::unexpected(std::move(e));
    // Case and Step errors get their wording from message(), the other kinds carry it in `text`.
    const std::string reason =
        e.kind == CommandError::Kind::Case || e.kind == CommandError::Kind::Step ? e.message() : e.text;
    const std::string text =
        messages::tr("aligners-err-stopped-at", {{"step", messages::tr(command->label_key)}, {"reason", reason}});
    // Invalid and NotAvailable keep their kind. The rest, Case and Step included, reach the caller
    // as Failed with the reason inside the text.
    switch (e.kind) {
      case CommandError::Kind::Invalid: return std::unexpected(CommandError::invalid(text));
      case CommandError::Kind::NotAvailable: return std::unexpected(CommandError::not_available(text));
      default: return std::unexpected(CommandError::failed(text));
    }
  }
  Value report{{"step", index}, {"id", step.id}, {"seconds", seconds_since(t0)}, {"output", std::move(r->second)}};
  return std::pair{std::move(r->first), std::move(report)};
}

// Gives the scans of one arch the role of the other, in a copy of the case. run_auto calls it only
// while the case has a single arch, so the target role is free.
CommandResult<CaseState> move_arch(const CaseState& state, Arch from, Arch to) {
  CaseState next = state;
  // Must be collected before the roles change, because roles_changed is given the blobs of the
  // case as it was.
  const qv_case::BlobSet before = next.referenced_blobs();
  for (auto& scan : next.case_.scans)
    if (scan.role == role_of(from)) scan.role = role_of(to);
  // Puts the scans back into role order after the change; being stable, it keeps scans of equal
  // role in their earlier order.
  std::stable_sort(next.case_.scans.begin(), next.case_.scans.end(),
                   [](const qv_case::Scan& a, const qv_case::Scan& b) { return a.role < b.role; });
  auto r = qv_case::import::roles_changed(next, {role_of(from), role_of(to)}, before);
  if (!r) return std::unexpected(CommandError::invalid(r.error().message()));
  return next;
}

// A successful result does not mean that the whole plan ran: the caller has to look for `stopped`
// and `failed` in the output.
CommandResult<RunOutput> run_auto(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx,
                                  const Lookup& lookup) {
  auto p = read_params(params);
  if (!p) return std::unexpected(p.error());
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  if (arches(state).empty()) return std::unexpected(messages::invalid("aligners-arch-error-no-scan"));

  const auto t0 = Clock::now();
  Value steps = Value::array();
  Value warnings = Value::array();
  Value arch_check_out = Value::object();

  // Detection is not part of the plan. It takes index 0 in the reports, and the progress
  // computation below leaves it the first slice.
  auto detect = run_step(state, {nullptr, "aligners.case.detect-arch"}, 0, ctx, lookup);
  if (!detect) return std::unexpected(detect.error());
  CaseState current = std::move(detect->first);
  const std::optional<Arch> detected = detected_by_shape(arches(current), detect->second);
  steps.push_back(std::move(detect->second));

  std::optional<Arch> checked;
  arch_check::Trials trials;
  unsigned trial_count = 0;
  // With `Keep` the arch is not tried, since a move to the other arch would need new numbers while
  // the seeds must stay.
  if (detected && p->seeds != Seeds::Keep) {
    arch_check_out["detected"] = english(*detected);
    // The trials begin with lower whatever the shape said, so a scan detected as upper is moved
    // first.
    if (*detected == Arch::Upper) {
      auto moved = move_arch(current, Arch::Upper, Arch::Lower);
      if (!moved) return std::unexpected(moved.error());
      current = std::move(*moved);
    }
    // `checked` is the arch the lone scan currently stands in, and having a value is what switches
    // the trials on. Without it the ratio can only produce a warning.
    checked = Arch::Lower;
  }

  // Has to follow the detection and the move above, because both can change the arch written into
  // the step parameters.
  auto planned = plan(current, *p);
  if (!planned) return std::unexpected(planned.error());
  std::vector<Step> P = std::move(*planned);
  std::optional<std::string> failed;
  std::map<Arch, std::vector<std::string>> stop;
  bool numbers_checked = false;

  for (size_t R = 0; R < P.size();) {
    // A bite step is skipped once the arches are related.
    while (R < P.size() && P[R].when_bite_needed && !qva_algo::occlusion::bite_needed(current)) ++R;
    // Needed because the skipping above can run past the last step.
    if (R >= P.size()) break;
    const Step& step = P[R];
    // Aligners are never built on doubtful tooth numbers: a wrong number
    // carried into the setup is a wrong result reported as success. Once
    // every arch is numbered, the doubts of all arches (marks numbered in
    // this run or kept from before) stop the run with what it did so far.
    if (step.id != kNumbering && !numbers_checked) {
      // Tested once per pass through the plan, at the first step that is not a numbering. A plan
      // without numbering steps is tested at its first step, so doubts kept from before count too.
      numbers_checked = true;
      stop = doubted_numbers(current);
      if (!stop.empty()) break;
    }
    // The extra slot belongs to the detection. With 14 steps n is 15: the first step gets 1/15 to
    // 2/15 and the last one 14/15 to 1.
    const float n = static_cast<float>(P.size() + 1);
    const float lo = static_cast<float>(R + 1) / n, hi = static_cast<float>(R + 2) / n;
    ctx.set_fraction(lo);
    // The index is the length of the report list and not R, so numbering continues after a restart
    // and an id may appear in several reports.
    auto r = with_span(lo, hi, [&] { return run_step(current, step, steps.size(), ctx, lookup); });
    if (!r && is_output_step(step.id) && r.error().kind != CommandError::Kind::Cancelled) {
      // The export changes nothing in the case: a failed one (a full disk)
      // must not throw away what every step before it built. The case comes
      // back with the failure named, so that it can still be saved.
      failed = r.error().text.empty() ? r.error().message() : r.error().text;
      warnings.push_back(*failed);
      break;
    }
    // The case built so far is dropped here; the caller receives only the error.
    if (!r) return std::unexpected(r.error());
    current = std::move(r->first);
    steps.push_back(std::move(r->second));
    if (step.when_bite_needed && step.id == "aligners.occlusion.virtual-bite")
      warnings.push_back(messages::tr("aligners-auto-warn-virtual-bite"));

    bool restart = false;
    // The trial has to wait for this step, as it takes the tooth widths from `tooth_geometry`.
    if (step.id == "aligners.preparation.reconstruction.automatic") {
      auto data = staging::aligners_data(current);
      if (!data) return std::unexpected(data.error());
      for (Arch V : arches(current)) {
        qva_algo::autoseed::Widths widths;
        for (const auto& [f, m] : data->tooth_geometry)
          if (planning::arch_of_quadrant(f) == V) widths[f] = m.width_md;
        const arch_check::Trial trial = arch_check::Trial::of(widths);
        if (!checked) {
          // The limit depends on the arch: 0.50 on an upper arch or 0.75 on a lower one gives a
          // warning, 0.60 gives none on either. A trial without a ratio gives none.
          const bool unusual = trial.ratio && (V == Arch::Upper ? *trial.ratio < 0.55 : *trial.ratio > 0.72);
          if (unusual)
            warnings.push_back(messages::tr("aligners-auto-warn-ratio", {{"ratio", fmt::format("{:.2f}", *trial.ratio)},
                                                                         {"arch", messages::arch_word(V)}}));
          continue;
        }
        if (V != *checked) continue;
        trials[V] = trial;
        // The first two trials may move the scan, the third is recorded but cannot. Starting from
        // lower, the longest path is lower, upper, lower, so the plan restarts at most twice.
        if (++trial_count > 2) continue;
        const std::optional<Arch> N = arch_check::next_arch(V, trials);
        if (!N) continue;
        auto moved = move_arch(current, V, *N);
        if (!moved) return std::unexpected(moved.error());
        current = std::move(*moved);
        auto again = plan(current, *p);
        if (!again) return std::unexpected(again.error());
        // `step` refers to an element of the old list and must not be read after this assignment.
        P = std::move(*again);
        checked = *N;
        // The new pass numbers the teeth again, so the doubts have to be looked at again before
        // its first step after the numbering.
        numbers_checked = false;
        restart = true;
        break;
      }
    }
    R = restart ? 0 : R + 1;
  }

  if (checked) {
    arch_check_out["arch"] = english(*checked);
    // Holds one entry per arch: when an arch was tried twice, the later trial has replaced the
    // earlier one.
    Value tried = Value::object();
    for (const auto& [a, t] : trials)
      tried[std::string(english(a))] = Value{{"fit", t.fit}, {"ratio", t.ratio ? Value(*t.ratio) : Value(nullptr)}};
    arch_check_out["tried"] = std::move(tried);
  }
  Value doubts = Value::object();
  // Read from the final case, also after an early stop. For a collision, `over` is the part beyond
  // the allowance: a penetration of 0.15 mm with 0.05 allowed is shown as 0.10.
  if (const qv_case::ModuleState* m = current.module(qva_model::kAlignersModuleId))
    if (const auto* s = m->downcast_ref<qva_model::AlignersState>()) {
      auto [d, texts] = messages::segmentation_doubts(*s);
      doubts = std::move(d);
      for (auto& t : texts) warnings.push_back(std::move(t));
      // A collision the staging could not avoid is named per tooth pair,
      // never left only in the step's own output.
      for (const auto& [role, left] : s->staging_collisions)
        for (const qva_model::CollisionLeft& c : left)
          warnings.push_back(messages::tr(
              "aligners-auto-warn-collision",
              {{"arch", messages::arch_word(role == ScanRole::Upper ? Arch::Upper : Arch::Lower)},
               {"stage", fmt::format("{}", c.stage)},
               {"pair", c.a.to_string() + "|" + c.b.to_string()},
               {"mm", fmt::format("{:.2f}", c.penetration_mm)},
               {"over", fmt::format("{:.2f}", c.penetration_mm - c.allowed_mm)}}));
    }
  ctx.set_fraction(1.0f);
  Value out{{"steps", std::move(steps)},
            {"arch_check", std::move(arch_check_out)},
            {"warnings", std::move(warnings)},
            {"segmentation_doubts", std::move(doubts)},
            {"seconds", seconds_since(t0)}};
  // The key exists only when an export failed, so its presence is the signal.
  if (failed) out["failed"] = *failed;
  if (!stop.empty()) {
    std::string text;
    Value per_arch = Value::object();
    // This `doubts` is the list of texts of one arch. It hides the JSON object of the same name,
    // whose content has already been moved into the output.
    for (const auto& [a, doubts] : stop) {
      std::string list;
      // Doubts of one arch are joined with a semicolon, and each arch starts a new line.
      for (const auto& d : doubts) list += (list.empty() ? "" : "; ") + d;
      text += (text.empty() ? "" : "\n") +
              messages::tr("aligners-err-auto-check-numbers", {{"arch", messages::arch_word(a)}, {"doubts", list}});
      per_arch[std::string(english(a))] = doubts;
    }
    out["stopped"] = text;
    out["numbering_doubts"] = std::move(per_arch);
  }
  return std::pair{std::move(current), std::move(out)};
}

namespace {
// The command table holds functions of three parameters, so this leaves the lookup at its default.
CommandResult<RunOutput> run_spec(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  return run_auto(state, params, ctx);
}
}  // namespace

std::vector<CommandSpec> specs() {
  return {{"aligners.auto", "aligners-menu-auto", "aligners-cmd-auto-doc", params_schema, run_spec}};
}

}  // namespace qva_module::commands::auto_
