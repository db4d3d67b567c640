/*
 * Registers the upper arch against the lower one from bite scans, and corrects an existing bite
 * where the arches penetrate. The two registration commands differ only in the start step that
 * supplies the priors; both then go through run_registration, which builds the models, runs the
 * solver and records a report. The correction works from the two arch models alone and updates the
 * report already stored. In each case the lower arch stays fixed, and occlusion::move_arch turns
 * the computed move into a new case, so the case passed in is never edited. Cancellation is polled
 * between the heavy steps.
 */
#include "qva_module/commands/bite/bite.hpp"

#include <functional>

#include "../planning/strict.hpp"
#include "qv_module_api/schema.hpp"
#include "qva_module/commands/bite/occlusion.hpp"
#include "qva_module/commands/messages.hpp"

namespace qva_module::commands::bite {

namespace {

namespace ab = qva_algo::bite;
using qv_command::CommandError;
using qv_json::Value;
using qv_module_api::schema::Schema;
using qva_algo::anatomy::Arch;
using qva_algo::occlusion::ArchModel;
using qva_model::AlignersState;

// With no properties declared and additional ones refused, the only object this schema accepts is
// an empty one.
Value no_params_schema(std::string_view title, std::string_view description) {
  return Schema::object().title(title).description(description).additional_properties(false).root();
}
Value icp_schema() { return no_params_schema("IcpParams", "Parameters of the automatic registration (none yet)."); }
Value correct_schema() { return no_params_schema("CorrectParams", "Parameters of the correction of the bite (none)."); }
// Each point must be exactly three numbers, while the number of points is not limited here. All
// four lists default to empty, so a caller may leave out the two upper ones.
Value three_points_schema() {
  auto list = [](std::string_view d) {
    return Schema::array(Schema::array(Schema::number()).min_items(3).max_items(3))
        .description(d)
        .default_value(Value::array());
  };
  return Schema::object()
      .title("ThreePointsParams")
      .description(
          "Parameters of the 3-point registration: matching points on the first bite\nscan and on the arches, in case "
          "coordinates (mm), as the scans are now.")
      .property("lower_points",
                list("Points picked on the lower arch (at least 3, far apart: e.g. canine,\npremolar and molar)."))
      .property("bite_points", list("The matching points on the bite scan, in the same order."))
      .property("upper_points", list("Optional: points picked on the upper arch."))
      .property("bite_points_upper", list("The matching points on the bite scan for the upper arch."))
      .additional_properties(false)
      .root();
}

using StartStep = std::function<CommandResult<ab::Priors>(const ab::BiteArch&, const ab::BiteArch&)>;

// Shared body of both registrations. The start step is a callback because the priors can depend on
// the arch frames, which exist only once the models are built here. Every early return hands back
// an error or the one-arch answer, so a run that stops halfway changes nothing in the case.
CommandResult<RunOutput> run_registration(const CaseState& state, const qv_jobs::JobCtx& ctx,
                                          qva_model::BiteMethod method, const StartStep& start) {
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  // A single-arch case is answered as a success with an explanatory result. Asking before the
  // aligners data is read means such a case does not fail for lacking that data.
  if (auto one = occlusion::one_arch(state)) return std::move(*one);
  auto data = occlusion::aligners_data(state);
  if (!data) return std::unexpected(data.error());
  // Working copy: the models are read from it first, then it takes the new report and is finally
  // moved into move_arch.
  AlignersState s = std::move(*data);

  const auto bite_scans = state.case_.scans_of(qv_case::ScanRole::Bite);
  // All names are gathered before any scan is built, because scan_name compares each one with
  // those before it.
  std::vector<std::string> names;
  for (const auto* scan : bite_scans) names.push_back(scan->source_name);
  std::vector<ab::BiteScan> scans;
  // Scans are built in the order of bite_scans. The poses that come back are later paired with the
  // bite scans by position, so this order must not change, and a scan that cannot be loaded ends
  // the run instead of being skipped.
  for (size_t i = 0; i < bite_scans.size(); ++i) {
    auto mesh = state.blobs.require(bite_scans[i]->mesh);
    if (!mesh) return std::unexpected(CommandError::from(mesh.error()));
    std::vector<qva_algo::Vec3> points;
    points.reserve((*mesh)->vertices.size());
    for (const auto& v : (*mesh)->vertices) points.push_back({v[0], v[1], v[2]});
    std::vector<qva_algo::occlusion::Tri> faces;
    faces.reserve((*mesh)->faces.size());
    for (const auto& f : (*mesh)->faces) faces.push_back({f[0], f[1], f[2]});
    auto scan = ab::BiteScan::create(scan_name(names, i), points, faces);
    if (!scan) return std::unexpected(CommandError::invalid(scan.error()));
    scans.push_back(std::move(*scan));
  }
  if (scans.empty())
    return std::unexpected(
        CommandError::invalid("the case has no bite scan: import one or two buccal bite scans"));

  auto lower_model = occlusion::arch_model(state, s, Arch::Lower);
  if (!lower_model) return std::unexpected(lower_model.error());
  auto lower = ab::BiteArch::create(std::move(*lower_model));
  if (!lower) return std::unexpected(CommandError::invalid(lower.error()));
  auto upper_model = occlusion::arch_model(state, s, Arch::Upper);
  if (!upper_model) return std::unexpected(upper_model.error());
  auto upper = ab::BiteArch::create(std::move(*upper_model));
  if (!upper) return std::unexpected(CommandError::invalid(upper.error()));

  // Runs only after both arches are valid, so the callback can rely on their frames.
  auto priors = start(*lower, *upper);
  if (!priors) return std::unexpected(priors.error());
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());

  // The cancel token goes into the solver, so a cancellation can also surface as one of its
  // errors. That kind is mapped back to a cancelled command, and other kinds are reported as
  // failures with their message.
  auto reg = ab::register_bite(*lower, *upper, scans, *priors, &ctx.cancel_token());
  if (!reg) {
    if (reg.error().kind == ab::BiteErrorKind::Cancelled) return std::unexpected(CommandError::cancelled());
    return std::unexpected(CommandError::failed(reg.error().message()));
  }
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());

  // The flag and the report must be set before the state is moved into move_arch, which stores it
  // in the new case.
  s.bite_registered = true;
  s.bite_report = report_of(*reg, method);
  // Serialised before the case is rebuilt, so a conversion error returns without the cost of
  // moving the meshes.
  auto out = qv_json::to_value(*reg);
  if (!out) return std::unexpected(CommandError::failed(out.error().message()));
  // The upper arch takes upper_move and the bite scans take scan_poses, the first pose going to
  // the first bite scan and so on. The lower arch is left alone.
  CaseState next = occlusion::move_arch(state, std::move(s), Arch::Upper, reg->upper_move, reg->scan_poses);
  (*out)["source"] = "bite";
  (*out)["method"] = method == qva_model::BiteMethod::ThreePoints ? "three_points" : "registration";
  (*out)["upper_move"] = occlusion::move_json(reg->upper_move);
  Value moves = Value::array();
  for (const auto& m : reg->scan_poses) moves.push_back(occlusion::move_json(m));
  (*out)["bite_moves"] = std::move(moves);
  return RunOutput{std::move(next), std::move(*out)};
}

std::vector<qva_algo::Vec3> vecs(const std::vector<Point>& v) { return {v.begin(), v.end()}; }

}  // namespace

std::vector<CommandSpec> specs() {
  return {
      {"aligners.occlusion.bite-registration.icp", "aligners-cmd-bite-icp", "aligners-cmd-bite-icp-doc", icp_schema,
       run_icp},
      {"aligners.occlusion.bite-registration.three-points", "aligners-menu-occlusion-bite-registration-three-points",
       "aligners-cmd-bite-three-points-doc", three_points_schema, run_three_points},
      {"aligners.occlusion.bite-correct", "aligners-cmd-bite-correct", "aligners-cmd-bite-correct-doc",
       correct_schema, run_correct},
  };
}

// Tells repeated file names apart by adding the 1-based position to a name that already occurred
// earlier. For the names a, b, a the results are a, b and "a (3)": the number is the place in the
// list, not the count of repeats. The first occurrence stays plain, and an index past the end
// throws through at().
std::string scan_name(const std::vector<std::string>& names, size_t index) {
  const std::string& name = names.at(index);
  for (size_t j = 0; j < index; ++j)
    if (names[j] == name) return name + " (" + std::to_string(index + 1) + ")";
  return name;
}

qva_model::BiteFit fit_of(const ab::FitMetrics& m) {
  qva_model::BiteFit f;
  f.area_mm2 = m.area_mm2;
  f.teeth = m.teeth;
  f.n_teeth = m.n_teeth;
  f.rms_mm = m.rms_mm;
  f.p95_mm = m.p95_mm;
  f.coherence = m.coherence;
  f.bite_fraction = m.bite_fraction;
  f.icp_overlap = m.icp_overlap;
  return f;
}

// Converts the solver's result into the form stored with the case, keeping the lower and upper fit
// of each scan side by side.
qva_model::BiteReport report_of(const ab::Registration& r, qva_model::BiteMethod method) {
  qva_model::BiteRegistration g;
  for (const auto& sr : r.scans) g.scans.push_back({sr.scan, sr.side, fit_of(sr.lower), fit_of(sr.upper)});
  g.agreement_mm = r.agreement_mm;
  g.penetration_mm = r.penetration_mm;
  g.contact_points = r.contact_points;
  g.opening_at_contact_mm = r.opening_at_contact_mm;
  g.facing = r.facing;
  g.reasons = r.reasons;
  // Only the exact text "good" counts as good; any other verdict is stored as to review.
  g.verdict = r.verdict == "good" ? qva_model::BiteVerdict::Good : qva_model::BiteVerdict::ToReview;
  qva_model::BiteReport out;
  out.method = method;
  out.registration = std::move(g);
  // A fresh registration starts with no correction; run_correct updates the report later through
  // apply_correction.
  out.correction_mm = 0.0;
  return out;
}

// Starts from default priors, so neither arch gets an initial placement from the user.
CommandResult<RunOutput> run_icp(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  auto p = planning::strict_params<IcpParams>(params);
  if (!p) return std::unexpected(p.error());
  return run_registration(state, ctx, qva_model::BiteMethod::Registration,
                          [](const ab::BiteArch&, const ab::BiteArch&) -> CommandResult<ab::Priors> {
                            return ab::Priors{};
                          });
}

CommandResult<RunOutput> run_three_points(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  auto p = planning::strict_params<ThreePointsParams>(params);
  if (!p) return std::unexpected(p.error());
  // The lambda holds the parsed parameters by reference. That is sound because run_registration
  // calls it before returning, while p is still alive; it must not be kept for later.
  return run_registration(
      state, ctx, qva_model::BiteMethod::ThreePoints,
      [&](const ab::BiteArch& lower, const ab::BiteArch& upper) -> CommandResult<ab::Priors> {
        ab::Priors priors;
        // The picked pairs and the arch frame give the initial placement. An error here is
        // reported as invalid input, since it comes from the points supplied.
        auto l = ab::kabsch_init(lower.model.frame, vecs(p->lower_points), vecs(p->bite_points));
        if (!l) return std::unexpected(CommandError::invalid(l.error()));
        priors.lower = *l;
        // Upper points are optional, but one filled list is enough to enter this branch. With
        // upper_points given and bite_points_upper empty, the pair still reaches kabsch_init
        // instead of being silently ignored.
        if (!p->upper_points.empty() || !p->bite_points_upper.empty()) {
          auto u = ab::kabsch_init(upper.model.frame, vecs(p->upper_points), vecs(p->bite_points_upper));
          if (!u) return std::unexpected(CommandError::invalid(u.error()));
          priors.upper = *u;
        }
        return priors;
      });
}

// Moves the upper arch to remove penetration, starting from where the arches stand now. It needs
// no bite scan and no earlier registration.
CommandResult<RunOutput> run_correct(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  auto p = planning::strict_params<CorrectParams>(params);
  if (!p) return std::unexpected(p.error());
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  if (auto one = occlusion::one_arch(state)) return std::move(*one);
  auto data = occlusion::aligners_data(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);
  auto lower = occlusion::arch_model(state, s, Arch::Lower);
  if (!lower) return std::unexpected(lower.error());
  auto upper = occlusion::arch_model(state, s, Arch::Upper);
  if (!upper) return std::unexpected(upper.error());
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  auto c = ab::correct_penetration(*lower, *upper);
  if (!c) return std::unexpected(CommandError::invalid(c.error()));
  // Two layers are checked: the outer one says whether the computation worked, the inner one
  // whether there is anything to correct. An empty inner value becomes an error message, so the
  // case is not rewritten for nothing.
  if (!*c) return std::unexpected(messages::invalid("aligners-err-bite-no-penetration"));
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  const ab::Correction& corr = **c;
  // Without a stored report the arch still moves, but the correction is not recorded in the
  // aligners state. With one, the method and registration it came from are kept as the base.
  if (s.bite_report) s.bite_report->apply_correction(corr.opening_mm, corr.penetration_mm, corr.contact_points);
  auto out = qv_json::to_value(corr);
  if (!out) return std::unexpected(CommandError::failed(out.error().message()));
  // The empty list of bite moves leaves the bite scans where they are.
  CaseState next = occlusion::move_arch(state, std::move(s), Arch::Upper, corr.transform, {});
  (*out)["upper_move"] = occlusion::move_json(corr.transform);
  return RunOutput{std::move(next), std::move(*out)};
}

}  // namespace qva_module::commands::bite
