/*
 * Turns a command id and a JSON parameter value into one of three print operations and returns a
 * JSON result or a PrintCommandError. execute picks the branch by id; each branch first reads its
 * parameters strictly through read_params, then looks up profiles or builds a job, and
 * print.prepare hands that job on to prepare_files. The schema functions describe the same
 * parameters to callers, so a change to a parameter struct has to be made there too. An error is a
 * kind plus loosely shared fields, which code and message interpret by kind.
 */
#include "qv_print/commands/commands.hpp"

#include <fmt/format.h>

#include "qv_module_api/schema.hpp"

namespace qv_print::commands {

using qv_json::Value;
using qv_module_api::schema::Schema;

// These factories fill just the fields that message() reads for their kind; here text is
// everything that follows the code.
PrintCommandError PrintCommandError::invalid(std::string message) {
  PrintCommandError e;
  e.kind = Kind::InvalidParams;
  e.text = std::move(message);
  return e;
}
PrintCommandError PrintCommandError::no_inputs(std::string message) {
  PrintCommandError e;
  e.kind = Kind::NoInputs;
  e.text = std::move(message);
  return e;
}
PrintCommandError PrintCommandError::read(const fs::path& path, qv_mesh::MeshError err) {
  PrintCommandError e;
  e.kind = Kind::Read;
  e.text = path.string();
  e.mesh = std::move(err);
  return e;
}
// text is the target path and cause the reason. ModelMismatch uses cause for the path of the model
// instead, so read cause only together with kind.
PrintCommandError PrintCommandError::write(std::string path, std::string error) {
  PrintCommandError e;
  e.kind = Kind::Write;
  e.text = std::move(path);
  e.cause = std::move(error);
  return e;
}
PrintCommandError PrintCommandError::of_job(job::JobError err) {
  PrintCommandError e;
  e.kind = Kind::Job;
  e.job = std::move(err);
  return e;
}

// A Job error passes on the code of the job error it wraps, so callers see the inner code;
// print-io stands in when none is attached.
std::string PrintCommandError::code() const {
  switch (kind) {
    case Kind::InvalidParams: return "invalid-params";
    case Kind::NoResinPreset: return "print-no-resin-preset";
    case Kind::UnknownProfile: return "print-unknown-profile";
    case Kind::NoMachineParams: return "print-no-machine-params";
    case Kind::NoInputs: return "print-no-inputs";
    case Kind::Read: return "print-read";
    case Kind::Write: return "print-write";
    case Kind::ModelMismatch: return "print-model-mismatch";
    case Kind::Job: return job ? job->code() : std::string("print-io");
  }
  // Reached only when kind holds a value that has no case above.
  return "invalid-params";
}

std::string PrintCommandError::message() const {
  switch (kind) {
    case Kind::InvalidParams: return "invalid-params: " + text;
    case Kind::NoResinPreset: {
      std::string list;
      // The separator goes before every name but the first: layer_um and rest_s give "missing
      // layer_um, rest_s".
      for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
      return "print-no-resin-preset: missing " + list;
    }
    case Kind::UnknownProfile: return "print-unknown-profile: " + text;
    case Kind::NoMachineParams: return "print-no-machine-params: " + text;
    case Kind::NoInputs: return "print-no-inputs: " + text;
    case Kind::Read: return "print-read: " + text + ": " + (mesh ? mesh->message() : std::string());
    case Kind::Write: return "print-write: " + text + ": " + cause;
    case Kind::ModelMismatch:
      // share is a fraction, so 0.125 prints as 12.5 %. The 0.3 printed here as 30 % is text only:
      // fitting_from_model decides whether the shell matches, so the two have to be kept in step.
      return fmt::format(
          "print-model-mismatch: {}: {:.1f} % of the shell lies on its model {}, at least {:.0f} % expected (another "
          "frame or another stage)",
          text, double(share) * 100.0, cause, 0.3 * 100.0);
    case Kind::Job: return job ? job->message() : std::string();
  }
  return text;
}

// The ids have to match the ones execute compares against. Each entry holds the schema function
// itself, so listing the commands does not build a schema.
std::vector<PrintCommandInfo> command_infos() {
  return {{"print.profiles", "print-cmd-profiles", "print-cmd-profiles-doc", &no_params_schema},
          {"print.machine-params", "print-cmd-machine-params", "print-cmd-machine-params-doc", &machine_params_schema},
          {"print.prepare", "print-cmd-prepare", "print-cmd-prepare-doc", &prepare_params_schema}};
}

// Tests the prefix only: "print.foo" counts as a print command here and is refused later, at the
// end of execute.
bool is_print_command(std::string_view id) { return id.size() >= 6 && id.starts_with("print."); }

// A result that cannot be turned into JSON is reported as a job IO error, which keeps
// invalid-params for faults in what the caller sent.
PrintCommandError json_error(const qv_json::JsonError& e) { return PrintCommandError::of_job(job::JobError::io(e.text)); }

template <class T>
CommandResult<T> read_params(const Value& params) {
  // Null counts as an empty object, so a command whose fields are all optional can be called
  // without parameters. Other kinds of value skip the key check below and go straight to the typed
  // read.
  const Value v = params.is_null() ? Value::object() : params;
  if (v.is_object()) {
    // Built once for each T and kept, since the field table does not depend on the parameters.
    static const auto d = json_record(qv_json::Tag<T>{});
    std::vector<std::string_view> names;
    // The fields are a tuple of differing types, which a plain loop cannot walk; the fold collects
    // their names in order.
    std::apply([&](const auto&... f) { (names.push_back(f.name), ...); }, d.fields);
    for (const auto& [key, _] : v.items()) {
      bool known = false;
      for (auto n : names) known = known || n == key;
      // Checked before the typed read, so a misspelt key is reported by its own name along with
      // the known ones.
      if (!known) return std::unexpected(PrintCommandError::invalid(qv_json::unknown_field(key, names).text));
    }
  }
  auto r = qv_json::read<T>(v);
  if (!r) return std::unexpected(PrintCommandError::invalid(r.error().text));
  return std::move(*r);
}
// The template's body is in this source file, so each parameter type used from another file needs
// its instantiation here or the program does not link.
template CommandResult<NoParams> read_params<NoParams>(const Value&);
template CommandResult<MachineParamsParams> read_params<MachineParamsParams>(const Value&);
template CommandResult<PrepareParams> read_params<PrepareParams>(const Value&);

// No id means the default printer. An id that matches no built-in profile is an error and does not
// fall back to that default.
CommandResult<profile::PrinterProfile> find_profile(const std::optional<std::string>& id) {
  if (!id) return profile::saturn_4_ultra_16k();
  for (auto& p : profile::builtin())
    if (p.id == *id) return p;
  PrintCommandError e;
  e.kind = PrintCommandError::Kind::UnknownProfile;
  e.text = *id;
  return std::unexpected(e);
}

CommandResult<Value> machine_summary(const machine::MachineParams& m) {
  auto v = part::to_json(m);
  if (!v) return std::unexpected(json_error(v.error()));
  (*v)["entries"] = uint64_t(m.entries.size());
  return std::move(*v);
}

// --- schemas -----------------------------------------------------------------

namespace {

constexpr std::string_view kProfileDoc = "Printer profile id (see `print.profiles`); default\n`saturn-4-ultra-16k`.";

// Closes the object to other properties, in line with read_params, which refuses unknown keys.
Schema record(std::string_view title, std::string_view doc) {
  return Schema::object().title(title).description(doc).additional_properties(false);
}

}  // namespace

Value no_params_schema() {
  return record("NoParams", "Parameters of the commands without parameters.").root();
}

Value machine_params_schema() {
  return record("MachineParamsParams", "Parameters of `print.machine-params`.")
      .property("profile", Schema::string().description(kProfileDoc).nullable())
      .root();
}

// Besides out_dir, the required properties are the seven that print_job checks for. That run-time
// check is still needed, because the struct holds them as optionals that can be empty.
Value prepare_params_schema() {
  using R = Schema::Requirement;
  // An optional field may be left out or be null; a required one gets no nullable().
  auto opt = [](Schema s, std::string_view d) { return std::move(s).description(d).nullable(); };
  auto req = [](Schema s, std::string_view d) { return std::move(s).description(d); };
  Value v = record("PrepareParams",
                   "Parameters of `print.prepare`: exactly one of `inputs` and `dir`. The\nresin values come from the "
                   "resin maker for this printer and layer\nheight; every one is required.")
                .property("inputs",
                          opt(Schema::array(Schema::string()),
                              "Shell files to print, one part each, in millimetres (STL; OBJ and PLY\nare read too). "
                              "The file name without its extension names the part."))
                .property("dir", opt(Schema::string(), "A folder: every `.stl` file in it, in name order."))
                .property("out_dir",
                          req(Schema::string(),
                              "Folder for `plate_NN.goo`, `plate_NN.stl` and `summary.json`;\ncreated when missing, "
                              "files of the same name replaced."),
                          R::Required)
                .property("profile", opt(Schema::string(), kProfileDoc))
                .property("layer_um", req(Schema::integer<uint32_t>(), "Layer height, \u00b5m."), R::Required)
                .property("exposure_s", req(Schema::number_f32(), "Exposure of the normal layers, s."), R::Required)
                .property("bottom_exposure_s", req(Schema::number_f32(), "Exposure of the bottom layers, s."),
                          R::Required)
                .property("bottom_layers", req(Schema::integer<uint32_t>(), "Number of bottom layers."), R::Required)
                .property("rest_s",
                          req(Schema::number_f32(), "Rest before each exposure (wait after the vat settles), s."),
                          R::Required)
                .property("resin_name",
                          req(Schema::string(), "Resin name written into the files (1\u201331 ASCII characters)."),
                          R::Required)
                .property("density_g_ml", req(Schema::number_f32(), "Resin density, g/ml (for the weight)."),
                          R::Required)
                .property("pwm", opt(Schema::integer<uint16_t>(), "Light PWM, 1\u2013255; default 255."))
                .property("gap_mm", opt(Schema::number_f32(), "Gap between parts, mm; default 3."))
                .property("margin_mm", opt(Schema::number_f32(), "Margin from the plate edges, mm; default 4."))
                .root();
  // Exactly one of the two has to be present: with both, two branches match, and with neither,
  // none does, and oneOf refuses either case. prepare_files repeats the check on the values.
  v["oneOf"] = Value::array({Value{{"required", Value::array({"inputs"})}}, Value{{"required", Value::array({"dir"})}}});
  return v;
}

// --- commands ----------------------------------------------------------------

CommandResult<job::PrintJob> print_job(const PrepareParams& p) {
  // All the gaps are collected before returning, so one error names every missing field and the
  // caller need not find them one by one.
  std::vector<std::string> missing;
  if (!p.layer_um) missing.emplace_back("layer_um");
  if (!p.exposure_s) missing.emplace_back("exposure_s");
  if (!p.bottom_exposure_s) missing.emplace_back("bottom_exposure_s");
  if (!p.bottom_layers) missing.emplace_back("bottom_layers");
  if (!p.rest_s) missing.emplace_back("rest_s");
  if (!p.resin_name) missing.emplace_back("resin_name");
  if (!p.density_g_ml) missing.emplace_back("density_g_ml");
  if (!missing.empty()) {
    PrintCommandError e;
    e.kind = PrintCommandError::Kind::NoResinPreset;
    e.names = std::move(missing);
    return std::unexpected(e);
  }
  auto profile = find_profile(p.profile);
  if (!profile) return std::unexpected(std::move(profile.error()));
  goo::JobSettings s;
  s.resin_name = *p.resin_name;
  s.layer_um = *p.layer_um;
  s.exposure_s = *p.exposure_s;
  s.bottom_exposure_s = *p.bottom_exposure_s;
  s.bottom_layers = *p.bottom_layers;
  s.rest_s = *p.rest_s;
  s.pwm = p.pwm.value_or(255);
  // Gap and margin are in millimetres. The defaults 255, 3 and 4 are repeated in the schema's
  // descriptions, so change both places together. Ranges are not checked here; execute calls
  // validate() on the job.
  return job::PrintJob::make(std::move(*profile), std::move(s), p.gap_mm.value_or(3.0f), p.margin_mm.value_or(4.0f),
                             *p.density_g_ml);
}

CommandResult<Value> execute(std::string_view id, const Value& params, const Cancelled& cancelled,
                             const Progress& progress) {
  if (id == "print.profiles") {
    // Read even though there is nothing to use, so that unexpected keys are refused here as in the
    // other commands.
    if (auto r = read_params<NoParams>(params); !r) return std::unexpected(std::move(r.error()));
    Value list = Value::array();
    for (const auto& p : profile::builtin()) {
      auto v = part::to_json(p);
      if (!v) return std::unexpected(json_error(v.error()));
      if (p.machine) {
        auto m = machine_summary(*p.machine);
        if (!m) return std::unexpected(std::move(m.error()));
        (*v)["machine"] = std::move(*m);
      }
      list.push_back(std::move(*v));
    }
    return Value{{"profiles", std::move(list)}};
  }
  if (id == "print.machine-params") {
    auto r = read_params<MachineParamsParams>(params);
    if (!r) return std::unexpected(std::move(r.error()));
    auto p = find_profile(r->profile);
    if (!p) return std::unexpected(std::move(p.error()));
    // A known profile may lack machine parameters. That gets its own error, apart from the one for
    // an unknown id.
    if (!p->machine) {
      PrintCommandError e;
      e.kind = PrintCommandError::Kind::NoMachineParams;
      e.text = p->id;
      return std::unexpected(e);
    }
    auto v = part::to_json(*p->machine);
    if (!v) return std::unexpected(json_error(v.error()));
    (*v)["profile"] = p->id;
    return std::move(*v);
  }
  if (id == "print.prepare") {
    auto r = read_params<PrepareParams>(params);
    if (!r) return std::unexpected(std::move(r.error()));
    auto job = print_job(*r);
    if (!job) return std::unexpected(std::move(job.error()));
    // Comes before prepare_files, so a refused setting ends the command before a mesh is read or a
    // file written.
    if (auto v = job->validate(); !v) return std::unexpected(PrintCommandError::of_job(std::move(v.error())));
    return prepare_files({r->inputs, r->dir, r->out_dir}, *job, cancelled, progress);
  }
  return std::unexpected(PrintCommandError::invalid(std::string(id) + " is not a print command"));
}

}  // namespace qv_print::commands
