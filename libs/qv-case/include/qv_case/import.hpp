#pragma once
// Scan import: files are read and prepared one by one, their roles assigned
// all at once, and the assignment applied to the case state; the outcome is
// an ImportReport. Only the last stage changes the state, after the last
// cancellation point. Also the removal and re-roling of scans, which end in
// the same follow-up (world frame, module states, blob store).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_case/blob.hpp"
#include "qv_case/case.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_mesh/io.hpp"

namespace qv_case::import {

using qv_mesh::io::MeshFormat;
using Path = std::filesystem::path;
using Args = std::vector<std::pair<std::string, std::string>>;

// --- report records ---------------------------------------------------------

enum class WarningCode : uint8_t {
  Rescaled,
  UnitsSuspect,
  Tiny,
  LowPolygons,
  ObjObjectsMerged,
  BadFacesRemoved,
  Replaced,
  ArchConflict,
  Provisional,
  BiteLimit,
  NotClosed,
  UnweldedSeams,
};

constexpr auto json_enum(qv_json::Tag<WarningCode>) {
  return qv_json::enumeration<WarningCode>("WarningCode", {{WarningCode::Rescaled, "rescaled"},
                                                           {WarningCode::UnitsSuspect, "units_suspect"},
                                                           {WarningCode::Tiny, "tiny"},
                                                           {WarningCode::LowPolygons, "low_polygons"},
                                                           {WarningCode::ObjObjectsMerged, "obj_objects_merged"},
                                                           {WarningCode::BadFacesRemoved, "bad_faces_removed"},
                                                           {WarningCode::Replaced, "replaced"},
                                                           {WarningCode::ArchConflict, "arch_conflict"},
                                                           {WarningCode::Provisional, "provisional"},
                                                           {WarningCode::BiteLimit, "bite_limit"},
                                                           {WarningCode::NotClosed, "not_closed"},
                                                           {WarningCode::UnweldedSeams, "unwelded_seams"}});
}

// A warning: a message key with text arguments (sorted by name) and a code.
struct ImportWarning {
  WarningCode code = WarningCode::Rescaled;
  std::string key;
  std::map<std::string, std::string> args;

  static ImportWarning make(WarningCode code, std::string key, const Args& args);
  // The text in the current interface language; a key that no registered
  // domain knows yields the key itself.
  std::string message() const;
  bool operator==(const ImportWarning&) const = default;
};

enum class ImportErrorKind : uint8_t { Cancelled, Unsupported, Unreadable, Invalid, Empty, NeedsRole, RoleClash, ArchesLocked };

// Why one file could not be imported.
struct ImportError {
  ImportErrorKind kind = ImportErrorKind::Cancelled;
  std::string name;    // every kind but Cancelled and ArchesLocked
  std::string detail;  // Unreadable, Invalid
  ScanRole role = ScanRole::Upper;  // RoleClash
  std::string module;  // ArchesLocked

  static ImportError cancelled();
  static ImportError unsupported(std::string name);
  static ImportError unreadable(std::string name, std::string detail);
  static ImportError invalid(std::string name, std::string detail);
  static ImportError empty(std::string name);
  static ImportError needs_role(std::string name);
  static ImportError role_clash(std::string name, ScanRole role);
  static ImportError arches_locked(std::string module);
  // A mesh error of the named file: UnsupportedFormat -> Unsupported, Io ->
  // Unreadable (the system's text), anything else -> Invalid (its text).
  static ImportError of_mesh(std::string name, const qv_mesh::MeshError& e);

  // "cancelled", "unsupported", ... "arches_locked"
  std::string_view code() const;
  // "case-import-error-..."
  std::string_view key() const;
  Args args() const;
  std::optional<std::string> detail_text() const;
  // The text in the current interface language; also its display text.
  std::string message() const;
  bool operator==(const ImportError&) const = default;
};

struct ScanMove {
  Uuid scan;
  ScanRole from = ScanRole::Upper;
  ScanRole to = ScanRole::Lower;
  bool operator==(const ScanMove&) const = default;
};

struct CleanupCounts {
  uint64_t degenerate = 0;
  uint64_t duplicate = 0;
  bool operator==(const CleanupCounts&) const = default;
};

struct ImportedScan {
  Path path;
  Uuid scan_id;
  ScanRole role = ScanRole::Upper;
  RoleSource role_source = RoleSource::Explicit;
  std::string source_name;
  Units source_units = Units::Millimeters;
  BlobRef mesh;
  uint64_t vertices = 0;
  uint64_t faces = 0;
};

struct FailedImport {
  Path path;
  std::string code;
  std::string reason;  // the message in the language of the moment
  std::optional<std::string> detail;

  static FailedImport make(Path path, const ImportError& e);
};

struct ImportReport {
  std::vector<ImportedScan> imported;
  std::vector<FailedImport> failed;
  std::vector<ImportWarning> warnings;
  std::vector<ScanRole> replaced_roles;
  std::vector<ScanMove> moved;
  std::vector<std::string> module_cleared;
  CleanupCounts cleanup;
  bool cancelled = false;
};

// The report as a generic JSON value (keys sorted); each warning's "message"
// is computed now, in the current language. Fails only on a path that is
// not valid UTF-8 ("path contains invalid UTF-8 characters").
qv_json::Result<qv_json::Value> to_json(const ImportReport& report);

// The failure reasons of the files, each with its detail in parentheses,
// runs of the same text given once, joined by spaces.
std::string joined_reasons(std::span<const FailedImport> failed);

// The result value of an import command run on `before` that gave `after`:
// the first imported scan's fields at the top, "replaced" (a scan of
// `before` is gone), the report's lists and "module_cleared". Needs at least
// one imported scan; fails like to_json.
qv_json::Result<qv_json::Value> import_output(const CaseState& before, const CaseState& after,
                                              const ImportReport& report);

inline auto json_record(qv_json::Tag<ScanMove>) {
  using qv_json::record, qv_json::field;
  return record<ScanMove>("ScanMove", field("scan", &ScanMove::scan), field("from", &ScanMove::from),
                          field("to", &ScanMove::to));
}
inline auto json_record(qv_json::Tag<CleanupCounts>) {
  using qv_json::record, qv_json::field;
  return record<CleanupCounts>("CleanupCounts", field("degenerate", &CleanupCounts::degenerate),
                               field("duplicate", &CleanupCounts::duplicate));
}
inline auto json_record(qv_json::Tag<ImportedScan>) {
  using qv_json::record, qv_json::field;
  using S = ImportedScan;
  return record<S>("ImportedScan", field("path", &S::path), field("scan_id", &S::scan_id), field("role", &S::role),
                   field("role_source", &S::role_source), field("source_name", &S::source_name),
                   field("source_units", &S::source_units), field("mesh", &S::mesh), field("vertices", &S::vertices),
                   field("faces", &S::faces));
}
inline auto json_record(qv_json::Tag<FailedImport>) {
  using qv_json::record, qv_json::field;
  using F = FailedImport;
  return record<F>("FailedImport", field("path", &F::path), field("code", &F::code), field("reason", &F::reason),
                   field("detail", &F::detail));
}
inline auto json_record(qv_json::Tag<ImportReport>) {
  using qv_json::record, qv_json::field;
  using R = ImportReport;
  return record<R>("ImportReport", field("imported", &R::imported), field("failed", &R::failed),
                   field("warnings", &R::warnings), field("replaced_roles", &R::replaced_roles),
                   field("moved", &R::moved), field("module_cleared", &R::module_cleared),
                   field("cleanup", &R::cleanup), field("cancelled", &R::cancelled));
}

// --- preparing files -------------------------------------------------------

struct PrepareOptions {
  // True: detect the unit and rescale to millimetres. False: detect only,
  // keep the mesh as read and warn about a suspicious size.
  bool normalize_units = true;
};

struct PreparedScan {
  Path path;
  std::string name;
  std::vector<ImportWarning> warnings;
  MeshPtr mesh;
  uint64_t degenerate = 0;
  uint64_t duplicate = 0;
  MeshFormat format = MeshFormat::Stl;
  Units source_units = Units::Millimeters;
};

// The final component of the path (invalid UTF-8 replaced by U+FFFD), or the
// whole path's text when it has none.
std::string file_name(const Path& path);

// Reads, cleans, rescales and re-orients one scan file; cancellation is
// checked before reading, after reading and before returning.
std::expected<PreparedScan, ImportError> prepare_with(const Path& path, const PrepareOptions& options,
                                                      const qv_jobs::JobCtx& ctx);
std::expected<PreparedScan, ImportError> prepare(const Path& path, const qv_jobs::JobCtx& ctx);

// --- assigning roles -------------------------------------------------------

struct FileClaim {
  std::string name;
  std::optional<ScanRole> requested;  // chosen by the caller
  std::optional<ScanRole> hint;       // read from the file name
  std::optional<ScanRole> guessed;    // from the role classifier
  float confidence = 0.0f;
};

struct Decision {
  enum class Kind : uint8_t { Skip, Fail, Place };
  Kind kind = Kind::Skip;
  ImportError error;           // Fail
  std::vector<Uuid> replaces;  // Place: ids of existing scans replaced
  ScanRole role = ScanRole::Upper;
  RoleSource source = RoleSource::Explicit;

  static Decision fail(ImportError e);
  static Decision place(ScanRole role, RoleSource source, std::vector<Uuid> replaces = {});
};

struct Allocation {
  std::vector<Decision> decisions;  // one per claim, same order
  std::vector<ScanMove> moves;
  std::vector<ImportWarning> warnings;
};

// Where each file of one import goes: requested roles win over name hints,
// which win over guesses; no two files of one import share an arch; at most
// two bite scans a case; provisional scans may move to the other arch; while
// `locked_module` is set, existing arch scans are neither replaced nor moved.
// A pure computation: nothing is changed.
Allocation allocate_with(std::span<const Scan> scans, std::span<const FileClaim> claims,
                         const std::optional<std::string>& locked_module);
Allocation allocate(std::span<const Scan> scans, std::span<const FileClaim> claims);

// The first module state (ascending id) this build cannot read, as the
// ArchesLocked error naming it.
std::optional<std::string> locked_module(const CaseState& state);
std::optional<ImportError> check_arches(const CaseState& state);

// --- applying --------------------------------------------------------------

struct Placement {
  PreparedScan prepared;
  std::vector<Uuid> replaces;
  ScanRole role = ScanRole::Upper;
  RoleSource source = RoleSource::Explicit;
};

struct Applied {
  std::vector<ImportedScan> imported;
  std::vector<ScanRole> replaced_roles;     // ascending, each once
  std::vector<std::string> module_cleared;  // ascending by bytes, each once
};

struct Removed {
  Scan scan;
  std::vector<std::string> module_cleared;
  bool world_frame_reset = false;
};

using RoleSet = std::set<ScanRole>;

// Carries one import's assignment out on the state (exclusively owned).
Applied apply(CaseState& state, std::vector<Placement> placements, std::span<const ScanMove> moves);
// apply, refused with ArchesLocked when it would move or replace arch scans
// while a module state this build cannot read is present.
std::expected<Applied, ImportError> commit(CaseState& state, std::vector<Placement> placements,
                                           std::span<const ScanMove> moves);
// Nothing when no scan has the id; ArchesLocked for an arch scan while a
// module state this build cannot read is present (the state is untouched).
std::expected<std::optional<Removed>, ImportError> remove_scan(CaseState& state, const Uuid& id);
// For callers that re-role scans themselves (and re-sort them by role).
std::expected<std::vector<std::string>, ImportError> roles_changed(CaseState& state, const RoleSet& changed,
                                                                   const BlobSet& blobs_before);
// Resets the world frame when an arch changed, tells every module state and
// drops the meshes the change left unreferenced; returns what modules cleared.
std::vector<std::string> settle_roles(CaseState& state, const RoleSet& changed, const BlobSet& blobs_before);
// Keeps every blob referenced now or not referenced before.
void drop_unreferenced(CaseState& state, const BlobSet& blobs_before);

// --- running an import ------------------------------------------------------

struct ImportFile {
  Path path;
  std::optional<ScanRole> role;
};

struct ImportRequest {
  std::vector<ImportFile> files;
};
// Every file of an import is read into memory before any is placed, and a
// case holds a few scans: the import commands refuse a longer list unread.
inline constexpr size_t kMaxImportFiles = 24;

struct Detection {
  ScanRole role = ScanRole::Upper;
  float confidence = 0.0f;
};

// Recognises the arch of a prepared scan from its geometry.
using RoleClassifier = std::function<std::optional<Detection>(const PreparedScan&)>;

// Imports the files into the state (changed in place, only in the last
// step). Never fails as a whole: per-file failures are in the report, and a
// cancellation gives an empty report with `cancelled` set and the state
// untouched.
ImportReport import_files(CaseState& state, const ImportRequest& request, const RoleClassifier& classifier,
                          const qv_jobs::JobCtx& ctx);

}  // namespace qv_case::import

namespace qv_json {

// Written, never read: carries the message of the moment.
template <>
struct Codec<qv_case::import::ImportWarning> {
  static void write(Sink& s, const qv_case::import::ImportWarning& w);
};

}  // namespace qv_json
