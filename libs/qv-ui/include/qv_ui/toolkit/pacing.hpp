#pragma once
// Frame pacing (at most 60 frames a second) and the macOS names of
// shortcut keys.
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "qv_ui/core/ui.hpp"

namespace qv_ui {

namespace pacing {
inline constexpr Duration kFramePeriod{16'666'666};
// How long to wait before the next frame, `elapsed` after the last began.
Duration frame_wait(Duration elapsed);
// A repaint one frame period from now, with the caller as its cause.
void request_next_frame(Context& ctx, std::source_location where = std::source_location::current());
}  // namespace pacing

namespace keys {
// The label as given when it names neither key, or its rewritten copy.
struct Label {
  std::string_view original;
  std::optional<std::string> rewritten;
  std::string_view text() const { return rewritten ? std::string_view(*rewritten) : original; }
};
// "Ctrl" becomes "Cmd" and "Alt" "Option", as whole words only.
Label macos_keys(std::string_view label);
}  // namespace keys

}  // namespace qv_ui
