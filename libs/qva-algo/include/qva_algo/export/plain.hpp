#pragma once
// The plain export: the arch scan moved to every stage as binary STL, then
// stages.csv and visits.ics, each written atomically into one folder. Also
// the pieces the full export shares: the STL encoder, the atomic writer and
// the input check.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_project/write.hpp"
#include "qva_algo/export/error.hpp"
#include "qva_algo/export/params.hpp"
#include "qva_algo/export/plan.hpp"

namespace qva_algo::export_ {

using FileSystem = qv_project::write::FileSystem;

struct FileRecord {
  std::string name;
  std::string kind;
  uint64_t bytes = 0;
  bool operator==(const FileRecord&) const = default;
};

struct Report {
  std::string dir;
  std::vector<FileRecord> files;
  std::map<std::string, uint32_t> aligners;
  uint32_t total_aligners = 0;
  std::string start;
  std::string end;
  uint32_t total_days = 0;
  bool operator==(const Report&) const = default;
};

inline auto json_record(qv_json::Tag<FileRecord>) {
  using namespace qv_json;
  return record<FileRecord>("FileRecord", field("name", &FileRecord::name), field("kind", &FileRecord::kind),
                            field("bytes", &FileRecord::bytes));
}
inline auto json_record(qv_json::Tag<Report>) {
  using namespace qv_json;
  using R = Report;
  return record<R>("Report", field("dir", &R::dir), field("files", &R::files), field("aligners", &R::aligners),
                   field("total_aligners", &R::total_aligners), field("start", &R::start), field("end", &R::end),
                   field("total_days", &R::total_days));
}

// The operating system, the clock of today's date and of the calendar's
// time stamps; tests replace them.
struct Env {
  FileSystem* fs = &qv_project::write::os_file_system();
  schedule::Clock clock = schedule::system_seconds;
};

std::expected<Report, ExportError> run(const ExportInput& input, const Params& params,
                                       const Attachments& attachments, const Env& env = {});
// A blank target, then labels that do not match their scan.
std::expected<void, ExportError> check_input(const ExportInput& input, std::string_view dir);
// "upper_stage_07.stl" for width 2.
std::string stl_name(Arch arch, uint32_t stage, size_t width);
std::expected<std::vector<uint8_t>, ExportError> stl_bytes(const qv_mesh::TriMesh& mesh);
// The bytes go to "<path>.tmp", are forced to the disk and renamed over
// the path, and the folder is synced; on failure no ".tmp" file remains.
std::expected<void, ExportError> write_atomic(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                              FileSystem& fs = qv_project::write::os_file_system());
std::expected<void, ExportError> write_atomic(const std::filesystem::path& path, std::string_view text,
                                              FileSystem& fs = qv_project::write::os_file_system());

}  // namespace qva_algo::export_
