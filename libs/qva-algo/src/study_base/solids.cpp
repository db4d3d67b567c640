/*
 * Supplies the mesh steps behind a study model. Protect marks the vertices to keep; walled_anatomy
 * trims open scan pieces to them, extends large rims to a floor and caps small holes, and
 * closed_on_floor shuts the loops it leaves open. Prism makes the block and outline bodies,
 * main_piece discards loose fragments, and moved changes frames. Faces_on and solid_check then
 * measure the result, and apart joins two separate runs. The functions share no state, but they
 * depend on consistent winding: a reversed face would upset volumes, normals and the closing of
 * edges.
 */
#include "qva_algo/study_base/solids.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>

#include "fmt/format.h"
#include "qva_algo/scan_base/openings.hpp"
#include "common.hpp"

namespace qva_algo::study_base {
namespace {

using qv_mesh::Face;
using qv_mesh::TriMesh;
using qv_mesh::Vec3f;

using detail::kCos30;
constexpr double kCos10 = 0.984807753012208;
// Cells beyond this are far outside any arch; clamping keeps sums in range.
constexpr int64_t kCellLimit = int64_t{1} << 60;
// Dense cell maps of the protection up to this many cells; a sorted search beyond.
constexpr uint64_t kDenseCells = uint64_t{1} << 26;

// Clamping at 2^60 leaves room for the box arithmetic in protect: the difference of two extreme
// cells is 2^61, still far from the int64 limit even with the reach added.
int64_t cell_of(double v) {
  const double f = std::floor(v);
  if (std::isnan(f)) return 0;
  if (f >= static_cast<double>(kCellLimit)) return kCellLimit;
  if (f <= -static_cast<double>(kCellLimit)) return -kCellLimit;
  return static_cast<int64_t>(f);
}

Vec3 to64(const Vec3f& v) { return {v[0], v[1], v[2]}; }

}  // namespace

void warn(std::vector<Warning>& warnings, std::string code, std::string arch, std::string detail) {
  warnings.push_back({std::move(code), std::move(arch), std::move(detail)});
}

// Expects counterclockwise corners. A point on an edge gives 0 and counts as inside, and a NaN
// counts as outside. An empty polygon would accept every point, so the caller has to check the
// corner count.
bool in_convex(std::span<const Vec2> polygon, const Vec2& p) {
  const size_t n = polygon.size();
  for (size_t i = 0; i < n; ++i) {
    const Vec2& c = polygon[i];
    const Vec2& d = polygon[(i + 1) % n];
    const double cr = (d[0] - c[0]) * (p[1] - c[1]) - (d[1] - c[1]) * (p[0] - c[0]);
    if (!(cr >= 0.0)) return false;
  }
  return true;
}

// Flags a point if it is labelled, lies near a labelled one seen from above, or, for an upper
// arch, falls inside the convex hull of the labelled points. Height plays no part. Distance is
// judged between half-unit cells and not exact positions, so the edge of the zone is stepped.
std::vector<bool> protect(std::span<const Vec3> points, std::span<const uint16_t> labels, bool upper,
                          double sulcus_reach_mm) {
  const size_t n = std::min(points.size(), labels.size());
  std::vector<std::pair<int64_t, int64_t>> cells;
  std::vector<Vec2> labelled;
  for (size_t i = 0; i < n; ++i) {
    if (labels[i] == 0) continue;
    labelled.push_back({points[i][0], points[i][1]});
    // Doubling the coordinate gives half-unit cells: x = 1.3 falls in cell 2.
    cells.push_back({cell_of(2.0 * points[i][0]), cell_of(2.0 * points[i][1])});
  }
  std::sort(cells.begin(), cells.end());
  // The list must be sorted and free of duplicates: the sparse lookup uses binary search on it,
  // and repeated cells would stamp the same disc again.
  cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
  const double rr = 2.0 * sulcus_reach_mm;
  const int64_t r = static_cast<int64_t>(std::ceil(rr));
  const double r2 = rr * rr;
  std::vector<int64_t> reach(static_cast<size_t>(2 * r + 1));  // half-height of the disc per dx
  for (int64_t dx = -r; dx <= r; ++dx) {
    // For a reach of 1.5, rr is 3 and the half-heights for dx = 0 to 3 are 3, 2, 2, 0. The value
    // stays -1 when a column lies outside the disc, as dx = 3 does for a reach of 1.2.
    int64_t h = -1;
    for (int64_t dy = 0; dy <= r; ++dy)
      if (static_cast<double>(dx * dx + dy * dy) <= r2) h = dy;
    reach[static_cast<size_t>(dx + r)] = h;
  }
  // The protected cells: dense over the box of the tooth cells, else hashed.
  int64_t x0 = kCellLimit, y0 = kCellLimit, x1 = -kCellLimit, y1 = -kCellLimit;
  for (const auto& [cx, cy] : cells) {
    x0 = std::min(x0, cx - r), y0 = std::min(y0, cy - r);
    x1 = std::max(x1, cx + r), y1 = std::max(y1, cy + r);
  }
  const bool any = !cells.empty();
  const uint64_t w = any ? static_cast<uint64_t>(x1 - x0 + 1) : 0;
  const uint64_t h = any ? static_cast<uint64_t>(y1 - y0 + 1) : 0;
  // Testing w and h singly first bounds the product by 2^52, so the multiplication cannot
  // overflow.
  const bool dense = any && w <= kDenseCells && h <= kDenseCells && w * h <= kDenseCells;
  std::vector<char> grid(dense ? w * h : 0, 0);
  if (dense)
    for (const auto& [cx, cy] : cells)
      for (int64_t dx = -r; dx <= r; ++dx) {
        const int64_t hy = reach[static_cast<size_t>(dx + r)];
        // With hy = -1 this runs from 1 to -1, so it does nothing for a column outside the disc.
        for (int64_t dy = -hy; dy <= hy; ++dy)
          grid[static_cast<size_t>(cx + dx - x0) * h + static_cast<size_t>(cy + dy - y0)] = 1;
      }
  // Spread-out cells: look for a tooth cell in each row of the disc instead.
  const auto in_set = [&](int64_t vx, int64_t vy) {
    if (!any) return false;
    if (dense) {
      if (vx < x0 || vx > x1 || vy < y0 || vy > y1) return false;
      return grid[static_cast<size_t>(vx - x0) * h + static_cast<size_t>(vy - y0)] != 0;
    }
    for (int64_t dx = -r; dx <= r; ++dx) {
      const int64_t hy = reach[static_cast<size_t>(dx + r)];
      if (hy < 0) continue;
      // Cells are sorted by x and then y, so the first one at or after the bottom of the column
      // decides: it is a hit if it has the same x and is not above the top. The lookup therefore
      // costs one binary search per column of the disc.
      const std::pair<int64_t, int64_t> lo{vx - dx, vy - hy};
      const auto it = std::lower_bound(cells.begin(), cells.end(), lo);
      if (it != cells.end() && it->first == vx - dx && it->second <= vy + hy) return true;
    }
    return false;
  };
  std::vector<Vec2> hull;
  if (upper) hull = scan_base::convex_hull(labelled);
  std::vector<bool> out(points.size(), false);
  for (size_t i = 0; i < points.size(); ++i) {
    // Points beyond the end of labels count as unlabelled but still get a flag, so the result has
    // one entry per point.
    const uint16_t label = i < labels.size() ? labels[i] : 0;
    const Vec2 p{points[i][0], points[i][1]};
    out[i] = label != 0 || in_set(cell_of(2.0 * p[0]), cell_of(2.0 * p[1])) ||
             (hull.size() >= 3 && in_convex(hull, p));
  }
  return out;
}

// Prepares a scan for the voxel grid: each piece ends up with its large rims walled down to
// floor_height and its small holes capped. The bottoms of those walls stay open and are listed in
// floor_loops. Original vertices keep their indices, and new ones are appended behind them.
Walled walled_anatomy(std::span<const Vec3> vertices, std::span<const Face> faces, const std::vector<bool>& protect,
                      double floor_height) {
  const size_t nv = vertices.size();
  // 1. Weld bit-identical positions into the lowest index.
  std::vector<uint32_t> order(nv);
  std::iota(order.begin(), order.end(), 0u);
  const auto bits = [&](uint32_t i) {
    // Comparing bits makes the order total even for NaN, but treats -0.0 and 0.0 as different
    // positions.
    return std::array<uint64_t, 3>{std::bit_cast<uint64_t>(vertices[i][0]), std::bit_cast<uint64_t>(vertices[i][1]),
                                   std::bit_cast<uint64_t>(vertices[i][2])};
  };
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const auto ba = bits(a), bb = bits(b);
    // The tie on index puts the lowest index at the head of each run of equal positions.
    return ba != bb ? ba < bb : a < b;
  });
  std::vector<uint32_t> weld(nv);
  for (size_t k = 0; k < nv; ++k) {
    const uint32_t i = order[k];
    // The predecessor has already been mapped to the head of its run, so copying its entry carries
    // the lowest index along runs of any length.
    weld[i] = (k > 0 && bits(order[k - 1]) == bits(i)) ? weld[order[k - 1]] : i;
  }
  // 2. Faces through the weld, with their protected flags.
  std::vector<Face> kept_in;
  std::vector<bool> face_prot;
  for (const Face& f : faces) {
    const Face g{weld[f[0]], weld[f[1]], weld[f[2]]};
    // A face whose corners were welded together has become a line or a point, and would disturb
    // the edge matching.
    if (g[0] == g[1] || g[1] == g[2] || g[0] == g[2]) continue;
    kept_in.push_back(g);
    face_prot.push_back(protect[f[0]] && protect[f[1]] && protect[f[2]]);
  }
  std::vector<Vec3f> pos(nv);
  for (size_t i = 0; i < nv; ++i)
    pos[i] = {static_cast<float>(vertices[i][0]), static_cast<float>(vertices[i][1]),
              static_cast<float>(vertices[i][2])};
  const Vec3 up{0.0, 0.0, 1.0};
  // 3-5. Open pieces keep only their protected part.
  const scan_base::Openings first = scan_base::openings(pos, kept_in, up);
  std::vector<bool> big_comp(first.hull_areas.size(), false);
  for (const auto& c : first.cycles) {
    const double a = c.component < first.hull_areas.size() ? first.hull_areas[c.component] : 0.0;
    // A piece is open when one of its boundary cycles spans at least a tenth of its hull area.
    // With a hull of 2000, a rim of 1500 qualifies and a hole of 50 does not.
    if (a > 0.0 && std::abs(c.area) / a >= 0.1) big_comp[c.component] = true;
  }
  std::vector<Face> kept;
  for (size_t f = 0; f < kept_in.size(); ++f) {
    if (!first.keep[f]) continue;
    const uint32_t comp = first.components[kept_in[f][0]];
    const bool open = comp < big_comp.size() && big_comp[comp];
    // Closed pieces stay whole, since cutting them to the protected part would open them.
    if (face_prot[f] || !open) kept.push_back(kept_in[f]);
  }
  // 6-7. Second openings; the solid components.
  const scan_base::Openings second = scan_base::openings(pos, kept, up);
  const size_t ncomp = second.hull_areas.size();
  std::vector<bool> big_cycle(second.cycles.size(), false);
  std::vector<bool> owns_big(ncomp, false);
  for (size_t k = 0; k < second.cycles.size(); ++k) {
    const auto& c = second.cycles[k];
    const double a = c.component < ncomp ? second.hull_areas[c.component] : 0.0;
    if (a > 0.0 && std::abs(c.area) / a >= 0.1) {
      big_cycle[k] = true;
      owns_big[c.component] = true;
    }
  }
  double largest = 0.0;
  for (double a : second.hull_areas) largest = std::max(largest, a);
  std::vector<bool> solid(ncomp, false);
  // A solid piece has no large rim and a hull of at least a tenth of the largest, which leaves out
  // small fragments. Only such pieces are searched for a flat base.
  for (size_t c = 0; c < ncomp; ++c) solid[c] = second.hull_areas[c] >= 0.1 * largest && !owns_big[c];
  // 8. Per solid component: its lowest level and base direction.
  std::vector<double> low(ncomp, std::numeric_limits<double>::infinity());
  std::vector<double> high(ncomp, -std::numeric_limits<double>::infinity());
  std::vector<Vec3> sum_all(ncomp, Vec3{}), sum_any(ncomp, Vec3{}), dirs(ncomp, Vec3{0, 0, -1});
  const auto comp_of = [&](const Face& f) { return second.components[f[0]]; };
  for (const Face& f : kept) {
    const uint32_t c = comp_of(f);
    if (c >= ncomp || !solid[c]) continue;
    for (uint32_t v : f)
      if (pos[v][2] < low[c]) low[c] = pos[v][2];
  }
  for (const Face& f : kept) {
    const uint32_t c = comp_of(f);
    if (c >= ncomp || !solid[c]) continue;
    const Vec3 p = to64(pos[f[0]]), q = to64(pos[f[1]]), r = to64(pos[f[2]]);
    const Vec3 n = cross(sub(q, p), sub(r, p));
    // Considers faces within 30° of horizontal, so side walls near the lowest level do not pull
    // the base direction aside.
    if (!(std::abs(n[2]) >= kCos30 * norm(n))) continue;
    // Turns the normal to point down whatever the winding. The cross product is twice the face
    // area long, so larger faces weigh more.
    const Vec3 contrib = scale(n, -(n[2] > 0.0 ? 1.0 : (n[2] < 0.0 ? -1.0 : 0.0)));
    int below = 0;
    for (uint32_t v : f) below += pos[v][2] <= low[c] + 1.0;
    // Faces lying wholly within 1 of the lowest level are the better evidence; those touching that
    // zone with one corner serve as a fallback.
    if (below == 3) sum_all[c] = add(sum_all[c], contrib);
    if (below >= 1) sum_any[c] = add(sum_any[c], contrib);
  }
  const auto unit = [](const Vec3& s, Vec3& out) {
    const double inv = 1.0 / norm(s);
    // A zero sum gives an infinite inverse and is refused, which lets the caller move on to the
    // next source of a direction.
    if (!(std::isfinite(inv) && inv > 0.0)) return false;
    out = scale(s, inv);
    return true;
  };
  // The && chain tries the strict sum, then the loose one, and falls back to straight down when
  // neither has a usable length.
  for (size_t c = 0; c < ncomp; ++c)
    if (solid[c] && !unit(sum_all[c], dirs[c]) && !unit(sum_any[c], dirs[c])) dirs[c] = {0, 0, -1};
  for (const Face& f : kept) {
    const uint32_t c = comp_of(f);
    if (c >= ncomp || !solid[c]) continue;
    for (uint32_t v : f) high[c] = std::max(high[c], dot(dirs[c], to64(pos[v])));
  }
  Walled out;
  // 9. The flat base of an already closed scan.
  for (const Face& f : kept) {
    const uint32_t c = comp_of(f);
    if (c >= ncomp || !solid[c]) continue;
    bool on = true;
    // All three corners must lie within 1 of the farthest level along the base direction.
    // Measuring along that direction and not along z also finds a tilted base.
    for (uint32_t v : f) on = on && dot(dirs[c], to64(pos[v])) >= high[c] - 1.0;
    if (on) out.floor_faces.push_back(f);
  }
  // 10. Rims become walls down to the floor, holes are capped by fans.
  std::vector<Vec3f> verts = pos;
  std::vector<Face> fs = kept;
  std::vector<uint32_t> floor_of(nv, UINT32_MAX);
  const float fz = static_cast<float>(floor_height);
  for (size_t k = 0; k < second.cycles.size(); ++k) {
    const auto& cyc = second.cycles[k].vertices;
    const size_t len = cyc.size();
    if (big_cycle[k]) {
      const auto floor_vertex = [&](uint32_t v) {
        // The floor copy of a rim vertex is made once and shared by the wall panels that meet
        // there, and by other rims through the same vertex; separate copies would leave the walls
        // unjoined.
        if (floor_of[v] == UINT32_MAX) {
          floor_of[v] = static_cast<uint32_t>(verts.size());
          verts.push_back({pos[v][0], pos[v][1], fz});
        }
        return floor_of[v];
      };
      std::vector<uint32_t> loop;
      for (uint32_t v : cyc) loop.push_back(floor_vertex(v));
      for (size_t j = 1; j <= len; ++j) {
        const uint32_t a = cyc[j - 1], b = cyc[j % len];
        // Two triangles fill the panel between a rim edge and its floor copy. They run the rim
        // edge from b to a, against the cycle order, as the fan for small holes does.
        fs.push_back({b, a, floor_of[a]});
        fs.push_back({b, floor_of[a], floor_of[b]});
      }
      out.floor_loops.push_back(std::move(loop));
    } else {
      Vec3 m{};
      for (uint32_t v : cyc) m = add(m, to64(pos[v]));
      // The cap is a fan around the mean of the rim, so n rim vertices add one vertex and n
      // triangles.
      m = scale(m, 1.0 / static_cast<double>(len));
      const uint32_t centre = static_cast<uint32_t>(verts.size());
      verts.push_back({static_cast<float>(m[0]), static_cast<float>(m[1]), static_cast<float>(m[2])});
      for (size_t j = 0; j < len; ++j) fs.push_back({cyc[(j + 1) % len], cyc[j], centre});
    }
  }
  out.mesh = TriMesh(std::move(verts), std::move(fs));
  return out;
}

// Works on a copy, leaving the walled mesh open as the grid step uses it.
TriMesh closed_on_floor(const Walled& w) {
  TriMesh m(w.mesh.vertices, w.mesh.faces);
  for (const auto& loop : w.floor_loops) {
    if (loop.empty()) continue;
    Vec3 c{};
    for (uint32_t v : loop) c = add(c, to64(m.vertices[v]));
    c = scale(c, 1.0 / static_cast<double>(loop.size()));
    const uint32_t centre = static_cast<uint32_t>(m.vertices.size());
    m.vertices.push_back({static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])});
    const size_t len = loop.size();
    // The walls run a floor edge from loop[k] to loop[k + 1], so the fan takes it the other way
    // round; each such edge then has two faces with matching orientation.
    for (size_t k = 0; k < len; ++k) m.faces.push_back({loop[(k + 1) % len], loop[k], centre});
  }
  return m;
}

// Extrudes an outline between z0 and z1, which must be the lower and the upper level for the faces
// to point outwards. The caps are fans from the first corner and so need a convex outline. Four
// corners give 8 vertices and 12 triangles.
TriMesh prism(std::span<const Vec2> outline, double z0, double z1) {
  std::vector<Vec2> pts(outline.begin(), outline.end());
  const size_t n = pts.size();
  double twice = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const Vec2& p = pts[i];
    const Vec2& q = pts[(i + 1) % n];
    // Shoelace sum, twice the signed area: positive for counterclockwise corners. A clockwise
    // outline, such as one mirrored in x, is reversed so the faces do not turn inside out.
    twice += p[0] * q[1] - q[0] * p[1];
  }
  if (!(twice > 0.0)) std::reverse(pts.begin(), pts.end());
  TriMesh m;
  for (double z : {z0, z1})
    for (const Vec2& p : pts) m.vertices.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(z)});
  const auto N = static_cast<uint32_t>(n);
  // Written as i + 2 < N because N - 2 would wrap for fewer than two corners. Bottom triangles are
  // wound opposite to top ones so that both caps face outwards.
  for (uint32_t i = 0; i + 2 < N; ++i) {
    m.faces.push_back({0, i + 2, i + 1});
    m.faces.push_back({N, N + i + 1, N + i + 2});
  }
  for (uint32_t l = 0; l < N; ++l) {
    const uint32_t b = (l + 1) % N;
    m.faces.push_back({l, b, N + b});
    m.faces.push_back({l, N + b, N + l});
  }
  return m;
}

// Averages the faces that point within 10° of d and whose centre lies within tolerance of level,
// weighted by area. The direction d must have unit length, as it serves both as the angle test and
// as the height axis.
FaceMeasure faces_on(const TriMesh& mesh, const Vec3& d, double level, double tolerance) {
  Vec3 nsum{};
  double area = 0.0, off = 0.0;
  for (size_t f = 0; f < mesh.faces.size(); ++f) {
    const auto& face = mesh.faces[f];
    const Vec3 a = to64(mesh.vertices[face[0]]), b = to64(mesh.vertices[face[1]]), c = to64(mesh.vertices[face[2]]);
    const Vec3 cr = cross(sub(b, a), sub(c, a));
    const double len = norm(cr);
    const double ar = 0.5 * len;
    if (!(ar >= 1e-12)) continue;
    const Vec3 n = scale(cr, 1.0 / len);
    const Vec3 centroid = scale(add(add(a, b), c), 1.0 / 3.0);
    const double h = dot(d, centroid);
    if (!(dot(n, d) >= kCos10 && std::abs(h - level) <= tolerance)) continue;
    nsum = add(nsum, scale(n, ar));
    off += ar * h;
    area += ar;
  }
  // With no match the expected direction and level come back with area 0, so a caller has to test
  // the area to tell a real measurement from this one.
  if (!(area > 0.0)) return {0.0, d, level};
  // Area 30 at height 10.0 and area 10 at 10.4 average to 404 / 40 = 10.1.
  return {area, normalize(nsum), off / area};
}

// Keeps the piece of largest absolute volume and the others wound the same way with at least 5% of
// it, and reports how many were dropped. Volumes of 1000, 60, 20 and -80 keep the first two, so
// dropped is 2.
MainPiece main_piece(TriMesh mesh) {
  const auto comps = mesh.connected_components();
  if (comps.size() <= 1) return {std::move(mesh), 0};
  std::vector<double> vol(comps.size(), 0.0);
  for (size_t c = 0; c < comps.size(); ++c)
    for (uint32_t f : comps[c]) {
      const auto& fc = mesh.faces[f];
      const Vec3 a = to64(mesh.vertices[fc[0]]), b = to64(mesh.vertices[fc[1]]), d = to64(mesh.vertices[fc[2]]);
      // Signed volume of the tetrahedron from the origin to the face. Over a closed piece these
      // add up to its volume, negative if it is wound inwards.
      vol[c] += dot(a, cross(b, d)) / 6.0;
    }
  size_t big = 0;
  for (size_t c = 0; c < comps.size(); ++c)
    if (std::abs(vol[c]) >= std::abs(vol[big])) big = c;
  const double s = vol[big] < 0.0 ? -1.0 : 1.0;
  const double limit = 0.05 * std::abs(vol[big]);
  std::vector<char> keep_face(mesh.faces.size(), 0);
  uint64_t kept = 0;
  for (size_t c = 0; c < comps.size(); ++c) {
    if (c != big && !(s * vol[c] >= limit)) continue;
    ++kept;
    for (uint32_t f : comps[c]) keep_face[f] = 1;
  }
  TriMesh out;
  std::vector<uint32_t> remap(mesh.vertices.size(), UINT32_MAX);
  for (size_t f = 0; f < mesh.faces.size(); ++f) {
    if (!keep_face[f]) continue;
    Face g{};
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = mesh.faces[f][k];
      // Vertices are copied on first use, so those of dropped pieces vanish and shared ones stay
      // shared.
      if (remap[v] == UINT32_MAX) {
        remap[v] = static_cast<uint32_t>(out.vertices.size());
        out.vertices.push_back(mesh.vertices[v]);
      }
      g[k] = remap[v];
    }
    out.faces.push_back(g);
  }
  return {std::move(out), comps.size() - kept};
}

TriMesh moved(const TriMesh& mesh, const Mat4& m) {
  TriMesh out;
  out.vertices.reserve(mesh.vertices.size());
  for (const Vec3f& v : mesh.vertices) {
    const Vec3 p = affine(m, to64(v));
    out.vertices.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
  }
  // Faces are copied unchanged, so the matrix must not mirror or the surface would turn inside
  // out.
  out.faces = mesh.faces;
  return out;
}

qv_mesh::SolidTopology solid_check(const TriMesh& model, size_t kept_tunnels, const std::string& arch,
                                   std::vector<Warning>& warnings) {
  const auto t = qv_mesh::solid_topology(model);
  const int64_t k = static_cast<int64_t>(kept_tunnels);
  // Tunnels already known from the scan are not counted: genus 3 with one kept gives 2. An absent
  // genus adds nothing here; the edge and piece counts carry the warning then.
  const int64_t extra = t.genus && *t.genus > k ? *t.genus - k : 0;
  if (extra != 0 || t.boundary_edges != 0 || t.non_manifold_edges != 0 || t.components != 1)
    warn(warnings, "not_solid", arch,
         fmt::format("the {} study model is not one clean solid: {} pieces, {} open edges, {} edges of more than "
                     "two faces, {} tunnels the scan does not have",
                     arch, t.components, t.boundary_edges, t.non_manifold_edges, extra));
  return t;
}

// Expects the upper run first and the lower second, as only the lower mesh is taken from second.
// Frame, planes and other report-wide fields stay those of the first run, while each arch entry
// keeps its own frame. The single_arch warnings are removed because both arches were in fact
// given.
Output apart(Output first, Output second) {
  Output out = std::move(first);
  for (auto& [k, a] : second.report.arches) out.report.arches[k] = std::move(a);
  for (auto& w : second.report.warnings) out.report.warnings.push_back(std::move(w));
  std::erase_if(out.report.warnings, [](const Warning& w) { return w.code == "single_arch"; });
  out.lower = std::move(second.lower);
  return out;
}

}  // namespace qva_algo::study_base
