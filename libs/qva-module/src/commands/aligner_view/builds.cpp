// The builds of the aligner view: every requested (arch, stage) at once on
// the job pool, results kept in request order.
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <optional>
#include <variant>

#include "qva_algo/export/full_params.hpp"
#include "qva_module/commands/aligner_view/aligner_view.hpp"
#include "qva_module/commands/export/prepare.hpp"
#include "qva_module/commands/export/shells/provider.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/planning/staging.hpp"
#include "qv_jobs/parallel.hpp"
#include "qva_module/manual/common.hpp"

namespace qva_module::commands::aligner_view {

namespace {

namespace xp = qva_algo::export_;
namespace ex = commands::export_;
using qv_case::ScanRole;
using qv_command::CommandError;

using qva_module::manual::common::role_of;

// Stops at the first crowned tooth of the arch.
bool has_crown(const AlignersState& s, Arch arch) {
  for (const auto& [t, ref] : s.crowns)
    if (qva_model::in_arch(t, role_of(arch))) return true;
  return false;
}

// Writes the number as JSON does, for use in the error message below.
std::string shortest(double v) { return qv_json::Value(v).dump(); }

using Built = std::expected<std::optional<ViewAligner>, xp::ExportError>;

}  // namespace

// Prepares the case once, chooses one mesh provider and lets the builds share it. A pair for which
// the provider has no mesh is left out of the result, so the list can be shorter than the
// requests; any error fails the whole call.
CommandResult<std::pair<std::vector<ViewAligner>, std::vector<Note>>> view_aligners(
    const qv_case::CaseState& state, const AlignersState& s, const std::vector<ViewRequest>& requests,
    const ViewBuildOptions& options, const qv_jobs::JobCtx& ctx) {
  auto prepared = ex::prepare(state, s);
  if (!prepared) return std::unexpected(prepared.error());
  std::vector<ex::ArchData> kept;
  // An arch needs both a gum and a crowned tooth to be built. The check on the requests below runs
  // against this reduced list, so an unusable arch is reported before any build starts.
  for (auto& a : *prepared)
    if (s.gingiva.contains(role_of(a.arch)) && has_crown(s, a.arch)) kept.push_back(std::move(a));
  for (const auto& [arch, stage] : requests) {
    const bool found = std::any_of(kept.begin(), kept.end(), [&](const ex::ArchData& a) { return a.arch == arch; });
    if (!found) return std::unexpected(messages::invalid("aligners-err-no-3d-teeth", {{"arch", messages::arch_word(arch)}}));
  }
  const xp::ExportInput input = ex::input(kept, s);

  std::unique_ptr<xp::MeshProvider> provider;
  // Exact builds take the export's own provider, set up from the case settings and the requested
  // quality. The voxel and tolerance in options are not read in this branch.
  if (options.exact) {
    xp::package::FullParams p;
    p.start_date = s.settings.start_date;
    auto days = staging::check_interval_days(s.settings.interval_days);
    if (!days) return std::unexpected(days.error());
    p.interval_days = *days;
    p.policy = s.settings.interval_policy;
    p.shells = true;
    p.quality = options.quality;
    auto choice = ex::report_choice(p, s, input, ctx.cancel_token());
    if (!choice) return std::unexpected(choice.error());
    auto made = ex::mesh_provider(state, s, input, *choice);
    if (!made) return std::unexpected(made.error());
    provider = std::move(made->provider);
  } else {
    // A tiny voxel would ask for any amount of memory: the export's own range.
    const double voxel = options.voxel_mm;
    // The finite test is needed for NaN, since both comparisons are false for it and would let it
    // through.
    if (!std::isfinite(voxel) || voxel < 0.04 || voxel > 0.5)
      return std::unexpected(CommandError::invalid("voxel_mm must be between 0.04 and 0.5, got " + shortest(voxel)));
    ex::shells::Options o;
    o.voxel_mm = voxel;
    o.tolerance_mm = options.tolerance_mm;
    o.code = "";
    o.date = qva_algo::schedule::Date::today();
    o.cancel = ctx.cancel_token();
    o.stamp = false;
    o.check = false;
    auto made = ex::shells::ShellProvider::make(state, s, input.series, std::move(o));
    if (!made) return std::unexpected(made.error());
    // A provider can be made without an error and still report that there are no teeth. This must
    // be tested before std::get, which throws when the variant holds the other alternative.
    if (auto* no = std::get_if<ex::shells::NoTeeth>(&*made)) return std::unexpected(CommandError::invalid(no->message));
    provider = std::move(std::get<std::unique_ptr<ex::shells::ShellProvider>>(*made));
  }

  // One task per pair on the job pool: the pool bounds the threads. Each
  // build is isolated so that a thread waiting inside one build never picks
  // up another pair's build while holding the first one's locks.
  std::atomic<size_t> finished{0};
  // Results are stored by request index, so their order does not depend on which build ends first.
  const size_t n = requests.size();
  std::vector<Built> results = qv_jobs::par_map(n, 1, [&](size_t i) -> Built {
    const auto [arch, stage] = requests[i];
    const auto start = std::chrono::steady_clock::now();
    return tbb::this_task_arena::isolate([&]() -> Built {
      try {
        auto mesh = provider->aligner(arch, stage);
        if (!mesh) return std::unexpected(mesh.error());
        // The counter is shared by the tasks, so progress follows the number of finished builds:
        // the second of four to end reports 0.5. A pair without a mesh counts too, a failed one
        // does not.
        const size_t done = finished.fetch_add(1) + 1;
        ctx.set_fraction(float(double(done) / double(n)));
        if (!*mesh) return std::optional<ViewAligner>{};
        const auto took = std::chrono::steady_clock::now() - start;
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(took);
        // Whole seconds and the remaining nanoseconds are added separately: 2.5 s becomes 2 +
        // 500000000 / 1e9.
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(took - secs);
        return ViewAligner{std::move(**mesh), double(secs.count()) + double(nanos.count()) / 1e9, stage, arch};
      } catch (...) {
        // An exception becomes an error of this pair, so it is reported like a failed build
        // instead of leaving the task.
        return std::unexpected(xp::ExportError::build("panicked"));
      }
    });
  });

  std::vector<ViewAligner> out;
  // All tasks have ended by now. If several pairs failed, the error returned is that of the
  // earliest request, not of the earliest failure.
  for (auto& r : results) {
    if (!r) return std::unexpected(ex::export_error(r.error()));
    if (*r) out.push_back(std::move(**r));
  }
  // The notes are read only after the builds are over, when no task uses the provider any more.
  return std::pair{std::move(out), provider->notes()};
}

}  // namespace qva_module::commands::aligner_view
