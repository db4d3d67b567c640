// Import report records, warnings and per-file errors with their messages.
#include "qv_case/import.hpp"
#include "qv_case/lib.hpp"
#include "translate.hpp"

namespace qv_case::import {

// A later argument with the same key wins. In prepare_with the file name is appended last, so it
// would override a "name" given by the caller.
ImportWarning ImportWarning::make(WarningCode code, std::string key, const Args& args) {
  ImportWarning w;
  w.code = code;
  w.key = std::move(key);
  for (const auto& [k, v] : args) w.args.insert_or_assign(k, v);
  return w;
}

// Translates at each call from the stored key and arguments, so the text is not fixed when the
// warning is made.
std::string ImportWarning::message() const {
  loader();
  return detail::translate(key, Args(args.begin(), args.end()));
}

// Relies on Cancelled being the default kind of ImportError; import_files tests for that kind to
// stop the whole run.
ImportError ImportError::cancelled() { return ImportError{}; }

ImportError ImportError::unsupported(std::string name) {
  ImportError e;
  e.kind = ImportErrorKind::Unsupported;
  e.name = std::move(name);
  return e;
}

ImportError ImportError::unreadable(std::string name, std::string detail) {
  ImportError e;
  e.kind = ImportErrorKind::Unreadable;
  e.name = std::move(name);
  e.detail = std::move(detail);
  return e;
}

// Fills the same fields as unreadable and then changes only the kind.
ImportError ImportError::invalid(std::string name, std::string detail) {
  ImportError e = unreadable(std::move(name), std::move(detail));
  e.kind = ImportErrorKind::Invalid;
  return e;
}

// Built on unsupported because both carry just the file name; needs_role and role_clash do the
// same.
ImportError ImportError::empty(std::string name) {
  ImportError e = unsupported(std::move(name));
  e.kind = ImportErrorKind::Empty;
  return e;
}

ImportError ImportError::needs_role(std::string name) {
  ImportError e = unsupported(std::move(name));
  e.kind = ImportErrorKind::NeedsRole;
  return e;
}

ImportError ImportError::role_clash(std::string name, ScanRole role) {
  ImportError e = unsupported(std::move(name));
  e.kind = ImportErrorKind::RoleClash;
  e.role = role;
  return e;
}

ImportError ImportError::arches_locked(std::string module) {
  ImportError e;
  e.kind = ImportErrorKind::ArchesLocked;
  e.module = std::move(module);
  return e;
}

// Maps a mesh library error to an import error. An I/O failure keeps the system's message as
// detail, and kinds not listed here become Invalid with the mesh library's message. Unit errors
// from prepare_with take this route too.
ImportError ImportError::of_mesh(std::string name, const qv_mesh::MeshError& m) {
  switch (m.kind) {
    case qv_mesh::MeshErrorKind::UnsupportedFormat: return unsupported(std::move(name));
    case qv_mesh::MeshErrorKind::Io: return unreadable(std::move(name), m.io.message());
    default: return invalid(std::move(name), m.message());
  }
}

// Fixed identifier that FailedImport stores next to the translated text. The switch has no
// default, so a compiler can point out a kind added without a code; the empty view is left for
// values outside the enum.
std::string_view ImportError::code() const {
  switch (kind) {
    case ImportErrorKind::Cancelled: return "cancelled";
    case ImportErrorKind::Unsupported: return "unsupported";
    case ImportErrorKind::Unreadable: return "unreadable";
    case ImportErrorKind::Invalid: return "invalid";
    case ImportErrorKind::Empty: return "empty";
    case ImportErrorKind::NeedsRole: return "needs_role";
    case ImportErrorKind::RoleClash: return "role_clash";
    case ImportErrorKind::ArchesLocked: return "arches_locked";
  }
  return {};
}

// Message key for the same kinds as code(). A new kind needs an entry in both switches, and in
// args() if its text uses more than the file name.
std::string_view ImportError::key() const {
  switch (kind) {
    case ImportErrorKind::Cancelled: return "case-import-error-cancelled";
    case ImportErrorKind::Unsupported: return "case-import-error-unsupported";
    case ImportErrorKind::Unreadable: return "case-import-error-unreadable";
    case ImportErrorKind::Invalid: return "case-import-error-invalid";
    case ImportErrorKind::Empty: return "case-import-error-empty";
    case ImportErrorKind::NeedsRole: return "case-import-error-needs-role";
    case ImportErrorKind::RoleClash: return "case-import-error-role-clash";
    case ImportErrorKind::ArchesLocked: return "case-import-error-arches-locked";
  }
  return {};
}

// Arguments for the text behind key(). The technical detail is not among them; it travels
// separately through detail_text().
Args ImportError::args() const {
  switch (kind) {
    case ImportErrorKind::Cancelled: return {};
    case ImportErrorKind::RoleClash: return {{"name", name}, {"role", std::string(to_text(role))}};
    case ImportErrorKind::ArchesLocked: return {{"module", module}};
    default: return {{"name", name}};
  }
}

// Only the two kinds built with a detail return one, so a FailedImport can tell "no detail" from a
// detail that is present.
std::optional<std::string> ImportError::detail_text() const {
  if (kind == ImportErrorKind::Unreadable || kind == ImportErrorKind::Invalid) return detail;
  return std::nullopt;
}

std::string ImportError::message() const {
  loader();
  return detail::translate(key(), args());
}

// The message is translated here and stored as text, unlike an ImportWarning, which translates on
// demand.
FailedImport FailedImport::make(Path path, const ImportError& e) {
  return FailedImport{std::move(path), std::string(e.code()), e.message(), e.detail_text()};
}

qv_json::Result<qv_json::Value> to_json(const ImportReport& report) { return qv_json::to_value(report); }

// Joins the reasons with spaces and leaves out a text equal to the one just before it. Only
// neighbours are compared: reasons A, A, B, A give "A B A".
std::string joined_reasons(std::span<const FailedImport> failed) {
  std::vector<std::string> texts;
  for (const auto& f : failed) {
    std::string t = f.detail ? f.reason + " (" + *f.detail + ")" : f.reason;
    if (texts.empty() || texts.back() != t) texts.push_back(std::move(t));
  }
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) joined += (i ? " " : "") + texts[i];
  return joined;
}

// Builds the JSON answer of an import: the first imported scan's fields at the top level, then the
// full lists. The report must hold at least one imported scan, because the top-level fields are
// read from element 0.
qv_json::Result<qv_json::Value> import_output(const CaseState& before, const CaseState& after,
                                              const ImportReport& report) {
  using qv_json::Value;
  // True once any scan id from before is absent afterwards. A scan that merely changed its role
  // keeps its id and does not count.
  bool replaced = false;
  for (const auto& s : before.case_.scans) replaced = replaced || after.case_.scan_by_id(s.id) == nullptr;

  // All conversions that can fail come first, so an error returns before any output is assembled.
  auto imported = qv_json::to_value(report.imported);
  if (!imported) return imported;
  auto warnings = qv_json::to_value(report.warnings);
  if (!warnings) return warnings;
  auto failed = qv_json::to_value(report.failed);
  if (!failed) return failed;
  auto moved = qv_json::to_value(report.moved);
  if (!moved) return moved;
  auto cleanup = qv_json::to_value(report.cleanup);
  if (!cleanup) return cleanup;

  Value out = Value::object();
  // Refers into *imported, so the fields must be copied out before that value is moved into the
  // output below.
  const Value& first = (*imported)[0];
  for (const char* k : {"scan_id", "role", "role_source", "source_name", "source_units", "mesh", "vertices", "faces"})
    out[k] = first.at(k);
  out["replaced"] = replaced;
  out["imported"] = std::move(*imported);
  out["warnings"] = std::move(*warnings);
  out["failed"] = std::move(*failed);
  out["moved"] = std::move(*moved);
  out["cleanup"] = std::move(*cleanup);
  Value cleared = Value::array();
  for (const auto& s : report.module_cleared) cleared.push_back(s);
  out["module_cleared"] = std::move(cleared);
  return out;
}

}  // namespace qv_case::import

namespace qv_json {

// Writes the translated text beside the key and arguments, so a reader can show the warning
// without a catalogue or translate it again. The language is the one in force at writing.
void Codec<qv_case::import::ImportWarning>::write(Sink& s, const qv_case::import::ImportWarning& w) {
  s.begin_object();
  s.key("code", KeyKind::Field);
  qv_json::write(s, w.code);
  s.key("key", KeyKind::Field);
  s.string(w.key);
  s.key("args", KeyKind::Field);
  qv_json::write(s, w.args);
  s.key("message", KeyKind::Field);
  s.string(w.message());
  s.end_object();
}

}  // namespace qv_json
