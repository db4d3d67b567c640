// Collapse planning (placement and cost) and validation (topology, shape,
// orientation and the distance bound).
#if defined(__x86_64__)
#include <immintrin.h>
#define QV_FACE_LANES 1
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "qv_geom/qem.hpp"
#include "lanes512.hpp"
#include "plan.hpp"
#include "vec.hpp"

namespace qv_geom::qem {

#ifdef QV_FACE_LANES
namespace {

bool fan_lanes_usable() {
  static const bool usable =
      avx512_usable() && __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512vl");
  return usable;
}

// A fan of at most eight faces: its corners other than v, two a face, in
// sixteen lanes; each distinct one goes to its rank among them. Only their
// count steers a branch, where the insertion's shifts mispredict.
__attribute__((target("avx512f,avx512cd,avx512vl"))) void fan_in_lanes(std::span<const uint32_t> list,
                                                                       const std::vector<Face>& faces, uint32_t v,
                                                                       std::vector<uint32_t>& out) {
  static_assert(sizeof(Face) == 3 * sizeof(uint32_t));
  const auto n = uint32_t(list.size());
  const __mmask8 held = __mmask8((1u << n) - 1);
  const __m256i vv = _mm256_set1_epi32(int(v));
  // The masked forms: GCC 12's plain ones warn on their undefined source.
  const __m512i id = _mm512_maskz_cvtepu32_epi64(0xff, _mm256_maskz_loadu_epi32(held, list.data()));
  const __m512i at = _mm512_add_epi64(_mm512_add_epi64(id, id), id);
  const auto* const base = reinterpret_cast<const int*>(faces.data());
  // Lanes past the fan hold v, which is dropped with v itself.
  const __m256i t0 = _mm512_mask_i64gather_epi32(vv, held, at, base, 4);
  const __m256i t1 = _mm512_mask_i64gather_epi32(vv, held, at, base + 1, 4);
  const __m256i t2 = _mm512_mask_i64gather_epi32(vv, held, at, base + 2, 4);
  // Each face holds v once: the two corners left, or v where a face holds it
  // twice.
  const __m256i lo = _mm256_mask_blend_epi32(_mm256_cmpeq_epi32_mask(t0, vv), t0, t1);
  const __m256i hi = _mm256_mask_blend_epi32(_mm256_cmpeq_epi32_mask(t2, vv), t2, t1);
  const __m512i x =
      _mm512_maskz_inserti64x4(0xff, _mm512_maskz_inserti64x4(0xff, _mm512_setzero_si512(), lo, 0), hi, 1);
  // A corner counts at its first lane (the conflict bits name earlier equal
  // lanes, none v unless the corner is).
  const __m512i earlier = _mm512_conflict_epi32(x);
  const __mmask16 first =
      _mm512_cmpneq_epi32_mask(x, _mm512_set1_epi32(int(v))) & _mm512_testn_epi32_mask(earlier, earlier);
  alignas(64) uint32_t c[16], rank[16];
  _mm512_store_si512(c, x);
  __m512i r = _mm512_setzero_si512();
  const __m512i one = _mm512_set1_epi32(1);
  for (uint32_t m = first; m != 0; m &= m - 1) {
    const __m512i below = _mm512_set1_epi32(int(c[__builtin_ctz(m)]));
    r = _mm512_mask_add_epi32(r, _mm512_cmpgt_epu32_mask(x, below), r, one);
  }
  _mm512_store_si512(rank, r);
  out.resize(size_t(__builtin_popcount(first)));
  uint32_t* const o = out.data();
  for (uint32_t m = first; m != 0; m &= m - 1) {
    const int i = __builtin_ctz(m);
    o[rank[i]] = c[i];
  }
}

}  // namespace
#endif

void fan_neighbours(const FaceLists& lists, const std::vector<Face>& faces, uint32_t v, std::vector<uint32_t>& out) {
#ifdef QV_FACE_LANES
  const std::span<const uint32_t> list = lists[v];
  if (list.size() <= 8 && fan_lanes_usable()) {
    fan_in_lanes(list, faces, v, out);
    return;
  }
#endif
  neighbours(lists, faces, v, out);
}

Decimator::Placement Decimator::place(uint32_t a, uint32_t b, uint8_t mode, Plan& p, Quadric& q) const {
  return place_in(*this, AsIs{*this}, a, b, mode, p, q);
}

std::optional<Plan> Decimator::plan(uint32_t a, uint32_t b, uint8_t mode) const {
  Plan p;
  Quadric q;
  const Placement how = place(a, b, mode, p, q);
  if (how == Placement::none) return std::nullopt;
  if (how == Placement::optimum) p.position = q.optimum(p.position);
  price(p, q);
  return p;
}

bool Decimator::validate(const Plan& p, Refusal* why) {
  Refusal shape = Refusal::none;
  if (!check_shape(p, scratch_a, scratch_b, &shape)) {
    if (why) *why = shape;
    return false;
  }
  const bool ok = check_tolerance(p);
  if (why) *why = ok ? Refusal::none : Refusal::distance;
  return ok;
}

bool Decimator::validate_placed(const Plan& p) {
  return check_placement(p, scratch_a, scratch_b) && check_tolerance(p);
}

bool Decimator::check_shape(const Plan& p, std::vector<uint32_t>& nk, std::vector<uint32_t>& nr,
                            Refusal* why) const {
  const uint32_t k = p.keep, r = p.remove;
  nk.clear();
  nr.clear();
  // Only steps 7 and 8 read the position: the other refusals hold for every
  // placement of the edge.
  Refusal ignored;
  if (!why) why = &ignored;
  *why = Refusal::topology;
  // 1. Edge faces and their opposite corners.
  uint32_t opposite[2];
  size_t edge_faces = 0;
  for (uint32_t f : vertex_faces[r]) {
    const Face& t = faces[f];
    if (t[0] != k && t[1] != k && t[2] != k) continue;
    if (edge_faces == 2) return false;
    uint32_t o = k;
    for (uint32_t c : t)
      if (c != k && c != r) {
        o = c;
        break;
      }
    // The collapse edits o's list, mostly in its header's line.
    vertex_faces.prefetch(o);
    opposite[edge_faces++] = o;
  }
  // 2., 3.
  if (edge_faces == 0) return false;
  if (edge_faces == 2) {
    if (verts[k].border && verts[r].border) return false;
    if (opposite[1] < opposite[0]) std::swap(opposite[0], opposite[1]);
  }
  // 4. Neighbour lists.
  fan_neighbours(vertex_faces, faces, k, nk);
  fan_neighbours(vertex_faces, faces, r, nr);
  // The shape test reads every neighbour's position (the record that holds
  // the border flag the corner test reads).
  for (uint32_t n : nk) __builtin_prefetch(&verts[n].position);
  for (uint32_t n : nr) __builtin_prefetch(&verts[n].position);
  // A collapse re-plans keep's edges after it, reading each neighbour's
  // quadric: its lines load while the checks run.
  for (const auto* list : {&nk, &nr})
    for (uint32_t n : *list) {
      __builtin_prefetch(&quadrics[n]);
      __builtin_prefetch(reinterpret_cast<const char*>(&quadrics[n]) + sizeof(Quadric) - 1);
    }
  // 5. Link condition.
  {
    size_t i = 0, j = 0, common = 0;
    while (i < nk.size() && j < nr.size()) {
      if (nk[i] < nr[j]) {
        ++i;
      } else if (nr[j] < nk[i]) {
        ++j;
      } else {
        if (common >= edge_faces || opposite[common] != nk[i]) return false;
        ++common;
        ++i;
        ++j;
      }
    }
    if (common != edge_faces) return false;
  }
  // 6. Valence.
  if (max_valence != 0 && nk.size() + nr.size() - edge_faces - 2 > max_valence) return false;
  // 7., 8.
  if (!check_placement(p, nk, nr)) {
    *why = Refusal::placement;
    return false;
  }
  // 9. Opposite corners keep enough neighbours (counted only up to the need).
  // Last, as their faces are the latest loads; every check is a pure test,
  // so their order changes no answer. The faces of keep and remove that hold
  // a corner are some of its own, already in cache: the corners they show
  // are some of its neighbours, and mostly enough of them. Only short of the
  // need is its own list walked.
  for (size_t i = 0; i < edge_faces; ++i) {
    const uint32_t o = opposite[i];
    const size_t need = verts[o].border ? 3 : 4;
    uint32_t seen[4];
    size_t n_seen = 0;
    auto count = [&](uint32_t f) {
      for (uint32_t c : faces[f]) {
        if (c == o) continue;
        bool known = false;
        for (size_t j = 0; j < n_seen; ++j) known |= seen[j] == c;
        if (!known) seen[n_seen++] = c;
        if (n_seen == need) return true;
      }
      return false;
    };
    auto enough_from = [&](std::span<const uint32_t> list, bool skip_edge) {
      for (uint32_t f : list) {
        const Face& t = faces[f];
        if (!holds(t, o) || (skip_edge && holds(t, k))) continue;
        if (count(f)) return true;
      }
      return false;
    };
    if (enough_from(vertex_faces[k], false) || enough_from(vertex_faces[r], true)) continue;
    n_seen = 0;
    bool enough = false;
    for (uint32_t f : vertex_faces[o])
      if ((enough = count(f))) break;
    if (!enough) return false;
  }
  *why = Refusal::none;
  return true;
}

#ifdef QV_FACE_LANES
namespace {

// Faces of step 8 in eight AVX-512 lanes: each corner's record (in doubles
// from the first record's position) and whether it is an end of the edge.
struct FaceLanes {
  static constexpr int kLanes = 8;
  int64_t at[3][kLanes];
  uint32_t moved[3] = {0, 0, 0};
  int count = 0;
};

#define QV_FACE_ATTR __attribute__((target("avx512f,avx512dq")))

struct FaceVec {
  __m512d x, y, z;
};

// A corner's positions gathered from the records.
QV_FACE_ATTR inline FaceVec face_gather(const int64_t* at, const double* base) {
  // The masked form: GCC 12's plain one warns on its undefined source.
  const __m512i i = _mm512_loadu_si512(at);
  const __m512d z = _mm512_setzero_pd();
  const __mmask8 all = 0xff;
  return {_mm512_mask_i64gather_pd(z, all, i, base, 8), _mm512_mask_i64gather_pd(z, all, i, base + 1, 8),
          _mm512_mask_i64gather_pd(z, all, i, base + 2, 8)};
}
QV_FACE_ATTR inline FaceVec face_sub(const FaceVec& a, const FaceVec& b) {
  return {_mm512_sub_pd(a.x, b.x), _mm512_sub_pd(a.y, b.y), _mm512_sub_pd(a.z, b.z)};
}
QV_FACE_ATTR inline __m512d face_dot(const FaceVec& a, const FaceVec& b) {
  return _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(a.x, b.x), _mm512_mul_pd(a.y, b.y)), _mm512_mul_pd(a.z, b.z));
}
QV_FACE_ATTR inline FaceVec face_cross(const FaceVec& a, const FaceVec& b) {
  return {_mm512_sub_pd(_mm512_mul_pd(a.y, b.z), _mm512_mul_pd(a.z, b.y)),
          _mm512_sub_pd(_mm512_mul_pd(a.z, b.x), _mm512_mul_pd(a.x, b.z)),
          _mm512_sub_pd(_mm512_mul_pd(a.x, b.y), _mm512_mul_pd(a.y, b.x))};
}
// Whether a face of the group fails the shape or the orientation test, lane
// by lane the scalar test's arithmetic (no contraction, the same order).
// Lanes past the count repeat its last face.
QV_FACE_ATTR bool any_refused(FaceLanes& g, const double* base, const Vec3d& pos) {
  using V = __m512d;
  using W = FaceVec;
  for (int l = g.count; l < FaceLanes::kLanes; ++l)
    for (int c = 0; c < 3; ++c) {
      g.at[c][l] = g.at[c][g.count - 1];
      g.moved[c] |= (g.moved[c] >> (g.count - 1) & 1u) << l;
    }
  const W o0 = face_gather(g.at[0], base), o1 = face_gather(g.at[1], base), o2 = face_gather(g.at[2], base);
  const W p = {_mm512_set1_pd(pos[0]), _mm512_set1_pd(pos[1]), _mm512_set1_pd(pos[2])};
  auto moved = [&](const W& o, uint32_t m) QV_FACE_ATTR {
    const __mmask8 k = __mmask8(m);
    return W{_mm512_mask_mov_pd(o.x, k, p.x), _mm512_mask_mov_pd(o.y, k, p.y), _mm512_mask_mov_pd(o.z, k, p.z)};
  };
  const W n0 = moved(o0, g.moved[0]), n1 = moved(o1, g.moved[1]), n2 = moved(o2, g.moved[2]);
  const W tn = face_cross(face_sub(n1, n0), face_sub(n2, n0));
  // The longest edge not NaN, the first taken, then any longer.
  V longest = _mm512_setzero_pd();
  __mmask8 any = 0;
  for (const W& e : {face_sub(n1, n0), face_sub(n2, n1), face_sub(n0, n2)}) {
    const V l = face_dot(e, e);
    const __mmask8 num = _mm512_cmp_pd_mask(l, l, _CMP_ORD_Q);
    const __mmask8 take = num & __mmask8(~any | _mm512_cmp_pd_mask(l, longest, _CMP_GT_OQ));
    longest = _mm512_mask_mov_pd(longest, take, l);
    any |= num;
  }
  const V tn_len = sqrt512(face_dot(tn, tn));
  __mmask8 refused = _mm512_cmp_pd_mask(_mm512_mul_pd(longest, _mm512_set1_pd(1e-6)), tn_len, _CMP_GE_OQ);
  const W on = face_cross(face_sub(o1, o0), face_sub(o2, o0));
  const V on2 = face_dot(on, on);
  const __mmask8 has_on = _mm512_cmp_pd_mask(on2, _mm512_setzero_pd(), _CMP_GT_OQ);
  const V lhs = _mm512_mul_pd(_mm512_mul_pd(_mm512_set1_pd(0.05), sqrt512(on2)), tn_len);
  refused |= has_on & _mm512_cmp_pd_mask(lhs, face_dot(on, tn), _CMP_GE_OQ);
  g.count = 0;
  g.moved[0] = g.moved[1] = g.moved[2] = 0;
  return refused != 0;
}

#undef QV_FACE_ATTR

}  // namespace
#endif

namespace {

// A face holding both ends of the edge goes with the collapse.
inline bool holds_edge(const Face& t, uint32_t k, uint32_t r) {
  bool has_k = false, has_r = false;
  for (uint32_t c : t) {
    has_k |= c == k;
    has_r |= c == r;
  }
  return has_k && has_r;
}

}  // namespace

bool Decimator::check_placement(const Plan& p, const std::vector<uint32_t>& nk,
                                const std::vector<uint32_t>& nr) const {
  const uint32_t k = p.keep, r = p.remove;
  const Vec3d& pos = p.position;
  // 7. Edge length.
  if (max_edge2 > 0.0) {
    for (const auto* list : {&nk, &nr})
      for (uint32_t n : *list) {
        if (n == k || n == r) continue;
        const Vec3d e = sub(pos, verts[n].position);
        if (dot(e, e) > max_edge2) return false;
      }
  }
  // 8. Shape and orientation of the faces that stay.
#ifdef QV_FACE_LANES
  if (avx512_usable()) {
    static_assert(offsetof(VertexRecord, position) == 0 && sizeof(VertexRecord) % sizeof(double) == 0);
    const double* const base = verts[0].position.data();
    FaceLanes g;
    for (uint32_t v : {k, r})
      for (uint32_t f : vertex_faces[v]) {
        const Face& t = faces[f];
        if (holds_edge(t, k, r)) continue;
        const int l = g.count++;
        for (int c = 0; c < 3; ++c) {
          g.at[c][l] = int64_t(t[c]) * int64_t(sizeof(VertexRecord) / sizeof(double));
          g.moved[c] |= uint32_t(t[c] == k || t[c] == r) << l;
        }
        if (g.count == FaceLanes::kLanes && any_refused(g, base, pos)) return false;
      }
    return g.count == 0 || !any_refused(g, base, pos);
  }
#endif
  for (uint32_t v : {k, r})
    for (uint32_t f : vertex_faces[v]) {
      const Face& t = faces[f];
      if (holds_edge(t, k, r)) continue;
      Vec3d o[3], n[3];
      for (int c = 0; c < 3; ++c) {
        o[c] = verts[t[c]].position;
        n[c] = (t[c] == k || t[c] == r) ? pos : o[c];
      }
      const Vec3d tn = cross(sub(n[1], n[0]), sub(n[2], n[0]));
      double longest = 0.0;
      bool any = false;
      for (const Vec3d& e : {sub(n[1], n[0]), sub(n[2], n[1]), sub(n[0], n[2])}) {
        const double l = dot(e, e);
        if (std::isnan(l)) continue;
        if (!any || l > longest) longest = l;
        any = true;
      }
      const double tn_len = std::sqrt(dot(tn, tn));
      if (longest * 1e-6 >= tn_len) return false;
      const Vec3d on = cross(sub(o[1], o[0]), sub(o[2], o[0]));
      const double on2 = dot(on, on);
      if (on2 > 0.0) {
        if (0.05 * std::sqrt(on2) * tn_len >= dot(on, tn)) return false;
      }
    }
  return true;
}

namespace {

// Reference-frame query point: centre added, rounded to single precision.
qv_mesh::Vec3f to_reference(const Vec3d& p, const Vec3d& centre) {
  return {float(p[0] + centre[0]), float(p[1] + centre[1]), float(p[2] + centre[2])};
}

}  // namespace

bool Decimator::check_tolerance(const Plan& p) {
  if (!tolerance) return true;
  Tolerance& tol = *tolerance;
  const uint32_t k = p.keep, r = p.remove;
  const Vec3d& pos = p.position;
  auto query = [&](const Vec3d& x) -> std::optional<bvh::ClosestHit> {
    const auto hit = tol.bvh->closest_point(to_reference(x, centre), tol.search_radius, tol.seed);
    if (hit) tol.seed = hit->tri;
    return hit;
  };
  // 2. The new position.
  const Vec3d& pk = verts[k].position;
  if (!(pos[0] == pk[0] && pos[1] == pk[1] && pos[2] == pk[2]) && !query(pos)) return false;
  // 3. Faces around the merged vertex.
  new_faces.clear();
  auto add_face = [&](uint32_t f) {
    const Face& t = faces[f];
    NewFace nf;
    for (int c = 0; c < 3; ++c) nf.corners[c] = (t[c] == k || t[c] == r) ? pos : verts[t[c]].position;
    nf.centroid = scale(add(add(nf.corners[0], nf.corners[1]), nf.corners[2]), 1.0 / 3.0);
    double r2 = 0.0;
    for (const Vec3d& c : nf.corners) {
      const Vec3d e = sub(c, nf.centroid);
      r2 = std::max(r2, dot(e, e));
    }
    nf.radius = std::sqrt(r2);
    nf.radius2 = r2;
    nf.face = f;
    new_faces.push_back(nf);
  };
  for (uint32_t f : vertex_faces[k])
    if (!holds(faces[f], r)) add_face(f);
  for (uint32_t f : vertex_faces[r])
    if (!holds(faces[f], k)) add_face(f);
  // 4. Surface checks.
  if (tol.normal_cap || tol.check_midpoints) {
    for (const NewFace& nf : new_faces) {
      const auto hit = query(nf.centroid);
      if (!hit) return false;
      if (tol.normal_cap) {
        const NormalCap& cap = *tol.normal_cap;
        const Face& hf = (*cap.faces)[hit->tri];
        Vec3d rn{0.0, 0.0, 0.0};
        for (int c = 0; c < 3; ++c) rn = add(rn, scale((*cap.normals)[hf[c]], double(hit->bary[c])));
        rn = normalize_or_zero(rn);
        if (rn[0] != 0.0 || rn[1] != 0.0 || rn[2] != 0.0) {
          const Vec3d fn =
              normalize_or_zero(cross(sub(nf.corners[1], nf.corners[0]), sub(nf.corners[2], nf.corners[0])));
          if (cap.cos_max > dot(rn, fn)) return false;
        }
      }
      if (tol.check_midpoints) {
        for (int e = 0; e < 3; ++e) {
          const Vec3d& a = nf.corners[e];
          const Vec3d& b = nf.corners[(e + 1) % 3];
          const bool at_p = (a[0] == pos[0] && a[1] == pos[1] && a[2] == pos[2]) ||
                            (b[0] == pos[0] && b[1] == pos[1] && b[2] == pos[2]);
          if (at_p && !query(scale(add(a, b), 0.5))) return false;
        }
      }
    }
  }
  // 5. Reassign the sample points owned by the faces around the collapse.
  tol.pending.clear();
  const std::vector<Vec3d>& points = *tol.points;
  // On flat input every collapse costs the same, the keys pop in index order
  // and the fans grow long and own many points, so this loop is the hot spot.
  // The points go through the walk (`nearest_four`, whose shortcuts give
  // exactly the answer of the plain measurement) four at a time, in lanes
  // without the branches that mispredict one by one, and are then taken in
  // order.
  // First the points that failed the last refused checks at k and r, when
  // their faces still own them: walked without their own face's bound, a
  // point beyond the tolerance of every face measured here is beyond it in
  // the full walk too (its limit is never higher, so it measures no face
  // this walk skipped), and the check is refused as it would be below.
  {
    const Vec3d* hint[4];
    const NewFace* none[4] = {nullptr, nullptr, nullptr, nullptr};
    size_t hints = 0;
    for (uint32_t v : {k, r})
      for (const auto& [s, f] : tol.failed[v]) {
        if (s == kNone || !face_alive[f] || !(holds(faces[f], k) || holds(faces[f], r))) continue;
        if (std::find(hint, hint + hints, &points[s]) != hint + hints) continue;
        const std::vector<uint32_t>& owned = tol.owned_points[f];
        if (std::find(owned.begin(), owned.end(), s) == owned.end()) continue;
        hint[hints++] = &points[s];
      }
    if (hints != 0) {
      for (size_t i = hints; i < 4; ++i) hint[i] = hint[hints - 1];
      alignas(32) double best[4];
      uint32_t best_face[4];
      nearest_four(new_faces.data(), new_faces.size(), hint, none, tol.tolerance2, best, best_face);
      for (size_t i = 0; i < hints; ++i)
        if (!(best[i] <= tol.tolerance2)) return false;
    }
  }
  const Vec3d* batch[4];
  const NewFace* owns[4];
  uint32_t samples[4], owners[4];
  size_t batched = 0;
  auto flush = [&] {
    if (batched == 0) return true;
    for (size_t i = batched; i < 4; ++i) {
      batch[i] = batch[batched - 1];
      owns[i] = owns[batched - 1];
    }
    alignas(32) double best[4];
    uint32_t best_face[4];
    nearest_four(new_faces.data(), new_faces.size(), batch, owns, tol.tolerance2, best, best_face);
    for (size_t i = 0; i < batched; ++i) {
      if (!(best[i] <= tol.tolerance2)) {
        for (uint32_t v : {k, r}) {
          auto& kept = tol.failed[v];
          if (kept[0].first != samples[i]) kept[1] = kept[0];
          kept[0] = {samples[i], owners[i]};
        }
        return false;
      }
      tol.pending.emplace_back(samples[i], best_face[i]);
    }
    batched = 0;
    return true;
  };
  // The faces come in the order of step 3, each new one the next of
  // new_faces; an edge face has none.
  const NewFace* next_new = new_faces.data();
  auto reassign = [&](uint32_t f) {
    const NewFace* own = holds(faces[f], k) && holds(faces[f], r) ? nullptr : next_new++;
    for (uint32_t s : tol.owned_points[f]) {
      batch[batched] = &points[s];
      owns[batched] = own;
      samples[batched] = s;
      owners[batched] = f;
      if (++batched == 4 && !flush()) return false;
    }
    return true;
  };
  for (uint32_t f : vertex_faces[k])
    if (!reassign(f)) return false;
  for (uint32_t f : vertex_faces[r])
    if (!holds(faces[f], k) && !reassign(f)) return false;
  return flush();
}

}  // namespace qv_geom::qem
