/*
 * Finds the vertices of a tooth crown around a start vertex. A ball-shaped piece of the scan
 * becomes a graph of faces whose links weaken across creases, and a harmonic field is solved on
 * it, held at 1 on seed faces and at 0 on faces taken as outside. Vertices whose faces all exceed
 * 0.5 form the crown. The first result may re-centre the ball for a second and last pass, after
 * which one connected piece is kept.
 */
#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "qva_algo/anatomy.hpp"
#include "qva_algo/manual/fill.hpp"
#include "qva_algo/reconstruct/solve.hpp"

namespace qva_algo::manual::fill {

namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

// A total order gives NaN a fixed place, so sorting by it stays well defined.
bool less_total(double a, double b) { return std::strong_order(a, b) < 0; }

// Components over a shared visited array (cleared by the caller's choice).
template <class M>
std::vector<uint32_t> walk(uint32_t start, std::span<const M> mask, const Scan& scan, std::vector<uint8_t>& seen) {
  // A vertex is marked when pushed, so it enters the stack once. The start is taken without
  // testing its mask, and marks left by earlier calls are respected, which lets a caller visit
  // each component once. The result is in ascending order.
  std::vector<uint32_t> out, stack{start};
  seen[start] = 1;
  while (!stack.empty()) {
    const uint32_t u = stack.back();
    stack.pop_back();
    out.push_back(u);
    for (uint32_t w : scan.adjacency.neighbors_of(u))
      if (w < mask.size() && mask[w] && !seen[w]) {
        seen[w] = 1;
        stack.push_back(w);
      }
  }
  std::sort(out.begin(), out.end());
  return out;
}

Vec3 centroid_of(const Scan& scan, const Tri& t) {
  return scale(add(add(scan.vertices[t[0]], scan.vertices[t[1]]), scan.vertices[t[2]]), 1.0 / 3.0);
}

}  // namespace

std::vector<uint32_t> components_from(uint32_t start, std::span<const bool> mask, const Scan& scan) {
  if (start >= scan.size() || start >= mask.size()) return {};
  std::vector<uint8_t> seen(scan.size(), 0);
  return walk<bool>(start, mask, scan, seen);
}

std::optional<Patch> patch(const Scan& scan, std::span<const uint32_t> vertices, const CrownFillParams& params) {
  // Maps scan vertices to positions in `vertices`. A triangle joins the patch only if all three
  // corners are mapped, and its corners are then stored as those positions.
  std::vector<uint32_t> local(scan.size(), kNone);
  for (size_t i = 0; i < vertices.size(); ++i)
    if (vertices[i] < scan.size()) local[vertices[i]] = static_cast<uint32_t>(i);
  Patch p;
  p.vertex_ids.assign(vertices.begin(), vertices.end());
  std::vector<size_t> source;  // scan triangle of each face
  for (size_t f = 0; f < scan.triangles.size(); ++f) {
    const Tri& t = scan.triangles[f];
    const Tri l{local[t[0]], local[t[1]], local[t[2]]};
    if (l[0] == kNone || l[1] == kNone || l[2] == kNone) continue;
    p.faces.push_back(l);
    source.push_back(f);
  }
  if (p.faces.size() < 10) return std::nullopt;
  const size_t nf = p.faces.size();
  std::vector<Vec3> normal(nf), centre(nf);
  for (size_t f = 0; f < nf; ++f) {
    const Tri& t = scan.triangles[source[f]];
    const Vec3& a = scan.vertices[t[0]];
    normal[f] = normalize(cross(sub(scan.vertices[t[1]], a), sub(scan.vertices[t[2]], a)));
    centre[f] = centroid_of(scan, t);
  }
  // (edge key, face) in face order; a stable sort keeps the faces of one edge
  // in the order they name it.
  std::vector<std::pair<uint64_t, uint32_t>> named;
  named.reserve(3 * nf);
  for (uint32_t f = 0; f < nf; ++f) {
    const Tri& t = p.faces[f];
    for (auto [u, v] : {std::pair{t[0], t[1]}, std::pair{t[1], t[2]}, std::pair{t[0], t[2]}}) {
      // The smaller index goes in the high half, so both directions of an edge share one key: 7 to
      // 3 and 3 to 7 both give 3 in the high and 7 in the low 32 bits.
      const uint64_t key = (static_cast<uint64_t>(std::min(u, v)) << 32) | std::max(u, v);
      named.emplace_back(key, f);
    }
  }
  std::stable_sort(named.begin(), named.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  p.boundary.assign(nf, false);
  struct Shared {
    uint32_t a, b;
    double w, len;
  };
  std::vector<Shared> shared;
  double wsum = 0.0;
  for (size_t i = 0; i < named.size();) {
    size_t j = i;
    while (j < named.size() && named[j].first == named[i].first) ++j;
    // An edge named by one face lies on the rim of the patch and flags that face. Where more than
    // two faces share an edge, only the first two in face order are linked.
    if (j - i == 1) {
      p.boundary[named[i].second] = true;
    } else {
      const uint32_t a = named[i].second, b = named[i + 1].second;
      const double c = std::clamp(dot(normal[a], normal[b]), -1.0, 1.0);
      // The sign tells the fold: the product is positive where the faces form a valley, which
      // keeps full weight, and negative over a ridge, which is scaled by the convex factor. A 60
      // degree valley has c = 0.5 and so w = 0.5.
      const double k = dot(sub(normal[a], normal[b]), sub(centre[b], centre[a])) > 0.0 ? 1.0 : params.convex_factor;
      const double w = (1.0 - c) * k;
      const uint32_t lo = static_cast<uint32_t>(named[i].first >> 32), hi = static_cast<uint32_t>(named[i].first);
      const double len = norm(sub(scan.vertices[p.vertex_ids[lo]], scan.vertices[p.vertex_ids[hi]]));
      shared.push_back({a, b, w, len});
      wsum += w;
    }
    i = j;
  }
  double m = shared.empty() ? 1.0 : wsum / static_cast<double>(shared.size());
  // Keeps the division below defined on a flat patch, where all weights are 0; the negated test
  // catches a NaN mean as well.
  if (!(m > 1e-12)) m = 1e-12;
  p.dual_edges.reserve(shared.size());
  // Conductance is edge length damped by the crease relative to the patch mean. With a crease
  // scale of 1, a flat edge keeps its full length, an average crease about 0.37 of it and a double
  // one about 0.14. The floor keeps sharp creases from cutting the graph apart numerically.
  for (const Shared& s : shared)
    p.dual_edges.push_back({s.a, s.b, std::max(s.len * std::exp(-s.w / m / params.crease_scale), s.len * 1e-8)});
  return p;
}

namespace {

// The harmonic field over the patch faces with the fixed faces held; none
// on a solver error.
std::optional<std::vector<double>> harmonic_field(const Patch& p, const std::vector<int8_t>& state) {
  namespace solve = qva_algo::reconstruct::solve;
  const size_t nf = p.faces.size();
  std::vector<double> x(nf, 0.0), diag(nf, 0.0);
  for (size_t f = 0; f < nf; ++f) x[f] = state[f] == 1 ? 1.0 : 0.0;
  // The diagonal sums the links to fixed faces as well as to free ones; the fixed values enter
  // through the right-hand side. A free face linked to a 1 with conductance 2 and to a 0 with
  // conductance 1 solves 3x = 2, so x is 0.67.
  for (const DualEdge& e : p.dual_edges) diag[e.a] += e.conductance, diag[e.b] += e.conductance;
  std::vector<uint32_t> free_of(nf, kNone);
  std::vector<uint32_t> free;
  for (uint32_t f = 0; f < nf; ++f)
    if (state[f] < 0) free_of[f] = static_cast<uint32_t>(free.size()), free.push_back(f);
  // With no unknowns left, the held values are already the answer.
  if (free.empty()) return x;
  // The fixed columns move to the right-hand side.
  std::vector<solve::Triplet> trip;
  trip.reserve(free.size() + 2 * p.dual_edges.size());
  std::vector<double> rhs(free.size(), 0.0);
  for (const DualEdge& e : p.dual_edges) {
    const uint32_t fa = free_of[e.a], fb = free_of[e.b];
    if (fa != kNone && fb != kNone) {
      trip.push_back({fa, fb, -e.conductance});
      trip.push_back({fb, fa, -e.conductance});
    } else if (fa != kNone) {
      rhs[fa] += e.conductance * x[e.b];
    } else if (fb != kNone) {
      rhs[fb] += e.conductance * x[e.a];
    }
  }
  for (size_t i = 0; i < free.size(); ++i) trip.push_back({i, i, diag[free[i]]});
  auto a = solve::csr_from_triplets(free.size(), trip);
  if (!a) return std::nullopt;
  const std::vector<std::vector<double>> b{rhs}, x0{std::vector<double>(free.size(), 0.0)};
  auto sol = solve::pcg_solve_many(*a, b, x0, {.max_iter = 3000, .tol = 1e-4});
  if (!sol || sol->empty()) return std::nullopt;
  for (size_t i = 0; i < free.size(); ++i) x[free[i]] = (*sol)[0][i];
  return x;
}

}  // namespace

std::vector<uint32_t> crown_fill(const Scan& scan, std::span<const uint16_t> labels, uint32_t start, Fdi tooth,
                                 const Vec3& up, const CrownFillParams& params) {
  // Besides this check, an empty result also means too few patch faces, no face held at 0 or a
  // failed solve. `up` should have unit length, since projections on it are compared with sizes in
  // mm and it is not normalised here.
  if (start >= scan.size() || labels.size() != scan.size()) return {};
  const double W = anatomy::typical_diameters(tooth).first;
  const double H = anatomy::crown_root_length(tooth).first;
  const double R = W + params.ball_margin_mm;
  const uint16_t target = tooth.get(), l0 = labels[start];
  Vec3 p0 = scan.vertices[start];
  std::vector<uint8_t> seen(scan.size(), 0);
  std::optional<Patch> pt;
  std::vector<uint8_t> crown;  // per patch vertex
  // Runs at most twice: the first pass may move `p0`, and the second breaks out before it could
  // move again.
  for (bool first = true;; first = false) {
    std::vector<uint8_t> ball(scan.size(), 0);
    for (const auto& [v, d] : scan.within(p0, R)) ball[v] = 1;
    // The walk begins at the start vertex, so it belongs to the ball whatever the search around a
    // moved centre returns.
    ball[start] = 1;
    std::fill(seen.begin(), seen.end(), 0);
    const std::vector<uint32_t> S = walk<uint8_t>(start, ball, scan, seen);
    pt = patch(scan, S, params);
    if (!pt) return {};
    const Patch& p = *pt;
    const size_t nf = p.faces.size();
    std::vector<double> h(nf), d(nf);
    std::vector<uint8_t> other(nf);
    for (size_t f = 0; f < nf; ++f) {
      const Tri g{p.vertex_ids[p.faces[f][0]], p.vertex_ids[p.faces[f][1]], p.vertex_ids[p.faces[f][2]]};
      const Vec3 c = centroid_of(scan, g);
      h[f] = dot(up, sub(c, p0));
      d[f] = norm(sub(c, p0));
      // A face takes the label of the corner nearest its centroid; on a tie the earlier corner
      // wins.
      size_t rep = 0;
      double best = norm(sub(scan.vertices[g[0]], c));
      for (size_t k = 1; k < 3; ++k)
        if (const double e = norm(sub(scan.vertices[g[k]], c)); less_total(e, best)) best = e, rep = k;
      const uint16_t l = labels[g[rep]];
      other[f] = l != 0 && l != l0 && l != target;
    }
    std::vector<uint8_t> seed0(nf);
    double top = -std::numeric_limits<double>::infinity();
    bool any = false;
    for (size_t f = 0; f < nf; ++f) {
      seed0[f] = d[f] < params.seed_radius_factor * W;
      // The highest seed-radius face sets the reference for the depth limit below; NaN heights are
      // skipped, and without a usable one the reference is 0, the height of `p0`.
      if (seed0[f] && !std::isnan(h[f])) top = any ? std::max(top, h[f]) : h[f], any = true;
    }
    if (!any || !std::isfinite(top)) top = 0.0;
    std::vector<int8_t> state(nf, -1);
    bool gum = false;
    // Faces too deep, near the rim of the ball, on an open edge in its outer half or carrying
    // another label are held at 0. With H 8, a depth margin of 1 and top 0.5, too deep means below
    // -8.5.
    for (size_t f = 0; f < nf; ++f)
      if (h[f] < top - (H + params.depth_margin_mm) || d[f] > R - 0.8 || (d[f] > R / 2 && p.boundary[f]) || other[f])
        state[f] = 0;
    std::vector<uint32_t> seeds;
    for (uint32_t f = 0; f < nf; ++f)
      if (seed0[f] && h[f] > -params.seed_depth_mm && !other[f]) seeds.push_back(f);
    // Too few seeds would anchor the field poorly, so the six faces nearest `p0` replace them,
    // whatever their height or label.
    if (seeds.size() < 4) {
      std::vector<uint32_t> order(nf);
      for (uint32_t f = 0; f < nf; ++f) order[f] = f;
      std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return less_total(d[x], d[y]); });
      seeds.assign(order.begin(), order.begin() + static_cast<ptrdiff_t>(std::min<size_t>(6, nf)));
    }
    // Written after the zeros, so a face that meets both conditions counts as a seed. The check
    // for a remaining zero has to follow, because without one the field has nothing to fall
    // towards.
    for (uint32_t f : seeds) state[f] = 1;
    for (int8_t s : state) gum = gum || s == 0;
    if (!gum) return {};
    const auto x = harmonic_field(p, state);
    if (!x) return {};
    // A vertex is crown when every face that uses it is inside.
    std::vector<uint8_t> used(p.vertex_ids.size(), 0), outside(p.vertex_ids.size(), 0);
    // The negated comparison makes a NaN value count as outside. A vertex that no patch face uses
    // is not crown either.
    for (size_t f = 0; f < nf; ++f)
      for (uint32_t v : p.faces[f]) used[v] = 1, outside[v] |= !((*x)[f] > 0.5);
    crown.assign(p.vertex_ids.size(), 0);
    size_t count = 0;
    for (size_t v = 0; v < crown.size(); ++v) crown[v] = used[v] && !outside[v], count += crown[v];
    // A first crown of fewer than 11 vertices is kept as it is; past this point the crown is not
    // empty, so the search for `q` below finds a vertex.
    if (!first || count < 11) break;
    // Re-centre on the middle of the crown's top.
    double hmax = -std::numeric_limits<double>::infinity();
    for (size_t v = 0; v < crown.size(); ++v)
      if (crown[v]) {
        const double hv = dot(up, sub(scan.vertices[p.vertex_ids[v]], p0));
        if (!std::isnan(hv)) hmax = std::max(hmax, hv);
      }
    Vec3 sum{0.0, 0.0, 0.0};
    size_t capn = 0;
    // Only the upper part, within H/2 of the highest crown vertex, is averaged, so the lower
    // flanks do not pull the centre.
    for (size_t v = 0; v < crown.size(); ++v)
      if (crown[v] && dot(up, sub(scan.vertices[p.vertex_ids[v]], p0)) > hmax - H / 2)
        sum = add(sum, scan.vertices[p.vertex_ids[v]]), ++capn;
    const Vec3 mid = scale(sum, 1.0 / static_cast<double>(std::max<size_t>(capn, 1)));
    size_t q = kNone;
    double best = 0.0;
    for (size_t v = 0; v < crown.size(); ++v)
      if (crown[v]) {
        const double e = norm(sub(scan.vertices[p.vertex_ids[v]], mid));
        if (q == kNone || less_total(e, best)) q = v, best = e;
      }
    const Vec3 step = sub(scan.vertices[p.vertex_ids[q]], p0);
    const double len = norm(step);
    // The move is capped at 0.3 W: with W 10, a vertex 5 away shifts the centre by 3 towards it,
    // possibly off the surface, while one 2 away becomes the centre itself.
    p0 = len > 0.3 * W ? add(p0, scale(step, 0.3 * W / len)) : scan.vertices[p.vertex_ids[q]];
  }
  const Patch& p = *pt;
  std::vector<uint8_t> marked(scan.size(), 0);
  for (size_t v = 0; v < crown.size(); ++v)
    if (crown[v]) marked[p.vertex_ids[v]] = 1;
  std::fill(seen.begin(), seen.end(), 0);
  std::vector<uint32_t> best;
  // The piece holding the start vertex wins even if it is small. Otherwise the largest is taken,
  // and on a tie the one found first.
  if (marked[start]) {
    best = walk<uint8_t>(start, marked, scan, seen);
  } else {
    for (uint32_t v : p.vertex_ids)
      if (marked[v] && !seen[v])
        if (auto c = walk<uint8_t>(v, marked, scan, seen); c.size() > best.size()) best = std::move(c);
  }
  // Faces were judged by one corner, so single crown vertices can still carry another label; they
  // are dropped here. Erasing keeps the ascending order.
  std::erase_if(best, [&](uint32_t v) { return labels[v] != 0 && labels[v] != l0 && labels[v] != target; });
  return best;
}

}  // namespace qva_algo::manual::fill
