#pragma once
// The shell's modal card: the window dimmed behind it, the card centred,
// its content laid out top-down at a fixed width. Every dialog of the
// application object is one, with an id beginning "qv-".
#include <functional>
#include <string_view>

#include "qv_ui/core/ui.hpp"

namespace qv_app::app {

// Draws the modal over `root`; true when it asks to be closed (Esc, or a
// click outside the card). `content_width` is the width of the content.
bool modal(qv_ui::Ui& root, std::string_view id, float content_width, const std::function<void(qv_ui::Ui&)>& body);
// The card's rectangle in the last frame that drew it (empty before).
qv_ui::Rect modal_rect(std::string_view id);

// While alive, widgets drawn in the frame see no pointer or keys (they
// still paint): the screen under a modal.
class NoInput {
 public:
  explicit NoInput(bool active);
  ~NoInput();
  NoInput(const NoInput&) = delete;
  NoInput& operator=(const NoInput&) = delete;

 private:
  bool active_;
  float saved_[4] = {0, 0, 0, 0};
};

// Small layout pieces the dialogs share.
void space(qv_ui::Ui& ui, float points);
qv_ui::Response text(qv_ui::Ui& ui, std::string_view s, float size, qv_ui::Color color, bool wrap = false,
                     std::string_view family = "");

}  // namespace qv_app::app
