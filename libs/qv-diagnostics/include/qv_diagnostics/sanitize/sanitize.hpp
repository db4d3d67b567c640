#pragma once
// The sanitiser: scrubs what identifies the user, the patient or the
// machine out of every diagnostics text before it is queued, and the text
// helpers that bound fields (`cut`, `cut_front`) and normalise event codes.
// `clean` never fails and never shortens anything it does not recognise.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv_diagnostics::sanitize {

using Digest = std::array<uint8_t, 32>;

class Sanitizer {
 public:
  // For the present user: $HOME (else the password database) and
  // USER / USERNAME (else the home's last component).
  static Sanitizer current();
  Sanitizer(std::optional<std::string_view> home, std::optional<std::string_view> user);

  // Replaces the salt and adds the digests of texts remembered earlier.
  void remember(std::string salt, const std::vector<Digest>& digests);
  // Remembers a text for this run; true when its digest is new and should
  // be persisted by the caller.
  bool redact(std::string_view text);
  static Digest digest(std::string_view salt, std::string_view text);

  std::string clean(std::string_view text) const;

  const std::string& salt() const { return salt_; }
  const std::vector<std::string>& cases() const { return cases_; }
  const std::vector<std::string>& homes() const { return homes_; }
  const std::optional<std::string>& user() const { return user_; }

 private:
  std::vector<std::string> homes_;
  std::vector<std::string> cases_;
  std::string salt_;
  std::optional<std::string> user_;
  std::set<Digest> digests_;
};

// Lower-case words joined by '-', at most 64 bytes; "unknown" when empty.
std::string clean_code(std::string_view code);
// At most `budget` bytes: the head (or tail) on a character boundary and
// "…" where the rest was cut.
std::string cut(std::string_view text, size_t budget);
std::string cut_front(std::string_view text, size_t budget);

// Character classes (from the generated tables).
bool is_alphanumeric(char32_t c);
bool is_whitespace(char32_t c);
// Full lower-casing of a UTF-8 text.
std::string to_lower(std::string_view text);
// White space (Unicode) removed at both ends.
std::string_view trim(std::string_view text);

}  // namespace qv_diagnostics::sanitize
