/*
 * Runs one registered command as a numbered step of a larger command and keeps the progress span
 * that such a step works within. run_step looks the command up, shows its label, times its
 * execution and returns the new case state with a JSON record of the step. The span is
 * thread-local, so it must be set on the thread that reads it.
 */
#include "qva_module/commands/auto_step.hpp"

#include <chrono>

#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_module/module.hpp"

namespace qva_module::commands::auto_ {

namespace {
thread_local std::optional<Span> t_span;
}

namespace detail {
// Returns the span that was in place, so the caller can restore it when its step ends.
std::optional<Span> exchange_span(std::optional<Span> next) { return std::exchange(t_span, next); }
}  // namespace detail

std::optional<Span> current_span() { return t_span; }

Span step_fraction(const qv_jobs::JobCtx& ctx) {
  if (t_span) return *t_span;
  return {double(ctx.progress().fraction), 1.0};
}

qv_command::CommandResult<StepRun> run_step(const qv_case::CaseState& state, std::string_view id,
                                            const qv_json::Value& params, size_t index, const qv_jobs::JobCtx& ctx) {
  using qv_command::CommandError;
  loader();
  auto spec = find(id);
  if (!spec) return std::unexpected(CommandError::failed("the command " + std::string(id) + " is not available"));
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  ctx.set_progress(ctx.progress().fraction, spec->label_key);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = spec->execute(state, params, ctx);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r) {
    CommandError e = std::move(r.error());
    auto stopped = [&](std::string reason) {
      return messages::tr("aligners-err-stopped-at", {{"step", messages::tr(spec->label_key)}, {"reason", std::move(reason)}});
    };
    // Cancellation passes through untouched so callers still see it as such. Invalid, Failed and
    // NotAvailable keep their kind and get the step's name in the text, while Case and Step become
    // Failed.
    switch (e.kind) {
      case CommandError::Kind::Cancelled: return std::unexpected(std::move(e));
      case CommandError::Kind::Invalid:
      case CommandError::Kind::Failed:
      case CommandError::Kind::NotAvailable: e.text = stopped(e.text); return std::unexpected(std::move(e));
      case CommandError::Kind::Case:
      case CommandError::Kind::Step: return std::unexpected(CommandError::failed(stopped(e.message())));
    }
    return std::unexpected(std::move(e));
  }
  qv_json::Value record{{"id", std::string(id)}, {"output", std::move(r->second)}, {"seconds", secs}, {"step", index}};
  return StepRun{std::move(r->first), std::move(record)};
}

}  // namespace qva_module::commands::auto_
