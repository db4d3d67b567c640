/*
 * Keeps the settings as one JSON object on disk and answers the two settings commands from it.
 * Reads go through read_stored, which tells a missing file from one that is there but unusable.
 * Plain readers get an empty object in both cases and fall back to defaults, while writers stop
 * with an error, so an unusable file is not overwritten. A change reads the whole object, edits
 * its own keys and writes everything back, so keys this code does not know survive. Nothing is
 * cached, so a later call sees what is on disk then.
 */
#include "qv_diagnostics/settings/settings.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "qv_base/file.hpp"
#include "qv_diagnostics/loader.hpp"
#include "qv_i18n/i18n.hpp"

namespace qv_diagnostics::settings {
namespace {

namespace fs = std::filesystem;

// An empty or relative value counts as unset, so callers move on to their next choice instead of
// resolving it against the current directory.
std::optional<fs::path> env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

bool blank(std::string_view s) {
  // The range '\t' to '\r' covers tab, newline, vertical tab, form feed and carriage return. An
  // empty string is blank too.
  for (char c : s)
    if (!(c == ' ' || (c >= '\t' && c <= '\r'))) return false;
  return true;
}

// Missing is a normal first run and may be written to; Refused means something is there that must
// not be replaced.
enum class Read { Missing, Object, Refused };

// The object stays empty unless the state is Object, so a reader that does not care about the
// reason can use it without checking the state.
struct Stored {
  Read state = Read::Missing;
  Value object = Value::object();
  std::string why;  // Refused
};

Stored read_stored(const fs::path& file) {
  std::error_code ec;
  const auto st = fs::status(file, ec);
  if (ec || st.type() == fs::file_type::not_found) {
    // A missing file can also set the error code, so that one error still counts as Missing.
    // Others, such as a denied directory, are refused.
    if (ec && ec != std::errc::no_such_file_or_directory) return {Read::Refused, Value::object(), ec.message()};
    return {};
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return {Read::Refused, Value::object(), file.string() + " cannot be read"};
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return {Read::Refused, Value::object(), file.string() + " cannot be read"};
  auto v = qv_json::parse(ss.str());
  if (!v) return {Read::Refused, Value::object(), file.string() + " is not valid JSON (" + v.error().message() + ")"};
  if (!v->is_object()) return {Read::Refused, Value::object(), file.string() + " does not hold a JSON object"};
  return {Read::Object, std::move(*v), {}};
}

}  // namespace

// With HOME=/home/u and no XDG variables this gives /home/u/.config/quorvex and
// /home/u/.local/share/quorvex. Without HOME both XDG variables are needed: if just one is set it
// is ignored, and both directories go under quorvex-data in the current directory.
Paths Paths::standard() {
  std::optional<fs::path> home = env_dir("HOME");
  auto config = env_dir("XDG_CONFIG_HOME");
  auto data = env_dir("XDG_DATA_HOME");
  if (!config && home) config = *home / ".config";
  if (!data && home) data = *home / ".local" / "share";
  if (!config || !data) {
    std::error_code ec;
    fs::path base = fs::current_path(ec) / "quorvex-data";
    return Paths{base / "config", base / "data"};
  }
  return Paths{*config / "quorvex", *data / "quorvex"};
}

// Stands in the specs as the handler and fails with an error when called; run_headless does the
// work for these ids.
qv_command::CommandResult<qv_module_api::RunOutput> handled_by_host(const qv_case::CaseState&, const Value&,
                                                                    const qv_jobs::JobCtx&) {
  return std::unexpected(qv_command::CommandError::invalid("app command: the CLI or the app runs it"));
}

Value get_params() {
  return Value{{"$schema", "https://json-schema.org/draft/2020-12/schema"},
               {"additionalProperties", false},
               {"title", "NoParams"},
               {"type", "object"}};
}

// States the same rules as change_param, which checks them by hand: one known key, a boolean, and
// at least one property. Keep the two in step.
Value set_params() {
  return Value{
      {"$schema", "https://json-schema.org/draft/2020-12/schema"},
      {"additionalProperties", false},
      {"minProperties", 1},
      {"properties",
       Value{{"advanced",
              Value{{"description",
                     "true: the inspectors show every option and parameter; false (the default): only the automatic "
                     "runs and the most useful manual corrections."},
                    {"type", "boolean"}}}}},
      {"title", "SetSettingsParams"},
      {"type", "object"}};
}

std::vector<qv_module_api::CommandSpec> specs() {
  loader();
  return {
      {"app.settings.get", "app-cmd-settings-get", "app-cmd-settings-get-doc", get_params, handled_by_host},
      {"app.settings.set", "app-cmd-settings-set", "app-cmd-settings-set-doc", set_params, handled_by_host},
  };
}

bool is_settings_command(std::string_view id) { return id == "app.settings.get" || id == "app.settings.set"; }

std::expected<bool, std::string> change_param(const Value& params) {
  if (!params.is_object()) return std::unexpected(std::string("parameters: expected an object with `advanced`"));
  // Looking for unknown keys before the empty check means that a non-empty object can hold nothing
  // but `advanced`, so the at() below finds it.
  for (auto it = params.begin(); it != params.end(); ++it)
    if (it.key() != "advanced") return std::unexpected("unknown parameter `" + it.key() + "`");
  if (params.empty()) return std::unexpected(std::string("nothing to change: give `advanced`"));
  const Value& v = params.at("advanced");
  if (!v.is_boolean()) return std::unexpected(std::string("`advanced` must be true or false"));
  return v.get<bool>();
}

// Missing or wrongly typed values become defaults and not errors:
// {"advanced":"yes","theme":"blue"} reports advanced false, check_updates true and theme dark.
// Diagnostics has no default and stays null until a boolean is stored.
Value summary(const Value& s) {
  auto boolean = [&](const char* key) -> std::optional<bool> {
    auto it = s.find(key);
    if (it == s.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  // The system language stands unless the stored code is one that from_code accepts.
  qv_i18n::Lang lang = qv_i18n::Lang::from_system();
  if (auto it = s.find("language"); it != s.end() && it->is_string())
    if (auto l = qv_i18n::Lang::from_code(it->get_ref<const std::string&>())) lang = *l;
  std::string theme = "dark";
  if (auto it = s.find("theme"); it != s.end() && it->is_string()) {
    const auto& t = it->get_ref<const std::string&>();
    if (t == "system" || t == "light" || t == "dark") theme = t;
  }
  const auto diag = boolean("diagnostics");
  return Value{{"advanced", boolean("advanced").value_or(false)},
               {"check_updates", boolean("check_updates").value_or(true)},
               {"diagnostics", diag ? Value(*diag) : Value(nullptr)},
               {"language", std::string(lang.code())},
               {"theme", theme}};
}

Value read_object(const fs::path& file) { return read_stored(file).object; }

// A missing file gives an empty object to start from. A refused one gives its reason, and the
// caller must not write after that.
std::expected<Value, std::string> read_object_for_change(const fs::path& file) {
  Stored s = read_stored(file);
  if (s.state == Read::Refused) return std::unexpected(s.why);
  return std::move(s.object);
}

std::expected<void, std::string> write_object(const fs::path& file, const Value& object) {
  std::error_code ec;
  // A bare file name has no parent, and there is then no directory to create.
  if (file.has_parent_path()) {
    fs::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  std::string text = object.empty() ? std::string("{}") : object.dump(2);
  if (auto w = qv_base::replace_file(file, text, 0666); !w) return std::unexpected(w.error().message());
  return {};
}

// Without a value the object is still written back, so a missing file comes into being as {}.
std::expected<void, std::string> write_change(const fs::path& file, std::optional<bool> advanced) {
  auto obj = read_object_for_change(file);
  if (!obj) return std::unexpected(obj.error());
  if (advanced) (*obj)["advanced"] = *advanced;
  return write_object(file, *obj);
}

Consent read_consent(const fs::path& file) {
  const Value obj = read_object(file);
  Consent c;
  if (auto it = obj.find("diagnostics"); it != obj.end() && it->is_boolean()) c.diagnostics = it->get<bool>();
  if (auto it = obj.find("install_id"); it != obj.end() && it->is_string()) c.install_id = it->get<std::string>();
  return c;
}

// Unset fields are stored as null and the keys stay; read_consent takes null as unset, so both
// forms read back the same.
std::expected<void, std::string> write_consent(const fs::path& file, const Consent& consent) {
  auto obj = read_object_for_change(file);
  if (!obj) return std::unexpected(obj.error());
  (*obj)["diagnostics"] = consent.diagnostics ? Value(*consent.diagnostics) : Value(nullptr);
  (*obj)["install_id"] = consent.install_id ? Value(*consent.install_id) : Value(nullptr);
  return write_object(file, *obj);
}

std::optional<std::string> read_saved_issuer(const fs::path& file) {
  const Value obj = read_object(file);
  if (auto it = obj.find("auth_issuer"); it != obj.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

// The environment wins over the saved issuer, and the default comes last. A blank or badly encoded
// variable is passed over as if it were unset.
std::string resolve_issuer(const std::optional<std::string>& saved) {
  if (const char* v = std::getenv("QV_AUTH_ISSUER"); v && qv_json::valid_utf8(v) && !blank(v)) return v;
  if (saved) return *saved;
  return std::string(kDefaultIssuer);
}

std::expected<Value, std::string> run_headless(const fs::path& file, std::string_view id, const Value& params) {
  if (id == "app.settings.get") {
    if (auto ok = commands::no_params_given(params); !ok) return std::unexpected(ok.error());
    return summary(read_object(file));
  }
  if (id == "app.settings.set") {
    // Parameters are checked before the file is touched, so a bad request changes nothing.
    auto advanced = change_param(params);
    if (!advanced) return std::unexpected(advanced.error());
    if (auto w = write_change(file, *advanced); !w) return std::unexpected("cannot save the setting: " + w.error());
    // The file is read again so that the answer shows what was stored, not what was asked for.
    return summary(read_object(file));
  }
  return std::unexpected("unknown command " + std::string(id));
}

}  // namespace qv_diagnostics::settings

namespace qv_diagnostics::commands {

// Null and {} both mean no parameters. Otherwise the first key is named in the error.
std::expected<void, std::string> no_params_given(const qv_json::Value& params) {
  if (params.is_null()) return {};
  if (!params.is_object()) return std::unexpected(std::string("parameters: expected an object"));
  if (!params.empty()) return std::unexpected("unknown parameter `" + params.begin().key() + "`");
  return {};
}

}  // namespace qv_diagnostics::commands
