/*
 * Draws a one-row numeric field: a label, then an ImGui drag widget that fills the rest of the row
 * and edits the caller's value in place. The value's type selects ImGui's scalar tag and the print
 * format, and the toolkit response is filled from what ImGui reports about the widget. The
 * explicit instantiations at the end decide which types other sources can link against.
 */
#include "qv_workspace/tools/number.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"

namespace qv_workspace::manual {

namespace {
template <class T>
constexpr ImGuiDataType data_type() {
  // Anything not listed falls through to Double. A new instantiation for another type needs a
  // branch here first, or ImGui would read and write eight bytes through its pointer.
  if constexpr (std::is_same_v<T, uint8_t>) return ImGuiDataType_U8;
  else if constexpr (std::is_same_v<T, uint32_t>) return ImGuiDataType_U32;
  else if constexpr (std::is_same_v<T, float>) return ImGuiDataType_Float;
  else return ImGuiDataType_Double;
}
}  // namespace

template <class T>
qv_ui::Response number(qv_ui::Ui& ui, std::string_view label, T& value, NumberRange range, double speed,
                       std::string_view suffix) {
  qv_ui::Response out;
  ui.horizontal([&](qv_ui::Ui& row) {
    const auto& p = qv_ui::theme::colors(row);
    qv_ui::widgets::label(row, label, qv_ui::fonts::medium(12), p.text_secondary);
    const float w = std::max(row.available().x, 60.0f);
    out = row.allocate_exact_size({w, 24}, qv_ui::Sense::Hover, std::string("qv-workspace-number:").append(label));
    row.describe(out, qv_ui::Role::TextField, label);
    ImGui::SetCurrentContext(row.ctx().imgui());
    // ImGui lays out on its own cursor, so it is moved onto the rectangle the toolkit has just
    // reserved.
    ImGui::SetCursorScreenPos({out.rect.min.x, out.rect.min.y});
    ImGui::SetNextItemWidth(w);
    // The widget label "##n" is the same for each field; the pushed id keeps several fields in one
    // window apart.
    ImGui::PushID(static_cast<int>(static_cast<uint32_t>(out.id)));
    const T lo = static_cast<T>(range.min), hi = static_cast<T>(range.max);
    std::string format = std::is_floating_point_v<T> ? "%.2f" : "%u";
    // ImGui's format is printf-like: a literal percent would need doubling.
    for (char c : suffix) format += c == '%' ? std::string("%%") : std::string(1, c);
    const T before = value;
    // Every point of pointer travel counts, the first ones too: no drag
    // threshold for this field.
    ImGuiIO& io = ImGui::GetIO();
    // The threshold belongs to the whole ImGui context, so it is put back right after the widget
    // for the others.
    const float threshold = io.MouseDragThreshold;
    io.MouseDragThreshold = 0.0f;
    ImGui::DragScalar("##n", data_type<T>(), &value, static_cast<float>(speed), &lo, &hi, format.c_str(),
                      ImGuiSliderFlags_AlwaysClamp);
    io.MouseDragThreshold = threshold;
    // Typed text is clamped by the flag; a value the caller put outside the
    // range stays until the user edits it.
    if (ImGui::IsItemEdited()) value = std::clamp(value, lo, hi);
    out.changed = !(value == before);
    out.has_focus = ImGui::IsItemActive();
    out.lost_focus = ImGui::IsItemDeactivated();
    ImGui::PopID();
  });
  return out;
}

template qv_ui::Response number<uint8_t>(qv_ui::Ui&, std::string_view, uint8_t&, NumberRange, double, std::string_view);
template qv_ui::Response number<uint32_t>(qv_ui::Ui&, std::string_view, uint32_t&, NumberRange, double,
                                          std::string_view);
template qv_ui::Response number<float>(qv_ui::Ui&, std::string_view, float&, NumberRange, double, std::string_view);
template qv_ui::Response number<double>(qv_ui::Ui&, std::string_view, double&, NumberRange, double, std::string_view);

}  // namespace qv_workspace::manual
