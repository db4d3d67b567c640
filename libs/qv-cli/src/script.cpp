/*
 * Turns command text into steps, from a single command or a whole file. read_cmd_file loads the
 * file and refuses bytes that are not UTF-8, parse_cmd_text cuts the text into lines and labels
 * each with the name and line number, and parse_line picks the form: a JSON object, or the short
 * form it leaves to parse_cmd. Parse errors begin with that label, which is also kept in the step.
 * The first bad line ends the parse, so a caller gets the full list or one error.
 */
#include "qv_cli/script.hpp"

#include "qv_cli/files.hpp"

namespace qv_cli::script {
namespace {

// The code point at s[i] and its length; invalid bytes decode as one
// non-space unit.
char32_t decode(std::string_view s, size_t i, size_t& len) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // The length test comes first, so a character cut off at the end of the text is not read past.
  auto cont = [&](size_t n) {
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((b(i + k) & 0xC0) != 0x80) return false;
    return true;
  };
  if (c < 0x80) {
    len = 1;
    return c;
  }
  // For example, C2 A0 gives (2 << 6) | 0x20 = 0xA0, the no-break space.
  if ((c & 0xE0) == 0xC0 && cont(1)) {
    len = 2;
    return (char32_t(c & 0x1F) << 6) | (b(i + 1) & 0x3F);
  }
  if ((c & 0xF0) == 0xE0 && cont(2)) {
    len = 3;
    return (char32_t(c & 0x0F) << 12) | (char32_t(b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
  }
  if ((c & 0xF8) == 0xF0 && cont(3)) {
    len = 4;
    return (char32_t(c & 0x07) << 18) | (char32_t(b(i + 1) & 0x3F) << 12) | (char32_t(b(i + 2) & 0x3F) << 6) |
           (b(i + 3) & 0x3F);
  }
  // A length of one moves the callers' loops past the bad byte, and trim keeps it because 0xFFFD
  // is not white space.
  len = 1;
  return 0xFFFD;
}

bool has_white_space(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    if (is_white_space(decode(s, i, len))) return true;
    i += len;
  }
  return false;
}

std::string quoted(std::string_view s) { return qv_json::quoted(qv_json::utf8_lossy(s)); }

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// One forward pass; begin == text.size() means no visible character yet. "  a b " ends with begin
// 2 and end 5, giving "a b". The result points into the caller's text, so that must outlive it.
std::string_view trim(std::string_view text) {
  size_t begin = text.size(), end = 0;
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    if (!is_white_space(decode(text, i, len))) {
      if (begin == text.size()) begin = i;
      end = i + len;
    }
    i += len;
  }
  if (begin == text.size()) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

// Splits at the first '=', so later ones stay inside the JSON. Without '=' the parameters are
// null, and an explicit null is accepted too.
StepResult parse_cmd(std::string_view text, std::string_view source) {
  const std::string_view t = trim(text);
  std::string_view id = t;
  qv_json::Value params = nullptr;
  if (auto eq = t.find('='); eq != std::string_view::npos) {
    id = trim(t.substr(0, eq));
    auto v = qv_json::parse(trim(t.substr(eq + 1)));
    if (!v)
      return std::unexpected(std::string(source) + ": parameters of " + std::string(id) + ": " + v.error().message());
    if (!v->is_object() && !v->is_null())
      return std::unexpected(std::string(source) + ": parameters of " + std::string(id) + " must be a JSON object");
    params = std::move(*v);
  }
  if (id.empty() || has_white_space(id))
    return std::unexpected(std::string(source) + ": expected COMMAND or COMMAND=JSON, got " + quoted(t));
  return Step{std::string(id), std::string(source), std::move(params)};
}

// Blank lines and '#' comments give an empty optional, which is not an error.
std::expected<std::optional<Step>, std::string> parse_line(std::string_view line, std::string_view source) {
  const std::string_view t = trim(line);
  if (t.empty() || t.front() == '#') return std::nullopt;
  if (t.front() == '{') {
    auto v = qv_json::parse(t);
    if (!v) return std::unexpected(std::string(source) + ": " + v.error().message());
    auto id = v->find("id");
    if (id == v->end() || !id->is_string())
      return std::unexpected(std::string(source) + ": missing string field \"id\"");
    qv_json::Value params = nullptr;
    if (auto p = v->find("params"); p != v->end()) {
      if (!p->is_null() && !p->is_object())
        return std::unexpected(std::string(source) + ": \"params\" must be a JSON object");
      params = std::move(*p);
    }
    return Step{id->get<std::string>(), std::string(source), std::move(params)};
  }
  auto step = parse_cmd(t, source);
  if (!step) return std::unexpected(std::move(step.error()));
  return std::optional<Step>(std::move(*step));
}

std::expected<std::vector<Step>, std::string> parse_cmd_text(std::string_view text, std::string_view name) {
  // U+FEFF is not in is_white_space, so trim would leave the mark stuck to the first command or
  // hide a leading '#' or '{'.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<Step> steps;
  size_t number = 0;
  while (!text.empty()) {
    // Skipped lines count too, so the label matches the line an editor shows.
    ++number;
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    auto step = parse_line(line, std::string(name) + ":" + std::to_string(number));
    if (!step) return std::unexpected(std::move(step.error()));
    if (*step) steps.push_back(std::move(**step));
  }
  return steps;
}

std::expected<std::vector<Step>, std::string> read_cmd_file(const std::string& path) {
  // The lossy form is for messages and labels; the file itself is opened by the raw path.
  const std::string shown = qv_json::utf8_lossy(path);
  auto text = read_file(path);
  if (!text) return std::unexpected(shown + ": " + text.error());
  if (!qv_json::valid_utf8(*text)) return std::unexpected(shown + ": stream did not contain valid UTF-8");
  return parse_cmd_text(*text, shown);
}

}  // namespace qv_cli::script
