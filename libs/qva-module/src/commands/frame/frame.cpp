/*
 * Computes a world frame from one arch's scan and stores it in a copy of the case. The command
 * reads its parameters, picks the reference scan, gathers that scan's points with the stored
 * seeds, and runs the frame algorithm on them. Any failure returns before the copy is made, so the
 * caller's state stays as it was.
 */
#include "qva_module/commands/frame.hpp"

#include "qva_algo/frame.hpp"
#include "qva_module/commands/import.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/manual/common.hpp"
#include "qva_module/module.hpp"
#include "qva_module/open_scan/open_scan.hpp"

namespace qva_module::commands::frame {

namespace {

using qv_case::ScanRole;
using qv_command::CommandError;
using qv_json::Value;
using qva_algo::anatomy::Arch;
namespace fr = qva_algo::frame;

}  // namespace

// Auto takes the lower scan when both exist. A named arch never falls back to the other one: if
// its scan is missing, that is an error. The result holds the scan by pointer, not as a copy.
qv_module_api::CommandResult<ReferenceScan> reference_scan(const qv_case::CaseState& state, fr::Reference reference) {
  const qv_case::Scan* upper = state.case_.scan(ScanRole::Upper);
  const qv_case::Scan* lower = state.case_.scan(ScanRole::Lower);
  Arch arch = Arch::Lower;
  const qv_case::Scan* scan = nullptr;
  switch (reference) {
    case fr::Reference::Auto:
      if (!upper && !lower) return std::unexpected(messages::no_scan_any());
      arch = lower ? Arch::Lower : Arch::Upper;
      scan = lower ? lower : upper;
      break;
    case fr::Reference::Upper:
      arch = Arch::Upper;
      scan = upper;
      break;
    case fr::Reference::Lower:
      arch = Arch::Lower;
      scan = lower;
      break;
  }
  // Only a named arch can get here without a scan, as Auto has already returned.
  if (!scan) return std::unexpected(messages::no_scan(arch));
  if (auto ok = import::require_settled(*scan); !ok) return std::unexpected(std::move(ok.error()));
  return ReferenceScan{arch, scan};
}

qv_module_api::CommandResult<qv_module_api::RunOutput> run_frame(const qv_case::CaseState& state, const Value& params,
                                                                 const qv_jobs::JobCtx& ctx) {
  loader();
  fr::Params p;
  // Null parameters mean the defaults of fr::Params.
  if (!params.is_null()) {
    auto r = fr::read_params(params);
    if (!r) return std::unexpected(CommandError::invalid("parameters: " + r.error().message()));
    p = *r;
  }
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  auto ref = reference_scan(state, p.reference);
  if (!ref) return std::unexpected(std::move(ref.error()));
  const auto [arch, scan] = *ref;
  auto data = qva_module::manual::common::data_of(state);
  if (!data) return std::unexpected(messages::no_data());
  auto mesh = state.blobs.require(scan->mesh);
  if (!mesh) return std::unexpected(CommandError::from(std::move(mesh.error())));
  const auto pts = open_scan::open_points(*data, scan->mesh, (*mesh)->vertices);
  std::vector<qva_algo::Vec3> points;
  points.reserve(pts.size());
  for (const auto& q : pts) points.push_back({double(q[0]), double(q[1]), double(q[2])});
  // The flip is recorded per scan role, so it must be looked up for the arch chosen above, not the
  // one asked for, which may be Auto.
  const bool flipped = data->occlusal_flipped.contains(arch == Arch::Upper ? ScanRole::Upper : ScanRole::Lower);
  auto out = fr::run({points, data->seeds, arch, flipped});
  if (!out) return std::unexpected(messages::frame_error(arch, out.error()));
  // The run is given no way to see a cancel, so one that comes during it is noticed here.
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  auto written = qv_json::to_value(*out);
  if (!written) return std::unexpected(CommandError::failed(written.error().message()));
  qv_case::CaseState next = state;
  // Only from_case changes; the rest of the case is carried over.
  next.case_.world_frame.from_case = out->from_case;
  return qv_module_api::RunOutput{std::move(next), std::move(*written)};
}

std::vector<qv_module_api::CommandSpec> specs() {
  return {{"aligners.frame", "aligners-cmd-frame-world", "aligners-cmd-frame-world-doc", fr::params_schema, run_frame}};
}

}  // namespace qva_module::commands::frame
