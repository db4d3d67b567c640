/*
 * Reads and writes the part of OBJ that covers positions, vertex colours and polygon faces.
 * Reading is one pass over the lines: it acts on v, f and o records, skips other keywords and
 * stops at the first bad record with its line number. Faces can refer only to vertices already
 * read. Writing sends text through a block writer, whose errors surface at the end.
 */
#include "qv_mesh/obj.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "detail.hpp"
#include "qv_base/numtext.hpp"

namespace qv_mesh::io::obj {
namespace {

MeshError fail(std::string reason) { return MeshError::format_error("OBJ", std::move(reason)); }

// An optional "+" or "-" followed by one or more digits, within 64 bits.
std::optional<int64_t> parse_index(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t mag = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before the multiplication, so mag * 10 + d can't wrap around.
    if (mag > (UINT64_MAX - d) / 10) return std::nullopt;
    mag = mag * 10 + d;
  }
  if (neg) {
    // The magnitude of INT64_MIN is one above INT64_MAX, so it can't be cast and negated like the
    // others and is returned directly.
    if (mag > uint64_t(INT64_MAX) + 1) return std::nullopt;
    return mag == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(mag);
  }
  if (mag > uint64_t(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(mag);
}

// Clamping first keeps the cast in range; 0.5 gives 127.5, which rounds to 128. The reader passes
// only values from parse_f32, which rejects NaN.
uint8_t color_byte(float v) {
  const float c = std::min(std::max(v, 0.0f), 1.0f) * 255.0f;
  return static_cast<uint8_t>(std::round(c));
}

// num_plain's text, taking the standard shortest form where both agree: below
// 2^24 a float's shortest fixed form has the same digits as num_plain's;
// exponent forms, larger values and non-finite ones go to num_plain.
void append_num(detail::BlockWriter& out, float v) {
  if (std::fabs(v) < 16777216.0f) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    const std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
    if (s.find('e') == std::string_view::npos) {
      out.append(s);
      return;
    }
  }
  out.append(qv_base::num_plain(v));
}

}  // namespace

MeshResult<std::pair<TriMesh, uint64_t>> read_counted(std::span<const uint8_t> bytes) {
  const std::string_view text = detail::as_text(bytes);
  TriMesh mesh;
  std::vector<Rgba> colors;  // filled once the first colour appears
  bool has_colors = false;
  uint64_t objects = 0;
  bool object_has_faces = false;
  std::vector<uint32_t> poly;
  uint64_t line_no = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    // A last line without a line feed is still read; pos then lies past the end and the loop
    // stops.
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    ++line_no;
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    // Lines ending in carriage return and line feed need no extra step, as Tokens treats the
    // carriage return as space.
    detail::Tokens tok(line);
    const std::string_view kw = tok.next();
    // Skips blank lines and longer keywords such as vn, vt and usemtl.
    if (kw.size() != 1) continue;
    if (kw[0] == 'v') {
      Vec3f p;
      for (int k = 0; k < 3; ++k) {
        auto v = detail::parse_f32(tok.next());
        if (!v) return std::unexpected(fail(fmt::format("line {}: bad number", line_no)));
        p[k] = *v;
      }
      mesh.vertices.push_back(p);
      const std::string_view r = tok.next(), g = tok.next(), b = tok.next();
      // A colour needs three more tokens, so one or two extra values, such as a weight, are
      // ignored without being parsed.
      if (!b.empty()) {
        std::array<float, 3> rgb;
        const std::string_view parts[3] = {r, g, b};
        for (int k = 0; k < 3; ++k) {
          auto v = detail::parse_f32(parts[k]);
          if (!v) return std::unexpected(fail(fmt::format("line {}: bad number", line_no)));
          rgb[k] = *v;
        }
        if (!has_colors) {
          has_colors = true;
          // The current vertex is already stored, hence the minus one. If the fifth vertex is the
          // first with a colour, the four before it become white.
          colors.assign(mesh.vertices.size() - 1, Rgba{255, 255, 255, 255});
        }
        colors.push_back(Rgba{color_byte(rgb[0]), color_byte(rgb[1]), color_byte(rgb[2]), 255});
      } else if (has_colors) {
        colors.push_back(Rgba{255, 255, 255, 255});
      }
    } else if (kw[0] == 'f') {
      // Objects count at their first face: the records f, o, o, f give 2, as the empty object adds
      // nothing and faces before any o form one.
      if (!object_has_faces) ++objects;
      poly.clear();
      const uint64_t count = mesh.vertices.size();
      for (std::string_view t = tok.next(); !t.empty(); t = tok.next()) {
        // Keeps the position index, so 5/2/7 gives 5; texture and normal indices are dropped.
        const std::string_view idx_text = t.substr(0, t.find('/'));
        auto v = parse_index(idx_text);
        if (!v)
          return std::unexpected(fail(fmt::format("line {}: bad face index `{}`", line_no, detail::utf8_lossy(t))));
        // Becomes zero-based: with 10 vertices so far, 3 gives 2 and -1 gives 9, while -11 gives
        // -1 and is refused. Zero keeps the initial -1.
        int64_t idx = -1;
        if (*v > 0)
          idx = *v - 1;
        else if (*v < 0)
          idx = static_cast<int64_t>(count) + *v;
        if (*v == 0 || idx < 0 || uint64_t(idx) >= count || uint64_t(idx) > UINT32_MAX)
          return std::unexpected(
              fail(fmt::format("line {}: face index {} out of range (vertices: {})", line_no, *v, count)));
        poly.push_back(static_cast<uint32_t>(idx));
      }
      if (poly.size() < 3)
        return std::unexpected(fail(fmt::format("line {}: face with fewer than 3 vertices", line_no)));
      // Fans out from the first corner and keeps the winding: corners 0 1 2 3 give {0, 1, 2} and
      // {0, 2, 3}.
      for (size_t i = 2; i < poly.size(); ++i) mesh.faces.push_back(Face{poly[0], poly[i - 1], poly[i]});
      object_has_faces = true;
    } else if (kw[0] == 'o') {
      object_has_faces = false;
    }
  }
  if (has_colors) mesh.vertex_colors = std::move(colors);
  return std::pair{std::move(mesh), objects};
}

MeshResult<TriMesh> read(std::span<const uint8_t> bytes) {
  auto r = read_counted(bytes);
  if (!r) return std::unexpected(r.error());
  return std::move(r->first);
}

MeshResult<void> write(ByteSink& sink, const TriMesh& mesh) {
  detail::BlockWriter out(sink);
  out.append("# qv-mesh OBJ\n");
  // Colours are looked up by vertex index below, so they need one entry per vertex.
  const bool colored = mesh.vertex_colors.has_value();
  for (size_t i = 0; i < mesh.vertices.size(); ++i) {
    out.append('v');
    for (float c : mesh.vertices[i]) {
      out.append(' ');
      append_num(out, c);
    }
    if (colored)
      for (int k = 0; k < 3; ++k) {
        out.append(' ');
        // Byte 128 is written as about 0.50196, which color_byte turns back into 128. Alpha is not
        // written and reads back as 255.
        append_num(out, static_cast<float>((*mesh.vertex_colors)[i][k]) / 255.0f);
      }
    out.append('\n');
  }
  char buf[32];
  for (const Face& f : mesh.faces) {
    out.append('f');
    for (uint32_t idx : f) {
      out.append(' ');
      // OBJ indices start at one; widening first keeps the largest 32-bit index from wrapping to
      // zero.
      auto r = std::to_chars(buf, buf + sizeof buf, uint64_t(idx) + 1);
      out.append(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
    }
    out.append('\n');
  }
  // Needed to send the last partial block, and the only place where a sink error shows, as append
  // returns nothing.
  return out.finish();
}

}  // namespace qv_mesh::io::obj
