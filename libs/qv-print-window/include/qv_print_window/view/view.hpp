#pragma once
// The drawing elements of the print window that do not need the window
// itself: the plate seen from above, the estimates and totals of prepared
// plates, the number texts they use, and the layout helpers (section
// heading, value row, a vertical scroll area, a disabled area).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qv_print/profile/profile.hpp"
#include "qv_print_window/work/prepare.hpp"
#include "qv_ui/core/ui.hpp"

namespace qv_print_window::view {

// "print-time-m" below an hour, else "print-time-hm"; seconds rounded up
// to whole minutes.
std::string duration(uint64_t seconds);
// Rounded to one decimal / to whole units, plain digits.
std::string one_decimal(double v);
std::string no_decimals(double v);
// The shortest text that reads back to the same value, without a trailing ".0".
std::string shortest(double v);
std::string shortest(float v);
// The folder of the first file as the platform shows it, or "".
std::string folder_of(const std::vector<std::filesystem::path>& files);

void section(qv_ui::Ui& ui, std::string_view key);
void value_row(qv_ui::Ui& ui, std::string_view label, std::string_view value);
void estimates(qv_ui::Ui& ui, const work::Plate& plate);
void totals(qv_ui::Ui& ui, const std::vector<work::Plate>& plates);
void preheat(qv_ui::Ui& ui, const work::Plate& plate);

// The plate from above across the available width, at most `max_height`
// high (NaN: no limit); without a plate its empty text.
void plate_view(qv_ui::Ui& ui, const qv_print::profile::PrinterProfile& profile, const work::Plate* plate,
                float max_height);

// Contents drawn greyed out and not operable.
void disabled(qv_ui::Ui& ui, bool off, const std::function<void(qv_ui::Ui&)>& body);
// The toolkit's vertical scroll area with the id `salt`, at most
// `max_height` points high. Returns the rectangle it took.
qv_ui::Rect scroll_area(qv_ui::Ui& ui, std::string_view salt, float max_height,
                        const std::function<void(qv_ui::Ui&)>& body);

}  // namespace qv_print_window::view
