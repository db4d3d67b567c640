/*
 * Moves the new vertices of a hole patch onto a smooth surface, leaving its triangles and the mesh
 * itself unchanged. The simple route repeatedly averages neighbours; the curvature route builds
 * one sparse symmetric system with three right-hand sides, one per coordinate, and solves it
 * directly or by conjugate gradients. The direct solve comes first when the system is large
 * enough, and averaging supplies the start or the fallback when it gives no complete answer.
 * Vertex indices below the mesh size name fixed mesh vertices, and index nm + k names new vertex
 * k.
 */
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <algorithm>
#include <climits>
#include <cmath>

#include "qv_geom/holefill.hpp"

namespace qv_geom::holefill {
namespace {

using qv_mesh::dot;
using qv_mesh::sub;

constexpr size_t kMaxSweeps = 500;
constexpr size_t kMaxIterations = 3000;
// Relative to the starting residual of each coordinate, not to the size of the solution.
constexpr double kRelTol = 1e-6;

// Linear search keeps the order of first appearance, so the floating-point sums over a list run in
// an order fixed by the triangle order.
void push_unique(std::vector<uint32_t>& list, uint32_t v) {
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

// Gauss-Seidel umbrella smoothing of the new vertices (f32).
void smooth_membrane(std::span<const Vec3f> mesh, std::span<const Face> tris, std::vector<Vec3f>& added) {
  const size_t nm = mesh.size();
  std::vector<std::vector<uint32_t>> nbrs(added.size());
  for (const Face& f : tris)
    for (int r = 0; r < 3; ++r)
      if (f[r] >= nm) {
        // Only new vertices get a list. An inner edge belongs to two triangles, so without the
        // uniqueness test its far end would count twice in the mean.
        auto& l = nbrs[f[r] - nm];
        push_unique(l, f[(r + 1) % 3]);
        push_unique(l, f[(r + 2) % 3]);
      }
  // Reads the live array, so a vertex sees the moves already made in the same sweep.
  auto pos = [&](uint32_t v) -> const Vec3f& { return v < nm ? mesh[v] : added[v - nm]; };
  float reach = 0.0f;
  for (size_t k = 0; k < added.size(); ++k)
    for (uint32_t u : nbrs[k]) {
      const Vec3f d = sub(added[k], pos(u));
      const float len = std::sqrt(dot(d, d));
      if (len > reach) reach = len;
    }
  // A ten-thousandth of the longest starting edge at a new vertex: a reach of 2 gives 0.0002. The
  // floor matters when all points coincide, because a tolerance of zero could not be undercut and
  // every sweep would run.
  const float tol = std::max(0.0001f * reach, 1.1920929e-7f);
  for (size_t sweep = 0; sweep < kMaxSweeps; ++sweep) {
    float largest = 0.0f;
    for (size_t k = 0; k < added.size(); ++k) {
      // A vertex used by no triangle stays where it is; its mean would divide by zero.
      if (nbrs[k].empty()) continue;
      Vec3f sum{0.0f, 0.0f, 0.0f};
      for (uint32_t u : nbrs[k]) {
        const Vec3f& p = pos(u);
        for (int c = 0; c < 3; ++c) sum[c] += p[c];
      }
      const float cnt = float(nbrs[k].size());
      const Vec3f mean{sum[0] / cnt, sum[1] / cnt, sum[2] / cnt};
      const Vec3f d = sub(mean, added[k]);
      const float move = std::sqrt(dot(d, d));
      added[k] = mean;
      if (move > largest) largest = move;
    }
    if (largest < tol) break;
  }
}

struct CurvatureSystem {
  sparse::CsrMatrix a;
  std::vector<Row3> b;
};

// Normal equations of the least-squares minimum of the umbrella Laplacian at
// every patch vertex and at the border vertices, whose Laplacian reaches into
// the mesh through the outer ring (f64). They depend on the mesh positions
// and the patch's connectivity only, not on where the new vertices stand.
std::optional<CurvatureSystem> curvature_system(std::span<const Vec3f> mesh, std::span<const Face> tris,
                                                size_t u_count, std::span<const uint32_t> boundary,
                                                const OuterRing& ring) {
  const uint32_t nm = uint32_t(mesh.size());
  std::unordered_map<uint32_t, std::vector<uint32_t>> nbrs;
  for (const Face& f : tris)
    for (int r = 0; r < 3; ++r) {
      auto& l = nbrs[f[r]];
      push_unique(l, f[(r + 1) % 3]);
      push_unique(l, f[(r + 2) % 3]);
    }
  // Adds the mesh-side neighbours after the patch-side ones. Neighbours reached from both sides
  // are counted once, so the weight 1/n below uses the full ring of the border vertex.
  if (!ring.empty())
    for (uint32_t b : boundary)
      if (auto it = ring.find(b); it != ring.end()) {
        auto& l = nbrs[b];
        for (uint32_t u : it->second) push_unique(l, u);
      }

  // One least-squares row per vertex whose Laplacian is penalised. Border vertices have rows but
  // no unknowns of their own, which ties the patch to the slope of the surrounding mesh.
  std::vector<uint32_t> row_vertices;
  row_vertices.reserve(u_count + boundary.size());
  for (size_t k = 0; k < u_count; ++k) row_vertices.push_back(uint32_t(nm + k));
  row_vertices.insert(row_vertices.end(), boundary.begin(), boundary.end());

  std::vector<sparse::Triplet> entries;
  std::vector<Row3> b(u_count, Row3{0.0, 0.0, 0.0});
  std::vector<std::pair<size_t, double>> unknown;
  for (uint32_t v : row_vertices) {
    auto it = nbrs.find(v);
    if (it == nbrs.end() || it->second.empty()) continue;
    // The row reads: mean of the neighbours minus the vertex itself, so each neighbour weighs 1/n
    // and the vertex -1.
    const double wn = 1.0 / double(it->second.size());
    Row3 known{0.0, 0.0, 0.0};
    unknown.clear();
    // Fixed mesh vertices go into the constant part of the row, new ones into its list of unknowns
    // under their patch index.
    auto term = [&](uint32_t u, double w) {
      if (u < nm) {
        for (int c = 0; c < 3; ++c) known[c] = known[c] + w * double(mesh[u][c]);
      } else {
        unknown.emplace_back(u - nm, w);
      }
    };
    for (uint32_t u : it->second) term(u, wn);
    term(v, -1.0);
    // Adds the outer product of the row to the matrix and minus the row times its constant to b. A
    // border vertex with four neighbours, one of them new vertex k, has the single unknown weight
    // 0.25: it adds 0.0625 to entry (k, k) and subtracts 0.25 * known from b[k].
    for (const auto& [ia, wa] : unknown) {
      for (const auto& [ic, wc] : unknown) entries.push_back({ia, ic, wc * wa});
      for (int c = 0; c < 3; ++c) b[ia][c] = b[ia][c] - wa * known[c];
    }
  }
  // Several rows can push the same (ia, ic), and the normal equations need the sum of those
  // entries.
  auto a = sparse::CsrMatrix::from_triplets(u_count, entries);
  if (!a) return std::nullopt;
  return CurvatureSystem{std::move(*a), std::move(b)};
}

// Tests the values after narrowing, so a finite double too large for a float is rejected as well.
std::optional<Vec3f> finite_f32(const Row3& x) {
  const Vec3f p{float(x[0]), float(x[1]), float(x[2])};
  if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) return p;
  return std::nullopt;
}

// Three separate dot products in one pass, one per coordinate, over rows lo up to but not
// including hi.
Row3 dot3_range(const Row3* a, const Row3* b, size_t lo, size_t hi) {
  Row3 s{0.0, 0.0, 0.0};
  for (size_t i = lo; i < hi; ++i)
    for (int c = 0; c < 3; ++c) s[c] = s[c] + a[i][c] * b[i][c];
  return s;
}

// Row i = R[i] * D[i] for every row common to both.
std::vector<Row3> initial_preconditioned(std::span<const Row3> r, std::span<const double> d) {
  std::vector<Row3> z(std::min(r.size(), d.size()));
  for (size_t i = 0; i < z.size(); ++i) z[i] = {r[i][0] * d[i], r[i][1] * d[i], r[i][2] * d[i]};
  return z;
}

}  // namespace

// The switch to chunks depends on the row count alone. The two ways may round differently, but a
// given size takes the same one each time.
Row3 dot3(std::span<const Row3> a, std::span<const Row3> b) {
  const size_t n = std::min(a.size(), b.size());
  if (a.size() < kRowsParallel) return dot3_range(a.data(), b.data(), 0, n);
  // chunk_dot3: fixed chunks summed in chunk order.
  return qv_jobs::par_chunked_reduce<Row3>(
      n, sparse::kChunk, Row3{0.0, 0.0, 0.0},
      [&](size_t lo, size_t hi) { return dot3_range(a.data(), b.data(), lo, hi); },
      [](Row3 acc, Row3 s) { return Row3{acc[0] + s[0], acc[1] + s[1], acc[2] + s[2]}; });
}

// Each chunk writes only its own rows of y, so chunks need no locking. x and y must not overlap,
// because x is read at arbitrary columns while y is being filled.
void mul_vec3(const sparse::CsrMatrix& a, std::span<const Row3> x, std::span<Row3> y) {
  auto rows = [&](size_t lo, size_t hi) {  // mul_vec3_chunk
    for (size_t i = lo; i < hi; ++i) {
      Row3 s{0.0, 0.0, 0.0};
      for (size_t k = a.row_ptr[i]; k < a.row_ptr[i + 1]; ++k) {
        const double v = a.vals[k];
        const Row3& xr = x[a.cols[k]];
        for (int c = 0; c < 3; ++c) s[c] = s[c] + v * xr[c];
      }
      y[i] = s;
    }
  };
  if (a.n < kRowsParallel) rows(0, y.size());
  else qv_jobs::par_pieces(y.size(), sparse::kChunk, rows);
}

// Conjugate gradients with a diagonal preconditioner, run for three right-hand sides that share
// the matrix products but have their own step lengths and stopping tests. x holds the starting
// guess on entry and the result on return.
void conjugate_gradient3(const sparse::CsrMatrix& a, std::span<const Row3> b, std::vector<Row3>& x) {
  const size_t n = x.size();
  std::vector<double> d(a.n);
  for (size_t i = 0; i < a.n; ++i) {
    const double v = a.get(i, i);
    // A zero, negative or NaN diagonal leaves its row unscaled instead of spoiling the
    // preconditioner.
    d[i] = v > 0.0 ? 1.0 / v : 1.0;
  }

  std::vector<Row3> r(n, Row3{0.0, 0.0, 0.0});
  mul_vec3(a, x, r);
  // Turns r, which holds A * x, into the residual b - A * x.
  for (size_t i = 0; i < std::min(b.size(), n); ++i)
    for (int c = 0; c < 3; ++c) r[i][c] = b[i][c] - r[i][c];

  Row3 rr = dot3(r, r);
  bool active[3];
  Row3 tol, alpha{0.0, 0.0, 0.0}, beta{0.0, 0.0, 0.0};
  for (int c = 0; c < 3; ++c) {
    const double norm0 = std::sqrt(rr[c]);
    // A coordinate that starts exactly solved, or with a residual that is not finite, is not
    // iterated and keeps its starting values.
    active[c] = std::isfinite(norm0) && norm0 > 0.0;
    tol[c] = kRelTol * norm0;
  }
  std::vector<Row3> z = initial_preconditioned(r, d);
  std::vector<Row3> p = z;
  Row3 rz = dot3(r, z);
  std::vector<Row3> ap(n, Row3{0.0, 0.0, 0.0});

  for (size_t it = 0; it < kMaxIterations && (active[0] || active[1] || active[2]); ++it) {
    mul_vec3(a, p, ap);
    const Row3 pap = dot3(p, ap);
    for (int c = 0; c < 3; ++c)
      if (active[c]) {
        // The step is valid only for positive curvature along p. Zero, negative or NaN freezes
        // this coordinate at its last values while the others go on.
        if (std::isfinite(pap[c]) && pap[c] > 0.0) alpha[c] = rz[c] / pap[c];
        else active[c] = false;
      }
    // A coordinate frozen just above must take no step, since its alpha is left over from an
    // earlier iteration.
    const bool on[3] = {active[0], active[1], active[2]};
    rows2(x, r, [&](size_t i, Row3& xi, Row3& ri) {  // step_solution3
      for (int c = 0; c < 3; ++c)
        if (on[c]) {
          xi[c] = p[i][c] * alpha[c] + xi[c];
          ri[c] = ri[c] - alpha[c] * ap[i][c];
        }
    });
    rr = dot3(r, r);
    // Must follow the residual update and precede beta, so that a converged coordinate skips the
    // division by rz, which may be zero.
    for (int c = 0; c < 3; ++c)
      if (tol[c] >= std::sqrt(rr[c])) active[c] = false;
    rows2(z, p, [&](size_t i, Row3& zi, Row3&) {  // precondition3
      for (int c = 0; c < 3; ++c) zi[c] = r[i][c] * d[i];
    });
    const Row3 rz_new = dot3(r, z);
    for (int c = 0; c < 3; ++c)
      if (active[c]) {
        // Divides by the old product before replacing it; the next alpha needs the new one.
        beta[c] = rz_new[c] / rz[c];
        rz[c] = rz_new[c];
      }
    const bool on2[3] = {active[0], active[1], active[2]};
    // New direction is z + beta * p. Only p changes here; z is just read.
    rows2(p, z, [&](size_t, Row3& pi, Row3& zi) {  // update_direction3
      for (int c = 0; c < 3; ++c)
        if (on2[c]) pi[c] = beta[c] * pi[c] + zi[c];
    });
  }
}

// Direct LDL^T solve of a symmetric system, given up before factorising if the factor would hold
// more than max_entries values below its diagonal. An empty result tells the caller to use another
// method.
std::optional<std::vector<Row3>> factor_solve3(const sparse::CsrMatrix& a, std::span<const Row3> b,
                                               size_t max_entries) {
  const size_t n = a.n;
  // Rows and entries are indexed with int from here on, so both counts must fit.
  if (b.size() != n || n >= size_t(INT_MAX) || a.vals.size() >= size_t(INT_MAX) || !a.check()) return std::nullopt;
  using Matrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
  const int size = int(n);
  Matrix m(size, size);
  {
    std::vector<Eigen::Triplet<double, int>> entries;
    entries.reserve(a.vals.size());
    for (size_t i = 0; i < n; ++i)
      for (size_t k = a.row_ptr[i]; k < a.row_ptr[i + 1]; ++k) entries.emplace_back(int(i), int(a.cols[k]), a.vals[k]);
    m.setFromTriplets(entries.begin(), entries.end());
  }
  Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int> order;
  // Minimum-degree ordering reduces the extra nonzeros the factor gains. Its result is inverted
  // below so that pos[i] is the new position of old row i.
  Eigen::AMDOrdering<int>()(m, order);
  const Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int> to_new = order.inverse();
  const int* pos = to_new.indices().data();

  // The factor's column counts through the elimination tree, as the
  // factorisation's own analysis finds them, but stopped at the budget
  // before anything of that size is allocated.
  {
    // old_of undoes pos, parent is the elimination tree with -1 for no parent yet, and tag[i] == k
    // marks a node already counted for row k.
    std::vector<int> old_of(n), parent(n, -1), tag(n);
    for (size_t i = 0; i < n; ++i) old_of[size_t(pos[i])] = int(i);
    size_t total = 0;
    for (int k = 0; k < size; ++k) {
      tag[size_t(k)] = k;
      const size_t row = size_t(old_of[size_t(k)]);
      for (size_t e = a.row_ptr[row]; e < a.row_ptr[row + 1]; ++e)
        for (int i = pos[a.cols[e]]; i < k && tag[size_t(i)] != k; i = parent[size_t(i)]) {
          if (parent[size_t(i)] == -1) parent[size_t(i)] = k;
          tag[size_t(i)] = k;
          if (++total > max_entries) return std::nullopt;
        }
    }
  }

  Matrix permuted(size, size);
  // Reads and fills the lower triangle only, which is also the half the factorisation uses.
  permuted.selfadjointView<Eigen::Lower>() = m.selfadjointView<Eigen::Lower>().twistedBy(to_new);
  // Frees the unpermuted copy before the factor needs its memory.
  m = Matrix();
  // Natural ordering, because the matrix is already permuted; another reordering would make the
  // count above meaningless.
  const Eigen::SimplicialLDLT<Matrix, Eigen::Lower, Eigen::NaturalOrdering<int>> ldlt(permuted);
  if (ldlt.info() != Eigen::Success) return std::nullopt;
  Eigen::MatrixXd rhs(Eigen::Index(n), 3);
  // The right-hand side is scattered by pos and the solution gathered by the same pos, so rows
  // come back in the caller's order.
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) rhs(pos[i], c) = b[i][c];
  const Eigen::MatrixXd sol = ldlt.solve(rhs);
  std::vector<Row3> x(n);
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) x[i][c] = sol(pos[i], c);
  return x;
}

void fair(std::span<const Vec3f> positions, std::span<const Face> triangles, std::vector<Vec3f>& new_vertices,
          std::span<const uint32_t> boundary, const OuterRing& ring, bool fair_curvature) {
  const size_t u_count = new_vertices.size();
  std::optional<CurvatureSystem> sys;
  std::optional<std::vector<Row3>> exact;
  if (fair_curvature) {
    sys = curvature_system(positions, triangles, u_count, boundary, ring);
    // Below kFactorRows the system goes straight to the iterative solver.
    if (sys && u_count >= kFactorRows) exact = factor_solve3(sys->a, sys->b, kMaxFactorEntries);
  }
  // An exact minimum with every row finite replaces every new vertex, so the
  // membrane it would have started from does not matter.
  if (exact && std::all_of(exact->begin(), exact->end(), [](const Row3& x) { return finite_f32(x).has_value(); })) {
    for (size_t k = 0; k < u_count; ++k) new_vertices[k] = *finite_f32((*exact)[k]);
    return;
  }
  // Serves as the final shape when there is no system, as the starting guess for conjugate
  // gradients, and as the fallback for single vertices whose solution is not finite.
  smooth_membrane(positions, triangles, new_vertices);
  if (!sys) return;
  std::vector<Row3> x;
  // Reached when the direct solve succeeded but at least one of its rows is not finite as floats;
  // its usable rows still count.
  if (exact) {
    x = std::move(*exact);
  } else {
    x.resize(u_count);
    for (size_t k = 0; k < u_count; ++k)
      x[k] = {double(new_vertices[k][0]), double(new_vertices[k][1]), double(new_vertices[k][2])};
    conjugate_gradient3(sys->a, sys->b, x);
  }
  for (size_t k = 0; k < u_count; ++k)
    if (const auto p = finite_f32(x[k])) new_vertices[k] = *p;
}

}  // namespace qv_geom::holefill
