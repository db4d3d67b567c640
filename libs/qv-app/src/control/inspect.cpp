// The two read-only methods: the application's state as a JSON document,
// and the open case rendered on the CPU.
#include <algorithm>

#include "qv_app/control/bridge.hpp"
#include "qv_base/base64.hpp"
#include "qv_raster/request.hpp"
#include "qv_workspace/core/workspace.hpp"
#include "qv_workspace/view/aligner.hpp"
#include "qva_model/state.hpp"
#include "qva_module/scene/scene.hpp"
#include "params.hpp"

namespace qv_app::control {
namespace {

using qv_scene::SceneEntry;

// Entries without a mesh item never count as aligners; the others are judged by their mesh blob
// against the aligners module's data.
bool view_aligner(const qv_case::CaseState& state, const SceneEntry& e) {
  const auto* item = e.mesh_item();
  if (!item) return false;
  return qv_workspace::aligner::is_view_aligner(
      state.module_data<qva_model::AlignersState>(qva_model::kAlignersModuleId), item->blob);
}

// The member of `params`, else of the stored view; null when neither has one.
Value layered(const Value& params, const Value& view, std::string_view key) {
  if (auto it = params.find(key); it != params.end() && !it->is_null()) return *it;
  if (auto it = view.find(key); it != view.end() && !it->is_null()) return *it;
  return nullptr;
}

using detail::whole_u32;

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Builds the whole document and then picks one part of it. Without a workspace only app and view
// are there, so a path into project or scans answers with an error.
Result Bridge::inspect(const std::optional<std::string>& path) {
  Workspace* ws = app_.workspace();
  Value doc{{"app", {{"busy", ws ? ws->is_busy() : false}, {"screen", screen_name(app_.screen())}, {"workspace_open", ws != nullptr}}},
            {"view", view_}};
  if (ws) {
    const qv_case::CaseState& s = *ws->current();
    doc["project"] = {{"dirty", !ws->is_clean()},
                      {"path", ws->file ? Value(ws->file->string()) : Value(nullptr)},
                      {"read_only", ws->read_only}};
    auto c = qv_json::to_value(s.case_);
    Value case_json = c ? std::move(*c) : Value(nullptr);
    // The scans get their own list below with mesh counts, so the copy inside the case is removed.
    if (case_json.is_object()) case_json.erase("scans");
    doc["case"] = std::move(case_json);
    Value scans = Value::array();
    for (const auto& sc : s.case_.scans) {
      // A mesh that is not found gives null counts and keeps the scan in the list.
      auto mesh = s.mesh(sc.mesh);
      auto units = qv_json::to_value(sc.source_units);
      auto role = qv_json::to_value(sc.role);
      scans.push_back(Value{{"faces", mesh ? Value(mesh->faces.size()) : Value(nullptr)},
                            {"id", sc.id.to_string()},
                            {"mesh", sc.mesh.to_hex()},
                            {"role", role ? *role : Value(nullptr)},
                            {"source_name", sc.source_name},
                            {"source_units", units ? *units : Value(nullptr)},
                            {"vertices", mesh ? Value(mesh->vertices.size()) : Value(nullptr)}});
    }
    doc["scans"] = std::move(scans);
    Value modules = Value::object();
    for (const auto& [id, m] : s.modules) {
      auto j = m.to_json();
      modules[id] = j ? std::move(*j) : Value(nullptr);
    }
    doc["modules"] = std::move(modules);
  }
  // Without a path the module states are cut down to their ids, which keeps the answer short; the
  // path "modules" still returns them in full.
  if (!path || path->empty()) {
    if (auto m = doc.find("modules"); m != doc.end() && m->is_object()) {
      Value ids = Value::array();
      for (const auto& [k, v] : m->items()) ids.push_back(k);
      *m = std::move(ids);
    }
    return doc;
  }
  std::string pointer;
  if (path->front() == '/') {
    pointer = *path;
  } else {
    // Dotted paths become JSON pointers: "scans.0.id" gives "/scans/0/id". A key that itself
    // contains a dot can only be reached by the form that starts with a slash.
    size_t start = 0;
    for (;;) {
      const size_t dot = path->find('.', start);
      std::string part = path->substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      std::string escaped;
      for (char ch : part) {
        // The pointer syntax uses ~ and / itself, so they are escaped: a~b becomes a~0b.
        if (ch == '~') escaped += "~0";
        else if (ch == '/') escaped += "~1";
        else escaped += ch;
      }
      pointer += "/" + escaped;
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
  }
  const std::string nothing = "nothing at " + *path;
  // A badly formed pointer, such as "/a~2", throws while it is parsed, and it gets the same answer
  // as a place that does not exist.
  try {
    const nlohmann::json::json_pointer ptr(pointer);
    if (!doc.contains(ptr)) return std::unexpected(RpcError::host(nothing));
    return doc.at(ptr);
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(RpcError::host(nothing));
  }
}

// Model, stage and study are each taken from the params, else the stored view, else the window,
// and last from a fixed default. With stage 3 in the params and 5 in the view, stage 3 is used.
Result Bridge::render(const Value& params) {
  const Value layers[2] = {view_, params};
  auto request = qv_raster::RenderRequest::from_layers(layers);
  if (!request) return std::unexpected(RpcError::invalid(request.error()));
  Workspace* ws = app_.workspace();
  // Holding the shared pointer keeps this state alive for the whole render. Without a workspace an
  // empty case is drawn.
  std::shared_ptr<const qv_case::CaseState> state;
  if (ws) state = ws->current();
  else state = std::make_shared<const qv_case::CaseState>(qv_case::Case::make(""));
  qv_raster::LabelledBlobs labels;
  if (const auto* a = state->module_data<qva_model::AlignersState>(qva_model::kAlignersModuleId)) labels = a->labels;

  std::vector<SceneEntry> entries;
  if (ws) {
    // The window is asked at most once, and only when an option was left open. If it cannot
    // answer, an empty object makes the defaults apply.
    std::optional<Value> shown;
    auto window = [&]() -> const Value& {
      if (!shown) {
        auto s = window_state();
        shown = s ? std::move(*s) : Value::object();
      }
      return *shown;
    };
    bool teeth;
    if (Value m = layered(params, view_, "model"); !m.is_null()) {
      if (!m.is_string() || !(ascii_iequal(m.get<std::string>(), "scan") || ascii_iequal(m.get<std::string>(), "teeth")))
        return std::unexpected(RpcError::invalid("`model` must be \"scan\" or \"teeth\""));
      teeth = ascii_iequal(m.get<std::string>(), "teeth");
    } else {
      teeth = window().value("teeth_shown", false);
    }
    uint32_t stage;
    if (Value s = layered(params, view_, "stage"); !s.is_null()) {
      auto n = whole_u32(s);
      if (!n) return std::unexpected(RpcError::invalid("`stage` must be a non-negative integer"));
      stage = *n;
    } else {
      stage = window().value("stage", 0u);
    }
    bool study;
    if (Value s = layered(params, view_, "study"); !s.is_null()) {
      if (!s.is_boolean()) return std::unexpected(RpcError::invalid("`study` must be true or false"));
      study = s.get<bool>();
    } else {
      study = window().value("study_shown", false);
    }
    const qv_module_api::Module& module = *ws->module;
    std::vector<SceneEntry> base = module.scene_at(*state, std::nullopt);
    if (teeth) {
      // Stage 0 is the base scene already built, so only other stages ask the module again.
      entries = stage == 0 ? std::move(base) : module.scene_at(*state, stage);
    } else {
      // In the scan view the roles with a replacing entry are listed first; then each entry of
      // such a role is dropped, the replacing one included, unless view_aligner accepts it. The
      // list must be complete before the second loop, as a replacing entry may come after others
      // of its role.
      std::vector<qv_case::ScanRole> replaced;
      for (const auto& e : base)
        if (e.replaces_scan && e.role) replaced.push_back(*e.role);
      for (auto& e : base) {
        const bool gone = e.role && std::find(replaced.begin(), replaced.end(), *e.role) != replaced.end();
        if (!gone || view_aligner(*state, e)) entries.push_back(std::move(e));
      }
    }
    // Aligners are held back from study_models_drawn and put at the end again.
    std::vector<SceneEntry> aligners, rest;
    for (auto& e : entries) (view_aligner(*state, e) ? aligners : rest).push_back(std::move(e));
    // Study is passed on as true only at stage 0, in the scan view as well, where the stage has no
    // other effect on the entries.
    entries = qva_module::scene::study_models_drawn(*state, std::move(rest), study && stage == 0);
    for (auto& e : aligners) entries.push_back(std::move(e));
  }
  auto png = request->render_case_png_with(*state, labels, entries);
  if (!png) return std::unexpected(RpcError::host(png.error()));
  return Value{{"height", request->options.height}, {"png", qv_base::base64_encode(*png)}, {"width", request->options.width}};
}

}  // namespace qv_app::control
