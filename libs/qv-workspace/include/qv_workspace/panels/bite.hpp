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
