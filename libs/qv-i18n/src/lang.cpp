/*
 * Turns locale names into one of two supported languages, English or Italian. The environment is
 * read into a preference list, each entry is cut down to its primary part, and the first that
 * matches wins, with English when none does.
 */
#include <cstdlib>

#include "qv_i18n/i18n.hpp"

namespace qv_i18n {

namespace {

// Folds only a, so b must be passed in lower case.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<Lang> Lang::from_code(std::string_view code) {
  const std::string_view primary = code.substr(0, code.find_first_of("-_"));
  if (primary.empty()) return std::nullopt;
  if (equals_ascii_nocase(primary, "en")) return Lang::En;
  if (equals_ascii_nocase(primary, "it")) return Lang::It;
  return std::nullopt;
}

Lang Lang::from_preferred(std::span<const std::string> preferred) {
  for (const auto& code : preferred)
    if (auto lang = from_code(code)) return *lang;
  return Lang::En;
}

Lang Lang::from_system() { return from_preferred(system_languages()); }

std::vector<std::string> system_languages() {
  std::vector<std::string> out;
  auto add = [&](std::string_view locale) {
    // Drops encoding and modifier: "it_IT.UTF-8@euro" becomes "it_IT", and "C.UTF-8" becomes "C",
    // which the next line discards.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (!locale.empty() && locale != "C" && locale != "POSIX") out.emplace_back(locale);
  };
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    std::string_view rest(list);
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      add(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // The locale that governs messages: LC_ALL overrides LC_MESSAGES, which
  // overrides LANG.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // An empty variable counts as unset. The first non-empty one ends the search even when add
    // discards it, so LC_ALL=C hides LANG.
    if (const char* v = std::getenv(name); v && *v) {
      add(v);
      break;
    }
  }
  return out;
}

}  // namespace qv_i18n
