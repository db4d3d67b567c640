/*
 * Measures how much aligner material joins neighbouring teeth, and builds the solid bars that span
 * the gap between two of them. For the measurement, teeth are first matched to connected pieces of
 * the mesh; neighbours on the same piece then get two upright windows at their closest points, and
 * rays through a reduced mesh sum the solid area in each. For a bar, the same closest points fix
 * its ends, downward rays read gum and tooth heights, and the result is a flat box or a gridded
 * prism. Heights run along z, and plan positions are x and y. An optional warp is applied after
 * the geometry is complete.
 */
#include "qva_algo/trim/bars.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_geom/knn.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/trim/float_rules.hpp"
#include "qva_algo/trim/survey.hpp"

namespace qva_algo::trim::bars {
namespace {

using qv_geom::bvh::Bvh;
using Vec3f = qv_mesh::Vec3f;

Vec3f to_f(const Vec3& p) { return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])}; }

Vec2 plan_mean(std::span<const Vec3> p) {
  if (p.empty()) return {0.0, 0.0};
  double sx = 0.0, sy = 0.0;
  for (const Vec3& q : p) sx += q[0], sy += q[1];
  return {sx / static_cast<double>(p.size()), sy / static_cast<double>(p.size())};
}

// The mesh without faces that name missing vertices (none when it has none).
std::optional<qv_mesh::TriMesh> without_bad_faces(const qv_mesh::TriMesh& m) {
  const size_t n = m.vertices.size();
  const auto bad = [&](const qv_mesh::Face& f) { return f[0] >= n || f[1] >= n || f[2] >= n; };
  if (std::none_of(m.faces.begin(), m.faces.end(), bad)) return std::nullopt;
  qv_mesh::TriMesh out;
  // Vertices are kept even when no face uses them, so the indices in the remaining faces stay
  // valid.
  out.vertices = m.vertices;
  for (const auto& f : m.faces)
    if (!bad(f)) out.faces.push_back(f);
  return out;
}

// An empty span gives minus infinity, so callers check for points first or must accept that value.
double top_z(std::span<const Vec3> p) {
  double t = -std::numeric_limits<double>::infinity();
  for (const Vec3& q : p) t = std::max(t, q[2]);
  return t;
}

}  // namespace

std::span<const Vec3> tooth_points(const Tooth& t) { return t.points.empty() ? t.crown : t.points; }

// Searches b for the nearest neighbour of each point in a and keeps the closest pair in 3D, though
// only its plan coordinates are stored. The direction runs from a to b.
NearestPair nearest_pair(std::span<const Vec3> a, std::span<const Vec3> b) {
  NearestPair out;
  std::vector<Vec3f> bf;
  bf.reserve(b.size());
  for (const Vec3& q : b) bf.push_back(to_f(q));
  if (auto idx = qv_geom::knn::KnnIndex::build(bf); idx && !b.empty()) {
    double best = std::numeric_limits<double>::infinity();
    bool found = false;
    for (const Vec3& p : a) {
      const auto n = idx->nearest(to_f(p));
      if (!n) continue;
      const Vec3& q = b[n->index];
      const double d = norm(sub(p, q));
      if (!found || d < best) best = d, out.a = {p[0], p[1]}, out.b = {q[0], q[1]}, found = true;
    }
  }
  Vec2 f = sub(out.b, out.a);
  // Points less than 0.2 apart in plan, such as one almost above the other, give an unreliable
  // direction, so the line between the plan means replaces it.
  if (norm(f) < 0.2) f = sub(plan_mean(b), plan_mean(a));
  // The lower bound on the length turns a zero vector into a zero direction instead of dividing by
  // zero.
  out.dir = scale(f, 1.0 / std::max(norm(f), 1e-9));
  return out;
}

// Returns the indices of the k largest z values in ascending order, or every index when there are
// fewer. The stable sort keeps ties in input order, so at the cut the later of two equal points
// survives.
std::vector<size_t> highest(std::span<const Vec3> points, size_t k) {
  std::vector<size_t> idx(points.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::stable_sort(idx.begin(), idx.end(),
                   [&](size_t a, size_t b) { return num::total_less(points[a][2], points[b][2]); });
  if (idx.size() > k) idx.erase(idx.begin(), idx.end() - static_cast<ptrdiff_t>(k));
  return idx;
}

// Finds the mesh piece that covers each tooth: the tooth's 30 highest points vote for the piece of
// their nearest sampled vertex. Teeth without points or votes are absent from the result, which
// callers must allow for.
std::map<Fdi, size_t> cap_pieces(const qv_mesh::TriMesh& mesh,
                                 std::span<const std::pair<Fdi, std::span<const Vec3>>> teeth) {
  const std::optional<qv_mesh::TriMesh> clean = without_bad_faces(mesh);
  const qv_mesh::TriMesh& aligner = clean ? *clean : mesh;
  std::map<Fdi, size_t> out;
  const auto comps = aligner.connected_components();
  const double total = static_cast<double>(aligner.faces.size());
  constexpr size_t kNone = std::numeric_limits<size_t>::max();
  std::vector<size_t> label(aligner.vertices.size(), kNone);
  for (size_t k = 0; k < comps.size(); ++k) {
    // Pieces under 1% of the faces get no label and so cannot win votes: in a mesh of 100000
    // faces, one of 999 is ignored.
    if (comps[k].empty() || static_cast<double>(comps[k].size()) < 0.01 * total) continue;
    for (uint32_t f : comps[k])
      for (uint32_t v : aligner.faces[f])
        if (v < label.size()) label[v] = k;
  }
  std::vector<Vec3f> samples;
  std::vector<size_t> sample_label;
  size_t seen = 0;
  for (size_t v = 0; v < label.size(); ++v) {
    if (label[v] == kNone) continue;
    // Counts labelled vertices, not vertex numbers, so the first one is always taken and a mesh
    // with a labelled vertex yields at least one sample.
    if (seen % 3 == 0) samples.push_back(aligner.vertices[v]), sample_label.push_back(label[v]);
    ++seen;
  }
  auto idx = qv_geom::knn::KnnIndex::build(samples);
  if (!idx || samples.empty()) return out;
  for (const auto& [f, pts] : teeth) {
    if (pts.empty()) continue;
    std::map<size_t, size_t> votes;
    for (size_t i : highest(pts, 30))
      if (const auto n = idx->nearest(to_f(pts[i]))) ++votes[sample_label[n->index]];
    if (votes.empty()) continue;
    size_t best = votes.begin()->first, most = votes.begin()->second;
    // The map runs in piece order and the test is strict, so a tie goes to the lower piece number.
    for (const auto& [piece, count] : votes)
      if (count > most) best = piece, most = count;
    out[f] = best;
  }
  return out;
}

// Cuts the mesh down to faces with a vertex near some window, so that later ray casts search less.
// The vertex list is copied whole to keep face indices valid, and normals[i] belongs to
// mesh.faces[i], the pairing section_area relies on.
WindowMesh window_mesh(const qv_mesh::TriMesh& aligner, std::span<const Window> windows) {
  WindowMesh out;
  out.mesh.vertices = aligner.vertices;
  std::vector<uint8_t> marked(aligner.vertices.size(), 0);
  for (const Window& w : windows) {
    const Vec2 u = scale(w.normal, 1.0 / std::max(norm(w.normal), 1e-12));
    for (size_t v = 0; v < aligner.vertices.size(); ++v) {
      const auto& p = aligner.vertices[v];
      const Vec2 k{static_cast<double>(p[0]) - w.centre[0], static_cast<double>(p[1]) - w.centre[1]};
      const double z = p[2];
      // The box reaches 1 to each side of the section plane and 6 along it, which leaves a margin
      // of 1 beyond the reach of 5 that weak_pairs passes to section_area.
      if (std::fabs(dot(u, k)) <= 1.0 && z <= (w.z_hi + 0.1) + 1.0 && std::fabs(k[1] * u[0] - k[0] * u[1]) <= 6.0 &&
          z >= w.z_lo - 1.0)
        marked[v] = 1;
    }
  }
  const size_t nv = aligner.vertices.size();
  for (const auto& f : aligner.faces) {
    if (f[0] >= nv || f[1] >= nv || f[2] >= nv) continue;  // faces naming missing vertices are dropped
    if (!(marked[f[0]] || marked[f[1]] || marked[f[2]])) continue;
    out.mesh.faces.push_back(f);
    const auto& a = aligner.vertices[f[0]];
    const auto& b = aligner.vertices[f[1]];
    const auto& c = aligner.vertices[f[2]];
    const Vec3 A{a[0], a[1], a[2]}, B{b[0], b[1], b[2]}, C{c[0], c[1], c[2]};
    const Vec3 n = cross(sub(B, A), sub(C, A));
    const double inv = 1.0 / norm(n);
    // A face without area still gets an entry, a zero normal, because skipping it would shift the
    // normals of the faces after it.
    out.normals.push_back(std::isfinite(inv) && inv > 0.0 ? scale(n, inv) : Vec3{0.0, 0.0, 0.0});
  }
  return out;
}

// Adds up the solid area in the upright plane through w.centre, perpendicular to w.normal. Each
// row casts a ray across the plane and multiplies the length found inside the solid by step. With
// len 10, an entry at 3, an exit at 4.5 and another entry at 8 give 1.5 + 2 = 3.5, or 0.35 of area
// at step 0.1.
double section_area(const Bvh& bvh, std::span<const Vec3> normals, const Window& w, double reach, double step) {
  const double r = std::ceil((w.z_hi - w.z_lo) / step);
  // Written as a negation so that a NaN row count returns zero too, along with an empty or
  // inverted height range.
  if (!(r > 0.0)) return 0.0;
  // A budget on the rows: windows span some tens of millimetres.
  const auto rows = static_cast<size_t>(std::min(r, 1e6));
  const Vec2 d = scale(Vec2{-w.normal[1], w.normal[0]}, 1.0 / std::max(norm(w.normal), 1e-12));
  const Vec2 s = sub(w.centre, scale(d, reach));
  const double len = 2.0 * reach;
  const Vec3f df{static_cast<float>(d[0]), static_cast<float>(d[1]), 0.0f};
  double area = 0.0;
  for (size_t i = 0; i < rows; ++i) {
    const double z = w.z_lo + static_cast<double>(i) * step;
    double at = 1e-5, inside = 0.0;
    std::optional<double> open;
    bool first = true;
    for (int cast = 0; cast < 200 && at < len; ++cast) {
      const Vec3f o{static_cast<float>(s[0] + d[0] * at), static_cast<float>(s[1] + d[1] * at), static_cast<float>(z)};
      const auto hit = bvh.ray_cast(o, df, static_cast<float>(len - at));
      if (!hit) break;
      const double t = at + static_cast<double>(hit->t);
      const Vec3 n = hit->tri < normals.size() ? normals[hit->tri] : Vec3{0.0, 0.0, 0.0};
      // A normal facing against the ray marks an entry into the solid; otherwise the hit is
      // treated as an exit.
      if (n[0] * d[0] + n[1] * d[1] < 0.0) {
        open = t;
      } else if (open) {
        inside += t - *open;
        open.reset();
      } else if (first) {
        // An exit as the row's first hit means the ray began inside the solid, so the length
        // counts from the start.
        inside += t;
      }
      first = false;
      // Starts the next cast just past this hit, so the same surface is not found again.
      at = t + 1e-5;
    }
    if (open) inside += len - *open;
    area += inside * step;
  }
  return area;
}

// Lists neighbouring teeth whose join has an area below 3 * wall_mm, and the teeth that are not on
// piece 0. Only selected teeth with points take part, and fewer than two of them give an empty
// result.
Joins weak_pairs(const qv_mesh::TriMesh& mesh, std::span<const Tooth> teeth, double wall_mm, double outer_mm) {
  const std::optional<qv_mesh::TriMesh> clean = without_bad_faces(mesh);
  const qv_mesh::TriMesh& aligner = clean ? *clean : mesh;
  Joins out;
  std::map<Fdi, const Tooth*> kept;
  for (const Tooth& t : teeth)
    if (t.selected && !tooth_points(t).empty()) kept[t.fdi] = &t;
  if (kept.size() < 2 || aligner.faces.empty()) return out;
  std::vector<Fdi> present;
  for (const auto& [f, t] : kept) present.push_back(f);
  // The arch follows from the lowest-numbered tooth alone, so the teeth passed in are expected to
  // belong to one arch.
  const unsigned q = anatomy::quadrant(present.front());
  const auto arch = (q == 3 || q == 4 || q == 7 || q == 8) ? anatomy::Arch::Lower : anatomy::Arch::Upper;
  std::vector<Fdi> order = anatomy::arch_sequence(present, arch);
  // Primary teeth are not in the permanent order: they follow in number order.
  for (const Fdi f : present)
    if (std::find(order.begin(), order.end(), f) == order.end()) order.push_back(f);
  if (order.size() < 2) return out;
  std::vector<std::pair<Fdi, std::span<const Vec3>>> caps;
  for (const Fdi f : order) caps.emplace_back(f, tooth_points(*kept.at(f)));
  const std::map<Fdi, size_t> piece = cap_pieces(aligner, caps);
  for (const Fdi f : order)
    if (const auto it = piece.find(f); it == piece.end() || it->second != 0) out.detached.push_back(f);

  struct Pair {
    Fdi a, b;
    std::optional<std::array<Window, 2>> windows;
  };
  std::vector<Pair> pairs;
  std::vector<Window> all;
  for (size_t i = 0; i + 1 < order.size(); ++i) {
    const Fdi a = order[i], b = order[i + 1];
    const auto pa = piece.find(a), pb = piece.find(b);
    const bool has_a = pa != piece.end(), has_b = pb != piece.end();
    // Teeth on different pieces, or with just one of them matched, have no join to measure and are
    // stored without windows. If neither has a piece, the pair is still measured.
    if (has_a != has_b || (has_a && pa->second != pb->second)) {
      pairs.push_back({a, b, std::nullopt});
      continue;
    }
    const auto A = tooth_points(*kept.at(a)), B = tooth_points(*kept.at(b));
    const NearestPair np = nearest_pair(A, B);
    const Vec2 m = scale(add(np.a, np.b), 0.5);
    const double ta = top_z(A), tb = top_z(B);
    // Spans from 12 below the lower top to outer_mm + 1 above the higher one: tops of 8 and 10
    // with outer_mm 0.8 give -4 to 11.8.
    const double lo = std::min(ta, tb) - 12.0, hi = std::max(ta, tb) + outer_mm + 1.0;
    // Both windows pass through the same midpoint, one facing along the line of the plan means and
    // one along the closest points. The smaller area counts later, since a cut that slants across
    // the join overstates it.
    const std::array<Window, 2> w{Window{m, sub(plan_mean(B), plan_mean(A)), lo, hi}, Window{m, np.dir, lo, hi}};
    pairs.push_back({a, b, w});
    all.push_back(w[0]);
    all.push_back(w[1]);
  }
  std::optional<WindowMesh> wm;
  std::optional<Bvh> bvh;
  if (!all.empty()) {
    wm = window_mesh(aligner, all);
    if (auto b = Bvh::build(wm->mesh)) bvh = std::move(*b);
  }
  const double limit = 3.0 * wall_mm;
  for (const Pair& p : pairs) {
    // Stays zero for a pair without windows, or when no Bvh could be built, so such pairs fall
    // below a positive limit.
    double area = 0.0;
    if (p.windows && bvh) {
      area = std::numeric_limits<double>::infinity();
      for (const Window& w : *p.windows) {
        const double s = section_area(*bvh, wm->normals, w, 5.0, 0.1);
        area = std::min(area, std::isnan(s) ? std::numeric_limits<double>::infinity() : s);
      }
    }
    // The test uses the exact area; rounding to two decimals affects just the reported number. The
    // last field marks pairs that were not measured because their pieces differ.
    if (area < limit) out.weak.push_back({p.a, p.b, num::round_half_away(area * 100.0) / 100.0, !p.windows});
  }
  return out;
}

}  // namespace qva_algo::trim::bars

namespace qva_algo::trim::bars {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfD = std::numeric_limits<double>::infinity();

// Swaps the winding when the signed volume is negative.
void orient(const std::vector<Vec3>& v, std::vector<qv_mesh::Face>& faces) {
  // Each face adds the signed volume of its tetrahedron with the origin. For a closed,
  // consistently wound mesh the sum is positive when the faces point outwards.
  double vol = 0.0;
  for (const auto& f : faces) vol += dot(v[f[0]], cross(v[f[1]], v[f[2]])) / 6.0;
  if (vol < 0.0)
    for (auto& f : faces) std::swap(f[1], f[2]);
}

qv_mesh::TriMesh make_mesh(const std::vector<Vec3>& v, std::vector<qv_mesh::Face> faces) {
  qv_mesh::TriMesh m;
  m.vertices.reserve(v.size());
  for (const Vec3& p : v) m.vertices.push_back(to_f(p));
  m.faces = std::move(faces);
  return m;
}

}  // namespace

// Includes both ends for k of 2 or more; k = 1 gives a alone and k = 0 an empty list, which avoids
// dividing by k - 1 = 0.
std::vector<double> linspace(double a, double b, size_t k) {
  std::vector<double> out(k);
  if (k == 1) out[0] = a;
  for (size_t i = 0; k > 1 && i < k; ++i) out[i] = (static_cast<double>(i) * (b - a)) / static_cast<double>(k - 1) + a;
  return out;
}

// Gives the height of the first surface below top at (x, y). NaN stands for no mesh or no hit, so
// callers must test for it before comparing heights.
double column_z(const Bvh* bvh, double x, double y, double top) {
  if (!bvh) return kNaN;
  const auto hit = bvh->ray_cast({static_cast<float>(x), static_cast<float>(y), static_cast<float>(top)},
                                 {0.0f, 0.0f, -1.0f}, std::numeric_limits<float>::infinity());
  return hit ? top - static_cast<double>(hit->t) : kNaN;
}

// Closes a grid of n rows by m columns into a solid. Vertices 0 to N - 1 form the floor and N to
// 2N - 1 the top, in the same order; bar() depends on this layout when it overwrites the corners.
qv_mesh::TriMesh grid_prism(std::span<const Vec2> points, double floor, std::span<const double> tops, size_t n,
                            size_t m) {
  const size_t N = n * m;
  std::vector<Vec3> v;
  v.reserve(2 * N);
  for (size_t i = 0; i < N && i < points.size(); ++i) v.push_back({points[i][0], points[i][1], floor});
  for (size_t i = 0; i < N && i < points.size() && i < tops.size(); ++i) v.push_back({points[i][0], points[i][1], tops[i]});
  // Too few points or tops, or a grid less than two wide, returns a mesh without faces.
  if (v.size() != 2 * N || n < 2 || m < 2) return make_mesh(v, {});
  const auto u = [](size_t x) { return static_cast<uint32_t>(x); };
  std::vector<qv_mesh::Face> f;
  for (size_t r = 0; r + 1 < n; ++r)
    for (size_t c = 0; c + 1 < m; ++c) {
      const size_t a = r * m + c, b = a + 1, d = (r + 1) * m + c, e = d + 1;
      f.push_back({u(a), u(b), u(e)});
      f.push_back({u(a), u(e), u(d)});
      f.push_back({u(N + a), u(N + d), u(N + e)});
      f.push_back({u(N + a), u(N + e), u(N + b)});
    }
  // Walks the border once for the side walls. For n = 3 and m = 4 the ring is 0, 4, 8, 9, 10, 11,
  // 7, 3, 2, 1, and the modulo below joins the last point to the first.
  std::vector<size_t> ring;
  for (size_t r = 0; r < n; ++r) ring.push_back(r * m);
  for (size_t c = 1; c < m; ++c) ring.push_back((n - 1) * m + c);
  for (size_t r = n - 1; r-- > 0;) ring.push_back(r * m + m - 1);
  for (size_t c = m - 2; c >= 1; --c) ring.push_back(c);
  for (size_t k = 0; k < ring.size(); ++k) {
    const size_t i = ring[k], j = ring[(k + 1) % ring.size()];
    f.push_back({u(i), u(j), u(j + N)});
    f.push_back({u(i), u(j + N), u(i + N)});
  }
  // The winding above depends on which way the grid's rows and columns run in plan, so it is
  // settled here from the volume.
  orient(v, f);
  return make_mesh(v, std::move(f));
}

// Clamping the projection to the segment makes the covered area a strip with rounded ends, 1.75 to
// each side. Inside it the height runs linearly from start_z to end_z; outside, infinity means no
// limit.
double Bar::ceiling(double x, double y) const {
  const Vec2 d = sub(end, start);
  const double f = std::clamp(dot(sub(Vec2{x, y}, start), d) / std::max(dot(d, d), 1e-12), 0.0, 1.0);
  const Vec2 m = add(start, scale(d, f));
  if (norm(sub(Vec2{x, y}, m)) <= 1.75) return start_z + f * (end_z - start_z);
  return kInfD;
}

// The lowest bar wins where several overlap, and infinity remains where none covers the point.
double ceiling(std::span<const Bar> bars, double x, double y) {
  double out = kInfD;
  for (const Bar& b : bars) {
    const double c = b.ceiling(x, y);
    if (c < out) out = c;
  }
  return out;
}

qv_mesh::TriMesh Bar::top_strip() const {
  qv_mesh::TriMesh m;
  for (const Vec3& p : strip) m.vertices.push_back(to_f(p));
  // The strip holds rows of five points across the bar, in the order bar() writes them; changing
  // that count there means changing it here.
  const size_t rows = strip.size() / 5;
  for (size_t i = 0; i + 1 < rows; ++i)
    for (size_t j = 0; j < 4; ++j) {
      const auto r = [](size_t a, size_t b) { return static_cast<uint32_t>(5 * a + b); };
      m.faces.push_back({r(i, j), r(i + 1, j), r(i + 1, j + 1)});
      m.faces.push_back({r(i, j), r(i + 1, j + 1), r(i, j + 1)});
    }
  return m;
}

Bar bar(Fdi a, Fdi b, std::span<const Vec3> points_a, std::span<const Vec3> points_b, const line::ToothLoop* loop_a,
        const line::ToothLoop* loop_b, const BarSource& src, double clearance, double offset, bool follow,
        const warp::PathWarp* warp) {
  const NearestPair np = nearest_pair(points_a, points_b);
  const Vec2 u = np.dir, perp{-u[1], u[0]};
  // Moves each end 1 past the closest point into its own tooth so the bar overlaps both. Closest
  // points at x = 0 and 0.5 give ends at -1 and 1.5, thus L = 2.5 and 26 rows.
  const Vec2 S = sub(np.a, u), E = add(np.b, u);
  const double L = norm(sub(E, S));
  // Reads the height from the tooth's loop near the other tooth's closest point. Without a loop of
  // three points, it falls back to 1 below the tooth's highest point.
  const auto crown_top = [](const line::ToothLoop* loop, std::span<const Vec3> pts, Vec2 q) {
    if (loop && loop->points.size() >= 3) return survey::loop_nearest(loop->points, q[0], q[1]).second;
    return top_z(pts) - 1.0;
  };
  const double top_a = crown_top(loop_a, points_a, np.b), top_b = crown_top(loop_b, points_b, np.a);
  // A budget on the rows: a bar spans one interproximal gap.
  const size_t n = std::max<size_t>(static_cast<size_t>(std::min(std::ceil(L / 0.1), 1e5)), 1) + 1;
  const std::vector<double> t = linspace(0.0, 1.0, n), w = linspace(-1.75, 1.75, 36);
  std::vector<Vec2> samples;
  samples.reserve(n * 36);
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < 36; ++k) samples.push_back(add(add(S, scale(sub(E, S), t[i])), scale(perp, w[k])));
  // Samples up to this count form the regular grid. Those appended after it are gum vertices under
  // the bar, which catch peaks between grid points and serve only the gum limits, not the shape of
  // the top.
  const size_t grid = samples.size();
  if (src.gum && src.gum_mesh && L > 0.0) {
    const Vec2 D = sub(E, S);
    for (const auto& p : src.gum_mesh->vertices) {
      const Vec2 q{p[0], p[1]};
      const Vec2 r = sub(q, S);
      const double along = dot(r, D) / (L * L);
      if (std::fabs(u[0] * r[1] - u[1] * r[0]) <= 1.75 && along >= 0.0 && along <= 1.0) samples.push_back(q);
    }
  }
  std::vector<double> gum_z(samples.size()), teeth_z(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    gum_z[i] = column_z(src.gum, samples[i][0], samples[i][1], src.top_z);
    teeth_z[i] = column_z(src.teeth, samples[i][0], samples[i][1], src.top_z);
  }
  double exposed = -kInfD, lowest = kInfD;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (!std::isfinite(gum_z[i])) continue;
    lowest = std::min(lowest, gum_z[i]);
    // Gum counts as exposed where no tooth surface is met from above or the gum is at least as
    // high; the lowest height uses covered gum too.
    if (std::isnan(teeth_z[i]) || gum_z[i] >= teeth_z[i]) exposed = std::max(exposed, gum_z[i]);
  }
  // Reaches 1 below the lowest gum found, or 4 below the lower crown top when there is none.
  const double bottom = (std::isfinite(lowest) ? lowest : std::min(top_a, top_b) - 3.0) - 1.0;
  const double floor = std::isfinite(exposed) ? exposed + clearance + 0.1 : -kInfD;
  // Rounding to six decimals removes floating-point noise before the clamp. An offset of 0.8 with
  // clearance 0.1 gives a recess of 0.4.
  const double recess = std::clamp(num::round_half_away((offset - clearance - 0.3) * 1e6) / 1e6, 0.0, 0.7);
  // The top never drops below the floor over exposed gum; with none exposed, the floor is minus
  // infinity and has no effect.
  const double za = std::fmax(top_a - recess, floor), zb = std::fmax(top_b - recess, floor);
  std::vector<double> level(grid);
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < 36; ++k) level[i * 36 + k] = (zb - za) * t[i] + za;
  std::vector<double> tops = level;
  bool any = false;
  if (follow && src.teeth) {
    for (size_t j = 0; j < grid; ++j) {
      const auto hits = src.teeth->ray_hits(
          {static_cast<float>(samples[j][0]), static_cast<float>(samples[j][1]), static_cast<float>(src.top_z)},
          {0.0f, 0.0f, -1.0f}, std::numeric_limits<float>::infinity(), 2, 1e-4f);
      const double z1 = hits.size() > 0 ? src.top_z - static_cast<double>(hits[0].t) : kNaN;
      const double z2 = hits.size() > 1 ? src.top_z - static_cast<double>(hits[1].t) : kNaN;
      const bool above_gum = std::isnan(gum_z[j]) || z1 > gum_z[j] + 0.1;
      // Where a second tooth surface lies above the planned top, the top rises to just over it:
      // level 5 with z2 at 5.4 gives 5.425. Columns whose first surface is not clear of the gum
      // are left alone.
      if (std::isfinite(z1) && std::isfinite(z2) && above_gum && z2 > level[j]) tops[j] = z2 + 0.025, any = true;
    }
  }
  Bar out;
  out.start = S, out.end = E, out.start_z = za, out.end_z = zb, out.a = a, out.b = b;
  std::vector<Vec3> verts;
  std::vector<qv_mesh::Face> faces;
  // The gridded prism is needed only when some column was raised; an unraised top slopes evenly
  // from za to zb, so eight corners describe it.
  if (any) {
    const qv_mesh::TriMesh prism = grid_prism(std::span(samples).first(grid), bottom, tops, n, 36);
    for (const auto& p : prism.vertices) verts.push_back({p[0], p[1], p[2]});
    // Exact f64 corners: the prism's own f32 copy is only for its faces.
    for (size_t i = 0; i < grid; ++i) verts[i] = {samples[i][0], samples[i][1], bottom};
    for (size_t i = 0; i < grid; ++i) verts[grid + i] = {samples[i][0], samples[i][1], tops[i]};
    faces = prism.faces;
    const std::vector<double> cols = linspace(0.0, 35.0, 5);
    for (size_t r = 0; r < n; ++r)
      for (double c : cols) {
        // Truncation turns the positions 0, 8.75, 17.5, 26.25 and 35 into columns 0, 8, 17, 26 and
        // 35, so both edges of the bar are included.
        const size_t i = r * 36 + static_cast<size_t>(c);
        out.strip.push_back({samples[i][0], samples[i][1], tops[i]});
      }
  } else {
    const Vec2 c0 = sub(S, scale(perp, 1.75)), c1 = sub(E, scale(perp, 1.75)), c2 = add(E, scale(perp, 1.75)),
               c3 = add(S, scale(perp, 1.75));
    verts = {{c0[0], c0[1], bottom}, {c1[0], c1[1], bottom}, {c2[0], c2[1], bottom}, {c3[0], c3[1], bottom},
             {c0[0], c0[1], za},     {c1[0], c1[1], zb},     {c2[0], c2[1], zb},     {c3[0], c3[1], za}};
    faces = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
             {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    orient(verts, faces);
    for (double ti : t)
      for (double wk : linspace(-1.75, 1.75, 5)) {
        const Vec2 q = add(scale(perp, wk), add(scale(sub(E, S), ti), S));
        out.strip.push_back({q[0], q[1], (zb - za) * ti + za});
      }
  }
  // Warping comes last because the heights and sections above assume a straight bar. The start,
  // end and height fields are not mapped, so ceiling() works in the coordinates used before this
  // step.
  if (warp) {
    for (Vec3& p : verts) p = warp->from_warp(p);
    for (Vec3& p : out.strip) p = warp->from_warp(p);
  }
  out.mesh = make_mesh(verts, std::move(faces));
  return out;
}

}  // namespace qva_algo::trim::bars
