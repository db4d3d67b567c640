#include "qva_module/commands/export/prepare.hpp"

namespace qva_module::commands::export_ {

CommandResult<std::vector<ArchData>> prepare(const qv_case::CaseState&, const AlignersState&) {
  return std::unexpected(CommandError::not_available("export preparation"));
}

ExportInput input(const std::vector<ArchData>&, const AlignersState& s) { return {{}, s.stages}; }

QualityValues quality_values(qva_model::Quality) { return {}; }

CommandResult<MeshChoice> report_choice(qva_algo::export_::package::FullParams&, const AlignersState&,
                                        const ExportInput&, const qv_jobs::CancelToken&) {
  return std::unexpected(CommandError::not_available("export preparation"));
}

CommandResult<ProviderChoice> mesh_provider(const qv_case::CaseState&, const AlignersState&, const ExportInput&,
                                            const MeshChoice&) {
  return std::unexpected(CommandError::not_available("export preparation"));
}

CommandError export_error(const ExportError& e) { return CommandError::failed(e.message()); }

qva_algo::export_::Attachments attachments(const AlignersState&) { return {}; }

std::vector<Note> doubt_notes(const AlignersState&) { return {}; }

}  // namespace qva_module::commands::export_
