/*
 * Closes the crowns of segmented teeth into solids and records them in the case, for whole arches
 * or for a single tooth. Both handlers work on a copy of the case, take the arch mesh from
 * `arch_scan` and the tooth directions from `axes`, and run the reconstruction in the local frame.
 * The solids go back to case coordinates as blobs, and the crown records refer to them. The data
 * is stored before old blobs are dropped, because the drop compares what the two cases reference.
 */
#include "qva_module/commands/reconstruct.hpp"

#include <algorithm>
#include <chrono>

#include "qva_module/commands/arch_scan.hpp"
#include "qva_module/commands/auto/auto.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_module/manual/common.hpp"
#include "qva_module/module.hpp"
#include "qv_jobs/parallel.hpp"
#include "../arch_shares.hpp"

namespace qva_module::commands::reconstruct {

namespace {

using qv_case::ScanRole;
using qv_command::CommandError;
using qv_json::Value;
using qva_algo::anatomy::Arch;
using qva_model::AlignersState;
namespace rc = qva_algo::reconstruct;
namespace tt = qva_algo::teeth;
using Clock = std::chrono::steady_clock;

using qva_module::manual::common::role_of;
const char* name_of(Arch a) { return a == Arch::Upper ? "upper" : "lower"; }
const char* which_text(tt::Which w) {
  switch (w) {
    case tt::Which::Upper: return "upper";
    case tt::Which::Lower: return "lower";
    case tt::Which::All: break;
  }
  return "all";
}
// Upper first, as every command of the module visits the arches.
std::vector<Arch> arches_of(tt::Which w) {
  switch (w) {
    case tt::Which::Upper: return {Arch::Upper};
    case tt::Which::Lower: return {Arch::Lower};
    case tt::Which::All: break;
  }
  return {Arch::Upper, Arch::Lower};
}

// Units run to 8 in quadrants 1 to 4 and to 5 in quadrants 5 to 8. So 48 and 85 pass, while 19, 56
// and 90 do not.
bool valid_tooth(unsigned n) {
  const unsigned q = n / 10, u = n % 10;
  if (q >= 1 && q <= 4) return u >= 1 && u <= 8;
  if (q >= 5 && q <= 8) return u >= 1 && u <= 5;
  return false;
}

// The blobs `before` referenced that `after` may no longer reference.
qva_module::manual::common::Dropped left_behind(const qv_case::CaseState& before, const qv_case::CaseState& after) {
  // The result depends on `after` already holding its new crown records, so call this after
  // `store`. Before it, replaced solids would still count as referenced.
  const auto now = after.referenced_blobs();
  qva_module::manual::common::Dropped out;
  for (const auto& b : before.referenced_blobs())
    if (!now.contains(b)) out.push_back(b);
  return out;
}

void store(qv_case::CaseState& next, AlignersState s) {
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
}

}  // namespace

qv_command::CommandResult<qv_case::CaseState> measured(const qv_case::CaseState& state, tt::Which arch,
                                                        const qv_jobs::JobCtx& ctx) {
  // The frames come from the registered command, looked up by name, so this fails if that command
  // is not in the registry. Its report is dropped and the updated case alone is passed on.
  auto frames = find("aligners.teeth.frames");
  if (!frames) return std::unexpected(CommandError::failed("the teeth stage is not available"));
  auto r = frames->execute(state, Value{{"arch", which_text(arch)}}, ctx);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->first);
}

qv_command::CommandResult<Value> report(const rc::ClosedTooth& closed) {
  auto j = qv_json::to_value(closed.info);
  if (!j) return std::unexpected(CommandError::failed(j.error().message()));
  (*j)["vertices"] = closed.vertices.size();
  (*j)["faces"] = closed.faces.size();
  return std::move(*j);
}

// Gives a message with tooth and arch for the two kinds that mean the surface is no proper solid.
// For other kinds the result is empty and the caller words its own error.
std::optional<CommandError> not_solid(const rc::ReconstructError& e, Arch arch) {
  const char* key = nullptr;
  if (e.kind == rc::ReconstructError::Kind::Open) key = "aligners-err-tooth-not-closed";
  if (e.kind == rc::ReconstructError::Kind::Tunnel) key = "aligners-err-tooth-tunnel";
  if (!key) return std::nullopt;
  return CommandError::failed(messages::tr(key, {{"fdi", std::to_string(e.tooth)}, {"arch", messages::arch_word(arch)}}));
}

// Frames are measured first, then the arches are closed in parallel, then the results are written
// one arch after another. The parallel part fills `runs` and leaves `next` and `s` alone, so
// neither needs a lock. An error in either arch returns before `store`, so no half-updated case
// comes out.
qv_module_api::CommandResult<qv_module_api::RunOutput> run_automatic(const qv_case::CaseState& state,
                                                                     const Value& params, const qv_jobs::JobCtx& ctx) {
  loader();
  rc::Params p = rc::Params::defaults();
  if (!params.is_null()) {
    auto r = rc::read_params(params);
    if (!r) return std::unexpected(CommandError::invalid("parameters: " + r.error().message()));
    p = *r;
  }
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  auto m = measured(state, p.arch, ctx);
  if (!m) return std::unexpected(std::move(m.error()));
  qv_case::CaseState next = std::move(*m);
  auto data = qva_module::manual::common::data_of(next);
  if (!data) return std::unexpected(std::move(data.error()));
  AlignersState s = std::move(*data);
  const auto [lo, hi] = auto_::step_fraction(ctx);
  const std::vector<Arch> list = arches_of(p.arch);
  // The arches are closed side by side (their teeth share the pool); the
  // case is updated afterwards in arch order.
  ArchShares shares(ctx, lo, hi, list.size());
  struct Closing {
    qv_command::CommandResult<std::optional<ArchScan>> view = std::optional<ArchScan>{};
    // Stays empty for an arch that was left out or could not be read. The last loop tests `view`
    // before it dereferences this.
    std::optional<rc::ReconstructResult<rc::ClosedTeeth>> closed;
    double seconds = 0.0;
  };
  std::vector<Closing> runs = qv_jobs::par_map(list.size(), 1, [&](size_t i) {
    Closing c;
    c.view = arch_scan(next, s, list[i]);
    return c;
  });
  // An arch left out has its share done from the start.
  for (size_t i = 0; i < list.size(); ++i)
    if (!runs[i].view || !*runs[i].view) shares.set(i, 1.0);
  qv_jobs::par_for(list.size(), 1, [&](size_t i) {
    const Arch a = list[i];
    Closing& c = runs[i];
    if (!c.view || !*c.view) return;
    const ArchScan& v = **c.view;
    rc::LabelledArch in{v.points, v.faces, v.labels, {}};
    for (const auto& [fdi, ax] : axes(s, v, a)) in.axes[fdi] = ax;
    // The time is taken per arch. The arches run side by side, so their seconds overlap and do not
    // add up to the duration of the command.
    const auto t0 = Clock::now();
    auto progress = [&, i](size_t done, size_t total) {
      // 3 of 12 teeth done gives 0.25. The lower bound of 1 avoids dividing by zero when the total
      // is 0.
      shares.set(i, double(done) / double(std::max<size_t>(total, 1)));
    };
    c.closed = rc::run_with_progress(in, p, progress, [&] { return ctx.is_cancelled(); });
    c.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  });
  Value out = Value::object();
  // Errors are looked at here and not in the workers, so with two failing arches the upper one is
  // reported, whichever finished first.
  for (size_t i = 0; i < list.size(); ++i) {
    const Arch a = list[i];
    auto& view = runs[i].view;
    if (!view) return std::unexpected(std::move(view.error()));
    if (!*view) continue;
    const ArchScan& v = **view;
    auto& closed = *runs[i].closed;
    if (!closed) {
      if (closed.error().kind == rc::ReconstructError::Kind::Cancelled) return std::unexpected(CommandError::cancelled());
      if (auto e = not_solid(closed.error(), a)) return std::unexpected(std::move(*e));
      return std::unexpected(CommandError::failed(std::string(name_of(a)) + " arch: " + closed.error().message()));
    }
    if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
    // Crowns of this arch that the new run did not produce are removed, or they would remain from
    // an earlier run. Crowns of the other arch are kept.
    std::erase_if(s.crowns, [&](const auto& c) { return tooth_of(c.first, a) && !closed->contains(c.first); });
    Value teeth = Value::object();
    for (const auto& [fdi, tooth] : *closed) {
      const auto blob = next.blobs.insert(crown_mesh(tooth, v.to_case));
      // The count is capped at the largest 32-bit value before the cast, which would otherwise
      // wrap around to a small number.
      s.record_crown(fdi, blob, uint32_t(std::min<uint64_t>(tooth.info.crown_vertices, 4294967295u)));
      auto rep = report(tooth);
      if (!rep) return std::unexpected(std::move(rep.error()));
      teeth[std::to_string(fdi.get())] = std::move(*rep);
    }
    s.prune_crown_scanned();
    s.record_teeth_basis(role_of(a));
    out[name_of(a)] = Value{{"seconds", runs[i].seconds}, {"teeth", std::move(teeth)}};
  }
  // Reached when each requested arch was skipped. One segmented arch out of two is enough for
  // success.
  if (out.empty()) return std::unexpected(messages::none_segmented());
  store(next, std::move(s));
  // Replaced solids leave the store when nothing references them any more.
  qva_module::manual::common::finish_blobs(next, left_behind(state, next));
  return qv_module_api::RunOutput{std::move(next), std::move(out)};
}

// Replaces the crown of one tooth and leaves the other crown records as they are. The frames are
// measured just when this tooth has none, so an existing frame is used as it stands.
qv_module_api::CommandResult<qv_module_api::RunOutput> run_rebuild_tooth(const qv_case::CaseState& state,
                                                                         const Value& params,
                                                                         const qv_jobs::JobCtx& ctx) {
  loader();
  rc::ToothParams p = rc::ToothParams::defaults();
  if (!params.is_null()) {
    auto r = rc::read_tooth_params(params);
    if (!r) return std::unexpected(CommandError::invalid("parameters: " + r.error().message()));
    p = *r;
  }
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  // Must come before the next line, which dereferences the result of `try_from` without a test.
  if (!valid_tooth(p.fdi)) return std::unexpected(CommandError::invalid(std::to_string(p.fdi) + " is not a tooth number"));
  const qv_case::Fdi fdi = *qv_case::Fdi::try_from(p.fdi);
  const unsigned q = p.fdi / 10;
  const Arch a = (q == 3 || q == 4 || q == 7 || q == 8) ? Arch::Lower : Arch::Upper;
  auto data = qva_module::manual::common::data_of(state);
  if (!data) return std::unexpected(std::move(data.error()));
  qv_case::CaseState next = state;
  if (!data->tooth_frames.contains(fdi)) {
    auto m = measured(state, a == Arch::Upper ? tt::Which::Upper : tt::Which::Lower, ctx);
    if (!m) return std::unexpected(std::move(m.error()));
    next = std::move(*m);
    // The data is read again because the new frames are in `next`; the earlier copy does not have
    // them.
    data = qva_module::manual::common::data_of(next);
    if (!data) return std::unexpected(std::move(data.error()));
  }
  AlignersState s = std::move(*data);
  auto view = arch_scan(next, s, a);
  if (!view) return std::unexpected(std::move(view.error()));
  if (!*view) return std::unexpected(messages::not_segmented(a));
  const ArchScan& v = **view;
  const auto ax = axes(s, v, a);
  const auto it = ax.find(fdi);
  // A frame alone is not enough: `axes` also drops a tooth whose number is on no vertex of the
  // scan.
  if (it == ax.end())
    return std::unexpected(CommandError::invalid(messages::tr("aligners-err-tooth-not-separated", {{"fdi", std::to_string(p.fdi)}})));
  // The map of axes holds this one tooth, although the mesh and labels cover the whole arch.
  rc::LabelledArch in{v.points, v.faces, v.labels, {{fdi, it->second}}};
  auto closed = rc::closed_tooth(in, fdi, it->second, p.params());
  if (!closed) {
    if (closed.error().kind == rc::ReconstructError::Kind::Cancelled) return std::unexpected(CommandError::cancelled());
    if (auto e = not_solid(closed.error(), a)) return std::unexpected(std::move(*e));
    return std::unexpected(CommandError::failed(closed.error().message()));
  }
  // `closed_tooth` gets no cancel callback here, so a cancellation during the closing takes effect
  // at this point, before anything is recorded.
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  const auto blob = next.blobs.insert(crown_mesh(*closed, v.to_case));
  s.record_crown(fdi, blob, uint32_t(std::min<uint64_t>(closed->info.crown_vertices, 4294967295u)));
  auto rep = report(*closed);
  if (!rep) return std::unexpected(std::move(rep.error()));
  store(next, std::move(s));
  // Compares with the case as it came in, so blobs replaced while measuring the frames are
  // considered as well as the old solid.
  qva_module::manual::common::finish_blobs(next, left_behind(state, next));
  return qv_module_api::RunOutput{std::move(next), Value{{"fdi", p.fdi}, {"tooth", std::move(*rep)}}};
}

std::vector<qv_module_api::CommandSpec> specs() {
  return {{"aligners.preparation.reconstruction.automatic", "aligners-cmd-reconstruction-automatic",
           "aligners-cmd-reconstruction-automatic-doc", rc::params_schema, run_automatic},
          {"aligners.preparation.reconstruction.rebuild-tooth", "aligners-cmd-reconstruction-rebuild-tooth",
           "aligners-cmd-reconstruction-rebuild-tooth-doc", rc::tooth_params_schema, run_rebuild_tooth}};
}

}  // namespace qva_module::commands::reconstruct
