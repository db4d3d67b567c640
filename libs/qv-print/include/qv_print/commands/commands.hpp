#pragma once
// The print commands print.profiles, print.machine-params and print.prepare:
// their table, parameter records and schemas, the one entry `execute`, their
// error, and the file work of print.prepare (inputs, staged plate files and
// summary.json).
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_mesh/mesh.hpp"
#include "qv_print/job/job.hpp"
#include "qv_print/part/part.hpp"
#include "qv_print/profile/profile.hpp"

namespace qv_print::commands {

namespace fs = std::filesystem;

struct PrintCommandInfo {
  std::string_view id;
  std::string_view label_key;
  std::string_view doc_key;
  qv_json::Value (*schema)();
};

struct NoParams {
  bool operator==(const NoParams&) const = default;
};
inline auto json_record(qv_json::Tag<NoParams>) { return qv_json::record<NoParams>("NoParams"); }

inline constexpr std::string_view kDefaultProfile = "saturn-4-ultra-16k";

struct MachineParamsParams {
  std::optional<std::string> profile;
};
inline auto json_record(qv_json::Tag<MachineParamsParams>) {
  return qv_json::record<MachineParamsParams>("MachineParamsParams",
                                              qv_json::field_or_empty("profile", &MachineParamsParams::profile));
}

struct PrepareParams {
  std::optional<std::vector<std::string>> inputs;
  std::optional<std::string> dir;
  std::string out_dir;
  std::optional<std::string> profile;
  std::optional<uint32_t> layer_um;
  std::optional<float> exposure_s;
  std::optional<float> bottom_exposure_s;
  std::optional<uint32_t> bottom_layers;
  std::optional<float> rest_s;
  std::optional<std::string> resin_name;
  std::optional<float> density_g_ml;
  std::optional<uint16_t> pwm;
  std::optional<float> gap_mm;
  std::optional<float> margin_mm;
};
inline auto json_record(qv_json::Tag<PrepareParams>) {
  using qv_json::field_or_empty;
  using P = PrepareParams;
  return qv_json::record<P>(
      "PrepareParams", field_or_empty("inputs", &P::inputs), field_or_empty("dir", &P::dir),
      qv_json::field("out_dir", &P::out_dir), field_or_empty("profile", &P::profile),
      field_or_empty("layer_um", &P::layer_um), field_or_empty("exposure_s", &P::exposure_s),
      field_or_empty("bottom_exposure_s", &P::bottom_exposure_s), field_or_empty("bottom_layers", &P::bottom_layers),
      field_or_empty("rest_s", &P::rest_s), field_or_empty("resin_name", &P::resin_name),
      field_or_empty("density_g_ml", &P::density_g_ml), field_or_empty("pwm", &P::pwm),
      field_or_empty("gap_mm", &P::gap_mm), field_or_empty("margin_mm", &P::margin_mm));
}

struct PrintCommandError {
  enum class Kind { InvalidParams, NoResinPreset, UnknownProfile, NoMachineParams, NoInputs, Read, Write, ModelMismatch, Job };
  Kind kind = Kind::InvalidParams;
  std::string text;                 // InvalidParams, NoInputs: the message; UnknownProfile, NoMachineParams: the id;
                                    // Read, Write: the path; ModelMismatch: the part id
  std::vector<std::string> names;   // NoResinPreset
  std::string cause;                // Write: the system's error; ModelMismatch: the model path
  std::optional<qv_mesh::MeshError> mesh;  // Read
  float share = 0.0f;               // ModelMismatch
  std::optional<job::JobError> job;  // Job

  static PrintCommandError invalid(std::string message);
  static PrintCommandError no_inputs(std::string message);
  static PrintCommandError read(const fs::path& path, qv_mesh::MeshError e);
  static PrintCommandError write(std::string path, std::string error);
  static PrintCommandError of_job(job::JobError e);

  std::string code() const;
  std::string message() const;
};

template <class T>
using CommandResult = std::expected<T, PrintCommandError>;

using Cancelled = std::function<bool()>;
using Progress = std::function<void(float)>;

std::vector<PrintCommandInfo> command_infos();
bool is_print_command(std::string_view id);
CommandResult<qv_json::Value> execute(std::string_view id, const qv_json::Value& params, const Cancelled& cancelled,
                                      const Progress& progress);

CommandResult<profile::PrinterProfile> find_profile(const std::optional<std::string>& id);
CommandResult<qv_json::Value> machine_summary(const machine::MachineParams& m);
PrintCommandError json_error(const qv_json::JsonError& e);

qv_json::Value no_params_schema();
qv_json::Value machine_params_schema();
qv_json::Value prepare_params_schema();

// Reads a parameter record; keys the record does not define are refused.
template <class T>
CommandResult<T> read_params(const qv_json::Value& params);

CommandResult<job::PrintJob> print_job(const PrepareParams& p);

// --- print.prepare's file work -----------------------------------------------

enum class FittingSource { Model, Geometry };
constexpr auto json_enum(qv_json::Tag<FittingSource>) {
  return qv_json::enumeration<FittingSource>("FittingSource",
                                             {{FittingSource::Model, "model"}, {FittingSource::Geometry, "geometry"}});
}

// The file-system steps that tests fail on purpose.
struct FileOps {
  std::function<std::error_code(const fs::path& from, const fs::path& to)> rename;
  static FileOps standard();
};

struct PrepareInputs {
  std::optional<std::vector<std::string>> inputs;
  std::optional<std::string> dir;
  std::string out_dir;
};

CommandResult<qv_json::Value> prepare_files(const PrepareInputs& in, const job::PrintJob& job,
                                            const Cancelled& cancelled, const Progress& progress,
                                            const FileOps& ops = FileOps::standard());

// The direct .stl entries (any case) of a folder, sorted by path.
CommandResult<std::vector<fs::path>> stl_files(const fs::path& dir);
CommandResult<qv_mesh::TriMesh> read_part(const fs::path& path);
CommandResult<std::vector<std::pair<part::PrintPart, FittingSource>>> read_parts(const std::vector<fs::path>& files);

// Temporary files of one run, in the order written: (temporary, target).
struct Staged {
  std::vector<std::pair<fs::path, fs::path>> files;
  // Removes every temporary still recorded; failures are passed over.
  void discard();
};
// The temporary name of the next attempt for a target.
fs::path temp_name(const fs::path& target);
CommandResult<void> write_staged(Staged& staged, const fs::path& target,
                                 const std::function<CommandResult<void>(job::FlushSink&)>& write);
// Plate-named files in the output folder that this run does not write:
// `remove` those an earlier run wrote (named by the folder's summary.json,
// never an input or a link), `leftovers` the names of the rest, sorted.
struct StalePlates {
  std::vector<fs::path> remove;
  std::vector<std::string> leftovers;
};
CommandResult<StalePlates> stale_plates(const fs::path& out_dir, std::string_view out_dir_text,
                                        const std::vector<fs::path>& targets, const std::vector<fs::path>& inputs);
CommandResult<void> remove_stale_plates(const StalePlates& stale);
qv_json::Value warnings(const profile::PrinterProfile& p);

}  // namespace qv_print::commands
