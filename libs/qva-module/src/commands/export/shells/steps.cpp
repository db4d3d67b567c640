/*
 * Moves meshes, points and tooth axes between frames, pads boxes, words messages, and counts mesh
 * defects after an edit without recounting the whole mesh. Matrices are 16 numbers in column order
 * with the translation in elements 12 to 14. The defect count pairs off the faces two meshes
 * share, boxes the rest, and runs the caller's counter on the faces near that box. The functions
 * keep no state between calls.
 */
#include "qva_module/commands/export/shells/steps.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <span>

namespace qva_module::commands::export_::shells {

// The bottom row is never read and nothing is divided by w, so the matrix must be affine.
Vec3 apply_point(const Mat4& m, const Vec3& p) {
  return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
          m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

// Leaves the translation out, so a direction does not shift with the origin. Its length still
// follows any scale in the matrix.
Vec3 apply_vector(const Mat4& m, const Vec3& v) {
  return {m[0] * v[0] + m[4] * v[1] + m[8] * v[2], m[1] * v[0] + m[5] * v[1] + m[9] * v[2],
          m[2] * v[0] + m[6] * v[1] + m[10] * v[2]};
}

qv_mesh::TriMesh rigid(const Mat4& m, const qv_mesh::TriMesh& mesh) {
  std::vector<qv_mesh::Vec3f> v;
  v.reserve(mesh.vertices.size());
  for (const auto& p : mesh.vertices) {
    const Vec3 q = apply_point(m, {double(p[0]), double(p[1]), double(p[2])});
    v.push_back({float(q[0]), float(q[1]), float(q[2])});
  }
  // The faces keep their corner order, so a mirroring matrix would turn the surface inside out.
  return qv_mesh::TriMesh(std::move(v), mesh.faces);
}

// Takes `s` back through `back`, then gives each vertex that still equals its `moved` position the
// exact coordinates from `model`, which spares it the float rounding of the round trip. Index i
// must mean the same vertex in all three meshes; vertices past the shortest one keep the
// transformed position.
qv_mesh::TriMesh place_back(const qv_mesh::TriMesh& s, const qv_mesh::TriMesh& moved, const qv_mesh::TriMesh& model,
                            const Mat4& back) {
  qv_mesh::TriMesh out = rigid(back, s);
  const size_t n = std::min({moved.vertices.size(), model.vertices.size(), s.vertices.size()});
  for (size_t i = 0; i < n; ++i)
    if (s.vertices[i] == moved.vertices[i]) out.vertices[i] = model.vertices[i];
  return out;
}

// Rounds to the nearest whole number: 1.2346 mm gives 1235. Negative lengths give 0.
uint32_t micrometres(double mm) {
  const double um = std::round(std::max(mm, 0.0) * 1000.0);
  // The negated test also catches NaN, which std::max hands on as its first argument. NaN becomes
  // 0 and larger values stop at the top of the range, since converting them to uint32_t would be
  // undefined.
  if (!(um < 4294967295.0)) return std::isnan(um) ? 0u : 4294967295u;
  return uint32_t(um);
}

namespace {

// The product to_arch * delta, so the tooth's delta acts first and to_arch second. A tooth with no
// delta gets to_arch alone.
Mat4 placement(const Mat4& to_arch, const std::map<Fdi, Mat4>& deltas, Fdi t) {
  const auto d = deltas.find(t);
  if (d == deltas.end()) return to_arch;
  const Mat4& a = to_arch;
  const Mat4& b = d->second;
  Mat4 out{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += a[k * 4 + r] * b[c * 4 + k];
      out[c * 4 + r] = s;
    }
  return out;
}

}  // namespace

// Gives one site per tooth in the order of `teeth`. The points are passed on unmoved; a tooth with
// no frame keeps its default axis.
std::vector<qva_algo::stamp::ToothSite> stamp_sites(std::span<const qva_algo::trim::Tooth> teeth,
                                                    const std::map<Fdi, Mat4>& deltas, const Mat4& to_arch,
                                                    const std::map<Fdi, qva_model::ToothFrame>& frames) {
  std::vector<qva_algo::stamp::ToothSite> out;
  out.reserve(teeth.size());
  for (const auto& t : teeth) {
    qva_algo::stamp::ToothSite s;
    s.tooth = t.fdi;
    s.points = t.points;
    if (auto f = frames.find(t.fdi); f != frames.end()) {
      const Vec3 x = qv_case::rotate(f->second.pose.q, {1.0, 0.0, 0.0});
      s.axis = apply_vector(placement(to_arch, deltas, t.fdi), x);
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Gives each tooth its placed frame origin and its unit y axis. Teeth with no frame are absent
// from the map, so a lookup must allow for that.
std::map<Fdi, std::pair<Vec3, Vec3>> trim_axes(std::span<const Fdi> fdis, const std::map<Fdi, Mat4>& deltas,
                                               const Mat4& to_arch,
                                               const std::map<Fdi, qva_model::ToothFrame>& frames) {
  std::map<Fdi, std::pair<Vec3, Vec3>> out;
  for (Fdi t : fdis) {
    const auto f = frames.find(t);
    if (f == frames.end()) continue;
    const Mat4 m = placement(to_arch, deltas, t);
    const Vec3 o = apply_point(m, f->second.pose.t);
    Vec3 y = apply_vector(m, qv_case::rotate(f->second.pose.q, {0.0, 1.0, 0.0}));
    const double n = std::sqrt(y[0] * y[0] + y[1] * y[1] + y[2] * y[2]);
    // A length of zero or one that is not finite would spread NaN through the division, so the
    // axis becomes the zero vector instead.
    if (std::isfinite(n) && n > 0.0)
      y = {y[0] / n, y[1] / n, y[2] / n};
    else
      y = {0.0, 0.0, 0.0};
    out.emplace(t, std::pair{o, y});
  }
  return out;
}

std::vector<Box> ramp_boxes(std::span<const qv_mesh::TriMesh> meshes, double margin) {
  std::vector<Box> out;
  for (const auto& m : meshes) {
    // An empty mesh gives no box, so box i need not belong to mesh i.
    if (m.vertices.empty()) continue;
    Box b;
    for (int k = 0; k < 3; ++k) b.min[k] = b.max[k] = double(m.vertices[0][k]);
    for (const auto& v : m.vertices)
      for (int k = 0; k < 3; ++k) {
        b.min[k] = std::min(b.min[k], double(v[k]));
        b.max[k] = std::max(b.max[k], double(v[k]));
      }
    // The margin goes on both sides: 2 to 5 with a margin of 0.5 becomes 1.5 to 5.5.
    for (int k = 0; k < 3; ++k) b.min[k] -= margin, b.max[k] += margin;
    out.push_back(b);
  }
  return out;
}

std::string bars_text(std::span<const qva_algo::trim::bars::Bar> bars) {
  std::string out;
  for (const auto& b : bars) {
    if (!out.empty()) out += ", ";
    out += b.a.to_string() + "-" + b.b.to_string();
  }
  return out;
}

std::string weak_text(std::span<const qva_algo::trim::bars::Weak> weak) {
  std::string out;
  for (const auto& w : weak) {
    if (!out.empty()) out += ", ";
    char buf[64];
    // to_chars ignores the locale and writes no closing zero, so the text must be cut at r.ptr.
    const auto r = std::to_chars(buf, buf + sizeof buf, w.mm2);
    out += w.a.to_string() + "-" + w.b.to_string() + " (" + std::string(buf, r.ptr) + " mm²)";
  }
  return out;
}

// Passes when neither count has grown. If `c` has no self-intersection count, only the degenerate
// faces are compared; if only `base` lacks it, the check fails. With 2 and 5 in `base` against 3
// and 4 in `c`, the message reports 1 self-intersection and 0 triangles.
std::optional<std::string> fold_check(const Defects& base, const Defects& c) {
  bool ok;
  if (c.self_intersections)
    ok = base.self_intersections && *base.self_intersections >= *c.self_intersections &&
         base.degenerate >= c.degenerate;
  else
    ok = base.degenerate >= c.degenerate;
  if (ok) return std::nullopt;
  uint64_t si = 0;
  if (c.self_intersections)
    si = base.self_intersections
             ? (*c.self_intersections > *base.self_intersections ? *c.self_intersections - *base.self_intersections : 0)
             : *c.self_intersections;
  // The counts are unsigned, so a drop is held at 0 rather than wrapping round.
  const uint64_t deg = c.degenerate > base.degenerate ? c.degenerate - base.degenerate : 0;
  return "the text would fold the surface (" + std::to_string(si) + " self-intersections, " + std::to_string(deg) +
         " triangles of no area)";
}

namespace {

using FaceKey = std::array<uint32_t, 9>;

// A face's corners by their bits.
FaceKey face_key(const qv_mesh::TriMesh& m, uint32_t f) {
  // Corner order counts: the same triangle started from another corner has another key. So do the
  // bits of zero, as -0 and +0 differ here.
  FaceKey k;
  for (int c = 0; c < 3; ++c)
    for (int a = 0; a < 3; ++a) k[size_t(3 * c + a)] = std::bit_cast<uint32_t>(m.vertices[m.faces[f][c]][a]);
  return k;
}

// Different keys can share a hash, so a match must still be confirmed on the keys.
uint64_t hash_of(const FaceKey& k) {
  uint64_t h = 0x9e3779b97f4a7c15u;
  for (uint32_t w : k) {
    h = (h ^ w) * 0xff51afd7ed558ccdu;
    h ^= h >> 32;
  }
  return h;
}

// The given faces as their key's hash over their index, in order: equal
// faces share a hash, so they meet in runs, and the sort moves 16 bytes a
// face, not 40.
std::vector<unsigned __int128> hashed_faces(const qv_mesh::TriMesh& m, std::span<const uint32_t> faces) {
  std::vector<unsigned __int128> out;
  out.reserve(faces.size());
  // The hash fills the high 64 bits and the face index the low ones, so sorting goes by hash first
  // and a cast to uint32_t gives the index back.
  for (uint32_t f : faces) out.push_back(static_cast<unsigned __int128>(hash_of(face_key(m, f))) << 64 | f);
  std::sort(out.begin(), out.end());
  return out;
}

struct FaceBox {
  std::array<float, 3> lo{}, hi{};
};

FaceBox box_of(const qv_mesh::TriMesh& m, uint32_t f) {
  FaceBox b;
  b.lo = b.hi = m.vertices[m.faces[f][0]];
  for (int c = 1; c < 3; ++c)
    for (int a = 0; a < 3; ++a) {
      b.lo[size_t(a)] = std::min(b.lo[size_t(a)], m.vertices[m.faces[f][c]][a]);
      b.hi[size_t(a)] = std::max(b.hi[size_t(a)], m.vertices[m.faces[f][c]][a]);
    }
  return b;
}

// The faces of `m` whose box meets `b`, on their own vertices.
qv_mesh::TriMesh faces_meeting(const qv_mesh::TriMesh& m, const FaceBox& b) {
  qv_mesh::TriMesh out;
  // Maps an old vertex to its new index, with UINT32_MAX for one not copied yet. Faces that shared
  // a vertex still share it: (7, 9, 4) then (9, 7, 5) become (0, 1, 2) and (1, 0, 3).
  std::vector<uint32_t> index(m.vertices.size(), UINT32_MAX);
  for (uint32_t f = 0; f < m.faces.size(); ++f) {
    const FaceBox fb = box_of(m, f);
    bool meets = true;
    // Boxes that only touch count as meeting.
    for (size_t a = 0; a < 3; ++a) meets = meets && fb.lo[a] <= b.hi[a] && fb.hi[a] >= b.lo[a];
    if (!meets) continue;
    qv_mesh::Face g{};
    for (int c = 0; c < 3; ++c) {
      uint32_t& i = index[m.faces[f][c]];
      if (i == UINT32_MAX) {
        i = uint32_t(out.vertices.size());
        out.vertices.push_back(m.vertices[m.faces[f][c]]);
      }
      g[size_t(c)] = i;
    }
    out.faces.push_back(g);
  }
  return out;
}

bool all_finite(const qv_mesh::TriMesh& m) {
  for (const auto& v : m.vertices)
    for (float x : v)
      if (!std::isfinite(x)) return false;
  return true;
}

}  // namespace

// Works out base - near before + near after: with 10 in all, 4 near the change before and 1 after,
// the result is 7. This holds because a crossing that appears or goes involves a changed face, and
// whatever crosses that face has a box meeting the changed box. `base` must be what `count` gives
// for `before`.
Defects defects_after_change(const qv_mesh::TriMesh& before, const Defects& base, const qv_mesh::TriMesh& after,
                             const std::function<Defects(const qv_mesh::TriMesh&)>& count) {
  const size_t nv_b = before.vertices.size(), nv_a = after.vertices.size();
  const auto indexed = [](const qv_mesh::TriMesh& m, size_t nv) {
    for (const auto& f : m.faces)
      for (uint32_t v : f)
        if (v >= nv) return false;
    return true;
  };
  // These cases take the full count: there is no total to adjust, NaN would defeat the box
  // comparisons, and a bad index would read past the vertices.
  if (!base.self_intersections || !all_finite(before) || !all_finite(after) || !indexed(before, nv_b) ||
      !indexed(after, nv_a))
    return count(after);
  // A change keeps most faces where they were: those equal at the same
  // index pair off at once. Taking an equal face out of both multisets
  // leaves their difference as it was; only the rest are sorted.
  std::vector<uint32_t> rest_b, rest_a;
  const size_t nf_b = before.faces.size(), nf_a = after.faces.size(), common = std::min(nf_b, nf_a);
  for (uint32_t f = 0; f < common; ++f)
    if (face_key(before, f) != face_key(after, f)) {
      // Both faces go on the lists, since either may have its equal at another index, as when an
      // inserted face shifts those after it.
      rest_b.push_back(f);
      rest_a.push_back(f);
    }
  for (size_t f = common; f < nf_b; ++f) rest_b.push_back(uint32_t(f));
  for (size_t f = common; f < nf_a; ++f) rest_a.push_back(uint32_t(f));
  const auto kb = hashed_faces(before, rest_b), ka = hashed_faces(after, rest_a);
  // The faces of one and not the other, as multisets of corner triples. The
  // box below is a min and max over them, so the order they are met in can
  // only pick between -0 and +0, which the margin takes away.
  FaceBox changed{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
  bool any = false;
  const auto grow = [&](const qv_mesh::TriMesh& m, uint32_t f) {
    const FaceBox fb = box_of(m, f);
    for (size_t a = 0; a < 3; ++a) {
      changed.lo[a] = std::min(changed.lo[a], fb.lo[a]);
      changed.hi[a] = std::max(changed.hi[a], fb.hi[a]);
    }
    any = true;
  };
  const auto hash = [](unsigned __int128 k) { return uint64_t(k >> 64); };
  const auto face = [](unsigned __int128 k) { return uint32_t(k); };
  // One hash's faces of each mesh, matched by their keys.
  std::vector<std::pair<FaceKey, uint32_t>> rb, ra;
  // Takes half-open ranges of kb and ka that share one hash. Copies are matched one to one: three
  // equal faces before and one after leave two unmatched, and these grow the box.
  const auto match_run = [&](size_t i0, size_t i1, size_t j0, size_t j1) {
    if (i1 - i0 == 1 && j1 - j0 == 1) {
      if (face_key(before, face(kb[i0])) != face_key(after, face(ka[j0]))) {
        grow(before, face(kb[i0]));
        grow(after, face(ka[j0]));
      }
      return;
    }
    rb.clear();
    ra.clear();
    for (size_t i = i0; i < i1; ++i) rb.push_back({face_key(before, face(kb[i])), face(kb[i])});
    for (size_t j = j0; j < j1; ++j) ra.push_back({face_key(after, face(ka[j])), face(ka[j])});
    std::sort(rb.begin(), rb.end());
    std::sort(ra.begin(), ra.end());
    size_t i = 0, j = 0;
    while (i < rb.size() || j < ra.size()) {
      if (j == ra.size() || (i < rb.size() && rb[i].first < ra[j].first)) {
        grow(before, rb[i++].second);
      } else if (i == rb.size() || ra[j].first < rb[i].first) {
        grow(after, ra[j++].second);
      } else {
        ++i;
        ++j;
      }
    }
  };
  size_t i = 0, j = 0;
  // Walks both sorted lists together. A hash found on one side only belongs to faces with no
  // partner.
  while (i < kb.size() || j < ka.size()) {
    if (j == ka.size() || (i < kb.size() && hash(kb[i]) < hash(ka[j]))) {
      grow(before, face(kb[i++]));
    } else if (i == kb.size() || hash(ka[j]) < hash(kb[i])) {
      grow(after, face(ka[j++]));
    } else {
      const uint64_t h = hash(kb[i]);
      size_t i1 = i + 1, j1 = j + 1;
      while (i1 < kb.size() && hash(kb[i1]) == h) ++i1;
      while (j1 < ka.size() && hash(ka[j1]) == h) ++j1;
      match_run(i, i1, j, j1);
      i = i1;
      j = j1;
    }
  }
  // Both meshes hold the same faces, if perhaps in another order.
  if (!any) return base;
  // A margin of a few float steps at the box's size: a touching face's box
  // rounds the same way, but the crossing test works in f64.
  for (size_t a = 0; a < 3; ++a) {
    // For bounds of 20 and 40 the margin is 0.0004 on each side.
    const float m = 1e-5f * std::max({1.0f, std::abs(changed.lo[a]), std::abs(changed.hi[a])});
    changed.lo[a] -= m;
    changed.hi[a] += m;
  }
  const qv_mesh::TriMesh near_after = faces_meeting(after, changed);
  // Past half the faces, counting both neighbourhoods saves little or nothing over one full count.
  if (2 * near_after.faces.size() > after.faces.size()) return count(after);
  const Defects lb = count(faces_meeting(before, changed)), la = count(near_after);
  // A part with more defects than the whole shows that `base` does not fit, and the unsigned
  // subtraction below would wrap.
  if (!lb.self_intersections || !la.self_intersections || *lb.self_intersections > *base.self_intersections ||
      lb.degenerate > base.degenerate)
    return count(after);
  return {*base.self_intersections - *lb.self_intersections + *la.self_intersections,
          base.degenerate - lb.degenerate + la.degenerate};
}

// Gives 4 * (voxel / 0.1)² rounded down and held within 2 to 64: 0.1 mm gives 4, 0.2 mm gives 16,
// and 0.4 mm reaches 64.
size_t parallel_hint_for(double voxel_mm) {
  double r = voxel_mm / 0.1;
  r = r * r;
  r = 4.0 * r;
  r = std::floor(r);
  // Written as a negation so that NaN also gives 2.
  if (!(r >= 2.0)) return 2;
  if (r >= 64.0) return 64;
  return size_t(r);
}

}  // namespace qva_module::commands::export_::shells
