/*
 * Builds new projects and manifests, derives the archive paths of module states and meshes, and
 * turns project errors and save warnings into text. QvprjError and SaveWarning are tagged records:
 * a factory sets the kind and the fields that kind uses, and the text methods branch on the kind
 * to read those same fields back. A new error kind therefore needs a factory plus a case in both
 * message() and debug(), all agreeing on which field holds what.
 */
#include "qv_project/lib.hpp"

namespace qv_project {

Manifest Manifest::make(AppInfo app, std::string time) {
  Manifest m;
  m.format = std::string(kFormat);
  m.format_version = kFormatVersion;
  m.project_id = Uuid::new_v4();
  m.app = std::move(app);
  // The first use of time must copy, because the next line moves from it; a new project starts
  // with equal created and modified times.
  m.created = time;
  m.modified = std::move(time);
  m.units = "mm";
  return m;
}

Project Project::make(AppInfo app, std::string time, qv_case::CaseState state) {
  return Project(Manifest::make(std::move(app), std::move(time)), std::move(state));
}

// Only ASCII letters, digits, '-' and '_' pass, and an empty id fails. The id becomes a folder
// name in module_state_path, so "a/b" or ".." would otherwise change which entry the path means.
// The ranges are spelled out to keep the result independent of the locale.
bool valid_module_id(std::string_view id) {
  if (id.empty()) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string module_state_path(std::string_view id) { return "modules/" + std::string(id) + "/state.json"; }

// Reading relies on this shape: load cuts the hex between "blobs/" and ".qvm" back out and
// compares it with the hash in the manifest.
std::string blob_path(const BlobRef& ref) { return "blobs/" + ref.to_hex() + ".qvm"; }

// --- errors ---

QvprjError QvprjError::from_io(std::error_code ec) {
  QvprjError e;
  e.kind = QvprjErrorKind::Io;
  e.io = ec;
  return e;
}
QvprjError QvprjError::from_json(qv_json::JsonError j) {
  QvprjError e;
  e.kind = QvprjErrorKind::Json;
  e.json = std::move(j);
  return e;
}
QvprjError QvprjError::not_a_project() {
  QvprjError e;
  e.kind = QvprjErrorKind::NotAProject;
  return e;
}
QvprjError QvprjError::unsupported_version(uint32_t found, uint32_t supported) {
  QvprjError e;
  e.kind = QvprjErrorKind::UnsupportedVersion;
  e.found = found;
  e.supported = supported;
  return e;
}
QvprjError QvprjError::missing_entry(std::string name) {
  QvprjError e;
  e.kind = QvprjErrorKind::MissingEntry;
  e.name = std::move(name);
  return e;
}
QvprjError QvprjError::hash_mismatch(std::string name) {
  QvprjError e;
  e.kind = QvprjErrorKind::HashMismatch;
  e.name = std::move(name);
  return e;
}
// The container goes into name, and from is the version the migration started at, not the one it
// was meant to reach.
QvprjError QvprjError::migration(std::string container, uint32_t from, std::string reason) {
  QvprjError e;
  e.kind = QvprjErrorKind::Migration;
  e.name = std::move(container);
  e.from = from;
  e.reason = std::move(reason);
  return e;
}
QvprjError QvprjError::from_mesh(qv_mesh::MeshError m) {
  QvprjError e;
  e.kind = QvprjErrorKind::Mesh;
  e.mesh = std::move(m);
  return e;
}
// For this kind and for Corrupt, name holds free text about the problem instead of an entry name.
QvprjError QvprjError::zip(std::string text) {
  QvprjError e;
  e.kind = QvprjErrorKind::Zip;
  e.name = std::move(text);
  return e;
}
QvprjError QvprjError::corrupt(std::string text) {
  QvprjError e;
  e.kind = QvprjErrorKind::Corrupt;
  e.name = std::move(text);
  return e;
}
QvprjError QvprjError::invalid_module_id(std::string id) {
  QvprjError e;
  e.kind = QvprjErrorKind::InvalidModuleId;
  e.name = std::move(id);
  return e;
}
// entry is the archive entry being written, and path is the place of the bad number inside it;
// message() needs both to point the user to the value.
QvprjError QvprjError::non_finite(std::string entry, std::string path) {
  QvprjError e;
  e.kind = QvprjErrorKind::NonFinite;
  e.name = std::move(entry);
  e.path = std::move(path);
  return e;
}

// Gives the sentence for users, while debug() gives the kind with its fields for logs and tests.
// Only the fields set by the matching factory carry meaning here; the others still have their
// defaults.
std::string QvprjError::message() const {
  switch (kind) {
    case QvprjErrorKind::Io: return io.message();
    case QvprjErrorKind::Json: return json.message();
    case QvprjErrorKind::NotAProject: return "not a Quorvex project";
    case QvprjErrorKind::UnsupportedVersion:
      return "format version " + std::to_string(found) + " is newer than the supported " + std::to_string(supported);
    case QvprjErrorKind::MissingEntry: return "missing entry " + name;
    case QvprjErrorKind::HashMismatch: return "corrupt entry " + name + ": hash mismatch";
    case QvprjErrorKind::Migration:
      return "migration of " + name + " from version " + std::to_string(from) + " failed: " + reason;
    case QvprjErrorKind::Mesh: return mesh.message();
    case QvprjErrorKind::Zip: return "invalid project archive: " + name;
    case QvprjErrorKind::Corrupt: return "corrupt project: " + name;
    case QvprjErrorKind::InvalidModuleId: return "invalid module id " + qv_json::quoted(name);
    case QvprjErrorKind::NonFinite:
      return "cannot save: " + name + " contains an invalid number (not finite) at " + path +
             "; the previous file is unchanged";
  }
  // A kind without a case above ends here with empty text. With no default label, a compiler that
  // checks switches over enums can report the omission.
  return {};
}

std::string QvprjError::debug() const {
  const auto quoted = [](std::string_view s) { return qv_json::quoted(s); };
  switch (kind) {
    case QvprjErrorKind::Io: return "Io(" + quoted(io.message()) + ")";
    case QvprjErrorKind::Json: return "Json(" + json.debug() + ")";
    case QvprjErrorKind::NotAProject: return "NotAProject";
    case QvprjErrorKind::UnsupportedVersion:
      return "UnsupportedVersion { found: " + std::to_string(found) + ", supported: " + std::to_string(supported) + " }";
    case QvprjErrorKind::MissingEntry: return "MissingEntry(" + quoted(name) + ")";
    case QvprjErrorKind::HashMismatch: return "HashMismatch(" + quoted(name) + ")";
    case QvprjErrorKind::Migration:
      return "Migration { container: " + quoted(name) + ", from: " + std::to_string(from) +
             ", reason: " + quoted(reason) + " }";
    case QvprjErrorKind::Mesh: return "Mesh(" + mesh.debug() + ")";
    case QvprjErrorKind::Zip: return "Zip(" + quoted(name) + ")";
    case QvprjErrorKind::Corrupt: return "Corrupt(" + quoted(name) + ")";
    case QvprjErrorKind::InvalidModuleId: return "InvalidModuleId(" + quoted(name) + ")";
    case QvprjErrorKind::NonFinite: return "NonFinite { entry: " + quoted(name) + ", path: " + quoted(path) + " }";
  }
  return {};
}

SaveWarning SaveWarning::backup(std::string path, std::string error) {
  return SaveWarning{SaveWarningKind::Backup, std::move(path), std::move(error)};
}
SaveWarning SaveWarning::folder_sync(std::string error) {
  // There is no path for this kind, and message() does not print one.
  return SaveWarning{SaveWarningKind::FolderSync, {}, std::move(error)};
}

// Both texts begin with "saved" because a warning means that the project itself was written and
// only a follow-up step failed.
std::string SaveWarning::message() const {
  if (kind == SaveWarningKind::Backup) return "saved, but the backup " + path + " could not be updated: " + error;
  return "saved, but the folder could not be synced to disk: " + error;
}

}  // namespace qv_project
