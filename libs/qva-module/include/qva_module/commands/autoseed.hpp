#pragma once
// The tooth-mark commands: automatic orientation of the case from the marks
// (or the crowns) of one arch, and automatic numbering of the arch scans.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv_command/command.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/autoseed/proposal.hpp"

namespace qva_module::commands::autoseed {

enum class Arches : uint8_t { All, Upper, Lower };

struct NumberingParams {
  Arches arch = Arches::All;
  bool third_molars = false;
  std::vector<uint8_t> missing;
  std::optional<std::array<uint8_t, 2>> ends;  // (right, left) tooth positions
  bool operator==(const NumberingParams&) const = default;
};

qv_json::Result<NumberingParams> read_numbering_params(const qv_json::Value& v);
qv_json::Value numbering_schema();

// Where a doubt lies from the found teeth on either side of it (0: none).
std::string place(uint8_t a, uint8_t b);
// The doubts of a numbering as the clinician reads them, each naming its teeth.
std::vector<std::string> doubt_texts(const qva_algo::autoseed::Check& c);
// The message of an Invalid, Failed or NotAvailable error, else its display text.
std::string error_text(const qv_command::CommandError& e);

qv_module_api::CommandResult<qv_module_api::RunOutput> run_orientation(const qv_case::CaseState& state,
                                                                       const qv_json::Value& params,
                                                                       const qv_jobs::JobCtx& ctx);
qv_module_api::CommandResult<qv_module_api::RunOutput> run_numbering(const qv_case::CaseState& state,
                                                                     const qv_json::Value& params,
                                                                     const qv_jobs::JobCtx& ctx);
std::vector<qv_module_api::CommandSpec> specs();

}  // namespace qva_module::commands::autoseed
