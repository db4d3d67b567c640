#pragma once
// The window's frame while the Home screen is shown: the top bar, the Home
// area with the module cards, and the status bar.
#include <span>

#include "qv_app/modules/modules.hpp"
#include "qv_ui/core/ui.hpp"

namespace qv_app::home {

inline constexpr float kTopBarHeight = 56.0f;
inline constexpr float kStatusBarHeight = 28.0f;

void frame(qv_ui::Ui& root, std::span<const modules::ModuleInfo> cards);

}  // namespace qv_app::home
