/*
 * Smooths chosen vertices of a triangle mesh while the others hold their place, and uses that to
 * remove sharp folds and self-crossings. The umbrella operator, a vertex minus the mean of its
 * neighbours, is the base: fairing solves a least-squares system built from it, and untangling
 * averages with its neighbour lists. Despiking repeats a cycle of finding sharp vertices, fairing
 * a region around them and untangling the result. Its cycles share one crossing state, so that
 * crossing pairs can be updated instead of found anew.
 */
#include "qva_algo/reconstruct/fair.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "qva_algo/reconstruct/solve.hpp"

namespace qva_algo::reconstruct::fair {

namespace {

using qv_geom::GeomError;

GeomError invalid(std::string s) { return GeomError::invalid(std::move(s)); }

std::optional<GeomError> check_faces(std::span<const Face> faces, size_t n) {
  for (size_t f = 0; f < faces.size(); ++f)
    for (uint32_t v : faces[f])
      if (v >= n) return invalid("face " + std::to_string(f) + " names a vertex beyond " + std::to_string(n) + " points");
  return std::nullopt;
}

// The weight is either one number for all vertices or a list indexed by vertex. The list is read
// without a length check, so fair tests its size first.
double weight_of(const AnchorWeight& w, size_t v) {
  if (const double* u = std::get_if<double>(&w.w)) return *u;
  return std::get<std::vector<double>>(w.w)[v];
}

}  // namespace

// Packs the neighbours of vertex i into adjacent[offsets[i]] up to adjacent[offsets[i + 1]]. Edges
// {0,1} and {0,2} with n = 3 give counts 2, 1, 1, offsets 0, 2, 3, 4 and adjacent 1, 2, 0, 0. A
// repeated edge would count twice, so callers pass unique edges.
GeomResult<Umbrella> Umbrella::create(std::span<const Edge> edges, size_t n) {
  for (size_t e = 0; e < edges.size(); ++e)
    if (edges[e][0] >= n || edges[e][1] >= n)
      return std::unexpected(invalid("edge " + std::to_string(e) + " names a vertex beyond " + std::to_string(n)));
  Umbrella u;
  std::vector<size_t> count(n, 0);
  for (const Edge& e : edges) ++count[e[0]], ++count[e[1]];
  u.offsets.assign(n + 1, 0);
  for (size_t i = 0; i < n; ++i) u.offsets[i + 1] = u.offsets[i] + count[i];
  u.adjacent.resize(u.offsets[n]);
  // One write cursor per vertex, starting at its offset. The two passes below fill each vertex's
  // range exactly, because count included both ends of every edge.
  std::vector<size_t> cur(u.offsets.begin(), u.offsets.end() - 1);
  for (const Edge& e : edges) u.adjacent[cur[e[0]]++] = e[1];
  for (const Edge& e : edges) u.adjacent[cur[e[1]]++] = e[0];
  u.degree.resize(n);
  // A vertex without edges gets degree 1, which avoids a division by zero; apply then returns its
  // value unchanged.
  for (size_t i = 0; i < n; ++i) u.degree[i] = static_cast<double>(std::max<size_t>(count[i], 1));
  return u;
}

// Subtracts the neighbour mean from each value: a value of 4 with neighbours 1 and 3 gives 4 - 2 =
// 2.
GeomResult<std::vector<double>> Umbrella::apply(std::span<const double> x) const {
  if (x.size() != size()) return std::unexpected(invalid("one value per vertex expected"));
  std::vector<double> y(size());
  for (size_t i = 0; i < size(); ++i) {
    double s = 0.0;
    for (uint32_t k : neighbours(i)) s += x[k];
    y[i] = x[i] - s / degree[i];
  }
  return y;
}

// Multiplies by the transpose of the matrix used in apply. Entry (k, i) there is -1 / degree[k],
// so each value is divided by its own vertex's degree before the neighbours are summed. This works
// because every edge is stored in both directions.
GeomResult<std::vector<double>> Umbrella::apply_t(std::span<const double> y) const {
  if (y.size() != size()) return std::unexpected(invalid("one value per vertex expected"));
  std::vector<double> t(size()), out(size());
  for (size_t k = 0; k < size(); ++k) t[k] = y[k] / degree[k];
  for (size_t i = 0; i < size(); ++i) {
    double s = 0.0;
    for (uint32_t k : neighbours(i)) s += t[k];
    out[i] = y[i] - s;
  }
  return out;
}

GeomResult<std::vector<Vec3>> fair(std::span<const Vec3> points, std::span<const Face> faces,
                                   const std::vector<bool>& free, const std::vector<bool>& rows,
                                   const std::vector<bool>* anchors, const AnchorWeight& weight) {
  if (auto e = check_faces(faces, points.size())) return std::unexpected(*e);
  auto u = Umbrella::create(geom::unique_edges(faces), points.size());
  if (!u) return std::unexpected(u.error());
  return fair(points, *u, free, rows, anchors, weight);
}

// Finds positions for the free vertices that minimise the squared umbrella values over the flagged
// rows, plus w times the squared distance of each anchored vertex from its given point. This
// becomes one set of normal equations with a right-hand side per axis. Vertices that are not free
// enter only through that right-hand side and are returned unchanged.
GeomResult<std::vector<Vec3>> fair(std::span<const Vec3> points, const Umbrella& umbrella,
                                   const std::vector<bool>& free, const std::vector<bool>& rows,
                                   const std::vector<bool>* anchors, const AnchorWeight& weight) {
  const size_t n = points.size();
  if (umbrella.size() != n) return std::unexpected(invalid("one umbrella row per point expected"));
  if (free.size() < n || rows.size() < n) return std::unexpected(invalid("one free and one row flag per vertex expected"));
  // Maps a vertex to its unknown. Fixed vertices also hold 0 here, so free[v] must be tested
  // before column[v] is used.
  std::vector<uint32_t> column(n, 0);
  std::vector<size_t> free_list;
  for (size_t v = 0; v < n; ++v)
    if (free[v]) column[v] = static_cast<uint32_t>(free_list.size()), free_list.push_back(v);
  if (free_list.empty()) return std::vector<Vec3>(points.begin(), points.end());
  if (anchors && anchors->size() < n) return std::unexpected(invalid("one anchor flag per vertex expected"));
  std::vector<double> w(free_list.size(), 0.0);
  for (size_t c = 0; c < free_list.size(); ++c) {
    const size_t v = free_list[c];
    if (!anchors || !(*anchors)[v]) continue;
    // Only anchored free vertices need an entry in the weight list, so a list shorter than the
    // mesh is accepted as long as it reaches them.
    if (const auto* list = std::get_if<std::vector<double>>(&weight.w); list && list->size() <= v)
      return std::unexpected(invalid("one anchor weight per anchored vertex expected"));
    w[c] = weight_of(weight, v);
  }

  const Umbrella* u = &umbrella;
  std::vector<solve::Triplet> trip;
  std::vector<std::pair<uint32_t, double>> entries;
  // Each flagged row adds the product of all pairs of its free entries. A free vertex with two
  // free neighbours has entries 1, -0.5, -0.5, giving 1 on its own diagonal and 0.25 between the
  // neighbours. Several rows can hit the same matrix position, and their sum is the wanted value.
  for (size_t k = 0; k < n; ++k) {
    if (!rows[k]) continue;
    entries.clear();
    if (free[k]) entries.emplace_back(column[k], 1.0);
    for (uint32_t j : u->neighbours(k))
      if (free[j]) entries.emplace_back(column[j], -1.0 / u->degree[k]);
    for (const auto& e : entries)
      for (const auto& f : entries) trip.push_back({e.first, f.first, f.second * e.second});
  }
  for (size_t c = 0; c < free_list.size(); ++c) trip.push_back({c, c, w[c]});
  auto a = solve::csr_from_triplets(free_list.size(), trip);
  if (!a) return std::unexpected(a.error());

  std::vector<std::vector<double>> rhs(3), start(3);
  for (int axis = 0; axis < 3; ++axis) {
    // Runs the fixed positions alone through the operator, the row mask and the transpose. The
    // result z is what the fixed vertices contribute to the equations, so it is subtracted on the
    // right.
    std::vector<double> f(n);
    for (size_t v = 0; v < n; ++v) f[v] = free[v] ? 0.0 : points[v][axis];
    // apply fails only on a size mismatch, which the umbrella check at the top has ruled out, so
    // the result is used directly.
    std::vector<double> y = std::move(*u->apply(f));
    for (size_t v = 0; v < n; ++v)
      if (!rows[v]) y[v] = 0.0;
    const std::vector<double> z = std::move(*u->apply_t(y));
    rhs[axis].resize(free_list.size());
    start[axis].resize(free_list.size());
    for (size_t c = 0; c < free_list.size(); ++c) {
      const size_t v = free_list[c];
      rhs[axis][c] = w[c] * points[v][axis] - z[v];
      // The solver starts from the present positions.
      start[axis][c] = points[v][axis];
    }
  }
  auto x = solve::pcg_solve_many(*a, rhs, start, solve::PcgOptions{4000, 1e-6});
  if (!x) return std::unexpected(x.error());
  std::vector<Vec3> out(points.begin(), points.end());
  for (size_t c = 0; c < free_list.size(); ++c)
    for (int axis = 0; axis < 3; ++axis) out[free_list[c]][axis] = (*x)[axis][c];
  return out;
}

// Returns the sorted, unique, unlocked vertices on edges whose two faces have normals more than
// threshold_deg apart. Normals (0,0,1) and (1,0,0) have dot product 0, hence 90 degrees, which is
// sharp for a threshold of 60. An edge with a single face has nothing to compare with and is never
// reported.
GeomResult<std::vector<size_t>> sharp_vertices(std::span<const Vec3> points, std::span<const Face> faces,
                                               double threshold_deg, const std::vector<bool>& locked) {
  if (locked.size() < points.size()) return std::unexpected(invalid("one locked flag per vertex expected"));
  auto nr = geom::tri_normals(points, faces);
  if (!nr) return std::unexpected(nr.error());
  const auto& n = nr->first;
  struct Listed {
    uint32_t lo, hi, face;
  };
  std::vector<Listed> list;
  list.reserve(3 * faces.size());
  for (int k = 0; k < 3; ++k)
    for (size_t f = 0; f < faces.size(); ++f) {
      const uint32_t a = faces[f][k], b = faces[f][(k + 1) % 3];
      list.push_back({std::min(a, b), std::max(a, b), static_cast<uint32_t>(f)});
    }
  // Sorting by the ordered end points puts the faces of one edge next to each other. The stable
  // sort fixes their order, which decides the pairs compared when more than two faces share an
  // edge.
  std::stable_sort(list.begin(), list.end(),
                   [](const Listed& x, const Listed& y) { return x.lo != y.lo ? x.lo < y.lo : x.hi < y.hi; });
  std::vector<size_t> out;
  for (size_t i = 1; i < list.size(); ++i) {
    if (list[i].lo != list[i - 1].lo || list[i].hi != list[i - 1].hi) continue;
    const Vec3 &a = n[list[i - 1].face], &b = n[list[i].face];
    // Rounding can push the product of two unit normals just past 1, where acos returns NaN and
    // the comparison would be false.
    const double c = std::clamp((a[0] * b[0] + a[1] * b[1]) + a[2] * b[2], -1.0, 1.0);
    if (std::acos(c) * 57.29577951308232 > threshold_deg) {
      out.push_back(list[i].lo);
      out.push_back(list[i].hi);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  std::erase_if(out, [&](size_t v) { return locked[v]; });
  return out;
}

// Runs until no unlocked vertex is sharp or max_cycles is used up. despiked counts the vertices
// that were in some cycle's region, whether or not their position really changed.
GeomResult<Despiked> despike(std::span<const Vec3> points, std::span<const Face> faces, const std::vector<bool>& locked,
                             double threshold_deg, unsigned rings, const AnchorWeight& weight, unsigned max_cycles) {
  const size_t n = points.size();
  if (auto e = check_faces(faces, n)) return std::unexpected(*e);
  const std::vector<Edge> edges = geom::unique_edges(faces);
  auto umbrella = Umbrella::create(edges, n);
  if (!umbrella) return std::unexpected(umbrella.error());
  CrossingState crossings;
  Despiked out;
  out.points.assign(points.begin(), points.end());
  std::vector<bool> moved(n, false);
  bool stopped = false;
  for (unsigned cycle = 0; cycle < max_cycles; ++cycle) {
    auto sharp = sharp_vertices(out.points, faces, threshold_deg, locked);
    if (!sharp) return std::unexpected(sharp.error());
    if (sharp->empty()) {
      out.sharp_left = 0;
      stopped = true;
      break;
    }
    std::vector<bool> region(n, false);
    for (size_t v : *sharp) region[v] = true;
    for (unsigned r = 0; r < rings; ++r) {
      // Growing into a copy limits each pass to one edge step; writing into region itself would
      // let the spread depend on edge order.
      std::vector<bool> grown = region;
      for (const Edge& e : edges)
        if (region[e[0]] || region[e[1]]) grown[e[0]] = grown[e[1]] = true;
      region = std::move(grown);
    }
    // Locked vertices are removed only after the growth, so the region can reach past them to the
    // far side.
    for (size_t v = 0; v < n; ++v)
      if (locked[v]) region[v] = false;
    // A row mentions a free vertex if it belongs to that vertex or to one of its neighbours, so
    // the region plus one ring covers every row the unknowns appear in.
    std::vector<bool> rows = region;
    for (const Edge& e : edges) {
      if (region[e[0]]) rows[e[1]] = true;
      if (region[e[1]]) rows[e[0]] = true;
    }
    // The region serves as both free set and anchor set, so the weight pulls each vertex towards
    // its position at the start of this cycle, not towards the original input.
    auto f = fair(out.points, *umbrella, region, rows, &region, weight);
    if (!f) return std::unexpected(f.error());
    auto t = untangle(*f, faces, region, edges, *umbrella, 10, 10, crossings);
    if (!t) return std::unexpected(t.error());
    out.points = std::move(*t);
    for (size_t v = 0; v < n; ++v)
      if (region[v]) moved[v] = true;
  }
  // When the cycles ran out, the last one moved points after its sharpness check, so the remaining
  // sharp vertices are counted again.
  if (!stopped) {
    auto sharp = sharp_vertices(out.points, faces, threshold_deg, locked);
    if (!sharp) return std::unexpected(sharp.error());
    out.sharp_left = sharp->size();
  }
  out.despiked = static_cast<size_t>(std::count(moved.begin(), moved.end(), true));
  return out;
}

GeomResult<std::vector<Vec3>> untangle(std::span<const Vec3> points, std::span<const Face> faces,
                                       const std::vector<bool>& movable, std::span<const Edge> edges,
                                       unsigned max_cycles, unsigned sweeps) {
  auto u = Umbrella::create(edges, points.size());
  if (!u) return std::unexpected(u.error());
  CrossingState state;
  return untangle(points, faces, movable, edges, *u, max_cycles, sweeps, state);
}

// Repeatedly smooths the surroundings of crossing faces and returns the positions with the fewest
// crossing pairs seen, which may still have some. With max_cycles 0 the input positions come back.
GeomResult<std::vector<Vec3>> untangle(std::span<const Vec3> points, std::span<const Face> faces,
                                       const std::vector<bool>& movable, std::span<const Edge> edges,
                                       const Umbrella& umbrella, unsigned max_cycles, unsigned sweeps,
                                       CrossingState& state) {
  const size_t n = points.size();
  if (movable.size() < n) return std::unexpected(invalid("one movable flag per vertex expected"));
  if (umbrella.size() != n) return std::unexpected(invalid("one umbrella row per point expected"));
  std::vector<Vec3> p(points.begin(), points.end());
  auto& x = state.crossings;
  // The stored pairs are reused only for the same face array, compared by address and length. Its
  // contents are not compared, so a caller sharing the state must leave the faces unchanged
  // between calls.
  if (x && state.at.size() == n && x->faces.data() == faces.data() && x->faces.size() == faces.size()) {
    std::vector<size_t> changed;
    for (size_t v = 0; v < n; ++v)
      if (std::memcmp(&state.at[v], &p[v], sizeof(Vec3)) != 0) changed.push_back(v);
    if (auto ok = x->moved(p, changed); !ok) {
      x.reset();
      return std::unexpected(ok.error());
    }
  } else {
    auto fresh = geom::Crossings::create(p, faces);
    if (!fresh) {
      x.reset();
      return std::unexpected(fresh.error());
    }
    x = std::move(*fresh);
  }
  // Whatever is returned, the pairs are those of the last positions.
  struct Keep {
    // Declared after p, so it is destroyed first and can still read it. The result is moved out of
    // best, which leaves p whole for this copy. After a failed update crossings is empty and
    // nothing is stored.
    CrossingState& s;
    const std::vector<Vec3>& p;
    ~Keep() {
      if (s.crossings) s.at = p;
    }
  } keep{state, p};
  std::optional<std::pair<std::vector<Vec3>, size_t>> best;
  std::optional<size_t> previous_start;
  for (unsigned c = 0;; ++c) {
    const size_t count = x->pairs.size();
    // Smoothing can also raise the count, so the best state is remembered. Counts 5, 3, 4 return
    // the positions that had 3, and on a tie the earlier state stays.
    if (!best || count < best->second) best = {p, count};
    if (c == max_cycles || count == 0) return std::move(best->first);
    std::vector<uint8_t> touched(n, 0);
    for (const auto& [a, b] : x->pairs)
      for (uint32_t v : faces[a]) touched[v] = 1;
    for (const auto& [a, b] : x->pairs)
      for (uint32_t v : faces[b]) touched[v] = 1;
    bool any_movable = false;
    for (size_t v = 0; v < n; ++v) any_movable = any_movable || (touched[v] && movable[v]);
    // The limit to movable vertices is dropped for a round when no touched vertex is movable, or
    // when the count has not fallen since the round before, such as 5 followed by 5.
    const bool stuck = previous_start && !(count < *previous_start);
    const bool everyone = !any_movable || stuck;
    auto in_set = [&](size_t v) { return everyone || movable[v]; };
    previous_start = count;
    std::vector<uint8_t> region(n, 0);
    for (size_t v = 0; v < n; ++v) region[v] = touched[v] && in_set(v);
    for (int g = 0; g < 3; ++g) {
      std::vector<uint8_t> grown = region;
      for (const Edge& e : edges) {
        if (region[e[0]]) grown[e[1]] = 1;
        if (region[e[1]]) grown[e[0]] = 1;
      }
      // Filtering after every ring stops the growth at vertices outside the set, so it cannot pass
      // through them.
      for (size_t v = 0; v < n; ++v) grown[v] = grown[v] && in_set(v);
      region = std::move(grown);
    }
    std::vector<size_t> list;
    for (size_t v = 0; v < n; ++v)
      if (region[v]) list.push_back(v);
    std::vector<Vec3> sums(list.size());
    // All sums are taken before any point moves, so the result does not depend on the order of the
    // list. Each point then goes halfway to its neighbour mean: from 0 with mean 4 to 2.
    for (unsigned s = 0; s < sweeps; ++s) {
      for (size_t i = 0; i < list.size(); ++i) {
        Vec3 acc{0, 0, 0};
        for (uint32_t k : umbrella.neighbours(list[i]))
          for (int a = 0; a < 3; ++a) acc[a] += p[k][a];
        sums[i] = acc;
      }
      for (size_t i = 0; i < list.size(); ++i) {
        const size_t v = list[i];
        for (int a = 0; a < 3; ++a) p[v][a] = (sums[i][a] / umbrella.degree[v]) * 0.5 + p[v][a] * 0.5;
      }
    }
    // The list holds every vertex written in this round, which the update needs to bring the pairs
    // in line with p.
    if (auto ok = x->moved(p, list); !ok) {
      x.reset();
      return std::unexpected(ok.error());
    }
  }
}

}  // namespace qva_algo::reconstruct::fair
