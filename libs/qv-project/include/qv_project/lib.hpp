#pragma once
// A project file (.qvprj): the records of an open project, the naming rules
// of its archive entries, and the error and warnings of saving and loading.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "qv_case/blob.hpp"
#include "qv_case/case.hpp"
#include "qv_json/json.hpp"
#include "qv_json/uuid.hpp"
#include "qv_mesh/mesh.hpp"

namespace qv_project {

using qv_case::BlobRef;
using qv_json::Uuid;

// Content of the first archive entry, "mimetype".
inline constexpr std::string_view kMimeType = "application/vnd.quorvex.project+zip";
inline constexpr std::string_view kFormat = "qvprj";
// Container version this build writes and reads.
inline constexpr uint32_t kFormatVersion = 1;

struct AppInfo {
  std::string version;  // the program's version
  std::string commit;   // the source revision it was built from
  bool operator==(const AppInfo&) const = default;
};

struct ModuleEntry {
  std::string id;
  std::string version;  // of the module that wrote the state
  uint32_t schema_version = 0;
  bool operator==(const ModuleEntry&) const = default;
};

// Integrity record of one archive entry: digest and length of its
// uncompressed bytes.
struct EntryInfo {
  BlobRef blake3;
  uint64_t bytes = 0;
  bool operator==(const EntryInfo&) const = default;
};

struct Manifest {
  std::string format;
  uint32_t format_version = 0;
  Uuid project_id;
  AppInfo app;
  std::string created;   // RFC 3339 UTC text, stored as given
  std::string modified;  // same
  std::string units;
  std::vector<ModuleEntry> modules;
  std::map<std::string, EntryInfo> entries;  // every entry but "mimetype" and "manifest.json"

  // "qvprj", version 1, a fresh project id, created = modified = time,
  // "mm", no modules, no entries.
  static Manifest make(AppInfo app, std::string time);
  bool operator==(const Manifest&) const = default;
};

inline auto json_record(qv_json::Tag<AppInfo>) {
  using qv_json::record, qv_json::field;
  return record<AppInfo>("AppInfo", field("version", &AppInfo::version), field("commit", &AppInfo::commit));
}
inline auto json_record(qv_json::Tag<ModuleEntry>) {
  using qv_json::record, qv_json::field;
  return record<ModuleEntry>("ModuleEntry", field("id", &ModuleEntry::id), field("version", &ModuleEntry::version),
                             field("schema_version", &ModuleEntry::schema_version));
}
inline auto json_record(qv_json::Tag<EntryInfo>) {
  using qv_json::record, qv_json::field;
  return record<EntryInfo>("EntryInfo", field("blake3", &EntryInfo::blake3), field("bytes", &EntryInfo::bytes));
}
inline auto json_record(qv_json::Tag<Manifest>) {
  using qv_json::record, qv_json::field;
  return record<Manifest>("Manifest", field("format", &Manifest::format),
                          field("format_version", &Manifest::format_version),
                          field("project_id", &Manifest::project_id), field("app", &Manifest::app),
                          field("created", &Manifest::created), field("modified", &Manifest::modified),
                          field("units", &Manifest::units), field("modules", &Manifest::modules),
                          field("entries", &Manifest::entries));
}

// An open project.
struct Project {
  Project(Manifest m, qv_case::CaseState s) : manifest(std::move(m)), state(std::move(s)) {}

  Manifest manifest;
  qv_case::CaseState state;
  qv_json::Value history = qv_json::Value::array();  // the command layer's step history, carried unchanged
  std::optional<std::vector<uint8_t>> thumbnail;    // PNG bytes, stored unchanged

  // Manifest::make(app, time), the given state, an empty history, no thumbnail.
  static Project make(AppInfo app, std::string time, qv_case::CaseState state);
};

// Not empty, and only ASCII letters, digits, "-" and "_": a module state
// entry always lies directly below "modules/".
bool valid_module_id(std::string_view id);
// "modules/<id>/state.json"
std::string module_state_path(std::string_view id);
// "blobs/<64 hex digits>.qvm"
std::string blob_path(const BlobRef& ref);

enum class QvprjErrorKind {
  Io,
  Json,
  NotAProject,
  UnsupportedVersion,
  MissingEntry,
  HashMismatch,
  Migration,
  Mesh,
  Zip,
  Corrupt,
  InvalidModuleId,
  NonFinite,
};

// The error of saving and loading. Io, Json and Mesh show the wrapped
// error's text unchanged.
struct QvprjError {
  QvprjErrorKind kind = QvprjErrorKind::Io;
  std::error_code io;            // Io
  qv_json::JsonError json;       // Json
  qv_mesh::MeshError mesh;       // Mesh
  uint32_t found = 0;            // UnsupportedVersion
  uint32_t supported = 0;        // UnsupportedVersion
  uint32_t from = 0;             // Migration
  std::string name;              // MissingEntry, HashMismatch: the entry; InvalidModuleId: the id;
                                 // Migration: the container; NonFinite: the entry; Zip, Corrupt: the text
  std::string reason;            // Migration
  std::string path;              // NonFinite: where the number is

  static QvprjError from_io(std::error_code ec);
  static QvprjError from_json(qv_json::JsonError e);
  static QvprjError not_a_project();
  static QvprjError unsupported_version(uint32_t found, uint32_t supported);
  static QvprjError missing_entry(std::string name);
  static QvprjError hash_mismatch(std::string name);
  static QvprjError migration(std::string container, uint32_t from, std::string reason);
  static QvprjError from_mesh(qv_mesh::MeshError e);
  static QvprjError zip(std::string text);
  static QvprjError corrupt(std::string text);
  static QvprjError invalid_module_id(std::string id);
  static QvprjError non_finite(std::string entry, std::string path);

  std::string message() const;
  std::string debug() const;
  bool operator==(const QvprjError&) const = default;
};

enum class SaveWarningKind { Backup, FolderSync };

// A save that succeeded while something around it did not.
struct SaveWarning {
  SaveWarningKind kind = SaveWarningKind::Backup;
  std::string path;   // Backup: the backup file
  std::string error;  // the operating system's error text

  static SaveWarning backup(std::string path, std::string error);
  static SaveWarning folder_sync(std::string error);
  // "saved, but the backup <path> could not be updated: <error>",
  // "saved, but the folder could not be synced to disk: <error>"
  std::string message() const;
  bool operator==(const SaveWarning&) const = default;
};

}  // namespace qv_project
