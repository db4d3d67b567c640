/*
 * Prepares the two inputs of the bite registration and words its errors. BiteArch::create turns a
 * labelled arch model into crown, widened and full surfaces that share one orientation, while
 * BiteScan::create reduces a mesh to points with unit normals and area weights. The front point
 * and the anchors are read from the finished arch, so they need create to have filled it first.
 * Closest-point searches run in float, the rest of the geometry in double.
 */
#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include <fmt/format.h>

#include "qva_algo/bite/bite.hpp"
#include "qva_algo/evidence.hpp"
#include "../limits.hpp"

namespace qva_algo::bite {

namespace {
using qva_algo::detail::kInf;
qv_mesh::Vec3f to_f(const Vec3& p) {
  return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
}
}  // namespace

// The meaning of a to d depends on the kind: for TooLittleOverlap a is the shared area and b the
// area needed, for NoMatch they are two measured values each followed by its limit, and for
// Ambiguous a is the distance between the two places.
std::string BiteError::message() const {
  switch (kind) {
    case BiteErrorKind::Message:
      return text;
    case BiteErrorKind::NoAlignment:
      return fmt::format("no alignment found between the bite scan '{}' and the {} arch", scan, arch);
    case BiteErrorKind::TooLittleOverlap:
      return fmt::format(
          "too little overlap between '{}' and the {} arch: {} teeth and {:.0f} mm2 in common (at least {} teeth and "
          "{:.0f} mm2 needed): the scan must show the outer faces of at least two teeth of both arches in contact",
          scan, arch, teeth, a, min_teeth, b);
    case BiteErrorKind::NoMatch:
      return fmt::format(
          "'{}' does not match the {} arch: at its best place its teeth lie {:.2f} mm from the crowns (at most {:.2f} "
          "mm) and change by {:.2f} mm from one tooth to the next (at most {:.2f} mm): check that the bite scan is of "
          "this patient and not mirrored",
          scan, arch, a, b, c, d);
    case BiteErrorKind::Ambiguous:
      return fmt::format(
          "'{}' fits two places of the {} arch about equally well ({:.1f} mm apart): use a bite scan with more teeth, "
          "or the 3-point alignment",
          scan, arch, a);
    case BiteErrorKind::Rejected:
      return "bite registration rejected: " + text;
    case BiteErrorKind::Cancelled:
      return "cancelled";
  }
  return text;
}

// Faces keep the order they are given in, which BiteArch::create relies on when it fills margin
// with one entry per crown face. All vertices are copied, used or not, so that the face indices
// stay valid.
std::optional<Surface> Surface::create(std::span<const Vec3> vertices, std::span<const Tri> faces, double orientation) {
  if (faces.empty()) return std::nullopt;
  Surface s;
  s.faces.assign(faces.begin(), faces.end());
  // Swapping two corners reverses the winding and so turns the face normals round. The negated
  // test treats a NaN orientation like a negative one.
  if (!(orientation >= 0.0))
    for (auto& f : s.faces) std::swap(f[1], f[2]);
  qv_mesh::TriMesh mesh;
  mesh.vertices.reserve(vertices.size());
  for (const auto& v : vertices) mesh.vertices.push_back(to_f(v));
  mesh.faces.reserve(s.faces.size());
  for (const auto& f : s.faces) mesh.faces.push_back({f[0], f[1], f[2]});
  auto t = qv_geom::icp::IcpTarget::create(mesh);
  if (!t) return std::nullopt;
  s.target = std::move(*t);
  return s;
}

std::optional<Nearest> Surface::nearest(const Vec3& p, double max_distance) const {
  // An infinite or NaN limit means a search without limit.
  const float m = std::isfinite(max_distance) ? static_cast<float>(max_distance) : std::numeric_limits<float>::infinity();
  const auto h = target.bvh.closest_point(to_f(p), m);
  if (!h) return std::nullopt;
  const Vec3 c{h->point[0], h->point[1], h->point[2]};
  return Nearest{c, h->tri, norm(sub(p, c))};
}

// Gives the place in the quadrant, 1 to 8 for quadrants 1 to 4 and 1 to 5 for quadrants 5 to 8.
// Anything else gives 9 and so sorts behind the real teeth: 36 gives 6, 75 gives 5, 56 and 0 give
// 9.
uint8_t index(uint16_t label) {
  const unsigned t = label / 10, u = label % 10;
  if (t >= 1 && t <= 4 && u >= 1 && u <= 8) return static_cast<uint8_t>(u);
  if (t >= 5 && t <= 8 && u >= 1 && u <= 5) return static_cast<uint8_t>(u);
  return 9;
}

// Interpolates linearly between the two sorted neighbours. For {1, 2, 4, 8} and q = 0.5, g is 1.5,
// so the result lies halfway between 2 and 4, at 3. An empty input gives NaN.
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return std::nan("");
  std::sort(v.begin(), v.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
  const size_t n = v.size();
  const double g = static_cast<double>(n - 1) * q;
  // A negative or NaN g must not reach the cast, which is undefined for such values.
  size_t i = g > 0.0 ? static_cast<size_t>(std::floor(g)) : 0;
  i = std::min(i, n - 1);
  const size_t j = std::min(i + 1, n - 1);
  return v[i] + (v[j] - v[i]) * (g - static_cast<double>(i));
}

double median(std::vector<double> v) { return quantile(std::move(v), 0.5); }

std::vector<Vec3> signed_by(std::span<const Vec3> v, double factor) {
  std::vector<Vec3> out;
  out.reserve(v.size());
  for (const auto& x : v) out.push_back(scale(x, factor));
  return out;
}

double inlier() { return evidence::param_f64("bite_inlier").value_or(0.1); }

// Label count and triangle indices are checked first because the loops below index without checks.
// The surfaces are built in a fixed order, since the widened one is found by searching the crown
// surface.
std::expected<BiteArch, std::string> BiteArch::create(ArchModel model) {
  const auto& V = model.vertices;
  const auto& T = model.triangles;
  const auto& L = model.labels;
  const size_t n = V.size();
  if (L.size() != n) return std::unexpected(std::string("an arch has no segmented tooth"));
  for (const Tri& t : T)
    if (t[0] >= n || t[1] >= n || t[2] >= n) return std::unexpected(std::string("triangle index out of range"));
  BiteArch a;
  a.crown = model.crown_indices();
  std::vector<double> hz;
  hz.reserve(a.crown.size());
  for (uint32_t i : a.crown) hz.push_back(V[i][2]);
  // Only the highest 15 % or so of the crown decides the orientation, where outward normals should
  // point up. With no crown vertices u is NaN, nothing passes the comparison below and the
  // orientation stays 1.
  const double u = quantile(hz, 0.85);
  std::vector<Vec3> acc(n, Vec3{0, 0, 0});
  for (const Tri& t : T) {
    // The cross product is left unnormalized: its length is twice the triangle's area, so large
    // triangles weigh more in the vertex normal.
    const Vec3 e = cross(sub(V[t[1]], V[t[0]]), sub(V[t[2]], V[t[0]]));
    for (uint32_t c : t) acc[c] = add(acc[c], e);
  }
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i)
    if (L[i] != 0 && V[i][2] >= u) sum += normalize(acc[i])[2];
  a.orientation = sum < 0.0 ? -1.0 : 1.0;

  std::vector<Tri> crown_faces, widened_faces;
  for (const Tri& t : T)
    if (L[t[0]] != 0 && L[t[1]] != 0 && L[t[2]] != 0) crown_faces.push_back(t);
  auto cs = Surface::create(V, crown_faces, a.orientation);
  if (!cs) return std::unexpected(std::string("an arch has no segmented tooth"));
  a.crown_surface = std::move(*cs);
  std::vector<bool> border(n, false);
  for (const Tri& t : T)
    for (int k = 0; k < 3; ++k) {
      const uint32_t p = t[k], q = t[(k + 1) % 3];
      // An edge from a crown vertex to an unlabelled one marks both ends. Each crown face that
      // touches a marked vertex then counts as margin, even if it has no such edge itself.
      if ((L[p] != 0) != (L[q] != 0)) border[p] = border[q] = true;
    }
  a.margin.reserve(crown_faces.size());
  for (const Tri& t : crown_faces) a.margin.push_back(border[t[0]] || border[t[1]] || border[t[2]]);
  std::vector<bool> widened(n, false);
  for (size_t i = 0; i < n; ++i)
    widened[i] = L[i] != 0 || a.crown_surface.target.bvh.closest_point(to_f(V[i]), 2.0f).has_value();
  for (const Tri& t : T)
    if (widened[t[0]] && widened[t[1]] && widened[t[2]]) widened_faces.push_back(t);
  auto ws = Surface::create(V, widened_faces, a.orientation);
  if (!ws) return std::unexpected(std::string("an arch has no segmented tooth"));
  a.widened_surface = std::move(*ws);
  auto fs = Surface::create(V, T, a.orientation);
  if (!fs) return std::unexpected(std::string("an arch has no triangles"));
  a.full_surface = std::move(*fs);
  // Moved last, because V, T and L refer into the model.
  a.model = std::move(model);
  return a;
}

// Finds the middle of the front teeth's foremost part, with y pointing forward. Without any tooth
// at place 1 or 2 it works on the whole crown.
Vec3 BiteArch::front() const {
  std::vector<uint32_t> ids;
  for (const auto& [l, v] : model.crowns)
    if (index(l) == 1 || index(l) == 2) ids.insert(ids.end(), v.begin(), v.end());
  if (ids.empty()) ids = crown;
  std::vector<Vec3> pts;
  std::vector<double> xs;
  for (uint32_t i : ids) {
    pts.push_back(model.vertices[i]);
    xs.push_back(model.vertices[i][0]);
  }
  const double m = median(xs);
  std::vector<Vec3> near;
  for (const auto& p : pts)
    if (std::abs(p[0] - m) < 6.0) near.push_back(p);
  // Too few points near the median x would make the foremost value chancy, so all points are used
  // instead.
  if (near.size() < 20) near = pts;
  double ymax = -kInf;
  for (const auto& p : near)
    if (!std::isnan(p[1])) ymax = std::max(ymax, p[1]);
  Vec3 s{0, 0, 0};
  size_t c = 0;
  for (const auto& p : near)
    if (p[1] >= ymax - 0.7) {
      s = add(s, p);
      ++c;
    }
  // If every y is NaN no point is counted; the divisor of 1 then gives the origin instead of a
  // division by zero.
  return scale(s, 1.0 / static_cast<double>(std::max<size_t>(c, 1)));
}

// Sets places about 2.5 mm apart along the outer faces of the teeth, each with a direction along
// the arch and one pointing outwards. A which of 1 takes the right side, 0 the other and 2 both.
// Crowns with 30 vertices or fewer are left out, as their centroids say little.
std::vector<Anchor> BiteArch::anchors(uint8_t which) const {
  std::map<uint16_t, Vec3> cents;
  for (const auto& [l, ids] : model.crowns) {
    if (ids.size() <= 30) continue;
    Vec3 s{0, 0, 0};
    for (uint32_t i : ids) s = add(s, model.vertices[i]);
    cents[l] = scale(s, 1.0 / static_cast<double>(ids.size()));
  }
  std::vector<Anchor> out;
  if (cents.empty()) return out;
  double cx = 0.0, cy = 0.0;
  for (const auto& [l, c] : cents) {
    cx += c[0];
    cy += c[1];
  }
  cx /= static_cast<double>(cents.size());
  cy /= static_cast<double>(cents.size());
  for (uint8_t sd : {uint8_t{1}, uint8_t{0}}) {
    if (!(which == 2 || which == sd)) continue;
    std::vector<uint16_t> teeth;
    for (const auto& [l, c] : cents)
      if (occlusion::right_side(l) == (sd == 1)) teeth.push_back(l);
    // Runs from the front tooth backwards. Labels with the same place, such as 11 and 51, keep the
    // rising order of the map.
    std::stable_sort(teeth.begin(), teeth.end(), [](uint16_t a, uint16_t b) { return index(a) < index(b); });
    if (teeth.empty()) continue;
    std::vector<Vec3> P, Tg, N;
    for (size_t i = 0; i < teeth.size(); ++i) {
      const Vec3& c = cents[teeth[i]];
      // The tangent runs from the previous tooth's centroid to the next one's. At either end the
      // tooth stands in for its missing neighbour, and a lone tooth gets a zero length and so the
      // fixed y direction.
      const Vec3& prev = cents[teeth[i == 0 ? 0 : i - 1]];
      const Vec3& next = cents[teeth[std::min(i + 1, teeth.size() - 1)]];
      const double dx = next[0] - prev[0], dy = next[1] - prev[1];
      const double dl = std::sqrt(dx * dx + dy * dy);
      const Vec3 t = dl < 1e-6 ? Vec3{0, 1, 0} : Vec3{dx / dl, dy / dl, 0.0};
      Vec3 nn = normalize(Vec3{t[1], -t[0], 0.0});
      // Turns the normal away from the mean of all centroids, so that it points out of the arch.
      if (nn[0] * (c[0] - cx) + nn[1] * (c[1] - cy) < 0.0) nn = neg(nn);
      // The centroid lies inside the crown; moving it out by the farthest vertex along the normal
      // puts the anchor level with the outer face.
      double reach = -kInf;
      for (uint32_t v : model.crowns.at(teeth[i])) {
        const double r = dot(sub(model.vertices[v], c), nn);
        if (!std::isnan(r)) reach = std::max(reach, r);
      }
      P.push_back(add(c, scale(nn, reach)));
      Tg.push_back(t);
      N.push_back(nn);
    }
    const size_t np = P.size();
    std::vector<double> L(np, 0.0);
    for (size_t i = 1; i < np; ++i) L[i] = L[i - 1] + norm(sub(P[i], P[i - 1]));
    // The small addend keeps an anchor at the very end: a length of 10 mm gives 5 anchors, at 0,
    // 2.5, 5, 7.5 and 10.
    const size_t K = np >= 2 ? static_cast<size_t>(std::ceil((L.back() + 1e-6) / 2.5)) : 1;
    for (size_t k = 0; k < K; ++k) {
      const double s = 2.5 * static_cast<double>(k);
      size_t j = 0;
      if (np >= 2) {
        size_t cnt = 0;
        for (double l : L)
          if (l <= s) ++cnt;
        // Picks the last tooth at or before s, capped so that a next one exists. With L = {0, 8,
        // 15} and s = 10, j is 1 and f is 2/7.
        j = cnt == 0 ? 0 : std::min(cnt - 1, np - 2);
      }
      const size_t j1 = std::min(j + 1, np - 1);
      const double f = j1 == j ? 0.0 : (s - L[j]) / std::max(L[j1] - L[j], 1e-9);
      auto lerp = [&](const Vec3& a, const Vec3& b) { return add(a, scale(sub(b, a), f)); };
      out.push_back({lerp(P[j], P[j1]), normalize(lerp(Tg[j], Tg[j1])), normalize(lerp(N[j], N[j1])), sd});
    }
  }
  return out;
}

std::expected<BiteScan, std::string> BiteScan::create(std::string name, std::span<const Vec3> vertices,
                                                      std::span<const Tri> faces) {
  if (vertices.empty() || faces.empty())
    return std::unexpected(fmt::format("the bite scan '{}' must be a mesh with faces", name));
  const size_t n = vertices.size();
  for (const Tri& f : faces)
    if (f[0] >= n || f[1] >= n || f[2] >= n)
      return std::unexpected(fmt::format("the bite scan '{}' has a face index beyond its vertices", name));
  Vec3 lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
  for (const auto& v : vertices)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], v[k]);
      hi[k] = std::max(hi[k], v[k]);
    }
  const double ext = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  // Negated so that a NaN extent is refused too.
  if (!(ext >= 5.0)) return std::unexpected(fmt::format("'{}' is very small: check that its units are millimetres", name));
  std::vector<double> w(n, 0.0);
  std::vector<Vec3> acc(n, Vec3{0, 0, 0});
  for (const Tri& f : faces) {
    const Vec3 e = cross(sub(vertices[f[1]], vertices[f[0]]), sub(vertices[f[2]], vertices[f[0]]));
    // Each corner gets a third of the triangle's area, so the weights add up to the mesh area:
    // legs of 3 and 4 mm give 6 mm2 and 2 for each corner.
    const double share = norm(e) * 0.5 / 3.0;
    for (uint32_t c : f) {
      w[c] += share;
      acc[c] = add(acc[c], e);
    }
  }
  BiteScan s;
  s.name = std::move(name);
  for (size_t i = 0; i < n; ++i)
    if (w[i] > 0.0) {
      s.points.push_back(vertices[i]);
      s.normals.push_back(normalize(acc[i]));
      s.weights.push_back(w[i]);
      s.area += w[i];
    }
  return s;
}

// The three arrays must run in parallel. The area is summed afresh, so that weights divided by it
// add up to 1 for a part of a scan as well.
BiteScan BiteScan::from_parts(std::string name, std::vector<Vec3> points, std::vector<Vec3> normals,
                              std::vector<double> weights) {
  BiteScan s;
  s.name = std::move(name);
  s.points = std::move(points);
  s.normals = std::move(normals);
  s.weights = std::move(weights);
  for (double w : s.weights) s.area += w;
  return s;
}

}  // namespace qva_algo::bite
