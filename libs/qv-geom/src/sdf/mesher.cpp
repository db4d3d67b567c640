#include "qv_geom/sdf/mesher.hpp"

#include <algorithm>
#include <array>
#include <bit>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "common.hpp"
#include "qv_jobs/parallel.hpp"

namespace qv_geom::sdf::mesher {

namespace {

using detail::fmax2;
using detail::fmin2;

// Edges of a cell: start corner and axis.
constexpr int kEdgeStart[12] = {0, 2, 4, 6, 0, 1, 4, 5, 0, 1, 2, 3};
constexpr int kEdgeAxis[12] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2};
// Faces: corners counter-clockwise seen from outside, edge k joins corner k and k + 1.
constexpr int kFaceCorners[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4},
                                    {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
constexpr int kFaceEdges[6][4] = {{8, 6, 10, 4}, {5, 11, 7, 9}, {0, 9, 2, 8},
                                  {10, 3, 11, 1}, {4, 1, 5, 0}, {2, 7, 3, 6}};
constexpr uint8_t kEdgeFaces[12] = {20, 24, 36, 40, 17, 18, 33, 34, 5, 6, 9, 10};

constexpr uint32_t kExtraBit = 0x80000000u;

inline bool inside(float v) { return v < 0.0f; }
inline int cube_at(int x, int y, int z) { return x + 9 * y + 81 * z; }

inline float crossing_t(float u, float w) {
  float t = u / (u - w);
  t = fmax2(0.001f, t);
  return fmin2(0.999f, t);
}

// The links between the crossed edges of a cell's faces, from the corners'
// inside bits: on a face with one crossing out, the edge it leaves by leads
// to the edge it enters by. Faces with two crossings out (a saddle) depend
// on the corner values; they are left unlinked and returned as a bit set.
int link_faces(int mask, int next[12]) {
  std::fill(next, next + 12, -1);
  int saddles = 0;
  for (int f = 0; f < 6; ++f) {
    const int* fc = kFaceCorners[f];
    const int* fe = kFaceEdges[f];
    int leaving = -1, nl = 0, entering = -1;
    for (int k = 0; k < 4; ++k) {
      const bool a = (mask >> fc[k]) & 1, bb = (mask >> fc[(k + 1) & 3]) & 1;
      if (a && !bb) {
        leaving = k;
        ++nl;
      } else if (!a && bb) {
        entering = k;
      }
    }
    if (nl == 1) next[fe[leaving]] = fe[entering];
    else if (nl == 2) saddles |= 1 << f;
  }
  return saddles;
}

// Calls loop(edges, n) for each closed run of linked edges of at least
// three, in the order of their lowest start edge.
template <class Loop>
void trace_loops(const int next[12], Loop&& loop) {
  bool visited[12] = {};
  for (int s = 0; s < 12; ++s) {
    if (next[s] < 0 || visited[s]) continue;
    int edges[12];
    int n = 0;
    int e = s;
    while (true) {
      visited[e] = true;
      edges[n++] = e;
      const int nx = next[e];
      if (nx < 0 || nx == s || n == 12) break;
      e = nx;
    }
    if (n >= 3) loop(edges, n);
  }
}

// Per corner sign pattern without a saddle face, its loops, traced once.
struct CellLoops {
  bool saddle = false;
  uint8_t count = 0;
  uint8_t size[4] = {};
  uint8_t edges[4][12] = {};
};

const std::array<CellLoops, 256>& cell_loops() {
  static const std::array<CellLoops, 256> table = [] {
    std::array<CellLoops, 256> t{};
    for (int mask = 0; mask < 256; ++mask) {
      int next[12];
      CellLoops& c = t[size_t(mask)];
      if (link_faces(mask, next) != 0) {
        c.saddle = true;
        continue;
      }
      trace_loops(next, [&](const int* edges, int n) {
        // Twelve edges hold at most four loops of three.
        if (c.count == 4) {
          c.saddle = true;
          return;
        }
        c.size[c.count] = uint8_t(n);
        for (int i = 0; i < n; ++i) c.edges[c.count][i] = uint8_t(edges[i]);
        ++c.count;
      });
    }
    return t;
  }();
  return table;
}

// Bit x of rows[y + 9 * z]: whether the sample (x, y, z) of a cube lies
// inside. Crossed edges and mixed cells come out of these rows by bit
// operations, so the scans visit only them.
using Rows = std::array<uint32_t, 81>;
Rows inside_rows(const Cube& c) {
  Rows rows;
  for (int r = 0; r < 81; ++r) {
    const float* v = c.data() + 9 * r;
    uint32_t bits = 0;
    for (int x = 0; x < 9; ++x) bits |= uint32_t(inside(v[x])) << x;
    rows[size_t(r)] = bits;
  }
  return rows;
}

// A crossed block's share of the mesh: the vertices on the edges it owns
// (codes ascending) and the triangles of its cells. A triangle corner is an
// index into `vertices`, an extra vertex (kExtraBit) or an edge an upper
// neighbour owns (kUpperBit), resolved once every block's edges are known.
struct Block {
  std::vector<uint16_t> edges;
  std::vector<Vec3f> vertices;
  std::vector<Face> triangles;
  std::vector<Vec3f> extra;
  std::array<uint32_t, 7> upper{};  // list positions of the neighbours (d + 1), or kNoBlock
};

constexpr uint32_t kUpperBit = 0x40000000u;
constexpr uint32_t kNoBlock = 0xFFFFFFFFu;

}  // namespace

std::optional<Cube> gather(const Store& store, float band, float level, const IVec3& block) {
  // The eight blocks the cube reads: stored values, or an unstored block's
  // one value.
  const float* vals[8];
  float fill[8];
  for (int n = 0; n < 8; ++n) {
    const IVec3 b{block[0] + (n & 1), block[1] + ((n >> 1) & 1), block[2] + ((n >> 2) & 1)};
    const uint32_t* num = store.find(b);
    vals[n] = num ? store.block_values(*num) : nullptr;
    fill[n] = num ? 0.0f : (store.is_tile(b) ? -band : band) - level;
  }
  // Crossed when some sample lies inside and not all do. Most blocks of the
  // list lie on one side, so the signs are read from the sources and only a
  // crossed block's cube is filled.
  bool some = false, all = true;
  for (int n = 0; n < 8; ++n) {
    const int dx = n & 1, dy = (n >> 1) & 1, dz = (n >> 2) & 1;
    const int x0 = dx ? 8 : 0, x1 = dx ? 9 : 8;
    const int y0 = dy ? 8 : 0, y1 = dy ? 9 : 8;
    const int z0 = dz ? 8 : 0, z1 = dz ? 9 : 8;
    if (!vals[n]) {
      some = some || inside(fill[n]);
      all = all && inside(fill[n]);
      continue;
    }
    if (n == 0) {
#if defined(__SSE2__)
      const __m128 zero = _mm_setzero_ps(), lv = _mm_set1_ps(level);
      __m128 any_in = zero, every_in = _mm_cmpeq_ps(zero, zero);
      for (int q = 0; q < 128; ++q) {
        const __m128 in = _mm_cmplt_ps(_mm_sub_ps(_mm_loadu_ps(vals[0] + 4 * q), lv), zero);
        any_in = _mm_or_ps(any_in, in);
        every_in = _mm_and_ps(every_in, in);
      }
      some = some || _mm_movemask_ps(any_in) != 0;
      all = all && _mm_movemask_ps(every_in) == 0xF;
#else
      for (int i = 0; i < 512; ++i) {
        const bool in = inside(vals[0][i] - level);
        some = some || in;
        all = all && in;
      }
#endif
    } else {
      for (int z = z0; z < z1; ++z)
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) {
            const bool in = inside(vals[n][(x & 7) + 8 * (y & 7) + 64 * (z & 7)] - level);
            some = some || in;
            all = all && in;
          }
    }
    if (some && !all) break;
  }
  if (!some || all) return std::nullopt;

  Cube cube;
  for (int n = 0; n < 8; ++n) {
    const int dx = n & 1, dy = (n >> 1) & 1, dz = (n >> 2) & 1;
    const int x0 = dx ? 8 : 0, x1 = dx ? 9 : 8;
    const int y0 = dy ? 8 : 0, y1 = dy ? 9 : 8;
    const int z0 = dz ? 8 : 0, z1 = dz ? 9 : 8;
    if (const float* v = vals[n]) {
      if (n == 0) {
        // The block's own samples, in rows of eight the compiler can widen.
        for (int z = 0; z < 8; ++z)
          for (int y = 0; y < 8; ++y) {
            float* dst = cube.data() + cube_at(0, y, z);
            const float* src = v + 8 * y + 64 * z;
            for (int x = 0; x < 8; ++x) dst[x] = src[x] - level;
          }
        continue;
      }
      for (int z = z0; z < z1; ++z)
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) cube[cube_at(x, y, z)] = v[(x & 7) + 8 * (y & 7) + 64 * (z & 7)] - level;
    } else {
      for (int z = z0; z < z1; ++z)
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) cube[cube_at(x, y, z)] = fill[n];
    }
  }
  return cube;
}

Extraction extract_by_block(const Store& store, float band, const Vec3f& origin, float voxel_size,
                            float level) {
  // Blocks whose cells can touch a stored block: each stored block and its
  // seven lower neighbours.
  std::vector<IVec3> list;
  list.reserve(store.blocks.size() * 8);
  for (const IVec3& b : store.blocks)
    for (int n = 0; n < 8; ++n) {
      const IVec3 c{b[0] - (n & 1), b[1] - ((n >> 1) & 1), b[2] - ((n >> 2) & 1)};
      if (block_in_range(c)) list.push_back(c);
    }
  sort_keys(list);
  KeyMap map(list.size());
  for (size_t i = 0; i < list.size(); ++i) map.insert(pack(list[i]), uint32_t(i));

  // One pass while each cube is in cache: the block owns the crossed edges
  // starting in it, and every crossed edge of its cells that ends on an upper
  // face is owned by that upper neighbour if the list holds it (the
  // neighbour's cube has the same samples there, so it is crossed and finds
  // the same edge). A loop with an edge no block owns is left out.
  const std::array<CellLoops, 256>& loops = cell_loops();
  std::vector<Block> blocks = qv_jobs::par_map(list.size(), 1, [&](size_t n) {
    Block o;
    const IVec3 b = list[n];
    auto cube = gather(store, band, level, b);
    if (!cube) return o;
    const Cube& c = *cube;
    const Rows rows = inside_rows(c);

    constexpr uint16_t kNoEdge = 0xFFFFu;
    uint16_t own_edge[3 * 512];
    std::fill(std::begin(own_edge), std::end(own_edge), kNoEdge);
    for (int z = 0; z < 8; ++z)
      for (int y = 0; y < 8; ++y) {
        const uint32_t r = rows[size_t(y + 9 * z)];
        // Crossed edges from (x, y, z) along x, y and z.
        const uint32_t cross[3] = {(r ^ (r >> 1)) & 0xFFu, (r ^ rows[size_t(y + 1 + 9 * z)]) & 0xFFu,
                                   (r ^ rows[size_t(y + 9 * (z + 1))]) & 0xFFu};
        for (uint32_t any = cross[0] | cross[1] | cross[2]; any != 0; any &= any - 1) {
          const int x = std::countr_zero(any);
          const float u = c[cube_at(x, y, z)];
          const float ws[3] = {c[cube_at(x + 1, y, z)], c[cube_at(x, y + 1, z)],
                               c[cube_at(x, y, z + 1)]};
          for (int a = 0; a < 3; ++a) {
            const float w = ws[a];
            if (!((cross[a] >> x) & 1u)) continue;
            const float t = crossing_t(u, w);
            const int local[3] = {x, y, z};
            Vec3f p;
            for (int k = 0; k < 3; ++k) {
              const float base = float(8 * b[k] + local[k]);
              p[k] = (k == a ? base + t : base) * voxel_size + origin[k];
            }
            const uint16_t code = uint16_t(3 * (x + 8 * y + 64 * z) + a);
            own_edge[code] = uint16_t(o.edges.size());
            o.edges.push_back(code);
            o.vertices.push_back(p);
          }
        }
      }
    for (int d = 0; d < 7; ++d) {
      const int m = d + 1;
      const IVec3 nb{b[0] + (m & 1), b[1] + ((m >> 1) & 1), b[2] + ((m >> 2) & 1)};
      const uint32_t* at = block_in_range(nb) ? map.find(pack(nb)) : nullptr;
      o.upper[size_t(d)] = at ? *at : kNoBlock;
    }

    // The corner id of a cell edge, or kNoBlock when no block owns it.
    auto vertex_of = [&](int cx, int cy, int cz, int edge) -> uint32_t {
      const int s = kEdgeStart[edge];
      int v[3] = {cx + (s & 1), cy + ((s >> 1) & 1), cz + ((s >> 2) & 1)};
      int m = 0;
      for (int k = 0; k < 3; ++k)
        if (v[k] == 8) {
          m |= 1 << k;
          v[k] = 0;
        }
      const uint32_t code = uint32_t(3 * (v[0] + 8 * v[1] + 64 * v[2]) + kEdgeAxis[edge]);
      if (m == 0) return own_edge[code] == kNoEdge ? kNoBlock : own_edge[code];
      if (o.upper[size_t(m - 1)] == kNoBlock) return kNoBlock;
      return kUpperBit | uint32_t(m - 1) << 11 | code;
    };

    for (int z = 0; z < 8; ++z)
      for (int y = 0; y < 8; ++y) {
        // Cells with corners on both sides: not all inside, not all outside.
        const uint32_t r0 = rows[size_t(y + 9 * z)], r1 = rows[size_t(y + 1 + 9 * z)];
        const uint32_t r2 = rows[size_t(y + 9 * (z + 1))], r3 = rows[size_t(y + 1 + 9 * (z + 1))];
        const uint32_t all = r0 & r1 & r2 & r3, some = r0 | r1 | r2 | r3;
        const uint32_t mixed = ~((all & (all >> 1)) | ~(some | (some >> 1))) & 0xFFu;
        for (uint32_t cells = mixed; cells != 0; cells &= cells - 1) {
          const int x = std::countr_zero(cells);
          float cv[8];
          int mask = 0;
          for (int k = 0; k < 8; ++k) {
            cv[k] = c[cube_at(x + (k & 1), y + ((k >> 1) & 1), z + ((k >> 2) & 1))];
            if (inside(cv[k])) mask |= 1 << k;
          }

          // One loop of crossed edges becomes triangles. Forced inline: its
          // two call sites are hot and the call costs more than the copy.
          auto emit = [&](const int* loop, int n_edges) __attribute__((always_inline)) {
            uint32_t ids[12];
            for (int i = 0; i < n_edges; ++i) {
              ids[i] = vertex_of(x, y, z, loop[i]);
              if (ids[i] == kNoBlock) return;
            }

            const int ne = n_edges;
            // The crossings in cell coordinates, only where the shape of the
            // loop leaves the choice to them.
            auto point = [&](int i) __attribute__((always_inline)) {
              const int edge = loop[i];
              const int st = kEdgeStart[edge], ax = kEdgeAxis[edge];
              const float t = crossing_t(cv[st], cv[st + (1 << ax)]);
              Vec3f p{float(st & 1), float((st >> 1) & 1), float((st >> 2) & 1)};
              p[ax] += t;
              return p;
            };
            auto shares = [&](int i, int j) {
              return (kEdgeFaces[loop[i % ne]] & kEdgeFaces[loop[j % ne]]) != 0;
            };
            int apex = -1;
            if (ne == 3) {
              apex = 0;
            } else if (ne == 4) {
              const bool s02 = shares(0, 2), s13 = shares(1, 3);
              if (!s13 && s02) {
                apex = 1;
              } else if (!s13 && !s02) {
                auto d2 = [](const Vec3f& a, const Vec3f& q) {
                  const float dx = a[0] - q[0], dy = a[1] - q[1], dz = a[2] - q[2];
                  return dx * dx + dy * dy + dz * dz;
                };
                apex = d2(point(0), point(2)) > d2(point(1), point(3)) ? 1 : 0;
              } else if (s13 && !s02) {
                apex = 0;
              }
            } else {
              for (int g = 0; g < ne && apex < 0; ++g) {
                bool ok = true;
                for (int j = g + 2; j <= g + ne - 2 && ok; ++j)
                  if (shares(g, j)) ok = false;
                if (ok) apex = g;
              }
            }
            if (apex >= 0) {
              for (int k = 1; k <= ne - 2; ++k)
                o.triangles.push_back(
                    {ids[apex], ids[(apex + k + 1) % ne], ids[(apex + k) % ne]});
            } else {
              Vec3f mean{0.0f, 0.0f, 0.0f};
              for (int i = 0; i < ne; ++i) {
                const Vec3f p = point(i);
                for (int k = 0; k < 3; ++k) mean[k] += p[k];
              }
              const int cell[3] = {8 * b[0] + x, 8 * b[1] + y, 8 * b[2] + z};
              Vec3f w;
              for (int k = 0; k < 3; ++k)
                w[k] = (mean[k] / float(ne) + float(cell[k])) * voxel_size + origin[k];
              const uint32_t extra = uint32_t(o.extra.size()) | kExtraBit;
              o.extra.push_back(w);
              for (int l = 0; l + 1 < ne; ++l) o.triangles.push_back({extra, ids[l + 1], ids[l]});
              o.triangles.push_back({extra, ids[0], ids[ne - 1]});
            }
          };

          // Without a saddle face the loops follow from the signs alone.
          const CellLoops& known = loops[size_t(mask)];
          if (!known.saddle) {
            for (int l = 0; l < known.count; ++l) {
              int loop[12];
              for (int i = 0; i < known.size[l]; ++i) loop[i] = known.edges[l][i];
              emit(loop, known.size[l]);
            }
            continue;
          }
          int next[12];
          const int saddles = link_faces(mask, next);
          for (int f = 0; f < 6; ++f) {
            if (!((saddles >> f) & 1)) continue;
            const int* fc = kFaceCorners[f];
            const int* fe = kFaceEdges[f];
            float pin = 1.0f, pout = 1.0f;
            for (int k = 0; k < 4; ++k) {
              const float v = cv[fc[k]];
              if (inside(v)) pin *= v;
              else pout *= v;
            }
            // A NaN product joins the outside corners.
            const bool join_inside = pin > pout;
            for (int k = 0; k < 4; ++k) {
              // The two edges it leaves by.
              if (!(inside(cv[fc[k]]) && !inside(cv[fc[(k + 1) & 3]]))) continue;
              next[fe[k]] = join_inside ? fe[(k + 1) & 3] : fe[(k + 3) & 3];
            }
          }
          trace_loops(next, emit);
        }
      }
    return o;
  });

  std::vector<uint32_t> offset(list.size());
  size_t owned_total = 0;
  for (size_t n = 0; n < list.size(); ++n) {
    offset[n] = uint32_t(owned_total);
    owned_total += blocks[n].vertices.size();
  }

  // Assembly in block-list order; every block's place is known from prefix
  // sums, so the copies run in parallel with the same result.
  const size_t nb = list.size();
  std::vector<size_t> vbase(nb), tbase(nb);
  size_t nv = owned_total, nt = 0;
  for (size_t n = 0; n < nb; ++n) {
    vbase[n] = nv;
    tbase[n] = nt;
    nv += blocks[n].extra.size();
    nt += blocks[n].triangles.size();
  }
  std::vector<Vec3f> vertices(nv);
  std::vector<Face> triangles(nt);
  qv_jobs::par_for(nb, 16, [&](size_t n) {
    const Block& p = blocks[n];
    std::copy(p.vertices.begin(), p.vertices.end(), vertices.begin() + std::ptrdiff_t(offset[n]));
    const uint32_t base = uint32_t(vbase[n]);
    Face* out = triangles.data() + tbase[n];
    for (size_t t = 0; t < p.triangles.size(); ++t) {
      Face f = p.triangles[t];
      for (uint32_t& i : f) {
        if (i & kExtraBit) {
          i = (i & ~kExtraBit) + base;
        } else if (i & kUpperBit) {
          const uint32_t owner = p.upper[(i >> 11) & 7u];
          const auto& codes = blocks[owner].edges;
          const auto it = std::lower_bound(codes.begin(), codes.end(), uint16_t(i & 0x7FFu));
          i = offset[owner] + uint32_t(it - codes.begin());
        } else {
          i += offset[n];
        }
      }
      out[t] = f;
    }
    std::copy(p.extra.begin(), p.extra.end(), vertices.begin() + std::ptrdiff_t(vbase[n]));
  });
  tbase.push_back(nt);
  return {std::move(vertices), std::move(triangles), std::move(list), std::move(tbase)};
}

std::pair<std::vector<Vec3f>, std::vector<Face>> extract(const Store& store, float band,
                                                         const Vec3f& origin, float voxel_size,
                                                         float level) {
  Extraction e = extract_by_block(store, band, origin, voxel_size, level);
  return {std::move(e.vertices), std::move(e.triangles)};
}

}  // namespace qv_geom::sdf::mesher
