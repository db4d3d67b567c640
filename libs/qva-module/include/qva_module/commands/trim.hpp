#pragma once
// `aligners.production.trim-line`: the trim line of each arch's aligner and
// the shell cut along it, built over the arch's scan in arch coordinates.
// The case is left as it is; the results come back as JSON and, with a
// folder, as binary STL files.
#include <optional>
#include <string>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_mesh/mesh.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_algo/trim/cut/params.hpp"
#include "qva_model/state.hpp"

namespace qva_module::commands::trim {

using qv_module_api::CommandResult;
using qv_module_api::RunOutput;

struct TrimLineParams {
  qva_algo::teeth::Which arch = qva_algo::teeth::Which::All;
  std::optional<std::string> dir;
  std::optional<qva_algo::trim::Mode> mode;
  std::optional<double> margin_gap_mm;
  std::optional<double> scallop_mm;
  std::optional<double> papilla_relief_mm;
  std::optional<double> equator_offset_mm;
  std::optional<double> extension_mm;
  std::optional<double> round_mm;
  std::optional<qva_model::InsertionAxis> insertion_axis;
  std::optional<double> thickness_mm;
  std::optional<double> clearance_mm;
  std::optional<double> gum_clearance_mm;
  double voxel_mm = 0.1;
  std::optional<double> blockout_mm;
  bool operator==(const TrimLineParams&) const = default;
};

inline auto json_record(qv_json::Tag<TrimLineParams>) {
  using namespace qv_json;
  using S = TrimLineParams;
  using OD = std::optional<double>;
  return record<S>("TrimLineParams", field_or("arch", &S::arch, qva_algo::teeth::Which::All),
                   field_or("dir", &S::dir, std::optional<std::string>{}),
                   field_or("mode", &S::mode, std::optional<qva_algo::trim::Mode>{}),
                   field_or("margin_gap_mm", &S::margin_gap_mm, OD{}), field_or("scallop_mm", &S::scallop_mm, OD{}),
                   field_or("papilla_relief_mm", &S::papilla_relief_mm, OD{}),
                   field_or("equator_offset_mm", &S::equator_offset_mm, OD{}),
                   field_or("extension_mm", &S::extension_mm, OD{}), field_or("round_mm", &S::round_mm, OD{}),
                   field_or("insertion_axis", &S::insertion_axis, std::optional<qva_model::InsertionAxis>{}),
                   field_or("thickness_mm", &S::thickness_mm, OD{}), field_or("clearance_mm", &S::clearance_mm, OD{}),
                   field_or("gum_clearance_mm", &S::gum_clearance_mm, OD{}),
                   field_or("voxel_mm", &S::voxel_mm, 0.1), field_or("blockout_mm", &S::blockout_mm, OD{}));
}

qv_json::Value trim_line_schema();

// The case's trim settings under the given trim values.
qva_algo::trim::Params resolve_trim(const qva_model::TrimParams& settings, const TrimLineParams& p);

// One arch: `scan` in case coordinates with one label per vertex; the wall
// and clearance already resolved and checked. Writes at most one file.
CommandResult<qv_json::Value> trim_arch(const qva_model::AlignersState& s, qva_algo::anatomy::Arch arch,
                                        const qv_mesh::TriMesh& scan, std::span<const uint16_t> labels,
                                        const qva_algo::trim::Params& trim, double thickness_mm, double clearance_mm,
                                        const TrimLineParams& params, const std::optional<std::string>& dir,
                                        const qv_jobs::JobCtx& ctx);

CommandResult<RunOutput> run_trim_line(const qv_case::CaseState& state, const qv_json::Value& params,
                                       const qv_jobs::JobCtx& ctx);

std::vector<qv_module_api::CommandSpec> specs();

}  // namespace qva_module::commands::trim
