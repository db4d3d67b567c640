/*
 * Turns the text of a message file into pattern trees and expands them into plain text on request.
 * Resource::parse normalises line ends and runs Parser, which fills an Impl with one Pattern per
 * message and reports broken entries by exception, so that one bad entry costs only itself. format
 * then walks the trees with a Resolver made for that single call, which carries the open messages
 * and the count of expanded placeables. Once parsed, an Impl is never changed, so copies of a
 * Resource can share it.
 */
#include "qv_i18n/fluent.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "qv_base/text.hpp"

namespace qv_i18n::fluent {

namespace ast {

// Declared ahead because the types form a circle: an Expression holds variants, whose patterns
// hold elements, which own expressions again through a pointer.
struct Expression;

// A text run (expr null) or a placeable.
struct Element {
  std::string text;
  std::unique_ptr<Expression> expr;
};

struct Pattern {
  std::vector<Element> elements;
};

struct Variant {
  std::string key;
  Pattern value;
};

// For Select only `selector`, `variants` and `default_variant` carry data; the other kinds use
// `name` alone. The parser refuses a select without a default, so the index is valid in every
// parsed tree.
struct Expression {
  enum class Kind { String, Number, Variable, Message, Select };
  Kind kind = Kind::String;
  std::string name;  // literal value, number text, variable name or message id
  std::unique_ptr<Expression> selector;
  std::vector<Variant> variants;
  size_t default_variant = 0;
};

}  // namespace ast

// `ids` keeps the file order that the sorted map loses. The transparent comparator lets a
// string_view be looked up without building a string.
struct Resource::Impl {
  std::vector<std::string> ids;
  std::map<std::string, ast::Pattern, std::less<>> messages;
};

std::string ParseError::text() const { return "line " + std::to_string(line) + ": " + reason; }

namespace {

using ast::Element;
using ast::Expression;
using ast::Pattern;
using ast::Variant;
using Kind = ast::Expression::Kind;

// Thrown with a byte offset; the line number is worked out only when the error is reported.
struct Failure {
  size_t pos;
  std::string reason;
};

bool id_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// A '-' belongs to an identifier, so "$n->" reads the name as "n-"; a selector variable needs a
// space before the arrow.
bool id_char(char c) { return id_start(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Recursive descent over the file with line ends normalised to '\n'.
// Failures unwind to the entry loop, which skips the broken entry.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // Each round starts at the beginning of a line or at the line end a message stopped on.
  void resource(Resource::Impl& out, std::vector<ParseError>* errors) {
    while (!eof()) {
      const size_t line_start = i_;
      const char c = s_[i_];
      if (c == '\n') {
        ++i_;
        continue;
      }
      try {
        if (c == ' ') {
          size_t p = i_;
          while (at(p) == ' ') ++p;
          // A line of spaces counts as blank, also when the file ends in it.
          if (p >= s_.size() || s_[p] == '\n') {
            i_ = p;
            continue;
          }
          if (s_[p] == '.') fail(p, "attributes are not supported");
          fail(p, "an indented line outside a message");
        }
        if (c == '#') {
          comment();
        } else if (c == '-') {
          fail(i_, "terms are not supported");
        } else if (id_start(c)) {
          message(out);
        } else {
          fail(i_, "expected a message, a comment or a blank line");
        }
      } catch (const Failure& f) {
        if (errors) errors->push_back({line_of(f.pos), f.reason});
        // Parsing may have run over several lines before failing. Going back to the entry's first
        // line lets skip_junk find the next entry even among lines already consumed.
        i_ = line_start;
        skip_junk();
      }
    }
  }

 private:
  std::string_view s_;
  size_t i_ = 0;

  bool eof() const { return i_ >= s_.size(); }
  char cur() const { return eof() ? '\0' : s_[i_]; }
  char at(size_t p) const { return p < s_.size() ? s_[p] : '\0'; }

  [[noreturn]] static void fail(size_t pos, std::string reason) { throw Failure{pos, std::move(reason)}; }

  size_t line_of(size_t pos) const {
    pos = std::min(pos, s_.size());
    // The end of a file that ends its last line belongs to that line.
    if (pos == s_.size() && pos > 0 && s_[pos - 1] == '\n') --pos;
    return 1 + static_cast<size_t>(std::count(s_.begin(), s_.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
  }

  // To the next line that can begin an entry.
  void skip_junk() {
    while (!eof()) {
      const size_t nl = s_.find('\n', i_);
      if (nl == std::string_view::npos) {
        i_ = s_.size();
        return;
      }
      // The line the scan starts on is always passed, so the entry loop moves forward after every
      // failure. Indented lines of the broken entry are skipped too.
      i_ = nl + 1;
      if (!eof() && (id_start(s_[i_]) || s_[i_] == '#' || s_[i_] == '-')) return;
    }
  }

  void skip_inline() {
    while (cur() == ' ') ++i_;
  }
  void skip_blank() {
    while (cur() == ' ' || cur() == '\n') ++i_;
  }

  std::string identifier() {
    if (!id_start(cur())) fail(i_, "expected an identifier");
    const size_t b = i_;
    while (!eof() && id_char(s_[i_])) ++i_;
    return std::string(s_.substr(b, i_ - b));
  }

  void comment() {
    int n = 0;
    // Up to three '#' are taken; a fourth is neither a space nor a line end and makes the line an
    // error.
    while (cur() == '#' && n < 3) {
      ++i_;
      ++n;
    }
    if (!eof() && cur() != '\n' && cur() != ' ') fail(i_, "a comment needs a space after its '#'");
    const size_t nl = s_.find('\n', i_);
    i_ = nl == std::string_view::npos ? s_.size() : nl + 1;
  }

  // Stores the message only after all checks have passed, so a failing entry leaves nothing behind
  // in `out`.
  void message(Resource::Impl& out) {
    const size_t start = i_;
    std::string id = identifier();
    skip_inline();
    if (cur() != '=') fail(i_, "expected '=' after " + id);
    ++i_;
    auto value = maybe_pattern();
    if (!value) fail(i_, "message " + id + " has no value");
    // The pattern stops at a line end that no continuation follows.
    const size_t next = blank_block_end(i_, nullptr);
    size_t q = next;
    while (at(q) == ' ') ++q;
    // The pattern ended before this line because continuation refuses '.', so an attribute is
    // caught here and takes its whole message down with it.
    if (q > next && at(q) == '.') fail(q, "attributes are not supported");
    if (out.messages.contains(id)) fail(start, "message " + id + " is defined twice");
    // The list is filled first because the next statement moves the string away.
    out.ids.push_back(id);
    out.messages.emplace(std::move(id), std::move(*value));
  }

  // From p, past every following line that holds only spaces, counting the
  // line ends; returns the start of the next non-blank line (or the end).
  size_t blank_block_end(size_t p, size_t* lines) const {
    for (;;) {
      size_t q = p;
      while (at(q) == ' ') ++q;
      if (q < s_.size() && s_[q] == '\n') {
        if (lines) ++*lines;
        p = q + 1;
      } else {
        return p;
      }
    }
  }

  // Whether the line starting at p continues a pattern; gives its indent.
  std::optional<size_t> continuation(size_t p) const {
    size_t q = p;
    while (at(q) == ' ') ++q;
    if (q >= s_.size()) return std::nullopt;
    const char c = s_[q];
    // A placeable may continue a pattern even from column 0, while other text needs at least one
    // space of indent, since otherwise it would begin a new entry.
    if (c == '{') return q - p;
    if (q == p) return std::nullopt;
    // These characters open or end a structure: a closing brace, an attribute, a variant or a
    // default variant. Stopping at them lets a variant's value end where the next variant begins.
    if (c == '}' || c == '.' || c == '[' || c == '*') return std::nullopt;
    return q - p;
  }

  // Takes a value that starts on the same line or, when only spaces follow, on a later indented
  // line. When there is neither, the position stays unchanged.
  std::optional<Pattern> maybe_pattern() {
    size_t p = i_;
    while (at(p) == ' ') ++p;
    if (p < s_.size() && s_[p] != '\n') {
      i_ = p;
      return pattern(false);
    }
    const size_t line = blank_block_end(p, nullptr);
    if (continuation(line)) {
      i_ = line;
      return pattern(true);
    }
    return std::nullopt;
  }

  // Works in two passes: the first collects texts, indents and placeables while finding the
  // smallest indent, the second cuts that indent off. The cut has to wait because a later line may
  // be indented less than the earlier ones.
  Pattern pattern(bool block_start) {
    enum class Raw { Text, Indent, Place };
    struct Piece {
      Raw kind;
      std::string text;
      std::unique_ptr<Expression> expr;
    };
    std::vector<Piece> raw;
    // Text that starts beside the '=' has no indent to count, so only continuation lines lower
    // this value.
    size_t common = std::numeric_limits<size_t>::max();
    if (block_start) {
      const size_t b = i_;
      skip_inline();
      common = i_ - b;
      raw.push_back({Raw::Indent, std::string(common, ' '), nullptr});
    }
    while (!eof()) {
      const char c = s_[i_];
      if (c == '\n') {
        size_t lines = 0;
        const size_t line = blank_block_end(i_, &lines);
        const auto indent = continuation(line);
        // The position stays on the line end, so blank lines after the pattern do not become part
        // of it.
        if (!indent) break;
        common = std::min(common, *indent);
        // Blank lines between two text lines are kept as line ends: one blank line gives two '\n'
        // before the indent.
        raw.push_back({Raw::Indent, std::string(lines, '\n') + std::string(*indent, ' '), nullptr});
        i_ = line + *indent;
        continue;
      }
      // A variant's text cannot be followed by the closing brace of its select on the same line;
      // that brace has to stand on a line of its own.
      if (c == '}') fail(i_, "unbalanced '}' in text");
      if (c == '{') {
        raw.push_back({Raw::Place, {}, placeable()});
        continue;
      }
      const size_t b = i_;
      while (!eof() && s_[i_] != '{' && s_[i_] != '}' && s_[i_] != '\n') ++i_;
      raw.push_back({Raw::Text, std::string(s_.substr(b, i_ - b)), nullptr});
    }

    // Remove the common indent of the continuation lines, join the texts and
    // drop the white space that ends the pattern.
    Pattern out;
    for (auto& piece : raw) {
      if (piece.kind == Raw::Place) {
        out.elements.push_back({{}, std::move(piece.expr)});
        continue;
      }
      if (piece.kind == Raw::Indent) {
        // With lines indented by 4 and 6 the common indent is 4: the first piece becomes empty and
        // the second keeps "\n" and two spaces. The size cannot underflow, as each indent took
        // part in the minimum.
        piece.text.resize(piece.text.size() - common);
        if (piece.text.empty()) continue;
      }
      // Neighbouring texts are merged, so two text elements never stand side by side.
      if (!out.elements.empty() && !out.elements.back().expr)
        out.elements.back().text += piece.text;
      else
        out.elements.push_back({std::move(piece.text), nullptr});
    }
    // Only plain text is trimmed; a pattern ending in { " " } keeps that space because it is a
    // placeable.
    if (!out.elements.empty() && !out.elements.back().expr) {
      auto& t = out.elements.back().text;
      while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\r')) t.pop_back();
      if (t.empty()) out.elements.pop_back();
    }
    return out;
  }

  // Parses from '{' to its matching '}'. When "->" follows the inner expression, that expression
  // becomes the selector of a new Select node.
  std::unique_ptr<Expression> placeable() {
    ++i_;  // '{'
    skip_blank();
    auto expr = inline_expression();
    skip_blank();
    if (cur() == '-' && at(i_ + 1) == '>') {
      // After these two checks a selector can only be a string, a number or a variable, also when
      // it came from nested braces; the resolver relies on that.
      if (expr->kind == Kind::Message) fail(i_, "a message reference cannot select a variant");
      if (expr->kind == Kind::Select) fail(i_, "a select expression cannot select a variant");
      i_ += 2;
      skip_inline();
      if (cur() != '\n') fail(i_, "expected a line end after '->'");
      auto select = std::make_unique<Expression>();
      select->kind = Kind::Select;
      select->selector = std::move(expr);
      bool have_default = false;
      for (;;) {
        const size_t before = i_;
        skip_blank();
        const size_t key_pos = i_;
        const bool is_default = cur() == '*';
        if (is_default) ++i_;
        if (cur() != '[') {
          if (is_default) fail(i_, "expected '[' after '*'");
          // No further variant follows, so the blanks just skipped are given back and the loop
          // ends.
          i_ = before;
          break;
        }
        ++i_;
        skip_blank();
        std::string key;
        if (digit(cur()) || cur() == '-')
          key = number();
        else
          key = identifier();
        skip_blank();
        if (cur() != ']') fail(i_, "expected ']' after the variant key");
        ++i_;
        auto value = maybe_pattern();
        if (!value) fail(i_, "variant [" + key + "] has no value");
        if (is_default) {
          if (have_default) fail(key_pos, "a select expression has more than one default variant");
          have_default = true;
          // The variant is appended below, so the present size is its index.
          select->default_variant = select->variants.size();
        }
        select->variants.push_back({std::move(key), std::move(*value)});
      }
      skip_blank();
      if (select->variants.empty()) fail(i_, "expected a variant");
      if (!have_default) fail(i_, "a select expression needs a default variant marked with '*'");
      expr = std::move(select);
    }
    if (cur() != '}') fail(i_, "expected '}'");
    ++i_;
    return expr;
  }

  // The digits are kept as written: "1.50" prints as "1.50" and does not match a variant [1.5].
  std::string number() {
    const size_t b = i_;
    if (cur() == '-') ++i_;
    if (!digit(cur())) fail(i_, "expected a digit");
    while (digit(cur())) ++i_;
    if (cur() == '.') {
      ++i_;
      if (!digit(cur())) fail(i_, "expected a digit after '.'");
      while (digit(cur())) ++i_;
    }
    return std::string(s_.substr(b, i_ - b));
  }

  std::string string_literal() {
    ++i_;  // '"'
    std::string v;
    for (;;) {
      // Checked before every character read, so a literal cannot run past its line or the text.
      if (eof() || cur() == '\n') fail(i_, "unterminated string literal");
      const char c = s_[i_++];
      if (c == '"') return v;
      if (c != '\\') {
        v += c;
        continue;
      }
      const char e = cur();
      if (e == '\\' || e == '"') {
        v += e;
        ++i_;
      } else if (e == 'u' || e == 'U') {
        const int n = e == 'u' ? 4 : 6;
        ++i_;
        uint32_t cp = 0;
        for (int k = 0; k < n; ++k) {
          const char h = cur();
          int d;
          if (h >= '0' && h <= '9')
            d = h - '0';
          else if (h >= 'a' && h <= 'f')
            d = h - 'a' + 10;
          else if (h >= 'A' && h <= 'F')
            d = h - 'A' + 10;
          else
            fail(i_, "expected a hex digit in a unicode escape");
          cp = cp * 16 + static_cast<uint32_t>(d);
          ++i_;
        }
        qv_base::append_utf8(v, static_cast<char32_t>(cp));
      } else {
        fail(i_, "unknown escape in a string literal");
      }
    }
  }

  std::unique_ptr<Expression> inline_expression() {
    auto x = std::make_unique<Expression>();
    const char c = cur();
    if (c == '"') {
      x->kind = Kind::String;
      x->name = string_literal();
    } else if (digit(c) || (c == '-' && digit(at(i_ + 1)))) {
      // A '-' starts a number only when a digit follows it directly.
      x->kind = Kind::Number;
      x->name = number();
    } else if (c == '-') {
      fail(i_, "terms are not supported");
    } else if (c == '$') {
      ++i_;
      x->kind = Kind::Variable;
      x->name = identifier();
    } else if (c == '{') {
      // Nested braces add no node of their own: {{ $x }} gives the same tree as { $x }.
      return placeable();
    } else if (id_start(c)) {
      x->kind = Kind::Message;
      x->name = identifier();
      if (cur() == '(') fail(i_, "functions are not supported");
      if (cur() == '.') fail(i_, "attributes are not supported");
    } else {
      fail(i_, "expected an expression");
    }
    return x;
  }
};

// Guards against runaway expansion through nested references.
constexpr size_t kMaxPlaceables = 100;

// State of one format call. The map accessor is passed in because `impl_` is private to Resource
// and only format, as its friend, can reach it.
class Resolver {
 public:
  Resolver(std::span<const Resource> chain, const Args* args,
           const std::map<std::string, Pattern, std::less<>>* (*messages_of)(const Resource&))
      : chain_(chain), args_(args), messages_of_(messages_of) {}

  // Every reference starts again at the front of the chain, so a message taken from a fallback
  // resource still picks up referenced texts from earlier ones.
  const Pattern* find(std::string_view id) const {
    for (const auto& r : chain_) {
      const auto* m = messages_of_(r);
      if (!m) continue;
      if (auto it = m->find(id); it != m->end()) return &it->second;
    }
    return nullptr;
  }

  void pattern(const Pattern& p, std::string& out) {
    for (const auto& e : p.elements) {
      if (!e.expr) {
        out += e.text;
        continue;
      }
      // The count covers the whole call, nested patterns included. The 100th placeable is still
      // expanded; the next one writes the marker and ends its pattern, and so does any later
      // placeable of the enclosing patterns.
      if (++placeables_ > kMaxPlaceables) {
        out += "{???}";
        return;
      }
      expression(*e.expr, out);
    }
  }

  // Must be called with the top message before pattern, so that a reference back to that message
  // is recognised as a cycle.
  void enter(const Pattern* p) { stack_.push_back(p); }

 private:
  std::span<const Resource> chain_;
  const Args* args_;
  const std::map<std::string, Pattern, std::less<>>* (*messages_of_)(const Resource&);
  std::vector<const Pattern*> stack_;
  size_t placeables_ = 0;

  const std::string* variable(const std::string& name) const {
    if (!args_) return nullptr;
    auto it = args_->find(name);
    return it == args_->end() ? nullptr : &it->second;
  }

  void expression(const Expression& x, std::string& out) {
    switch (x.kind) {
      case Kind::String:
      case Kind::Number:
        out += x.name;
        return;
      case Kind::Variable:
        if (const auto* v = variable(x.name))
          out += *v;
        else
          out += "{$" + x.name + "}";
        return;
      case Kind::Message: {
        const Pattern* p = find(x.name);
        if (!p) {
          out += "{" + x.name + "}";
        } else if (std::find(stack_.begin(), stack_.end(), p) != stack_.end()) {
          out += "{???}";
        } else {
          stack_.push_back(p);
          pattern(*p, out);
          stack_.pop_back();
        }
        return;
      }
      case Kind::Select: {
        // The default stands when the variable is missing or its text equals no key.
        const Variant* chosen = &x.variants[x.default_variant];
        const Expression& s = *x.selector;
        const std::string* value = s.kind == Kind::Variable ? variable(s.name) : &s.name;
        if (value) {
          for (const auto& v : x.variants) {
            if (v.key == *value) {
              chosen = &v;
              break;
            }
          }
        }
        // Variant values are not put on the stack, since only messages can be referred to.
        pattern(chosen->value, out);
        return;
      }
    }
  }
};

}  // namespace

Resource::Resource() = default;

Resource Resource::parse(std::string_view text, std::vector<ParseError>* errors) {
  std::string normal;
  normal.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a '\r' directly before '\n' is dropped; a lone one stays in the text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normal += text[i];
  }
  auto impl = std::make_shared<Impl>();
  // The parser only views `normal`, which ends with this function; the tree holds its own copies
  // of the text.
  Parser(normal).resource(*impl, errors);
  Resource r;
  r.impl_ = std::move(impl);
  return r;
}

bool Resource::has(std::string_view id) const { return impl_ && impl_->messages.find(id) != impl_->messages.end(); }

const std::vector<std::string>& Resource::ids() const {
  // Gives a default-constructed Resource, which has no data, something lasting to return a
  // reference to.
  static const std::vector<std::string> none;
  return impl_ ? impl_->ids : none;
}

std::optional<std::string> format(std::span<const Resource> chain, std::string_view id, const Args* args) {
  Resolver r(chain, args, [](const Resource& res) -> const std::map<std::string, Pattern, std::less<>>* {
    return res.impl_ ? &res.impl_->messages : nullptr;
  });
  const Pattern* p = r.find(id);
  if (!p) return std::nullopt;
  std::string out;
  r.enter(p);
  r.pattern(*p, out);
  return out;
}

}  // namespace qv_i18n::fluent
