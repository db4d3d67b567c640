/*
 * Turns a text template and its parameters into one or more shaped text layouts. Layouts::make
 * checks the numeric ranges and settles the date, label_lines fills in the fields and normalises
 * the result into upper-case lines, and layouts derives shorter arrangements that are each shaped
 * in turn. The first failure at any stage ends the work and is returned as a StampError.
 */
#include "qva_algo/stamp/label.hpp"

#include <cmath>
#include <cstdio>

#include "qv_base/numtext.hpp"
#include "qva_algo/stamp/upper.hpp"

namespace qva_algo::stamp {

namespace {

// The search resumes after the inserted text, so a value that happens to contain the token is not
// expanded again.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// Unicode White_Space.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string two(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02u", v % 100u);
  return b;
}

std::optional<StampError> check_range(const char* name, double v, double lo, double hi) {
  // Both limits are accepted. Testing for inside rather than outside also rejects NaN, since it
  // fails both comparisons.
  if (v >= lo && v <= hi) return std::nullopt;
  return StampError::invalid(std::string(name) + " " + qv_base::num_plain(v) + " is outside " + qv_base::num_plain(lo) +
                             ".." + qv_base::num_plain(hi));
}

}  // namespace

std::string date_text(const schedule::Date& d, DateFormat f) {
  // The second modulo keeps negative years in range: -1 gives 99, and 2025 gives 25.
  const auto yy = static_cast<unsigned>(((d.year % 100) + 100) % 100);
  switch (f) {
    case DateFormat::DDMMYY: return two(d.day) + two(d.month) + two(yy);
    case DateFormat::DD_MM_YY: return two(d.day) + "." + two(d.month) + "." + two(yy);
    default: return two(yy) + two(d.month) + two(d.day);
  }
}

std::string text_of(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? " / " : "") + lines[i];
  return out;
}

// Lists arrangements from the fullest to the most compact. Lines A, B, C give {A, B, C}, then {A,
// B}, then {"A B"}; the third line and later ones are left out of the shorter forms.
std::vector<std::vector<std::string>> layouts(const std::vector<std::string>& lines) {
  std::vector<std::vector<std::string>> out;
  if (lines.empty()) return out;
  out.push_back(lines);
  if (lines.size() > 2) out.push_back({lines[0], lines[1]});
  const std::string one = lines.size() >= 2 ? lines[0] + " " + lines[1] : lines[0];
  // Single-line input already equals the joined form, so this check prevents a duplicate
  // candidate.
  bool have = false;
  for (const auto& c : out) have = have || (c.size() == 1 && c[0] == one);
  if (!have) out.push_back({one});
  return out;
}

std::expected<std::vector<std::string>, StampError> label_lines(std::string_view tmpl, Arch arch, uint32_t number,
                                                                bool passive, std::string_view date,
                                                                std::string_view code) {
  std::string s(tmpl);
  std::string num = std::to_string(number);
  // Pads 7 to "07"; longer numbers such as 123 keep all their digits.
  if (num.size() < 2) num = "0" + num;
  replace_all(s, "{arch}", arch == Arch::Upper ? "SUP" : "INF");
  replace_all(s, "{number}", num);
  replace_all(s, "{passive}", passive ? "P" : "");
  replace_all(s, "{date}", date);
  replace_all(s, "{code}", clean_code(code));
  // Known fields are gone by now, so a remaining brace marks an unknown one. The message quotes it
  // up to the closing brace, or to the end of the text if none follows.
  if (auto b = s.find('{'); b != std::string::npos) {
    const auto e = s.find('}', b);
    const std::string piece = e == std::string::npos ? s.substr(b) : s.substr(b, e - b + 1);
    return std::unexpected(StampError::invalid("unknown field " + piece + " in the text"));
  }
  // Upper-casing has to wait until the fields are replaced, because their names are matched in
  // lower case.
  const std::u32string up = upper_full(s);
  std::vector<std::u32string> raw(1);
  for (size_t i = 0; i < up.size(); ++i) {
    if (up[i] == '\n') {
      if (!raw.back().empty() && raw.back().back() == '\r') raw.back().pop_back();
      raw.emplace_back();
    } else {
      raw.back().push_back(up[i]);
    }
  }
  std::vector<std::u32string> lines;
  for (const auto& r : raw) {
    std::u32string l;
    // A space is written only once a visible character follows and the line already has content,
    // which trims both ends and collapses runs: "  A   B " becomes "A B". Lines left empty are
    // dropped.
    bool gap = false;
    for (char32_t c : r) {
      if (is_space(c)) {
        gap = true;
        continue;
      }
      if (gap && !l.empty()) l.push_back(' ');
      gap = false;
      l.push_back(c);
    }
    if (!l.empty()) lines.push_back(std::move(l));
  }
  if (lines.empty()) return std::unexpected(StampError::invalid("the text is empty"));
  std::vector<std::string> out;
  for (const auto& l : lines) {
    for (char32_t c : l)
      if (!text::supported(c))
        return std::unexpected(StampError::invalid("the character " + text::char_literal(c) + " cannot be stamped"));
    out.push_back(encode_utf8(l));
  }
  return out;
}

std::expected<Layouts, StampError> Layouts::make(const Params& p, Arch arch, const schedule::Clock& clock) {
  if (auto e = check_range("height", p.height, 0.3, 2.5)) return std::unexpected(*e);
  if (auto e = check_range("depth", p.depth, 0.02, 0.3)) return std::unexpected(*e);
  if (auto e = check_range("min_wall", p.min_wall, 0.2, 1.0)) return std::unexpected(*e);
  if (auto e = check_range("margin", p.margin, 0.0, 2.0)) return std::unexpected(*e);
  if (auto e = check_range("clearance", p.clearance, 0.0, 2.0)) return std::unexpected(*e);
  if (p.resolution_mm)
    if (auto e = check_range("resolution_mm", *p.resolution_mm, 0.01, 0.2)) return std::unexpected(*e);
  schedule::Date date;
  // Without a given date, the clock supplied by the caller decides the day.
  if (!p.date) {
    date = schedule::Date::today(clock);
  } else {
    auto d = schedule::Date::parse(*p.date);
    if (!d) return std::unexpected(StampError::invalid("bad date " + qv_json::quoted(*p.date)));
    date = *d;
  }
  auto lines = label_lines(p.text, arch, p.number, p.passive, date_text(date, p.date_format), p.code);
  if (!lines) return std::unexpected(lines.error());
  Layouts out;
  for (auto& c : layouts(*lines)) {
    auto shape = text::layout(c, p.height);
    if (!shape) return std::unexpected(shape.error());
    // The lines may be moved only here, after text::layout has used them.
    out.items.push_back({std::move(c), std::move(*shape)});
  }
  return out;
}

// Sizes follow the order of items, so an index into this list also selects the matching layout.
std::vector<std::pair<double, double>> Layouts::sizes() const {
  std::vector<std::pair<double, double>> out;
  for (const auto& l : items) out.emplace_back(l.shape.size[0], l.shape.size[1]);
  return out;
}

}  // namespace qva_algo::stamp
