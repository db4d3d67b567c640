#pragma once
// The toast stack at the bottom right of the 3D view: the cards' layout and
// their close areas over the workspace's own toast list. Expiry and the
// choice of what is shown are the workspace's (`present_toasts`).
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "qv_ui/core/ui.hpp"
#include "qv_workspace/core/workspace.hpp"

namespace qv_workspace::toasts {

struct Card {
  size_t index = 0;
  qv_ui::Rect rect;
};
// Cards from the newest up for the chosen toasts (indices into `list`,
// oldest first). `detail_height` gives the wrapped height of a detail text
// at a width.
std::vector<Card> layout(const std::vector<workspace::ShownToast>& list, std::span<const size_t> chosen,
                         qv_ui::Rect overlay, const std::function<float(size_t, float)>& detail_height);

// The whole stack for one frame; a clicked close area removes its toast.
void toasts_ui(qv_ui::Ui& ui, qv_ui::Rect overlay, workspace::Workspace& ws);

}  // namespace qv_workspace::toasts
