#pragma once
// The JSON record kit shared by every library that reads or writes records.
//
// A record describes its fields once, next to its type, and that one
// description drives the reader, the writer and the non-finite number check:
//
//   struct Pose { Vec3 t; Quat q; };
//   constexpr auto json_record(qv_json::Tag<Pose>) {
//     return qv_json::record<Pose>("Pose", qv_json::field("t", &Pose::t),
//                                          qv_json::field("q", &Pose::q));
//   }
//
// and an enumeration its texts:
//
//   constexpr auto json_enum(qv_json::Tag<Jaws>) {
//     return qv_json::enumeration<Jaws>("Jaws", {{Jaws::Upper, "upper"}, ...});
//   }
//
// Both functions are found by argument-dependent lookup: define them in the
// type's own namespace, or in namespace qv_json for a type of a library that
// does not know this kit. Types that need their own rules specialise
// `qv_json::Codec<T>` (static `write(Sink&, const T&)` and
// `read(const Value&) -> Result<T>`); maps keyed by such a type specialise
// `qv_json::KeyCodec<K>`.
//
// Rules kept by the kit:
//  - Writing: every field, keys in declaration order (fields flagged
//    `omit_empty` are left out when their optional is absent); numbers in the
//    shortest round-trip form; a NaN or an infinity is written as null (savers
//    run `find_non_finite` first and refuse instead).
//  - Reading a record: from an object, or from an array of the field values in
//    declaration order (unless the record turns that off); unknown keys are
//    skipped; values are converted in declaration order; then the first
//    missing required key in declaration order fails ("missing field `x`");
//    absent defaulted fields take their declared default. Wrong JSON types
//    fail with "invalid type: <what>, expected <what>", unknown enumeration
//    texts with "unknown variant `x`, expected one of `a`, `b`, `c`". An
//    enumeration reads from its text or from {"text": null}.
//  - `parse` refuses a key repeated in one object ("duplicate field `x`") and
//    nesting deeper than `kMaxDepth` levels, both as read errors, before any
//    recursion over the document can happen.
//  - Generic documents are `Value` (nlohmann::json): its objects keep their
//    keys sorted by bytes, so such documents print keys alphabetically.
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace qv_json {

// Generic JSON value; object keys sorted by bytes.
using Value = nlohmann::json;

// An error of the JSON reader or writer; `message()` is its display text.
struct JsonError {
  std::string text;
  const std::string& message() const { return text; }
  std::string debug() const;
  bool operator==(const JsonError&) const = default;
};

template <class T>
using Result = std::expected<T, JsonError>;

// Error texts shared by every reader.
JsonError missing_field(std::string_view name);
JsonError duplicate_field(std::string_view name);
// "invalid type: <describe(got)>, expected <expected>"
JsonError invalid_type(const Value& got, std::string_view expected);
// "invalid value: <describe(got)>, expected <expected>"
JsonError invalid_value(const Value& got, std::string_view expected);
JsonError invalid_length(size_t n, std::string_view expected);
JsonError unknown_variant(std::string_view got, const std::vector<std::string_view>& expected);
// "unknown field `x`, expected ..." for readers that refuse keys they do not define.
JsonError unknown_field(std::string_view name, const std::vector<std::string_view>& expected);
// How an unexpected value is named: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"a\"", "sequence", "map".
std::string describe(const Value& v);
// A text in double quotes, with a double quote or a backslash preceded by a
// backslash and control characters escaped ("\n", "\u{1b}").
std::string quoted(std::string_view s);

// Whether the bytes are valid UTF-8.
bool valid_utf8(std::string_view s);
// The bytes with every maximal invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// Deepest nesting of arrays and objects that `parse` accepts.
inline constexpr size_t kMaxDepth = 256;

// Parses one JSON document (UTF-8 text, nothing but white space after it).
Result<Value> parse(std::string_view text);

// ---------------------------------------------------------------------------
// Sinks: what a writer talks to. Text, value and the non-finite check are the
// three implementations; every codec writes through this interface only.

enum class KeyKind {
  Field,   // a record field name
  Text,    // a map key that is text ("upper", a hex text)
  Number,  // a map key that is a number (a tooth number)
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void begin_object() = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void key(std::string_view k, KeyKind kind) = 0;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void integer(int64_t v) = 0;
  virtual void uinteger(uint64_t v) = 0;
  virtual void number(double v) = 0;
  virtual void number(float v) = 0;
  virtual void string(std::string_view s) = 0;
  // A value could not be written; the first failure is kept, the rest of
  // the output is discarded by the caller.
  void fail(std::string message) {
    if (!failed_) failed_ = JsonError{std::move(message)};
  }
  const std::optional<JsonError>& failed() const { return failed_; }

 private:
  std::optional<JsonError> failed_;
};

enum class Style {
  Compact,  // no spaces, no line breaks
  Pretty,   // two-space indentation, ": " after keys, [] and {} when empty
};

class TextSink final : public Sink {
 public:
  explicit TextSink(Style style = Style::Compact) : style_(style) {}
  void begin_object() override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void key(std::string_view k, KeyKind kind) override;
  void null() override;
  void boolean(bool b) override;
  void integer(int64_t v) override;
  void uinteger(uint64_t v) override;
  void number(double v) override;
  void number(float v) override;
  void string(std::string_view s) override;
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void close(char c);
  Style style_;
  std::string out_;
  std::vector<size_t> counts_;  // members written per open container
  bool after_key_ = false;
};

class ValueSink final : public Sink {
 public:
  void begin_object() override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void key(std::string_view k, KeyKind kind) override;
  void null() override;
  void boolean(bool b) override;
  void integer(int64_t v) override;
  void uinteger(uint64_t v) override;
  void number(double v) override;
  void number(float v) override;
  void string(std::string_view s) override;
  Value take() { return std::move(root_); }

 private:
  Value* put(Value v);
  Value root_;
  std::vector<Value*> stack_;
  std::string key_;
};

// Outcome of a non-finite check that stopped.
struct Found {
  enum class Kind { NonFinite, Failure };
  Kind kind = Kind::NonFinite;
  std::vector<std::string> path;  // segments, outermost first
  std::string failure;            // the writer's message (Failure)
  // "non-finite number", or the failure message.
  std::string message() const;
  // Segments joined: "scans[2].import_xform.q[3]"; "(root)" when empty.
  std::string path_text() const;
};

// The writer that writes nothing: finds the first NaN or infinity, in the
// order the text writer would write it, with its path.
class Checker final : public Sink {
 public:
  void begin_object() override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void key(std::string_view k, KeyKind kind) override;
  void null() override { value(); }
  void boolean(bool) override { value(); }
  void integer(int64_t) override { value(); }
  void uinteger(uint64_t) override { value(); }
  void number(double v) override;
  void number(float v) override { number(static_cast<double>(v)); }
  void string(std::string_view) override { value(); }
  std::optional<Found> result() const;

 private:
  struct Frame {
    bool array = false;
    size_t index = 0;
    std::string seg;
  };
  void value();
  std::vector<Frame> frames_;
  std::optional<Found> hit_;
};

// ---------------------------------------------------------------------------
// Codecs

template <class T>
struct Tag {};

// Primary template: a type without a codec fails to compile where it is used.
template <class T>
struct Codec;

template <class T>
concept Encodable = requires(Sink& s, const T& v, const Value& j) {
  Codec<T>::write(s, v);
  { Codec<T>::read(j) } -> std::same_as<Result<T>>;
};

template <class T>
void write(Sink& s, const T& v) {
  Codec<T>::write(s, v);
}

template <class T>
Result<T> read(const Value& v) {
  return Codec<T>::read(v);
}

// Text of a value; fails only when a value reports a failure (an invalid path).
template <class T>
Result<std::string> to_text(const T& v, Style style = Style::Compact) {
  TextSink s(style);
  Codec<T>::write(s, v);
  if (s.failed()) return std::unexpected(*s.failed());
  return s.take();
}

template <class T>
Result<Value> to_value(const T& v) {
  ValueSink s;
  Codec<T>::write(s, v);
  if (s.failed()) return std::unexpected(*s.failed());
  return s.take();
}

template <class T>
Result<T> from_text(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return Codec<T>::read(*v);
}

// The first non-finite number of a value, or the writer's failure.
template <class T>
std::optional<Found> check_finite(const T& v) {
  Checker c;
  Codec<T>::write(c, v);
  return c.result();
}

// Path text of the first non-finite number, or the writer's failure message;
// nothing when every number is finite.
template <class T>
std::optional<std::string> find_non_finite(const T& v) {
  auto f = check_finite(v);
  if (!f) return std::nullopt;
  return f->kind == Found::Kind::NonFinite ? f->path_text() : f->failure;
}

// Compact text of a generic value.
std::string dump(const Value& v, Style style = Style::Compact);

// --- scalars ---------------------------------------------------------------

template <>
struct Codec<bool> {
  static void write(Sink& s, bool v) { s.boolean(v); }
  static Result<bool> read(const Value& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
};

template <class T>
constexpr std::string_view int_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
struct Codec<T> {
  static void write(Sink& s, T v) {
    if constexpr (std::is_signed_v<T>)
      s.integer(static_cast<int64_t>(v));
    else
      s.uinteger(static_cast<uint64_t>(v));
  }
  static Result<T> read(const Value& v) {
    if (v.is_number_unsigned()) {
      uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value(v, int_name<T>()));
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      int64_t i = v.get<int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0 || static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
          return std::unexpected(invalid_value(v, int_name<T>()));
      } else {
        if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
            i > static_cast<int64_t>(std::numeric_limits<T>::max()))
          return std::unexpected(invalid_value(v, int_name<T>()));
      }
      return static_cast<T>(i);
    }
    return std::unexpected(invalid_type(v, int_name<T>()));
  }
};

template <std::floating_point T>
struct Codec<T> {
  static constexpr std::string_view name = sizeof(T) == 4 ? "f32" : "f64";
  static void write(Sink& s, T v) {
    if constexpr (sizeof(T) == 4)
      s.number(static_cast<float>(v));
    else
      s.number(static_cast<double>(v));
  }
  static Result<T> read(const Value& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, name));
    double d = v.get<double>();
    T out = static_cast<T>(d);
    // A finite number outside the type's range must not turn into infinity.
    if (std::isfinite(d) && !std::isfinite(out)) return std::unexpected(invalid_value(v, name));
    return out;
  }
};

template <>
struct Codec<std::string> {
  static void write(Sink& s, const std::string& v) { s.string(v); }
  static Result<std::string> read(const Value& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
  }
};

// Paths are written as text; one that is not valid UTF-8 cannot be written.
template <>
struct Codec<std::filesystem::path> {
  static void write(Sink& s, const std::filesystem::path& p);
  static Result<std::filesystem::path> read(const Value& v);
};

// Generic documents pass through as they are (objects as maps of text keys).
template <>
struct Codec<Value> {
  static void write(Sink& s, const Value& v);
  static Result<Value> read(const Value& v) { return v; }
};

// --- containers ------------------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
  static void write(Sink& s, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(s, *v);
    else
      s.null();
  }
  static Result<std::optional<T>> read(const Value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Codec<T>::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static void write(Sink& s, const std::vector<T>& v) {
    s.begin_array();
    for (const auto& e : v) Codec<T>::write(s, e);
    s.end_array();
  }
  static Result<std::vector<T>> read(const Value& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto r = Codec<T>::read(e);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
};

// An ordered set is an array in ascending order; on read any order is taken
// and a repeated element counts once.
template <class T, class C>
struct Codec<std::set<T, C>> {
  static void write(Sink& s, const std::set<T, C>& v) {
    s.begin_array();
    for (const auto& e : v) Codec<T>::write(s, e);
    s.end_array();
  }
  static Result<std::set<T, C>> read(const Value& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::set<T, C> out;
    for (const auto& e : v) {
      auto r = Codec<T>::read(e);
      if (!r) return std::unexpected(std::move(r.error()));
      out.insert(std::move(*r));
    }
    return out;
  }
};

template <class T, size_t N>
struct Codec<std::array<T, N>> {
  static void write(Sink& s, const std::array<T, N>& v) {
    s.begin_array();
    for (const auto& e : v) Codec<T>::write(s, e);
    s.end_array();
  }
  static Result<std::array<T, N>> read(const Value& v) {
    const std::string expected = "an array of length " + std::to_string(N);
    if (!v.is_array()) return std::unexpected(invalid_type(v, expected));
    if (v.size() < N) return std::unexpected(invalid_length(v.size(), expected));
    if (v.size() > N) return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
    std::array<T, N> out{};
    for (size_t i = 0; i < N; ++i) {
      auto r = Codec<T>::read(v[i]);
      if (!r) return std::unexpected(std::move(r.error()));
      out[i] = std::move(*r);
    }
    return out;
  }
};

template <class... Ts>
struct Codec<std::tuple<Ts...>> {
  static void write(Sink& s, const std::tuple<Ts...>& v) {
    s.begin_array();
    std::apply([&](const auto&... e) { (Codec<std::decay_t<decltype(e)>>::write(s, e), ...); }, v);
    s.end_array();
  }
  static Result<std::tuple<Ts...>> read(const Value& v) {
    return read_as(v, "a tuple of size " + std::to_string(sizeof...(Ts)));
  }
  // `expected` names the shape in type errors and for too short an array.
  static Result<std::tuple<Ts...>> read_as(const Value& v, const std::string& expected) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, expected));
    if (v.size() < sizeof...(Ts)) return std::unexpected(invalid_length(v.size(), expected));
    if (v.size() > sizeof...(Ts)) return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
    return read_at(v, std::index_sequence_for<Ts...>{});
  }

 private:
  template <size_t... I>
  static Result<std::tuple<Ts...>> read_at(const Value& v, std::index_sequence<I...>) {
    std::optional<JsonError> err;
    std::tuple<std::optional<Ts>...> parts;
    auto one = [&](auto& slot, const Value& e) {
      if (err) return;
      auto r = Codec<typename std::decay_t<decltype(slot)>::value_type>::read(e);
      if (!r)
        err = std::move(r.error());
      else
        slot = std::move(*r);
    };
    (one(std::get<I>(parts), v[I]), ...);
    if (err) return std::unexpected(std::move(*err));
    return std::tuple<Ts...>(std::move(*std::get<I>(parts))...);
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static void write(Sink& s, const std::pair<A, B>& v) { Codec<std::tuple<A, B>>::write(s, std::tuple<A, B>(v.first, v.second)); }
  // Read as a fixed array of two: "an array of length 2".
  static Result<std::pair<A, B>> read(const Value& v) {
    auto r = Codec<std::tuple<A, B>>::read_as(v, "an array of length 2");
    if (!r) return std::unexpected(std::move(r.error()));
    return std::pair<A, B>(std::move(std::get<0>(*r)), std::move(std::get<1>(*r)));
  }
};

// Map keys: `to_key` gives the member name, `from_key` reads one back, and
// `kind` says how the non-finite check shows the key. Two names that read as
// one key fail the map ("duplicate key"), unless the key codec declares
// `last_value_wins`.
template <class K>
struct KeyCodec;

template <>
struct KeyCodec<std::string> {
  static constexpr KeyKind kind = KeyKind::Text;
  static std::string to_key(const std::string& k) { return k; }
  static Result<std::string> from_key(const std::string& k) { return k; }
};

template <std::integral K>
  requires(!std::same_as<K, bool>)
struct KeyCodec<K> {
  static constexpr KeyKind kind = KeyKind::Number;
  static std::string to_key(K k) { return std::to_string(k); }
  // Plain decimal digits (a leading "-" for negative numbers, no leading
  // zeros), then the range rules of Codec<K>.
  static Result<K> from_key(const std::string& k) {
    const bool neg = !k.empty() && k[0] == '-';
    const std::string_view digits = std::string_view(k).substr(neg ? 1 : 0);
    bool plain = !digits.empty() && digits.size() <= 20 && (digits[0] != '0' || digits.size() == 1);
    for (char c : digits) plain = plain && c >= '0' && c <= '9';
    if (!plain) return std::unexpected(invalid_type(Value(k), int_name<K>()));
    Value v = Value::parse(k, nullptr, false);  // digits only: flat and bounded
    if (v.is_discarded() || v.is_number_float()) return std::unexpected(invalid_type(Value(k), int_name<K>()));
    return Codec<K>::read(v);
  }
};

template <class K, class V, class C>
struct Codec<std::map<K, V, C>> {
  static void write(Sink& s, const std::map<K, V, C>& m) {
    s.begin_object();
    for (const auto& [k, v] : m) {
      s.key(KeyCodec<K>::to_key(k), KeyCodec<K>::kind);
      Codec<V>::write(s, v);
    }
    s.end_object();
  }
  static Result<std::map<K, V, C>> read(const Value& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    std::map<K, V, C> out;
    for (const auto& [name, e] : v.items()) {
      auto k = KeyCodec<K>::from_key(name);
      if (!k) return std::unexpected(std::move(k.error()));
      auto r = Codec<V>::read(e);
      if (!r) return std::unexpected(std::move(r.error()));
      if constexpr (requires { KeyCodec<K>::last_value_wins; }) {
        // Names that read as one key (hex digits in either case) keep the
        // value read last.
        out.insert_or_assign(std::move(*k), std::move(*r));
      } else if (!out.emplace(std::move(*k), std::move(*r)).second) {
        // Two member names that read as one key ("SUP-3" and "SUP-03").
        return std::unexpected(JsonError{"duplicate key " + qv_json::quoted(name)});
      }
    }
    return out;
  }
};

// --- enumerations ----------------------------------------------------------

template <class E, size_t N>
struct EnumDesc {
  std::string_view name;  // "ScanRole": the expectation is "enum ScanRole"
  std::array<std::pair<E, std::string_view>, N> items;

  constexpr std::string_view text(E e) const {
    for (const auto& [v, t] : items)
      if (v == e) return t;
    return {};
  }
};

template <class E, size_t N>
constexpr EnumDesc<E, N> enumeration(std::string_view name, const std::pair<E, std::string_view> (&items)[N]) {
  EnumDesc<E, N> d{name, {}};
  for (size_t i = 0; i < N; ++i) d.items[i] = items[i];
  return d;
}

template <class E>
concept DescribedEnum = std::is_enum_v<E> && requires { json_enum(Tag<E>{}); };

// The text of a described enumeration value.
template <DescribedEnum E>
constexpr std::string_view text_of(E e) {
  return json_enum(Tag<E>{}).text(e);
}

// Reads an enumeration text: exactly as written; an unknown text fails
// naming the value and the accepted texts.
template <DescribedEnum E>
Result<E> enum_from_text(std::string_view t) {
  constexpr auto d = json_enum(Tag<E>{});
  for (const auto& [v, s] : d.items)
    if (s == t) return v;
  std::vector<std::string_view> names;
  for (const auto& it : d.items) names.push_back(it.second);
  return std::unexpected(unknown_variant(t, names));
}

template <DescribedEnum E>
struct Codec<E> {
  static void write(Sink& s, E e) { s.string(text_of(e)); }
  static Result<E> read(const Value& v) {
    if (v.is_string()) return enum_from_text<E>(v.get_ref<const std::string&>());
    // The one-member object form of a unit variant, {"mm": null}: the name
    // is checked before the value.
    if (v.is_object()) {
      if (v.size() != 1) return std::unexpected(invalid_value(v, "map with a single key"));
      auto e = enum_from_text<E>(v.begin().key());
      if (!e) return e;
      if (!v.begin().value().is_null()) return std::unexpected(invalid_type(v.begin().value(), "unit"));
      return e;
    }
    return std::unexpected(invalid_type(v, "string or map"));
  }
};

template <DescribedEnum E>
struct KeyCodec<E> {
  static constexpr KeyKind kind = KeyKind::Text;
  static std::string to_key(E e) { return std::string(text_of(e)); }
  static Result<E> from_key(const std::string& k) { return enum_from_text<E>(k); }
};

// --- records ---------------------------------------------------------------

enum FieldFlags : unsigned {
  Required = 0,
  Defaulted = 1,  // absent: the declared default
  OmitEmpty = 2,  // written only when the optional holds a value
};

template <class C, class M>
struct Field {
  std::string_view name;
  M C::*ptr;
  unsigned flags = Required;
  M def;  // no default initialiser: M need not be default-constructible
};

// A required field.
template <class C, class M>
Field<C, M> field(std::string_view name, M C::*ptr) {
  return {name, ptr, Required, M{}};
}
// A field that takes `def` when its key is absent.
template <class C, class M, class D>
Field<C, M> field_or(std::string_view name, M C::*ptr, D def) {
  return {name, ptr, Defaulted, M(std::move(def))};
}
// A field that takes its type's empty value when its key is absent.
template <class C, class M>
Field<C, M> field_or_empty(std::string_view name, M C::*ptr) {
  return {name, ptr, Defaulted, M{}};
}
// An optional part: left out of the JSON when absent, absent when missing.
template <class C, class M>
Field<C, std::optional<M>> optional_field(std::string_view name, std::optional<M> C::*ptr) {
  return {name, ptr, Defaulted | OmitEmpty, std::nullopt};
}

template <class C, class... F>
struct RecordDesc {
  std::string_view name;  // "Case": the expectation is "struct Case"
  std::tuple<F...> fields;
  bool array_form = true;  // also read from an array of the field values
};

template <class C, class... F>
RecordDesc<C, F...> record(std::string_view name, F... fields) {
  return {name, std::tuple<F...>(std::move(fields)...), true};
}

// Same, without the array-of-fields form.
template <class C, class... F>
RecordDesc<C, F...> record_objects_only(std::string_view name, F... fields) {
  return {name, std::tuple<F...>(std::move(fields)...), false};
}

template <class T>
concept DescribedRecord = std::is_class_v<T> && requires { json_record(Tag<T>{}); };

template <DescribedRecord T>
struct Codec<T> {
  static void write(Sink& s, const T& x) {
    static const auto d = json_record(Tag<T>{});
    s.begin_object();
    std::apply([&](const auto&... f) { (write_field(s, x, f), ...); }, d.fields);
    s.end_object();
  }

  static Result<T> read(const Value& v) {
    static const auto d = json_record(Tag<T>{});
    constexpr size_t n = std::tuple_size_v<std::decay_t<decltype(d.fields)>>;
    const std::string expected = "struct " + std::string(d.name);
    T out{};
    std::optional<JsonError> err;
    if (v.is_object()) {
      // Values in declaration order, then the first missing required key.
      std::apply([&](const auto&... f) { (read_member(v, out, f, err), ...); }, d.fields);
      if (!err) std::apply([&](const auto&... f) { (check_missing(v, out, f, err), ...); }, d.fields);
    } else if (v.is_array() && d.array_form) {
      size_t i = 0;
      const std::string with = expected + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
      std::apply([&](const auto&... f) { (read_element(v, i++, out, f, err, with), ...); }, d.fields);
      if (!err && v.size() > n) err = invalid_length(v.size(), "fewer elements in array");
    } else {
      err = invalid_type(v, expected);
    }
    if (err) return std::unexpected(std::move(*err));
    return out;
  }

 private:
  template <class M>
  static void write_field(Sink& s, const T& x, const Field<T, M>& f) {
    if constexpr (requires { (x.*f.ptr).has_value(); }) {
      if ((f.flags & OmitEmpty) && !(x.*f.ptr).has_value()) return;
    }
    s.key(f.name, KeyKind::Field);
    Codec<M>::write(s, x.*f.ptr);
  }

  template <class M>
  static void read_member(const Value& v, T& out, const Field<T, M>& f, std::optional<JsonError>& err) {
    if (err) return;
    auto it = v.find(f.name);
    if (it == v.end()) return;
    auto r = Codec<M>::read(*it);
    if (!r)
      err = std::move(r.error());
    else
      out.*f.ptr = std::move(*r);
  }

  template <class M>
  static void check_missing(const Value& v, T& out, const Field<T, M>& f, std::optional<JsonError>& err) {
    if (err || v.contains(f.name)) return;
    if (f.flags & Defaulted)
      out.*f.ptr = f.def;
    else
      err = missing_field(f.name);
  }

  template <class M>
  static void read_element(const Value& v, size_t i, T& out, const Field<T, M>& f, std::optional<JsonError>& err,
                           const std::string& with) {
    if (err) return;
    if (i >= v.size()) {
      if (f.flags & Defaulted)
        out.*f.ptr = f.def;
      else
        err = invalid_length(i, with);  // the fields read or defaulted so far
      return;
    }
    auto r = Codec<M>::read(v[i]);
    if (!r)
      err = std::move(r.error());
    else
      out.*f.ptr = std::move(*r);
  }
};

}  // namespace qv_json
