/*
 * Reads ASCII and binary STL into triangle meshes and writes the binary form. Both readers yield a
 * flat list of corners, three per triangle, which read() passes to weld_soup() with the caller's
 * tolerance to get an indexed mesh. Since a binary header may also begin with "solid", read()
 * trusts an exact size match first, then tries text, and falls back to binary if the text doesn't
 * parse.
 */
#include "qv_mesh/stl.hpp"

#include <cmath>

#include <fmt/format.h>

#include "detail.hpp"
#include "qv_mesh/weld.hpp"

namespace qv_mesh::io::stl {
namespace {

// 80 bytes of free text and a 4-byte triangle count.
constexpr size_t kHeader = 84;
// 12 bytes of normal, 36 of corners and 2 of attributes.
constexpr size_t kFacet = 50;
constexpr size_t kAsciiWindow = 512;

MeshError fail(std::string reason) { return MeshError::format_error("STL", std::move(reason)); }

// Only a is folded, so the second argument must already be lower case.
bool iequals_ascii(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Skips leading white space and looks for "solid" in any case, wholly within the first 512 bytes.
// It is only a hint: read_ascii() still has to succeed.
bool looks_ascii(std::string_view text) {
  const size_t window = std::min(text.size(), kAsciiWindow);
  size_t i = 0;
  while (i < window && detail::is_ascii_space(static_cast<unsigned char>(text[i]))) ++i;
  return i < window && i + 5 <= window && iequals_ascii(text.substr(i, 5), "solid");
}

// Collects vertex lines in order. Facet normals and the nesting of loops are not examined, only
// the keywords.
MeshResult<std::vector<Vec3f>> read_ascii(std::string_view text) {
  std::vector<Vec3f> soup;
  bool end_seen = false;
  uint64_t line_no = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    const std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    ++line_no;
    detail::Tokens tok(line);
    const std::string_view kw = tok.next();
    if (kw.empty()) continue;
    if (iequals_ascii(kw, "vertex")) {
      Vec3f p;
      for (int k = 0; k < 3; ++k) {
        auto v = detail::parse_f32(tok.next());
        if (!v) return std::unexpected(fail(fmt::format("line {}: bad vertex", line_no)));
        p[k] = *v;
      }
      soup.push_back(p);
    } else if (iequals_ascii(kw, "endsolid")) {
      end_seen = true;
    } else if (!(iequals_ascii(kw, "solid") || iequals_ascii(kw, "facet") || iequals_ascii(kw, "outer") ||
                 iequals_ascii(kw, "endloop") || iequals_ascii(kw, "endfacet"))) {
      // The text was not checked as UTF-8, so the keyword is repaired before it goes into a
      // message.
      std::string lower = detail::utf8_lossy(kw);
      for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      return std::unexpected(fail(fmt::format("line {}: unexpected keyword `{}`", line_no, lower)));
    }
  }
  if (soup.size() % 3 != 0) return std::unexpected(fail("vertex count is not a multiple of 3"));
  // An empty solid is valid if it is closed by endsolid.
  if (soup.empty() && !end_seen) return std::unexpected(fail("no facets found"));
  return soup;
}

}  // namespace

MeshResult<std::vector<Vec3f>> read_binary(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeader) return std::unexpected(fail("file too short to be an STL"));
  const uint64_t n = detail::load_le<uint32_t>(bytes.data() + 80);
  const uint64_t body = bytes.size() - kHeader;
  // Extra bytes after the last facet are accepted. The 64-bit product cannot overflow with a
  // 32-bit count.
  if (body < kFacet * n)
    return std::unexpected(fail(fmt::format("truncated binary STL: header announces {} triangles, data holds {}", n,
                                            body / kFacet)));
  std::vector<Vec3f> soup(3 * n);
  const uint8_t* p = bytes.data() + kHeader;
  bool finite = true;
  for (uint64_t i = 0; i < n; ++i, p += kFacet) {
    // Copies nine floats at once, which relies on three adjacent Vec3f being tightly packed.
    std::memcpy(&soup[3 * i], p + 12, 36);
    if constexpr (std::endian::native == std::endian::big)
      for (int k = 0; k < 9; ++k) soup[3 * i + k / 3][k % 3] = detail::load_le<float>(p + 12 + 4 * k);
    // A coordinate is finite exactly when its exponent bits are not all ones.
    for (int k = 0; k < 9; ++k) {
      uint32_t u;
      std::memcpy(&u, p + 12 + 4 * k, 4);
      if constexpr (std::endian::native == std::endian::big) u = std::byteswap(u);
      finite &= (u & 0x7f800000u) != 0x7f800000u;
    }
  }
  if (!finite) return std::unexpected(fail("non-finite vertex coordinate"));
  return soup;
}

MeshResult<TriMesh> read(std::span<const uint8_t> bytes, float weld_tolerance) {
  const size_t len = bytes.size();
  const auto weld = [&](const MeshResult<std::vector<Vec3f>>& soup) -> MeshResult<TriMesh> {
    if (!soup) return std::unexpected(soup.error());
    return weld::weld_soup(*soup, weld_tolerance);
  };
  if (len >= kHeader) {
    const uint64_t n = detail::load_le<uint32_t>(bytes.data() + 80);
    // Two triangles need 84 + 2 * 50 = 184 bytes. A file of exactly that size is read as binary
    // even if it starts with "solid".
    if (uint64_t(len) == kHeader + kFacet * n) return weld(read_binary(bytes));
  }
  if (len == 0) return std::unexpected(fail("file too short to be an STL"));
  const std::string_view text = detail::as_text(bytes);
  if (looks_ascii(text)) {
    auto ascii = read_ascii(text);
    if (ascii) return weld(ascii);
    if (len >= kHeader) {
      auto bin = read_binary(bytes);
      // An empty result is not accepted here, so that broken text is not passed off as an empty
      // mesh; the ASCII error is returned instead.
      if (bin && !bin->empty()) return weld(bin);
    }
    return std::unexpected(ascii.error());
  }
  if (len < kHeader) return std::unexpected(fail("file too short to be an STL"));
  return weld(read_binary(bytes));
}

MeshResult<void> write_binary(ByteSink& sink, const TriMesh& mesh) {
  detail::BlockWriter out(sink);
  uint8_t* h = out.room(kHeader);
  // Pads the text with spaces. The title doesn't begin with "solid", so looks_ascii() won't take
  // the output for text.
  std::memset(h, ' ', 80);
  constexpr std::string_view title = "Quorvex qv-mesh binary STL";
  std::memcpy(h, title.data(), title.size());
  detail::store_le<uint32_t>(h + 80, static_cast<uint32_t>(mesh.faces.size()));
  for (size_t f = 0; f < mesh.faces.size(); ++f) {
    uint8_t* p = out.room(kFacet);
    const Vec3f n = mesh.face_normal(f);
    for (int k = 0; k < 3; ++k) detail::store_le<float>(p + 4 * k, n[k]);
    for (int c = 0; c < 3; ++c) {
      const Vec3f& v = mesh.vertices[mesh.faces[f][c]];
      // Corner c starts at 12 + 12 * c, after the normal: offsets 12, 24 and 36.
      for (int k = 0; k < 3; ++k) detail::store_le<float>(p + 12 + 12 * c + 4 * k, v[k]);
    }
    p[48] = 0;
    p[49] = 0;
  }
  return out.finish();
}

}  // namespace qv_mesh::io::stl
