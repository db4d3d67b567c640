#include "qv_mesh/weld.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "qv_jobs/parallel.hpp"

namespace qv_mesh::io::weld {
namespace {

using Key = std::array<int64_t, 3>;

inline uint64_t hash_key(const Key& k) {
  uint64_t h = 0;
  for (int64_t c : k) h = (std::rotl(h, 5) ^ static_cast<uint64_t>(c)) * 0x517cc1b727220a95ull;
  return h;
}

inline int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

inline int64_t exact_component(float x) { return static_cast<int64_t>(std::bit_cast<uint32_t>(x + 0.0f)); }

// Welding in shards: corners are spread over shards by the top bits of their
// key's hash, each shard maps its keys to the first corner that carried them
// (in corner order) in a small table of its own, and vertices are numbered by
// a prefix count of those first corners. Each step depends only on the input,
// so the result is the same for any thread count and any shard count: vertex
// v is the v-th corner, in soup order, whose key no earlier corner had.
struct Entry {
  Key key;
  uint32_t rep;  // corner index plus one; 0 marks an empty entry
};

constexpr size_t kPiece = 1 << 16;

template <class KeyOf>
TriMesh weld_with(std::span<const Vec3f> c, KeyOf&& key_of) {
  const size_t tris = c.size() / 3;
  const size_t n = 3 * tris;
  TriMesh m;
  if (n == 0) return m;

  int shard_bits = 0;
  while (shard_bits < 10 && (n >> shard_bits) > 4096) ++shard_bits;
  const size_t shards = size_t{1} << shard_bits;
  const auto shard_of = [&](uint64_t h) { return shard_bits ? static_cast<size_t>(h >> (64 - shard_bits)) : 0; };

  // Per-piece shard counts.
  const size_t pieces = (n + kPiece - 1) / kPiece;
  std::vector<uint32_t> counts(pieces * shards, 0);
  qv_jobs::par_pieces(n, kPiece, [&](size_t b, size_t e) {
    uint32_t* cnt = &counts[(b / kPiece) * shards];
    for (size_t i = b; i < e; ++i) ++cnt[shard_of(hash_key(key_of(c[i])))];
  });
  // Offsets by shard, then piece: corners of a shard stay in corner order.
  std::vector<size_t> shard_begin(shards + 1, 0);
  {
    size_t at = 0;
    for (size_t s = 0; s < shards; ++s) {
      shard_begin[s] = at;
      for (size_t p = 0; p < pieces; ++p) {
        const uint32_t k = counts[p * shards + s];
        counts[p * shards + s] = static_cast<uint32_t>(at - shard_begin[s]);
        at += k;
      }
    }
    shard_begin[shards] = at;
  }
  // The corners copied into shard order, so that each shard reads one block.
  struct Item {
    Vec3f p;
    uint32_t i;
  };
  std::vector<Item> items(n);
  qv_jobs::par_pieces(n, kPiece, [&](size_t b, size_t e) {
    uint32_t* off = &counts[(b / kPiece) * shards];
    for (size_t i = b; i < e; ++i) {
      const size_t s = shard_of(hash_key(key_of(c[i])));
      items[shard_begin[s] + off[s]++] = Item{c[i], static_cast<uint32_t>(i)};
    }
  });

  // Each corner's representative: the first corner with its key. A table
  // serves a run of shards and is cleared through the slots each one used.
  std::vector<uint32_t> rep(n);
  qv_jobs::par_pieces(shards, 16, [&](size_t sb, size_t se) {
    std::vector<Entry> table;
    std::vector<uint32_t> used;
    for (size_t s = sb; s < se; ++s) {
      const size_t b = shard_begin[s], e = shard_begin[s + 1];
      size_t cap = 16;
      while (cap < 2 * (e - b)) cap *= 2;
      if (table.size() < cap) table.assign(cap, Entry{{}, 0});
      const int bits = std::countr_zero(cap);
      for (size_t j = b; j < e; ++j) {
        const uint32_t i = items[j].i;
        const Key k = key_of(items[j].p);
        size_t slot = static_cast<size_t>((hash_key(k) << shard_bits) >> (64 - bits));
        for (;;) {
          Entry& t = table[slot];
          if (t.rep == 0) {
            t.key = k;
            t.rep = i + 1;
            rep[i] = i;
            used.push_back(static_cast<uint32_t>(slot));
            break;
          }
          if (t.key[0] == k[0] && t.key[1] == k[1] && t.key[2] == k[2]) {
            rep[i] = t.rep - 1;
            break;
          }
          slot = (slot + 1) & (cap - 1);
        }
      }
      for (uint32_t u : used) table[u].rep = 0;
      used.clear();
    }
  });
  items = {};

  // Vertex numbers: a prefix count of first corners, in corner order.
  std::vector<uint32_t> firsts(pieces, 0);
  qv_jobs::par_pieces(n, kPiece, [&](size_t b, size_t e) {
    uint32_t k = 0;
    for (size_t i = b; i < e; ++i) k += rep[i] == i;
    firsts[b / kPiece] = k;
  });
  size_t total = 0;
  for (uint32_t& f : firsts) {
    const size_t k = f;
    f = static_cast<uint32_t>(total);
    total += k;
  }
  std::vector<uint32_t> vid(n);  // meaningful at first corners
  m.vertices.resize(total);
  m.faces.resize(tris);
  qv_jobs::par_pieces(n, kPiece, [&](size_t b, size_t e) {
    uint32_t v = firsts[b / kPiece];
    for (size_t i = b; i < e; ++i)
      if (rep[i] == i) {
        m.vertices[v] = c[i];
        vid[i] = v++;
      }
  });
  qv_jobs::par_for(tris, kPiece / 3, [&](size_t t) {
    m.faces[t] = Face{vid[rep[3 * t]], vid[rep[3 * t + 1]], vid[rep[3 * t + 2]]};
  });
  return m;
}

}  // namespace

TriMesh weld_soup(std::span<const Vec3f> corners, float tolerance) {
  double eps = 0.0;
  if (auto box = Aabb::from_points(corners)) {
    const float dx = box->max[0] - box->min[0], dy = box->max[1] - box->min[1], dz = box->max[2] - box->min[2];
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    eps = static_cast<double>(d) * static_cast<double>(tolerance);
  }
  if (eps > 0.0 && std::isfinite(eps)) {
    return weld_with(corners, [eps](const Vec3f& p) {
      return Key{saturate(std::round(double(p[0]) / eps)), saturate(std::round(double(p[1]) / eps)),
                 saturate(std::round(double(p[2]) / eps))};
    });
  }
  return weld_with(corners, [](const Vec3f& p) {
    return Key{exact_component(p[0]), exact_component(p[1]), exact_component(p[2])};
  });
}

}  // namespace qv_mesh::io::weld
