#pragma once
// Texts of the bite panel that do not need a frame.
#include <string>
#include <string_view>

#include "qva_model/bite_report.hpp"

namespace qv_workspace::bite {

// Fixed decimals, ties to even, always a "." (also in Italian).
std::string mm(double value, unsigned decimals);

// The text of one stored reason code ("code", "code:scan" or
// "code:scan:arch"); a code the panel does not know shows as itself.
std::string reason_text(std::string_view reason, const qva_model::BiteRegistration& reg);

}  // namespace qv_workspace::bite

#include <optional>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_ui/core/ui.hpp"
#include "qv_workspace/panels/host.hpp"

namespace qv_workspace::bite {

std::vector<std::string> registration_lines(const qva_model::BiteRegistration& reg, qva_model::BiteMethod method,
                                            double correction_mm);
std::string registration_line(const qva_model::BiteRegistration& reg);
// The translated side words of the fits, each once, in text order.
std::string scan_sides(const std::vector<qva_model::BiteScanFit>& fits);
std::string side_word(const std::optional<std::string>& side);
std::optional<qv_case::Scan> first_bite(const qv_case::Case& c);

void results(qv_ui::Ui& ui, const panels::Host& host);
void params(qv_ui::Ui& ui, const panels::Host& host);
void corrections(qv_ui::Ui& ui, const panels::Host& host);
bool not_applicable(qv_ui::Ui& ui, const panels::Host& host);
void scan_rows(qv_ui::Ui& ui, const panels::Host& host, const std::vector<const qv_case::Scan*>& scans);

}  // namespace qv_workspace::bite
