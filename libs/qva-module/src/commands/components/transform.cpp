/*
 * Moves, turns or scales one component of the case: a scan, the gingiva or a tooth. run_transform
 * checks which parameters fit together and hands over to move_scan or transform_tooth, and prune
 * then tidies the component edits of the result. Meshes in the case already contain the earlier
 * edits, while the module state keeps the total of each. A request is therefore first turned into
 * a new total, and only the difference to the old one is applied to the mesh. All changes go into
 * a copy of the case.
 */
#include <cmath>

#include "../../manual/params.hpp"
#include "qva_algo/rotation.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_module/commands/bite/occlusion.hpp"
#include "qva_module/commands/components.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/manual/common.hpp"

namespace qva_module::commands::components {

namespace {

using namespace qva_module::manual::common;
using qv_json::Value;

// The pointer leads into the given state and is valid only as long as that state lives.
CommandResult<const qv_case::Scan*> arch_scan(const qv_case::CaseState& state, Arch arch) {
  const qv_case::Scan* scan = state.case_.scan(role_of(arch));
  if (!scan) return std::unexpected(messages::no_scan(arch));
  return scan;
}

std::string_view role_name(qv_case::ScanRole r) {
  return r == qv_case::ScanRole::Upper ? "upper" : r == qv_case::ScanRole::Lower ? "lower" : "bite";
}

// Serves scans and gingiva alike; `name` only changes the report. A bite scan has just its own
// mesh moved, while the scan of a jaw takes its whole arch along through move_arch.
CommandResult<RunOutput> move_scan(const qv_case::CaseState& state, const qv_case::Scan& scan, std::string_view name,
                                   const std::optional<Pose>& move, bool absolute, bool reset) {
  const std::string id = scan.id.to_string();
  auto data = data_of(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);
  const Pose current = s.components.scan_move(id);
  const Pose total = Plan::make(current, move, absolute, reset).after;
  // The mesh already carries `current`, so only the rest is applied. With 2 mm stored along an
  // axis, an absolute move to 5 mm gives a delta of 3 mm; a relative move of 5 mm gives a total of
  // 7 and a delta of 5. The operand order matters once rotations are involved: total is delta
  // applied after current.
  const Pose delta = total.compose(current.inverse());
  s.components.set_scan_move(id, total);
  qv_case::CaseState next = state;
  Value arch;
  if (scan.role == qv_case::ScanRole::Bite) {
    qv_case::Scan* mine = nullptr;
    // `scan` belongs to the constant input, so its counterpart in the copy is looked up by id
    // before it is changed.
    for (auto& sc : next.case_.scans)
      if (sc.id == scan.id) mine = &sc;
    if (!mine) return std::unexpected(invalid("the case has no scan " + id));
    auto mesh = next.blobs.require(mine->mesh);
    if (!mesh) return std::unexpected(CommandError::from(std::move(mesh.error())));
    // Kept because mine->mesh is overwritten next, while the bookkeeping and the clean-up below
    // still need the old reference.
    const qv_case::BlobRef old = mine->mesh;
    mine->mesh = next.blobs.insert(occlusion::moved_mesh(**mesh, delta.to_mat4()));
    qva_model::scan_moved(s.scan_bases, old, mine->mesh);
    // Collected after the mesh was replaced, so the list names the new blob and no longer counts
    // this scan as a user of the old one.
    std::vector<qv_case::BlobRef> meshes;
    for (const auto& sc : next.case_.scans) meshes.push_back(sc.mesh);
    qva_model::prune_scan_bases(s.scan_bases, meshes);
    finish(next, std::move(s), {old});
  } else {
    const Arch a = scan.role == qv_case::ScanRole::Upper ? Arch::Upper : Arch::Lower;
    // Replaces the copy made above. The new total is already in s, so it has to be set before s is
    // handed over.
    next = occlusion::move_arch(state, std::move(s), a, delta.to_mat4(), {});
    arch = std::string(english(a));
  }
  // `move` reports the motion actually applied, which for a reset is the inverse of the earlier
  // total. `arch` stays null for a bite scan.
  Value out{{"component", std::string(name)},
            {"arch", std::move(arch)},
            {"scan_id", id},
            {"role", std::string(role_name(scan.role))},
            {"move", pose_json(delta)},
            {"total", pose_json(total)}};
  return RunOutput{std::move(next), std::move(out)};
}

// Applies the pose first and the scale second, each only if asked for. Without a stage the final
// position is changed.
CommandResult<RunOutput> transform_tooth(const qv_case::CaseState& state, const TransformParams& p,
                                         const std::optional<Pose>& move, const qv_jobs::JobCtx& ctx) {
  if (!p.fdi) return std::unexpected(invalid("give the tooth number: fdi"));
  auto tooth = fdi_of(*p.fdi);
  if (!tooth) return std::unexpected(tooth.error());
  if (p.stage && *p.stage == 0)
    return std::unexpected(
        invalid("stage 0 is the initial position: give an aligner (1 or more), or no stage for the final position"));
  auto data = data_of(state);
  if (!data) return std::unexpected(data.error());
  const std::string n = std::to_string(*p.fdi);
  const double v = data->tooth_scale(*tooth);
  std::optional<double> total;
  // A scale multiplies the present size unless absolute or reset starts from the built size. At a
  // present 1.2, a scale of 1.1 gives a total of 1.32, or 1.1 with absolute. A reset alone gives
  // 1.
  if (p.scale) total = *p.scale * (p.absolute || p.reset ? 1.0 : v);
  else if (p.reset) total = 1.0;
  if (total) {
    // The limits apply to the total, not to the step: 1.5 on a present 1.5 makes 2.25 and is
    // refused. Without a crown, an explicit scale is an error, but a plain reset just skips the
    // scaling and can still reset the pose.
    if (data->crowns.contains(*tooth)) {
      if (!std::isfinite(*total) || *total < 0.5 || *total > 2.0)
        return std::unexpected(
            messages::invalid("aligners-err-tooth-scale-range", {{"fdi", n}, {"min", "0.5"}, {"max", "2"}}));
    } else if (p.scale) {
      return std::unexpected(messages::invalid("aligners-err-tooth-not-built", {{"fdi", n}}));
    } else {
      total.reset();
    }
  }
  Value out{{"component", "tooth"}, {"fdi", *p.fdi}, {"stage", p.stage ? Value(*p.stage) : Value()}};
  qv_case::CaseState next = state;
  // Only a change of pose needs the measured frame, so a tooth without one can still be scaled.
  if (move || p.reset) {
    auto frame = data->tooth_frames.find(*tooth);
    if (frame == data->tooth_frames.end())
      return std::unexpected(messages::invalid("aligners-err-tooth-not-measured", {{"fdi", n}}));
    const Pose r = qva_algo::teeth::rest_pose(frame->second);
    const Pose c = pose_in(*data, p.stage, *tooth);
    // Poses are stored relative to the rest pose r, while the request is in case coordinates. The
    // stored pose c becomes r c r⁻¹, the plan is made there, and the next line goes back with the
    // reverse conjugation. An identity stays an identity, so a reset stores no motion.
    const Plan plan = Plan::make(r.compose(c).compose(r.inverse()), move, p.absolute, p.reset);
    const Pose stored = r.inverse().compose(plan.after).compose(r);
    qva_module::manual::adjust::AdjustParams a;
    a.fdi = *p.fdi;
    a.stage = p.stage;
    a.delta = qva_module::manual::adjust::PoseDelta{stored.t, stored.q};
    // The plan has already worked in `absolute` and `reset`, so run_adjust gets the finished pose
    // and must not add it to the present one.
    a.absolute = true;
    auto adj = qva_module::manual::adjust::run_adjust(next, a, ctx);
    if (!adj) return std::unexpected(adj.error());
    next = std::move(adj->first);
    out["total"] = pose_json(plan.after);
    out["plan"] = std::move(adj->second);
  }
  if (total) {
    // Read again from `next`, as the adjustment above may have changed the module state. Going on
    // with `data` would write the old poses back.
    auto now = data_of(next);
    if (!now) return std::unexpected(now.error());
    AlignersState s = std::move(*now);
    Dropped dropped;
    // The crown mesh already has the present scale, so only the missing factor is applied: from
    // 1.2 to a total of 1.32 that is 1.1. A factor of practically 1 leaves the mesh blob alone.
    const double ratio = *total / v;
    if (std::abs(ratio - 1.0) > 1e-12) {
      const qv_case::BlobRef old = s.crowns.at(*tooth);
      auto mesh = next.blobs.require(old);
      if (!mesh) return std::unexpected(CommandError::from(std::move(mesh.error())));
      const qv_case::BlobRef fresh = next.blobs.insert(scaled_about_centre(**mesh, ratio));
      s.crowns[*tooth] = fresh;
      s.crown_replaced(old, fresh);
      dropped.push_back(old);
    }
    // The built size is recorded by having no entry. Otherwise the total is stored with the crown
    // it belongs to, and s.crowns must already hold the new mesh at this point.
    if (std::abs(*total - 1.0) <= 1e-9) s.components.tooth_scales.erase(*tooth);
    else s.components.tooth_scales.insert_or_assign(*tooth, qva_model::ToothScale{*total, s.crowns.at(*tooth)});
    // Tells the caller that planned poses exist for the resized tooth; nothing is recomputed here.
    bool outdated = s.setup.poses.contains(*tooth);
    for (const auto& st : s.stages) outdated = outdated || st.poses.contains(*tooth);
    finish(next, std::move(s), dropped);
    out["scale"] = *total;
    out["setup_outdated"] = outdated;
  }
  return RunOutput{std::move(next), std::move(out)};
}

CommandResult<void> prune(qv_case::CaseState& next) {
  auto data = data_of(next);
  if (!data) return std::unexpected(data.error());
  // The views below point into these strings, so the list has to be complete before they are made
  // and must outlive them.
  std::vector<std::string> ids;
  for (const auto& sc : next.case_.scans) ids.push_back(sc.id.to_string());
  const std::vector<std::string_view> views(ids.begin(), ids.end());
  // The state is written back only if something was actually removed.
  if (data->prune_component_edits(views)) finish(next, std::move(*data), {});
  return {};
}

}  // namespace

// The move is applied after the base, which is the present pose, or identity with `absolute` or
// `reset`. From 2 mm, a move of 5 mm ends at 7 mm, or at 5 mm with either flag. No move together
// with `absolute` would mean identity, but the callers come here only with a move or a reset.
Plan Plan::make(const Pose& before, const std::optional<Pose>& move, bool absolute, bool reset) {
  const Pose base = absolute || reset ? Pose::identity() : before;
  return {before, move ? move->compose(base) : base};
}

// Gives the motion twice: in degrees for reading, and under `pose` in the `t` and `q` form that
// the `move` parameter takes.
Value pose_json(const Pose& p) {
  return Value{{"translation_mm", Value::array({p.t[0], p.t[1], p.t[2]})},
               {"rotation_deg", qva_algo::rotation::degrees(p.q)},
               {"pose", Value{{"t", Value::array({p.t[0], p.t[1], p.t[2]})},
                              {"q", Value::array({p.q[0], p.q[1], p.q[2], p.q[3]})}}}};
}

// The centre is the fixed point: with the centre at 10 and a factor of 1.5, a coordinate of 12
// goes to 13. It is taken from the unscaled vertices, and the sum runs in double before it is
// narrowed to float.
qv_mesh::TriMesh scaled_about_centre(const qv_mesh::TriMesh& mesh, double factor) {
  qv_mesh::TriMesh out = mesh;
  const auto c = qva_model::tooth_centre(mesh.vertices);
  for (auto& v : out.vertices)
    for (int i = 0; i < 3; ++i) v[i] = float(c[i] + (double(v[i]) - c[i]) * factor);
  return out;
}

CommandResult<RunOutput> run_transform(const qv_case::CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  auto p = qva_module::manual::params::read<TransformParams>(params);
  if (!p) return std::unexpected(p.error());
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  if (!p->component) return std::unexpected(invalid("give the component: tooth, gingiva or scan"));
  std::optional<Pose> move;
  if (p->move) {
    auto m = p->move->pose();
    if (!m) return std::unexpected(m.error());
    move = *m;
  }
  // Parameters that only suit a tooth are refused for other components, so that a request is not
  // half carried out without notice.
  if (*p->component != Kind::Tooth) {
    if (p->scale) return std::unexpected(messages::invalid("aligners-err-scale-tooth-only"));
    if (p->stage) return std::unexpected(invalid("stage applies to a tooth only"));
  }
  // `absolute` alone does not count as a change, since it only says how move and scale are read.
  if (!p->move && !p->scale && !p->reset) return std::unexpected(invalid("no change given: set move, scale or reset"));
  CommandResult<RunOutput> r = std::unexpected(CommandError::cancelled());
  switch (*p->component) {
    // The gingiva has no move of its own: the scan of its arch is moved, and both share one stored
    // total.
    case Kind::Gingiva: {
      if (!p->arch) return std::unexpected(invalid("give the arch of the gingiva: upper or lower"));
      auto data = data_of(state);
      if (!data) return std::unexpected(data.error());
      if (!data->gingiva.contains(role_of(*p->arch)))
        return std::unexpected(invalid("the " + messages::arch_word(*p->arch) + " arch has no gingiva: build the 3D teeth first"));
      auto scan = arch_scan(state, *p->arch);
      if (!scan) return std::unexpected(scan.error());
      r = move_scan(state, **scan, "gingiva", move, p->absolute, p->reset);
      break;
    }
    case Kind::Scan: {
      const qv_case::Scan* scan = nullptr;
      // An id takes precedence over `arch` and is the way to reach a bite scan, as `arch` names
      // only the two jaws.
      if (p->scan_id) {
        for (const auto& sc : state.case_.scans)
          if (sc.id.to_string() == *p->scan_id) {
            scan = &sc;
            break;
          }
        if (!scan) return std::unexpected(invalid("the case has no scan " + *p->scan_id));
      } else {
        if (!p->arch) return std::unexpected(invalid("give the arch or the scan_id of the scan"));
        auto s = arch_scan(state, *p->arch);
        if (!s) return std::unexpected(s.error());
        scan = *s;
      }
      r = move_scan(state, *scan, "scan", move, p->absolute, p->reset);
      break;
    }
    case Kind::Tooth: r = transform_tooth(state, *p, move, ctx); break;
  }
  if (!r) return r;
  // Runs on the result, so the edits are compared with the scans the new case really has.
  if (auto ok = prune(r->first); !ok) return std::unexpected(ok.error());
  return r;
}

Value transform_schema() {
  using qva_module::manual::params::Schema;
  // The limits of `scale` appear only in its description; transform_tooth enforces them, as they
  // depend on the present size.
  Value v = qva_module::manual::params::with_arch(
      Schema::object()
          .title("TransformParams")
          .description("Parameters of the move, turn or scale of a component.")
          .property("component", Schema::ref("Kind").nullable().description("What to change (required): `tooth`, `gingiva` or `scan`."))
          .property("fdi", qva_module::manual::params::tooth().nullable().description("Tooth number (FDI), for a tooth.").default_value(Value()))
          .property("arch", qva_module::manual::params::arch_ref("The arch (`upper` or `lower`), for the gingiva or the scan of an arch."))
          .property("scan_id", Schema::string()
                                   .nullable()
                                   .description("Id of a scan as the case lists it (any scan, a bite scan included),\n"
                                                "instead of `arch`.")
                                   .default_value(Value()))
          .property("stage", Schema::integer<uint32_t>()
                                 .nullable()
                                 .description("For a tooth: the aligner (1 or more) whose pose changes; absent: the\n"
                                              "final position.")
                                 .default_value(Value()))
          .property("move", Schema::ref("PoseDelta")
                                .nullable()
                                .description("Rigid move in case coordinates: `t` in mm and `q` a unit quaternion\n"
                                             "`[x, y, z, w]`, applied after what the component already has."))
          .property("scale", Schema::number()
                                 .nullable()
                                 .description("For a tooth: size factor about its centre, on the size it has now;\n"
                                              "the total stays between 0.5 and 2 times the size it was built with.")
                                 .default_value(Value()))
          .property("absolute", Schema::boolean()
                                    .description("`move` and `scale` say where the component ends up from where it\n"
                                                 "started (the rest position of a tooth, a scan as imported, the built\n"
                                                 "size), not a change of where it is.")
                                    .default_value(false))
          .property("reset", Schema::boolean()
                                 .description("Back to where the component started first (no move, the built size).")
                                 .default_value(false))
          .additional_properties(false)
          .define("Kind", Schema::choice("The kind of component.", {{"tooth", "A tooth (give `fdi`)."},
                                                                    {"gingiva", "The gingiva of an arch (give `arch`)."},
                                                                    {"scan", "A scan (give `arch`, or `scan_id`)."}}))
          .root());
  // `move` refers to this definition by name. It comes from the adjust command, so it is added
  // once the schema is built, and the reference would lead nowhere without it.
  v["$defs"]["PoseDelta"] = qva_module::manual::adjust::pose_delta_schema();
  return v;
}

std::vector<qv_module_api::CommandSpec> specs() {
  return {{"aligners.components.transform", "aligners-cmd-components-transform", "aligners-cmd-components-transform-doc",
           transform_schema, run_transform}};
}

}  // namespace qva_module::commands::components
