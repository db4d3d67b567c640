#pragma once
// The export step's form: where each arch's aligner ends, the quality of
// the print files and every production setting in five groups.
#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_ui/core/ui.hpp"
#include "qv_workspace/panels/form.hpp"
#include "qv_workspace/panels/host.hpp"
#include "qva_model/state.hpp"

namespace qv_workspace::production {

struct FlagSpec {
  std::string_view key, label_key;
};
// An item shown only while the group's member `key` reads as `value`.
struct When;
using ProdItem = std::variant<form::SliderSpec, FlagSpec, form::ChoiceSpec, When>;
struct When {
  std::string_view key, value;
  std::vector<ProdItem> inner;  // exactly one
};

struct ProdGroup {
  std::string_view key, heading_key;
  std::vector<ProdItem> items;
};
const std::vector<ProdGroup>& PROD_GROUPS();
const form::ChoiceSpec& QUALITY_CHOICE();

struct ProdRange {
  std::string_view group, key;
  double min, max;
};
extern const std::array<ProdRange, 23> PRODUCTION_RANGES;

form::SliderRange range_of(std::string_view group, std::string_view key);
bool shown(const ProdItem& item, const qv_json::Value& group_values);
qv_json::Value settings_patch(std::string_view group, qv_json::Value patch);
void stamp_code(qv_ui::Ui& ui, const qv_json::Value& stamp, std::optional<std::string>& edit, form::Patch& patch);

// Aligner ends: the options of a side (none = the whole side) and the
// index of the current one.
std::pair<std::vector<std::optional<qv_case::Fdi>>, size_t> end_options(const qva_model::AlignersState& s,
                                                                        qv_case::ScanRole arch, qva_model::Side side);
qv_json::Value end_patch(qv_case::ScanRole arch, qva_model::Side side, std::optional<qv_case::Fdi> option);
std::vector<form::ResultLine> end_lines(const qva_model::AlignersState& s, qv_case::ScanRole arch);
// The teeth of the arch the aligner may cover.
qva_model::ToothSet arch_teeth(const qva_model::AlignersState& s, qv_case::ScanRole arch);

void params(qv_ui::Ui& ui, const panels::Host& host, panels::PanelState& st);

}  // namespace qv_workspace::production
