#pragma once
// The screens outside the Workspace: Home, Sign-in, New project and
// Support. Each draws one frame from the application object's state into
// the area it is given and keeps nothing of its own between frames.
#include "qv_ui/core/ui.hpp"

namespace qv_app {
class QuorvexApp;
}

namespace qv_app::screens {

// The central area between the top bar and the status bar.
void home_ui(QuorvexApp& app, qv_ui::Ui& ui);
// The whole window (no top bar, no status bar).
void sign_in_ui(QuorvexApp& app, qv_ui::Ui& ui);
// The central area below the top bar.
void new_project_ui(QuorvexApp& app, qv_ui::Ui& ui);
void support_ui(QuorvexApp& app, qv_ui::Ui& ui);

}  // namespace qv_app::screens
