#pragma once
// The screens outside the Workspace: Home, Sign-in, New project and
// Support. Each draws one frame from the application object's state into
// the area it is given and keeps nothing of its own between frames.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "qv_ui/core/ui.hpp"
#include "qv_ui/toolkit/theme.hpp"

namespace qv_app {
class QuorvexApp;
namespace config {
struct RecentProject;
}
namespace modules {
struct ModuleInfo;
}
}  // namespace qv_app

namespace qv_app::screens {

// Files the window reports dropped in this frame, and whether files are
// being dragged over it.
struct Drops {
  std::span<const std::filesystem::path> dropped;
  bool hovering = false;
};

// The central area between the top bar and the status bar.
void home_ui(QuorvexApp& app, qv_ui::Ui& ui);
// The whole window (no top bar, no status bar).
void sign_in_ui(QuorvexApp& app, qv_ui::Ui& ui);
// The central area below the top bar.
void new_project_ui(QuorvexApp& app, qv_ui::Ui& ui, Drops drops = {});
void support_ui(QuorvexApp& app, qv_ui::Ui& ui, Drops drops = {});
// The ticket category drop-down's list, over the screen while open.
void category_list(QuorvexApp& app, qv_ui::Ui& root);

namespace home {
// Paints a module card `width` wide; true when its action was clicked.
bool module_card(qv_ui::Ui& ui, const qv_ui::Palette& p, const modules::ModuleInfo& m, float width);
qv_ui::Response project_card(qv_ui::Ui& ui, const qv_ui::Palette& p, const config::RecentProject& e, float width,
                             std::optional<qv_ui::TextureId> thumb, bool missing, int64_t now,
                             std::optional<std::pair<uint32_t, uint32_t>> thumb_size = std::nullopt);
// An image of `width` x `height` fitted inside `area`, aspect kept, centred.
qv_ui::Rect fit_inside(qv_ui::Rect area, float width, float height);
// The context menu of a recent project's card, over the screen while open.
void recent_menu(QuorvexApp& app, qv_ui::Ui& root);
void news_card(QuorvexApp& app, qv_ui::Ui& ui, const qv_ui::Palette& p);
}  // namespace home

}  // namespace qv_app::screens
