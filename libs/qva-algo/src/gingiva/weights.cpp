// Cotangent-harmonic tooth weights and the skinning weights of the gum.
#include "qva_algo/gingiva/weights.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "qv_jobs/parallel.hpp"

namespace qva_algo::gingiva {

namespace geom = reconstruct::geom;
namespace solve = reconstruct::solve;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// The lower limit keeps each edge weight positive, also where an obtuse angle gives a negative
// cotangent; the upper one stops thin triangles from dominating the system.
constexpr double kCotanMin = 0.05;
constexpr double kCotanMax = 10.0;
constexpr size_t kMarginPoints = 300;
constexpr uint32_t kNone = UINT32_MAX;

// IEEE 754 total order as a signed integer key.
int64_t total_key(double x) {
  const int64_t b = std::bit_cast<int64_t>(x);
  // Negative doubles sort backwards as integers, so all bits except the sign are flipped. NaN gets
  // a definite place as well, which std::sort needs for a valid ordering.
  return b < 0 ? b ^ std::numeric_limits<int64_t>::max() : b;
}

// [0, 1]; NaN to 0, so an undefined weight never reaches a stage.
double clamp01(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

// The later stages index these arrays by vertex without a test, so all of them must have full
// length.
bool fits(const GumSurface& s) {
  const size_t n = s.vertices.size();
  if (s.labels.size() != n || s.on_margin.size() != n || s.under_crown.size() != n || s.papilla.size() != n ||
      s.base.size() != n)
    return false;
  return std::all_of(s.faces.begin(), s.faces.end(), [n](const Face& f) { return f[0] < n && f[1] < n && f[2] < n; });
}

}  // namespace

// Each corner adds the cotangent of its angle to the edge opposite it, and an edge gets half the
// sum. An edge facing 45 degrees in two triangles gets 0.5 * (1 + 1) = 1; one facing only right
// angles gets 0 and is raised to lo. The edges must be sorted, smaller index first, for the binary
// search.
std::vector<double> cotan_weights(std::span<const Vec3> v, std::span<const Face> faces, std::span<const Edge> edges,
                                  double lo, double hi) {
  std::vector<double> out(edges.size(), 0.0), s(edges.size());
  const size_t n = v.size();
  for (int c = 0; c < 3; ++c) {
    std::fill(s.begin(), s.end(), 0.0);
    for (const Face& f : faces) {
      if (f[0] >= n || f[1] >= n || f[2] >= n) continue;
      const uint32_t p = f[c], q = f[(c + 1) % 3], o = f[(c + 2) % 3];
      const Vec3 u = sub(v[q], v[p]), w = sub(v[o], v[p]);
      // Dot over cross length is cosine over sine. The floor avoids a division by zero in a
      // triangle without area.
      const double cot = dot(u, w) / std::max(norm(cross(u, w)), 1e-12);
      const Edge key{std::min(q, o), std::max(q, o)};
      const auto it = std::lower_bound(edges.begin(), edges.end(), key);
      if (it != edges.end() && *it == key) s[size_t(it - edges.begin())] += cot;
    }
    for (size_t e = 0; e < out.size(); ++e) out[e] += 0.5 * s[e];
  }
  for (double& x : out) x = std::clamp(x, lo, hi);
  return out;
}

EdgeSystem EdgeSystem::create(std::span<const Vec3> vertices, std::span<const Face> faces) {
  EdgeSystem es;
  const size_t n = vertices.size();
  es.edges = geom::unique_edges(faces);
  // Has to come before the weights, since weight[e] belongs to edges[e] and the sums below index
  // by both ends.
  std::erase_if(es.edges, [n](const Edge& e) { return e[1] >= n; });  // e[0] < e[1]
  es.weight = cotan_weights(vertices, faces, es.edges, kCotanMin, kCotanMax);
  std::vector<double> first(n, 0.0), second(n, 0.0);
  for (size_t e = 0; e < es.edges.size(); ++e) first[es.edges[e][0]] += es.weight[e];
  for (size_t e = 0; e < es.edges.size(); ++e) second[es.edges[e][1]] += es.weight[e];
  es.degree.resize(n);
  for (size_t i = 0; i < n; ++i) es.degree[i] = first[i] + second[i];
  return es;
}

// Sets up the equations that make each free vertex the weighted mean of its neighbours, with the
// current values of all others held fixed. A free vertex with two edges of weight 1, to fixed
// values 1 and 0, gets diagonal 2 and right-hand side 1, so it solves to 0.5. Without free
// vertices there is no system.
std::optional<ToothSystem> tooth_system(const EdgeSystem& es, const std::vector<bool>& free,
                                        std::span<const double> current) {
  const size_t n = es.degree.size();
  const auto is_free = [&](uint32_t v) { return v < free.size() && free[v]; };
  const auto value = [&](uint32_t v) { return v < current.size() ? current[v] : 0.0; };
  ToothSystem sys;
  std::vector<uint32_t> local(n, kNone);
  for (uint32_t v = 0; v < std::min(n, free.size()); ++v)
    if (free[v]) {
      local[v] = uint32_t(sys.free.size());
      sys.free.push_back(v);
    }
  const size_t m = sys.free.size();
  if (m == 0) return std::nullopt;
  struct Pair {
    uint32_t i, j;
    double c;
  };
  std::vector<Pair> pairs;
  std::vector<double> first(m, 0.0), second(m, 0.0);
  for (size_t e = 0; e < es.edges.size(); ++e) {
    const auto [a, b] = es.edges[e];
    if (!is_free(a)) continue;
    if (is_free(b)) pairs.push_back({local[a], local[b], es.weight[e]});
    else first[local[a]] += es.weight[e] * value(b);
  }
  for (size_t e = 0; e < es.edges.size(); ++e) {
    const auto [a, b] = es.edges[e];
    // The first pass handled edges whose first end is free, pairs of free vertices among them.
    // Only edges with just the second end free are left.
    if (is_free(b) && !is_free(a)) second[local[b]] += es.weight[e] * value(a);
  }
  sys.rhs.resize(m);
  for (size_t k = 0; k < m; ++k) sys.rhs[k] = first[k] + second[k];
  std::vector<solve::Triplet> t;
  t.reserve(m + 2 * pairs.size());
  for (size_t k = 0; k < m; ++k) t.push_back({k, k, es.degree[sys.free[k]]});
  for (const Pair& p : pairs) t.push_back({p.i, p.j, -p.c});
  for (const Pair& p : pairs) t.push_back({p.j, p.i, -p.c});
  sys.matrix = *solve::csr_from_triplets(m, t);  // every row is below m
  sys.start.resize(m);
  // Starting from the weights already there gives the solver a defined first guess, and
  // solve_tooth_weights falls back on it.
  for (size_t k = 0; k < m; ++k) sys.start[k] = value(sys.free[k]);
  return sys;
}

std::optional<ToothSolve> solve_tooth_weights(size_t tooth, const EdgeSystem& es, const std::vector<bool>& free,
                                              std::span<const double> current) {
  auto sys = tooth_system(es, free, current);
  if (!sys) return std::nullopt;
  ToothSolve out{tooth, std::move(sys->free), {}};
  const std::vector<double> rhs[1] = {std::move(sys->rhs)};
  // Copied, not moved, because the same values are the result if the solver fails; the tooth then
  // keeps its current weights.
  const std::vector<double> start[1] = {sys->start};
  auto x = solve::pcg_solve_many(sys->matrix, rhs, start, {6000, 1e-6});
  out.values = x ? std::move((*x)[0]) : std::move(sys->start);
  return out;
}

// Prepares the harmonic solves: it writes the weights that are known beforehand, for margins and
// the rigid collar, and marks per tooth which vertices remain to be solved. An unfit surface, or
// one that still has its base, comes back with zero weights, infinite distances and no free sets.
WeightStage weight_stage(const GumSurface& surface, std::span<const Fdi> teeth, const Params& params) {
  const size_t n = surface.vertices.size(), T = teeth.size();
  WeightStage stage{{teeth.begin(), teeth.end()}, std::vector<float>(n * T, 0.0f), std::vector<double>(n, kInf), {}, {}};
  if (T == 0 || n == 0 || !fits(surface) || surface.scanned_vertices() < n) return stage;
  const GumSurface& s = surface;
  std::vector<float>& W = stage.weights;
  std::vector<double>& nearest = stage.nearest;
  const double reach = params.radius_mm + params.collar_mm;
  // Margin point sets, thinned.
  std::vector<std::vector<Vec3>> sets(T);
  for (size_t t = 0; t < T; ++t) {
    std::vector<size_t> own;
    for (size_t v = 0; v < n; ++v)
      if (s.on_margin[v] && s.labels[v] == teeth[t].get()) own.push_back(v);
    for (size_t v : geom::subsample(own, kMarginPoints)) sets[t].push_back(s.vertices[v]);
  }
  // Measured 1 mm beyond reach, so that a point left at infinity is surely farther than reach and
  // the comparisons below hold.
  const std::vector<double> D = distance_matrix(s.vertices, sets, reach + 1.0);
  for (size_t v = 0; v < n; ++v)
    for (size_t t = 0; t < T; ++t)
      if (const double d = D[v * T + t]; d < nearest[v]) nearest[v] = d;

  // Margin vertices of the listed teeth.
  const auto listed = [&](uint16_t label) {
    return std::any_of(teeth.begin(), teeth.end(), [label](Fdi f) { return f.get() == label; });
  };
  std::vector<uint32_t> M;
  std::vector<bool> in_m(n, false);
  for (size_t v = 0; v < n; ++v)
    if (s.on_margin[v] && listed(s.labels[v])) {
      M.push_back(uint32_t(v));
      in_m[v] = true;
    }

  // Papilla: a neighbour's margin within papilla_mm takes up to one half.
  // Without a positive width nothing blends (the weight would be undefined).
  std::vector<double> P(M.size() * T, 0.0);
  const double width = params.papilla_mm;
  if (width > 0.0) {
    for (size_t t = 0; t < T; ++t) {
      const uint16_t number = teeth[t].get();
      std::vector<Vec3> own;
      for (uint32_t v : M)
        if (s.labels[v] == number) own.push_back(s.vertices[v]);
      if (own.empty()) continue;
      Vec3 lo = own[0], hi = own[0];
      for (const Vec3& p : own)
        for (int c = 0; c < 3; ++c) lo[c] = std::min(lo[c], p[c]), hi[c] = std::max(hi[c], p[c]);
      // The padded box sorts out far margin points cheaply. A point outside it is farther than
      // papilla_mm and would get a share of zero anyway.
      for (int c = 0; c < 3; ++c) lo[c] -= width, hi[c] += width;
      std::vector<size_t> candidates;
      std::vector<Vec3> at;
      for (size_t k = 0; k < M.size(); ++k) {
        const Vec3& p = s.vertices[M[k]];
        if (s.labels[M[k]] == number) continue;
        if (lo[0] <= p[0] && p[0] <= hi[0] && lo[1] <= p[1] && p[1] <= hi[1] && lo[2] <= p[2] && p[2] <= hi[2]) {
          candidates.push_back(k);
          at.push_back(p);
        }
      }
      if (candidates.empty()) continue;
      const std::vector<double> d = geom::min_distances(at, own);
      for (size_t c = 0; c < candidates.size(); ++c) {
        const double x = d[c] / width;
        if (!(x >= 0.0)) continue;  // undefined: no blending
        const double xc = std::min(x, 1.0);
        // A smooth step from one half at contact down to zero at papilla_mm: x = 0 gives 0.5, x =
        // 0.5 gives 0.5 * (1 - 0.25 * 2) = 0.25, and x = 1 gives 0.
        P[candidates[c] * T + t] = 0.5 * (1.0 - xc * xc * (3.0 - 2.0 * xc));
      }
    }
  }
  for (double& p : P)
    if (p <= 0.001) p = 0.0;

  // Margin rows: the own tooth keeps what the neighbours leave.
  for (size_t k = 0; k < M.size(); ++k) {
    const size_t v = M[k];
    double sum = 0.0;
    for (size_t t = 0; t < T; ++t) sum += P[k * T + t];
    // A neighbour's share of 0.25 leaves 0.75 to the own tooth. Three neighbours at 0.5 sum to 1.5
    // and are scaled to one third each, which leaves the own tooth nothing.
    if (sum > 1.0)
      for (size_t t = 0; t < T; ++t) P[k * T + t] /= sum;
    for (size_t t = 0; t < T; ++t) W[v * T + t] = float(P[k * T + t]);
    size_t own = 0;
    while (teeth[own].get() != s.labels[v]) ++own;  // listed
    W[v * T + own] += float(1.0 - std::min(sum, 1.0));
  }

  // Rigid collar: gum next to exactly one tooth moves with it alone.
  std::vector<bool> rigid(n, false);
  std::vector<double> row(T);
  for (size_t v = 0; v < n; ++v) {
    if (s.on_margin[v]) continue;
    std::copy(D.begin() + ptrdiff_t(v * T), D.begin() + ptrdiff_t(v * T + T), row.begin());
    std::sort(row.begin(), row.end(), [](double a, double b) { return total_key(a) < total_key(b); });
    const double d1 = row[0], d2 = T > 1 ? row[1] : kInf;
    // With collar_mm 2 and collar_gap_mm 0.5, distances 1.0 and 2.0 make the point rigid, while
    // 1.0 and 1.3 leave it to the smooth solve. With a single tooth the second distance is
    // infinite, so only the collar width counts.
    if (!(d1 <= params.collar_mm && !s.under_crown[v] && d2 > d1 + params.collar_gap_mm)) continue;
    rigid[v] = true;
    size_t best = 0;
    for (size_t t = 1; t < T; ++t)
      if (D[v * T + t] < D[v * T + best]) best = t;
    for (size_t t = 0; t < T; ++t) W[v * T + t] = t == best ? 1.0f : 0.0f;
  }

  std::vector<bool> held(n);
  for (size_t v = 0; v < n; ++v)
    held[v] = in_m[v] || rigid[v] || (!s.under_crown[v] && !s.on_margin[v] && nearest[v] >= reach);

  stage.edges = EdgeSystem::create(s.vertices, s.faces);
  stage.free.assign(T, std::vector<bool>(n, false));
  // Freedom is decided per tooth. A vertex out of this tooth's reach keeps its present weight for
  // it, even while it is being solved for a nearer tooth.
  for (size_t t = 0; t < T; ++t)
    for (size_t v = 0; v < n; ++v) stage.free[t][v] = D[v * T + t] < reach && (!held[v] || s.under_crown[v]);
  return stage;
}

std::vector<double> tooth_column(const WeightStage& stage, size_t tooth) {
  const size_t T = stage.teeth.size(), n = T ? stage.weights.size() / T : 0;
  std::vector<double> c(n, 0.0);
  if (tooth >= T) return c;
  for (size_t v = 0; v < n; ++v) c[v] = double(stage.weights[v * T + tooth]);
  return c;
}

// Runs weight_stage, solves each tooth on its own, and then normalises each row, because separate
// solves need not add up to one. The result has one row per vertex of the given surface, in its
// order.
GumWeights gum_weights(const GumSurface& surface, std::span<const Fdi> teeth, const Params& params) {
  const size_t n = surface.vertices.size(), T = teeth.size();
  GumWeights out{{teeth.begin(), teeth.end()}, std::vector<float>(n * T, 0.0f)};
  if (T == 0 || n == 0 || !fits(surface)) return out;
  if (const size_t k = surface.scanned_vertices(); k < n) {
    // The base gets no weights and so stands still. Its points come last and rows are stored by
    // vertex, so the inner result fills the front of the table. The inner call sees no base and
    // does not recurse again.
    GumWeights inner = gum_weights(surface.without_base(), teeth, params);
    std::copy(inner.weights.begin(), inner.weights.end(), out.weights.begin());
    return out;
  }
  WeightStage stage = weight_stage(surface, teeth, params);
  const std::vector<double>& nearest = stage.nearest;

  // Smooth weights, one harmonic solve per tooth.
  const auto solved = qv_jobs::par_map(T, 1, [&](size_t t) {
    return solve_tooth_weights(t, stage.edges, stage.free[t], tooth_column(stage, t));
  });
  std::vector<float>& W = stage.weights;
  for (const auto& r : solved) {
    if (!r) continue;
    for (size_t k = 0; k < r->free.size(); ++k) W[size_t(r->free[k]) * T + r->tooth] = float(clamp01(r->values[k]));
  }

  // No vertex follows more than one tooth's worth; near the margins the
  // teeth carry it fully, fading out over root_fade_mm.
  const double fade = std::max(params.root_fade_mm, 1e-9);
  for (size_t v = 0; v < n; ++v) {
    float* w = W.data() + v * T;
    float sum = 0.0f;
    for (size_t t = 0; t < T; ++t) sum += w[t];
    if (sum > 1.0f)
      for (size_t t = 0; t < T; ++t) w[t] /= sum;
    sum = 0.0f;
    for (size_t t = 0; t < T; ++t) sum += w[t];
    // The sum is taken again after the division, since rounding may leave it just below one.
    if (!(sum < 1.0f)) continue;
    const double f = std::clamp((nearest[v] - params.root_mm) / fade, 0.0, 1.0);
    const double a = 1.0 - f * f * (3.0 - 2.0 * f);
    if (!(a > 0.0 && sum > 0.0f)) continue;
    // Moves the row sum towards one by the share a. A row summing to 0.4 within root_mm has a = 1
    // and g = 2.5, so it sums to 1; halfway through the fade a = 0.5 and g = 1.75, which gives
    // 0.7. A row of zeros is skipped above, as there is nothing to scale.
    const float g = float(a * (1.0 / double(sum) - 1.0) + 1.0);
    for (size_t t = 0; t < T; ++t) w[t] *= g;
  }
  out.weights = std::move(W);
  return out;
}

}  // namespace qva_algo::gingiva
