#pragma once
// The overlays' texts and looks, for the frame and its tests.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qv_app/app/create_job.hpp"
#include "qv_ui/toolkit/theme.hpp"

namespace qv_app::overlays {

// The creation modal's stage line.
std::string stage_text(const create_job::Stage& s);

struct LevelLook {
  std::string_view icon;
  qv_ui::Color accent;
};
// The icon and accent colour of a toast level 0..5.
LevelLook level_look(const qv_ui::Palette& p, uint8_t level);

// The opening modal's name: the path's last component, or empty.
std::string opening_name(const std::filesystem::path& p);

// The shortcuts window in the window's content `all`: at `at` (where the
// user moved it) or first at the top right, always kept inside `all`.
qv_ui::Rect shortcuts_rect(qv_ui::Rect all, std::optional<qv_ui::Vec2> at);

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kShortcutRows{{
    {"Ctrl N", "shortcut-new-project"},
    {"Ctrl O", "shortcut-open-project"},
    {"F1", "shortcut-help"},
    {"Esc", "shortcut-back"},
}};

}  // namespace qv_app::overlays
