/*
 * Builds printable study models from segmented scans and edits the case settings that shape them.
 * Both commands meet in params_from, which lays request fields over the stored settings and
 * validates the result. The build command loads the open part, labels and frame of the chosen
 * arches, runs the algorithm once for both, optionally writes STL files, then stores the models as
 * blobs in a copy of the case. The input state is never changed, so a failure at any point returns
 * an error and leaves the case as it was.
 */
#include "qva_module/commands/study_base.hpp"

#include <filesystem>
#include <system_error>

#include "qv_mesh/io.hpp"
#include "qv_module_api/schema.hpp"
#include "qva_algo/frame.hpp"
#include "qva_algo/study_base/study_base.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_model/state.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/manual/common.hpp"
#include "qva_module/open_scan/open_scan.hpp"
#include "../planning/strict.hpp"

namespace qva_module::commands::study_base {

namespace {

namespace fs = std::filesystem;
namespace algo = qva_algo::study_base;
using qv_case::ScanRole;
using qv_json::Value;
using qv_module_api::schema::Schema;
using qva_algo::anatomy::Arch;
using qva_model::AlignersState;

ScanRole role_of(Arch a) { return a == Arch::Upper ? ScanRole::Upper : ScanRole::Lower; }
const char* arch_key(Arch a) { return a == Arch::Upper ? "upper" : "lower"; }

Schema patch_num(std::string_view d) { return Schema::number().nullable().description(d).default_value(Value()); }

}  // namespace

// Settings become a JSON object first, so that request fields can replace them by name before the
// whole is parsed and range-checked in one place. A settings object that cannot be serialised is a
// Failed error, while values that do not parse or do not pass the check are Invalid, since they
// can come from the request.
CommandResult<algo::Params> params_from(const qva_model::StudyBaseSettings& settings, const Value& entries) {
  auto base = qv_json::to_value(settings);
  if (!base) return std::unexpected(CommandError::failed(base.error().message()));
  Value v = std::move(*base);
  // The settings hold one side angle, so it also seeds the lower one. This must come before the
  // request fields are laid over, or a lower angle given in the request would be lost.
  v["lower_side_angle_deg"] = settings.side_angle_deg;
  // A field sent as null replaces the stored value too, and its meaning is then up to read_params.
  if (entries.is_object())
    for (const auto& [k, x] : entries.items()) v[k] = x;
  auto p = algo::read_params(v);
  if (!p) return std::unexpected(CommandError::invalid("parameters: " + p.error().message()));
  if (auto bad = algo::check(*p)) return std::unexpected(CommandError::invalid(bad->message()));
  return std::move(*p);
}

// Turns the report's "not_solid" warnings into translated text with the mesh counts of the arch
// they name. Warnings with other codes, or for an arch without a report, are skipped.
std::vector<std::string> solid_warnings(const algo::Report& report) {
  std::vector<std::string> out;
  for (const auto& w : report.warnings) {
    if (w.code != "not_solid") continue;
    auto a = report.arches.find(w.arch);
    if (a == report.arches.end()) continue;
    const algo::ArchReport& r = a->second;
    // Counts the tunnels that the report does not list itself. Genus 3 with one listed tunnel
    // gives 2; genus 0 with one listed gives -1, which is shown as 0 below. An unknown genus also
    // gives 0.
    const int64_t tunnels = r.genus ? *r.genus - int64_t(r.tunnels.size()) : 0;
    out.push_back(messages::tr(
        "aligners-study-warn-not-solid",
        {{"arch", messages::arch_word(w.arch == "upper" ? Arch::Upper : Arch::Lower)},
         {"pieces", std::to_string(r.components)},
         {"count", r.components == 1 ? "one" : "other"},
         {"open", std::to_string(r.open_edges)},
         {"nonmanifold", std::to_string(r.nonmanifold_edges)},
         {"tunnels", std::to_string(tunnels > 0 ? tunnels : 0)}}));
  }
  return out;
}

// Fields are nullable with a null default because run_settings reads null as "leave unchanged". A
// new field needs an entry here and in SettingsPatch, since additional properties are refused.
Value settings_schema() {
  return Schema::object()
      .title("SettingsPatch")
      .description("Parameters of `aligners.settings.study-models`: the fields to change.")
      .property("style", Schema::choice("Style of the base.", {{"european", "European."}, {"abo", "American (ABO)."}})
                             .nullable()
                             .default_value(Value()))
      .property("total_height_mm", patch_num("ABO: height of the articulated pair (mm)."))
      .property("art_fraction", patch_num("ABO: fraction of each model taken by the art portion."))
      .property("base_thickness_mm", patch_num("European: thickness of the base under the anatomy (mm)."))
      .property("m_base_mm", patch_num("Clearance under the vault and the deepest sulcus (mm)."))
      .property("back_margin_mm", patch_num("Back plane behind the most distal anatomy (mm)."))
      .property("side_angle_deg", patch_num("ABO: angle of the side cuts to the back line (degrees)."))
      .property("heel_angle_deg", patch_num("Interior angle of the heels with the back plane (degrees)."))
      .property("side_clear_mm", patch_num("ABO: side cuts outside the deepest sulcus (mm)."))
      .property("vestibule_clear_mm", patch_num("European: walls outside the vestibule (mm)."))
      .additional_properties(false)
      .root();
}

Value study_models_schema() {
  Value params = algo::params_schema();
  Value v = Schema::object()
                .title("StudyModelsParams")
                .description("Parameters of `aligners.output.study-models` (the schema; missing\n[`Params`] fields "
                             "take the case settings, then the defaults).")
                .property("arch", Schema::choice("Arches to build (default: every arch with a scan and labels).",
                                                 {{"all", "Every arch with a scan and labels."},
                                                  {"upper", "The upper arch only."},
                                                  {"lower", "The lower arch only."}})
                                      .default_value("all"))
                .property("dir", Schema::string()
                                     .nullable()
                                     .description("Folder where the STL files are written; none: report only.")
                                     .default_value(Value()))
                .root();
  // The algorithm owns the schema of its own parameters, so its properties and shared definitions
  // are copied in here. The definitions have to come along, or references to them from the copied
  // properties would point nowhere.
  for (const auto& [k, s] : params["properties"].items()) v["properties"][k] = s;
  if (params.contains("$defs"))
    for (const auto& [k, s] : params["$defs"].items()) v["$defs"][k] = s;
  return v;
}

// Applies a partial change to the study model settings: the current settings are turned into JSON,
// the non-null fields of the patch replace theirs, and the result is read back as a typed value.
// Models already stored in the case are not rebuilt, so new settings take effect at the next
// build.
CommandResult<RunOutput> run_settings(const qv_case::CaseState& state, const Value& params,
                                      const qv_jobs::JobCtx& ctx) {
  auto p = planning::strict_params<SettingsPatch>(params);
  if (!p) return std::unexpected(p.error());
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  const auto* found = state.module_data<AlignersState>(qva_model::kAlignersModuleId);
  if (!found) return std::unexpected(messages::no_case_data());
  AlignersState s = *found;
  auto cur = qv_json::to_value(s.settings.study_base);
  Value merged = cur && cur->is_object() ? *cur : Value::object();
  auto patch = qv_json::to_value(*p);
  // Null fields are skipped, so a patch with only back_margin_mm set to 4 changes that one field
  // and keeps the others. It also means that a null cannot reset a field to its default.
  if (patch && patch->is_object())
    for (const auto& [k, x] : patch->items())
      if (!x.is_null()) merged[k] = x;
  auto next = qv_json::read<qva_model::StudyBaseSettings>(merged);
  if (!next) return std::unexpected(CommandError::failed(next.error().message()));
  // A trial conversion with no request fields runs the same check as a build. Without it, a
  // combination that the algorithm refuses could be saved and would only show up when models are
  // built.
  if (auto ok = params_from(*next, Value::object()); !ok) return std::unexpected(ok.error());
  s.settings.study_base = *next;
  Value out = Value::object();
  out["study_base"] = qv_json::to_value(*next).value();
  qv_case::CaseState after = state;
  after.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  return RunOutput{std::move(after), std::move(out)};
}

CommandResult<RunOutput> run_study_models(const qv_case::CaseState& state, const Value& params,
                                          const qv_jobs::JobCtx& ctx) {
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  if (!params.is_null() && !params.is_object())
    return std::unexpected(CommandError::invalid("parameters: expected an object"));
  // Works on a copy, because arch and dir are taken out below and whatever remains is passed on as
  // algorithm parameters.
  Value entries = params.is_null() ? Value::object() : params;
  qva_algo::teeth::Which which = qva_algo::teeth::Which::All;
  // Without this key the command builds both arches where it can. The key is erased after reading
  // because it belongs to the command and not to the algorithm.
  if (auto a = entries.find("arch"); a != entries.end()) {
    auto w = qv_json::read<qva_algo::teeth::Which>(*a);
    if (!w) return std::unexpected(CommandError::invalid("parameters: arch: " + w.error().message()));
    which = *w;
    entries.erase("arch");
  }
  std::optional<std::string> dir;
  if (auto d = entries.find("dir"); d != entries.end()) {
    if (d->is_string())
      dir = d->get<std::string>();
    else if (!d->is_null())
      return std::unexpected(CommandError::invalid("parameters: dir must be a string, got " + d->dump()));
    entries.erase("dir");
  }
  const auto* found = state.module_data<AlignersState>(qva_model::kAlignersModuleId);
  if (!found) return std::unexpected(messages::no_case_data());
  const AlignersState& s = *found;
  auto p = params_from(s.settings.study_base, entries);
  if (!p) return std::unexpected(p.error());

  struct Loaded {
    std::vector<uint16_t> labels;
    qv_case::MeshPtr scan;
    qva_algo::frame::ArchFrame frame;
    Arch arch;
  };
  std::vector<Loaded> loaded;
  for (Arch arch : qva_algo::teeth::arches(which)) {
    const ScanRole role = role_of(arch);
    const qv_case::Scan* scan = state.case_.scan(role);
    const auto colours = s.labels.find(role);
    if (!scan || colours == s.labels.end()) {
      // With "all", an arch lacking a scan or labels is passed over; when it was asked for by
      // name, the same gap is an error.
      if (which == qva_algo::teeth::Which::All) continue;
      return std::unexpected(messages::not_segmented(arch));
    }
    auto mesh = state.blobs.require(scan->mesh);
    if (!mesh) return std::unexpected(CommandError::from(mesh.error()));
    auto open = open_scan::open_part(s, scan->mesh, *mesh);
    if (!open) return std::unexpected(open.error());
    auto cm = state.blobs.require(colours->second);
    if (!cm) return std::unexpected(CommandError::from(cm.error()));
    if (!(*cm)->vertex_labels) return std::unexpected(messages::tooth_labels_missing());
    std::vector<uint16_t> labels = *(*cm)->vertex_labels;
    // Labels are matched to vertices by index, so those past the end of the open part are cut:
    // 1000 labels over 900 vertices keep the first 900. This relies on the open part keeping the
    // leading vertices in their order. A list that is already shorter is left as it is.
    if (labels.size() > (*open)->vertices.size()) labels.resize((*open)->vertices.size());
    qva_algo::frame::ArchFrame af;
    {
      // The frame input needs double coordinates, while the mesh is converted per vertex here. The
      // inner block frees that copy once the frame has been taken out, before the next arch is
      // loaded.
      std::vector<qva_algo::Vec3> points;
      points.reserve((*open)->vertices.size());
      for (const auto& v : (*open)->vertices) points.push_back({double(v[0]), double(v[1]), double(v[2])});
      qva_algo::frame::FrameInput fin;
      fin.points = points;
      fin.seeds = s.seeds;
      fin.arch = arch;
      fin.flipped = s.occlusal_flipped.contains(role);
      auto frame = qva_algo::frame::run(fin);
      if (!frame) return std::unexpected(CommandError::failed(std::string(qva_algo::frame::message(frame.error()))));
      af = frame->arch_frame;
    }
    loaded.push_back({std::move(labels), *open, af, arch});
  }
  if (loaded.empty()) return std::unexpected(messages::none_segmented());
  std::optional<algo::ArchInput> upper, lower;
  for (const auto& l : loaded) {
    auto& slot = l.arch == Arch::Upper ? upper : lower;
    // The input takes a raw pointer to the mesh, so `loaded`, which owns it, must stay alive and
    // unchanged until algo::run has returned.
    if (!slot) slot = algo::ArchInput{l.scan.get(), l.labels, l.frame};
  }
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  auto built = algo::run(upper, lower, *p);
  if (!built) {
    // A Message error is reported as invalid input; the other kinds count as a failed run.
    if (built.error().kind == algo::StudyBaseError::Kind::Message)
      return std::unexpected(CommandError::invalid(built.error().message()));
    return std::unexpected(CommandError::failed(built.error().message()));
  }
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());

  Value files = Value::array();
  // Files are written before the case is updated, because storing the models below moves the
  // meshes out of `built`. If a write fails, the command returns an error and the case does not
  // change, but a file written earlier in the loop stays on disk.
  if (dir) {
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return std::unexpected(CommandError::failed(*dir + ": " + ec.message()));
    for (auto [arch, model] : {std::pair{Arch::Upper, &built->upper}, std::pair{Arch::Lower, &built->lower}}) {
      if (!*model) continue;
      const fs::path path = fs::path(*dir) / (std::string("study-model-") + arch_key(arch) + ".stl");
      if (auto w = qv_mesh::io::write(path, **model, qv_mesh::io::MeshFormat::Stl); !w)
        return std::unexpected(CommandError::failed(path.string() + ": " + w.error().message()));
      files.push_back(path.string());
    }
  }
  Value out = Value::object();
  out["params"] = algo::to_json(*p);
  out["report"] = algo::to_json(built->report);
  out["files"] = std::move(files);
  Value warnings = Value::array();
  for (auto& w : solid_warnings(built->report)) warnings.push_back(std::move(w));
  out["warnings"] = std::move(warnings);

  qv_case::CaseState next = state;
  AlignersState copy = s;
  qva_module::manual::common::Dropped replaced;
  Value kept = Value::array();
  for (auto [arch, model] : {std::pair{Arch::Upper, &built->upper}, std::pair{Arch::Lower, &built->lower}}) {
    if (!*model) continue;
    // The mesh is moved into the store, so `built` must not be used for its geometry after this
    // line. The blob of a model that is being replaced is remembered before its reference is
    // overwritten.
    const qv_case::BlobRef ref = next.blobs.insert(std::move(**model));
    const ScanRole role = role_of(arch);
    if (auto old = copy.study_models.find(role); old != copy.study_models.end()) replaced.push_back(old->second);
    copy.study_models[role] = ref;
    kept.push_back(arch_key(arch));
  }
  out["kept"] = std::move(kept);
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(copy)));
  // Comes after set_module, when the new state no longer points to the replaced models through
  // study_models.
  qva_module::manual::common::finish_blobs(next, replaced);
  return RunOutput{std::move(next), std::move(out)};
}

std::vector<qv_module_api::CommandSpec> specs() {
  return {
      {"aligners.output.study-models", "aligners-menu-output-study-models", "aligners-cmd-study-models-doc",
       study_models_schema, run_study_models},
      {"aligners.settings.study-models", "aligners-cmd-study-models-settings", "aligners-cmd-study-models-settings-doc",
       settings_schema, run_settings},
  };
}

}  // namespace qva_module::commands::study_base
