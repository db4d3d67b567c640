/*
 * Finds where an aligner surface has unwanted handles or window openings, and plans slots that cut
 * them open towards the rim. window_cuts picks the outer skin, traces its border loops, selects
 * the loops to cut and returns slots in plan coordinates with a level; apply_slots then raises a
 * height grid along those slots. Positions are compared after the optional warp, while
 * connectivity uses the unwarped mesh. Two independent measures follow: teeth whose top lies too
 * far from the mesh, and the enclosed volume.
 */
#include "qva_algo/trim/cut/windows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qva_algo/trim/float_rules.hpp"
#include "qv_geom/knn.hpp"
#include "../../limits.hpp"

namespace qva_algo::trim::holes {

namespace {

using qva_algo::detail::kInf;

// Rounds to four decimals, with ties to even: 1.23456 becomes 1.2346.
double r4(double x) { return num::round_even(x * 1e4) / 1e4; }

double dist3(const Vec3& a, const Vec3& b) {
  const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
  return std::sqrt(x * x + y * y + z * z);
}

// Gives NaN only when both sides are NaN.
double max_skip_nan(double a, double b) {
  if (std::isnan(b)) return a;
  if (std::isnan(a)) return b;
  return std::max(a, b);
}

}  // namespace

std::vector<Slot> window_cuts(const qv_mesh::TriMesh& mesh, const Model& model, const WallSpec& walls,
                              const warp::PathWarp* warp, double half_width) {
  std::vector<Vec3> v;
  v.reserve(mesh.vertices.size());
  for (const auto& p : mesh.vertices) v.push_back({p[0], p[1], p[2]});
  if (mesh.faces.empty()) return {};
  const size_t nv = v.size();
  const std::vector<Face> faces(mesh.faces.begin(), mesh.faces.end());
  // Half a voxel plus a fixed margin: a voxel of 0.2 accepts face centres within 0.13 of the outer
  // wall distance.
  const double tol = 0.5 * walls.voxel_mm + 0.03;
  std::vector<Face> band;
  for (const auto& f : faces) {
    Vec3 c{0, 0, 0};
    for (uint32_t q : f)
      for (int a = 0; a < 3; ++a) c[a] += v[q][a];
    for (auto& x : c) x /= 3.0;
    const double d = model.distance(c, walls.outer_mm + 1.0);
    if (std::fabs(d - walls.outer_mm) <= tol) band.push_back(f);
  }
  if (band.empty()) return {};
  const auto labels = face_pieces(band, nv);
  // A label is the lowest face index of its piece, so it fits in an array of band.size(). The
  // strict comparison below gives a tie to the lower label.
  std::vector<size_t> count(band.size(), 0);
  for (size_t l : labels) ++count[l];
  size_t best = 0;
  for (size_t l = 0; l < count.size(); ++l)
    if (count[l] > count[best]) best = l;
  std::vector<Face> skin;
  for (size_t i = 0; i < band.size(); ++i)
    if (labels[i] == best) skin.push_back(band[i]);
  std::vector<uint64_t> keys;
  for (const auto& h : face_edges(skin)) keys.push_back(key(h[0], h[1], nv));
  std::sort(keys.begin(), keys.end());
  std::vector<std::array<uint32_t, 2>> border;
  // Must match the packing done by key(): the quotient is one vertex and the remainder the other.
  // A different multiplier there would decode wrong vertices here.
  const uint64_t w = static_cast<uint64_t>(nv) + 1;
  for (size_t s = 0; s < keys.size();) {
    size_t t = s;
    while (t < keys.size() && keys[t] == keys[s]) ++t;
    // An edge used once within the skin lies on its border.
    if (t - s == 1) border.push_back({static_cast<uint32_t>(keys[s] / w), static_cast<uint32_t>(keys[s] % w)});
    s = t;
  }
  if (border.empty()) return {};
  // Border edges are joined through shared vertices, so two openings that touch at one vertex
  // count as a single loop.
  const auto comp = components(nv, border);
  std::vector<size_t> loop_ids;
  for (const auto& e : border) loop_ids.push_back(comp[e[0]]);
  std::vector<size_t> distinct = loop_ids;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<double> loop_len(distinct.size(), 0.0);
  auto loop_no = [&](size_t label) {
    return static_cast<size_t>(std::lower_bound(distinct.begin(), distinct.end(), label) - distinct.begin());
  };
  for (size_t i = 0; i < border.size(); ++i) loop_len[loop_no(loop_ids[i])] += dist3(v[border[i][0]], v[border[i][1]]);
  // The longest border loop is taken as the outer rim; the others are openings in the skin.
  size_t rim = 0;
  for (size_t l = 1; l < loop_len.size(); ++l)
    if (num::total_less(loop_len[rim], loop_len[l])) rim = l;
  auto loop_vertices = [&](size_t l) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < border.size(); ++i)
      if (loop_no(loop_ids[i]) == l) {
        out.push_back(border[i][0]);
        out.push_back(border[i][1]);
      }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };
  const auto rim_v = loop_vertices(rim);
  // q holds warped positions under the same indexes as v. Distances to the rim and slot
  // coordinates come from q, loop lengths and handle search from v.
  std::vector<Vec3> q = v;
  if (warp)
    for (auto& p : q) p = warp->to_warp(p);

  const auto handles = handle_loops(v, faces);
  LoopSet set;
  for (const auto& h : handles)
    for (auto& [len, loop] : short_loops(v, faces, h, 2.0, 6, 4)) set.put(len, std::move(loop), false);
  std::vector<Loop> cuts;
  for (auto& [len, loop] : std::move(set).sorted()) cuts.push_back(std::move(loop));
  // Falls back to the raw handle loops when no short loop was found.
  if (cuts.empty()) cuts = handles;
  // Keeps at most half as many cuts as there are handle loops: 6 leave 3, and a single one leaves
  // none. The list then starts with the shortest, as sorted() decides the order.
  if (cuts.size() > handles.size() / 2) cuts.resize(handles.size() / 2);
  // With no handle to cut, border loops other than the rim are used if they are at least 1.5 long.
  if (cuts.empty())
    for (size_t l = 0; l < loop_len.size(); ++l)
      if (l != rim && loop_len[l] >= 1.5) cuts.push_back(loop_vertices(l));
  if (cuts.empty()) return {};

  // With walls at 0.8 and 0.1 and a voxel of 0.15, this is 0.21 + 0.3 = 0.51. The wall share is
  // held between 0 and 0.3.
  const double lift = std::max(std::min(0.3 * (walls.outer_mm - walls.inner_mm), 0.3), 0.0) + 2.0 * walls.voxel_mm;
  std::vector<Slot> slots;
  for (const auto& loop : cuts) {
    if (loop.empty()) continue;
    // Brute-force search for the closest pair: pl on the loop, pr on the rim.
    double d = kInf;
    uint32_t pl = loop[0], pr = rim_v.empty() ? 0 : rim_v[0];
    for (uint32_t r : rim_v) {
      double dr = kInf;
      uint32_t lr = loop[0];
      for (uint32_t x : loop) {
        const double e = dist3(q[r], q[x]);
        if (e < dr) {
          dr = e;
          lr = x;
        }
      }
      if (dr < d) {
        d = dr;
        pl = lr;
        pr = r;
      }
    }
    // Written as a negation so that a NaN distance is skipped too, as is the infinity left by an
    // empty rim.
    if (!(d <= 2.0)) continue;
    // The loop practically touches the rim, so there is no gap to bridge. Slots follow the loop
    // itself, split into stretches of about one unit.
    if (d < 2.0 * walls.voxel_mm) {
      const size_t n = loop.size();
      std::vector<double> c(n + 1, 0.0);
      // c[i] is the length walked up to vertex i, and c[n] includes the closing edge. For c = 0,
      // 0.6, 1.2, 1.8, 2.5 the breaks are 0 and 2, then n = 4, giving two slots; e % n brings the
      // last one back to the first vertex.
      for (size_t i = 1; i <= n; ++i) c[i] = c[i - 1] + dist3(q[loop[i % n]], q[loop[i - 1]]);
      const auto m = static_cast<size_t>(std::max(0.0, std::ceil(c[n])));
      std::vector<size_t> br;
      for (size_t k = 0; k < m; ++k) {
        size_t i = 0;
        while (i <= n && c[i] < static_cast<double>(k)) ++i;
        if (i < n && (br.empty() || br.back() != i)) br.push_back(i);
      }
      br.push_back(n);
      for (size_t s = 0; s + 1 < br.size(); ++s) {
        const size_t b = br[s], e = br[s + 1];
        double top = -kInf;
        for (size_t i = b; i < e; ++i) top = max_skip_nan(top, q[loop[i]][2]);
        top = max_skip_nan(top, q[loop[e % n]][2]);
        const Vec3& first = q[loop[b]];
        const Vec3& last = q[loop[e % n]];
        slots.push_back({{r4(first[0]), r4(first[1])}, {r4(last[0]), r4(last[1])}, r4(lift + top), half_width});
      }
      continue;
    }
    const Vec3& p = q[pl];
    const Vec3& r = q[pr];
    double top = -kInf;
    for (uint32_t x : loop)
      if (std::hypot(q[x][0] - p[0], q[x][1] - p[1]) <= 2.0 * half_width) top = max_skip_nan(top, q[x][2]);
    top = std::max(top, r[2]);
    const double dx = r[0] - p[0], dy = r[1] - p[1];
    // The lower limit avoids dividing by zero when p and r coincide in plan.
    const double len = std::max(std::hypot(dx, dy), 1e-9);
    const double ux = dx / len * half_width, uy = dy / len * half_width;
    // The slot runs half_width past both points. From (0, 0) to (1, 0) with half_width 0.5 it
    // spans -0.5 to 1.5 in x.
    slots.push_back({{r4(p[0] - ux), r4(p[1] - uy)}, {r4(r[0] + ux), r4(r[1] + uy)}, r4(top + lift), half_width});
  }
  return slots;
}

void apply_slots(const grid::PlanGrid& grid, std::span<double> heights, std::span<const Slot> slots, double top) {
  if (slots.empty() || heights.empty()) return;
  const double cap = top - 1.0;
  const size_t n = std::min(heights.size(), grid.size());
  for (const auto& s : slots) {
    const double dx = s.end[0] - s.start[0], dy = s.end[1] - s.start[1];
    // Keeps the division defined for a slot of zero length, which then acts as a disc around its
    // start.
    const double q = std::max(dx * dx + dy * dy, 1e-12);
    for (size_t k = 0; k < n; ++k) {
      const Vec2 p = grid.node(k);
      const double t = std::clamp(((p[0] - s.start[0]) * dx + (p[1] - s.start[1]) * dy) / q, 0.0, 1.0);
      const double ex = p[0] - (s.start[0] + t * dx), ey = p[1] - (s.start[1] + t * dy);
      if (!(s.half_width >= std::sqrt(ex * ex + ey * ey))) continue;
      double h = heights[k];
      // A NaN height takes the slot level; a NaN level leaves the height alone. The cap comes last
      // and can lower a node: height 3, level 5 and top 5.5 give 4.5.
      if (std::isnan(h)) h = s.level;
      else if (!std::isnan(s.level)) h = std::max(h, s.level);
      if (!std::isnan(cap) && !std::isnan(h)) h = std::min(h, cap);
      heights[k] = h;
    }
  }
}

std::vector<qv_case::Fdi> uncovered_teeth(const qv_mesh::TriMesh& mesh, std::span<const Tooth> teeth, double limit_mm) {
  std::vector<qv_mesh::Vec3f> pts;
  // Every second vertex is enough for a distance estimate and halves the index.
  for (size_t i = 0; i < mesh.vertices.size(); i += 2) pts.push_back(mesh.vertices[i]);
  const auto index = qv_geom::knn::KnnIndex::build(pts);
  if (!index) return {};
  std::vector<qv_case::Fdi> out;
  for (const auto& t : teeth) {
    if (!t.selected || t.crown.size() < 20) continue;
    std::vector<size_t> order(t.crown.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return num::total_less(t.crown[a][2], t.crown[b][2]); });
    // The last entries of the ascending order are the highest crown points, 30 at most.
    const size_t take = std::min<size_t>(30, order.size());
    std::vector<double> d;
    for (size_t i = order.size() - take; i < order.size(); ++i) {
      const auto& c = t.crown[order[i]];
      const auto nb = index->nearest({static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])});
      d.push_back(nb ? static_cast<double>(nb->dist) : kInf);
    }
    std::stable_sort(d.begin(), d.end(), num::total_less);
    const size_t m = d.size();
    // The median keeps a few stray points from deciding. With 30 distances it is the mean of d[14]
    // and d[15].
    const double med = m % 2 ? d[m / 2] : (d[m / 2 - 1] + d[m / 2]) / 2.0;
    if (med > limit_mm) out.push_back(t.fdi);
  }
  return out;
}

double volume(const qv_mesh::TriMesh& mesh) {
  double s = -0.0;
  for (const auto& f : mesh.faces) {
    const auto &a = mesh.vertices[f[0]], &b = mesh.vertices[f[1]], &c = mesh.vertices[f[2]];
    const double ax = a[0], ay = a[1], az = a[2], bx = b[0], by = b[1], bz = b[2], cx = c[0], cy = c[1], cz = c[2];
    // Six times the signed volume of the tetrahedron from the origin to this face. The sum is the
    // enclosed volume for a closed mesh with consistent winding, and fabs makes the winding
    // direction irrelevant.
    s += ax * (by * cz - bz * cy) + ay * (bz * cx - bx * cz) + az * (bx * cy - by * cx);
  }
  return std::fabs(s) / 6.0;
}

}  // namespace qva_algo::trim::holes
