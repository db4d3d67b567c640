/*
 * Reads PLY meshes in ASCII or either binary byte order and writes them as little-endian binary.
 * read() parses the header into elements and properties, checks that the body can hold the
 * declared counts, then gives the body to a BodyReader built over the source for its format.
 * BodyReader walks the elements in header order. Nothing in the body marks where an item ends, so
 * unwanted data must still be consumed or later reads would start at the wrong place. The sources
 * hold the read position and deliver values as doubles. write() emits the header, then fixed-size
 * records in the property order declared there.
 */
#include "qv_mesh/ply.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "detail.hpp"
#include "ply_detail.hpp"

namespace qv_mesh::io::ply {
namespace {

MeshError fail(std::string reason) { return MeshError::format_error("PLY", std::move(reason)); }

// Scalar type of a property. parse() takes C-style and sized names alike, so "uchar" and "uint8"
// both give U8; the match is case-sensitive.
struct Ty {
  enum Value : uint8_t { I8, U8, I16, U16, I32, U32, F32, F64 } v;

  static std::optional<Ty> parse(std::string_view s) {
    if (s == "char" || s == "int8") return Ty{I8};
    if (s == "uchar" || s == "uint8") return Ty{U8};
    if (s == "short" || s == "int16") return Ty{I16};
    if (s == "ushort" || s == "uint16") return Ty{U16};
    if (s == "int" || s == "int32") return Ty{I32};
    if (s == "uint" || s == "uint32") return Ty{U32};
    if (s == "float" || s == "float32") return Ty{F32};
    if (s == "double" || s == "float64") return Ty{F64};
    return std::nullopt;
  }
  // Width in bytes in a binary body. BinarySrc advances by it and read() sizes the body with it,
  // so it must agree with the types loaded in BinarySrc::value().
  size_t size() const {
    switch (v) {
      case I8: case U8: return 1;
      case I16: case U16: return 2;
      case I32: case U32: case F32: return 4;
      case F64: return 8;
    }
    return 1;
  }
  bool is_float() const { return v == F32 || v == F64; }
};

struct Prop {
  std::string name;
  std::optional<Ty> count;  // present for a list: the type of its length
  Ty value;                 // the scalar's type, or each list item's
};

struct Element {
  std::string name;
  std::vector<Prop> props;
  uint64_t count = 0;
};

enum class BodyFormat { Ascii, BinaryLe, BinaryBe };

// The order of elements is also the order of their data in the body. body_start is the offset just
// past the end_header line.
struct Header {
  std::vector<Element> elements;
  size_t body_start = 0;
  BodyFormat format = BodyFormat::Ascii;
};

// Unicode white space (as trimmed around header lines).
bool is_unicode_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at s[i] of valid UTF-8 text.
uint32_t decode_at(std::string_view s, size_t i, size_t& len) {
  // There are no bounds checks here: on truncated UTF-8 the continuation reads would run past the
  // end, so callers test is_utf8() first. The cast matters because plain char may be signed.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) { len = 1; return c; }
  // For the bytes C3 A9, 0x03 << 6 gives 0xC0, and or-ing in 0x29 gives U+00E9.
  if (c < 0xE0) { len = 2; return (uint32_t(c & 0x1F) << 6) | (b(i + 1) & 0x3F); }
  if (c < 0xF0) { len = 3; return (uint32_t(c & 0x0F) << 12) | (uint32_t(b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F); }
  len = 4;
  return (uint32_t(c & 0x07) << 18) | (uint32_t(b(i + 1) & 0x3F) << 12) | (uint32_t(b(i + 2) & 0x3F) << 6) |
         (b(i + 3) & 0x3F);
}

// Returns a view into s, empty when s is all white space. It also removes the '\r' that CRLF files
// leave at the end of a header line.
std::string_view trim_unicode(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t len;
    if (!is_unicode_space(decode_at(s, i, len))) break;
    i += len;
  }
  size_t j = s.size();
  while (j > i) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte, because decode_at() must
    // start at the beginning of a sequence.
    size_t k = j - 1;
    while (k > i && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    size_t len;
    if (!is_unicode_space(decode_at(s, k, len))) break;
    j = k;
  }
  return s.substr(i, j - i);
}

// The token as a quoted, escaped literal: "bin\"ary".
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    size_t len;
    const uint32_t c = decode_at(s, i, len);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == 0) {
      out += "\\0";
    } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

// Strict decimal parse of an element count. One leading '+' is allowed; an empty string, a lone
// "+", a minus sign or any other character gives nullopt.
std::optional<uint64_t> parse_count(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps. With v = 1844674407370955161, a next digit of 5
    // gives exactly UINT64_MAX and passes, while 6 lowers the limit to 1844674407370955160 and is
    // refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Works line by line until end_header. Lines with other keywords, such as comment, match no branch
// and are ignored, as are extra tokens after the ones a branch reads.
MeshResult<Header> parse_header(std::span<const uint8_t> bytes) {
  const std::string_view text = detail::as_text(bytes);
  size_t eol = text.find('\n');
  const std::string_view magic = text.substr(0, eol);
  if (text.empty() || !detail::is_utf8(magic) || trim_unicode(magic) != "ply")
    return std::unexpected(fail("missing `ply` magic"));
  Header h;
  bool have_format = false;
  // Without a newline after the magic, pos starts beyond the text, so the loop fails on its first
  // test instead of reading the magic line again.
  size_t pos = eol == std::string_view::npos ? text.size() + 1 : eol + 1;
  for (;;) {
    if (pos > text.size()) return std::unexpected(fail("header not terminated by end_header"));
    eol = text.find('\n', pos);
    const size_t end = eol == std::string_view::npos ? text.size() : eol;
    const std::string_view raw = text.substr(pos, end - pos);
    pos = end + 1;
    // A line that is not UTF-8 means the search has run into binary data, so it is reported as a
    // missing end_header. The check also has to precede trim_unicode(), which decodes without
    // validating.
    if (!detail::is_utf8(raw)) return std::unexpected(fail("header not terminated by end_header"));
    detail::Tokens tok(trim_unicode(raw));
    const std::string_view kw = tok.next();
    if (kw.empty()) continue;
    if (kw == "format") {
      const std::string_view f = tok.next();
      if (f == "ascii")
        h.format = BodyFormat::Ascii;
      else if (f == "binary_little_endian")
        h.format = BodyFormat::BinaryLe;
      else if (f == "binary_big_endian")
        h.format = BodyFormat::BinaryBe;
      else if (f.empty())
        return std::unexpected(fail("unknown format None"));
      else
        return std::unexpected(fail("unknown format Some(" + debug_quoted(f) + ")"));
      // The format line may stand anywhere before end_header; if there are several, the last one
      // decides.
      have_format = true;
    } else if (kw == "element") {
      const std::string_view name = tok.next();
      if (name.empty()) return std::unexpected(fail("element without name"));
      auto count = parse_count(tok.next());
      if (!count) return std::unexpected(fail("element without valid count"));
      h.elements.push_back(Element{std::string(name), {}, *count});
    } else if (kw == "property") {
      // A property belongs to the latest element, so back() below needs at least one.
      if (h.elements.empty()) return std::unexpected(fail("property before element"));
      const std::string_view t1 = tok.next();
      if (t1.empty()) return std::unexpected(fail("incomplete property"));
      const auto type_of = [](std::string_view s) -> MeshResult<Ty> {
        if (auto t = Ty::parse(s)) return *t;
        return std::unexpected(fail(fmt::format("unknown property type `{}`", s)));
      };
      // U8 is only a placeholder; both branches below set the real type before the property is
      // stored.
      Prop p{{}, std::nullopt, Ty{Ty::U8}};
      if (t1 == "list") {
        // The length type comes before the item type: "property list uchar int vertex_indices"
        // gives count U8 and value I32.
        auto ct = type_of(tok.next());
        if (!ct) return std::unexpected(ct.error());
        auto it = type_of(tok.next());
        if (!it) return std::unexpected(it.error());
        p.count = *ct;
        p.value = *it;
      } else {
        auto t = type_of(t1);
        if (!t) return std::unexpected(t.error());
        p.value = *t;
      }
      const std::string_view name = tok.next();
      if (name.empty()) return std::unexpected(fail("property without name"));
      p.name = std::string(name);
      h.elements.back().props.push_back(std::move(p));
    } else if (kw == "end_header") {
      if (!have_format) return std::unexpected(fail("missing format line"));
      // When end_header is the last line and has no newline, pos is text.size() + 1. The clamp
      // keeps body_start a valid offset for subspan() and leaves an empty body.
      h.body_start = std::min(pos, text.size());
      return h;
    }
  }
}

enum class Slot { X, Y, Z, Nx, Ny, Nz, Red, Green, Blue, Alpha, Other };

// Maps a vertex property name to its target. Aliases share a slot, so if a vertex has both "red"
// and "r", the one declared later overwrites the other.
Slot slot_of(std::string_view n) {
  if (n == "x") return Slot::X;
  if (n == "y") return Slot::Y;
  if (n == "z") return Slot::Z;
  if (n == "nx") return Slot::Nx;
  if (n == "ny") return Slot::Ny;
  if (n == "nz") return Slot::Nz;
  if (n == "red" || n == "r" || n == "diffuse_red") return Slot::Red;
  if (n == "green" || n == "g" || n == "diffuse_green") return Slot::Green;
  if (n == "blue" || n == "b" || n == "diffuse_blue") return Slot::Blue;
  if (n == "alpha" || n == "a" || n == "diffuse_alpha") return Slot::Alpha;
  return Slot::Other;
}

// A length read from the file as a count of values: whole and not negative.
std::optional<uint64_t> whole_count(double v) {
  // Written as !(v >= 0) so that NaN is refused too. Lengths can be fractional because a header
  // may declare a float length type, and an ASCII token may hold any number.
  if (!(v >= 0) || !std::isfinite(v) || v != std::floor(v)) return std::nullopt;
  // The literal rounds to 2^64 as a double, and converting a value that large to uint64_t would be
  // undefined, so it saturates instead.
  return v >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(v);
}

// Values of the body: ASCII tokens.
class AsciiSrc {
 public:
  explicit AsciiSrc(std::string_view body) : s_(body) {}

  // The declared type is ignored: a "uchar" colour written as 300 arrives as 300 and is clamped to
  // 255 later by to_byte(). An empty token can only mean the end of the body.
  bool scalar(Ty, double& out, std::string& err) {
    const std::string_view t = token();
    if (t.empty()) {
      err = "unexpected end of data";
      return false;
    }
    auto v = detail::parse_f64_words(t);
    if (!v) {
      err = fmt::format("bad number `{}`", t);
      return false;
    }
    out = *v;
    return true;
  }
  // Each value has to be parsed to find where it ends. A huge n still stops early, since each step
  // uses up a token or fails.
  bool skip_values(Ty t, uint64_t n, std::string& err) {
    double ignored;
    for (uint64_t i = 0; i < n; ++i)
      if (!scalar(t, ignored, err)) return false;
    return true;
  }

 private:
  // Skips leading white space and returns the next run of other characters, empty at the end. Line
  // breaks count as plain white space, so items need not sit on lines of their own.
  std::string_view token() {
    size_t i = pos_;
    while (i < s_.size() && detail::is_ascii_space(static_cast<unsigned char>(s_[i]))) ++i;
    size_t j = i;
    while (j < s_.size() && !detail::is_ascii_space(static_cast<unsigned char>(s_[j]))) ++j;
    pos_ = j;
    return s_.substr(i, j - i);
  }
  std::string_view s_;
  size_t pos_ = 0;
};

// Values of the body: consecutive bytes in one byte order.
template <bool Big>
class BinarySrc {
 public:
  // Keeps raw pointers into the caller's buffer, which must outlive this object.
  explicit BinarySrc(std::span<const uint8_t> body) : p_(body.data()), end_(body.data() + body.size()) {}

  bool scalar(Ty t, double& out, std::string& err) {
    const size_t n = t.size();
    if (size_t(end_ - p_) < n) {
      err = "unexpected end of data";
      return false;
    }
    out = value(t, p_);
    p_ += n;
    return true;
  }
  bool skip_values(Ty t, uint64_t n, std::string& err) {
    // Dividing the remaining size avoids the overflow that n * t.size() could hit for a huge n.
    // Once this passes, the product below fits in the buffer.
    if (n > size_t(end_ - p_) / t.size()) {
      err = "unexpected end of data";
      return false;
    }
    p_ += n * t.size();
    return true;
  }

 private:
  template <class T>
  static T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    // Swaps only when the file's order differs from the machine's; single bytes have no order. The
    // copy by memcpy is needed because values in the body may be unaligned.
    if constexpr (sizeof(T) > 1 && (Big != (std::endian::native == std::endian::big))) {
      using U = std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
      // std::byteswap takes integers only, so floats go through an unsigned type of the same
      // width.
      v = std::bit_cast<T>(std::byteswap(std::bit_cast<U>(v)));
    }
    return v;
  }
  // Each of these types converts to double exactly, as 32-bit integers fit in its 53-bit
  // significand.
  static double value(Ty t, const uint8_t* p) {
    switch (t.v) {
      case Ty::I8: return load<int8_t>(p);
      case Ty::U8: return load<uint8_t>(p);
      case Ty::I16: return load<int16_t>(p);
      case Ty::U16: return load<uint16_t>(p);
      case Ty::I32: return load<int32_t>(p);
      case Ty::U32: return load<uint32_t>(p);
      case Ty::F32: return load<float>(p);
      case Ty::F64: return load<double>(p);
    }
    return 0;
  }
  const uint8_t* p_;
  const uint8_t* end_;
};

// Builds a TriMesh from one body. Src supplies scalar() and skip_values(); failures leave their
// text in err_ and return false, and run() turns that into a MeshError.
template <class Src>
class BodyReader {
 public:
  BodyReader(Src src, size_t body_len) : src_(std::move(src)), body_len_(body_len) {}

  // Meant for a single call, as it moves mesh_ and err_ out and leaves the source at the end of
  // what it read. Bytes after the last element are not looked at.
  MeshResult<TriMesh> run(const Header& h, bool ascii) {
    bool have_vertices = false;
    for (const Element& e : h.elements) {
      bool ok = true;
      if (e.name == "vertex") {
        ok = read_vertices(e, ascii);
        have_vertices = ok;
      } else if (e.name == "face") {
        ok = read_faces(e, ascii);
      } else {
        ok = skip_element(e);
      }
      if (!ok) return std::unexpected(fail(std::move(err_)));
    }
    if (!have_vertices) return std::unexpected(fail("no vertex element"));
    return std::move(mesh_);
  }

 private:
  // Smallest size of one item: tokens for ASCII, bytes for binary. A list counts only its length
  // field, since it may be empty.
  size_t min_item(const Element& e, bool ascii) const {
    if (ascii) return e.props.size();
    size_t s = 0;
    for (const Prop& p : e.props) s += p.count ? p.count->size() : p.value.size();
    return s;
  }
  size_t reserve_for(const Element& e, bool ascii) const {
    // The lower bound of 1 prevents a division by zero for items without properties. With 12-byte
    // vertices and a 1200-byte body, at most 100 entries are reserved, whatever the header says.
    const size_t m = std::max<size_t>(1, min_item(e, ascii));
    return static_cast<size_t>(std::min<uint64_t>(e.count, body_len_ / m));
  }

  // Moves the source past one property of one item. A list's length has to be read first to know
  // how many values follow.
  bool skip_prop(const Prop& p) {
    double v;
    if (!p.count) return src_.scalar(p.value, v, err_);
    if (!src_.scalar(*p.count, v, err_)) return false;
    auto n = whole_count(v);
    if (!n) {
      err_ = "invalid list length";
      return false;
    }
    return src_.skip_values(p.value, *n, err_);
  }

  bool skip_element(const Element& e) {
    // Items without properties hold no data: nothing to read past, however
    // many the header declares.
    if (e.props.empty()) return true;
    for (uint64_t i = 0; i < e.count; ++i)
      for (const Prop& p : e.props)
        if (!skip_prop(p)) return false;
    return true;
  }

  // Reads into local vectors and moves them into mesh_ only after the last item, so a failure part
  // way leaves mesh_ as it was.
  bool read_vertices(const Element& e, bool ascii) {
    std::vector<Slot> slots;
    // Indexed by Slot, so its size must match the number of enumerators.
    bool seen[11] = {};
    for (const Prop& p : e.props) {
      slots.push_back(slot_of(p.name));
      seen[static_cast<int>(slots.back())] = true;
    }
    const auto has = [&](Slot s) { return seen[static_cast<int>(s)]; };
    if (!(has(Slot::X) && has(Slot::Y) && has(Slot::Z))) {
      err_ = "vertex element lacks x/y/z";
      return false;
    }
    // Normals and colours are kept only when all three components are declared; a partial set is
    // read and dropped.
    const bool want_normals = has(Slot::Nx) && has(Slot::Ny) && has(Slot::Nz);
    const bool want_colors = has(Slot::Red) && has(Slot::Green) && has(Slot::Blue);
    const size_t reserve = reserve_for(e, ascii);
    std::vector<Vec3f> verts, normals;
    std::vector<Rgba> colors;
    verts.reserve(reserve);
    if (want_normals) normals.reserve(reserve);
    if (want_colors) colors.reserve(reserve);
    for (uint64_t i = 0; i < e.count; ++i) {
      Vec3f pos{0, 0, 0}, nrm{0, 0, 0};
      // Alpha starts at 255, so colours without an alpha property come out opaque.
      Rgba col{0, 0, 0, 255};
      for (size_t k = 0; k < e.props.size(); ++k) {
        const Prop& p = e.props[k];
        if (p.count) {
          if (!skip_prop(p)) return false;
          continue;
        }
        double v;
        if (!src_.scalar(p.value, v, err_)) return false;
        switch (slots[k]) {
          case Slot::X: pos[0] = static_cast<float>(v); break;
          case Slot::Y: pos[1] = static_cast<float>(v); break;
          case Slot::Z: pos[2] = static_cast<float>(v); break;
          case Slot::Nx: nrm[0] = static_cast<float>(v); break;
          case Slot::Ny: nrm[1] = static_cast<float>(v); break;
          case Slot::Nz: nrm[2] = static_cast<float>(v); break;
          // Float colours are taken as 0 to 1 and integer ones as 0 to 255: a float 0.5 becomes
          // 127.5 and rounds to 128, while a uchar 200 stays 200.
          case Slot::Red: col[0] = detail::to_byte(p.value.is_float() ? v * 255.0 : v); break;
          case Slot::Green: col[1] = detail::to_byte(p.value.is_float() ? v * 255.0 : v); break;
          case Slot::Blue: col[2] = detail::to_byte(p.value.is_float() ? v * 255.0 : v); break;
          case Slot::Alpha: col[3] = detail::to_byte(p.value.is_float() ? v * 255.0 : v); break;
          case Slot::Other: break;
        }
      }
      if (!std::isfinite(pos[0]) || !std::isfinite(pos[1]) || !std::isfinite(pos[2])) {
        err_ = "non-finite vertex coordinate";
        return false;
      }
      verts.push_back(pos);
      if (want_normals) normals.push_back(nrm);
      if (want_colors) colors.push_back(col);
    }
    // A second vertex element replaces the first entirely. The resets keep normals or colours of
    // the earlier one from staying next to vertices they don't belong to.
    mesh_.vertices = std::move(verts);
    mesh_.normals.reset();
    mesh_.vertex_colors.reset();
    if (want_normals) mesh_.normals = std::move(normals);
    if (want_colors) mesh_.vertex_colors = std::move(colors);
    return true;
  }

  bool read_index(Ty t, uint32_t& out) {
    double v;
    if (!src_.scalar(t, v, err_)) return false;
    // The range is tested before the cast, which would be undefined for values outside uint32_t.
    // NaN fails the first comparison, and -1 or 2.5 are refused as well.
    if (!(v >= 0 && v <= 4294967295.0) || v != std::floor(v)) {
      err_ = "invalid vertex index";
      return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
  }

  // Uses the first property named vertex_indices or vertex_index and skips the others. Polygons
  // are split into triangles, so mesh_.faces can hold more entries than the element declares.
  bool read_faces(const Element& e, bool ascii) {
    size_t list = e.props.size();
    for (size_t k = 0; k < e.props.size(); ++k)
      if (e.props[k].name == "vertex_indices" || e.props[k].name == "vertex_index") {
        list = k;
        break;
      }
    // An element with zero faces may lack the list, as there is nothing to read from it.
    if (list == e.props.size() || !e.props[list].count) {
      if (e.count == 0) return true;
      err_ = "face element lacks a vertex_indices list";
      return false;
    }
    const Prop& lp = e.props[list];
    std::vector<Face> faces;
    faces.reserve(reserve_for(e, ascii));
    for (uint64_t i = 0; i < e.count; ++i)
      for (size_t k = 0; k < e.props.size(); ++k) {
        if (k != list) {
          if (!skip_prop(e.props[k])) return false;
          continue;
        }
        double len;
        if (!src_.scalar(*lp.count, len, err_)) return false;
        auto n = whole_count(len);
        // From here on at least three indices follow: two are read ahead of the loop, and the loop
        // runs at least once.
        if (!n || *n < 3) {
          err_ = "face with fewer than 3 vertices";
          return false;
        }
        uint32_t c0, prev, cur;
        if (!read_index(lp.value, c0) || !read_index(lp.value, prev)) return false;
        for (uint64_t j = 2; j < *n; ++j) {
          if (!read_index(lp.value, cur)) return false;
          // Fans out from the first corner: the polygon 4 5 6 7 8 gives (4,5,6), (4,6,7) and
          // (4,7,8), so n corners make n - 2 triangles in the same winding.
          faces.push_back(Face{c0, prev, cur});
          prev = cur;
        }
      }
    mesh_.faces = std::move(faces);
    return true;
  }

  Src src_;
  size_t body_len_;
  std::string err_;
  TriMesh mesh_;
};

// Returns acc + a * b. After an overflow the result is a wrapped value, so the flag must be tested
// before it is used. The flag is never cleared here, so one test after a series of calls is
// enough.
uint64_t sat_mul_add(uint64_t acc, uint64_t a, uint64_t b, bool& overflow) {
  uint64_t p;
  if (__builtin_mul_overflow(a, b, &p) || __builtin_add_overflow(acc, p, &acc)) overflow = true;
  return acc;
}

}  // namespace

MeshResult<TriMesh> read(std::span<const uint8_t> bytes) {
  auto header = parse_header(bytes);
  if (!header) return std::unexpected(header.error());
  const Header& h = *header;
  const std::span<const uint8_t> body = bytes.subspan(h.body_start);
  const bool ascii = h.format == BodyFormat::Ascii;
  // Checked once for the whole body, so tokens quoted in later messages such as "bad number" are
  // valid text.
  if (ascii && !detail::is_utf8(detail::as_text(body))) return std::unexpected(fail("ASCII body is not UTF-8"));
  bool overflow = false;
  // Lower bound for the body size: one byte per value for ASCII, the fixed widths for binary, with
  // lists counted as empty.
  uint64_t need = 0;
  for (const Element& e : h.elements) {
    uint64_t item = 0;
    if (ascii)
      item = e.props.size();
    else
      for (const Prop& p : e.props) item += p.count ? p.count->size() : p.value.size();
    need = sat_mul_add(need, e.count, item, overflow);
  }
  // Rejects impossible counts before anything is allocated: 1000 vertices of three floats need
  // 12000 bytes, so a 500-byte binary body fails here. A longer body is accepted.
  if (overflow || need > body.size())
    return std::unexpected(
        fail(fmt::format("element counts need more data than the {} bytes of the body", body.size())));
  if (h.elements.empty()) return std::unexpected(fail("no vertex element"));
  switch (h.format) {
    // The format is resolved here into a separate BodyReader type, so the loops over the values
    // don't test the byte order.
    case BodyFormat::Ascii: return BodyReader(AsciiSrc(detail::as_text(body)), body.size()).run(h, true);
    case BodyFormat::BinaryLe: return BodyReader(BinarySrc<false>(body), body.size()).run(h, false);
    case BodyFormat::BinaryBe: return BodyReader(BinarySrc<true>(body), body.size()).run(h, false);
  }
  return std::unexpected(fail("no vertex element"));
}

// Header and records must agree in order: position, then normals, then colours. A property added
// to the header needs its bytes added to rec and to the vertex loop.
MeshResult<void> write(ByteSink& sink, const TriMesh& mesh) {
  detail::BlockWriter out(sink);
  const bool normals = mesh.normals.has_value(), colors = mesh.vertex_colors.has_value();
  out.append(vertex_header_lines(mesh.vertices.size(), normals));
  if (colors)
    out.append("property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n");
  out.append(fmt::format("element face {}\nproperty list uchar int vertex_indices\nend_header\n", mesh.faces.size()));
  // Bytes per vertex: 12 for the position, 12 for a normal, 4 for RGBA, so between 12 and 28.
  const size_t rec = 12 + (normals ? 12 : 0) + (colors ? 4 : 0);
  for (size_t i = 0; i < mesh.vertices.size(); ++i) {
    uint8_t* p = out.room(rec);
    for (int k = 0; k < 3; ++k) detail::store_le<float>(p + 4 * k, mesh.vertices[i][k]);
    p += 12;
    if (normals) {
      for (int k = 0; k < 3; ++k) detail::store_le<float>(p + 4 * k, (*mesh.normals)[i][k]);
      p += 12;
    }
    if (colors) std::memcpy(p, (*mesh.vertex_colors)[i].data(), 4);
  }
  for (const Face& f : mesh.faces) {
    // One length byte plus three 4-byte indices, at offsets 1, 5 and 9.
    uint8_t* p = out.room(13);
    p[0] = 3;
    for (int k = 0; k < 3; ++k) detail::store_le<uint32_t>(p + 1 + 4 * k, f[k]);
  }
  return out.finish();
}

// Stops before the colours because the callers differ there: meshes add RGBA, clouds RGB. Both
// write their records by hand to match these lines, so a change here has to be made in both loops.
std::string vertex_header_lines(uint64_t count, bool normals) {
  std::string s = fmt::format(
      "ply\nformat binary_little_endian 1.0\ncomment qv-mesh\nelement vertex {}\n"
      "property float x\nproperty float y\nproperty float z\n",
      count);
  if (normals) s += "property float nx\nproperty float ny\nproperty float nz\n";
  return s;
}

}  // namespace qv_mesh::io::ply
