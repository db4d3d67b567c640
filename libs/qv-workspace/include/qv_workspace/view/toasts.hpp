#pragma once
// The toast stack at the bottom right of the 3D view: expiry, the choice
// of what is shown, the cards' layout and their close areas.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "qv_ui/core/ui.hpp"
#include "qv_workspace/view/aligner.hpp"

namespace qv_workspace::toasts {

struct StackToast {
  ViewToast toast;
  std::optional<double> shown_at;  // input time of the first frame it was drawn
};

inline constexpr double kLifetime = 6.0;  // seconds, for info, success and warning toasts
inline bool stays(const ViewToast& t) { return t.sticky || t.level == 3; }

// Drops the toasts that have been shown for their lifetime.
void expire(std::vector<StackToast>& list, double now);
// Indices of the toasts to show, oldest first: every sticky and error
// toast, and the newest others up to four in all.
std::vector<size_t> visible(const std::vector<StackToast>& list);

struct Card {
  size_t index = 0;
  qv_ui::Rect rect;
};
// Cards from the newest up; each chosen toast's display time starts here.
// `detail_height` gives the wrapped height of a detail text at a width.
std::vector<Card> layout(std::vector<StackToast>& list, qv_ui::Rect overlay, double now,
                         const std::function<float(size_t, float)>& detail_height);

// The whole stack for one frame; a clicked close area removes its toast.
void toasts_ui(qv_ui::Ui& ui, qv_ui::Rect overlay, std::vector<StackToast>& list);

}  // namespace qv_workspace::toasts
