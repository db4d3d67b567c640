/*
 * Runs commands for the command-line tool on a session held in this process, and draws its current
 * case as a PNG. A command id is offered first to the update commands, then to the diagnostics,
 * and only then to the session; listing, describing and batches combine the same app commands with
 * the session's. Rendering merges the session's stored view parameters with those of the call,
 * picks the scene entries for the model and stage asked for, and puts them in drawing order.
 * Failures come back as error values with a message for the user.
 */
#include "qv_cli/host.hpp"

#include "qva_model/state.hpp"
#include "qva_module/module.hpp"
#include "qva_module/scene/scene.hpp"

#include <algorithm>
#include <limits>

#include "qv_cli/app_diagnostics.hpp"
#include "qv_cli/progress.hpp"
#include "qv_cli/update.hpp"
#include "qv_i18n/i18n.hpp"
#include "qv_raster/camera.hpp"
#include "qv_raster/request.hpp"

namespace qv_cli::host {
namespace {

// A key of the call's parameters, else of the stored view parameters;
// null when neither has it.
Value control(const Value& params, const std::map<std::string, Value>& stored, const std::string& key) {
  // Parameters that are no object, such as null, leave the choice to the stored view. A key given
  // as null counts as not given: {"stage": null} still yields a stored stage.
  if (params.is_object()) {
    auto it = params.find(key);
    if (it != params.end() && !it->is_null()) return *it;
  }
  auto it = stored.find(key);
  return it == stored.end() ? Value(nullptr) : it->second;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  // The sizes must be compared first, because std::equal is given no end for b and would read past
  // a shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// A JSON integer from 0 to 2^32 - 1 (fractions such as 2.0 are no integers).
std::optional<uint32_t> whole_u32(const Value& v) {
  // A value above the 32-bit range, such as 4294967296, enters this branch, fails the inner test
  // and ends at nullopt; it does not reach the signed branch.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(u);
  } else if (v.is_number_integer()) {
    // Numbers held as signed arrive here, so -1 is refused while a signed 3 is accepted.
    const int64_t i = v.get<int64_t>();
    if (i >= 0 && i <= int64_t{std::numeric_limits<uint32_t>::max()}) return static_cast<uint32_t>(i);
  }
  return std::nullopt;
}

}  // namespace

std::expected<CliHost, std::string> CliHost::make() {
  // The modules of this build register here.
  CliHost host;
  // A failed registration gives up the whole host and returns only the message, so a caller never
  // gets a host without this module.
  if (auto r = host.session_.register_module(std::make_unique<qva_module::AlignersModule>()); !r)
    return std::unexpected(r.error().message());
  return host;
}

// The one list of app-level commands, update first and diagnostics after. Listing, describing and
// the routing in batch() read it, so an id that execute() handles but this list lacks would go to
// the session when batched.
std::vector<qv_module_api::CommandSpec> app_specs() {
  auto specs = qv_update::commands::specs();
  for (auto& s : app::diagnostics_specs()) specs.push_back(s);
  return specs;
}

std::vector<qv_session::CommandInfo> CliHost::list_commands() const {
  auto rows = session_.list_commands();
  for (const auto& s : app_specs()) rows.push_back({std::string(s.id), "app", qv_i18n::tr(s.label_key)});
  return rows;
}

HostResult<Value> CliHost::execute(std::string_view id, Value params) {
  // An engaged result means the command was handled here, even if it holds an error; only an empty
  // one passes the id on. The parameters are not moved yet, since a later handler may still need
  // them.
  if (auto r = update::execute_app(id, params, update::Env::standard())) return std::move(*r);
  if (auto r = app::run_diagnostics(id, params)) return std::move(*r);
  if (!progress_) return qv_mcp::session_host::execute(session_, id, std::move(params));
  const qv_jobs::JobCtx ctx = qv_jobs::JobCtx::detached();
  std::optional<qv_session::SessionResult<Value>> r;
  {
    // The printer watches the same job context the command reports to. The inner scope ends its
    // thread before the result is looked at, so no progress line can follow the command's outcome.
    // The result is declared outside so that it outlives the scope.
    const ProgressLines lines(*progress_, std::string(id), ctx);
    r.emplace(session_.execute_with(id, std::move(params), ctx));
  }
  if (!*r) return std::unexpected(qv_mcp::session_host::from(r->error()));
  return std::move(**r);
}

HostResult<Value> CliHost::batch(std::vector<qv_mcp::BatchStep> steps) {
  const auto specs = app_specs();
  // The session cannot run app commands itself, so a single one among the steps makes the whole
  // batch run step by step through execute().
  const bool any_app = std::any_of(steps.begin(), steps.end(), [&](const qv_mcp::BatchStep& st) {
    return std::any_of(specs.begin(), specs.end(), [&](const auto& s) { return s.id == st.first; });
  });
  if (!any_app) return qv_mcp::session_host::batch(session_, std::move(steps));
  Value out = Value::array();
  for (size_t i = 0; i < steps.size(); ++i) {
    // The first failure ends the batch and drops the results gathered so far; nothing here undoes
    // the earlier steps. Positions count from 0, so a failure of the second step reads "command
    // 1". Only the parameters are moved out, which keeps the id usable for the message.
    auto r = execute(steps[i].first, std::move(steps[i].second));
    if (!r)
      return std::unexpected(qv_mcp::HostError{"command " + std::to_string(i) + " (" + steps[i].first +
                                               ") failed: " + r.error().message()});
    out.push_back(std::move(*r));
  }
  return out;
}

std::expected<qv_session::CommandDescription, std::string> CliHost::describe_command(std::string_view id) const {
  // App commands are looked up first, as in execute(), so an id known to both is described as the
  // command that would run.
  for (const auto& s : app_specs())
    if (s.id == id)
      return qv_session::CommandDescription{std::string(s.id),          "app",
                                            std::string(s.label_key),   qv_i18n::tr(s.label_key),
                                            std::string(s.doc_key),     qv_i18n::tr(s.doc_key),
                                            s.schema()};
  auto d = session_.describe(id);
  if (!d) return std::unexpected(d.error().message());
  return std::move(*d);
}

HostResult<Value> CliHost::describe(std::string_view id) {
  auto d = describe_command(id);
  if (!d) return std::unexpected(qv_mcp::HostError{d.error()});
  return qv_session::to_json(*d);
}

Value CliHost::module_rows() const {
  Value rows = Value::array();
  for (const auto* m : session_.registry().list())
    rows.push_back(Value{{"id", m->id()}, {"name", qv_i18n::tr(m->name_key())}, {"version", m->version()}});
  return rows;
}

Value view_names() {
  Value names = Value::array();
  // Relies on the view values being numbered from 0 to kCount - 1 without gaps.
  for (size_t i = 0; i < qv_raster::View::kCount; ++i)
    names.push_back(qv_raster::View(static_cast<qv_raster::View::Value>(i)).name());
  return names;
}

// Tells an aligner by its mesh: the entry's blob must be that of a base in the stored aligner
// view. Entries without a mesh, and cases without aligner data, give false.
bool is_view_aligner(const qv_case::CaseState& state, const qv_scene::SceneEntry& entry) {
  const auto* item = entry.mesh_item();
  if (!item) return false;
  const auto* s = state.module_data<qva_model::AlignersState>(qva_model::kAlignersModuleId);
  if (!s) return false;
  const auto& bases = s->aligner_view.bases;
  return std::any_of(bases.begin(), bases.end(), [&](const qva_model::AlignerBase& b) { return b.mesh == item->blob; });
}

std::vector<qv_scene::SceneEntry> scan_entries(const qv_case::CaseState& state,
                                               std::vector<qv_scene::SceneEntry> entries) {
  // Each role that some entry replaces the scan for, listed once. With none, the entries go back
  // untouched.
  std::vector<qv_case::ScanRole> replaced;
  for (const auto& e : entries)
    if (e.replaces_scan && e.role && std::find(replaced.begin(), replaced.end(), *e.role) == replaced.end())
      replaced.push_back(*e.role);
  if (replaced.empty()) return entries;
  // Removes the replacing entries themselves and all others of the same role, but keeps view
  // aligners. If A replaces the scan of role X, B also has role X and C has role Y, only C stays.
  std::erase_if(entries, [&](const qv_scene::SceneEntry& e) {
    return e.role && std::find(replaced.begin(), replaced.end(), *e.role) != replaced.end() &&
           !is_view_aligner(state, e);
  });
  return entries;
}

std::expected<std::vector<uint8_t>, std::string> CliHost::render_png(const Value& params) const {
  if (!params.is_null() && !params.is_object()) return std::unexpected(std::string("render parameters must be an object"));
  const auto& stored = session_.view();
  // Layer 0 holds the stored view and layer 1 the call's parameters; null parameters become an
  // empty object so that both layers are objects.
  Value layers[2] = {Value::object(), params.is_null() ? Value::object() : params};
  for (const auto& [k, v] : stored) layers[0][k] = v;
  auto request = qv_raster::RenderRequest::from_layers(layers);
  if (!request) return std::unexpected(std::move(request.error()));

  const Value model = control(params, stored, "model");
  bool scan = false;
  // Without a model the teeth are drawn. Letter case does not matter, so "Scan" works; a value
  // that is no string is refused.
  if (!model.is_null()) {
    const bool text = model.is_string();
    if (text && ascii_iequal(model.get_ref<const std::string&>(), "scan"))
      scan = true;
    else if (!text || !ascii_iequal(model.get_ref<const std::string&>(), "teeth"))
      return std::unexpected(std::string("`model` must be \"scan\" or \"teeth\""));
  }
  std::optional<uint32_t> stage;
  if (Value s = control(params, stored, "stage"); !s.is_null()) {
    stage = whole_u32(s);
    if (!stage) return std::unexpected(std::string("`stage` must be a non-negative integer"));
  }
  const Value study = control(params, stored, "study");
  if (!study.is_null() && !study.is_boolean()) return std::unexpected(std::string("`study` must be true or false"));

  const qv_case::CaseState& state = *session_.current();
  // The scene without a stage serves the scan model, a missing stage and stage 0. Only the teeth
  // model with a stage of 1 or more replaces it.
  std::vector<qv_scene::SceneEntry> entries = session_.registry().scene_at(state, std::nullopt);
  if (!scan && stage && *stage > 0) entries = session_.registry().scene_at(state, stage);
  if (scan) entries = scan_entries(state, std::move(entries));
  // Aligners are drawn last, after the study models have replaced what they
  // stand for; study models only before treatment.
  std::vector<qv_scene::SceneEntry> aligners, rest;
  for (auto& e : entries) (is_view_aligner(state, e) ? aligners : rest).push_back(std::move(e));
  // Study models are on unless `study` is false, and a later stage overrides even true: stage 3
  // with `study` true draws none.
  const bool study_drawn = !(study.is_boolean() && !study.get<bool>()) && (!stage || *stage == 0);
  entries = qva_module::scene::study_models_drawn(state, std::move(rest), study_drawn);
  for (auto& e : aligners) entries.push_back(std::move(e));
  // Scans are drawn in the tooth colours the aligner module stored.
  qv_raster::LabelledBlobs labels;
  if (const auto* s = state.module_data<qva_model::AlignersState>(qva_model::kAlignersModuleId)) labels = s->labels;
  return request->render_case_png_with(state, labels, entries);
}

HostResult<std::optional<qv_mcp::Png>> CliHost::render(const Value& params) {
  auto png = render_png(params);
  if (!png) return std::unexpected(qv_mcp::HostError{png.error()});
  return std::optional<qv_mcp::Png>(std::move(*png));
}

}  // namespace qv_cli::host
