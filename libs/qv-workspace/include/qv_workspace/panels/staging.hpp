#pragma once
// The staging step's panel: the settings form with the calendar, slowing a
// tooth, and the result lines with the wear calendar and the warnings.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_json/json.hpp"
#include "qv_ui/core/ui.hpp"
#include "qv_workspace/panels/form.hpp"
#include "qv_workspace/panels/host.hpp"
#include "qva_algo/schedule/date.hpp"
#include "qva_model/state.hpp"

namespace qv_workspace::staging {

struct Range {
  float min = 0, max = 1, reset = 0;
  bool operator==(const Range&) const = default;
};
Range range_of(std::string_view name);
// The form's choices (perio, pattern, interval policy) and sliders (the
// days, then the seven staging numbers); its flags are "collision_check"
// and "overcorrection".
std::vector<form::ChoiceSpec> choices();
std::vector<form::SliderSpec> sliders();

// {"fdi", "speed"}: the speed rounded to hundredths, null from 0.999 up.
qv_json::Value speed_patch(uint8_t tooth, float speed);
std::vector<form::ResultLine> result_lines(const qva_model::AlignersState& s, const qva_algo::schedule::Date& today,
                                           bool advanced);
// "13 (0.50), 21 (0.75)"
std::string slowed_list(const std::map<qv_case::Fdi, double>& speeds);
void group_title(qv_ui::Ui& ui, std::string_view key);

void params(qv_ui::Ui& ui, const panels::Host& host, panels::PanelState& st);
void corrections(qv_ui::Ui& ui, const panels::Host& host, panels::PanelState& st);
void results(qv_ui::Ui& ui, const panels::Host& host);

}  // namespace qv_workspace::staging
