#pragma once
// Small drawing pieces shared by the step panels: captions and wrapped
// labels, titled cards and figure rows, collapsing groups, the advanced
// switch.
#include <functional>
#include <string>
#include <string_view>

#include "qv_ui/core/ui.hpp"
#include "qv_ui/toolkit/widgets.hpp"

namespace qv_workspace::kit {

void space(qv_ui::Ui& ui, float h);
// Words broken into lines no wider than the region.
void wrapped(qv_ui::Ui& ui, std::string_view text, float size, qv_ui::Color color, bool medium = false);
// 12-point secondary text, wrapped.
void caption(qv_ui::Ui& ui, std::string_view text);
void title(qv_ui::Ui& ui, std::string_view text, float size = 13);
void warn_badge(qv_ui::Ui& ui, std::string text);
// A raised card: 12/10 point margins, 4 point corners, 8 points after.
void card(qv_ui::Ui& ui, const std::function<void(qv_ui::Ui&)>& body);
// Label at the left, value at the right end of the row.
void figure(qv_ui::Ui& ui, std::string_view label, std::string_view value);
// A header that opens and closes its body; closed at first, its state kept
// by the toolkit under `id`.
void collapsing(qv_ui::Ui& ui, std::string_view id, std::string_view title,
                const std::function<void(qv_ui::Ui&)>& body);
// The module interface's "advanced options" switch.
bool advanced(const qv_ui::Ui& ui);
void set_advanced(qv_ui::Ui& ui, bool on);
// The body drawn disabled when `enabled` is false.
void enabled_scope(qv_ui::Ui& ui, bool enabled, const std::function<void(qv_ui::Ui&)>& body);

}  // namespace qv_workspace::kit
