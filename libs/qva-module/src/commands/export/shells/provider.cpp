#include "qva_module/commands/export/shells/provider.hpp"

namespace qva_module::commands::export_::shells {

struct ShellProvider::Impl {
  Options options;
};

qv_command::CommandResult<Made> ShellProvider::make(const qv_case::CaseState&, const qva_model::AlignersState&,
                                                    const std::vector<qva_algo::export_::ArchSeries>&, Options) {
  return std::unexpected(qv_command::CommandError::not_available("shell provider"));
}

ShellProvider::ShellProvider(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ShellProvider::~ShellProvider() = default;

MeshOutcome ShellProvider::model(Arch, uint32_t) const { return std::nullopt; }
MeshOutcome ShellProvider::aligner(Arch, uint32_t) const { return std::nullopt; }
MeshOutcome ShellProvider::passive(Arch, uint32_t, uint32_t) const { return std::nullopt; }
std::vector<qva_algo::export_::Note> ShellProvider::notes() const { return {}; }
std::optional<qva_algo::export_::Reach> ShellProvider::reach(Arch, uint32_t) const { return std::nullopt; }
std::optional<size_t> ShellProvider::parallel_hint() const { return std::nullopt; }
const Options& ShellProvider::options() const { return impl_->options; }
uint32_t ShellProvider::last_stage(Arch) const { return 0; }

}  // namespace qva_module::commands::export_::shells
