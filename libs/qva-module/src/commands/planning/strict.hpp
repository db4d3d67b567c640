#pragma once
// A record's parameters with the keys it does not define refused before it
// is read (the JSON kit's refusing check, at every depth).
#include "qv_json/strict.hpp"
#include <utility>

#include "qv_jobs/jobs.hpp"
#include "qva_module/commands/bite/occlusion.hpp"
#include "qva_module/commands/registry.hpp"

namespace qva_module::commands::planning {

template <class T>
CommandResult<T> strict_params(const qv_json::Value& v) {
  if (auto e = qv_json::unknown_key<T>(v)) return std::unexpected(CommandError::invalid("parameters: " + e->message()));
  return parse_params<T>(v);
}

// The opening of most commands: strict parameters, the cancellation check,
// then the aligner state of the case.
template <class T>
CommandResult<std::pair<T, qva_model::AlignersState>> strict_load(const qv_case::CaseState& state,
                                                                  const qv_json::Value& v,
                                                                  const qv_jobs::JobCtx& ctx) {
  auto p = strict_params<T>(v);
  if (!p) return std::unexpected(p.error());
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  auto a = occlusion::aligners_data(state);
  if (!a) return std::unexpected(a.error());
  return std::pair<T, qva_model::AlignersState>{std::move(*p), std::move(*a)};
}

}  // namespace qva_module::commands::planning
