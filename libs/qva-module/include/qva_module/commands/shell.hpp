#pragma once
// The print geometry of an arch at any stage (`ArchPrint`), and the three
// commands that build and check the stage solids from it: the aligner shell,
// the printable model and the blockout model.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_case/pose.hpp"
#include "qv_mesh/mesh.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/gingiva/deform.hpp"
#include "qva_algo/gingiva/surface.hpp"
#include "qva_algo/shell/build.hpp"
#include "qva_algo/shell/params.hpp"
#include "qva_algo/shell/stage.hpp"
#include "qva_model/state.hpp"

namespace qva_module::commands::shell {

using qv_case::Fdi;
using qv_case::Mat4;
using qv_case::Pose;
using qv_module_api::CommandResult;
using qv_module_api::RunOutput;
using qva_algo::anatomy::Arch;

// One arch at one stage; entry i of fdis, teeth and stumps is one tooth.
struct StageGeometry {
  std::vector<Fdi> fdis;
  std::vector<qv_mesh::TriMesh> teeth;
  qv_mesh::TriMesh gum;
  std::vector<qva_algo::shell::Stump> stumps;
  std::map<Fdi, Mat4> deltas;
};

// The per-arch production material of a case, built once and asked for any
// stage; never changed after it is built, so stages may be asked from
// several threads at once.
class ArchPrint {
 public:
  // None when the arch has no scan, no gingiva or no closed tooth.
  static CommandResult<std::optional<ArchPrint>> make(const qv_case::CaseState& state,
                                                      const qva_model::AlignersState& s, Arch arch);

  StageGeometry stage(std::span<const qva_model::Stage> stages, uint32_t stage) const;
  std::map<Fdi, Mat4> deltas(const std::map<Fdi, Pose>& local) const;
  // The shell step's view of a stage; `g` and this must outlive it.
  qva_algo::shell::ShellStage print_stage(const StageGeometry& g) const;

  const qva_algo::gingiva::GumSurface& gum() const { return gum_; }
  std::span<const bool> gum_mask() const { return {mask_.get(), mask_size_}; }
  const Mat4& to_arch() const { return to_arch_; }
  const std::map<Fdi, qv_mesh::TriMesh>& teeth() const { return teeth_; }
  const std::map<Fdi, Pose>& rest() const { return rest_; }
  const std::map<Fdi, std::vector<uint32_t>>& stumps() const { return stumps_; }
  const std::set<Fdi>& covered() const { return covered_; }
  Arch arch() const { return arch_; }

 private:
  qva_algo::gingiva::GumSurface gum_;
  qva_algo::gingiva::DeformPrep prep_;
  std::unique_ptr<bool[]> mask_;  // one per gum face: a span of bool needs real bools
  size_t mask_size_ = 0;
  Mat4 to_arch_{};
  std::map<Fdi, qv_mesh::TriMesh> teeth_;
  std::map<Fdi, Pose> rest_;
  std::map<Fdi, std::vector<uint32_t>> stumps_;
  std::set<Fdi> covered_;
  Arch arch_ = Arch::Upper;
};

// Per tooth of the arch, the pose of the last stage at or before `stage`.
std::map<Fdi, Pose> local_poses(std::span<const qva_model::Stage> stages, Arch arch, uint32_t stage);

CommandResult<RunOutput> run_print(const qv_case::CaseState& state, const qva_algo::shell::Params& params,
                                   const qva_algo::shell::Outputs& outputs, const qv_jobs::JobCtx& ctx);
// The stage object of the output: the checks of the solids built, the wall
// measured when both the model and the shell were, and the step's report.
CommandResult<qv_json::Value> stage_report(const qva_algo::shell::StageSolids& solids,
                                           const qva_algo::shell::Params& params,
                                           const qva_algo::shell::Design& design);

// Shell, printable model, blockout model.
std::vector<qv_module_api::CommandSpec> specs();

}  // namespace qva_module::commands::shell
