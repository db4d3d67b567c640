// The generated gum of the 500,000-face upper fixture arch: the whole gum
// surface and the per-tooth skinning weights, and the two kinds of linear
// systems inside them (the four-column membrane and one cotangent system per
// tooth) solved by our reproducible conjugate gradients and by Eigen's
// SimplicialLDLT and ConjugateGradient on the same matrices. The counters
// give the largest difference of each solver from the direct one.
#include <benchmark/benchmark.h>

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qv_jobs/parallel.hpp"
#include "qva_algo/gingiva/gum.hpp"
#include "qva_algo/gingiva/weights.hpp"
#include "qva_testkit/arch.hpp"

namespace {

using namespace qva_algo::gingiva;
using qva_algo::Vec3;
using qva_algo::reconstruct::solve::CsrMatrix;
using SpMat = Eigen::SparseMatrix<double>;

// Everything the benchmarks below share: the inputs of the whole stages, and the linear systems
// taken out of them so that the solvers can be timed alone. It is built once and then only read.
struct Arch {
  std::vector<Vec3> scan;
  std::vector<Face> faces;
  std::vector<uint16_t> labels;
  std::vector<Fdi> teeth;
  GumSurface surface;
  MembraneSystem membrane;
  // Its per-tooth data is indexed by position in teeth.
  WeightStage stage;
  // May be shorter than teeth, because a tooth without a system is left out. An index into this
  // list is therefore not an index into teeth.
  std::vector<ToothSystem> tooth_systems;
};

// Each benchmark calls this before its timing loop, so the costly first construction stays out of
// the measurements.
const Arch& arch() {
  static const Arch a = [] {
    qva_testkit::ArchParams p;
    p.arch = qva_testkit::Arch::Upper;
    p.target_faces = qva_testkit::kBenchFaces;
    auto f = qva_testkit::make_arch(p);
    if (!f) {
      // There is no benchmark state at hand here to report an error through, and nothing below can
      // run without the fixture, so the program stops.
      std::fprintf(stderr, "fixture: %s\n", f.error().message().c_str());
      std::abort();
    }
    Arch a;
    for (const auto& v : f->mesh.vertices) a.scan.push_back({double(v[0]), double(v[1]), double(v[2])});
    a.faces = f->mesh.faces;
    a.labels = *f->mesh.vertex_labels;
    // The order of this list decides which tooth each column of the weight stage belongs to.
    for (const auto& [tooth, truth] : f->teeth) a.teeth.push_back(tooth);
    a.surface = *gum_surface(a.scan, a.faces, a.labels, Params::defaults());
    // The membrane system as the construction solves it: on the cut mesh,
    // whose scanned vertices are where the scan had them.
    std::vector<Vec3> cut = a.surface.vertices;
    // Relies on the surface keeping the scanned vertices first and in scan order. Only that front
    // part gets its scan positions back; vertices added after it keep the positions gum_surface
    // gave them.
    std::copy(a.scan.begin(), a.scan.end(), cut.begin());
    const auto edges = qva_algo::reconstruct::geom::unique_edges(a.surface.faces);
    a.membrane = *membrane_system(cut, edges, a.surface.under_crown);
    a.stage = weight_stage(a.surface, a.teeth, Params::defaults());
    for (size_t t = 0; t < a.teeth.size(); ++t)
      if (auto s = tooth_system(a.stage.edges, a.stage.free[t], tooth_column(a.stage, t)))
        a.tooth_systems.push_back(std::move(*s));
    return a;
  }();
  return a;
}

// Expands the compressed rows into triplets. With row_ptr {0, 2, 3}, row 0 takes entries 0 and 1
// and row 1 takes entry 2. Eigen's default sparse matrix is column-major with int indices, so the
// entries are rearranged and m.n must fit an int. The Eigen solver functions call this themselves,
// so their rows include the conversion.
SpMat to_eigen(const CsrMatrix& m) {
  std::vector<Eigen::Triplet<double>> t;
  t.reserve(m.vals.size());
  for (size_t r = 0; r < m.n; ++r)
    for (size_t k = m.row_ptr[r]; k < m.row_ptr[r + 1]; ++k) t.emplace_back(int(r), int(m.cols[k]), m.vals[k]);
  SpMat s(int(m.n), int(m.n));
  s.setFromTriplets(t.begin(), t.end());
  return s;
}

// The map only views v's memory, but returning a VectorXd copies it, so the result does not depend
// on v's lifetime.
Eigen::VectorXd vec(const std::vector<double>& v) { return Eigen::Map<const Eigen::VectorXd>(v.data(), Eigen::Index(v.size())); }

// Largest absolute difference of any entry. b must be at least as long as a; an empty a gives 0.
double max_diff(const std::vector<double>& a, const Eigen::VectorXd& b) {
  double d = 0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[Eigen::Index(i)]));
  return d;
}
// Both vectors must have the same size and, unlike in the overload above, at least one entry,
// because maxCoeff needs one.
double max_diff(const Eigen::VectorXd& a, const Eigen::VectorXd& b) { return (a - b).cwiseAbs().maxCoeff(); }
double max_abs(const Eigen::VectorXd& a) { return a.cwiseAbs().maxCoeff(); }

// ---- Whole stages -------------------------------------------------------------------

void BM_GumSurface(benchmark::State& state) {
  const Arch& a = arch();
  // Starts from the raw scan every time; the surface stored in the fixture is not used here.
  for (auto _ : state) benchmark::DoNotOptimize(gum_surface(a.scan, a.faces, a.labels, Params::defaults()));
  state.counters["scan_vertices"] = double(a.scan.size());
  state.counters["faces"] = double(a.faces.size());
  state.counters["membrane_rows"] = double(a.membrane.free.size());
}
BENCHMARK(BM_GumSurface)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GumWeights(benchmark::State& state) {
  const Arch& a = arch();
  // Works on the surface built in the fixture, so the time of gum_surface is not included.
  for (auto _ : state) benchmark::DoNotOptimize(gum_weights(a.surface, a.teeth, Params::defaults()));
  size_t rows = 0;
  // Unknowns summed over all tooth systems, so a vertex that is free for several teeth counts once
  // for each.
  for (const auto& s : a.tooth_systems) rows += s.free.size();
  state.counters["vertices"] = double(a.surface.size());
  state.counters["teeth"] = double(a.teeth.size());
  state.counters["tooth_rows"] = double(rows);
}
BENCHMARK(BM_GumWeights)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- The membrane: one matrix, four right-hand sides -----------------------------------

std::array<std::vector<double>, 4> ours_membrane(const MembraneSystem& m) {
  // The limits are those cg_membrane gives Eigen, 3000 iterations and a tolerance of 1e-4, so the
  // two iterative solvers are compared on like terms. The callback always answers false, so it
  // never asks for a stop.
  return **qva_algo::reconstruct::solve::pcg_solve_many_par(m.matrix, m.rhs, m.start, {3000, 1e-4},
                                                             [] { return false; });
}

void BM_MembraneOurs(benchmark::State& state) {
  const MembraneSystem& m = arch().membrane;
  for (auto _ : state) benchmark::DoNotOptimize(ours_membrane(m));
  state.counters["rows"] = double(m.free.size());
}
BENCHMARK(BM_MembraneOurs)->Unit(benchmark::kMillisecond)->Iterations(3);

// Factorises once and reuses the factors for all four columns. SimplicialLDLT reads only the lower
// triangle by default, so the matrix must be symmetric. Being direct, it needs no start vector and
// serves as the reference for the others.
std::array<Eigen::VectorXd, 4> ldlt_membrane(const MembraneSystem& m) {
  Eigen::SimplicialLDLT<SpMat> ldlt(to_eigen(m.matrix));
  std::array<Eigen::VectorXd, 4> x;
  for (int c = 0; c < 4; ++c) x[size_t(c)] = ldlt.solve(vec(m.rhs[size_t(c)]));
  return x;
}

void BM_MembraneEigenLDLT(benchmark::State& state) {
  const MembraneSystem& m = arch().membrane;
  for (auto _ : state) benchmark::DoNotOptimize(ldlt_membrane(m));
  // Both solutions are computed again after the loop, so the comparison adds nothing to the
  // measured time.
  const auto ours = ours_membrane(m);
  const auto ref = ldlt_membrane(m);
  for (size_t c = 0; c < 4; ++c) {
    const char* name[] = {"x", "y", "z", "depth"};
    // Scaled by the largest entry of the reference column: a difference of 0.002 where the
    // reference reaches 20 gives 1e-4. This makes the position columns and the depth column
    // comparable.
    state.counters[std::string("ours_vs_ldlt_rel_") + name[c]] = max_diff(ours[c], ref[c]) / max_abs(ref[c]);
  }
}
BENCHMARK(BM_MembraneEigenLDLT)->Unit(benchmark::kMillisecond)->Iterations(3);

std::array<Eigen::VectorXd, 4> cg_membrane(const MembraneSystem& m) {
  const SpMat a = to_eigen(m.matrix);  // the solver keeps a reference to it
  // Lower|Upper makes Eigen use the full stored matrix in its products, so both triangles must be
  // present, as they are in a full symmetric matrix.
  Eigen::ConjugateGradient<SpMat, Eigen::Lower | Eigen::Upper> cg(a);
  cg.setTolerance(1e-4);
  cg.setMaxIterations(3000);
  std::array<Eigen::VectorXd, 4> x;
  // Begins at the same start vector as our solver, so neither gains from a better first guess. The
  // assignment evaluates the lazy solve expression while its temporary vectors still exist.
  for (int c = 0; c < 4; ++c) x[size_t(c)] = cg.solveWithGuess(vec(m.rhs[size_t(c)]), vec(m.start[size_t(c)]));
  return x;
}

void BM_MembraneEigenCG(benchmark::State& state) {
  const MembraneSystem& m = arch().membrane;
  for (auto _ : state) benchmark::DoNotOptimize(cg_membrane(m));
  const auto cg = cg_membrane(m);
  const auto ref = ldlt_membrane(m);
  for (size_t c = 0; c < 4; ++c) {
    const char* name[] = {"x", "y", "z", "depth"};
    state.counters[std::string("cg_vs_ldlt_rel_") + name[c]] = max_diff(cg[c], ref[c]) / max_abs(ref[c]);
  }
}
BENCHMARK(BM_MembraneEigenCG)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- The per-tooth cotangent systems, teeth in parallel -------------------------------------

std::vector<std::vector<double>> ours_teeth(const std::vector<ToothSystem>& s) {
  // The systems are independent of each other, so each task reads only its own and returns one
  // solution, at the same index as its system.
  return qv_jobs::par_map(s.size(), 1, [&](size_t t) {
    // The solver takes a list of right-hand sides. Here the list has one entry, hence the [0] on
    // the result.
    const std::vector<double> b[1] = {s[t].rhs}, x0[1] = {s[t].start};
    return (*qva_algo::reconstruct::solve::pcg_solve_many(s[t].matrix, b, x0, {6000, 1e-6}))[0];
  });
}

void BM_ToothSolvesOurs(benchmark::State& state) {
  const auto& s = arch().tooth_systems;
  for (auto _ : state) benchmark::DoNotOptimize(ours_teeth(s));
  state.counters["systems"] = double(s.size());
}
BENCHMARK(BM_ToothSolvesOurs)->Unit(benchmark::kMillisecond)->Iterations(3);

std::vector<Eigen::VectorXd> ldlt_teeth(const std::vector<ToothSystem>& s) {
  return qv_jobs::par_map(s.size(), 1, [&](size_t t) {
    Eigen::SimplicialLDLT<SpMat> ldlt(to_eigen(s[t].matrix));
    // The explicit VectorXd forces the solve here. The bare expression refers to ldlt and to the
    // temporary right-hand side, both gone once the lambda returns.
    return Eigen::VectorXd(ldlt.solve(vec(s[t].rhs)));
  });
}

void BM_ToothSolvesEigenLDLT(benchmark::State& state) {
  const auto& s = arch().tooth_systems;
  for (auto _ : state) benchmark::DoNotOptimize(ldlt_teeth(s));
  const auto ours = ours_teeth(s);
  const auto ref = ldlt_teeth(s);
  double d = 0;
  // The worst entry over all teeth, as an absolute difference and not scaled as in the membrane
  // rows.
  for (size_t t = 0; t < s.size(); ++t) d = std::max(d, max_diff(ours[t], ref[t]));
  state.counters["ours_vs_ldlt_max_abs"] = d;
}
BENCHMARK(BM_ToothSolvesEigenLDLT)->Unit(benchmark::kMillisecond)->Iterations(3);

std::vector<Eigen::VectorXd> cg_teeth(const std::vector<ToothSystem>& s) {
  return qv_jobs::par_map(s.size(), 1, [&](size_t t) {
    // Must be a named local that outlives cg, which refers to it instead of copying it.
    const SpMat a = to_eigen(s[t].matrix);
    Eigen::ConjugateGradient<SpMat, Eigen::Lower | Eigen::Upper> cg(a);
    // Same tolerance and iteration limit as in ours_teeth.
    cg.setTolerance(1e-6);
    cg.setMaxIterations(6000);
    return Eigen::VectorXd(cg.solveWithGuess(vec(s[t].rhs), vec(s[t].start)));
  });
}

void BM_ToothSolvesEigenCG(benchmark::State& state) {
  const auto& s = arch().tooth_systems;
  for (auto _ : state) benchmark::DoNotOptimize(cg_teeth(s));
  // Solved once more outside the loop, and checked against the direct solution, not against ours.
  const auto cg = cg_teeth(s);
  const auto ref = ldlt_teeth(s);
  double d = 0;
  for (size_t t = 0; t < s.size(); ++t) d = std::max(d, max_diff(cg[t], ref[t]));
  state.counters["cg_vs_ldlt_max_abs"] = d;
}
BENCHMARK(BM_ToothSolvesEigenCG)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
