/*
 * Runs named scan commands with JSON parameters against a capture session and an optional editor,
 * and answers in JSON or with a ScanError. Control enters at execute, which collects an ended rig
 * job, parses the parameters of the named command and calls the matching method. The session holds
 * acquisition, settings and kept stops; the editor holds the cloud and mesh being edited, is
 * created by stop and is dropped by scan.reset. Work on the cloud or mesh therefore needs a stop
 * first, while exporting kept stops asks only the session. The schema functions describe the
 * accepted parameters, and some of their ranges are repeated by checks at run time, so the two
 * have to change together.
 */
#include "qv_scanner/control/controller.hpp"

#include <cmath>

#include "qv_mesh/io.hpp"
#include "qv_scanner/control/schema.hpp"
#include "qv_scanner/reconstruct/folder.hpp"

namespace qv_scanner::control {

using qv_json::Value;

namespace {

ScanError invalid(std::string text) { return ScanError::of(ScanErrorKind::InvalidParams, std::move(text)); }

// Shared answer of the commands that need an editor; it points to stopping because stop() is what
// creates one.
constexpr std::string_view kNoScan = "no scan: stop the acquisition first";

Value device_json(const DeviceInfo& d) { return qv_json::to_value(d).value_or(Value()); }

// Hands a session or backend of the simulator the controller's rig.
std::unique_ptr<ScannerBackend> make_sim(const sim::SimOptions& opts, const std::shared_ptr<sim::SimRig>& rig) {
  // The options arrive const, so the rig is set on a copy and the caller's options stay as they
  // were.
  sim::SimOptions o = opts;
  o.rig = rig;
  return std::make_unique<sim::SimBackend>(std::move(o));
}

// The simulator is built here because backend(id) has no parameter for options or the shared rig.
// For other ids the options are not used, and an error from backend(id) is passed on.
ScanResult<std::unique_ptr<ScannerBackend>> make_backend(std::string_view id, const sim::SimOptions& opts,
                                                         const std::shared_ptr<sim::SimRig>& rig) {
  if (id == sim::kBackendId) return make_sim(opts, rig);
  return backend(id);
}

}  // namespace

template <>
Value schema_of<ConnectParams>() {
  using schema::typed;
  // An optional parameter may be left out or sent as null: "integer" becomes the type list
  // ["integer", "null"], with null as the default.
  auto nullable = [](std::string_view type, std::string_view d) {
    Value p = typed(type, d);
    p["type"] = Value::array({std::string(type), "null"});
    p["default"] = nullptr;
    return p;
  };
  // Goes through nullable first and then replaces its null default, so the parameter still accepts
  // null but announces the value that applies when it is unset.
  auto with_default = [&](std::string_view type, std::string_view d, Value def) {
    Value p = nullable(type, d);
    p["default"] = std::move(def);
    return p;
  };
  auto bounded = [](Value p, double lo, double hi) {
    p["minimum"] = lo;
    p["maximum"] = hi;
    return p;
  };
  // Built as a separate definition and stored under $defs at the end. The name given to
  // nullable_ref below and the key in defs must stay the same, or the reference points nowhere.
  Value opts = schema::object(
      "Behaviour of the simulated device (`scan.connect` with `backend: \"sim\"`),\nfor tests and demos. Unset fields "
      "keep the defaults of the simulator.");
  // op refers to an object inside opts, so the properties have to be added before opts is moved
  // into defs.
  Value& op = opts["properties"] = Value::object();
  op["realtime"] = with_default("boolean",
                                "Pace the frames in real time (default `true`); `false` delivers them\nas fast as they "
                                "are computed.",
                                true);
  op["frames"] = bounded(nullable("integer", "Stop producing frames after this many (default: endless)."), 0,
                         double(UINT64_MAX));
  op["lost_after"] = bounded(nullable("integer",
                                      "The scanner is lost (as if unplugged) after this many frames: its\nstream fails "
                                      "with `device-lost` (default: never)."),
                             0, double(UINT64_MAX));
  op["width"] = bounded(with_default("integer", "Depth image width in pixels (default 640).", 640), 16, 4096);
  op["height"] = bounded(with_default("integer", "Depth image height in pixels (default 400).", 400), 16, 4096);
  op["fps"] = with_default("number", "Frame rate in frames per second (default 10).", 10.0);
  // Exclusive, since a rate of exactly 0 is refused by resolve_sim_options too; the noise below
  // may be 0.
  op["fps"]["exclusiveMinimum"] = 0.0;
  op["noise_mm"] = with_default("number", "Standard deviation of the depth noise in millimetres (default 0.03).", 0.03);
  op["noise_mm"]["minimum"] = 0.0;
  op["dropout"] = with_default("number", "Fraction of the pixels dropped at random (default 0.02).", 0.02);
  op["dropout"]["minimum"] = 0.0;
  op["dropout"]["exclusiveMaximum"] = 1.0;
  op["period_frames"] = with_default("integer", "Frames of one full orbit of the camera (default 240).", 240);
  op["period_frames"]["minimum"] = 1;
  op["period_frames"]["maximum"] = UINT32_MAX;
  op["seed"] = bounded(with_default("integer", "Seed of the noise.", uint64_t(sim::kDefaultSeed)), 0,
                       double(UINT64_MAX));

  Value s = schema::object("Parameters of `scan.connect`.");
  Value& p = s["properties"] = Value::object();
  p["backend"] = nullable("string",
                          "Backend id (`revopoint-usb`, `revopoint-sdk`, `sim`). Default: the backend of the\nfirst "
                          "hardware device found, else `sim`.");
  p["device"] = nullable("string",
                         "Device id as listed by `scan.devices`. Default: the first device of\nthe backend (the "
                         "simulated upper typodont for `sim`).");
  p["options"] = schema::nullable_ref("SimOptionsParams", "Options of the simulated device; only with the `sim` backend.");
  Value defs = Value::object();
  defs["SimOptionsParams"] = std::move(opts);
  return schema::root(std::move(s), "ConnectParams", std::move(defs));
}

template <>
Value schema_of<SettingsParams>() {
  // Differs from the helper of the same name for ConnectParams: a "number" also gets the format
  // "float" here.
  auto nullable = [](std::string_view type, std::string_view d) {
    Value p = schema::typed(type, d);
    p["type"] = Value::array({std::string(type), "null"});
    p["default"] = nullptr;
    if (type == "number") p["format"] = "float";
    return p;
  };
  Value s = schema::object("Parameters of `scan.settings`.");
  Value& p = s["properties"] = Value::object();
  p["live_voxel_mm"] = nullable("number", "Voxel size of the live fusion volume in millimetres, 0.05 to 5.");
  p["min_depth_mm"] = nullable("number", "Depths closer than this are ignored (mm).");
  p["max_depth_mm"] = nullable("number", "Depths farther than this are ignored (mm).");
  p["exposure_us"] = nullable("integer", "Exposure time in microseconds; 0 returns to the automatic exposure.");
  p["exposure_us"]["minimum"] = 0;
  p["exposure_us"]["maximum"] = UINT32_MAX;
  p["exposure_us"]["format"] = "uint32";
  p["roi_radius_mm"] = nullable("number", "Radius of the turntable region of interest around the axis (mm), 5\nto 200.");
  p["roi_height_mm"] =
      nullable("number", "Height of the turntable region of interest above the platter (mm),\n5 to 300.");
  p["use_roi"] =
      nullable("boolean", "Crop the frames to the turntable region of interest when a rig\ncalibration is in use.");
  p["fill_light"] = nullable(
      "boolean", "Keep the scanner's fill light steadily on while scanning (default\ntrue; false turns it off).");
  p["fast_exposure"] = nullable("boolean",
                                "Run the scanner at its fast frame rate (default true; on the MINI 2\nabout 6.8 instead "
                                "of 2.7 frames per second).");
  return schema::root(std::move(s), "SettingsParams", Value::object());
}

template <>
Value schema_of<ExportParams>() {
  Value s = schema::object("Parameters of `scan.export`.");
  Value& p = s["properties"] = Value::object();
  p["path"] = schema::typed("string", "Output file (a directory for `stops`).");
  p["what"] = Value::object();
  // The reference is written by hand and must match the key under which kind is stored in defs
  // below.
  p["what"]["$ref"] = "#/$defs/ExportKind";
  p["what"]["description"] = "`cloud`, `mesh` or `stops`.";
  s["required"] = Value::array({"path", "what"});
  // One alternative per export kind, pinned by const, so that each value carries its own
  // description, which a plain list of allowed strings could not hold.
  auto constant = [](std::string_view name, std::string_view d) {
    Value c = schema::typed("string", d);
    c["const"] = std::string(name);
    return c;
  };
  Value kind = Value::object();
  kind["description"] = "What `scan.export` writes.";
  kind["oneOf"] = Value::array(
      {constant("cloud", "The point cloud, as PLY."),
       constant("mesh", "The mesh, as STL, PLY or OBJ by the extension of the path (PLY for\nany other extension)."),
       constant("stops",
                "The kept stops of an automatic stop-and-capture scan, into the\ndirectory `path` (`stops.json` and "
                "one depth file per stop), for\noffline analysis.")});
  Value defs = Value::object();
  defs["ExportKind"] = std::move(kind);
  return schema::root(std::move(s), "ExportParams", std::move(defs));
}

// Lays the given fields over the simulator's defaults and then checks the merged result, so
// defaults pass through the same checks as given values. Nothing is clamped: a width of 15 is an
// error, 16 is accepted.
ScanResult<sim::SimOptions> resolve_sim_options(const SimOptionsParams& p) {
  sim::SimOptions o;
  if (p.realtime) o.realtime = *p.realtime;
  // These two are copied even when unset, because unset has a meaning of its own: no frame limit
  // and no loss of the device.
  o.frames = p.frames;
  o.lost_after = p.lost_after;
  if (p.width) o.width = *p.width;
  if (p.height) o.height = *p.height;
  if (p.fps) o.fps = *p.fps;
  if (p.noise_mm) o.noise_mm = *p.noise_mm;
  if (p.dropout) o.dropout = *p.dropout;
  if (p.period_frames) o.period_frames = *p.period_frames;
  if (p.seed) o.seed = *p.seed;
  // fps and noise_mm have no upper limit, so infinity has to be excluded by isfinite. The
  // two-sided range of dropout already refuses infinity and NaN, since a comparison with NaN is
  // false.
  const bool ok = o.width >= 16 && o.width <= 4096 && o.height >= 16 && o.height <= 4096 && std::isfinite(o.fps) &&
                  o.fps > 0.0f && std::isfinite(o.noise_mm) && o.noise_mm >= 0.0f && o.dropout >= 0.0f &&
                  o.dropout < 1.0f && o.period_frames >= 1;
  if (!ok)
    return std::unexpected(
        invalid("sim options out of range (size 16..4096, fps > 0, noise >= 0, dropout in [0, 1), period >= 1)"));
  return o;
}

// Reports on every backend even when some fail: a failure marks only its own entry with available
// false and an error code. Devices of all working backends go into one flat list beside the
// backends.
Value devices() {
  Value out = Value::object();
  out["backends"] = Value::array();
  out["devices"] = Value::array();
  for (auto& b : backends()) {
    Value entry = Value::object();
    entry["id"] = std::string(b->id());
    auto fail = [&](const ScanError& e) {
      entry["available"] = false;
      entry["error_code"] = e.code();
    };
    // list() is asked only after availability() succeeded, so an unavailable backend reports that
    // error and not a later one from listing. Both results stay in scope down to the last branch,
    // which reads the list.
    if (auto a = b->availability(); !a) {
      fail(a.error());
    } else if (auto l = b->list(); !l) {
      fail(l.error());
    } else {
      entry["available"] = true;
      for (const auto& d : *l) out["devices"].push_back(device_json(d));
    }
    out["backends"].push_back(std::move(entry));
  }
  return out;
}

// Two levels of result: an error means the parameters did not parse, while success with an empty
// optional means that no role was given. Callers have to test both.
ScanResult<std::optional<std::string>> import_role(const Value& params) {
  auto p = parse<ImportParams>(params);
  if (!p) return std::unexpected(std::move(p.error()));
  if (!p->role) return std::optional<std::string>();
  switch (*p->role) {
    case ImportRole::Upper: return std::optional<std::string>("upper");
    case ImportRole::Lower: return std::optional<std::string>("lower");
    case ImportRole::Bite: return std::optional<std::string>("bite");
  }
  // Reached only if the role holds a value outside the enumerators above; it is then treated as no
  // role.
  return std::optional<std::string>();
}

// The same rig object is kept in rig_ and handed to the simulated backends that connect builds, so
// both sides work on one shared state.
ScanController::ScanController() : sim_rig_(sim::SimRig::create()) { rig_.sim = sim_rig_; }

ScanController::~ScanController() { close(); }

// Picks backend and device from whatever was given. Options force the simulator, a device without
// a backend is searched for in all backends, a backend without a device uses its first one, and
// with neither the first hardware device wins over the simulator.
ScanResult<DeviceInfo> ScanController::connect(const ConnectParams& params) {
  sim::SimOptions opts;
  std::optional<std::string> backend_id = params.backend;
  // Options are checked before any backend is touched. Alone they select the simulator; together
  // with another backend id they are an error rather than being silently ignored.
  if (params.options) {
    auto o = resolve_sim_options(*params.options);
    if (!o) return std::unexpected(std::move(o.error()));
    if (backend_id && *backend_id != sim::kBackendId)
      return std::unexpected(invalid("options only apply to the sim backend"));
    opts = std::move(*o);
    backend_id = std::string(sim::kBackendId);
  }
  // Unavailable backends, failed listings and empty lists are passed over here, since the
  // simulator remains as a fallback. Once a hardware device is found, its connection result is
  // final: a failed connection does not move on to the next backend.
  if (!backend_id && !params.device) {
    for (auto& b : backends()) {
      if (b->id() == sim::kBackendId || !b->availability()) continue;
      auto l = b->list();
      if (l && !l->empty()) return session_.connect_with(*b, l->front().id);
    }
    auto s = make_sim(opts, sim_rig_);
    return session_.connect_with(*s, sim::kUpperId);
  }
  // The simulator is not left out of this search, so one of its device ids is enough to select it.
  if (!backend_id) {
    for (auto& b : backends()) {
      auto l = b->list();
      if (!l) continue;
      for (const auto& d : *l)
        if (d.id == *params.device) {
          // The backend is made anew instead of using the one that was listed, because only
          // make_backend gives the simulator the shared rig.
          auto made = make_backend(b->id(), opts, sim_rig_);
          if (!made) return std::unexpected(std::move(made.error()));
          return session_.connect_with(**made, *params.device);
        }
    }
    // A backend whose listing failed was skipped above, so its devices end up as not found too.
    return std::unexpected(ScanError::of(ScanErrorKind::DeviceNotFound, *params.device));
  }
  auto made = make_backend(*backend_id, opts, sim_rig_);
  if (!made) return std::unexpected(std::move(made.error()));
  // A device named together with its backend is not looked up in the list first; connect_with
  // decides whether it can be opened.
  if (params.device) return session_.connect_with(**made, *params.device);
  // Asked before listing so that the caller learns why the backend cannot be used, instead of only
  // that it has no device.
  if (auto a = (*made)->availability(); !a) return std::unexpected(std::move(a.error()));
  auto l = (*made)->list();
  if (!l) return std::unexpected(std::move(l.error()));
  if (l->empty()) return std::unexpected(ScanError::of(ScanErrorKind::DeviceNotFound, *backend_id + " (no device)"));
  return session_.connect_with(**made, l->front().id);
}

// Serves as both setter and getter: with no field set, the session is left alone and the current
// settings are returned.
ScanResult<Value> ScanController::settings(const SettingsParams& p) {
  if (p != SettingsParams{}) {
    // The changes are made on a copy of the current settings and handed over in one call, so
    // fields that were not given keep their values. Range checks are left to set_settings.
    session::ScanSettings s = session_.settings();
    if (p.live_voxel_mm) s.live_voxel_mm = *p.live_voxel_mm;
    if (p.min_depth_mm) s.min_depth_mm = *p.min_depth_mm;
    if (p.max_depth_mm) s.max_depth_mm = *p.max_depth_mm;
    // Three cases: unset leaves the exposure as it is, 0 clears it to return to automatic, and any
    // other value, such as 8000, becomes the fixed exposure.
    if (p.exposure_us) s.exposure_us = *p.exposure_us == 0 ? std::nullopt : p.exposure_us;
    if (p.roi_radius_mm) s.roi_radius_mm = *p.roi_radius_mm;
    if (p.roi_height_mm) s.roi_height_mm = *p.roi_height_mm;
    if (p.use_roi) s.use_roi = *p.use_roi;
    if (p.fill_light) s.fill_light = *p.fill_light;
    if (p.fast_exposure) s.fast_exposure = *p.fast_exposure;
    if (auto r = session_.set_settings(s); !r) return std::unexpected(std::move(r.error()));
  }
  // Read from the session again after the change, so the answer shows what is in force and not
  // merely what was asked for.
  const auto& s = session_.settings();
  Value out = Value::object();
  out["exposure_us"] = s.exposure_us ? Value(*s.exposure_us) : Value();
  out["fast_exposure"] = s.fast_exposure;
  out["fill_light"] = s.fill_light;
  out["live_voxel_mm"] = double(s.live_voxel_mm);
  out["max_depth_mm"] = double(s.max_depth_mm);
  out["min_depth_mm"] = double(s.min_depth_mm);
  out["roi_height_mm"] = double(s.roi_height_mm);
  out["roi_radius_mm"] = double(s.roi_radius_mm);
  out["use_roi"] = s.use_roi;
  return out;
}

// Writes one of three things to the given path. Stops come from the session and need no editor, so
// they are handled before the editor check; cloud and mesh come from the editor in its present,
// possibly edited, state.
ScanResult<Value> ScanController::export_scan(const ExportParams& p) const {
  Value out = Value::object();
  out["path"] = p.path;
  if (p.what == ExportKind::Stops) {
    auto stops = session_.kept_stops();
    if (!stops)
      return std::unexpected(ScanError::of(ScanErrorKind::ScanNoStops));
    auto n = reconstruct::write_stops(p.path, *stops);
    if (!n) return std::unexpected(std::move(n.error()));
    out["stops"] = uint64_t(*n);
    out["what"] = "stops";
    return out;
  }
  if (!editor_) return std::unexpected(ScanError::of(ScanErrorKind::Empty, std::string(kNoScan)));
  qv_mesh::MeshResult<void> w;
  if (p.what == ExportKind::Mesh) {
    if (!editor_->mesh()) return std::unexpected(ScanError::of(ScanErrorKind::NoMesh));
    const auto format = qv_mesh::io::MeshFormat::from_path(p.path).value_or(qv_mesh::io::MeshFormat::Ply);
    w = qv_mesh::io::write(p.path, *editor_->mesh(), format);
    out["what"] = "mesh";
  } else {
    w = qv_mesh::io::write_ply(editor_->cloud(), p.path);
    out["what"] = "cloud";
  }
  if (!w) return std::unexpected(ScanError::from(std::move(w.error())));
  return out;
}

Value ScanController::state_json() const {
  Value s = Value::object();
  s["state"] = qv_json::to_value(session_.status().state).value_or(Value());
  return s;
}

// Yields a default Value while there is no editor, so callers can set the "editor" key in either
// case.
Value ScanController::editor_json() const { return editor_ ? editor_->summary() : Value(); }

// Results that are not objects are left untouched, since a named key can only be added to an
// object.
void ScanController::add_editor(Value& result) const {
  if (result.is_object()) result["editor"] = editor_json();
}

// Extends the session's own status with the editor and the automatic scan. The object check comes
// first because both are added as keys to it.
ScanResult<Value> ScanController::status_json() const {
  auto st = session_.status();
  Value s = st.to_json();
  if (!s.is_object()) return std::unexpected(ScanError::of(ScanErrorKind::Device, "status is not an object"));
  s["editor"] = editor_json();
  const auto a = auto_status();
  s["auto"] = a ? rig::rig_job_status_json(*a) : Value();
  return s;
}

// Ends the acquisition and makes its cloud available for editing. A rig job is collected first,
// and the state is read after that but before session_.stop(), which may change it.
ScanResult<Value> ScanController::stop() {
  reap_rig(true);
  const ScanState before = session_.status().state;
  auto cloud = session_.stop();
  if (!cloud) return std::unexpected(std::move(cloud.error()));
  // A fresh cloud replaces the editor only when a scan was running or paused, or when there was no
  // editor yet. Stopping a second time while idle thus keeps the edits made since the first stop.
  if (!editor_ || before == ScanState::Scanning || before == ScanState::Paused) editor_.emplace(std::move(*cloud));
  Value r = Value::object();
  // Counted in the editor, because the cloud from the session may have been moved away or passed
  // over. After a repeated stop this is the edited count.
  r["points"] = uint64_t(editor_->cloud().points.size());
  return r;
}

// Builds a mesh from the kept stops and stores it in the editor. The editor state is not added to
// the result here; mesh_build and execute each do that for their own answer.
ScanResult<Value> ScanController::reconstruct(const reconstruct::ReconstructOptions& options, const Cancel& cancel) {
  if (!editor_) return std::unexpected(ScanError::of(ScanErrorKind::Empty, std::string(kNoScan)));
  auto stops = session_.kept_stops();
  if (!stops) return std::unexpected(ScanError::of(ScanErrorKind::ScanNoStops));
  // The stage callback is empty, so progress is not reported; cancel is the only control over a
  // running rebuild.
  auto rebuilt = reconstruct::reconstruct(*stops, options, [](reconstruct::ReconstructStage) {}, cancel);
  if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
  // Checked before set_mesh, so an empty rebuild is an error and leaves the mesh already in the
  // editor in place.
  if (rebuilt->mesh.faces.empty()) return std::unexpected(ScanError::of(ScanErrorKind::Empty, "mesh"));
  // The counts must be taken before the next statement moves the mesh away.
  Value out = editor::mesh_summary(rebuilt->mesh.vertices.size(), rebuilt->mesh.faces.size());
  editor_->set_mesh(std::move(rebuilt->mesh));
  out["reconstruction"] = reconstruct::reconstruction_report_json(rebuilt->report);
  return out;
}

ScanResult<Value> ScanController::mesh_build(float r, const Cancel& cancel) {
  // An unedited scan that kept its stops is rebuilt from them, finer than
  // its fused cloud; a failure of that rebuild is the command's failure.
  const bool from_stops = editor_ && editor_->unedited() && r >= 0.05f && r <= 1.0f && session_.kept_stops();
  ScanResult<Value> out = [&]() -> ScanResult<Value> {
    if (from_stops) return reconstruct({.resolution_mm = r, .min_weight = 1.0f, .refine = true}, cancel);
    if (!editor_) return std::unexpected(ScanError::of(ScanErrorKind::Empty, std::string(kNoScan)));
    return editor_->build_mesh(r, cancel);
  }();
  if (!out) return out;
  (*out)["method"] = from_stops ? "stops" : "cloud";
  add_editor(*out);
  return out;
}

// Writes the mesh as PLY into the folder and returns the full path. The role becomes part of the
// file name: "upper" gives scan-upper.ply, no role gives scan.ply.
ScanResult<std::filesystem::path> ScanController::export_mesh_for_import(const std::filesystem::path& folder,
                                                                         std::optional<std::string_view> role) const {
  if (!editor_ || !editor_->mesh()) return std::unexpected(ScanError::of(ScanErrorKind::NoMesh));
  const std::string name = role ? "scan-" + std::string(*role) + ".ply" : std::string("scan.ply");
  const auto path = folder / name;
  if (auto w = qv_mesh::io::write(path, *editor_->mesh(), qv_mesh::io::MeshFormat::Ply); !w)
    return std::unexpected(ScanError::from(std::move(w.error())));
  return path;
}

// Each branch parses its parameters before acting, so a parse error leaves session and editor
// untouched by that command. Only the collection of an ended rig job happens regardless of the
// name and the parameters.
ScanResult<Value> ScanController::execute(std::string_view name, const Value& params, const Cancel& cancel) {
  // Commands without parameters still have theirs parsed, so that a parse failure is reported
  // instead of being passed over.
  auto none = [&]() -> ScanResult<void> {
    auto p = parse<NoParams>(params);
    if (!p) return std::unexpected(std::move(p.error()));
    return {};
  };
  auto fail = [](ScanError e) -> ScanResult<Value> { return std::unexpected(std::move(e)); };
// A macro because it has to return from execute itself, which a lambda cannot do. It is undefined
// again at the end of the function.
#define QV_READ_NONE                        \
  if (auto p = none(); !p) return fail(std::move(p.error()))

  // A rig job that has ended is collected before anything else.
  reap_rig(false);
  // Any name with this prefix goes to the rig, even an unknown one, so such a name does not reach
  // the error at the end of this function.
  if (name.size() >= 10 && name.starts_with("turntable.")) return execute_rig(name, params);
  if (name == "scan.auto") return execute_rig(name, params);
  if (name == "scan.close") {
    QV_READ_NONE;
    if (auto r = close_scan(); !r) return fail(std::move(r.error()));
    return Value::object();
  }

  // Refused by name so that the caller gets the reason rather than "unknown scan command".
  if (name == "scan.import") return fail(invalid("scan.import is run by the host (it needs the case)"));
  if (name == "scan.devices") {
    QV_READ_NONE;
    return devices();
  }
  if (name == "scan.connect") {
    auto p = parse<ConnectParams>(params);
    if (!p) return fail(std::move(p.error()));
    auto d = connect(*p);
    if (!d) return fail(std::move(d.error()));
    // Runs only after a successful connection; scan.disconnect calls it as well, so the rig setup
    // is applied again after either change of device.
    apply_rig();
    Value r = Value::object();
    r["device"] = device_json(*d);
    return r;
  }
  if (name == "scan.disconnect") {
    QV_READ_NONE;
    // The rig job is collected before the session loses its device. scan.stop and scan.reset keep
    // the same order.
    reap_rig(true);
    session_.disconnect();
    apply_rig();
    return Value::object();
  }
  if (name == "scan.start") {
    QV_READ_NONE;
    if (auto r = session_.start_with(false); !r) return fail(std::move(r.error()));
    return state_json();
  }
  if (name == "scan.pause" || name == "scan.resume") {
    QV_READ_NONE;
    auto r = name == "scan.pause" ? session_.pause() : session_.resume();
    if (!r) return fail(std::move(r.error()));
    return state_json();
  }
  if (name == "scan.stop") {
    QV_READ_NONE;
    return stop();
  }
  if (name == "scan.reset") {
    QV_READ_NONE;
    reap_rig(true);
    session_.reset();
    // Without the editor, the cloud and mesh commands answer as they did before the first stop.
    editor_.reset();
    return Value::object();
  }
  if (name == "scan.status") {
    QV_READ_NONE;
    return status_json();
  }
  if (name == "scan.settings") {
    auto p = parse<SettingsParams>(params);
    if (!p) return fail(std::move(p.error()));
    return settings(*p);
  }
  if (name == "scan.export") {
    auto p = parse<ExportParams>(params);
    if (!p) return fail(std::move(p.error()));
    return export_scan(*p);
  }
  if (name == "scan.undo" || name == "scan.redo") {
    QV_READ_NONE;
    if (!editor_) return fail(ScanError::of(ScanErrorKind::Empty, std::string(kNoScan)));
    Value r = Value::object();
    // The outcome of undo or redo is reported in "done" and is not turned into an error.
    r["done"] = name == "scan.undo" ? editor_->undo() : editor_->redo();
    add_editor(r);
    return r;
  }
  if (name == "scan.cloud") {
    auto p = parse<CloudParams>(params);
    if (!p) return fail(std::move(p.error()));
    if (!editor_) return fail(ScanError::of(ScanErrorKind::Empty, std::string(kNoScan)));
    auto r = editor::apply_cloud(*editor_, p->op, cancel);
    if (!r) return r;
    add_editor(*r);
    return r;
  }
  if (name == "scan.mesh-build") {
    auto p = parse<MeshBuildParams>(params);
    if (!p) return fail(std::move(p.error()));
    // No editor check is needed here, since mesh_build makes its own and adds the editor state
    // itself.
    return mesh_build(p->resolution_mm, cancel);
  }
  if (name == "scan.reconstruct") {
    auto p = parse<ReconstructCmdParams>(params);
    if (!p) return fail(std::move(p.error()));
    // Unlike scan.mesh-build this has no fallback to the cloud: without kept stops it fails. Unset
    // parameters mean a resolution of 0.1 mm with refinement.
    auto r = reconstruct({.resolution_mm = p->resolution_mm.value_or(0.1f),
                          .min_weight = 1.0f,
                          .refine = p->refine.value_or(true)},
                         cancel);
    if (!r) return r;
    add_editor(*r);
    return r;
  }
  if (name == "scan.mesh") {
    auto p = parse<MeshParams>(params);
    if (!p) return fail(std::move(p.error()));
    if (!editor_) return fail(ScanError::of(ScanErrorKind::Empty, std::string(kNoScan)));
    auto r = editor_->apply_mesh_cancellable(p->op, cancel);
    if (!r) return r;
    add_editor(*r);
    return r;
  }
#undef QV_READ_NONE
  return fail(invalid("unknown scan command " + std::string(name)));
}

}  // namespace qv_scanner::control
