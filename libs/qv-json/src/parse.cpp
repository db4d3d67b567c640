// Parsing through nlohmann's SAX interface: its parser is iterative, so the
// depth limit below is enforced before any recursive walk of the document
// (copy, comparison, writing) can meet a deep value.
#include "qv_json/json.hpp"

namespace qv_json {
namespace {

// Builds the tree from parser events. Scalars go through put() and containers through open(), both
// of which use place() to attach the value to the innermost open container. A callback that
// returns false stops the parse, with the reason left in `error`.
class Builder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(number_integer_t v) { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Value(v)); }
  bool string(string_t& s) { return put(Value(std::move(s))); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(size_t) { return open(Value::object()); }
  bool start_array(size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    Value& obj = *stack_.back();
    // Checked before the insertion below, since operator[] would return the existing member and
    // its value would be overwritten.
    if (obj.contains(k)) return fail(duplicate_field(k).text);
    // The member exists as null until its value arrives, which is the very next event, so the
    // pointer is used before another key can move it.
    slot_ = &obj[k];
    return true;
  }

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    if (auto p = what.find("] "); what.starts_with("[json.exception.") && p != std::string_view::npos)
      what.remove_prefix(p + 2);
    return fail(std::string(what));
  }

  Value root;
  std::optional<std::string> error;

 private:
  bool fail(std::string msg) {
    // The first reason is kept.
    if (!error) error = std::move(msg);
    return false;
  }

  Value* place(Value v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Value& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  bool put(Value v) {
    place(std::move(v));
    return true;
  }

  bool open(Value v) {
    // With kMaxDepth containers already open, one more is refused before it is attached; scalars
    // at that depth are still accepted.
    if (stack_.size() >= kMaxDepth)
      return fail("recursion limit exceeded: more than " + std::to_string(kMaxDepth) + " nested arrays or objects");
    stack_.push_back(place(std::move(v)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  // The open containers, outermost first, as pointers into `root`. They stay valid because only
  // the innermost one grows, and growing it moves its finished children, never a container that is
  // still open.
  std::vector<Value*> stack_;
  Value* slot_ = nullptr;
};

}  // namespace

Result<Value> parse(std::string_view text) {
  Builder b;
  bool ok = false;
  try {
    // The last two arguments are strict, which refuses anything but whitespace after the document,
    // and ignore_comments, which is off, so comments are errors.
    ok = Value::sax_parse(text, &b, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return std::unexpected(JsonError{e.what()});
  }
  if (!ok || b.error) return std::unexpected(JsonError{b.error.value_or("invalid JSON")});
  return std::move(b.root);
}

}  // namespace qv_json
