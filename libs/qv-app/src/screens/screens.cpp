#include "qv_app/screens/screens.hpp"

namespace qv_app::screens {

// Filled in once the application object is there to draw from.
void home_ui(QuorvexApp&, qv_ui::Ui&) {}
void sign_in_ui(QuorvexApp&, qv_ui::Ui&) {}
void new_project_ui(QuorvexApp&, qv_ui::Ui&) {}
void support_ui(QuorvexApp&, qv_ui::Ui&) {}

}  // namespace qv_app::screens
