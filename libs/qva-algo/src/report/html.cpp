/*
 * Builds the HTML pieces that reports are made of: escaped text, localised numbers and dates,
 * table rows and heads, inline PNG images, and the page frame around a finished body. The helpers
 * return strings for the caller to join and keep no state between calls. Titles, alt texts and
 * column headings are escaped here, but page inserts its body and tr its class unchanged, so
 * callers must escape cell text themselves. check_wellformed reads markup back and checks how its
 * tags nest.
 */
#include "qva_algo/report/html.hpp"

#include <cstdio>

#include "qv_base/text.hpp"

namespace qva_algo::report::html {

namespace {

constexpr std::string_view kStyle =
    "body{font-family:Segoe UI,Helvetica,Arial,sans-serif;margin:24px;color:#1d2330;line-height:1.45;max-width:"
    "1100px}"
    "h1{font-size:22px;margin:0 0 4px}"
    "h2{font-size:17px;margin-top:28px;border-bottom:2px solid #d9dde6;padding-bottom:4px}"
    "table{border-collapse:collapse;width:100%;margin:8px 0;font-size:13px}"
    "th,td{border:1px solid #d9dde6;padding:4px 6px;text-align:right}"
    "th{background:#f1f3f7}"
    "td.l,th.l{text-align:left}"
    ".warn{background:#fff4e0}"
    ".bad{background:#fde8e8}"
    ".ok{color:#1a7f37}"
    ".note{font-size:12px;color:#5b6475}"
    ".box{border:1px solid #d9dde6;border-radius:6px;padding:10px;background:#fafbfd}"
    ".disc{border-left:4px solid #c0392b;padding:8px 12px;background:#fdf2f1;font-size:13px}"
    "img{max-width:48%;height:auto}";
// Pins the byte count of the style sheet, so an edit that changes its length does not compile
// until this number is changed too.
static_assert(kStyle.size() == 712);

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

const std::string_view kCss = kStyle;

// Works one character at a time, so an ampersand it has just written is not escaped again. A
// second call on the result would escape those ampersands, so text must pass through here once.
std::string esc(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string num(Lang lang, double v, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 17) decimals = 17;
  // A double has at most 309 digits before the point; with sign, point, 17 decimals and terminator
  // that makes 329 bytes, so the output is not cut off.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  if (s == "nan" || s == "-nan") return "NaN";
  // Drops the sign of a value that rounds to zero: -0.004 with two decimals prints as -0.00 and
  // becomes 0.00, while -0.01 keeps its sign because of the 1.
  if (s.size() > 1 && s[0] == '-' && s.find_first_not_of("0.", 1) == std::string::npos) s.erase(0, 1);
  if (lang == Lang::It)
    for (char& c : s)
      if (c == '.') c = ',';
  return s;
}

std::string date(Lang lang, const Date& d) { return lang == Lang::It ? d.dmy() : d.to_iso(); }

std::string tr(std::string_view cls) {
  if (cls.empty()) return "<tr>";
  return "<tr class=\"" + std::string(cls) + "\">";
}

std::string head(Lang lang, const std::vector<std::string_view>& keys) {
  std::string out = "<tr>";
  for (std::string_view k : keys) {
    // A leading < marks a left-aligned column and is not part of the key, so it is removed before
    // the text lookup.
    const bool left = !k.empty() && k.front() == '<';
    if (left) k.remove_prefix(1);
    out += left ? "<th class=\"l\">" : "<th>";
    out += esc(text::tr(lang, k));
    out += "</th>";
  }
  return out + "</tr>";
}

std::string page(Lang lang, std::string_view title, std::string_view body) {
  std::string out = "<!doctype html>\n<html lang=\"";
  out += lang == Lang::It ? "it" : "en";
  out += "\"><head><meta charset=\"utf-8\"><title>";
  out += esc(title);
  out += "</title><style>";
  out += kStyle;
  out += "</style></head><body>\n";
  out += body;
  out += "\n</body></html>\n";
  return out;
}

std::string base64(std::span<const uint8_t> b) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of three bytes, four characters per group: 4 bytes give (4 + 2) / 3
  // * 4 = 8.
  out.reserve((b.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    const uint32_t w = uint32_t{b[i]} << 16 | uint32_t{b[i + 1]} << 8 | b[i + 2];
    out += kAlphabet[w >> 18 & 63];
    out += kAlphabet[w >> 12 & 63];
    out += kAlphabet[w >> 6 & 63];
    out += kAlphabet[w & 63];
  }
  if (const size_t rest = b.size() - i; rest > 0) {
    // One or two leftover bytes are filled up with zero bits, and = replaces the missing
    // characters. The single byte 0x4D gives the indexes 19 and 16, hence TQ==.
    const uint32_t w = uint32_t{b[i]} << 16 | (rest == 2 ? uint32_t{b[i + 1]} << 8 : 0u);
    out += kAlphabet[w >> 18 & 63];
    out += kAlphabet[w >> 12 & 63];
    out += rest == 2 ? kAlphabet[w >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string png_img(std::span<const uint8_t> png, std::string_view alt) {
  return "<img alt=\"" + esc(alt) + "\" src=\"data:image/png;base64," + base64(png) + "\">";
}

// Returns the number of tags, or the first problem found. Open element names go on a stack, and a
// closing tag must match the top one. A paragraph holding one br counts 3. Style sheet text is
// scanned like other text, so a > in it is reported as stray.
std::expected<size_t, std::string> check_wellformed(std::string_view s) {
  std::vector<std::string> open;
  size_t tags = 0;
  size_t p = 0;
  while (p < s.size()) {
    const char c = s[p];
    if (c == '>') return std::unexpected("stray > at " + std::to_string(p));
    if (c != '<') {
      ++p;
      continue;
    }
    const size_t start = p;
    size_t q = p + 1;
    char quote = 0;
    // Looks for the > that ends the tag. Within a quoted attribute value, < and > are skipped, and
    // the other kind of quote does not end the value.
    for (; q < s.size(); ++q) {
      const char d = s[q];
      if (quote) {
        if (d == quote) quote = 0;
      } else if (d == '"' || d == '\'') {
        quote = d;
      } else if (d == '<') {
        return std::unexpected("< inside a tag at " + std::to_string(q));
      } else if (d == '>') {
        break;
      }
    }
    if (q >= s.size()) return std::unexpected("unterminated tag at " + std::to_string(start));
    const std::string_view inner = s.substr(start + 1, q - start - 1);
    p = q + 1;
    if (!inner.empty() && inner.front() == '!') continue;
    ++tags;
    if (!inner.empty() && inner.front() == '/') {
      const std::string name(qv_base::trim_ascii(inner.substr(1)));
      if (open.empty()) return std::unexpected("</" + name + "> closes None");
      const std::string top = open.back();
      open.pop_back();
      if (top != name) return std::unexpected("</" + name + "> closes Some(\"" + top + "\")");
      continue;
    }
    std::string name;
    for (char d : inner) {
      if (!alnum(d)) break;
      name += static_cast<char>(d >= 'A' && d <= 'Z' ? d - 'A' + 'a' : d);
    }
    if (name.empty()) return std::unexpected("empty tag name at " + std::to_string(p));
    const bool is_void = name == "br" || name == "hr" || name == "img" || name == "meta" || name == "link" ||
                         name == "input";
    const bool self_closed = !inner.empty() && inner.back() == '/';
    // Void elements and tags ending in a slash get no closing tag; left on the stack, they would
    // make the next closing tag mismatch.
    if (!is_void && !self_closed) open.push_back(std::move(name));
  }
  if (!open.empty()) {
    std::string list = "[";
    for (size_t i = 0; i < open.size(); ++i) list += (i ? ", \"" : "\"") + open[i] + "\"";
    return std::unexpected("not closed: " + list + "]");
  }
  return tags;
}

}  // namespace qva_algo::report::html
