/*
 * Turns a scan mesh into the data the numbering reads: a curve along the arch, profiles sampled
 * along that curve, a height map and the matrix from arch to scan coordinates. The mesh is
 * checked, welded and moved into its arch frame, and the top band of its vertices is then reduced
 * to the curve. The sampled points and both profiles are built on the curve, so they must follow
 * it. The first step that fails ends the run with its error, and no state is kept between calls.
 */
#include "qva_algo/autoseed/arch_data.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <map>

#include "qva_algo/autoseed/arch_frame.hpp"
#include "qva_algo/autoseed/numpy.hpp"
#include "qva_algo/frame.hpp"
#include "qva_algo/segmentation/mesh.hpp"

namespace qva_algo::autoseed {

namespace ends {

// Covers x and y with square cells of side 0.5, each holding the highest z that falls in it.
// Points with a non-finite coordinate are skipped; with none left the result is a default map, not
// an error.
Result<HeightMap> HeightMap::create(std::span<const Vec3> points) {
  HeightMap m;
  std::vector<Vec3> kept;
  for (const Vec3& p : points)
    if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) kept.push_back(p);
  if (kept.empty()) return m;
  double x0 = kept[0][0], y0 = kept[0][1], x1 = x0, y1 = y0;
  for (const Vec3& p : kept) {
    x0 = std::min(x0, p[0]);
    y0 = std::min(y0, p[1]);
    x1 = std::max(x1, p[0]);
    y1 = std::max(y1, p[1]);
  }
  m.origin = {x0, y0};
  // An extent of 10.3 gives floor(20.6) = 20, hence 21 cells with indices 0 to 20. The negated
  // comparisons below also refuse an infinite or NaN extent before it is converted to a count.
  const double fx = std::floor(2.0 * (x1 - x0)), fy = std::floor(2.0 * (y1 - y0));
  // Refuse before any count can overflow.
  if (!(fx < static_cast<double>(kMaxCells)) || !(fy < static_cast<double>(kMaxCells)))
    return std::unexpected(AutoseedError::degenerate());
  m.nx = numpy::to_index(fx) + 1;
  m.ny = numpy::to_index(fy) + 1;
  if (m.nx * m.ny > kMaxCells) return std::unexpected(AutoseedError::degenerate());
  // Minus infinity marks a cell without points and loses to the first z in the max below.
  m.cells.assign(m.nx * m.ny, -std::numeric_limits<double>::infinity());
  for (const Vec3& p : kept) {
    const size_t ix = std::min(numpy::to_index(std::floor(2.0 * (p[0] - x0))), m.nx - 1);
    const size_t iy = std::min(numpy::to_index(std::floor(2.0 * (p[1] - y0))), m.ny - 1);
    double& c = m.cells[ix * m.ny + iy];
    c = std::max(c, p[2]);
  }
  return m;
}

}  // namespace ends

// Lengthens the line by 8.0 at each end with 40 points 0.2 apart. The direction runs to the end
// point from the sixth point inwards, or from the opposite end of a shorter line. If those two
// coincide, the direction is zero and the added points repeat the end.
std::vector<Vec2> extend(std::span<const Vec2> q) {
  const size_t m = q.size();
  std::vector<Vec2> out;
  if (m == 0) return out;
  const auto dir = [](const Vec2& a, const Vec2& b) {
    const Vec2 d = sub(a, b);
    const double l = std::max(norm(d), 1e-12);
    return Vec2{d[0] / l, d[1] / l};
  };
  const Vec2 d0 = dir(q[0], q[std::min<size_t>(5, m - 1)]);
  const Vec2 d1 = dir(q[m - 1], q[m >= 6 ? m - 6 : 0]);
  out.reserve(m + 80);
  // Counts down so that the farthest point comes first and the line stays in order up to q[0].
  for (int k = 40; k >= 1; --k) {
    const double t = static_cast<double>(k) * 0.2;
    out.push_back({t * d0[0] + q[0][0], t * d0[1] + q[0][1]});
  }
  out.insert(out.end(), q.begin(), q.end());
  for (int k = 1; k <= 40; ++k) {
    const double t = static_cast<double>(k) * 0.2;
    out.push_back({t * d1[0] + q[m - 1][0], t * d1[1] + q[m - 1][1]});
  }
  return out;
}

// Sorts the points into angular sectors around a centre inside the arch and takes the median x and
// y of each, so stray points hardly move the line. Fewer than ten filled sectors count as no arch.
Result<archform::ArchCurve> arch_polyline(std::span<const Vec2> p) {
  const size_t n = p.size();
  if (n == 0) return std::unexpected(AutoseedError::arch_not_found());
  std::vector<double> xs(n), ys(n);
  for (size_t i = 0; i < n; ++i) {
    xs[i] = p[i][0];
    ys[i] = p[i][1];
  }
  // Orders NaN as well, which plain less-than cannot do as std::sort requires.
  const auto tl = [](double a, double b) { return std::strong_order(a, b) < 0; };
  std::vector<double> sx = xs, sy = ys;
  std::sort(sx.begin(), sx.end(), tl);
  std::sort(sy.begin(), sy.end(), tl);
  const double x2 = numpy::percentile_sorted(sx, 2.0), x98 = numpy::percentile_sorted(sx, 98.0);
  const double y2 = numpy::percentile_sorted(sy, 2.0), y98 = numpy::percentile_sorted(sy, 98.0);
  const double cx = (x2 + x98) * 0.5;
  // Percentiles of 0 and 40 put the centre at y = 14, a little behind the middle of the range.
  const double cy = (y98 - y2) * 0.35 + y2;
  std::map<int64_t, std::vector<size_t>> sectors;
  for (size_t k = 0; k < n; ++k) {
    // The angle is measured from +y towards +x and half its degrees are rounded, so a sector is
    // two degrees wide: 31.4 degrees gives 15.7 and key 16. The ordered map then yields the
    // sectors from negative to positive angles, which is the order of the line.
    const double th = std::atan2(p[k][0] - cx, p[k][1] - cy);
    const double r = std::nearbyint(th * 57.29577951308232 * 0.5);
    int64_t key = 0;
    // Converting NaN or a value beyond int64_t is undefined, so such values get fixed keys first.
    if (std::isnan(r))
      key = 0;
    else if (r >= 9.2e18)
      key = std::numeric_limits<int64_t>::max();
    else if (r <= -9.2e18)
      key = std::numeric_limits<int64_t>::min();
    else
      key = static_cast<int64_t>(r);
    sectors[key].push_back(k);
  }
  std::vector<double> qx, qy;
  for (const auto& [key, idx] : sectors) {
    if (idx.size() < 8) continue;
    std::vector<double> a, b;
    for (size_t k : idx) {
      a.push_back(xs[k]);
      b.push_back(ys[k]);
    }
    qx.push_back(numpy::median(a));
    qy.push_back(numpy::median(b));
  }
  if (qx.size() < 10) return std::unexpected(AutoseedError::arch_not_found());
  const auto mx = numpy::moving_average(qx, 3), my = numpy::moving_average(qy, 3);
  std::vector<Vec2> q(mx.size());
  for (size_t i = 0; i < q.size(); ++i) q[i] = {mx[i], my[i]};
  return archform::ArchCurve(extend(q));
}

Result<ArchData> arch_data_oriented(std::span<const Vec3> scan_vertices, std::span<const Tri> scan_faces, bool flip) {
  if (auto e = validate_mesh(scan_vertices, scan_faces)) return std::unexpected(*e);
  // Everything below reads one surface: a scan exported in pieces is
  // welded first, so its seams change neither the frame nor the profile
  // (their copies of a vertex would weigh twice in every percentile and
  // sample). Seeds are positions, so the weld leaves no trace outside.
  const auto welded = segmentation::mesh::weld_coincident(scan_vertices, scan_faces);
  // These spans may view the welded copy, which therefore has to live until the end of the
  // function.
  const std::span<const Vec3> vertices = welded ? std::span<const Vec3>(welded->vertices) : scan_vertices;
  const std::span<const Tri> faces = welded ? std::span<const Tri>(welded->faces) : scan_faces;
  auto fr = arch_frame(vertices, faces, 6.0);
  if (!fr) return std::unexpected(fr.error());
  Mat4 M = *fr;
  // Negating both x and z is a half turn about y: the frame stays right-handed and its origin
  // stays put.
  if (flip)
    for (int r = 0; r < 3; ++r) {
      M[r] = -M[r];
      M[8 + r] = -M[8 + r];
    }
  const Mat4 inv = frame::rigid_inverse(M);
  std::vector<Vec3> av(vertices.size());
  for (size_t i = 0; i < vertices.size(); ++i) av[i] = transform(inv, vertices[i]);
  std::vector<Vec3> normals = vertex_normals(av, faces);
  std::vector<double> z(av.size());
  for (size_t i = 0; i < av.size(); ++i) z[i] = av[i][2];
  // The highest twentieth of the vertices should face up. If the median z of their normals is
  // negative, the faces are wound the other way and every normal is turned.
  const double h95 = numpy::percentile(z, 95.0);
  std::vector<double> nz;
  for (size_t i = 0; i < av.size(); ++i)
    if (z[i] >= h95) nz.push_back(normals[i][2]);
  if (!nz.empty() && numpy::median(nz) < 0.0)
    for (Vec3& n : normals) n = neg(n);
  // Measured again in arch coordinates, because a flipped frame has its top at the other side of
  // the mesh.
  const double h995 = numpy::percentile(z, 99.5);
  std::vector<Vec2> band;
  for (size_t i = 0; i < av.size(); ++i)
    if (z[i] >= h995 - 6.0) band.push_back({av[i][0], av[i][1]});
  auto curve = arch_polyline(band);
  if (!curve) return std::unexpected(curve.error());
  // The profile bins and the projection samples grow with the curve length.
  const double length = curve->s().back() - curve->s().front();
  if (!(length / 0.05 < static_cast<double>(kMaxCurveSamples))) return std::unexpected(AutoseedError::degenerate());
  ArchPoints points = arch_points(av, normals, *curve, 7.0, 150000);
  if (auto e = add_rim(points, av, faces, *curve, 7.0, 0.25, h995 - 6.0)) return std::unexpected(*e);
  auto raw = RawProfile::create(av, normals, *curve, 0.25, std::move(points));
  if (!raw) return std::unexpected(raw.error());
  const auto [from, to] = profile_limits(*raw);
  auto prof = raw->between(from, to, false);
  if (!prof) return std::unexpected(prof.error());
  auto hm = ends::HeightMap::create(av);
  if (!hm) return std::unexpected(hm.error());
  ArchData d{std::move(*curve), std::move(*prof), std::move(*raw), std::move(*hm), M};
  return d;
}

Result<ArchData> arch_data(std::span<const Vec3> vertices, std::span<const Tri> faces) {
  return arch_data_oriented(vertices, faces, false);
}

}  // namespace qva_algo::autoseed
