#pragma once
// The region of one tooth on its arch scan: the points and faces in its
// colour, the check of the region and its margin line; changes nothing.
#include <cstdint>
#include <string>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/manual/region.hpp"

namespace qva_module::manual::region {

using qv_case::Fdi;
using qv_command::CommandResult;
using qv_module_api::RunOutput;

struct RegionParams {
  uint8_t fdi = 0;
  bool detail = false;
  bool operator==(const RegionParams&) const = default;
};
inline auto json_record(qv_json::Tag<RegionParams>) {
  using namespace qv_json;
  return record<RegionParams>("RegionParams", field_or("fdi", &RegionParams::fdi, uint8_t{0}),
                              field_or("detail", &RegionParams::detail, false));
}

qv_json::Value region_schema();

CommandResult<RunOutput> run_region(const qv_case::CaseState& state, bool detail, uint8_t fdi, const qv_jobs::JobCtx& ctx);

// One translated line: the refusal with every error, or the summary with
// the warnings after it.
std::string region_message(const qva_algo::manual::region::RegionReport& r, Fdi tooth);
std::string issue_text(const qva_algo::manual::region::RegionIssue& i, Fdi tooth);

}  // namespace qva_module::manual::region
