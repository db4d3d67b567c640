/*
 * Turns shortcut text such as "Ctrl+Shift+S" into a KeyCombo and tests combos against the
 * modifiers held down. Parsing splits the text at plus signs and sorts each part into a modifier
 * or an entry of the name table. ContextKeys puts the modifier test in front of the toolkit's
 * press test, so a press is used up by the first combo that takes it.
 */
#include "qv_workspace/core/keys.hpp"

#include <imgui.h>

#include <array>
#include <string>
#include <utility>

#include "qv_base/text.hpp"

namespace qv_workspace::keys {

namespace {

using qv_ui::Key;

// Names are compared exactly, so "Ctrl+S" parses but "Ctrl+s" does not. No name may contain a plus
// sign, because parse splits there.
constexpr std::pair<std::string_view, Key> kNames[] = {
    {"Tab", Key::Tab}, {"ArrowLeft", Key::Left}, {"ArrowRight", Key::Right}, {"ArrowUp", Key::Up},
    {"ArrowDown", Key::Down}, {"PageUp", Key::PageUp}, {"PageDown", Key::PageDown}, {"Home", Key::Home},
    {"End", Key::End}, {"Insert", Key::Insert}, {"Delete", Key::Delete}, {"Backspace", Key::Backspace},
    {"Space", Key::Space}, {"Enter", Key::Enter}, {"Escape", Key::Escape},
    {"A", Key::A}, {"B", Key::B}, {"C", Key::C}, {"D", Key::D}, {"E", Key::E}, {"F", Key::F}, {"G", Key::G},
    {"H", Key::H}, {"I", Key::I}, {"J", Key::J}, {"K", Key::K}, {"L", Key::L}, {"M", Key::M}, {"N", Key::N},
    {"O", Key::O}, {"P", Key::P}, {"Q", Key::Q}, {"R", Key::R}, {"S", Key::S}, {"T", Key::T}, {"U", Key::U},
    {"V", Key::V}, {"W", Key::W}, {"X", Key::X}, {"Y", Key::Y}, {"Z", Key::Z},
    {"0", Key::Num0}, {"1", Key::Num1}, {"2", Key::Num2}, {"3", Key::Num3}, {"4", Key::Num4},
    {"5", Key::Num5}, {"6", Key::Num6}, {"7", Key::Num7}, {"8", Key::Num8}, {"9", Key::Num9},
    {"F1", Key::F1}, {"F2", Key::F2}, {"F3", Key::F3}, {"F4", Key::F4}, {"F5", Key::F5}, {"F6", Key::F6},
    {"F7", Key::F7}, {"F8", Key::F8}, {"F9", Key::F9}, {"F10", Key::F10}, {"F11", Key::F11}, {"F12", Key::F12},
    {"Minus", Key::Minus}, {"Equals", Key::Equals}, {"OpenBracket", Key::LeftBracket},
    {"CloseBracket", Key::RightBracket}, {"Backslash", Key::Backslash}, {"Semicolon", Key::Semicolon},
    {"Quote", Key::Apostrophe}, {"Comma", Key::Comma}, {"Period", Key::Period}, {"Slash", Key::Slash},
    {"Backtick", Key::GraveAccent},
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<qv_ui::Key> key_from_name(std::string_view name) {
  for (const auto& [n, k] : kNames) {
    if (n == name) return k;
  }
  return std::nullopt;
}

std::optional<KeyCombo> parse(std::string_view text) {
  KeyCombo combo;
  bool any_key = false;
  size_t start = 0;
  while (true) {
    const size_t plus = text.find('+', start);
    const std::string_view part = qv_base::trim_ascii(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    // One empty part rejects the whole text, so "", "Ctrl+" and "Ctrl++S" are all refused.
    if (part.empty()) return std::nullopt;
    const std::string low = lower(part);
    // Modifier words match in either case, and these three set the same flag. Key names below are
    // looked up with the original spelling.
    if (low == "cmd" || low == "ctrl" || low == "command") {
      combo.command = true;
    } else if (low == "alt" || low == "option") {
      combo.alt = true;
    } else if (low == "shift") {
      combo.shift = true;
    } else if (auto k = key_from_name(part)) {
      // A later key replaces an earlier one: "A+B" ends up as B.
      combo.key = *k;
      any_key = true;
    } else {
      return std::nullopt;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Modifiers alone make no combo.
  if (!any_key) return std::nullopt;
  return combo;
}

// The command flag must agree exactly, while Shift and Alt are only checked when wanted. With
// Ctrl+Shift held, both Ctrl+S and Ctrl+Shift+S pass, so the combo with more modifiers has to be
// offered first.
bool matches(const KeyCombo& want, const qv_ui::Modifiers& held) {
  const bool command = held.ctrl;
  if (command != want.command) return false;
  if (want.shift && !held.shift) return false;
  if (want.alt && !held.alt) return false;
  return true;
}

ContextKeys::ContextKeys(qv_ui::Context& ctx) : ctx_(ctx) {
  // GetIO reads from the current context, so this must come first. The text focus is a snapshot
  // taken here and does not follow later changes.
  ImGui::SetCurrentContext(ctx.imgui());
  text_focused_ = ImGui::GetIO().WantTextInput;
}

bool ContextKeys::consume(const KeyCombo& combo) {
  const qv_ui::Modifiers held = ctx_.modifiers();
  // A mismatch returns before the toolkit is asked, which leaves the press for others.
  if (!matches(combo, held)) return false;
  // With the modifiers actually held the toolkit's own test is the press
  // test, and it uses the press up for everyone after us.
  return ctx_.consume_shortcut({held, combo.key});
}

}  // namespace qv_workspace::keys
