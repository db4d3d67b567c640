#pragma once
// One labelled arch in its own coordinates, as the tooth commands read it:
// the open part of the scan (without a base the module added), its labels
// cut to that part, and the moves between arch and case coordinates.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qv_json/json.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/frame.hpp"
#include "qva_algo/reconstruct/crowns/crowns.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_model/state.hpp"

namespace qva_module::commands::reconstruct {

using Mat4 = qv_case::Mat4;

struct ArchScan {
  std::vector<std::array<double, 3>> points;  // arch coordinates
  std::vector<std::array<uint32_t, 3>> faces;
  std::vector<uint16_t> labels;
  Mat4 to_case{};
  Mat4 to_local{};
  qva_algo::frame::FrameSource source = qva_algo::frame::FrameSource::Seeds;
};

// The command's parameters, its defaults when `params` is null; Invalid
// "parameters: {reason}".
template <class Params>
qv_command::CommandResult<Params> read_or_defaults(const qv_json::Value& params,
                                                   qv_json::Result<Params> (*read)(const qv_json::Value&)) {
  Params p = Params::defaults();
  if (!params.is_null()) {
    auto r = read(params);
    if (!r) return std::unexpected(qv_command::CommandError::invalid("parameters: " + r.error().message()));
    p = *r;
  }
  return p;
}

// The arches a command over `which` visits, upper first as every command
// lists them.
std::vector<qva_algo::anatomy::Arch> listed_arches(qva_algo::teeth::Which which);

// None without labels or without a scan of the arch.
qv_command::CommandResult<std::optional<ArchScan>> arch_scan(const qv_case::CaseState& state,
                                                             const qva_model::AlignersState& s,
                                                             qva_algo::anatomy::Arch arch);
// The long axes of the measured teeth of the arch that have labelled points, in arch coordinates.
std::map<qv_case::Fdi, std::array<double, 3>> axes(const qva_model::AlignersState& s, const ArchScan& scan,
                                                   qva_algo::anatomy::Arch arch);

// A closed tooth (arch coordinates) as a mesh in case coordinates.
qv_mesh::TriMesh crown_mesh(const qva_algo::reconstruct::ClosedTooth& closed, const Mat4& to_case);

std::array<double, 3> mat_point(const Mat4& m, const std::array<double, 3>& p);
std::array<double, 3> mat_vector(const Mat4& m, const std::array<double, 3>& v);
bool tooth_of(qv_case::Fdi f, qva_algo::anatomy::Arch arch);

}  // namespace qva_module::commands::reconstruct
