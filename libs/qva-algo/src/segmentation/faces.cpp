/*
 * Gives each triangle of a jaw mesh a tooth or gum number by a random walk from the user's marks.
 * segment_faces runs the whole path: it builds the face graph, has build_seed_labels fix some
 * faces to a tooth or the gum, and lets random_walk spread those labels over the free faces. Each
 * further round moves the marks with recentre_seeds, fixes faces anew and walks again from the
 * previous result. Between these steps a label is an index into SeedLabels::table, with 0 for gum
 * and -1 for a free face; the table turns it into a tooth number at the end.
 */
#include "qva_algo/segmentation/faces.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <queue>
#include <string>
#include <tuple>

#include "qva_algo/segmentation/mesh.hpp"
#include "qva_algo/segmentation/solve.hpp"

namespace qva_algo::segmentation::faces {

namespace {

using graph::kNoNeighbour;
using qv_case::Fdi;
constexpr double kInf = std::numeric_limits<double>::infinity();

double dist3(const Vec3& a, const Vec3& b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt((dx * dx + dy * dy) + dz * dz);
}
double hypot2(double x, double y) { return std::sqrt(x * x + y * y); }

// IEEE 754 total order key.
int64_t total_key(double v) {
  // Read as integers, negative doubles sort backwards, so their lower 63 bits are flipped: -0.0
  // becomes -1 and +0.0 stays 0. NaNs get a place in the order too, which plain < on doubles
  // cannot give a sort.
  const int64_t b = std::bit_cast<int64_t>(v);
  return b < 0 ? b ^ std::numeric_limits<int64_t>::max() : b;
}

double width(Fdi f) { return anatomy::typical_diameters(f).first; }
double depth(Fdi f) { return anatomy::typical_diameters(f).second; }
double crown(Fdi f) { return anatomy::crown_root_length(f).first; }

// A point of the arch line through the marks. Half width and crown height are carried along so
// that they can be interpolated between neighbouring teeth like the position.
struct CurvePoint {
  double x, y, z, half_width, crown_height;
};

}  // namespace

// Fixes faces around each mark to that tooth first, then fixes gum only among faces still free.
// Tooth i of the arch sequence gets label i + 1, and faces that fit neither rule stay -1 for the
// walk to decide.
SegResult<SeedLabels> build_seed_labels(std::span<const Vec3> centres, std::span<const Seed> seeds, Arch arch,
                                        const std::optional<std::vector<uint8_t>>& band,
                                        const std::optional<std::vector<size_t>>& previous) {
  const size_t nf = centres.size();
  // Both lists are indexed by face below, so a length mismatch has to stop here.
  if ((band && band->size() != nf) || (previous && previous->size() != nf))
    return std::unexpected(SegmentationError::invalid("border band or previous labels differ from the face count"));
  SeedLabels out;
  out.seed.assign(nf, -1);
  std::vector<Fdi> fdis;
  fdis.reserve(seeds.size());
  for (const Seed& s : seeds) fdis.push_back(s.fdi);
  const std::vector<Fdi> seq = anatomy::arch_sequence(fdis, arch);
  std::vector<Vec3> pos;
  for (Fdi f : seq)
    for (const Seed& s : seeds)
      if (s.fdi == f) {
        // If several seeds name the same tooth, the first gives its position. pos runs parallel to
        // seq.
        pos.push_back(s.position);
        break;
      }

  std::vector<double> d(nf);
  std::vector<uint32_t> cand;
  for (size_t li = 0; li < seq.size(); ++li) {
    const int64_t l = static_cast<int64_t>(li + 1);
    const Vec3& p = pos[li];
    // The patch around a mark reaches 0.4 of the tooth's width: 4 mm for a width of 10. Faces 3.5
    // mm or more below the mark are left out even within that reach.
    const double r = 0.4 * width(seq[li]);
    cand.clear();
    for (size_t f = 0; f < nf; ++f) {
      d[f] = dist3(centres[f], p);
      if (d[f] < r && centres[f][2] > p[2] - 3.5) cand.push_back(static_cast<uint32_t>(f));
    }
    if (previous) {
      size_t same = 0;
      // Compares labels of an earlier walk with this tooth's index, which holds only if that walk
      // used the same teeth in the same order. Recentring keeps this true, as it changes positions
      // alone.
      for (uint32_t f : cand) same += (*previous)[f] == static_cast<size_t>(l);
      // With four or more agreeing faces the others are dropped; with fewer the earlier walk says
      // too little about this spot and the whole patch stays.
      if (same > 3) std::erase_if(cand, [&](uint32_t f) { return (*previous)[f] != static_cast<size_t>(l); });
    }
    // Three faces or fewer are too thin a start, so the six nearest replace them, whatever their
    // height or distance. This relies on d holding the distance to this mark for every face, not
    // only for the candidates.
    if (cand.size() <= 3) {
      std::vector<uint32_t> all(nf);
      for (size_t f = 0; f < nf; ++f) all[f] = static_cast<uint32_t>(f);
      const size_t k = std::min<size_t>(6, nf);
      // Equal distances are ordered by face number, so the choice of six does not depend on how
      // the sort treats ties.
      std::partial_sort(all.begin(), all.begin() + k, all.end(), [&](uint32_t a, uint32_t b) {
        return std::make_pair(total_key(d[a]), a) < std::make_pair(total_key(d[b]), b);
      });
      cand.assign(all.begin(), all.begin() + k);
    }
    // Where two patches overlap, the tooth later in the arch sequence wins.
    for (uint32_t f : cand) out.seed[f] = l;
  }

  const size_t n = seq.size();
  if (n > 0) {
    std::vector<CurvePoint> curve;
    for (size_t i = 0; i < n; ++i)
      curve.push_back({pos[i][0], pos[i][1], pos[i][2], depth(seq[i]) / 2.0, crown(seq[i])});
    if (n >= 2) {
      // Pushes an end of the line outwards by half a tooth width, as the mark sits on the crown
      // and not at its far side. With the end at x = 10, its neighbour at x = 4 and a width of 8,
      // the new end lies at x = 14. The 1e-9 floor keeps coinciding marks from dividing by zero.
      auto extend = [&](const CurvePoint& end, const CurvePoint& next, Fdi tooth) {
        const double dx = end.x - next.x, dy = end.y - next.y;
        const double len = std::fmax(hypot2(dx, dy), 1e-9);
        const double w = width(tooth) / 2.0;
        return CurvePoint{end.x + dx / len * w, end.y + dy / len * w, end.z, end.half_width, end.crown_height};
      };
      // Both ends are computed before the insert below shifts the curve's indices.
      const CurvePoint first = extend(curve[0], curve[1], seq[0]);
      const CurvePoint last = extend(curve[n - 1], curve[n - 2], seq[n - 1]);
      curve.insert(curve.begin(), first);
      curve.push_back(last);
    }
    const size_t m = curve.size();
    for (size_t f = 0; f < nf; ++f) {
      // Nearness to the line is measured in the xy plane alone; height is tested separately
      // against the interpolated crown.
      const double qx = centres[f][0], qy = centres[f][1];
      double e = 0.0, t = 0.0;
      size_t seg = 0;
      if (m == 1) {
        e = hypot2(qx - curve[0].x, qy - curve[0].y);
      } else {
        e = kInf;
        bool have = false;
        for (size_t s = 0; s + 1 < m; ++s) {
          const CurvePoint &a = curve[s], &b = curve[s + 1];
          const double ex = b.x - a.x, ey = b.y - a.y;
          // Position along the segment of the point nearest to the face, held within its ends. For
          // a segment from (0,0) to (10,0) and a face at (3,4) it is 30 / 100 = 0.3, which leaves
          // a distance of 4. The 1e-12 floor covers a segment without length.
          const double tt = std::clamp(((qx - a.x) * ex + (qy - a.y) * ey) / std::fmax(ex * ex + ey * ey, 1e-12), 0.0, 1.0);
          const double ee = hypot2(qx - (a.x + tt * ex), qy - (a.y + tt * ey));
          // The first segment is taken unconditionally, so seg and t describe a real segment; on
          // equal distances the earlier one stays.
          if (!have || ee < e) {
            e = ee;
            t = tt;
            seg = s;
            have = true;
          }
        }
      }
      const CurvePoint& a = curve[seg];
      const CurvePoint& b = m == 1 ? curve[0] : curve[seg + 1];
      // With a single mark t is 0 and both ends are the same point, so these three values are
      // simply that mark's own.
      const double h = a.half_width + (b.half_width - a.half_width) * t;
      const double zs = a.z + (b.z - a.z) * t;
      const double c = a.crown_height + (b.crown_height - a.crown_height) * t;
      double beyond = 0.0;
      if (n >= 2) {
        // Signed distance past an end of the line, along the direction from the inner point to the
        // end. Without a length there is no direction, and the result is 0.
        auto past = [&](const CurvePoint& end, const CurvePoint& inner) {
          const double ux = end.x - inner.x, uy = end.y - inner.y;
          const double len = hypot2(ux, uy);
          if (!(len > 0.0)) return 0.0;
          return (qx - end.x) * (ux / len) + (qy - end.y) * (uy / len);
        };
        // Only a face whose nearest point is the very end of the line can lie beyond it; elsewhere
        // the distance stays 0.
        if (seg == 0 && t <= 0.0) beyond = past(curve[0], curve[1]);
        else if (seg == m - 2 && t >= 1.0) beyond = past(curve[m - 1], curve[m - 2]);
      }
      // Gum is sought in three places: more than 3.5 mm outside the crown's half width, more than
      // 1.5 mm below the crown's foot, or more than 2 mm past an end. With a half width of 5 the
      // first starts at 8.5 mm; with the line at z = 10 and a crown of 8 the second starts below
      // 0.5.
      const bool off_line = e > h + 3.5 || zs - (c + 1.5) > centres[f][2] || beyond > 2.0;
      const bool at_border = band && (*band)[f];
      if (!(off_line || at_border) || out.seed[f] != -1) continue;
      // A mark may sit anywhere on its crown, so the line bends towards a
      // mark off the crown's centre: the line fixes no gum where the mark's
      // own crown may lie, within the crown's larger diameter (and a
      // millimetre) of the mark and no more than 3 mm below it.
      bool far = true, crown = false;
      // In this scope crown is the local flag and hides the function of that name.
      for (size_t i = 0; i < n; ++i) {
        const Vec3& p = pos[i];
        const double reach = std::fmax(width(seq[i]), depth(seq[i])) + 1.0;
        // One mark nearer than 3 mm is enough to keep the face from being fixed as gum.
        far = far && dist3(centres[f], p) >= 3.0;
        crown = crown ||
                (centres[f][2] > p[2] - 3.0 && hypot2(centres[f][0] - p[0], centres[f][1] - p[1]) < reach);
      }
      // Faces in the border band need only be far from the marks, while off-line faces must also
      // lie outside the reach of each crown.
      if (far && (at_border || !crown)) out.seed[f] = 0;
    }
  } else if (band) {
    // Without teeth there is no arch line, so only the border band can fix gum.
    for (size_t f = 0; f < nf; ++f)
      if ((*band)[f] && out.seed[f] == -1) out.seed[f] = 0;
  }

  // Entry 0 is gum and entry i + 1 belongs to seq[i], matching the labels above. The table's
  // length is therefore the label count of the walk.
  out.table.push_back(0);
  for (Fdi f : seq) out.table.push_back(f.get());
  return out;
}

// Moves each mark sideways towards the mean of the faces the walk gave its tooth; the height
// stays. walk must hold indices into this same table. The order of the seeds is kept, which
// segment_faces needs to compare old and new positions.
std::vector<Seed> recentre_seeds(std::span<const Seed> seeds, std::span<const size_t> walk, std::span<const Vec3> centres,
                                 std::span<const uint16_t> table) {
  std::vector<Seed> out(seeds.begin(), seeds.end());
  const size_t nf = std::min(walk.size(), centres.size());
  for (Seed& s : out) {
    auto it = std::find(table.begin(), table.end(), s.fdi.get());
    if (it == table.end()) continue;
    const size_t e = static_cast<size_t>(it - table.begin());
    // Faces more than half a crown height below the mark are not counted, so a label that ran down
    // the gum does not pull the mean.
    const double floor_z = s.position[2] - 0.5 * crown(s.fdi);
    size_t k = 0;
    double sx = 0.0, sy = 0.0;
    for (size_t f = 0; f < nf; ++f)
      if (walk[f] == e && centres[f][2] > floor_z) {
        ++k;
        sx += centres[f][0];
        sy += centres[f][1];
      }
    // Nine faces or fewer give no dependable mean, and the mark stays put.
    if (k <= 9) continue;
    const double ux = sx / static_cast<double>(k) - s.position[0], uy = sy / static_cast<double>(k) - s.position[1];
    // Caps the move at 0.3 of the tooth's width. For a width of 10, an offset of 6 gives a step of
    // 0.5 and a move of 3, while an offset of 2 is taken whole.
    const double step = std::min(0.3 * width(s.fdi) / std::fmax(hypot2(ux, uy), 1e-9), 1.0);
    s.position[0] += step * ux;
    s.position[1] += step * uy;
  }
  return out;
}

// Solves one linear system per label in which each free face's value is the weighted mean of its
// neighbours', with fixed faces held at 1 for their own label and 0 for the others. The label with
// the largest value wins. Parts of the mesh without a fixed face keep label 0.
SegResult<WalkResult> random_walk(const graph::FaceGraph& g, std::span<const int64_t> seed, size_t label_count,
                                  std::span<const size_t> warm, double tolerance, uint64_t max_iterations) {
  const size_t nf = g.adjacency.size();
  if (seed.size() != nf || warm.size() != nf || g.weights.size() != nf)
    return std::unexpected(SegmentationError::invalid("seed labels, warm labels and face graph differ in length"));
  for (size_t f = 0; f < nf; ++f) {
    if (seed[f] >= static_cast<int64_t>(label_count))
      return std::unexpected(SegmentationError::invalid("face " + std::to_string(f) + " is fixed to label " +
                                                        std::to_string(seed[f]) + " of " + std::to_string(label_count)));
    for (uint32_t u : g.adjacency[f])
      if (u != kNoNeighbour && u >= nf)
        return std::unexpected(SegmentationError::invalid("face " + std::to_string(f) + " has neighbour " +
                                                          std::to_string(u) + " beyond the face count"));
  }
  std::vector<std::pair<uint32_t, uint32_t>> links;
  for (size_t f = 0; f < nf; ++f)
    for (uint32_t u : g.adjacency[f])
      if (u != kNoNeighbour) links.emplace_back(static_cast<uint32_t>(f), u);
  // The result is taken without a check because the loop above has already bounded every index
  // that components would reject.
  const std::vector<size_t> comp = std::move(*mesh::components(nf, links));
  // Indexed by component id, which is a face number and thus below nf. A component without a fixed
  // face would make the system singular, so its faces get no row.
  std::vector<uint8_t> seeded(nf, 0);
  for (size_t f = 0; f < nf; ++f)
    if (seed[f] >= 0) seeded[comp[f]] = 1;

  WalkResult out;
  out.labels.assign(nf, 0);
  // row maps a face to its unknown and active maps back; kNoNeighbour marks a face without an
  // unknown.
  std::vector<uint32_t> row(nf, kNoNeighbour);
  std::vector<uint32_t> active;
  for (size_t f = 0; f < nf; ++f) {
    if (seed[f] >= 0) {
      out.labels[f] = static_cast<size_t>(seed[f]);
    } else if (seeded[comp[f]]) {
      row[f] = static_cast<uint32_t>(active.size());
      active.push_back(static_cast<uint32_t>(f));
    }
  }
  const size_t m = active.size();
  if (m == 0) return out;

  solve::Ell a;
  a.cols.assign(m, {0, 0, 0});
  a.vals.assign(m, {0.0, 0.0, 0.0});
  a.diag.assign(m, 0.0);
  std::vector<std::vector<double>> rhs(label_count, std::vector<double>(m, 0.0));
  for (size_t r = 0; r < m; ++r) {
    const uint32_t f = active[r];
    const auto& w = g.weights[f];
    // The diagonal takes the weights to fixed neighbours too. With weights 2, 1 and 1 and the
    // first neighbour fixed to label 3, it is 4 and rhs[3] gets 2. A missing neighbour has weight
    // 0 from face_graph.
    a.diag[r] = (w[0] + w[1]) + w[2];
    for (int k = 0; k < 3; ++k) {
      const uint32_t u = g.adjacency[f][k];
      if (u == kNoNeighbour) continue;
      if (row[u] != kNoNeighbour) {
        // Weights are stored positive and the matrix is the diagonal minus them. Unused slots keep
        // column 0 with value 0 and so add nothing.
        a.cols[r][k] = row[u];
        a.vals[r][k] = w[k];
      } else if (seed[u] >= 0) {
        rhs[static_cast<size_t>(seed[u])][r] += w[k];
      }
    }
  }
  std::vector<std::vector<double>> x0(label_count, std::vector<double>(m, 0.0));
  // Starts each face at 1 for its warm label and 0 elsewhere; a warm label out of range leaves all
  // its values at 0.
  for (size_t r = 0; r < m; ++r)
    if (warm[active[r]] < label_count) x0[warm[active[r]]][r] = 1.0;
  auto sol = solve::repro_cg(a, rhs, a.diag, std::move(x0), tolerance, max_iterations);
  if (!sol) return std::unexpected(sol.error());
  if (label_count >= 2)
    for (size_t r = 0; r < m; ++r) {
      size_t best = 0;
      // A strict comparison leaves ties to the lower label, so gum wins over a tooth.
      for (size_t l = 1; l < label_count; ++l)
        if (sol->x[l][r] > sol->x[best][r]) best = l;
      out.labels[active[r]] = best;
    }
  out.iterations = sol->iterations;
  for (double res : sol->residuals)
    if (res > out.residual) out.residual = res;
  return out;
}

SegResult<std::pair<std::vector<uint16_t>, FaceDiagnostics>> segment_faces(std::span<const Vec3> vertices,
                                                                           std::span<const Tri> tris,
                                                                           std::span<const Seed> seeds, Arch arch,
                                                                           const FaceParams& params) {
  // Normals are not smoothed here. The call also checks the triangles' vertex numbers, on which
  // the indexing of border_vertex below relies.
  auto g_r = graph::face_graph(vertices, tris, params.eta_convex, params.sigma, 0.0);
  if (!g_r) return std::unexpected(g_r.error());
  const graph::FaceGraph& g = *g_r;
  const size_t nf = tris.size();

  std::vector<uint8_t> border_vertex(vertices.size(), 0);
  bool any_border = false;
  for (size_t f = 0; f < nf; ++f)
    for (int k = 0; k < 3; ++k)
      if (g.adjacency[f][k] == kNoNeighbour) {
        // Slot k of the adjacency is the edge from corner k to corner k + 1, so these are the two
        // ends of an edge without a neighbour.
        border_vertex[tris[f][k]] = 1;
        border_vertex[tris[f][(k + 1) % 3]] = 1;
        any_border = true;
      }
  std::optional<std::vector<uint8_t>> band;
  if (any_border) {
    std::vector<uint8_t> mark(nf, 0);
    for (size_t f = 0; f < nf; ++f)
      for (uint32_t v : tris[f])
        if (border_vertex[v]) mark[f] = 1;
    // Grows the band by three rings. Each round reads mark and writes next; in place, one round
    // could run on across many faces in index order.
    for (int round = 0; round < 3; ++round) {
      std::vector<uint8_t> next = mark;
      for (size_t f = 0; f < nf; ++f)
        for (uint32_t u : g.adjacency[f])
          if (u != kNoNeighbour && mark[u]) next[f] = 1;
      mark = std::move(next);
    }
    band = std::move(mark);
  }

  auto first = build_seed_labels(g.centres, seeds, arch, band, std::nullopt);
  if (!first) return std::unexpected(first.error());
  SeedLabels sl = std::move(*first);
  const size_t label_count = sl.table.size();

  // Warm start of the first walk: the label of the nearest fixed face along
  // fold-weighted shortest paths.
  std::vector<size_t> warm(nf, 0);
  {
    std::vector<double> dist(nf, kInf);
    using Entry = std::pair<double, uint32_t>;
    // The reversed comparison makes this a smallest-first queue. All fixed faces start in it at
    // distance 0.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    for (size_t f = 0; f < nf; ++f)
      if (sl.seed[f] >= 0) {
        dist[f] = 0.0;
        warm[f] = static_cast<size_t>(sl.seed[f]);
        queue.push({0.0, static_cast<uint32_t>(f)});
      }
    while (!queue.empty()) {
      const auto [dt, t] = queue.top();
      queue.pop();
      // A face is pushed again whenever its distance drops, so older entries are skipped here.
      if (dt > dist[t]) continue;
      for (int k = 0; k < 3; ++k) {
        const uint32_t u = g.adjacency[t][k];
        if (u == kNoNeighbour) continue;
        // A flat link costs its plain length and a fold of 4 five times that, so labels prefer to
        // stop at creases.
        const double cost = dt + (g.folds[t][k] + 1.0) * dist3(g.centres[u], g.centres[t]);
        if (cost < dist[u]) {
          dist[u] = cost;
          warm[u] = warm[t];
          queue.push({cost, u});
        }
      }
    }
  }

  FaceDiagnostics diag;
  diag.faces = nf;
  auto walk = random_walk(g, sl.seed, label_count, warm, params.tolerance, params.max_iterations);
  if (!walk) return std::unexpected(walk.error());
  diag.cg_iterations = walk->iterations;
  std::vector<Seed> current(seeds.begin(), seeds.end());
  for (unsigned round = 0; round < params.recentre_rounds; ++round) {
    // Must run while walk and sl.table still belong together, before the new seeds replace sl.
    current = recentre_seeds(current, walk->labels, g.centres, sl.table);
    auto moved = build_seed_labels(g.centres, current, arch, band, walk->labels);
    if (!moved) return std::unexpected(moved.error());
    sl = std::move(*moved);
    auto next = random_walk(g, sl.seed, label_count, walk->labels, params.tolerance, params.max_iterations);
    if (!next) return std::unexpected(next.error());
    // The call above reads walk->labels as its start, so the old result is replaced only once the
    // new one exists.
    walk = std::move(next);
    diag.cg_iterations += walk->iterations;
  }

  std::vector<uint16_t> labels(nf);
  for (size_t f = 0; f < nf; ++f) labels[f] = sl.table[walk->labels[f]];
  // The residual is that of the last walk alone, whereas the iterations are summed over all walks.
  diag.cg_residual = walk->residual;
  for (int64_t s : sl.seed) {
    diag.gum_seed_faces += s == 0;
    diag.tooth_seed_faces += s > 0;
  }
  // Reports the largest total move of a mark over all rounds, rounded to hundredths: 1.234 becomes
  // 1.23.
  if (params.recentre_rounds > 0) {
    double shift = 0.0;
    for (size_t i = 0; i < seeds.size(); ++i) {
      const double d = dist3(seeds[i].position, current[i].position);
      if (d > shift) shift = d;
    }
    diag.seed_shift_mm = std::round(100.0 * shift) / 100.0;
  }
  return std::pair{std::move(labels), diag};
}

}  // namespace qva_algo::segmentation::faces
