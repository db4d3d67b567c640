#pragma once
// One user action of a frame of the print window. Drawing only appends
// actions; the window applies them in order after the frame is drawn.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "qv_print_window/resin/resin.hpp"

namespace qv_print_window::view {

namespace act {
struct Close {};
struct Prepare {};
struct Cancel {};
struct SaveFiles {};
struct SaveModels {};
struct OpenForm {};
struct FormDone {
  std::optional<resin::Resin> resin;  // none: cancelled
};
struct Choose {
  uint64_t row = 0;
  bool chosen = false;
};
struct ChooseAll {
  bool chosen = false;
};
struct ChooseMissing {};
struct SetPlate {
  uint64_t plate = 0;
};
struct SettingsChanged {};
}  // namespace act

using Act = std::variant<act::Close, act::Prepare, act::Cancel, act::SaveFiles, act::SaveModels, act::OpenForm,
                         act::FormDone, act::Choose, act::ChooseAll, act::ChooseMissing, act::SetPlate,
                         act::SettingsChanged>;
using Acts = std::vector<Act>;

}  // namespace qv_print_window::view
