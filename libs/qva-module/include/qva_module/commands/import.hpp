#pragma once
// The import family: scan files into an aligner case with arch recognition
// and closing of open scans on a flat base (`aligners.case.import-scans`),
// and the arch step of the pipeline (`aligners.case.detect-arch`).
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_case/import.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/autoseed/detect.hpp"

namespace qva_module::commands::import {

using qv_case::CaseState;
using qv_case::ScanRole;
using qv_command::CommandError;
using qv_command::CommandResult;
using qv_module_api::CommandSpec;
using qv_module_api::RunOutput;
using qva_algo::autoseed::ArchDetection;
using qva_algo::autoseed::ArchSource;
namespace imp = qv_case::import;
using Args = std::vector<std::pair<std::string, std::string>>;

// Arch scans below this many faces are neither recognised nor closed.
inline constexpr uint64_t kMinDentalFaces = 1000;
// The base the import adds under an open scan, mm.
inline constexpr double kImportBaseMm = 3.0;

// The cues that leave the arch to be checked.
bool is_weak(ArchSource s);

// The arch of one mesh; the name, when given, is tried first. Undecided or
// tied results are errors (plain English).
std::expected<ArchDetection, std::string> detect(const qv_mesh::TriMesh& mesh, std::optional<std::string_view> name);

// Refuses a scan whose arch is still a guess.
CommandResult<void> require_settled(const qv_case::Scan& scan);

struct ScanDetection {
  imp::Path path;
  std::string source_name;
  ArchDetection detection;
};

struct ScanClosure {
  std::string scan_id;
  ScanRole role = ScanRole::Upper;
  bool already_closed = false;
  uint64_t closed_edges = 0;
  uint64_t removed_faces = 0;
  uint64_t vertices_added = 0;
  uint64_t faces_added = 0;
  double height_mm = kImportBaseMm;
  bool watertight = false;
  uint64_t open_edges = 0;
  uint64_t nonmanifold_edges = 0;
  std::optional<std::string> not_closed;
};

struct ScanImport {
  imp::ImportReport report;
  std::vector<ScanDetection> detections;
  std::vector<ScanClosure> closures;
};

// Called with the index of each entry of `imported` about to be closed,
// before its cancellation check (a test seam).
using BeforeClose = std::function<void(size_t)>;

// The case import with recognition and closing; `state` is changed in
// place. Never fails as a whole: a cancellation during the closing puts
// the state back as it was and returns an empty report marked cancelled.
ScanImport import_scans(CaseState& state, const imp::ImportRequest& request, const qv_jobs::JobCtx& ctx,
                        const BeforeClose& before_close = {});

imp::ImportWarning warning(imp::WarningCode code, std::string_view key, const Args& args);
// The texts of cleared-data ids joined with ", "; unknown ids as they are.
std::string cleared_list(std::span<const std::string> ids);

CommandResult<qv_json::Value> to_value(std::span<const ScanDetection> detections);
CommandResult<qv_json::Value> to_value(std::span<const ScanClosure> closures);
// One text per failed file: "reason" or "reason (detail)".
std::vector<std::string> failure_text(std::span<const imp::FailedImport> failed);

// --- parameters -------------------------------------------------------------

enum class RoleChoice : uint8_t { Auto, Upper, Lower, Bite };

struct ImportFileParam {
  std::string path;
  std::optional<RoleChoice> role;
  bool operator==(const ImportFileParam&) const = default;
};

struct ImportParams {
  std::optional<std::string> path;
  std::optional<std::vector<ImportFileParam>> files;
  std::optional<RoleChoice> role;
  bool operator==(const ImportParams&) const = default;
};

struct DetectArchParams {
  bool operator==(const DetectArchParams&) const = default;
};

// Object or array forms; keys that are not fields are refused at every level.
qv_json::Result<ImportParams> read_import_params(const qv_json::Value& v);
qv_json::Result<DetectArchParams> read_detect_params(const qv_json::Value& v);
// The request of the parameters; Invalid for both or neither of path and
// files, an empty list, or more than imp::kMaxImportFiles files.
CommandResult<imp::ImportRequest> import_request(const ImportParams& p);
qv_json::Value import_params_schema();
qv_json::Value detect_params_schema();

CommandResult<RunOutput> run_import_scans(const CaseState& state, const qv_json::Value& params,
                                          const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> run_detect_arch(const CaseState& state, const qv_json::Value& params,
                                         const qv_jobs::JobCtx& ctx);

// import-scans, then detect-arch.
std::vector<CommandSpec> specs();

}  // namespace qva_module::commands::import

namespace qva_module::commands::import {
constexpr auto json_enum(qv_json::Tag<RoleChoice>) {
  return qv_json::enumeration<RoleChoice>("RoleChoice", {{RoleChoice::Auto, "auto"},
                                                         {RoleChoice::Upper, "upper"},
                                                         {RoleChoice::Lower, "lower"},
                                                         {RoleChoice::Bite, "bite"}});
}
inline auto json_record(qv_json::Tag<ImportFileParam>) {
  using F = ImportFileParam;
  return qv_json::record<F>("ImportFileParam", qv_json::field("path", &F::path),
                            qv_json::field_or_empty("role", &F::role));
}
inline auto json_record(qv_json::Tag<ImportParams>) {
  using P = ImportParams;
  return qv_json::record<P>("ImportParams", qv_json::field_or_empty("path", &P::path),
                            qv_json::field_or_empty("files", &P::files), qv_json::field_or_empty("role", &P::role));
}
inline auto json_record(qv_json::Tag<ScanClosure>) {
  using namespace qv_json;
  using C = ScanClosure;
  return record<C>("ScanClosure", field("scan_id", &C::scan_id), field("role", &C::role),
                   field("already_closed", &C::already_closed), field("closed_edges", &C::closed_edges),
                   field("removed_faces", &C::removed_faces), field("vertices_added", &C::vertices_added),
                   field("faces_added", &C::faces_added), field("height_mm", &C::height_mm),
                   field("watertight", &C::watertight), field("open_edges", &C::open_edges),
                   field("nonmanifold_edges", &C::nonmanifold_edges), optional_field("not_closed", &C::not_closed));
}
}  // namespace qva_module::commands::import
