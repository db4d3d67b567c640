#pragma once
// Small drawing pieces the scan window's blocks share: the modal card, a
// combo box, labels in a font, the step heading, warning lines and the
// progress row of a rig job.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qv_scan_window/popup/turntable.hpp"
#include "qv_ui/core/ui.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"

namespace qv_scan_window::kit {

using qv_ui::Color;
using qv_ui::Ui;

// A label in a font and colour (disabled colour inside a disabled area).
qv_ui::Response text(Ui& ui, std::string_view s, qv_ui::fonts::FontId font, Color color);
// Wrapped to the available width.
qv_ui::Response wrapped(Ui& ui, std::string_view s, float size, Color color);
void space(Ui& ui, float points);

// A modal card centred in the screen whose body is `width` points wide,
// `margin` on every side around it; returns whether it asks to be dismissed
// (Escape, or a click outside it). With a fixed body `size` the card is the
// window itself and is never dismissed.
bool modal(Ui& ui, std::string_view id, float width, float margin, const std::function<void(Ui&)>& body,
           std::optional<qv_ui::Vec2> size = std::nullopt);

// A combo box: the current text on a button; a click opens the list below
// it. `open` is the window's open-popup slot (the box's id while open).
// Returns the chosen index.
std::optional<size_t> combo(Ui& ui, std::string_view salt, float width, std::string_view current,
                            std::span<const std::string> entries, bool enabled, uint64_t& open);

void sub_heading(Ui& ui, std::string_view key);
void warning_line(Ui& ui, std::string_view text);
void progress(Ui& ui, std::string_view text, const turntable::JobSnap& job);
void reconnect_warning(Ui& ui, uint32_t count);
void auto_report(Ui& ui, const turntable::JobSnap& job);
void recon_report(Ui& ui, const turntable::ReconSnap& r);
void finish_report(Ui& ui, const turntable::FinishSnap& f);
// A step card's heading: the numbered circle and the title.
void step(Ui& ui, uint8_t number, std::string_view title_key);
// A themed button that honours the area's enabled state; true on a click.
bool button(Ui& ui, std::string label, std::optional<std::string_view> icon, qv_ui::widgets::ButtonKind kind,
            bool enabled, bool full_width = false, float min_width = 0);
// A labelled slider; in a disabled area it shows the value and changes
// nothing. `commit` is set when a drag ends or the value moved without one.
qv_ui::Response slider(Ui& ui, std::string_view label, float& value, qv_ui::widgets::Range range, float step,
                       unsigned decimals, std::string_view unit, float reset, bool* commit = nullptr);
bool toggle(Ui& ui, bool& on, std::string label);
bool segmented(Ui& ui, size_t& index, std::span<const std::string> options, float height = 28);
// Gives the response the hover text `text` (the toolkit's tooltip); an
// empty text gives none.
void tooltip(Ui& ui, qv_ui::Response r, std::string text);
// A disabled-or-enabled scope.
void enabled_scope(Ui& ui, bool enabled, const std::function<void(Ui&)>& body);

}  // namespace qv_scan_window::kit
