/*
 * Finds the coordinate frame of a dental arch from its mesh and offers the mesh helpers that go
 * with it. The occlusal axis comes first, from a principal axis whose sign is settled by the mesh
 * border or by face areas. The vertices near the top along that axis are then projected onto a
 * plane, and the rotation in which an even quartic fits them best gives the forward direction. The
 * origin is placed last, since it needs all three axes. Nothing is shared between calls, and
 * failures come back as error values.
 */
#include "qva_algo/autoseed/arch_frame.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_jobs/parallel.hpp"
#include "qva_algo/autoseed/numpy.hpp"
#include "qva_algo/frame.hpp"
#include "qva_algo/segmentation/mesh.hpp"

namespace qva_algo::autoseed {

namespace {

// Bounds the cost of the angle search, which fits the whole band once per angle tried.
constexpr size_t kMaxBand = 20000;
constexpr double kDegToRad = 0.017453292519943295;

// The rms error and the coefficients of y = c[0] + c[1] x^2 + c[2] x^4 for one rotation. A
// negative c[1] means the curve falls away on both sides of x = 0, as an arch does with its front
// towards +y.
struct AngleFit {
  double rms = 0.0;
  std::array<double, 3> c{};
};

// Normalised unless its squared length is exactly 0.
Vec3 unit_or_same(const Vec3& v) {
  const double l2 = dot(v, v);
  if (l2 == 0.0) return v;
  return scale(v, 1.0 / std::sqrt(l2));
}

// Rotates the points by theta degrees and fits y by least squares on even powers of x only, so a
// low error also asks for symmetry about the y axis. Without points the rms is 0/0, a NaN.
AngleFit fit_angle(std::span<const Vec2> pts, double theta) {
  const double t = theta * kDegToRad;
  const double s = std::sin(t), c = std::cos(t);
  const size_t n = pts.size();
  std::vector<std::array<double, 3>> rows(n);
  std::vector<double> ys(n), xs(n);
  for (size_t i = 0; i < n; ++i) {
    const double x = c * pts[i][0] - s * pts[i][1];
    const double y = s * pts[i][0] + c * pts[i][1];
    const double x2 = x * x;
    rows[i] = {1.0, x2, x2 * x2};
    xs[i] = x2;
    ys[i] = y;
  }
  AngleFit f;
  f.c = numpy::lstsq3(rows, ys);
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double r = (f.c[0] + f.c[1] * xs[i] + f.c[2] * (xs[i] * xs[i])) - ys[i];
    sum += r * r;
  }
  f.rms = std::sqrt(sum / static_cast<double>(n));
  return f;
}

}  // namespace

// Returns nothing for a usable mesh. Callers rely on it before they index vertices through faces
// without a check of their own.
std::optional<AutoseedError> validate_mesh(std::span<const Vec3> vertices, std::span<const Tri> faces) {
  for (const Vec3& v : vertices)
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) return AutoseedError::degenerate();
  const size_t n = vertices.size();
  for (const Tri& f : faces)
    if (f[0] >= n || f[1] >= n || f[2] >= n) return AutoseedError::degenerate();
  return std::nullopt;
}

// Stores the axes and the origin one after another, four values each, so the translation sits at
// 12 to 14 as transform reads it.
Mat4 frame_matrix(const Vec3& x, const Vec3& y, const Vec3& z, const Vec3& o) {
  return {x[0], x[1], x[2], 0.0, y[0], y[1], y[2], 0.0, z[0], z[1], z[2], 0.0, o[0], o[1], o[2], 1.0};
}

Vec3 transform(const Mat4& m, const Vec3& p) {
  return {((p[0] * m[0] + p[1] * m[4]) + p[2] * m[8]) + m[12], ((p[0] * m[1] + p[1] * m[5]) + p[2] * m[9]) + m[13],
          ((p[0] * m[2] + p[1] * m[6]) + p[2] * m[10]) + m[14]};
}

// Marks both ends of each edge that is not shared by exactly two faces: a border edge used once,
// but also one used by three or more. Edges are stored lower index first, so the winding of the
// faces does not matter, and sorting puts equal edges side by side for counting.
std::vector<bool> boundary_vertex_mask(std::span<const Tri> faces, size_t vertex_count) {
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  edges.reserve(faces.size() * 3);
  auto add = [&](uint32_t a, uint32_t b) { edges.emplace_back(std::min(a, b), std::max(a, b)); };
  for (const Tri& f : faces) {
    add(f[0], f[1]);
    add(f[1], f[2]);
    add(f[0], f[2]);
  }
  std::sort(edges.begin(), edges.end());
  std::vector<bool> mask(vertex_count, false);
  for (size_t i = 0; i < edges.size();) {
    size_t j = i + 1;
    while (j < edges.size() && edges[j] == edges[i]) ++j;
    if (j - i != 2) {
      if (edges[i].first < vertex_count) mask[edges[i].first] = true;
      if (edges[i].second < vertex_count) mask[edges[i].second] = true;
    }
    i = j;
  }
  return mask;
}

// Returns the axis pointing towards the crowns, and the centre of the vertices. The principal axis
// gives only a line, so the rest of the function decides its sign.
Result<std::pair<Vec3, Vec3>> occlusal_axis(std::span<const Vec3> vertices, std::span<const Tri> faces) {
  if (vertices.size() <= 2 || faces.empty()) return std::unexpected(AutoseedError::degenerate());
  if (auto e = validate_mesh(vertices, faces)) return std::unexpected(*e);
  // Seams of a scan exported in pieces are no border: their edges across
  // the crowns would pull the sign towards the crowns.
  if (const auto w = segmentation::mesh::weld_coincident(vertices, faces); w && !w->faces.empty())
    return occlusal_axis(w->vertices, w->faces);
  const auto p = frame::pca(vertices);
  if (!p) return std::unexpected(AutoseedError::degenerate());
  const Vec3 n = p->axes[2];
  const Vec3 centre = p->centre;
  const auto mask = boundary_vertex_mask(faces, vertices.size());
  size_t flagged = 0;
  for (bool b : mask) flagged += b ? 1 : 0;
  Vec3 axis{};
  // With at most 20 flagged vertices the mesh is taken as closed and has no border to go by. The
  // areas of faces within about 26 degrees of n and of its opposite (cosine 0.9) are compared
  // instead, and the axis points away from the larger, as from a flat base.
  if (flagged <= 20) {
    double along = 0.0, against = 0.0;
    for (const Tri& f : faces) {
      const Vec3 &a = vertices[f[0]], &b = vertices[f[1]], &c = vertices[f[2]];
      const Vec3 nn = cross(sub(b, a), sub(c, a));
      const double l2 = dot(nn, nn);
      const double len = std::sqrt(l2);
      const double area = len / 2.0;
      const Vec3 u = l2 > 0.0 ? scale(nn, 1.0 / len) : nn;
      const double d = dot(u, n);
      if (d > 0.9)
        along += area;
      else if (d < -0.9)
        against += area;
    }
    axis = against > along ? n : neg(n);
  } else {
    Vec3 sum{0.0, 0.0, 0.0};
    for (size_t i = 0; i < vertices.size(); ++i)
      if (mask[i]) sum = add(sum, vertices[i]);
    // The axis points away from the border: if its mean lies 4 along n from the centre, s is 4 and
    // n is reversed. The division is sound because more than 20 vertices are flagged here.
    const Vec3 b = scale(sum, 1.0 / static_cast<double>(flagged));
    const double s = dot(n, sub(b, centre));
    axis = s > 0.0 ? neg(n) : n;
  }
  return std::pair{axis, centre};
}

// Builds the matrix from arch to scan coordinates: z along the occlusal axis, y towards the front
// of the arch, x across it. Only vertices within band_depth of the top take part in the fit.
Result<Mat4> arch_frame(std::span<const Vec3> vertices, std::span<const Tri> faces, double band_depth) {
  auto oa = occlusal_axis(vertices, faces);
  if (!oa) return std::unexpected(oa.error());
  const auto [a, c] = *oa;
  std::vector<double> h(vertices.size());
  for (size_t i = 0; i < vertices.size(); ++i) h[i] = dot(vertices[i], a);
  // A percentile instead of the maximum, so that a few stray high vertices do not lift the band
  // off the teeth.
  const double top = numpy::percentile(h, 99.5);
  std::vector<Vec3> band;
  for (size_t i = 0; i < vertices.size(); ++i)
    if (h[i] >= top - band_depth) band.push_back(vertices[i]);
  if (band.size() > kMaxBand) {
    // Sorted by position first, so the sample does not depend on the order in which the scan lists
    // its vertices.
    const auto order = lexsort_xyz(band);
    std::vector<Vec3> sorted;
    sorted.reserve(band.size());
    for (size_t i : order) sorted.push_back(band[i]);
    band = numpy::subsample(sorted, kMaxBand);
  }
  // The helper axis must not be nearly parallel to a, or the cross product would shrink towards
  // zero.
  const Vec3 r = std::abs(a[0]) < 0.9 ? Vec3{1.0, 0.0, 0.0} : Vec3{0.0, 1.0, 0.0};
  const Vec3 e1 = unit_or_same(cross(a, r));
  const Vec3 e2 = cross(a, e1);

  std::vector<Vec2> pts(band.size());
  double mx = 0.0, my = 0.0;
  for (size_t i = 0; i < band.size(); ++i) {
    const Vec3 d = sub(band[i], c);
    pts[i] = {dot(d, e1), dot(d, e2)};
    mx += pts[i][0];
    my += pts[i][1];
  }
  if (!pts.empty()) {
    mx /= static_cast<double>(pts.size());
    my /= static_cast<double>(pts.size());
    for (Vec2& p : pts) p = {p[0] - mx, p[1] - my};
  }

  std::vector<double> coarse(72);
  for (size_t k = 0; k < 72; ++k) coarse[k] = 5.0 * static_cast<double>(k);
  const auto fits = [&](const std::vector<double>& angles) {
    return qv_jobs::par_map(angles.size(), 1, [&](size_t k) { return fit_angle(pts, angles[k]); });
  };
  const auto cr = fits(coarse);
  std::optional<size_t> best;
  double best_rms = 0.0, theta = 0.0;
  for (size_t k = 0; k < cr.size(); ++k) {
    // The opposite direction can fit just as closely but bends upwards, so only falling curves
    // compete; the negation also drops a NaN coefficient.
    if (!(cr[k].c[1] < 0.0)) continue;
    if (!best || cr[k].rms < best_rms) {
      best = k;
      best_rms = cr[k].rms;
      theta = coarse[k];
    }
  }
  const double theta_star = best ? theta : 0.0;
  // The extra 0.01 keeps the upper end in the range: around 90 the angles run from 85 to 95 in
  // half degrees. If no coarse angle qualified, the search is made around 0.
  const auto fine = numpy::arange(theta_star - 5.0, theta_star + 5.01, 0.5);
  const auto fr = fits(fine);
  bool have = best.has_value();
  for (size_t k = 0; k < fr.size(); ++k) {
    if (!(fr[k].c[1] < 0.0)) continue;
    if (!have || fr[k].rms < best_rms) {
      have = true;
      best_rms = fr[k].rms;
      theta = fine[k];
    }
  }
  if (!have) return std::unexpected(AutoseedError::arch_not_found());

  const double t = theta * kDegToRad;
  // The same rotation as in fit_angle, where y = sin(t) p[0] + cos(t) p[1], written with the
  // plane's axes.
  const Vec3 y = unit_or_same(add(scale(e1, std::sin(t)), scale(e2, std::cos(t))));
  const Vec3 z = a;
  const Vec3 x = cross(y, z);

  Vec3 m{0.0, 0.0, 0.0};
  for (const Vec3& p : band) m = add(m, p);
  m = scale(m, 1.0 / static_cast<double>(band.size()));
  std::vector<double> along(band.size()), across(band.size());
  double front = -std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < band.size(); ++i) {
    const Vec3 d = sub(band[i], m);
    along[i] = dot(d, y);
    across[i] = dot(d, x);
    if (!std::isnan(along[i]) && along[i] > front) front = along[i];
  }
  double mid_sum = 0.0;
  size_t mid_n = 0;
  for (size_t i = 0; i < band.size(); ++i)
    if (along[i] > front - 5.0) {
      mid_sum += across[i];
      ++mid_n;
    }
  const double mid = mid_sum / static_cast<double>(mid_n);
  const double back = numpy::percentile(along, 1.0);
  const Vec3 q = add(add(m, scale(x, mid)), scale(y, back));
  // Keeps the x and y place of q but sets its height to top: with m at height 7 and top at 10, the
  // origin moves up by 3. In this frame z = 0 is therefore the top of the band, and y = 0 lies
  // near its back end.
  const Vec3 origin = add(sub(q, scale(z, dot(sub(q, m), z))), scale(z, top - dot(m, z)));
  return frame_matrix(x, y, z, origin);
}

// Sums the face cross products at each vertex. Their length is twice the face area, so large faces
// weigh more. A vertex without faces, or whose sum cancels out, keeps a zero normal.
std::vector<Vec3> vertex_normals(std::span<const Vec3> vertices, std::span<const Tri> faces) {
  std::vector<Vec3> n(vertices.size(), Vec3{0.0, 0.0, 0.0});
  for (const Tri& f : faces) {
    if (f[0] >= vertices.size() || f[1] >= vertices.size() || f[2] >= vertices.size()) continue;
    const Vec3 &a = vertices[f[0]], &b = vertices[f[1]], &c = vertices[f[2]];
    const Vec3 nn = cross(sub(b, a), sub(c, a));
    for (uint32_t v : f) n[v] = add(n[v], nn);
  }
  for (Vec3& v : n) {
    const double l2 = dot(v, v);
    v = l2 == 0.0 ? Vec3{0.0, 0.0, 0.0} : scale(v, 1.0 / std::sqrt(l2));
  }
  return n;
}

// Fits a plane to z and returns the height of each point above it, refitting up to eight times
// without the points that lie more than 1.5 below. Points above are not dropped, so the plane
// settles on the high ones: a residual of -1.6 leaves the next fit, while -1.4 and 3.0 stay in.
std::vector<double> occlusal_residual(std::span<const Vec2> pos, std::span<const double> z,
                                      const std::vector<bool>& keep) {
  const size_t n = std::min({pos.size(), z.size(), keep.size()});
  std::vector<bool> valid(n), inl(n);
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    valid[i] = std::isfinite(z[i]);
    inl[i] = valid[i] && keep[i];
    count += inl[i] ? 1 : 0;
  }
  // With under ten kept points the plane is fitted to all finite ones. The candidates below still
  // require keep, so that case ends after a single fit.
  if (count < 10) inl = valid;
  std::vector<double> r(n, 0.0);
  for (int it = 0; it < 8; ++it) {
    std::vector<std::array<double, 3>> rows;
    std::vector<double> rhs;
    for (size_t i = 0; i < n; ++i)
      if (inl[i]) {
        rows.push_back({1.0, pos[i][0], pos[i][1]});
        rhs.push_back(z[i]);
      }
    const auto b = numpy::lstsq3(rows, rhs);
    std::vector<bool> cand(n);
    size_t nc = 0;
    for (size_t i = 0; i < n; ++i) {
      r[i] = z[i] - ((b[0] + b[1] * pos[i][0]) + b[2] * pos[i][1]);
      cand[i] = valid[i] && keep[i] && r[i] > -1.5;
      nc += cand[i] ? 1 : 0;
    }
    // Too few points remain for another fit, so the residuals of the current plane stand.
    if (nc < 10) break;
    inl = cand;
  }
  for (size_t i = 0; i < n; ++i)
    if (!valid[i]) r[i] = -99.0;
  return r;
}

}  // namespace qva_algo::autoseed
