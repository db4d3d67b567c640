#pragma once
// The parameter records of the print check and of the manifest command,
// their schemas, and the two small steps of the print check that turn the
// parameters into stages and the mesh source's notes into texts.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv_command/command.hpp"
#include "qv_json/json.hpp"
#include "qva_algo/export/provider.hpp"
#include "qva_algo/report/text.hpp"
#include "qva_model/settings.hpp"

namespace qva_module::commands::export_ {

using qv_command::CommandResult;
using qva_model::Quality;

inline constexpr std::array<double, 3> kBuildPlateMm{203.68, 110.37, 220.0};

struct PrintCheckParams {
  std::vector<uint32_t> stages = {};
  bool self_intersections = true;
  std::optional<std::array<double, 3>> build_plate_mm = kBuildPlateMm;
  std::optional<bool> shells = {};
  std::optional<Quality> quality = {};
  std::optional<double> voxel_mm = {};
  std::optional<double> min_thickness_mm = 0.3;
  bool operator==(const PrintCheckParams&) const = default;
};

struct ManifestParams {
  std::string dir = {};
  bool verify = true;
  bool operator==(const ManifestParams&) const = default;
};

inline auto json_record(qv_json::Tag<PrintCheckParams>) {
  using namespace qv_json;
  using P = PrintCheckParams;
  return record<P>("PrintCheckParams", field_or_empty("stages", &P::stages),
                   field_or("self_intersections", &P::self_intersections, true),
                   field_or("build_plate_mm", &P::build_plate_mm, kBuildPlateMm), field_or_empty("shells", &P::shells),
                   field_or_empty("quality", &P::quality), field_or_empty("voxel_mm", &P::voxel_mm),
                   field_or("min_thickness_mm", &P::min_thickness_mm, 0.3));
}

inline auto json_record(qv_json::Tag<ManifestParams>) {
  using namespace qv_json;
  using P = ManifestParams;
  return record<P>("ManifestParams", field_or_empty("dir", &P::dir), field_or("verify", &P::verify, true));
}

// Null gives every default; unknown keys are refused by name; a failure is
// Invalid "parameters: " + the reader's message.
CommandResult<PrintCheckParams> read_print_check_params(const qv_json::Value& v);
CommandResult<ManifestParams> read_manifest_params(const qv_json::Value& v);
qv_json::Value print_check_schema();
qv_json::Value manifest_schema();

// The requested stages not beyond `last`, in the given order with repeats;
// [0, last] when none were requested.
std::vector<uint32_t> stages_to_check(const std::vector<uint32_t>& requested, uint32_t last);

// The notes of the mesh choice, then those the provider collected, as texts.
std::vector<std::string> note_texts(const std::vector<qva_algo::export_::Note>& choice,
                                    const std::vector<qva_algo::export_::Note>& provider,
                                    qva_algo::report::text::Lang lang);

}  // namespace qva_module::commands::export_
