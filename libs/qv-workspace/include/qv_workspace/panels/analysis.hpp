#pragma once
// The segmentation, teeth and case-analysis panels.
#include <optional>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_ui/core/ui.hpp"
#include "qv_workspace/panels/host.hpp"
#include "qv_workspace/panels/leaf.hpp"
#include "qva_model/state.hpp"

namespace qv_workspace::leaf {

std::vector<SegRun> case_seg_runs(const qva_model::AlignersState* s);
// The settings command's params for a released slider (field 0
// target_faces, 1 eta_convex, 2 sigma); none when it changes nothing.
std::optional<qv_json::Value> seg_patch(const qva_model::SegmentationSettings& stored, size_t field, float value);

void card(qv_ui::Ui& ui, const std::function<void(qv_ui::Ui&)>& content);
void figure(qv_ui::Ui& ui, std::string_view label, std::string_view value);
void case_analysis(qv_ui::Ui& ui, const qv_case::CaseState& state, bool advanced);

// The badge texts and tones the analysis cards use (tone: 1 info, 2 success,
// 3 warning, 4 danger).
struct Verdict {
  std::string_view key;
  uint8_t tone = 0;
  bool operator==(const Verdict&) const = default;
};
Verdict space_verdict(double difference_mm);
Verdict little_verdict(double little_mm);
Verdict complexity_verdict(double score);
// "+0.1", "0.0", "-0.4": a "+" above 0.05.
std::string difference_text(double mm);

}  // namespace qv_workspace::leaf

namespace qv_workspace::analysis {

void segment_params(qv_ui::Ui& ui, const panels::Host& host, panels::PanelState& st);
void segment_results(qv_ui::Ui& ui, const panels::Host& host);
void teeth_results(qv_ui::Ui& ui, const panels::Host& host);
void case_analysis_results(qv_ui::Ui& ui, const panels::Host& host);
void case_analysis_corrections(qv_ui::Ui& ui, const panels::Host& host, panels::PanelState& st);
// The edit command's params: field 0 crowding (sent as the discrepancy),
// 1 Little, 2 midline, 3 largest space; none resets the field.
qv_json::Value edit_params(qv_case::ScanRole arch, size_t field, std::optional<double> value);

}  // namespace qv_workspace::analysis
