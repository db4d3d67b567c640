/*
 * Derives a scan role from a file name by matching it against fixed word lists. tokens() breaks
 * the name into lower-case words and also joins its letters into one squashed string; the words
 * are compared whole, the squashed string is searched for fragments. role_from_name looks for a
 * bite first and leaves the choice between upper and lower to arch_hint.
 */
#include "qv_case/names.hpp"

#include <algorithm>
#include <array>

namespace qv_case::names {
namespace {

// Entries in these lists must consist of the letters a to z in lower case, since tokens() produces
// nothing else.
constexpr std::array<std::string_view, 2> kBiteWords{"bite", "morso"};
// Short entries such as "sup" are compared as whole words, so "support" does not match.
constexpr std::array<std::string_view, 11> kUpperWords{"upper",      "upperjaw",  "superior",  "sup",
                                                       "maxilla",    "maxillary", "maxillare", "mascellare",
                                                       "superiore",  "arcatasuperiore", "oberkiefer"};
// Searched in the squashed text, so they match across separators: "upper-jaw" and "upper_jaw" both
// contain "upperjaw".
constexpr std::array<std::string_view, 2> kUpperFragments{"upperjaw", "maxill"};
constexpr std::array<std::string_view, 10> kLowerWords{"lower",      "lowerjaw",  "inferior",  "inf",
                                                       "mandible",   "mandibular", "mandibolare", "inferiore",
                                                       "arcatainferiore", "unterkiefer"};
constexpr std::array<std::string_view, 2> kLowerFragments{"lowerjaw", "mandib"};

bool is_lower_ascii(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper_ascii(char c) { return c >= 'A' && c <= 'Z'; }

template <size_t N>
bool any_word(const std::vector<std::string>& words, const std::array<std::string_view, N>& list) {
  for (const auto& w : words)
    if (std::find(list.begin(), list.end(), w) != list.end()) return true;
  return false;
}

template <size_t N>
bool any_fragment(const std::string& squashed, const std::array<std::string_view, N>& list) {
  for (auto f : list)
    if (squashed.find(f) != std::string::npos) return true;
  return false;
}

}  // namespace

Tokens tokens(std::string_view text) {
  // Camel split on ASCII letters only, then lower-casing. Only ASCII letters
  // make words, so of full Unicode lower-casing just the mappings that yield
  // ASCII letters matter: A-Z, U+0130 (i + combining dot) and the Kelvin sign
  // U+212A (k). Every other non-ASCII character stays a separator.
  std::string lower;
  lower.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Looks at the original text, where case is still visible: "scanUpper" becomes "scan upper",
    // while a run of capitals such as "UPPER" stays one word.
    if (is_upper_ascii(c) && i > 0 && is_lower_ascii(text[i - 1])) lower += ' ';
    if (is_upper_ascii(c)) {
      lower += static_cast<char>(c - 'A' + 'a');
    } else if (text.substr(i, 2) == "\xC4\xB0") {
      // The combining dot is not a letter, so it ends the word after the "i".
      lower += "i\xCC\x87";
      // Skips the second byte of the character; the loop itself steps over the first.
      i += 1;
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
      lower += 'k';
      i += 2;
    } else {
      lower += c;
    }
  }
  Tokens t;
  std::string cur;
  for (char c : lower) {
    if (is_lower_ascii(c)) {
      cur += c;
      t.squashed += c;
    } else if (!cur.empty()) {
      t.words.push_back(std::move(cur));
      cur.clear();
    }
  }
  // A name that ends in a letter has its last word still pending here.
  if (!cur.empty()) t.words.push_back(std::move(cur));
  return t;
}

// A name that points to both arches, such as "upper_lower.stl", gives no hint, just like one that
// points to neither.
std::optional<ScanRole> arch_hint(std::string_view name) {
  const Tokens t = tokens(name);
  const bool upper = any_word(t.words, kUpperWords) || any_fragment(t.squashed, kUpperFragments);
  const bool lower = any_word(t.words, kLowerWords) || any_fragment(t.squashed, kLowerFragments);
  if (upper && !lower) return ScanRole::Upper;
  if (lower && !upper) return ScanRole::Lower;
  return std::nullopt;
}

std::optional<ScanRole> role_from_name(std::string_view name) {
  // Accepts both separators on any platform. A name that ends in one leaves an empty last part and
  // so yields no role.
  const size_t cut = name.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  // Bite is tested first, so "bite_upper.stl" is a bite and not an upper scan.
  if (any_word(tokens(last).words, kBiteWords)) return ScanRole::Bite;
  return arch_hint(last);
}

}  // namespace qv_case::names
