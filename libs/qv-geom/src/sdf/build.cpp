#include "qv_geom/sdf/build.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <numeric>
#include <tuple>

#include <fmt/format.h>

#include "bvh_bridge.hpp"
#include "common.hpp"
#include "qv_geom/sdf/ops.hpp"
#include "qv_jobs/parallel.hpp"

namespace qv_geom::sdf::build {

using detail::closest;
using detail::hit_distance;
using detail::hit_face;
using detail::hit_point;
using detail::hit_weight;
using detail::inside_value;
using detail::kInf;
using detail::kTiny;

namespace {

constexpr float kSqrt3 = 1.7320508f;

// Total order of f32 bit patterns: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline uint32_t total_key(float v) {
  const uint32_t b = std::bit_cast<uint32_t>(v);
  return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}

inline bool mask_bit(const flood::Mask& m, uint32_t s) { return (m[s >> 6] >> (s & 63)) & 1; }
inline void set_bit(flood::Mask& m, uint32_t s) { m[s >> 6] |= uint64_t{1} << (s & 63); }

}  // namespace

// ---------------------------------------------------------------- pseudo-normals

PseudoNormals::PseudoNormals(const TriMesh& mesh) : faces_(mesh.faces) {
  const auto& vs = mesh.vertices;
  const size_t nv = vs.size(), nf = mesh.faces.size();
  auto bits = [&](uint32_t i) {
    return std::tuple{std::bit_cast<uint32_t>(vs[i][0]), std::bit_cast<uint32_t>(vs[i][1]),
                      std::bit_cast<uint32_t>(vs[i][2])};
  };
  // Each vertex takes the smallest index at its exact position bits: one
  // pass in index order over an open-addressed table, whose first entry
  // for a position is that index.
  constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  size_t slots = 16;
  int shift = 60;
  while (slots < 2 * nv) slots *= 2, --shift;
  std::vector<uint32_t> table(slots, kEmpty);
  std::vector<uint32_t> rep(nv);
  for (uint32_t i = 0; i < nv; ++i) {
    const auto key = bits(i);
    const auto [x, y, z] = key;
    uint64_t h = (uint64_t(x) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(y) * 0xC2B2AE3D27D4EB4Full) ^
                 (uint64_t(z) * 0x165667B19E3779F9ull);
    size_t at = size_t(h >> shift);
    while (table[at] != kEmpty && bits(table[at]) != key) at = (at + 1) & (slots - 1);
    if (table[at] == kEmpty) table[at] = i;
    rep[i] = table[at];
  }

  Array<Face> welded(nf);
  qv_jobs::par_for(nf, 4096, [&](size_t f) {
    const Face& t = mesh.faces[f];
    welded[f] = {rep[t[0]], rep[t[1]], rep[t[2]]};
  });
  auto pos = [&](uint32_t i) {
    return std::array<double, 3>{double(vs[i][0]), double(vs[i][1]), double(vs[i][2])};
  };

  auto normal_of = [&](size_t f) {
    const auto p0 = pos(welded[f][0]), p1 = pos(welded[f][1]), p2 = pos(welded[f][2]);
    const double u[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const double w[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                         u[0] * w[1] - u[1] * w[0]};
    const double l2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    const double l = std::sqrt(l2);
    if (l2 > 0.0 && std::isfinite(l)) return Vec3f{float(n[0] / l), float(n[1] / l), float(n[2] / l)};
    return Vec3f{0.0f, 0.0f, 0.0f};
  };
  face_normals.resize(nf);
  qv_jobs::par_for(nf, 1024, [&](size_t f) { face_normals[f] = normal_of(f); });

  // The faces at each welded vertex, each once, in face order: the vertex's
  // sums run over its corners in face and then corner order, as one pass
  // over the faces would, and its edges are found without a global sort.
  auto once_at = [&](size_t f, int k) {
    const Face& t = welded[f];
    return (k == 0 || t[k] != t[0]) && (k < 2 || t[2] != t[1]);
  };
  // Counted and filled from all threads; each vertex's list is then sorted,
  // which gives face order whatever order the faces came in.
  std::vector<size_t> first(nv + 1, 0);
  qv_jobs::par_for(nf, 4096, [&](size_t f) {
    for (int k = 0; k < 3; ++k)
      if (once_at(f, k)) std::atomic_ref(first[welded[f][k] + 1]).fetch_add(1, std::memory_order_relaxed);
  });
  for (size_t v = 0; v < nv; ++v) first[v + 1] += first[v];
  Array<uint32_t> at(first[nv]);
  {
    std::vector<size_t> fill(first.begin(), first.end() - 1);
    qv_jobs::par_for(nf, 4096, [&](size_t f) {
      for (int k = 0; k < 3; ++k)
        if (once_at(f, k))
          at[std::atomic_ref(fill[welded[f][k]]).fetch_add(1, std::memory_order_relaxed)] = uint32_t(f);
    });
    qv_jobs::par_for(nv, 4096, [&](size_t v) {
      std::sort(at.begin() + ptrdiff_t(first[v]), at.begin() + ptrdiff_t(first[v + 1]));
    });
  }

  auto angle = [&](size_t f, int k) {
    const uint32_t t = welded[f][k], o = welded[f][(k + 1) % 3], h = welded[f][(k + 2) % 3];
    const auto pt = pos(t), po = pos(o), ph = pos(h);
    const double u[3] = {po[0] - pt[0], po[1] - pt[1], po[2] - pt[2]};
    const double w[3] = {ph[0] - pt[0], ph[1] - pt[1], ph[2] - pt[2]};
    const double uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
    const double ww = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
    double c = (u[0] * w[0] + u[1] * w[1] + u[2] * w[2]) / std::sqrt(uu * ww);
    if (c < -1.0) c = -1.0;
    if (c > 1.0) c = 1.0;
    return std::acos(c);
  };

  // Slot j of a face holds the edge opposite corner j; its lower welded end
  // (the first corner of the two on a tie) takes it, so each slot is met
  // once. Equal edges sum their faces' normals in face and slot order.
  struct Edge {
    uint32_t other;
    uint32_t face;
    uint32_t slot;
    bool operator<(const Edge& e) const { return std::tie(other, face, slot) < std::tie(e.other, e.face, e.slot); }
  };
  edge_normals.resize(nf);
  vertex_normals.resize(nv);
  qv_jobs::par_pieces(nv, 4096, [&](size_t b, size_t e) {
    std::vector<Edge> edges;
    for (size_t v = b; v < e; ++v) {
      std::array<double, 3> acc{0.0, 0.0, 0.0};
      edges.clear();
      for (size_t i = first[v]; i < first[v + 1]; ++i) {
        const uint32_t f = at[i];
        const Face& t = welded[f];
        const Vec3f& n = face_normals[f];
        if (n[0] != 0.0f || n[1] != 0.0f || n[2] != 0.0f)
          for (int k = 0; k < 3; ++k) {
            if (t[k] != v) continue;
            const double theta = angle(f, k);
            if (!std::isfinite(theta)) continue;
            for (int a = 0; a < 3; ++a) acc[a] += theta * double(n[a]);
          }
        for (uint32_t j = 0; j < 3; ++j) {
          const uint32_t c1 = (j + 1) % 3, c2 = (j + 2) % 3;
          const uint32_t low = t[c1] <= t[c2] ? c1 : c2;
          if (t[low] == v) edges.push_back({t[low == c1 ? c2 : c1], f, j});
        }
      }
      vertex_normals[v] = {float(acc[0]), float(acc[1]), float(acc[2])};
      std::sort(edges.begin(), edges.end());
      for (size_t i = 0; i < edges.size();) {
        size_t j = i;
        Vec3f sum{0.0f, 0.0f, 0.0f};
        for (; j < edges.size() && edges[j].other == edges[i].other; ++j) {
          const Vec3f& n = face_normals[edges[j].face];
          for (int a = 0; a < 3; ++a) sum[a] += n[a];
        }
        for (size_t k = i; k < j; ++k) edge_normals[edges[k].face][edges[k].slot] = sum;
        i = j;
      }
    }
  });
  // Vertices welded to another take its normal.
  qv_jobs::par_for(nv, 4096, [&](size_t i) {
    if (rep[i] != i) vertex_normals[i] = vertex_normals[rep[i]];
  });
}

// The weights stay in registers: read back from a stack array they waited
// on the stores, once per near voxel of every scan.
inline const Vec3f& PseudoNormals::feature_normal_of(const ClosestHit& hit) const {
  const uint32_t f = hit_face(hit);
  const float w0 = hit_weight(hit, 0), w1 = hit_weight(hit, 1), w2 = hit_weight(hit, 2);
  const int m = int(w0 > 1e-7f) + int(w1 > 1e-7f) + int(w2 > 1e-7f);
  if (m <= 1) {
    int k = 0;
    float wk = w0;
    if (total_key(w1) > total_key(wk)) k = 1, wk = w1;
    if (total_key(w2) > total_key(wk)) k = 2;
    return vertex_normals[faces_[f][k]];
  }
  if (m == 3) return face_normals[f];
  // The first weight at zero; none (NaN weights) takes slot 0.
  const int k = w0 <= 1e-7f ? 0 : w1 <= 1e-7f ? 1 : w2 <= 1e-7f ? 2 : 0;
  return edge_normals[f][k];
}

Vec3f PseudoNormals::feature_normal(const ClosestHit& hit) const { return feature_normal_of(hit); }

bool PseudoNormals::is_outside(const Vec3f& p, const ClosestHit& hit) const {
  const Vec3f& n = feature_normal_of(hit);
  const Vec3f& q = hit_point(hit);
  const float d = ((p[0] - q[0]) * n[0] + (p[1] - q[1]) * n[1]) + (p[2] - q[2]) * n[2];
  return d >= 0.0f;
}

// ---------------------------------------------------------------- candidates

namespace {

std::vector<Candidate> candidates_of(const std::vector<CandidateHit>& found) {
  std::vector<Candidate> out(found.size());
  for (size_t i = 0; i < found.size(); ++i) out[i] = {found[i].block, hit_distance(found[i].centre)};
  return out;
}

// The descent, each query seeded by the face its parent cube found: the
// seed only shortens the walk, never changes the hit.
std::vector<CandidateHit> descend_from(const Bvh& bvh, const Vec3f& origin, float voxel_size, float band,
                                       const IVec3& corner, int32_t size, const IVec3& upper, uint32_t seed) {
  const float half = float(8 * size - 1) * 0.5f;
  Vec3f centre;
  for (int k = 0; k < 3; ++k) centre[k] = (float(8 * corner[k]) + half) * voxel_size + origin[k];
  const float radius = voxel_size * half * kSqrt3 + band;
  const auto hit = bvh.closest_point(centre, radius, seed);
  if (!hit) return {};
  if (size == 1) return {CandidateHit{corner, *hit}};
  const int32_t h = size / 2;
  IVec3 kids[8];
  size_t nk = 0;
  for (int i = 0; i < 8; ++i) {
    const IVec3 c{corner[0] + (i & 1) * h, corner[1] + ((i >> 1) & 1) * h,
                  corner[2] + ((i >> 2) & 1) * h};
    if (c[0] <= upper[0] && c[1] <= upper[1] && c[2] <= upper[2]) kids[nk++] = c;
  }
  if (size >= 8) {
    return qv_jobs::par_flat_map<CandidateHit>(nk, 1, [&](size_t i, std::vector<CandidateHit>& out) {
      auto part = descend_from(bvh, origin, voxel_size, band, kids[i], h, upper, hit_face(*hit));
      out.insert(out.end(), part.begin(), part.end());
    });
  }
  std::vector<CandidateHit> out;
  for (size_t i = 0; i < nk; ++i) {
    auto part = descend_from(bvh, origin, voxel_size, band, kids[i], h, upper, hit_face(*hit));
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

}  // namespace

GeomResult<std::vector<CandidateHit>> candidate_hits(const Bvh& bvh, const Vec3f& origin, float voxel_size,
                                                     float band) {
  if (detail::tree_empty(bvh)) return std::unexpected(GeomError::invalid("mesh without finite triangles"));
  const qv_mesh::Aabb box = detail::root_box(bvh);
  float lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = std::floor(((box.min[k] - band) - origin[k]) / voxel_size);
    hi[k] = std::ceil(((box.max[k] + band) - origin[k]) / voxel_size);
  }
  bool bad = false;
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(lo[k]) || !std::isfinite(hi[k]) || lo[k] < -8388592.0f || hi[k] > 8388592.0f)
      bad = true;
  if (bad) return std::unexpected(GeomError::invalid("mesh too large for the voxel size"));
  IVec3 lob, hib;
  int32_t extent = 0;
  for (int k = 0; k < 3; ++k) {
    lob[k] = int32_t(lo[k]) >> 3;
    hib[k] = int32_t(hi[k]) >> 3;
    extent = std::max(extent, hib[k] - lob[k]);
  }
  int32_t size = 1;
  while (size < extent + 1) size *= 2;
  std::vector<CandidateHit> out = descend_from(bvh, origin, voxel_size, band, lob, size, hib, 0xFFFFFFFFu);
  qv_jobs::par_sort(out.begin(), out.end(), [](const CandidateHit& a, const CandidateHit& b) {
    return pack(a.block) < pack(b.block);
  });
  return out;
}

std::vector<Candidate> descend(const Bvh& bvh, const Vec3f& origin, float voxel_size, float band,
                               const IVec3& corner, int32_t size, const IVec3& upper) {
  return candidates_of(descend_from(bvh, origin, voxel_size, band, corner, size, upper, 0xFFFFFFFFu));
}

GeomResult<std::vector<Candidate>> candidate_blocks(const Bvh& bvh, const Vec3f& origin,
                                                    float voxel_size, float band) {
  auto found = candidate_hits(bvh, origin, voxel_size, band);
  if (!found) return std::unexpected(found.error());
  return candidates_of(*found);
}

// ---------------------------------------------------------------- block scan

Vec3f voxel_point(const IVec3& block, uint32_t s, const Vec3f& origin, float voxel_size) {
  const uint32_t x = s & 7, y = (s >> 3) & 7, z = s >> 6;
  return {float(8 * block[0] + int32_t(x)) * voxel_size + origin[0],
          float(8 * block[1] + int32_t(y)) * voxel_size + origin[1],
          float(8 * block[2] + int32_t(z)) * voxel_size + origin[2]};
}

Vec3f block_centre(const IVec3& block, const Vec3f& origin, float voxel_size) {
  Vec3f c;
  for (int k = 0; k < 3; ++k) c[k] = (float(8 * block[k]) + 3.5f) * voxel_size + origin[k];
  return c;
}

// The sampler's near band, in voxels: its voxels bound the flood.
constexpr float kNearVoxels = 0.75f;

namespace {

struct SettleWith {
  const PseudoNormals& normals;
  const Reach& reach;
  Settled& settled;
};

// The straight way between two points, as every bound of the scan takes it.
[[gnu::always_inline]] inline float way(const Vec3f& p, const Vec3f& q) {
  const float dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
  return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

// The neighbours before slot s in y and z (s itself where there is none),
// and in x first where asked.
[[gnu::always_inline]] inline std::array<uint32_t, 2> before_yz(uint32_t s, uint32_t y, uint32_t z) {
  return {y > 0 ? s - 8 : s, z > 0 ? s - 64 : s};
}
[[gnu::always_inline]] inline std::array<uint32_t, 3> before_xyz(uint32_t s, uint32_t x, uint32_t y, uint32_t z) {
  return {x > 0 ? s - 1 : s, y > 0 ? s - 8 : s, z > 0 ? s - 64 : s};
}

// A lower bound of a voxel's distance from a neighbour's, and the side the
// neighbour's pseudo-normal gave; none below zero.
// With it the closest point that query found, which bounds the distance
// from above.
// With it the voxel that query was made at and the distance found there:
// a voxel nearer to it than that distance lies on its side.
struct Chain {
  float depth = -1.0f;
  bool outward = false;
  bool held = false;
  Vec3f point{};
  Vec3f from{};
  float distance = -1.0f;
};

// A voxel farther from the block centre's closest point than the band can
// reach finds no hit: d(p) >= centre_distance - |p - c|. Such voxels are
// settled without a query; the margin covers the rounding of both distances.
struct CentreBound {
  Vec3f centre;
  float distance;
  float far_limit;
  bool may_skip;

  [[gnu::always_inline]] float lower(const Vec3f& p) const { return distance - way(p, centre) * 1.0001f; }
  [[gnu::always_inline]] bool beyond_band(const Vec3f& p) const { return may_skip && lower(p) > far_limit; }
};

// A query that may reach the band first asks for the distance at the
// centre of the voxel's octant (4 x 4 x 4 voxels), once per octant: a
// voxel that distance puts beyond the band finds no hit, so it takes the
// band without its own query. Voxels past a block's edge of the band are
// mostly such; the same margins hold.
struct OctantBound {
  const Bvh& bvh;
  const IVec3& block;
  const Vec3f& origin;
  float voxel_size;
  float far_limit;
  float margin;
  float reach;
  float lower[8] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};

  [[gnu::always_inline]] bool beyond_band(uint32_t x, uint32_t y, uint32_t z, const Vec3f& p, uint32_t seed) {
    const uint32_t o = (x >> 2) | ((y >> 2) << 1) | ((z >> 2) << 2);
    const Vec3f c{(float(8 * block[0] + int32_t(x & 4u)) + 1.5f) * voxel_size + origin[0],
                  (float(8 * block[1] + int32_t(y & 4u)) + 1.5f) * voxel_size + origin[1],
                  (float(8 * block[2] + int32_t(z & 4u)) + 1.5f) * voxel_size + origin[2]};
    if (lower[o] < 0.0f) {
      const auto hit = bvh.closest_point(c, reach, seed);
      lower[o] = hit ? hit_distance(*hit) : reach;
    }
    if (!(lower[o] > far_limit)) return false;
    return lower[o] - (way(p, c) * 1.0001f + margin) > far_limit;
  }
};

// Distances between which a voxel is settled on one side only, the one the
// last query's pseudo-normal puts it on.
struct SideRange {
  float lo = 0.0f, hi = 0.0f;
  bool on = false;
};

// What a settling caller's reach allows, with the scan's margins.
struct Settling {
  const SettleWith* with = nullptr;
  // Depths past which a voxel is settled from its neighbour.
  float deep_out = kInf, deep_in = kInf;
  // Bounds between which a voxel is settled below the caller's level: its
  // distance is above the near band (and `above`) by the lower bound and
  // under `below` by the way to a closest point found before it.
  float mid_lo = 0.0f, mid_hi = 0.0f;
  bool mid = false;
  // The same on one side only: recorded as settled, so the flood's side is
  // checked. Never nearer than `above`, which a repair of buried blocks reads.
  SideRange outer, inner;
  // Whether the neighbours' bounds are kept at all.
  bool track = false;

  [[gnu::always_inline]] float deep(bool outward) const { return outward ? deep_out : deep_in; }
  [[gnu::always_inline]] const SideRange& side(bool outward) const { return outward ? outer : inner; }
  [[gnu::always_inline]] void mark(uint32_t at, bool outward) const {
    set_bit(with->settled.voxels, at);
    if (outward) set_bit(with->settled.outward, at);
  }
};

Settling settling(const SettleWith* with, float voxel_size, float coord, float margin) {
  Settling st;
  if (!with) return st;
  const Reach& reach = with->reach;
  st.with = with;
  st.deep_out = reach.outside * 1.0001f + 1e-5f + 4e-6f * coord;
  st.deep_in = reach.inside * 1.0001f + 1e-5f + 4e-6f * coord;
  st.mid_lo = std::max(kNearVoxels * voxel_size, reach.above) * 1.0001f + margin;
  st.mid_hi = (reach.below - margin) * 0.9999f;
  st.mid = st.mid_hi > st.mid_lo;
  const auto side_range = [&](float above, float below) {
    const float lo = std::max({kNearVoxels * voxel_size, reach.above, above}) * 1.0001f + margin;
    const float hi = (below - margin) * 0.9999f;
    return SideRange{lo, hi, hi > lo};
  };
  st.outer = side_range(reach.outer_above, reach.outer_below);
  st.inner = side_range(reach.inner_above, reach.inner_below);
  st.track = st.mid || st.outer.on || st.inner.on;
  return st;
}

// What the mid settling knows of each voxel scanned: a lower bound of its
// distance, a surface point, and a query point with the distance found
// there (an empty ball: its distance less the straight way to it bounds a
// voxel from below, which a chain of steps along the axes only reaches
// along one).
struct NeighbourBounds {
  struct Bound {
    float lower;
    Vec3f point;
    bool held;
    Vec3f from;
    float distance;
  };
  Bound bounds[512];

  struct Settle {
    bool on;
    bool in_mid;
    float distance;
  };

  void clear() {
    for (Bound& b : bounds) b.held = false;
  }
  [[gnu::always_inline]] void hit(uint32_t s, float d, const Vec3f& point, const Vec3f& p) {
    bounds[s] = {d, point, true, p, d};
  }

  // The voxels before it in x, y and z each bound its distance from below
  // (theirs less the step) and from above (the way to a surface point they
  // found); settled where both fall between the level's bounds or within
  // the chain's side range.
  [[gnu::always_inline]] Settle settle(uint32_t s, uint32_t x, uint32_t y, uint32_t z, const Vec3f& p,
                                       const Chain& chain, const Settling& st, float step, float margin) {
    bounds[s].held = false;
    float lo = chain.held ? chain.depth : -1.0f;
    const Vec3f* points[3];
    int np = 0;
    if (chain.held) points[np++] = &chain.point;
    // The empty ball the bound is best taken from; the chain's query
    // first, then those its neighbours before it in x, y and z hold.
    // The balls are gathered first: a ball's bound never exceeds its
    // distance less the margin, so the ways (square roots) are taken only
    // for balls that could still count.
    struct Ball {
      const Vec3f* from;
      float d;
    };
    Ball cands[4];
    int nb = 0;
    if (chain.held) cands[nb++] = {&chain.from, chain.distance};
    if (x > 0 && bounds[s - 1].held) cands[nb++] = {&bounds[s - 1].from, bounds[s - 1].distance};
    for (const uint32_t n : before_yz(s, y, z)) {
      if (n == s || !bounds[n].held) continue;
      lo = std::max(lo, bounds[n].lower - step);
      points[np++] = &bounds[n].point;
      cands[nb++] = {&bounds[n].from, bounds[n].distance};
    }
    const SideRange& side = st.side(chain.outward);
    // Nothing can settle it when even those distances stay under the
    // level's and the side's lower bounds.
    float most = lo;
    for (int i = 0; i < nb; ++i) most = std::max(most, cands[i].d - margin);
    if (!((st.mid && most > st.mid_lo) || (side.on && chain.held && most > side.lo))) return {false, false, 0.0f};
    const Vec3f* ball = nullptr;
    float ball_found = -1.0f, ball_lower = -1.0f;
    for (int i = 0; i < nb; ++i) {
      if (!(cands[i].d - margin > ball_lower)) continue;
      const float low = cands[i].d - (way(p, *cands[i].from) * 1.0001f + margin);
      if (low > ball_lower) {
        ball_lower = low;
        ball = cands[i].from;
        ball_found = cands[i].d;
      }
    }
    lo = std::max(lo, ball_lower);
    const bool on_side = side.on && chain.held && lo > side.lo;
    if (!((st.mid && lo > st.mid_lo) || on_side)) return {false, false, 0.0f};
    float best = kInf;
    const Vec3f* by = nullptr;
    for (int i = 0; i < np; ++i) {
      const float above = way(p, *points[i]) * 1.0001f + margin;
      if (above < best) {
        best = above;
        by = points[i];
      }
    }
    const bool in_mid = st.mid && lo > st.mid_lo && best < st.mid_hi;
    if (!(in_mid || (on_side && best < side.hi))) return {false, false, 0.0f};
    bounds[s] = ball ? Bound{lo, *by, true, *ball, ball_found} : Bound{lo, *by, true, p, -1.0f};
    return {true, in_mid, best};
  }
};

// The best of `low` and the bounds at p from the empty balls held at the
// voxels before s in x, y and z (a ball's radius less the straight way to
// it); `ball` becomes the neighbour whose ball that is, else stays.
[[gnu::always_inline]] inline float best_ball(const flood::Mask& held, const Vec3f* from, const float* radius,
                                              uint32_t s, uint32_t x, uint32_t y, uint32_t z, const Vec3f& p,
                                              float margin, float low, uint32_t& ball) {
  for (const uint32_t n : before_xyz(s, x, y, z)) {
    if (n == s || !mask_bit(held, n)) continue;
    const float l = radius[n] - (way(p, from[n]) * 1.0001f + margin);
    if (l > low) {
      low = l;
      ball = n;
    }
  }
  return low;
}

// For `unneeded`: the empty ball of a query, a voxel it was made at and
// the distance found there, at each voxel queried or carried on to one
// that took none; held where `held` has its bit. Its distance less the
// straight way to it bounds a voxel from below where the row's last query
// no longer does (at a row's start, or past voxels that took no query).
struct EmptyBalls {
  Vec3f from[512];
  float radius[512];
  flood::Mask held{};

  // The bound the caller is given: `lower` or the best ball of the voxels
  // before it in x, y and z; `ball` becomes the neighbour whose ball that is
  // (s for none), copied to s to be carried on if the voxel takes no query.
  [[gnu::always_inline]] float bound(uint32_t s, uint32_t x, uint32_t y, uint32_t z, const Vec3f& p, float lower,
                                     float margin, uint32_t& ball) {
    const float b = best_ball(held, from, radius, s, x, y, z, p, margin, lower, ball);
    if (ball != s) {
      from[s] = from[ball];
      radius[s] = radius[ball];
    }
    // No distance is below zero: a caller that reads a voxel by its side
    // alone says so without any bound.
    return b > 0.0f ? std::max(b * 0.9999f - margin, 0.0f) : 0.0f;
  }
  [[gnu::always_inline]] void carried(uint32_t s, uint32_t ball) {
    if (ball != s) set_bit(held, s);
  }
  [[gnu::always_inline]] void keep(uint32_t s, const Vec3f& p, float r) {
    from[s] = p;
    radius[s] = r;
    set_bit(held, s);
  }
};

// For `beneath`: the closest point found at each voxel, or the one that
// settled it; held where `found` has its bit. d(p) <= |p - q| for any point
// q of the surface.
struct SurfacePoints {
  Vec3f point[512];
  flood::Mask found{};

  // The upper bound from the voxels before it in x, y and z; `from` becomes
  // the neighbour whose point gave it.
  [[gnu::always_inline]] float above(uint32_t s, uint32_t x, uint32_t y, uint32_t z, const Vec3f& p, float margin,
                                     uint32_t& from) const {
    float up = kInf;
    from = 0;
    for (const uint32_t n : before_xyz(s, x, y, z)) {
      if (n == s || !mask_bit(found, n)) continue;
      const float w = way(p, point[n]);
      if (w < up) {
        up = w;
        from = n;
      }
    }
    return up * 1.0001f + margin;
  }
  [[gnu::always_inline]] void keep(uint32_t s, const Vec3f& q) {
    point[s] = q;
    set_bit(found, s);
  }
};

// Outside beyond the reach only the side is read, and a voxel in the empty
// ball of an outside query is outside: its query need not look farther than
// the reach, and finding nothing there it is settled. The same holds inside
// when the caller allows it. Deeper in that ball than the reach, the query
// would find nothing (`empty`).
struct Cap {
  bool capped = false;
  bool empty = false;
};

[[gnu::always_inline]] inline Cap cap_by_chain(const Chain& chain, const Settling& st, const Vec3f& p, float margin,
                                               float& radius) {
  const float deep = st.deep(chain.outward);
  if (!(st.with && chain.held && (chain.outward || st.with->reach.ball_inside) && deep < radius)) return {};
  const float w = way(p, chain.from) * 1.0001f + margin;
  if (!(chain.distance - w > 0.0f)) return {};
  radius = deep;
  return {true, (chain.distance - w) * 0.9999f > deep + margin};
}

// For the deep settling: the empty balls of queries too large to lie within
// the reach, carried from voxel to voxel along x, y and z. A voxel in one
// deeper than the reach lies on that query's side, beyond the reach, where
// the row's last query no longer shows it (the chain loses a step a voxel,
// the ball only the straight way).
struct DeepBalls {
  Vec3f from[512];
  Vec3f point[512];  // the closest point that query found
  float distance[512];
  flood::Mask held{};
  flood::Mask outward{};

  [[gnu::always_inline]] void keep(uint32_t s, const Vec3f& p, const Vec3f& q, float d, bool out) {
    from[s] = p;
    point[s] = q;
    distance[s] = d;
    set_bit(held, s);
    outward[s >> 6] = (outward[s >> 6] & ~(uint64_t{1} << (s & 63))) | (uint64_t{out} << (s & 63));
  }
  // The best ball of the voxels before s in x, y and z, carried on to s
  // (a ball bounds every point, so any voxel may pass it on); true where it
  // puts s deeper than the reach on its side.
  [[gnu::always_inline]] bool deeper(uint32_t s, uint32_t x, uint32_t y, uint32_t z, const Vec3f& p,
                                     const Settling& st, float step, float margin, bool& out, float& low_out) {
    uint32_t by = s;
    const float best = best_ball(held, from, distance, s, x, y, z, p, margin, -kInf, by);
    if (by == s) return false;
    out = mask_bit(outward, by);
    const float deep = st.deep(out);
    // One more than a step short of the reach here is not passed on: the
    // voxels after this one mostly lie farther from its query.
    if (best > deep - step) keep(s, from[by], point[by], distance[by], out);
    low_out = best;
    return best > deep;
  }
};

// Each voxel is bounded from below by the voxels before it in x, y and z.
// Where voxels are left out on either side of the surface by such bounds
// (under a level, or as the caller allows), each axis runs towards the
// block centre's closest point: the voxels before one then lie farther off
// the surface and bound more of those after them. The bits set are the
// axes turned, three per axis, to be xor-ed onto a slot.
uint32_t turned_towards(const Vec3f& point, const Vec3f& centre) {
  uint32_t flip = 0;
  for (int k = 0; k < 3; ++k)
    if (point[k] < centre[k]) flip |= 7u << (3 * k);
  return flip;
}

uint32_t turned_axes(const Bvh& bvh, const Vec3f& centre, float centre_distance, float margin) {
  const auto towards = bvh.closest_point(centre, centre_distance * 1.001f + margin);
  return towards ? turned_towards(towards->point, centre) : 0;
}

// A template over the visitor: the sampler's own, called at every voxel,
// is inlined instead of called through a std::function.
template <class Visit>
void scan(const Bvh& bvh, const IVec3& block, float centre_distance, const Vec3f& origin, float voxel_size,
          float band, const Visit& visit, const SettleWith* settle, const Unneeded* unneeded = nullptr,
          const Beneath* beneath = nullptr, const ClosestHit* found_at = nullptr) {
  float r = (3.5f * voxel_size * kSqrt3 + centre_distance) * 1.0001f + 1e-6f;
  if (band < r || std::isnan(r)) r = band;
  const float step = 1.0001f * voxel_size + 1e-6f;
  const Vec3f centre = block_centre(block, origin, voxel_size);
  float coord = 0.0f;
  for (int k = 0; k < 3; ++k) coord = std::max(coord, std::fabs(centre[k]));
  const float far_limit = band * 1.0001f + 1e-5f + 4e-6f * coord;
  const float margin = 1e-5f + 4e-6f * coord;
  const CentreBound by_centre{centre, centre_distance, far_limit, centre_distance > far_limit};
  const float octant_way = 1.5f * kSqrt3 * voxel_size * 1.0001f + margin;
  OctantBound by_octant{bvh, block, origin, voxel_size, far_limit, margin, far_limit + octant_way + margin};
  const Settling st = settling(settle, voxel_size, coord, margin);
  NeighbourBounds neighbours;
  if (st.track) neighbours.clear();
  EmptyBalls balls;
  SurfacePoints surface;
  DeepBalls deep_balls;
  // The chain a row starts from: the first voxel of the row before it in y,
  // or of the slab before it in z; both are one voxel away.
  Chain starts[64];
  // The slots and tables follow the scan; `at` is the slot where a voxel
  // lies. The deep settling's empty balls reach farther along rows that
  // leave the surface, so a scan without a level keeps the plain order.
  // The centre's hit (the descent's query, or the caller's) is the least
  // (distance, face) within a reach of at least its distance: the one
  // turned_axes would find.
  const uint32_t flip = !(st.mid || unneeded) ? 0
                        : found_at        ? turned_towards(hit_point(*found_at), centre)
                                          : turned_axes(bvh, centre, centre_distance, margin);
  // The face found at the previous voxel of the row (at a row's first voxel:
  // that of the row it starts from) seeds the next query.
  constexpr uint32_t kNoSeed = 0xFFFFFFFFu;
  uint32_t start_seeds[64];
  // The block's voxels reach no farther than r: their walks start below the
  // tree's top, found at the first query (many blocks take none).
  bvh::ClosestStart walk_start;
  bool have_start = false;
  // The face each query found, where `found` has its bit.
  uint32_t faces[512];
  flood::Mask found{};
  for (uint32_t row = 0; row < 64; ++row) {
    float prev = kInf;
    uint32_t seed = row > 0     ? start_seeds[(row & 7) > 0 ? row - 1 : row - 8]
                    : found_at ? hit_face(*found_at)
                               : kNoSeed;
    start_seeds[row] = seed;
    const uint32_t y = row & 7, z = row >> 3;
    const uint32_t ay = y ^ ((flip >> 3) & 7u), az = z ^ (flip >> 6);
    const float py = float(8 * block[1] + int32_t(ay)) * voxel_size + origin[1];
    const float pz = float(8 * block[2] + int32_t(az)) * voxel_size + origin[2];
    Chain chain;
    if (settle && row > 0) chain = starts[y > 0 ? row - 1 : row - 8];
    // A lower bound of the distance along the row, from the last query.
    float lower = -kInf;
    for (uint32_t x = 0; x < 8; ++x) {
      const uint32_t s = 8 * row + x, at = s ^ flip, ax = x ^ (flip & 7u);
      const Vec3f p{float(8 * block[0] + int32_t(ax)) * voxel_size + origin[0], py, pz};
      if (x > 0 || row > 0) chain.depth -= step;
      lower -= step;
      // A voxel settled without a query: the next one of the row has no
      // distance to start from.
      const auto settled = [&] {
        prev = kInf;
        if (x == 0) starts[row] = chain;
      };
      if (by_centre.beyond_band(p)) {
        visit(at, p, band, nullptr);
        chain = {};
        settled();
        continue;
      }
      // The balls are carried through the voxels the chain settles too.
      bool ball_out = false;
      float ball_low = 0.0f;
      const bool in_ball = settle && deep_balls.deeper(s, x, y, z, p, st, step, margin, ball_out, ball_low);
      if (settle && chain.depth > st.deep(chain.outward)) {
        visit(at, p, band, nullptr);
        st.mark(at, chain.outward);
        settled();
        continue;
      }
      if (in_ball) {
        // It bounds the voxels after it as a query there would.
        if (st.track)
          neighbours.bounds[s] = {ball_low, deep_balls.point[s], true, deep_balls.from[s], deep_balls.distance[s]};
        visit(at, p, band, nullptr);
        st.mark(at, ball_out);
        settled();
        continue;
      }
      if (st.track) {
        const auto by = neighbours.settle(s, x, y, z, p, chain, st, step, margin);
        if (by.on) {
          visit(at, p, by.distance, nullptr);
          if (!by.in_mid) st.mark(at, chain.outward);
          settled();
          continue;
        }
      }
      // The neighbour whose ball a voxel that takes no query carries on.
      uint32_t ball = s;
      if (unneeded) {
        const float bound = balls.bound(s, x, y, z, p, std::max(lower, by_centre.lower(p)), margin, ball);
        if ((*unneeded)(at, bound)) {
          visit(at, p, band, nullptr);
          balls.carried(s, ball);
          prev = kInf;
          continue;
        }
      }
      if (beneath) {
        uint32_t from;
        const float above = surface.above(s, x, y, z, p, margin, from);
        if (above < band && (*beneath)(at, above)) {
          visit(at, p, above, nullptr);
          surface.keep(s, surface.point[from]);
          balls.carried(s, ball);
          prev = kInf;
          continue;
        }
      }
      const float q = prev + step;
      float radius = q < r ? q : r;
      const Cap cap = cap_by_chain(chain, st, p, margin, radius);
      // Without a query just before it in the row, the face found next to
      // it in y or z is the nearer seed.
      if (prev == kInf) {
        if (y > 0 && mask_bit(found, s - 8))
          seed = faces[s - 8];
        else if (z > 0 && mask_bit(found, s - 64))
          seed = faces[s - 64];
      }
      const bool missed = cap.empty || (!(radius < band) && by_octant.beyond_band(ax, ay, az, p, seed));
      if (!missed && !have_start) {
        Vec3f lo, hi;
        for (int k = 0; k < 3; ++k) {
          lo[k] = float(8 * block[k]) * voxel_size + origin[k];
          hi[k] = float(8 * block[k] + 7) * voxel_size + origin[k];
        }
        walk_start = bvh.closest_start(lo, hi, r);
        have_start = true;
      }
      const auto hit = missed ? std::nullopt : bvh.closest_point(walk_start, p, radius, seed);
      if (hit) {
        const float d = hit_distance(*hit);
        visit(at, p, detail::fmin2(d, band), &*hit);
        prev = d;
        lower = d;
        seed = hit_face(*hit);
        faces[s] = seed;
        set_bit(found, s);
        if (beneath) surface.keep(s, hit->point);
        if (unneeded) balls.keep(s, p, d);
        if (settle) {
          chain = {d, settle->normals.is_outside(p, *hit), true, hit->point, p, d};
          // Only a ball past the reach can settle a voxel.
          if (d - margin > st.deep(chain.outward)) deep_balls.keep(s, p, hit->point, d, chain.outward);
        }
        if (st.track) neighbours.hit(s, d, hit->point, p);
      } else if (cap.capped) {
        visit(at, p, band, nullptr);
        st.mark(at, chain.outward);
        settled();
        continue;
      } else {
        visit(at, p, band, nullptr);
        prev = kInf;
        chain = {};
        // Nothing within the radius: an empty ball of it.
        if (unneeded && !missed) balls.keep(s, p, radius * 0.9999f - margin);
      }
      if (x == 0) {
        starts[row] = chain;
        start_seeds[row] = seed;
      }
    }
  }
}

}  // namespace

void scan_block(const Bvh& bvh, const IVec3& block, float centre_distance, const Vec3f& origin,
                float voxel_size, float band, const ScanVisitor& visit) {
  scan(bvh, block, centre_distance, origin, voxel_size, band, visit, nullptr);
}

void scan_block(const Bvh& bvh, const IVec3& block, float centre_distance, const Vec3f& origin,
                float voxel_size, float band, const ScanVisitor& visit, const Unneeded& unneeded) {
  scan(bvh, block, centre_distance, origin, voxel_size, band, visit, nullptr, &unneeded);
}

void scan_block(const Bvh& bvh, const IVec3& block, const ClosestHit& centre, const Vec3f& origin,
                float voxel_size, float band, const ScanVisitor& visit, const Unneeded& unneeded) {
  scan(bvh, block, hit_distance(centre), origin, voxel_size, band, visit, nullptr, &unneeded, nullptr, &centre);
}

void scan_block(const Bvh& bvh, const IVec3& block, float centre_distance, const Vec3f& origin,
                float voxel_size, float band, const ScanVisitor& visit, const Unneeded& unneeded,
                const Beneath& beneath) {
  scan(bvh, block, centre_distance, origin, voxel_size, band, visit, nullptr, &unneeded, &beneath);
}

void scan_block(const Bvh& bvh, const IVec3& block, const ClosestHit& centre, const Vec3f& origin,
                float voxel_size, float band, const ScanVisitor& visit, const Unneeded& unneeded,
                const Beneath& beneath) {
  scan(bvh, block, hit_distance(centre), origin, voxel_size, band, visit, nullptr, &unneeded, &beneath,
       &centre);
}

void scan_block(const Bvh& bvh, const IVec3& block, float centre_distance, const Vec3f& origin,
                float voxel_size, float band, const ScanVisitor& visit, const PseudoNormals& normals,
                const Reach& reach, Settled& settled) {
  const SettleWith with{normals, reach, settled};
  scan(bvh, block, centre_distance, origin, voxel_size, band, visit, &with);
}

// ---------------------------------------------------------------- sampler

GeomResult<SdfGrid> sample(const TriMesh& mesh, float voxel_size, float band, bool skip_repair,
                           const Reach& reach, float repair_band) {
  auto eff = check_params(voxel_size, band);
  if (!eff) return std::unexpected(eff.error());
  const float bd = *eff;
  if (mesh.faces.empty()) return std::unexpected(GeomError::invalid("mesh has no triangles"));
  if (auto c = mesh.check(); !c) return std::unexpected(GeomError::from_mesh(c.error()));
  auto tree = Bvh::build(mesh);
  if (!tree) return std::unexpected(tree.error());
  if (detail::tree_empty(*tree))
    return std::unexpected(GeomError::invalid("mesh without finite triangles"));
  const PseudoNormals normals(mesh);
  const Vec3f origin{0.0f, 0.0f, 0.0f};
  auto cands = candidate_hits(*tree, origin, voxel_size, bd);
  if (!cands) return std::unexpected(cands.error());

  const float near_limit = kNearVoxels * voxel_size;
  // Settled voxels lie deeper than the reach, so never near; the flood's
  // side of each is checked below.
  const bool settle = reach.any();
  std::vector<Raw> raws = qv_jobs::par_filter_map(cands->size(), 1, [&](size_t i) -> std::optional<Raw> {
    const CandidateHit& c = (*cands)[i];
    const float centre_distance = hit_distance(c.centre);
    Raw raw;
    raw.distances.assign(512, bd);
    raw.block = c.block;
    raw.centre_distance = centre_distance;
    bool any = false;
    const auto visit = [&](uint32_t s, const Vec3f& p, float t, const ClosestHit* hit) {
      raw.distances[s] = t;
      if (t < bd) any = true;  // a voxel settled below the level keeps its block
      if (!hit) return;
      // The side is read only where the flood stops: at the near voxels.
      if (!(t <= near_limit)) return;
      set_bit(raw.near, s);
      if (normals.is_outside(p, *hit)) set_bit(raw.outward, s);
    };
    if (settle) {
      const SettleWith with{normals, reach, raw.settled};
      scan(*tree, c.block, centre_distance, origin, voxel_size, bd, visit, &with, nullptr, nullptr, &c.centre);
    } else {
      scan(*tree, c.block, centre_distance, origin, voxel_size, bd, visit, nullptr, nullptr, nullptr, &c.centre);
    }
    if (!any) return std::nullopt;
    return raw;
  });

  std::vector<IVec3> blocks(raws.size());
  std::vector<flood::Mask> open(raws.size());
  for (size_t n = 0; n < raws.size(); ++n) {
    blocks[n] = raws[n].block;
    for (int k = 0; k < 8; ++k) open[n][k] = ~raws[n].near[k];
  }
  auto domain = flood::Domain::create(blocks, {});
  if (!domain) return std::unexpected(domain.error());
  const flood::Exterior ext = flood::flood(*domain, open, [](const IVec3&) { return false; });

  // A neighbour block's voxels as the flood left them: its mask, or all
  // outside for one beyond the domain or an empty cell the flood reached,
  // none for an empty cell it did not.
  static constexpr flood::Mask kAllOutside = [] {
    flood::Mask m{};
    for (uint64_t& w : m) w = ~uint64_t{0};
    return m;
  }();
  static constexpr flood::Mask kNoneOutside{};
  auto reached_of = [&](const IVec3& b) -> const flood::Mask& {
    const int64_t cell = domain->cell_of(b);
    if (cell < 0) return kAllOutside;
    const uint32_t other = domain->cells[size_t(cell)];
    if (other == flood::kEmptyCell) return ext.outside[size_t(cell)] ? kAllOutside : kNoneOutside;
    return ext.reached[other];
  };

  Values values(raws.size() * 512);
  qv_jobs::par_for(raws.size(), 1, [&](size_t n) {
    const Raw& raw = raws[n];
    const flood::Mask& reached = ext.reached[n];
    float* out = values.data() + 512 * n;
    // The 27 blocks around this one (x fastest), looked up at the first
    // near voxel on the block's boundary that needs them.
    const flood::Mask* around[27];
    bool have_around = false;
    for (uint32_t k = 0; k < 8; ++k) {
      const uint64_t near = raw.near[k];
      // A voxel keeps its distance positive where it lies outside: by the
      // flood away from the surface, by an outside neighbour at it (a near
      // voxel the pseudo-normal puts outward).
      uint64_t positive = ~near & reached[k];
      for (uint64_t todo = near & raw.outward[k]; todo != 0; todo &= todo - 1) {
        const uint32_t s = 64 * k + uint32_t(std::countr_zero(todo));
        const int x = int(s & 7), y = int((s >> 3) & 7), z = int(s >> 6);
        bool exterior = false;
        if (x >= 1 && x <= 6 && y >= 1 && y <= 6 && z >= 1 && z <= 6) {
          // All 26 neighbours lie in the block: one mask test.
          exterior = detail::interior_neighbour_in(reached, s);
        } else {
          if (!have_around) {
            for (int i = 0; i < 27; ++i)
              around[i] = i == 13 ? &reached
                                  : &reached_of({raw.block[0] + i % 3 - 1, raw.block[1] + (i / 3) % 3 - 1,
                                                 raw.block[2] + i / 9 - 1});
            have_around = true;
          }
          for (int dz = -1; dz <= 1 && !exterior; ++dz)
            for (int dy = -1; dy <= 1 && !exterior; ++dy)
              for (int dx = -1; dx <= 1 && !exterior; ++dx) {
                if (dx == 0 && dy == 0 && dz == 0) continue;
                const int ax = x + dx, ay = y + dy, az = z + dz;  // -1..8
                const int i = ((az >> 3) + 1) * 9 + ((ay >> 3) + 1) * 3 + ((ax >> 3) + 1);
                exterior = mask_bit(*around[i], uint32_t(ax & 7) + 8 * uint32_t(ay & 7) + 64 * uint32_t(az & 7));
              }
        }
        if (exterior) positive |= uint64_t{1} << (s & 63);
      }
      const float* d = raw.distances.data() + 64 * k;
      float* o = out + 64 * k;
      for (uint32_t i = 0; i < 64; ++i) o[i] = (positive >> i) & 1 ? d[i] : inside_value(d[i]);
      // Settled on the wrong side: the reach does not hold there, so the
      // voxel takes its own query as an unsettled scan would.
      for (uint64_t wrong = raw.settled.voxels[k] & ~near & (raw.settled.outward[k] ^ reached[k]); wrong != 0;
           wrong &= wrong - 1) {
        const uint32_t i = uint32_t(std::countr_zero(wrong)), s = 64 * k + i;
        const auto hit = closest(*tree, voxel_point(raw.block, s, origin, voxel_size), bd);
        const float dq = hit ? detail::fmin2(hit_distance(*hit), bd) : bd;
        o[i] = (reached[k] >> i) & 1 ? dq : inside_value(dq);
      }
    }
  });

  std::vector<IVec3> tiles;
  const auto& dm = *domain;
  for (int32_t cz = 0; cz < dm.dims[2]; ++cz)
    for (int32_t cy = 0; cy < dm.dims[1]; ++cy)
      for (int32_t cx = 0; cx < dm.dims[0]; ++cx) {
        const size_t idx = dm.cell_index(cx, cy, cz);
        if (dm.cells[idx] == flood::kEmptyCell && !ext.outside[idx])
          tiles.push_back({dm.corner[0] + cx, dm.corner[1] + cy, dm.corner[2] + cz});
      }

  SdfGrid grid;
  grid.voxel_size = voxel_size;
  grid.origin = origin;
  grid.band = bd;
  grid.exact = true;
  grid.store = Store(std::move(blocks), std::move(values), tiles);
  raws.clear();

  clean_isolated(grid);
  if (!skip_repair) {
    const KeySet buried = buried_blocks(grid, std::max(repair_band, bd));
    if (!buried.empty()) {
      if (auto r = ops::redistance_in(grid, bd, &buried); !r) return std::unexpected(r.error());
    }
  }
  return grid;
}

GeomResult<SdfGrid> from_mesh(const TriMesh& mesh, float voxel_size, float band) {
  return sample(mesh, voxel_size, band, false);
}

// ---------------------------------------------------------------- clean-up

KeySet buried_blocks(const SdfGrid& grid) { return buried_blocks(grid, grid.band); }

KeySet buried_blocks(const SdfGrid& grid, float reach) {
  const Store& st = grid.store;
  const float t = -0.25f * grid.voxel_size;
  const float band = grid.band;
  std::vector<IVec3> selected =
      qv_jobs::par_filter_map(st.blocks.size(), 1, [&](size_t n) -> std::optional<IVec3> {
        const IVec3 b = st.blocks[n];
        const float* v = st.block_values(uint32_t(n));
        for (uint32_t s = 0; s < 512; ++s) {
          if (!(t < v[s] && v[s] < 0.0f)) continue;
          const IVec3 c{8 * b[0] + int32_t(s & 7), 8 * b[1] + int32_t((s >> 3) & 7),
                        8 * b[2] + int32_t(s >> 6)};
          bool all = true;
          for (int dz = -1; dz <= 1 && all; ++dz)
            for (int dy = -1; dy <= 1 && all; ++dy)
              for (int dx = -1; dx <= 1 && all; ++dx) {
                if (dx == 0 && dy == 0 && dz == 0) continue;
                if (!(st.value({c[0] + dx, c[1] + dy, c[2] + dz}, band) < 0.0f)) all = false;
              }
          if (all) return b;
        }
        return std::nullopt;
      });
  KeySet set;
  if (selected.empty()) return set;
  const int64_t k = int64_t(detail::sat_i32(std::ceil(reach / (8.0f * grid.voxel_size)))) + 1;
  for (const IVec3& b : selected) {
    // Offsets in 64 bits, limited to the key range so no key aliases another block.
    int64_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::max<int64_t>(int64_t(b[a]) - k, kBlockMin);
      hi[a] = std::min<int64_t>(int64_t(b[a]) + k, kBlockMax);
    }
    for (int64_t z = lo[2]; z <= hi[2]; ++z)
      for (int64_t y = lo[1]; y <= hi[1]; ++y)
        for (int64_t x = lo[0]; x <= hi[0]; ++x)
          set.insert(pack({int32_t(x), int32_t(y), int32_t(z)}));
  }
  return set;
}

void clean_isolated(SdfGrid& grid) {
  const Store& st = grid.store;
  const float band = grid.band;
  static constexpr int kSix[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  auto updates = qv_jobs::par_flat_map<std::pair<size_t, float>>(
      st.blocks.size(), 1, [&](size_t n, std::vector<std::pair<size_t, float>>& out) {
        const IVec3 b = st.blocks[n];
        const float* v = st.block_values(uint32_t(n));
        // A voxel with a neighbour of its own side inside the block is not
        // isolated: found for all 512 at once on the side bits (a word per
        // z, bit x + 8y). Only the others read their neighbours below.
        uint64_t neg[8] = {};
        for (uint32_t s = 0; s < 512; ++s) neg[s >> 6] |= uint64_t(v[s] < 0.0f) << (s & 63);
        uint64_t open[8];
        for (int z = 0; z < 8; ++z) {
          const uint64_t w = neg[z];
          uint64_t same = (~(w ^ (w >> 1)) & 0x7F7F7F7F7F7F7F7Full) | (~(w ^ (w << 1)) & 0xFEFEFEFEFEFEFEFEull) |
                          (~(w ^ (w >> 8)) & 0x00FFFFFFFFFFFFFFull) | (~(w ^ (w << 8)) & 0xFFFFFFFFFFFFFF00ull);
          if (z > 0) same |= ~(w ^ neg[z - 1]);
          if (z < 7) same |= ~(w ^ neg[z + 1]);
          open[z] = ~same;
        }
        for (uint32_t s = 0; s < 512; ++s) {
          if (!((open[s >> 6] >> (s & 63)) & 1)) continue;
          const float f = v[s];
          const bool neg = f < 0.0f;
          const int x = int(s & 7), y = int((s >> 3) & 7), z = int(s >> 6);
          bool isolated = true;
          for (const auto& d : kSix) {
            const int nx = x + d[0], ny = y + d[1], nz = z + d[2];
            float e;
            if (nx >= 0 && nx < 8 && ny >= 0 && ny < 8 && nz >= 0 && nz < 8)
              e = v[nx + 8 * ny + 64 * nz];
            else
              e = st.value({8 * b[0] + nx, 8 * b[1] + ny, 8 * b[2] + nz}, band);
            if ((e < 0.0f) == neg) {
              isolated = false;
              break;
            }
          }
          if (!isolated) continue;
          const float nv = neg ? std::fabs(f) : inside_value(std::fabs(f));
          out.emplace_back(512 * n + s, nv);
        }
      });
  for (const auto& [p, val] : updates) grid.store.values[p] = val;
}

}  // namespace qv_geom::sdf::build
