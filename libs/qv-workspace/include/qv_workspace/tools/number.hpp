#pragma once
// The labelled number field of the manual tool cards and the movement
// controls: a label, then a drag field bound to the value; typed and
// dragged values stay within the inclusive range.
#include <cstdint>
#include <string_view>

#include "qv_ui/core/ui.hpp"

namespace qv_workspace::manual {

struct NumberRange {
  double min = 0;
  double max = 0;
};

// `speed` units per point of pointer travel; `suffix` is drawn after the number.
template <class T>
qv_ui::Response number(qv_ui::Ui& ui, std::string_view label, T& value, NumberRange range, double speed,
                       std::string_view suffix);

extern template qv_ui::Response number<uint8_t>(qv_ui::Ui&, std::string_view, uint8_t&, NumberRange, double,
                                                std::string_view);
extern template qv_ui::Response number<uint32_t>(qv_ui::Ui&, std::string_view, uint32_t&, NumberRange, double,
                                                 std::string_view);
extern template qv_ui::Response number<float>(qv_ui::Ui&, std::string_view, float&, NumberRange, double,
                                              std::string_view);
extern template qv_ui::Response number<double>(qv_ui::Ui&, std::string_view, double&, NumberRange, double,
                                               std::string_view);

}  // namespace qv_workspace::manual
