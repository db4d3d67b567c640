/*
 * Redraws the borders between labels along the creases of the mesh. For each pair of touching
 * labels refine_boundaries frees a band of triangles around their border, found with CentreGrid or
 * min_distances_within, and pair_walk decides each by a walk between the two sides held outside
 * the band. pair_walk sets up the system and gives it to direct_walk, falling back to the
 * iterative solver. Pairs are handled in turn and each sees the labels left by those before it. At
 * the end the triangles vote on the label of each vertex.
 */
#include "qva_algo/segmentation/refine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <Eigen/SparseCholesky>

#include "qva_algo/segmentation/clean.hpp"
#include "qva_algo/segmentation/solve.hpp"

namespace qva_algo::segmentation::refine {

namespace {

constexpr uint32_t kNone = graph::kNoNeighbour;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Number of the cube holding a coordinate. It rounds down, not towards zero, so -0.5 with an edge
// of 2 falls in cell -1 and not in cell 0. Values beyond the integer range are clamped, as casting
// them would be undefined.
int64_t cell_of(double x, double edge) {
  const double c = std::floor(x / edge);
  if (std::isnan(c)) return 0;
  if (c >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (c <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(c);
}

struct Key {
  int64_t x, y, z;
  bool operator==(const Key&) const = default;
};
// Mixes the three cell numbers in unsigned arithmetic, where overflow wraps. Different cells may
// share a hash; equality of Key tells them apart.
struct KeyHash {
  size_t operator()(const Key& k) const {
    uint64_t h = static_cast<uint64_t>(k.x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(k.y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= static_cast<uint64_t>(k.z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    return static_cast<size_t>(h);
  }
};

// Stays at the limits of the range, where cell_of clamps, because signed overflow is undefined.
int64_t step(int64_t c, int d) {
  if (d < 0 && c == std::numeric_limits<int64_t>::min()) return c;
  if (d > 0 && c == std::numeric_limits<int64_t>::max()) return c;
  return c + d;
}

double dist(const Vec3& a, const Vec3& b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

// Face centres bucketed in cubes of the band's reach (the cells of
// min_distances_within), as a dense array over their bounds: counts, offsets
// and faces in cell order. Empty when the centres are not all finite or
// the cells would exceed `max_cells`.
class CentreGrid {
 public:
  // Sorts the faces into cells by counting. Any early return leaves ready_ false, and the caller
  // must then not use within. The edge has a floor of 1e-6 so that a radius of 0 does not divide
  // by zero.
  CentreGrid(std::span<const Vec3> centres, double radius, size_t max_cells)
      : radius_(radius), edge_(std::max(radius, 1e-6)) {
    if (centres.empty()) return;
    Key lo{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(),
           std::numeric_limits<int64_t>::max()};
    Key hi{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min(),
           std::numeric_limits<int64_t>::min()};
    for (const Vec3& c : centres) {
      if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2])) return;
      const Key k = key(c);
      lo = {std::min(lo.x, k.x), std::min(lo.y, k.y), std::min(lo.z, k.z)};
      hi = {std::max(hi.x, k.x), std::max(hi.y, k.y), std::max(hi.z, k.z)};
    }
    // Spans as doubles first: cell numbers of huge coordinates overflow.
    const double sx = double(hi.x) - double(lo.x) + 1, sy = double(hi.y) - double(lo.y) + 1,
                 sz = double(hi.z) - double(lo.z) + 1;
    // Compared as doubles, since the product of three large spans would overflow an integer. This
    // bound also limits the memory taken by start_.
    if (sx * sy * sz > double(max_cells)) return;
    base_ = lo;
    nx_ = size_t(sx);
    ny_ = size_t(sy);
    nz_ = size_t(sz);
    start_.assign(nx_ * ny_ * nz_ + 1, 0);
    std::vector<uint32_t> cell(centres.size());
    for (size_t t = 0; t < centres.size(); ++t) {
      cell[t] = static_cast<uint32_t>(index(key(centres[t])));
      // Counts one place higher, so that after the running sum start_[i] and start_[i + 1] enclose
      // the faces of cell i.
      ++start_[cell[t] + 1];
    }
    for (size_t i = 1; i < start_.size(); ++i) start_[i] += start_[i - 1];
    faces_.resize(centres.size());
    std::vector<uint32_t> fill(start_.begin(), start_.end() - 1);
    // Taking faces in ascending order keeps each cell's list ascending as well.
    for (size_t t = 0; t < centres.size(); ++t) faces_[fill[cell[t]]++] = static_cast<uint32_t>(t);
    ready_ = true;
  }

  bool ready() const { return ready_; }

  // What min_distances_within gives for the faces passing `keep` and the
  // centres of `border` as points: a face closer than the radius to a point
  // lies in a cell next to that point's cell.
  template <class Keep>
  std::vector<std::pair<uint32_t, double>> within(std::span<const Vec3> centres, std::span<const uint32_t> border,
                                                  Keep&& keep) const {
    // Buckets the border triangles by the same cells as the grid; centres must be the list the
    // grid was built from.
    std::unordered_map<Key, std::vector<uint32_t>, KeyHash> points;
    for (uint32_t t : border) points[key(centres[t])].push_back(t);
    std::vector<size_t> near;
    for (const auto& [k, _] : points)
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dz = -1; dz <= 1; ++dz) {
            const Key n{k.x + dx, k.y + dy, k.z + dz};
            if (inside(n)) near.push_back(index(n));
          }
    std::sort(near.begin(), near.end());
    // Neighbouring border cells share surroundings, so repeats are removed; otherwise a face would
    // be measured and returned several times.
    near.erase(std::unique(near.begin(), near.end()), near.end());
    std::vector<std::pair<uint32_t, double>> out;
    for (size_t cell : near)
      for (size_t i = start_[cell]; i < start_[cell + 1]; ++i) {
        const uint32_t t = faces_[i];
        if (!keep(t)) continue;
        const Vec3& c = centres[t];
        const Key k = key(c);
        double best = kInf;
        // The 27 cells around the face are enough because a cell is at least as wide as the
        // radius. With radius 2, a face at x = 3.9 in cell 1 can only have points within reach
        // from cell 0 to cell 2.
        for (int dx = -1; dx <= 1; ++dx)
          for (int dy = -1; dy <= 1; ++dy)
            for (int dz = -1; dz <= 1; ++dz) {
              auto it = points.find({k.x + dx, k.y + dy, k.z + dz});
              if (it == points.end()) continue;
              for (uint32_t p : it->second) best = std::min(best, dist(c, centres[p]));
            }
        if (best < radius_) out.emplace_back(t, best);
      }
    // Sorts by face number, which is the order the full scan in refine_boundaries produces.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  Key key(const Vec3& p) const { return {cell_of(p[0], edge_), cell_of(p[1], edge_), cell_of(p[2], edge_)}; }
  bool inside(const Key& k) const {
    // The lower bounds are tested first, so the differences cast to unsigned afterwards are not
    // negative.
    return k.x >= base_.x && k.y >= base_.y && k.z >= base_.z && size_t(k.x - base_.x) < nx_ &&
           size_t(k.y - base_.y) < ny_ && size_t(k.z - base_.z) < nz_;
  }
  size_t index(const Key& k) const {
    // x runs fastest, then y, then z: with nx_ 4 and ny_ 3, the offset (1, 2, 1) gives (1 * 3 + 2)
    // * 4 + 1 = 21.
    return (size_t(k.z - base_.z) * ny_ + size_t(k.y - base_.y)) * nx_ + size_t(k.x - base_.x);
  }
  // edge_ sizes the cells, while radius_ stays the limit that distances are tested against.
  double radius_, edge_;
  bool ready_ = false;
  // Lowest occupied cell on each axis; index counts from here.
  Key base_{0, 0, 0};
  size_t nx_ = 0, ny_ = 0, nz_ = 0;
  std::vector<size_t> start_;
  std::vector<uint32_t> faces_;
};

// The walk by a sparse Cholesky factorisation: the band's weights span
// many orders of magnitude, so CG needs thousands of steps where one
// factorisation of the strip costs a few of them. Parts of the band that
// touch neither held label keep the start value 0.5, as CG leaves them.
// Nothing when the factorisation fails; the caller then iterates.
std::optional<std::vector<double>> direct_walk(const solve::Ell& a, const std::vector<double>& b,
                                               std::vector<char> grounded) {
  const size_t m = a.size();
  // Spread the grounding over each connected part of the band.
  std::vector<uint32_t> stack;
  // A flood from each row tied to a held label, along links with positive weight. grounded is the
  // function's own copy, so marking it does not reach the caller.
  for (size_t s = 0; s < m; ++s) {
    if (!grounded[s]) continue;
    stack.push_back(static_cast<uint32_t>(s));
    while (!stack.empty()) {
      const uint32_t r = stack.back();
      stack.pop_back();
      for (int k = 0; k < 3; ++k) {
        const uint32_t c = a.cols[r][k];
        if (a.vals[r][k] > 0.0 && !grounded[c]) {
          grounded[c] = 1;
          stack.push_back(c);
        }
      }
    }
  }
  // Numbers the grounded rows without gaps. Rows of a part without a held label would make the
  // matrix singular, so they are left out.
  std::vector<uint32_t> at(m, kNone);
  uint32_t rows = 0;
  for (size_t r = 0; r < m; ++r)
    if (grounded[r]) at[r] = rows++;
  std::vector<double> x(m, 0.5);
  if (rows == 0) return x;
  std::vector<Eigen::Triplet<double>> entries;
  // One diagonal entry and up to three links per row.
  entries.reserve(size_t(rows) * 4);
  for (size_t r = 0; r < m; ++r) {
    if (at[r] == kNone) continue;
    entries.emplace_back(at[r], at[r], a.diag[r]);
    // Links enter with a negative sign, as the matrix is the diagonal minus the weights. If two
    // slots name the same neighbour, setFromTriplets adds their entries up.
    for (int k = 0; k < 3; ++k)
      if (a.vals[r][k] > 0.0 && at[a.cols[r][k]] != kNone)
        entries.emplace_back(at[r], at[a.cols[r][k]], -a.vals[r][k]);
  }
  Eigen::SparseMatrix<double> mat(rows, rows);
  mat.setFromTriplets(entries.begin(), entries.end());
  // This factorisation reads just one triangle of the matrix, so it depends on face_graph giving
  // both faces of an edge the same weight.
  Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(mat);
  if (ldlt.info() != Eigen::Success) return std::nullopt;
  Eigen::VectorXd rhs(rows);
  for (size_t r = 0; r < m; ++r)
    if (at[r] != kNone) rhs[at[r]] = b[r];
  const Eigen::VectorXd y = ldlt.solve(rhs);
  // A factorisation can succeed and still yield infinities or NaNs when the weights are extreme;
  // those count as a failure too.
  if (ldlt.info() != Eigen::Success || !y.allFinite()) return std::nullopt;
  for (size_t r = 0; r < m; ++r)
    if (at[r] != kNone) x[r] = y[at[r]];
  return x;
}

}  // namespace

// Gives each candidate strictly nearer than radius to a point, with its smallest distance, in the
// order of candidates. Points are bucketed in cubes of the radius, so only the 27 cells around a
// candidate are searched. No points means an empty result.
SegResult<std::vector<std::pair<uint32_t, double>>> min_distances_within(std::span<const Vec3> centres,
                                                                         std::span<const uint32_t> candidates,
                                                                         std::span<const Vec3> points, double radius) {
  for (uint32_t t : candidates)
    if (t >= centres.size())
      return std::unexpected(SegmentationError::invalid("candidate " + std::to_string(t) + " beyond " +
                                                        std::to_string(centres.size()) + " centres"));
  std::vector<std::pair<uint32_t, double>> out;
  if (points.empty()) return out;
  Vec3 lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
  for (const Vec3& p : points)
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::min(lo[i], p[i]);
      hi[i] = std::max(hi[i], p[i]);
    }
  for (int i = 0; i < 3; ++i) {
    // The box around all points, widened by the radius, rejects distant candidates before any
    // lookup in the grid.
    lo[i] -= radius;
    hi[i] += radius;
  }
  const double edge = std::max(radius, 1e-6);
  std::unordered_map<Key, std::vector<uint32_t>, KeyHash> grid;
  for (size_t i = 0; i < points.size(); ++i)
    grid[{cell_of(points[i][0], edge), cell_of(points[i][1], edge), cell_of(points[i][2], edge)}].push_back(
        static_cast<uint32_t>(i));
  for (uint32_t t : candidates) {
    const Vec3& c = centres[t];
    // Written as a negated test so that a centre with a NaN coordinate is skipped as well.
    if (!(c[0] >= lo[0] && c[0] <= hi[0] && c[1] >= lo[1] && c[1] <= hi[1] && c[2] >= lo[2] && c[2] <= hi[2]))
      continue;
    const int64_t cx = cell_of(c[0], edge), cy = cell_of(c[1], edge), cz = cell_of(c[2], edge);
    double best = kInf;
    // Saturated cells can repeat; repeats only visit the same points again.
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          auto it = grid.find({step(cx, dx), step(cy, dy), step(cz, dz)});
          if (it == grid.end()) continue;
          for (uint32_t i : it->second) best = std::min(best, dist(c, points[i]));
        }
    if (best < radius) out.emplace_back(t, best);
  }
  return out;
}

// Returns for each band triangle, in band order, its value between the two sides: lo outside the
// band is held at 1 and hi at 0. A triangle with weight 3 to lo and 1 to hi alone gets 3 / 4. Band
// entries should be distinct, as index keeps one position per face.
SegResult<std::vector<double>> pair_walk(const graph::FaceGraph& g, std::span<const uint16_t> fl,
                                         std::span<const uint32_t> band, uint16_t lo, uint16_t hi,
                                         const RefineParams& params) {
  const size_t nf = g.adjacency.size();
  if (fl.size() != nf || g.weights.size() != nf)
    return std::unexpected(SegmentationError::invalid("face labels and face graph differ in length"));
  std::vector<uint32_t> index(nf, kNone);
  for (size_t i = 0; i < band.size(); ++i) {
    if (band[i] >= nf)
      return std::unexpected(SegmentationError::invalid("band triangle " + std::to_string(band[i]) +
                                                        " beyond the face count"));
    index[band[i]] = static_cast<uint32_t>(i);
  }
  const size_t m = band.size();
  solve::Ell a;
  a.cols.assign(m, {0, 0, 0});
  a.vals.assign(m, {0.0, 0.0, 0.0});
  a.diag.assign(m, 0.0);
  std::vector<std::vector<double>> rhs(1, std::vector<double>(m, 0.0));
  std::vector<char> grounded(m, 0);
  for (size_t r = 0; r < m; ++r) {
    const uint32_t t = band[r];
    for (int k = 0; k < 3; ++k) {
      const uint32_t j = g.adjacency[t][k];
      if (j == kNone || j >= nf) continue;
      // Between two crowns, an outside neighbour with a third label enters neither side of the
      // equation, so that edge acts as a wall.
      const double w = g.weights[t][k];
      // Band membership is tested before the label, because band triangles still carry their old
      // label in fl and must not be held by it.
      if (index[j] != kNone) {
        a.cols[r][k] = index[j];
        a.vals[r][k] = w;
        a.diag[r] += w;
      } else if (fl[j] == hi) {
        // hi is held at 0, so its weight counts on the diagonal and adds nothing to the right
        // side.
        a.diag[r] += w;
        // A link of weight 0 holds nothing, so it does not count as grounding.
        grounded[r] = grounded[r] || w > 0.0;
      } else if (fl[j] == lo || lo == 0) {
        // Against the gum every other crown counts as not this tooth: a
        // papilla between two crowns is held from both sides, so the walk
        // of one crown does not climb it from the free side of the other.
        a.diag[r] += w;
        rhs[0][r] += w;
        grounded[r] = grounded[r] || w > 0.0;
      }
    }
  }
  if (auto direct = direct_walk(a, rhs[0], grounded)) return std::move(*direct);
  std::vector<double> diagonal(m);
  // A triangle without any weighted link has a diagonal of 0; the floor keeps the iterative solver
  // from dividing by it.
  for (size_t r = 0; r < m; ++r) diagonal[r] = std::fmax(a.diag[r], 1e-12);
  // Starts from the undecided 0.5, the value direct_walk also leaves where no held label reaches.
  std::vector<std::vector<double>> x0(1, std::vector<double>(m, 0.5));
  auto sol = solve::repro_cg(a, rhs, diagonal, std::move(x0), params.tolerance, params.max_iterations);
  if (!sol) return std::unexpected(sol.error());
  return std::move(sol->x[0]);
}

// Takes and returns one label per vertex, but works on triangles in between: labels go to faces,
// the pairs are refined there, and a vote brings them back.
SegResult<std::vector<uint16_t>> refine_boundaries(std::span<const Vec3> vertices, std::span<const Tri> tris,
                                                   std::span<const uint16_t> labels, const RefineParams& params) {
  if (labels.size() != vertices.size())
    return std::unexpected(SegmentationError::invalid("one label per vertex expected"));
  auto fl_r = clean::face_labels(tris, labels);
  if (!fl_r) return std::unexpected(fl_r.error());
  std::vector<uint16_t> fl = std::move(*fl_r);
  auto g_r = graph::face_graph(vertices, tris, params.eta_convex, params.sigma, params.smooth_mm);
  if (!g_r) return std::unexpected(g_r.error());
  const graph::FaceGraph& g = *g_r;
  const size_t nf = tris.size();

  // Collects each pair of touching labels once, lower number first, however long their border is.
  std::set<std::pair<uint16_t, uint16_t>> found;
  for (size_t t = 0; t < nf; ++t)
    for (uint32_t j : g.adjacency[t])
      if (j != kNone && fl[j] != fl[t]) found.insert({std::min(fl[t], fl[j]), std::max(fl[t], fl[j])});
  std::vector<std::pair<uint16_t, uint16_t>> pairs(found.begin(), found.end());
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    // Crown against crown comes first, gum pairs last: (0, 11), (11, 12), (12, 13) runs as (11,
    // 12), (12, 13), (0, 11). The order matters because each pair works on the labels left by the
    // one before.
    return std::make_tuple(a.first == 0, a.first, a.second) < std::make_tuple(b.first == 0, b.first, b.second);
  });

  // Each pair looks only near its border: the faces of the smaller label
  // (kept per label, stale entries dropped on use) find the border, and a
  // grid of all centres the faces within the band's reach. Without finite
  // centres (or with a sparse spread) every pair scans all faces instead;
  // both give the same lists.
  // Cells beyond a few per face would only mean a scan spread thin.
  const CentreGrid grid(g.centres, params.band_mm, 4 * nf + 64);
  const bool finite = grid.ready();
  // One slot for every 16-bit label, so labels index directly. The counts are kept current as
  // triangles change sides.
  std::vector<size_t> count(size_t{1} << 16, 0);
  std::vector<std::vector<uint32_t>> faces_of(size_t{1} << 16);
  for (size_t t = 0; t < nf; ++t) {
    ++count[fl[t]];
    if (finite) faces_of[fl[t]].push_back(static_cast<uint32_t>(t));
  }

  // Distance to the border of the pair in hand. Older entries remain, but it is read only for band
  // triangles, which have just been measured.
  std::vector<double> bdist(nf, kInf);
  // How far each triangle's last walk stood from the undecided 0.5; a
  // triangle no walk reached is as sure as can be.
  std::vector<double> sure(nf, 0.5);
  for (const auto& [lo, hi] : pairs) {
    std::vector<uint32_t> mask, border;
    // Label sizes are those before this pair's changes, and both caps below rest on them.
    const size_t n_lo = count[lo], n_hi = count[hi];
    std::vector<std::pair<uint32_t, double>> measured;
    if (finite) {
      const uint16_t small = n_lo <= n_hi ? lo : hi, other = small == lo ? hi : lo;
      std::vector<uint32_t>& own = faces_of[small];
      // Triangles that moved to another label since are dropped here. One that left and came back
      // is listed twice, hence the sort and unique below.
      std::erase_if(own, [&](uint32_t t) { return fl[t] != small; });
      std::sort(own.begin(), own.end());
      own.erase(std::unique(own.begin(), own.end()), own.end());
      for (uint32_t t : own)
        for (uint32_t j : g.adjacency[t])
          if (j != kNone && fl[j] == other) {
            // Adds both sides of the edge, so walking the smaller label alone finds the whole
            // border.
            border.push_back(t);
            border.push_back(j);
          }
      std::sort(border.begin(), border.end());
      border.erase(std::unique(border.begin(), border.end()), border.end());
      // One or two border triangles are too few to redraw, so the pair keeps its labels.
      if (border.size() < 3) continue;
      measured = grid.within(g.centres, border, [&](uint32_t t) { return fl[t] == lo || fl[t] == hi; });
    } else {
      for (size_t t = 0; t < nf; ++t) {
        const uint16_t l = fl[t];
        if (l != lo && l != hi) continue;
        mask.push_back(static_cast<uint32_t>(t));
        const uint16_t other = l == lo ? hi : lo;
        // One opposing neighbour is enough to list the triangle. The other side of the edge is
        // listed when its own turn comes.
        for (uint32_t j : g.adjacency[t])
          if (j != kNone && fl[j] == other) {
            border.push_back(static_cast<uint32_t>(t));
            break;
          }
      }
      if (border.size() < 3) continue;
      std::vector<Vec3> points;
      points.reserve(border.size());
      for (uint32_t t : border) points.push_back(g.centres[t]);
      auto within = min_distances_within(g.centres, mask, points, params.band_mm);
      if (!within) return std::unexpected(within.error());
      measured = std::move(*within);
    }
    for (const auto& [t, d] : measured) bdist[t] = d;

    // The most triangles a label may release into the band: with 1000 triangles and keep_fraction
    // 0.4 that is 600. Without the cap a small crown could be freed entirely and have nothing left
    // to hold its side.
    const double cap_lo = static_cast<double>(std::max<size_t>(n_lo, 1)) * (1.0 - params.keep_fraction);
    const double cap_hi = static_cast<double>(std::max<size_t>(n_hi, 1)) * (1.0 - params.keep_fraction);
    std::vector<uint32_t> band;
    // Narrows the band until both labels keep enough held triangles. From 2 mm it tries 1.4, 0.98
    // and so on, at most down to 0.24, the first radius under 0.3; that last band is used even if
    // a cap is still exceeded.
    for (double r = params.band_mm;; r *= 0.7) {
      band.clear();
      size_t b_lo = 0, b_hi = 0;
      for (const auto& [t, d] : measured)
        if (d < r) {
          band.push_back(t);
          b_lo += fl[t] == lo;
          b_hi += fl[t] == hi;
        }
      if ((static_cast<double>(b_lo) <= cap_lo && static_cast<double>(b_hi) <= cap_hi) || r < 0.3) break;
    }
    if (band.size() < 3) continue;
    auto values = pair_walk(g, fl, band, lo, hi, params);
    if (!values) return std::unexpected(values.error());
    std::vector<uint16_t> next(band.size());
    for (size_t i = 0; i < band.size(); ++i) {
      const uint32_t t = band[i];
      // An undecided 0.5 goes to lo, which is the gum in a gum pair.
      uint16_t l = (*values)[i] >= 0.5 ? lo : hi;
      // With a gum reach set, a gum triangle farther than that from the border stays gum whatever
      // the walk says. This limits how far a crown can grow down while leaving it free to shrink.
      if (params.gum_reach_mm && lo == 0 && fl[t] == 0 && bdist[t] > *params.gum_reach_mm) l = 0;
      next[i] = l;
      // A value of 0.9 gives 0.4. If several pairs walk the same triangle, the last one counts.
      sure[t] = std::fabs((*values)[i] - 0.5);
    }
    for (size_t i = 0; i < band.size(); ++i) {
      const uint32_t t = band[i];
      if (fl[t] == next[i]) continue;
      // count and faces_of must follow each change, since later pairs choose the smaller label and
      // find its border from them. The entry in the old label's list stays until that list is next
      // used.
      --count[fl[t]];
      ++count[next[i]];
      if (finite) faces_of[next[i]].push_back(t);
      fl[t] = next[i];
    }
  }

  // The labels still in use, in ascending order; a label's place here is its column in the vote.
  // Gum, if present, is column 0.
  std::vector<uint16_t> table(fl.begin(), fl.end());
  std::sort(table.begin(), table.end());
  table.erase(std::unique(table.begin(), table.end()), table.end());
  const size_t k = table.size(), nv = vertices.size();
  // One row of k counters per vertex, counting its triangles of each label.
  std::vector<uint32_t> counts(nv * k, 0);
  for (size_t t = 0; t < nf; ++t) {
    const size_t li = std::lower_bound(table.begin(), table.end(), fl[t]) - table.begin();
    for (uint32_t v : tris[t]) ++counts[size_t(v) * k + li];
  }
  std::vector<uint16_t> out(labels.begin(), labels.end());
  // A vertex with as many triangles of two crowns lies on the border
  // between them: it goes to the crown whose triangles there the walks were
  // surer of. The lowest number would hand every border vertex to the
  // crown numbered lower, a vertex ring beyond its side of the contact.
  // Ties with the gum stay the gum's.
  constexpr uint32_t kUntied = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> tied_at(nv, kUntied);
  uint32_t tied = 0;
  for (size_t v = 0; v < nv && k > 0; ++v) {
    const uint32_t* row = &counts[v * k];
    size_t best = 0;
    // The strict comparison keeps the lowest label on a tie, which is how gum wins its ties.
    for (size_t c = 1; c < k; ++c)
      if (row[c] > row[best]) best = c;
    // A vertex without triangles has no votes and keeps its input label.
    if (row[best] == 0) continue;
    out[v] = table[best];
    if (table[best] == 0) continue;
    // best is the first of the largest counts, so an equal count can only come after it.
    for (size_t c = best + 1; c < k; ++c)
      if (row[c] == row[best]) {
        // Tied vertices are numbered without gaps, so the surety table needs rows for them alone.
        tied_at[v] = tied++;
        break;
      }
  }
  if (tied == 0) return out;
  std::vector<double> surety(size_t(tied) * k, 0.0);
  for (size_t t = 0; t < nf; ++t) {
    const size_t li = std::lower_bound(table.begin(), table.end(), fl[t]) - table.begin();
    // Sums per tied vertex and label how sure the walks were of the triangles around it.
    for (uint32_t v : tris[t])
      if (tied_at[v] != kUntied) surety[size_t(tied_at[v]) * k + li] += sure[t];
  }
  for (size_t v = 0; v < nv; ++v) {
    if (tied_at[v] == kUntied) continue;
    const uint32_t* row = &counts[v * k];
    const double* s = &surety[size_t(tied_at[v]) * k];
    // Starts from the lowest tied label, which the vote above wrote to out.
    size_t best = std::lower_bound(table.begin(), table.end(), out[v]) - table.begin();
    const uint32_t n = row[best];
    // Only labels with the same count compete, and equal surety leaves the lower one. With two
    // triangles each, 11 at 0.1 and 0.1 loses to 12 at 0.4 and 0.3.
    for (size_t c = best + 1; c < k; ++c)
      if (row[c] == n && s[c] > s[best]) best = c;
    out[v] = table[best];
  }
  return out;
}

}  // namespace qva_algo::segmentation::refine
