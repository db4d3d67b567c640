/*
 * Reads the design tokens from JSON text into the typed Tokens that the rest of the toolkit uses.
 * Parser builds a Json tree in which each value remembers its line and column; Record, map_of and
 * the small readers check kinds and pull values out of that tree; Tokens::from_json drives them
 * section by section and stops at the first error, returned as text. Records and maps point into
 * the tree, so it has to stay alive while they are used. tokens() does this once for the embedded
 * asset and ends the program if the asset cannot be read.
 */
#include "qv_ui/toolkit/tokens.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include "qv_ui_assets.hpp"

namespace qv_ui {
namespace {

// A small JSON tree that keeps every member of an object in order, repeats
// included: records refuse a repeated member while maps keep the last one,
// which a reader that folds objects into maps cannot tell apart.
// (A member type of its own: a std::pair of an incomplete type does not
// compile with every standard library.)
struct Member;
using Members = std::vector<Member>;
// kind says which of the other fields holds the value; the rest keep their defaults. line and
// column start at 1 and mark the first character of the value, for use in error messages.
struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Json> array;
  Members object;
  size_t line = 1, column = 1;
};
struct Member {
  std::string first;
  Json second;
};

std::string at(size_t line, size_t column, std::string_view what) {
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + std::string(what);
}
std::string at(const Json& j, std::string_view what) { return at(j.line, j.column, what); }

// Limits the recursion of Parser::value, so that deeply nested text ends in an error and does not
// exhaust the stack. The top-level value has depth 0, and a value at depth 65 is refused.
constexpr int kMaxDepth = 64;

class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  std::expected<Json, std::string> document() {
    auto v = value(0);
    if (!v) return v;
    ws();
    if (i_ < t_.size()) return std::unexpected(here("text after the top-level value"));
    return v;
  }

 private:
  std::string_view t_;
  // line_start_ is the offset of the current line's first byte, and columns are counted from it in
  // bytes. In a second line that starts at offset 2, a character at offset 4 is in column 3.
  size_t i_ = 0, line_ = 1, line_start_ = 0;

  std::string here(std::string_view what) const { return at(line_, i_ - line_start_ + 1, what); }
  void ws() {
    while (i_ < t_.size()) {
      char c = t_[i_];
      if (c == '\n') {
        ++i_;
        ++line_;
        line_start_ = i_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else {
        break;
      }
    }
  }
  // Moves on only when the whole word matches; close to the end of the text substr returns fewer
  // characters and the comparison fails. What follows the word is left to the caller, so "truex"
  // fails on the x.
  bool literal(std::string_view w) {
    if (t_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  std::expected<Json, std::string> value(int depth) {
    ws();
    Json j;
    // Taken after the whitespace is skipped, so the position is that of the value itself and not
    // of the gap before it.
    j.line = line_;
    j.column = i_ - line_start_ + 1;
    if (depth > kMaxDepth) return std::unexpected(here("nesting too deep"));
    if (i_ >= t_.size()) return std::unexpected(here("unexpected end of text"));
    char c = t_[i_];
    if (c == '{') {
      ++i_;
      j.kind = Json::Kind::Object;
      ws();
      // The empty object is handled before the loop because the loop insists on a member. That is
      // also what refuses a trailing comma: after "," the next thing must be a quote.
      if (i_ < t_.size() && t_[i_] == '}') {
        ++i_;
        return j;
      }
      for (;;) {
        ws();
        if (i_ >= t_.size() || t_[i_] != '"') return std::unexpected(here("expected a member name"));
        auto key = string();
        if (!key) return std::unexpected(key.error());
        ws();
        if (i_ >= t_.size() || t_[i_] != ':') return std::unexpected(here("expected ':'"));
        ++i_;
        auto v = value(depth + 1);
        if (!v) return v;
        j.object.push_back(Member{std::move(*key), std::move(*v)});
        ws();
        if (i_ < t_.size() && t_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < t_.size() && t_[i_] == '}') {
          ++i_;
          return j;
        }
        return std::unexpected(here("expected ',' or '}'"));
      }
    }
    if (c == '[') {
      ++i_;
      j.kind = Json::Kind::Array;
      ws();
      if (i_ < t_.size() && t_[i_] == ']') {
        ++i_;
        return j;
      }
      for (;;) {
        // After a comma this call must find another value, so "[1,]" fails here on the bracket
        // with "unexpected character".
        auto v = value(depth + 1);
        if (!v) return v;
        j.array.push_back(std::move(*v));
        ws();
        if (i_ < t_.size() && t_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < t_.size() && t_[i_] == ']') {
          ++i_;
          return j;
        }
        return std::unexpected(here("expected ',' or ']'"));
      }
    }
    if (c == '"') {
      auto s = string();
      if (!s) return std::unexpected(s.error());
      j.kind = Json::Kind::String;
      j.string = std::move(*s);
      return j;
    }
    if (literal("null")) return j;
    if (literal("true") || literal("false")) {
      j.kind = Json::Kind::Bool;
      // Both words end in "e", so the letter before it decides: "u" in "true", "s" in "false".
      j.boolean = t_[i_ - 1] == 'e' && t_[i_ - 2] == 'u';
      return j;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number(std::move(j));
    return std::unexpected(here("unexpected character"));
  }

  // Walks the JSON number grammar by hand, since strtod alone would also accept forms such as
  // "0x10" or "inf". After a leading 0 no further digit is taken, so "01" stops after the 0 and
  // the caller reports the leftover 1.
  std::expected<Json, std::string> number(Json j) {
    size_t b = i_;
    auto digits = [&] {
      size_t s = i_;
      while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
      return i_ > s;
    };
    if (t_[i_] == '-') ++i_;
    if (i_ < t_.size() && t_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      return std::unexpected(here("bad number"));
    }
    if (i_ < t_.size() && t_[i_] == '.') {
      ++i_;
      if (!digits()) return std::unexpected(here("bad number"));
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (!digits()) return std::unexpected(here("bad number"));
    }
    // strtod needs a terminated string, which a view into the middle of the text is not, hence the
    // copy.
    std::string text(t_.substr(b, i_ - b));
    j.kind = Json::Kind::Number;
    j.number = std::strtod(text.c_str(), nullptr);
    return j;
  }

  std::expected<std::string, std::string> string() {
    ++i_;  // the opening quote
    std::string out;
    while (i_ < t_.size()) {
      // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative where char is signed and
      // get refused as control characters.
      auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c < 0x20) return std::unexpected(here("control character in a string"));
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        ++i_;
        continue;
      }
      if (++i_ >= t_.size()) break;
      char e = t_[i_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          // Reads exactly four hex digits and moves past them. The length is checked first, so the
          // loop cannot run off the end of the text.
          auto hex4 = [&]() -> std::optional<uint32_t> {
            if (i_ + 4 > t_.size()) return std::nullopt;
            uint32_t v = 0;
            for (int k = 0; k < 4; ++k) {
              char h = t_[i_++];
              v <<= 4;
              if (h >= '0' && h <= '9') v |= uint32_t(h - '0');
              else if (h >= 'a' && h <= 'f') v |= uint32_t(h - 'a' + 10);
              else if (h >= 'A' && h <= 'F') v |= uint32_t(h - 'A' + 10);
              else return std::nullopt;
            }
            return v;
          };
          auto u = hex4();
          if (!u) return std::unexpected(here("bad \\u escape"));
          uint32_t cp = *u;
          // Characters above 0xFFFF come as two escapes, a high half followed at once by a low
          // half. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Either half alone
          // is an error.
          if (cp >= 0xD800 && cp < 0xDC00) {
            if (!literal("\\u")) return std::unexpected(here("lone surrogate"));
            auto lo = hex4();
            if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return std::unexpected(here("lone surrogate"));
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::unexpected(here("lone surrogate"));
          }
          // One to four UTF-8 bytes, by size: 0xE9 becomes C3 A9, 0x20AC becomes E2 82 AC and
          // 0x1F600 becomes F0 9F 98 80.
          if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
          } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
          } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
          } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
          }
          break;
        }
        default: return std::unexpected(here("bad escape"));
      }
    }
    return std::unexpected(here("unterminated string"));
  }
};

template <class T>
using Result = std::expected<T, std::string>;
// Evaluates expr once and returns its error from the enclosing function, or makes var a reference
// to the value. The value is held by a second variable, var_r, and lives until the scope ends. It
// expands to several statements, so it cannot be the sole body of an if, and using a name twice
// needs separate braces, as in the field macros further down.
#define QV_TRY(var, expr)             \
  auto var##_r = (expr);              \
  if (!var##_r) return std::unexpected(std::move(var##_r.error())); \
  auto& var = *var##_r

// A record: an object whose members may appear once each; members it does
// not define are skipped.
class Record {
 public:
  // Each name is compared with those before it, so the error points at the later of two equal
  // members. Members that no reader asks for are checked for repeats as well. The Record keeps a
  // pointer to j, which must outlive it.
  static Result<Record> of(const Json& j, std::string_view what) {
    if (j.kind != Json::Kind::Object) return std::unexpected(at(j, std::string(what) + " must be an object"));
    for (size_t a = 0; a < j.object.size(); ++a)
      for (size_t b = 0; b < a; ++b)
        if (j.object[a].first == j.object[b].first)
          return std::unexpected(at(j.object[a].second, "member \"" + j.object[a].first + "\" given twice in " +
                                                           std::string(what)));
    return Record(j, what);
  }
  const Json* find(std::string_view key) const {
    for (const auto& [k, v] : j_->object)
      if (k == key) return &v;
    return nullptr;
  }
  // A missing member has no position of its own, so the error gives that of the object it should
  // be in.
  Result<const Json*> need(std::string_view key) const {
    if (const Json* v = find(key)) return v;
    return std::unexpected(at(*j_, "missing member \"" + std::string(key) + "\" in " + what_));
  }
  const std::string& what() const { return what_; }

 private:
  Record(const Json& j, std::string_view what) : j_(&j), what_(what) {}
  const Json* j_;
  std::string what_;
};

// A map: names given twice keep their last value.
Result<std::map<std::string, const Json*, std::less<>>> map_of(const Json& j, std::string_view what) {
  if (j.kind != Json::Kind::Object) return std::unexpected(at(j, std::string(what) + " must be an object"));
  std::map<std::string, const Json*, std::less<>> m;
  // Assignment makes a later member replace an earlier one of the same name. The values are
  // pointers into j, and walking the map goes by name and not by order in the text, which also
  // decides which of several errors is reported first.
  for (const auto& [k, v] : j.object) m[k] = &v;
  return m;
}

Result<float> num(const Json& j, std::string_view what) {
  if (j.kind != Json::Kind::Number) return std::unexpected(at(j, std::string(what) + " must be a number"));
  return static_cast<float>(j.number);
}
// The error names the full path, such as "space.s2", built from the record's own name and the key.
Result<float> num_member(const Record& r, std::string_view key) {
  QV_TRY(v, r.need(key));
  return num(*v, r.what() + "." + std::string(key));
}
Result<std::string> text_member(const Record& r, std::string_view key) {
  QV_TRY(v, r.need(key));
  if (v->kind != Json::Kind::String) return std::unexpected(at(*v, r.what() + "." + std::string(key) + " must be text"));
  return v->string;
}
template <size_t N>
Result<std::array<float, N>> nums(const Json& j, std::string_view what) {
  if (j.kind != Json::Kind::Array || j.array.size() != N)
    return std::unexpected(at(j, std::string(what) + " must be a list of " + std::to_string(N) + " numbers"));
  std::array<float, N> out{};
  for (size_t k = 0; k < N; ++k) {
    QV_TRY(v, num(j.array[k], what));
    out[k] = v;
  }
  return out;
}

Result<Rgba> rgba_of(const Json& j, std::string_view what) {
  QV_TRY(rec, Record::of(j, what));
  QV_TRY(v, rec.need("rgba"));
  std::string w = std::string(what) + ".rgba";
  if (v->kind != Json::Kind::Array || v->array.size() != 4)
    return std::unexpected(at(*v, w + " must be a list of 4 numbers"));
  uint8_t c[4];
  for (size_t k = 0; k < 4; ++k) {
    const Json& e = v->array[k];
    // The range test is negated so that NaN fails too. A value like 12.5 differs from its floor
    // and is refused, so the cast below loses nothing.
    if (e.kind != Json::Kind::Number || !(e.number >= 0 && e.number <= 255) || e.number != std::floor(e.number))
      return std::unexpected(at(e, w + " values must be whole numbers 0 to 255"));
    c[k] = static_cast<uint8_t>(e.number);
  }
  return Rgba{c[0], c[1], c[2], c[3]};
}

Result<Weight> weight_of(const Json& j, std::string_view what) {
  // The index in this list is cast straight to Weight, so its order must follow the enum's. The
  // families list in style_of depends on FamilyToken in the same way.
  static constexpr std::string_view names[] = {"regular", "medium", "semibold", "bold", "extrabold"};
  if (j.kind == Json::Kind::String)
    for (size_t k = 0; k < 5; ++k)
      if (j.string == names[k]) return static_cast<Weight>(k);
  return std::unexpected(at(j, std::string(what) + " must be one of regular, medium, semibold, bold, extrabold"));
}

Result<TextStyleToken> style_of(const Json& j, std::string_view what) {
  QV_TRY(rec, Record::of(j, what));
  TextStyleToken t;
  QV_TRY(fam, rec.need("family"));
  static constexpr std::string_view families[] = {"ui", "mono", "icons"};
  bool found = false;
  if (fam->kind == Json::Kind::String)
    for (size_t k = 0; k < 3; ++k)
      if (fam->string == families[k]) {
        t.family = static_cast<FamilyToken>(k);
        found = true;
      }
  if (!found) return std::unexpected(at(*fam, std::string(what) + ".family must be one of ui, mono, icons"));
  // A missing weight keeps the default of TextStyleToken, but one that is present must be a known
  // name, so null is an error. line_height is more lenient: missing and null both keep its
  // default.
  if (const Json* w = rec.find("weight")) {
    QV_TRY(wt, weight_of(*w, std::string(what) + ".weight"));
    t.weight = wt;
  }
  QV_TRY(size, num_member(rec, "size"));
  t.size = size;
  if (const Json* lh = rec.find("line_height"); lh && lh->kind != Json::Kind::Null) {
    QV_TRY(v, num(*lh, std::string(what) + ".line_height"));
    t.line_height = v;
  }
  return t;
}

// The colour stays text at this stage. from_json parses it only for the shadows it uses, so a
// malformed colour in another shadow does not stop loading.
struct RawShadow {
  Vec2 offset;
  float blur = 0, spread = 0;
  std::string color;
};

Result<std::optional<RawShadow>> shadow_of(const Json& j, std::string_view what) {
  // A null shadow is a success with nothing inside, not an error. It matters only later, if the
  // shadow turns out to be one that from_json needs.
  if (j.kind == Json::Kind::Null) return std::optional<RawShadow>{};
  QV_TRY(rec, Record::of(j, what));
  RawShadow s;
  QV_TRY(off, rec.need("offset"));
  QV_TRY(o, nums<2>(*off, std::string(what) + ".offset"));
  s.offset = {o[0], o[1]};
  QV_TRY(blur, num_member(rec, "blur"));
  QV_TRY(spread, num_member(rec, "spread"));
  QV_TRY(color, text_member(rec, "color"));
  s.blur = blur;
  s.spread = spread;
  s.color = color;
  return std::optional<RawShadow>(std::move(s));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Takes "#RRGGBB" or "#RRGGBBAA" in either case. Alpha starts at 255 and is replaced only by the
// longer form: "#FF8000" yields 255, 128, 0, 255 before premultiplying.
std::optional<Color> parse_hex(std::string_view text) {
  if (text.size() != 7 && text.size() != 9) return std::nullopt;
  if (text[0] != '#') return std::nullopt;
  uint8_t b[4] = {0, 0, 0, 255};
  // With 7 characters k runs over 0 to 2, with 9 over 0 to 3, so b is filled without passing its
  // end.
  for (size_t k = 0; k * 2 + 1 < text.size(); ++k) {
    int hi = hex_digit(text[1 + 2 * k]), lo = hex_digit(text[2 + 2 * k]);
    if (hi < 0 || lo < 0) return std::nullopt;
    b[k] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return premultiply({b[0], b[1], b[2], b[3]});
}

// Expands to one lookup per palette field, with the field's own name as the key. The first field
// absent from the map ends the call with its name in the error; names in the map that match no
// field are ignored.
std::expected<Palette, std::string> Palette::from_map(const std::map<std::string, Rgba, std::less<>>& map) {
  Palette p;
#define QV_UI_FIELD(n)                                                           \
  if (auto it = map.find(#n); it != map.end())                                   \
    p.n = premultiply(it->second);                                               \
  else                                                                           \
    return std::unexpected(std::string("missing colour token ") + #n);
  QV_UI_PALETTE_FIELDS(QV_UI_FIELD)
#undef QV_UI_FIELD
  return p;
}

std::optional<Color> Palette::get(std::string_view name) const {
#define QV_UI_FIELD(n) \
  if (name == #n) return n;
  QV_UI_PALETTE_FIELDS(QV_UI_FIELD)
#undef QV_UI_FIELD
  return std::nullopt;
}

std::expected<Tokens, std::string> Tokens::from_json(std::string_view text) {
  QV_TRY(doc, Parser(text).document());
  QV_TRY(top, Record::of(doc, "the tokens"));
  Tokens t;

  QV_TRY(meta_j, top.need("meta"));
  QV_TRY(meta, Record::of(*meta_j, "meta"));
  QV_TRY(name, text_member(meta, "name"));
  QV_TRY(version, text_member(meta, "version"));
  t.meta = {name, version};

  // Every theme is read (an extra one must still be well-formed), then the
  // two the program uses are resolved.
  QV_TRY(color_j, top.need("color"));
  QV_TRY(themes, map_of(*color_j, "color"));
  std::map<std::string, std::map<std::string, Rgba, std::less<>>, std::less<>> raw;
  for (const auto& [theme, colours_j] : themes) {
    QV_TRY(colours, map_of(*colours_j, "color." + theme));
    // Created before the colours are read, so a theme with no colours still counts as present and
    // fails later on its first missing token.
    auto& m = raw[theme];
    for (const auto& [cname, rec] : colours) {
      QV_TRY(c, rgba_of(*rec, "color." + theme + "." + cname));
      m[cname] = c;
    }
  }

  QV_TRY(ts_j, top.need("text_style"));
  QV_TRY(ts, Record::of(*ts_j, "text_style"));
// The member name doubles as the JSON key, so adding a field to the list makes it required in the
// file. The braces give each expansion its own j and s.
#define QV_UI_FIELD(n)                                      \
  {                                                         \
    QV_TRY(j, ts.need(#n));                                 \
    QV_TRY(s, style_of(*j, "text_style." #n));              \
    t.text_style.n = s;                                     \
  }
  QV_UI_TEXT_STYLES(QV_UI_FIELD)
#undef QV_UI_FIELD

  QV_TRY(space_j, top.need("space"));
  QV_TRY(space, Record::of(*space_j, "space"));
#define QV_UI_FIELD(n)                       \
  {                                          \
    QV_TRY(v, num_member(space, #n));        \
    t.space.n = v;                           \
  }
  QV_UI_SPACE(QV_UI_FIELD)
#undef QV_UI_FIELD

  QV_TRY(radius_j, top.need("radius"));
  QV_TRY(radius, Record::of(*radius_j, "radius"));
  {
    QV_TRY(xs, num_member(radius, "xs"));
    QV_TRY(sm, num_member(radius, "sm"));
    QV_TRY(md, num_member(radius, "md"));
    QV_TRY(lg, num_member(radius, "lg"));
    QV_TRY(tab_j, radius.need("shade_tab"));
    QV_TRY(tab, nums<4>(*tab_j, "radius.shade_tab"));
    QV_TRY(pill, num_member(radius, "pill"));
    // Filled by position, so the order here must match the order of the fields in the radius
    // struct.
    t.radius = {xs, sm, md, lg, tab, pill};
  }

  QV_TRY(stroke_j, top.need("stroke"));
  QV_TRY(stroke, Record::of(*stroke_j, "stroke"));
#define QV_UI_FIELD(n)                       \
  {                                          \
    QV_TRY(v, num_member(stroke, #n));       \
    t.stroke.n = v;                          \
  }
  QV_UI_STROKES(QV_UI_FIELD)
#undef QV_UI_FIELD

  QV_TRY(shadow_j, top.need("shadow"));
  QV_TRY(shadow_map, map_of(*shadow_j, "shadow"));
  std::map<std::string, std::optional<RawShadow>, std::less<>> shadows;
  for (const auto& [sname, j] : shadow_map) {
    QV_TRY(s, shadow_of(*j, "shadow." + sname));
    shadows[sname] = s;
  }

  QV_TRY(size_j, top.need("size"));
  QV_TRY(size, Record::of(*size_j, "size"));
#define QV_UI_FIELD(n)                       \
  {                                          \
    QV_TRY(v, num_member(size, #n));         \
    t.size.n = v;                            \
  }
  QV_UI_SIZES_BEFORE_INDENT(QV_UI_FIELD)
  {
    // A list of three numbers, which the macro for single numbers cannot read.
    QV_TRY(ind_j, size.need("menu_indent"));
    QV_TRY(ind, nums<3>(*ind_j, "size.menu_indent"));
    t.size.menu_indent = ind;
  }
  QV_UI_SIZES_AFTER_INDENT(QV_UI_FIELD)
#undef QV_UI_FIELD

  for (auto [theme, out] : {std::pair{"dark", &t.dark}, std::pair{"light", &t.light}}) {
    auto it = raw.find(theme);
    if (it == raw.end()) return std::unexpected(std::string("missing color.") + theme);
    // A copy, since the rename below changes it.
    auto m = it->second;
    // The file's accent_on_amber is the palette's accent_amber_on, and from_map searches by field
    // name. The value is copied out before erase, which invalidates the iterator. If both names
    // are given, accent_on_amber wins.
    if (auto on = m.find("accent_on_amber"); on != m.end()) {
      Rgba v = on->second;
      m.erase(on);
      m["accent_amber_on"] = v;
    }
    QV_TRY(p, Palette::from_map(m));
    *out = p;
  }

  for (auto [sname, out] : {std::pair{"e1_popover", &t.shadow.e1_popover}, std::pair{"e2_dialog", &t.shadow.e2_dialog}}) {
    auto it = shadows.find(sname);
    // An absent shadow and one given as null both count as missing here, for these two only.
    if (it == shadows.end() || !it->second) return std::unexpected(std::string("missing shadow.") + sname);
    const RawShadow& s = *it->second;
    auto c = parse_hex(s.color);
    if (!c) return std::unexpected("bad colour " + s.color);
    *out = {s.offset, s.blur, s.spread, *c};
  }
  return t;
}

std::string_view tokens_text() {
  auto text = qv_ui_assets::ftl_files().get("tokens.json");
  return text ? *text : std::string_view{};
}

// Built on the first call, and the language makes other threads wait while that happens. The
// object is not changed afterwards, so references into it stay good. A failure aborts, because the
// callers have no way to go on without tokens; a missing asset arrives as empty text and ends here
// too.
const Tokens& tokens() {
  static const Tokens t = [] {
    auto r = Tokens::from_json(tokens_text());
    if (!r) {
      std::fprintf(stderr, "fatal: assets/tokens.json is valid: %s\n", r.error().c_str());
      std::abort();
    }
    return std::move(*r);
  }();
  return t;
}

}  // namespace qv_ui
