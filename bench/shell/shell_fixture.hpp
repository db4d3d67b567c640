#pragma once
// The bench arch as a shell stage: closed teeth of the demonstration
// generator placed by the fixture's truth frames, the gum cut out of the
// scan by its labels; and a full-resolution shell of it.
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qva_algo/shell/stage.hpp"

namespace shell_bench {

struct OwnedStage {
  std::vector<qv_mesh::TriMesh> teeth;
  std::vector<qv_case::Fdi> fdis;
  qv_mesh::TriMesh gum;
  qva_algo::shell::ShellStage view() const;
};

const OwnedStage& bench_stage();
// The shell wall of the bench stage at 0.145 mm before any reduction (two
// pieces, about 2,000,000 faces).
const qv_mesh::TriMesh& full_shell();
// Random triangles without shared vertices.
qv_mesh::TriMesh soup(size_t faces, uint32_t seed);

}  // namespace shell_bench
