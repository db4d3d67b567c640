#pragma once
// The GUI as the module interface sees it: two interfaces that the desktop
// program's GUI library implements over its immediate-mode toolkit. Headless
// programs (quorvex-cli, the session) never create one, so the module
// interface, the modules and everything headless link no GUI code.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv_module_api {

// An identifier in the toolkit's per-context data, made from a text. The
// toolkit may hash `source` its own way; `hash` is FNV-1a 64 of it.
struct UiId {
  uint64_t hash = 0;
  std::string_view source;

  static constexpr UiId from_text(std::string_view text) {
    uint64_t h = 14695981039346656037ull;
    for (char c : text) {
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ull;
    }
    return UiId{h, text};
  }
  constexpr bool operator==(const UiId& o) const { return hash == o.hash && source == o.source; }
};

// The toolkit context's temporary (never saved) values.
class UiContext {
 public:
  virtual ~UiContext() = default;
  virtual std::optional<bool> temp_bool(UiId id) const = 0;
  // Replaces any earlier value under the id.
  virtual void set_temp_bool(UiId id, bool value) = 0;
};

// A layout region of the side panel, handed to Module::inspector. Modules
// reach the toolkit through the GUI library's own type behind it.
class Ui {
 public:
  virtual ~Ui() = default;
  virtual UiContext& context() = 0;
};

// The global "advanced options" switch that every panel reads: a boolean
// under the id made from "qv-module-api::advanced-ui", false when unset.
UiId advanced_ui_id();
bool advanced_ui(const UiContext& ctx);
void set_advanced_ui(UiContext& ctx, bool value);

}  // namespace qv_module_api
