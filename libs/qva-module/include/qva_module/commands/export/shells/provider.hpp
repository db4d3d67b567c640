#pragma once
// The mesh source of a full export that builds real shells: stage models,
// printed aligners and passive aligners, built on demand from the case in
// each arch's frame and returned in case coordinates, with report notes,
// the reach of each aligner and a parallelism hint. Called from several
// threads at once; the little state it fills is guarded by short locks.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qva_algo/export/poses.hpp"
#include "qva_algo/export/provider.hpp"
#include "qva_algo/schedule/date.hpp"
#include "qva_model/state.hpp"

namespace qva_module::commands::export_::shells {

using qva_algo::anatomy::Arch;
using qva_algo::export_::MeshOutcome;

// What the caller decides.
struct Options {
  std::string code;  // the stamp code, cleaned before use
  qv_jobs::CancelToken cancel;
  double voxel_mm = 0.1;  // model and shell grids; the caller has checked 0.04..0.5
  double tolerance_mm = 0.01;  // stage models' tolerance and the aligners' reduction
  std::map<std::pair<Arch, uint32_t>, qva_algo::schedule::Date> start_dates;
  qva_algo::schedule::Date date;  // stamped on an aligner without a start date
  bool stamp = true;
  bool check = true;  // check reductions and measure the reach
};

class ShellProvider;

// An arch of the export input without 3D teeth: the message to show.
struct NoTeeth {
  std::string message;
};

// The order of `notes`: arch, then stage (absent first), model before
// aligner, passive, key, arguments.
bool note_before(const qva_algo::export_::Note& a, const qva_algo::export_::Note& b);

using Made = std::variant<std::unique_ptr<ShellProvider>, NoTeeth>;

class ShellProvider final : public qva_algo::export_::MeshProvider {
 public:
  struct Impl;

  // Borrows `state`, `s` and what the series refer to; they must outlive
  // the provider.
  static qv_command::CommandResult<Made> make(const qv_case::CaseState& state, const qva_model::AlignersState& s,
                                              const std::vector<qva_algo::export_::ArchSeries>& series,
                                              Options options);

  explicit ShellProvider(std::unique_ptr<Impl> impl);
  ~ShellProvider() override;
  ShellProvider(const ShellProvider&) = delete;
  ShellProvider& operator=(const ShellProvider&) = delete;

  MeshOutcome model(Arch arch, uint32_t stage) const override;
  MeshOutcome aligner(Arch arch, uint32_t stage) const override;
  // The same, telling the share done as each step of the build ends.
  MeshOutcome model_told(Arch arch, uint32_t stage, const qva_algo::export_::PartProgress& told) const override;
  MeshOutcome aligner_told(Arch arch, uint32_t stage, const qva_algo::export_::PartProgress& told) const override;
  // `stage` is the arch's last active stage; `number` one after it.
  MeshOutcome passive(Arch arch, uint32_t stage, uint32_t number) const override;
  // Sorted, without repeats.
  std::vector<qva_algo::export_::Note> notes() const override;
  std::optional<qva_algo::export_::Reach> reach(Arch arch, uint32_t stage) const override;
  // floor(4 (voxel / 0.1)^2) held in 2..64.
  std::optional<size_t> parallel_hint() const override;

  const Options& options() const;
  // The arch's number of active aligners; 0 for an arch not exported.
  uint32_t last_stage(Arch arch) const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qva_module::commands::export_::shells
