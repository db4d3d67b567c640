#pragma once
// `aligners.preparation.segmentation.automatic`: every point of an arch scan
// to a tooth (FDI number) or the gum (0), from the tooth marks.
#include <optional>
#include <string_view>
#include <vector>

#include "qv_module_api/command_spec.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_model/state.hpp"

namespace qva_module::commands::segmentation {

struct AutomaticParams {
  std::optional<qva_algo::anatomy::Arch> arch;
  std::optional<uint64_t> target_faces;
  std::optional<double> eta_convex;
  std::optional<double> sigma;
  std::optional<bool> refine;
  bool operator==(const AutomaticParams&) const = default;
};

struct SettingsPatch {
  std::optional<uint64_t> target_faces;
  std::optional<double> eta_convex;
  std::optional<double> sigma;
  bool operator==(const SettingsPatch&) const = default;
};

qv_json::Result<SettingsPatch> read_settings_patch(const qv_json::Value& v);
qv_json::Value settings_schema();
qv_module_api::CommandResult<qv_module_api::RunOutput> run_settings(const qv_case::CaseState& state,
                                                                    const qv_json::Value& params,
                                                                    const qv_jobs::JobCtx& ctx);

qv_json::Result<AutomaticParams> read_automatic_params(const qv_json::Value& v);
qv_json::Value automatic_schema();

// The names of the fixed list of cleared data found in `names`, in that
// list's order, each once.
std::vector<std::string_view> in_cleared_order(std::span<const std::string_view> names);

qv_module_api::CommandResult<qv_module_api::RunOutput> run_automatic(const qv_case::CaseState& state,
                                                                     const qv_json::Value& params,
                                                                     const qv_jobs::JobCtx& ctx);
std::vector<qv_module_api::CommandSpec> specs();

}  // namespace qva_module::commands::segmentation
