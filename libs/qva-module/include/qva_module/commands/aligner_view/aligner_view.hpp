#pragma once
// The aligner in the 3D view: `aligners.view.aligner` (a quick preview, or
// hiding it) and `aligners.view.aligner-exact` (the aligner as the export
// writes it). Built meshes are kept in the case's blob store as a small
// per-arch cache of the aligner view, valid while the view key stays.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_json/json.hpp"
#include "qv_mesh/mesh.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/export/provider.hpp"
#include "qva_model/settings.hpp"
#include "qva_model/state.hpp"

namespace qva_module::commands::aligner_view {

using qv_module_api::CommandResult;
using qv_module_api::RunOutput;
using qva_algo::anatomy::Arch;
using qva_algo::export_::Note;
using qva_model::AlignersState;
using qva_model::Quality;

struct ShowParams {
  bool show = true;
  uint32_t stage = 0;
  bool operator==(const ShowParams&) const = default;
};

inline auto json_record(qv_json::Tag<ShowParams>) {
  using namespace qv_json;
  return record<ShowParams>("ShowParams", field_or("show", &ShowParams::show, true),
                            field_or("stage", &ShowParams::stage, uint32_t{0}));
}

struct ExactParams {
  uint32_t stage = 0;
  std::optional<Quality> quality;  // none: the case's
  bool operator==(const ExactParams&) const = default;
};

inline auto json_record(qv_json::Tag<ExactParams>) {
  using namespace qv_json;
  return record<ExactParams>("ExactParams", field_or("stage", &ExactParams::stage, uint32_t{0}),
                             optional_field("quality", &ExactParams::quality));
}

struct ViewBuildOptions {
  bool exact = false;
  Quality quality = Quality::Standard;  // exact builds
  double voxel_mm = 0.3;                // preview builds
  double tolerance_mm = 0.04;
};

struct ViewAligner {
  qv_mesh::TriMesh mesh;
  double seconds = 0.0;  // this aligner's build, monotonic clock
  uint32_t stage = 0;
  Arch arch = Arch::Upper;
};

using ViewRequest = std::pair<Arch, uint32_t>;

// The per-quality tables of the view, indexed draft, light, standard, high.
double preview_voxel_mm(Quality q);
double preview_tolerance_mm(Quality q);
double exact_voxel_mm(Quality q);
double exact_tolerance_mm(Quality q);
size_t bases_per_arch(Quality q);
// The preview voxel of the case: the quality's, at most 0.45 x the wall.
double preview_voxel_of(const qva_model::Settings& s);

// Builds the requested aligners at once, on the job pool, and returns them
// in request order (pairs without an aligner left out) with the provider's
// notes. Changes nothing.
CommandResult<std::pair<std::vector<ViewAligner>, std::vector<Note>>> view_aligners(
    const qv_case::CaseState& state, const AlignersState& s, const std::vector<ViewRequest>& requests,
    const ViewBuildOptions& options, const qv_jobs::JobCtx& ctx);

// The design key of the case: a hash of the aligner state with everything
// that does not shape the aligners at fixed values, and of the scans.
std::string view_key(const qv_case::CaseState& state, const AlignersState& s);

// Upper then lower, the arches with aligners, each with `stage` capped at
// its last aligner.
std::vector<ViewRequest> arch_stages(const AlignersState& s, uint32_t stage);
// Per crowned tooth of the arch: rest x local x rest^-1 at the stage, the
// identity for a tooth without a pose or frame.
std::map<qv_case::Fdi, qv_case::Mat4> stage_deltas(const AlignersState& s, Arch arch, uint32_t stage);

// Stores `view` and drops from the blob store the meshes of the old view
// that nothing references any more.
qv_case::CaseState with_view(const qv_case::CaseState& state, AlignersState s, qva_model::AlignerView view);
using BuildResult = CommandResult<std::pair<std::vector<ViewAligner>, std::vector<Note>>>;
// What builds the missing aligners: `view_aligners`, or a stand-in in tests.
using Builder = std::function<BuildResult(const qv_case::CaseState&, const AlignersState&,
                                          const std::vector<ViewRequest>&, const ViewBuildOptions&,
                                          const qv_jobs::JobCtx&)>;
CommandResult<RunOutput> build(const qv_case::CaseState& state, AlignersState s, uint32_t stage,
                               const ViewBuildOptions& options, const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> build_with(const qv_case::CaseState& state, AlignersState s, uint32_t stage,
                                    const ViewBuildOptions& options, const qv_jobs::JobCtx& ctx,
                                    const Builder& builder);
// The two commands' runs with another builder.
CommandResult<RunOutput> show_with(const qv_case::CaseState& state, const qv_json::Value& params,
                                   const qv_jobs::JobCtx& ctx, const Builder& builder);
CommandResult<RunOutput> exact_with(const qv_case::CaseState& state, const qv_json::Value& params,
                                    const qv_jobs::JobCtx& ctx, const Builder& builder);

qv_json::Value base_json(const qva_model::AlignerBase& base);
qv_json::Value note_json(const Note& note);

qv_json::Value show_schema();
qv_json::Value exact_schema();
CommandResult<RunOutput> run_show(const qv_case::CaseState& state, const qv_json::Value& params,
                                  const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> run_exact(const qv_case::CaseState& state, const qv_json::Value& params,
                                   const qv_jobs::JobCtx& ctx);

std::vector<qv_module_api::CommandSpec> specs();

}  // namespace qva_module::commands::aligner_view
