/*
 * Adds, moves or deletes the mark of one tooth and reports which results the edit made invalid.
 * run_seed checks the request, changes a copy of the mark list, passes the marks of the tooth's
 * arch to edit_arch_seeds and stores the edited data in a copy of the case, so a refused request
 * leaves the caller's state as it was. close_marks then adds warnings that do not block the edit.
 * run_delete_seed is a thin entry into the same path.
 */
#include "qva_module/manual/seeds.hpp"

#include <cmath>

#include "params.hpp"
#include "qv_base/numtext.hpp"
#include "qva_algo/manual/scan.hpp"
#include "qva_module/commands/import.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/manual/common.hpp"

namespace qva_module::manual::seeds {

namespace {

using namespace common;
using qv_json::Value;
namespace qm = qva_algo::manual;

std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

}  // namespace

std::vector<std::string> close_marks(const P3& at, std::span<const qva_model::Seed> marks, qv_case::Fdi tooth) {
  std::vector<std::string> out;
  const double w = qva_algo::anatomy::typical_diameters(tooth).first;
  for (const auto& m : marks) {
    if (m.fdi == tooth) continue;
    const double d = std::hypot(at[0] - m.position[0], at[1] - m.position[1], at[2] - m.position[2]);
    if (d < (w + qva_algo::anatomy::typical_diameters(m.fdi).first) * 0.25)
      out.push_back(commands::messages::tr("aligners-warn-seeds-close", {{"a", std::to_string(tooth.get())},
                                                                          {"b", std::to_string(m.fdi.get())},
                                                                          {"mm", one_decimal(d)}}));
  }
  return out;
}

CommandResult<RunOutput> run_seed(const qv_case::CaseState& state, const SeedParams& p, const qv_jobs::JobCtx& ctx) {
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  auto tooth = fdi_of(p.fdi);
  if (!tooth) return std::unexpected(tooth.error());
  const Arch arch = arch_of_tooth(p.fdi);
  // An arch without a scan passes this check, so a mark can be placed by its coordinates alone;
  // the scan has to be settled only if there is one.
  if (const qv_case::Scan* scan = state.case_.scan(role_of(arch)))
    if (auto ok = commands::import::require_settled(*scan); !ok) return std::unexpected(ok.error());
  auto data = data_of(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);
  const std::string n = std::to_string(p.fdi);
  auto mark = std::find_if(s.seeds.begin(), s.seeds.end(), [&](const auto& sd) { return sd.fdi == *tooth; });
  const bool has = mark != s.seeds.end();
  std::vector<qva_model::Seed> list = s.seeds;
  // Carries the position of the mark over into the copied list, since an iterator of s.seeds may
  // not be used on list. Without a mark it equals list.end(), so it may be erased or written
  // through only after the has checks below.
  auto entry = list.begin() + (mark - s.seeds.begin());
  std::optional<P3> placed;
  if (p.op == SeedOp::Delete) {
    if (!has) return std::unexpected(commands::messages::invalid("aligners-err-tooth-no-mark", {{"fdi", n}}));
    list.erase(entry);
  } else {
    if (!p.position) return std::unexpected(invalid("position is required to add or move a tooth mark"));
    auto at = point((*p.position)[0], (*p.position)[1], (*p.position)[2]);
    if (!at) return std::unexpected(at.error());
    if (p.op == SeedOp::Move && !has)
      return std::unexpected(commands::messages::invalid("aligners-err-tooth-no-mark", {{"fdi", n}}));
    if (p.op == SeedOp::Add && has)
      return std::unexpected(commands::messages::invalid("aligners-err-tooth-has-mark", {{"fdi", n}}));
    // Applies to a move as well as to an add: a tooth cannot be placed while it is listed as
    // missing.
    if (s.missing.contains(*tooth))
      return std::unexpected(invalid("tooth " + n + " is marked missing: mark it present first"));
    placed = *at;
    if (p.snap_to_scan) {
      auto al = arch_labels(state, s, arch);
      if (!al) return std::unexpected(al.error());
      const auto points = al->vertices();
      auto scan = qm::Scan::make(points, al->mesh->faces);
      if (!scan) return std::unexpected(invalid(scan.error().text));
      // Snapping replaces the given position by the nearest vertex. If nearest finds none, the
      // given position stays.
      if (auto v = scan->nearest(*placed)) placed = points[*v];
    }
    if (p.op == SeedOp::Move) entry->position = *placed;
    else list.push_back({*tooth, *placed});
  }
  // edit_arch_seeds receives the complete mark list of the arch, not just the change, so the
  // untouched marks of this arch have to be in it. Marks of the other arch are filtered out.
  std::vector<qva_model::Seed> in_arch;
  for (const auto& sd : list)
    if (arch_of_tooth(sd.fdi.get()) == arch) in_arch.push_back(sd);
  const qva_model::Names names = s.edit_arch_seeds(role_of(arch), in_arch);
  Value invalidated = Value::array();
  bool outdated = false;
  for (auto name : names) {
    invalidated.push_back(std::string(name));
    outdated = outdated || name == "labels";
  }
  Value warnings = Value::array();
  // Uses the final position, after any snapping, and compares it with marks of the same arch. A
  // delete leaves placed empty and so gives no warnings.
  if (placed)
    for (auto& w : close_marks(*placed, in_arch, *tooth)) warnings.push_back(std::move(w));
  qv_case::CaseState next = state;
  finish(next, std::move(s), {});
  Value out = Value::object();
  out["op"] = qv_json::text_of(p.op);
  out["fdi"] = p.fdi;
  out["arch"] = english(arch);
  // Null after a delete; otherwise the stored position, which can differ from the requested one
  // when snapping is on.
  out["position"] = placed ? Value::array({(*placed)[0], (*placed)[1], (*placed)[2]}) : Value();
  out["seeds_in_arch"] = in_arch.size();
  out["segmentation_outdated"] = outdated;
  out["invalidated"] = std::move(invalidated);
  out["warnings"] = std::move(warnings);
  return RunOutput{std::move(next), std::move(out)};
}

CommandResult<RunOutput> run_delete_seed(const qv_case::CaseState& state, uint8_t fdi, const qv_jobs::JobCtx& ctx) {
  // The delete branch reads neither the position nor the snap flag, so both are passed as empty
  // values.
  return run_seed(state, SeedParams{SeedOp::Delete, fdi, std::nullopt, false}, ctx);
}

// position is nullable here because a delete needs none; that an add or a move must have one is
// enforced in run_seed.
Value seed_schema() {
  using params::Schema;
  return Schema::object()
      .title("SeedParams")
      .description("Parameters of the seed edit.")
      .property("op", Schema::ref("SeedOp").description("`add` (default), `move` or `delete`.").default_value("add"))
      .property("fdi", params::tooth().description("Tooth number (FDI) (required).").default_value(0))
      .property("position", params::point3()
                                .nullable()
                                .description("Position in case coordinates (mm); required to add or move.")
                                .default_value(Value()))
      .property("snap_to_scan", Schema::boolean()
                                    .description("Put the seed on the nearest vertex of the scan (default false).")
                                    .default_value(false))
      .additional_properties(false)
      .define("SeedOp", Schema::choice("What to do with the seed.", {{"add", "Put a new seed (the tooth has none)."},
                                                                     {"move", "Move the seed of the tooth."},
                                                                     {"delete", "Remove the seed of the tooth."}}))
      .root();
}

Value delete_seed_schema() {
  using params::Schema;
  return Schema::object()
      .title("DeleteSeedParams")
      .description("Parameters of delete-seed.")
      .property("fdi", params::tooth()
                           .description("Number (FDI) of the tooth whose mark is removed (required); its arch\n"
                                        "follows from the number.")
                           .default_value(0))
      .additional_properties(false)
      .root();
}

}  // namespace qva_module::manual::seeds
