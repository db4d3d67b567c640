/*
 * Turns a mesh into a compact binary blob and back. The layout is a fixed header, a table of
 * attribute kinds, the vertices, the faces, then one array per table entry in table order, all
 * little-endian. Encoding computes the exact size first and then fills the buffer with an
 * advancing pointer, so the size sum and the writes must stay in step. Decoding moves a checked
 * cursor through the same order, returns the first error it meets, and ends by running the mesh's
 * own consistency check.
 */
#include "qv_mesh/qvm.hpp"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace qv_mesh::qvm {

namespace {

constexpr uint32_t kVersion = 1;
// Four magic bytes plus four 32-bit words: version, vertex count, face count and attribute count.
constexpr size_t kHeader = 20;

// Writes into a buffer sized up front for the whole blob.
struct Writer {
  // Next byte to write. There is no bounds test, so the buffer must already have room for
  // everything written.
  uint8_t* p;
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) *p++ = uint8_t(v >> (8 * i));
  }
  template <class T>
  void array(const T* data, size_t count) {
    // Plain 16/32-bit lanes: copy as is on little-endian hosts.
    static_assert(sizeof(T) % 2 == 0);
    const size_t n = count * sizeof(T);
    if constexpr (std::endian::native == std::endian::little) {
      if (n) std::memcpy(p, data, n);
      p += n;
    } else {
      write_swapped(reinterpret_cast<const uint8_t*>(data), n, lane_of<T>());
    }
  }
  template <class T>
  static constexpr size_t lane_of() {
    // Vec3f and Face are made of 32-bit parts, so their bytes are swapped in fours and not across
    // the whole element.
    if constexpr (std::is_same_v<T, uint16_t>) return 2;
    else return 4;
  }
  // Reverses the bytes within each lane: 01 02 03 04 in memory is written as 04 03 02 01.
  void write_swapped(const uint8_t* src, size_t n, size_t lane) {
    for (size_t i = 0; i < n; i += lane)
      for (size_t k = 0; k < lane; ++k) p[i + k] = src[i + lane - 1 - k];
    p += n;
  }
};

MeshError bad(std::string reason) { return MeshError::format_error("QVM1", std::move(reason)); }

// Cursor over the blob; every take is checked against what remains before
// anything is allocated.
struct Reader {
  const uint8_t* p;
  size_t left;

  // On failure the cursor stays where it was. The span points into the caller's blob, so it is
  // valid only as long as that memory.
  MeshResult<std::span<const uint8_t>> take(uint64_t n) {
    if (n > left) return std::unexpected(bad("truncated data"));
    std::span<const uint8_t> s(p, size_t(n));
    p += n;
    left -= size_t(n);
    return s;
  }
  MeshResult<uint32_t> u32() {
    auto s = take(4);
    if (!s) return std::unexpected(s.error());
    const uint8_t* b = s->data();
    // Built by shifts, so the result doesn't depend on host byte order: 14 00 00 00 in hex reads
    // as 20.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  template <class T>
  MeshResult<std::vector<T>> lanes(uint64_t count, size_t lane) {
    // Counts come from 32-bit fields and elements are at most 12 bytes, so the product can't
    // overflow 64 bits. Taking the bytes before creating the vector means a huge count in a short
    // blob fails without a huge allocation.
    auto s = take(count * sizeof(T));
    if (!s) return std::unexpected(s.error());
    std::vector<T> out(static_cast<size_t>(count));
    if (s->empty()) return out;
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(dst, s->data(), s->size());
    } else {
      for (size_t i = 0; i < s->size(); i += lane)
        for (size_t k = 0; k < lane; ++k) dst[i + k] = (*s)[i + lane - 1 - k];
    }
    return out;
  }
  MeshResult<std::vector<uint16_t>> u16s(uint64_t n) { return lanes<uint16_t>(n, 2); }
  MeshResult<std::vector<Vec3f>> vec3s(uint64_t n) { return lanes<Vec3f>(n, 4); }
  MeshResult<std::vector<Face>> faces(uint64_t n) { return lanes<Face>(n, 4); }
};

// Arrays are copied as raw memory, so padding in either type would change the format.
static_assert(sizeof(Vec3f) == 12 && sizeof(Face) == 12);

}  // namespace

MeshResult<std::vector<uint8_t>> try_encode(const TriMesh& m) {
  if (m.vertices.size() > UINT32_MAX)
    return std::unexpected(bad(fmt::format("{} vertices do not fit a 32-bit count", m.vertices.size())));
  if (m.faces.size() > UINT32_MAX)
    return std::unexpected(bad(fmt::format("{} faces do not fit a 32-bit count", m.faces.size())));

  uint32_t table[3];
  uint32_t attrs = 0;
  // decode insists on a strictly increasing table, so these lines must stay in ascending order of
  // the Attr values, and the arrays below must be written in the same order.
  if (m.normals) table[attrs++] = uint32_t(Attr::Normals);
  if (m.vertex_labels) table[attrs++] = uint32_t(Attr::VertexLabels);
  if (m.face_labels) table[attrs++] = uint32_t(Attr::FaceLabels);

  // Must match the writes below byte for byte. For 3 vertices, 1 face and normals: 20 + 4 + 36 +
  // 12 + 36 = 108.
  size_t size = kHeader + 4 * attrs + 12 * m.vertices.size() + 12 * m.faces.size();
  if (m.normals) size += 12 * m.normals->size();
  if (m.vertex_labels) size += 2 * m.vertex_labels->size();
  if (m.face_labels) size += 2 * m.face_labels->size();

  std::vector<uint8_t> out(size);
  Writer w{out.data()};
  std::memcpy(w.p, "QVM1", 4);
  w.p += 4;
  w.u32(kVersion);
  w.u32(uint32_t(m.vertices.size()));
  w.u32(uint32_t(m.faces.size()));
  w.u32(attrs);
  for (uint32_t i = 0; i < attrs; ++i) w.u32(table[i]);
  w.array(m.vertices.data(), m.vertices.size());
  w.array(m.faces.data(), m.faces.size());
  if (m.normals) w.array(m.normals->data(), m.normals->size());
  if (m.vertex_labels) w.array(m.vertex_labels->data(), m.vertex_labels->size());
  if (m.face_labels) w.array(m.face_labels->data(), m.face_labels->size());
  return out;
}

// For callers that treat failure as a programming error: a count beyond 32 bits prints the message
// and aborts. Use try_encode to handle it instead.
std::vector<uint8_t> encode(const TriMesh& mesh) {
  auto r = try_encode(mesh);
  if (!r) {
    std::fprintf(stderr, "qvm::encode: %s\n", r.error().message().c_str());
    std::abort();
  }
  return std::move(*r);
}

MeshResult<TriMesh> decode(std::span<const uint8_t> bytes) {
  Reader r{bytes.data(), bytes.size()};
  auto magic = r.take(4);
  if (!magic) return std::unexpected(magic.error());
  if (std::memcmp(magic->data(), "QVM1", 4) != 0) return std::unexpected(bad("bad magic"));
  auto version = r.u32();
  if (!version) return std::unexpected(version.error());
  if (*version != kVersion) return std::unexpected(bad(fmt::format("unsupported version {}", *version)));
  auto nv = r.u32();
  if (!nv) return std::unexpected(nv.error());
  auto nf = r.u32();
  if (!nf) return std::unexpected(nf.error());
  auto na = r.u32();
  if (!na) return std::unexpected(na.error());
  // Also keeps the reads below within table, which has three entries.
  if (*na >= 4) return std::unexpected(bad("too many attributes"));
  uint32_t table[3];
  for (uint32_t i = 0; i < *na; ++i) {
    auto k = r.u32();
    if (!k) return std::unexpected(k.error());
    table[i] = *k;
  }
  // Rules out duplicates as well as disorder, so no attribute is read twice. Writing i + 1 on the
  // left avoids unsigned wraparound when there are no attributes.
  for (uint32_t i = 0; i + 1 < *na; ++i)
    if (table[i] >= table[i + 1]) return std::unexpected(bad("attribute table not strictly increasing"));

  TriMesh m;
  auto verts = r.vec3s(*nv);
  if (!verts) return std::unexpected(verts.error());
  m.vertices = std::move(*verts);
  auto faces = r.faces(*nf);
  if (!faces) return std::unexpected(faces.error());
  m.faces = std::move(*faces);
  for (uint32_t i = 0; i < *na; ++i) {
    switch (table[i]) {
      case uint32_t(Attr::Normals): {
        auto n = r.vec3s(*nv);
        if (!n) return std::unexpected(n.error());
        m.normals = std::move(*n);
        break;
      }
      case uint32_t(Attr::VertexLabels): {
        auto l = r.u16s(*nv);
        if (!l) return std::unexpected(l.error());
        m.vertex_labels = std::move(*l);
        break;
      }
      case uint32_t(Attr::FaceLabels): {
        auto l = r.u16s(*nf);
        if (!l) return std::unexpected(l.error());
        m.face_labels = std::move(*l);
        break;
      }
      default:
        // An unknown kind can't be skipped, because the blob doesn't store the length of its
        // array.
        return std::unexpected(bad(fmt::format("unknown attribute kind {}", table[i])));
    }
  }
  if (r.left != 0) return std::unexpected(bad("trailing bytes"));
  // Array lengths already follow from the header counts; what this adds is that each face index is
  // below the vertex count.
  if (auto c = m.check(); !c) return std::unexpected(c.error());
  return m;
}

}  // namespace qv_mesh::qvm
