/*
 * Runs the aligner output commands: the plain export, the full package with its report, a print
 * check of the meshes and a folder manifest. The handlers parse their parameters first and return
 * the case unchanged beside a JSON result; all but the manifest then load the aligners data and
 * prepare the arches. The export and the package also fill calendar values from the case settings
 * before they run. Cancellation is tested between the costly steps, while errors from the lower
 * layers are turned into command errors on the way out.
 */
#include "qva_module/commands/export/commands.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>

#include "qv_base/version.hpp"
#include "qv_i18n/i18n.hpp"
#include "qv_raster/case.hpp"
#include "qva_algo/export/manifest.hpp"
#include "qva_algo/export/plain.hpp"
#include "qva_algo/printcheck/check.hpp"
#include "qva_algo/schedule/calendar.hpp"
#include "qva_algo/schedule/date.hpp"
#include "qva_module/commands/auto/auto.hpp"
#include "qva_module/commands/export/documents.hpp"
#include "qva_module/commands/export/params.hpp"
#include "qva_module/commands/export/prepare.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/planning/staging.hpp"

namespace qva_module::commands::export_ {

namespace {

namespace fs = std::filesystem;
namespace manifest = qva_algo::export_::manifest;
namespace pc = qva_algo::printcheck;
using qv_command::CommandError;
using qv_json::Value;
using qva_algo::export_::Lang;

// An empty string counts as blank, as the loop never runs. The cast matters because isspace is
// undefined for negative values, which a plain char can hold for bytes above 127.
bool blank(std::string_view s) {
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

// Any interface language other than Italian falls back to English.
Lang current_lang() { return qv_i18n::current() == qv_i18n::Lang::It ? Lang::It : Lang::En; }

// Moves the parsed value out, or turns a parse failure into an invalid-parameters error, so
// handlers can return it directly.
template <class R>
CommandResult<R> read_or_invalid(qv_json::Result<R> r) {
  if (!r) return std::unexpected(CommandError::invalid("parameters: " + r.error().message()));
  return std::move(*r);
}

// Start date, days of wear and policy of the calendar: the parameters'
// when given, else the case's; the days are range-checked either way.
template <class P>
CommandResult<void> calendar_defaults(P& p, const qva_model::Settings& settings) {
  // The parameters are completed in place, so the code that runs afterwards finds each optional of
  // the calendar resolved as far as the case allows. A failed day check returns before the policy
  // is filled.
  if (!p.start_date) p.start_date = settings.start_date;
  auto days = staging::check_interval_days(p.interval_days.value_or(settings.interval_days));
  if (!days) return std::unexpected(days.error());
  p.interval_days = *days;
  if (!p.policy) p.policy = settings.interval_policy;
  return {};
}

// Serialises a report and adds the segmentation doubts, so export and package results carry the
// same two extra keys.
template <class R>
CommandResult<Value> output_of(const R& report, const qva_model::AlignersState& s) {
  auto v = qv_json::to_value(report);
  if (!v) return std::unexpected(CommandError::failed(v.error().message()));
  return with_doubts(std::move(*v), s);
}

// The span of the job's bar this command may fill, fixed on the calling
// thread: the package reports from its workers.
struct Bar {
  float lo = 0.0f;
  float hi = 1.0f;
};

}  // namespace

// Adds the doubts and their warning texts under fixed keys, overwriting values already stored
// there. Output that is not a JSON object is handed back untouched, since it has no keys to add
// to.
Value with_doubts(Value output, const qva_model::AlignersState& s) {
  if (!output.is_object()) return output;
  auto [doubts, warnings] = messages::segmentation_doubts(s);
  output["segmentation_doubts"] = std::move(doubts);
  Value w = Value::array();
  for (auto& t : warnings) w.push_back(std::move(t));
  output["warnings"] = std::move(w);
  return output;
}

package::Renders render_views(const CaseState& state, const qva_model::AlignersState& s) {
  using qv_case::ScanRole;
  package::Renders out;
  // Gives no image both when the case has nothing to draw for these roles and when rendering
  // fails, so a missing picture never stops the report.
  auto image = [&](std::vector<ScanRole> roles, qv_raster::View view) -> std::optional<std::vector<uint8_t>> {
    const auto items = qv_raster::case_render::case_items(state, s.labels, roles);
    if (items.empty()) return std::nullopt;
    qv_raster::RenderRequest r;
    // The roles are moved only here, after case_items has read them.
    r.visible = std::move(roles);
    r.auto_view = false;
    r.options.width = 640;
    r.options.height = 480;
    r.options.supersample = 1;
    r.options.margin = 0.05f;
    r.options.background = {0.11f, 0.12f, 0.14f, 1.0f};
    r.options.ambient = 0.25f;
    r.options.view = view;
    auto png = r.render_case_png(state, s.labels);
    if (!png) return std::nullopt;
    return std::move(*png);
  };
  const bool upper = state.case_.scan(ScanRole::Upper) != nullptr;
  // One picture goes out under the name "occlusal": the upper arch if it has a scan, otherwise the
  // lower one seen with its own view. A case with both arches therefore shows the upper.
  if (auto o = upper ? image({ScanRole::Upper}, qv_raster::View::Occlusal)
                     : image({ScanRole::Lower}, qv_raster::View::OcclusalLower))
    out.images.emplace_back("occlusal", std::move(*o));
  if (auto f = image({ScanRole::Upper, ScanRole::Lower}, qv_raster::View::Frontal))
    out.images.emplace_back("frontal", std::move(*f));
  return out;
}

// Checks what can fail cheaply, such as missing stages, a blank directory or a bad wear interval,
// before preparing the arches.
CommandResult<RunOutput> run_export(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  auto p = read_or_invalid(qva_algo::export_::read_params(params));
  if (!p) return std::unexpected(p.error());
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  auto s = staging::aligners_data(state);
  if (!s) return std::unexpected(s.error());
  if (s->stages.empty()) return std::unexpected(messages::invalid("aligners-err-no-aligners"));
  if (blank(p->dir)) return std::unexpected(CommandError::invalid("dir: the target directory is required"));
  if (auto d = calendar_defaults(*p, s->settings); !d) return std::unexpected(d.error());
  auto arches = prepare(state, *s);
  if (!arches) return std::unexpected(arches.error());
  const qva_algo::export_::ExportInput in = input(*arches, *s);
  // The last point where a cancel takes effect: the export call below is given neither the token
  // nor the job context.
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  const auto att = attachments(*s);
  auto report = qva_algo::export_::run(in, *p, att);
  if (!report) return std::unexpected(export_error(report.error()));
  auto out = output_of(*report, *s);
  if (!out) return std::unexpected(out.error());
  return RunOutput{state, std::move(*out)};
}

// Runs with a default environment; run_report_in lets the caller supply its own.
CommandResult<RunOutput> run_report(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  return run_report_in(state, params, ctx, qva_algo::export_::Env{});
}

// Builds the package in the order its inputs depend on each other: calendar defaults, then the
// prepared arches as export input, then the mesh choice, then the provider that serves the meshes.
// The case facts gathered in info go along with them.
CommandResult<RunOutput> run_report_in(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx,
                                       const qva_algo::export_::Env& env) {
  auto p = read_or_invalid(package::read_full_params(params));
  if (!p) return std::unexpected(p.error());
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  auto s = staging::aligners_data(state);
  if (!s) return std::unexpected(s.error());
  if (blank(p->dir)) return std::unexpected(CommandError::invalid("dir: the target directory is required"));
  auto arches = prepare(state, *s);
  if (!arches) return std::unexpected(arches.error());
  if (auto d = calendar_defaults(*p, s->settings); !d) return std::unexpected(d.error());
  const qva_algo::export_::ExportInput in = input(*arches, *s);
  auto choice = report_choice(*p, *s, in, ctx.cancel_token());
  if (!choice) return std::unexpected(choice.error());
  package::CaseInfo info;
  // Rendering is skipped unless a report is written and is meant to embed the pictures.
  if (p->report && p->embed_renders) info.renders = render_views(state, *s);
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  info.attachments = attachments(*s);
  auto provided = mesh_provider(state, *s, in, *choice);
  if (!provided) return std::unexpected(provided.error());
  // The doubts about the segmentation come first, followed by the notes the provider setup raised.
  info.notes = doubt_notes(*s);
  for (const auto& n : provided->notes) info.notes.push_back(n);
  info.patient_code = state.case_.patient_code;
  // Only a pointer is stored, so s must stay alive and in place until the package run has
  // returned.
  info.state = &*s;
  info.meshes = provided->meshes;

  const auto [lo, hi] = auto_::step_fraction(ctx);
  const Bar bar{lo, hi};
  const ReportDocuments docs;
  // The package reports progress from 0 to 1, which is clamped and mapped onto this job's span:
  // with lo 0.5 and hi 0.75, a report of 0.5 sets the bar to 0.625. Both lambdas refer to ctx,
  // which outlives the call. Cancellation is polled through the first one.
  auto report = package::run_cancellable(
      in, info, *provided->provider, docs, *p, [&ctx] { return ctx.is_cancelled(); },
      [&ctx, bar](float f) { ctx.set_fraction(bar.lo + std::clamp(f, 0.0f, 1.0f) * (bar.hi - bar.lo)); }, env);
  if (!report) return std::unexpected(export_error(report.error()));
  auto out = output_of(*report, *s);
  if (!out) return std::unexpected(out.error());
  return RunOutput{state, std::move(*out)};
}

// Checks the model and the aligner of each requested stage on each arch and lists one entry per
// mesh. A mesh with problems is a normal result with ok false; only a failure to produce a mesh
// ends the command.
CommandResult<RunOutput> run_print_check(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  auto p = read_print_check_params(params);
  if (!p) return std::unexpected(p.error());
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  auto s = staging::aligners_data(state);
  if (!s) return std::unexpected(s.error());
  auto arches = prepare(state, *s);
  if (!arches) return std::unexpected(arches.error());
  const qva_algo::export_::ExportInput in = input(*arches, *s);

  MeshChoice choice;
  choice.voxel_mm = p->voxel_mm;
  choice.cancel = ctx.cancel_token();
  choice.date = qva_algo::schedule::Date::today();
  choice.stamp = false;
  choice.shells = p->shells;
  // A quality given in the parameters wins over the one in the case settings.
  choice.quality = p->quality.value_or(s->settings.quality);
  auto provided = mesh_provider(state, *s, in, choice);
  if (!provided) return std::unexpected(provided.error());
  const qva_algo::export_::MeshProvider& provider = *provided->provider;
  const Lang lang = current_lang();

  Value files = Value::array();
  uint64_t passed = 0;
  for (const auto& a : *arches) {
    // Counted per arch, so the two arches can end at different stages.
    const uint32_t last = qva_algo::schedule::active_stages(a.arch, s->stages);
    for (uint32_t stage : stages_to_check(p->stages, last)) {
      for (const bool aligner : {false, true}) {
        if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
        // Stage 0 has a model but no aligner. Checking stages 0, 1 and 2 of one arch thus gives at
        // most five entries: three models and two aligners.
        if (aligner && stage == 0) continue;
        auto mesh = aligner ? provider.aligner(a.arch, stage) : provider.model(a.arch, stage);
        if (!mesh) return std::unexpected(export_error(mesh.error()));
        // The provider can succeed and still have no mesh for this stage; it is passed over and
        // not counted as checked.
        if (!*mesh) continue;
        pc::CheckOptions o;
        o.self_intersections = p->self_intersections;
        // The thickness limit applies to aligners only; models are checked without one.
        o.min_thickness_mm = aligner ? p->min_thickness_mm : std::nullopt;
        o.build_plate_mm = p->build_plate_mm;
        // The same genus limit that check_options sets for the package, so both commands judge a
        // mesh alike on this point.
        o.max_genus = 0;
        o.thickness_samples = 20000;
        pc::PrintCheck check = pc::check(**mesh, o);
        // Reach is added before ok and the problem texts are read, because add_reach works on the
        // check itself and both are taken from it afterwards. An aligner without reach data keeps
        // its plain check.
        if (aligner)
          if (auto r = provider.reach(a.arch, stage)) {
            pc::Reach reach;
            reach.n_far = r->n_far;
            pc::add_reach(check, std::move(reach));
          }
        passed += check.ok ? 1 : 0;
        Value problems = Value::array();
        for (auto& t : check.problem_texts(lang)) problems.push_back(std::move(t));
        files.push_back({{"arch", a.arch == qva_algo::anatomy::Arch::Upper ? "upper" : "lower"},
                         {"check", pc::to_json(check)},
                         {"kind", aligner ? "aligner" : "model"},
                         {"ok", check.ok},
                         {"problems", std::move(problems)},
                         {"stage", stage}});
      }
    }
  }
  Value notes = Value::array();
  // The provider's notes are read after the loop, so whatever it recorded while serving the meshes
  // is included.
  for (auto& t : note_texts(provided->notes, provider.notes(), lang)) notes.push_back(std::move(t));
  // Taken before files is moved into the result.
  const size_t checked = files.size();
  Value out{{"checked", checked},
            {"files", std::move(files)},
            {"meshes", provided->meshes},
            {"notes", std::move(notes)},
            {"passed", passed}};
  return RunOutput{state, std::move(out)};
}

CommandResult<RunOutput> run_manifest(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx) {
  return run_manifest_in(state, params, ctx, qv_project::write::os_file_system());
}

// Has two modes: verify compares the folder with its manifest and writes nothing, otherwise a new
// manifest is written from a scan of the folder. The file system is a parameter so that the caller
// decides how the write is done.
CommandResult<RunOutput> run_manifest_in(const CaseState& state, const Value& params, const qv_jobs::JobCtx& ctx,
                                         qva_algo::export_::FileSystem& fs) {
  auto p = read_manifest_params(params);
  if (!p) return std::unexpected(p.error());
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  if (blank(p->dir)) return std::unexpected(CommandError::invalid("dir: the export folder is required"));
  // The parameter fs does not hide the namespace alias here, as a name before :: is looked up
  // among namespaces and types only.
  const fs::path folder(p->dir);
  if (p->verify) {
    auto v = manifest::verify(folder);
    if (!v) return std::unexpected(CommandError::invalid(v.error().message()));
    // Differences are a result, not an error: a single unlisted file gives ok false, and the
    // command still succeeds. Only a verification that cannot be carried out returns an error.
    const bool ok = v->missing.empty() && v->mismatched.empty() && v->unlisted.empty();
    return RunOutput{state, Value{{"ok", ok}, {"verification", manifest::verification_value(*v)}}};
  }
  auto files = manifest::scan(folder);
  if (!files) return std::unexpected(CommandError::invalid(files.error().message()));
  manifest::Manifest m;
  m.format_version = 1;
  m.generator = {"quorvex-aligners", std::string(qv_base::kVersion)};
  m.patient_code = state.case_.patient_code;
  m.generated = qva_algo::schedule::Date::today().to_iso();
  m.settings = Value::object();
  m.files = std::move(*files);
  // Counted from m, as files has been moved from.
  const size_t count = m.files.size();
  const fs::path target = folder / "manifest.json";
  // Over an existing manifest through a temporary file and a rename, so a
  // failed write never leaves a half manifest.
  if (auto w = qva_algo::export_::write_atomic(target, std::string_view(manifest::write_text(m)), fs); !w)
    return std::unexpected(CommandError::failed(w.error().message()));
  return RunOutput{state, Value{{"files", count}, {"ok", true}, {"written", target.string()}}};
}

// Binds the forms without an extra argument, since a handler receives just state, parameters and
// job context.
std::vector<CommandSpec> specs() {
  return {
      {"aligners.output.export-stl", "aligners-cmd-export", "aligners-cmd-export-doc", qva_algo::export_::params_schema,
       run_export},
      {"aligners.output.print-check", "aligners-cmd-print-check", "aligners-cmd-print-check-doc", print_check_schema,
       run_print_check},
      {"aligners.output.manifest", "aligners-cmd-manifest", "aligners-cmd-manifest-doc", manifest_schema,
       run_manifest},
      {"aligners.output.report", "aligners-cmd-report", "aligners-cmd-report-doc", package::full_params_schema,
       run_report},
  };
}

}  // namespace qva_module::commands::export_
