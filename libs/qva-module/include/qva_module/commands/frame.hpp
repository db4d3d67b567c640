#pragma once
// `aligners.frame`: puts the patient on the axes of the case by storing the
// case-to-world move; the scans are not changed.
#include <vector>

#include "qv_module_api/command_spec.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/frame.hpp"

namespace qva_module::commands::frame {

struct ReferenceScan {
  qva_algo::anatomy::Arch arch = qva_algo::anatomy::Arch::Lower;
  const qv_case::Scan* scan = nullptr;  // never null on success
};
// The settled scan the case is put on the axes by: the lower one when
// `reference` is automatic and both are there.
qv_module_api::CommandResult<ReferenceScan> reference_scan(const qv_case::CaseState& state,
                                                           qva_algo::frame::Reference reference);

qv_module_api::CommandResult<qv_module_api::RunOutput> run_frame(const qv_case::CaseState& state,
                                                                 const qv_json::Value& params,
                                                                 const qv_jobs::JobCtx& ctx);
std::vector<qv_module_api::CommandSpec> specs();

}  // namespace qva_module::commands::frame
