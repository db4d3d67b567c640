/*
 * Turns a stream of write calls into JSON text (TextSink) or into a value tree (ValueSink), and
 * feeds stored values and paths into either through their codecs. Both sinks keep a stack of open
 * containers, so begin and end calls must pair up and each object member needs key() before its
 * value. Text is checked for valid UTF-8 on the way in. A failure is recorded on the sink and does
 * not stop the writing.
 */
#include <cmath>
#include <cstdio>

#include "qv_base/numtext.hpp"
#include "qv_json/json.hpp"

namespace qv_json {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 with `bad` set to the
// length of the maximal invalid subpart there.
size_t utf8_step(std::string_view s, size_t i, size_t& bad) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t len = 0;
  // Bounds for the second byte alone. The lead bytes below narrow them: E0 and F0 to refuse
  // overlong forms, ED to refuse surrogates, F4 to refuse code points above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    unsigned char x = b(i + k);
    if (x < (k == 1 ? lo : 0x80) || x > (k == 1 ? hi : 0xBF)) {
      // The k bytes before this one were good, so they form the invalid part and this byte is
      // examined afresh. E2 82 41 gives 2: one replacement character, then "A".
      bad = k;
      return 0;
    }
  }
  return len;
}

void escape_into(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t bad = 0;
    size_t n = utf8_step(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t bad = 0;
    size_t n = utf8_step(s, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // utf8_step sets `bad` to at least 1 whenever it returns 0, so the loop always advances.
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Writes the comma and line break due before an item. In an object the key is the item: for
// {"a":1,"b":2} the key "a" raises the count to 1, the value 1 only clears after_key_, and the key
// "b" then gets the comma.
void TextSink::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back() > 0) out_ += ',';
  if (style_ == Style::Pretty) {
    out_ += '\n';
    // Two spaces for each open container.
    out_.append(2 * counts_.size(), ' ');
  }
  ++counts_.back();
}

void TextSink::close(char c) {
  size_t n = counts_.back();
  counts_.pop_back();
  // The count is popped first, so the bracket lines up with the line that opened the container. An
  // empty container stays on one line, as {} or [].
  if (style_ == Style::Pretty && n > 0) {
    out_ += '\n';
    out_.append(2 * counts_.size(), ' ');
  }
  out_ += c;
}

void TextSink::begin_object() {
  before_value();
  out_ += '{';
  counts_.push_back(0);
}
void TextSink::end_object() { close('}'); }
void TextSink::begin_array() {
  before_value();
  out_ += '[';
  counts_.push_back(0);
}
void TextSink::end_array() { close(']'); }

void TextSink::key(std::string_view k, KeyKind) {
  before_value();
  if (!valid_utf8(k)) fail("key contains invalid UTF-8 characters");
  escape_into(out_, k);
  out_ += style_ == Style::Pretty ? ": " : ":";
  // Makes the next before_value() add nothing, so the value follows its colon directly. A
  // container used as the value clears this too, before its own first item.
  after_key_ = true;
}

void TextSink::null() {
  before_value();
  out_ += "null";
}
void TextSink::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}
void TextSink::integer(int64_t v) {
  before_value();
  out_ += std::to_string(v);
}
void TextSink::uinteger(uint64_t v) {
  before_value();
  out_ += std::to_string(v);
}
void TextSink::number(double v) {
  before_value();
  // JSON has no form for NaN or infinity, so they become null; Checker is what reports them.
  out_ += std::isfinite(v) ? qv_base::num_json(v) : "null";
}
// A separate overload because widening first would expose the rounding: 0.1f as a double is
// 0.10000000149011612.
void TextSink::number(float v) {
  before_value();
  out_ += std::isfinite(v) ? qv_base::num_json(v) : "null";
}
void TextSink::string(std::string_view s) {
  before_value();
  if (!valid_utf8(s)) fail("string contains invalid UTF-8 characters");
  escape_into(out_, s);
}

// --- value sink ---

Value* ValueSink::put(Value v) {
  if (stack_.empty()) {
    root_ = std::move(v);
    return &root_;
  }
  Value& top = *stack_.back();
  if (top.is_array()) {
    top.push_back(std::move(v));
    return &top.back();
  }
  // One key_ is enough for all depths, because a member's value is attached before any inner key
  // replaces it. A repeated key overwrites the earlier value.
  Value& slot = top[key_];
  slot = std::move(v);
  return &slot;
}

void ValueSink::begin_object() { stack_.push_back(put(Value::object())); }
void ValueSink::end_object() { stack_.pop_back(); }
void ValueSink::begin_array() { stack_.push_back(put(Value::array())); }
void ValueSink::end_array() { stack_.pop_back(); }
void ValueSink::key(std::string_view k, KeyKind) { key_.assign(k); }
void ValueSink::null() { put(Value(nullptr)); }
void ValueSink::boolean(bool b) { put(Value(b)); }
void ValueSink::integer(int64_t v) { put(Value(v)); }
void ValueSink::uinteger(uint64_t v) { put(Value(v)); }
void ValueSink::number(double v) { put(std::isfinite(v) ? Value(v) : Value(nullptr)); }
// Single precision goes through its shortest decimal text, so that 0.1f is
// held as the double 0.1 and prints as "0.1" again.
void ValueSink::number(float v) {
  put(std::isfinite(v) ? Value(std::strtod(qv_base::num_json(v).c_str(), nullptr)) : Value(nullptr));
}
void ValueSink::string(std::string_view s) {
  if (!valid_utf8(s)) fail("string contains invalid UTF-8 characters");
  put(Value(std::string(s)));
}

// --- generic values and paths ---

void Codec<Value>::write(Sink& s, const Value& v) {
  // Signed and unsigned integers take separate calls so that the full range of each survives. The
  // recursion goes as deep as the value nests.
  switch (v.type()) {
    case Value::value_t::null: s.null(); return;
    case Value::value_t::boolean: s.boolean(v.get<bool>()); return;
    case Value::value_t::number_integer: s.integer(v.get<int64_t>()); return;
    case Value::value_t::number_unsigned: s.uinteger(v.get<uint64_t>()); return;
    case Value::value_t::number_float: s.number(v.get<double>()); return;
    case Value::value_t::string: s.string(v.get_ref<const std::string&>()); return;
    case Value::value_t::array:
      s.begin_array();
      for (const auto& e : v) write(s, e);
      s.end_array();
      return;
    case Value::value_t::object:
      s.begin_object();
      for (const auto& [k, e] : v.items()) {
        // A generic object has no declared fields, so its keys are passed as Text, which Checker
        // shows quoted in brackets.
        s.key(k, KeyKind::Text);
        write(s, e);
      }
      s.end_object();
      return;
    case Value::value_t::binary:
    case Value::value_t::discarded: break;
  }
  s.fail("value has no JSON form");
  // A null still takes the place of the value, so a key already written is not left without one.
  s.null();
}

void Codec<std::filesystem::path>::write(Sink& s, const std::filesystem::path& p) {
  const std::string& native = p.native();
  if (!valid_utf8(native)) {
    s.fail("path contains invalid UTF-8 characters");
    s.null();
    return;
  }
  s.string(native);
}

Result<std::filesystem::path> Codec<std::filesystem::path>::read(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "path string"));
  return std::filesystem::path(v.get<std::string>());
}

std::string dump(const Value& v, Style style) {
  TextSink s(style);
  Codec<Value>::write(s, v);
  return s.take();
}

}  // namespace qv_json
