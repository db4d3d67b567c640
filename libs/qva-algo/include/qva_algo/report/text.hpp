#pragma once
// The fixed bilingual text table of the export documents (treatment report,
// patient programme, print-check problems, notes on the print files) and the
// small text operations on it. The language is passed with every call and is
// independent of the application's own message language.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qva_algo/anatomy.hpp"
#include "qva_algo/schedule/calendar.hpp"

namespace qva_algo::report::text {

using schedule::Lang;

struct Row {
  std::string_view key;
  std::string_view en;
  std::string_view it;
};

inline constexpr size_t kRows = 188;

// Every row in table order.
std::span<const Row> table();

// The key's text in the language; the key itself when no row has it.
std::string_view tr(Lang lang, std::string_view key);
// Placeholders "{0}".."{n-1}" replaced in argument order; each step works on
// the result of the one before.
std::string fmt(Lang lang, std::string_view key, const std::vector<std::string>& args);
// As `fmt`, after choosing the form before the first "|" for n = 1 and the
// one after it otherwise.
std::string fmt_n(Lang lang, std::string_view key, uint64_t n, const std::vector<std::string>& args);
// "0.15 mm" / "0,15 mm": three decimals with trailing zeros and point dropped.
std::string micrometres(Lang lang, uint32_t um);

// A note on the print files as the export's mesh sources make them.
struct NoteText {
  std::string text;
};
struct NoteCount {
  uint32_t n = 0;
};
struct NoteMicrometres {
  uint32_t um = 0;
};
struct NoteKey {
  std::string key;
};
using NoteArg = std::variant<NoteText, NoteCount, NoteMicrometres, NoteKey>;

struct Note {
  std::string key;
  std::vector<NoteArg> args;
  std::optional<anatomy::Arch> arch;
  std::optional<uint32_t> stage;
  bool aligner = false;  // about the printed aligner rather than its thermoforming model
  bool passive = false;
};

std::string note_text(const Note& note, Lang lang);
// The note text preceded by "<file name>: " when the note names an arch and a stage.
std::string note(const Note& note, Lang lang);

}  // namespace qva_algo::report::text
