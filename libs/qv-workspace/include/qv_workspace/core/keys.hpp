#pragma once
// Keyboard shortcuts: the module's shortcut notation and the frame's key
// tests. Keys come from the window system's key state (qv-ui's FrameInput),
// not from ImGui 1.86, which names only a few keys.
#include <optional>
#include <string_view>

#include "qv_ui/core/ui.hpp"

namespace qv_workspace::keys {

// A key with the three modifiers of the notation; `command` is the
// platform's command key, Ctrl on Windows and Linux.
struct KeyCombo {
  qv_ui::Key key = qv_ui::Key::A;
  bool alt = false;
  bool shift = false;
  bool command = false;
  bool operator==(const KeyCombo&) const = default;
  bool has_modifiers() const { return alt || shift || command; }
};

// The toolkit's key name ("A", "F1", "Escape", "Slash", ...), exactly as
// written; none for an unknown name.
std::optional<qv_ui::Key> key_from_name(std::string_view name);

// "Ctrl+Shift+Z", "A", "alt + F4": parts split at "+", trimmed; modifiers in
// any letter case (cmd/ctrl/command, alt/option, shift), anywhere; the last
// key name wins. None for an empty part, an unknown name or modifiers only.
std::optional<KeyCombo> parse(std::string_view text);

// Logical matching: the command state must be as asked, an asked Shift or
// Alt must be held, and an extra Shift or Alt does not prevent the match.
bool matches(const KeyCombo& want, const qv_ui::Modifiers& held);

// One frame's keyboard as the workspace tests it. Each successful test
// consumes the key press, so later tests of the frame no longer see it.
class KeyInput {
 public:
  virtual ~KeyInput() = default;
  virtual bool consume(const KeyCombo& combo) = 0;
  // A text field has the keyboard focus.
  virtual bool text_focused() const = 0;
};

// Over a frame's context: key presses and modifiers from the frame input;
// a consumed key is also used up for the widgets drawn later.
class ContextKeys final : public KeyInput {
 public:
  explicit ContextKeys(qv_ui::Context& ctx);
  bool consume(const KeyCombo& combo) override;
  bool text_focused() const override { return text_focused_; }

 private:
  qv_ui::Context& ctx_;
  bool text_focused_ = false;
};

}  // namespace qv_workspace::keys
