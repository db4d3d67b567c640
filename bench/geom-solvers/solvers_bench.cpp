// Laplacian solves on a 200,000-vertex mesh (ours against Eigen's conjugate
// gradient on the same reduced system) and filling 50 holes in a
// 1,000,000-face scan-like mesh.
#include <benchmark/benchmark.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCore>
#include <cmath>
#include <set>

#include "qv_geom/cotan.hpp"
#include "qv_geom/holefill.hpp"
#include "qv_geom/sparse.hpp"

namespace {

using qv_geom::sparse::CsrMatrix;
using qv_mesh::TriMesh;

// Height-field grid of (nx + 1) x (ny + 1) vertices, jittered so that the
// cotangent weights vary; cells in `holes` are left out.
TriMesh scan_grid(uint32_t nx, uint32_t ny, const std::set<uint64_t>& holes = {}) {
  TriMesh m;
  m.vertices.reserve(size_t(nx + 1) * (ny + 1));
  for (uint32_t y = 0; y <= ny; ++y)
    for (uint32_t x = 0; x <= nx; ++x) {
      // The jitter is at most 0.3 of a cell along each axis, so neighbours in a row keep at least
      // 0.4 of a cell between them and never change places.
      const float jx = 0.3f * std::sin(float(x * 7 + y * 13)), jy = 0.3f * std::cos(float(x * 11 + y * 5));
      const float h = 3.0f * std::sin(float(x) * 0.02f) * std::cos(float(y) * 0.03f) + 0.2f * std::sin(float(x + y));
      m.vertices.push_back({(float(x) + jx) * 0.1f, (float(y) + jy) * 0.1f, h});
    }
  // Vertices are numbered row by row with nx + 1 per row, while the cells in `holes` are numbered
  // with nx per row.
  auto id = [&](uint32_t x, uint32_t y) { return y * (nx + 1) + x; };
  m.faces.reserve(size_t(2) * nx * ny);
  for (uint32_t y = 0; y < ny; ++y)
    for (uint32_t x = 0; x < nx; ++x) {
      // A caller must build its keys with the same y * nx + x. Skipping a cell drops both its
      // triangles but leaves its vertices, so the numbering does not shift.
      if (holes.count(uint64_t(y) * nx + x)) continue;
      m.faces.push_back({id(x, y), id(x + 1, y), id(x + 1, y + 1)});
      m.faces.push_back({id(x, y), id(x + 1, y + 1), id(x, y + 1)});
    }
  return m;
}

// The Dirichlet problem: border vertices fixed to a smooth function.
struct Laplace {
  TriMesh mesh;
  CsrMatrix l;
  std::vector<size_t> fixed;
  // One value per mesh vertex: the prescribed value on the border and 0 inside.
  std::vector<double> field;
  // The reduced system over the free vertices, as the Dirichlet solve forms it.
  CsrMatrix aff;
  std::vector<double> rhs;
  Eigen::SparseMatrix<double, Eigen::RowMajor> eigen_a;
  Eigen::VectorXd eigen_b;

  // Builds the mesh and its Laplacian, fixes the border, then splits the matrix: rows and columns
  // of free vertices form the reduced system, and terms with fixed vertices go to the right-hand
  // side. Both solvers get the same entries, so their timings compare like with like.
  Laplace() {
    const uint32_t n = 447;  // 448 x 448 = 200,704 vertices
    mesh = scan_grid(n, n);
    l = *qv_geom::cotan::cotan_laplacian(mesh);
    field.assign(mesh.vertices.size(), 0.0);
    std::vector<int> is_fixed(mesh.vertices.size(), 0);
    for (uint32_t y = 0; y <= n; ++y)
      for (uint32_t x = 0; x <= n; ++x)
        if (x == 0 || y == 0 || x == n || y == n) {
          const size_t v = size_t(y) * (n + 1) + x;
          fixed.push_back(v);
          is_fixed[v] = 1;
          field[v] = std::sin(0.05 * x) + std::cos(0.03 * y);
        }
    // pos maps a mesh vertex to its row in the reduced system, with SIZE_MAX marking a fixed one;
    // free is the inverse map. On a 3 x 3 grid only the middle vertex is free, so pos[4] = 0 and
    // free = {4}.
    std::vector<size_t> pos(l.n, SIZE_MAX), free;
    for (size_t i = 0; i < l.n; ++i)
      if (!is_fixed[i]) {
        pos[i] = free.size();
        free.push_back(i);
      }
    aff.n = free.size();
    // Row r occupies row_ptr[r] up to row_ptr[r + 1], so the array needs a leading 0 and gains one
    // entry after each row.
    aff.row_ptr.assign(1, 0);
    rhs.assign(free.size(), 0.0);
    std::vector<Eigen::Triplet<double>> t;
    for (size_t r = 0; r < free.size(); ++r) {
      const size_t i = free[r];
      for (size_t k = l.row_ptr[i]; k < l.row_ptr[i + 1]; ++k) {
        const size_t c = l.cols[k];
        if (pos[c] != SIZE_MAX) {
          // Free vertices are numbered in ascending order, so the columns keep the relative order
          // they have in the full matrix.
          aff.cols.push_back(pos[c]);
          aff.vals.push_back(l.vals[k]);
          t.emplace_back(int(r), int(pos[c]), l.vals[k]);
        } else {
          // A fixed neighbour's value is known, so its term moves across the equation with its
          // sign changed: a weight of -0.5 and a value of 2 add 1 to the right-hand side.
          rhs[r] -= l.vals[k] * field[c];
        }
      }
      aff.row_ptr.push_back(aff.cols.size());
    }
    eigen_a.resize(int(free.size()), int(free.size()));
    eigen_a.setFromTriplets(t.begin(), t.end());
    eigen_b = Eigen::Map<const Eigen::VectorXd>(rhs.data(), Eigen::Index(rhs.size()));
  }
};

// Set up once, on the first call, and shared by the Laplacian benchmarks, which all fetch it
// before timing starts.
const Laplace& laplace() {
  static const Laplace p;
  return p;
}

constexpr double kTol = 1e-6;
constexpr size_t kMaxIter = 20000;

int threads_arg(const benchmark::State& s) {
  // Argument 0 stands for all the threads TBB would use by default; another value is the thread
  // count itself.
  return s.range(0) == 0 ? tbb::info::default_concurrency() : int(s.range(0));
}

void BM_CotanLaplacian(benchmark::State& state) {
  const Laplace& p = laplace();
  for (auto _ : state) benchmark::DoNotOptimize(qv_geom::cotan::cotan_laplacian(p.mesh));
  state.counters["vertices"] = double(p.mesh.vertices.size());
}

// Our Jacobi-preconditioned CG on the reduced system.
void BM_PcgReduced(benchmark::State& state) {
  const Laplace& p = laplace();
  // The arena limits how many threads TBB work started inside execute can use, so the solve has to
  // run within it for the argument to take effect.
  tbb::task_arena arena(threads_arg(state));
  const std::vector<std::vector<double>> b{p.rhs};
  size_t iters = 0;
  double res = 0;
  for (auto _ : state)
    arena.execute([&] {
      auto s = qv_geom::sparse::pcg_solve_many(p.aff, b, std::nullopt, {kMaxIter, kTol});
      iters = s->iterations;
      res = s->residuals[0];
      benchmark::DoNotOptimize(s);
    });
  state.counters["threads"] = threads_arg(state);
  state.counters["iterations"] = double(iters);
  state.counters["rel_residual"] = res;
  state.counters["unknowns"] = double(p.aff.n);
}

// Eigen's ConjugateGradient with its diagonal preconditioner on the same
// matrix and right-hand side, the same relative tolerance.
void BM_EigenCgReduced(benchmark::State& state) {
  const Laplace& p = laplace();
  size_t iters = 0;
  double err = 0;
  for (auto _ : state) {
    // Lower | Upper makes Eigen use the full stored matrix rather than one triangle. With
    // row-major storage, this is the form whose matrix-vector product Eigen can run in parallel
    // when OpenMP is on.
    Eigen::ConjugateGradient<Eigen::SparseMatrix<double, Eigen::RowMajor>, Eigen::Lower | Eigen::Upper,
                             Eigen::DiagonalPreconditioner<double>>
        cg;
    cg.setTolerance(kTol);
    cg.setMaxIterations(Eigen::Index(kMaxIter));
    // Setting up the diagonal preconditioner is part of the timed work, as is the solve.
    cg.compute(p.eigen_a);
    Eigen::VectorXd x = cg.solve(p.eigen_b);
    iters = size_t(cg.iterations());
    // Eigen's estimate of the residual relative to the right-hand side, the quantity that kTol
    // bounds.
    err = cg.error();
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["threads"] = Eigen::nbThreads();
  state.counters["iterations"] = double(iters);
  state.counters["rel_residual"] = err;
}

// The whole harmonic solve: Laplacian assembly, reduction and CG.
void BM_HarmonicField(benchmark::State& state) {
  const Laplace& p = laplace();
  tbb::task_arena arena(threads_arg(state));
  const std::vector<std::vector<double>> fields{p.field};
  size_t iters = 0;
  for (auto _ : state)
    arena.execute([&] {
      // Takes the full mesh and the vertex values instead of the prepared reduced system, so none
      // of the setup in Laplace is reused apart from its inputs.
      auto s = qv_geom::cotan::harmonic_field(p.mesh, p.fixed, fields, {kMaxIter, kTol});
      iters = s->iterations;
      benchmark::DoNotOptimize(s);
    });
  state.counters["threads"] = threads_arg(state);
  state.counters["iterations"] = double(iters);
}

// About 1,000,000 faces (1000 x 500 cells) with an open border and 50 round
// holes of 5 to 197 removed cells.
const TriMesh& holed_scan() {
  static const TriMesh m = [] {
    const uint32_t nx = 1000, ny = 500;
    std::set<uint64_t> holes;
    for (uint32_t k = 0; k < 50; ++k) {
      // Ten columns and five rows of centres, 95 cells apart. With a radius of at most 8 cells the
      // holes neither touch each other nor reach the border: columns stay within 32 to 903 and
      // rows within 32 to 428.
      const uint32_t cx = 40 + (k % 10) * 95, cy = 40 + (k / 10) * 95;
      // The radius cycles from 1 to 8 cells. Radius 1 removes the centre and its four direct
      // neighbours, which gives the 5 cells of the smallest hole.
      const double r = 1.0 + double(k % 8) * 1.0;
      for (int dy = -8; dy <= 8; ++dy)
        for (int dx = -8; dx <= 8; ++dx)
          if (dx * dx + dy * dy <= r * r) holes.insert(uint64_t(cy + dy) * nx + (cx + dx));
    }
    return scan_grid(nx, ny, holes);
  }();
  return m;
}

void BM_FillHoles50(benchmark::State& state) {
  const TriMesh& m = holed_scan();
  tbb::task_arena arena(threads_arg(state));
  size_t filled = 0, added = 0;
  for (auto _ : state)
    arena.execute([&] {
      auto r = qv_geom::holefill::fill_holes(m, {});
      filled = r->holes_filled;
      // The growth of the vertex array over the input, which shows how many points the fill added
      // inside the holes.
      added = r->mesh.vertices.size() - m.vertices.size();
      benchmark::DoNotOptimize(r);
    });
  state.counters["threads"] = threads_arg(state);
  state.counters["faces"] = double(m.faces.size());
  state.counters["holes_filled"] = double(filled);
  state.counters["new_vertices"] = double(added);
}

}  // namespace

BENCHMARK(BM_CotanLaplacian)->Unit(benchmark::kMillisecond);
// Runs with one thread first, then with TBB's default count, so the two rows show how the solve
// scales.
BENCHMARK(BM_PcgReduced)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EigenCgReduced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HarmonicField)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillHoles50)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
