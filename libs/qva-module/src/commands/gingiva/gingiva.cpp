/*
 * Builds a gum surface for each listed arch, closes it with a base, and stores it as a mesh in a
 * copy of the case. Scans are read and surfaces computed in parallel, each task filling its own
 * slot. A serial pass then goes through the slots in list order to report errors, finish the
 * meshes and write the results. Last, meshes that the new state no longer references are dropped.
 */
#include "qva_module/commands/gingiva.hpp"

#include <algorithm>
#include <chrono>

#include "qva_algo/gingiva/gum.hpp"
#include "qva_module/commands/arch_scan.hpp"
#include "qva_module/commands/auto/auto.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/manual/common.hpp"
#include "qva_module/module.hpp"
#include "qv_jobs/parallel.hpp"
#include "../arch_shares.hpp"

namespace qva_module::commands::gingiva {

namespace {

using qv_case::ScanRole;
using qv_command::CommandError;
using qv_json::Value;
using qva_algo::anatomy::Arch;
using qva_model::AlignersState;
namespace gg = qva_algo::gingiva;
namespace tt = qva_algo::teeth;
using Clock = std::chrono::steady_clock;

constexpr double kBaseHeightMm = 3.0;

ScanRole role_of(Arch a) { return a == Arch::Upper ? ScanRole::Upper : ScanRole::Lower; }
const char* name_of(Arch a) { return a == Arch::Upper ? "upper" : "lower"; }
size_t count(const std::vector<bool>& v) { return size_t(std::count(v.begin(), v.end(), true)); }

}  // namespace

qv_module_api::CommandResult<qv_module_api::RunOutput> run_gingiva(const qv_case::CaseState& state,
                                                                   const Value& params, const qv_jobs::JobCtx& ctx) {
  loader();
  auto read = reconstruct::read_or_defaults(params, gg::read_params);
  if (!read) return std::unexpected(std::move(read.error()));
  const gg::Params p = std::move(*read);
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  auto data = qva_module::manual::common::data_of(state);
  if (!data) return std::unexpected(std::move(data.error()));
  AlignersState s = std::move(*data);
  qv_case::CaseState next = state;
  const auto [lo, hi] = auto_::step_fraction(ctx);
  const std::vector<Arch> list = reconstruct::listed_arches(p.arch);
  // The arches are computed side by side; the case is updated afterwards in
  // arch order.
  ArchShares shares(ctx, lo, hi, list.size());
  // One arch's slot. `gum` and `t0` are set only when `view` holds a scan, so `view` must be
  // checked before either is read.
  struct Gum {
    // Has three outcomes: an error, no scan to work on, or the scan itself.
    qv_command::CommandResult<std::optional<reconstruct::ArchScan>> view = std::optional<reconstruct::ArchScan>{};
    std::optional<gg::GumResult<gg::GumSurface>> gum;
    Clock::time_point t0;
  };
  std::vector<Gum> runs = qv_jobs::par_map(list.size(), 1, [&](size_t i) {
    Gum g;
    g.view = reconstruct::arch_scan(state, s, list[i]);
    return g;
  });
  // An arch left out has its share done from the start.
  for (size_t i = 0; i < list.size(); ++i)
    if (!runs[i].view || !*runs[i].view) shares.set(i, 1.0);
  // A failure stays in its slot for the loop below, so the error returned depends on list order
  // and not on which arch finished first.
  qv_jobs::par_for(list.size(), 1, [&](size_t i) {
    Gum& g = runs[i];
    if (!g.view || !*g.view) return;
    const reconstruct::ArchScan& v = **g.view;
    g.t0 = Clock::now();
    auto progress = [&, i](float f) { shares.set(i, double(f)); };
    g.gum = gg::gum_surface_with_progress(v.points, v.faces, v.labels, p, progress, [&] { return ctx.is_cancelled(); });
  });
  Value out = Value::object();
  for (size_t i = 0; i < list.size(); ++i) {
    const Arch a = list[i];
    auto& view = runs[i].view;
    if (!view) return std::unexpected(std::move(view.error()));
    if (!*view) {
      // When all arches were asked for, one that is not segmented is skipped; when it was asked
      // for by name, it is an error.
      if (p.arch != tt::Which::All) return std::unexpected(messages::not_segmented(a));
      continue;
    }
    const reconstruct::ArchScan& v = **view;
    // The clock is read again only when the report is written, so the seconds include any wait for
    // the other arches.
    const auto t0 = runs[i].t0;
    auto& gum = *runs[i].gum;
    if (!gum) {
      if (gum.error().kind == gg::GingivaError::Kind::Cancelled) return std::unexpected(CommandError::cancelled());
      return std::unexpected(CommandError::failed(std::string(name_of(a)) + " arch: " + gum.error().message()));
    }
    if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
    // The base is added while the vertices are still in the scan's own frame; the next step moves
    // surface and base to the case together. The counts in the report are taken after this, so
    // they describe the closed mesh.
    auto edges = gum->close_with_base(kBaseHeightMm);
    if (!edges) return std::unexpected(CommandError::failed(std::string(name_of(a)) + " arch: " + edges.error().message()));
    for (auto& q : gum->vertices) q = reconstruct::mat_point(v.to_case, q);
    Value rep{{"base_edges", *edges},
              {"base_vertices", count(gum->base)},
              {"col_vertices", count(gum->papilla)},
              {"faces", gum->faces.size()},
              {"margin_vertices", count(gum->on_margin)},
              {"membrane_vertices", count(gum->under_crown)},
              {"seconds", std::chrono::duration<double>(Clock::now() - t0).count()},
              {"vertices", gum->vertices.size()}};
    // Replaces any earlier gum of this arch. The mesh goes into the new state's store, and its
    // reference reaches that state with set_module below.
    s.gingiva.insert_or_assign(role_of(a), next.blobs.insert(gum->to_mesh()));
    out[name_of(a)] = std::move(rep);
  }
  // Every listed arch was skipped, so there is nothing to store.
  if (out.empty()) return std::unexpected(messages::none_segmented());
  // Must come before the references are read: with the old module state still in place, the
  // replaced gum would count as referenced and the new one would not.
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  // The replaced gum leaves the store when nothing references it any more.
  const auto now = next.referenced_blobs();
  // Collects what the old state referenced and the new one does not, so a mesh still in use
  // elsewhere in the case is kept.
  qva_module::manual::common::Dropped gone;
  for (const auto& b : state.referenced_blobs())
    if (!now.contains(b)) gone.push_back(b);
  qva_module::manual::common::finish_blobs(next, gone);
  return qv_module_api::RunOutput{std::move(next), std::move(out)};
}

std::vector<qv_module_api::CommandSpec> specs() {
  return {{"aligners.preparation.gingiva", "aligners-cmd-gingiva", "aligners-cmd-gingiva-doc",
           [] { return gg::params_schema(); }, run_gingiva}};
}

}  // namespace qva_module::commands::gingiva
