#pragma once
// The stamp parameters of a case (`case_stamp_params`) and
// `aligners.production.stamp`, which stamps the scan of each arch.
#include <optional>
#include <string>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/stamp/params.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_model/settings.hpp"

namespace qva_module::commands::stamp {

using qv_module_api::CommandResult;
using qv_module_api::RunOutput;

// The stamp defaults, under the case's stamp settings, under the fields
// `given` (an object; each replaces its whole top-level value).
CommandResult<qva_algo::stamp::Params> case_stamp_params(const qva_model::StampSettings& settings,
                                                          const qv_json::Value& given);

struct StampParams {
  qva_algo::teeth::Which arch = qva_algo::teeth::Which::All;
  std::optional<std::string> dir;
  qv_json::Value fields = qv_json::Value::object();  // the stamp fields as given
};

qv_json::Result<StampParams> read_stamp_params(const qv_json::Value& v);
qv_json::Value stamp_schema();
CommandResult<RunOutput> run_stamp(const qv_case::CaseState& state, const StampParams& params,
                                   const qv_jobs::JobCtx& ctx);

std::vector<qv_module_api::CommandSpec> specs();

}  // namespace qva_module::commands::stamp
