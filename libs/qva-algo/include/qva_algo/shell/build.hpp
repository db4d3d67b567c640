#pragma once
// The shell build of one arch at one stage: model, blockout and aligner
// shell from the model parts, each reduced to the surface tolerance.
#include <optional>
#include <string>

#include "qv_case/pose.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/shell/params.hpp"
#include "qva_algo/shell/stage.hpp"

namespace qva_algo::shell {

struct Finished {
  qv_mesh::TriMesh mesh;
  uint64_t full_faces = 0;
  double deviation_mm = 0.0;
  // The reduction found no crossing pair and no degenerate face in `mesh`
  // moved back (see reduce_to).
  bool clean = false;

  void record(const std::string& name, double seconds, Report& report) const;
};

ShellResult<Finished> finish(qv_mesh::TriMesh mesh, size_t pieces, double tolerance, const qv_case::Mat4& back);

struct StageSolids {
  std::optional<qv_mesh::TriMesh> model;
  std::optional<qv_mesh::TriMesh> blockout;
  std::optional<qv_mesh::TriMesh> shell;
  Report report;
  // The model, as given, has no crossing pair and no degenerate face: its
  // reduction checked it in this frame.
  bool model_clean = false;
};

// Clock of the step timings (seconds); tests may inject their own.
using Clock = double (*)();
double steady_seconds();

ShellResult<StageSolids> run(const ShellStage& stage, const Params& params, const Design& design,
                             const Outputs& outputs, Clock clock = steady_seconds);

}  // namespace qva_algo::shell
