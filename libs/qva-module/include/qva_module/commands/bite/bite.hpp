#pragma once
// The bite group of the aligner module: registration of the arches on the
// buccal bite scans (automatic, or started from picked points) and the
// correction of an interpenetrating bite.
#include <array>
#include <string>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/bite/bite.hpp"
#include "qva_model/bite_report.hpp"

namespace qva_module::commands::bite {

using qv_case::CaseState;
using qv_command::CommandResult;
using qv_module_api::CommandSpec;
using qv_module_api::RunOutput;

// The automatic registration, the three-point one, then the correction.
std::vector<CommandSpec> specs();

struct IcpParams {
  bool operator==(const IcpParams&) const = default;
};
using Point = std::array<double, 3>;
struct ThreePointsParams {
  std::vector<Point> lower_points;
  std::vector<Point> bite_points;
  std::vector<Point> upper_points;
  std::vector<Point> bite_points_upper;
  bool operator==(const ThreePointsParams&) const = default;
};
struct CorrectParams {
  bool operator==(const CorrectParams&) const = default;
};

inline auto json_record(qv_json::Tag<IcpParams>) { return qv_json::record<IcpParams>("IcpParams"); }
inline auto json_record(qv_json::Tag<CorrectParams>) { return qv_json::record<CorrectParams>("CorrectParams"); }
inline auto json_record(qv_json::Tag<ThreePointsParams>) {
  using namespace qv_json;
  using S = ThreePointsParams;
  return record<S>("ThreePointsParams", field_or_empty("lower_points", &S::lower_points),
                   field_or_empty("bite_points", &S::bite_points), field_or_empty("upper_points", &S::upper_points),
                   field_or_empty("bite_points_upper", &S::bite_points_upper));
}

// The display name of the bite scan at `index` of the list of source names:
// a name met earlier in the list gets " (index + 1)".
std::string scan_name(const std::vector<std::string>& names, size_t index);
qva_model::BiteFit fit_of(const qva_algo::bite::FitMetrics& m);
qva_model::BiteReport report_of(const qva_algo::bite::Registration& r, qva_model::BiteMethod method);

CommandResult<RunOutput> run_icp(const CaseState& state, const qv_json::Value& params, const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> run_three_points(const CaseState& state, const qv_json::Value& params,
                                          const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> run_correct(const CaseState& state, const qv_json::Value& params,
                                     const qv_jobs::JobCtx& ctx);

}  // namespace qva_module::commands::bite
