#pragma once
// What the export commands and the aligner view builds share: the per-arch
// data of an export (`prepare`), its view as the export input (`input`),
// how models and aligners are built (`report_choice`, `mesh_provider`) and
// the mapping of the export's errors onto command errors. Nothing here
// changes the case.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_case/pose.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/export/error.hpp"
#include "qva_algo/export/full_params.hpp"
#include "qva_algo/export/params.hpp"
#include "qva_algo/export/plan.hpp"
#include "qva_algo/export/poses.hpp"
#include "qva_algo/export/provider.hpp"
#include "qva_algo/schedule/date.hpp"
#include "qva_model/settings.hpp"
#include "qva_model/state.hpp"

namespace qva_module::commands::export_ {

using qv_case::Fdi;
using qv_case::Pose;
using qv_command::CommandError;
using qv_command::CommandResult;
using qva_algo::anatomy::Arch;
using qva_algo::export_::ExportError;
using qva_algo::export_::ExportInput;
using qva_algo::export_::MeshProvider;
using qva_algo::export_::Note;
using qva_model::AlignersState;

// One arch of an export: what moves its scan, teeth and gum from stage to
// stage. The export input and the providers borrow it.
struct ArchData {
  std::vector<uint16_t> labels;  // per scan vertex: 0 gum, else the FDI number
  qv_case::MeshPtr scan;
  size_t open_vertices = 0;  // vertices of the scan's open part
  std::optional<qva_algo::export_::GumDeform> gum;
  std::map<Fdi, Pose> rest;
  std::map<Fdi, int8_t> signs;  // mesio-distal sign per tooth
  Arch arch = Arch::Upper;
};

// Every arch that has active aligners and tooth labels, upper first.
// Invalid "aligners-err-no-aligners" without stages and
// "aligners-err-none-segmented" when no arch qualifies.
CommandResult<std::vector<ArchData>> prepare(const qv_case::CaseState& state, const AlignersState& s);

// One series per entry, in order, and the stored stages; borrows both.
ExportInput input(const std::vector<ArchData>& arches, const AlignersState& s);

// How the export builds its models and aligners.
struct MeshChoice {
  std::optional<double> voxel_mm;  // none: the quality's
  std::string stamp_code;
  qv_jobs::CancelToken cancel;
  std::map<std::pair<Arch, uint32_t>, qva_algo::schedule::Date> start_dates;
  qva_algo::schedule::Date date;  // stamped where no start date applies
  bool stamp = false;
  std::optional<bool> shells;  // none: when the case allows; true: required; false: scans
  qva_model::Quality quality = qva_model::Quality::Standard;
};

// Voxel size and surface tolerance (mm) of a quality, and the tolerance in
// micrometres as the report writes it.
struct QualityValues {
  double voxel_mm = 0.1;
  double tolerance_mm = 0.01;
  uint32_t tolerance_um = 10;
};
QualityValues quality_values(qva_model::Quality q);

// Completes `params` with the case's quality, stamp and stamp code (written
// back so the package sees the same values) and derives the choice.
CommandResult<MeshChoice> report_choice(qva_algo::export_::package::FullParams& params, const AlignersState& s,
                                        const ExportInput& input, const qv_jobs::CancelToken& cancel);

// The mesh source of an export, the label of its meshes ("shells" or
// "scans") and the one note that tells the choice.
struct ProviderChoice {
  std::unique_ptr<MeshProvider> provider;
  std::string meshes;
  std::vector<Note> notes;
};

// The provider borrows the case state, the aligner state and the input,
// and may be called from several threads at once.
CommandResult<ProviderChoice> mesh_provider(const qv_case::CaseState& state, const AlignersState& s,
                                            const ExportInput& input, const MeshChoice& choice);

CommandError export_error(const ExportError& e);

// Per arch, the teeth with attachments (FDI texts); only arches with any.
qva_algo::export_::Attachments attachments(const AlignersState& s);

// One "rpt-note-doubts" note per arch with segmentation doubts, upper first.
std::vector<Note> doubt_notes(const AlignersState& s);

}  // namespace qva_module::commands::export_
