// Decimator set-up: frame, face quadrics, border and pin flags, and the
// optional distance bound with the reference's hierarchy.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#if defined(__SSE2__)
#include <immintrin.h>
#endif
#include <memory>

#include <tbb/task_arena.h>

#include "../common/pages.hpp"
#include "qv_geom/qem.hpp"
#include "qv_jobs/parallel.hpp"
#include "vec.hpp"

namespace qv_geom::qem {

namespace {

// Spare slots per list at set-up: a surviving vertex gains about two faces
// per collapse.
constexpr uint32_t kSpare = 2;
// Faces per piece of the side-by-side set-up loops.
constexpr size_t kPieceFaces = 16384;
// Faces per piece whose corner range is taken, and vertices per range filled
// by one task, when the face lists are filled range by range.
constexpr size_t kSpanFaces = 2048, kRangeVertices = 8192;

}  // namespace

void FaceLists::assign(size_t vertices, const std::vector<Face>& faces, const std::vector<uint8_t>& alive) {
  runs_.clear();
  reserve_touched(runs_, vertices);
  runs_.resize(vertices);
  auto live = [&](size_t f) { return alive.empty() || alive[f] != 0; };
  const size_t nf = faces.size();
  const bool side_by_side = nf >= kPieceFaces && tbb::this_task_arena::max_concurrency() > 1;
  // On several threads, when the faces of each short piece name corners in
  // a narrow range (a scan's faces and vertices come in step), each range
  // of vertices is filled by one task from the pieces that reach it: the
  // lists come out in face order, without atomics or a sort, and the scans
  // overlap little.
  const size_t face_pieces = side_by_side ? (nf + kSpanFaces - 1) / kSpanFaces : 0;
  std::vector<std::pair<uint32_t, uint32_t>> spans(face_pieces);
  bool ranged = false;
  if (side_by_side) {
    qv_jobs::par_for(face_pieces, 16, [&](size_t p) {
      uint32_t lo = ~uint32_t(0), hi = 0;
      for (size_t f = p * kSpanFaces, end = std::min(nf, f + kSpanFaces); f < end; ++f)
        if (live(f))
          for (uint32_t c : faces[f]) {
            lo = std::min(lo, c);
            hi = std::max(hi, c);
          }
      spans[p] = {lo, hi};
    });
    size_t scanned = 0;
    for (const auto& [lo, hi] : spans)
      if (lo <= hi) scanned += (hi / kRangeVertices - lo / kRangeVertices + 1) * kSpanFaces;
    ranged = scanned <= 2 * nf;
  }
  if (ranged) {
    const size_t ranges = (vertices + kRangeVertices - 1) / kRangeVertices;
    // f(c, face) for each live face's corners c in [lo, hi), in face order.
    auto in_range = [&](size_t lo, size_t hi, auto&& f) {
      for (size_t p = 0; p < face_pieces; ++p) {
        if (spans[p].second < lo || spans[p].first >= hi) continue;
        for (size_t x = p * kSpanFaces, end = std::min(nf, x + kSpanFaces); x < end; ++x)
          if (live(x))
            for (uint32_t c : faces[x])
              if (c - lo < hi - lo) f(c, uint32_t(x));
      }
    };
    // Pool room per range, then the ranges' starts: the offsets of the
    // serial pass in vertex order.
    std::vector<size_t> start(ranges + 1, 0);
    qv_jobs::par_for(ranges, 1, [&](size_t g) {
      const size_t lo = g * kRangeVertices, hi = std::min(vertices, lo + kRangeVertices);
      in_range(lo, hi, [&](uint32_t c, uint32_t) { ++runs_[c].size; });
      size_t room = 0;
      for (size_t v = lo; v < hi; ++v)
        if (runs_[v].size + kSpare > kInRun) room += runs_[v].size + kSpare;
      start[g + 1] = room;
    });
    for (size_t g = 0; g < ranges; ++g) start[g + 1] += start[g];
    room_ = start[ranges];
    pool_.clear();
    reserve_touched(pool_, room_);
    pool_.resize(room_);
    qv_jobs::par_for(ranges, 1, [&](size_t g) {
      const size_t lo = g * kRangeVertices, hi = std::min(vertices, lo + kRangeVertices);
      size_t at = start[g];
      for (size_t v = lo; v < hi; ++v) {
        Run& r = runs_[v];
        if (r.size + kSpare > kInRun) {
          r.offset = uint32_t(at);
          r.room = r.size + kSpare;
          at += r.room;
        }
        r.size = 0;
      }
      in_range(lo, hi, [&](uint32_t c, uint32_t f) {
        Run& r = runs_[c];
        data(r)[r.size++] = f;
      });
    });
    return;
  }
  // Else on several threads the faces are counted and placed side by side,
  // each taking its slot with an atomic add, and every list is then sorted
  // back to ascending face order: the same lists as the one-thread loop.
  // The count goes in `size` first.
  if (side_by_side) {
    qv_jobs::par_pieces(nf, kPieceFaces, [&](size_t lo, size_t hi) {
      for (size_t f = lo; f < hi; ++f)
        if (live(f))
          for (uint32_t c : faces[f]) std::atomic_ref(runs_[c].size).fetch_add(1, std::memory_order_relaxed);
    });
  } else {
    for (size_t f = 0; f < nf; ++f)
      if (live(f))
        for (uint32_t c : faces[f]) ++runs_[c].size;
  }
  // A list with its spare slots too long for its own line goes to the pool.
  size_t at = 0;
  for (Run& r : runs_) {
    if (r.size + kSpare > kInRun) {
      r.offset = uint32_t(at);
      r.room = r.size + kSpare;
      at += r.room;
    }
    r.size = 0;
  }
  room_ = at;
  pool_.clear();
  reserve_touched(pool_, at);
  pool_.resize(at);
  if (side_by_side) {
    qv_jobs::par_pieces(nf, kPieceFaces, [&](size_t lo, size_t hi) {
      for (size_t f = lo; f < hi; ++f)
        if (live(f))
          for (uint32_t c : faces[f]) {
            Run& r = runs_[c];
            data(r)[std::atomic_ref(r.size).fetch_add(1, std::memory_order_relaxed)] = uint32_t(f);
          }
    });
    qv_jobs::par_pieces(vertices, 4096, [&](size_t lo, size_t hi) {
      for (size_t v = lo; v < hi; ++v) {
        uint32_t* list = data(runs_[v]);
        std::sort(list, list + runs_[v].size);
      }
    });
  } else {
    for (size_t f = 0; f < nf; ++f)
      if (live(f))
        for (uint32_t c : faces[f]) {
          Run& r = runs_[c];
          data(r)[r.size++] = uint32_t(f);
        }
  }
}

void FaceLists::erase(uint32_t v, uint32_t f) {
  Run& r = runs_[v];
  uint32_t* list = data(r);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < r.size; ++i)
    if (list[i] != f) list[kept++] = list[i];
  r.size = kept;
}

void FaceLists::grow(Run& r) {
  const uint32_t room = std::max<uint32_t>(2 * r.room, 4);
  const uint32_t had = pooled(r) ? r.room : 0;
  // Left-over runs may take as much as the live ones before they are dropped.
  if (pool_.size() + room > 2 * (room_ + room)) compact();
  room_ += room - had;
  const size_t at = pool_.size();
  if (at + room > pool_.capacity()) reserve_large(pool_, std::max(at + room, 2 * pool_.capacity()));
  pool_.resize(at + room);
  std::copy_n(data(r), r.size, pool_.data() + at);
  r.offset = uint32_t(at);
  r.room = room;
}

void FaceLists::compact() {
  // The pooled runs keep their order and room: their offsets are a sum of
  // the rooms taken in pieces, and the lists are copied side by side (the
  // collapse loop waits for it).
  constexpr size_t kPiece = size_t(1) << 14;
  const size_t n = runs_.size(), pieces = (n + kPiece - 1) / kPiece;
  std::vector<size_t> start(pieces + 1, 0);
  qv_jobs::par_for(pieces, 1, [&](size_t p) {
    size_t sum = 0;
    for (size_t v = p * kPiece, end = std::min(n, v + kPiece); v < end; ++v)
      if (pooled(runs_[v])) sum += runs_[v].room;
    start[p + 1] = sum;
  });
  for (size_t p = 0; p < pieces; ++p) start[p + 1] += start[p];
  std::vector<uint32_t> pool;
  reserve_touched(pool, 2 * room_);
  pool.resize(start[pieces]);
  qv_jobs::par_for(pieces, 1, [&](size_t p) {
    size_t at = start[p];
    for (size_t v = p * kPiece, end = std::min(n, v + kPiece); v < end; ++v) {
      Run& r = runs_[v];
      if (!pooled(r)) continue;
      std::copy_n(pool_.data() + r.offset, r.size, pool.data() + at);
      r.offset = uint32_t(at);
      at += r.room;
    }
  });
  pool_ = std::move(pool);
}

namespace {

// The corners of v's faces other than v (with kAbove, only those above v),
// ascending and each once: inserted in order, as most corners come twice and
// a fan holds a handful. The room for every corner is made first, so that an
// insertion is a plain shift.
template <bool kAbove>
void corners_around(const FaceLists& lists, const std::vector<Face>& faces, uint32_t v, std::vector<uint32_t>& out) {
  const std::span<const uint32_t> list = lists[v];
  out.resize(3 * list.size());
  uint32_t* const o = out.data();
  size_t n = 0;
  for (uint32_t f : list)
    for (uint32_t c : faces[f]) {
      if (kAbove ? c <= v : c == v) continue;
      size_t i = n;
      while (i > 0 && o[i - 1] > c) --i;
      if (i > 0 && o[i - 1] == c) continue;
      for (size_t j = n; j > i; --j) o[j] = o[j - 1];
      o[i] = c;
      ++n;
    }
  out.resize(n);
}

}  // namespace

void neighbours(const FaceLists& lists, const std::vector<Face>& faces, uint32_t v, std::vector<uint32_t>& out) {
  corners_around<false>(lists, faces, v, out);
}

void neighbours_above(const FaceLists& lists, const std::vector<Face>& faces, uint32_t v, std::vector<uint32_t>& out) {
  corners_around<true>(lists, faces, v, out);
}

namespace {

Vec3d corner(const std::vector<VertexRecord>& verts, const Face& f, int k) { return verts[f[k]].position; }

Vec3d raw_normal(const std::vector<VertexRecord>& pos, const Face& f) {
  const Vec3d p0 = corner(pos, f, 0), p1 = corner(pos, f, 1), p2 = corner(pos, f, 2);
  return cross(sub(p1, p0), sub(p2, p0));
}

// Unit normals of the live faces ids[0..n-1]: each normalize_or_zero(
// raw_normal(face)), two faces at a time in SSE2 lanes, which round every
// step as the scalar code does.
void unit_normals(const std::vector<VertexRecord>& verts, const std::vector<Face>& faces, const uint32_t* ids,
                  size_t n, Vec3d* out) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 2 <= n; i += 2) {
    const Face& s = faces[ids[i]];
    const Face& t = faces[ids[i + 1]];
    __m128d e1[3], e2[3];
    for (int k = 0; k < 3; ++k) {
      const __m128d p0 = _mm_set_pd(verts[t[0]].position[k], verts[s[0]].position[k]);
      e1[k] = _mm_sub_pd(_mm_set_pd(verts[t[1]].position[k], verts[s[1]].position[k]), p0);
      e2[k] = _mm_sub_pd(_mm_set_pd(verts[t[2]].position[k], verts[s[2]].position[k]), p0);
    }
    const __m128d c[3] = {_mm_sub_pd(_mm_mul_pd(e1[1], e2[2]), _mm_mul_pd(e1[2], e2[1])),
                          _mm_sub_pd(_mm_mul_pd(e1[2], e2[0]), _mm_mul_pd(e1[0], e2[2])),
                          _mm_sub_pd(_mm_mul_pd(e1[0], e2[1]), _mm_mul_pd(e1[1], e2[0]))};
    const __m128d len2 =
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(c[0], c[0]), _mm_mul_pd(c[1], c[1])), _mm_mul_pd(c[2], c[2]));
    const __m128d r = _mm_div_pd(_mm_set1_pd(1.0), _mm_sqrt_pd(len2));
    // Finite and positive (NaN is neither), else zero.
    const __m128d keep = _mm_and_pd(_mm_cmpgt_pd(r, _mm_setzero_pd()),
                                    _mm_cmplt_pd(r, _mm_set1_pd(std::numeric_limits<double>::infinity())));
    double lanes[3][2];
    for (int k = 0; k < 3; ++k) _mm_storeu_pd(lanes[k], _mm_and_pd(keep, _mm_mul_pd(c[k], r)));
    out[i] = {lanes[0][0], lanes[1][0], lanes[2][0]};
    out[i + 1] = {lanes[0][1], lanes[1][1], lanes[2][1]};
  }
#endif
  for (; i < n; ++i) out[i] = normalize_or_zero(raw_normal(verts, faces[ids[i]]));
}

}  // namespace

GeomResult<Decimator> Decimator::create(const TriMesh& mesh, const TriMesh& reference, const DecimateParams& params) {
  Decimator d;
  const size_t nv = mesh.vertices.size();
  const size_t nf = mesh.faces.size();

  // 1. Frame, 2. faces: side by side, so that the tables' fills, each on
  // one thread, overlap.
  qv_jobs::join(
      [&] {
        if (auto box = mesh.aabb())
          for (int k = 0; k < 3; ++k) d.centre[k] = double((box->min[k] + box->max[k]) * 0.5f);
        reserve_touched(d.verts, nv);
        d.verts.resize(nv);
        qv_jobs::par_pieces(nv, kPieceFaces, [&](size_t lo, size_t hi) {
          for (size_t v = lo; v < hi; ++v)
            for (int k = 0; k < 3; ++k) d.verts[v].position[k] = double(mesh.vertices[v][k]) - d.centre[k];
        });
      },
      [&] {
        qv_jobs::join(
            [&] {
              reserve_touched(d.quadrics, nv);
              d.quadrics.resize(nv);
            },
            [&] {
              reserve_touched(d.faces, nf);
              d.faces.assign(mesh.faces.begin(), mesh.faces.end());
              reserve_large(d.face_alive, nf);
              d.face_alive.resize(nf);
              d.live_faces += qv_jobs::par_chunked_sum<size_t>(nf, kPieceFaces, [&](size_t f) -> size_t {
                const Face& t = d.faces[f];
                const bool ok = t[0] != t[1] && t[1] != t[2] && t[0] != t[2];
                d.face_alive[f] = ok;
                return ok;
              });
            });
      });

  // 3. Vertex-face lists.
  if (3 * d.live_faces + kSpare * nv > FaceLists::kMaxSlots)
    return std::unexpected(GeomError::invalid("mesh too large to decimate"));
  d.vertex_faces.assign(nv, d.faces, d.face_alive);

  reserve_touched(d.merged_into, nv);
  d.merged_into.resize(nv);
  qv_jobs::par_pieces(nv, kPieceFaces, [&](size_t lo, size_t hi) {
    for (size_t v = lo; v < hi; ++v) d.merged_into[v] = uint32_t(v);
  });
  d.keep_boundary = params.keep_boundary;
  d.max_valence = params.max_valence;
  d.max_edge2 = params.max_edge * params.max_edge;

  // 4.-9. Per vertex and in parallel: the uses of each incident edge (one:
  // border, three or more: pinned), the quadric (the face planes in list
  // order, then the border planes by ascending neighbour, the order of the
  // sorted edge walk this replaces), and the pinning.
  const bool boundary = params.keep_boundary && params.boundary_weight > 0.0;
  const bool vertex_labels = params.keep_labels && mesh.vertex_labels.has_value();
  const bool face_labels = params.keep_labels && !vertex_labels && mesh.face_labels.has_value();
  if (vertex_labels) d.labels = *mesh.vertex_labels;
  qv_jobs::par_pieces(nv, 1024, [&](size_t lo_v, size_t hi_v) {
    // The unit normals of a list's faces, found at each corner: a table of
    // them, made anew per call, costs more in page faults than the lanes.
    std::vector<Vec3d> unit;
    // (other corner, place in the list) packed in one word: a list's handful
    // sorts on single compares, in face order within a corner as the list is.
    std::vector<uint64_t> sides;
    auto other_of = [](uint64_t side) { return uint32_t(side >> 32); };
    for (size_t v = lo_v; v < hi_v; ++v) {
      const auto& list = d.vertex_faces[v];
      Quadric q;
      unit.resize(list.size());
      unit_normals(d.verts, d.faces, list.data(), list.size(), unit.data());
      for (size_t i = 0; i < list.size(); ++i) {
        const Vec3d& n = unit[i];
        q += (n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0) ? Quadric{}
                                                         : Quadric::plane(n, d.verts[d.faces[list[i]][0]].position, 1.0);
      }
      if (list.empty()) {
        d.quadrics[v] = q;
        continue;
      }
      sides.clear();
      for (uint32_t i = 0; i < list.size(); ++i)
        for (uint32_t c : d.faces[list[i]])
          if (c != v) sides.push_back(uint64_t(c) << 32 | i);
      std::sort(sides.begin(), sides.end());
      size_t border_edges = 0, distinct = 0;
      bool pin = false, labels_differ = false;
      for (size_t i = 0; i < sides.size();) {
        size_t j = i + 1;
        const uint32_t other = other_of(sides[i]);
        while (j < sides.size() && other_of(sides[j]) == other) ++j;
        ++distinct;
        if (vertex_labels && (*mesh.vertex_labels)[other] != (*mesh.vertex_labels)[v]) labels_differ = true;
        if (j - i == 1) {
          ++border_edges;
          if (boundary) {
            const uint32_t lo = std::min(uint32_t(v), other), hi = std::max(uint32_t(v), other);
            const Vec3d& n = unit[uint32_t(sides[i])];
            const Vec3d e = normalize_or_zero(sub(d.verts[hi].position, d.verts[lo].position));
            const Vec3d m = normalize_or_zero(cross(e, n));
            if (m[0] != 0.0 || m[1] != 0.0 || m[2] != 0.0)
              q += Quadric::plane(m, d.verts[lo].position, params.boundary_weight);
          }
        } else if (j - i >= 3) {
          pin = true;
        }
        i = j;
      }
      d.quadrics[v] = q;
      const bool on_border = border_edges > 0;
      d.verts[v].border = on_border;
      const size_t k = list.size();
      if (!on_border && k != distinct) pin = true;
      if (on_border && (border_edges != 2 || k + 1 != distinct)) pin = true;
      if (labels_differ) pin = true;
      if (face_labels) {
        const uint16_t first = (*mesh.face_labels)[list[0]];
        for (uint32_t f : list)
          if ((*mesh.face_labels)[f] != first) pin = true;
      }
      d.verts[v].pinned = pin;
    }
  });

  // 10. Tolerance.
  if (params.tolerance) {
    const double t = *params.tolerance;
    Tolerance tol;
    tol.owned_points.resize(nf);
    tol.failed.assign(nv, {{{kNone, kNone}, {kNone, kNone}}});
    // Each vertex is owned by the first face of its list, one of whose
    // corners it is: face by face and side by side, a face's owners are its
    // corners that have it first, ascending as a pass over the vertices
    // adds them.
    qv_jobs::par_pieces(nf, 4096, [&](size_t lo, size_t hi) {
      for (size_t f = lo; f < hi; ++f) {
        if (!d.face_alive[f]) continue;
        Face t = d.faces[f];
        std::sort(t.begin(), t.end());
        for (uint32_t c : t)
          if (!d.vertex_faces[c].empty() && d.vertex_faces[c][0] == f) tol.owned_points[f].push_back(c);
      }
    });
    if (&reference == &mesh) {
      std::vector<Vec3d> pts(nv);
      qv_jobs::par_pieces(nv, kPieceFaces, [&](size_t lo, size_t hi) {
        for (size_t v = lo; v < hi; ++v) pts[v] = d.verts[v].position;
      });
      tol.points = std::make_shared<const std::vector<Vec3d>>(std::move(pts));
    } else {
      std::vector<Vec3d> pts(reference.vertices.size());
      qv_jobs::par_pieces(pts.size(), kPieceFaces, [&](size_t lo, size_t hi) {
        for (size_t v = lo; v < hi; ++v)
          for (int k = 0; k < 3; ++k) pts[v][k] = double(reference.vertices[v][k]) - d.centre[k];
      });
      tol.points = std::make_shared<const std::vector<Vec3d>>(std::move(pts));
    }
    if (params.max_normal_angle_deg > 0.0) {
      NormalCap cap;
      cap.normals = std::make_shared<const std::vector<Vec3d>>(qv_jobs::par_map(nv, 1024, [&](size_t v) {
        Vec3d s{0.0, 0.0, 0.0};
        for (uint32_t f : d.vertex_faces[v]) s = add(s, raw_normal(d.verts, d.faces[f]));
        return normalize_or_zero(s);
      }));
      cap.faces = std::make_shared<const std::vector<Face>>(d.faces);
      cap.cos_max = std::cos(params.max_normal_angle_deg * 0.017453292519943295);
      tol.normal_cap = std::move(cap);
    }
    auto tree = bvh::Bvh::build(reference);
    if (!tree) return std::unexpected(std::move(tree.error()));
    tol.bvh = std::make_shared<const bvh::Bvh>(std::move(*tree));
    tol.search_radius = float(t);
    tol.tolerance2 = t * t;
    tol.check_midpoints = params.check_midpoints;
    d.tolerance = std::move(tol);
  }
  return d;
}

}  // namespace qv_geom::qem
