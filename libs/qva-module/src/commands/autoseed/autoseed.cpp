/*
 * Provides three commands: one finds the world frame of the case from a reference arch, one places
 * numbered seeds on the arch scans, and one changes the stored settings for finding teeth. They
 * share a path: read the parameters strictly, take the aligners data out of the case, work on
 * copies and return a new case with a JSON output, so an error leaves the given case as it was.
 * Numbering also stores its doubts as texts in the aligners state, where the automatic run looks
 * for them before it goes past the numbering. Cancellation is tested between stages, and a long
 * computation is followed by a test before its result is used.
 */
#include "qva_module/commands/autoseed.hpp"

#include <algorithm>

#include "qva_algo/autoseed/autoseed.hpp"
#include "qva_algo/autoseed/orient.hpp"
#include "qva_algo/frame.hpp"
#include "qva_module/commands/frame.hpp"
#include "qva_module/commands/import.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/find_teeth/find_teeth.hpp"
#include "qva_module/manual/common.hpp"
#include "qva_module/module.hpp"
#include "qva_module/open_scan/open_scan.hpp"
#include "../keys.hpp"

namespace qva_module::commands::autoseed {

namespace {

using qv_case::ScanRole;
using qva_model::AlignersState;
using qv_command::CommandError;
using qv_json::Value;
using qva_algo::anatomy::Arch;
namespace as = qva_algo::autoseed;
namespace fr = qva_algo::frame;

ScanRole role_of(Arch a) { return a == Arch::Upper ? ScanRole::Upper : ScanRole::Lower; }

// Float to double is exact, and the order is kept because the faces refer to the points by index.
std::vector<qva_algo::Vec3> widened(std::span<const qv_mesh::Vec3f> pts) {
  std::vector<qva_algo::Vec3> out;
  out.reserve(pts.size());
  for (const auto& q : pts) out.push_back({double(q[0]), double(q[1]), double(q[2])});
  return out;
}

// Keeps the corner order of each face, since swapping two corners would turn the triangle's side
// around.
std::vector<as::Tri> faces_of(const qv_mesh::TriMesh& m) {
  std::vector<as::Tri> out;
  out.reserve(m.faces.size());
  for (const auto& f : m.faces) out.push_back({f[0], f[1], f[2]});
  return out;
}

// The range is tested before the cast: 256 would otherwise wrap to 0 and pass as a small number. A
// number written with a fraction part, such as 7.0, is refused because it is not stored as an
// integer.
qv_json::Result<uint8_t> small_int(const Value& v) {
  if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 255)
    return std::unexpected(qv_json::invalid_type(v, "u8"));
  return uint8_t(v.get<int64_t>());
}

std::string num(unsigned n) { return std::to_string(n); }


Value names_json(const qva_model::Names& names) {
  Value out = Value::array();
  for (auto n : names) out.push_back(std::string(n));
  return out;
}

}  // namespace

// Zero stands for no tooth on that side. For example, 14 and 16 give the text for between, 17 and
// 0 the text for after, 0 and 17 the text for before, and two zeros the general one for the arch.
std::string place(uint8_t a, uint8_t b) {
  if (a && b) return messages::tr("aligners-find-doubt-between", {{"a", num(a)}, {"b", num(b)}});
  if (a) return messages::tr("aligners-find-doubt-after", {{"a", num(a)}});
  if (b) return messages::tr("aligners-find-doubt-before", {{"b", num(b)}});
  return messages::tr("aligners-find-doubt-on-the-arch");
}

// Turns the doubts of a check into texts for the clinician. A doubt that can name no teeth yields
// nothing, so the list may be empty although doubts were raised, and the caller then treats the
// numbers as free of doubt.
std::vector<std::string> doubt_texts(const as::Check& c) {
  auto has = [&](as::Doubt d) { return std::find(c.doubts.begin(), c.doubts.end(), d) != c.doubts.end(); };
  std::vector<std::string> out;
  // Kept apart because it has two outcomes: with teeth in `not_crowns` each gets its own text, and
  // without them the doubt is told through the end teeth, if there are some.
  const bool not_tooth = has(as::Doubt::EndNotTooth);
  // Joins the numbers for one sentence: teeth 16 and 17 become "16, 17".
  const auto teeth_of = [](const std::vector<qv_case::Fdi>& v) {
    std::string t;
    for (const auto& f : v) t += (t.empty() ? "" : ", ") + num(f.get());
    return t;
  };
  // A doubt shown names the teeth it questions; one that names none (a
  // check stored before the end teeth were recorded, a stretch with no seed
  // on either side) would send the clinician nowhere and stop the run for
  // nothing.
  if ((has(as::Doubt::EndLeftOut) || (not_tooth && c.not_crowns.empty())) && !c.end_teeth.empty())
    out.push_back(messages::tr("aligners-find-doubt-end-left-out-teeth", {{"teeth", teeth_of(c.end_teeth)}}));
  if (not_tooth)
    for (const auto& f : c.not_crowns) out.push_back(messages::tr("aligners-find-doubt-end-not-tooth", {{"fdi", num(f.get())}}));
  // One text per space, and a pair of two zeros is passed over because it has no tooth to point
  // at.
  if (has(as::Doubt::EmptyRidge))
    for (const auto& [a, b] : c.spaces)
      if (a || b) out.push_back(messages::tr("aligners-find-doubt-empty-ridge", {{"place", place(a, b)}}));
  if (has(as::Doubt::LowCrown))
    for (const auto& [a, b] : c.low)
      if (a || b) out.push_back(messages::tr("aligners-find-doubt-low-crown", {{"place", place(a, b)}}));
  if (has(as::Doubt::ToothBehind))
    for (const auto& f : c.behind)
      out.push_back(messages::tr("aligners-find-doubt-tooth-behind", {{"fdi", num(f.get())}}));
  if (has(as::Doubt::NumbersMisfit) && !c.misfit.empty()) {
    out.push_back(messages::tr("aligners-find-doubt-numbers-misfit", {{"teeth", teeth_of(c.misfit)}}));
  }
  return out;
}

// These three kinds hold their wording in `text`; for the others message() composes it.
std::string error_text(const CommandError& e) {
  switch (e.kind) {
    case CommandError::Kind::Invalid:
    case CommandError::Kind::Failed:
    case CommandError::Kind::NotAvailable: return e.text;
    default: return e.message();
  }
}

// Checks types and key names only and stops at the first problem. Null for the whole value gives
// the defaults, and a null field is treated as absent. Whether a number is a real tooth, or an end
// lies in 5 to 8, is tested later in run_numbering.
qv_json::Result<NumberingParams> read_numbering_params(const Value& v) {
  NumberingParams p;
  if (v.is_null()) return p;
  if (!v.is_object()) return std::unexpected(qv_json::invalid_type(v, "struct NumberingParams"));
  // A misspelled key is an error; otherwise it would be ignored and the default used without
  // notice.
  if (auto e = keys::unknown_key(v, {"arch", "third_molars", "missing", "ends"})) return std::unexpected(*e);
  if (auto it = v.find("arch"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(qv_json::invalid_type(*it, "variant identifier"));
    const auto& s = it->get_ref<const std::string&>();
    if (s == "all") p.arch = Arches::All;
    else if (s == "upper") p.arch = Arches::Upper;
    else if (s == "lower") p.arch = Arches::Lower;
    else return std::unexpected(qv_json::unknown_variant(s, {"all", "upper", "lower"}));
  }
  if (auto it = v.find("third_molars"); it != v.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::unexpected(qv_json::invalid_type(*it, "a boolean"));
    p.third_molars = it->get<bool>();
  }
  if (auto it = v.find("missing"); it != v.end() && !it->is_null()) {
    if (!it->is_array()) return std::unexpected(qv_json::invalid_type(*it, "a sequence"));
    for (const auto& e : *it) {
      auto n = small_int(e);
      if (!n) return std::unexpected(n.error());
      p.missing.push_back(*n);
    }
  }
  if (auto it = v.find("ends"); it != v.end() && !it->is_null()) {
    if (!it->is_array()) return std::unexpected(qv_json::invalid_type(*it, "an array of length 2"));
    if (it->size() != 2) return std::unexpected(qv_json::invalid_length(it->size(), "an array of length 2"));
    // Filled on the side and assigned to the parameters only once both entries are read.
    std::array<uint8_t, 2> e{};
    for (size_t i = 0; i < 2; ++i) {
      auto n = small_int((*it)[i]);
      if (!n) return std::unexpected(n.error());
      e[i] = *n;
    }
    p.ends = e;
  }
  return p;
}

// Written by hand, so it must be kept in step with read_numbering_params: a new field needs its
// place here, in the list of known keys and in the reader. The lower and upper bounds repeat what
// small_int accepts, which is wider than the real tooth numbers.
Value numbering_schema() {
  return Value::parse(R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "title": "NumberingParams",
  "description": "Parameters of `aligners.preparation.numbering.automatic`.",
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "arch": {"description": "Which arch scans (default: all of them).", "$ref": "#/$defs/Arches", "default": "all"},
    "third_molars": {"description": "Third molars may be present (default false).", "type": "boolean", "default": false},
    "missing": {"description": "FDI numbers of the teeth known to be missing.", "type": "array",
                "items": {"type": "integer", "minimum": 0, "maximum": 255}, "default": []},
    "ends": {"description": "Forced distal tooth of the right and left side, as tooth positions\n5..=8 (e.g. `[7, 7]`); default: chosen by the data.",
             "type": ["array", "null"], "items": {"type": "integer", "minimum": 0, "maximum": 255},
             "minItems": 2, "maxItems": 2, "default": null}
  },
  "$defs": {
    "Arches": {"description": "Which arch scans get automatic seeds.", "oneOf": [
      {"description": "Every arch scan of the case.", "type": "string", "const": "all"},
      {"description": "The upper scan.", "type": "string", "const": "upper"},
      {"description": "The lower scan.", "type": "string", "const": "lower"}]}
  }
})");
}

// Computes the frame from the reference arch alone and writes nothing but `from_case` of the world
// frame; the aligners state is read and left unchanged.
qv_module_api::CommandResult<qv_module_api::RunOutput> run_orientation(const qv_case::CaseState& state,
                                                                       const Value& params,
                                                                       const qv_jobs::JobCtx& ctx) {
  loader();
  fr::Params p;
  if (!params.is_null()) {
    // Tested before fr::read_params, so an unknown key is reported ahead of a bad value.
    if (auto e = keys::unknown_key(params, {"reference"}))
      return std::unexpected(CommandError::invalid("parameters: " + e->message()));
    auto r = fr::read_params(params);
    if (!r) return std::unexpected(CommandError::invalid("parameters: " + r.error().message()));
    p = *r;
  }
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  // Yields both the arch and its scan; the arch then selects the flip flag and the wording of an
  // error.
  auto ref = frame::reference_scan(state, p.reference);
  if (!ref) return std::unexpected(std::move(ref.error()));
  const auto [arch, scan] = *ref;
  auto data = qva_module::manual::common::data_of(state);
  if (!data) return std::unexpected(std::move(data.error()));
  auto mesh = open_scan::open_scan(state, *data, scan->mesh);
  if (!mesh) return std::unexpected(std::move(mesh.error()));
  const auto points = widened((*mesh)->vertices);
  const auto faces = faces_of(**mesh);
  // Works with the seeds already in the case, so the result can differ before and after numbering.
  // In the automatic plan this step comes after the numbering.
  auto out = as::orient(points, faces, data->seeds, arch, data->occlusal_flipped.contains(role_of(arch)));
  if (!out) return std::unexpected(messages::autoseed_error(arch, out.error()));
  // Tested again after the long computation, so a job cancelled meanwhile returns no new frame.
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  // Done before the case is copied, so a failure to write the output ends the command with no new
  // case made.
  auto written = qv_json::to_value(*out);
  if (!written) return std::unexpected(CommandError::failed(written.error().message()));
  qv_case::CaseState next = state;
  next.case_.world_frame.from_case = out->from_case;
  return qv_module_api::RunOutput{std::move(next), std::move(*written)};
}

// Numbers the requested arches one after the other on one working state. If at least one succeeds
// the command succeeds, and the arches that failed are listed in the output with their reasons.
qv_module_api::CommandResult<qv_module_api::RunOutput> run_numbering(const qv_case::CaseState& state,
                                                                     const Value& params,
                                                                     const qv_jobs::JobCtx& ctx) {
  loader();
  auto pr = read_numbering_params(params);
  if (!pr) return std::unexpected(CommandError::invalid("parameters: " + pr.error().message()));
  const NumberingParams& p = *pr;
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  // Only validates: the converted number is discarded. A bad tooth is refused here, before a mesh
  // is opened.
  for (uint8_t n : p.missing)
    if (auto f = qva_module::manual::common::fdi_of(n); !f) return std::unexpected(std::move(f.error()));
  auto first = qva_module::manual::common::data_of(state);
  if (!first) return std::unexpected(std::move(first.error()));
  as::Params sp;
  sp.third_molars = p.third_molars;
  sp.missing = p.missing;
  // The teeth given with the command add to those recorded in the case and do not replace them.
  // With 18 and 28 given and 28 and 38 recorded, the list ends as 18, 28, 38.
  for (const auto& f : first->missing) sp.missing.push_back(f.get());
  // std::unique removes only neighbours that are equal, so the sort must come first.
  std::sort(sp.missing.begin(), sp.missing.end());
  sp.missing.erase(std::unique(sp.missing.begin(), sp.missing.end()), sp.missing.end());
  sp.ends = p.ends;
  auto options = sp.options();
  if (!options) return std::unexpected(messages::autoseed_error(std::nullopt, options.error()));
  // The ends are positions counted within a quadrant, not FDI numbers: 7 is accepted, 17 is
  // refused.
  if (p.ends)
    for (uint8_t e : *p.ends)
      if (e < 5 || e > 8) return std::unexpected(messages::invalid("aligners-err-seed-bad-ends"));

  std::vector<Arch> arches;
  // An arch asked for by name is taken even without a scan and fails in the loop below with a
  // message about that arch. Asking for all takes just the arches that have a scan, and none at
  // all is an error.
  switch (p.arch) {
    case Arches::Upper: arches = {Arch::Upper}; break;
    case Arches::Lower: arches = {Arch::Lower}; break;
    case Arches::All:
      for (Arch a : {Arch::Upper, Arch::Lower})
        if (state.case_.scan(role_of(a))) arches.push_back(a);
      if (arches.empty()) return std::unexpected(messages::no_scan_any());
      break;
  }
  // Tested for the whole list before the first arch is numbered, so an unsettled second scan is
  // refused before time is spent on the first.
  for (Arch a : arches)
    if (const auto* s = state.case_.scan(role_of(a)))
      if (auto ok = import::require_settled(*s); !ok) return std::unexpected(std::move(ok.error()));
  // `first` is emptied here and must not be read below. Each arch changes this one state, so the
  // seeds of both end up in the same result.
  AlignersState s = std::move(*first);

  Value out_arches = Value::array(), failed = Value::array(), warnings = Value::array();
  // The two lists grow together and are read by the same index when the failures are written out.
  std::vector<CommandError> failures;
  std::vector<Arch> failed_arches;
  size_t numbered = 0;
  for (Arch a : arches) {
    const qv_case::Scan* scan = state.case_.scan(role_of(a));
    if (!scan) return std::unexpected(messages::no_scan(a));
    auto mesh = state.blobs.require(scan->mesh);
    if (!mesh) return std::unexpected(CommandError::from(std::move(mesh.error())));
    auto open = open_scan::open_part(s, scan->mesh, *mesh);
    if (!open) return std::unexpected(std::move(open.error()));
    const auto points = widened((*open)->vertices);
    const auto faces = faces_of(**open);
    // The flip flag is looked up by role, so each arch uses its own.
    auto r = as::run({points, faces, a, s.occlusal_flipped.contains(role_of(a))}, sp);
    if (!r) {
      // With a single arch there is nothing else to return, so its error ends the command. With
      // two, the failure is noted and the other arch still gets its turn.
      if (arches.size() == 1) return std::unexpected(messages::autoseed_error(a, r.error()));
      // Comes before the failure is recorded, so a cancelled job is reported as cancelled and not
      // as an arch that could not be numbered.
      if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
      failures.push_back(messages::autoseed_error(a, r.error()));
      failed_arches.push_back(a);
      continue;
    }
    if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
    std::vector<Value> teeth;
    for (const auto& sd : r->seeds) teeth.push_back(sd.fdi.get());
    // Seeds of the other arch are not the target of this call. The names it returns are passed on
    // in the output as `dropped`, so the user can see what the new seeds cost.
    const auto dropped = s.replace_arch_seeds(role_of(a), r->seeds);
    // A run without a stored check counts as having no doubts.
    const auto doubts = r->diagnostics.checked ? doubt_texts(*r->diagnostics.checked) : std::vector<std::string>{};
    if (!doubts.empty()) warnings.push_back(messages::segmentation_doubts_warning(a, doubts));
    // Called with an empty list as well, so that doubts from an earlier numbering of this arch do
    // not stay and stop the automatic run.
    s.set_numbering_doubts(role_of(a), doubts);
    auto frame = qv_json::to_value(r->frame);
    if (!frame) return std::unexpected(CommandError::failed(frame.error().message()));
    Value entry = Value::object();
    entry["arch"] = a == Arch::Upper ? "upper" : "lower";
    entry["arch_frame"] = std::move(*frame);
    entry["diagnostics"] = as::to_json(r->diagnostics);
    entry["doubts"] = doubts;
    entry["dropped"] = names_json(dropped);
    entry["teeth"] = teeth;
    out_arches.push_back(std::move(entry));
    ++numbered;
  }
  // Reached when both arches failed. The texts are joined and the first failure decides the kind:
  // upper Invalid and lower Failed give one Invalid error with both reasons.
  if (numbered == 0 && !failures.empty()) {
    std::string text;
    for (size_t i = 0; i < failures.size(); ++i) text += (i ? "; " : "") + error_text(failures[i]);
    return std::unexpected(failures.front().kind == CommandError::Kind::Invalid ? CommandError::invalid(text)
                                                                                : CommandError::failed(text));
  }
  // Adds entries only after a partial success, since a complete failure has already returned.
  for (size_t i = 0; i < failures.size(); ++i)
    failed.push_back(Value{{"arch", failed_arches[i] == Arch::Upper ? "upper" : "lower"},
                           {"error", error_text(failures[i])}});
  // Taken from the case as given. Comparing it with the references after the new state is set
  // shows which blobs the dropped results no longer need.
  const auto before = state.referenced_blobs();
  qv_case::CaseState next = state;
  // Moves the working state into the copy; `s` must not be used after this.
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  const auto after = next.referenced_blobs();
  qva_module::manual::common::Dropped gone;
  // A blob still referenced elsewhere in the new case stays out of `gone`.
  for (const auto& b : before)
    if (!after.contains(b)) gone.push_back(b);
  qva_module::manual::common::finish_blobs(next, gone);
  Value out = Value::object();
  out["arches"] = std::move(out_arches);
  out["failed"] = std::move(failed);
  out["warnings"] = std::move(warnings);
  return qv_module_api::RunOutput{std::move(next), std::move(out)};
}

// Both fields accept null, which means leave unchanged, the same as not sending them.
Value find_settings_schema() {
  return Value::parse(R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "title": "FindSettingsPatch",
  "description": "Parameters of `aligners.settings.find-teeth`: the fields to change.",
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "third_molars": {"description": "Look for the third molars too.", "type": ["boolean", "null"], "default": null},
    "missing": {"description": "FDI numbers of the teeth known to be missing (replaces the list).",
                "type": ["array", "null"], "items": {"type": "integer", "minimum": 0, "maximum": 255}, "default": null}
  }
})");
}

// Applies a patch to the stored settings. Null parameters change nothing, and the output then
// simply shows the current values.
qv_module_api::CommandResult<qv_module_api::RunOutput> run_find_settings(const qv_case::CaseState& state,
                                                                         const Value& params,
                                                                         const qv_jobs::JobCtx& ctx) {
  loader();
  // Optional values keep a field that was not sent apart from one sent as false or as an empty
  // list.
  std::optional<bool> third;
  std::optional<std::vector<uint8_t>> missing;
  if (!params.is_null()) {
    auto fail = [](const qv_json::JsonError& e) { return CommandError::invalid("parameters: " + e.message()); };
    if (!params.is_object()) return std::unexpected(fail(qv_json::invalid_type(params, "struct FindSettingsPatch")));
    if (auto e = keys::unknown_key(params, {"third_molars", "missing"})) return std::unexpected(fail(*e));
    if (auto it = params.find("third_molars"); it != params.end() && !it->is_null()) {
      if (!it->is_boolean()) return std::unexpected(fail(qv_json::invalid_type(*it, "a boolean")));
      third = it->get<bool>();
    }
    if (auto it = params.find("missing"); it != params.end() && !it->is_null()) {
      if (!it->is_array()) return std::unexpected(fail(qv_json::invalid_type(*it, "a sequence")));
      // Set before the loop, so an empty array counts as given and clears the stored list.
      missing.emplace();
      for (const auto& e : *it) {
        auto n = small_int(e);
        if (!n) return std::unexpected(fail(n.error()));
        missing->push_back(*n);
      }
    }
  }
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  auto data = qva_module::manual::common::data_of(state);
  if (!data) return std::unexpected(std::move(data.error()));
  AlignersState s = std::move(*data);
  // A reference into `s`, valid for these changes and the output below but not after `s` is moved
  // into the case.
  auto& ft = s.settings.find_teeth;
  if (missing) {
    // Every number is checked before the list is stored, and one that is not a permanent tooth
    // refuses the whole patch, `third_molars` included.
    for (uint8_t n : *missing)
      if (!find_teeth::permanent(n)) return std::unexpected(messages::invalid("aligners-err-seed-bad-tooth", {{"fdi", num(n)}}));
    std::sort(missing->begin(), missing->end());
    missing->erase(std::unique(missing->begin(), missing->end()), missing->end());
    // Replaces the stored list, unlike the `missing` of the numbering command, which adds to the
    // one in the case. Sorting and removing repeats first means 28, 18, 28 is stored as 18, 28.
    ft.missing = *missing;
  }
  if (third) ft.third_molars = *third;
  // Built from the settings after the change, so it also shows the field the patch did not touch.
  // It must come before the move of `s`.
  Value out{{"missing", ft.missing}, {"third_molars", ft.third_molars}};
  qv_case::CaseState next = state;
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  return qv_module_api::RunOutput{std::move(next), std::move(out)};
}

// The automatic plan calls the first two commands by these ids, so renaming one here means
// changing it there, and for the numbering also in the run loop.
std::vector<qv_module_api::CommandSpec> specs() {
  return {{"aligners.preparation.orientation.automatic", "aligners-cmd-autoseed-orientation",
           "aligners-cmd-autoseed-orientation-doc", fr::params_schema, run_orientation},
          {"aligners.preparation.numbering.automatic", "aligners-cmd-autoseed-numbering",
           "aligners-cmd-autoseed-numbering-doc", numbering_schema, run_numbering},
          {"aligners.settings.find-teeth", "aligners-cmd-find-teeth-settings", "aligners-cmd-find-teeth-settings-doc",
           find_settings_schema, run_find_settings}};
}

}  // namespace qva_module::commands::autoseed
