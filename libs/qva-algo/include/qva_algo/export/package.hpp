#pragma once
// The full export package: stage models, aligners (with the passive ones of
// the arch that finishes first), stages.csv, visits.ics, per arch a patient
// programme and a print manifest, print_check.json, the report, and last
// manifest.json. Everything is written into the hidden staging folder
// ".quorvex-export" inside the target and moved into place in name order,
// manifest.json last; the staging folder is removed in every case.
//
// The print check, the patient programme, the report and the note texts
// come through `Documents`, which the caller supplies.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qva_algo/export/full_params.hpp"
#include "qva_algo/export/plain.hpp"
#include "qva_algo/export/provider.hpp"
#include "qva_model/state.hpp"

namespace qva_algo::export_::package {

enum class Kind : uint8_t { Model, Aligner };

// Options of the print check of one file.
struct CheckOptions {
  std::optional<double> min_thickness_mm;
  std::optional<std::array<double, 3>> build_plate_mm;
  uint64_t sample_budget = 20000;
  bool self_intersections = true;
  bool operator==(const CheckOptions&) const = default;
};

// The verdict of the print check on one mesh file.
struct PrintCheck {
  bool ok = true;
  double volume_mm3 = 0.0;
  std::array<double, 3> size_mm{};
  qv_json::Value problems = qv_json::Value::array();  // {"code": ..., ...} per problem
  std::optional<Reach> reach;
  std::optional<double> min_thickness_mm;  // the thinnest wall measured, for the report
  // A flap of `count` vertices far off the teeth: the check fails.
  void add_flap(uint32_t count);
  bool operator==(const PrintCheck&) const = default;
};
qv_json::Value check_value(const PrintCheck& c);

struct FileCheck {
  PrintCheck check;
  std::string name;
  std::string kind;  // "model" or "aligner"
  uint32_t stage = 0;
  Arch arch = Arch::Upper;
  bool operator==(const FileCheck&) const = default;
};

// Optional PNG images of the case for the report.
struct Renders {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> images;
  bool operator==(const Renders&) const = default;
};

struct ReportInput {
  std::string patient_code;
  std::string title;
  std::string date;
  std::string version;
  const std::vector<Entry>* entries = nullptr;
  const std::vector<FileCheck>* checks = nullptr;
  const std::vector<std::string>* notes = nullptr;
  const qva_model::AlignersState* state = nullptr;
  std::map<Fdi, int8_t> md_signs;
  const std::map<Arch, schedule::Calendar>* calendars = nullptr;
  const Attachments* attachments = nullptr;
  const Renders* renders = nullptr;  // none without embedded renders
  Workflow workflow = Workflow::Both;
  Lang lang = Lang::En;
};

class Documents {
 public:
  virtual ~Documents() = default;
  virtual PrintCheck check(const qv_mesh::TriMesh& mesh, const CheckOptions& options) const = 0;
  virtual std::vector<std::string> problem_texts(const PrintCheck& check, Lang lang) const = 0;
  virtual std::string patient_html(const schedule::Calendar& calendar, const std::string& heading, Lang lang) const = 0;
  virtual std::string report_html(const ReportInput& input) const = 0;
  virtual std::string note_text(const Note& note, Lang lang) const = 0;
};

struct CaseInfo {
  std::vector<Note> notes;
  Renders renders;
  std::string patient_code;
  const qva_model::AlignersState* state = nullptr;
  std::string meshes;  // "shells", "scans"
  Attachments attachments;
};

// Most threads of an export's own pool.
inline constexpr size_t kMaxThreads = 1024;

using Cancelled = std::function<bool()>;
using Progress = std::function<void(float)>;

// "modelli_termoformatura/SUP_modello_00_iniziale.stl",
// "stampa_resina/INF_allineatore_10_passivo.stl".
std::string model_name(Arch arch, uint32_t number);
std::string aligner_name(Arch arch, uint32_t number, bool passive);
// Quoted when it holds a comma, a double quote or a line feed.
std::string csv_field(std::string_view text);
// The union of the series' signs; a later series wins.
std::map<Fdi, int8_t> md_signs(const std::vector<ArchSeries>& series);

std::expected<FullReport, ExportError> run_cancellable(const ExportInput& input, const CaseInfo& info,
                                                       const MeshProvider& provider, const Documents& docs,
                                                       const FullParams& params, const Cancelled& cancelled,
                                                       const Progress& progress, const Env& env = {});
std::expected<FullReport, ExportError> run(const ExportInput& input, const CaseInfo& info,
                                           const MeshProvider& provider, const Documents& docs,
                                           const FullParams& params, const Env& env = {});

}  // namespace qva_algo::export_::package
