#pragma once
// The study models: `aligners.output.study-models` builds and keeps them,
// `aligners.settings.study-models` changes the settings they start from.
#include <optional>
#include <string>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/study_base/params.hpp"
#include "qva_algo/study_base/report.hpp"
#include "qva_model/settings.hpp"

namespace qva_module::commands::study_base {

using qv_module_api::CommandResult;
using qv_module_api::RunOutput;

// Every field optional: absent or null keeps the stored value.
struct SettingsPatch {
  std::optional<qva_model::StudyBaseStyle> style;
  std::optional<double> total_height_mm;
  std::optional<double> art_fraction;
  std::optional<double> base_thickness_mm;
  std::optional<double> m_base_mm;
  std::optional<double> back_margin_mm;
  std::optional<double> side_angle_deg;
  std::optional<double> heel_angle_deg;
  std::optional<double> side_clear_mm;
  std::optional<double> vestibule_clear_mm;
  bool operator==(const SettingsPatch&) const = default;
};

inline auto json_record(qv_json::Tag<SettingsPatch>) {
  using namespace qv_json;
  using S = SettingsPatch;
  return record<S>("SettingsPatch", field_or_empty("style", &S::style),
                   field_or_empty("total_height_mm", &S::total_height_mm),
                   field_or_empty("art_fraction", &S::art_fraction),
                   field_or_empty("base_thickness_mm", &S::base_thickness_mm),
                   field_or_empty("m_base_mm", &S::m_base_mm), field_or_empty("back_margin_mm", &S::back_margin_mm),
                   field_or_empty("side_angle_deg", &S::side_angle_deg),
                   field_or_empty("heel_angle_deg", &S::heel_angle_deg),
                   field_or_empty("side_clear_mm", &S::side_clear_mm),
                   field_or_empty("vestibule_clear_mm", &S::vestibule_clear_mm));
}

// The settings with the lower side cuts following the side cuts, under the
// entries given; read as base parameters and checked.
CommandResult<qva_algo::study_base::Params> params_from(const qva_model::StudyBaseSettings& settings,
                                                        const qv_json::Value& entries);
// One localized sentence per model that is not one clean solid.
std::vector<std::string> solid_warnings(const qva_algo::study_base::Report& report);

qv_json::Value settings_schema();
qv_json::Value study_models_schema();
CommandResult<RunOutput> run_settings(const qv_case::CaseState& state, const qv_json::Value& params,
                                      const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> run_study_models(const qv_case::CaseState& state, const qv_json::Value& params,
                                          const qv_jobs::JobCtx& ctx);

// "aligners.output.study-models", then "aligners.settings.study-models".
std::vector<qv_module_api::CommandSpec> specs();

}  // namespace qva_module::commands::study_base
